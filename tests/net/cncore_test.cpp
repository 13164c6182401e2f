// The core's socket table and the game's side of the batches: registration limits and slot reuse,
// round-trip lookups, puts that overflow, and what an uninitialised core does.
#include "net/cncore.h"

#include "net_test_util.h"

namespace {

using namespace nettest;

// Tests CNCore's socket table and its put functions directly, with no handshake: each socket comes
// from SocketPair, so every registered socket has a raw peer to drain. Registration fills 32
// slots, taking the lowest free index, and FindSocket, GetRTT and the puts are keyed by the socket
// handle. Console captures the exact lines the core prints, which tells a refused call from a
// silent one.
class CoreTable : public ManualClockTest {};

TEST_F(CoreTable, ThirtyThirdRegistrationFailsAndTheOthersKeepWorking) {
  CNCore core("CNServer");
  EXPECT_EQ(Console([&] { core.Init(); }), "CNServer: Init()\n");
  ws::SOCKET mine[33], peers[33];
  // Thirty-three pairs, one more than the table holds.
  for (int i = 0; i < 33; i++) SocketPair(mine[i], peers[i]);
  std::string out = Console([&] {
    for (int i = 0; i < 32; i++) core.RegisterSocket(mine[i]);
  });
  EXPECT_NE(out.find("CNCore: registering socket 0\n"), std::string::npos);
  EXPECT_NE(out.find("CNCore: registering socket 31\n"), std::string::npos);
  EXPECT_EQ(Console([&] { core.RegisterSocket(mine[32]); }),
            "CNCore: failed to register socket (exceeded maximum number?)\n");
  EXPECT_EQ(Console([&] { EXPECT_EQ(core.FindSocket(mine[32]), nullptr); }), "CNCore: tried to use unknown socket\n");
  // After the refused 33rd registration all 32 registered sockets still send: one datagram each on
  // the next Poll.
  for (int i = 0; i < 32; i++) core.PutUnreliable(core.FindSocket(mine[i]), "ping", 4);
  core.Poll();
  for (int i = 0; i < 32; i++) EXPECT_EQ(Drain(peers[i]).size(), 1u) << i;
  for (int i = 0; i < 33; i++) {
    ws::closesocket(mine[i]);
    ws::closesocket(peers[i]);
  }
}

TEST_F(CoreTable, RemoveFreesTheSlotAndTheNextRegistrationTakesTheLowest) {
  CNCore core("CNServer");
  core.Init();
  ws::SOCKET s[4], p[4];
  for (int i = 0; i < 4; i++) SocketPair(s[i], p[i]);
  Console([&] {
    for (int i = 0; i < 3; i++) core.RegisterSocket(s[i]);
  });
  EXPECT_EQ(Console([&] { core.RemoveSocket(s[1]); }), "CNCore: removing socket 1\n");
  EXPECT_EQ(Console([&] { core.RegisterSocket(s[3]); }), "CNCore: registering socket 1\n");
  // slots is indexed by the number printed in "registering socket N".
  EXPECT_EQ(core.slots[1]->sock, s[3]);
  Console([&] { EXPECT_EQ(core.FindSocket(s[1]), nullptr); });
  for (int i = 0; i < 4; i++) {
    ws::closesocket(s[i]);
    ws::closesocket(p[i]);
  }
}

TEST_F(CoreTable, GetRttIsThousandWhenFreshAndZeroWhenUnknown) {
  CNCore core("CNClient");
  core.Init();
  ws::SOCKET a, b;
  SocketPair(a, b);
  Console([&] { core.RegisterSocket(a); });
  // A freshly registered socket reports a round trip of 1000; an unknown socket gives 0 without
  // the "unknown socket" line FindSocket prints.
  EXPECT_EQ(core.GetRTT(a), 1000);
  EXPECT_EQ(Console([&] { EXPECT_EQ(core.GetRTT(b), 0); }), "");  // no message
  ws::closesocket(a);
  ws::closesocket(b);
}

TEST_F(CoreTable, AnUninitialisedCoreRegistersNothingAndPollDoesNothing) {
  CNCore core("CNClient");
  ws::SOCKET a, b;
  SocketPair(a, b);
  EXPECT_EQ(Console([&] {
              core.RegisterSocket(a);
              core.Poll();
              core.RemoveSocket(a);
            }),
            "");
  // Without Init, every call is silent and no slot is filled.
  EXPECT_EQ(core.GetRTT(a), 0);
  for (CNSocket* s : core.slots) EXPECT_EQ(s, nullptr);
  ws::closesocket(a);
  ws::closesocket(b);
}

TEST_F(CoreTable, PutsRefuseBadLengthsAndUnreliableOverflowIsDroppedWithALine) {
  CNCore core("CNClient");
  core.Init();
  ws::SOCKET a, b;
  SocketPair(a, b);
  Console([&] { core.RegisterSocket(a); });
  CNSocket* s = core.FindSocket(a);
  char msg[256] = {};
  EXPECT_EQ(Console([&] { EXPECT_EQ(core.PutUnreliable(s, msg, 0), 0); }),
            "CNCore: message length 0 out of range (1..255), dropped\n");
  EXPECT_EQ(Console([&] { EXPECT_EQ(core.PutReliable(s, msg, 256), 0); }),
            "CNCore: message length 256 out of range (1..255), dropped\n");
  EXPECT_EQ(core.PutUnreliable(nullptr, msg, 10), 0);
  int puts = 0;
  std::string out = Console([&] {
    while (core.PutUnreliable(s, msg, 100)) puts++;
  });
  // Each 100-byte message takes 101 bytes with its length byte, and one byte of kMaxOutBatch is
  // kept for the terminator.
  EXPECT_EQ(puts, (kMaxOutBatch - 1) / 101);
  EXPECT_EQ(out, "CNCore: unreliable batch full, message dropped\n");
  core.Poll();
  std::vector<std::string> got = Drain(b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LE(got[0].size(), 4096u);
  // The datagram is the 4-byte header, the entries and the terminating zero.
  EXPECT_EQ(got[0].size(), 4u + puts * 101 + 1);
  ws::closesocket(a);
  ws::closesocket(b);
}

TEST_F(CoreTable, ReliableQueueHoldsWhatDoesNotFitUntilItIsFull) {
  CNCore core("CNClient");
  core.Init();
  ws::SOCKET a, b;
  SocketPair(a, b);
  Console([&] { core.RegisterSocket(a); });
  CNSocket* s = core.FindSocket(a);
  char msg[255] = {};
  int perBatch = (kMaxOutBatch - 1) / 256;
  int accepted = 0;
  std::string out = Console([&] {
    while (core.PutReliable(s, msg, 255)) accepted++;
  });
  // One batch goes out and kReliableQueue more wait behind it, each holding perBatch 256-byte
  // entries, before the queue refuses.
  EXPECT_EQ(accepted, perBatch * (1 + kReliableQueue));
  EXPECT_EQ(out, "CNCore: reliable queue full, message dropped\n");
  ws::closesocket(a);
  ws::closesocket(b);
}

}  // namespace
