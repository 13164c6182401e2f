// What the two chip-style instruments (xnes and chip) share: the band-limited averages of a pulse
// and of a stepped table over the phase interval of one sample, the semitone ratios of step
// values, the triangle table, the clock and envelope values derived from their common knobs, and
// the guards that keep knob values and table positions inside their ranges.
#pragma once
#include <cmath>
#include <cstdint>

constexpr int32_t kStepEnd = 999;    // step value: the channel finishes its cycle and falls silent
constexpr int32_t kStepLowest = -24;  // step values are semitone offsets -24..24
constexpr int32_t kStepHighest = 24;
constexpr int32_t kSequenceSteps = 32;
constexpr int32_t kEnvelopePoints = 170;  // points of a drawn envelope that playback uses

// Average over the phase interval a..b of a pulse that is -1 below d and +1 from d on; b < a
// means the phase wrapped within the sample.
float PulseAA(float a, float b, float d);

// Average over the phase interval a..b (b + 1 when b < a) of the step function whose k-th step,
// 1/size wide, has the value table[k mod size]. size must be at least 1.
float TableAA(float a, float b, const float* table, int32_t size);

// Period ratio of a step value: 2^(-v/12) as powers of the single-precision 1.0594594, so 12 is
// half the period (an octave up). Values outside -24..24 are clamped to the nearest end.
float SemitoneRatio(int32_t v);

// The 32-step triangle: 0 down to -2 (entry 8), up to 2 (entry 24), down to 0.25 (entry 31).
const float* TriangleTable();

// The knobs that both instruments derive their clock, envelope and vibrato values from.
struct ChipKnobs {
  float tickRate;
  float drift;
  float envelopeSpeed;
  float releaseSpeed;
  float vibratoDelay;
  float vibratoSpeed;
  float vibratoDepth;
};

struct ChipDerived {
  int32_t tickLength;   // S: samples between step ticks
  double drift;         // A: per-sample period factor (1 when drift is centred)
  float envelopeStep;   // B1: envelope advance per sample
  float releaseStep;    // B2: release advance per sample
  int32_t vibratoDelay; // N: samples after NoteOn before vibrato and drift apply
  float vibratoStep;    // V: vibrato phase advance, radians per sample
  float vibratoAmount;  // D
};

// Computes S, A, B1, B2, N, V and D; the knobs are first limited to 0..1 (NaN counts as 0).
ChipDerived DeriveChipValues(const ChipKnobs& knobs);

// A knob as playback uses it: limited to lo..hi, NaN as lo. Knobs are 0..1 controls; a song file
// or an automation record can hold any bit pattern.
float KnobValue(float v, float lo, float hi);

// A drawn curve point as playback uses it: within -1..1, NaN as 0.
inline float CurvePoint(float v) {
  if (v != v) return 0.0f;
  return KnobValue(v, -1.0f, 1.0f);
}

// A note velocity as playback uses it: finite and within -8..8, else silent.
inline float BoundedVelocity(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return KnobValue(v, -8.0f, 8.0f);
}

// An oscillator period as playback uses it: 2 to 44100 samples, NaN as 2.
inline float LimitPeriod(float p) {
  if (!(p >= 2.0f)) return 2.0f;
  return p > 44100.0f ? 44100.0f : p;
}

// rint in the default rounding mode (nearest, ties to even) without a library call: adding and
// removing 1.5 * 2^23 leaves the nearest integer for |x| < 2^22; larger values are integral
// already and are returned as they are (so is NaN).
inline float RoundHalfEven(float x) {
  if (!(std::fabs(x) < 4194304.0f)) return x;
  return (x + 12582912.0f) - 12582912.0f;
}

// Index into a 170-point envelope for a position: min(rint(position * 170), 169), and never
// below 0 (a loop start below 0 can send a position below 0).
inline int32_t EnvelopeIndex(float position) {
  float x = position * static_cast<float>(kEnvelopePoints);
  if (!(x > 0.0f)) return 0;
  if (x >= kEnvelopePoints - 1) return kEnvelopePoints - 1;
  return static_cast<int32_t>(RoundHalfEven(x));
}

// The glide factor that takes a period from `from` to `to` in `samples` multiplications:
// 1 + ln(to / from) / samples. A glide of 0 samples (or one the formula cannot reach) becomes an
// exact one-step jump: *steps is then 2 (one multiplication after the first decrement).
double GlideFactor(double from, double to, int32_t samples, int32_t* steps);
