// Sound effects: loading PCM WAV files into mono float samples at 44100 Hz, the 64 effect
// voices that play them, and the two effect buffers the audio callback mixes them into.
//
// Threads: LoadSoundEffect, UnloadSoundEffect and PlaySoundEffect run on the main thread;
// MixSoundEffects / MixVoice run on the audio callback thread. A voice is published through
// atomics: its effect, gain and start position are written first and the voice becomes active
// only after that, so the mixer never sees a new effect with an old position or gain. The mixer
// never waits and allocates only once, at its first use of the effect buffers.
//
// The effects gain (1.0 = full) is kept here, in this module, so the mixer and the sound
// effects need no dependency on each other: SetEffectsVolume of the audio stream writes it with
// SetEffectsGain, and MixVoice reads it.
#pragma once
#include <cstdint>

// One loaded sound. The caller owns the record; this module owns its samples.
struct SoundEffect {
  float* samples = nullptr;  // mono, 44100 Hz, nominally -0.5 .. 0.5; null when nothing is loaded
  int32_t count = 0;         // number of samples
  int32_t maxVoices = 0;     // how many voices may play this sound at the same time
};

constexpr int kEffectVoices = 64;
constexpr int kSampleBufferPlaces = 2048;

// Replaces the effect's samples with the contents of the WAV file at path (8- or 16-bit integer
// PCM, any number of channels mixed down to mono, trimmed of leading and trailing exact silence,
// resampled to 44100 Hz, halved). False when the file cannot be opened or read as such a WAV;
// the effect is then left empty. Voices playing the old samples are stopped first.
bool LoadSoundEffect(SoundEffect* effect, const char* path, int32_t maxVoices);

// Frees the effect's samples if this module made them (they are in the sample buffer table),
// stopping any voice that plays them; otherwise leaves the effect as it is.
void UnloadSoundEffect(SoundEffect* effect);

// Starts the effect on a voice at volume percent (0 plays nothing). A sound already playing on
// maxVoices voices restarts on the highest-numbered of them; otherwise the lowest free voice is
// taken, or, when all 64 are busy, the one that has played longest.
void PlaySoundEffect(SoundEffect* effect, int32_t volume);

// Mixes one voice into the effect buffers for n samples and frees it when it has ended. Logs
// "allocating sound effect buffer (%i samples)" and reallocates the buffers when n differs from
// their size.
void MixVoice(int voice, int32_t n);

// The effect buffers as the mixer adds them to the output: count is the buffer size (0 until the
// first voice has been mixed; then left and right hold count samples each).
struct EffectMix {
  const float* left;
  const float* right;
  int32_t count;
};

// The audio callback's per-sub-block step: clears the effect buffers, mixes every active voice
// into them for n samples (n = 128), and returns them.
EffectMix MixSoundEffects(int32_t n);

// The effects gain: 1.0 until set; SetEffectsVolume (percent) stores percent * 0.01 here.
void SetEffectsGain(float gain);
float EffectsGain();

// For InitAudio: every voice free, effect buffers unallocated (size 0), effects gain 1.0, and the
// sample buffer table empty (any array still in it is freed). Also a clean start for tests.
void ResetSoundEffects();

// For CleanupAudio, after the stream has stopped: frees the two effect buffers and every samples
// array in the sample buffer table, and frees every voice. Effect records still holding those
// samples must not be played afterwards.
void CleanupSoundEffects();

// Read-only view of a voice, for tests and diagnostics.
struct VoiceView {
  const SoundEffect* effect;  // null when the voice is free
  int32_t position;
  float gain;
};
VoiceView GetVoice(int voice);
