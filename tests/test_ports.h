// Free UDP ports for tests that run in parallel with each other: each test program searches its own
// range from a start that depends on its process id, and takes ports that can be bound right now.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include "net/sockets.h"

namespace testports {

inline bool PortFree(int port) {
  ws::SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = ws::MakeAddress(htonl(INADDR_ANY), port);
  bool ok = ws::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ws::closesocket(s);
  return ok;
}

// The first of n consecutive free ports within [lo, hi).
inline int FreePorts(int n, int lo, int hi) {
  int span = hi - lo - n;
  int start = lo + (span > 0 ? (static_cast<int>(getpid()) * 97) % span : 0);
  for (int pass = 0; pass < 2; pass++) {
    for (int base = pass == 0 ? start : lo; base + n <= hi && (pass == 0 || base < start); base += n) {
      bool all = true;
      for (int i = 0; i < n && all; i++) all = PortFree(base + i);
      if (all) return base;
    }
  }
  ADD_FAILURE() << "no " << n << " free ports in " << lo << ".." << hi;
  return 0;
}

}  // namespace testports
