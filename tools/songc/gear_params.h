// The parameters a song source can set on each gear type: their names, where they sit in the
// gear's parameter block and what kind of value they hold. The compiler sets a parameter by name
// and finds the float a knob automation drives.
#pragma once
#include <cstdint>

class Instrument;
class Effect;

enum class ParamKind { Float, Int, Byte };

struct ParamInfo {
  const char* name;
  int32_t offset;   // byte offset in the parameter block
  ParamKind kind;
  int32_t count;    // entries (channels, curves, samples); 1 for a single value
  bool knob;        // a float that automation can drive
};

// The parameter named `name` of an instrument type ("protobass", "xnes", "chip", "swave",
// "vsampler") or of the effect "gapan"; null when the type has no such parameter.
const ParamInfo* FindParam(const char* typeName, const char* name);

// Start of the parameter block of a gear object (its type name tells which block).
uint8_t* ParamBlock(Instrument* instrument);
uint8_t* ParamBlock(Effect* effect);

// Sets entry `index` of a parameter. False (with a message in *error) when the value does not fit
// the kind or the index is out of range.
bool SetParam(uint8_t* block, const ParamInfo& p, int32_t index, double value, const char** error);

// Names of the parameters of a type, for error messages: writes "a, b, c" into out.
void ListParams(const char* typeName, char* out, int32_t size);
