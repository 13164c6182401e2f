// gapan: high-pass, resonant low-pass, distortion, multi-tap reverb with its tail, volume and pan,
// applied in place to a gearstack's block. Layout and file versions in gapan.h.
//
// Knob values are limited before use so that no value a song or its automation holds can make
// the output overflow, turn unstable or index outside the tap tables: room size, density, tap
// positions, filter, resonance and highpass to 0..1, pan to 0..1, volume to 0..8, drive to 0..4,
// reverb level to 0..16 (a value that is not a number counts as the low end).
#include "synth/gapan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "synth/xnes_tables.h"  // KnobValue

namespace {

constexpr int32_t kChunk = 128;           // the reverb works through a block in pieces of this
constexpr uint32_t kLineMask = kGapanLineSize - 1;
constexpr int32_t kTailLongest = 65431;   // room size 1: the longest tap delay beyond 100
constexpr int32_t kFilterRing = 1000;     // samples the filter is given to ring out

// The knobs of the block: volume, pan, then drive through highpass.
const FloatSpan kGapanFloats[] = {{0, 2}, {16, 263}};

int32_t RoundEven(float v) { return static_cast<int32_t>(std::rint(v)); }

// Keeps a filter state out of the denormal range: values strictly between 0 and +-0.0001 become
// +-0.0001.
inline float AwayFromZero(float y) {
  if (y > 0.0f && y < 0.0001f) return 0.0001f;
  if (y < 0.0f && y > -0.0001f) return -0.0001f;
  return y;
}

float Distort(float x, float gain, int32_t type) {
  x *= gain;
  switch (type) {
    case 0:
      return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
    case 1:
      return static_cast<float>(std::sin(x));
    case 2:
      if (x > 1.0f) {
        x = 2.0f - x;
        if (x < -1.0f) x = -1.0f;
      } else if (x < -1.0f) {
        x = -2.0f - x;
        if (x > 1.0f) x = 1.0f;
      }
      return x;
    default:
      return x;
  }
}

}  // namespace


Gapan::~Gapan() {
  for (int c = 0; c < 2; ++c) {
    delete[] lines[c];
    delete[] tail[c];
  }
}

void Gapan::SetDefaults() {
  memset(&params, 0, sizeof params);
  params.volume = 0.5f;
  params.pan = 0.5f;
  params.distortionType = 0;
  params.drive = 0.25f;
  params.reverbLevel = 0.0f;
  params.roomSize = 0.5f;
  params.density = 0.5f;
  for (float& t : params.taps) t = static_cast<float>(rand() % 10001) * 0.0001f;
  tapsValid = false;
}

// The delay lines, zeroed, the first time the reverb is on. False without memory.
static bool EnsureLines(Gapan& g) {
  if (g.lines[0] && g.lines[1]) return true;
  for (int c = 0; c < 2; ++c) {
    if (!g.lines[c]) g.lines[c] = new (std::nothrow) float[kGapanLineSize + kChunk]();
  }
  g.writeIndex = 0;
  return g.lines[0] && g.lines[1];
}

// The buffers that stand in for silent blocks, for blocks of count samples.
static void EnsureTail(Gapan& g, int32_t count) {
  if (count <= g.tailCapacity) return;
  for (int c = 0; c < 2; ++c) {
    delete[] g.tail[c];
    g.tail[c] = new (std::nothrow) float[count]();
  }
  g.tailCapacity = (g.tail[0] && g.tail[1]) ? count : 0;
}

Gapan::Gapan() : Effect("gapan") {
  SetDefaults();
  EnsureTail(*this, kSubBlock);  // room for the mixer's blocks, so the audio thread need not allocate
}

// Step 1 and 2: note the first block with sound, and hand out the tail while the reverb or the
// filter rings on after the instrument fell silent.
static void RunTail(Gapan& g, SampleBlock& block, float level, float room) {
  if (block.count > 0 && g.tailSize == 0) {
    EnsureTail(g, block.count);
    if (g.tailCapacity >= block.count) g.tailSize = block.count;
  }
  if (!(level > 0.0f) && g.silentCount >= kFilterRing) return;
  if (level > 0.0f) EnsureLines(g);
  if (block.count == 0 && g.tailSize > 0) {
    if (g.tailCountdown > 0 || g.silentCount < kFilterRing) {
      memset(g.tail[0], 0, sizeof(float) * g.tailSize);
      memset(g.tail[1], 0, sizeof(float) * g.tailSize);
      block.left = g.tail[0];
      block.right = g.tail[1];
      block.count = g.tailSize;
      g.tailCountdown -= g.tailSize;
    }
  } else {
    g.tailCountdown = block.count + RoundEven(static_cast<float>(kTailLongest) * room) + 100;
  }
}

static void HighPass(Gapan& g, SampleBlock& block) {
  float hp = KnobValue(g.params.highpass, 0.0f, 1.0f);
  if (!(hp > 0.0f)) {
    memset(g.highpassState, 0, sizeof g.highpassState);
    return;
  }
  const float c = 0.5f * hp * hp;
  float* ch[2] = {block.left, block.right};
  for (int k = 0; k < 2; ++k) {
    float y = g.highpassState[2 * k], px = g.highpassState[2 * k + 1];
    float* x = ch[k];
    for (int32_t i = 0; i < block.count; ++i) {
      y = y + x[i] - px;
      px = x[i];
      y = y - c * y;
      y = AwayFromZero(y);
      x[i] = y;
    }
    g.highpassState[2 * k] = y;
    g.highpassState[2 * k + 1] = px;
  }
}

static void LowPass(Gapan& g, SampleBlock& block, bool arrivedWithSound) {
  const float f = KnobValue(g.params.filter, 0.0f, 1.0f);
  if (!(f > 0.0f)) {
    memset(g.filterState, 0, sizeof g.filterState);
    g.silentCount = kFilterRing;
    return;
  }
  const float r = KnobValue(g.params.resonance, 0.0f, 1.0f);
  float A = static_cast<float>(3.8 - 3.5 * std::sqrt(r));
  if (f < 0.3f) A = static_cast<float>(A + (0.3 - A) * (0.3 - f) * 3.3333333);
  const double of = 1.0 - f;
  const float B = static_cast<float>(0.003 + 1.497 * of * of * of * of);
  const float D = static_cast<float>((1.2 - r) * 0.05);
  float M = 1.0f;
  if (f < 0.25f) {
    const double q = 4.0 * (0.25 - f);
    M = static_cast<float>(1.0 - q * q);
  }
  float* ch[2] = {block.left, block.right};
  for (int k = 0; k < 2; ++k) {
    float p = g.filterState[2 * k], v = g.filterState[2 * k + 1];
    float* x = ch[k];
    for (int32_t i = 0; i < block.count; ++i) {
      v = v + (x[i] - (A * v + p)) * B;
      v = v - D * v;
      if (v > 5.0f) v = 5.0f;
      if (v < -5.0f) v = -5.0f;
      p = p + v;
      x[i] = AwayFromZero(x[i] + (p - x[i]) * M);
    }
    g.filterState[2 * k] = p;
    g.filterState[2 * k + 1] = v;
  }
  if (arrivedWithSound) g.silentCount = 0;
  else if (g.silentCount < INT32_MAX - block.count) g.silentCount += block.count;
}

static void Distortion(Gapan& g, SampleBlock& block) {
  if (!g.params.distortionOn) return;
  const float drive = 4.0f * KnobValue(g.params.drive, 0.0f, 4.0f);
  const float gain = drive * drive * drive;
  const int32_t type = g.params.distortionType;
  for (int32_t i = 0; i < block.count; ++i) block.left[i] = Distort(block.left[i], gain, type);
  if (block.mono) {
    memcpy(block.right, block.left, sizeof(float) * block.count);
  } else {
    for (int32_t i = 0; i < block.count; ++i) block.right[i] = Distort(block.right[i], gain, type);
  }
}

// The tap tables for this block: N taps, delay 100 + round(65431 x room x position[k]) and
// weight (0.4 x position[255 - k] + 0.3) x e^(-3 x position[k]) x 200 / (N + 64).
static void UpdateTaps(Gapan& g) {
  const float room = KnobValue(g.params.roomSize, 0.0f, 1.0f);
  const float density = KnobValue(g.params.density, 0.0f, 1.0f);
  if (g.tapsValid && room == g.tapsRoom && density == g.tapsDensity &&
      memcmp(g.tapsPositions, g.params.taps, sizeof g.tapsPositions) == 0)
    return;
  g.tapsRoom = room;
  g.tapsDensity = density;
  memcpy(g.tapsPositions, g.params.taps, sizeof g.tapsPositions);
  g.tapsValid = true;
  const int32_t n = RoundEven(240.0f * density + 16.0f);
  g.tapCount = n;
  for (int32_t k = 0; k < n; ++k) {
    const float pk = KnobValue(g.params.taps[k], 0.0f, 1.0f);
    const float pr = KnobValue(g.params.taps[kGapanTaps - 1 - k], 0.0f, 1.0f);
    g.tapDelay[k] = 100 + RoundEven(static_cast<float>(kTailLongest) * room * pk);
    g.tapWeight[k] = static_cast<float>((0.4 * pr + 0.3) * std::exp(-3.0 * pk) * 200.0 / (n + 64));
  }
}

// Four float lanes; GCC and Clang map them to SSE registers on x86-64.
typedef float Lanes __attribute__((vector_size(16)));
constexpr int32_t kGroup = 32;  // samples summed together in registers (8 x 4 lanes)

inline Lanes LoadLanes(const float* p) {
  Lanes v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The tap sums of kGroup consecutive samples whose first line position is w: for each sample,
// weight[k] x line[w + i - delay[k]] added in tap order k = 0, 1, ..., as one sample at a time
// would. The lines carry a copy of their first kChunk positions past their end, so a run of up
// to kChunk positions from any start can be read without wrapping.
static void TapGroup(const Gapan& g, const float* line, uint32_t w, float* sum) {
  Lanes acc[kGroup / 4] = {};
  for (int32_t k = 0; k < g.tapCount; ++k) {
    const float* src = line + ((w - static_cast<uint32_t>(g.tapDelay[k])) & kLineMask);
    const Lanes weight = {g.tapWeight[k], g.tapWeight[k], g.tapWeight[k], g.tapWeight[k]};
    for (int32_t j = 0; j < kGroup / 4; ++j) acc[j] += LoadLanes(src + 4 * j) * weight;
  }
  memcpy(sum, acc, sizeof acc);
}

// The reverb of one channel over count samples (at most kChunk) starting at write index w. A
// whole piece of inputs goes into the line first; since every tap is at least 100 samples long
// and the line has room for the longest tap plus a piece, each sum reads exactly the inputs the
// sample-by-sample form reads, added in the same tap order.
static void ReverbPiece(Gapan& g, int c, float* x, int32_t count, uint32_t w, float level) {
  float* line = g.lines[c];
  float prev = g.previousInput[c];
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = (w + i) & kLineMask;
    line[at] = (x[i] + prev) * level * 0.5f;
    if (at < static_cast<uint32_t>(kChunk)) line[at + kGapanLineSize] = line[at];  // the copy past the end
    prev = x[i];
  }
  g.previousInput[c] = prev;

  float sum[kChunk];
  int32_t i = 0;
  for (; i + kGroup <= count; i += kGroup) TapGroup(g, line, w + i, sum + i);
  for (; i < count; ++i) {
    float s = 0.0f;
    for (int32_t k = 0; k < g.tapCount; ++k)
      s += line[(w + i - static_cast<uint32_t>(g.tapDelay[k])) & kLineMask] * g.tapWeight[k];
    sum[i] = s;
  }

  float offset = g.reverbOffset[c];
  for (int32_t j = 0; j < count; ++j) {
    offset = offset + (sum[j] - offset) * 0.001f;
    x[j] = x[j] + (sum[j] - offset);
  }
  g.reverbOffset[c] = offset;
}

static void Reverb(Gapan& g, SampleBlock& block, float level) {
  if (!(level > 0.0f) || !EnsureLines(g)) return;
  UpdateTaps(g);
  for (int32_t done = 0; done < block.count; done += kChunk) {
    const int32_t count = block.count - done < kChunk ? block.count - done : kChunk;
    const uint32_t w = static_cast<uint32_t>(g.writeIndex);
    ReverbPiece(g, 0, block.left + done, count, w, level);
    ReverbPiece(g, 1, block.right + done, count, w, level);
    g.writeIndex = static_cast<int32_t>((w + count) & kLineMask);
  }
}

static void VolumeAndPan(Gapan& g, SampleBlock& block) {
  float p = KnobValue(g.params.pan, 0.0f, 1.0f);
  if (std::fabs(p - 0.5f) < 0.05f) p = 0.5f;
  const float v = 2.0f * KnobValue(g.params.volume, 0.0f, 8.0f);
  const float gain = v * v;
  const float l = 2.0f * (1.0f - p);
  const float r = 2.0f * p;
  const float leftGain = (l < 1.0f ? l : 1.0f) * gain;
  const float rightGain = (r < 1.0f ? r : 1.0f) * gain;
  for (int32_t i = 0; i < block.count; ++i) block.left[i] *= leftGain;
  for (int32_t i = 0; i < block.count; ++i) block.right[i] *= rightGain;
  // Panned off centre, the right channel is no longer a copy of the left.
  if (leftGain != rightGain) block.mono = false;
}

int32_t Gapan::Process(SampleBlock& block) {
  if (block.count < 0) block.count = 0;
  const bool arrivedWithSound = block.count > 0;
  const float level = KnobValue(params.reverbLevel, 0.0f, 16.0f);
  const float room = KnobValue(params.roomSize, 0.0f, 1.0f);
  RunTail(*this, block, level, room);
  if (block.count == 0) {
    memset(filterState, 0, sizeof filterState);
    memset(highpassState, 0, sizeof highpassState);
    return 0;
  }
  HighPass(*this, block);
  LowPass(*this, block, arrivedWithSound);
  Distortion(*this, block);
  Reverb(*this, block, level);
  VolumeAndPan(*this, block);
  return block.count;
}

bool Gapan::Save(FILE* file) {
  bool ok = WriteSectionHeader(file, typeName, kGapanBlockBytes);
  return kfwrite(&params, sizeof params, 1, file) == 1 && ok;
}

bool Gapan::Load(FILE* file, int32_t version) {
  int32_t length = 0;
  if (!ReadSectionLength(file, &length)) return false;
  // The block grew twice: "QSG01"/"QSG02" lack filter, resonance and highpass, "QSG03" highpass.
  const int32_t required = version <= 1 ? 1056 : (version == 2 ? 1064 : kGapanBlockBytes);
  if (!AcceptSectionLength(file, typeName, true, length, &required, 1)) return false;
  kfread(&params, static_cast<size_t>(required), 1, file, kGapanFloats, 2);
  if (required <= 1056) {
    params.filter = 0.0f;
    params.resonance = 0.0f;
  }
  if (required <= 1064) params.highpass = 0.0f;
  tapsValid = false;
  // A song that starts with its reverb on gets its delay lines now, on the loading thread.
  if (params.reverbLevel > 0.0f) EnsureLines(*this);
  return true;
}

Effect* CreateGapan() { return new (std::nothrow) Gapan(); }
