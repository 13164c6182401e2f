// xnes: an imitation of a four-channel video-game sound chip. Every voice has two pulse channels
// (0, 1) with a duty envelope, a 32-step triangle (2) and a noise channel (3). Each channel steps
// through its own sequence of semitone offsets on a step clock and follows a 170-point volume
// envelope. Stepped mode quantises volume and duty like the chip; mono mode has one voice and
// turns the notes held together into an arpeggio.
//
// File section body (length 4856, or 4852 for the older block without its last 4 bytes):
//   64    instance name
//   4792  parameter block through kfread (offsets below, see XnesParams)
//     0     4 x sequence {int32 steps[32] (-24..24, 999 = end), int32 length, int32 current}
//     544   float level[4]          560 float duty offset[4]     576 float (unused)[4]
//     592   float curve[6][170]: volume of channels 0..3, duty of channels 0 and 1
//     4672  float loop end[6]       4696 float loop start[6]     4720 float position[6]
//     4744  float tick rate         4748 byte loop sequences      4749 byte stepped mode
//     4752  floats: vibrato delay, drift, vibrato depth, vibrato speed, envelope speed,
//           release speed, (unused)
//     4780  byte mono               4784 float portamento         4788 int32 (unused, newer only)
#pragma once
#include <cstddef>
#include <cstdint>

#include "synth/gear.h"
#include "synth/xnes_tables.h"

constexpr int32_t kXnesChannels = 4;
constexpr int32_t kXnesCurves = 6;
constexpr int32_t kXnesVoices = 16;
constexpr int32_t kXnesHeldNotes = 8;
constexpr int32_t kXnesSectionLength = 4856;
constexpr int32_t kXnesOldSectionLength = 4852;

struct XnesSequence {
  int32_t steps[kSequenceSteps];  // semitone offsets, or kStepEnd
  int32_t length;                 // index of the last step used
  int32_t current;                // written during playback
};

struct XnesParams {
  XnesSequence sequence[kXnesChannels];
  float level[kXnesChannels];       // 0 switches the channel off
  float dutyOffset[kXnesChannels];  // channels 0 and 1
  float unused576[kXnesChannels];
  float curve[kXnesCurves][kEnvelopePoints];
  float loopEnd[kXnesCurves];
  float loopStart[kXnesCurves];
  float position[kXnesCurves];      // written during playback
  float tickRate;
  uint8_t loopSequences;
  uint8_t stepped;
  uint8_t pad4750[2];
  float vibratoDelay;
  float drift;
  float vibratoDepth;
  float vibratoSpeed;
  float envelopeSpeed;
  float releaseSpeed;
  float unused4776;
  uint8_t mono;
  uint8_t pad4781[3];
  float portamento;
  int32_t unused4788;

  XnesParams();  // the defaults of a new instrument
};
static_assert(sizeof(XnesParams) == 4792, "xnes parameter block is 4792 bytes");
static_assert(offsetof(XnesParams, level) == 544 && offsetof(XnesParams, curve) == 592 &&
                  offsetof(XnesParams, loopEnd) == 4672 && offsetof(XnesParams, tickRate) == 4744 &&
                  offsetof(XnesParams, vibratoDelay) == 4752 && offsetof(XnesParams, mono) == 4780 &&
                  offsetof(XnesParams, portamento) == 4784,
              "xnes parameter block layout");

struct XnesChannel {
  float period = 0.0f;      // current period in samples
  float basePeriod = 0.0f;  // period of the note
  bool gate = false;        // sounding
  bool endPending = false;  // stop at the end of the current cycle
  float phase = 0.0f;       // 0 <= phase < 1
  float previous = 0.0f;    // phase of the last sample
  float before = 0.0f;      // phase of the sample before that
  float duty = 0.5f;        // pulse duty 0.5..1 (0.5 before the first cycle ends)
  float e1 = 0.0f;          // volume envelope position
  float e2 = 0.0f;          // duty envelope position
  bool releasing = false;
  int32_t step = -1;
};

class XnesVoice : public Voice {
 public:
  explicit XnesVoice(XnesParams* p);
  int32_t Render(SampleBlock& block, int32_t n) override;
  void NoteOn(int32_t note, float velocity) override;
  void NoteOff() override;
  void Slide(int32_t note, int32_t samples) override;

  XnesParams* par;
  float velocity = 0.0f;
  int32_t samples = 0;  // samples since NoteOn
  int32_t tickCounter = 0;
  float vibratoPhase = 0.0f;
  int32_t glideSteps = 0;
  double glideFactor = 1.0;
  int32_t held[kXnesHeldNotes] = {};  // mono mode: notes held together, ascending
  int32_t heldCount = 0;
  int32_t heldTimer = 0;  // samples rendered while the list held notes
  float noise[16];
  XnesChannel ch[kXnesChannels];
};

class Xnes : public Instrument {
 public:
  Xnes();
  bool Save(FILE* file) override;
  bool Load(FILE* file) override;
  // One voice in mono mode, else 16 (done after every load).
  void ApplyVoiceCount();

  XnesParams params;
};

Instrument* CreateXnes();
