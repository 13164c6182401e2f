// vsampler: pitch by frequency ratio against the root note, the default sine, mono restart and
// polyphony, the 8-bit section format and its refusals of hostile sample counts.
#include "synth/vsampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth_fixture.h"

namespace {

std::vector<float> Render(Instrument& inst, int32_t total) {
  std::vector<float> out;
  while (static_cast<int32_t>(out.size()) < total) {
    SampleBlock b = inst.RenderBlock(kSubBlock);
    for (int32_t i = 0; i < kSubBlock; ++i) out.push_back(b.count > 0 ? b.left[i] : 0.0f);
  }
  out.resize(total);
  return out;
}

int32_t LastSound(const std::vector<float>& v) {
  for (int32_t i = static_cast<int32_t>(v.size()) - 1; i >= 0; --i)
    if (v[i] != 0.0f) return i;
  return -1;
}

// Mean distance in samples between upward zero crossings over the first `span` samples.
double SamplesPerCycle(const std::vector<float>& v, int32_t span) {
  int32_t first = -1, last = -1, cycles = 0;
  for (int32_t i = 1; i < span; ++i) {
    if (v[i - 1] < 0.0f && v[i] >= 0.0f) {
      if (first < 0) first = i;
      else ++cycles;
      last = i;
    }
  }
  return cycles > 0 ? static_cast<double>(last - first) / cycles : 0.0;
}

class VsamplerTest : public ::testing::Test {
 protected:
  void SetUp() override { vs.reset(static_cast<Vsampler*>(CreateVsampler())); }
  std::unique_ptr<Vsampler> vs;
};

TEST_F(VsamplerTest, NewInstrumentSoundsItsSineAtTheRootNote) {
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->voiceCount, 1);
  EXPECT_EQ(vs->params.mono, 1);
  EXPECT_EQ(vs->params.root, 36);
  EXPECT_EQ(vs->params.count, 5000);
  // The stored sine is 8-bit: every value is a whole multiple of 1/127.
  for (int32_t i = 0; i < vs->dataSize; ++i) {
    float steps = vs->data[i] * 127.0f;
    ASSERT_NEAR(steps, std::rint(steps), 1e-3) << i;
  }
  vs->PlayNote(36, 0.25f, -1, 0, -1);
  std::vector<float> out = Render(*vs, 6000);
  // Speed 1: the stored values at gain 2 x volume x velocity x 2 = 1 x value.
  for (int32_t i : {0, 1, 77, 1234, 4000}) EXPECT_FLOAT_EQ(out[i], vs->data[i]) << i;
  // 130.81 Hz: 337.1 samples per cycle.
  EXPECT_NEAR(SamplesPerCycle(out, 3000), 44100.0 / 130.8128, 0.5);
  EXPECT_NEAR(*std::max_element(out.begin(), out.begin() + 3000), 1.0f, 1e-6);
  // The fade over the last 2000 samples, then the end.
  EXPECT_LT(std::fabs(out[4900]), 0.1f);
  EXPECT_EQ(LastSound(out) <= 4998, true);
  EXPECT_GT(LastSound(out), 4900);
  EXPECT_FALSE(vs->voices[0]->active);
}

TEST_F(VsamplerTest, NotesPlayAtTheirFrequencyRatioToTheRoot) {
  // A ramp shows the playback position directly: value i / 127 at stored sample i.
  std::vector<float> ramp(120);
  for (int32_t i = 0; i < 120; ++i) ramp[i] = i / 127.0f;
  ASSERT_TRUE(vs->SetSample(ramp.data(), 120));
  vs->params.volume = 0.25f;  // output = value x velocity
  struct Case {
    int32_t root, note;
    double speed;
  };
  for (Case c : {Case{36, 36, 1.0}, Case{36, 48, 2.0}, Case{60, 48, 0.5}, Case{36, 43, std::pow(2.0, 7 / 12.0)}}) {
    vs->params.root = c.root;
    vs->PlayNote(c.note, 1.0f, -1, 0, -1);
    auto* v = static_cast<VsamplerVoice*>(vs->voices[0]);
    EXPECT_NEAR(v->speed, c.speed, 2e-6 * c.speed) << c.note;
    std::vector<float> out = Render(*vs, 512);
    // Ends when the position reaches 120 samples.
    int32_t written = static_cast<int32_t>(std::ceil(120 / c.speed)) - 1;
    EXPECT_NEAR(LastSound(out), written - 1, 1) << c.note;
  }
  // Twelve notes above the root: speed 2, a 5000-sample sample ends after 2499 samples.
  SetUp();
  std::vector<float> ones(5000, 1.0f);
  ASSERT_TRUE(vs->SetSample(ones.data(), 5000));
  vs->PlayNote(48, 1.0f, -1, 0, -1);
  std::vector<float> out = Render(*vs, 3000);
  EXPECT_EQ(LastSound(out), 2498);
}

TEST_F(VsamplerTest, MonoRestartsTheVoicePolyAddsVoices) {
  vs->PlayNote(36, 0.25f, -1, 0, -1);
  std::vector<float> first = Render(*vs, 1024);
  vs->PlayNote(36, 0.25f, -1, 0, -1);  // restarts the single voice from the beginning
  std::vector<float> again = Render(*vs, 1024);
  EXPECT_EQ(first, again);

  // Saved with mono off and loaded back: 16 voices, two notes sound together.
  vs->params.mono = 0;
  FILE* f = tmpfile();
  ASSERT_TRUE(vs->Save(f));
  rewind(f);
  Gearstack slot;
  ASSERT_TRUE(LoadInstrument(slot, f));
  fclose(f);
  Instrument* poly = slot.instrument;
  EXPECT_EQ(poly->voiceCount, 16);
  poly->PlayNote(36, 0.25f, -1, 0, -1);
  Render(*poly, 256);
  poly->PlayNote(36, 0.25f, -1, 0, -1);
  std::vector<float> both = Render(*poly, 128);
  for (int32_t i = 0; i < 128; ++i) EXPECT_FLOAT_EQ(both[i], first[i] + first[i + 256]) << i;
  ClearGearstack(slot);
}

TEST_F(VsamplerTest, SilentVolumeOrEmptySampleEndsTheVoiceWithoutWriting) {
  for (int which = 0; which < 2; ++which) {
    SetUp();
    if (which == 0) vs->params.volume = 0.0f;
    else ASSERT_TRUE(vs->SetSample(nullptr, 0));
    vs->PlayNote(36, 1.0f, -1, 0, -1);
    SampleBlock b = vs->RenderBlock(kSubBlock);
    EXPECT_EQ(b.count, 0);
    EXPECT_FALSE(vs->voices[0]->active);
  }
}

TEST_F(VsamplerTest, SaveAndLoadKeepTheSampleBitForBit) {
  vs->params.volume = 0.6f;
  vs->params.root = 50;
  snprintf(vs->instanceName, 64, "pluck");
  FILE* f = tmpfile();
  ASSERT_TRUE(vs->Save(f));
  EXPECT_EQ(ftell(f), 64 + 4 + 88 + 5000);
  rewind(f);
  Gearstack slot;
  ASSERT_TRUE(LoadInstrument(slot, f));
  fclose(f);
  auto* back = static_cast<Vsampler*>(slot.instrument);
  EXPECT_STREQ(back->instanceName, "pluck");
  EXPECT_FLOAT_EQ(back->params.volume, 0.6f);
  EXPECT_EQ(back->params.root, 50);
  ASSERT_EQ(back->dataSize, 5000);
  for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(back->data[i], vs->data[i]) << i;
  EXPECT_EQ(back->voiceCount, 1);
  ClearGearstack(slot);
}

TEST_F(VsamplerTest, HostileSampleCountsAreRefused) {
  LogCapture log;
  struct Case {
    const char* what;
    int32_t count;
    int32_t lengthField;
    int32_t dataBytes;
    bool markerFollows;
  };
  const Case cases[] = {
      {"negative count", -5, 88, 0, true},
      {"count of gigabytes", 0x7FFFFFF0, 88 + 16, 16, true},
      {"count beyond the section", 40, 88 + 20, 20, true},
      {"section beyond the file", 1000, 88 + 0x10000000, 10, false},
  };
  for (const Case& c : cases) {
    FILE* f = tmpfile();
    char name[64] = "vsampler";
    fwrite(name, 1, 64, f);
    fwrite(&c.lengthField, 4, 1, f);
    char inst[64] = "x";
    fwrite(inst, 1, 64, f);
    VsamplerParams p = vs->params;
    p.count = c.count;
    p.mono = 0;
    fwrite(&p, sizeof p, 1, f);
    std::vector<uint8_t> data(c.dataBytes, 0x40);
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    uint32_t marker = 0xBEEF;
    fwrite(&marker, 4, 1, f);
    rewind(f);
    Gearstack slot;
    EXPECT_FALSE(LoadInstrument(slot, f)) << c.what;
    auto* s = static_cast<Vsampler*>(slot.instrument);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->params.count, 5000) << c.what;  // defaults kept
    EXPECT_EQ(s->voiceCount, 1) << c.what;
    if (c.markerFollows) {
      uint32_t got = 0;
      EXPECT_EQ(fread(&got, 4, 1, f), 1u);
      EXPECT_EQ(got, 0xBEEFu) << c.what;
    }
    fclose(f);
    ClearGearstack(slot);
  }
  EXPECT_EQ(log.Count("ERROR: tried to load incompatible version of instrument \"vsampler\""), 4);
}

TEST_F(VsamplerTest, OddVelocitiesAndVolumesStayFinite) {
  for (float v : {NAN, INFINITY, 1e30f}) {
    SetUp();
    vs->params.volume = v;
    vs->PlayNote(0, 1.0f, -1, 0, -1);  // the slowest note: speed f(0) / f(36)
    for (float x : Render(*vs, 512)) ASSERT_TRUE(std::isfinite(x)) << v;
    SetUp();
    vs->PlayNote(119, v, -1, 0, -1);
    for (float x : Render(*vs, 512)) ASSERT_TRUE(std::isfinite(x)) << v;
  }
}

}  // namespace
