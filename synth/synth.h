// The synthesizer's module state: the 128 gearstack slots, the 1024 part slots, the song, the
// section reader's knob state, and the music player that the audio stream drives (gearstacks to
// render, active parts, music volumes, song clock input). The audio stream (sound/) points at the
// player; synth/ knows nothing of the stream.
//
// The music guard: the game thread holds it while it changes the song (load, stop, restart,
// volume, save); the audio callback only tries to take it once per sub-block and renders that
// sub-block without music when it cannot. The callback never waits.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "synth/gear.h"
#include "synth/song.h"

struct ActivePart {
  Part* part = nullptr;
  int32_t start = 0;   // the player's sample counter when added
  bool done = false;
};

struct MusicPlayer {
  Gearstack* gearstacks[kMaxStreamGearstacks] = {};
  int32_t gearstackCount = 0;
  ActivePart active[kMaxActiveParts];
  int32_t activeCount = 0;
  Song* song = nullptr;
  std::atomic<uint32_t> sampleCounter{0};  // frames output; the mixer adds to it
  float musicBase = 0.25f;      // what 100 percent means
  float musicTarget = 0.25f;
  float musicVolume = 0.25f;
  float fadeStep = 0.0f;
  std::atomic<bool> guard{false};
};

// Section reader / writer state of the one song file being read or written.
struct KnobState {
  int32_t position = 0;             // section position
  bool reading = false;
  int32_t count = 0;
  int32_t positions[kMaxKnobs] = {};
  int32_t ids[kMaxKnobs] = {};
  int32_t next = 0;
  float* addresses[kMaxKnobs] = {};
};

struct ExtraGearType {
  char name[64] = {};
  InstrumentFactory instrument = nullptr;
  EffectFactory effect = nullptr;
};

struct Synth {
  Gearstack slots[kGearstackSlots];
  Part* parts[kPartSlots] = {};
  int32_t stacklist[kGearstackSlots] = {};
  int32_t stacklistCount = 0;
  Song song;
  MusicPlayer player;
  KnobState knobs;
  std::atomic<int32_t> tempoDivisor{44};
  int32_t loadProblems = 0;
  ExtraGearType extraTypes[8];
  bool initialised = false;
};

Synth& TheSynth();

// Start-up of the synthesizer: fresh gearstack slots, empty part slots, an empty song handed to
// the player. Logs "init instruments" and "main: set song".
void InitSynth();
// Deletes all gear, parts and knobrec arrays and returns the module to its state at program start.
void CleanupSynth();

// The music guard. LockMusic waits (game thread); TryLockMusic never waits (audio thread).
void LockMusic();
bool TryLockMusic();
void UnlockMusic();

// Appends a gearstack to the player's render list (full list: refused).
bool PlayerAddGearstack(MusicPlayer& player, Gearstack* slot);

// Fades music volume toward its target by one sub-block (mixer, under the guard).
void StepMusicFade(MusicPlayer& player);
