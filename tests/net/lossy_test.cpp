// Reliable delivery end to end: a client and a server connected by the handshake exchange a few
// thousand numbered reliable messages each way over sockets that lose 20 % of what they send,
// duplicate and reorder, across the clock's wrap. Every message must arrive once and in order,
// unreliable states must never go backwards, and nothing may be given up. Also: more reliable
// data than one datagram holds, put while one is in flight, arrives whole and in order.
#include <cstring>
#include <memory>

#include "net/cnclient.h"
#include "net_test_util.h"
#include "server/cnserver.h"

namespace {

using namespace nettest;

class Link : public ManualClockTest {
 protected:
  void Connect(uint32_t at) {
    ClockSetManual(at);
    int base = FreePorts(2);
    server = std::make_unique<CNServer>(base);
    client = std::make_unique<CNClient>(0);
    Console([&] {
      server->Init();
      client->Init();
      ASSERT_TRUE(server->StartListen(base + 1));
      ASSERT_TRUE(client->ConnectToServer("127.0.0.1", base + 1));
      for (int i = 0; i < 100 && !client->connected; i++) {
        ClockAdvance(1);
        client->Poll();
        server->Poll();
        if (server->IsReadable(server->listenSock)) {
          auto* r = new ClientRecord;
          if (!server->AcceptConnection(r) || !server->AddClient(r)) delete r;
        }
      }
    });
    ASSERT_TRUE(client->connected);
    cs = client->FindSocket(client->sock);
    ss = server->FindSocket(server->FindClient(1)->sock);
  }
  void TearDown() override {
    client.reset();
    server.reset();
    ManualClockTest::TearDown();
  }
  std::unique_ptr<CNServer> server;
  std::unique_ptr<CNClient> client;
  CNSocket* cs = nullptr;
  CNSocket* ss = nullptr;
};

// Numbered messages of 4..40 bytes: the number, then filler derived from it.
int MakeMessage(uint32_t n, uint8_t* out) {
  int length = 4 + static_cast<int>(n % 37);
  std::memcpy(out, &n, 4);
  for (int i = 4; i < length; i++) out[i] = static_cast<uint8_t>(n * 7 + i);
  return length;
}

// Checks each message against the next number expected; counts faults.
void Receive(CNCore& core, CNSocket* s, uint32_t& next, int& faults) {
  uint8_t buf[256], want[256];
  while (int n = core.GetReliable(s, buf)) {
    int wantLength = MakeMessage(next, want);
    if (n != wantLength || std::memcmp(buf, want, static_cast<size_t>(n)) != 0) {
      faults++;
      uint32_t got;
      std::memcpy(&got, buf, 4);
      ADD_FAILURE() << "expected message " << next << ", got " << got;
      return;
    }
    next++;
  }
}

// Unreliable states carry a rising number; a late or duplicate one would go backwards.
void ReceiveStates(CNCore& core, CNSocket* s, uint32_t& last, int& backwards) {
  uint8_t buf[256];
  while (int n = core.GetUnreliable(s, buf)) {
    uint32_t v;
    std::memcpy(&v, buf, 4);
    if (n != 20 || v <= last) backwards++;
    last = v;
  }
}

TEST_F(Link, EveryReliableMessageArrivesOnceAndInOrderUnderLossDuplicatesAndReordering) {
  for (uint32_t seed : {1u, 7u, 2024u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Connect(0xFFFFFFFFu - 20000);  // the run crosses the clock's wrap
    ws::Impairment imp;
    imp.loss = 0.2;
    imp.duplicate = 0.1;
    imp.reorder = 0.1;
    imp.seed = seed;
    ASSERT_TRUE(ws::SetImpairment(client->sock, imp));
    imp.seed = seed * 31 + 5;
    ASSERT_TRUE(ws::SetImpairment(server->FindClient(1)->sock, imp));

    const uint32_t total = 3000;
    uint32_t sentUp = 0, sentDown = 0, gotUp = 0, gotDown = 0, stateUp = 0, stateDown = 0;
    uint32_t lastStateUp = 0, lastStateDown = 0;
    int faults = 0, backwards = 0;
    uint8_t msg[256];
    std::string console;
    int pass = 0;
    for (; pass < 40000 && (gotUp < total || gotDown < total); pass++) {
      // A few messages each way per pass, and a state every pass.
      for (int k = 0; k < 3; k++) {
        if (sentUp < total) client->PutReliable(cs, msg, MakeMessage(sentUp++, msg));
        if (sentDown < total) server->PutReliableTo(1, msg, MakeMessage(sentDown++, msg));
      }
      uint8_t state[20] = {};
      ++stateUp;
      std::memcpy(state, &stateUp, 4);
      client->PutUnreliable(cs, state, 20);
      ++stateDown;
      std::memcpy(state, &stateDown, 4);
      server->PutUnreliable(ss, state, 20);
      ClockAdvance(5);
      console += Console([&] {
        client->Poll();
        server->Poll();
      });
      Receive(*client, cs, gotDown, faults);
      Receive(*server, ss, gotUp, faults);
      ReceiveStates(*client, cs, lastStateDown, backwards);
      ReceiveStates(*server, ss, lastStateUp, backwards);
      if (faults) break;
    }
    EXPECT_EQ(gotUp, total);
    EXPECT_EQ(gotDown, total);
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(client->givenUp + server->givenUp, 0);
    EXPECT_EQ(console.find("Giving up"), std::string::npos);
    ws::ImpairmentCounts c = ws::GetImpairmentCounts(client->sock);
    EXPECT_GT(c.dropped, c.sent / 10);  // the impairment really bit
    EXPECT_GT(c.duplicated, 0);
    EXPECT_GT(c.reordered, 0);
    EXPECT_GT(lastStateUp, 0u);
    client.reset();
    server.reset();
    ws::ResetSocketsForTest();
  }
}

TEST_F(Link, MoreThanOneDatagramOfReliableMessagesWaitsAndArrivesInOrder) {
  Connect(start);
  // Four full datagrams' worth of 250-byte messages, put in one pass, and more while in flight.
  uint8_t msg[250];
  uint32_t sent = 0, got = 0;
  int faults = 0;
  auto put = [&](int count) {
    for (int i = 0; i < count; i++) {
      std::memcpy(msg, &sent, 4);
      std::memset(msg + 4, static_cast<int>(sent & 0xFF), sizeof msg - 4);
      EXPECT_GT(client->PutReliable(cs, msg, sizeof msg), 0);
      sent++;
    }
  };
  put(60);
  std::string console;
  for (int pass = 0; pass < 50; pass++) {
    if (pass == 1) put(30);  // while the first datagram waits for its acknowledgement
    ClockAdvance(5);
    console += Console([&] {
      client->Poll();
      server->Poll();
    });
    uint8_t buf[256];
    while (int n = server->GetReliable(ss, buf)) {
      uint32_t v;
      std::memcpy(&v, buf, 4);
      if (n != 250 || v != got || buf[249] != static_cast<uint8_t>(got & 0xFF)) faults++;
      got++;
    }
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(console, "");  // no receive errors: every datagram fitted the 4096-byte buffer
}

}  // namespace
