// protobass: wave tables, whole-hertz pitch, the cutoff lift, the silent start of each cycle's
// burst, attack / release / retrigger envelopes (measured against an untouched twin voice),
// slides, the file section and extreme knob values.
#include "synth/protobass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "tests/synth/voice_render.h"

namespace {

class ProtobassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTempoDivisor(44);
    inst = std::make_unique<Protobass>();
  }
  ProtobassVoice& Voice0() { return *static_cast<ProtobassVoice*>(inst->voices[0]); }
  // Idle render first, as the mixer does every sub-block, so c, res and q track the knobs.
  void Idle(ProtobassVoice& v) { RenderVoiceSamples(v, 1); }
  // Counts new cycles (cycle samples back to 0) over n single-sample renders.
  int32_t CountCycles(ProtobassVoice& v, int32_t n) {
    int32_t cycles = 0;
    for (int32_t i = 0; i < n; ++i) {
      RenderVoiceSamples(v, 1);
      if (v.cycleSamples == 0) cycles++;
    }
    return cycles;
  }
  std::unique_ptr<Protobass> inst;
};

TEST_F(ProtobassTest, TablesArePeakNormalisedWithZeroEdgesAndW4Rotated) {
  const ProtobassTables& t = inst->tables;
  const int32_t edge[4] = {16, 16, 24, 32};  // a of W0..W3
  for (int32_t w = 0; w < 5; ++w) {
    float peak = 0.0f;
    for (float v : t.w[w]) peak = std::fmax(peak, v);
    EXPECT_NEAR(peak, 1.0f, 1e-6f) << "W" << w;
  }
  for (int32_t w = 0; w < 4; ++w) {
    for (int32_t i = 0; i < edge[w]; ++i) {
      EXPECT_EQ(t.w[w][i], 0.0f) << "W" << w << " at " << i;
      EXPECT_EQ(t.w[w][kProtobassTableSize - 1 - i], 0.0f) << "W" << w;
    }
  }
  // W4's zero edges (64 at each end) sit together after the rotation by 400: 3632..3759.
  for (int32_t k = 3632; k < 3760; ++k) EXPECT_EQ(t.w[4][k], 0.0f) << k;
  EXPECT_GT(t.w[4][3631], 0.0f);
  EXPECT_GT(t.w[4][3760], 0.0f);
  EXPECT_GT(t.w[4][0], 0.0f);
  // W0 decays from its start; W1 rises before it decays.
  EXPECT_GT(t.w[0][100], t.w[0][2000]);
  EXPECT_LT(t.w[1][20], t.w[1][300]);
}

TEST_F(ProtobassTest, PitchIsWholeHertz) {
  struct Case {
    int32_t note;
    int32_t hertz;
  } cases[] = {{57, 440}, {24, 65}, {36, 131}, {12, 33}};
  for (const Case& c : cases) {
    inst = std::make_unique<Protobass>();
    ProtobassVoice& v = Voice0();
    Idle(v);
    v.NoteOn(c.note, 1.0f);
    EXPECT_EQ(v.target, c.hertz) << "note " << c.note;
    RenderVoiceSamples(v, 1);  // the note's first sample starts a cycle
    // Five seconds of single-sample renders: the phase wraps once per cycle (65.4 Hz would give 327).
    EXPECT_NEAR(CountCycles(v, 5 * 44100), 5 * c.hertz, 1) << "note " << c.note;
  }
  // 440 Hz advances the phase by 40.87 positions per sample.
  inst = std::make_unique<Protobass>();
  ProtobassVoice& v = Voice0();
  v.NoteOn(57, 1.0f);
  RenderVoiceSamples(v, 1);
  EXPECT_NEAR(v.phase, 40.867f, 0.001f);
}

TEST_F(ProtobassTest, OutputRepeatsEveryCycle) {
  ProtobassVoice& v = Voice0();
  Idle(v);
  v.NoteOn(57, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 40000);
  ASSERT_TRUE(AllFinite(s));
  // After the lift has fallen (25000 samples), one cycle (100.2 samples) later the wave is nearly
  // the same, and clearly not half a cycle later.
  double same = 0, half = 0, energy = 0;
  for (size_t i = 30000; i < 39000; ++i) {
    same += std::fabs(s[i] - s[i + 100]);
    half += std::fabs(s[i] - s[i + 50]);
    energy += std::fabs(s[i] - 0.35f);
  }
  EXPECT_GT(energy, 100.0);
  EXPECT_LT(same, half * 0.25);
}

TEST_F(ProtobassTest, CutoffLiftStartsAtEnvmodAndFallsOverDecay) {
  ProtobassVoice& v = Voice0();
  Idle(v);
  EXPECT_FLOAT_EQ(v.c, 100.0f);  // base 0 + 200 * 0.5
  EXPECT_FLOAT_EQ(v.q, 1.0f);
  v.NoteOn(57, 1.0f);
  RenderVoiceSamples(v, 12500);
  // k = 0.2^2 * 12500 * 0.001 = 0.5; c = 100 * (1 - 0.5^0.5)
  EXPECT_NEAR(v.c, 100.0f * (1.0f - std::sqrt(0.5f)), 0.05f);
  RenderVoiceSamples(v, 12500);
  EXPECT_NEAR(v.c, 0.0f, 1e-6f);  // k reached 1 at 25000 samples

  // The base follows the cutoff knob with a one-pole factor of 0.001 per sample.
  inst->params.cutoff = 1.0f;
  RenderVoiceSamples(v, 1000);
  EXPECT_NEAR(v.base, 512.0f * (1.0f - std::pow(0.999f, 1000.0f)), 0.5f);
}

TEST_F(ProtobassTest, FirstFifteenSamplesOfEveryCycleCarryNoBurst) {
  ProtobassVoice& v = Voice0();
  Idle(v);
  v.NoteOn(45, 1.0f);
  int32_t cycles = 0;
  for (int32_t i = 0; i < 20000; ++i) {
    RenderVoiceSamples(v, 1);
    if (v.cycleSamples == 0) cycles++;
    if (v.cycleSamples <= 13) {
      EXPECT_LT(v.ringPhase, 0.0f) << "sample " << i;
    } else if (v.cycleSamples == 14) {
      EXPECT_LT(v.ringPhase, 0.01f);  // at most float dust: 1 - cos(0.01) is below 0.0001
    } else {
      EXPECT_GT(v.ringPhase, 0.0f) << "sample " << i;
    }
  }
  EXPECT_GT(cycles, 90);
}

TEST_F(ProtobassTest, AttackRisesLinearlyOver300Samples) {
  ProtobassVoice& a = Voice0();
  Idle(a);
  a.NoteOn(40, 0.8f);
  std::vector<float> firstA = RenderVoiceSamples(a, 1);
  ProtobassVoice b = a;  // the same voice with its attack already over
  b.attack = 300;
  EXPECT_LT(std::fabs(firstA[0]), 0.02f);
  std::vector<float> sa = RenderVoiceSamples(a, 600);
  std::vector<float> sb = RenderVoiceSamples(b, 600);
  for (int32_t j = 0; j < 600; ++j) {
    float gain = j < 298 ? static_cast<float>(j + 2) / 300.0f : 1.0f;
    ASSERT_NEAR(sa[j], sb[j] * gain, 1e-5f + 1e-5f * std::fabs(sb[j])) << "sample " << j + 1;
  }
}

TEST_F(ProtobassTest, ReleaseFadesExponentiallyAndEndsAfter3000Samples) {
  ProtobassVoice& a = Voice0();
  Idle(a);
  a.NoteOn(40, 1.0f);
  RenderVoiceSamples(a, 2000);
  ProtobassVoice b = a;  // keeps sounding
  a.NoteOff();
  EXPECT_EQ(a.note, -1);
  std::vector<float> sa = RenderVoiceSamples(a, 3100);
  std::vector<float> sb = RenderVoiceSamples(b, 3100);
  for (int32_t j = 0; j < 3000; ++j)
    ASSERT_NEAR(sa[j], sb[j] * std::exp(-0.001 * (j + 1)), 1e-5 + 1e-5 * std::fabs(sb[j])) << j;
  for (int32_t j = 3000; j < 3100; ++j) ASSERT_EQ(sa[j], 0.0f) << j;
  EXPECT_FALSE(a.active);
  EXPECT_TRUE(b.active);
  int32_t result = -1;
  RenderVoiceSamples(a, 16, &result);
  EXPECT_EQ(result, 0);  // an idle voice writes nothing
}

TEST_F(ProtobassTest, RetriggerFadesOldNoteThenRestartsAtNewPitch) {
  ProtobassVoice& a = Voice0();
  Idle(a);
  a.NoteOn(45, 1.0f);
  RenderVoiceSamples(a, 3000);
  ProtobassVoice b = a;  // keeps the old note
  a.NoteOn(57, 1.0f);
  std::vector<float> sa = RenderVoiceSamples(a, 500);
  std::vector<float> sb = RenderVoiceSamples(b, 500);
  for (int32_t j = 0; j < 500; ++j)
    ASSERT_NEAR(sa[j], sb[j] * std::exp(-0.005 * (j + 1)), 1e-5 + 1e-5 * std::fabs(sb[j])) << j;
  // The new note starts with the phase at 0 and a fresh attack.
  EXPECT_EQ(a.frequency, 440);
  EXPECT_EQ(a.phase, 0.0f);
  EXPECT_EQ(a.attack, 1);
  EXPECT_EQ(a.retrigger, 0);
  std::vector<float> next = RenderVoiceSamples(a, 1);
  EXPECT_LT(std::fabs(next[0]), 0.02f);
  EXPECT_NEAR(CountCycles(a, 44100), 440, 1);
}

TEST_F(ProtobassTest, SlideGlidesToTheNoteAndZeroLengthJumps) {
  ProtobassVoice& v = Voice0();
  Idle(v);
  v.NoteOn(45, 1.0f);
  RenderVoiceSamples(v, 100);
  ASSERT_EQ(v.frequency, 220);
  v.Slide(57, 1000);
  std::vector<float> mid = RenderVoiceSamples(v, 500);
  EXPECT_GT(v.frequency, 280);
  EXPECT_LT(v.frequency, 340);
  RenderVoiceSamples(v, 501);
  EXPECT_NEAR(v.frequency, 440, 1);
  EXPECT_EQ(v.slideSteps, 0);

  v.Slide(45, 0);  // no length: one step, no division by zero
  std::vector<float> s = RenderVoiceSamples(v, 2000);
  EXPECT_EQ(v.frequency, 220);
  EXPECT_TRUE(AllFinite(s));

  // Through the instrument: a slide of length 0 after 10 time units.
  inst = std::make_unique<Protobass>();
  inst->PlayNote(45, 1.0f, 10, 57, 0);
  std::vector<float> out = RenderInstrument(*inst, 20);
  EXPECT_TRUE(AllFinite(out));
  EXPECT_EQ(Voice0().frequency, 440);
}

TEST_F(ProtobassTest, SectionRoundTripsAndOtherLengthsAreRefused) {
  inst->params = {0.25f, 0.5f, 0.75f, 0.125f, 1.0f, {}};
  snprintf(inst->instanceName, sizeof inst->instanceName, "%s", "lowend");
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(inst->Save(f));
  EXPECT_EQ(ftell(f), 64 + 4 + kProtobassSectionLength);
  // An unknown version (length 100), then the good section again.
  char name[64] = "protobass";
  int32_t badLength = 100;
  char junk[100] = {};
  fwrite(name, 1, 64, f);
  fwrite(&badLength, 4, 1, f);
  fwrite(junk, 1, sizeof junk, f);
  ASSERT_TRUE(inst->Save(f));
  rewind(f);

  Gearstack slot;
  ASSERT_TRUE(LoadInstrument(slot, f));
  auto* loaded = dynamic_cast<Protobass*>(slot.instrument);
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(loaded->instanceName, "lowend");
  EXPECT_EQ(loaded->params.cutoff, 0.25f);
  EXPECT_EQ(loaded->params.resonance, 0.5f);
  EXPECT_EQ(loaded->params.envmod, 0.75f);
  EXPECT_EQ(loaded->params.decay, 0.125f);
  EXPECT_EQ(loaded->params.envshape, 1.0f);
  EXPECT_EQ(loaded->voiceCount, kProtobassVoices);

  EXPECT_FALSE(LoadInstrument(slot, f));  // refused, body skipped, defaults kept
  loaded = dynamic_cast<Protobass*>(slot.instrument);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->params.cutoff, 0.0f);
  EXPECT_EQ(loaded->params.resonance, 1.0f);

  EXPECT_TRUE(LoadInstrument(slot, f));  // still in step with the file
  EXPECT_EQ(static_cast<Protobass*>(slot.instrument)->params.envmod, 0.75f);
  ClearGearstack(slot);
  fclose(f);
}

TEST_F(ProtobassTest, ExtremeKnobValuesNeverRenderNaNOrInfinity) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {std::nanf(""), inf, -inf, 1e30f, -1e30f, 2.0f, -1.0f, 0.0f, 1.0f};
  for (float x : values) {
    for (int32_t which = 0; which < 6; ++which) {
      inst = std::make_unique<Protobass>();
      float* knobs = &inst->params.cutoff;
      for (int32_t k = 0; k < 5; ++k)
        if (which == 5 || which == k) knobs[k] = x;
      inst->PlayNote(0, 1.0f, 40, 119, 3);
      inst->PlayNote(119, 1.0f, 200, 0, 1);
      inst->PlayNote(57, x, -1, 0, -1);  // the velocity too
      std::vector<float> out = RenderInstrument(*inst, 60);
      ASSERT_TRUE(AllFinite(out)) << "value " << x << " knob " << which;
    }
  }
}

}  // namespace
