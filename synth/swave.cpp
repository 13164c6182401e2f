// swave: twelve samples by note name, played to their end on 32 voices; and the sample playback
// that vsampler shares (SampleAA, SampleVoice). Layouts in swave.h.
#include "synth/swave.h"

#include <cmath>
#include <cstring>
#include <new>


namespace {

constexpr int32_t kSwaveVoices = 32;
constexpr int32_t kSwaveHeaderBytes = 64 + 240;  // instance name + parameter block
constexpr int32_t kDefaultLength = 5000;

// The knobs of the block: volume[12] and speed[12].
const FloatSpan kSwaveFloats[] = {{0, 24}};

// The new instrument's sample 0: a sine that fades out over its last 2000 samples.
void MakeDefaultSample(float* data) {
  for (int32_t i = 0; i < kDefaultLength; ++i) {
    double v = std::sin(i * 0.05);
    if (i >= 3000) v = (kDefaultLength - i) * v * 0.0005;
    if (v > 1) v = 1;
    if (v < -1) v = -1;
    data[i] = static_cast<float>(v);
  }
}

// Reads count little-endian int16 values as value x scale; what the file lacks stays 0.
void ReadInt16Samples(FILE* file, float* data, int32_t count, float scale) {
  uint8_t chunk[4096];
  int32_t done = 0;
  while (done < count) {
    int32_t want = count - done < 2048 ? count - done : 2048;
    int32_t got = static_cast<int32_t>(kfreadplain(chunk, 2, want, file));
    for (int32_t i = 0; i < got; ++i) {
      int16_t v = static_cast<int16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8));
      data[done + i] = static_cast<float>(v) * scale;
    }
    done += got;
    if (got < want) break;
  }
  for (; done < count; ++done) data[done] = 0.0f;
}

// Writes count values as rint(value x 32767) in little-endian int16, limited to the int16 range.
bool WriteInt16Samples(FILE* file, const float* data, int32_t count) {
  uint8_t chunk[4096];
  int32_t done = 0;
  while (done < count) {
    int32_t want = count - done < 2048 ? count - done : 2048;
    for (int32_t i = 0; i < want; ++i) {
      double v = std::rint(static_cast<double>(data[done + i]) * 32767.0f);
      if (!(v >= -32768.0)) v = -32768.0;  // also a value that is not a number
      if (v > 32767.0) v = 32767.0;
      uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
      chunk[2 * i] = static_cast<uint8_t>(u & 0xFF);
      chunk[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    if (kfwriteplain(chunk, 2, want, file) != static_cast<size_t>(want)) return false;
    done += want;
  }
  return true;
}

}  // namespace

// ---- helpers shared with vsampler ----------------------------------------------------------

float SafeVelocity(float velocity) { return std::fabs(velocity) <= kKnobLimit ? velocity : 0.0f; }

int64_t BytesLeft(FILE* file) {
  long here = ftell(file);
  if (here < 0 || fseek(file, 0, SEEK_END) != 0) return INT64_MAX;
  long end = ftell(file);
  fseek(file, here, SEEK_SET);
  return end < here ? 0 : static_cast<int64_t>(end - here);
}

bool RefuseSection(FILE* file, const char* typeName, int32_t skip) {
  return AcceptSectionLength(file, typeName, false, skip, nullptr, 0);  // no length fits
}

// ---- SampleAA ------------------------------------------------------------------------------

// rint (nearest, ties to even) without a library call, for |x| < 2^51: adding 1.5 x 2^52 leaves
// no fraction bits, so the addition itself rounds.
static inline double RoundToEven(double x) {
  const double shift = 6755399441055744.0;
  return (x + shift) - shift;
}

float SampleAA(float a, float b, const float* data, int32_t size) {
  float A = a * static_cast<float>(size);
  float B = b * static_cast<float>(size);
  int32_t ia = static_cast<int32_t>(RoundToEven(static_cast<double>(A) - 0.5));
  int32_t ib = static_cast<int32_t>(RoundToEven(static_cast<double>(B) - 0.5));
  // A position that float rounding puts exactly on the end (b = 1) names the step after the
  // last; it is the last step, fully covered.
  if (ia < 0) ia = 0;
  if (ib < 0) ib = 0;
  if (ia > size - 1) ia = size - 1;
  if (ib > size - 1) ib = size - 1;
  if (ib <= ia) return data[ia];
  float wa = 1.0f - (A - static_cast<float>(ia));
  float wb = B - static_cast<float>(ib);
  float sum = 0.0f;
  for (int32_t i = ia + 1; i < ib; ++i) sum += data[i];
  return (wa * data[ia] + wb * data[ib] + sum) / (wa + wb + static_cast<float>(ib - ia - 1));
}

// ---- SampleVoice ---------------------------------------------------------------------------

void SampleVoice::StartSample(float noteVelocity) {
  active = true;
  velocity = SafeVelocity(noteVelocity);
  position = 0;
  previous = 0;
  beforePrevious = 0;
  sinceNoteOn = 0;
}

int32_t SampleVoice::PlaySample(SampleBlock& block, int32_t n, const float* data, int32_t length,
                                float rate, float gain, float extra) {
  const float L = static_cast<float>(length);
  float* out = block.left;
  // A rate too small to move the position any more (a very long sample played very slowly)
  // would hold one value for ever: the note ends there.
  if (position + rate <= position) {
    active = false;
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    position += rate;
    if (!(position < L)) {  // also ends a voice whose position is not a number
      active = false;
      return 1;
    }
    float p = position / L;
    beforePrevious = previous;
    previous = p;
    out[i] += SampleAA(beforePrevious, p, data, length) * gain * velocity * extra;
    ++sinceNoteOn;
  }
  return 1;
}

// ---- Swave ---------------------------------------------------------------------------------

Swave::Swave() : Instrument("swave") {
  editorFlag = true;
  for (int32_t i = 0; i < kSwaveVoices; ++i) voices[i] = new (std::nothrow) SwaveVoice(this);
  voiceCount = kSwaveVoices;
  SetDefaults();
}

Swave::~Swave() {
  for (float*& s : samples) {
    delete[] s;
    s = nullptr;
  }
}

void Swave::SetDefaults() {
  memset(&params, 0, sizeof params);
  for (int32_t k = 0; k < 12; ++k) {
    params.volume[k] = k == 0 ? 1.0f : 0.0f;
    params.speed[k] = 0.5f;
    params.activity[k] = 5;
    delete[] samples[k];
    samples[k] = nullptr;
    sampleSizes[k] = 0;
  }
  samples[0] = new (std::nothrow) float[kDefaultLength];
  if (samples[0]) {
    MakeDefaultSample(samples[0]);
    sampleSizes[0] = kDefaultLength;
  }
  params.length[0] = sampleSizes[0];
}

bool Swave::SetSample(int32_t k, const float* values, int32_t count) {
  if (k < 0 || k >= 12 || count < 0 || count > kMaxSampleLength) return false;
  float* copy = nullptr;
  if (count > 0) {
    copy = new (std::nothrow) float[count];
    if (!copy) return false;
    memcpy(copy, values, sizeof(float) * count);
  }
  delete[] samples[k];
  samples[k] = copy;
  sampleSizes[k] = count;
  params.length[k] = count;
  return true;
}

bool Swave::Load(FILE* file) {
  int32_t length = 0;
  if (!ReadSectionLength(file, &length)) return false;
  if (length < kSwaveHeaderBytes) return RefuseSection(file, typeName, length);
  kfreadplain(instanceName, 1, 64, file);
  instanceName[63] = 0;
  kfread(&params, sizeof params, 1, file, kSwaveFloats, 1);
  const int32_t rest = length - kSwaveHeaderBytes;

  // The sample lengths come from the file: they must fit the section and the file, or nothing of
  // the section is taken.
  int64_t total = 0;
  bool fits = true;
  for (int32_t k = 0; k < 12; ++k) {
    if (params.length[k] < 0 || params.length[k] > kMaxSampleLength) fits = false;
    else total += params.length[k];
  }
  if (fits && (2 * total > rest || 2 * total > BytesLeft(file))) fits = false;

  float* loaded[12] = {};
  for (int32_t k = 0; fits && k < 12; ++k) {
    if (params.length[k] == 0) continue;
    loaded[k] = new (std::nothrow) float[params.length[k]];
    if (!loaded[k]) fits = false;
  }
  if (!fits) {
    for (float* s : loaded) delete[] s;
    SetDefaults();
    return RefuseSection(file, typeName, rest);
  }

  for (int32_t k = 0; k < 12; ++k) {
    ReadInt16Samples(file, loaded[k], params.length[k], 0.000030518509f);
    delete[] samples[k];
    samples[k] = loaded[k];
    sampleSizes[k] = params.length[k];
  }
  SkipSection(file, static_cast<int32_t>(rest - 2 * total));  // bytes the section has beyond its data
  return true;
}

bool Swave::Save(FILE* file) {
  int64_t total = 0;
  for (int32_t k = 0; k < 12; ++k) {
    // The stored length is the data actually held.
    if (params.length[k] < 0 || params.length[k] > sampleSizes[k]) params.length[k] = sampleSizes[k];
    total += params.length[k];
  }
  if (kSwaveHeaderBytes + 2 * total > INT32_MAX) return false;
  for (uint32_t& slot : params.dataSlots) slot = 0;
  bool ok = WriteSectionHeader(file, typeName, static_cast<int32_t>(kSwaveHeaderBytes + 2 * total));
  ok = kfwriteplain(instanceName, 1, 64, file) == 64 && ok;
  ok = kfwrite(&params, sizeof params, 1, file) == 1 && ok;
  for (int32_t k = 0; k < 12; ++k) ok = WriteInt16Samples(file, samples[k], params.length[k]) && ok;
  return ok;
}

Instrument* CreateSwave() {
  Swave* s = new (std::nothrow) Swave();
  if (!s) return nullptr;
  for (int32_t i = 0; i < kSwaveVoices; ++i) {
    if (!s->voices[i]) {
      delete s;
      return nullptr;
    }
  }
  return s;
}

// ---- SwaveVoice ----------------------------------------------------------------------------

SwaveVoice::SwaveVoice(Swave* instrument) : owner(instrument) { params = &instrument->params; }

void SwaveVoice::NoteOn(int32_t note, float noteVelocity) {
  // A negative note names the sample of its note name too (-1 is a B).
  sample = ((note % 12) + 12) % 12;
  StartSample(noteVelocity);
  owner->params.activity[sample] = 0;
}

void SwaveVoice::NoteOff() {}

void SwaveVoice::Slide(int32_t, int32_t) {}

int32_t SwaveVoice::Render(SampleBlock& block, int32_t n) {
  if (!active) return 0;
  SwaveParams& p = owner->params;
  const float volume = KnobValue(p.volume[sample], 0.0f, kKnobLimit);
  const float speed = KnobValue(p.speed[sample], 0.0f, kKnobLimit);
  const float gain = 2.0f * volume;
  const float twice = 2.0f * speed;
  const float rate = static_cast<float>(0.2 + 0.8 * twice * twice);
  int32_t length = p.length[sample];
  if (length > owner->sampleSizes[sample]) length = owner->sampleSizes[sample];
  if (gain == 0.0f || length <= 0 || !owner->samples[sample]) {
    active = false;
    return 0;
  }
  p.activity[sample] = 0;
  return PlaySample(block, n, owner->samples[sample], length, rate, gain, 1.0f);
}
