// The generated songs (data/sound/bgm1.qsg, win.qsg, over.qsg): each loads cleanly with all its
// gear and automation in place, together they use every instrument and every stage of the effect,
// and their renders by tidewake-render at the game's volumes are unclipped, leave room for the
// sound effects, match each other in loudness, and (bgm1) loop without a gap or a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/log.h"
#include "synth/gapan.h"
#include "synth/song.h"
#include "synth/synth.h"

namespace {

constexpr int32_t kRate = 44100;

struct SongCase {
  const char* name;
  bool loops;
  int musicPercent;   // the game's music volume for this song
  double effectPeak;  // loudest sound effect that can play over it, at its game volume
};
// Over the match music the loudest effect is a bump or death at 50 %; over the match-over songs
// the trophy at 100 % with the effects level at 98 %. Effects load at half their file's level;
// the master volume is 150 %. The generated effects peak at -0.9 dBFS at most.
const double kEffectFilePeak = 0.9;
const SongCase kSongs[] = {
    {"bgm1", true, 120, kEffectFilePeak * 0.5 * 0.50 * 1.5},
    {"win", false, 170, kEffectFilePeak * 0.5 * 0.98 * 1.5},
    {"over", false, 170, kEffectFilePeak * 0.5 * 0.98 * 1.5},
};

std::string SongPath(const char* name) { return std::string("data/sound/") + name + ".qsg"; }

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Both channels of a 16-bit stereo WAV, as floats.
struct Stereo {
  std::vector<float> left, right;
};

Stereo ReadWav(const std::string& path) {
  Stereo s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  unsigned char header[44];
  if (fread(header, 1, 44, f) == 44) {
    int16_t frame[2];
    while (fread(frame, sizeof frame, 1, f) == 1) {
      s.left.push_back(frame[0] / 32768.0f);
      s.right.push_back(frame[1] / 32768.0f);
    }
  }
  fclose(f);
  return s;
}

double Rms(const Stereo& s, size_t from, size_t to) {
  double sum = 0.0;
  to = std::min(to, s.left.size());
  for (size_t i = from; i < to; ++i) sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
  return to > from ? std::sqrt(sum / (2.0 * (to - from))) : 0.0;
}

double Db(double v) { return 20.0 * std::log10(std::max(v, 1e-12)); }

// Renders a song with the real renderer at the game's volumes.
Stereo Render(const SongCase& c, double seconds) {
  std::string wav = std::string("songs_test_") + c.name + ".wav";
  std::string cmd = "tools/render/tidewake-render " + SongPath(c.name) + " " + wav + " " + std::to_string(seconds) +
                    " --music " + std::to_string(c.musicPercent) + " --master 150 > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Stereo s = ReadWav(wav);
  remove(wav.c_str());
  return s;
}

class GeneratedSongsTest : public testing::Test {
 protected:
  void SetUp() override {
    CleanupSynth();
    InitSynth();
  }
  void TearDown() override {
    ResetLogForTest();
    CleanupSynth();
  }
};

TEST_F(GeneratedSongsTest, EachSongLoadsCleanlyWithAllItsGearAndKnobs) {
  for (const SongCase& c : kSongs) {
    SCOPED_TRACE(c.name);
    const std::string log = std::string("songs_test_") + c.name + ".log";
    OpenLog(log.c_str());
    ASSERT_TRUE(LoadSong(SongPath(c.name).c_str()));
    ResetLogForTest();
    std::vector<std::string> lines = ReadLines(log);
    remove(log.c_str());
    EXPECT_GT(lines.size(), 5u) << "the load was logged";
    for (const std::string& l : lines) {
      EXPECT_EQ(l.find("CAUTION"), std::string::npos) << l;
      EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
      EXPECT_EQ(l.find("failed"), std::string::npos) << l;
    }

    Synth& s = TheSynth();
    int parts = 0;
    for (Part* p : s.parts) {
      if (!p) continue;
      parts++;
      ASSERT_NE(p->gearstack, nullptr) << p->name;
      EXPECT_NE(p->gearstack->instrument, nullptr) << "part " << p->name << " plays on an empty slot";
      EXPECT_GT(p->triggerCount, 0) << p->name;
    }
    EXPECT_GT(parts, 0);
    for (int32_t i = 0; i < s.song.spartCount; ++i) EXPECT_NE(s.song.sparts[i].part, nullptr) << "spart " << i;
    for (int32_t j = 0; j < s.song.knobrecCount; ++j) {
      EXPECT_NE(s.song.knobrecs[j].target, nullptr) << "knobrec " << j << " was not remapped";
      EXPECT_GT(s.song.knobrecs[j].count, 1) << "knobrec " << j;
    }
    EXPECT_EQ(s.song.loopEnabled, c.loops);
  }
}

TEST_F(GeneratedSongsTest, TogetherTheSongsUseEveryInstrumentEveryEffectStageAndAutomation) {
  std::set<std::string> instruments;
  bool highpass = false, filter = false, distortion = false, reverb = false, panned = false;
  int knobrecs = 0;
  for (const SongCase& c : kSongs) {
    ASSERT_TRUE(LoadSong(SongPath(c.name).c_str())) << c.name;
    Synth& s = TheSynth();
    for (const Gearstack& g : s.slots) {
      if (!g.instrument) continue;
      instruments.insert(g.instrument->typeName);
      for (int32_t j = 0; j < g.effectCount; ++j) {
        ASSERT_NE(g.effects[j], nullptr);
        ASSERT_STREQ(g.effects[j]->typeName, "gapan");
        const GapanParams& p = static_cast<const Gapan*>(g.effects[j])->params;
        highpass |= p.highpass > 0;
        filter |= p.filter > 0 && p.resonance > 0;
        distortion |= p.distortionOn != 0;
        reverb |= p.reverbLevel > 0;
        panned |= std::fabs(p.pan - 0.5f) >= 0.05f;
      }
    }
    knobrecs += s.song.knobrecCount;
  }
  EXPECT_EQ(instruments, (std::set<std::string>{"protobass", "xnes", "chip", "swave", "vsampler"}));
  EXPECT_TRUE(highpass);
  EXPECT_TRUE(filter);
  EXPECT_TRUE(distortion);
  EXPECT_TRUE(reverb);
  EXPECT_TRUE(panned);
  EXPECT_GT(knobrecs, 0);
}

// A seamless loop needs the jump to land on the grid: the sequencer jumps one sub-block before the
// loop end, so the loop end sits one sub-block past a whole number of sub-blocks after the start,
// and every part placement starts on a sub-block (so all parts keep the same start latency).
TEST_F(GeneratedSongsTest, MatchMusicLoopsOnTheSubBlockGridAfterAtLeastAMinute) {
  ASSERT_TRUE(LoadSong(SongPath("bgm1").c_str()));
  const Song& song = TheSynth().song;
  const int32_t d = SubBlockTimeUnits();
  EXPECT_EQ(song.loopStart % d, 0);
  EXPECT_EQ((song.loopEnd - d - song.loopStart) % d, 0);
  for (int32_t i = 0; i < song.spartCount; ++i) EXPECT_EQ(song.sparts[i].start % d, 0) << "spart " << i;
  const double loopSeconds = double(song.loopEnd - d - song.loopStart) / d * 128.0 / kRate;
  EXPECT_GE(loopSeconds, 60.0);
  EXPECT_LT(loopSeconds, 120.0);
}

TEST_F(GeneratedSongsTest, RendersAreUnclippedLeaveRoomForEffectsAndMatchInLoudness) {
  std::vector<double> levels;
  for (const SongCase& c : kSongs) {
    SCOPED_TRACE(c.name);
    const double seconds = c.loops ? 30.0 : 8.0;  // the sounding part of the short songs
    Stereo s = Render(c, seconds);
    ASSERT_GE(s.left.size(), size_t(seconds * kRate) - 1);
    double peak = 0.0;
    for (size_t i = 0; i < s.left.size(); ++i) peak = std::max({peak, double(std::fabs(s.left[i])), double(std::fabs(s.right[i]))});
    EXPECT_LT(peak + c.effectPeak, 1.0) << "music peak " << Db(peak) << " dBFS leaves no room for an effect";
    const double rms = Db(Rms(s, 0, s.left.size()));
    EXPECT_LT(rms, -22.0) << "music this loud would cover the effects";
    EXPECT_GT(rms, -30.0) << "music this quiet is lost under the effects";
    levels.push_back(rms);
  }
  auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
  EXPECT_LE(*hi - *lo, 3.0) << "the songs' loudness differs by more than 3 dB";
}

// Renders the match music past its loop point and looks at the joint: no gap, no click, and the
// second pass keeps the beat of the first.
TEST_F(GeneratedSongsTest, MatchMusicHasNoGapsAndLoopsWithoutAClick) {
  ASSERT_TRUE(LoadSong(SongPath("bgm1").c_str()));
  const Song& song = TheSynth().song;
  const int32_t d = SubBlockTimeUnits();
  // Sub-block k is advanced from song time k d; the jump happens in the sub-block whose time plus d
  // reaches the loop end, and from there sub-blocks run from the loop start again.
  const size_t jumpBlock = size_t((song.loopEnd - d + d - 1) / d);
  const size_t jump = jumpBlock * 128;
  const size_t period = (jumpBlock - size_t(song.loopStart / d)) * 128;
  const double seconds = double(jump) / kRate + 4.0;

  Stereo s = Render(kSongs[0], seconds);
  ASSERT_GE(s.left.size(), jump + 3 * kRate);

  // No silence anywhere after the first beat: 50 ms windows stay above -50 dBFS.
  const size_t win = kRate / 20;
  for (size_t i = kRate / 2; i + win <= s.left.size(); i += win)
    ASSERT_GT(Db(Rms(s, i, i + win)), -50.0) << "gap at " << double(i) / kRate << " s";

  // No click: the largest step between samples near the joint is no larger than the largest step
  // anywhere in the first pass.
  auto maxStep = [&s](size_t from, size_t to) {
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < s.left.size(); ++i)
      m = std::max({m, double(std::fabs(s.left[i] - s.left[i - 1])), double(std::fabs(s.right[i] - s.right[i - 1]))});
    return m;
  };
  EXPECT_LE(maxStep(jump - kRate / 10, jump + kRate / 10), maxStep(kRate / 2, jump - kRate / 10) * 1.001);

  // The beat goes on: the 10 ms loudness envelope of two seconds after the joint follows that of
  // the same stretch of the first pass best when lined up exactly one loop apart; a joint that
  // slipped by even a sub-block would line up better elsewhere.
  const size_t env = kRate / 100;
  auto envelope = [&s, env](size_t from) {
    std::vector<double> e;
    for (size_t i = from; i + env <= from + 2 * kRate; i += env) e.push_back(Rms(s, i, i + env));
    return e;
  };
  auto correlation = [](const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= a.size();
    mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      sab += (a[i] - ma) * (b[i] - mb);
      saa += (a[i] - ma) * (a[i] - ma);
      sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
  };
  const std::vector<double> after = envelope(jump);
  const double aligned = correlation(envelope(jump - period), after);
  EXPECT_GT(aligned, 0.6);
  for (int shift = -8; shift <= 8; ++shift) {
    if (shift == 0) continue;
    EXPECT_LT(correlation(envelope(jump - period + shift * 128), after), aligned) << "shift " << shift << " sub-blocks";
  }
}

}  // namespace
