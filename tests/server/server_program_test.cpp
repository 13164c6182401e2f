// The server program end to end over loopback: joins with roster and self information, relays,
// clock sync, parts, time-outs, bad input, start-up failures and the ways it is stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <termios.h>

#include "tests/server/server_process.h"

using namespace srvtest;

namespace {

// Returns the name carried by a received message when its bytes parse as a join, or an empty
// string when they do not, so a message of the wrong type shows up as a failed name comparison.
std::string NameOf(const Received& r) {
  JoinMsg j;
  if (!ReadJoin(r.bytes.data(), static_cast<int>(r.bytes.size()), &j)) return "";
  return j.name;
}

// Adds nothing to ServerFixture; the tests below use its StartServer, server and port under their
// own suite name.
class ServerProgram : public ServerFixture {};

TEST_F(ServerProgram, JoinSendsRosterInTableOrderThenSelfInfo) {
  StartServer();
  Peer a, b;
  JoinPeer(a, "alpha");
  const char* longName = "abcdefghijklmnopqrstuvwxyz0";  // 27 characters, the most a client sends
  JoinPeer(b, longName, {&a});
  // Waits until a has seen the join for id 2. The result is not asserted here: on a time-out, the
  // size checks below fail instead.
  PumpUntil({&a, &b}, [&] { return a.CountReliable(EData_Join, 2) > 0; }, 3000);

  // a joined alone, so it gets its own roster entry and then its self information. The newcomer's
  // join arrives only later, which makes three messages in all.
  ASSERT_EQ(a.reliable.size(), 3u);
  EXPECT_EQ(a.reliable[0].type(), EData_Join);
  EXPECT_EQ(a.reliable[0].id(), 1);
  EXPECT_EQ(NameOf(a.reliable[0]), "alpha");
  EXPECT_EQ(a.reliable[1].type(), EData_SelfInfo);
  EXPECT_EQ(a.reliable[1].id(), 1);
  EXPECT_EQ(a.reliable[2].type(), EData_Join);  // the newcomer, to the one already in
  EXPECT_EQ(a.reliable[2].id(), 2);
  EXPECT_EQ(NameOf(a.reliable[2]), longName);

  // b's roster holds both players in table order, its own entry included, and its self information
  // comes last, after the whole roster.
  ASSERT_EQ(b.reliable.size(), 3u);
  EXPECT_EQ(b.reliable[0].id(), 1);
  EXPECT_EQ(NameOf(b.reliable[0]), "alpha");
  EXPECT_EQ(b.reliable[1].type(), EData_Join);
  EXPECT_EQ(b.reliable[1].id(), 2);
  EXPECT_EQ(NameOf(b.reliable[1]), longName);
  EXPECT_EQ(b.reliable[2].type(), EData_SelfInfo);
  EXPECT_EQ(b.reliable[2].id(), 2);
  // Every reliable message from the server has the same fixed length, kServerMsgLen, whatever its
  // type.
  for (const Received& r : b.reliable) EXPECT_EQ(r.bytes.size(), static_cast<size_t>(kServerMsgLen));

  // The spawn in the self information is the one the roster and the others were given.
  PositionMsg self;
  ASSERT_TRUE(ReadPosition(b.reliable[2].bytes.data(), kServerMsgLen, &self));
  JoinMsg announced;
  ASSERT_TRUE(ReadJoin(a.reliable[2].bytes.data(), kServerMsgLen, &announced));
  EXPECT_EQ(self.x, announced.x);
  EXPECT_EQ(self.y, announced.y);
  // The spawn lies within 200 of the origin on x, the same bound RandomSpawn is checked against in
  // the world tests.
  EXPECT_GE(self.x, -200);
  EXPECT_LE(self.x, 200);

  // The server logs each client twice: once by client number when it asks to join, and once by
  // name and id after the join is accepted.
  std::string log = server.Log();
  EXPECT_NE(log.find("Client 1 requests to join\n"), std::string::npos);
  EXPECT_NE(log.find("Player alpha joined (id=1, score=0)\n"), std::string::npos);
  EXPECT_NE(log.find(std::string("Player ") + longName + " joined (id=2, score=0)\n"), std::string::npos);
}

TEST_F(ServerProgram, RelaysBoatStatesAndShotsWithSerials) {
  StartServer();
  Peer a, b;
  JoinPeer(a, "alpha");
  JoinPeer(b, "bravo", {&a});

  a.tick = 1234;
  // SendState is given only the id and the position. The velocity and thrust checked below are the
  // values it fills in itself, and the relay must pass them through unchanged.
  a.SendState(1, 100, 200);
  ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return b.CountStates(1) > 0; }, 3000));
  // Takes the last state for id 1 among b's unreliable messages; clock syncs and other traffic
  // share that list.
  const Received* state = nullptr;
  for (const Received& r : b.unreliable)
    if (r.id() == 1) state = &r;
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->bytes.size(), static_cast<size_t>(kStateMsgLen));
  BoatStateMsg got;
  ASSERT_TRUE(ReadBoatState(state->bytes.data(), kStateMsgLen, &got));
  EXPECT_EQ(got.tick, 1234);
  EXPECT_EQ(got.x, 100);
  EXPECT_EQ(got.y, 200);
  EXPECT_EQ(got.vx, 1.0f);
  EXPECT_EQ(got.vy, -0.5f);
  EXPECT_EQ(got.thrust, 0.5f);
  EXPECT_EQ(a.CountStates(1), 0) << "a state is not sent back to its sender";

  // A state claiming another player's id is relayed under the sender's own.
  a.SendState(7, 300, 300);
  // Waits for a second state under id 1. Its arrival, together with the absence of id 7, shows
  // that the claimed id was replaced by the sender's.
  ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return b.CountStates(1) > 1; }, 3000));
  EXPECT_EQ(b.CountStates(7), 0);

  uint8_t msg[kServerMsgLen];
  // Sends three shot reports reliably. The arguments after the tick are x, y, vx and vy; x is 50 +
  // i so that each shot can be told apart when it arrives.
  for (int i = 0; i < 3; i++) a.PutReliable(msg, BuildShotReport(msg, a.tick, 50.0f + i, 60, 2, 0));
  ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return b.CountReliable(EData_Shot) == 3; }, 3000));
  // On a fresh server the shot serials start at 0. Byte 6 carries the serial, and each shot's x
  // must match its serial, so the shots must also arrive in the order they were sent.
  int serial = 0;
  for (const Received& r : b.reliable) {
    if (r.type() != EData_Shot) continue;
    ASSERT_EQ(r.bytes.size(), static_cast<size_t>(kServerMsgLen));
    EXPECT_EQ(r.bytes[6], serial) << "shot " << serial;
    ShotMsg s;
    ASSERT_TRUE(ReadShot(r.bytes.data(), kServerMsgLen, &s));
    EXPECT_EQ(s.x, 50.0f + serial);
    EXPECT_EQ(s.vx, 2.0f);
    serial++;
  }
  // Keeps pumping for another 200 ms, so that any echo of a shot to its shooter would have had
  // time to arrive.
  PumpAll({&a, &b}, 200);
  EXPECT_EQ(a.CountReliable(EData_Shot), 0) << "a shot is not relayed back to its shooter";
}

TEST_F(ServerProgram, ClockSyncReachesEveryClientAboutOnceASecond) {
  StartServer();
  Peer a;
  JoinPeer(a, "alpha");
  // Drops what arrived during the join, so that only syncs sent during the next 3.5 s are counted.
  a.unreliable.clear();
  PumpAll({&a}, 3500);
  std::vector<const Received*> syncs;
  for (const Received& r : a.unreliable)
    if (r.id() == kClockSyncId) syncs.push_back(&r);
  // 3.5 s at about one sync a second gives three. Two to four allows for where the first sync
  // falls and for scheduling delays.
  ASSERT_GE(syncs.size(), 2u);
  EXPECT_LE(syncs.size(), 4u);
  for (size_t i = 1; i < syncs.size(); i++) {
    int32_t ticks = syncs[i]->tick() - syncs[i - 1]->tick();
    // About a second of 16 ms steps apart; generous for a loaded machine.
    EXPECT_GT(ticks, 30) << "sync " << i;
    EXPECT_LT(ticks, 120) << "sync " << i;
    // A clock sync has the length of a boat state message (kStateMsgLen) and is told apart only by
    // its id, kClockSyncId.
    EXPECT_EQ(syncs[i]->bytes.size(), static_cast<size_t>(kStateMsgLen));
  }
}

TEST_F(ServerProgram, PartIsEchoedThenTheClientIsSkippedAndRemovedAsAlreadyParted) {
  StartServer();
  Peer a, b;
  JoinPeer(a, "alpha");
  JoinPeer(b, "bravo", {&a});
  a.tick = 77;
  // The part carries a's tick, 77, which is set just before it.
  a.Part();
  ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return a.CountReliable(EData_Part, 1) && b.CountReliable(EData_Part, 1); },
                        3000));
  for (const Received& r : a.reliable) {
    if (r.type() == EData_Part) {
      EXPECT_EQ(r.tick(), 77) << "the part carries the parting client's tick";
    }
  }
  EXPECT_TRUE(server.WaitForLog("Player 1 parted\n", 2000));

  // Parted: no clock syncs and no relays any more, while b still gets them.
  size_t syncsBefore = static_cast<size_t>(a.CountSyncs());
  int bSyncs = b.CountSyncs();
  b.SendState(2, 10, 10);
  PumpAll({&b}, 1500);
  // Only b is pumped during the 1.5 s. a is polled once afterwards to collect anything the server
  // sent it in that time.
  a.PollOnce(false);
  EXPECT_EQ(static_cast<size_t>(a.CountSyncs()), syncsBefore);
  EXPECT_EQ(a.CountStates(2), 0);
  EXPECT_GT(b.CountSyncs(), bSyncs);

  // Silent from now on: removed as already parted, and nobody is told a second time.
  ASSERT_TRUE(PumpUntil({&b}, [&] { return server.Log().find("Client 1 timed out (already parted)\n") !=
                                           std::string::npos; },
                        6000))
      << server.Log();
  PumpAll({&b}, 300);
  // b saw exactly one part for id 1, the one echoed when a parted. The removal on time-out sends
  // no second part.
  EXPECT_EQ(b.CountReliable(EData_Part, 1), 1);
  EXPECT_EQ(CountOf(server.Log(), "Client 1 timed out"), 1);
}

TEST_F(ServerProgram, SilentAndNeverJoiningClientsAreTimedOutAfterThreeSeconds) {
  StartServer();
  Peer a, b, c;
  JoinPeer(a, "alpha");
  JoinPeer(b, "bravo", {&a});
  // Connecting alone is enough for the server to log a join request under the next client number,
  // 3, as the wait below shows.
  ASSERT_TRUE(c.Connect(port));  // connects, never joins
  ASSERT_TRUE(server.WaitForLog("Client 3 requests to join\n", 3000));
  // The silence is timed from this point. c's request has just been logged, and a has sent nothing
  // since its join.
  uint32_t silentFrom = timeGetTime();
  // a and c fall silent; b keeps talking.
  PumpAll({&b}, 2000);
  EXPECT_EQ(server.Log().find("timed out"), std::string::npos) << "nobody is removed before 3 s of silence";
  // The part for id 1 that b receives is the announcement of a's time-out.
  ASSERT_TRUE(PumpUntil({&b}, [&] { return b.CountReliable(EData_Part, 1) > 0; }, 5000)) << server.Log();
  // At least 2900 ms must have passed since silentFrom, which leaves 100 ms for timer granularity
  // against the three-second limit.
  EXPECT_GE(TimeDiff(timeGetTime(), silentFrom), 2900);
  ASSERT_TRUE(PumpUntil({&b}, [&] { return CountOf(server.Log(), "timed out") >= 2; }, 3000)) << server.Log();
  std::string log = server.Log();
  // A joined client's time-out line gives how long it was inactive. A client that never joined
  // gets a separate message, and b, which kept talking, is never timed out.
  EXPECT_NE(log.find("Client 1 timed out (inactive for "), std::string::npos);
  EXPECT_NE(log.find("Client 3 timed out while trying to join\n"), std::string::npos);
  EXPECT_EQ(log.find("Client 2 timed out"), std::string::npos);
  PumpAll({&b}, 300);
  EXPECT_EQ(b.CountReliable(EData_Part), 1) << "a never-joined client's removal is not announced";
  // The client list printed later shows only b: the count is 1, and the entry gives the id, name,
  // score and round-trip time.
  EXPECT_TRUE(server.WaitForLog("-- Clients (1) -----\n2. bravo (Score=0, RTT=", 7000)) << server.Log();
}

TEST_F(ServerProgram, ClientListShowsGhostsAndZombies) {
  StartServer();
  Peer a, b;
  JoinPeer(a, "alpha");
  // b connects but never joins, so the list shows it as GHOST. a joins and then parts, so it is
  // listed as ZOMBIE.
  ASSERT_TRUE(b.Connect(port));
  a.Part();
  PumpUntil({&a, &b}, [&] { return a.CountReliable(EData_Part, 1) > 0; }, 3000);
  // Waits up to 7 s for a client list that still counts both clients.
  ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return server.Log().find("-- Clients (2) -----") != std::string::npos; },
                        7000))
      << server.Log();
  // Pumps a little longer so that the rest of that list, including the traffic line, has been
  // printed.
  PumpAll({&a, &b}, 100);
  std::string log = server.Log();
  EXPECT_NE(log.find("1. ZOMBIE (Score=0, RTT="), std::string::npos) << log;
  EXPECT_NE(log.find("2. GHOST (Score=0, RTT="), std::string::npos) << log;
  EXPECT_NE(log.find("Network traffic: "), std::string::npos);
}

// Sends raw bytes over a peer's connected socket, past its messaging core.
void SendRaw(Peer& p, std::vector<uint8_t> bytes) { ws::send(p.net.sock, bytes.data(), static_cast<int>(bytes.size()), 0); }

// Builds a datagram with a 4-byte header: the kind in byte 0, byte 1 left zero, and the sequence
// number little-endian in bytes 2 and 3, followed by the raw batch. For example, seq 999 gives
// d[2] = 0xE7 and d[3] = 0x03. In the cases below a batch is a series of length-prefixed messages
// ended by a zero byte.
std::vector<uint8_t> Datagram(uint8_t kind, uint16_t seq, std::vector<uint8_t> batch) {
  std::vector<uint8_t> d(4 + batch.size());
  d[0] = kind;
  d[2] = static_cast<uint8_t>(seq & 0xFF);
  d[3] = static_cast<uint8_t>(seq >> 8);
  for (size_t i = 0; i < batch.size(); i++) d[4 + i] = batch[i];
  return d;
}

TEST_F(ServerProgram, GarbageAndMalformedInputLeaveTheServerServingItsClients) {
  StartServer();
  Peer a, b, g;
  JoinPeer(a, "alpha");
  JoinPeer(b, "bravo", {&a});
  ASSERT_TRUE(g.Connect(port));

  // On the listening port: too long to be a request, and binary noise that is one.
  ws::SOCKET raw = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in to = ws::MakeAddress(htonl(INADDR_LOOPBACK), port);
  std::vector<uint8_t> noise(600);
  // A fixed byte pattern, so that every run sends the same noise. It is sent in four lengths: 600,
  // 17, 5 and 0 bytes.
  for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  ws::sendto(raw, noise.data(), 600, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ws::sendto(raw, noise.data(), 17, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ws::sendto(raw, noise.data(), 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ws::sendto(raw, noise.data(), 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

  // On g's own per-client port: every kind of broken datagram and message.
  std::vector<std::vector<uint8_t>> bad = {
      {},                                                   // empty
      {0x80},                                               // header cut short
      {0xC0, 0, 0},                                         // reliable, no sequence number
      Datagram(0x80, 0, {200, 1, 2, 3}),                    // entry runs past the datagram
      Datagram(0xC0, 0, {3, 1, 2, 3}),                      // no terminator
      Datagram(0xC0, 0, {1, 0, 0}),                         // a 1-byte message
      Datagram(0xC0, 1, {5, 0, 0, 0, 0, 0, 0}),             // header without its type
      Datagram(0xC0, 2, {7, 0, 0, 0, 0, 0, 0, EData_Join, 0}),       // join without a name field
      Datagram(0xC0, 3, {8, 0, 0, 0, 0, 0, 0, EData_Shot, 0, 0}),    // shot without coordinates
      Datagram(0xC0, 4, {6, 0, 0, 0, 0x80, 0, EData_Part, 0}),       // a bare part header
      Datagram(0x80, 9, {5, 1, 2, 3, 4, 5, 0}),             // a 5-byte boat state
      Datagram(0x80, 10, {20, 0xFF, 0xFF, 0xFF, 0x7F, 255, 0, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F,
                          0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0}),  // extreme values, claiming id 255
      Datagram(0xE0, 999, {}),                              // an acknowledgement for nothing
      Datagram(0x20, 0, {1, 2, 3}),                         // not a core datagram at all
      std::vector<uint8_t>(4200, 0xC0),                     // larger than any receive buffer
  };
  // These go over g's connected socket to its per-client port, bypassing the peer's messaging
  // core.
  for (const auto& d : bad) SendRaw(g, d);
  PumpAll({&a, &b, &g}, 500);

  // The server still runs and relays between its clients, and takes a new one.
  ASSERT_TRUE(server.Running()) << server.Log();
  a.SendState(1, 500, 500);
  ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return b.CountStates(1) > 0; }, 3000)) << server.Log();
  ASSERT_TRUE(PumpUntil({&a, &b}, [&] { return b.CountSyncs() > 0; }, 3000));
  // g's state that claimed id 255 reached the others as g's boat (CNID 3), never as a clock sync.
  EXPECT_GT(b.CountStates(3), 0);
  for (const Received& r : b.unreliable) {
    if (r.id() == kClockSyncId) {
      // No clock sync may carry the tick 0x7FFFFFFF. That shows g's state with extreme values was
      // not taken for a sync.
      EXPECT_NE(r.tick(), 0x7FFFFFFF);
    }
  }
  Peer d;
  // d's join is announced to both a and b, so the client table still accepts and announces new
  // players after the garbage.
  JoinPeer(d, "delta", {&a, &b});
  EXPECT_TRUE(server.Running());
  ws::closesocket(raw);
}

// Pairs a signal with the name used for the test instance.
struct StopCase {
  int signal;
  const char* name;
};

// Lets gtest print the case by its name rather than as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ServerStop : public ServerFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ServerStop, SignalPrintsShutdownAndExitsWithZero) {
  StartServer();
  Peer a;
  JoinPeer(a, "alpha");
  server.Signal(GetParam().signal);
  ASSERT_TRUE(server.WaitExit(5000)) << server.Log();
  EXPECT_EQ(server.ExitCode(), 0);
  std::string log = server.Log();
  // The log must end with exactly "Shutdown\n", which is 9 characters. The substr start is clamped
  // to 0 so a shorter log still compares instead of throwing.
  EXPECT_EQ(log.substr(log.size() >= 9 ? log.size() - 9 : 0), "Shutdown\n") << log;
}

// One instance per signal, each named after it, so that SIGTERM and SIGINT are checked the same
// way.
INSTANTIATE_TEST_SUITE_P(Signals, ServerStop,
                         ::testing::Values(StopCase{SIGTERM, "SIGTERM"}, StopCase{SIGINT, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerConsole, F12OnTheTerminalEndsTheServerAndRestoresTheTerminal) {
  WorkDir dir;
  int port = FreePorts(8);
  dir.WriteConfig(port);
  // Opens a pseudo-terminal pair. The slave side becomes the server's standard input, and the
  // master side is where the test types keys.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The terminal echoes at the start, so the check afterwards shows that the server restored the
  // setting rather than finding it already in place.
  ASSERT_TRUE(before.c_lflag & ECHO);

  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path, {}, Stdin::Fd, slave));
  ASSERT_TRUE(server.WaitForLog("Listening for connections", 10000)) << server.Log();
  // Raw while it runs: no echo, no line buffering.
  termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & ECHO);
  EXPECT_FALSE(during.c_lflag & ICANON);

  // Other keys do nothing; F12 (ESC [ 2 4 ~) ends it.
  ASSERT_EQ(write(master, "ab\x1b[23~", 7), 7);
  // Gives the server time to read and ignore those keys before checking that it is still running.
  Sleep(300);
  EXPECT_TRUE(server.Running());
  ASSERT_EQ(write(master, "\x1b[24~", 5), 5);
  ASSERT_TRUE(server.WaitExit(5000)) << server.Log();
  EXPECT_EQ(server.ExitCode(), 0);
  EXPECT_NE(server.Log().find("Shutdown\n"), std::string::npos);
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  // Only the echo and line-buffering bits are compared, the two the server is seen to turn off
  // while it runs.
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), before.c_lflag & (ECHO | ICANON));
  close(slave);
  close(master);
}

TEST(ServerConsole, F12AlreadyTypedWhenTheLoopIsReachedSkipsTheLoop) {
  WorkDir dir;
  dir.WriteConfig(FreePorts(8));
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // The key sequence is already waiting on the slave side before the server process starts.
  ASSERT_EQ(write(master, "\x1b[24~", 5), 5);  // waiting in the terminal before the server starts
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path, {}, Stdin::Fd, slave));
  // No signal is sent, so the pending F12 alone has to end the process.
  ASSERT_TRUE(server.WaitExit(10000)) << server.Log();
  EXPECT_EQ(server.ExitCode(), 0);
  std::string log = server.Log();
  EXPECT_NE(log.find("Listening for connections"), std::string::npos) << log;
  // The client list appears only from passes of the main loop, so its absence shows that the loop
  // was skipped entirely.
  EXPECT_EQ(log.find("-- Clients"), std::string::npos) << "no pass ran: " << log;
  EXPECT_NE(log.find("Shutdown\n"), std::string::npos);
  close(slave);
  close(master);
}

TEST(ServerConsole, APortInUseLeavesTheServerRunningWithoutClients) {
  WorkDir dir;
  int port = FreePorts(8);
  dir.WriteConfig(port);
  // Holds the server's configured port on all interfaces before the server starts, so the server's
  // own bind fails.
  ws::SOCKET holder = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = ws::MakeAddress(htonl(INADDR_ANY), port);
  ASSERT_EQ(ws::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path));
  // The bind failure is logged, but the process carries on and prints an empty client list instead
  // of exiting.
  ASSERT_TRUE(server.WaitForLog("CNServer: StartListen/bind SOCKET_ERROR\n", 10000)) << server.Log();
  ASSERT_TRUE(server.WaitForLog("-- Clients (0) -----", 5000)) << server.Log();
  EXPECT_TRUE(server.Running());
  // A signal still stops a server that never listened, with exit code 0.
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitExit(5000));
  EXPECT_EQ(server.ExitCode(), 0);
  // The port is held until the server has exited, so the bind failure lasts for the whole run.
  ws::closesocket(holder);
}

TEST(ServerConsole, RunsWithStandardInputClosed) {
  WorkDir dir;
  int port = FreePorts(8);
  dir.WriteConfig(port);
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path, {}, Stdin::Closed));
  ASSERT_TRUE(server.WaitForLog("Listening for connections", 10000)) << server.Log();
  Peer a;
  ASSERT_TRUE(a.Connect(port));
  // This plain TEST has no ServerFixture, so the peer connects and joins by hand, and the test
  // waits for the self information itself.
  a.Join("alpha");
  ASSERT_TRUE(PumpUntil({&a}, [&] { return a.CountReliable(EData_SelfInfo) > 0; }, 5000));
  ASSERT_TRUE(PumpUntil({&a}, [&] { return a.CountSyncs() > 0; }, 3000));
  EXPECT_TRUE(server.Running());
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitExit(5000));
  EXPECT_EQ(server.ExitCode(), 0);
}

// A grey PNG of the given size, written with libpng.
void WriteGreyPng(const std::string& path, int w, int h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // An 8-bit greyscale image without interlacing takes one byte per pixel, so each row is w bytes.
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(w), 0);
  // Every row is the same all-zero row; only the image dimensions matter to the test.
  for (int y = 0; y < h; y++) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct LandMapCase {
  const char* name;
  // The Missing case writes nothing, so WorkDir(false) must leave data/landmap.png absent.
  int kind;  // 0 missing, 1 not a picture, 2 wrong size
  const char* expect;
};

void PrintTo(const LandMapCase& c, std::ostream* os) { *os << c.name; }

class ServerLandMap : public ::testing::TestWithParam<LandMapCase> {};

TEST_P(ServerLandMap, IsFatalWithoutWaitingWhenNobodyIsAtTheConsole) {
  WorkDir dir(false);
  dir.WriteConfig(FreePorts(4));
  if (GetParam().kind == 1) dir.WriteFile("data/landmap.png", "this is not a picture");
  if (GetParam().kind == 2) WriteGreyPng((dir.path / "data" / "landmap.png").string(), 512, 1024);
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path));
  // Without a terminal on standard input, a land map error must end the process at once, with exit
  // code 1.
  ASSERT_TRUE(server.WaitExit(5000)) << "the server must not wait for a line without a terminal";
  EXPECT_EQ(server.ExitCode(), 1);
  std::string log = server.Log();
  EXPECT_NE(log.find(GetParam().expect), std::string::npos) << log;
  // The failure happens before the server starts listening.
  EXPECT_EQ(log.find("Listening"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ServerLandMap,
    ::testing::Values(LandMapCase{"Missing", 0, "Fatal error - Couldn't find \"data/landmap.png\"\n"},
                      LandMapCase{"NotAPicture", 1, "Fatal error - Couldn't find \"data/landmap.png\"\n"},
                      LandMapCase{"WrongSize", 2, "Fatal error - \"data/landmap.png\" is 512x1024"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
