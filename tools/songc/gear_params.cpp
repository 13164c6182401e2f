// Parameter tables of the gear types, as a song source names them. Offsets follow the parameter
// blocks of synth/ (static_asserts there keep the layouts fixed).
#include "tools/songc/gear_params.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "synth/chip.h"
#include "synth/gapan.h"
#include "synth/protobass.h"
#include "synth/swave.h"
#include "synth/vsampler.h"
#include "synth/xnes.h"

namespace {

// Short names that keep the table rows on one line.
constexpr ParamKind F = ParamKind::Float;
constexpr ParamKind I = ParamKind::Int;
constexpr ParamKind B = ParamKind::Byte;

// Each row gives a name, a byte offset into the block, a kind, an element count and a flag. A row
// with a null name ends the table, and FindParam and ListParams stop there.
const ParamInfo kProtobass[] = {
    {"cutoff", 0, F, 1, true},  {"resonance", 4, F, 1, true}, {"envmod", 8, F, 1, true},
    {"decay", 12, F, 1, true},  {"envshape", 16, F, 1, true}, {nullptr, 0, F, 0, false}};

// Arrays fill consecutive 4-byte slots. Level has 4 floats at 544..559, so duty follows at 560.
// Loop_end has 6 floats at 4672..4695, and loop_start follows at 4696.
const ParamInfo kXnes[] = {
    {"level", 544, F, 4, true},          {"duty", 560, F, 4, true},
    {"loop_end", 4672, F, 6, true},      {"loop_start", 4696, F, 6, true},
    {"tick_rate", 4744, F, 1, true},     {"loop_steps", 4748, B, 1, false},
    {"stepped", 4749, B, 1, false},      {"vibrato_delay", 4752, F, 1, true},
    {"drift", 4756, F, 1, true},         {"vibrato_depth", 4760, F, 1, true},
    {"vibrato_speed", 4764, F, 1, true}, {"env_speed", 4768, F, 1, true},
    {"release_speed", 4772, F, 1, true}, {"mono", 4780, B, 1, false},
    {"portamento", 4784, F, 1, true},    {nullptr, 0, F, 0, false}};

const ParamInfo kChip[] = {
    {"level", 136, F, 1, true},          {"width", 140, F, 1, true},
    {"loop_end", 3228, F, 3, true},      {"loop_start", 3240, F, 3, true},
    {"tick_rate", 3264, F, 1, true},     {"loop_steps", 3268, B, 1, false},
    {"vibrato_delay", 3272, F, 1, true}, {"drift", 3276, F, 1, true},
    {"vibrato_depth", 3280, F, 1, true}, {"vibrato_speed", 3284, F, 1, true},
    {"env_speed", 3288, F, 1, true},     {"release_speed", 3292, F, 1, true},
    {"mono", 3300, B, 1, false},         {"portamento", 3304, F, 1, true},
    {"delta", 3308, B, 1, false},        {"smooth", 3309, B, 1, false},
    {nullptr, 0, F, 0, false}};

const ParamInfo kSwave[] = {
    {"volume", 0, F, 12, true}, {"speed", 48, F, 12, true}, {nullptr, 0, F, 0, false}};

const ParamInfo kVsampler[] = {
    {"volume", 0, F, 1, true}, {"mono", 4, B, 1, false}, {"root", 8, I, 1, false},
    {nullptr, 0, F, 0, false}};

const ParamInfo kGapan[] = {
    {"volume", 0, F, 1, true},      {"pan", 4, F, 1, true},
    {"distortion", 8, B, 1, false}, {"dist_type", 12, I, 1, false},
    {"drive", 16, F, 1, true},      {"reverb", 20, F, 1, true},
    {"room", 24, F, 1, true},       {"density", 28, F, 1, true},
    {"filter", 1056, F, 1, true},   {"resonance", 1060, F, 1, true},
    {"highpass", 1064, F, 1, true}, {nullptr, 0, F, 0, false}};

// An unknown type gives nullptr, and the loops in FindParam and ListParams then end at once.
const ParamInfo* TableFor(const char* typeName) {
  if (!strcmp(typeName, "protobass")) return kProtobass;
  if (!strcmp(typeName, "xnes")) return kXnes;
  if (!strcmp(typeName, "chip")) return kChip;
  if (!strcmp(typeName, "swave")) return kSwave;
  if (!strcmp(typeName, "vsampler")) return kVsampler;
  if (!strcmp(typeName, "gapan")) return kGapan;
  return nullptr;
}

}  // namespace

const ParamInfo* FindParam(const char* typeName, const char* name) {
  for (const ParamInfo* p = TableFor(typeName); p && p->name; ++p)
    if (!strcmp(p->name, name)) return p;
  return nullptr;
}

// Chooses the cast by the typeName string, so the static_cast is only valid when typeName names
// the object's real class. An unknown name gives nullptr.
uint8_t* ParamBlock(Instrument* in) {
  const char* t = in->typeName;
  if (!strcmp(t, "protobass")) return reinterpret_cast<uint8_t*>(&static_cast<Protobass*>(in)->params);
  if (!strcmp(t, "xnes")) return reinterpret_cast<uint8_t*>(&static_cast<Xnes*>(in)->params);
  if (!strcmp(t, "chip")) return reinterpret_cast<uint8_t*>(&static_cast<Chip*>(in)->params);
  if (!strcmp(t, "swave")) return reinterpret_cast<uint8_t*>(&static_cast<Swave*>(in)->params);
  if (!strcmp(t, "vsampler")) return reinterpret_cast<uint8_t*>(&static_cast<Vsampler*>(in)->params);
  return nullptr;
}

uint8_t* ParamBlock(Effect* fx) {
  if (!strcmp(fx->typeName, "gapan")) return reinterpret_cast<uint8_t*>(&static_cast<Gapan*>(fx)->params);
  return nullptr;
}

// Checks the index, then finiteness, then the kind's own rule, and writes nothing on any error.
// Float and Int elements are 4 bytes apart: xnes level index 2 goes to 544 + 8 = 552. memcpy
// writes even at offsets such as 4749 that are not 4-aligned.
bool SetParam(uint8_t* block, const ParamInfo& p, int32_t index, double value, const char** error) {
  if (index < 0 || index >= p.count) {
    *error = "index out of range";
    return false;
  }
  if (!std::isfinite(value)) {
    *error = "not a number";
    return false;
  }
  switch (p.kind) {
    case ParamKind::Float: {
      float v = static_cast<float>(value);
      memcpy(block + p.offset + 4 * index, &v, 4);
      return true;
    }
    case ParamKind::Int: {
      // The value must be whole and fit in int32, so 3.5 or 3e10 is refused.
      if (value != std::floor(value) || value < -2147483648.0 || value > 2147483647.0) {
        *error = "a whole number is needed";
        return false;
      }
      int32_t v = static_cast<int32_t>(value);
      memcpy(block + p.offset + 4 * index, &v, 4);
      return true;
    }
    case ParamKind::Byte: {
      // Byte parameters take only 0 or 1, and each element is one byte apart.
      if (value != 0.0 && value != 1.0) {
        *error = "a switch is 0 or 1";
        return false;
      }
      block[p.offset + index] = static_cast<uint8_t>(value);
      return true;
    }
  }
  return false;
}

// Builds a comma-separated list such as "cutoff, resonance, …", and an unknown type leaves an
// empty string. snprintf truncates and returns the untruncated length, so once used reaches size
// the loop stops. size must be at least 1 because of out[0].
void ListParams(const char* typeName, char* out, int32_t size) {
  out[0] = 0;
  int32_t used = 0;
  for (const ParamInfo* p = TableFor(typeName); p && p->name && used < size; ++p)
    used += snprintf(out + used, size - used, "%s%s", used ? ", " : "", p->name);
}
