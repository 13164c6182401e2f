// The synthesizer's module state, its start-up and clean-up, and the music guard that keeps the
// audio callback away from a song that the game thread is changing.
#include "synth/synth.h"

#include <thread>

#include "platform/log.h"

namespace {
// The one module instance, with static storage; TheSynth hands it out.
Synth g_synth;

// Every entry is cleared, not only the first knobrecCount; resetting nulls the pointers, so a
// second call frees nothing twice.
void FreeKnobrecArrays(Song& song) {
  for (Knobrec& r : song.knobrecs) {
    delete[] r.times;
    delete[] r.values;
    r = Knobrec{};
  }
  song.knobrecCount = 0;
}
}  // namespace

Synth& TheSynth() { return g_synth; }

// InitSynth may run on a module already in use: gear, parts, knobrec and splice arrays are freed
// before the defaults are set.
void InitSynth() {
  Synth& s = g_synth;
  Log("init instruments");
  for (Gearstack& slot : s.slots) ClearGearstack(slot);
  for (Part*& p : s.parts) {
    delete p;
    p = nullptr;
  }
  s.stacklistCount = 0;
  FreeKnobrecArrays(s.song);
  delete[] s.song.spliceTimes;
  delete[] s.song.spliceValues;
  s.song.spliceTimes = nullptr;
  s.song.spliceValues = nullptr;
  s.song.spliceCapacity = 0;
  // A fresh song: empty arrangement, defaults.
  Song& song = s.song;
  song.spartCount = 0;
  for (Spart& sp : song.sparts) sp = Spart{};
  song.songValue = 0;
  song.startPosition = 0;
  song.loopEnd = 491520;
  song.loopStart = 327680;
  song.loopEnabled = false;
  song.playing = false;
  song.prepared = false;
  song.now = 0;
  song.nextSpart = 0;
  for (bool& m : song.mute) m = false;
  Log("main: set song");
  song.tempo = 0.5f;
  song.volume = 0.5f;
  s.player.song = &song;
  s.player.gearstackCount = 0;
  s.player.activeCount = 0;
  s.initialised = true;
}

void CleanupSynth() {
  Synth& s = g_synth;
  for (Gearstack& slot : s.slots) ClearGearstack(slot);
  for (Part*& p : s.parts) {
    delete p;
    p = nullptr;
  }
  FreeKnobrecArrays(s.song);
  delete[] s.song.spliceTimes;
  delete[] s.song.spliceValues;
  s.song.spliceTimes = nullptr;
  s.song.spliceValues = nullptr;
  s.song.spliceCapacity = 0;
  s.song.spartCount = 0;
  s.song.playing = false;
  s.song.prepared = false;
  s.song.now = 0;
  s.song.nextSpart = 0;
  s.stacklistCount = 0;
  s.player.gearstackCount = 0;
  s.player.activeCount = 0;
  s.player.song = nullptr;
  s.player.sampleCounter.store(0);
  s.player.musicBase = s.player.musicTarget = s.player.musicVolume = 0.25f;
  s.player.fadeStep = 0.0f;
  s.knobs = KnobState{};
  s.tempoDivisor.store(44);
  s.loadProblems = 0;
  s.initialised = false;
}

void LockMusic() {
  bool expected = false;
  // A failed exchange overwrites expected with true, so it is reset before each retry; acquire
  // pairs with UnlockMusic's release, so changes made under the guard are seen by the next holder.
  while (!g_synth.player.guard.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
    expected = false;
    std::this_thread::yield();
  }
}

bool TryLockMusic() {
  bool expected = false;
  // The strong form fails only when the guard really is held, so one try is enough.
  return g_synth.player.guard.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

void UnlockMusic() { g_synth.player.guard.store(false, std::memory_order_release); }

// After a step the volume lies within 0..musicTarget: volume 0.2, target 0.25 and step 0.02 give
// 0.22, 0.24, then 0.25 with the step cleared.
void StepMusicFade(MusicPlayer& player) {
  if (player.fadeStep == 0.0f) return;
  player.musicVolume += player.fadeStep;
  if (player.musicVolume > player.musicTarget) {
    player.musicVolume = player.musicTarget;
    player.fadeStep = 0.0f;
  }
  if (player.musicVolume < 0.0f) {
    player.musicVolume = 0.0f;
    player.fadeStep = 0.0f;
  }
}
