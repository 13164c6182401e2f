// The client's audio output: one stereo PortAudio stream (default output, 2 interleaved float
// channels, 44100 Hz, 1024 frames per buffer) whose callback, MixCallback (mixer.cpp), mixes the
// music of the synthesizer and the sound effect voices. Also the module-wide master gain.
//
// With no audio device the stream does not open and everything else works: the client runs
// silent. Offline tools drive MixCallback themselves on a stream opened with InitAudioOffline.
#pragma once
#include <portaudio.h>

#include <cstdint>

#include "synth/gear.h"

struct MusicPlayer;

struct AudioStream {
  PaStream* stream = nullptr;    // null while no stream is open
  float* leftMix = nullptr;      // one sample per frame of a buffer
  float* rightMix = nullptr;
  int32_t framesPerBuffer = 0;   // frames of the current buffer (0 until StartStream)
  int32_t mixCapacity = 0;       // frames the mix arrays hold
  MusicPlayer* music = nullptr;  // gearstacks, active parts, song, sample counter, music volumes
  bool libraryUp = false;        // Pa_Initialize was called by this stream
};

constexpr int32_t kStreamFrames = 1024;

// Start-up (after the client has set PA_MIN_LATENCY_MSEC): note table, effect voices, T = 44,
// master gain 1.0, the AudioStream, the synthesizer with an empty song, then StartStream. True
// also when no device could be opened (the client then runs silent).
bool InitAudio();
// The same start-up without the audio library: the mix arrays hold `frames` frames and nothing
// is opened. For the offline renderer, benchmarks and tests, which call MixCallback themselves.
bool InitAudioOffline(int32_t frames);
// Stops and closes the stream, terminates the library, frees the mix arrays, the effect buffers,
// the sample buffers, all gear, parts and the song. Logs "cleanup done".
void CleanupAudio();

// Opens and starts the stream on the default output. False when a stream is already open.
bool StartStream(int32_t frames, PaStreamCallback* callback);
// Stops and closes the stream and frees the mix arrays. False when no stream was open.
bool StopStream();

// The one AudioStream (null before InitAudio and after CleanupAudio).
AudioStream* TheAudioStream();

// Appends a gearstack slot to the list the callback renders.
void AddGearstack(Gearstack* slot);
// Master gain = percent * 0.01 (150 at start-up; 0 silences everything).
void SetMasterVolume(int32_t percent);
float MasterGain();
// Effects gain = percent * 0.01.
void SetEffectsVolume(int32_t percent);

// The stream's callback (mixer.cpp): fills `frames` interleaved stereo frames; returns 0
// (paContinue). userData is the AudioStream (null: the one AudioStream).
int MixCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                PaStreamCallbackFlags flags, void* userData);
