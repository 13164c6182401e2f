// One song per instrument (protobass, xnes, chip): written with the song writer, rendered by the
// real tidewake-render program, and checked for pitch and loudness envelope: silence before the
// note, a steady tone at the note's pitch while it is held, and silence after its release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth/chip.h"
#include "synth/protobass.h"
#include "synth/xnes.h"
#include "synth_fixture.h"
#include "tests/synth/voice_render.h"

namespace {

constexpr int32_t kRate = 44100;

// The left channel of a 16-bit stereo WAV written by tidewake-render.
std::vector<float> ReadWavLeft(const std::string& path) {
  std::vector<float> left;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return left;
  unsigned char header[44];
  if (fread(header, 1, 44, f) == 44) {
    int16_t frame[2];
    while (fread(frame, sizeof frame, 1, f) == 1) left.push_back(frame[0] / 32768.0f);
  }
  fclose(f);
  return left;
}

double Rms(const std::vector<float>& s, double fromSec, double toSec) {
  size_t from = static_cast<size_t>(fromSec * kRate), to = static_cast<size_t>(toSec * kRate);
  double sum = 0.0;
  for (size_t i = from; i < to && i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The lag in [minLag, maxLag] at which the signal (its mean removed) best matches itself.
int32_t BestLag(const std::vector<float>& s, double fromSec, double toSec, int32_t minLag, int32_t maxLag) {
  size_t from = static_cast<size_t>(fromSec * kRate), to = static_cast<size_t>(toSec * kRate);
  double mean = 0.0;
  for (size_t i = from; i < to; ++i) mean += s[i];
  mean /= static_cast<double>(to - from);
  int32_t best = minLag;
  double bestScore = -1e300;
  for (int32_t lag = minLag; lag <= maxLag; ++lag) {
    double score = 0.0;
    for (size_t i = from; i + lag < to; ++i) score += (s[i] - mean) * (s[i + lag] - mean);
    score /= static_cast<double>(to - from - lag);
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

class InstrumentSongTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& p : files_) remove(p.c_str());
    CleanupSynth();
    ClearExtraGearTypes();
  }

  // A song with one note on gearstack 0: note 45 (220 Hz), from 0.25 s, held for 1 s (tempo 0.5:
  // T = 35, so one second is 20160 time units), then rendered for 2.5 s.
  std::vector<float> RenderOneNote(Instrument* inst, const char* stem) {
    FreshSynth();
    Synth& s = TheSynth();
    s.slots[0].instrument = inst;
    Part* p = CreatePart(0);
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    SetPartGearstack(*p, 0);
    p->triggers[0] = Note(45, 5040, 20160, 1.0f);
    p->triggerCount = 1;
    EXPECT_EQ(AddSpart(p, 0, 1, 1), 0);
    std::string song = TestFile(stem);
    std::string wav = song + ".wav";
    files_.push_back(song);
    files_.push_back(wav);
    EXPECT_TRUE(SaveSong(song.c_str()));
    CleanupSynth();
    std::string cmd = "tools/render/tidewake-render " + song + " " + wav + " 2.5 > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<float> out = ReadWavLeft(wav);
    EXPECT_GE(out.size(), static_cast<size_t>(2.5 * kRate) - 1024);
    return out;
  }

  // Silent before the note and after its release tail; a tone in between.
  void ExpectEnvelope(const std::vector<float>& s, double tailSec) {
    ASSERT_GE(s.size(), static_cast<size_t>(2.4 * kRate));
    const double held = Rms(s, 0.4, 1.2);
    EXPECT_GT(held, 0.01);
    EXPECT_LT(Rms(s, 0.0, 0.24), held * 0.001);
    // The gate counts floor(2048 / 35) = 58 units per sub-block: the release begins near 1.26 s.
    EXPECT_LT(Rms(s, 1.27 + tailSec, 2.4), held * 0.001);
    // The note is steady while held: the two halves differ by less than a factor of 2.
    const double a = Rms(s, 0.5, 0.85), b = Rms(s, 0.85, 1.2);
    EXPECT_LT(std::fabs(a - b), 0.5 * std::fmax(a, b));
  }

  std::vector<std::string> files_;
};

TEST_F(InstrumentSongTest, ProtobassSongPlaysAWholeHertzBass) {
  std::vector<float> s = RenderOneNote(CreateProtobass(), "instr_protobass");
  ExpectEnvelope(s, 3000.0 / kRate + 0.01);
  ASSERT_GE(s.size(), static_cast<size_t>(1.2 * kRate));
  // 220 Hz exactly: a cycle of 200.45 samples.
  EXPECT_NEAR(BestLag(s, 0.8, 1.2, 150, 260), 200, 1);
}

TEST_F(InstrumentSongTest, XnesSongPlaysASquare) {
  std::vector<float> s = RenderOneNote(CreateXnes(), "instr_xnes");
  ExpectEnvelope(s, 0.05);
  ASSERT_GE(s.size(), static_cast<size_t>(1.2 * kRate));
  EXPECT_NEAR(MeanCrossingPeriod(s, static_cast<size_t>(0.4 * kRate), static_cast<size_t>(1.2 * kRate)),
              44100.0 / NoteFrequency(45), 0.2);
  EXPECT_NEAR(BestLag(s, 0.8, 1.2, 150, 260), 200, 1);
}

TEST_F(InstrumentSongTest, ChipSongPlaysItsWaveform) {
  std::vector<float> s = RenderOneNote(CreateChip(), "instr_chip");
  ExpectEnvelope(s, 0.05 + 501.0 / kRate);
  ASSERT_GE(s.size(), static_cast<size_t>(1.2 * kRate));
  EXPECT_NEAR(BestLag(s, 0.8, 1.2, 150, 260), 200, 1);
}

}  // namespace
