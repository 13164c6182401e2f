// gapan: the effect of the gearstacks. A fixed chain over each block, in place: high-pass,
// resonant low-pass, distortion, a multi-tap reverb (up to 256 taps on 65536-sample delays) and a
// final volume and pan. Each stage but the last is off while its parameter is 0. While the reverb
// or the filter still rings after the instrument fell silent, it hands out blocks of its own.
//
// Parameter block (1068 bytes, little-endian, through kfread / kfwrite):
//   0     float   volume          0.5   output gain (2 x volume)^2; 0.5 is unity
//   4     float   pan             0.5   0 left only, 0.5 centre, 1 right only
//   8     byte    distortion on   0     (+ 3 unused bytes)
//   12    int32   distortion type 0     0 hard clip, 1 sine, 2 fold (others: gain only)
//   16    float   drive           0.25  distortion input gain (4 x drive)^3; 0.25 is unity
//   20    float   reverb level    0     0 switches the reverb off
//   24    float   room size       0.5   scales every tap delay
//   28    float   density         0.5   taps used: round(240 x density + 16), 16..256
//   32    256 x float tap positions     random multiples of 0.0001 in 0..1
//   1056  float   filter          0     0 switches the low-pass off; larger lowers its corner
//   1060  float   resonance       0
//   1064  float   highpass        0     0 switches the high-pass off; larger cuts more
// Section body by song file version: "QSG01"/"QSG02" 1056 bytes (no filter, resonance, highpass),
// "QSG03" 1064 bytes (no highpass), "QSG04" 1068 bytes.
#pragma once
#include <cstdint>
#include <cstdio>

#include "synth/gear.h"

constexpr int32_t kGapanTaps = 256;
constexpr int32_t kGapanBlockBytes = 1068;
// Length of the ring of each delay line. Taps reach back at most 65531 samples; the ring is
// longer than that by more than a block because a whole block of inputs is written before the
// taps are summed, and the longest tap must still find its old input there. (Each line also
// carries a copy of its first 128 positions past its end, for reads that run over the wrap.)
constexpr int32_t kGapanLineSize = 131072;

struct GapanParams {
  float volume;
  float pan;
  uint8_t distortionOn;
  uint8_t unused[3];
  int32_t distortionType;
  float drive;
  float reverbLevel;
  float roomSize;
  float density;
  float taps[kGapanTaps];
  float filter;
  float resonance;
  float highpass;
};
static_assert(sizeof(GapanParams) == kGapanBlockBytes, "gapan parameter block is 1068 bytes");

class Gapan : public Effect {
 public:
  GapanParams params;

  // Run-time state (not stored).
  float* lines[2] = {};          // left and right delay lines, made on demand (see gapan.cpp)
  float reverbOffset[2] = {};    // slow averages of the reverb output, subtracted from it
  float previousInput[2] = {};   // last input sample per channel, for the reverb feed
  float filterState[4] = {};     // low-pass position and velocity, left then right
  float highpassState[4] = {};   // high-pass output and previous input, left then right
  int32_t silentCount = 0;       // samples processed since the last block that came with sound
  int32_t writeIndex = 0;        // delay line position
  int32_t tailCountdown = 0;     // samples of reverb tail still to produce
  float* tail[2] = {};           // buffers that stand in for a silent block
  int32_t tailSize = 0;          // their length; 0 until the first block with sound
  int32_t tailCapacity = 0;      // floats allocated in each tail buffer

  // The tap tables of the last block and the knob values they were made from (kept so that an
  // unchanged reverb does not rebuild them every block).
  int32_t tapCount = 0;
  int32_t tapDelay[kGapanTaps] = {};
  float tapWeight[kGapanTaps] = {};
  bool tapsValid = false;
  float tapsRoom = 0, tapsDensity = 0;
  float tapsPositions[kGapanTaps] = {};

  Gapan();
  ~Gapan() override;

  int32_t Process(SampleBlock& block) override;
  bool Save(FILE* file) override;
  bool Load(FILE* file, int32_t version) override;

  // Back to a new effect's parameters (fresh random tap positions).
  void SetDefaults();
};

Effect* CreateGapan();
