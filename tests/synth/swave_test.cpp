// swave: sample choice by note name, playback speed and length, the box-filtered read, the
// section format with its refusals of hostile sample lengths, and knob values that must not
// break the render.
#include "synth/swave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "synth_fixture.h"

namespace {

// Renders the instrument in 128-sample blocks and returns total samples of its output; count
// receives the number of blocks that had sound.
std::vector<float> Render(Instrument& inst, int32_t total, int32_t* soundingBlocks = nullptr) {
  std::vector<float> out;
  int32_t sounding = 0;
  while (static_cast<int32_t>(out.size()) < total) {
    SampleBlock b = inst.RenderBlock(kSubBlock);
    if (b.count > 0) ++sounding;
    for (int32_t i = 0; i < kSubBlock; ++i) out.push_back(b.count > 0 ? b.left[i] : 0.0f);
  }
  out.resize(total);
  if (soundingBlocks) *soundingBlocks = sounding;
  return out;
}

// Index of the last non-zero sample (-1 if none).
int32_t LastSound(const std::vector<float>& v) {
  for (int32_t i = static_cast<int32_t>(v.size()) - 1; i >= 0; --i)
    if (v[i] != 0.0f) return i;
  return -1;
}

// Average over a..b (in samples) of the ramp whose step k holds 0.001 (k + 1).
double StepAverage(double a, double b) {
  double sum = 0;
  for (int k = static_cast<int>(std::floor(a)); k < b; ++k) {
    double lo = std::max(a, static_cast<double>(k)), hi = std::min(b, k + 1.0);
    if (hi > lo) sum += (hi - lo) * 0.001 * (k + 1);
  }
  return sum / (b - a);
}

class SwaveTest : public ::testing::Test {
 protected:
  void SetUp() override { swave.reset(static_cast<Swave*>(CreateSwave())); }
  // A sample with a value per step that tells the steps apart: 1, 2, 3, ... scaled.
  void RampSample(int32_t k, int32_t length, float volume = 0.5f) {
    std::vector<float> ramp(length);
    for (int32_t i = 0; i < length; ++i) ramp[i] = 0.001f * static_cast<float>(i + 1);
    ASSERT_TRUE(swave->SetSample(k, ramp.data(), length));
    swave->params.volume[k] = volume;  // gain 2 x 0.5 = 1
  }
  std::unique_ptr<Swave> swave;
};

TEST_F(SwaveTest, NewInstrumentPlaysItsDefaultSampleToTheEnd) {
  ASSERT_NE(swave, nullptr);
  EXPECT_EQ(swave->voiceCount, 32);
  EXPECT_TRUE(swave->editorFlag);
  swave->PlayNote(0, 0.5f, -1, 0, -1);
  std::vector<float> out = Render(*swave, 6000);
  // One stored sample per output sample (speed 0.5), gain 2 x volume 1 x velocity 0.5; the
  // position reaches the length 5000 on output sample 5000, so 4999 samples sound.
  for (int32_t i : {0, 1, 100, 2999}) EXPECT_NEAR(out[i], std::sin(i * 0.05), 1e-6) << i;
  for (int32_t i : {3000, 4000, 4998}) EXPECT_NEAR(out[i], (5000 - i) * std::sin(i * 0.05) * 0.0005, 1e-6) << i;
  EXPECT_EQ(LastSound(out), 4998);
  EXPECT_FALSE(swave->voices[0]->active);
  EXPECT_EQ(swave->params.activity[0], 0);
}

TEST_F(SwaveTest, NoteNameChoosesTheSampleWhateverTheOctave) {
  std::vector<std::vector<float>> heard;
  for (int32_t note : {3, 15, 27, 99}) {
    SetUp();
    RampSample(3, 300);
    swave->PlayNote(note, 1.0f, 50, 0, -1);  // the length does not cut the sample short
    heard.push_back(Render(*swave, 512));
  }
  for (size_t i = 1; i < heard.size(); ++i) EXPECT_EQ(heard[i], heard[0]);
  for (int32_t i = 0; i < 299; ++i) ASSERT_FLOAT_EQ(heard[0][i], 0.001f * (i + 1)) << i;
  EXPECT_EQ(LastSound(heard[0]), 298);

  // Note 4 names sample 4, which is empty: silent, and the voice ends at once.
  SetUp();
  RampSample(3, 300);
  swave->PlayNote(4, 1.0f, -1, 0, -1);
  SampleBlock b = swave->RenderBlock(kSubBlock);
  EXPECT_EQ(b.count, 0);
  EXPECT_FALSE(swave->voices[0]->active);
}

TEST_F(SwaveTest, NegativeNoteNamesTheSampleOfItsNoteName) {
  // Songs only hold notes 0..119; a voice given -1 plays the B sample (11), -12 the C sample.
  RampSample(11, 200);
  SwaveVoice* v = static_cast<SwaveVoice*>(swave->voices[0]);
  v->NoteOn(-1, 1.0f);
  EXPECT_EQ(v->sample, 11);
  v->NoteOn(-12, 1.0f);
  EXPECT_EQ(v->sample, 0);
  v->NoteOn(-13, 1.0f);
  EXPECT_EQ(v->sample, 11);
}

TEST_F(SwaveTest, SpeedSetsTheRateAndAveragesWhatItPassesOver) {
  struct Case {
    float speed;
    float rate;
  };
  for (Case c : {Case{0.0f, 0.2f}, Case{0.5f, 1.0f}, Case{1.0f, 3.4f}}) {
    SetUp();
    const int32_t length = 1000;
    RampSample(0, length);
    swave->params.speed[0] = c.speed;
    swave->PlayNote(0, 1.0f, -1, 0, -1);
    std::vector<float> out = Render(*swave, 6000);
    // Ends when the position (rate per sample) reaches the length.
    int32_t expected = static_cast<int32_t>(std::ceil(length / c.rate)) - 1;
    EXPECT_NEAR(LastSound(out), expected - 1, 1) << c.speed;
    // Each output sample is the average of the stored steps between its two positions.
    for (int32_t i : {0, 1, 20, 101, 200, 250}) {
      double a = c.rate * i, b = c.rate * (i + 1);
      EXPECT_NEAR(out[i], StepAverage(a, b), 1e-4) << c.speed << " " << i;
    }
  }
}

TEST_F(SwaveTest, SilentSampleOrVolumeEndsTheVoiceWithoutWriting) {
  for (int which = 0; which < 2; ++which) {
    SetUp();
    if (which == 0) swave->params.volume[0] = 0.0f;
    else ASSERT_TRUE(swave->SetSample(0, nullptr, 0));
    swave->PlayNote(12, 1.0f, -1, 0, -1);
    float buffer[128] = {};
    SampleBlock block;
    block.left = block.right = buffer;
    EXPECT_EQ(swave->voices[0]->Render(block, 128), 0);
    for (float x : buffer) EXPECT_EQ(x, 0.0f);
    EXPECT_FALSE(swave->voices[0]->active);
  }
}

TEST_F(SwaveTest, EveryHitPlaysToItsEndOnItsOwnVoice) {
  RampSample(0, 1000);
  swave->PlayNote(0, 1.0f, 0, 0, -1);  // released at once: NoteOff does nothing
  Render(*swave, 256);
  swave->PlayNote(0, 1.0f, 0, 0, -1);
  EXPECT_TRUE(swave->voices[0]->active);
  EXPECT_TRUE(swave->voices[1]->active);
  std::vector<float> out = Render(*swave, 1024);
  // Both hits sound together until the first ends (999 samples after it started).
  EXPECT_FLOAT_EQ(out[0], 0.001f * 257 + 0.001f * 1);
  EXPECT_EQ(LastSound(out), 998);  // the second hit, 999 samples
  EXPECT_FALSE(swave->voices[0]->active);
  EXPECT_FALSE(swave->voices[1]->active);
}

TEST(SampleAATest, EdgesOfTheSampleStayInside) {
  // Exactly-sized data: ASan catches a read past the end.
  std::vector<float> data = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_FLOAT_EQ(SampleAA(0.0f, 0.0f, data.data(), 4), 0.1f);
  EXPECT_FLOAT_EQ(SampleAA(0.9f, 1.0f, data.data(), 4), 0.4f);  // 4 - 0.5 rounds to 4 (even)
  EXPECT_FLOAT_EQ(SampleAA(0.5f, 1.0f, data.data(), 4), 0.35f);
  EXPECT_FLOAT_EQ(SampleAA(0.0f, 1.0f, data.data(), 4), 0.25f);
  // 0.125..0.625 of 4 steps: half of step 0, steps 1 and 2 whole... up to half of step 2.
  EXPECT_FLOAT_EQ(SampleAA(0.125f, 0.625f, data.data(), 4), (0.5f * 0.1f + 0.2f + 0.5f * 0.3f) / 2.0f);
  std::vector<float> odd = {1.0f, 2.0f, 3.0f};
  EXPECT_FLOAT_EQ(SampleAA(0.99999994f, 1.0f, odd.data(), 3), 3.0f);
}

TEST_F(SwaveTest, KnobValuesThatAreNotNumbersOrHugeStayFinite) {
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
  for (float v : bad) {
    for (int field = 0; field < 2; ++field) {
      SetUp();
      swave->PlayNote(0, 1.0f, -1, 0, -1);
      (field == 0 ? swave->params.volume[0] : swave->params.speed[0]) = v;
      std::vector<float> out = Render(*swave, 1024);
      for (float x : out) ASSERT_TRUE(std::isfinite(x)) << v << " field " << field;
    }
  }
  SetUp();
  swave->PlayNote(0, NAN, -1, 0, -1);
  for (float x : Render(*swave, 256)) ASSERT_EQ(x, 0.0f);
}

// ---- section format ----

// Writes a section with Save and reads it back through the factory, as a song load does.
Instrument* RoundTrip(Instrument& inst) {
  FILE* f = tmpfile();
  EXPECT_TRUE(inst.Save(f));
  rewind(f);
  Gearstack slot;
  bool ok = LoadInstrument(slot, f);
  EXPECT_TRUE(ok);
  int32_t sentinel = 0;
  EXPECT_EQ(fread(&sentinel, 4, 1, f), 0u);  // the whole section was read, nothing more
  fclose(f);
  return slot.instrument;
}

TEST_F(SwaveTest, SaveAndLoadKeepParametersAndSamples) {
  std::vector<float> a = {0.5f, -0.25f, 1.0f, -1.0f, 0.0001f};
  std::vector<float> b(3000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.01f * i);
  ASSERT_TRUE(swave->SetSample(2, a.data(), 5));
  ASSERT_TRUE(swave->SetSample(11, b.data(), 3000));
  swave->params.volume[2] = 0.7f;
  swave->params.speed[11] = 0.9f;
  snprintf(swave->instanceName, 64, "kit");

  std::unique_ptr<Instrument> back(RoundTrip(*swave));
  ASSERT_NE(back, nullptr);
  Swave* s = static_cast<Swave*>(back.get());
  EXPECT_STREQ(s->typeName, "swave");
  EXPECT_STREQ(s->instanceName, "kit");
  EXPECT_FLOAT_EQ(s->params.volume[2], 0.7f);
  EXPECT_FLOAT_EQ(s->params.speed[11], 0.9f);
  EXPECT_EQ(s->params.length[0], 5000);
  EXPECT_EQ(s->params.length[2], 5);
  EXPECT_EQ(s->params.length[11], 3000);
  // 16-bit storage: each value comes back within half a step of 1/32767.
  for (int32_t i = 0; i < 5; ++i) EXPECT_NEAR(s->samples[2][i], a[i], 0.5f / 32767 + 1e-7f);
  for (int32_t i = 0; i < 3000; ++i) ASSERT_NEAR(s->samples[11][i], b[i], 0.5f / 32767 + 1e-7f);
  EXPECT_EQ(s->samples[5], nullptr);
}

// A section body written by hand: name, the given parameter block, sample bytes, with a length
// field; followed by a 4-byte marker that the load must leave unread.
FILE* HandSection(const SwaveParams& p, int32_t lengthField, int32_t dataBytes) {
  FILE* f = tmpfile();
  char name[64] = "swave";
  fwrite(name, 1, 64, f);
  fwrite(&lengthField, 4, 1, f);
  char inst[64] = "odd";
  fwrite(inst, 1, 64, f);
  fwrite(&p, sizeof p, 1, f);
  std::vector<uint8_t> data(dataBytes, 0x11);
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  uint32_t marker = 0xC0FFEE;
  fwrite(&marker, 4, 1, f);
  rewind(f);
  return f;
}

TEST_F(SwaveTest, HostileSampleLengthsAreRefusedWithoutAllocating) {
  LogCapture log;
  struct Case {
    const char* what;
    int32_t length0;
    int32_t length5;
    int32_t lengthField;
    int32_t dataBytes;
    bool markerFollows;  // the section as its length says ends where the marker starts
  };
  const Case cases[] = {
      {"negative count", -100, 0, 304, 0, true},
      {"count of a gigabyte", 0, 0x20000000, 304 + 64, 64, true},
      {"counts beyond the section", 10, 10, 304 + 30, 30, true},
      {"section beyond the file", 100, 0, 304 + 0x7FFF0000, 20, false},
      {"section shorter than its header", 0, 0, 100, 0, false},
  };
  for (const Case& c : cases) {
    SwaveParams p = swave->params;
    p.length[0] = c.length0;
    p.length[5] = c.length5;
    FILE* f = HandSection(p, c.lengthField, c.dataBytes);
    Gearstack slot;
    EXPECT_FALSE(LoadInstrument(slot, f)) << c.what;
    ASSERT_NE(slot.instrument, nullptr);
    Swave* s = static_cast<Swave*>(slot.instrument);
    EXPECT_EQ(s->params.length[0], 5000) << c.what;  // defaults kept
    EXPECT_EQ(s->sampleSizes[5], 0) << c.what;
    if (c.markerFollows) {
      uint32_t marker = 0;
      EXPECT_EQ(fread(&marker, 4, 1, f), 1u) << c.what;
      EXPECT_EQ(marker, 0xC0FFEEu) << c.what;  // the section was skipped as its length says
    }
    fclose(f);
    ClearGearstack(slot);
  }
  EXPECT_EQ(log.Count("ERROR: tried to load incompatible version of instrument \"swave\""), 5);
}

TEST_F(SwaveTest, ALongerSectionIsSkippedToItsEnd) {
  SwaveParams p = swave->params;
  for (int32_t& l : p.length) l = 0;
  p.length[1] = 4;
  FILE* f = HandSection(p, 304 + 8 + 12, 8 + 12);  // 12 bytes more than the data
  Gearstack slot;
  EXPECT_TRUE(LoadInstrument(slot, f));
  Swave* s = static_cast<Swave*>(slot.instrument);
  EXPECT_EQ(s->sampleSizes[1], 4);
  EXPECT_FLOAT_EQ(s->samples[1][0], 0x1111 * 0.000030518509f);
  // The 12 extra bytes of 0x11 are skipped; the marker follows.
  uint32_t marker = 0;
  EXPECT_EQ(fread(&marker, 4, 1, f), 1u);
  EXPECT_EQ(marker, 0xC0FFEEu);
  fclose(f);
  ClearGearstack(slot);
}

}  // namespace
