// The server half of the handshake and the client table, with real CNClients and hand-driven
// request sockets: ports and CNIDs, lost requests and replies, a late reply on the registered
// socket, the full table, removal and reuse, iteration, busy and wrapping ports.
#include "server/cnserver.h"

#include <memory>

#include "net/cnclient.h"
#include "net_test_util.h"

namespace {

using namespace nettest;

// Runs the server's handshake and client table against real CNClients and against raw sockets that
// only send the request, on a manual clock. The fixture takes four ports from FreePorts(4): base
// to base + 2 are handed to clients in order and base + 3 is the listening port. Serve repeats the
// network step of a server loop, and Run alternates client and server passes 1 ms apart so their
// console lines interleave in the order they happen. Tests read the table through FindClient by
// CNID, nextPort and the clients array.
const std::string kRequest("WANTIN\0", 7);

class ServerHandshake : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    base = FreePorts(4);
    listenPort = base + 3;
    server = std::make_unique<CNServer>(base);
    Console([&] {
      server->Init();
      ASSERT_TRUE(server->StartListen(listenPort));
    });
  }
  void TearDown() override {
    server.reset();
    ManualClockTest::TearDown();
  }
  // One pass of the server loop's network part: Poll, then at most one request accepted.
  std::string Serve() {
    return Console([&] {
      server->Poll();
      if (server->IsReadable(server->listenSock)) {
        ClientRecord* r = new ClientRecord;
        if (server->AcceptConnection(r)) {
          if (!server->AddClient(r)) {
            ws::closesocket(r->sock);
            delete r;
          }
        } else {
          delete r;
        }
      }
    });
  }
  std::unique_ptr<CNClient> NewClient() {
    auto c = std::make_unique<CNClient>(0);
    Console([&] {
      c->Init();
      EXPECT_TRUE(c->ConnectToServer("127.0.0.1", listenPort));
    });
    return c;
  }
  // Passes of client and server, 1 ms apart, until the client is connected or `ms` pass.
  std::string Run(CNClient& c, int ms) {
    std::string out;
    for (int i = 0; i < ms && !c.connected; i++) {
      ClockAdvance(1);
      out += Console([&] { c.Poll(); });
      out += Serve();
    }
    return out;
  }
  // Returns the sending socket so the test can drain the reply, if any, from it.
  ws::SOCKET RawRequest(const std::string& request = kRequest) {
    ws::SOCKET s = UdpSocket();
    sockaddr_in to = Loopback(listenPort);
    ws::sendto(s, request.data(), static_cast<int>(request.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return s;
  }
  int ClientCount() {
    int n = 0;
    for (ClientRecord* r : server->clients) n += r != nullptr;
    return n;
  }

  std::unique_ptr<CNServer> server;
  int base = 0, listenPort = 0;
};

TEST_F(ServerHandshake, TwoClientsGetConsecutivePortsAndCnidsAndTalk) {
  auto a = NewClient();
  std::string out = Run(*a, 10);
  ASSERT_TRUE(a->connected);
  // The server replies, then adds the client in slot 0 with CNID 1 and registers its socket; the
  // client then takes port base from the reply and registers its own re-connected socket.
  EXPECT_EQ(out, "CNServer: Bound and connected socket, sending reply to client\n"
                 "CNServer: Adding client 0 with CNID 1\nCNCore: registering socket 0\n"
                 "CNClient: Using port " + std::to_string(base) +
                 "\nCNCore: registering socket 0\nCNClient: Fully connected to server (port " +
                 std::to_string(base) + ")\n");
  auto b = NewClient();
  Run(*b, 10);
  ASSERT_TRUE(b->connected);
  ASSERT_NE(server->FindClient(1), nullptr);
  ASSERT_NE(server->FindClient(2), nullptr);
  EXPECT_EQ(server->FindClient(1)->port, base);
  EXPECT_EQ(server->FindClient(2)->port, base + 1);
  // The record keeps the address the request came from, which is the client's own port.
  EXPECT_EQ(server->FindClient(2)->address.sin_port, htons(static_cast<uint16_t>(LocalPort(b->sock))));

  // Both directions, reliable and unreliable.
  Console([&] {
    server->PutReliableTo(2, "to b", 4);
    b->PutUnreliable(b->FindSocket(b->sock), "from b", 6);
  });
  // The server's pass sends "to b"; b's poll takes it and acknowledges; the next server pass reads
  // "from b" along with that acknowledgement, clearing awaitingAck.
  ClockAdvance(1);
  Serve();
  Console([&] { b->Poll(); });
  EXPECT_EQ(TakeReliable(*b, b->FindSocket(b->sock)), std::vector<std::string>{"to b"});
  ClockAdvance(1);
  Serve();
  EXPECT_EQ(TakeUnreliable(*server, server->FindSocket(server->FindClient(2)->sock)),
            std::vector<std::string>{"from b"});
  EXPECT_FALSE(server->FindSocket(server->FindClient(2)->sock)->awaitingAck);  // b acknowledged
}

TEST_F(ServerHandshake, LostReplyIsAnsweredAgainWithTheSamePortAndNoSecondRecord) {
  // One datagram on the listening socket is dropped, so the client times out after 1000 ms and
  // asks again.
  ws::Impairment dropOne;
  dropOne.dropNext = 1;
  ASSERT_TRUE(ws::SetImpairment(server->listenSock, dropOne));
  auto c = NewClient();
  std::string out = Run(*c, 2000);
  ASSERT_TRUE(c->connected);
  EXPECT_NE(out.find("CNClient: Connection timeout, retry\n"), std::string::npos);
  EXPECT_NE(out.find("CNServer: Resending reply to client\n"), std::string::npos);
  // The repeated request comes from a known address, so the server resends the same port: one
  // record, and nextPort moved once.
  EXPECT_EQ(ClientCount(), 1);
  EXPECT_EQ(server->FindClient(1)->port, base);
  EXPECT_EQ(server->nextPort, base + 1);
}

TEST_F(ServerHandshake, LostRequestIsResentUntilTheServerListens) {
  // With no listener the first request is refused, which the client prints as WSAECONNRESET before
  // the server exists.
  server.reset();  // nobody listens yet: the first request is lost
  auto c = NewClient();
  ClockAdvance(1);
  EXPECT_EQ(Console([&] { c->Poll(); }),
            "CNClient: recvfrom SOCKET_ERROR\nWinsock error: WSAECONNRESET (other side crashed?)\n");
  server = std::make_unique<CNServer>(base);
  Console([&] {
    server->Init();
    server->StartListen(listenPort);
  });
  Run(*c, 1500);
  EXPECT_TRUE(c->connected);
  EXPECT_EQ(ClientCount(), 1);
}

TEST_F(ServerHandshake, ASecondReplyArrivingOnTheRegisteredSocketIsIgnored) {
  auto c = NewClient();
  // The client asks again before the server has answered: two requests wait.
  ClockAdvance(1000);
  Console([&] { c->Poll(); });
  ASSERT_FALSE(c->connected);
  // Both waiting requests are served: the first adds the client, the second, from the same
  // address, gets the reply again.
  std::string out = Serve() + Serve();
  EXPECT_NE(out.find("CNServer: Resending reply to client\n"), std::string::npos);
  ClockAdvance(1);
  Console([&] { c->Poll(); });  // takes the first reply; the second is still queued
  ASSERT_TRUE(c->connected);
  Console([&] { c->PutReliable(c->FindSocket(c->sock), "join", 4); });
  ClockAdvance(1);
  // The second reply lands on the now-connected socket; it is not a batch, so it is skipped
  // without output and delivers nothing.
  EXPECT_EQ(Console([&] { c->Poll(); }), "");  // the queued reply is skipped without a word
  EXPECT_TRUE(TakeReliable(*c, c->FindSocket(c->sock)).empty());
  ClockAdvance(1);
  Serve();
  EXPECT_EQ(TakeReliable(*server, server->FindSocket(server->FindClient(1)->sock)), std::vector<std::string>{"join"});
  EXPECT_EQ(ClientCount(), 1);
}

TEST_F(ServerHandshake, OversizeRequestFailsTheReceiveAndIsNotAnswered) {
  // Seventeen bytes do not fit the 16-byte request buffer, so recvfrom fails with 10040 and no
  // port is used.
  ws::SOCKET s = RawRequest(std::string(17, 'W'));
  EXPECT_EQ(Serve(), "CNServer: AcceptConnection/recvfrom SOCKET_ERROR\nWinsock error code 10040\n");
  EXPECT_TRUE(Drain(s).empty());
  EXPECT_EQ(ClientCount(), 0);
  EXPECT_EQ(server->nextPort, base);
  ws::closesocket(s);
}

TEST_F(ServerHandshake, FullTableRefusesWithoutAReplyAndFreedCnidsAreReused) {
  server.reset();
  // kMaxCNID client ports, one spare that nextPort reaches when the table is full, and the
  // listening port last.
  int many = FreePorts(kMaxCNID + 2);
  server = std::make_unique<CNServer>(many);
  listenPort = many + kMaxCNID + 1;
  Console([&] {
    server->Init();
    server->StartListen(listenPort);
  });
  std::vector<ws::SOCKET> raw;
  for (int i = 0; i < kMaxCNID; i++) {
    raw.push_back(RawRequest());
    Serve();
    ASSERT_EQ(Drain(raw.back()).size(), 1u) << i;
  }
  EXPECT_EQ(server->FindClient(kMaxCNID)->port, many + kMaxCNID - 1);
  raw.push_back(RawRequest());
  // The full table refuses before any reply is sent, though nextPort has already moved past the
  // last used port.
  EXPECT_EQ(Serve(), "CNServer: Failed to add client (max number reached?)\n");
  EXPECT_TRUE(Drain(raw.back()).empty());  // no reply naming a port that would be closed
  EXPECT_EQ(server->nextPort, many + kMaxCNID);
  // A known client asking again still gets its reply.
  sockaddr_in to = Loopback(listenPort);
  // raw[4] was the fifth request, so it is CNID 5; a known client is answered even with the table
  // full.
  ws::sendto(raw[4], kRequest.data(), 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  EXPECT_EQ(Serve(), "CNServer: Resending reply to client\n");
  EXPECT_EQ(Drain(raw[4]).size(), 1u);

  // Removing CNID 5 frees slot 4, and the next request gets that slot and CNID 5 again.
  Console([&] { server->RemoveClient(5); });
  raw.push_back(RawRequest());
  std::string out = Serve();
  EXPECT_NE(out.find("CNServer: Adding client 4 with CNID 5\n"), std::string::npos);
  EXPECT_EQ(Drain(raw.back()).size(), 1u);
  for (ws::SOCKET s : raw) ws::closesocket(s);
}

TEST_F(ServerHandshake, RemovedClientIsNoLongerReadAndItsSlotIsReused) {
  ws::SOCKET r1 = RawRequest();
  Serve();
  ws::SOCKET r2 = RawRequest();
  Serve();
  ASSERT_EQ(ClientCount(), 2);
  int port2 = server->FindClient(2)->port;
  // CNID 2 was the second client, in core slot 1.
  EXPECT_EQ(Console([&] { server->RemoveClient(2); }), "CNCore: removing socket 1\n");
  EXPECT_EQ(server->FindClient(2), nullptr);
  EXPECT_EQ(Console([&] { server->RemoveClient(2); }), "CNServer: Tried to remove non-existing client 2\n");
  EXPECT_EQ(Console([&] { server->PutReliableTo(2, "x", 1); }), "CNServer: Unknown client\n");
  // Its port is closed: a datagram to it is refused by the system, not read by the server.
  ConnectTo(r2, port2);
  SendRaw(r2, Wire(kKindUnreliable, 0, Batch({"late"})));
  EXPECT_EQ(Serve(), "");
  ws::SOCKET r3 = RawRequest();
  EXPECT_EQ(Serve(), "CNServer: Bound and connected socket, sending reply to client\n"
                     "CNServer: Adding client 1 with CNID 2\nCNCore: registering socket 1\n");
  // Ports keep advancing: the new client gets base + 2, not the freed port.
  EXPECT_EQ(server->FindClient(2)->port, base + 2);
  ws::closesocket(r1);
  ws::closesocket(r2);
  ws::closesocket(r3);
}

TEST_F(ServerHandshake, IterationSurvivesRemovalAndNestedBroadcasts) {
  std::vector<ws::SOCKET> raw;
  for (int i = 0; i < 3; i++) {
    raw.push_back(RawRequest());
    Serve();
  }
  std::vector<int> seen;
  server->cursor = 0;
  // NextClient returns 0 after the last client; removing CNID 2 during its own turn does not skip
  // CNID 3.
  while (int cnid = server->NextClient()) {
    seen.push_back(cnid);
    if (cnid == 2) {
      Console([&] { server->RemoveClient(2); });
      // A broadcast in the middle of the loop walks all clients and leaves the cursor as it was.
      server->SaveCursor();
      server->cursor = 0;
      std::vector<int> inner;
      while (int other = server->NextClient()) inner.push_back(other);
      server->RestoreCursor();
      EXPECT_EQ(inner, (std::vector<int>{1, 3}));
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(server->NextClient(), 0);
  for (ws::SOCKET s : raw) ws::closesocket(s);
}

TEST_F(ServerHandshake, BusyPortIsSkippedAndPortsWrapBackToTheFirst) {
  // holder owns base, so the first bind fails with 10048 and the same accept moves on to base + 1.
  ws::SOCKET holder = UdpSocket(base);  // another program holds the next port
  ws::SOCKET r1 = RawRequest();
  std::string out = Serve();
  EXPECT_EQ(out, "CNServer: AcceptConnection/bind SOCKET_ERROR\nWinsock error code 10048\n"
                 "CNServer: Bound and connected socket, sending reply to client\n"
                 "CNServer: Adding client 0 with CNID 1\nCNCore: registering socket 0\n");
  EXPECT_EQ(server->FindClient(1)->port, base + 1);
  char reply[16];
  ASSERT_EQ(ws::recv(r1, reply, 16, 0), 16);
  // The reply's text ends with a zero inside its 16 bytes, so it can be read as a C string.
  EXPECT_EQ(std::string(reply), "USEPORT " + std::to_string(base + 1));
  ws::closesocket(holder);
  ws::closesocket(r1);

  // Past 65535 the ports start again from the first.
  server.reset();
  // With the first port at 65534, the second client takes 65535 and nextPort wraps to 65534, the
  // first port.
  ASSERT_TRUE(PortFree(65534) && PortFree(65535));
  server = std::make_unique<CNServer>(65534);
  Console([&] {
    server->Init();
    server->StartListen(listenPort);
  });
  std::vector<ws::SOCKET> raw;
  for (int i = 0; i < 2; i++) {
    raw.push_back(RawRequest());
    Serve();
  }
  EXPECT_EQ(server->FindClient(2)->port, 65535);
  EXPECT_EQ(server->nextPort, 65534);
  Console([&] { server->RemoveClient(1); });
  raw.push_back(RawRequest());
  Serve();
  // After CNID 1 is removed, port 65534 is free again and the next client, which gets CNID 1,
  // takes it.
  EXPECT_EQ(server->FindClient(1)->port, 65534);
  for (ws::SOCKET s : raw) ws::closesocket(s);
}

TEST_F(ServerHandshake, StartListenFailures) {
  CNServer idle(base);
  // A server that was never Init'd refuses to listen without printing.
  EXPECT_EQ(Console([&] { EXPECT_FALSE(idle.StartListen(0)); }), "");
  CNServer second(base);
  Console([&] { second.Init(); });
  // listenPort is already bound by the fixture's server, so the second bind fails and listenSock
  // stays invalid.
  EXPECT_EQ(Console([&] { EXPECT_FALSE(second.StartListen(listenPort)); }),
            "CNServer: StartListen/bind SOCKET_ERROR\n");
  EXPECT_EQ(second.listenSock, ws::INVALID_SOCKET);
}

}  // namespace
