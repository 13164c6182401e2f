// The generated songs (data/sound/bgm1.qsg, win.qsg, over.qsg): each loads cleanly with all its
// gear and automation in place, together they use every instrument and every stage of the effect,
// and their renders by tidewake-render at the game's volumes are unclipped, leave room for the
// sound effects, match each other in loudness, and (bgm1) loop without a gap or a click.
// Also the song source compiler (songc) that makes them: what a source line turns into in the
// song file, and the mistakes it refuses with the line they are on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/log.h"
#include "synth/gapan.h"
#include "synth/song.h"
#include "synth/synth.h"
#include "synth/xnes.h"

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
  // Tests run in parallel processes: each renders into a file of its own.
  std::string wav = std::string("songs_test_") + c.name + "_" + std::to_string(getpid()) + ".wav";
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

// ---- the compiler ----

struct SourceFile {
  std::string path;
  SourceFile(const std::string& stem, const std::string& text) : path(stem + ".song") {
    std::ofstream(path) << text;
  }
  ~SourceFile() { remove(path.c_str()); }
};

// Runs songc; returns its exit code and puts what it printed on stderr into *messages.
int RunSongc(const std::string& source, const std::string& out, std::string* messages) {
  const std::string err = out + ".err";
  std::string cmd = "tools/songc/songc " + source + " " + out + " > /dev/null 2> " + err;
  int rc = std::system(cmd.c_str());
  std::ifstream in(err);
  messages->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  remove(err.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

const char* const kGear =
    "bpm 120\n"
    "stack lead xnes\n"
    "  level 0.5\n"
    "end\n"
    "stack kit swave\n"
    "  sample c# snare\n"
    "end\n";

TEST_F(GeneratedSongsTest, CompilerTurnsNoteLinesArrangementAndKnobsIntoTheSongFile) {
  SourceFile src("songc_ok", std::string(kGear) +
                                 "end 3\n"
                                 "alias s c#2    # c# is a note, this is a comment\n"
                                 "part p lead 1\n"
                                 "  step 1/4\n"
                                 "  | c4 - e4 ~a4 |\n"
                                 "end\n"
                                 "part q lead 1\n"
                                 "  step 1/8\n"
                                 "  gate 0.5\n"
                                 "  | c4+e4@0.5 . . . . . . s |\n"
                                 "end\n"
                                 "arrange\n"
                                 "  1 p\n"
                                 "  2 @2 q^2\n"
                                 "end\n"
                                 "knob lead.level[0] rest 0.5 hold\n"
                                 "  1:0.2 2:0.8 3:0.8\n"
                                 "end\n");
  const std::string out = "songc_ok.qsg";
  std::string messages;
  ASSERT_EQ(RunSongc(src.path, out, &messages), 0) << messages;
  ASSERT_TRUE(LoadSong(out.c_str()));
  remove(out.c_str());

  Synth& s = TheSynth();
  const Song& song = s.song;
  ASSERT_EQ(song.spartCount, 2);
  const int32_t bar = song.sparts[1].start;  // q^2 starts at bar 2
  ASSERT_GT(bar, 0);
  const int32_t quarter = bar / 4;
  EXPECT_EQ(song.sparts[0].start, 0);
  EXPECT_FALSE(song.loopEnabled);
  EXPECT_EQ(song.loopEnd, 2 * bar);

  const Part* p = song.sparts[0].part;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->loopLength, bar);
  ASSERT_EQ(p->triggerCount, 2);
  EXPECT_EQ(p->triggers[0].note, 48);  // c4, held two quarters at gate 0.9
  EXPECT_EQ(p->triggers[0].time, 0);
  EXPECT_EQ(p->triggers[0].length, static_cast<int32_t>(std::lround(2 * quarter * 0.9)));
  EXPECT_LT(p->triggers[0].slideLength, 0);
  EXPECT_EQ(p->triggers[1].note, 52);  // e4 for a quarter, then a glide to a4 over a quarter
  EXPECT_EQ(p->triggers[1].time, 2 * quarter);
  EXPECT_EQ(p->triggers[1].length, quarter);
  EXPECT_EQ(p->triggers[1].slideNote, 57);
  EXPECT_EQ(p->triggers[1].slideLength, static_cast<int32_t>(std::lround(quarter * 0.9)));

  const Part* q = song.sparts[1].part;  // moved up two semitones, the alias too
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->triggerCount, 3);
  EXPECT_EQ(q->triggers[0].note, 50);
  EXPECT_EQ(q->triggers[1].note, 54);
  EXPECT_FLOAT_EQ(q->triggers[0].velocity, 0.5f);
  EXPECT_EQ(q->triggers[0].length, quarter / 4);
  EXPECT_EQ(q->triggers[2].note, 27);
  EXPECT_EQ(q->triggers[2].time, 7 * quarter / 2);
  EXPECT_EQ(q->gearstack, &s.slots[0]);

  ASSERT_EQ(song.knobrecCount, 1);
  const Knobrec& k = song.knobrecs[0];
  ASSERT_NE(k.target, nullptr);
  EXPECT_EQ(k.target, &static_cast<Xnes*>(s.slots[0].instrument)->params.level[0]);
  EXPECT_FLOAT_EQ(k.restValue, 0.5f);
  ASSERT_EQ(k.count, 3);
  EXPECT_EQ(k.times[1], bar);
  EXPECT_FLOAT_EQ(k.values[0], 0.2f);
  EXPECT_FLOAT_EQ(k.values[1], 0.8f);
}

TEST_F(GeneratedSongsTest, CompilerRefusesMistakesWithTheirLineAndWritesNothing) {
  struct Bad {
    const char* text;  // after kGear (7 lines), so its first line is line 8
    int line;
    const char* says;
  } cases[] = {
      {"end 2\nstack a flute\nend\n", 9, "unknown instrument"},
      {"end 2\npart p lead 1\n  step 1/4\n  c4 . | . . |\nend\n", 11, "bar line"},
      {"end 2\npart p lead 1\n  step 1/4\n  c4 . . . .\nend\n", 11, "runs past the end"},
      {"end 2\npart p lead 1\n  - c4\nend\n", 10, "no note is sounding"},
      {"end 2\npart p lead 1\n  c4+e4 ~g4\nend\n", 10, "glides one"},
      {"end 2\npart p lead 1\n  x9\nend\n", 10, "is not a note"},
      {"end 2\npart p lead 1\n  c4\nend\narrange\n  1 nothing\nend\n", 13, "no part"},
      {"end 2\npart p lead 1\n  c9\nend\narrange\n  1 p^24\nend\n", 13, "out of the range"},
      {"loop 2 4\npart p lead 2\n  c4\nend\narrange\n  1 p p\nend\n", 13, "across the loop start"},
      {"end 2\npart p lead 2\n  c4\nend\narrange\n  1 p\nend\n", 13, "past the end"},
      {"part p lead 1\n  c4\nend\narrange\n  1 p\nend\n", 14, "loops (loop FROM TO) or ends"},
      {"end 2\npart p lead 1\n  c4\nend\narrange\n  1 p*100000000\nend\n", 13, "runs too long"},
      {"end 2\nknob lead.mono rest 0\n1:0 2:1\nend\n", 9, "no automatable parameter"},
      {"end 2\nstack b protobass\n  cutof 0.2\nend\n", 10, "no parameter \"cutof\""},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.says);
    SourceFile src("songc_bad", std::string(kGear) + b.text);
    const std::string out = "songc_bad.qsg";
    std::string messages;
    EXPECT_EQ(RunSongc(src.path, out, &messages), 1);
    EXPECT_NE(messages.find("songc_bad.song:" + std::to_string(b.line) + ":"), std::string::npos) << messages;
    EXPECT_NE(messages.find(b.says), std::string::npos) << messages;
    FILE* f = fopen(out.c_str(), "rb");
    EXPECT_EQ(f, nullptr) << "a refused source leaves no song file";
    if (f) fclose(f);
    remove(out.c_str());
  }
}

}  // namespace
