// chip: defaults, the one-oscillator voice (step clock, sequence, volume and width envelopes,
// drawn waveform, delta converter, smoothing, glide, vibrato) and the instrument's file section.
#include "synth/chip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr int32_t kForcedTick = 100000;  // tick counter after NoteOn: the next sample ticks
// A voice that has finished, or whose level is 0, renders this many more samples before Render
// clears active; any sample with sound sets the count back to 0.
constexpr int32_t kSilenceSamples = 500;
}  // namespace

ChipParams::ChipParams() {
  // Zeroes the whole block, padding included, since Save writes the block byte for byte; every
  // field not set below (mono, delta, smooth, portamento, vibrato delay and depth) stays 0.
  memset(static_cast<void*>(this), 0, sizeof *this);
  // Default sequence: steps 0 to 2 play offset 0 and every later step ends the sequence, with
  // length 2 making step 2 the last.
  for (int32_t i = 0; i < kSequenceSteps; ++i) steps[i] = i < 3 ? 0 : kStepEnd;
  length = 2;
  current = -1;
  level = 1.0f;
  widthOffset = 0.0f;
  unused144 = 0.5f;
  for (float& v : curve[0]) v = 1.0f;
  for (float& v : curve[1]) v = 0.0f;
  for (int32_t i = 0; i < kChipCurvePoints; ++i)
    curve[2][i] = i <= 230 ? 1.0f : (i <= 240 ? 0.0f : (i <= 245 ? 1.0f : -1.0f));
  for (float& v : loopEnd) v = 1.0f;
  for (float& v : loopStart) v = 0.95f;
  tickRate = 0.75f;
  loopSequence = 1;
  drift = 0.5f;
  vibratoSpeed = 0.35f;
  envelopeSpeed = 1.0f;
  releaseSpeed = 1.0f;
  unused3296 = 0.5f;
  unused3312 = 7;
}

// ---- voice ----

ChipVoice::ChipVoice(ChipParams* p) : par(p) {
  params = p;
  note = -1;
}

void ChipVoice::NoteOn(int32_t n, float v) {
  const ChipParams& p = *par;
  active = true;
  velocity = BoundedVelocity(v);
  const float notePeriod = 44100.0f / NoteFrequency(n);
  const float portamento = KnobValue(p.portamento, 0.0f, 1.0f);
  // Glide only for a mono instrument with portamento above 0.01, a level above 0 and an earlier
  // note that set basePeriod; the glide lasts portamento x 20000 samples, e.g. 0.5 gives 10000.
  const bool glide = p.mono && portamento > 0.01f && KnobValue(p.level, 0.0f, 1.0f) > 0.0f && basePeriod > 0.0f;
  if (glide) {
    int32_t length = static_cast<int32_t>(std::nearbyint(portamento * 20000.0f));
    glideFactor = GlideFactor(basePeriod, notePeriod, length, &glideSteps);
  } else {
    glideSteps = 0;
    glideFactor = 1.0;
    basePeriod = notePeriod;
  }
  // A legato glide keeps the phase, envelopes and sequence position; otherwise everything restarts
  // and step -1 makes the first tick play step 0.
  if (!glide || releasing) {
    phase = previous = before = 0.0f;
    e1 = e2 = 0.0f;
    releasing = false;
    step = -1;
  }
  endPending = false;
  vibratoPhase = 0.0f;
  deltaClock = 0.0f;
  silence = 0;
  samples = 0;
  finished = false;
  // Until the first converter clock the delta output is 31 x 0.0625 = 1.9375; that clock moves the
  // level to 30 or 32, which the clamp brings to 15.
  deltaLevel = 31;
  tickCounter = kForcedTick;
}

void ChipVoice::NoteOff() { releasing = true; }

void ChipVoice::Slide(int32_t n, int32_t length) {
  if (!active || !(KnobValue(par->level, 0.0f, 1.0f) > 0.0f) || !(basePeriod > 0.0f)) return;
  glideFactor = GlideFactor(basePeriod, 44100.0f / NoteFrequency(n), length, &glideSteps);
}

int32_t ChipVoice::Render(SampleBlock& block, int32_t n) {
  if (!active) return 0;
  ChipParams& p = *par;
  // Derived values are worked out once per call, so knob changes take effect at block boundaries.
  const ChipDerived d = DeriveChipValues({p.tickRate, p.drift, p.envelopeSpeed, p.releaseSpeed,
                                          p.vibratoDelay, p.vibratoSpeed, p.vibratoDepth});
  double m = d.drift;
  const float level = KnobValue(p.level, 0.0f, 1.0f);
  const float widthOffset = KnobValue(p.widthOffset, 0.0f, 1.0f);
  float loopEnd[2], loopBack[2];
  for (int32_t c = 0; c < 2; ++c) {
    loopEnd[c] = KnobValue(p.loopEnd[c], 0.0f, 1.0f);
    loopBack[c] = loopEnd[c] - KnobValue(p.loopStart[c], 0.0f, 1.0f);
  }
  // The waveform as this call plays it (its points can be knobs, so they are checked here).
  float wave[kChipCurvePoints];
  for (int32_t i = 0; i < kChipCurvePoints; ++i) wave[i] = CurvePoint(p.curve[2][i]);
  const bool loop = p.loopSequence != 0;
  const bool delta = p.delta != 0;
  const bool smoothing = p.smooth != 0;
  const int32_t last = std::clamp(p.length, 0, kSequenceSteps - 1);
  float* left = block.left;

  for (int32_t i = 0; i < n; ++i) {
    bool tick = false;
    if (++tickCounter >= d.tickLength) {
      tickCounter = 0;
      tick = true;
    }
    // Decremented before the test below, so a count of 3 multiplies the periods on the next two
    // samples only.
    if (glideSteps > 0) glideSteps--;

    if (!finished && level != 0.0f) {
      silence = 0;
    } else if (++silence > kSilenceSamples) {
      active = false;
      return 1;
    }

    if (glideSteps > 0) {
      period = static_cast<float>(period * glideFactor);
      basePeriod = static_cast<float>(basePeriod * glideFactor);
    }
    if (samples >= d.vibratoDelay) {
      if (d.vibratoAmount > 0.0f) {
        vibratoPhase += d.vibratoStep;
        if (vibratoPhase >= kTwoPi) vibratoPhase -= kTwoPi;
        // m is not reset inside the loop, so the cosine terms of successive samples add up within
        // one call; each call starts again from drift.
        m = m + std::cos(static_cast<double>(vibratoPhase)) * d.vibratoAmount * d.vibratoStep * 0.01f;
      }
      basePeriod = LimitPeriod(static_cast<float>(basePeriod * m));
      period = LimitPeriod(static_cast<float>(period * m));
    }

    if (tick) {
      step++;
      // Past the last step the sequence wraps to 0, or without looping stays on the last step:
      // with last 2, step 3 becomes 0 or 2.
      if (step > last) step = loop ? 0 : std::min(step - 1, last);
      if (step < 0) step = 0;
      if (!gate) phase = 0.0f;
      const int32_t v = p.steps[step];
      if (v == kStepEnd) {
        // The end step closes the gate only at the next cycle wrap, so the current cycle plays
        // out.
        if (gate) endPending = true;
      } else {
        gate = true;
        period = SemitoneRatio(v) * basePeriod;
      }
      p.current = step;
    }

    if (!releasing) {
      e1 += d.envelopeStep;
      // Passing the loop end jumps back by end minus start: with the defaults 1 and 0.95, 1.01
      // becomes 0.96.
      if (e1 > loopEnd[0]) e1 -= loopBack[0];
      e2 += d.envelopeStep;
      if (e2 > loopEnd[1]) e2 -= loopBack[1];
    } else {
      e1 += d.releaseStep;
      // Released, the volume envelope reaching 1 ends the note and starts the silence countdown.
      if (e1 >= 1.0f) {
        e1 = 1.0f;
        gate = false;
        finished = true;
      }
      e2 += d.releaseStep;
      if (e2 > 1.0f) e2 = 1.0f;
    }
    p.position[0] = e1;
    p.position[1] = e2;

    const float amp = e1 < 1.0f ? CurvePoint(p.curve[0][EnvelopeIndex(e1)]) : 0.0f;
    const float widthSource = 1.0f - (1.0f - CurvePoint(p.curve[1][EnvelopeIndex(e2)])) * (1.0f - widthOffset);

    if (period > 0.0f) phase += 1.0f / period;
    if (phase >= 1.0f) {
      if (endPending) {
        endPending = false;
        gate = false;
      }
      phase -= 1.0f;
      if (phase >= 1.0f) phase -= std::floor(phase);  // a period below one sample
      width = widthSource;
      // The width is latched once per cycle; width 0.5 gives 170 - 85 = 85 points, width 0 all
      // 170, width 1 is raised to the minimum of 2.
      tableSize = std::clamp(170 - static_cast<int32_t>(RoundHalfEven(KnobValue(170.0f * width, -170.0f, 170.0f))), 2, 170);
      p.widthValue = width;
      p.zero152 = 0.0f;
    }
    before = previous;
    previous = phase;

    float out = 0.0f;
    if (gate && level > 0.0f) {
      // Points at the last tableSize entries of the 256-point wave, e.g. from index 171 for 85
      // points.
      const float* table = wave + (kChipCurvePoints - tableSize);
      if (!delta) {
        out = TableAA(before, previous, table, tableSize) * level * amp;
      } else {
        const float L = static_cast<float>(deltaLevel) * 0.0625f;
        // The converter clock runs at 103.41254 / period per sample; each clock moves the level
        // one step toward the sample, so the output ranges -1.0 to 0.9375.
        deltaClock += 103.41254f / period;
        if (deltaClock >= 1.0f) {
          deltaClock -= 1.0f;
          const float s = TableAA(before, previous, table, tableSize) * level * amp;
          deltaLevel += s > L ? 1 : -1;
          deltaLevel = std::clamp(deltaLevel, -16, 15);
          out = static_cast<float>(deltaLevel) * 0.0625f;
        } else {
          out = L;
        }
      }
      p.position[2] = (static_cast<float>(170 - tableSize) + static_cast<float>(tableSize) * previous) * 0.005882353f;
    }

    if (smoothing) {
      // The smoothed output follows the target through a rate term limited to 0.5 per sample.
      dy = dy + (out - (y + 3.0f * dy)) * 0.05f;
      dy = std::clamp(dy, -0.5f, 0.5f);
      out = y + dy;
    } else {
      dy = 0.0f;
    }
    y = out;

    left[i] += out * velocity;
    if (samples < INT32_MAX) samples++;
  }
  return 1;
}

// ---- instrument ----

namespace {
// Offset and count of every float field in the block: 4 from level, 778 from the curves (768
// points, nine loop and position values, tick rate), 7 from vibrato delay, and portamento.
const FloatSpan kChipFloats[] = {{136, 4}, {156, 778}, {3272, 7}, {3304, 1}};
const int32_t kChipLengths[] = {kChipSectionLength, kChipOldSectionLength};
}  // namespace

Chip::Chip() : Instrument("chip") {
  // Every voice points at the one parameter block, so knob edits reach all of them.
  for (int32_t i = 0; i < kChipVoices; ++i) voices[i] = new (std::nothrow) ChipVoice(&params);
  voiceCount = kChipVoices;
}

void Chip::ApplyVoiceCount() { voiceCount = params.mono ? 1 : kChipVoices; }

bool Chip::Save(FILE* file) { return SaveBlockSection(*this, file, &params, sizeof params); }

bool Chip::Load(FILE* file) {
  bool ok = LoadBlockSection(*this, file, kChipLengths, 2, &params, sizeof params, kChipFloats, 4);
  // Run even when loading fails, so the voice count matches whatever mono flag the block now
  // holds.
  ApplyVoiceCount();
  return ok;
}

Instrument* CreateChip() { return new (std::nothrow) Chip(); }
