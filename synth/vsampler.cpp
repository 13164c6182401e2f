// vsampler: one 8-bit sample pitched by note (speed = f(note) / f(root note)), played to its end
// on 16 voices or 1 in mono mode. Layouts in vsampler.h.
#include "synth/vsampler.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kVsamplerVoices = 16;
constexpr int32_t kVsamplerHeaderBytes = 64 + 24;  // instance name + parameter block
constexpr int32_t kDefaultCount = 5000;
constexpr int32_t kDefaultRoot = 36;
constexpr float kByteScale = 0.007874016f;  // 1/127

// The knobs of the block: volume.
const FloatSpan kVsamplerFloats[] = {{0, 1}};

// A value as the sampler stores it: limited to -1..1 and kept to 8 bits.
float Quantise(float value) {
  if (!(value >= -1.0f)) value = -1.0f;  // also a value that is not a number
  if (value > 1.0f) value = 1.0f;
  return static_cast<float>(std::rint(value * 127.0f)) * kByteScale;
}

// The new instrument's sample: a sine at the root note's frequency that fades out over its last
// 2000 samples.
void MakeDefaultSample(float* data, int32_t count) {
  const float s = NoteFrequency(kDefaultRoot) * 0.000022675737f;  // 1/44100
  for (int32_t i = 0; i < count; ++i) {
    double v = std::sin(static_cast<float>(i) * s * 6.2831855f);
    if (i >= count - 2000) v = (count - i) * v * 0.0005;
    data[i] = Quantise(static_cast<float>(v));
  }
}

// Reads count signed bytes as value / 127; what the file lacks stays 0.
void ReadInt8Samples(FILE* file, float* data, int32_t count) {
  int8_t chunk[4096];
  int32_t done = 0;
  while (done < count) {
    int32_t want = count - done < 4096 ? count - done : 4096;
    int32_t got = static_cast<int32_t>(kfreadplain(chunk, 1, want, file));
    for (int32_t i = 0; i < got; ++i) data[done + i] = static_cast<float>(chunk[i]) * kByteScale;
    done += got;
    if (got < want) break;
  }
  for (; done < count; ++done) data[done] = 0.0f;
}

// Writes count values as rint(value x 127) in signed bytes, limited to the byte's range.
bool WriteInt8Samples(FILE* file, const float* data, int32_t count) {
  int8_t chunk[4096];
  int32_t done = 0;
  while (done < count) {
    int32_t want = count - done < 4096 ? count - done : 4096;
    for (int32_t i = 0; i < want; ++i) {
      float v = std::rint(data[done + i] * 127.0f);
      if (!(v >= -128.0f)) v = -128.0f;
      if (v > 127.0f) v = 127.0f;
      chunk[i] = static_cast<int8_t>(v);
    }
    if (kfwriteplain(chunk, 1, want, file) != static_cast<size_t>(want)) return false;
    done += want;
  }
  return true;
}

}  // namespace

// ---- Vsampler ------------------------------------------------------------------------------

Vsampler::Vsampler() : Instrument("vsampler") {
  for (int32_t i = 0; i < kVsamplerVoices; ++i) voices[i] = new (std::nothrow) VsamplerVoice(this);
  SetDefaults();
}

Vsampler::~Vsampler() { delete[] data; }

void Vsampler::SetDefaults() {
  memset(&params, 0, sizeof params);
  params.volume = 1.0f;
  params.mono = 1;
  params.root = kDefaultRoot;
  params.activity = 5;
  delete[] data;
  data = new (std::nothrow) float[kDefaultCount];
  dataSize = data ? kDefaultCount : 0;
  if (data) MakeDefaultSample(data, kDefaultCount);
  params.count = dataSize;
  voiceCount = 1;
}

bool Vsampler::SetSample(const float* values, int32_t count) {
  if (count < 0 || count > kMaxSampleLength) return false;
  float* copy = nullptr;
  if (count > 0) {
    copy = new (std::nothrow) float[count];
    if (!copy) return false;
    for (int32_t i = 0; i < count; ++i) copy[i] = Quantise(values[i]);
  }
  delete[] data;
  data = copy;
  dataSize = count;
  params.count = count;
  return true;
}

bool Vsampler::Load(FILE* file) {
  int32_t length = 0;
  if (!ReadSectionLength(file, &length)) return false;
  if (length < kVsamplerHeaderBytes) return RefuseSection(file, typeName, length);
  kfreadplain(instanceName, 1, 64, file);
  instanceName[63] = 0;
  kfread(&params, sizeof params, 1, file, kVsamplerFloats, 1);
  const int32_t rest = length - kVsamplerHeaderBytes;

  // The sample count comes from the file: it must fit the section and the file.
  const int32_t count = params.count;
  float* loaded = nullptr;
  bool fits = count >= 0 && count <= kMaxSampleLength && count <= rest && count <= BytesLeft(file);
  if (fits && count > 0) {
    loaded = new (std::nothrow) float[count];
    fits = loaded != nullptr;
  }
  if (!fits) {
    SetDefaults();
    return RefuseSection(file, typeName, rest);
  }
  ReadInt8Samples(file, loaded, count);
  delete[] data;
  data = loaded;
  dataSize = count;
  voiceCount = params.mono ? 1 : kVsamplerVoices;
  SkipSection(file, rest - count);  // bytes the section has beyond its data
  return true;
}

bool Vsampler::Save(FILE* file) {
  // The stored count is the data actually held.
  if (params.count < 0 || params.count > dataSize) params.count = dataSize;
  params.dataSlot = 0;
  const int32_t count = params.count;
  if (count > INT32_MAX - kVsamplerHeaderBytes) return false;
  bool ok = WriteSectionHeader(file, typeName, kVsamplerHeaderBytes + count);
  ok = kfwriteplain(instanceName, 1, 64, file) == 64 && ok;
  ok = kfwrite(&params, sizeof params, 1, file) == 1 && ok;
  ok = WriteInt8Samples(file, data, count) && ok;
  return ok;
}

Instrument* CreateVsampler() {
  Vsampler* s = new (std::nothrow) Vsampler();
  if (!s) return nullptr;
  for (int32_t i = 0; i < kVsamplerVoices; ++i) {
    if (!s->voices[i]) {
      delete s;
      return nullptr;
    }
  }
  return s;
}

// ---- VsamplerVoice -------------------------------------------------------------------------

VsamplerVoice::VsamplerVoice(Vsampler* instrument) : owner(instrument) {
  params = &instrument->params;
}

void VsamplerVoice::NoteOn(int32_t note, float noteVelocity) {
  StartSample(noteVelocity);
  // Notes outside 0..119 (and a root note outside it) take the pitch of the nearest table note.
  speed = NoteFrequency(note) / NoteFrequency(owner->params.root);
}

void VsamplerVoice::NoteOff() {}

void VsamplerVoice::Slide(int32_t, int32_t) {}

int32_t VsamplerVoice::Render(SampleBlock& block, int32_t n) {
  if (!active) return 0;
  VsamplerParams& p = owner->params;
  const float gain = 2.0f * KnobValue(p.volume, 0.0f, kKnobLimit);
  int32_t count = p.count;
  if (count > owner->dataSize) count = owner->dataSize;
  if (gain == 0.0f || count <= 0 || !owner->data) {
    active = false;
    return 0;
  }
  p.activity = 0;
  return PlaySample(block, n, owner->data, count, speed, gain, 2.0f);
}
