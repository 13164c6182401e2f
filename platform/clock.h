// The millisecond clock and sleeping: timeGetTime and Sleep as the game code expects them.
// The clock is CLOCK_MONOTONIC in milliseconds as a wrapping 32-bit value; tests can replace
// it with a manual clock so deadlines and time-outs are checked without waiting.
#pragma once
#include <cstdint>

// Milliseconds since an arbitrary start, wrapping every 2^32 ms (about 49.7 days).
uint32_t timeGetTime();

// Sleeps for ms milliseconds; Sleep(0) yields the processor.
void Sleep(uint32_t ms);

// Signed distance from b to a on the wrapping clock: positive when a is later than b.
// Every comparison of clock values goes through this, so deadlines survive the wrap.
inline int32_t TimeDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// True when a is strictly later than b (a > b on the wrapping clock).
inline bool TimeAfter(uint32_t a, uint32_t b) { return TimeDiff(a, b) > 0; }

// Test hook: while a manual clock is set, timeGetTime returns its value.
void ClockSetManual(uint32_t now);
void ClockAdvance(uint32_t ms);
void ClockUseReal();
