// The generated sound effects: every file the client loads is there, loads as a sound, is short,
// is not clipped and is not silent. Runs in the build folder, where data/sound/ is generated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "sound/sound_effect.h"

namespace {

const char* const kSounds[] = {"shot",  "shot2",   "hit",    "bump",    "die",  "score",
                               "spawn", "asplode", "trophy", "powerup", "count"};

// The raw 16-bit samples of a generated file (all of them are 16-bit mono 44100 Hz PCM with
// the data chunk at byte 36).
std::vector<int16_t> RawSamples(const char* path) {
  std::vector<int16_t> out;
  FILE* f = fopen(path, "rb");
  if (!f) return out;
  uint8_t header[44];
  if (fread(header, 1, 44, f) == 44) {
    int16_t s;
    while (fread(&s, 2, 1, f) == 1) out.push_back(s);
  }
  fclose(f);
  return out;
}

class GeneratedSoundsTest : public testing::Test {
 protected:
  void SetUp() override { ResetSoundEffects(); }
  void TearDown() override { ResetSoundEffects(); }
};

TEST_F(GeneratedSoundsTest, EachSoundLoadsAndIsShortUnclippedAndAudible) {
  for (const char* name : kSounds) {
    SCOPED_TRACE(name);
    char path[64];
    snprintf(path, sizeof path, "data/sound/%s.wav", name);
    SoundEffect e;
    ASSERT_TRUE(LoadSoundEffect(&e, path, 1));
    const double seconds = e.count / 44100.0;
    EXPECT_GT(seconds, 0.05);
    EXPECT_LT(seconds, 1.5) << "sound effects are short";

    double peak = 0.0, energy = 0.0;
    for (int i = 0; i < e.count; ++i) {
      peak = std::max(peak, std::fabs(double(e.samples[i])));
      energy += double(e.samples[i]) * e.samples[i];
    }
    // Loaded samples are halved: full scale in the file is 0.5 here.
    const double rms = std::sqrt(energy / e.count);
    EXPECT_LT(peak, 0.5 * 0.95) << "peak within 0.5 dB of full scale or above";
    EXPECT_GT(peak, 0.5 * 0.5) << "peak below -6 dBFS";
    EXPECT_GT(rms, 0.5 * 0.05) << "RMS below -26 dBFS";

    // No run of samples stuck at the extremes, which is what clipping leaves behind.
    std::vector<int16_t> raw = RawSamples(path);
    ASSERT_GT(raw.size(), 0u);
    int atLimit = 0;
    for (int16_t s : raw) atLimit += (s >= 32700 || s <= -32700);
    EXPECT_EQ(atLimit, 0);
  }
}

TEST_F(GeneratedSoundsTest, FilesAreSixteenBitMonoAtTheMixRate) {
  for (const char* name : kSounds) {
    SCOPED_TRACE(name);
    char path[64];
    snprintf(path, sizeof path, "data/sound/%s.wav", name);
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    uint8_t h[44] = {};
    ASSERT_EQ(fread(h, 1, 44, f), 44u);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    auto u16 = [&](int o) { return h[o] | (h[o + 1] << 8); };
    auto u32 = [&](int o) { return uint32_t(u16(o)) | (uint32_t(u16(o + 2)) << 16); };
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 4), "RIFF");
    EXPECT_EQ(u16(20), 1) << "integer PCM";
    EXPECT_EQ(u16(22), 1) << "mono";
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 36), 4), "data");
    EXPECT_EQ(u32(40) + 44, static_cast<uint32_t>(size)) << "data length matches the file";
  }
}

}  // namespace
