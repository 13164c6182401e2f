// The millisecond clock (CLOCK_MONOTONIC, wrapping 32-bit) and Sleep over nanosleep,
// with a manual clock that tests can switch to.
#include "platform/clock.h"

#include <atomic>
#include <sched.h>
#include <time.h>

namespace {

struct ClockModule {
  std::atomic<bool> manual{false};
  std::atomic<uint32_t> manualNow{0};
};

ClockModule g_clock;

}  // namespace

uint32_t timeGetTime() {
  if (g_clock.manual.load(std::memory_order_relaxed)) return g_clock.manualNow.load(std::memory_order_relaxed);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds are computed in 64 bits; the cast keeps the low 32 bits, so the value wraps every
  // 2^32 ms, as TimeDiff expects.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  // Splits into whole seconds and leftover nanoseconds, e.g. 1500 gives 1 s and 500000000 ns; an
  // interrupted nanosleep resumes with what remains.
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem;
  while (nanosleep(&req, &rem) != 0) req = rem;
}

void ClockSetManual(uint32_t now) {
  g_clock.manualNow.store(now, std::memory_order_relaxed);
  g_clock.manual.store(true, std::memory_order_relaxed);
}

// Unsigned addition wraps modulo 2^32 like the real clock; it is only seen while the manual flag
// is set.
void ClockAdvance(uint32_t ms) { g_clock.manualNow.fetch_add(ms, std::memory_order_relaxed); }

void ClockUseReal() { g_clock.manual.store(false, std::memory_order_relaxed); }
