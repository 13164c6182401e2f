// The gear factories: the table that maps each type name of a song file section to the function
// that creates that gear, and LoadInstrument / LoadEffect, which read a section through it.
// A type whose create function is null here is not built yet and is treated as unknown.
#include <cstring>

#include "platform/log.h"
#include "synth/gear.h"
#include "synth/synth.h"

// Create functions of the gear types; each gear's own file defines its function.
Instrument* CreateProtobass();
Instrument* CreateXnes();
Instrument* CreateChip();
Instrument* CreateSwave();
Instrument* CreateVsampler();
Effect* CreateGapan();

namespace {

struct GearType {
  const char* name;
  InstrumentFactory instrument;
  EffectFactory effect;
};

// The built-in gear types.
const GearType kGearTypes[] = {
    {"xnes", CreateXnes, nullptr},
    {"chip", CreateChip, nullptr},
    {"protobass", CreateProtobass, nullptr},
    {"swave", CreateSwave, nullptr},
    {"vsampler", CreateVsampler, nullptr},
    {"gapan", nullptr, CreateGapan},
};

// The 64-byte name field as a C string: compared up to and including the NUL.
bool NameIs(const char* field, const char* name) { return strcmp(field, name) == 0; }

void ReportUnknown(const char* kind, const char* name) {
  Synth& s = TheSynth();
  if (s.loadProblems < 5) Log("CAUTION: unknown %s \"%s\" - not loaded", kind, name);
  s.loadProblems++;
}

// Reads the 64-byte type name of a section; false at the end of the file.
bool ReadTypeName(FILE* file, char name[64]) {
  memset(name, 0, 64);
  size_t got = kfreadplain(name, 1, 64, file);
  name[63] = 0;
  return got == 64;
}

// An unknown section: read its length and skip its body.
void SkipUnknownSection(FILE* file) {
  int32_t length = 0;
  if (ReadSectionLength(file, &length)) SkipSection(file, length);
}

}  // namespace

Instrument* CreateInstrument(const char* typeName) {
  for (const GearType& t : kGearTypes)
    if (t.instrument && NameIs(typeName, t.name)) return t.instrument();
  for (const ExtraGearType& t : TheSynth().extraTypes)
    if (t.instrument && t.name[0] && NameIs(typeName, t.name)) return t.instrument();
  return nullptr;
}

Effect* CreateEffect(const char* typeName) {
  for (const GearType& t : kGearTypes)
    if (t.effect && NameIs(typeName, t.name)) return t.effect();
  for (const ExtraGearType& t : TheSynth().extraTypes)
    if (t.effect && t.name[0] && NameIs(typeName, t.name)) return t.effect();
  return nullptr;
}

bool LoadInstrument(Gearstack& slot, FILE* file) {
  char name[64];
  ReadTypeName(file, name);
  Instrument* created = CreateInstrument(name);
  if (!created) {
    ReportUnknown("instrument", name);
    SkipUnknownSection(file);
    return false;
  }
  delete slot.instrument;
  slot.instrument = created;
  bool ok = created->Load(file);
  if (!ok) CountLoadProblem();
  return ok;
}

bool LoadEffect(Gearstack& slot, int32_t index, FILE* file, int32_t version) {
  char name[64];
  ReadTypeName(file, name);
  Effect* created = (index >= 0 && index < kMaxEffects) ? CreateEffect(name) : nullptr;
  if (!created) {
    ReportUnknown("effect", name);
    SkipUnknownSection(file);
    return false;
  }
  delete slot.effects[index];
  slot.effects[index] = created;
  bool ok = created->Load(file, version);
  if (!ok) CountLoadProblem();
  return ok;
}

void ResetLoadProblems() { TheSynth().loadProblems = 0; }
int32_t LoadProblems() { return TheSynth().loadProblems; }
void CountLoadProblem() { TheSynth().loadProblems++; }

bool RegisterGearType(const char* typeName, InstrumentFactory instrument, EffectFactory effect) {
  for (ExtraGearType& t : TheSynth().extraTypes) {
    if (t.name[0] == 0) {
      snprintf(t.name, sizeof t.name, "%s", typeName);
      t.instrument = instrument;
      t.effect = effect;
      return true;
    }
  }
  return false;
}

void ClearExtraGearTypes() {
  for (ExtraGearType& t : TheSynth().extraTypes) t = ExtraGearType{};
}
