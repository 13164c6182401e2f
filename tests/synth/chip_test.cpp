// chip: the default waveform and its width, the step sequence, the delta converter, smoothing,
// the silence tail after release, glides, the file section and hostile parameter blocks.
#include "synth/chip.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "tests/synth/voice_render.h"

namespace {

// Each test starts from a fresh Chip at tempo divisor 44. Tests that rebuild inst partway through
// go back through Voice0() and P(), because references taken before the rebuild point into the old
// instrument.
class ChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTempoDivisor(44);
    inst = std::make_unique<Chip>();
  }
  // Reads inst on every call, so after inst is replaced it returns the new instrument's first
  // voice, cast to ChipVoice.
  ChipVoice& Voice0() { return *static_cast<ChipVoice*>(inst->voices[0]); }
  ChipParams& P() { return inst->params; }
  std::unique_ptr<Chip> inst;
};

// Counts samples in [from, to) that lie within 1e-6 of value and divides by the span. from must be
// below to, or the result is 0/0.
double FractionNear(const std::vector<float>& s, size_t from, size_t to, float value) {
  size_t count = 0;
  for (size_t i = from; i < to; ++i) count += std::fabs(s[i] - value) < 1e-6f;
  return static_cast<double>(count) / static_cast<double>(to - from);
}

// The default table has 170 entries. Per cycle that gives 10/170 ≈ 0.059 of samples at -1, the
// same share at 0, and (145 + 5)/170 ≈ 0.88 at 1.
TEST_F(ChipTest, DefaultsPlayTheLast170PointsOfTheWaveform) {
  ChipVoice& v = Voice0();
  v.NoteOn(45, 1.0f);  // 220 Hz
  std::vector<float> s = RenderVoiceSamples(v, 20000);
  ASSERT_TRUE(AllFinite(s));
  EXPECT_EQ(v.tableSize, 170);
  // Entries 86..255: 145 of 1.0, 10 of 0, 5 of 1.0, 10 of -1.0 per cycle.
  EXPECT_NEAR(FractionNear(s, 0, s.size(), -1.0f), 10.0 / 170.0, 0.01);
  EXPECT_NEAR(FractionNear(s, 0, s.size(), 0.0f), 10.0 / 170.0, 0.01);
  // The tolerance is wider here because the 150-sample run straddles cycle boundaries.
  EXPECT_NEAR(FractionNear(s, 0, s.size(), 1.0f), 150.0 / 170.0, 0.015);
  // Only the run of -1 crosses -0.5, once going down and once coming back up per cycle, so the
  // mean crossing period is one cycle: 44100 / 220 ≈ 200.45 samples.
  EXPECT_NEAR(MeanCrossingPeriod(s, 0, s.size(), -0.5f), 44100.0 / 220.0, 0.05);
}

TEST_F(ChipTest, WidthChoosesHowMuchOfTheWaveformIsPlayed) {
  P().widthOffset = 1.0f;  // width source 1: the last two entries, both -1
  ChipVoice& v = Voice0();
  v.NoteOn(45, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 4000);
  EXPECT_EQ(v.tableSize, 2);
  // The check starts at sample 202, just past the first 200.45-sample period.
  for (size_t i = 202; i < s.size(); ++i) ASSERT_EQ(s[i], -1.0f) << i;
  // After rendering, widthValue reads back the offset of 1.
  EXPECT_EQ(P().widthValue, 1.0f);

  // Width curve 0.5: 85 entries (171..255), of which 10 are -1.
  inst = std::make_unique<Chip>();
  for (float& x : P().curve[1]) x = 0.5f;
  Voice0().NoteOn(45, 1.0f);
  s = RenderVoiceSamples(Voice0(), 20000);
  EXPECT_EQ(Voice0().tableSize, 85);
  // The first 400 samples, about two periods, are left out of the count.
  EXPECT_NEAR(FractionNear(s, 400, s.size(), -1.0f), 10.0 / 85.0, 0.01);
}

// The test treats 1548 samples as one tick. Step 1 adds 12 semitones, so after the tick the period
// halves from about 200.45 to about 100.2 samples.
TEST_F(ChipTest, StepSequenceChangesPitchAtTheTick) {
  P().steps[1] = 12;
  P().length = 1;
  ChipVoice& v = Voice0();
  v.NoteOn(45, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 2 * 1548);
  EXPECT_NEAR(MeanCrossingPeriod(s, 0, 1548, -0.5f), 44100.0 / 220.0, 0.5);
  // The 200 samples after the tick are skipped so the cycle that spans the change does not skew
  // the mean.
  EXPECT_NEAR(MeanCrossingPeriod(s, 1548 + 200, 2 * 1548, -0.5f), 44100.0 / 440.0, 0.5);
  // current is the index of the step now playing.
  EXPECT_EQ(P().current, 1);
}

TEST_F(ChipTest, DeltaModeStartsAt31AndMovesOneStepPerClock) {
  P().delta = 1;
  for (float& x : P().curve[2]) x = 1.0f;
  ChipVoice& v = Voice0();
  v.NoteOn(45, 1.0f);  // converter clock 103.41254 / 200.45 per sample
  std::vector<float> s = RenderVoiceSamples(v, 8);
  EXPECT_FLOAT_EQ(s[0], 31 * 0.0625f);  // before the first converter clock
  EXPECT_FLOAT_EQ(s[1], 15 * 0.0625f);  // 31 - 1, limited to 15
  // With every curve entry at 1 the level keeps pressing upward but stays capped at 15. One step
  // is 0.0625, so 15 gives 0.9375.
  for (int32_t i = 2; i < 8; ++i) EXPECT_FLOAT_EQ(s[i], 15 * 0.0625f);

  // With the default waveform the level walks by single steps within -16..15.
  inst = std::make_unique<Chip>();
  P().delta = 1;
  Voice0().NoteOn(45, 1.0f);
  s = RenderVoiceSamples(Voice0(), 20000);
  // The loop starts at 2 to skip the single jump from 31 to 15. The bounds are -16 × 0.0625 = -1.0
  // and 15 × 0.0625 = 0.9375.
  for (size_t i = 2; i < s.size(); ++i) {
    ASSERT_LE(std::fabs(s[i] - s[i - 1]), 0.0625f + 1e-6f) << i;
    ASSERT_GE(s[i], -1.0f);
    ASSERT_LE(s[i], 0.9375f);
  }
  EXPECT_LT(PeakAbs(s, 2, s.size()), 1.0f + 1e-6f);
}

TEST_F(ChipTest, SmoothingRingsOnceAndSettles) {
  P().smooth = 1;
  for (float& x : P().curve[2]) x = 1.0f;
  ChipVoice& v = Voice0();
  v.NoteOn(45, 1.0f);
  std::vector<float> s = RenderVoiceSamples(v, 3000);
  EXPECT_NEAR(s[0], 0.05f, 1e-6f);
  EXPECT_NEAR(s[1], 0.14f, 1e-6f);
  EXPECT_NEAR(s[2], 0.2595f, 1e-6f);
  float peak = 0.0f;
  for (float x : s) peak = std::fmax(peak, x);
  EXPECT_NEAR(peak, 1.313f, 0.005f);
  EXPECT_NEAR(s.back(), 1.0f, 1e-3f);
}

TEST_F(ChipTest, VoiceEnds501SamplesAfterItsSoundFinished) {
  ChipVoice& v = Voice0();
  v.NoteOn(45, 1.0f);
  RenderVoiceSamples(v, 100);  // e1 = 0.05
  v.NoteOff();
  int32_t samples = 0;
  // The 10000-sample cap makes a voice that never finishes fail the test instead of hanging it.
  while (!v.finished && samples < 10000) {
    RenderVoiceSamples(v, 1);
    samples++;
  }
  // 0.95 / 0.0005 = 1900 samples.
  EXPECT_NEAR(samples, 1900, 2);  // release from 0.05 to 1 at 0.0005 per sample
  int32_t tail = 0;
  while (v.active && tail < 10000) {
    RenderVoiceSamples(v, 1);
    tail++;
  }
  // finished turns true first; active stays true for exactly 501 more samples.
  EXPECT_EQ(tail, 501);

  // Level 0: inactive 501 samples after NoteOn, and silent throughout.
  inst = std::make_unique<Chip>();
  // At level 0 nothing ever sounds, so the 501-sample tail runs straight from NoteOn: the voice is
  // still active after 500 samples and inactive after the 501st.
  P().level = 0.0f;
  Voice0().NoteOn(45, 1.0f);
  std::vector<float> s = RenderVoiceSamples(Voice0(), 500);
  EXPECT_TRUE(Voice0().active);
  EXPECT_EQ(PeakAbs(s, 0, s.size()), 0.0f);
  RenderVoiceSamples(Voice0(), 1);
  EXPECT_FALSE(Voice0().active);
}

TEST_F(ChipTest, GlidesAndZeroLengthSlides) {
  P().mono = 1;
  P().portamento = 0.05f;  // 1000 samples
  // mono takes effect only through ApplyVoiceCount. With a single voice, the second NoteOn lands
  // on the same voice and glides.
  inst->ApplyVoiceCount();
  ASSERT_EQ(inst->voiceCount, 1);
  ChipVoice& v = Voice0();
  v.NoteOn(45, 1.0f);
  RenderVoiceSamples(v, 2000);
  // Note 57 is 440 Hz, an octave above the first note.
  v.NoteOn(57, 1.0f);
  // One more than the 1000 samples of portamento.
  EXPECT_EQ(v.glideSteps, 1001);
  std::vector<float> s = RenderVoiceSamples(v, 4000);
  EXPECT_NEAR(v.basePeriod, 44100.0f / 440.0f, 0.2f);
  // Measured from sample 1500, after all 1001 glide steps have passed.
  EXPECT_NEAR(MeanCrossingPeriod(s, 1500, s.size(), -0.5f), 44100.0 / 440.0, 0.3);

  inst = std::make_unique<Chip>();
  inst->PlayNote(45, 1.0f, -1, 69, 0);  // a slide of no length after the first pass
  s = RenderInstrument(*inst, 40);
  ASSERT_TRUE(AllFinite(s));
  // Note 69 is an octave above 57, giving a period of 44100 / 880 ≈ 50.1 samples.
  EXPECT_NEAR(MeanCrossingPeriod(s, 1000, s.size(), -0.5f), 44100.0 / 880.0, 0.2);
}

// The file holds four chip sections in turn: a current one, one rewritten as the older format, one
// with a refused length and junk body, and a final current one.
TEST_F(ChipTest, SectionRoundTripsOldVersionAndRefusals) {
  P().steps[3] = -5;
  P().curve[2][100] = -0.5f;
  P().delta = 1;
  P().mono = 1;
  P().unused3312 = 3;
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(inst->Save(f));
  // Each section is a 64-byte name, a 4-byte length, then the body.
  EXPECT_EQ(ftell(f), 64 + 4 + kChipSectionLength);
  const long oldStart = ftell(f);
  ASSERT_TRUE(inst->Save(f));
  // Overwrites the second section's length field, 64 bytes past its start.
  fseek(f, oldStart + 64, SEEK_SET);
  int32_t oldLength = kChipOldSectionLength;
  fwrite(&oldLength, 4, 1, f);
  fseek(f, -4, SEEK_END);  // the older block lacks its last 4 bytes
  char name[64] = "chip";
  // This length is refused (see the third load below), so the loader must still step over all 3316
  // junk bytes.
  int32_t badLength = 3316;
  fwrite(name, 1, 64, f);
  fwrite(&badLength, 4, 1, f);
  std::vector<char> junk(3316, 0x7f);
  fwrite(junk.data(), 1, junk.size(), f);
  ASSERT_TRUE(inst->Save(f));
  rewind(f);

  // One slot is reused for every load; each successful or refused load leaves a Chip in
  // slot.instrument.
  Gearstack slot;
  ASSERT_TRUE(LoadInstrument(slot, f));
  auto* c = dynamic_cast<Chip*>(slot.instrument);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->params.steps[3], -5);
  EXPECT_EQ(c->params.curve[2][100], -0.5f);
  EXPECT_EQ(c->params.delta, 1);
  EXPECT_EQ(c->params.unused3312, 3);
  // mono was saved as 1, so loading also brings the voice count down to 1.
  EXPECT_EQ(c->voiceCount, 1);

  ASSERT_TRUE(LoadInstrument(slot, f));
  c = dynamic_cast<Chip*>(slot.instrument);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->params.delta, 1);
  EXPECT_EQ(c->params.unused3312, 7);  // not in the old block: its default

  // A refused section leaves a fresh default Chip with full voices and kStepEnd steps. Its body is
  // skipped, so the next section still loads.
  EXPECT_FALSE(LoadInstrument(slot, f));
  c = dynamic_cast<Chip*>(slot.instrument);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->voiceCount, kChipVoices);
  EXPECT_EQ(c->params.steps[3], kStepEnd);

  EXPECT_TRUE(LoadInstrument(slot, f));
  ClearGearstack(slot);
  fclose(f);
}

TEST_F(ChipTest, HostileBlocksStayInRangeAndFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float floats[] = {std::nanf(""), inf, -inf, 1e30f, -1e30f, -0.5f, 2.0f};
  const int32_t ints[] = {INT_MIN, -25, -1, 25, 32, 1000, INT_MAX};
  for (int32_t round = 0; round < 7; ++round) {
    inst = std::make_unique<Chip>();
    ChipParams& p = P();
    // Writes four consecutive floats starting at level, so those fields must stay contiguous in
    // ChipParams.
    float* f = &p.level;
    // Offsetting by round gives each field a different hostile value in each of the seven rounds.
    for (int32_t i = 0; i < 4; ++i) f[i] = floats[(i + round) % 7];
    float* block = &p.curve[0][0];
    // Treats the curve arrays as one run of 778 contiguous floats.
    for (int32_t i = 0; i < 778; ++i) block[i] = floats[(i + round) % 7];
    float* tail = &p.vibratoDelay;
    for (int32_t i = 0; i < 7; ++i) tail[i] = floats[(i + round) % 7];
    p.portamento = floats[round];
    for (int32_t i = 0; i < kSequenceSteps; ++i) p.steps[i] = ints[(i + round) % 7];
    p.length = ints[round];
    // Rounds 0 to 6 give seven of the eight flag combinations; smooth and mono receive 2 and 4
    // rather than 1.
    p.delta = static_cast<uint8_t>(round & 1);
    p.smooth = static_cast<uint8_t>(round & 2);
    p.mono = static_cast<uint8_t>(round & 4);
    // Extreme notes and slides: 0 sliding to 119, 119 with a hostile velocity sliding to 0, and 60
    // never released.
    inst->PlayNote(0, 1.0f, 30, 119, 0);
    inst->PlayNote(119, floats[round], 60, 0, 2);
    inst->PlayNote(60, 1.0f, -1, 0, -1);
    std::vector<float> out = RenderInstrument(*inst, 80);
    ASSERT_TRUE(AllFinite(out)) << "round " << round;
  }
  // The level alone at each extreme, other knobs at their defaults.
  for (float x : floats) {
    inst = std::make_unique<Chip>();
    P().level = x;
    P().widthOffset = x;
    inst->PlayNote(57, 1.0f, 20, 60, 0);
    ASSERT_TRUE(AllFinite(RenderInstrument(*inst, 40))) << x;
  }
}

}  // namespace
