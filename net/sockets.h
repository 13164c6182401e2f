// The socket layer: IPv4 UDP sockets with the operations and error numbers of Windows Sockets 2.2,
// over POSIX sockets. This is the only place in the system that calls the operating system's
// socket functions. Every failing call returns SOCKET_ERROR (or INVALID_SOCKET) and leaves a
// Winsock error number for WSAGetLastError, per calling thread:
//   ECONNREFUSED 10054, EWOULDBLOCK 10035, EINVAL 10022, EADDRNOTAVAIL 10049, EADDRINUSE 10048,
//   ENETUNREACH 10051, EHOSTUNREACH 10065, EISCONN 10056, EDESTADDRREQ 10039,
//   EAFNOSUPPORT 10047, EFAULT 10014, EMSGSIZE 10040; anything else keeps its own number.
// A datagram larger than the receive buffer fails the receive with 10040 (and is consumed),
// as on Windows, instead of arriving truncated.
//
// Tests can make a socket lose, duplicate and reorder what it sends (seeded, repeatable).
#pragma once
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ws {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Winsock error numbers this system names.
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAEISCONN = 10056;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;

// What WSAStartup fills in.
struct WSAData {
  uint16_t wVersion;
  uint16_t wHighVersion;
  char szDescription[64];
};

constexpr uint16_t MakeWord(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | (high << 8)); }

// Start-up and shut-down are counted per process, as in Winsock: WSACleanup fails with
// WSANOTINITIALISED when there was no matching WSAStartup. Only version 2.2 is offered.
int WSAStartup(uint16_t version, WSAData* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);

// The Winsock number for a POSIX errno value.
int WinsockErrorFromErrno(int err);

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int namelen);
// Connecting to port 0 fails with WSAEADDRNOTAVAIL, as on Windows.
int connect(SOCKET s, const sockaddr* name, int namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
// Sends never block either: a full send buffer fails with WSAEWOULDBLOCK.
int send(SOCKET s, const void* buf, int len, int flags);
int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen);
// Never block: with nothing waiting they fail with WSAEWOULDBLOCK.
int recv(SOCKET s, void* buf, int len, int flags);
int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen);
// Zero-time-out select on one socket for reading: 1 readable (data or a pending error),
// 0 not, SOCKET_ERROR on failure.
int SelectReadable(SOCKET s);
int closesocket(SOCKET s);

// htons and ntohs are the C library's own (from <netinet/in.h>).
// Dotted IPv4 text to an address in network order; INADDR_NONE when it does not parse.
uint32_t inet_addr(const char* text);

// An IPv4 address: family, port and address in network order, 8 zero bytes.
sockaddr_in MakeAddress(uint32_t addressNetworkOrder, int port);

// Test hook: what a socket does to the datagrams it sends. Applies to send and sendto.
struct Impairment {
  double loss = 0;       // chance that a datagram is silently dropped
  double duplicate = 0;  // chance that a datagram goes out twice
  double reorder = 0;    // chance that a datagram is held back and leaves after the next one
  uint32_t seed = 1;     // the same seed gives the same run
  int dropNext = 0;      // the next this many datagrams are dropped, before any chance is drawn
};
// Sets (replaces) the impairment of one socket; false when the table of impaired sockets is full.
bool SetImpairment(SOCKET s, const Impairment& imp);
void ClearImpairment(SOCKET s);
// Counts of what the impairment did to one socket's datagrams so far.
struct ImpairmentCounts {
  int sent, dropped, duplicated, reordered;
};
ImpairmentCounts GetImpairmentCounts(SOCKET s);
// Test hook: back to the state at program start (no start-ups counted, no impairments).
void ResetSocketsForTest();

}  // namespace ws
