// The gear framework's shared units (note table, tempo divisor), the base-class operations of
// instruments and effects (voice choice, gates and slides, block rendering) and gearstack records.
#include "synth/gear.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "synth/synth.h"

namespace {

// Filled by BuildNoteTable and read through NoteFrequency and NoteTable; it holds 120 frequencies
// in Hz, one per note.
float g_noteTable[kNoteCount];

// Filled before main so that gear made by tests and tools has a table without audio start-up.
struct NoteTableInit {
  NoteTableInit() { BuildNoteTable(); }
} g_noteTableInit;

// Assembles the bytes least significant first, so the result does not depend on the host's byte
// order. Going through uint32 keeps negative values such as the fresh editor value -999.
int32_t ReadI32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void WriteI32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// timer - step without passing below INT32_MIN.
int32_t CountDown(int32_t timer, int32_t step) {
  // The subtraction is done in 64 bits. For example, a timer of INT32_MIN + 5 minus 16 stays at
  // INT32_MIN instead of wrapping to a large positive count that would never reach 0.
  int64_t t = static_cast<int64_t>(timer) - step;
  return t < INT32_MIN ? INT32_MIN : static_cast<int32_t>(t);
}

}  // namespace

// ---- shared units ----

void BuildNoteTable() {
  const float w = 1.0f / 12.0f;
  float base[12];
  // base[k] = 13.75 x 2^(k/12) for k = 0..11. Notes 0..8 take base[3..11], and notes 9..11 take
  // base[0..2] doubled, so note 9 is 27.5 Hz. Each later note doubles the one 12 below, so note 57
  // = 27.5 x 16 = 440 Hz.
  for (int k = 0; k < 12; ++k) base[k] = static_cast<float>(13.75 * std::pow(2.0, k * static_cast<double>(w)));
  for (int n = 0; n <= 8; ++n) g_noteTable[n] = base[n + 3];
  g_noteTable[9] = 2.0f * base[0];
  g_noteTable[10] = 2.0f * base[1];
  g_noteTable[11] = 2.0f * base[2];
  for (int n = 12; n < kNoteCount; ++n) g_noteTable[n] = 2.0f * g_noteTable[n - 12];
}

float NoteFrequency(int32_t note) {
  // Out-of-range notes are clamped to the nearest end, so note 130 plays note 119 and -4 plays
  // note 0.
  if (note < 0) note = 0;
  if (note >= kNoteCount) note = kNoteCount - 1;
  return g_noteTable[note];
}

const float* NoteTable() { return g_noteTable; }

// The relaxed load is enough because only this single value is shared; no other data is ordered
// with it.
int32_t TempoDivisor() { return TheSynth().tempoDivisor.load(std::memory_order_relaxed); }

void SetTempoDivisor(int32_t t) {
  if (t < 1) t = 1;  // T divides; never 0
  TheSynth().tempoDivisor.store(t, std::memory_order_relaxed);
}

// With the default T of 44: 2048 / 44 = 46.5, truncated to 46 units.
int32_t SubBlockTimeUnits() { return 2048 / TempoDivisor(); }

// ---- Instrument ----

Instrument::Instrument(const char* type) {
  // A null type gives an empty name. Longer names are cut to 63 characters plus the NUL.
  snprintf(typeName, sizeof typeName, "%s", type ? type : "");
  snprintf(instanceName, sizeof instanceName, "%s", typeName);
}

Instrument::~Instrument() {
  delete[] left;
  delete[] right;
  for (int i = 0; i < kMaxVoices; ++i) {
    delete voices[i];
    voices[i] = nullptr;
  }
}

bool Instrument::EnsureBuffers(int32_t n) {
  // Any call that does not hit this early return frees both buffers first. A failure therefore
  // leaves both null and size 0, which is also the state after n <= 0.
  if (n == size && left && right) return true;
  delete[] left;
  delete[] right;
  left = right = nullptr;
  size = 0;
  if (n <= 0) return false;
  // Rounded up to 8: the lazy clear may zero whole groups of 8 samples.
  size_t alloc = (static_cast<size_t>(n) + 7) & ~static_cast<size_t>(7);
  // The () zero-fills the new buffers. For example, n = 100 allocates 104 floats.
  left = new (std::nothrow) float[alloc]();
  right = new (std::nothrow) float[alloc]();
  if (!left || !right) {
    delete[] left;
    delete[] right;
    left = right = nullptr;
    return false;
  }
  size = n;
  return true;
}

void Instrument::PlayNote(int32_t note, float velocity, int32_t length, int32_t slideNote,
                          int32_t slideLength) {
  int count = voiceCount;
  if (count < 1) return;
  if (count > kMaxVoices) count = kMaxVoices;
  if (note < 0) note = 0;
  if (note >= kNoteCount) note = kNoteCount - 1;
  if (slideNote < 0) slideNote = 0;
  if (slideNote >= kNoteCount) slideNote = kNoteCount - 1;

  // A single voice is always retriggered. Otherwise the first inactive voice is taken, and failing
  // that the one with the greatest age, with ties going to the lowest index.
  int chosen = -1;
  if (count == 1) {
    chosen = 0;
  } else {
    for (int i = 0; i < count; ++i) {
      if (voices[i] && !voices[i]->active) {
        chosen = i;
        break;
      }
    }
    if (chosen < 0) {
      chosen = 0;
      int32_t oldest = voices[0] ? voices[0]->age : 0;
      for (int i = 1; i < count; ++i) {
        if (voices[i] && voices[i]->age > oldest) {
          oldest = voices[i]->age;
          chosen = i;
        }
      }
    }
  }
  Voice* v = voices[chosen];
  if (!v) return;
  v->age = 0;
  v->note = note;
  if (length < 0) {
    v->gateOn = false;
  } else {
    v->gateTimer = length;
    v->gateOn = true;
  }
  if (slideLength >= 0) {
    // The slide starts when the note length runs out, and the gate is pushed back by the slide
    // length. For example, length 32 and slideLength 16 start the slide after 32 units and release
    // at 48.
    v->slideTimer = length;
    // Wide sum: length + slideLength may pass the int32 range in a hostile file.
    int64_t gate = static_cast<int64_t>(v->gateTimer) + slideLength;
    v->gateTimer = gate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(gate);
    v->slideNote = slideNote;
    v->slideLength = slideLength;
    v->slideOn = true;
  } else {
    v->slideOn = false;
  }
  v->NoteOn(note, velocity);
}

int32_t Instrument::RenderVoice(Voice* voice, int32_t n) {
  voice->age++;
  // Only the first voice of a pass clears the buffers, so later voices add into what earlier ones
  // wrote.
  if (clearPending) {
    size_t zero = (static_cast<size_t>(n) + 7) & ~static_cast<size_t>(7);
    memset(left, 0, zero * sizeof(float));
    memset(right, 0, zero * sizeof(float));
    clearPending = false;
  }
  SampleBlock block;
  block.left = left;
  block.right = right;
  block.mono = true;
  block.count = n;
  int32_t result = voice->Render(block, n);
  int32_t T = TempoDivisor();
  // Time units for n samples: 16 x 128 / 44 = 46 for a sub-block at T = 44. 16LL keeps the product
  // from overflowing.
  int32_t step = static_cast<int32_t>((16LL * n) / T);
  if (voice->gateOn) {
    voice->gateTimer = CountDown(voice->gateTimer, step);
    if (voice->gateTimer <= 0) {
      voice->note = -1;
      voice->NoteOff();
      voice->gateOn = false;
    }
  }
  if (voice->slideOn) {
    voice->slideTimer = CountDown(voice->slideTimer, step);
    if (voice->slideTimer <= 0) {
      // Converts time units back to samples: slideLength 16 at T = 44 gives 44 samples.
      int64_t samples = static_cast<int64_t>(voice->slideLength) * T / 16;
      if (samples > INT32_MAX) samples = INT32_MAX;
      voice->Slide(voice->slideNote, static_cast<int32_t>(samples));
      voice->slideOn = false;
    }
  }
  return result;
}

SampleBlock Instrument::RenderBlock(int32_t n) {
  SampleBlock out;
  if (n <= 0 || !EnsureBuffers(n)) return out;
  clearPending = true;
  int32_t r = 0;
  int count = voiceCount > kMaxVoices ? kMaxVoices : voiceCount;
  for (int i = 0; i < count; ++i) {
    if (!voices[i]) continue;
    int32_t res = RenderVoice(voices[i], n);
    // The block's result is the largest voice result. A single stereo voice (2) makes the whole
    // block stereo.
    if (res > r) r = res;
  }
  if (r <= 0) return out;
  out.left = left;
  out.right = right;
  out.count = n;
  // For a mono result, left is copied into right so that right matches the mono meaning of the
  // block.
  if (r == 1) {
    memcpy(right, left, sizeof(float) * n);
    out.mono = true;
  } else {
    out.mono = false;
  }
  return out;
}

// ---- Effect ----

Effect::Effect(const char* type) { snprintf(typeName, sizeof typeName, "%s", type ? type : ""); }

// ---- gearstacks ----

void GearstackFromRecord(Gearstack& slot, const uint8_t record[kGearstackRecordSize]) {
  slot.instrument = nullptr;
  for (auto& e : slot.effects) e = nullptr;
  // Only the count and the editor values are taken from the record; the stored pointer fields are
  // ignored. A count of 40 becomes 32, and -3 becomes 0.
  int32_t count = ReadI32(record + 132);
  if (count < 0) count = 0;
  if (count > kMaxEffects) count = kMaxEffects;
  slot.effectCount = count;
  slot.editorA = ReadI32(record + 136);
  slot.editorB = ReadI32(record + 140);
  memcpy(slot.editorFlags, record + 144, 3);
}

void GearstackToRecord(const Gearstack& slot, uint8_t record[kGearstackRecordSize]) {
  // Zeroing first leaves the effect pointer fields and the padding byte at 0 in the written
  // record.
  memset(record, 0, kGearstackRecordSize);
  WriteI32(record, slot.instrument ? 1 : 0);
  WriteI32(record + 132, slot.effectCount);
  WriteI32(record + 136, slot.editorA);
  WriteI32(record + 140, slot.editorB);
  memcpy(record + 144, slot.editorFlags, 3);
}

void ClearGearstack(Gearstack& slot) {
  // Walks all 32 effect slots, and delete does nothing on the null ones. The assignment afterwards
  // restores the fresh editor values, such as editorA = -999.
  for (int j = 0; j < kMaxEffects; ++j) {
    delete slot.effects[j];
    slot.effects[j] = nullptr;
  }
  delete slot.instrument;
  slot = Gearstack{};
}
