// The relay-delay table and histogram.
#include "tools/bot/latency.h"

namespace {

// Ids 0 to 31 are recorded; calls with any other id are ignored.
constexpr int kIds = 32;
// Each sender keeps 256 slots indexed by tick modulo 256, so a tick 256 later overwrites the
// earlier one in the same slot.
constexpr int kTicks = 256;            // states remembered per sender (about 4 s of ticks)
constexpr int kBuckets = 4000;         // 50 us each: up to 200 ms
constexpr double kBucketMs = 0.05;

struct LatencyModule {
  int32_t tick[kIds][kTicks];
  uint64_t sentAt[kIds][kTicks];
  bool used[kIds][kTicks];
  int64_t histogram[kBuckets + 1];     // the last bucket holds everything slower
  int64_t samples;
};

LatencyModule g_latency{};

}  // namespace

void LatencyNoteSent(int id, int32_t tick, uint64_t micros) {
  if (id < 0 || id >= kIds) return;
  // Casting to unsigned before the modulo keeps negative ticks in 0..255: tick -1 becomes
  // 4294967295, which lands in slot 255.
  int slot = static_cast<int>(static_cast<uint32_t>(tick) % kTicks);
  g_latency.tick[id][slot] = tick;
  g_latency.sentAt[id][slot] = micros;
  g_latency.used[id][slot] = true;
}

void LatencyNoteReceived(int id, int32_t tick, uint64_t micros) {
  if (id < 0 || id >= kIds) return;
  int slot = static_cast<int>(static_cast<uint32_t>(tick) % kTicks);
  // A receipt is dropped if its slot was never sent, if the slot now holds another tick, or if the
  // receive time is earlier than the send time.
  if (!g_latency.used[id][slot] || g_latency.tick[id][slot] != tick || micros < g_latency.sentAt[id][slot]) return;
  double ms = static_cast<double>(micros - g_latency.sentAt[id][slot]) / 1000.0;
  // 1.23 ms / 0.05 gives 24.6, so the sample goes in bucket 24.
  int bucket = static_cast<int>(ms / kBucketMs);
  if (bucket > kBuckets) bucket = kBuckets;
  g_latency.histogram[bucket]++;
  g_latency.samples++;
}

int LatencySamples() { return static_cast<int>(g_latency.samples); }

double LatencyPercentileMs(double p) {
  if (g_latency.samples == 0) return 0;
  // With p = 0.5 and 10 samples, want is 5, and the walk stops at the bucket holding the
  // sixth-fastest sample; it returns that bucket's centre.
  int64_t want = static_cast<int64_t>(p * static_cast<double>(g_latency.samples));
  if (want >= g_latency.samples) want = g_latency.samples - 1;
  int64_t seen = 0;
  for (int b = 0; b <= kBuckets; b++) {
    seen += g_latency.histogram[b];
    if (seen > want) return (b + 0.5) * kBucketMs;
  }
  return kBuckets * kBucketMs;
}

void LatencyReset() { g_latency = LatencyModule{}; }
