// xnes: defaults, the four-channel voice (step clock, sequences, envelopes, duty, noise, glide,
// vibrato, mono arpeggio, normal and stepped output) and the instrument's file section.
#include "synth/xnes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr float kTwoPi = 6.2831855f;
// NoteOn sets the tick counter to this so the first rendered sample always ticks: the longest tick
// length DeriveChipValues can give is rint(0.9³ × 22050) = 16074 samples.
constexpr int32_t kForcedTick = 100000;  // tick counter after NoteOn: the next sample ticks
// In mono mode, a held list that has been kept for this many rendered samples is dropped by the
// next NoteOn, and that note is not added to it.
constexpr int32_t kHeldListWindow = 1000;

// Rounds to the nearest sixteenth, ties to even: 0.53 × 16 = 8.48 rounds to 8, giving 0.5.
float StepQuantised(float v) { return RoundHalfEven(v * 16.0f) / 16.0f; }
}  // namespace

XnesParams::XnesParams() {
  // Zeroing the whole block first also clears the padding bytes, so a saved default block has
  // known contents.
  memset(static_cast<void*>(this), 0, sizeof *this);
  for (XnesSequence& s : sequence) {
    // Steps 0..2 are offset 0 and the rest end markers; with length 2 (last index used), the three
    // zero steps are the whole sequence.
    for (int32_t i = 0; i < kSequenceSteps; ++i) s.steps[i] = i < 3 ? 0 : kStepEnd;
    s.length = 2;
    s.current = -1;
  }
  // Only channel 0 sounds in a new instrument.
  level[0] = 1.0f;
  for (float& u : unused576) u = 0.5f;
  for (int32_t c = 0; c < kXnesCurves; ++c)
    for (float& v : curve[c]) v = c < 4 ? 1.0f : 0.0f;
  for (float& v : loopEnd) v = 1.0f;
  // With end 1 and start 0.95, an envelope passing 1 jumps back by 0.05, so the last 5% of the
  // curve repeats while the note is held.
  for (float& v : loopStart) v = 0.95f;
  tickRate = 0.75f;
  loopSequences = 1;
  stepped = 0;
  vibratoDelay = 0.0f;
  drift = 0.5f;
  vibratoDepth = 0.0f;
  vibratoSpeed = 0.35f;
  envelopeSpeed = 1.0f;
  releaseSpeed = 1.0f;
  unused4776 = 0.5f;
  mono = 0;
  portamento = 0.0f;
  unused4788 = 0;
}

// ---- voice ----

XnesVoice::XnesVoice(XnesParams* p) : par(p) {
  params = p;
  note = -1;
  for (float& v : noise) v = static_cast<float>(rand() % 17) * 0.125f - 1.0f;
}

void XnesVoice::NoteOn(int32_t n, float v) {
  const XnesParams& p = *par;
  active = true;
  velocity = BoundedVelocity(v);
  int32_t k = 0;
  while (k < kXnesChannels && !(KnobValue(p.level[k], 0.0f, 1.0f) > 0.0f)) ++k;
  const float f = NoteFrequency(n);
  const float period = 44100.0f / f;
  const float portamento = KnobValue(p.portamento, 0.0f, 1.0f);
  bool glide = false;
  // A glide needs mono mode, portamento above 0.01, a channel with level above 0 and a period left
  // by an earlier note; 0.5 portamento glides over rint(0.5 × 20000) = 10000 samples.
  if (p.mono && portamento > 0.01f && k < kXnesChannels && ch[k].basePeriod > 0.0f) {
    int32_t length = static_cast<int32_t>(std::nearbyint(portamento * 20000.0f));
    glideFactor = GlideFactor(ch[k].basePeriod, period, length, &glideSteps);
    glide = true;
  } else {
    glideSteps = 0;
    glideFactor = 1.0;
  }
  for (XnesChannel& c : ch) {
    if (!glide) c.basePeriod = period;
    // A gliding channel keeps its period and envelope, except one that was releasing, which
    // restarts from zero phase and envelope; step -1 makes the forced first tick land on step 0.
    if (!glide || c.releasing) {
      if (c.releasing) c.phase = c.previous = c.before = 0.0f;
      c.e1 = c.e2 = 0.0f;
      c.releasing = false;
      c.step = -1;
    }
    c.endPending = false;
  }
  vibratoPhase = 0.0f;
  tickCounter = kForcedTick;
  samples = 0;
  if (p.mono) {
    if (heldTimer >= kHeldListWindow) {
      heldCount = 0;
      heldTimer = 0;
    } else if (heldCount < kXnesHeldNotes) {  // a ninth note joins no arpeggio
      held[heldCount++] = n;
      // Sorted ascending, so the arpeggio runs from the lowest held note up.
      std::sort(held, held + heldCount);
    }
  }
}

void XnesVoice::NoteOff() {
  // Clearing the held list stops the mono arpeggio; the channels then run their release envelopes.
  for (XnesChannel& c : ch) c.releasing = true;
  heldCount = 0;
  heldTimer = 0;
}

void XnesVoice::Slide(int32_t n, int32_t length) {
  if (!active) return;
  const XnesParams& p = *par;
  int32_t k = 0;
  while (k < kXnesChannels && !(KnobValue(p.level[k], 0.0f, 1.0f) > 0.0f && ch[k].basePeriod > 0.0f)) ++k;
  if (k == kXnesChannels) return;
  glideFactor = GlideFactor(ch[k].basePeriod, 44100.0f / NoteFrequency(n), length, &glideSteps);
}

int32_t XnesVoice::Render(SampleBlock& block, int32_t n) {
  if (!active) return 0;
  XnesParams& p = *par;
  const ChipDerived d = DeriveChipValues({p.tickRate, p.drift, p.envelopeSpeed, p.releaseSpeed,
                                          p.vibratoDelay, p.vibratoSpeed, p.vibratoDepth});
  // m starts from the drift factor on each call, and the vibrato terms of every sample after the
  // delay add up in it within the call.
  double m = d.drift;

  float level[kXnesChannels];
  for (int32_t k = 0; k < kXnesChannels; ++k) level[k] = KnobValue(p.level[k], 0.0f, 1.0f);
  const float dutyOffset[2] = {KnobValue(p.dutyOffset[0], 0.0f, 1.0f), KnobValue(p.dutyOffset[1], 0.0f, 1.0f)};
  float loopEnd[kXnesCurves], loopBack[kXnesCurves];
  for (int32_t c = 0; c < kXnesCurves; ++c) {
    loopEnd[c] = KnobValue(p.loopEnd[c], 0.0f, 1.0f);
    // The distance an envelope jumps back when it passes its loop end.
    loopBack[c] = loopEnd[c] - KnobValue(p.loopStart[c], 0.0f, 1.0f);
  }
  const bool loop = p.loopSequences != 0;
  const bool stepped = p.stepped != 0;
  const float* triangle = TriangleTable();
  float* left = block.left;

  for (int32_t i = 0; i < n; ++i) {
    bool tick = false;
    if (++tickCounter >= d.tickLength) {
      tickCounter = 0;
      tick = true;
    }
    if (glideSteps > 0) glideSteps--;
    if (heldCount > 0 && heldTimer < INT32_MAX) heldTimer++;
    const bool afterDelay = samples >= d.vibratoDelay;
    if (afterDelay && d.vibratoAmount > 0.0f) {
      vibratoPhase += d.vibratoStep;
      if (vibratoPhase >= kTwoPi) vibratoPhase -= kTwoPi;
      m = m + std::cos(static_cast<double>(vibratoPhase)) * d.vibratoAmount * d.vibratoStep * 0.01f;
    }

    int32_t silent = 0;
    float amp[kXnesChannels] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t k = 0; k < kXnesChannels; ++k) {
      XnesChannel& c = ch[k];
      if (level[k] == 0.0f) {
        silent++;
        continue;
      }
      // Gliding both period and base period keeps later sequence steps relative to the gliding
      // note.
      if (glideSteps > 0) {
        c.period = static_cast<float>(c.period * glideFactor);
        c.basePeriod = static_cast<float>(c.basePeriod * glideFactor);
      }
      if (afterDelay) {
        c.basePeriod = LimitPeriod(static_cast<float>(c.basePeriod * m));
        c.period = LimitPeriod(static_cast<float>(c.period * m));
      }
      if (tick) {
        c.step++;
        // With two or more held notes in mono mode, each tick moves to the next held note instead
        // of the channel's sequence; without looping it stays on the highest.
        if (heldCount > 1) {
          if (c.step >= heldCount) c.step = loop ? 0 : std::min(c.step - 1, heldCount - 1);
          if (c.step < 0) c.step = 0;
          // The phase restarts only when the gate was closed, so a sounding channel changes pitch
          // without a jump.
          if (!c.gate) c.phase = 0.0f;
          c.gate = true;
          c.period = 44100.0f / NoteFrequency(held[c.step]);
        } else {
          XnesSequence& s = p.sequence[k];
          // The last step used, kept inside the 32 steps whatever the file says.
          const int32_t last = std::clamp(s.length, 0, kSequenceSteps - 1);
          // With length 2 the steps run 0, 1, 2, then 0 again when looping; otherwise min(3 − 1,
          // 2) = 2 holds the last step.
          if (c.step > last) c.step = loop ? 0 : std::min(c.step - 1, last);
          if (c.step < 0) c.step = 0;
          if (!c.gate) c.phase = 0.0f;
          const int32_t v = s.steps[c.step];
          // An end step lets a sounding channel finish its cycle before closing the gate; a closed
          // gate stays closed.
          if (v == kStepEnd) {
            if (c.gate) c.endPending = true;
          } else {
            c.gate = true;
            c.period = SemitoneRatio(v) * c.basePeriod;
          }
          s.current = c.step;
        }
      }

      float dutySource = 0.0f;
      if (!c.releasing) {
        c.e1 += d.envelopeStep;
        if (c.e1 > loopEnd[k]) c.e1 -= loopBack[k];
        if (k < 2) {
          c.e2 += d.envelopeStep;
          if (c.e2 > loopEnd[4 + k]) c.e2 -= loopBack[4 + k];
        }
      } else {
        c.e1 += d.releaseStep;
        // A released envelope stops at 1, closes the gate and counts the channel as silent on
        // every later sample.
        if (c.e1 >= 1.0f) {
          c.e1 = 1.0f;
          c.gate = false;
          silent++;
        }
        if (k < 2) {
          c.e2 += d.releaseStep;
          if (c.e2 > 1.0f) c.e2 = 1.0f;
        }
      }
      p.position[k] = c.e1;
      if (k < 2) p.position[4 + k] = c.e2;

      amp[k] = c.e1 < 1.0f ? CurvePoint(p.curve[k][EnvelopeIndex(c.e1)]) : 0.0f;
      if (k < 2)
        dutySource = 1.0f - (1.0f - CurvePoint(p.curve[4 + k][EnvelopeIndex(c.e2)])) * (1.0f - dutyOffset[k]);

      if (c.period > 0.0f) c.phase += 1.0f / c.period;
      if (c.phase >= 1.0f) {
        if (c.endPending) {
          c.endPending = false;
          c.gate = false;
        }
        c.phase -= 1.0f;
        if (c.phase >= 1.0f) c.phase -= std::floor(c.phase);  // a period below one sample
        // Duty changes only at a cycle boundary, so one pulse cycle keeps one width.
        if (k < 2) c.duty = (std::sqrt(std::max(dutySource, 0.0f)) + 1.0f) * 0.5f;
        if (k == 3)
          for (float& v : noise) v = static_cast<float>((rand() % 2) * 2 - 1);
      }
      // The phases of the last two samples are the interval the band-limited averages are taken
      // over.
      c.before = c.previous;
      c.previous = c.phase;
    }
    if (silent == kXnesChannels) active = false;  // this sample is still produced

    float out = 0.0f;
    for (int32_t k = 0; k < 2; ++k) {
      const XnesChannel& c = ch[k];
      if (!c.gate || !(level[k] > 0.0f)) continue;
      if (!stepped) {
        out += PulseAA(c.before, c.previous, c.duty) * level[k] * amp[k];
      } else {
        const float vol = StepQuantised(amp[k] * level[k]);
        // Duty 0.5..1 maps to q: 0.5 gives rint(−0.96) = −1 (half duty), 0.854 gives rint(1.16) =
        // 1 (quarter), 1.0 gives rint(2.04) = 2 (eighth).
        const int32_t q = static_cast<int32_t>(RoundHalfEven((c.duty - 0.66f) * 6.0f));
        const float duty = q == 1 ? 0.25f : (q == 2 ? 0.125f : 0.5f);
        out += PulseAA(c.before, c.previous, duty) * vol;
      }
    }
    if (ch[2].gate && level[2] > 0.0f) {
      const float t = TableAA(ch[2].before, ch[2].previous, triangle, 32);
      // In stepped mode the triangle plays at a fixed half amplitude, ignoring level and envelope.
      out += stepped ? t * 0.5f : t * level[2] * amp[2];
    }
    if (ch[3].gate && level[3] > 0.0f) {
      const float t = TableAA(ch[3].before, ch[3].previous, noise, 16);
      out += stepped ? t * StepQuantised(amp[3] * level[3]) : t * level[3] * amp[3];
    }
    // Only the left buffer is written; the voice is mono.
    left[i] += out * velocity;
    if (samples < INT32_MAX) samples++;
  }
  return 1;
}

// ---- instrument ----

namespace {
// The float regions of the block: level through tick rate (544 + 1051 × 4 = 4748), the seven
// floats from vibrato delay, and portamento.
const FloatSpan kXnesFloats[] = {{544, 1051}, {4752, 7}, {4784, 1}};
const int32_t kXnesLengths[] = {kXnesSectionLength, kXnesOldSectionLength};
}  // namespace

Xnes::Xnes() : Instrument("xnes") {
  for (int32_t i = 0; i < kXnesVoices; ++i) voices[i] = new (std::nothrow) XnesVoice(&params);
  voiceCount = kXnesVoices;
}

// Called after every load, so the voice count follows the loaded mono byte.
void Xnes::ApplyVoiceCount() { voiceCount = params.mono ? 1 : kXnesVoices; }

bool Xnes::Save(FILE* file) { return SaveBlockSection(*this, file, &params, sizeof params); }

bool Xnes::Load(FILE* file) {
  bool ok = LoadBlockSection(*this, file, kXnesLengths, 2, &params, sizeof params, kXnesFloats, 3);
  ApplyVoiceCount();
  return ok;
}

Instrument* CreateXnes() { return new (std::nothrow) Xnes(); }
