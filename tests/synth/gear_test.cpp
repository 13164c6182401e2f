// Gear framework: note table, voice choice, gates and slides, block rendering, the factories
// with their problem limit, gearstack records, and knob detection and remapping.
#include <gtest/gtest.h>

#include <cmath>

#include "synth_fixture.h"

namespace {

class GearTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshSynth();
    SetTempoDivisor(44);
  }
  void TearDown() override {
    CleanupSynth();
    ClearExtraGearTypes();
  }
};

TEST_F(GearTest, NoteTableSemitonesFromC0) {
  EXPECT_NEAR(NoteFrequency(0), 16.3516f, 0.001f);
  EXPECT_NEAR(NoteFrequency(57), 440.0f, 0.01f);
  EXPECT_NEAR(NoteFrequency(9), 27.5f, 0.001f);
  for (int n = 12; n < kNoteCount; ++n) EXPECT_FLOAT_EQ(NoteFrequency(n), 2.0f * NoteFrequency(n - 12));
  // Out-of-range notes never index outside the table.
  EXPECT_EQ(NoteFrequency(-5), NoteFrequency(0));
  EXPECT_EQ(NoteFrequency(500), NoteFrequency(119));
}

TEST_F(GearTest, PlayNoteTakesFreeVoiceElseFirstOldest) {
  TestInstrument inst(5);
  const int32_t ages[5] = {3, 9, 9, 2, 1};
  for (int i = 0; i < 5; ++i) {
    inst.voices[i]->active = true;
    inst.voices[i]->age = ages[i];
  }
  inst.PlayNote(40, 1.0f, 100, 0, -1);
  ASSERT_EQ(NoteEvents().size(), 1u);
  EXPECT_EQ(NoteEvents()[0].voice, 1);
  EXPECT_EQ(inst.voices[1]->age, 0);
  EXPECT_EQ(inst.voices[1]->note, 40);

  // A free voice is taken at once, even when older ones exist.
  inst.voices[3]->active = false;
  inst.PlayNote(41, 1.0f, 100, 0, -1);
  EXPECT_EQ(NoteEvents().back().voice, 3);

  // All ages 0 and all active: voice 0.
  for (int i = 0; i < 5; ++i) {
    inst.voices[i]->active = true;
    inst.voices[i]->age = 0;
  }
  inst.PlayNote(42, 1.0f, 100, 0, -1);
  EXPECT_EQ(NoteEvents().back().voice, 0);
}

TEST_F(GearTest, SingleVoiceAlwaysRestartsVoiceZero) {
  TestInstrument inst(1);
  inst.PlayNote(40, 1.0f, -1, 0, -1);
  inst.PlayNote(45, 0.5f, -1, 0, -1);
  ASSERT_EQ(NoteEvents().size(), 2u);
  EXPECT_EQ(NoteEvents()[1].voice, 0);
  EXPECT_EQ(NoteEvents()[1].note, 45);
  EXPECT_FLOAT_EQ(NoteEvents()[1].velocity, 0.5f);
}

TEST_F(GearTest, GateReleasesAfterLengthAndSlideStartsAfterLength) {
  TestInstrument inst(1);
  // Length 0: released after the first pass (0 - 46 <= 0 at T = 44).
  inst.PlayNote(40, 1.0f, 0, 0, -1);
  inst.RenderBlock(kSubBlock);
  ASSERT_EQ(NoteEvents().back().kind, 'f');
  EXPECT_EQ(inst.voices[0]->note, -1);

  // Length 100, slide 10: slide after 100 units (3 passes of 46) with trunc(10 * 44 / 16) = 27
  // samples; released after 110 units, also in pass 3.
  NoteEvents().clear();
  inst.PlayNote(40, 1.0f, 100, 52, 10);
  inst.RenderBlock(kSubBlock);
  inst.RenderBlock(kSubBlock);
  EXPECT_EQ(NoteEvents().size(), 1u);
  inst.RenderBlock(kSubBlock);
  ASSERT_EQ(NoteEvents().size(), 3u);
  EXPECT_EQ(NoteEvents()[1].kind, 'f');
  EXPECT_EQ(NoteEvents()[2].kind, 's');
  EXPECT_EQ(NoteEvents()[2].note, 52);
  EXPECT_EQ(NoteEvents()[2].value, 27);

  // Negative length: never released.
  NoteEvents().clear();
  inst.PlayNote(40, 1.0f, -1, 0, -1);
  for (int i = 0; i < 50; ++i) inst.RenderBlock(kSubBlock);
  EXPECT_EQ(NoteEvents().size(), 1u);
}

TEST_F(GearTest, HostileNoteValuesAreClampedAndTimersDoNotOverflow) {
  TestInstrument inst(1);
  inst.PlayNote(-7, 1.0f, INT32_MAX, 500, INT32_MAX);
  ASSERT_EQ(NoteEvents().size(), 1u);
  EXPECT_EQ(NoteEvents()[0].note, 0);
  EXPECT_EQ(inst.voices[0]->gateTimer, INT32_MAX);
  EXPECT_EQ(inst.voices[0]->slideNote, 119);
  inst.PlayNote(200, 1.0f, INT32_MIN, 0, -1);
  EXPECT_EQ(NoteEvents().back().note, 119);
}

TEST_F(GearTest, RenderBlockSilentMonoAndStereo) {
  TestInstrument inst(2);
  SampleBlock silent = inst.RenderBlock(kSubBlock);
  EXPECT_EQ(silent.count, 0);
  EXPECT_EQ(silent.left, nullptr);
  EXPECT_EQ(silent.right, nullptr);
  EXPECT_TRUE(silent.mono);

  inst.PlayNote(40, 1.0f, -1, 0, -1);
  SampleBlock mono = inst.RenderBlock(kSubBlock);
  ASSERT_EQ(mono.count, kSubBlock);
  EXPECT_TRUE(mono.mono);
  EXPECT_FLOAT_EQ(mono.left[5], 0.5f);
  EXPECT_FLOAT_EQ(mono.right[5], 0.5f);  // copied from left

  // The buffers are zeroed before the next pass; a second voice returning 2 makes it stereo.
  static_cast<TestVoice*>(inst.voices[1])->stereo = true;
  inst.PlayNote(41, 1.0f, -1, 0, -1);
  SampleBlock stereo = inst.RenderBlock(kSubBlock);
  ASSERT_EQ(stereo.count, kSubBlock);
  EXPECT_FALSE(stereo.mono);
  EXPECT_FLOAT_EQ(stereo.left[127], 1.0f);
  EXPECT_FLOAT_EQ(stereo.right[127], 0.25f);
  EXPECT_EQ(inst.size, kSubBlock);
}

TEST_F(GearTest, GearstackRecordClearsPointersAndClampsCount) {
  uint8_t rec[kGearstackRecordSize];
  memset(rec, 0xAB, sizeof rec);
  Gearstack slot;
  GearstackFromRecord(slot, rec);
  EXPECT_EQ(slot.instrument, nullptr);
  for (Effect* e : slot.effects) EXPECT_EQ(e, nullptr);
  EXPECT_GE(slot.effectCount, 0);
  EXPECT_LE(slot.effectCount, kMaxEffects);

  Gearstack fresh;
  fresh.effectCount = 3;
  fresh.editorA = -999;
  GearstackToRecord(fresh, rec);
  Gearstack back;
  GearstackFromRecord(back, rec);
  EXPECT_EQ(back.effectCount, 3);
  EXPECT_EQ(back.editorA, -999);
}

// Writes a file of gear sections, opens it for reading (no knob header) and runs fn on it.
template <typename Fn>
void WithSections(const SongBytes& bytes, Fn fn) {
  std::string path = TestFile("sections");
  ASSERT_TRUE(bytes.Save(path));
  FILE* f = kfopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fn(f);
  kfclose(f);
  remove(path.c_str());
}

TEST_F(GearTest, FactoriesMatchNamesIncludingNulAndLimitCautions) {
  LogCapture log;
  SongBytes s;
  // Garbage after the NUL is ignored; capitals are another name.
  char name[64] = "testinst";
  memset(name + 9, 'Z', 54);
  s.Bytes(name, 64).I32(kTestInstrumentLength).Name("mine").Zeros(16);
  s.Name("TESTINST").I32(5).Zeros(5);
  for (int i = 0; i < 5; ++i) s.Name("nosuchfx").I32(3).Zeros(3);
  s.Name("testfx").I32(4).F32(0.5f);
  WithSections(s, [&](FILE* f) {
    ResetLoadProblems();
    Gearstack slot;
    EXPECT_TRUE(LoadInstrument(slot, f));
    ASSERT_NE(slot.instrument, nullptr);
    EXPECT_STREQ(slot.instrument->instanceName, "mine");
    Instrument* kept = slot.instrument;
    EXPECT_FALSE(LoadInstrument(slot, f));
    EXPECT_EQ(slot.instrument, kept);  // an unknown type leaves the slot's instrument
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(LoadEffect(slot, i, f, 3));
    // The sixth unknown section was skipped correctly: the next section still loads.
    EXPECT_TRUE(LoadEffect(slot, 0, f, 3));
    ASSERT_NE(slot.effects[0], nullptr);
    EXPECT_FLOAT_EQ(static_cast<TestEffect*>(slot.effects[0])->gain, 0.5f);
    EXPECT_EQ(LoadProblems(), 6);
    slot.effectCount = 1;
    ClearGearstack(slot);
  });
  EXPECT_EQ(log.Count("CAUTION: unknown instrument \"TESTINST\" - not loaded"), 1);
  EXPECT_EQ(log.Count("CAUTION: unknown effect \"nosuchfx\" - not loaded"), 4);  // five problems reported
}

TEST_F(GearTest, IncompatibleVersionSkipsBodyAndKeepsDefaults) {
  LogCapture log;
  SongBytes s;
  s.Name("testinst").I32(20).Zeros(20);
  s.Name("testfx").I32(4).F32(0.25f);
  WithSections(s, [&](FILE* f) {
    ResetLoadProblems();
    Gearstack slot;
    EXPECT_FALSE(LoadInstrument(slot, f));
    ASSERT_NE(slot.instrument, nullptr);  // stays, with defaults
    EXPECT_FLOAT_EQ(static_cast<TestInstrument*>(slot.instrument)->params.level, 0.5f);
    EXPECT_TRUE(LoadEffect(slot, 0, f, 3));
    EXPECT_EQ(LoadProblems(), 1);
    slot.effectCount = 1;
    ClearGearstack(slot);
  });
  EXPECT_TRUE(log.Has("ERROR: tried to load incompatible version of instrument \"testinst\""));
}

TEST_F(GearTest, SkipSectionStopsAtEndOfFileAndIgnoresNegativeLengths) {
  SongBytes s;
  s.Zeros(10);
  WithSections(s, [&](FILE* f) {
    SkipSection(f, -5);
    EXPECT_EQ(SectionPosition(), 0);
    SkipSection(f, INT32_MAX);  // ends at the end of the file, no hang
    EXPECT_EQ(SectionPosition(), 10);
  });
}

// Knob detection through kfread and the remap of kfclose, on a loaded song.
TEST_F(GearTest, KnobsDetectedOnlyOnFloatsAndInHeaderOrder) {
  LogCapture log;
  SongSpec spec;
  spec.stacks.push_back({0, "testinst", {}, 0});
  spec.parts.push_back({});
  spec.knobrecs.push_back({101, 0.1f, {0, 1000}, {0.9f, 0.5f}});
  spec.knobrecs.push_back({102, 0.2f, {0, 1000}, {0.8f, 0.5f}});
  spec.knobrecs.push_back({103, 0.3f, {0, 1000}, {0.7f, 0.5f}});
  spec.Build();
  // Knob 0 on the "level" float (offset 0), knob 1 on the int "steps" (offset 8: not mapped),
  // knob 2 on the "pan" float (offset 4), which lies before knob 1: never reached.
  spec.knobPositions = {spec.paramPos[0], spec.paramPos[0] + 8, spec.paramPos[0] + 4};
  spec.knobIds = {101, 102, 103};
  std::string path = TestFile("knobs");
  ASSERT_TRUE(spec.Build().Save(path));
  ASSERT_TRUE(LoadSong(path.c_str()));
  remove(path.c_str());

  Synth& s = TheSynth();
  auto* inst = static_cast<TestInstrument*>(s.slots[0].instrument);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(s.song.knobrecs[0].target, &inst->params.level);
  EXPECT_EQ(s.song.knobrecs[1].target, nullptr);  // not a float: disabled
  EXPECT_EQ(s.song.knobrecs[2].target, nullptr);  // unreached: disabled
  EXPECT_EQ(inst->params.steps, 7);
  EXPECT_TRUE(log.Has("kfread: knob 0 detected at file pos"));
  EXPECT_TRUE(log.Has("kfread: knob 1 at file pos"));
  EXPECT_TRUE(log.Has("song: remapped knob 0 ($00000065 -> $"));

  // Playback drives only the mapped knob and never writes into the int.
  PlayFrom(s.song, 0);
  KnobPlayback(s.song);
  EXPECT_FLOAT_EQ(inst->params.level, 0.9f);
  EXPECT_FLOAT_EQ(inst->params.pan, 0.25f);
  EXPECT_EQ(inst->params.steps, 7);
}

TEST_F(GearTest, KnobWithUnknownIdLogsFailure) {
  LogCapture log;
  SongSpec spec;
  spec.stacks.push_back({0, "testinst", {}, 0});
  spec.knobrecs.push_back({101, 0.1f, {0}, {0.9f}});
  spec.Build();
  spec.knobPositions = {spec.tempoPos, spec.paramPos[0]};
  spec.knobIds = {101, 555};
  std::string path = TestFile("knobid");
  ASSERT_TRUE(spec.Build().Save(path));
  ASSERT_TRUE(LoadSong(path.c_str()));
  remove(path.c_str());
  EXPECT_EQ(TheSynth().song.knobrecs[0].target, &TheSynth().song.tempo);
  EXPECT_TRUE(log.Has("TERROR: KnobToMemPos() failed to find the correct knob ($0000022B -> $"));
}

}  // namespace
