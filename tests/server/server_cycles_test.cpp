// 100 connect / join / leave cycles in a row, several clients at a time, leaving by parting, by
// falling silent and by never joining (with a 1 s client time-out, a test option of the server,
// long enough that a busy machine does not time out a client that is still joining):
// afterwards the server still accepts and joins a new client, and every CNID it ever handed out
// was within 1 ... 31.
#include <gtest/gtest.h>

#include <memory>
#include <cstdlib>

#include "tests/server/server_process.h"

using namespace srvtest;

namespace {

constexpr int kCycles = 100;
constexpr int kAtOnce = 5;

enum class Leave { Part, Silent, NeverJoin };

Leave LeaveOf(int cycle) {
  int k = cycle % 10;
  return k < 7 ? Leave::Part : k < 9 ? Leave::Silent : Leave::NeverJoin;
}

class ServerCycles : public ServerFixture {};

TEST_F(ServerCycles, HundredConnectJoinLeaveCyclesKeepCNIDsWithinRange) {
  StartServer({"--client-timeout", "1000"}, 160);
  int removed = 0;
  for (int first = 0; first < kCycles; first += kAtOnce) {
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Peer*> all;
    for (int i = 0; i < kAtOnce; i++) {
      peers.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(peers.back()->Connect(port)) << "cycle " << first + i << "\n" << server.Log();
      all.push_back(peers.back().get());
      if (LeaveOf(first + i) != Leave::NeverJoin) peers.back()->Join(("c" + std::to_string(first + i)).c_str());
    }
    for (int i = 0; i < kAtOnce; i++) {
      if (LeaveOf(first + i) == Leave::NeverJoin) continue;
      Peer& p = *peers[static_cast<size_t>(i)];
      ASSERT_TRUE(PumpUntil(all, [&] { return p.CountReliable(EData_SelfInfo) > 0; }, 5000))
          << "cycle " << first + i << "\n" << server.Log();
    }
    for (int i = 0; i < kAtOnce; i++)
      if (LeaveOf(first + i) == Leave::Part) peers[static_cast<size_t>(i)]->Part();
    for (int i = 0; i < kAtOnce; i++) {
      if (LeaveOf(first + i) != Leave::Part) continue;
      Peer& p = *peers[static_cast<size_t>(i)];
      ASSERT_TRUE(PumpUntil(all, [&] {
        for (const Received& r : p.reliable)
          if (r.type() == EData_SelfInfo) return p.CountReliable(EData_Part, r.id()) > 0;
        return false;
      }, 5000)) << "cycle " << first + i;
    }
    peers.clear();  // every socket closed: all of them fall silent now
    removed += kAtOnce;
    ASSERT_TRUE(server.WaitForLog("timed out", 5000, removed)) << server.Log();
  }

  Peer last;
  JoinPeer(last, "last");
  int id = -1;
  for (const Received& r : last.reliable)
    if (r.type() == EData_SelfInfo) id = r.id();
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 31);

  std::string log = server.Log();
  EXPECT_EQ(CountOf(log, "timed out (already parted)"), 70);
  EXPECT_EQ(CountOf(log, "timed out (inactive for"), 20);
  EXPECT_EQ(CountOf(log, "timed out while trying to join"), 10);
  int adds = 0;
  const std::string added = " with CNID ";
  for (size_t at = log.find(added); at != std::string::npos; at = log.find(added, at + 1)) {
    int cnid = std::atoi(log.c_str() + at + added.size());
    EXPECT_GE(cnid, 1);
    EXPECT_LE(cnid, 31);
    adds++;
  }
  EXPECT_EQ(adds, kCycles + 1);
  EXPECT_TRUE(server.Running());
}

}  // namespace
