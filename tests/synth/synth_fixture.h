// Test helpers for the gear framework, song files and the sequencer: a log capture, a minimal
// test instrument and effect registered under their own type names, and a builder that writes
// song files byte by byte (so tests control versions, counts and damage).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "synth/gear.h"
#include "synth/song.h"
#include "synth/synth.h"

// Captures the client log into a file of its own for one test.
class LogCapture {
 public:
  LogCapture() {
    static int counter = 0;
    path_ = "synth_test_log_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".txt";
    OpenLog(path_.c_str());
  }
  ~LogCapture() {
    ResetLogForTest();
    remove(path_.c_str());
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : Lines())
      if (l.find(text) != std::string::npos) n++;
    return n;
  }
  bool Has(const std::string& text) const { return Count(text) > 0; }

 private:
  std::string path_;
};

// A note event seen by a test voice.
struct NoteEvent {
  char kind;      // 'n' NoteOn, 'f' NoteOff, 's' Slide
  int32_t voice;
  int32_t note;   // NoteOn / Slide note
  int32_t value;  // Slide samples
  float velocity;
};

inline std::vector<NoteEvent>& NoteEvents() {
  static std::vector<NoteEvent> events;
  return events;
}

// Parameter block of the test instrument: two floats, an int, a float (16 bytes).
struct TestParams {
  float level = 0.5f;
  float pan = 0.25f;
  int32_t steps = 7;
  float tone = 0.75f;
};

// A voice that records its events; while active it writes `level` (left) and, when `stereo` is
// set, `pan` (right) into every sample.
class TestVoice : public Voice {
 public:
  int32_t index = 0;
  bool stereo = false;
  int32_t Render(SampleBlock& block, int32_t n) override {
    if (!active) return 0;
    const TestParams* p = static_cast<const TestParams*>(params);
    for (int32_t i = 0; i < n; ++i) {
      block.left[i] += p->level;
      if (stereo) block.right[i] += p->pan;
    }
    return stereo ? 2 : 1;
  }
  void NoteOn(int32_t n, float velocity) override {
    active = true;
    NoteEvents().push_back({'n', index, n, 0, velocity});
  }
  void NoteOff() override {
    active = false;
    NoteEvents().push_back({'f', index, -1, 0, 0.0f});
  }
  void Slide(int32_t n, int32_t samples) override { NoteEvents().push_back({'s', index, n, samples, 0.0f}); }
};

constexpr int32_t kTestInstrumentLength = 64 + 16;
inline const FloatSpan kTestFloats[] = {{0, 2}, {12, 1}};

class TestInstrument : public Instrument {
 public:
  TestParams params;
  explicit TestInstrument(int32_t voiceCount = 4) : Instrument("testinst") {
    this->voiceCount = voiceCount;
    for (int32_t i = 0; i < voiceCount; ++i) {
      TestVoice* v = new TestVoice;
      v->index = i;
      v->params = &params;
      voices[i] = v;
    }
  }
  bool Save(FILE* file) override {
    return WriteSectionHeader(file, typeName, kTestInstrumentLength) &&
           kfwriteplain(instanceName, 1, 64, file) == 64 && kfwrite(&params, sizeof params, 1, file) == 1;
  }
  bool Load(FILE* file) override {
    int32_t length = 0;
    if (!ReadSectionLength(file, &length)) return false;
    static const int32_t accepted[] = {kTestInstrumentLength};
    if (!AcceptSectionLength(file, typeName, false, length, accepted, 1)) return false;
    kfreadplain(instanceName, 1, 64, file);
    instanceName[63] = 0;
    return kfread(&params, sizeof params, 1, file, kTestFloats, 2) == 1;
  }
};

// An effect that multiplies both channels by its gain (one float parameter).
class TestEffect : public Effect {
 public:
  float gain = 2.0f;
  TestEffect() : Effect("testfx") {}
  int32_t Process(SampleBlock& block) override {
    for (int32_t i = 0; i < block.count; ++i) {
      block.left[i] *= gain;
      block.right[i] *= gain;
    }
    return block.count;
  }
  bool Save(FILE* file) override {
    return WriteSectionHeader(file, typeName, 4) && kfwrite(&gain, 4, 1, file) == 1;
  }
  bool Load(FILE* file, int32_t) override {
    int32_t length = 0;
    if (!ReadSectionLength(file, &length)) return false;
    static const int32_t accepted[] = {4};
    if (!AcceptSectionLength(file, typeName, true, length, accepted, 1)) return false;
    static const FloatSpan one[] = {{0, 1}};
    return kfread(&gain, 4, 1, file, one, 1) == 1;
  }
};

inline Instrument* CreateTestInstrument() { return new TestInstrument; }
inline Effect* CreateTestEffect() { return new TestEffect; }

// A clean synthesizer with the test gear registered.
inline void FreshSynth() {
  CleanupSynth();
  ClearExtraGearTypes();
  RegisterGearType("testinst", CreateTestInstrument, nullptr);
  RegisterGearType("testfx", nullptr, CreateTestEffect);
  InitSynth();
  NoteEvents().clear();
}

// Writes song files byte by byte.
class SongBytes {
 public:
  std::vector<uint8_t> b;
  SongBytes& I32(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  SongBytes& F32(float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    return I32(static_cast<int32_t>(v));
  }
  SongBytes& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  SongBytes& Bytes(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  SongBytes& Zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  SongBytes& Name(const char* name, size_t size = 64) {
    std::vector<uint8_t> field(size, 0);
    memcpy(field.data(), name, strlen(name) < size ? strlen(name) : size - 1);
    return Bytes(field.data(), size);
  }
  int32_t Pos() const { return static_cast<int32_t>(b.size()); }
  // Knob header: count, positions, ids.
  SongBytes& KnobHeader(const std::vector<int32_t>& positions, const std::vector<int32_t>& ids) {
    I32(static_cast<int32_t>(positions.size()));
    for (int i = 0; i < 1024; ++i) I32(i < static_cast<int>(positions.size()) ? positions[i] : 0);
    for (int i = 0; i < 1024; ++i) I32(i < static_cast<int>(ids.size()) ? ids[i] : 0);
    return *this;
  }
  void PatchI32(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
  bool Save(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
  }
};

// One part record as the builder writes it.
struct PartSpec {
  int32_t slot = 0;
  int32_t id = 0;
  int32_t loopLength = 0;
  int32_t gearstack = 0;
  std::vector<Trigger> triggers;
};

// A whole test song: gearstacks of the test instrument (with optional test effects), parts,
// sparts and knobrecs, in the given version (0..3).
struct SongSpec {
  int version = 3;
  float tempo = 0.5f;
  float volume = 1.0f;
  std::vector<int32_t> knobPositions, knobIds;
  struct Stack {
    int32_t slot;
    const char* type = "testinst";
    TestParams params;
    int32_t effects = 0;
  };
  std::vector<Stack> stacks;
  std::vector<PartSpec> parts;
  struct SpartSpec {
    int32_t partId, start, repeat, track;
  };
  std::vector<SpartSpec> sparts;
  int32_t startPosition = 0, loopEnd = 491520, loopStart = 327680;
  bool loopEnabled = false;
  struct KnobrecSpec {
    int32_t id;
    float rest;
    std::vector<int32_t> times;
    std::vector<float> values;
    bool armed = false;
  };
  std::vector<KnobrecSpec> knobrecs;

  // File positions noted while building, for knob headers.
  int32_t tempoPos = 0, volumePos = 0;
  std::vector<int32_t> paramPos;  // per stack: position of its parameter block

  SongBytes Build() {
    SongBytes s;
    s.KnobHeader(knobPositions, knobIds);
    static const char* magics[] = {"QSG01", "QSG02", "QSG03", "QSG04"};
    s.Bytes(magics[version], 5);
    tempoPos = s.Pos();
    s.F32(tempo);
    volumePos = s.Pos();
    s.F32(volume);
    s.I32(static_cast<int32_t>(stacks.size()));
    paramPos.clear();
    for (const Stack& st : stacks) {
      s.I32(st.slot);
      std::vector<uint8_t> rec(148, 0xEE);  // pointer fields full of garbage
      for (int i = 132; i < 148; ++i) rec[i] = 0;
      s.Bytes(rec.data(), rec.size());
      s.Name(st.type).I32(kTestInstrumentLength).Name("inst");
      paramPos.push_back(s.Pos());
      s.Bytes(&st.params, sizeof st.params);
      s.I32(st.effects);
      for (int e = 0; e < st.effects; ++e) s.Name("testfx").I32(4).F32(3.0f);
    }
    s.I32(0);  // stacklist
    s.I32(static_cast<int32_t>(parts.size()));
    for (const PartSpec& p : parts) {
      s.I32(p.slot).Name("p").I32(p.id).I32(p.loopLength).U8(0).U8(1).I32(100).I32(100);
      if (version >= 1) s.I32(450).I32(300);
      s.F32(0).F32(0.75f).I32(static_cast<int32_t>(p.triggers.size()));
      for (const Trigger& t : p.triggers)
        s.I32(t.note).I32(t.time).I32(t.length).F32(t.velocity).I32(t.slideNote).I32(t.slideLength).I32(0);
      s.I32(p.gearstack);
    }
    s.I32(0).I32(startPosition).I32(loopEnd).I32(loopStart).U8(loopEnabled ? 1 : 0).I32(0).I32(0).Zeros(200);
    s.I32(static_cast<int32_t>(sparts.size()));
    for (const SpartSpec& sp : sparts) s.I32(sp.partId).I32(sp.start).I32(sp.repeat).I32(sp.track).U8(0).Zeros(10);
    s.I32(static_cast<int32_t>(knobrecs.size()));
    for (const KnobrecSpec& k : knobrecs) {
      s.I32(k.id).U8(k.armed ? 1 : 0).Zeros(3).I32(0).I32(static_cast<int32_t>(k.times.size())).I32(0).F32(k.rest)
          .I32(0).I32(0);
      for (int32_t t : k.times) s.I32(t);
      for (float v : k.values) s.F32(v);
    }
    return s;
  }
};

inline Trigger Note(int32_t note, int32_t time, int32_t length = 10, float velocity = 1.0f) {
  Trigger t;
  t.note = note;
  t.time = time;
  t.length = length;
  t.velocity = velocity;
  t.slideNote = 0;
  t.slideLength = -1;
  return t;
}

// A per-test file name in the working directory.
inline std::string TestFile(const char* stem) {
  return std::string(stem) + "_" + std::to_string(getpid()) + ".qsg";
}
