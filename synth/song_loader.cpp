// The song file loader. A song file is read twice: first a structural check that walks every
// count, record and section length without touching the current song (a file that is truncated
// or names counts or slots beyond the tables is refused there, so the previous song stays
// playable), then the load itself, which replaces the gear, parts and song under the music guard.
//
// File layout (little-endian; "float" is IEEE single):
//   knob header            8196 bytes (knob_file.cpp)
//   magic                  5 bytes "QSG01".."QSG04" (version index 0..3)
//   tempo, volume          2 floats (knobs)
//   gearstack count        int32 0..128; per gearstack: slot int32 0..127, 148-byte record,
//                          instrument section, effect count int32 0..32, that many effect sections
//   stacklist              count int32 0..128, then that many int32 slot numbers
//   part count             int32 0..1024; per part: slot int32 0..1023, part record:
//                          name[64], id, loop length, 2 editor bytes, 2 editor int32s,
//                          (QSG02+) 2 editor int32s, 2 editor floats, trigger count 0..1024,
//                          28 bytes per trigger (note, time, length, velocity float, slide note,
//                          slide length, unused), gearstack slot int32
//   song block             song value, start position, loop end, loop start (int32), loop
//                          enabled (byte), 2 song values (int32), 4 texts of 50 bytes,
//                          spart count 0..4096, 27 bytes per spart (part id, start, repeat count,
//                          track, editor byte, 10 editor bytes), knobrec count 0..1024, knobrecs:
//                          32-byte header (target id, armed byte, 3 unused, position, count n,
//                          capacity, rest value float, 2 unused) then n int32 times, n floats.
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/log.h"
#include "synth/song.h"
#include "synth/synth.h"

namespace {

const char* const kMagics[4] = {"QSG01", "QSG02", "QSG03", "QSG04"};

int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

float F32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(I32(p));
  float f;
  memcpy(&f, &v, 4);
  return f;
}

unsigned long long Addr(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

int VersionOf(const char magic[5]) {
  for (int v = 0; v < 4; ++v)
    if (memcmp(magic, kMagics[v], 5) == 0) return v;
  return -1;
}

// ---- structural check ----

// Walks a file without keeping anything; fails on the first thing out of bounds.
struct Scan {
  FILE* file;
  int64_t size;
  int64_t pos = 0;
  const char* problem = nullptr;

  bool Take(void* out, int64_t n, const char* what) {
    if (problem) return false;
    if (n < 0 || pos + n > size) {
      problem = what;
      return false;
    }
    if (out) {
      if (fread(out, 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) {
        problem = what;
        return false;
      }
    } else if (fseek(file, static_cast<long>(n), SEEK_CUR) != 0) {
      problem = what;
      return false;
    }
    pos += n;
    return true;
  }
  bool Int(int32_t* v, const char* what) {
    uint8_t b[4];
    if (!Take(b, 4, what)) return false;
    *v = I32(b);
    return true;
  }
  bool Count(int32_t* v, int32_t max, const char* what) {
    if (!Int(v, what)) return false;
    if (*v < 0 || *v > max) {
      problem = what;
      return false;
    }
    return true;
  }
  bool Section(const char* what) {
    int32_t length;
    return Take(nullptr, 64, what) && Int(&length, what) && Take(nullptr, length, what);
  }
};

bool CheckStructure(const char* path, const char** problem) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    *problem = "file not found";
    return false;
  }
  fseek(f, 0, SEEK_END);
  Scan s{f, static_cast<int64_t>(ftell(f))};
  fseek(f, 0, SEEK_SET);
  char magic[5];
  int32_t n = 0;
  s.Take(nullptr, kKnobHeaderSize, "knob header");
  s.Take(magic, 5, "magic");
  int version = s.problem ? 0 : VersionOf(magic);
  if (version < 0) s.problem = "unknown magic";
  s.Take(nullptr, 8, "tempo and volume");
  s.Count(&n, kGearstackSlots, "gearstack count");
  bool used[kGearstackSlots] = {};
  for (int32_t k = 0; k < n && !s.problem; ++k) {
    int32_t slot, effects;
    if (!s.Count(&slot, kGearstackSlots - 1, "gearstack slot number")) break;
    if (used[slot]) s.problem = "gearstack slot used twice";
    used[slot] = true;
    s.Take(nullptr, kGearstackRecordSize, "gearstack record");
    s.Section("instrument section");
    s.Count(&effects, kMaxEffects, "effect count");
    for (int32_t j = 0; j < effects && !s.problem; ++j) s.Section("effect section");
  }
  s.Count(&n, kGearstackSlots, "stacklist count");
  s.Take(nullptr, 4LL * n, "stacklist");
  s.Count(&n, kPartSlots, "part count");
  for (int32_t k = 0; k < n && !s.problem; ++k) {
    int32_t slot, triggers;
    s.Count(&slot, kPartSlots - 1, "part slot number");
    s.Take(nullptr, 64 + 4 + 4 + 1 + 1 + 4 + 4 + (version >= 1 ? 8 : 0) + 4 + 4, "part record");
    s.Count(&triggers, kMaxTriggers, "trigger count");
    s.Take(nullptr, static_cast<int64_t>(kTriggerRecordSize) * triggers, "triggers");
    s.Take(nullptr, 4, "part gearstack");
  }
  s.Take(nullptr, 4 * 4 + 1 + 4 + 4 + 200, "song values");
  s.Count(&n, kMaxSparts, "spart count");
  s.Take(nullptr, static_cast<int64_t>(kSpartRecordSize) * n, "sparts");
  s.Count(&n, kMaxKnobrecs, "knobrec count");
  for (int32_t j = 0; j < n && !s.problem; ++j) {
    uint8_t header[kKnobrecHeaderSize];
    if (!s.Take(header, kKnobrecHeaderSize, "knobrec")) break;
    int32_t entries = I32(header + 12);
    if (entries < 0) s.problem = "knobrec entry count";
    s.Take(nullptr, 8LL * entries, "knobrec entries");
  }
  fclose(f);
  *problem = s.problem;
  return s.problem == nullptr;
}

// ---- the load ----

int32_t ReadInt(FILE* f) {
  uint8_t b[4] = {0, 0, 0, 0};
  kfreadplain(b, 1, 4, f);
  return I32(b);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

const char kVowels[] = "aoueiy";
const char kConsonants[] = "bcdfghjklmnpqrstvwxz";

// A new part: no triggers, not playing, id = its slot, a random pronounceable name.
Part* MakePart(int32_t slot) {
  Part* p = new (std::nothrow) Part;
  if (!p) return nullptr;
  p->id = slot;
  bool vowel = rand() % 2 == 0;
  int len = 0;
  for (int i = 0; i < 6; ++i) {
    if (i >= 3 && rand() % 6 == 0) break;
    p->name[len++] = vowel ? kVowels[rand() % 6] : kConsonants[rand() % 20];
    vowel = !vowel;
  }
  p->name[len] = 0;
  p->editorFlags[0] = 0;
  p->editorFlags[1] = 1;
  p->editorValues[0] = 100 + rand() % 301;
  p->editorValues[1] = 100 + rand() % 201;
  p->editorValues[2] = 450;
  p->editorValues[3] = 300;
  p->editorFloats[0] = 0.0f;
  p->editorFloats[1] = 0.75f;
  return p;
}

void ReadPart(Part& p, FILE* f, int version, Gearstack* slots) {
  uint8_t b[64 + 4 + 4 + 2 + 8 + 8 + 8];
  kfreadplain(p.name, 1, 64, f);
  p.name[63] = 0;
  size_t fixed = 4 + 4 + 2 + 8 + (version >= 1 ? 8 : 0) + 8;
  memset(b, 0, sizeof b);
  kfreadplain(b, 1, fixed, f);
  const uint8_t* q = b;
  p.id = I32(q); q += 4;
  p.loopLength = I32(q); q += 4;
  p.editorFlags[0] = q[0];
  p.editorFlags[1] = q[1];
  q += 2;
  p.editorValues[0] = I32(q); q += 4;
  p.editorValues[1] = I32(q); q += 4;
  if (version >= 1) {
    p.editorValues[2] = I32(q); q += 4;
    p.editorValues[3] = I32(q); q += 4;
  }
  p.editorFloats[0] = F32(q); q += 4;
  p.editorFloats[1] = F32(q);
  // A negative loop length would make passes run backwards; treat it as no looping.
  if (p.loopLength < 0) p.loopLength = 0;
  p.triggerCount = Clamp(ReadInt(f), 0, kMaxTriggers);
  for (int32_t t = 0; t < p.triggerCount; ++t) {
    uint8_t r[kTriggerRecordSize] = {};
    kfreadplain(r, 1, kTriggerRecordSize, f);
    Trigger& tr = p.triggers[t];
    tr.note = I32(r);
    tr.time = I32(r + 4);
    tr.length = I32(r + 8);
    tr.velocity = F32(r + 12);
    tr.slideNote = I32(r + 16);
    tr.slideLength = I32(r + 20);
    tr.unused = I32(r + 24);
  }
  p.gearstackSlot = ReadInt(f);
  if (p.gearstackSlot >= 0 && p.gearstackSlot < kGearstackSlots) {
    p.gearstack = &slots[p.gearstackSlot];
  } else {
    Log("main: part %i names gearstack %i - it plays on none", p.id, p.gearstackSlot);
    p.gearstack = nullptr;
  }
}

void FreeKnobrecs(Song& song) {
  for (Knobrec& r : song.knobrecs) {
    delete[] r.times;
    delete[] r.values;
    r = Knobrec{};
  }
  song.knobrecCount = 0;
}

void ReadSongBlock(Synth& s, FILE* f, int32_t pLast) {
  Song& song = s.song;
  Log("song: loading parameters");
  uint8_t b[4 * 4 + 1 + 4 + 4];
  memset(b, 0, sizeof b);
  kfreadplain(b, 1, sizeof b, f);
  song.songValue = I32(b);
  song.startPosition = I32(b + 4);
  song.loopEnd = I32(b + 8);
  song.loopStart = I32(b + 12);
  song.loopEnabled = b[16] != 0;
  song.songValues[0] = I32(b + 17);
  song.songValues[1] = I32(b + 21);
  kfreadplain(song.texts, 1, sizeof song.texts, f);  // kept as stored; playback never reads them

  song.spartCount = Clamp(ReadInt(f), 0, kMaxSparts);
  Log("song: loading %i parts", song.spartCount);
  for (int32_t i = 0; i < song.spartCount; ++i) {
    uint8_t r[kSpartRecordSize] = {};
    kfreadplain(r, 1, kSpartRecordSize, f);
    Spart& sp = song.sparts[i];
    sp.partId = I32(r);
    sp.start = I32(r + 4);
    sp.repeatCount = I32(r + 8);
    sp.track = I32(r + 12);
    sp.editorByte = r[16];
    memcpy(sp.editorBytes, r + 17, 10);
    sp.part = nullptr;
    for (int32_t p = 0; p <= pLast && p < kPartSlots; ++p) {
      if (s.parts[p] && s.parts[p]->id == sp.partId) {
        sp.part = s.parts[p];
        break;
      }
    }
    sp.started = false;
  }

  FreeKnobrecs(song);
  song.knobrecCount = Clamp(ReadInt(f), 0, kMaxKnobrecs);
  Log("song: loading %i knobrecs", song.knobrecCount);
  for (int32_t j = 0; j < song.knobrecCount; ++j) {
    uint8_t h[kKnobrecHeaderSize] = {};
    kfread(h, 1, kKnobrecHeaderSize, f, nullptr, 0);  // no float parameter here: no knob maps
    Knobrec& r = song.knobrecs[j];
    r.storedId = static_cast<uint32_t>(I32(h));
    r.target = nullptr;
    r.remapped = false;
    r.armed = h[4] != 0;
    r.position = 0;
    int32_t n = I32(h + 12);
    if (n < 0) n = 0;
    r.restValue = F32(h + 20);
    int64_t cap = static_cast<int64_t>(n) + 4096;
    r.times = cap <= INT32_MAX ? new (std::nothrow) int32_t[cap]() : nullptr;
    r.values = cap <= INT32_MAX ? new (std::nothrow) float[cap]() : nullptr;
    if (!r.times || !r.values) {
      Log("song: no memory for knob %i (%i entries) - disabled", j, n);
      delete[] r.times;
      delete[] r.values;
      r.times = nullptr;
      r.values = nullptr;
      r.count = r.capacity = 0;
      SkipSection(f, n > INT32_MAX / 8 ? INT32_MAX : n * 8);
      continue;
    }
    r.capacity = static_cast<int32_t>(cap);
    r.count = n;
    for (int32_t e = 0; e < n; ++e) {
      uint8_t t[4] = {};
      kfreadplain(t, 1, 4, f);
      r.times[e] = I32(t);
    }
    for (int32_t e = 0; e < n; ++e) {
      uint8_t v[4] = {};
      kfreadplain(v, 1, 4, f);
      r.values[e] = F32(v);
    }
    Log("song: read knob %i (%i entries, value=$%.8X)", j, n, r.storedId);
  }
  Log("song: loaded %i sparts", song.spartCount);
}

// The length field of the gear section that starts at `start` (0 when it cannot be read).
int32_t PeekSectionLength(FILE* f, long start) {
  long here = ftell(f);
  uint8_t b[4] = {0, 0, 0, 0};
  if (fseek(f, start + 64, SEEK_SET) != 0 || fread(b, 1, 4, f) != 4) memset(b, 0, 4);
  fseek(f, here, SEEK_SET);
  return I32(b);
}

// After a gear's Load: continue exactly at the end that the section's length names, as the
// structural check did, even when the gear read more or less than that. Keeps the load in step
// with the checked structure (a hostile section cannot make later records be read elsewhere).
void EndSection(FILE* f, long start, int32_t length) {
  int64_t end = static_cast<int64_t>(start) + 64 + 4 + (length > 0 ? length : 0);
  long here = ftell(f);
  if (here == end) return;
  Log("main: gear section at $%.8lX read %ld bytes instead of %lld - resynchronised", static_cast<unsigned long>(start),
      here - start, static_cast<long long>(end - start));
  fseek(f, static_cast<long>(end), SEEK_SET);
  KnobState& k = TheSynth().knobs;
  int64_t pos = static_cast<int64_t>(k.position) + (end - here);
  k.position = pos < 0 ? 0 : (pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pos));
}

}  // namespace

int32_t TempoToDivisor(float tempo) {
  if (!(tempo >= 0.0f)) tempo = tempo < 0.0f ? 0.0f : 0.5f;  // negative or NaN
  if (tempo > 1.0f) tempo = 1.0f;
  double x = 1.0 - static_cast<double>(tempo);
  return 20 + static_cast<int32_t>(std::nearbyint(60.0 * x * x));
}

float VolumeToBase(float volume) {
  if (!std::isfinite(volume)) volume = 0.5f;
  if (volume > 2.0f) volume = 2.0f;
  if (volume < -2.0f) volume = -2.0f;
  return volume * volume * 0.5f;
}

bool PlayerAddGearstack(MusicPlayer& player, Gearstack* slot) {
  if (player.gearstackCount >= kMaxStreamGearstacks) return false;
  player.gearstacks[player.gearstackCount] = slot;
  player.gearstackCount++;
  return true;
}

bool LoadSong(const char* path) {
  Synth& s = TheSynth();
  ResetLoadProblems();
  Log("main: load song");
  const char* problem = nullptr;
  if (!CheckStructure(path, &problem)) {
    Log("main: song \"%s\" refused (%s)", path, problem);
    return false;
  }
  LockMusic();
  FILE* f = kfopen(path, "rb");
  if (!f) {
    UnlockMusic();
    return false;
  }
  kfsaveknobs(f);
  char magic[5] = {};
  kfreadplain(magic, 1, 5, f);
  int version = VersionOf(magic);
  if (version < 0) {
    s.knobs.reading = false;
    kfclose(f);
    UnlockMusic();
    return false;
  }
  MusicPlayer& player = s.player;
  player.gearstackCount = 0;
  player.activeCount = 0;
  // Every slot is emptied, also slots whose instrument failed to load but whose effects did.
  for (Gearstack& slot : s.slots) ClearGearstack(slot);
  for (Part*& p : s.parts) {
    delete p;
    p = nullptr;
  }
  // Song-level values that are knobs.
  static const FloatSpan kOneFloat[] = {{0, 1}};
  kfread(&s.song.tempo, 4, 1, f, kOneFloat, 1);
  SetTempoDivisor(TempoToDivisor(s.song.tempo));
  kfread(&s.song.volume, 4, 1, f, kOneFloat, 1);
  player.musicBase = player.musicTarget = player.musicVolume = VolumeToBase(s.song.volume);
  player.fadeStep = 0.0f;

  int32_t stacks = Clamp(ReadInt(f), 0, kGearstackSlots);
  Log("main: numstacks=%i", stacks);
  bool loaded[kGearstackSlots] = {};
  for (int32_t k = 0; k < stacks; ++k) {
    int32_t slotNo = ReadInt(f);
    uint8_t record[kGearstackRecordSize] = {};
    kfreadplain(record, 1, kGearstackRecordSize, f);
    if (slotNo < 0 || slotNo >= kGearstackSlots || loaded[slotNo]) break;  // excluded by the check
    loaded[slotNo] = true;
    Log("main: loading stack %i -> slot %i", k, slotNo);
    Gearstack& slot = s.slots[slotNo];
    ClearGearstack(slot);
    GearstackFromRecord(slot, record);
    Log("main: loading instrument");
    long start = ftell(f);
    int32_t length = PeekSectionLength(f, start);
    if (!LoadInstrument(slot, f)) Log("main: failed to load instrument %i", slotNo);
    EndSection(f, start, length);
    Log("main: loaded instrument [%.8llX]", Addr(slot.instrument));
    Log("main: loading effects");
    slot.effectCount = Clamp(ReadInt(f), 0, kMaxEffects);
    for (int32_t j = 0; j < slot.effectCount; ++j) {
      long effectStart = ftell(f);
      int32_t effectLength = PeekSectionLength(f, effectStart);
      if (!LoadEffect(slot, j, f, version)) Log("main: failed to load effect %i for instrument %i", j, slotNo);
      EndSection(f, effectStart, effectLength);
    }
  }

  Log("main: loading stacklist");
  s.stacklistCount = Clamp(ReadInt(f), 0, kGearstackSlots);
  for (int32_t i = 0; i < s.stacklistCount; ++i) s.stacklist[i] = ReadInt(f);

  int32_t parts = Clamp(ReadInt(f), 0, kPartSlots);
  Log("main: numparts=%i", parts);
  int32_t pLast = 0;
  for (int32_t k = 0; k < parts; ++k) {
    int32_t p = Clamp(ReadInt(f), 0, kPartSlots - 1);
    delete s.parts[p];
    s.parts[p] = MakePart(p);
    Log("main: loading part %i to slot %i", k, p);
    if (s.parts[p]) {
      ReadPart(*s.parts[p], f, version, s.slots);
    } else {  // no memory for the part: read it anyway, so the file position stays right
      static Part scratch;
      ReadPart(scratch, f, version, s.slots);
    }
    pLast = p;
  }

  Log("main: loading song");
  ReadSongBlock(s, f, pLast);
  kfclose(f);

  for (int32_t i = 0; i < kGearstackSlots; ++i) {
    if (!s.slots[i].instrument) continue;
    Log("main: adding gearstack %i", i);
    Log("AudioStream: add gearstack, instrument [%.8llX]", Addr(s.slots[i].instrument));
    PlayerAddGearstack(player, &s.slots[i]);
  }
  ResetLoadProblems();
  UnlockMusic();
  return true;
}
