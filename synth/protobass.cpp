// protobass: wave tables, the per-sample voice (ringing burst, table mix, attack, release,
// retrigger fade, slide, parameter tracking) and the instrument's file section.
#include "synth/protobass.h"

#include <cmath>
#include <cstring>
#include <new>

#include "synth/xnes_tables.h"

namespace {

constexpr int32_t kN = kProtobassTableSize;
// At the 44100 Hz rate these are about 6.8 ms of attack, 68 ms of release and 11 ms of retrigger
// fade.
constexpr int32_t kAttackSamples = 300;
constexpr int32_t kReleaseSamples = 3000;
constexpr int32_t kRetriggerSamples = 500;
constexpr float kPhasePerHz = 0.09287982f;  // 4096 / 44100

// Smooths a source curve into D by `passes` moving sums of 2a + 1 positions (every s-th one),
// then normalises D to a peak of 1. D's first and last a entries stay zero.
void SmoothTable(float* D, const float* source, int32_t a, int32_t b, int32_t passes) {
  float S[kN];
  memcpy(S, source, sizeof S);
  for (int32_t i = 0; i < kN; ++i) D[i] = 0.0f;
  // Wide windows sample every 2nd or 4th position. Example: a = 32 gives s = 4 and divisor 65 / 4
  // = 16 over 17 terms, a gain of 17/16 that the final normalisation removes. With a = 16, all 33
  // terms are averaged exactly.
  const int32_t s = a > 30 ? 4 : (a > 20 ? 2 : 1);
  const int32_t divisor = (2 * a + 1) / s;
  float largest = 0.0f;
  for (int32_t pass = 0; pass < passes; ++pass) {
    // Before each pass, the first b entries take S's last entry. After the first pass that entry
    // is D's zeroed tail, so later passes zero the start of the curve.
    for (int32_t i = 0; i < b; ++i) S[i] = S[kN - 1];
    for (int32_t j = 0; j < kN - 2 * a; ++j) {
      double sum = 0.0;
      for (int32_t k = j; k <= j + 2 * a; k += s) sum += S[k];
      D[a + j] = static_cast<float>(sum / divisor);
    }
    largest = 0.0f;
    for (int32_t i = 0; i < kN; ++i) {
      S[i] = D[i];
      if (D[i] > largest) largest = D[i];
    }
  }
  // An all-zero peak, or a NaN one caught by the negated test, leaves D unscaled.
  if (!(largest > 0.0f)) return;
  const float scale = 1.0f / largest;
  for (int32_t i = 0; i < kN; ++i) D[i] *= scale;
}

// Maps an index into [0, 1).
float Position(int32_t i) { return static_cast<float>(i) / 4096.0f; }

}  // namespace

void BuildProtobassTables(ProtobassTables& t) {
  float source[kN];
  // Made in the order W1, W2, W3, W4, W0.
  for (int32_t i = 0; i < kN; ++i) {
    double x = Position(i);
    // The exponent is the float-rounded 0.3, widened to double.
    source[i] = static_cast<float>(std::exp(-7.0 * x) * std::pow(x, static_cast<double>(0.3f)));
  }
  SmoothTable(t.w[1], source, 16, 50, 15);
  for (int32_t i = 0; i < kN; ++i) {
    double x = Position(i);
    source[i] = static_cast<float>(std::exp(-7.0 * x) * std::pow(x, 0.5));
  }
  SmoothTable(t.w[2], source, 24, 50, 20);
  for (int32_t i = 0; i < kN; ++i) {
    double x = Position(i);
    source[i] = static_cast<float>(x * x * std::exp(-15.0 * x));
  }
  SmoothTable(t.w[3], source, 32, 50, 30);
  for (int32_t i = 0; i < kN; ++i) {
    double x = Position(i);
    source[i] = static_cast<float>(x * x * x * x * std::exp(-15.0 * x));
  }
  SmoothTable(t.w[4], source, 64, 50, 40);
  // W4 is rotated: entry k takes the old entry k + 400.
  float rotated[kN];
  // Example: rotated[0] is the old entry 400, and rotated[3696] is the old entry 0, since (3696 +
  // 400) % 4096 = 0.
  for (int32_t k = 0; k < kN; ++k) rotated[k] = t.w[4][(k + 400) % kN];
  memcpy(t.w[4], rotated, sizeof rotated);
  for (int32_t i = 0; i < kN; ++i) {
    double x = Position(i);
    source[i] = static_cast<float>(std::exp(-6.0 * x) + 0.1);
  }
  SmoothTable(t.w[0], source, 16, 40, 10);
}

// ---- voice ----

ProtobassVoice::ProtobassVoice(ProtobassParams* p, const ProtobassTables* t) : par(p), tab(t) {
  params = p;
  note = -1;
}

// Only records the note. Render starts it at its next sample through noteOnPending. The target is
// rounded to whole hertz, and any running slide is cancelled.
void ProtobassVoice::NoteOn(int32_t n, float v) {
  note = n;
  target = static_cast<int32_t>(std::nearbyint(NoteFrequency(n)));
  noteOnPending = true;
  slideDivisor = 1.0;
  slideSteps = 0;
  velocity = BoundedVelocity(v);
  active = true;
}

void ProtobassVoice::NoteOff() {
  noteOffPending = true;
  note = -1;
}

// frequencyF is resynced to the whole-hertz frequency. Each of slideSteps samples divides it by
// the divisor, and 1 + ln(ratio)/samples approximates the samples-th root of the ratio. Example:
// 220 Hz down to 110 Hz over 100 samples gives ratio 2 and divisor about 1.00693, and 101
// divisions end near 109.5 Hz.
void ProtobassVoice::Slide(int32_t n, int32_t samples) {
  if (!active) return;
  frequencyF = static_cast<float>(frequency);
  if (frequency <= 0) return;  // nothing sounding to glide from
  const double fNote = NoteFrequency(n);
  // Ratio of the periods: note period / current period = f_cur / f_note.
  const double ratio = (44100.0 / fNote) / (44100.0 / frequency);
  if (samples > 0) {
    double divisor = 1.0 + std::log(ratio) / samples;
    if (divisor > 0.0 && std::isfinite(divisor)) {
      slideSteps = samples + 1;
      slideDivisor = divisor;
      return;
    }
  }
  // A slide of no length (or one the linearised divisor cannot reach) jumps in one sample.
  slideSteps = 1;
  slideDivisor = ratio;
}

// lastIndex = kN makes the first sample's index smaller, so it opens a new cycle with a fresh
// ringPhase and q. The phase itself is not reset here.
void ProtobassVoice::StartNote() {
  frequency = target;
  frequencyF = static_cast<float>(target);
  attack = 1;
  release = 0;
  retrigger = 0;
  noteSamples = 0;
  lastIndex = kN;
}

// Returns 0 if the voice was idle at the call and 1 if it was active, even if it ends inside the
// block. While idle, base, c, res and q follow the knobs, so a new note starts from the current
// settings.
int32_t ProtobassVoice::Render(SampleBlock& block, int32_t n) {
  const float cutoff = KnobValue(par->cutoff, 0.0f, 1.0f);
  const float resonance = KnobValue(par->resonance, 0.0f, 1.0f);
  const float envmod = KnobValue(par->envmod, 0.0f, 1.0f);
  const float decayKnob = KnobValue(par->decay, 0.0f, 1.0f);
  const float envshape = KnobValue(par->envshape, 0.0f, 1.0f);
  const float baseTarget = 512.0f * cutoff * cutoff;
  const float lift = 200.0f * envmod;

  if (!active) {
    base = baseTarget;
    c = base + lift;
    res = q = resonance;
    return 0;
  }

  const float* W0 = tab->w[0];
  const float* W1 = tab->w[1];
  const float* W2 = tab->w[2];
  const float* W3 = tab->w[3];
  const float* W4 = tab->w[4];
  const float shape2 = 2.0f * envshape;
  // envshape 0 gives an exponent of 0.5, and 1 gives 0.75 * 4 + 0.5 = 3.5.
  const double fallExponent = 0.75f * (shape2 * shape2) + 0.5f;
  const float decay2 = decayKnob * decayKnob;
  float* left = block.left;

  for (int32_t i = 0; i < n; ++i) {
    if (slideSteps > 0) {
      slideSteps--;
      frequencyF = static_cast<float>(frequencyF / slideDivisor);
      frequency = static_cast<int32_t>(std::nearbyint(frequencyF));
    }
    // A note-off and a note-on in the same sample start a release and then a retrigger fade.
    if (noteOffPending) release = 1;
    if (noteOnPending) {
      // A note arriving while one sounds fades the old one out through retrigger. An idle voice
      // starts at once.
      if (attack > 0)
        retrigger = 1;
      else
        StartNote();
    }
    noteOnPending = false;
    noteOffPending = false;
    // Attack 0 means silent: the voice is never started, or its release ran out.
    if (attack <= 0) {
      active = false;
      continue;
    }

    if (noteSamples < INT32_MAX) noteSamples++;
    phase = phase + frequencyF * kPhasePerHz;
    if (phase >= 4096.0f) phase -= 4096.0f;
    // The negated test also catches NaN.
    if (!(phase >= 0.0f && phase < 4096.0f)) {
      // Only reachable through an absurd frequency; keeps the table index in range.
      phase = std::isfinite(phase) ? phase - 4096.0f * std::floor(phase / 4096.0f) : 0.0f;
      if (!(phase >= 0.0f && phase < 4096.0f)) phase = 0.0f;
    }
    // Rounding can give 4096, e.g. phase 4095.6. That value is kept in lastIndex and then clamped
    // to 4095 for the table lookup.
    int32_t idx = static_cast<int32_t>(std::nearbyint(phase));
    if (cycleSamples < INT32_MAX) cycleSamples++;

    if (idx < lastIndex) {  // a new cycle
      cycleSamples = 0;
      // The start value is -15 steps of the per-sample increment, so g stays 0 for about the first
      // 15 samples of each cycle, whatever c is.
      ringPhase = (c + 6.0f) * -0.04587156f;
      // res moves 20% toward the knob once per cycle, and q holds that value for the whole cycle.
      res = res + (resonance - res) * 0.2f;
      q = res;
    }
    lastIndex = idx;
    if (idx > kN - 1) idx = kN - 1;

    ringPhase = ringPhase + (c + 6.0f) * 0.003058104f;
    float g = ringPhase < 0.0f ? 0.0f : static_cast<float>(1.0 - std::cos(static_cast<double>(ringPhase)));
    // Over the last 800 positions g is faded by a half cosine: the argument goes from about pi at
    // 3297 to near 0 at 4095.
    if (idx > 3296) {
      float arg = static_cast<float>(kN - idx) * 0.003926991f;
      g = static_cast<float>(g * (0.5 - 0.5 * std::cos(static_cast<double>(arg))));
    }

    const float y = c * 0.006666667f;
    float v;
    // y = c / 150 picks the table pair. Example: c = 200 gives y = 1.333, so W3 moves one third
    // toward W2. Since c can reach 512 + 200, the last factor can exceed 1.
    if (y < 1.0f)
      v = W4[idx] + (W3[idx] - W4[idx]) * y;
    else if (y - 1.0f < 1.0f)
      v = W3[idx] + (W2[idx] - W3[idx]) * (y - 1.0f);
    else
      v = W2[idx] + (W1[idx] - W2[idx]) * (y - 2.0f);
    smooth = smooth + (v - smooth) * 0.1f;

    // The ring decay stays 1 for 10 samples, then decays with time constant 400 q^4. The 0.0001
    // keeps the divisor nonzero when q is 0.
    const int32_t t = cycleSamples - 10 > 0 ? cycleSamples - 10 : 0;
    const double qd = q;
    const float ringDecay =
        static_cast<float>(std::exp(-static_cast<double>(t) / (400.0 * (qd * qd * qd * qd) + 0.0001)));
    // w = (1 - c/512)^3, which is 0 at c = 512.
    const double wb = 1.0 - c * 0.001953125f;
    const float w = static_cast<float>(wb * wb * wb);

    float out = (0.35f - ((0.8f * w + W0[idx]) * ringDecay * g + (1.0f - 0.8f * q) * smooth)) * velocity;

    if (attack < kAttackSamples) {
      // A linear ramp: the output is multiplied by attack/300 while attack runs from 1 to 299.
      out = out * static_cast<float>(attack) * 0.0033333334f;
      attack++;
    }
    if (release > 0) {
      // At 3000 samples the factor is e^-3, about 0.05. Attack then becomes 0.
      out = out * static_cast<float>(std::exp(-0.001 * release));
      release++;
      if (release > kReleaseSamples) attack = 0;  // the voice ends at the next sample
    }
    if (retrigger > 0) {
      // The fade reaches e^-2.5, about 0.08, after 500 samples. The new note then starts with its
      // phase at 0.
      out = out * static_cast<float>(std::exp(-0.005 * retrigger));
      retrigger++;
      if (retrigger > kRetriggerSamples) {
        StartNote();
        phase = 0.0f;
      }
    }

    base = base + (baseTarget - base) * 0.001f;
    // The lift falls from full at note start to zero once k reaches 1. With the default decay of
    // 0.2, decay2 is 0.04, so that takes 25000 samples.
    float k = decay2 * static_cast<float>(noteSamples) * 0.001f;
    if (k > 1.0f) k = 1.0f;
    c = base + lift * static_cast<float>(1.0 - std::pow(static_cast<double>(k), fallExponent));

    left[i] += out;
  }
  return 1;
}

// ---- instrument ----

namespace {
// Only the five leading floats can become knob targets, not the table pointers.
const FloatSpan kProtobassFloats[] = {{0, 5}};
const int32_t kProtobassLengths[] = {kProtobassSectionLength};
}  // namespace

Protobass::Protobass() : Instrument("protobass") {
  BuildProtobassTables(tables);
  // Voices are allocated with nothrow, so a slot can be null, yet voiceCount is set to 4.
  for (int32_t i = 0; i < kProtobassVoices; ++i) voices[i] = new (std::nothrow) ProtobassVoice(&params, &tables);
  voiceCount = kProtobassVoices;
}

bool Protobass::Save(FILE* file) {
  ProtobassParams stored = params;
  for (uint32_t& r : stored.tableRefs) r = 0;
  if (!WriteSectionHeader(file, typeName, kProtobassSectionLength)) return false;
  if (kfwriteplain(instanceName, 1, 64, file) != 64) return false;
  // The knob floats are written from the live block so that automation on them is registered.
  if (kfwrite(&params, 20, 1, file) != 1) return false;
  return kfwrite(stored.tableRefs, sizeof stored.tableRefs, 1, file) == 1;
}

bool Protobass::Load(FILE* file) {
  // Only length 104 is accepted.
  bool ok = LoadBlockSection(*this, file, kProtobassLengths, 1, &params, sizeof params, kProtobassFloats, 1);
  for (uint32_t& r : params.tableRefs) r = 0;  // table pointers are set again after every load
  return ok;
}

Instrument* CreateProtobass() { return new (std::nothrow) Protobass(); }
