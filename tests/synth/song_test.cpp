// Song files: tempo and volume, the version differences, part lookup by id, refusals of damaged
// and hostile files (the previous song stays playable), and the round trip through the writer.
#include <gtest/gtest.h>

#include "synth_fixture.h"

namespace {

// Each test starts from a fresh synth and ends by deleting every file it wrote, tearing the synth
// down and dropping gear types registered during the test, so a type such as "greedy" does not
// leak into later tests.
class SongTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshSynth(); }
  void TearDown() override {
    for (const std::string& p : files_) remove(p.c_str());
    CleanupSynth();
    ClearExtraGearTypes();
  }
  // The path is recorded before saving, so TearDown removes the file even when Save fails; EXPECT
  // rather than ASSERT lets the caller still get the path and see the load fail.
  std::string Write(SongSpec& spec, const char* stem) {
    std::string path = TestFile(stem);
    files_.push_back(path);
    EXPECT_TRUE(spec.Build().Save(path));
    return path;
  }
  std::string WriteBytes(const SongBytes& bytes, const char* stem) {
    std::string path = TestFile(stem);
    files_.push_back(path);
    EXPECT_TRUE(bytes.Save(path));
    return path;
  }
  // Paths of every file written during the test, removed in TearDown.
  std::vector<std::string> files_;
};

// The smallest complete song: one "testinst" gearstack stored for slot 3 with one effect, one part
// with id 7 in part slot 0 playing on gearstack 3 with two notes, and one spart that names part id
// 7.
SongSpec OneStackSong() {
  SongSpec spec;
  spec.stacks.push_back({3, "testinst", {}, 1});
  PartSpec p;
  p.slot = 0;
  p.id = 7;
  p.gearstack = 3;
  p.triggers = {Note(40, 0), Note(44, 100)};
  spec.parts.push_back(p);
  spec.sparts.push_back({7, 0, 1, 1});
  return spec;
}

TEST_F(SongTest, TempoAndVolumeConversions) {
  struct Case {
    float tempo;
    int32_t t;
  } cases[] = {{0.5f, 35}, {0.75f, 24}, {1.0f, 20}, {0.0f, 80}, {-3.0f, 80}, {7.0f, 20}};
  for (const Case& c : cases) EXPECT_EQ(TempoToDivisor(c.tempo), c.t) << c.tempo;
  // Both volume cases fit 0.5 × v², so volume 1 gives 0.5 and 0.5 gives 0.125.
  EXPECT_FLOAT_EQ(VolumeToBase(1.0f), 0.5f);
  EXPECT_FLOAT_EQ(VolumeToBase(0.5f), 0.125f);

  SongSpec spec = OneStackSong();
  spec.tempo = 0.75f;
  spec.volume = 1.0f;
  // Loading applies the file's tempo and volume: tempo 0.75 sets divisor 24, and volume 1 sets
  // base, target and current music volume all to 0.5.
  ASSERT_TRUE(LoadSong(Write(spec, "tempo").c_str()));
  EXPECT_EQ(TempoDivisor(), 24);
  MusicPlayer& pl = TheSynth().player;
  EXPECT_FLOAT_EQ(pl.musicBase, 0.5f);
  EXPECT_FLOAT_EQ(pl.musicTarget, 0.5f);
  EXPECT_FLOAT_EQ(pl.musicVolume, 0.5f);
}

TEST_F(SongTest, LoadsGearPartsAndArrangementInEveryVersion) {
  // Versions 0 to 3 of the format must all yield the same gear, parts and arrangement; the log
  // capture is renewed per version so each one's messages are checked alone.
  for (int version = 0; version < 4; ++version) {
    LogCapture log;
    SongSpec spec = OneStackSong();
    spec.version = version;
    ASSERT_TRUE(LoadSong(Write(spec, "version").c_str())) << version;
    Synth& s = TheSynth();
    ASSERT_NE(s.slots[3].instrument, nullptr);
    EXPECT_EQ(s.slots[3].effectCount, 1);
    ASSERT_NE(s.slots[3].effects[0], nullptr);
    EXPECT_FLOAT_EQ(static_cast<TestEffect*>(s.slots[3].effects[0])->gain, 3.0f);
    ASSERT_NE(s.parts[0], nullptr);
    EXPECT_EQ(s.parts[0]->triggerCount, 2);
    EXPECT_EQ(s.parts[0]->triggers[1].note, 44);
    EXPECT_EQ(s.parts[0]->gearstack, &s.slots[3]);
    EXPECT_EQ(s.song.sparts[0].part, s.parts[0]);
    EXPECT_EQ(s.player.gearstackCount, 1);
    EXPECT_EQ(s.player.gearstacks[0], &s.slots[3]);
    EXPECT_TRUE(log.Has("main: numstacks=1"));
    EXPECT_TRUE(log.Has("main: loading stack 0 -> slot 3"));
    EXPECT_TRUE(log.Has("main: numparts=1"));
    EXPECT_TRUE(log.Has("song: loading 1 parts"));
    EXPECT_TRUE(log.Has("main: adding gearstack 3"));
    EXPECT_TRUE(log.Has("song: loaded 1 sparts"));
  }
}

TEST_F(SongTest, SpartsFindPartsUpToLastSlotAndLowestSlotFirst) {
  SongSpec spec = OneStackSong();
  spec.parts.clear();
  PartSpec a;
  a.slot = 5;
  a.id = 50;
  a.gearstack = 3;
  PartSpec b = a;
  b.slot = 2;
  b.id = 20;
  PartSpec c = a;
  c.slot = 1;
  c.id = 20;  // same id as the part in slot 2: the lower slot wins
  spec.parts = {a, b, c};
  // Spart ids 50 and 20 match parts in slots 5 and 2/1, while 99 matches no part at all.
  spec.sparts = {{50, 0, 1, 1}, {20, 0, 1, 1}, {99, 0, 1, 1}};
  ASSERT_TRUE(LoadSong(Write(spec, "lookup").c_str()));
  Synth& s = TheSynth();
  EXPECT_EQ(s.song.sparts[0].part, nullptr);  // slot 5 lies beyond the last part's slot (1)
  // The part in slot 1 (id 20) is chosen over the one in slot 2 with the same id.
  EXPECT_EQ(s.song.sparts[1].part, s.parts[1]);
  EXPECT_EQ(s.song.sparts[2].part, nullptr);
}

TEST_F(SongTest, UnknownInstrumentLeavesSlotOutOfTheStreamAndPartSilent) {
  SongSpec spec = OneStackSong();
  spec.stacks[0].type = "nosuch";
  LogCapture log;
  ASSERT_TRUE(LoadSong(Write(spec, "unknown").c_str()));
  Synth& s = TheSynth();
  EXPECT_EQ(s.slots[3].instrument, nullptr);
  EXPECT_EQ(s.player.gearstackCount, 0);
  EXPECT_TRUE(log.Has("main: failed to load instrument 3"));
  // The part plays on a slot without instrument: no crash, nothing sounds.
  PlayFrom(s.song, 0);
  for (int i = 0; i < 10; ++i) {
    SongAdvance(s.song, 46, s.player);
    AdvanceParts(s.player, 46);
  }
  StopSong(s.song);
  EXPECT_TRUE(NoteEvents().empty());
}

// A loaded song that a refused file must leave intact.
void ExpectFirstSongIntact() {
  Synth& s = TheSynth();
  ASSERT_NE(s.slots[3].instrument, nullptr);
  ASSERT_NE(s.parts[0], nullptr);
  EXPECT_EQ(s.parts[0]->id, 7);
  EXPECT_EQ(s.player.gearstackCount, 1);
  EXPECT_EQ(s.song.spartCount, 1);
}

TEST_F(SongTest, RefusedFilesLeaveThePreviousSong) {
  SongSpec good = OneStackSong();
  // The good song stays loaded for the whole test; every refused file below is checked against it.
  ASSERT_TRUE(LoadSong(Write(good, "good").c_str()));

  SongSpec base = OneStackSong();
  SongBytes full = base.Build();
  const int32_t countsAt = base.tempoPos + 8;  // the gearstack count

  struct Case {
    const char* what;
    SongBytes bytes;
  };
  std::vector<Case> cases;
  {
    SongBytes b = full;
    // Overwriting the five bytes after the knob header makes the file's magic unrecognised.
    memcpy(&b.b[kKnobHeaderSize], "QSG05", 5);
    cases.push_back({"unknown magic", b});
  }
  {
    SongBytes b = full;
    // Dropping the last three bytes cuts the file inside its final field.
    b.b.resize(b.b.size() - 3);
    cases.push_back({"truncated", b});
  }
  {
    SongBytes b = full;
    // The count and slot patches sit at offsets derived from the builder's tempoPos, so they
    // follow the layout the builder writes.
    b.PatchI32(countsAt, 129);
    cases.push_back({"gearstack count", b});
  }
  {
    SongBytes b = full;
    b.PatchI32(countsAt + 4, 128);
    cases.push_back({"slot number", b});
  }
  {
    SongBytes b = full;
    b.PatchI32(countsAt + 8 + 148 + 64, -20);
    cases.push_back({"negative section length", b});
  }
  {
    SongBytes b = full;
    b.PatchI32(countsAt + 8 + 148 + 64, 0x7FFFFFF0);
    cases.push_back({"absurd section length", b});
  }
  {
    SongBytes b = full;
    b.PatchI32(countsAt + 8 + 148 + 68 + kTestInstrumentLength, 33);
    cases.push_back({"effect count", b});
  }
  {
    SongSpec twice = OneStackSong();
    // Two stacks with the same slot 3 must be refused rather than one replacing the other.
    twice.stacks.push_back(twice.stacks[0]);
    cases.push_back({"gearstack slot twice", twice.Build()});
  }
  {
    SongSpec many = OneStackSong();
    PartSpec p = many.parts[0];
    // 1025 notes in one part is enough for the load to refuse the file.
    p.triggers.assign(1025, Note(40, 0));
    many.parts[0] = p;
    cases.push_back({"trigger count", many.Build()});
  }
  {
    SongSpec neg = OneStackSong();
    neg.knobrecs.push_back({1, 0.0f, {0}, {1.0f}});
    SongBytes b = neg.Build();
    // The offset is counted back from the end of the built file, where the builder puts the added
    // knobrec, to reach the field the case names.
    b.PatchI32(b.b.size() - 8 - 32 + 12, -1);
    cases.push_back({"negative knobrec entries", b});
  }
  for (Case& c : cases) {
    LogCapture log;
    // Each case must fail, log a refusal and leave the good song's gear, part, stack count and
    // spart count unchanged.
    EXPECT_FALSE(LoadSong(WriteBytes(c.bytes, "bad").c_str())) << c.what;
    EXPECT_TRUE(log.Has("refused")) << c.what;
    ExpectFirstSongIntact();
  }
  // A missing file is refused the same way, with the previous song kept.
  EXPECT_FALSE(LoadSong("no_such_song.qsg"));
  ExpectFirstSongIntact();
}

TEST_F(SongTest, RecordPointersFromTheFileAreNeverUsed) {
  // The builder fills every pointer field of the gearstack record with 0xEE; the effect count
  // of the record (0) is replaced by the stored count, so the mixer never calls through garbage.
  SongSpec spec = OneStackSong();
  // With no effects stored, any non-null effect pointer after loading could only have come from
  // the record's pointer fields.
  spec.stacks[0].effects = 0;
  ASSERT_TRUE(LoadSong(Write(spec, "ptrs").c_str()));
  Gearstack& slot = TheSynth().slots[3];
  EXPECT_EQ(slot.effectCount, 0);
  for (Effect* e : slot.effects) EXPECT_EQ(e, nullptr);
}

// A gear that reads past the end of its own section.
class GreedyInstrument : public TestInstrument {
 public:
  // Reads the section length and then 100 further bytes whatever that length says, yet reports
  // success; the song loader must find the section's end by itself.
  bool Load(FILE* file) override {
    int32_t length = 0;
    ReadSectionLength(file, &length);
    uint8_t junk[100];
    kfreadplain(junk, 1, sizeof junk, file);
    return true;
  }
};

TEST_F(SongTest, GearReadingPastItsSectionDoesNotDerailTheLoad) {
  RegisterGearType("greedy", [] { return static_cast<Instrument*>(new GreedyInstrument); }, nullptr);
  SongSpec spec = OneStackSong();
  spec.stacks[0].type = "greedy";
  LogCapture log;
  ASSERT_TRUE(LoadSong(Write(spec, "greedy").c_str()));
  Synth& s = TheSynth();
  // After resynchronising, the effect count, the part and the spart that follow the instrument
  // section still load correctly.
  EXPECT_TRUE(log.Has("resynchronised"));
  EXPECT_EQ(s.slots[3].effectCount, 1);
  ASSERT_NE(s.parts[0], nullptr);
  EXPECT_EQ(s.parts[0]->id, 7);
  EXPECT_EQ(s.song.sparts[0].part, s.parts[0]);
}

TEST_F(SongTest, PartWithMissingGearstackPlaysOnNothing) {
  SongSpec spec = OneStackSong();
  // Gearstack 500 is not among the stacks in the file, so the part gets a null gearstack instead
  // of a refused load.
  spec.parts[0].gearstack = 500;
  ASSERT_TRUE(LoadSong(Write(spec, "nogear").c_str()));
  EXPECT_EQ(TheSynth().parts[0]->gearstack, nullptr);
}

TEST_F(SongTest, WriterRoundTripWithKnobrecs) {
  SongSpec spec = OneStackSong();
  spec.loopEnabled = true;
  spec.loopEnd = 9000;
  spec.loopStart = 100;
  spec.startPosition = 50;
  spec.tempo = 0.6f;
  spec.knobrecs.push_back({11, 0.3f, {0, 200, 400}, {0.1f, -1.0f, 0.7f}});
  spec.knobrecs.push_back({12, 0.9f, {10}, {0.4f}, true});
  spec.knobrecs.push_back({13, 0.5f, {0}, {0.5f}});  // names no knob: disabled after load
  // Built once only to learn tempoPos and paramPos, which the knob positions below need; the Write
  // call builds again with them filled in.
  spec.Build();
  spec.knobPositions = {spec.tempoPos, spec.paramPos[0] + 4};
  // Knob ids pair with the positions in order: 12 with the tempo and 11 with the instrument
  // parameter at paramPos[0] + 4, which the asserts below show is pan.
  spec.knobIds = {12, 11};
  ASSERT_TRUE(LoadSong(Write(spec, "orig").c_str()));
  Synth& s = TheSynth();
  auto* inst = static_cast<TestInstrument*>(s.slots[3].instrument);
  ASSERT_EQ(s.song.knobrecs[0].target, &inst->params.pan);
  ASSERT_EQ(s.song.knobrecs[1].target, &s.song.tempo);
  ASSERT_EQ(s.song.knobrecs[2].target, nullptr);

  std::string copy = TestFile("copy");
  files_.push_back(copy);
  {
    LogCapture log;
    ASSERT_TRUE(SaveSong(copy.c_str()));
    // Two knob writes, one for each knobrec that has a target; knobrec 13 has none.
    EXPECT_EQ(log.Count("kfwrite: knob"), 2);
  }
  // A fresh synth before reloading proves the copy alone carries every value checked below.
  FreshSynth();
  ASSERT_TRUE(LoadSong(copy.c_str()));
  Synth& t = TheSynth();
  inst = static_cast<TestInstrument*>(t.slots[3].instrument);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(t.song.knobrecs[0].target, &inst->params.pan);
  EXPECT_EQ(t.song.knobrecs[1].target, &t.song.tempo);
  EXPECT_EQ(t.song.knobrecs[2].target, nullptr);
  EXPECT_TRUE(t.song.knobrecs[1].armed);
  ASSERT_EQ(t.song.knobrecs[0].count, 3);
  EXPECT_EQ(t.song.knobrecs[0].times[2], 400);
  EXPECT_FLOAT_EQ(t.song.knobrecs[0].values[2], 0.7f);
  EXPECT_FLOAT_EQ(t.song.knobrecs[0].restValue, 0.3f);
  EXPECT_EQ(TempoDivisor(), TempoToDivisor(0.6f));
  EXPECT_EQ(t.song.loopEnd, 9000);
  EXPECT_EQ(t.song.loopStart, 100);
  EXPECT_EQ(t.song.startPosition, 50);
  EXPECT_TRUE(t.song.loopEnabled);
  EXPECT_EQ(t.slots[3].effectCount, 1);
  ASSERT_NE(t.parts[0], nullptr);
  EXPECT_EQ(t.parts[0]->id, 7);
  EXPECT_STREQ(t.parts[0]->name, "p");
  EXPECT_EQ(t.parts[0]->triggerCount, 2);
  EXPECT_EQ(t.song.sparts[0].part, t.parts[0]);

  // Saved again, the file is byte for byte the same.
  std::string again = TestFile("again");
  files_.push_back(again);
  ASSERT_TRUE(SaveSong(again.c_str()));
  // The second save of the reloaded song is compared with the first save byte for byte, so loading
  // and saving lose or add nothing.
  std::ifstream a(copy, std::ios::binary), b(again, std::ios::binary);
  std::string da((std::istreambuf_iterator<char>(a)), {}), db((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(da, db);
}

TEST_F(SongTest, WriterBuildsSongsFromScratch) {
  Synth& s = TheSynth();
  // Gear is placed straight into slot 0, with no song file involved, to test the writer on state
  // built in memory.
  s.slots[0].instrument = new TestInstrument;
  Part* p = CreatePart(4);
  ASSERT_NE(p, nullptr);
  SetPartGearstack(*p, 0);
  p->triggers[0] = Note(48, 0);
  p->triggerCount = 1;
  // The first spart and the first knobrec each return index 0; the spart's repeat count of 2 is
  // checked after reload.
  ASSERT_EQ(AddSpart(p, 0, 2, 1), 0);
  const int32_t times[] = {0, 500};
  const float values[] = {0.2f, 0.6f};
  ASSERT_EQ(AddKnobrec(&static_cast<TestInstrument*>(s.slots[0].instrument)->params.tone, 0.75f, times, values, 2), 0);
  std::string path = TestFile("scratch");
  files_.push_back(path);
  ASSERT_TRUE(SaveSong(path.c_str()));
  FreshSynth();
  ASSERT_TRUE(LoadSong(path.c_str()));
  Synth& t = TheSynth();
  ASSERT_NE(t.parts[4], nullptr);
  EXPECT_EQ(t.song.sparts[0].part, t.parts[4]);
  EXPECT_EQ(t.song.sparts[0].repeatCount, 2);
  EXPECT_EQ(t.song.knobrecs[0].target, &static_cast<TestInstrument*>(t.slots[0].instrument)->params.tone);
  // A failed save (unwritable place) reports false and leaves nothing behind.
  EXPECT_FALSE(SaveSong("no_such_dir/song.qsg"));
}

// Damaged copies of a song made of every real gear type: each either loads or is refused, and
// what loads can be played and rendered; under the sanitizers any bad access fails the test.
TEST_F(SongTest, DamagedSongsNeverReadOrWriteOutOfBounds) {
  Synth& s = TheSynth();
  // Every real instrument type gets one "gapan" effect and one looping part, so the damaged files
  // touch every gear section format.
  const char* types[] = {"protobass", "xnes", "chip", "swave", "vsampler"};
  for (int i = 0; i < 5; ++i) {
    s.slots[i].instrument = CreateInstrument(types[i]);
    ASSERT_NE(s.slots[i].instrument, nullptr) << types[i];
    s.slots[i].effects[0] = CreateEffect("gapan");
    s.slots[i].effectCount = 1;
    Part* p = CreatePart(i);
    SetPartGearstack(*p, i);
    p->loopLength = 400;
    // Eight notes rise from 30 by 5 and start 50 apart; note 3 also slides to 70.
    for (int t = 0; t < 8; ++t) p->triggers[t] = Note(30 + 5 * t, 50 * t, 60);
    p->triggers[3].slideNote = 70;
    p->triggers[3].slideLength = 30;
    p->triggerCount = 8;
    AddSpart(p, 100 * i, 3, 1 + i);
  }
  const int32_t times[] = {0, 300, 900};
  const float values[] = {0.1f, 0.9f, 0.4f};
  AddKnobrec(&s.song.tempo, 0.5f, times, values, 3);
  std::string path = TestFile("real");
  files_.push_back(path);
  ASSERT_TRUE(SaveSong(path.c_str()));
  std::ifstream in(path, std::ios::binary);
  SongBytes original;
  original.b.assign(std::istreambuf_iterator<char>(in), {});
  // The saved file must be large enough that random damage lands in many different sections.
  ASSERT_GT(original.b.size(), 8196u);

  ASSERT_TRUE(LoadSong(path.c_str()));
  // A fixed seed makes the same 150 damaged files on every run; the low 8 bits of each step are
  // dropped.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int loaded = 0, sounding = 0;
  for (int round = 0; round < 150; ++round) {
    SongBytes damaged = original;
    // One to four hits per file, each either replacing one byte or writing an extreme int32 at a
    // 4-byte aligned offset.
    int hits = 1 + static_cast<int>(next() % 4);
    for (int h = 0; h < hits; ++h) {
      size_t at = next() % damaged.b.size();
      if (next() % 2) {
        damaged.b[at] = static_cast<uint8_t>(next());
      } else if (at + 4 <= damaged.b.size()) {
        const int32_t extremes[] = {-1, INT32_MIN, INT32_MAX, 0x7FFF, 1025, 200};
        damaged.PatchI32(at & ~static_cast<size_t>(3), extremes[next() % 6]);
      }
    }
    // One file in eight is also cut to half its length.
    if (next() % 8 == 0) damaged.b.resize(damaged.b.size() / 2);
    std::string bad = WriteBytes(damaged, "damaged");
    // A refused load keeps the previous song, so the play, advance and render steps below always
    // run on some loaded song.
    if (LoadSong(bad.c_str())) loaded++;
    remove(bad.c_str());
    PlayFrom(s.song, static_cast<int32_t>(next() % 2000));
    for (int b = 0; b < 6; ++b) {
      SongAdvance(s.song, 46, s.player);
      AdvanceParts(s.player, 46);
      // Effects are called only when their pointer is non-null, just as the mixer would treat a
      // loaded slot.
      for (int32_t g = 0; g < s.player.gearstackCount; ++g) {
        Gearstack* slot = s.player.gearstacks[g];
        SampleBlock block = slot->instrument->RenderBlock(kSubBlock);
        for (int32_t e = 0; e < slot->effectCount; ++e)
          if (slot->effects[e]) slot->effects[e]->Process(block);
        if (block.count > 0) sounding++;
      }
    }
    StopSong(s.song);
  }
  // Some damaged files must still load and some rendered block must sound, so the test does not
  // pass merely by refusing or silencing everything.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(sounding, 0);
}

}  // namespace
