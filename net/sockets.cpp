// The socket layer over POSIX UDP sockets: Winsock-numbered errors, never-blocking receives that
// reject oversize datagrams, and the test hook that impairs a socket's sends.
#include "net/sockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace ws {

namespace {

// At most this many sockets can be impaired at once; SetImpairment fails beyond it.
constexpr int kMaxImpaired = 16;
constexpr int kMaxHeld = 4100;  // a held-back datagram is at most one full core datagram

// One impaired socket; a record whose s is INVALID_SOCKET is free. rng is its own generator state,
// counts tally what happened to its sends, and held keeps at most one datagram back, with its
// destination if it had one, until the next send goes out.
struct ImpairedSocket {
  SOCKET s = INVALID_SOCKET;
  Impairment imp;
  uint32_t rng = 1;
  ImpairmentCounts counts{};
  bool holding = false;
  int heldLen = 0;
  bool heldHasTo = false;
  sockaddr_in heldTo{};
  uint8_t held[kMaxHeld];
};

// startups counts WSAStartup calls not yet matched by WSACleanup. impairedCount tracks the records
// in use, so Send can skip the lock when there are none.
struct SocketLayer {
  std::atomic<int> startups{0};
  std::atomic<int> impairedCount{0};
  std::mutex impairLock;
  ImpairedSocket impaired[kMaxImpaired];
};

SocketLayer g_sockets;
// Kept per thread, which is how WSAGetLastError reads it.
thread_local int t_lastError = 0;

// Stores the Winsock-numbered form of an errno value and yields SOCKET_ERROR, so callers can write
// return Fail(errno).
int Fail(int err) {
  t_lastError = WinsockErrorFromErrno(err);
  return SOCKET_ERROR;
}

// A non-null to means an unconnected send. MSG_NOSIGNAL keeps a send error from raising a signal,
// and MSG_DONTWAIT keeps the call from blocking.
int RawSend(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, socklen_t tolen) {
  ssize_t r = to ? ::sendto(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL | MSG_DONTWAIT, to, tolen)
                 : ::send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
  if (r < 0) return Fail(errno);
  return static_cast<int>(r);
}

// xorshift32: small, seeded, the same sequence on every run.
double Roll(uint32_t& state) {
  // The top 24 bits scaled by 2^-24 give a value in [0, 1). A state of 0 stays 0 forever, which is
  // why SetImpairment replaces a seed of 0 with 1.
  uint32_t x = state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state = x;
  return (x >> 8) * (1.0 / 16777216.0);
}

// Passing INVALID_SOCKET finds a free record.
ImpairedSocket* FindImpaired(SOCKET s) {
  for (ImpairedSocket& e : g_sockets.impaired)
    if (e.s == s) return &e;
  return nullptr;
}

// Steps in order: a forced drop, a random loss, a random hold-back, then the real send with a
// possible duplicate, and last the release of any held datagram behind it. Dropped and held sends
// yield len, so the caller sees success.
int ImpairedSend(ImpairedSocket& e, const void* buf, int len, int flags, const sockaddr* to, socklen_t tolen) {
  e.counts.sent++;
  if (e.imp.dropNext > 0) {
    e.imp.dropNext--;
    e.counts.dropped++;
    return len;
  }
  if (Roll(e.rng) < e.imp.loss) {
    e.counts.dropped++;
    return len;
  }
  // heldTo only has room for a sockaddr_in, so a datagram with a larger destination is never held.
  bool toFits = !to || tolen <= static_cast<socklen_t>(sizeof(sockaddr_in));
  // Only one datagram is held at a time. Example: with A held, sending B puts B on the wire and
  // then A, so the peer sees B before A.
  if (!e.holding && len >= 0 && len <= kMaxHeld && toFits && Roll(e.rng) < e.imp.reorder) {
    e.holding = true;
    e.heldLen = len;
    std::memcpy(e.held, buf, static_cast<size_t>(len));
    e.heldHasTo = to != nullptr;
    if (to) std::memcpy(&e.heldTo, to, static_cast<size_t>(tolen));
    e.counts.reordered++;
    return len;
  }
  int r = RawSend(e.s, buf, len, flags, to, tolen);
  // A duplicate is only tried when the first copy went out.
  if (r >= 0 && Roll(e.rng) < e.imp.duplicate) {
    RawSend(e.s, buf, len, flags, to, tolen);
    e.counts.duplicated++;
  }
  if (e.holding) {
    e.holding = false;
    // Any error from sending the held datagram is discarded, so WSAGetLastError still describes
    // the caller's own send.
    int saved = t_lastError;
    RawSend(e.s, e.held, e.heldLen, 0, e.heldHasTo ? reinterpret_cast<const sockaddr*>(&e.heldTo) : nullptr,
            e.heldHasTo ? sizeof(sockaddr_in) : 0);
    t_lastError = saved;
  }
  return r;
}

// A negative len is refused before any impairment applies.
int Send(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, socklen_t tolen) {
  if (len < 0) return Fail(EINVAL);
  // The relaxed count test only decides whether to take the lock; the lookup happens under the
  // lock, so a socket cleared meanwhile is sent normally.
  if (g_sockets.impairedCount.load(std::memory_order_relaxed) > 0) {
    std::lock_guard<std::mutex> guard(g_sockets.impairLock);
    if (ImpairedSocket* e = FindImpaired(s)) return ImpairedSend(*e, buf, len, flags, to, tolen);
  }
  return RawSend(s, buf, len, flags, to, tolen);
}

}  // namespace

// Codes with a Winsock equivalent are renumbered. Any other errno passes through unchanged, and
// PrintWinsockError then prints it as a bare code.
int WinsockErrorFromErrno(int err) {
  switch (err) {
    case ECONNREFUSED: return WSAECONNRESET;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINVAL: return WSAEINVAL;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case EADDRINUSE: return WSAEADDRINUSE;
    case ENETUNREACH: return WSAENETUNREACH;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case EISCONN: return WSAEISCONN;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EFAULT: return WSAEFAULT;
    case EMSGSIZE: return WSAEMSGSIZE;
    default: return err;
  }
}

// The low byte of version is the major number and the high byte the minor, as MakeWord(2, 2)
// builds it; anything below 2.2 is refused. Each success adds one startup.
int WSAStartup(uint16_t version, WSAData* data) {
  if (!data) return WSAEFAULT;
  uint8_t major = version & 0xFF, minor = version >> 8;
  if (major < 2 || (major == 2 && minor < 2)) return 10092;  // WSAVERNOTSUPPORTED
  data->wVersion = MakeWord(2, 2);
  data->wHighVersion = MakeWord(2, 2);
  std::strncpy(data->szDescription, "POSIX UDP sockets", sizeof data->szDescription);
  g_sockets.startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int n = g_sockets.startups.load();
  // compare_exchange_weak reloads n after each failed attempt, so the loop only decrements a count
  // that is still positive and retries when another thread changed it.
  while (n > 0 && !g_sockets.startups.compare_exchange_weak(n, n - 1)) {
  }
  // A cleanup with no startup left fails with WSANOTINITIALISED instead of taking the count below
  // zero.
  if (n <= 0) {
    t_lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int code) { t_lastError = code; }

SOCKET socket(int family, int type, int protocol) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process runs.
  int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (s < 0) {
    Fail(errno);
    return INVALID_SOCKET;
  }
  return s;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  if (!name || namelen < 0) return Fail(EFAULT);
  if (::bind(s, name, static_cast<socklen_t>(namelen)) != 0) return Fail(errno);
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  // A port of 0 is refused here with EADDRNOTAVAIL before the system sees it. CNClient's TakeReply
  // uses port 0 for a reply that names no valid port, and this check makes that connect fail.
  if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(EFAULT);
  if (name->sa_family == AF_INET && reinterpret_cast<const sockaddr_in*>(name)->sin_port == 0)
    return Fail(EADDRNOTAVAIL);
  if (::connect(s, name, static_cast<socklen_t>(namelen)) != 0) return Fail(errno);
  return 0;
}

// *namelen is the buffer size going in and the address length coming out.
int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  if (!name || !namelen || *namelen < 0) return Fail(EFAULT);
  socklen_t len = static_cast<socklen_t>(*namelen);
  if (::getsockname(s, name, &len) != 0) return Fail(errno);
  *namelen = static_cast<int>(len);
  return 0;
}

int send(SOCKET s, const void* buf, int len, int flags) { return Send(s, buf, len, flags, nullptr, 0); }

int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr* to, int tolen) {
  if (!to || tolen < 0) return Fail(EFAULT);
  return Send(s, buf, len, flags, to, static_cast<socklen_t>(tolen));
}

int recv(SOCKET s, void* buf, int len, int flags) { return recvfrom(s, buf, len, flags, nullptr, nullptr); }

int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr* from, int* fromlen) {
  // When from is null, flen stays 0 and no address is returned, as recv needs.
  if (!buf || len < 0 || (from && (!fromlen || *fromlen < 0))) return Fail(EFAULT);
  socklen_t flen = from ? static_cast<socklen_t>(*fromlen) : 0;
  // MSG_TRUNC makes the kernel report the datagram's real length, so an oversize one is
  // seen and refused rather than handed over cut short.
  ssize_t r = ::recvfrom(s, buf, static_cast<size_t>(len), flags | MSG_DONTWAIT | MSG_TRUNC, from,
                         from ? &flen : nullptr);
  if (r < 0) return Fail(errno);
  // Example: a 5000-byte datagram read into 4096 bytes yields r = 5000, so the call fails with
  // WSAEMSGSIZE; the datagram has still been taken from the socket.
  if (r > len) return Fail(EMSGSIZE);
  if (from) *fromlen = static_cast<int>(flen);
  return static_cast<int>(r);
}

int SelectReadable(SOCKET s) {
  // With a timeout of 0, poll only reports the current state and never waits.
  pollfd p{s, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  if (r < 0) return Fail(errno);
  if (p.revents & POLLNVAL) return Fail(EBADF);
  // An error or hang-up counts as readable, so that the following recv surfaces it as a socket
  // error.
  return (p.revents & (POLLIN | POLLERR | POLLHUP)) ? 1 : 0;
}

int closesocket(SOCKET s) {
  ClearImpairment(s);  // a later socket may get the same number
  if (::close(s) != 0) return Fail(errno);
  return 0;
}

uint32_t inet_addr(const char* text) {
  in_addr a;
  // Null or unparsable text yields INADDR_NONE. The result is in network byte order, ready for
  // MakeAddress.
  if (!text || ::inet_pton(AF_INET, text, &a) != 1) return INADDR_NONE;
  return a.s_addr;
}

// The address is taken in network order as given; only the port is converted from host order.
sockaddr_in MakeAddress(uint32_t addressNetworkOrder, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = addressNetworkOrder;
  return a;
}

// An already impaired socket keeps its record, counts and any held datagram, and only takes the
// new settings. A new one takes a free record with zeroed counts, or yields false when all 16 are
// in use. Either way the generator restarts from the seed, so the same seed repeats the same
// pattern.
bool SetImpairment(SOCKET s, const Impairment& imp) {
  std::lock_guard<std::mutex> guard(g_sockets.impairLock);
  ImpairedSocket* e = FindImpaired(s);
  if (!e) {
    e = FindImpaired(INVALID_SOCKET);
    if (!e) return false;
    g_sockets.impairedCount.fetch_add(1);
    e->s = s;
    e->counts = {};
    e->holding = false;
  }
  e->imp = imp;
  e->rng = imp.seed ? imp.seed : 1;
  return true;
}

void ClearImpairment(SOCKET s) {
  // Skips the lock when nothing is impaired; closesocket calls this for every socket it closes.
  if (s == INVALID_SOCKET || g_sockets.impairedCount.load() == 0) return;
  std::lock_guard<std::mutex> guard(g_sockets.impairLock);
  if (ImpairedSocket* e = FindImpaired(s)) {
    e->s = INVALID_SOCKET;
    // A held datagram is discarded, not sent.
    e->holding = false;
    g_sockets.impairedCount.fetch_sub(1);
  }
}

// An unimpaired socket yields all-zero counts.
ImpairmentCounts GetImpairmentCounts(SOCKET s) {
  std::lock_guard<std::mutex> guard(g_sockets.impairLock);
  ImpairedSocket* e = FindImpaired(s);
  return e ? e->counts : ImpairmentCounts{};
}

// Closes no sockets and resets only the calling thread's last error.
void ResetSocketsForTest() {
  std::lock_guard<std::mutex> guard(g_sockets.impairLock);
  g_sockets.startups = 0;
  for (ImpairedSocket& e : g_sockets.impaired) {
    e.s = INVALID_SOCKET;
    e.holding = false;
  }
  g_sockets.impairedCount = 0;
  t_lastError = 0;
}

}  // namespace ws
