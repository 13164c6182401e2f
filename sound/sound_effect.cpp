// Sound effects: the WAV loader, the 64 effect voices, the effect buffers and the sample buffer
// table.
//
// WAV layout read here (little-endian): "RIFF", u32 length, "WAVE", then chunks of a 4-byte id,
// a u32 length and that many bytes (plus one pad byte when the length is odd). The "fmt " chunk
// holds u16 format tag (1 = integer PCM), u16 channels, u32 sample rate, u32 byte rate, u16 block
// alignment, u16 bits per sample; the "data" chunk holds the frames, channels interleaved,
// 8-bit unsigned or 16-bit signed.
//
// A voice's start position, active flag and a start generation share one 64-bit atomic word.
// The main thread writes the effect and the gain first and then the word that makes the voice
// active; the mixer reads the word, then the effect and gain, and checks the word again. It
// writes its new position back with a compare-and-swap on the word, so a voice restarted by the
// main thread meanwhile keeps its new start.
#include "sound/sound_effect.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/log.h"

namespace {

// Longest sound accepted after resampling: 2^26 samples (about 25 minutes, 256 MiB).
constexpr int64_t kMaxSamples = int64_t{1} << 26;
// Largest WAV file read.
constexpr long kMaxFileBytes = 256L << 20;

constexpr uint64_t kActiveBit = uint64_t{1} << 63;

struct EffectVoice {
  std::atomic<const SoundEffect*> effect{nullptr};
  std::atomic<float> gain{0.0f};
  // bit 63: active; bits 32..62: start generation; bits 0..31: position.
  std::atomic<uint64_t> state{0};
};

struct SoundEffectModule {
  EffectVoice voices[kEffectVoices];
  // Effect buffers: touched by the mixer only (and by reset / clean-up while no mixer runs).
  float* left = nullptr;
  float* right = nullptr;
  int32_t bufferSize = 0;
  std::atomic<float> effectsGain{1.0f};
  // Set while the mixer is inside MixVoice, so unloading can wait until no voice reads
  // samples that are about to be freed.
  std::atomic<bool> mixing{false};
  // Main thread only.
  float* sampleBuffers[kSampleBufferPlaces] = {};
};

SoundEffectModule g_sfx;

bool IsActive(uint64_t s) { return (s & kActiveBit) != 0; }
uint32_t Generation(uint64_t s) { return static_cast<uint32_t>(s >> 32) & 0x7FFFFFFFu; }
int32_t Position(uint64_t s) { return static_cast<int32_t>(static_cast<uint32_t>(s)); }
uint64_t Pack(uint32_t generation, int32_t position, bool active) {
  return (active ? kActiveBit : 0) | (uint64_t{generation & 0x7FFFFFFFu} << 32) |
         static_cast<uint32_t>(position);
}

// Main thread: makes voice v free. A mixer that read the old word fails its write-back.
void StopVoice(EffectVoice& v) {
  uint64_t s = v.state.load();
  v.state.store(Pack(Generation(s) + 1, 0, false));
}

// Main thread: starts effect on voice v. The voice is inactive while effect and gain change.
void StartVoice(EffectVoice& v, const SoundEffect* effect, float gain) {
  uint32_t generation = Generation(v.state.load()) + 1;
  v.state.store(Pack(generation, 0, false));
  v.effect.store(effect);
  v.gain.store(gain);
  v.state.store(Pack(generation, 0, true));
}

// Main thread: the effect a voice plays, or null when it is free.
const SoundEffect* ActiveEffect(const EffectVoice& v) {
  return IsActive(v.state.load()) ? v.effect.load() : nullptr;
}

// Main thread: stops every voice that plays this effect record or these samples, then waits
// until the mixer is not inside a voice, so nothing reads them any more.
void StopVoicesOf(const SoundEffect* effect, const float* samples) {
  for (EffectVoice& v : g_sfx.voices) {
    const SoundEffect* e = ActiveEffect(v);
    if (e && (e == effect || (samples && e->samples == samples))) StopVoice(v);
  }
  while (g_sfx.mixing.load()) std::this_thread::yield();
}

void FreeEffectBuffers() {
  delete[] g_sfx.left;
  delete[] g_sfx.right;
  g_sfx.left = nullptr;
  g_sfx.right = nullptr;
  g_sfx.bufferSize = 0;
}

void FreeSampleBuffers() {
  for (float*& p : g_sfx.sampleBuffers) {
    delete[] p;
    p = nullptr;
  }
}

void FreeAllVoices() {
  for (EffectVoice& v : g_sfx.voices) StopVoice(v);
}

// ---- WAV reading ----

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct WavFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
};

// Reads the whole file into a new buffer; null when it cannot be opened or read.
uint8_t* ReadFile(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  uint8_t* data = nullptr;
  long length = -1;
  if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
  if (length >= 0 && length <= kMaxFileBytes && fseek(f, 0, SEEK_SET) == 0) {
    data = static_cast<uint8_t*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (data && fread(data, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) {
      free(data);
      data = nullptr;
    }
  }
  fclose(f);
  *size = data ? static_cast<size_t>(length) : 0;
  return data;
}

// Finds the format and the sample data among the RIFF chunks. The data may follow other chunks
// (a list of tags, a fact chunk); a data chunk that claims more bytes than the file holds is cut
// to what is there.
bool ParseWav(const uint8_t* file, size_t size, WavFormat* format, const uint8_t** data,
              size_t* dataBytes) {
  if (size < 12 || memcmp(file, "RIFF", 4) != 0 || memcmp(file + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint8_t* id = file + pos;
    uint64_t length = U32(file + pos + 4);
    size_t body = pos + 8;
    size_t available = size - body;
    if (memcmp(id, "fmt ", 4) == 0 && !haveFormat) {
      if (length < 16 || available < 16) return false;
      format->tag = U16(file + body);
      format->channels = U16(file + body + 2);
      format->rate = U32(file + body + 4);
      format->bits = U16(file + body + 14);
      haveFormat = true;
    } else if (memcmp(id, "data", 4) == 0) {
      if (!haveFormat) return false;
      *data = file + body;
      *dataBytes = length < available ? static_cast<size_t>(length) : available;
      return true;
    }
    uint64_t next = uint64_t{body} + length + (length & 1);
    if (next > size) break;
    pos = static_cast<size_t>(next);
  }
  return false;
}

// Mixes the channels of every whole frame down to one value per frame: the mean of the
// channels (rounded down for 8-bit, toward zero for 16-bit), scaled to -1 .. 1.
void DecodeFrames(const WavFormat& fmt, const uint8_t* data, int64_t frames, float* out) {
  const int channels = fmt.channels;
  for (int64_t f = 0; f < frames; ++f) {
    if (fmt.bits == 8) {
      const uint8_t* p = data + f * channels;
      int64_t sum = 0;
      for (int c = 0; c < channels; ++c) sum += p[c];
      out[f] = static_cast<float>(static_cast<int32_t>(sum / channels) - 128) * 0.0078125f;
    } else {
      const uint8_t* p = data + f * channels * 2;
      int64_t sum = 0;
      for (int c = 0; c < channels; ++c) sum += static_cast<int16_t>(U16(p + 2 * c));
      out[f] = static_cast<float>(sum / channels) * 0.000030517578125f;
    }
  }
}

// Moves the samples from the first to the last non-zero one to the start; returns how many.
int64_t TrimSilence(float* samples, int64_t count) {
  int64_t first = 0;
  while (first < count && samples[first] == 0.0f) ++first;
  if (first == count) return 0;
  int64_t last = count - 1;
  while (samples[last] == 0.0f) --last;
  int64_t kept = last - first + 1;
  if (first > 0) memmove(samples, samples + first, static_cast<size_t>(kept) * sizeof(float));
  return kept;
}

// Linear interpolation of s input samples onto n output samples spanning the same first and
// last sample. A single input sample is repeated; a single output sample is the first input.
void Resample(const float* in, int64_t s, float* out, int64_t n) {
  if (s == 1 || n == 1) {
    for (int64_t j = 0; j < n; ++j) out[j] = in[0];
    return;
  }
  for (int64_t j = 0; j < n; ++j) {
    double e = static_cast<double>(j) * static_cast<double>(s - 1) / static_cast<double>(n - 1);
    int64_t i = static_cast<int64_t>(std::floor(e));
    if (i < 0) i = 0;
    if (i > s - 2) i = s - 2;
    double t = e - static_cast<double>(i);
    out[j] = static_cast<float>((1.0 - t) * in[i] + t * in[i + 1]);
  }
}

// Decodes, trims, resamples and halves; returns the new samples (count in *count; null with
// *count 0 for a sound that is silent throughout) or false on a file this loader cannot read.
bool DecodeWav(const uint8_t* file, size_t size, float** result, int32_t* count) {
  WavFormat fmt;
  const uint8_t* data = nullptr;
  size_t dataBytes = 0;
  if (!ParseWav(file, size, &fmt, &data, &dataBytes)) return false;
  if (fmt.tag != 1 || fmt.channels == 0 || fmt.rate == 0) return false;
  if (fmt.bits != 8 && fmt.bits != 16) return false;

  int64_t frames = static_cast<int64_t>(dataBytes / (size_t{fmt.bits / 8u} * fmt.channels));
  if (frames > kMaxSamples) return false;
  float* decoded = new (std::nothrow) float[frames > 0 ? frames : 1];
  if (!decoded) return false;
  DecodeFrames(fmt, data, frames, decoded);
  int64_t kept = TrimSilence(decoded, frames);

  int64_t n = kept;
  float* samples = decoded;
  if (fmt.rate != 44100 && kept > 0) {
    n = kept * 44100 / fmt.rate;
    if (n > kMaxSamples) {
      delete[] decoded;
      return false;
    }
    samples = n > 0 ? new (std::nothrow) float[n] : nullptr;
    if (n > 0 && !samples) {
      delete[] decoded;
      return false;
    }
    if (n > 0) Resample(decoded, kept, samples, n);
    delete[] decoded;
  }
  if (n == 0) {
    if (samples) delete[] samples;
    samples = nullptr;
  }
  for (int64_t j = 0; j < n; ++j) samples[j] *= 0.5f;
  *result = samples;
  *count = static_cast<int32_t>(n);
  return true;
}

void EnterSampleBuffer(float* samples) {
  for (float*& place : g_sfx.sampleBuffers) {
    if (!place) {
      place = samples;
      return;
    }
  }
}

}  // namespace

bool LoadSoundEffect(SoundEffect* effect, const char* path, int32_t maxVoices) {
  UnloadSoundEffect(effect);
  // Whatever the record held is no longer played or kept.
  StopVoicesOf(effect, effect->samples);
  effect->samples = nullptr;
  effect->count = 0;

  size_t size = 0;
  uint8_t* file = ReadFile(path, &size);
  if (!file) return false;
  float* samples = nullptr;
  int32_t count = 0;
  bool ok = DecodeWav(file, size, &samples, &count);
  free(file);
  if (!ok) return false;

  effect->samples = samples;
  effect->count = count;
  effect->maxVoices = maxVoices;
  if (samples) EnterSampleBuffer(samples);
  return true;
}

void UnloadSoundEffect(SoundEffect* effect) {
  if (!effect->samples) return;
  for (float*& place : g_sfx.sampleBuffers) {
    if (place == effect->samples) {
      StopVoicesOf(effect, effect->samples);
      delete[] place;
      place = nullptr;
      effect->samples = nullptr;
      effect->count = 0;
      return;
    }
  }
}

void PlaySoundEffect(SoundEffect* effect, int32_t volume) {
  if (volume == 0 || !effect->samples || effect->count == 0) return;

  int same = 0;
  int lastSame = -1;
  for (int i = 0; i < kEffectVoices; ++i) {
    const SoundEffect* e = ActiveEffect(g_sfx.voices[i]);
    if (e && e->samples == effect->samples) {
      ++same;
      lastSame = i;
    }
  }

  int taken = -1;
  if (same > 0 && same >= effect->maxVoices) {
    taken = lastSame;
  } else {
    for (int i = 0; i < kEffectVoices && taken < 0; ++i) {
      if (!IsActive(g_sfx.voices[i].state.load())) taken = i;
    }
    if (taken < 0) {
      int32_t longest = -1;
      for (int i = 0; i < kEffectVoices; ++i) {
        int32_t position = Position(g_sfx.voices[i].state.load());
        if (position >= longest) {
          longest = position;
          taken = i;
        }
      }
    }
  }
  StartVoice(g_sfx.voices[taken], effect, static_cast<float>(volume) * 0.01f);
}

void MixVoice(int voice, int32_t n) {
  if (n != g_sfx.bufferSize) {
    Log("allocating sound effect buffer (%i samples)", n);
    FreeEffectBuffers();
    if (n <= 0) return;
    g_sfx.left = new (std::nothrow) float[n]();
    g_sfx.right = new (std::nothrow) float[n]();
    if (!g_sfx.left || !g_sfx.right) {
      FreeEffectBuffers();
      return;
    }
    g_sfx.bufferSize = n;
  }

  EffectVoice& v = g_sfx.voices[voice];
  g_sfx.mixing.store(true);
  uint64_t before = v.state.load();
  const SoundEffect* effect = IsActive(before) ? v.effect.load() : nullptr;
  float gain = v.gain.load();
  if (effect && v.state.load() == before) {
    const float g = g_sfx.effectsGain.load(std::memory_order_relaxed) * gain;
    const float* samples = effect->samples;
    const int32_t count = effect->count;
    const int32_t position = Position(before);
    const int32_t remaining = count - position;
    const int32_t m = remaining < n ? (remaining > 0 ? remaining : 0) : n;
    float* left = g_sfx.left;
    float* right = g_sfx.right;
    for (int32_t k = 0; k < m; ++k) {
      const float x = g * samples[position + k];
      left[k] += x;
      right[k] += x;
    }
    const int32_t next = position + n;
    // Fails when the main thread restarted or stopped the voice meanwhile; its start stands.
    v.state.compare_exchange_strong(before, Pack(Generation(before), next, next < count));
  }
  g_sfx.mixing.store(false);
}

EffectMix MixSoundEffects(int32_t n) {
  if (g_sfx.bufferSize > 0) {
    memset(g_sfx.left, 0, sizeof(float) * static_cast<size_t>(g_sfx.bufferSize));
    memset(g_sfx.right, 0, sizeof(float) * static_cast<size_t>(g_sfx.bufferSize));
  }
  for (int i = 0; i < kEffectVoices; ++i) {
    if (IsActive(g_sfx.voices[i].state.load(std::memory_order_relaxed))) MixVoice(i, n);
  }
  return EffectMix{g_sfx.left, g_sfx.right, g_sfx.bufferSize};
}

void SetEffectsGain(float gain) { g_sfx.effectsGain.store(gain); }

float EffectsGain() { return g_sfx.effectsGain.load(); }

void ResetSoundEffects() {
  FreeAllVoices();
  for (EffectVoice& v : g_sfx.voices) {
    v.effect.store(nullptr);
    v.gain.store(0.0f);
  }
  FreeEffectBuffers();
  FreeSampleBuffers();
  g_sfx.effectsGain.store(1.0f);
}

void CleanupSoundEffects() {
  FreeAllVoices();
  FreeEffectBuffers();
  FreeSampleBuffers();
}

VoiceView GetVoice(int voice) {
  const EffectVoice& v = g_sfx.voices[voice];
  uint64_t s = v.state.load();
  return VoiceView{IsActive(s) ? v.effect.load() : nullptr, Position(s), v.gain.load()};
}
