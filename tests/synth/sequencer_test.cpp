// The sequencer: when sparts start, part clocks with loops and repeats, jumps into running
// parts, tracks and mutes, the song loop, knob playback and the splice, restarts and hostile
// arrangements that must neither hang nor overflow.
#include <gtest/gtest.h>

#include <memory>

#include "synth_fixture.h"

namespace {

// One NoteOn: the Run step it came in, its note, and the playtime of the last part in the active
// list at that moment.
struct Fired {
  int step;
  int32_t note;
  int32_t playtime;
};

class SequencerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshSynth();
    SetTempoDivisor(44);
    inst_ = new TestInstrument(8);
    TheSynth().slots[0].instrument = inst_;
  }
  void TearDown() override {
    CleanupSynth();
    ClearExtraGearTypes();
  }
  Part* MakePart(int32_t slot, std::vector<Trigger> triggers, int32_t loopLength = 0) {
    Part* p = CreatePart(slot);
    SetPartGearstack(*p, 0);
    p->loopLength = loopLength;
    p->triggerCount = static_cast<int32_t>(triggers.size());
    for (size_t i = 0; i < triggers.size(); ++i) p->triggers[i] = triggers[i];
    return p;
  }
  // Runs sub-blocks as the mixer does and records every NoteOn with the step it came in.
  void Run(int steps, int32_t d = 46) {
    Synth& s = TheSynth();
    for (int i = 0; i < steps; ++i) {
      size_t before = NoteEvents().size();
      SongAdvance(s.song, d, s.player);
      AdvanceParts(s.player, d);
      for (size_t e = before; e < NoteEvents().size(); ++e) {
        if (NoteEvents()[e].kind != 'n') continue;
        int32_t playtime = 0;
        // Keeps the playtime of the last active entry; with no active parts it stays 0.
        for (int32_t a = 0; a < s.player.activeCount; ++a) playtime = s.player.active[a].part->playtime;
        fired_.push_back({step_, NoteEvents()[e].note, playtime});
      }
      step_++;
    }
  }
  std::vector<int32_t> Notes() const {
    std::vector<int32_t> n;
    for (const Fired& f : fired_) n.push_back(f.note);
    return n;
  }
  TestInstrument* inst_ = nullptr;
  std::vector<Fired> fired_;
  int step_ = 0;
};

// The first step moves the clock to 46 and only then does the spart join, so its note sounds in
// step 1, when now = 2 × 46 = 92.
TEST_F(SequencerTest, SpartAtZeroStartsInSecondSubBlockAndSoundsThere) {
  Part* p = MakePart(0, {Note(40, 0)});
  AddSpart(p, 0, 1, 1);
  PlayFrom(TheSynth().song, 0);
  Run(1);
  EXPECT_TRUE(fired_.empty());
  Run(1);
  ASSERT_EQ(fired_.size(), 1u);
  EXPECT_EQ(fired_[0].step, 1);
  EXPECT_EQ(TheSynth().song.now, 92);
}

TEST_F(SequencerTest, LoopsAndRepeats) {
  // Loop length 300 and repeat 2: the trigger at 400 lies past the loop, so it sounds only once,
  // after the last pass, at 300 + 400 = 700.
  Part* p = MakePart(0, {Note(10, 0), Note(11, 100), Note(12, 400)}, 300);
  AddSpart(p, 0, 2, 1);
  PlayFrom(TheSynth().song, 0);
  Run(40);
  EXPECT_EQ(Notes(), (std::vector<int32_t>{10, 11, 10, 11, 12}));
  // Each sounds in the sub-block whose step brings the part's clock to its time (0, 100, 300,
  // 400, 700 after the clock started at -46).
  const int steps[] = {1, 4, 8, 10, 17};
  // After step s the part's clock reads 46 × (s − 1): step 3 gives 92 < 100 and step 4 gives 138,
  // so note 11 comes in step 4; 700 needs step 17 (736).
  for (size_t i = 0; i < fired_.size() && i < 5; ++i) EXPECT_EQ(fired_[i].step, steps[i]) << i;
  EXPECT_EQ(TheSynth().player.activeCount, 0);  // finished parts leave the list
}

TEST_F(SequencerTest, RepeatZeroOrLoopLengthZeroPlaysOnce) {
  struct Case {
    int32_t loopLength, repeat;
  } cases[] = {{300, 0}, {0, 5}, {300, 1}, {300, -4}};
  for (const Case& c : cases) {
    // Each case starts from a fresh synth; fired_ is cleared but step_ keeps counting, which this
    // test does not check.
    FreshSynth();
    TheSynth().slots[0].instrument = new TestInstrument(8);
    fired_.clear();
    Part* p = MakePart(0, {Note(10, 0), Note(11, 100)}, c.loopLength);
    AddSpart(p, 0, c.repeat, 1);
    PlayFrom(TheSynth().song, 0);
    Run(40);
    EXPECT_EQ(Notes(), (std::vector<int32_t>{10, 11})) << c.loopLength << " " << c.repeat;
  }
}

TEST_F(SequencerTest, PlayFromIntoRunningPartFlushesEarlierTriggers) {
  LogCapture log;
  Part* p = MakePart(0, {Note(10, 0), Note(11, 500), Note(12, 1200)});
  AddSpart(p, 0, 1, 1);
  // The triggers at 0 and 500 lie before 1000 and are flushed; four steps reach 1184, still short
  // of 1200.
  PlayFrom(TheSynth().song, 1000);
  Run(4);
  EXPECT_TRUE(fired_.empty());
  Run(1);  // 1000 + 5 * 46 = 1230 >= 1200
  EXPECT_EQ(Notes(), (std::vector<int32_t>{12}));
  EXPECT_EQ(log.Count("PlayPrep: flushed one trigger"), 2);
  EXPECT_TRUE(log.Has("PlayPrep: moving into part 0 (part.playtime=1000)"));
}

TEST_F(SequencerTest, PlayFromIntoALaterPassOfALoopingPart) {
  struct Case {
    int32_t repeat;
    int32_t from;
  } cases[] = {{5, 1000}, {5000, 1000000}};
  for (const Case& c : cases) {
    FreshSynth();
    TheSynth().slots[0].instrument = new TestInstrument(8);
    fired_.clear();
    Part* p = MakePart(0, {Note(10, 0), Note(11, 100)}, 300);
    AddSpart(p, 0, c.repeat, 1);
    // Pass k sounds at k * 300 and k * 300 + 100; the jump lands between the two of one pass.
    PlayFrom(TheSynth().song, c.from);
    // Worked case repeat 5, from 1000: the last pass starts at 1200, so (1400 − 1000) / 46 + 2 =
    // 10 steps. firstPass = 900 / 300 = 3, whose note 10 at 900 is skipped and whose note 11 at
    // 1000 sounds, then pass 4 gives 10 and 11.
    int32_t lastPassStart = (c.repeat - 1) * 300;
    int steps = (lastPassStart + 200 - c.from) / 46 + 2;
    Run(steps);
    std::vector<int32_t> want;
    int32_t firstPass = (c.from - 100) / 300;  // its second note is still to come
    for (int32_t k = firstPass; k < c.repeat; ++k) {
      if (k != firstPass || k * 300 >= c.from) want.push_back(10);
      want.push_back(11);
    }
    EXPECT_EQ(Notes(), want) << c.repeat;
  }
}

TEST_F(SequencerTest, PlayPrepSkipsPartsThatEnded) {
  LogCapture log;
  Part* p = MakePart(0, {Note(10, 0)});
  AddSpart(p, 0, 1, 1);
  PlayFrom(TheSynth().song, 40000);  // past 0 + max(10, 35200)
  Run(3);
  EXPECT_TRUE(fired_.empty());
  EXPECT_TRUE(log.Has("PlayPrep: skipped part 0"));
}

// Tracks 0 and 58 lie outside 1..57 and track 5 is muted, so only the part on track 57 sounds.
TEST_F(SequencerTest, TracksOutsideOneTo57AndMutedTracksAreSilent) {
  Part* a = MakePart(0, {Note(10, 0)});
  Part* b = MakePart(1, {Note(11, 0)});
  Part* c = MakePart(2, {Note(12, 0)});
  Part* d = MakePart(3, {Note(13, 0)});
  AddSpart(a, 0, 1, 0);
  AddSpart(b, 0, 1, 58);
  AddSpart(c, 0, 1, 5);
  AddSpart(d, 0, 1, 57);
  TheSynth().song.mute[5] = true;
  PlayFrom(TheSynth().song, 0);
  Run(10);
  EXPECT_EQ(Notes(), (std::vector<int32_t>{13}));
}

TEST_F(SequencerTest, SpartWithoutPartIsReportedOnceAndSkipped) {
  LogCapture log;
  Part* a = MakePart(0, {Note(10, 0)});
  AddSpart(nullptr, 0, 1, 1);
  AddSpart(a, 200, 1, 1);
  PlayFrom(TheSynth().song, 0);
  Run(20);
  EXPECT_EQ(Notes(), (std::vector<int32_t>{10}));
  EXPECT_GE(log.Count("ERROR: parts[0].part==NULL"), 1);
  // The null part may be reported by PlayPrep and by the scan, but never once per sub-block.
  EXPECT_LE(log.Count("ERROR: parts[0].part==NULL"), 2);  // PlayPrep and the scan, not every block
}

TEST_F(SequencerTest, LoopEndJumpsToLoopStartInTheSameSubBlock) {
  LogCapture log;
  Song& song = TheSynth().song;
  song.loopEnabled = true;
  song.loopEnd = 1000;
  song.loopStart = 200;
  PlayFrom(song, 0);
  // 21 × 46 = 966; the next step reaches 1012, 12 past loopEnd, which is the error the log
  // reports, and the clock restarts at 200 and advances 46 to 246.
  Run(21);  // now = 966 after 21 steps
  EXPECT_EQ(song.now, 966);
  Run(1);   // 966 + 46 >= 1000: stop, log, play from 200, advance
  EXPECT_TRUE(log.Has("song: looped - error=12, deltatime=46"));
  EXPECT_EQ(song.now, 246);
  EXPECT_TRUE(song.playing);

  // With the loop off, passing loopEnd 1000 stops playback within three steps (900 + 3 × 46 =
  // 1038).
  song.loopEnabled = false;
  PlayFrom(song, 900);
  Run(3);
  EXPECT_FALSE(song.playing);
}

TEST_F(SequencerTest, KnobPlaybackFollowsEntriesAndRestValue) {
  Song& song = TheSynth().song;
  float knob = 0.0f;
  const int32_t times[] = {0, 100, 200};
  const float values[] = {0.2f, 0.8f, 0.5f};
  AddKnobrec(&knob, 0.1f, times, values, 3);
  PlayFrom(song, 0);
  struct Case {
    int32_t now;
    float value;
  } cases[] = {{0, 0.2f}, {99, 0.2f}, {100, 0.8f}, {199, 0.8f}, {200, 0.1f}, {5000, 0.1f}};
  for (const Case& c : cases) {
    song.now = c.now;
    KnobPlayback(song);
    EXPECT_FLOAT_EQ(knob, c.value) << c.now;
  }
  // -1.0 stands for the rest value; going back in time finds earlier entries again.
  song.knobrecs[0].values[1] = -1.0f;
  PlayFrom(song, 0);
  song.now = 150;
  KnobPlayback(song);
  EXPECT_FLOAT_EQ(knob, 0.1f);
  song.now = 50;
  KnobPlayback(song);
  EXPECT_FLOAT_EQ(knob, 0.2f);
  // Not playing: knobs are left alone.
  StopSong(song);
  knob = 7.0f;
  KnobPlayback(song);
  EXPECT_FLOAT_EQ(knob, 7.0f);
}

TEST_F(SequencerTest, ArmedKnobrecIsSplicedAtStop) {
  struct Case {
    std::vector<int32_t> times;
    std::vector<float> values;
    std::vector<int32_t> wantTimes;
    std::vector<float> wantValues;
    const char* line;
  } cases[] = {
      {{0, 100, 200}, {0.2f, 0.8f, 0.5f}, {0, 50, 150, 200}, {0.2f, 0.33f, 0.8f, 0.5f}, "song: gained some"},
      {{0, 100, 120, 130, 200},
       {0.2f, 0.8f, 0.6f, 0.4f, 0.5f},
       {0, 50, 150, 200},
       {0.2f, 0.33f, 0.4f, 0.5f},
       "song: lost some"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    FreshSynth();
    Song& song = TheSynth().song;
    float knob = 0.33f;
    int32_t j = AddKnobrec(&knob, 0.1f, c.times.data(), c.values.data(), static_cast<int32_t>(c.times.size()));
    song.knobrecs[j].armed = true;
    PlayFrom(song, 50);
    // One advance of 100 units takes now from 50 to 150 in a single call.
    SongAdvance(song, 100, TheSynth().player);  // now 150; the armed knob holds its rest value
    EXPECT_FLOAT_EQ(knob, 0.1f);
    StopSong(song);
    Knobrec& r = song.knobrecs[j];
    EXPECT_FALSE(r.armed);
    ASSERT_EQ(r.count, static_cast<int32_t>(c.wantTimes.size())) << c.line;
    for (int32_t e = 0; e < r.count; ++e) {
      EXPECT_EQ(r.times[e], c.wantTimes[e]) << c.line << " " << e;
      EXPECT_FLOAT_EQ(r.values[e], c.wantValues[e]) << c.line << " " << e;
    }
    EXPECT_TRUE(log.Has(c.line));
  }
}

// An armed recording that was never played keeps all of its entries when the song stops.
TEST_F(SequencerTest, ArmedKnobrecThatNeverPlayedIsNotSpliced) {
  Song& song = TheSynth().song;
  float knob = 0.0f;
  const int32_t times[] = {0, 100, 200};
  const float values[] = {0.2f, 0.8f, 0.5f};
  int32_t j = AddKnobrec(&knob, 0.1f, times, values, 3);
  song.knobrecs[j].armed = true;
  StopSong(song);
  EXPECT_EQ(song.knobrecs[j].count, 3);
  EXPECT_EQ(song.knobrecs[j].times[2], 200);
}

// Loop length 1 with repeat INT32_MAX from 2000000000: preparing must not step through each pass
// one by one, so at most two triggers are flushed.
TEST_F(SequencerTest, HugeRepeatWithLoopLengthOneIsPreparedQuickly) {
  LogCapture log;
  Part* p = MakePart(0, {Note(10, 0)}, 1);
  AddSpart(p, 0, INT32_MAX, 1);
  PlayFrom(TheSynth().song, 2000000000);
  Run(1);
  EXPECT_TRUE(p->playing);
  EXPECT_LE(log.Count("PlayPrep: flushed one trigger"), 2);
  EXPECT_TRUE(log.Has("PlayPrep: skipped"));
  // It goes on playing one note per time unit: 46 per sub-block, no more.
  size_t before = fired_.size();
  Run(1);
  EXPECT_EQ(fired_.size() - before, 46u);
}

TEST_F(SequencerTest, ExtremeTimesDoNotOverflow) {
  Part* p = MakePart(0, {Note(10, INT32_MAX), Note(11, INT32_MAX)}, INT32_MAX);
  p->triggers[0].length = INT32_MAX;
  AddSpart(p, INT32_MIN, INT32_MAX, 1);
  Song& song = TheSynth().song;
  song.loopEnd = INT32_MAX;
  PlayFrom(song, INT32_MAX - 50);
  // The first step lands on INT32_MAX − 4; the next would pass the largest int32_t, so the song
  // stops at loopEnd instead.
  Run(5);  // under UBSan any signed overflow fails the test
  EXPECT_FALSE(song.playing);  // the clock reached the loop end instead of wrapping
  EXPECT_EQ(song.now, INT32_MAX - 50 + 46);
}

TEST_F(SequencerTest, StopSongReleasesNotesAndStopsParts) {
  Part* p = MakePart(0, {Note(10, 0, -1), Note(11, 5000)});
  AddSpart(p, 0, 1, 1);
  PlayFrom(TheSynth().song, 0);
  Run(3);
  ASSERT_EQ(Notes().size(), 1u);
  // Stopping sends a final 'f' event and marks the part as not playing; the next Run drops it from
  // the active list.
  StopSong(TheSynth().song);
  EXPECT_EQ(NoteEvents().back().kind, 'f');
  EXPECT_FALSE(p->playing);
  Run(1);
  EXPECT_EQ(TheSynth().player.activeCount, 0);
}

TEST_F(SequencerTest, FullActiveListRefusesNewEntries) {
  LogCapture log;
  std::vector<std::unique_ptr<Part>> parts;
  MusicPlayer& pl = TheSynth().player;
  for (int i = 0; i <= kMaxActiveParts; ++i) {
    parts.push_back(std::make_unique<Part>());
    parts.back()->id = i;
  }
  for (int i = 0; i < kMaxActiveParts; ++i) EXPECT_TRUE(AddActivePart(pl, parts[i].get()));
  // One entry beyond the capacity is refused and logged with that part's id.
  EXPECT_FALSE(AddActivePart(pl, parts[kMaxActiveParts].get()));
  EXPECT_EQ(pl.activeCount, kMaxActiveParts);
  EXPECT_TRUE(log.Has("song: active part list full - part 1024 not played"));
  // Re-adding a part already in the list moves it to the end instead.
  EXPECT_TRUE(AddActivePart(pl, parts[0].get()));
  EXPECT_EQ(pl.active[kMaxActiveParts - 1].part, parts[0].get());
  // Empties the list so the player holds no pointers to the parts freed when the vector goes out
  // of scope.
  pl.activeCount = 0;
}

TEST_F(SequencerTest, RestartFadesInAndSetMusicVolumeScalesBase) {
  MusicPlayer& pl = TheSynth().player;
  pl.musicBase = 0.5f;
  // The target is musicBase × 120 / 100 = 0.5 × 1.2 = 0.6.
  SetMusicVolume(120);
  EXPECT_FLOAT_EQ(pl.musicTarget, 0.6f);
  EXPECT_FLOAT_EQ(pl.musicVolume, 0.6f);
  TheSynth().song.startPosition = 300;
  // The restart starts playing from startPosition, drops the volume to 0 and sets fadeStep to the
  // target divided by 688 for this 2000.
  RestartSong(2000);
  EXPECT_FLOAT_EQ(pl.musicVolume, 0.0f);
  EXPECT_NEAR(pl.fadeStep, 0.6f / 688.0f, 1e-7f);
  EXPECT_TRUE(TheSynth().song.playing);
  EXPECT_EQ(TheSynth().song.now, 300);
  // A restart with 0 leaves the running fade step as it was.
  RestartSong(0);
  EXPECT_NEAR(pl.fadeStep, 0.6f / 688.0f, 1e-7f);  // no new fade
}

}  // namespace
