// Load: 31 bots (tidewake-bot) play on the real server for 30 s. Every bot must stay joined and
// keep receiving the others' boat states and the clock sync; nothing may crash. (The step rate and
// CPU figures of such a run are measured by bench/server_bench, not asserted here.)
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/server/server_process.h"

using namespace srvtest;

namespace {

constexpr int kBots = 31;

// The value after "key=" in a report line; -1 when absent.
long Field(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + key.size() + 2, nullptr, 10);
}

TEST(ServerLoad, ThirtyOneBotsForThirtySecondsStayJoinedAndKeepReceiving) {
  WorkDir dir;
  int port = FreePorts(2 * kBots + 8);
  dir.WriteConfig(port);
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path));
  ASSERT_TRUE(server.WaitForLog("Listening for connections", 10000)) << server.Log();

  ServerProcess bots;
  bots.program = TW_BOT_PATH;
  bots.logName = "bots.log";
  ASSERT_TRUE(bots.Start(dir.path, {"--port", std::to_string(port), "--bots", std::to_string(kBots), "--duration",
                                    "30", "--base-port", std::to_string(port + kBots + 4)}));
  ASSERT_TRUE(bots.WaitExit(60000)) << "the bots did not finish";
  std::string report = bots.Log();
  EXPECT_EQ(bots.ExitCode(), 0) << report;
  EXPECT_TRUE(server.Running()) << server.Log();

  int lines = 0;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("bot ", 0) != 0) continue;
    lines++;
    SCOPED_TRACE(line);
    EXPECT_EQ(Field(line, "joined"), 1);
    EXPECT_EQ(Field(line, "dropped"), 0);
    EXPECT_EQ(Field(line, "senders"), kBots - 1) << "states from every other bot";
    EXPECT_GE(Field(line, "syncs"), 25);
    // Kept receiving: never a second without the others' states, nor three without a clock sync.
    EXPECT_LT(Field(line, "maxStateGap"), 1000);
    EXPECT_LT(Field(line, "maxSyncGap"), 3000);
  }
  EXPECT_EQ(lines, kBots) << report;
  EXPECT_NE(report.find("fleet: bots=31 joined=31 stayed=31"), std::string::npos) << report;

  std::string log = server.Log();
  EXPECT_EQ(CountOf(log, "joined (id="), kBots);
  EXPECT_EQ(CountOf(log, "parted\n"), kBots);
  EXPECT_EQ(log.find("timed out (inactive"), std::string::npos);
  EXPECT_EQ(log.find("while trying to join"), std::string::npos);
  EXPECT_EQ(log.find("Giving up on msg"), std::string::npos);
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitExit(5000));
  EXPECT_EQ(server.ExitCode(), 0);
}

}  // namespace
