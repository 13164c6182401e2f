// Test helpers for instrument voices: render a voice or an instrument into a plain buffer and
// measure what came out (pitch by rising crossings or cycle counts, finiteness, levels).
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "synth/gear.h"

// Renders n samples of one voice (its Render alone: no gate or slide timers) into a fresh buffer.
inline std::vector<float> RenderVoiceSamples(Voice& voice, int32_t n, int32_t* result = nullptr) {
  std::vector<float> buf(static_cast<size_t>(n) + 8, 0.0f);
  std::vector<float> right(static_cast<size_t>(n) + 8, 0.0f);
  SampleBlock block;
  block.left = buf.data();
  block.right = right.data();
  block.count = n;
  int32_t r = voice.Render(block, n);
  if (result) *result = r;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Renders whole 128-sample blocks of an instrument (gate and slide timers included) and appends
// the left channel; a silent block appends zeros.
inline std::vector<float> RenderInstrument(Instrument& inst, int32_t blocks) {
  std::vector<float> out;
  for (int32_t b = 0; b < blocks; ++b) {
    SampleBlock block = inst.RenderBlock(kSubBlock);
    for (int32_t i = 0; i < kSubBlock; ++i) out.push_back(block.count ? block.left[i] : 0.0f);
  }
  return out;
}

// Number of upward crossings of `level` in samples [from, to).
inline int32_t RisingCrossings(const std::vector<float>& s, size_t from, size_t to, float level = 0.0f) {
  int32_t count = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i)
    if (s[i - 1] < level && s[i] >= level) count++;
  return count;
}

// Average distance in samples between upward crossings of `level` in [from, to); 0 if fewer than 2.
inline double MeanCrossingPeriod(const std::vector<float>& s, size_t from, size_t to, float level = 0.0f) {
  size_t first = 0, last = 0;
  int32_t count = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i) {
    if (s[i - 1] < level && s[i] >= level) {
      if (count == 0) first = i;
      last = i;
      count++;
    }
  }
  return count < 2 ? 0.0 : static_cast<double>(last - first) / (count - 1);
}

inline bool AllFinite(const std::vector<float>& s) {
  for (float v : s)
    if (!std::isfinite(v)) return false;
  return true;
}

inline float PeakAbs(const std::vector<float>& s, size_t from, size_t to) {
  float peak = 0.0f;
  for (size_t i = from; i < to && i < s.size(); ++i) peak = std::fmax(peak, std::fabs(s[i]));
  return peak;
}
