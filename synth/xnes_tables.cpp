// What xnes and chip share: band-limited pulse and table averages, semitone ratios, the triangle
// table, the derived clock/envelope/vibrato values and the range guards for knobs.
#include "synth/xnes_tables.h"

#include <cmath>

namespace {

// Semitone ratios of step values -24..24, filled before main.
struct SemitoneTable {
  float ratio[kStepHighest - kStepLowest + 1];
  SemitoneTable() {
    const double step = 1.0594594f;  // the single-precision semitone
    for (int v = kStepLowest; v <= kStepHighest; ++v)
      ratio[v - kStepLowest] = static_cast<float>(std::pow(step, -v));
  }
} g_semitones;

struct Triangle {
  float value[32];
  Triangle() {
    for (int k = 0; k < 32; ++k) {
      if (k <= 8)
        value[k] = -0.25f * k;
      else if (k <= 24)
        value[k] = -2.0f + 0.25f * (k - 8);
      else
        value[k] = 2.0f - 0.25f * (k - 24);
    }
  }
} g_triangle;

// Phases stay within 0..2 in playback; anything far outside (never expected) reads as silence
// rather than overflowing an index.
constexpr float kPhaseLimit = 1.0e6f;

}  // namespace

float PulseAA(float a, float b, float d) {
  if (a < d && b < d) return -1.0f;
  if (a > d && b > d) return 1.0f;
  if (b < a) {
    float span = 1.0f - a + b;
    if (!(span > 0.0f)) return 1.0f;
    if (d > a) return 2.0f * (1.0f - d) / span - 1.0f;
    return 2.0f * (1.0f - a) / span - 1.0f;
  }
  float lo = d - a > 0.0f ? d - a : 0.0f;
  float hi = b - d > 0.0f ? b - d : 0.0f;
  // An empty interval sitting exactly on the edge: the pulse is +1 from d on.
  if (!(hi + lo > 0.0f)) return a < d ? -1.0f : 1.0f;
  return 2.0f * hi / (hi + lo) - 1.0f;
}

float TableAA(float a, float b, const float* table, int32_t size) {
  if (size < 1) return 0.0f;
  if (b < a) b += 1.0f;
  float A = a * static_cast<float>(size);
  float B = b * static_cast<float>(size);
  if (!(A > -kPhaseLimit && A < kPhaseLimit && B > -kPhaseLimit && B < kPhaseLimit)) return 0.0f;
  int32_t ia = static_cast<int32_t>(RoundHalfEven(A - 0.5f));
  int32_t ib = static_cast<int32_t>(RoundHalfEven(B - 0.5f));
  auto at = [table, size](int32_t i) {
    int32_t k = i % size;
    if (k < 0) k += size;
    return table[k];
  };
  if (ia == ib) return at(ia);
  float wa = 1.0f - (A - static_cast<float>(ia));
  float wb = B - static_cast<float>(ib);
  float sum = wa * at(ia) + wb * at(ib);
  float weight = wa + wb;
  for (int32_t i = ia + 1; i < ib; ++i) {
    sum += at(i);
    weight += 1.0f;
  }
  if (!(weight > 0.0f)) return at(ia);
  return sum / weight;
}

float SemitoneRatio(int32_t v) {
  if (v < kStepLowest) v = kStepLowest;
  if (v > kStepHighest) v = kStepHighest;
  return g_semitones.ratio[v - kStepLowest];
}

const float* TriangleTable() { return g_triangle.value; }

float KnobValue(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

ChipDerived DeriveChipValues(const ChipKnobs& knobs) {
  ChipDerived d;
  float rate = KnobValue(knobs.tickRate, 0.0f, 1.0f);
  float t = 0.9f - 0.65f * rate;
  d.tickLength = static_cast<int32_t>(std::nearbyint(t * t * t * 22050.0f));

  double x = 2.0 * KnobValue(knobs.drift, 0.0f, 1.0f) - 1.0;
  d.drift = 1.0 - 0.001 * (x * x * x);
  if (std::fabs(d.drift - 1.0) < 0.000002) d.drift = 1.0;

  float es = KnobValue(knobs.envelopeSpeed, 0.0f, 1.0f);
  float rs = KnobValue(knobs.releaseSpeed, 0.0f, 1.0f);
  d.envelopeStep = es * es * 0.0005f;
  d.releaseStep = rs * rs * 0.0005f;

  float vd = KnobValue(knobs.vibratoDelay, 0.0f, 1.0f);
  float vs = KnobValue(knobs.vibratoSpeed, 0.0f, 1.0f) + 0.2f;
  float depth = KnobValue(knobs.vibratoDepth, 0.0f, 1.0f);
  d.vibratoDelay = static_cast<int32_t>(std::nearbyint(vd * vd * 80000.0f));
  d.vibratoStep = vs * vs * 0.003f;
  d.vibratoAmount = depth * depth * depth;
  return d;
}

double GlideFactor(double from, double to, int32_t samples, int32_t* steps) {
  if (samples > 0 && from > 0.0 && to > 0.0) {
    double factor = 1.0 + std::log(to / from) / samples;
    if (factor > 0.0 && std::isfinite(factor)) {
      *steps = samples + 1;
      return factor;
    }
  }
  // A glide of no length (or one the linearised factor cannot reach): jump in one step.
  *steps = 2;
  return (from > 0.0 && to > 0.0) ? to / from : 1.0;
}
