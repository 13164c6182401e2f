// The gear framework: what every instrument and effect of the synthesizer builds on.
//   - shared units: sample rate, note frequency table (notes 0..119, 57 = A4 = 440 Hz), the tempo
//     divisor T (sixteen time units last T samples; a 128-sample sub-block is floor(2048 / T) units);
//   - SampleBlock, and the Voice / Instrument / Effect base classes (virtual operations in slot order);
//   - the gearstack: one instrument and up to 32 effects; song files store it as a 148-byte record;
//   - the factories that create gear from the type name of a song file section;
//   - the section reader and writer (kf*), which find and register knobs (automated float
//     parameters) while gear reads or writes its parameter block.
//
// Gear file section layout (little-endian):
//   64   type name, NUL-terminated (compared up to and including the NUL)
//   4    length, int32: bytes that follow in this section
//   len  body: instruments start with a 64-byte instance name, then the parameter block through
//        kfread (sample instruments then their sample data); effects have only the parameter block.
//
// An instrument's Load reads the length itself (the factory has already read the type name):
//     int32_t length;
//     if (!ReadSectionLength(file, &length)) return false;
//     if (!AcceptSectionLength(file, typeName, false, length, kAccepted, 1)) return false;
//     kfreadplain(instanceName, 1, 64, file);
//     kfread(&params, sizeof params, 1, file, kFloats, kFloatSpanCount);
// Save writes the same: WriteSectionHeader(file, typeName, length), then the body with
// kfwriteplain / kfwrite.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- shared units ---------------------------------------------------------------------------

constexpr int32_t kSampleRate = 44100;
constexpr int32_t kNoteCount = 120;     // notes 0..119
constexpr int32_t kSubBlock = 128;      // samples rendered per call by the mixer
constexpr int32_t kMaxVoices = 64;      // voices per instrument
constexpr int32_t kMaxEffects = 32;     // effects per gearstack
constexpr int32_t kGearstackSlots = 128;
constexpr int32_t kMaxKnobs = 1024;

// Builds the note frequency table (done once at start-up; also done before main, so tests and
// tools that never start the audio see a filled table).
void BuildNoteTable();
// Frequency in Hz of a note; notes outside 0..119 are clamped into range.
float NoteFrequency(int32_t note);
// The whole table (120 floats).
const float* NoteTable();

// The tempo divisor T: 44 until a song sets it (20..80 for tempos 0..1). Read by the audio thread.
int32_t TempoDivisor();
void SetTempoDivisor(int32_t t);
// Time units per 128-sample sub-block: floor(2048 / T).
int32_t SubBlockTimeUnits();

// ---- blocks, voices, instruments, effects -----------------------------------------------------

// What instruments render, effects process and the mixer sums. The buffers belong to whoever
// produced them and stay valid until the next render of the same gearstack.
struct SampleBlock {
  float* left = nullptr;
  float* right = nullptr;
  bool mono = true;      // right is a copy of left (or the block is silent)
  int32_t count = 0;     // valid samples; 0 = silent, not mixed
  int32_t spare = 0;     // not set by instruments, not read by gear
};

// One sounding note of an instrument. Each instrument derives its voice class from this.
class Voice {
 public:
  bool gateOn = false;      // a note length is counting down
  int32_t gateTimer = 0;    // time units until the automatic release
  bool slideOn = false;     // a slide is pending
  int32_t slideTimer = 0;   // time units until the slide starts
  int32_t slideNote = 0;    // note to slide to
  int32_t slideLength = 0;  // slide duration in time units
  int32_t age = 0;          // render passes since PlayNote last took this voice
  bool active = false;      // sounding; set by NoteOn, cleared by Render when the sound has ended
  int32_t note = -1;        // current note, -1 when released
  void* params = nullptr;   // the owning instrument's parameter block

  // Slot 0: add n samples into block.left (and block.right for stereo voices). Returns 0 when
  // nothing was produced, 1 when only left was written, 2 when both were.
  virtual int32_t Render(SampleBlock& block, int32_t n) = 0;
  // Slot 1: start a note. The velocity is the trigger's float, passed on unchanged.
  virtual void NoteOn(int32_t note, float velocity) = 0;
  // Slot 2: release the note.
  virtual void NoteOff() = 0;
  // Slot 3: glide from the current pitch to note over the given number of samples.
  virtual void Slide(int32_t note, int32_t samples) = 0;

  virtual ~Voice() = default;
};

// An instrument: up to 64 voices rendering into two shared buffers. Each instrument type derives
// from it, adds its parameter block, creates its voices in its constructor (voiceCount 1..64) and
// points each voice's params at the block.
class Instrument {
 public:
  float* left = nullptr;       // render buffers, `size` samples each (allocated rounded up to 8)
  float* right = nullptr;
  int32_t reserved = 0;
  int32_t size = 0;
  bool clearPending = false;   // zero the buffers before the first voice of a pass renders
  Voice* voices[kMaxVoices] = {};
  int32_t voiceCount = 0;
  char typeName[64] = {};
  char instanceName[64] = {};  // a new instrument copies its type name here
  bool editorFlag = false;
  int32_t reserved2[2] = {0, 0};

  explicit Instrument(const char* type);
  // Frees the render buffers and deletes every voice.
  virtual ~Instrument();

  // Slot 0: write the whole section (type name, length, body).
  virtual bool Save(FILE* file) = 0;
  // Slot 1: read the section after its type name (length, body). False on an unsupported version.
  virtual bool Load(FILE* file) = 0;

  // Starts a note on the free or oldest voice. length < 0: never released automatically;
  // slideLength < 0: no slide. Notes outside 0..119 are clamped.
  void PlayNote(int32_t note, float velocity, int32_t length, int32_t slideNote, int32_t slideLength);
  // Renders all voices for n samples (the mixer passes 128).
  SampleBlock RenderBlock(int32_t n);
  // Renders one voice and counts down its gate and slide timers.
  int32_t RenderVoice(Voice* voice, int32_t n);
  // Makes the render buffers n samples long (allocates only when n changes). False without memory.
  bool EnsureBuffers(int32_t n);

  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;
};

// An effect: processes a gearstack's block in place after the instrument.
class Effect {
 public:
  char typeName[64] = {};
  int32_t zero = 0;

  explicit Effect(const char* type);
  virtual ~Effect() = default;

  // Slot 0: process the block in place; may substitute buffers of its own. The result is ignored.
  virtual int32_t Process(SampleBlock& block) = 0;
  // Slot 1: write the whole section (type name, length, body).
  virtual bool Save(FILE* file) = 0;
  // Slot 2: read the section after its type name. version: 0 for "QSG01" .. 3 for "QSG04".
  virtual bool Load(FILE* file, int32_t version) = 0;

  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;
};

// ---- gearstacks ------------------------------------------------------------------------------

// A gearstack slot in memory. The pointers are never taken from a file.
struct Gearstack {
  Instrument* instrument = nullptr;
  Effect* effects[kMaxEffects] = {};
  int32_t effectCount = 0;      // 0..32
  int32_t editorA = -999;       // editor values, kept as loaded
  int32_t editorB = 0;
  uint8_t editorFlags[3] = {0, 0, 0};
};

// The 148-byte record that song files store for a gearstack:
//   0   4    instrument (pointer in the editor; 0 when empty; meaningless on load)
//   4   128  32 effect pointers (meaningless on load)
//   132 4    effect count, int32
//   136 4    editor value, int32 (-999 fresh)
//   140 4    editor value, int32 (0 fresh)
//   144 3    editor flags
//   147 1    padding
constexpr int32_t kGearstackRecordSize = 148;

// Fills a slot from a record: editor values and effect count (clamped to 0..32); every pointer
// is cleared (the caller has already deleted the slot's gear).
void GearstackFromRecord(Gearstack& slot, const uint8_t record[kGearstackRecordSize]);
// Writes a slot as a record (instrument field 1 when the slot has one, effect fields 0).
void GearstackToRecord(const Gearstack& slot, uint8_t record[kGearstackRecordSize]);
// Deletes a slot's effects (below its effect count) and instrument and makes it fresh.
void ClearGearstack(Gearstack& slot);

// ---- factories -------------------------------------------------------------------------------

using InstrumentFactory = Instrument* (*)();
using EffectFactory = Effect* (*)();

// Creates gear by exact type name (compared including the NUL); null for unknown or unbuilt types
// or without memory.
Instrument* CreateInstrument(const char* typeName);
Effect* CreateEffect(const char* typeName);

// Reads the type name and the section at the file's position into slot.instrument (or
// slot.effects[index]); unknown types are counted, reported (at most five problems per song
// load) and skipped. Returns false when the gear was not created or its Load failed.
bool LoadInstrument(Gearstack& slot, FILE* file);
bool LoadEffect(Gearstack& slot, int32_t index, FILE* file, int32_t version);

// The load-problem counter shared by both factories (reset at the start and end of a song load).
void ResetLoadProblems();
int32_t LoadProblems();
void CountLoadProblem();

// Test hook: registers an extra gear type (at most 8) next to the built-in ones; ClearExtraGearTypes
// removes them again.
bool RegisterGearType(const char* typeName, InstrumentFactory instrument, EffectFactory effect);
void ClearExtraGearTypes();

// ---- section reader and writer ---------------------------------------------------------------

// A run of float parameters inside a parameter block: byte offset and number of floats. Only
// knobs that land on the first byte of such a float are mapped; a knob anywhere else in the
// block is passed over (logged, its knobrec ends up disabled).
struct FloatSpan {
  int32_t offset;
  int32_t count;
};

// Opens a song file. Mode "rb": read the knob header next with kfsaveknobs. Mode "wb": the
// 8196-byte header is skipped and written back by the song writer at the end.
FILE* kfopen(const char* path, const char* mode);
// Song writer: writes the collected knob header back at offset 0 (call before kfclose).
bool kfwriteheader(FILE* file);
// Reads the 8196-byte knob header (the name is historical).
bool kfsaveknobs(FILE* file);
// Reads a parameter block like fread and detects knobs on its float parameters.
size_t kfread(void* buffer, size_t size, size_t count, FILE* file, const FloatSpan* floats,
              int32_t spanCount);
// Writes like fwrite and registers a knob for every byte that a song knobrec targets.
size_t kfwrite(const void* buffer, size_t size, size_t count, FILE* file);
// Reading: remaps the detected knobs to the song's knobrecs and disables the rest. Closes.
void kfclose(FILE* file);
// Points the first not yet remapped knobrec whose stored id is oldId at newAddress.
bool KnobToMemPos(uint32_t oldId, float* newAddress);
// Skips length bytes (nothing for length <= 0; stops at the end of the file).
void SkipSection(FILE* file, int32_t length);

// Plain reads and writes of a song file: advance the section position, no knobs.
size_t kfreadplain(void* buffer, size_t size, size_t count, FILE* file);
size_t kfwriteplain(const void* buffer, size_t size, size_t count, FILE* file);

// Common section layout helpers.
// Reads the int32 section length (plain read). False at the end of the file.
bool ReadSectionLength(FILE* file, int32_t* length);
// The version check: true when length is one of the accepted lengths; otherwise logs
// "ERROR: tried to load incompatible version of instrument|effect \"<type>\"", skips the body and
// returns false.
bool AcceptSectionLength(FILE* file, const char* typeName, bool isEffect, int32_t length,
                         const int32_t* accepted, int32_t acceptedCount);
// Writes the 64-byte type name and the length (plain writes).
bool WriteSectionHeader(FILE* file, const char* typeName, int32_t length);

// Instrument sections whose body is the instance name and one fixed-layout parameter block.
// Load: the length (one of the accepted lengths, else the version error), the name, then
// length - 64 bytes of the block through kfread; an older, shorter block leaves the rest as it
// was. False when the section is refused or ends early.
bool LoadBlockSection(Instrument& instrument, FILE* file, const int32_t* accepted, int32_t acceptedCount,
                      void* params, size_t paramsSize, const FloatSpan* floats, int32_t spanCount);
// Save: the header with length 64 + paramsSize, the name, the block through kfwrite.
bool SaveBlockSection(const Instrument& instrument, FILE* file, const void* params, size_t paramsSize);

// Bytes read or written so far, counting from the start of the file.
int32_t SectionPosition();
