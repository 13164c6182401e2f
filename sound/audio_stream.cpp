// The AudioStream's life: start-up of the audio and the synthesizer, opening and starting the
// PortAudio stream, stopping it, and the clean-up at shutdown; plus the master and effects gains.
#include "sound/audio_stream.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>

#include "platform/log.h"
#include "sound/sound_effect.h"
#include "synth/synth.h"

namespace {

// Shared with the audio callback: MixCallback reads masterGain on the audio thread, so the gain is
// atomic and can be changed while the stream runs.
struct AudioModule {
  AudioStream* stream = nullptr;
  std::atomic<float> masterGain{1.0f};
};

AudioModule g_audio;

// Minimum output latency in seconds: PA_MIN_LATENCY_MSEC when it is set, else 75 ms.
double MinLatency() {
  // Accepts only a whole number of milliseconds from 1 to 9999: "20" gives 0.020 s, while "0",
  // "abc" or "20000" fall back to 0.075 s.
  const char* env = getenv("PA_MIN_LATENCY_MSEC");
  if (env) {
    char* end = nullptr;
    long ms = strtol(env, &end, 10);
    if (end != env && ms > 0 && ms < 10000) return ms * 0.001;
  }
  return 0.075;
}

// Replaces both arrays with zero-filled ones. On failure both are null and both sizes 0, so
// MixCallback mixes no sub-block and outputs silence.
bool AllocMix(AudioStream* s, int32_t frames) {
  delete[] s->leftMix;
  delete[] s->rightMix;
  s->leftMix = new (std::nothrow) float[frames]();
  s->rightMix = new (std::nothrow) float[frames]();
  if (!s->leftMix || !s->rightMix) {
    delete[] s->leftMix;
    delete[] s->rightMix;
    s->leftMix = s->rightMix = nullptr;
    s->framesPerBuffer = s->mixCapacity = 0;
    return false;
  }
  s->framesPerBuffer = s->mixCapacity = frames;
  return true;
}

void FreeMix(AudioStream* s) {
  delete[] s->leftMix;
  delete[] s->rightMix;
  s->leftMix = s->rightMix = nullptr;
  s->framesPerBuffer = s->mixCapacity = 0;
}

// Resets the synthesizer's music player to no gearstacks, parts or song and to volumes of 0.25.
// libraryUp records whether Pa_Initialize was called, so CleanupAudio calls Pa_Terminate only in
// that case.
AudioStream* CreateStream(bool library) {
  Log("AudioStream: init");
  AudioStream* s = new (std::nothrow) AudioStream;
  if (!s) return nullptr;
  MusicPlayer& player = TheSynth().player;
  player.gearstackCount = 0;
  player.activeCount = 0;
  player.song = nullptr;
  player.sampleCounter.store(0);
  player.musicBase = player.musicTarget = player.musicVolume = 0.25f;
  player.fadeStep = 0.0f;
  s->music = &player;
  if (library) {
    Pa_Initialize();
    s->libraryUp = true;
  }
  Log("AudioStream: init done");
  return s;
}

// Steps of the start-up shared by the device and the offline stream.
bool InitCommon(bool library) {
  // A second start-up first tears down the earlier stream and clears the effects and the
  // synthesizer, so nothing from it survives.
  if (g_audio.stream) CleanupAudio();  // started twice: the old stream goes first
  srand(static_cast<unsigned>(time(nullptr)));
  BuildNoteTable();
  ResetSoundEffects();
  SetTempoDivisor(44);
  g_audio.masterGain.store(1.0f);
  Log("init audiostream");
  g_audio.stream = CreateStream(library);
  if (!g_audio.stream) return false;
  // The synthesizer starts only after the stream exists, because the song pointer is set through
  // the stream's music player.
  InitSynth();
  g_audio.stream->music->song = &TheSynth().song;
  return true;
}

}  // namespace

AudioStream* TheAudioStream() { return g_audio.stream; }

bool InitAudio() {
  if (!InitCommon(true)) return false;
  Log("main: start stream");
  return StartStream(kStreamFrames, MixCallback);
}

bool InitAudioOffline(int32_t frames) {
  // A frame count of zero or less is rejected before any state is reset.
  if (frames <= 0 || !InitCommon(false)) return false;
  return AllocMix(g_audio.stream, frames);
}

bool StartStream(int32_t frames, PaStreamCallback* callback) {
  Log("AudioStream: start stream");
  AudioStream* s = g_audio.stream;
  if (!s || s->stream) return false;
  // The mix arrays are kept when they already hold this frame count and are reallocated otherwise.
  if (frames != s->framesPerBuffer || !s->leftMix) {
    if (!AllocMix(s, frames)) return false;
  }
  PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  // Returns true here with the mix arrays allocated but no stream open: the client runs silent.
  if (device == paNoDevice) {
    Log("AudioStream: no audio output device - running silent");
    return true;
  }
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  PaStreamParameters out{};
  out.device = device;
  out.channelCount = 2;
  out.sampleFormat = paFloat32;
  double latency = MinLatency();
  // Uses the larger of the device's low latency and MinLatency: a device at 0.010 s with the
  // default minimum gets 0.075 s.
  out.suggestedLatency = info && info->defaultLowOutputLatency > latency ? info->defaultLowOutputLatency : latency;
  out.hostApiSpecificStreamInfo = nullptr;
  PaStream* stream = nullptr;
  PaError err = Pa_OpenStream(&stream, nullptr, &out, kSampleRate, static_cast<unsigned long>(frames), paNoFlag,
                              callback, s);
  if (err != paNoError) {
    Log("AudioStream: could not open the audio output (%s) - running silent", Pa_GetErrorText(err));
    return true;
  }
  // The stream is kept even when it fails to start, so StopStream and CleanupAudio still close it.
  s->stream = stream;
  err = Pa_StartStream(stream);
  if (err != paNoError) Log("AudioStream: could not start the audio output (%s) - running silent", Pa_GetErrorText(err));
  return true;
}

bool StopStream() {
  AudioStream* s = g_audio.stream;
  if (!s || !s->stream) return false;
  Pa_StopStream(s->stream);
  Pa_CloseStream(s->stream);
  s->stream = nullptr;
  // The arrays are freed here, so the next StartStream allocates them again.
  if (s->framesPerBuffer > 0) FreeMix(s);
  return true;
}

void CleanupAudio() {
  AudioStream* s = g_audio.stream;
  if (s) {
    // The stream stops before the library is terminated and before the arrays that the callback
    // writes into are freed.
    if (s->stream) StopStream();
    if (s->libraryUp) Pa_Terminate();
    FreeMix(s);
    delete s;
    g_audio.stream = nullptr;
  }
  // Runs even without a stream, so the effects and the synthesizer are always released.
  CleanupSoundEffects();
  CleanupSynth();
  Log("cleanup done");
}

void AddGearstack(Gearstack* slot) {
  AudioStream* s = g_audio.stream;
  if (!s || !s->music) return;
  // Takes the music guard, so MixCallback skips music for that sub-block rather than read the list
  // while it changes.
  LockMusic();
  PlayerAddGearstack(*s->music, slot);
  UnlockMusic();
}

// Not clamped: 150 gives 1.5.
void SetMasterVolume(int32_t percent) { g_audio.masterGain.store(static_cast<float>(percent) * 0.01f); }

float MasterGain() { return g_audio.masterGain.load(std::memory_order_relaxed); }

void SetEffectsVolume(int32_t percent) { SetEffectsGain(static_cast<float>(percent) * 0.01f); }
