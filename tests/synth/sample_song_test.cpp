// One song each for swave and vsampler, both through gapan: written with the song writer,
// rendered by the real tidewake-render program, and checked for pitch, loudness envelope, the
// pan of the effect and the length of its reverb tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth/gapan.h"
#include "synth/swave.h"
#include "synth/vsampler.h"
#include "synth_fixture.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kSecond = 20160;  // nominal time units in a second at tempo 0.5 (T = 35)

// When a note at song time `units` starts sounding: the clock advances floor(2048 / 35) = 58
// units per 128-sample block, and a spart at 0 joins one block after the start.
double Onset(int32_t units) {
  int32_t blocks = (units + 57) / 58 + 1;
  return blocks * 128.0 / kRate;
}

struct Wav {
  std::vector<float> left, right;
};

// A 16-bit stereo WAV as tidewake-render writes it.
Wav ReadWav(const std::string& path) {
  Wav w;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return w;
  unsigned char header[44];
  if (fread(header, 1, 44, f) == 44) {
    int16_t frame[2];
    while (fread(frame, sizeof frame, 1, f) == 1) {
      w.left.push_back(frame[0] / 32768.0f);
      w.right.push_back(frame[1] / 32768.0f);
    }
  }
  fclose(f);
  return w;
}

double Rms(const std::vector<float>& s, double fromSec, double toSec) {
  size_t from = static_cast<size_t>(fromSec * kRate), to = static_cast<size_t>(toSec * kRate);
  double sum = 0.0;
  for (size_t i = from; i < to && i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Average distance in samples between upward zero crossings within the window.
double CrossingPeriod(const std::vector<float>& s, double fromSec, double toSec) {
  size_t from = static_cast<size_t>(fromSec * kRate), to = static_cast<size_t>(toSec * kRate);
  size_t first = 0, last = 0;
  int32_t n = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      if (n == 0) first = i;
      last = i;
      ++n;
    }
  }
  return n < 2 ? 0.0 : static_cast<double>(last - first) / (n - 1);
}

// First and last sample whose magnitude reaches the level.
void SoundSpan(const std::vector<float>& s, float level, size_t from, size_t to, size_t* first, size_t* last) {
  *first = *last = 0;
  bool any = false;
  for (size_t i = from; i < to && i < s.size(); ++i) {
    if (std::fabs(s[i]) >= level) {
      if (!any) *first = i;
      *last = i;
      any = true;
    }
  }
}

class SampleSongTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshSynth();
    TheSynth().song.volume = 1.0f;  // music base volume 0.5
  }
  void TearDown() override {
    for (const std::string& p : files_) remove(p.c_str());
    CleanupSynth();
    ClearExtraGearTypes();
  }
  // One part on gearstack 0 with the given notes (note, time, velocity), saved and rendered.
  Wav SaveAndRender(const char* stem, const std::vector<Trigger>& notes, double seconds) {
    Part* p = CreatePart(0);
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    SetPartGearstack(*p, 0);
    for (const Trigger& t : notes) p->triggers[p->triggerCount++] = t;
    EXPECT_EQ(AddSpart(p, 0, 1, 1), 0);
    std::string song = TestFile(stem), wav = song + ".wav";
    files_.push_back(song);
    files_.push_back(wav);
    EXPECT_TRUE(SaveSong(song.c_str()));
    CleanupSynth();
    std::string cmd = "tools/render/tidewake-render " + song + " " + wav + " " + std::to_string(seconds) + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Wav w = ReadWav(wav);
    EXPECT_GE(w.left.size(), static_cast<size_t>(seconds * kRate) - 1024);
    return w;
  }
  std::vector<std::string> files_;
};

TEST_F(SampleSongTest, SwaveKitPlaysEachHitToItsEndPannedLeft) {
  // A "kick": 0.2 s of a 100 Hz sine (441 samples a cycle) on sample 0, at volume 0.5.
  auto* kit = static_cast<Swave*>(CreateSwave());
  std::vector<float> kick(8820);
  for (size_t i = 0; i < kick.size(); ++i) kick[i] = 0.8f * std::sin(2.0 * M_PI * 100.0 * i / kRate);
  ASSERT_TRUE(kit->SetSample(0, kick.data(), 8820));
  kit->params.volume[0] = 0.5f;
  auto* fx = static_cast<Gapan*>(CreateGapan());
  fx->params.pan = 0.0f;  // left only
  Synth& s = TheSynth();
  s.slots[0].instrument = kit;
  s.slots[0].effects[0] = fx;
  s.slots[0].effectCount = 1;
  // Hits at 0.25 s (note 24) and 1.0 s (note 60: the same sample, the same speed); a short
  // length does not cut them.
  Wav w = SaveAndRender("instrB_swave_song", {Note(24, kSecond / 4, 10), Note(60, kSecond, 10)}, 1.6);
  ASSERT_GE(w.left.size(), static_cast<size_t>(1.5 * kRate));
  for (float r : w.right) ASSERT_EQ(r, 0.0f);

  // Each hit: 8819 samples of the sample at 0.8 x gain 1 x music 0.5 = 0.4 peak, 100 Hz.
  for (double start : {Onset(kSecond / 4), Onset(kSecond)}) {
    size_t first = 0, last = 0;
    SoundSpan(w.left, 0.01f, static_cast<size_t>((start - 0.05) * kRate), static_cast<size_t>((start + 0.5) * kRate),
              &first, &last);
    EXPECT_NEAR(static_cast<double>(first) / kRate, start, 0.003) << start;
    EXPECT_NEAR(static_cast<double>(last - first), 8819, 60) << start;  // to the end of the sample
    EXPECT_NEAR(CrossingPeriod(w.left, start + 0.02, start + 0.18), 441.0, 0.5) << start;
    EXPECT_NEAR(Rms(w.left, start + 0.02, start + 0.18), 0.4 / std::sqrt(2.0), 0.01) << start;
  }
  EXPECT_EQ(Rms(w.left, 0.0, Onset(kSecond / 4) - 0.002), 0.0);
  EXPECT_EQ(Rms(w.left, Onset(kSecond / 4) + 0.21, Onset(kSecond) - 0.002), 0.0);
}

TEST_F(SampleSongTest, VsamplerPitchesItsSineAndTheReverbTailRunsOut) {
  auto* sampler = static_cast<Vsampler*>(CreateVsampler());  // sine at note 36, 5000 samples
  sampler->params.volume = 0.25f;
  auto* fx = static_cast<Gapan*>(CreateGapan());
  fx->params.reverbLevel = 0.05f;
  fx->params.roomSize = 0.25f;  // tail: round(65431 x 0.25) + 100 = 16458 samples after the sound
  Synth& s = TheSynth();
  s.slots[0].instrument = sampler;
  s.slots[0].effects[0] = fx;
  s.slots[0].effectCount = 1;
  // Note 36 at 0.25 s (the root: 130.81 Hz for 5000 samples), note 48 at 1.25 s (261.63 Hz,
  // 2500 samples).
  Wav w = SaveAndRender("instrB_vsampler_song", {Note(36, kSecond / 4, 10), Note(48, kSecond * 5 / 4, 10)}, 2.2);
  ASSERT_GE(w.left.size(), static_cast<size_t>(2.1 * kRate));
  EXPECT_EQ(w.left, w.right);  // centred, mono

  const double start1 = Onset(kSecond / 4), start2 = Onset(kSecond * 5 / 4);
  EXPECT_EQ(Rms(w.left, 0.0, start1 - 0.002), 0.0);
  EXPECT_NEAR(CrossingPeriod(w.left, start1 + 0.01, start1 + 0.1), 44100.0 / 130.8128, 1.0);
  EXPECT_NEAR(CrossingPeriod(w.left, start2 + 0.005, start2 + 0.05), 44100.0 / 261.6256, 1.0);
  const double note = Rms(w.left, start1 + 0.01, start1 + 0.06);
  EXPECT_GT(note, 0.1);

  // After the first note (5000 samples) the reverb rings on for 16458 samples, rounded up to
  // whole blocks, and then the block goes silent until the next note.
  const double end1 = start1 + 5000.0 / kRate, tail = 16458.0 / kRate;
  EXPECT_GT(Rms(w.left, end1 + 0.01, end1 + tail - 0.01), note * 0.001);
  EXPECT_LT(Rms(w.left, end1 + 0.01, end1 + tail - 0.01), note * 0.5);
  EXPECT_EQ(Rms(w.left, end1 + tail + 0.01, start2 - 0.002), 0.0);
  const double end2 = start2 + 2500.0 / kRate;
  EXPECT_GT(Rms(w.left, end2 + 0.01, end2 + tail - 0.01), 0.0);
  EXPECT_EQ(Rms(w.left, end2 + tail + 0.01, 2.1), 0.0);
}

}  // namespace
