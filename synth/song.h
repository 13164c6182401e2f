// Songs: the parts (note patterns on one gearstack), the arrangement that places them in time
// (sparts), the knob automation records (knobrecs), and the operations on them: the song file
// loader (song_loader.cpp), the sequencer (sequencer.cpp) and the song writer (song_writer.cpp).
// All song times are in time units (see gear.h).
#pragma once
#include <cstdint>

#include "synth/gear.h"

constexpr int32_t kPartSlots = 1024;
constexpr int32_t kMaxTriggers = 1024;
constexpr int32_t kMaxSparts = 4096;
constexpr int32_t kMaxKnobrecs = 1024;
constexpr int32_t kMaxActiveParts = 1024;
constexpr int32_t kMaxStreamGearstacks = 512;
constexpr int32_t kTrackCount = 57;        // tracks 1..57 are played
constexpr int32_t kKnobHeaderSize = 8196;  // count, 1024 positions, 1024 ids
constexpr int32_t kTriggerRecordSize = 28;
constexpr int32_t kSpartRecordSize = 27;
constexpr int32_t kKnobrecHeaderSize = 32;

// One note of a part (28 bytes in the file).
struct Trigger {
  int32_t note = 0;         // 0..119
  int32_t time = 0;         // from the start of the part
  int32_t length = 0;       // < 0: never released automatically
  float velocity = 0.0f;
  int32_t slideNote = 0;
  int32_t slideLength = -1; // < 0: no slide
  int32_t unused = 0;
};

struct Part {
  char name[64] = {};
  int32_t id = 0;               // sparts name their part by it
  int32_t loopLength = 0;       // 0: no looping
  uint8_t editorFlags[2] = {0, 1};
  int32_t editorValues[4] = {0, 0, 450, 300};
  float editorFloats[2] = {0.0f, 0.75f};
  int32_t triggerCount = 0;     // 0..1024
  Trigger triggers[kMaxTriggers];
  int32_t gearstackSlot = 0;    // as stored, 0..127
  Gearstack* gearstack = nullptr;
  // Clock (sequencer).
  bool playing = false;
  int32_t next = 0;             // index of the next trigger
  int32_t playtime = 0;         // the part's clock
  int32_t loopsDone = 0;
  int32_t loopsRemaining = 0;
};

// One placement of a part in the arrangement (27 bytes in the file).
struct Spart {
  Part* part = nullptr;
  int32_t partId = 0;
  int32_t start = 0;
  int32_t repeatCount = 1;      // 1 = play once
  int32_t track = 1;            // 1..57 are played
  bool started = false;
  uint8_t editorByte = 0;
  uint8_t editorBytes[10] = {};
};

// A recorded automation of one knob (a float parameter).
struct Knobrec {
  float* target = nullptr;      // the knob, or null (disabled)
  uint32_t storedId = 0;        // the knob id it names in the file
  bool remapped = false;        // target was set by this load's knob remap
  bool armed = false;           // splice at the next stop
  int32_t position = 0;
  int32_t count = 0;
  int32_t capacity = 0;
  float restValue = 0.0f;
  int32_t* times = nullptr;
  float* values = nullptr;      // -1.0 (bit pattern 0xBF800000): the rest value
};

struct Song {
  Spart sparts[kMaxSparts];
  int32_t spartCount = 0;
  int32_t songValue = 0;        // not used by playback
  int32_t startPosition = 0;
  int32_t loopEnd = 491520;
  int32_t loopStart = 327680;
  bool loopEnabled = false;
  int32_t songValues[2] = {0, 0};
  char texts[4][50] = {};
  Knobrec knobrecs[kMaxKnobrecs];
  int32_t knobrecCount = 0;
  float tempo = 0.5f;           // knobs, like gear parameters
  float volume = 0.5f;
  // Play state.
  bool playing = false;
  bool prepared = false;
  int32_t now = 0;
  int32_t nextSpart = 0;
  bool mute[kTrackCount + 1] = {};  // index 1..57
  int32_t* spliceTimes = nullptr;
  float* spliceValues = nullptr;
  int32_t spliceCapacity = 0;
};

struct MusicPlayer;

// ---- loader ----

// Loads a "QSG01".."QSG04" song file, replacing the current song, gear and parts. Does not start
// playback. A refused file (missing, unknown magic, counts beyond the limits) leaves the previous
// song in place. Takes the music guard for the whole load.
bool LoadSong(const char* path);

// T for a song tempo: 20 + rint(60 (1 - tempo)^2), tempo limited to 0..1 first.
int32_t TempoToDivisor(float tempo);
// The music base volume for a song volume: volume^2 * 0.5.
float VolumeToBase(float volume);

// ---- sequencer (audio thread) ----

void SongAdvance(Song& song, int32_t d, MusicPlayer& player);
void AdvanceParts(MusicPlayer& player, int32_t d);
void PlayPrep(Song& song, MusicPlayer& player);
const Trigger* NextTrigger(Part& part, int32_t time);
bool AddActivePart(MusicPlayer& player, Part* part);
void RemoveActivePart(MusicPlayer& player, Part* part);
void KnobPlayback(Song& song);
void SpliceKnobrec(Song& song, int32_t j);
void StopSong(Song& song);
void PlayFrom(Song& song, int32_t time);

// ---- game thread (take the music guard) ----

// Stops the song if it plays and plays it from its start position; fadeMs != 0 fades it in.
void RestartSong(int32_t fadeMs);
// Stops the song (releases all notes).
void StopSong();
// Music target and volume = percent * base * 0.01.
void SetMusicVolume(int32_t percent);

// ---- writer ----

// Writes the current song, gear and parts as a "QSG04" file; knobrecs with a target get their
// knobs registered through kfwrite and the knob header is written back at offset 0.
bool SaveSong(const char* path);

// Building a song in memory (tools, tests); the game thread only, with the song stopped.
// A fresh part in a part slot (replacing what was there), id = slot, named "part<slot>".
Part* CreatePart(int32_t slot);
// Points a part at a gearstack slot (0..127).
bool SetPartGearstack(Part& part, int32_t slot);
// Appends a spart; returns its index or -1 when the arrangement is full.
int32_t AddSpart(Part* part, int32_t start, int32_t repeatCount, int32_t track);
// Appends a knobrec driving target; returns its index or -1.
int32_t AddKnobrec(float* target, float restValue, const int32_t* times, const float* values, int32_t n);
