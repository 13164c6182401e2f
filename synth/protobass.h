// protobass: a four-voice bass. Each voice runs a phase through a 4096-position cycle at the
// note's whole-hertz frequency; every cycle sounds a decaying ringing burst whose pitch,
// brightness and table mix follow a moving cutoff value c, plus a smoothed cross-fade of four
// wave tables chosen by c. An envelope lifts c at note start and lets it fall back.
//
// File section body (length 104, no other version):
//   64   instance name
//   40   parameter block through kfread:
//        0  cutoff, 4 resonance, 8 envmod, 12 decay, 16 envshape (floats, knobs)
//        20 five table pointers (meaningless in the file; written as 0)
#pragma once
#include <cstdint>

#include "synth/gear.h"

constexpr int32_t kProtobassTableSize = 4096;
constexpr int32_t kProtobassVoices = 4;
constexpr int32_t kProtobassSectionLength = 104;

struct ProtobassParams {
  float cutoff = 0.0f;     // base of c: 512 * cutoff^2
  float resonance = 1.0f;  // ring decay time and smooth-wave share
  float envmod = 0.5f;     // lift of c at note start: 200 * envmod
  float decay = 0.2f;      // how fast the lift falls away
  float envshape = 0.0f;   // curve of the fall
  uint32_t tableRefs[5] = {0, 0, 0, 0, 0};
};
static_assert(sizeof(ProtobassParams) == 40, "protobass parameter block is 40 bytes");

// The five wave tables W0..W4 (W0: burst body; W1..W4: the cross-faded waves).
struct ProtobassTables {
  float w[5][kProtobassTableSize];
};

// Fills W0..W4: source curves smoothed by moving sums and normalised to a peak of 1; W4 is
// rotated by 400 positions.
void BuildProtobassTables(ProtobassTables& tables);

class ProtobassVoice : public Voice {
 public:
  ProtobassVoice(ProtobassParams* p, const ProtobassTables* t);
  int32_t Render(SampleBlock& block, int32_t n) override;
  void NoteOn(int32_t note, float velocity) override;
  void NoteOff() override;
  void Slide(int32_t note, int32_t samples) override;

  const ProtobassParams* par;
  const ProtobassTables* tab;
  float velocity = 0.0f;
  int32_t cycleSamples = 0;
  int32_t lastIndex = 0;
  int32_t noteSamples = 0;
  float phase = 0.0f;  // 0 <= phase < 4096
  float base = 0.0f;   // smoothed 512 * cutoff^2
  float res = 0.0f;    // resonance smoothed once per cycle
  float c = 0.0f;      // current cutoff value
  float q = 0.0f;      // res at the start of the current cycle
  float ringPhase = 0.0f;
  float smooth = 0.0f;
  int32_t attack = 0;     // 0 silent, 1..300 during the attack
  int32_t release = 0;    // samples since release began (from 1)
  int32_t retrigger = 0;  // samples since a retrigger fade began (from 1)
  int32_t frequency = 0;  // whole hertz
  float frequencyF = 0.0f;
  int32_t target = 0;  // whole-hertz frequency of the last NoteOn
  bool noteOnPending = false;
  bool noteOffPending = false;
  int32_t slideSteps = 0;
  double slideDivisor = 0.0;

 private:
  void StartNote();
};

class Protobass : public Instrument {
 public:
  Protobass();
  bool Save(FILE* file) override;
  bool Load(FILE* file) override;

  ProtobassParams params;
  ProtobassTables tables;
};

Instrument* CreateProtobass();
