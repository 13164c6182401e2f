// The client half of the handshake against a hand-driven server socket: the request and its
// resends, the reply and the re-connect, bad and oversize replies, failures of ConnectToServer,
// and the resend timer across the clock's wrap.
#include "net/cnclient.h"

#include <memory>

#include "net_test_util.h"

namespace {

using namespace nettest;

// Drives a CNClient through its side of the handshake against a plain UDP socket playing the
// server, on a manual clock, so each Poll happens at a chosen millisecond. The server socket is
// opened before the client so its port can be passed to ConnectToServer, and Answer sends
// datagrams from it to whatever port the client's socket has. Each test compares the console text
// captured by Console with the exact lines printed, and drains the server socket to count
// requests. The request is seven bytes: the word and its terminating zero.
const std::string kRequest("WANTIN\0", 7);

// Replies are always 16 bytes, zero-padded after the text; snprintf cuts text of 16 or more
// characters to 15 plus the zero.
std::string Reply(const char* text) {
  char r[16] = {};
  std::snprintf(r, sizeof r, "%s", text);
  return std::string(r, 16);
}

class ClientHandshake : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    server = UdpSocket();
    serverPort = LocalPort(server);
    client = std::make_unique<CNClient>(0);
    Console([&] { client->Init(); });
  }
  void TearDown() override {
    client.reset();
    ws::closesocket(server);
    ManualClockTest::TearDown();
  }
  // Sets the clock to an absolute time rather than advancing it, so callers pass start + dt.
  std::string PollAt(uint32_t at) {
    ClockSetManual(at);
    return Console([&] { client->Poll(); });
  }
  std::string Connect() {
    return Console([&] { EXPECT_TRUE(client->ConnectToServer("127.0.0.1", serverPort)); });
  }
  // Sends a datagram from the server socket to the client's socket.
  void Answer(const std::string& d) {
    // The port is read from client->sock at each call, so an answer reaches whichever socket the
    // client holds at that moment.
    sockaddr_in to = Loopback(LocalPort(client->sock));
    ws::sendto(server, d.data(), static_cast<int>(d.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  std::unique_ptr<CNClient> client;
  ws::SOCKET server;
  int serverPort = 0;
};

TEST_F(ClientHandshake, WithNoAnswerTheRequestGoesOutOnceASecond) {
  EXPECT_EQ(Connect(), "CNClient: ConnectToServer initiated (host: 127.0.0.1:" + std::to_string(serverPort) + ")\n");
  EXPECT_TRUE(client->connecting);
  EXPECT_EQ(Drain(server), std::vector<std::string>{kRequest});
  std::string console;
  int requests = 0;
  std::vector<uint32_t> at;
  // One poll per millisecond: a resend at exactly 1000, 2000 and 3000 shows the timer counts from
  // the previous send and that 999 ms is not enough.
  for (uint32_t dt = 1; dt <= 3000; dt++) {
    console += PollAt(start + dt);
    for (const std::string& d : Drain(server)) {
      EXPECT_EQ(d, kRequest);
      requests++;
      at.push_back(dt);
    }
  }
  EXPECT_EQ(at, (std::vector<uint32_t>{1000, 2000, 3000}));
  EXPECT_EQ(console, "CNClient: Connection timeout, retry\nCNClient: Connection timeout, retry\n"
                     "CNClient: Connection timeout, retry\n");
  EXPECT_TRUE(client->connecting);
  EXPECT_FALSE(client->connected);
}

TEST_F(ClientHandshake, ReplyReconnectsToTheNamedPortAndRegistersTheSocket) {
  ws::SOCKET perClient = UdpSocket();
  int port = LocalPort(perClient);
  Connect();
  Drain(server);
  Answer(Reply(("USEPORT " + std::to_string(port)).c_str()));
  // The reply names the port of perClient, so the client re-connects its socket there and
  // registers it as slot 0 in its core.
  EXPECT_EQ(PollAt(start + 10), "CNClient: Using port " + std::to_string(port) +
                                    "\nCNCore: registering socket 0\nCNClient: Fully connected to server (port " +
                                    std::to_string(port) + ")\n");
  EXPECT_TRUE(client->connected);
  EXPECT_FALSE(client->connecting);
  // Game traffic now goes to the per-client port.
  Console([&] { client->PutReliable(client->FindSocket(client->sock), "join", 4); });
  PollAt(start + 20);
  EXPECT_EQ(Drain(perClient), std::vector<std::string>{Wire(kKindReliable, 0, Batch({"join"}))});
  EXPECT_TRUE(Drain(server).empty());
  // No more requests once connected, and ConnectToServer changes nothing.
  PollAt(start + 5000);
  EXPECT_TRUE(Drain(server).empty());
  // Once connected, ConnectToServer returns true, prints nothing and sends no request.
  EXPECT_EQ(Console([&] { EXPECT_TRUE(client->ConnectToServer("127.0.0.1", serverPort)); }), "");
  ws::closesocket(perClient);
}

TEST_F(ClientHandshake, BadRepliesKeepTheClientConnecting) {
  Connect();
  Drain(server);
  struct Case {
    std::string reply;
    std::string console;
  } cases[] = {
      {Reply("HELLO"), "CNClient: Using port 0\nCNClient: connect SOCKET_ERROR\nWinsock error: WSAEADDRNOTAVAIL\n"},
      {Reply("USEPORT 70000"),
       "CNClient: Using port 70000\nCNClient: connect SOCKET_ERROR\nWinsock error: WSAEADDRNOTAVAIL\n"},
      {std::string(40, 'U'), "CNClient: recvfrom SOCKET_ERROR\nWinsock error code 10040\n"},
  };
  // Each case is polled 1 ms after the previous one, far from the 1000 ms resend, so only the
  // reply's own lines appear.
  uint32_t at = start;
  for (const Case& c : cases) {
    Answer(c.reply);
    EXPECT_EQ(PollAt(++at), c.console);
    EXPECT_TRUE(client->connecting);
    EXPECT_FALSE(client->connected);
  }
  // The socket still talks to the server's listening port: the next request reaches it.
  EXPECT_EQ(PollAt(start + 1000), "CNClient: Connection timeout, retry\n");
  EXPECT_EQ(Drain(server), std::vector<std::string>{kRequest});
}

TEST_F(ClientHandshake, ClosedServerPortShowsAsConnectionReset) {
  // Nothing listens on serverPort any more, so the request is refused and recvfrom reports
  // WSAECONNRESET.
  ws::closesocket(server);
  server = UdpSocket();  // a different port; serverPort is now closed
  Connect();
  EXPECT_EQ(PollAt(start + 1),
            "CNClient: recvfrom SOCKET_ERROR\nWinsock error: WSAECONNRESET (other side crashed?)\n");
  EXPECT_TRUE(client->connecting);
}

TEST_F(ClientHandshake, ConnectToServerFailures) {
  // This client was never Init'd: ConnectToServer fails and prints nothing.
  CNClient idle(0);
  EXPECT_EQ(Console([&] { EXPECT_FALSE(idle.ConnectToServer("127.0.0.1", serverPort)); }), "");

  ws::SOCKET holder = UdpSocket();
  // holder already owns the client's local port, so the bind fails with 10048, and the client is
  // left not connecting with no socket.
  CNClient clash(LocalPort(holder));
  Console([&] { clash.Init(); });
  EXPECT_EQ(Console([&] { EXPECT_FALSE(clash.ConnectToServer("127.0.0.1", serverPort)); }),
            "CNClient: ConnectToServer/bind SOCKET_ERROR\nWinsock error code 10048\n");
  EXPECT_FALSE(clash.connecting);
  EXPECT_EQ(clash.sock, ws::INVALID_SOCKET);

  // Connecting to port 0 fails, which also clears connecting.
  std::string out = Console([&] { EXPECT_FALSE(client->ConnectToServer("127.0.0.1", 0)); });
  EXPECT_EQ(out, "CNClient: ConnectToServer/connect SOCKET_ERROR\nWinsock error: WSAEADDRNOTAVAIL\n");
  EXPECT_FALSE(client->connecting);
  ws::closesocket(holder);
}

TEST_F(ClientHandshake, ResendTimerHoldsAcrossTheClockWrap) {
  client.reset();
  // The connect happens 300 ms before the 32-bit clock wraps; the resend still comes only at
  // +1000, so elapsed time is measured across the wrap.
  uint32_t t0 = 0xFFFFFFFFu - 300;
  ClockSetManual(t0);
  client = std::make_unique<CNClient>(0);
  Console([&] { client->Init(); });
  Connect();
  Drain(server);
  for (uint32_t dt : {1u, 300u, 301u, 999u}) {
    EXPECT_EQ(PollAt(t0 + dt), "") << dt;
  }
  EXPECT_EQ(PollAt(t0 + 1000), "CNClient: Connection timeout, retry\n");
  EXPECT_EQ(Drain(server).size(), 1u);
}

}  // namespace
