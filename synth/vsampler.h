// vsampler: one recorded 8-bit sample with a root note, played at the pitch of each note (faster
// or slower by the ratio of the two notes' frequencies) from start to end. 16 voices, or 1 in mono
// mode (the default); mono output. Shares swave's sample playback (SampleVoice, SampleAA).
//
// Parameter block (24 bytes, through kfread / kfwrite):
//   0   float   volume (output 4 x volume x velocity)   default 1.0
//   4   byte    mono                                    default 1
//   5   3       padding
//   8   int32   root note                               default 36
//   12  int32   sample count N                          default 5000
//   16  int32   activity (0 while playing, for an editor) default 5
//   20  4       sample data pointer (meaningless in the file)
// Section body: instance name (64), the parameter block, then N signed bytes (value / 127).
// Section length = 88 + N.
#pragma once
#include <cstdint>
#include <cstdio>

#include "synth/gear.h"
#include "synth/swave.h"

struct VsamplerParams {
  float volume;
  uint8_t mono;
  uint8_t padding[3];
  int32_t root;
  int32_t count;
  int32_t activity;
  uint32_t dataSlot;  // where the editor kept its pointer; unused here
};
static_assert(sizeof(VsamplerParams) == 24, "vsampler parameter block is 24 bytes in song files");

class Vsampler : public Instrument {
 public:
  VsamplerParams params;
  float* data = nullptr;   // the sample, owned
  int32_t dataSize = 0;    // floats allocated in data

  Vsampler();
  ~Vsampler() override;

  bool Save(FILE* file) override;
  bool Load(FILE* file) override;

  // Back to a new instrument's parameters and its sine sample.
  void SetDefaults();
  // Replaces the sample by values (count floats), each kept as the 8-bit value it will be saved
  // as. False without memory.
  bool SetSample(const float* values, int32_t count);
};

class VsamplerVoice : public SampleVoice {
 public:
  explicit VsamplerVoice(Vsampler* owner);
  int32_t Render(SampleBlock& block, int32_t n) override;
  void NoteOn(int32_t note, float velocity) override;
  void NoteOff() override;
  void Slide(int32_t note, int32_t samples) override;

  Vsampler* owner;
  float speed = 1.0f;  // f(note) / f(root note)
};

Instrument* CreateVsampler();
