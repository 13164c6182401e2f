// Helpers for the messaging tests: loopback UDP sockets, free ports, raw datagrams, console capture.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <unistd.h>

#include "net/cncore.h"
#include "net/sockets.h"
#include "platform/clock.h"
#include "tests/test_ports.h"

namespace nettest {

inline sockaddr_in Loopback(int port) { return ws::MakeAddress(htonl(INADDR_LOOPBACK), port); }

// A UDP socket bound to 127.0.0.1:port (0: any free port).
inline ws::SOCKET UdpSocket(int port = 0) {
  ws::SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NE(s, ws::INVALID_SOCKET);
  sockaddr_in a = Loopback(port);
  EXPECT_EQ(ws::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << port;
  return s;
}

inline int LocalPort(ws::SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  ws::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline void ConnectTo(ws::SOCKET s, int port) {
  sockaddr_in a = Loopback(port);
  EXPECT_EQ(ws::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
}

// Two sockets connected to each other.
inline void SocketPair(ws::SOCKET& a, ws::SOCKET& b) {
  a = UdpSocket();
  b = UdpSocket();
  ConnectTo(a, LocalPort(b));
  ConnectTo(b, LocalPort(a));
}


using testports::PortFree;

// The messaging tests' ports: 20000..32700.
inline int FreePorts(int n) { return testports::FreePorts(n, 20000, 32700); }

// Every datagram waiting on s, as strings (kind byte first).
inline std::vector<std::string> Drain(ws::SOCKET s) {
  std::vector<std::string> out;
  char buf[65536];
  while (ws::SelectReadable(s) == 1) {
    int n = ws::recv(s, buf, sizeof buf, 0);
    if (n < 0) continue;
    out.emplace_back(buf, static_cast<size_t>(n));
  }
  return out;
}

// A core datagram: kind, unused byte, little-endian seq, then the given batch bytes.
inline std::string Wire(uint8_t kind, uint16_t seq, const std::string& batch) {
  std::string d;
  d += static_cast<char>(kind);
  d += '\0';
  d += static_cast<char>(seq & 0xFF);
  d += static_cast<char>(seq >> 8);
  return d + batch;
}

// A batch of the given messages with its terminator.
inline std::string Batch(std::initializer_list<std::string> messages) {
  std::string b;
  for (const std::string& m : messages) b += static_cast<char>(m.size()) + m;
  return b + '\0';
}

inline void SendRaw(ws::SOCKET s, const std::string& d) { EXPECT_EQ(ws::send(s, d.data(), static_cast<int>(d.size()), 0), static_cast<int>(d.size())); }

inline uint16_t SeqOf(const std::string& d) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[2]) | (static_cast<uint8_t>(d[3]) << 8));
}

// All messages of a socket's incoming batches after a Poll.
inline std::vector<std::string> TakeReliable(CNCore& core, CNSocket* s) {
  std::vector<std::string> out;
  char buf[256];
  while (int n = core.GetReliable(s, buf)) out.emplace_back(buf, static_cast<size_t>(n));
  return out;
}
inline std::vector<std::string> TakeUnreliable(CNCore& core, CNSocket* s) {
  std::vector<std::string> out;
  char buf[256];
  while (int n = core.GetUnreliable(s, buf)) out.emplace_back(buf, static_cast<size_t>(n));
  return out;
}

// Runs f with the console captured and yields what it printed.
template <typename F>
std::string Console(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Starts every test from a manual clock and a clean socket layer, and gives the real clock back.
class ManualClockTest : public testing::Test {
 protected:
  void SetUp() override {
    ws::ResetSocketsForTest();
    ClockSetManual(start);
  }
  void TearDown() override { ClockUseReal(); }
  uint32_t start = 100000;
};

}  // namespace nettest
