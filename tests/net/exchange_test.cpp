// The datagram exchange over real loopback sockets: one datagram per batch, duplicates, late and
// wrapped sequence numbers, acknowledgements and round-trip smoothing, the resend schedule and the
// give-up after 11 sends, malformed and foreign datagrams, overflow, and the clock's wrap.
#include <memory>

#include "net/cncore.h"
#include "net_test_util.h"

namespace {

using namespace nettest;

// One core with one registered socket, and a raw peer socket on the other end that the test
// drives by hand.
class Exchange : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    Start(start);
  }
  void Start(uint32_t at) {
    ClockSetManual(at);
    t = at;
    core = std::make_unique<CNCore>("CNClient");
    Console([&] {
      core->Init();
      SocketPair(a, p);
      core->RegisterSocket(a);
    });
    s = core->FindSocket(a);
  }
  void TearDown() override {
    core.reset();
    ws::closesocket(a);
    ws::closesocket(p);
    ManualClockTest::TearDown();
  }
  // Polls at time t (relative moves of the manual clock), returning the console output.
  std::string PollAt(uint32_t at) {
    t = at;
    ClockSetManual(at);
    return Console([&] { core->Poll(); });
  }
  void Ack(uint16_t seq) { SendRaw(p, Wire(kKindAck, seq, "")); }

  std::unique_ptr<CNCore> core;
  ws::SOCKET a = ws::INVALID_SOCKET, p = ws::INVALID_SOCKET;
  CNSocket* s = nullptr;
  uint32_t t = 0;
};

TEST_F(Exchange, MessagesPutInOnePassLeaveInOneDatagramPerKind) {
  core->PutUnreliable(s, "u1", 2);
  core->PutUnreliable(s, "u2", 2);
  core->PutReliable(s, "r1", 2);
  core->PutReliable(s, "r2", 2);
  PollAt(t + 1);
  std::vector<std::string> got = Drain(p);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Wire(kKindUnreliable, 0, Batch({"u1", "u2"})));
  EXPECT_EQ(got[1], Wire(kKindReliable, 0, Batch({"r1", "r2"})));
  EXPECT_EQ(s->nextUnreliableSend, t + 50);
  // Nothing new to send: nothing goes out until the resend deadline.
  PollAt(t + 1);
  EXPECT_TRUE(Drain(p).empty());
}

TEST_F(Exchange, ReceivedMessagesLastOnePass) {
  SendRaw(p, Wire(kKindUnreliable, 0, Batch({"a", "bb"})));
  PollAt(t + 1);
  char buf[256];
  EXPECT_EQ(core->GetUnreliable(s, buf), 1);
  EXPECT_EQ(core->GetUnreliable(s, buf), 2);
  EXPECT_EQ(std::string(buf, 2), "bb");
  EXPECT_EQ(core->GetUnreliable(s, buf), 0);
  EXPECT_EQ(core->GetUnreliable(s, buf), 0);
  SendRaw(p, Wire(kKindReliable, 0, Batch({"kept?"})));
  PollAt(t + 1);
  PollAt(t + 1);  // not taken before this Poll: gone
  EXPECT_EQ(core->GetReliable(s, buf), 0);
}

TEST_F(Exchange, ReliableDuplicateIsAcknowledgedEachTimeAndDeliveredOnce) {
  SendRaw(p, Wire(kKindReliable, 0, Batch({"m"})));
  SendRaw(p, Wire(kKindReliable, 0, Batch({"m"})));
  PollAt(t + 1);
  EXPECT_EQ(TakeReliable(*core, s), std::vector<std::string>{"m"});
  SendRaw(p, Wire(kKindReliable, 0, Batch({"m"})));  // its acknowledgements were lost
  PollAt(t + 1);
  EXPECT_TRUE(TakeReliable(*core, s).empty());
  std::vector<std::string> acks = Drain(p);
  ASSERT_EQ(acks.size(), 3u);
  for (const std::string& ack : acks) EXPECT_EQ(ack, Wire(kKindAck, 0, ""));
}

TEST_F(Exchange, UnreliableSequenceAcceptance) {
  struct Case {
    uint16_t expected;                 // the socket's expected number before the datagrams
    std::vector<uint16_t> seqs;        // sent in this order, one pass each
    std::vector<uint16_t> delivered;   // the ones whose message arrives
  } cases[] = {
      {0, {5, 3}, {5}},                 // late
      {0, {5, 5}, {5}},                 // duplicate
      {0, {0, 1, 2}, {0, 1, 2}},
      {40000, {40000, 2}, {40000, 2}},  // past 32000 a wrapped small number is accepted
      {65534, {65535, 0, 1}, {65535, 0, 1}},
      {100, {99, 65535}, {}},           // behind, also when the number is large from before the wrap
      {65000, {1000}, {1000}},
  };
  for (const Case& c : cases) {
    s->inUnreliableSeq = c.expected;
    std::vector<uint16_t> got;
    for (uint16_t seq : c.seqs) {
      std::string tag = std::to_string(seq);
      SendRaw(p, Wire(kKindUnreliable, seq, Batch({tag})));
      PollAt(t + 1);
      for (const std::string& m : TakeUnreliable(*core, s)) got.push_back(static_cast<uint16_t>(std::stoi(m)));
    }
    EXPECT_EQ(got, c.delivered) << "expected " << c.expected;
  }
}

TEST_F(Exchange, LateReliableDuplicateFromBeforeTheWrapIsNotDeliveredAgain) {
  s->inReliableSeq = 65535;
  SendRaw(p, Wire(kKindReliable, 65535, Batch({"x"})));
  PollAt(t + 1);
  SendRaw(p, Wire(kKindReliable, 0, Batch({"y"})));
  PollAt(t + 1);
  SendRaw(p, Wire(kKindReliable, 65535, Batch({"x"})));  // a late copy
  PollAt(t + 1);
  std::vector<std::string> all;
  EXPECT_TRUE(TakeReliable(*core, s).empty());
  EXPECT_EQ(s->inReliableSeq, 1);
  EXPECT_EQ(Drain(p).size(), 3u);  // every copy is acknowledged
}

TEST_F(Exchange, AcknowledgementSetsThenSmoothsTheRoundTrip) {
  core->PutReliable(s, "a", 1);
  PollAt(t + 10);
  Drain(p);
  Ack(7);  // not the one in flight: ignored
  PollAt(t + 40);
  EXPECT_TRUE(s->awaitingAck);
  Ack(0);
  PollAt(t + 60);  // sent at +10, acknowledged at +110 in all
  PollAt(t + 40);
  EXPECT_FALSE(s->awaitingAck);
  EXPECT_EQ(s->outReliableSeq, 1);
  EXPECT_EQ(core->GetRTT(a), 100);
  core->PutReliable(s, "b", 1);
  PollAt(t + 1);
  EXPECT_EQ(Drain(p), std::vector<std::string>{Wire(kKindReliable, 1, Batch({"b"}))});
  Ack(1);
  PollAt(t + 50);
  EXPECT_FLOAT_EQ(s->rtt, 0.8f * 100 + 0.2f * 50);
  Ack(1);  // a second acknowledgement of the same datagram changes nothing
  PollAt(t + 500);
  EXPECT_FLOAT_EQ(s->rtt, 90.0f);
  EXPECT_EQ(s->outReliableSeq, 2);
}

TEST_F(Exchange, ResendsFollowTheRoundTripDeadlineAndGiveUpAfterElevenSends) {
  // Measure a round trip of exactly 100 ms first.
  core->PutReliable(s, "first", 5);
  PollAt(t + 1);
  Drain(p);
  Ack(0);
  PollAt(t + 100);
  ASSERT_EQ(core->GetRTT(a), 100);

  core->PutReliable(s, "lost", 4);
  uint32_t t0 = t + 1;
  std::vector<uint32_t> sends;
  std::string console;
  uint32_t givenUpAt = 0;
  for (uint32_t dt = 0; dt <= 5000; dt++) {
    ClockSetManual(t0 + dt);
    std::string out = Console([&] { core->Poll(); });
    if (!out.empty() && console.empty()) givenUpAt = dt;
    console += out;
    for (const std::string& d : Drain(p)) {
      EXPECT_EQ(d, Wire(kKindReliable, 1, Batch({"lost"})));
      sends.push_back(dt);
    }
  }
  // Deadline after send k (k resends done): 25 + 5k^2 + 150 ms; a resend happens 1 ms past it.
  std::vector<uint32_t> expect{0};
  for (int k = 0; k < 10; k++) expect.push_back(expect.back() + 25 + 5 * k * k + 150 + 1);
  EXPECT_EQ(sends, expect);  // 11 sends in all
  EXPECT_EQ(givenUpAt, expect.back() + 25 + 500 + 150 + 1);
  EXPECT_EQ(console, "CNCore: Giving up on msg 1 (no ACK after 10 retries)\n");
  EXPECT_EQ(core->givenUp, 1);
  EXPECT_FALSE(s->awaitingAck);

  core->PutReliable(s, "next", 4);
  PollAt(t + 1);
  EXPECT_EQ(Drain(p), std::vector<std::string>{Wire(kKindReliable, 2, Batch({"next"}))});
}

TEST_F(Exchange, FirstDeadlineWithTheInitialRoundTripIs1525Ms) {
  core->PutReliable(s, "x", 1);
  uint32_t t0 = t + 1;
  PollAt(t0);
  Drain(p);
  PollAt(t0 + 1525);
  EXPECT_TRUE(Drain(p).empty());
  PollAt(t0 + 1526);
  EXPECT_EQ(Drain(p).size(), 1u);
  EXPECT_EQ(s->retries, 1);
}

TEST_F(Exchange, DeadlinesAndRatesHoldAcrossTheClockWrap) {
  core.reset();
  ws::closesocket(a);
  ws::closesocket(p);
  uint32_t t0 = 0xFFFFFFFFu - 100;  // the deadline and the rate interval end past the wrap
  Start(t0);
  core->PutReliable(s, "x", 1);
  PollAt(t0);
  ASSERT_EQ(Drain(p).size(), 1u);
  for (uint32_t dt : {1u, 99u, 100u, 101u, 1000u, 1525u}) {
    PollAt(t0 + dt);
    EXPECT_TRUE(Drain(p).empty()) << "resent early at +" << dt;
  }
  PollAt(t0 + 1526);
  EXPECT_EQ(Drain(p).size(), 1u);
  // The traffic rates: counted since t0 and first updated when more than 2000 ms have passed.
  EXPECT_EQ(core->upRate, 0.0f);
  PollAt(t0 + 2000);
  EXPECT_EQ(core->upRate, 0.0f);
  PollAt(t0 + 2001);
  EXPECT_GT(core->upRate, 0.0f);
  EXPECT_EQ(core->lastTrafficTime, t0 + 2001);
}

TEST_F(Exchange, MalformedDatagramsAreNotWalkedNotDeliveredAndNotAcknowledged) {
  struct Case {
    std::string datagram;
    const char* line;
  } cases[] = {
      {Wire(kKindReliable, 0, std::string("\5ab", 3)), "CNCore: malformed datagram (7 bytes), dropped\n"},
      {Wire(kKindReliable, 0, std::string("\2ab\1c", 5)), "CNCore: malformed datagram (9 bytes), dropped\n"},
      {Wire(kKindUnreliable, 0, std::string("\2ab", 3)), "CNCore: malformed datagram (7 bytes), dropped\n"},
      {Wire(kKindReliable, 0, ""), "CNCore: malformed datagram (4 bytes), dropped\n"},
      {std::string("\xC0\0\0", 3), "CNCore: malformed datagram (3 bytes), dropped\n"},
      {std::string("\xE0", 1), "CNCore: malformed datagram (1 bytes), dropped\n"},
  };
  for (const Case& c : cases) {
    SendRaw(p, c.datagram);
    EXPECT_EQ(PollAt(t + 1), c.line) << testing::PrintToString(c.datagram);
    EXPECT_TRUE(TakeReliable(*core, s).empty());
    EXPECT_TRUE(TakeUnreliable(*core, s).empty());
    EXPECT_TRUE(Drain(p).empty());  // no acknowledgement
    EXPECT_EQ(s->inReliableSeq, 0);
    EXPECT_EQ(s->inUnreliableSeq, 0);
  }
  // The sender's resend of a good copy is taken as usual.
  SendRaw(p, Wire(kKindReliable, 0, Batch({"ok"})));
  PollAt(t + 1);
  EXPECT_EQ(TakeReliable(*core, s), std::vector<std::string>{"ok"});
}

TEST_F(Exchange, PlainTextDatagramsSuchAsALateReplyAreIgnored) {
  char reply[16] = "USEPORT 4021";
  SendRaw(p, std::string(reply, 16));
  SendRaw(p, Wire(kKindUnreliable, 0, Batch({"state"})));
  SendRaw(p, std::string(reply, 16));
  EXPECT_EQ(PollAt(t + 1), "");
  EXPECT_EQ(TakeUnreliable(*core, s), std::vector<std::string>{"state"});
  EXPECT_TRUE(TakeReliable(*core, s).empty());
  EXPECT_TRUE(Drain(p).empty());
}

TEST_F(Exchange, ReceiveErrorsAndZeroByteDatagramsPrintAndTheLoopGoesOn) {
  SendRaw(p, "");
  SendRaw(p, std::string(5000, '\xC0'));  // larger than the receive buffer
  SendRaw(p, Wire(kKindUnreliable, 0, Batch({"after"})));
  EXPECT_EQ(PollAt(t + 1),
            "CNCore: Received zero bytes?\n"
            "CNCore: recv: SOCKET_ERROR\nWinsock error code 10040\nCNCore: Received zero bytes?\n");
  EXPECT_EQ(TakeUnreliable(*core, s), std::vector<std::string>{"after"});
  // A peer whose port has closed.
  ws::closesocket(p);
  p = ws::INVALID_SOCKET;
  core->PutUnreliable(s, "x", 1);
  PollAt(t + 1);
  EXPECT_EQ(PollAt(t + 1),
            "CNCore: recv: SOCKET_ERROR\nWinsock error: WSAECONNRESET (other side crashed?)\n"
            "CNCore: Received zero bytes?\n");
}

TEST_F(Exchange, ReliableDatagramThatDoesNotFitThisPassIsLeftForTheResend) {
  std::string big(250, 'b');
  std::string batch;
  for (int i = 0; i < 15; i++) batch += static_cast<char>(250) + big;
  batch += '\0';  // 3766 bytes: two of them do not fit one incoming batch
  SendRaw(p, Wire(kKindReliable, 0, batch));
  SendRaw(p, Wire(kKindReliable, 1, batch));
  EXPECT_EQ(PollAt(t + 1), "CNCore: incoming reliable batch full, datagram deferred\n");
  EXPECT_EQ(TakeReliable(*core, s).size(), 15u);
  EXPECT_EQ(Drain(p), std::vector<std::string>{Wire(kKindAck, 0, "")});
  SendRaw(p, Wire(kKindReliable, 1, batch));  // the sender's resend
  EXPECT_EQ(PollAt(t + 1), "");
  EXPECT_EQ(TakeReliable(*core, s).size(), 15u);
  EXPECT_EQ(Drain(p), std::vector<std::string>{Wire(kKindAck, 1, "")});
}

TEST_F(Exchange, RatesSettleToTheRealTraffic) {
  // Down: one 1000-byte datagram every 10 ms; up: one 250-byte message every 10 ms.
  std::string body(1000 - 4 - 1, '\0');
  std::string msg(250, 'u');
  for (int step = 0; step < 1600; step++) {  // 16 s, eight rate intervals
    SendRaw(p, Wire(kKindUnreliable, static_cast<uint16_t>(step), body));
    core->PutUnreliable(s, msg.data(), 250);
    PollAt(t + 10);
    Drain(p);
  }
  double down = (1000 + 28) * 100 / 1024.0;
  double up = (4 + 1 + 250 + 1 + 28) * 100 / 1024.0;
  EXPECT_NEAR(core->downRate, down, down * 0.02);
  EXPECT_NEAR(core->upRate, up, up * 0.02);
}

}  // namespace
