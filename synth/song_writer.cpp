// The song writer: saves the current song, its gear and its parts as a "QSG04" file in the layout
// that song_loader.cpp reads. Each gear writes its own section with its Save; parameter blocks go
// through kfwrite, which registers a knob wherever a knobrec of the song targets a byte, and the
// collected knob header is written back at offset 0 at the end. The file is written under a
// temporary name and renamed into place only when complete, so a failed save loses nothing.
// Also the helpers that build a song in memory (parts, knobrecs) for tools and tests.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/log.h"
#include "synth/song.h"
#include "synth/synth.h"

namespace {

// Stores the value little-endian whatever the host byte order; going through uint32_t keeps the
// shifts well defined for negative values, e.g. 258 gives the bytes 02 01 00 00 and -1 gives FF FF
// FF FF.
void PutI32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// memcpy takes the float's bit pattern into an integer without breaking aliasing rules; the bits
// are then stored like any int32.
void PutF32(uint8_t* p, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  PutI32(p, static_cast<int32_t>(v));
}

// True only when all four bytes were written; counts and indices use kfwriteplain rather than
// kfwrite.
bool WriteInt(FILE* f, int32_t v) {
  uint8_t b[4];
  PutI32(b, v);
  return kfwriteplain(b, 1, 4, f) == 4;
}

// Knob ids: knobrecs that drive the same parameter share one id (the first one's index + 1);
// a knobrec without a target gets 0, which no knob carries.
void AssignKnobIds(Song& song) {
  for (int32_t j = 0; j < song.knobrecCount; ++j) {
    Knobrec& r = song.knobrecs[j];
    // Reset first so an id left from an earlier save never survives on a knobrec whose target is
    // now null.
    r.storedId = 0;
    if (!r.target) continue;
    r.storedId = static_cast<uint32_t>(j + 1);
    // Only earlier knobrecs are scanned, and each of them already holds its group's id, so the
    // first match settles it: targets x, y, x and none give ids 1, 2, 1 and 0.
    for (int32_t k = 0; k < j; ++k) {
      if (song.knobrecs[k].target == r.target) {
        r.storedId = song.knobrecs[k].storedId;
        break;
      }
    }
  }
}

// Layout: the number of filled slots, then for each one its slot index, its record, the
// instrument's own section, the number of effects and their sections. Empty slots are skipped, so
// the index travels with each record; after the first failure ok stops the loop and nothing more
// is written.
bool WriteGearstacks(Synth& s, FILE* f) {
  int32_t count = 0;
  for (const Gearstack& slot : s.slots)
    if (slot.instrument) count++;
  bool ok = WriteInt(f, count);
  for (int32_t i = 0; i < kGearstackSlots && ok; ++i) {
    Gearstack& slot = s.slots[i];
    if (!slot.instrument) continue;
    uint8_t record[kGearstackRecordSize];
    GearstackToRecord(slot, record);
    ok = WriteInt(f, i) && kfwriteplain(record, 1, kGearstackRecordSize, f) == kGearstackRecordSize;
    // Save runs only after the slot index and record were written; a failure is logged with the
    // type name and slot.
    if (ok && !slot.instrument->Save(f)) {
      Log("song: instrument \"%s\" of slot %i could not be saved", slot.instrument->typeName, i);
      ok = false;
    }
    // effects becomes one past the last non-null place within both effectCount and kMaxEffects: a
    // chain A, empty, B, empty gives 3 here and 2 as present below.
    int32_t effects = 0;
    for (int32_t j = 0; j < slot.effectCount && j < kMaxEffects; ++j)
      if (slot.effects[j]) effects = j + 1;
    // Effects are written without gaps: an empty place in the chain is dropped.
    int32_t present = 0;
    for (int32_t j = 0; j < effects; ++j)
      if (slot.effects[j]) present++;
    ok = ok && WriteInt(f, present);
    for (int32_t j = 0; j < effects && ok; ++j) {
      if (!slot.effects[j]) continue;
      if (!slot.effects[j]->Save(f)) {
        Log("song: effect \"%s\" of slot %i could not be saved", slot.effects[j]->typeName, i);
        ok = false;
      }
    }
  }
  return ok;
}

// The fixed block is 102 bytes: name 64, id, loop length, two flag bytes, four ints, two floats
// and the trigger count; the slot index goes before it and the gearstack slot after the triggers.
bool WritePart(const Part& p, int32_t slot, FILE* f) {
  uint8_t b[64 + 4 + 4 + 2 + 16 + 8 + 4];
  memset(b, 0, sizeof b);
  // Only 63 name bytes are copied, so byte 63 keeps the zero from memset and the stored name is
  // always terminated.
  memcpy(b, p.name, 63);
  uint8_t* q = b + 64;
  PutI32(q, p.id); q += 4;
  PutI32(q, p.loopLength); q += 4;
  q[0] = p.editorFlags[0];
  q[1] = p.editorFlags[1];
  q += 2;
  for (int i = 0; i < 4; ++i, q += 4) PutI32(q, p.editorValues[i]);
  PutF32(q, p.editorFloats[0]); q += 4;
  PutF32(q, p.editorFloats[1]); q += 4;
  // The count is clamped to 0..kMaxTriggers so the number written always equals the number of
  // trigger records that follow.
  int32_t triggers = p.triggerCount < 0 ? 0 : (p.triggerCount > kMaxTriggers ? kMaxTriggers : p.triggerCount);
  PutI32(q, triggers); q += 4;
  bool ok = WriteInt(f, slot) && kfwriteplain(b, 1, sizeof b, f) == sizeof b;
  for (int32_t t = 0; t < triggers && ok; ++t) {
    const Trigger& tr = p.triggers[t];
    uint8_t r[kTriggerRecordSize];
    PutI32(r, tr.note);
    PutI32(r + 4, tr.time);
    PutI32(r + 8, tr.length);
    PutF32(r + 12, tr.velocity);
    PutI32(r + 16, tr.slideNote);
    PutI32(r + 20, tr.slideLength);
    PutI32(r + 24, tr.unused);
    ok = kfwriteplain(r, 1, kTriggerRecordSize, f) == kTriggerRecordSize;
  }
  return ok && WriteInt(f, p.gearstackSlot);
}

// The 25-byte head puts the loop flag at 16 and two ints at the odd offsets 17 and 21; PutI32
// writes bytes, so alignment does not matter.
bool WriteSongBlock(const Song& song, FILE* f) {
  uint8_t b[4 * 4 + 1 + 4 + 4];
  PutI32(b, song.songValue);
  PutI32(b + 4, song.startPosition);
  PutI32(b + 8, song.loopEnd);
  PutI32(b + 12, song.loopStart);
  b[16] = song.loopEnabled ? 1 : 0;
  PutI32(b + 17, song.songValues[0]);
  PutI32(b + 21, song.songValues[1]);
  bool ok = kfwriteplain(b, 1, sizeof b, f) == sizeof b;
  ok = ok && kfwriteplain(song.texts, 1, sizeof song.texts, f) == sizeof song.texts;
  int32_t sparts = song.spartCount < 0 ? 0 : (song.spartCount > kMaxSparts ? kMaxSparts : song.spartCount);
  ok = ok && WriteInt(f, sparts);
  for (int32_t i = 0; i < sparts && ok; ++i) {
    const Spart& sp = song.sparts[i];
    uint8_t r[kSpartRecordSize];
    // A linked spart stores its part's current id; one without a part keeps its own partId, which
    // is -1 for sparts added without a part.
    PutI32(r, sp.part ? sp.part->id : sp.partId);
    PutI32(r + 4, sp.start);
    PutI32(r + 8, sp.repeatCount);
    PutI32(r + 12, sp.track);
    r[16] = sp.editorByte;
    memcpy(r + 17, sp.editorBytes, 10);
    ok = kfwriteplain(r, 1, kSpartRecordSize, f) == kSpartRecordSize;
  }
  int32_t recs = song.knobrecCount < 0 ? 0 : (song.knobrecCount > kMaxKnobrecs ? kMaxKnobrecs : song.knobrecCount);
  ok = ok && WriteInt(f, recs);
  for (int32_t j = 0; j < recs && ok; ++j) {
    const Knobrec& r = song.knobrecs[j];
    // n is 0 when either array is missing, so the count in the header always matches the entries
    // that follow.
    int32_t n = r.times && r.values ? r.count : 0;
    uint8_t h[kKnobrecHeaderSize];
    // Cleared so bytes 5..7 and any bytes past offset 24 are written as zero.
    memset(h, 0, sizeof h);
    PutI32(h, static_cast<int32_t>(r.storedId));
    h[4] = r.armed ? 1 : 0;
    PutI32(h + 8, r.position);
    PutI32(h + 12, n);
    PutI32(h + 16, r.capacity);
    PutF32(h + 20, r.restValue);
    ok = kfwriteplain(h, 1, sizeof h, f) == sizeof h;
    // All times are written first, then all values, not as pairs.
    for (int32_t e = 0; e < n && ok; ++e) ok = WriteInt(f, r.times[e]);
    for (int32_t e = 0; e < n && ok; ++e) {
      uint8_t v[4];
      PutF32(v, r.values[e]);
      ok = kfwriteplain(v, 1, 4, f) == 4;
    }
  }
  return ok;
}

}  // namespace

// The music guard is held for the whole write, so the song cannot change mid-file; meanwhile the
// audio callback renders without music.
bool SaveSong(const char* path) {
  Synth& s = TheSynth();
  char temp[1100];
  // snprintf returns the length it wanted, so a path too long for the buffer fails here, before
  // anything is locked or opened.
  if (snprintf(temp, sizeof temp, "%s.tmp", path) >= static_cast<int>(sizeof temp)) return false;
  LockMusic();
  Song& song = s.song;
  // WriteSongBlock writes each knobrec's storedId, so the ids are fixed before anything is
  // written.
  AssignKnobIds(song);
  FILE* f = kfopen(temp, "wb");
  if (!f) {
    UnlockMusic();
    Log("song: cannot write \"%s\"", temp);
    return false;
  }
  bool ok = kfwriteplain("QSG04", 1, 5, f) == 5;
  // Tempo and volume go through kfwrite, unlike the counts, so a knobrec that targets them can get
  // its knob.
  ok = ok && kfwrite(&song.tempo, 4, 1, f) == 1;
  ok = ok && kfwrite(&song.volume, 4, 1, f) == 1;
  ok = ok && WriteGearstacks(s, f);
  int32_t stacklist = s.stacklistCount < 0 ? 0 : (s.stacklistCount > kGearstackSlots ? kGearstackSlots : s.stacklistCount);
  ok = ok && WriteInt(f, stacklist);
  for (int32_t i = 0; i < stacklist && ok; ++i) ok = WriteInt(f, s.stacklist[i]);
  int32_t parts = 0;
  for (const Part* p : s.parts)
    if (p) parts++;
  ok = ok && WriteInt(f, parts);
  for (int32_t i = 0; i < kPartSlots && ok; ++i)
    if (s.parts[i]) ok = WritePart(*s.parts[i], i, f);
  ok = ok && WriteSongBlock(song, f);
  // The knob header goes back to offset 0, so it must come after every kfwrite has been made.
  ok = ok && kfwriteheader(f);
  // Buffered data may only fail to reach the file here, which the per-call checks cannot see.
  ok = ok && fflush(f) == 0 && !ferror(f);
  kfclose(f);
  UnlockMusic();
  // The file at path is replaced only by a complete write; on any failure, a failed rename
  // included, the temporary file is removed.
  if (!ok || rename(temp, path) != 0) {
    remove(temp);
    Log("song: writing \"%s\" failed", path);
    return false;
  }
  return true;
}

Part* CreatePart(int32_t slot) {
  if (slot < 0 || slot >= kPartSlots) return nullptr;
  Synth& s = TheSynth();
  // The old part is deleted before allocating, so a failed allocation leaves the slot empty and
  // returns null.
  delete s.parts[slot];
  s.parts[slot] = new (std::nothrow) Part;
  if (s.parts[slot]) {
    s.parts[slot]->id = slot;
    // The new part gets the slot as id and a name such as "part7".
    snprintf(s.parts[slot]->name, sizeof s.parts[slot]->name, "part%i", slot);
  }
  return s.parts[slot];
}

bool SetPartGearstack(Part& part, int32_t slot) {
  if (slot < 0 || slot >= kGearstackSlots) return false;
  part.gearstackSlot = slot;
  // Both the index, which WritePart saves, and the pointer into the module's slots are set.
  part.gearstack = &TheSynth().slots[slot];
  return true;
}

int32_t AddSpart(Part* part, int32_t start, int32_t repeatCount, int32_t track) {
  Song& song = TheSynth().song;
  if (song.spartCount >= kMaxSparts) return -1;
  Spart& sp = song.sparts[song.spartCount];
  // Clearing the reused entry drops editor bytes left from an earlier spart.
  sp = Spart{};
  sp.part = part;
  sp.partId = part ? part->id : -1;
  sp.start = start;
  sp.repeatCount = repeatCount;
  sp.track = track;
  return song.spartCount++;
}

// Returns the new knobrec's index, or -1 when the list is full, n is negative or memory runs out;
// times and values must hold n entries.
int32_t AddKnobrec(float* target, float restValue, const int32_t* times, const float* values, int32_t n) {
  Song& song = TheSynth().song;
  if (song.knobrecCount >= kMaxKnobrecs || n < 0) return -1;
  Knobrec& r = song.knobrecs[song.knobrecCount];
  // The entry may still own arrays from an earlier use; they are released before the reset drops
  // the pointers.
  delete[] r.times;
  delete[] r.values;
  r = Knobrec{};
  // Zeroed room for n + 4096 entries, so 4096 more points fit without reallocating: n = 10 gives
  // capacity 4106.
  r.times = new (std::nothrow) int32_t[n + 4096]();
  r.values = new (std::nothrow) float[n + 4096]();
  // delete[] on a null pointer does nothing, so whichever allocation succeeded is freed; the count
  // is unchanged.
  if (!r.times || !r.values) {
    delete[] r.times;
    delete[] r.values;
    r = Knobrec{};
    return -1;
  }
  r.capacity = n + 4096;
  r.count = n;
  for (int32_t e = 0; e < n; ++e) {
    r.times[e] = times[e];
    r.values[e] = values[e];
  }
  r.target = target;
  r.remapped = true;
  r.restValue = restValue;
  return song.knobrecCount++;
}
