// swave: a drum-kit instrument. Twelve recorded samples, one per note name (note mod 12), each
// played from start to end at its own speed whatever the octave; 32 voices, mono output. Notes are
// never released early: every hit plays to the end of its sample.
//
// Also holds the sample playback shared with vsampler: SampleAA (the box-filtered read of a
// sample between two positions) and SampleVoice (position bookkeeping and the render loop).
//
// Parameter block (240 bytes, through kfread / kfwrite), index k = 0..11:
//   0    12 x float   volume (played at 2 x volume)           default 1 for k = 0, else 0
//   48   12 x float   speed (rate 0.2 + 0.8 x (2 x speed)^2)  default 0.5 (rate 1)
//   96   12 x int32   length in samples                       default 5000 for k = 0, else 0
//   144  12 x int32   activity (0 when played, for an editor)  default 5
//   192  12 x 4       sample data pointers (meaningless in the file)
// Section body: instance name (64), the parameter block, then for k = 0..11 length[k] samples as
// little-endian int16 (value / 32767). Section length = 304 + 2 x (sum of the lengths).
#pragma once
#include <cstdint>
#include <cstdio>

#include "synth/gear.h"
#include "synth/xnes_tables.h"  // KnobValue

// Longest sample an instrument accepts from a song file (about six minutes at 44100 Hz).
constexpr int32_t kMaxSampleLength = 1 << 24;

// Knob values reach the render as any float a song file holds; the sample instruments limit
// volume and speed to 0..kKnobLimit (KnobValue: not a number counts as 0), far above the 0..1 of
// a knob, so that no render overflows.
constexpr float kKnobLimit = 1000.0f;
// A trigger's velocity as a voice uses it: a value that is not a number, infinite or beyond
// +-kKnobLimit plays silently (0).
float SafeVelocity(float velocity);

// Bytes from the file's position to its end (INT64_MAX when the file cannot tell).
int64_t BytesLeft(FILE* file);
// Refuses a sample instrument's section: logs the incompatible-version line with the type name,
// skips skip bytes and returns false.
bool RefuseSection(FILE* file, const char* typeName, int32_t skip);

// The average of the step function whose i-th step (width 1/size) is data[i], over the interval
// a..b given as fractions of the whole (a <= b). No wrapping; indices are kept inside the data.
float SampleAA(float a, float b, const float* data, int32_t size);

// A voice that plays a sample forward from its start: swave and vsampler derive theirs from it.
class SampleVoice : public Voice {
 public:
  float velocity = 0;
  float position = 0;      // in samples
  float previous = 0;      // last two positions as fractions of the length
  float beforePrevious = 0;
  int32_t sinceNoteOn = 0;

  // Starts a note: active, the velocity kept (SafeVelocity), positions back to the start.
  void StartSample(float noteVelocity);
  // Adds up to n samples of data (length samples) at rate samples per output sample, scaled by
  // gain x velocity x extra. Ends the voice (active = false) when the position reaches the
  // length, or when the rate can no longer move it. Returns 1 (the left buffer was written), or
  // 0 when the voice ended before its first sample.
  int32_t PlaySample(SampleBlock& block, int32_t n, const float* data, int32_t length, float rate,
                     float gain, float extra);
};

struct SwaveParams {
  float volume[12];
  float speed[12];
  int32_t length[12];
  int32_t activity[12];
  uint32_t dataSlots[12];  // where the editor kept its pointers; unused here
};
static_assert(sizeof(SwaveParams) == 240, "swave parameter block is 240 bytes in song files");

class Swave : public Instrument {
 public:
  SwaveParams params;
  float* samples[12] = {};         // sample data, owned
  int32_t sampleSizes[12] = {};    // floats allocated in samples[k]

  Swave();
  ~Swave() override;

  bool Save(FILE* file) override;
  bool Load(FILE* file) override;

  // Back to a new instrument's parameters and its one default sample.
  void SetDefaults();
  // Replaces sample k by a copy of values (count floats). False without memory.
  bool SetSample(int32_t k, const float* values, int32_t count);
};

class SwaveVoice : public SampleVoice {
 public:
  explicit SwaveVoice(Swave* owner);
  int32_t Render(SampleBlock& block, int32_t n) override;
  void NoteOn(int32_t note, float velocity) override;
  void NoteOff() override;
  void Slide(int32_t note, int32_t samples) override;

  Swave* owner;
  int32_t sample = 0;  // k = note mod 12
};

Instrument* CreateSwave();
