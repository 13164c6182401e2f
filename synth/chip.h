// chip: a single-channel relative of xnes. One oscillator per voice plays the last `table size`
// entries of a drawn 256-point waveform, stepping through a sequence of semitone offsets on a step
// clock, with a volume envelope and a width envelope that sets how much of the waveform is played.
// Two output options: a delta converter (a 5-bit level that moves one step per converter clock)
// and a smoothing filter.
//
// File section body (length 3380, or 3376 for the older block without its last 4 bytes):
//   64    instance name
//   3316  parameter block through kfread (offsets below, see ChipParams)
//     0     int32 steps[32] (-24..24, 999 = end)   128 int32 length   132 int32 current step
//     136   float level    140 float width offset   144 float (unused)  148 float width value
//     152   float, set to 0 during playback
//     156   float curve[3][256]: volume, width, waveform (the first 170 points of 0 and 1 are used)
//     3228  float loop end[3]   3240 float loop start[3]   3252 float position[3]
//     3264  float tick rate     3268 byte loop sequence
//     3272  floats: vibrato delay, drift, vibrato depth, vibrato speed, envelope speed,
//           release speed, (unused)
//     3300  byte mono    3304 float portamento    3308 byte delta mode    3309 byte smooth
//     3312  int32 (unused, newer only)
#pragma once
#include <cstddef>
#include <cstdint>

#include "synth/gear.h"
#include "synth/xnes_tables.h"

constexpr int32_t kChipCurvePoints = 256;
constexpr int32_t kChipVoices = 16;
constexpr int32_t kChipSectionLength = 3380;
constexpr int32_t kChipOldSectionLength = 3376;

struct ChipParams {
  int32_t steps[kSequenceSteps];
  int32_t length;   // index of the last step used
  int32_t current;  // written during playback
  float level;
  float widthOffset;
  float unused144;
  float widthValue;  // width of the current cycle, written during playback
  float zero152;     // set to 0 during playback
  float curve[3][kChipCurvePoints];
  float loopEnd[3];
  float loopStart[3];
  float position[3];  // volume, width, waveform play position (written during playback)
  float tickRate;
  uint8_t loopSequence;
  uint8_t pad3269[3];
  float vibratoDelay;
  float drift;
  float vibratoDepth;
  float vibratoSpeed;
  float envelopeSpeed;
  float releaseSpeed;
  float unused3296;
  uint8_t mono;
  uint8_t pad3301[3];
  float portamento;
  uint8_t delta;
  uint8_t smooth;
  uint8_t pad3310[2];
  int32_t unused3312;

  ChipParams();  // the defaults of a new instrument
};
static_assert(sizeof(ChipParams) == 3316, "chip parameter block is 3316 bytes");
static_assert(offsetof(ChipParams, level) == 136 && offsetof(ChipParams, curve) == 156 &&
                  offsetof(ChipParams, loopEnd) == 3228 && offsetof(ChipParams, tickRate) == 3264 &&
                  offsetof(ChipParams, vibratoDelay) == 3272 && offsetof(ChipParams, mono) == 3300 &&
                  offsetof(ChipParams, portamento) == 3304 && offsetof(ChipParams, delta) == 3308 &&
                  offsetof(ChipParams, unused3312) == 3312,
              "chip parameter block layout");

class ChipVoice : public Voice {
 public:
  explicit ChipVoice(ChipParams* p);
  int32_t Render(SampleBlock& block, int32_t n) override;
  void NoteOn(int32_t note, float velocity) override;
  void NoteOff() override;
  void Slide(int32_t note, int32_t samples) override;

  ChipParams* par;
  float velocity = 0.0f;
  int32_t samples = 0;  // samples since NoteOn
  int32_t tickCounter = 0;
  float vibratoPhase = 0.0f;
  int32_t glideSteps = 0;
  double glideFactor = 1.0;
  float period = 0.0f;
  float basePeriod = 0.0f;
  bool gate = false;
  bool endPending = false;
  float phase = 0.0f;
  float previous = 0.0f;
  float before = 0.0f;
  float e1 = 0.0f;  // volume envelope position
  float e2 = 0.0f;  // width envelope position
  bool releasing = false;
  int32_t step = -1;
  float width = 0.0f;
  int32_t tableSize = 170;  // 2..170: the waveform's last tableSize entries are played
  int32_t deltaLevel = 0;   // -16..15 (31 right after NoteOn)
  float deltaClock = 0.0f;
  float y = 0.0f;   // smoothing position
  float dy = 0.0f;  // smoothing rate
  bool finished = false;
  int32_t silence = 0;
};

class Chip : public Instrument {
 public:
  Chip();
  bool Save(FILE* file) override;
  bool Load(FILE* file) override;
  // One voice in mono mode, else 16 (done after every load).
  void ApplyVoiceCount();

  ChipParams params;
};

Instrument* CreateChip();
