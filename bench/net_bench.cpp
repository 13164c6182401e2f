// Messaging core benchmarks: put and get of one 48-byte message, appending a full batch, one Poll
// over 32 idle sockets, and messages per second through a reliable and an unreliable channel
// between two cores on loopback, with the median delay from put to get.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "net/batch.h"
#include "net/cncore.h"
#include "net/sockets.h"

namespace {

// Silences the console lines of set-up (registrations) while it lives.
struct Quiet {
  int saved;
  Quiet() {
    std::fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

ws::SOCKET BoundSocket() {
  ws::SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = ws::MakeAddress(htonl(INADDR_LOOPBACK), 0);
  ws::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

int PortOf(ws::SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  ws::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

void Pair(ws::SOCKET& a, ws::SOCKET& b) {
  a = BoundSocket();
  b = BoundSocket();
  sockaddr_in ta = ws::MakeAddress(htonl(INADDR_LOOPBACK), PortOf(b));
  sockaddr_in tb = ws::MakeAddress(htonl(INADDR_LOOPBACK), PortOf(a));
  ws::connect(a, reinterpret_cast<sockaddr*>(&ta), sizeof ta);
  ws::connect(b, reinterpret_cast<sockaddr*>(&tb), sizeof tb);
}

void BM_PutGet48(benchmark::State& state) {
  static uint8_t batch[kBatchSize];
  uint8_t msg[48] = {1, 2, 3}, out[256];
  for (auto _ : state) {
    BatchClear(batch);
    BatchPut(batch, kMaxOutBatch, msg, 48);
    int pos = 0;
    benchmark::DoNotOptimize(BatchGet(batch, pos, out));
  }
}
BENCHMARK(BM_PutGet48);

// Put and get at the end of a batch that already holds 60 messages (the walk to its end).
void BM_PutGet48AfterSixty(benchmark::State& state) {
  static uint8_t base[kBatchSize], batch[kBatchSize];
  uint8_t msg[48] = {1, 2, 3}, out[256];
  BatchClear(base);
  for (int i = 0; i < 60; i++) BatchPut(base, kMaxOutBatch, msg, 48);
  int end = BatchEnd(base);
  for (auto _ : state) {
    std::memcpy(batch, base, static_cast<size_t>(end + 1));
    BatchPut(batch, kMaxOutBatch, msg, 48);
    int pos = end;
    benchmark::DoNotOptimize(BatchGet(batch, pos, out));
  }
}
BENCHMARK(BM_PutGet48AfterSixty);

void BM_AppendBatchFull(benchmark::State& state) {
  static uint8_t src[kBatchSize], dest[kBatchSize];
  BatchClear(src);
  uint8_t msg[48] = {};
  while (BatchPut(src, kMaxOutBatch, msg, 48)) {
  }
  int length = BatchEnd(src) + 1;
  for (auto _ : state) {
    BatchClear(dest);
    benchmark::DoNotOptimize(AppendBatch(dest, src, length));
  }
  state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_AppendBatchFull);

void BM_PollIdle32(benchmark::State& state) {
  CNCore core("CNServer");
  ws::SOCKET mine[32], peers[32];
  {
    Quiet quiet;
    core.Init();
    for (int i = 0; i < 32; i++) {
      Pair(mine[i], peers[i]);
      core.RegisterSocket(mine[i]);
    }
  }
  for (auto _ : state) core.Poll();
  for (int i = 0; i < 32; i++) {
    ws::closesocket(mine[i]);
    ws::closesocket(peers[i]);
  }
}
BENCHMARK(BM_PollIdle32)->UseRealTime();

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each pass: the sender puts `perPass` 48-byte messages stamped with the time, both cores Poll,
// the receiver takes what arrived. Reports delivered messages per second and the median delay.
void Channel(benchmark::State& state, bool reliable) {
  const int perPass = static_cast<int>(state.range(0));
  CNCore a("CNClient"), b("CNServer");
  ws::SOCKET sa, sb;
  {
    Quiet quiet;
    a.Init();
    b.Init();
    Pair(sa, sb);
    a.RegisterSocket(sa);
    b.RegisterSocket(sb);
  }
  CNSocket* ca = a.FindSocket(sa);
  CNSocket* cb = b.FindSocket(sb);
  std::vector<int64_t> delays;
  delays.reserve(1 << 20);
  int64_t delivered = 0;
  uint8_t msg[48] = {}, buf[256];
  for (auto _ : state) {
    for (int i = 0; i < perPass; i++) {
      int64_t t = NowNs();
      std::memcpy(msg, &t, sizeof t);
      if (reliable)
        a.PutReliable(ca, msg, 48);
      else
        a.PutUnreliable(ca, msg, 48);
    }
    a.Poll();
    b.Poll();
    int n;
    while ((n = reliable ? b.GetReliable(cb, buf) : b.GetUnreliable(cb, buf)) > 0) {
      int64_t t;
      std::memcpy(&t, buf, sizeof t);
      if (delays.size() < delays.capacity()) delays.push_back(NowNs() - t);
      delivered++;
    }
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  if (!delays.empty()) {
    std::nth_element(delays.begin(), delays.begin() + static_cast<long>(delays.size() / 2), delays.end());
    state.counters["median_delay_us"] = static_cast<double>(delays[delays.size() / 2]) / 1000.0;
  }
  ws::closesocket(sa);
  ws::closesocket(sb);
}

void BM_ReliableChannel(benchmark::State& state) { Channel(state, true); }
void BM_UnreliableChannel(benchmark::State& state) { Channel(state, false); }
BENCHMARK(BM_ReliableChannel)->Arg(1)->Arg(20)->UseRealTime();
BENCHMARK(BM_UnreliableChannel)->Arg(1)->Arg(20)->UseRealTime();

}  // namespace
