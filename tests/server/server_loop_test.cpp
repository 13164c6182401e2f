// The server program's pieces in-process: server.txt and the command line, the loop's step timing
// on a manual clock, and the broadcasts' selection of clients and their care for the cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/batch.h"
#include "platform/clock.h"
#include "server/broadcast.h"
#include "server/client_lifecycle.h"
#include "server/cnserver.h"
#include "server/protocol.h"
#include "server/server_broadcast.h"
#include "server/server_config.h"
#include "server/server_loop.h"
#include "server/world.h"

namespace {

struct ConfigCase {
  const char* text;
  int port, maxScore;
};

TEST(ServerConfig, ReadsTheTwoLinePatternsAndKeepsDefaultsForWhatDoesNotParse) {
  const ConfigCase cases[] = {
      {"", 4020, 10},
      {"Listen on port 5000\nMax score 3\n", 5000, 3},
      {"Listen on port 0x1388\nMax score 010\n", 5000, 8},  // C integers: hex and octal
      {"Listen on port 5000\n", 5000, 10},
      {"Listen on port 5000", 5000, 10},
      {"Listen  on\tport   5001\r\n  Max score -2\n", 5001, -2},  // spaces match any white space
      {"Listen on port abc\nMax score 3\n", 4020, 10},  // a bad line stops the reading
      {"Max score 3\n", 4020, 10},
      {"listen on port 5000\n", 4020, 10},
      {"Listen on port 70000\nMax score 4\n", 4020, 4},  // out of range: not used
      {"Listen on port 0\nMax score 4\n", 4020, 4},
      {"Listen on port 99999999999999999999\nMax score 4\n", 4020, 10},
      {"Listen on port 6000 Max score 5", 6000, 5},
  };
  for (const ConfigCase& c : cases) {
    ServerConfig config;
    ParseServerConfig(c.text, &config);
    EXPECT_EQ(config.port, c.port) << c.text;
    EXPECT_EQ(config.maxScore, c.maxScore) << c.text;
  }
}

TEST(ServerConfig, AMissingFileKeepsTheDefaults) {
  ServerConfig config;
  ReadServerConfig("/nonexistent/server.txt", &config);
  EXPECT_EQ(config.port, 4020);
  EXPECT_EQ(config.maxScore, 10);
}

TEST(ServerOptions, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int clientPort;
    uint32_t timeout;
    bool help;
  };
  const Case cases[] = {
      {{}, true, 0, 3000, false},
      {{"--help"}, true, 0, 3000, true},
      {{"--client-port", "9000", "--client-timeout", "500"}, true, 9000, 500, false},
      {{"--client-port"}, false, 0, 3000, false},
      {{"--client-port", "70000"}, false, 0, 3000, false},
      {{"--client-timeout", "5x"}, false, 0, 3000, false},
      {{"--bogus"}, false, 0, 3000, false},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("tidewake-server")};
    std::vector<std::string> args = c.args;
    for (std::string& a : args) argv.push_back(a.data());
    ServerOptions o;
    EXPECT_EQ(ParseServerOptions(static_cast<int>(argv.size()), argv.data(), &o), c.ok) << testing::PrintToString(c.args);
    if (!c.ok) continue;
    EXPECT_EQ(o.clientPort, c.clientPort);
    EXPECT_EQ(o.clientTimeout, c.timeout);
    EXPECT_EQ(o.help, c.help);
  }
  ServerOptions o;
  EXPECT_EQ(FirstClientPort(o, 4020), 4021);
  o.clientPort = 7000;
  EXPECT_EQ(FirstClientPort(o, 4020), 7000);
}

TEST(ServerNames, ControlCharactersBecomeQuestionMarks) {
  char name[32] = "a\x1b[2Jb\tc\x7f\xc3\xa9";
  SanitiseName(name);
  EXPECT_STREQ(name, "a?[2Jb?c???");
}

class ServerLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSetManual(100000);
    ResetWorld(nullptr, 10);
  }
  void TearDown() override {
    InstallServerBroadcasts(nullptr);
    ClockUseReal();
  }
};

TEST_F(ServerLoopTest, OneWorldStepPerPassAtMostAndCatchUpAfterAStall) {
  CNServer server;  // not started: Poll does nothing, nobody connects
  ServerLoop loop{};
  StartLoop(loop, &server, 3000, timeGetTime());
  RunPass(loop);
  EXPECT_EQ(g_world.tick, 0) << "no step before 16 ms have passed";
  ClockAdvance(15);
  RunPass(loop);
  EXPECT_EQ(g_world.tick, 0);
  ClockAdvance(1);
  RunPass(loop);
  EXPECT_EQ(g_world.tick, 1);
  RunPass(loop);
  EXPECT_EQ(g_world.tick, 1) << "the same millisecond gives no second step";

  // A stall of 160 ms: ten steps owed, one per pass.
  ClockAdvance(160);
  for (int pass = 1; pass <= 10; pass++) {
    RunPass(loop);
    EXPECT_EQ(g_world.tick, 1 + pass);
  }
  RunPass(loop);
  EXPECT_EQ(g_world.tick, 11) << "caught up";
}

TEST_F(ServerLoopTest, ClientListPrintsInTheFirstPassThenEveryFiveSeconds) {
  CNServer server;
  ServerLoop loop{};
  StartLoop(loop, &server, 3000, timeGetTime());
  auto pass = [&] {
    testing::internal::CaptureStdout();
    RunPass(loop);
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(pass(), "-- Clients (0) -----\nNetwork traffic: 0.0/0.0 kB/s down/up\n");
  ClockAdvance(5000);
  EXPECT_EQ(pass(), "");
  ClockAdvance(1);
  EXPECT_NE(pass().find("-- Clients (0) -----"), std::string::npos);
}

TEST_F(ServerLoopTest, StepTimingSurvivesTheClockWrap) {
  ClockSetManual(0xFFFFFFF0u);
  CNServer server;
  ServerLoop loop{};
  StartLoop(loop, &server, 3000, timeGetTime());
  ClockAdvance(32);  // wraps past zero
  RunPass(loop);
  RunPass(loop);
  RunPass(loop);
  EXPECT_EQ(g_world.tick, 2);
}

// A server whose clients are plain local sockets, for looking into the outgoing batches.
class BroadcastTest : public ServerLoopTest {
 protected:
  void SetUp() override {
    ServerLoopTest::SetUp();
    server.Init();
    for (int i = 0; i < 4; i++) {
      ClientRecord* r = new ClientRecord;
      r->sock = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      ASSERT_TRUE(server.AddClient(r));
      ClientAccepted(r->cnid);
    }
    InstallServerBroadcasts(&server);
  }
  int Messages(int cnid, bool reliable) {
    CNSocket* s = server.FindSocket(server.FindClient(cnid)->sock);
    const uint8_t* batch = reliable ? s->outReliable.batch : s->outUnreliable.batch;
    int n = 0;
    for (int pos = 0; batch[pos] != 0; pos += batch[pos] + 1) n++;
    return n;
  }
  CNServer server;
};

TEST_F(BroadcastTest, ReachesActiveClientsButTheExceptedOneAndKeepsTheCursor) {
  g_world.boats[3].respawn = kRespawnParted;  // parted: inactive
  g_world.boats[2].respawn = kRespawnInactive - 1;  // wrecked but still active
  server.cursor = 2;
  uint8_t msg[kServerMsgLen];
  BroadcastReliable(1, msg, BuildPart(msg, 0, 1));
  EXPECT_EQ(server.cursor, 2);
  EXPECT_EQ(Messages(1, true), 0);
  EXPECT_EQ(Messages(2, true), 1);
  EXPECT_EQ(Messages(3, true), 0);
  EXPECT_EQ(Messages(4, true), 1);

  BroadcastUnreliable(-1, msg, BuildClockSync(msg, 5));
  EXPECT_EQ(server.cursor, 2);
  EXPECT_EQ(Messages(1, false), 1);
  EXPECT_EQ(Messages(2, false), 1);
  EXPECT_EQ(Messages(3, false), 0);
  EXPECT_EQ(Messages(4, false), 1);
}

TEST_F(BroadcastTest, TheLoopServesEveryClientWhileItsHandlersBroadcast) {
  // Every client's join arrives in the same pass: each join broadcasts in the middle of the loop's
  // own iteration over the clients, and every client must still be served.
  for (int cnid = 1; cnid <= 4; cnid++) {
    uint8_t msg[kMsgBufLen];
    int n = BuildJoinRequest(msg, ("p" + std::to_string(cnid)).c_str());
    CNSocket* s = server.FindSocket(server.FindClient(cnid)->sock);
    ASSERT_GT(BatchPut(s->inReliable.batch, kBatchSize, msg, n), 0);
    s->inReliablePos = 0;
  }
  ServerLoop loop{};
  StartLoop(loop, &server, 3000, timeGetTime());
  ServeClients(loop);
  EXPECT_EQ(loop.clientCount, 4);
  for (int cnid = 1; cnid <= 4; cnid++) EXPECT_EQ(g_world.players[cnid].id, cnid);
  // Client 1 joined first: its roster and self information, then the three joins after it.
  EXPECT_EQ(Messages(1, true), 2 + 3);
  // Client 4 heard the three joins before its own, then got the roster of four and its self info.
  EXPECT_EQ(Messages(4, true), 3 + 4 + 1);
}

TEST_F(BroadcastTest, ARemovedClientsSlotStartsCleanForTheNextHolderOfItsCNID) {
  uint8_t msg[kMsgBufLen];
  HandleJoin(server, 2, msg, BuildJoinRequest(msg, "first"));
  g_world.players[2].score = 7;
  ClockAdvance(3001);
  ServerLoop loop{};
  StartLoop(loop, &server, 3000, timeGetTime() - 3001);
  loop.now = timeGetTime();
  CheckJoinAndTimeout(server, 2, loop.now, 3000);
  EXPECT_EQ(server.FindClient(2), nullptr);
  ClientRecord* r = new ClientRecord;
  r->sock = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_TRUE(server.AddClient(r));
  EXPECT_EQ(r->cnid, 2) << "the lowest free CNID is handed out again";
  ClientAccepted(r->cnid);
  EXPECT_EQ(g_world.players[2].id, kPlayerGhost);
  EXPECT_EQ(g_world.players[2].score, 0);
  EXPECT_STREQ(g_world.players[2].name, "GHOST");
}

}  // namespace
