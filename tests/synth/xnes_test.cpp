// xnes: pitch and duty of the default square, the step clock and its sequences, step ends,
// stepped mode, the mono arpeggio, level-0 channels, noise, envelopes, release, glides, the
// band-limiting averages, derived values, the file section and hostile parameter blocks.
#include "synth/xnes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "tests/synth/voice_render.h"

namespace {

class XnesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTempoDivisor(44);
    srand(7);
    inst = std::make_unique<Xnes>();
  }
  XnesVoice& Voice0() { return *static_cast<XnesVoice*>(inst->voices[0]); }
  XnesParams& P() { return inst->params; }
  std::unique_ptr<Xnes> inst;
};

double FractionBelow(const std::vector<float>& s, size_t from, size_t to, float level) {
  size_t count = 0;
  for (size_t i = from; i < to; ++i) count += s[i] < level;
  return static_cast<double>(count) / static_cast<double>(to - from);
}

TEST(XnesShared, DerivedValuesFromTheKnobs) {
  struct Case {
    float rate;
    int32_t tick;
  } cases[] = {{0.75f, 1548}, {0.0f, 16074}, {1.0f, 345}};
  for (const Case& c : cases) {
    ChipDerived d = DeriveChipValues({c.rate, 0.5f, 1.0f, 1.0f, 0.0f, 0.35f, 0.0f});
    EXPECT_EQ(d.tickLength, c.tick) << c.rate;
    EXPECT_EQ(d.drift, 1.0);
    EXPECT_FLOAT_EQ(d.envelopeStep, 0.0005f);
    EXPECT_EQ(d.vibratoDelay, 0);
    EXPECT_FLOAT_EQ(d.vibratoStep, 0.55f * 0.55f * 0.003f);
    EXPECT_EQ(d.vibratoAmount, 0.0f);
  }
  ChipDerived d = DeriveChipValues({0.75f, 1.0f, 0.5f, 0.25f, 0.5f, 0.0f, 0.5f});
  EXPECT_DOUBLE_EQ(d.drift, 0.999);
  EXPECT_FLOAT_EQ(d.envelopeStep, 0.000125f);
  EXPECT_FLOAT_EQ(d.releaseStep, 0.00003125f);
  EXPECT_EQ(d.vibratoDelay, 20000);
  EXPECT_FLOAT_EQ(d.vibratoAmount, 0.125f);
  // Knobs outside 0..1 (or not numbers) are limited first.
  ChipDerived wild = DeriveChipValues({std::nanf(""), 1e30f, -5.0f, 1e30f, 1e30f, 1e30f, 1e30f});
  EXPECT_EQ(wild.tickLength, 16074);
  EXPECT_DOUBLE_EQ(wild.drift, 0.999);
  EXPECT_EQ(wild.envelopeStep, 0.0f);
  EXPECT_EQ(wild.vibratoDelay, 80000);
}

TEST(XnesShared, SemitoneRatiosAndTriangle) {
  EXPECT_EQ(SemitoneRatio(0), 1.0f);
  // Powers of the single-precision semitone 1.0594594 (a little below 2^(1/12)).
  EXPECT_NEAR(SemitoneRatio(12), std::pow(1.0594594f, -12.0f), 1e-6f);
  EXPECT_NEAR(SemitoneRatio(12), 0.50002f, 1e-5f);
  EXPECT_NEAR(SemitoneRatio(-24), std::pow(1.0594594f, 24.0f), 1e-5f);
  EXPECT_NEAR(SemitoneRatio(1), 1.0f / 1.0594594f, 1e-6f);
  EXPECT_EQ(SemitoneRatio(1000), SemitoneRatio(24));  // clamped to the table
  EXPECT_EQ(SemitoneRatio(-1000), SemitoneRatio(-24));
  const float* t = TriangleTable();
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[8], -2.0f);
  EXPECT_EQ(t[16], 0.0f);
  EXPECT_EQ(t[24], 2.0f);
  EXPECT_EQ(t[31], 0.25f);
}

TEST(XnesShared, BandLimitedAverages) {
  struct PulseCase {
    float a, b, d, expected;
  } pulses[] = {
      {0.1f, 0.2f, 0.5f, -1.0f},  {0.6f, 0.7f, 0.5f, 1.0f},   {0.4f, 0.6f, 0.5f, 0.0f},
      {0.45f, 0.6f, 0.5f, 1.0f / 3.0f}, {0.9f, 0.1f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.5f, 1.0f},
  };
  for (const PulseCase& c : pulses) EXPECT_NEAR(PulseAA(c.a, c.b, c.d), c.expected, 1e-6f) << c.a << " " << c.b;

  const float table[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  EXPECT_FLOAT_EQ(TableAA(0.30f, 0.45f, table, 4), 2.0f);  // inside one step
  // From 0.375 (step 1, half) to 0.625 (step 2, half): the average of 2 and 3.
  EXPECT_FLOAT_EQ(TableAA(0.375f, 0.625f, table, 4), 2.5f);
  // Wrapping from 0.875 to 0.125: half of step 3 and half of step 0.
  EXPECT_FLOAT_EQ(TableAA(0.875f, 0.125f, table, 4), 2.5f);
  // A whole step in between counts fully: 0.125..0.875 -> (0.5*1 + 2 + 3 + 0.5*4) / 3.
  EXPECT_FLOAT_EQ(TableAA(0.125f, 0.875f, table, 4), 7.5f / 3.0f);
}

TEST_F(XnesTest, DefaultsPlayASquareAtTheNotePitch) {
  XnesVoice& v = Voice0();
  v.NoteOn(57, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 44100);
  ASSERT_TRUE(AllFinite(s));
  EXPECT_NEAR(MeanCrossingPeriod(s, 0, s.size()), 44100.0 / 440.0, 0.05);
  EXPECT_NEAR(FractionBelow(s, 0, s.size(), 0.0f), 0.5, 0.01);
  size_t full = 0;
  for (float x : s) full += std::fabs(x) == 1.0f;
  EXPECT_GT(full, s.size() * 95 / 100);
  EXPECT_EQ(P().sequence[0].current, 28 % 3);  // 29 ticks through steps 0..2, looping
  EXPECT_EQ(v.ch[1].step, -1);            // level-0 channels are never advanced
}

TEST_F(XnesTest, StepClockAppliesEachStepAtItsTick) {
  XnesSequence& seq = P().sequence[0];
  seq.steps[0] = 0;
  seq.steps[1] = 12;
  seq.steps[2] = -12;
  seq.length = 2;
  XnesVoice& v = Voice0();
  v.NoteOn(45, 1.0f);  // 220 Hz: period 200.45
  std::vector<int32_t> changes;
  std::vector<float> s;
  int32_t last = -2;
  for (int32_t i = 0; i < 3 * 1548 + 10; ++i) {
    s.push_back(RenderVoiceSamples(v, 1)[0]);
    if (seq.current != last) {
      changes.push_back(i);
      last = seq.current;
    }
  }
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], 0);  // the first sample after NoteOn ticks
  EXPECT_EQ(changes[1], 1548);
  EXPECT_EQ(changes[2], 2 * 1548);
  EXPECT_EQ(changes[3], 3 * 1548);  // looped back to step 0
  const double base = 44100.0 / 220.0;
  EXPECT_NEAR(MeanCrossingPeriod(s, 0, 1548), base, 0.5);
  EXPECT_NEAR(MeanCrossingPeriod(s, 1548 + 200, 2 * 1548), base / 2, 0.5);
  EXPECT_NEAR(MeanCrossingPeriod(s, 2 * 1548 + 400, 3 * 1548), base * 2, 0.5);
}

TEST_F(XnesTest, StepEndLetsTheCycleFinishThenSilences) {
  XnesSequence& seq = P().sequence[0];
  seq.steps[0] = 0;
  seq.steps[1] = kStepEnd;
  seq.length = 1;
  XnesVoice& v = Voice0();
  v.NoteOn(45, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 3 * 1548);
  // The cycle under way at the 999 tick ends within one period (200.45 samples); then silence.
  EXPECT_GT(PeakAbs(s, 1548, 1549), 0.5f);
  for (size_t i = 1548 + 202; i < 2 * 1548; ++i) ASSERT_EQ(s[i], 0.0f) << i;
  // Step 0 comes round again and reopens the gate from phase 0.
  EXPECT_GT(PeakAbs(s, 2 * 1548, 2 * 1548 + 150), 0.5f);
  EXPECT_TRUE(v.active);
}

TEST_F(XnesTest, SteppedModeQuantisesDutyAndVolume) {
  P().stepped = 1;
  for (float& x : P().curve[4]) x = 1.0f;  // duty 1.0 -> the 0.125 pulse
  for (float& x : P().curve[0]) x = 0.3f;
  P().level[0] = 0.5f;  // 0.15 -> 2/16
  XnesVoice& v = Voice0();
  v.NoteOn(45, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 20000);
  EXPECT_NEAR(FractionBelow(s, 1000, s.size(), 0.0f), 0.125, 0.01);
  EXPECT_FLOAT_EQ(PeakAbs(s, 1000, s.size()), 0.125f);

  // Normal mode plays the duty unquantised: duty 0.8 from a duty curve of 0.36.
  inst = std::make_unique<Xnes>();
  for (float& x : P().curve[4]) x = 0.36f;
  Voice0().NoteOn(45, 1.0f);
  s = RenderVoiceSamples(Voice0(), 20000);
  EXPECT_NEAR(FractionBelow(s, 1000, s.size(), 0.0f), 0.8, 0.01);
}

TEST_F(XnesTest, SteppedTriangleIgnoresLevelAndEnvelope) {
  for (int32_t mode = 0; mode < 2; ++mode) {
    inst = std::make_unique<Xnes>();
    P().level[0] = 0.0f;
    P().level[2] = 0.5f;
    for (float& x : P().curve[2]) x = 0.4f;
    P().stepped = static_cast<uint8_t>(mode);
    Voice0().NoteOn(33, 1.0f);  // 110 Hz: 12.5 samples per triangle step
    std::vector<float> s = RenderVoiceSamples(Voice0(), 8000);
    ASSERT_TRUE(AllFinite(s));
    // Triangle peak 2: stepped plays it at 0.5, normal at level x envelope = 0.2.
    EXPECT_NEAR(PeakAbs(s, 0, s.size()), mode ? 1.0f : 0.4f, 1e-5f) << "stepped " << mode;
    EXPECT_NEAR(MeanCrossingPeriod(s, 0, s.size(), 0.1f), 44100.0 / 110.0, 0.5);
  }
}

TEST_F(XnesTest, MonoModeArpeggiatesHeldNotesAscending) {
  for (int32_t loop = 0; loop < 2; ++loop) {
    inst = std::make_unique<Xnes>();
    P().mono = 1;
    P().loopSequences = static_cast<uint8_t>(loop);
    inst->ApplyVoiceCount();
    ASSERT_EQ(inst->voiceCount, 1);
    inst->PlayNote(67, 1.0f, -1, 0, -1);
    inst->PlayNote(60, 1.0f, -1, 0, -1);
    inst->PlayNote(64, 1.0f, -1, 0, -1);
    EXPECT_EQ(Voice0().heldCount, 3);
    std::vector<float> s = RenderVoiceSamples(Voice0(), 5 * 1548);
    const int32_t expected[2][5] = {{60, 64, 67, 67, 67}, {60, 64, 67, 60, 64}};
    for (int32_t k = 0; k < 5; ++k) {
      double period = MeanCrossingPeriod(s, k * 1548 + 300, (k + 1) * 1548);
      EXPECT_NEAR(period, 44100.0 / NoteFrequency(expected[loop][k]), 0.6) << "tick " << k << " loop " << loop;
    }
  }
}

TEST_F(XnesTest, MonoNotesFarApartDoNotFormAnArpeggio) {
  P().mono = 1;
  inst->ApplyVoiceCount();
  XnesVoice& v = Voice0();
  v.NoteOn(60, 1.0f);
  RenderVoiceSamples(v, 1000);
  v.NoteOn(64, 1.0f);  // the list had held notes for 1000 samples: it is emptied
  EXPECT_EQ(v.heldCount, 0);
  std::vector<float> s = RenderVoiceSamples(v, 4 * 1548);
  EXPECT_NEAR(MeanCrossingPeriod(s, 300, s.size()), 44100.0 / NoteFrequency(64), 0.3);
  // At most eight notes are held; the ninth is left out.
  v.NoteOff();
  for (int32_t k = 0; k < 9; ++k) v.NoteOn(40 + k, 1.0f);
  EXPECT_EQ(v.heldCount, kXnesHeldNotes);
  EXPECT_EQ(v.held[kXnesHeldNotes - 1], 47);
}

TEST_F(XnesTest, AllLevelsZeroEndsTheVoiceOnItsFirstSample) {
  for (float& l : P().level) l = 0.0f;
  XnesVoice& v = Voice0();
  v.NoteOn(57, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 1);
  EXPECT_FALSE(v.active);
  EXPECT_EQ(s[0], 0.0f);
  int32_t result = -1;
  RenderVoiceSamples(v, 4, &result);
  EXPECT_EQ(result, 0);
}

TEST_F(XnesTest, NoiseHoldsEachValueForASixteenthOfItsCycle) {
  P().level[0] = 0.0f;
  P().level[3] = 1.0f;
  XnesVoice& v = Voice0();
  // A fresh voice's noise table: (rand() mod 17) * 0.125 - 1.
  for (float x : v.noise) {
    float k = (x + 1.0f) / 0.125f;
    EXPECT_EQ(k, std::floor(k));
    EXPECT_GE(x, -1.0f);
    EXPECT_LE(x, 1.0f);
  }
  v.NoteOn(9, 1.0f);  // 27.5 Hz: period 1603.6, 100.2 samples per noise step
  std::vector<float> s = RenderVoiceSamples(v, 44100);
  ASSERT_TRUE(AllFinite(s));
  size_t full = 0, changes = 0, positive = 0;
  for (size_t i = 1604; i < s.size(); ++i) {
    full += std::fabs(s[i]) == 1.0f;
    positive += s[i] > 0.0f;
    changes += s[i] != s[i - 1];
  }
  const size_t n = s.size() - 1604;
  EXPECT_GT(full, n * 95 / 100);  // redrawn as +1 / -1 after the first cycle
  EXPECT_GT(positive, n / 4);
  EXPECT_LT(positive, n * 3 / 4);
  // Values change only at step edges: at most 2 changed samples per step, 16 steps per cycle.
  EXPECT_LE(changes, static_cast<size_t>(2 * 16 * 28));
  EXPECT_GT(changes, static_cast<size_t>(100));
}

TEST_F(XnesTest, VolumeEnvelopeFollowsTheDrawnCurveAndLoops) {
  for (int32_t i = 0; i < kEnvelopePoints; ++i) P().curve[0][i] = static_cast<float>(i) / 169.0f;
  P().loopStart[0] = 0.5f;
  XnesVoice& v = Voice0();
  v.NoteOn(57, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 3000);
  // e1 rises by 0.0005 per sample: the point at sample t is rint(t * 0.085).
  for (int32_t t : {200, 600, 1000, 1600}) {
    float expected = std::nearbyint(static_cast<float>(t) * 0.085f) / 169.0f;
    EXPECT_NEAR(PeakAbs(s, t - 10, t + 10), expected, 0.01f) << t;
  }
  // Past the loop end the position moves back to the loop start (amplitude about 0.5).
  EXPECT_NEAR(PeakAbs(s, 2020, 2040), 0.51f, 0.02f);
}

TEST_F(XnesTest, ReleaseEndsTheVoiceWhenTheEnvelopeReachesOne) {
  XnesVoice& v = Voice0();
  v.NoteOn(57, 1.0f);
  RenderVoiceSamples(v, 500);  // e1 = 0.25
  v.NoteOff();
  int32_t samples = 0;
  while (v.active && samples < 5000) {
    RenderVoiceSamples(v, 1);
    samples++;
  }
  EXPECT_NEAR(samples, 1500, 2);
  EXPECT_EQ(v.heldCount, 0);
}

TEST_F(XnesTest, PortamentoAndSlidesGlideAndZeroLengthJumps) {
  P().mono = 1;
  P().portamento = 0.1f;  // 2000 samples
  inst->ApplyVoiceCount();
  XnesVoice& v = Voice0();
  v.NoteOn(45, 1.0f);
  RenderVoiceSamples(v, 3000);
  v.NoteOn(57, 1.0f);
  EXPECT_EQ(v.glideSteps, 2001);
  std::vector<float> s = RenderVoiceSamples(v, 6000);
  EXPECT_NEAR(v.ch[0].basePeriod, 44100.0f / 440.0f, 0.3f);
  EXPECT_NEAR(MeanCrossingPeriod(s, 2500, 6000), 44100.0 / 440.0, 0.3);

  v.Slide(45, 0);  // a slide of no length: one exact step, no division by zero
  s = RenderVoiceSamples(v, 4000);
  ASSERT_TRUE(AllFinite(s));
  EXPECT_NEAR(v.ch[0].basePeriod, 44100.0f / NoteFrequency(45), 0.01f);

  // Through the instrument: a held note slid with length 0 after the first pass.
  inst = std::make_unique<Xnes>();
  inst->PlayNote(45, 1.0f, -1, 69, 0);
  s = RenderInstrument(*inst, 40);
  ASSERT_TRUE(AllFinite(s));
  EXPECT_NEAR(MeanCrossingPeriod(s, 2000, s.size()), 44100.0 / 880.0, 0.2);
}

TEST_F(XnesTest, VibratoStartsAfterItsDelay) {
  P().vibratoDepth = 1.0f;
  P().vibratoDelay = 0.5f;  // 20000 samples
  XnesVoice& v = Voice0();
  v.NoteOn(57, 1.0f);
  RenderVoiceSamples(v, 19990);
  const float before = v.ch[0].basePeriod;
  EXPECT_EQ(before, 44100.0f / NoteFrequency(57));
  float lo = before, hi = before;
  for (int32_t i = 0; i < 20000; ++i) {
    RenderVoiceSamples(v, 1);
    lo = std::fmin(lo, v.ch[0].basePeriod);
    hi = std::fmax(hi, v.ch[0].basePeriod);
  }
  EXPECT_LT(lo, before * 0.999f);
  EXPECT_GT(hi, before * 1.001f);
}

TEST_F(XnesTest, SectionRoundTripsOldVersionAndRefusals) {
  P().sequence[1].steps[0] = 7;
  P().level[1] = 0.25f;
  P().curve[5][169] = 0.5f;
  P().mono = 1;
  P().portamento = 0.5f;
  P().unused4788 = 9;
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(inst->Save(f));
  EXPECT_EQ(ftell(f), 64 + 4 + kXnesSectionLength);
  // The older layout: length 4852, the block without its last 4 bytes.
  const long oldStart = ftell(f);
  ASSERT_TRUE(inst->Save(f));
  fseek(f, oldStart + 64, SEEK_SET);
  int32_t oldLength = kXnesOldSectionLength;
  fwrite(&oldLength, 4, 1, f);
  fseek(f, 0, SEEK_END);
  fseek(f, -4, SEEK_CUR);  // drop the last 4 bytes by overwriting them with the next section
  const long badStart = ftell(f);
  char name[64] = "xnes";
  int32_t badLength = 4800;
  fwrite(name, 1, 64, f);
  fwrite(&badLength, 4, 1, f);
  std::vector<char> junk(4800, 0x55);
  fwrite(junk.data(), 1, junk.size(), f);
  ASSERT_TRUE(inst->Save(f));
  EXPECT_GT(badStart, oldStart);
  rewind(f);

  Gearstack slot;
  ASSERT_TRUE(LoadInstrument(slot, f));
  auto* x = dynamic_cast<Xnes*>(slot.instrument);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->params.sequence[1].steps[0], 7);
  EXPECT_EQ(x->params.level[1], 0.25f);
  EXPECT_EQ(x->params.curve[5][169], 0.5f);
  EXPECT_EQ(x->params.unused4788, 9);
  EXPECT_EQ(x->voiceCount, 1);  // mono

  ASSERT_TRUE(LoadInstrument(slot, f));  // the older version
  x = dynamic_cast<Xnes*>(slot.instrument);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->params.portamento, 0.5f);
  EXPECT_EQ(x->params.unused4788, 0);  // not in the old block: keeps its default

  EXPECT_FALSE(LoadInstrument(slot, f));  // 4800: refused and skipped
  x = dynamic_cast<Xnes*>(slot.instrument);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->voiceCount, kXnesVoices);
  EXPECT_EQ(x->params.level[1], 0.0f);

  EXPECT_TRUE(LoadInstrument(slot, f));
  ClearGearstack(slot);
  fclose(f);
}

TEST_F(XnesTest, HostileBlocksStayInRangeAndFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float floats[] = {std::nanf(""), inf, -inf, 1e30f, -1e30f, -0.5f, 2.0f};
  const int32_t ints[] = {INT_MIN, -25, -1, 25, 32, 1000, INT_MAX};
  for (int32_t round = 0; round < 7; ++round) {
    inst = std::make_unique<Xnes>();
    XnesParams& p = P();
    float* f = &p.level[0];
    const int32_t floatCount = (offsetof(XnesParams, tickRate) - offsetof(XnesParams, level)) / 4 + 1;
    for (int32_t i = 0; i < floatCount; ++i) f[i] = floats[(i + round) % 7];
    float* tail = &p.vibratoDelay;
    for (int32_t i = 0; i < 7; ++i) tail[i] = floats[(i + round) % 7];
    p.portamento = floats[round];
    for (XnesSequence& s : p.sequence) {
      for (int32_t i = 0; i < kSequenceSteps; ++i) s.steps[i] = ints[(i + round) % 7];
      s.length = ints[round];
    }
    p.stepped = static_cast<uint8_t>(round & 1);
    p.mono = static_cast<uint8_t>(round & 2);
    p.loopSequences = static_cast<uint8_t>(round & 4);
    inst->PlayNote(0, 1.0f, 30, 119, 0);
    inst->PlayNote(119, floats[round], 60, 0, 2);
    inst->PlayNote(60, 1.0f, -1, 0, -1);
    inst->PlayNote(64, 1.0f, 10, 0, -1);
    std::vector<float> out = RenderInstrument(*inst, 80);
    ASSERT_TRUE(AllFinite(out)) << "round " << round;
  }
}

}  // namespace
