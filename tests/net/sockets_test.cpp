// The socket layer: Winsock error numbers, oversize datagrams, closed peers, the start-up count,
// and the seeded impairment that tests use to lose, duplicate and reorder datagrams.
#include "net/sockets.h"

#include <cerrno>

#include "net/cncore.h"
#include "net_test_util.h"

namespace {

using namespace nettest;

class Sockets : public testing::Test {
 protected:
  // Resetting the socket layer before each test keeps earlier tests' state out; the start-up test
  // below relies on the count beginning at zero. Unlike ManualClockTest, this fixture leaves the
  // clock alone.
  void SetUp() override { ws::ResetSocketsForTest(); }
};

TEST_F(Sockets, ErrnoValuesMapToWinsockNumbers) {
  struct Case {
    int err, code;
  } cases[] = {
      {ECONNREFUSED, 10054}, {EWOULDBLOCK, 10035}, {EINVAL, 10022},     {EADDRNOTAVAIL, 10049},
      {EADDRINUSE, 10048},   {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065}, {EISCONN, 10056},
      {EDESTADDRREQ, 10039}, {EAFNOSUPPORT, 10047}, {EFAULT, 10014},     {EMSGSIZE, 10040},
      {EPERM, EPERM},        {ENOBUFS, ENOBUFS},
  };
  // Each errno with a Winsock counterpart maps to its 100xx code, and ECONNREFUSED maps to the
  // reset code 10054. EPERM and ENOBUFS have no counterpart and come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(ws::WinsockErrorFromErrno(c.err), c.code) << c.err;
}

TEST_F(Sockets, PrintedErrorTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {10054, "Winsock error: WSAECONNRESET (other side crashed?)\n"},
      {10035, "Winsock error: WSAEWOULDBLOCK\n"},
      {10049, "Winsock error: WSAEADDRNOTAVAIL\n"},
      {10040, "Winsock error code 10040\n"},
      {10048, "Winsock error code 10048\n"},
  };
  // Only some codes print a name, and 10054 adds a hint; others, such as 10040 and 10048, print as
  // a bare number. PrintWinsockError takes no argument, so each code is set as the last error
  // first.
  for (const Case& c : cases) {
    ws::WSASetLastError(c.code);
    EXPECT_EQ(Console([] { CNCore::PrintWinsockError(); }), c.text);
  }
}

TEST_F(Sockets, OversizeDatagramFailsWith10040AndIsConsumed) {
  ws::SOCKET a, b;
  SocketPair(a, b);
  std::string big(5000, 'x');
  // The 5000-byte datagram is larger than the 4096-byte buffer. recv fails with 10040 but still
  // removes it, so the next recv returns the 5-byte datagram queued behind it instead of failing
  // again.
  SendRaw(a, big);
  SendRaw(a, "small");
  char buf[4096];
  EXPECT_EQ(ws::recv(b, buf, sizeof buf, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), 10040);
  EXPECT_EQ(ws::recv(b, buf, sizeof buf, 0), 5);
  EXPECT_EQ(ws::recv(b, buf, sizeof buf, 0), ws::SOCKET_ERROR);  // nothing left: never blocks
  EXPECT_EQ(ws::WSAGetLastError(), 10035);
  ws::closesocket(a);
  ws::closesocket(b);
}

TEST_F(Sockets, ClosedPeerShowsAsConnectionReset) {
  ws::SOCKET a, b;
  SocketPair(a, b);
  ws::closesocket(b);
  // Sending toward the closed peer leaves an error pending on a, and both select and recv must
  // report it.
  SendRaw(a, "hello");
  EXPECT_EQ(ws::SelectReadable(a), 1);  // the pending error makes it readable
  char buf[64];
  EXPECT_EQ(ws::recv(a, buf, sizeof buf, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAECONNRESET);
  ws::closesocket(a);
}

TEST_F(Sockets, ConnectingToPortZeroFailsAsAddressNotAvailable) {
  ws::SOCKET a = UdpSocket();
  sockaddr_in to = Loopback(0);
  // Binding to port 0 picks a free port, but connecting to port 0 must fail.
  EXPECT_EQ(ws::connect(a, reinterpret_cast<sockaddr*>(&to), sizeof to), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEADDRNOTAVAIL);
  ws::closesocket(a);
}

TEST_F(Sockets, StartupsAreCountedAndCleanupWithoutStartupFails) {
  ws::WSAData d;
  EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  EXPECT_EQ(ws::WSAStartup(ws::MakeWord(2, 2), &d), 0);
  EXPECT_EQ(d.wVersion, ws::MakeWord(2, 2));
  EXPECT_EQ(ws::WSAStartup(ws::MakeWord(2, 2), &d), 0);
  // Start-ups nest, so two 2.2 start-ups need two cleanups before a third cleanup fails. The
  // refused 1.1 request adds nothing to the count, because only two cleanups succeed after it.
  EXPECT_NE(ws::WSAStartup(ws::MakeWord(1, 1), &d), 0);
  EXPECT_EQ(ws::WSACleanup(), 0);
  EXPECT_EQ(ws::WSACleanup(), 0);
  EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
}

TEST_F(Sockets, InetAddrParsesDottedTextOnly) {
  // Only numeric dotted text parses; a host name and a three-part address both give INADDR_NONE.
  EXPECT_EQ(ws::inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ws::inet_addr("localhost"), INADDR_NONE);
  EXPECT_EQ(ws::inet_addr("1.2.3"), INADDR_NONE);
}

// What arrives at b when a sends 0..count-1 (one byte each) under an impairment.
std::string Through(const ws::Impairment& imp, int count) {
  // Each call impairs a fresh socket, so two calls with the same seed must deliver the same bytes.
  ws::SOCKET a, b;
  SocketPair(a, b);
  EXPECT_TRUE(ws::SetImpairment(a, imp));
  for (int i = 0; i < count; i++) SendRaw(a, std::string(1, static_cast<char>('A' + i % 26)));
  std::string got;
  // Joining the one-byte datagrams in arrival order turns drops, duplicates and swaps into a
  // string that can be compared.
  for (const std::string& d : Drain(b)) got += d;
  ws::closesocket(a);
  ws::closesocket(b);
  return got;
}

TEST_F(Sockets, ImpairmentIsSeededAndDoesWhatItSays) {
  ws::Impairment none;
  EXPECT_EQ(Through(none, 6), "ABCDEF");
  ws::Impairment drop2;
  drop2.dropNext = 2;
  // dropNext counts sends from the first one, so with 2, A and B are lost.
  EXPECT_EQ(Through(drop2, 4), "CD");
  ws::Impairment dup;
  dup.duplicate = 1;
  EXPECT_EQ(Through(dup, 3), "AABBCC");
  ws::Impairment swap;
  swap.reorder = 1;  // every datagram that can be held is held and leaves after the next one
  EXPECT_EQ(Through(swap, 4), "BADC");

  ws::Impairment mixed;
  mixed.loss = 0.2;
  mixed.duplicate = 0.1;
  mixed.reorder = 0.1;
  mixed.seed = 42;
  // Loss alone would leave about 160 of 200 sends, and duplicates add some back. The bounds 120
  // and 200 therefore show that loss happened without most sends being lost.
  std::string first = Through(mixed, 200);
  EXPECT_EQ(Through(mixed, 200), first);  // the same seed gives the same run
  mixed.seed = 43;
  EXPECT_NE(Through(mixed, 200), first);
  EXPECT_GT(first.size(), 120u);
  EXPECT_LT(first.size(), 200u);
}

TEST_F(Sockets, ClosingASocketClearsItsImpairment) {
  ws::SOCKET a = UdpSocket();
  ws::Impairment imp;
  imp.dropNext = 100;
  ASSERT_TRUE(ws::SetImpairment(a, imp));
  ws::closesocket(a);
  // A new socket may get the same number; it must send normally.
  ws::SOCKET b, c;
  // A new socket may reuse a's number, so if closing did not clear the impairment, b would drop
  // its first 100 sends.
  SocketPair(b, c);
  SendRaw(b, "x");
  EXPECT_EQ(Drain(c).size(), 1u);
  // b carries no impairment, so its counts stay at 0 even after a send.
  EXPECT_EQ(ws::GetImpairmentCounts(b).sent, 0);
  ws::closesocket(b);
  ws::closesocket(c);
}

}  // namespace
