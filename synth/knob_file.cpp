// The section reader and writer of song files. Besides reading and writing like fread / fwrite,
// they keep the section position and track knobs: while reading, each knob of the knob header is
// detected when a parameter block read reaches its file position, and kfclose points the song's
// knobrecs at the detected parameters; while writing, every byte that a knobrec targets is
// registered as a knob for the header that the song writer puts back at offset 0.
//
// Knob header (the first 8196 bytes of a song file, little-endian):
//   0     4     knob count, int32 (0..1024)
//   4     4096  1024 knob positions, int32, increasing: file position of each knob's first byte
//   4100  4096  1024 knob ids, int32: the id a knobrec names its knob by
#include <cinttypes>
#include <cstring>

#include "platform/log.h"
#include "synth/gear.h"
#include "synth/synth.h"

namespace {

// Moves the tracked section position by a byte count and clamps it to 0..INT32_MAX, so a huge or
// negative count cannot wrap the int32. Every read and write helper calls it. For example,
// position 100 moved by -200 gives 0.
void Advance(int64_t bytes) {
  KnobState& k = TheSynth().knobs;
  int64_t p = static_cast<int64_t>(k.position) + bytes;
  if (p > INT32_MAX) p = INT32_MAX;
  if (p < 0) p = 0;
  k.position = static_cast<int32_t>(p);
}

// Gives a pointer as an integer wide enough for the %llX log formats.
unsigned long long Addr(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

// Is byte offset `at` the first byte of a float parameter of the block?
bool OnFloat(size_t at, const FloatSpan* floats, int32_t spanCount) {
  // Each span covers `count` floats of 4 bytes from `offset`. A byte matches only if it lies
  // inside a span and on a 4-byte boundary, so span {0,5} matches 0, 4 and 16, but not 9 or 20.
  // Spans with a negative offset or a count of zero or less are ignored.
  for (int32_t i = 0; i < spanCount; ++i) {
    if (floats[i].offset < 0 || floats[i].count <= 0) continue;
    size_t first = static_cast<size_t>(floats[i].offset);
    size_t end = first + 4 * static_cast<size_t>(floats[i].count);
    if (at >= first && at < end && (at - first) % 4 == 0) return true;
  }
  return false;
}

// Assembles little-endian bytes as unsigned values, so no shift reaches a signed sign bit. The
// final cast yields the two's-complement int32.
int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Stores the lowest byte first, the inverse of ReadI32, so the header does not depend on the host
// byte order.
void WriteI32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Every open clears the position, the knob count, the detection cursor and all detected addresses,
// so nothing from an earlier file gets remapped at kfclose.
FILE* kfopen(const char* path, const char* mode) {
  KnobState& k = TheSynth().knobs;
  k.position = 0;
  k.count = 0;
  k.next = 0;
  for (auto& a : k.addresses) a = nullptr;
  FILE* file = fopen(path, mode);
  // Reading is the default, also when fopen fails and for any mode other than one starting with
  // 'w'.
  k.reading = true;
  // For writing, the header area is skipped and the position starts at kKnobHeaderSize. That makes
  // knob positions registered by kfwrite absolute file positions, which kfwriteheader later stores
  // at offset 0.
  if (file && mode[0] == 'w') {
    Log("kfopen: skipping header");
    k.reading = false;
    k.position = kKnobHeaderSize;
    fseek(file, kKnobHeaderSize, SEEK_SET);
  }
  return file;
}

// Reads the knob header at the current file position. The position advances by the whole header
// size even on a short read. The count and cursor are cleared first, so a failed read leaves no
// knobs to detect.
bool kfsaveknobs(FILE* file) {
  Log("kfsaveknobs: loading header");
  KnobState& k = TheSynth().knobs;
  // An 8196-byte buffer, kept off the stack.
  static uint8_t header[kKnobHeaderSize];
  size_t got = fread(header, 1, kKnobHeaderSize, file);
  Advance(kKnobHeaderSize);
  k.count = 0;
  k.next = 0;
  if (got != static_cast<size_t>(kKnobHeaderSize)) return false;
  int32_t count = ReadI32(header);
  if (count < 0) count = 0;
  // The count is clamped to 0..kMaxKnobs, yet all 1024 positions and ids are loaded. Only the
  // first `count` of them are ever compared.
  if (count > kMaxKnobs) count = kMaxKnobs;
  k.count = count;
  for (int i = 0; i < kMaxKnobs; ++i) {
    k.positions[i] = ReadI32(header + 4 + 4 * i);
    k.ids[i] = ReadI32(header + 4100 + 4 * i);
    k.addresses[i] = nullptr;
  }
  return true;
}

// While knobs remain undetected, walks the destination byte by byte and compares the running
// position with the next expected knob position. Example: position 9000 at entry, next knob at
// 9008, floats {0,5}: at b = 8 the positions match, OnFloat(8) holds, and buffer + 8 is recorded.
// The addresses are recorded before fread fills the buffer, so they point at where the data lands.
size_t kfread(void* buffer, size_t size, size_t count, FILE* file, const FloatSpan* floats,
              int32_t spanCount) {
  KnobState& k = TheSynth().knobs;
  size_t bytes = size * count;
  if (k.next < k.count) {
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    for (size_t b = 0; b < bytes; ++b) {
      // Only positions[next] is compared. Positions must therefore strictly increase: a knob whose
      // position was already passed is never matched, and every later knob waits behind it.
      if (k.next < k.count && k.position == k.positions[k.next]) {
        if (OnFloat(b, floats, spanCount)) {
          long real = ftell(file) + static_cast<long>(b);
          Log("kfread: knob %i detected at file pos $%.8X (actually $%.8lX), mapped to mem pos $%.8llX",
              k.next, static_cast<unsigned>(k.position), static_cast<unsigned long>(real), Addr(dst + b));
          k.addresses[k.next] = reinterpret_cast<float*>(dst + b);
        } else {
          // Not a float parameter: writing a float there would corrupt the gear.
          Log("kfread: knob %i at file pos $%.8X is not on a float parameter - not mapped", k.next,
              static_cast<unsigned>(k.position));
        }
        // The knob is consumed whether mapped or not, so an unmapped knob does not hold up the
        // ones after it.
        k.next++;
      }
      Advance(1);
    }
  } else {
    Advance(static_cast<int64_t>(bytes));
  }
  // The position has already advanced by the full request, even if fread returns short.
  return fread(buffer, size, count, file);
}

// Reads with no knob detection; used for names and lengths.
size_t kfreadplain(void* buffer, size_t size, size_t count, FILE* file) {
  Advance(static_cast<int64_t>(size * count));
  return fread(buffer, size, count, file);
}

// Registers a knob for each byte whose address equals a knobrec target. Only a target's first byte
// can match. The first pass only decides whether any target lies in the buffer, so buffers without
// targets skip the per-byte search over knobrecs.
size_t kfwrite(const void* buffer, size_t size, size_t count, FILE* file) {
  Synth& s = TheSynth();
  KnobState& k = s.knobs;
  const Song& song = s.song;
  const uint8_t* src = static_cast<const uint8_t*>(buffer);
  size_t bytes = size * count;
  bool anyTarget = false;
  for (int32_t j = 0; j < song.knobrecCount && j < kMaxKnobrecs; ++j) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(song.knobrecs[j].target);
    if (t && t >= src && t < src + bytes) anyTarget = true;
  }
  for (size_t b = 0; b < bytes; ++b) {
    if (anyTarget) {
      for (int32_t j = 0; j < song.knobrecCount && j < kMaxKnobrecs; ++j) {
        if (reinterpret_cast<const uint8_t*>(song.knobrecs[j].target) != src + b) continue;
        if (k.count < kMaxKnobs) {
          long real = ftell(file) + static_cast<long>(b);
          Log("kfwrite: knob %i detected at mem pos $%.8llX, mapped to file pos $%.8X (actually $%.8lX)",
              k.count, Addr(src + b), static_cast<unsigned>(k.position), static_cast<unsigned long>(real));
          // Recorded before this byte's Advance(1), so it is the file position of the byte itself.
          // If this is the first section written, a params block written through SaveBlockSection
          // starts at 8196 + 68 + 64 = 8328.
          k.positions[k.count] = k.position;
          k.ids[k.count] = static_cast<int32_t>(song.knobrecs[j].storedId);
          k.count++;
        } else {
          Log("kfwrite: more than %i knobs - knob not saved", kMaxKnobs);
        }
        // One knob per byte, even when several knobrecs share the same target.
        break;
      }
    }
    Advance(1);
  }
  return fwrite(buffer, size, count, file);
}

size_t kfwriteplain(const void* buffer, size_t size, size_t count, FILE* file) {
  Advance(static_cast<int64_t>(size * count));
  return fwrite(buffer, size, count, file);
}

// Builds the header from the registered knobs, with zeros in unused entries, and writes it at
// offset 0. It seeks back, so it belongs after every section has been written.
bool kfwriteheader(FILE* file) {
  KnobState& k = TheSynth().knobs;
  static uint8_t header[kKnobHeaderSize];
  memset(header, 0, sizeof header);
  WriteI32(header, k.count);
  for (int i = 0; i < kMaxKnobs; ++i) {
    WriteI32(header + 4 + 4 * i, i < k.count ? k.positions[i] : 0);
    WriteI32(header + 4100 + 4 * i, i < k.count ? k.ids[i] : 0);
  }
  if (fseek(file, 0, SEEK_SET) != 0) return false;
  return fwrite(header, 1, kKnobHeaderSize, file) == static_cast<size_t>(kKnobHeaderSize);
}

// Takes the first knobrec not yet remapped whose storedId equals oldId. The remapped flag lets
// several knobs sharing one id go to successive knobrecs in order.
bool KnobToMemPos(uint32_t oldId, float* newAddress) {
  Song& song = TheSynth().song;
  for (int32_t j = 0; j < song.knobrecCount && j < kMaxKnobrecs; ++j) {
    Knobrec& r = song.knobrecs[j];
    if (r.remapped || r.storedId != oldId) continue;
    Log("song: remapped knob %i ($%.8X -> $%.8llX)", j, oldId, Addr(newAddress));
    r.target = newAddress;
    r.remapped = true;
    return true;
  }
  Log("TERROR: KnobToMemPos() failed to find the correct knob ($%.8X -> $%.8llX)", oldId, Addr(newAddress));
  return false;
}

// Remapping runs only for a file opened for reading, in header order. A file opened for writing is
// only closed.
void kfclose(FILE* file) {
  Synth& s = TheSynth();
  KnobState& k = s.knobs;
  if (k.reading) {
    Log("kfclose: remapping knobs");
    for (int32_t i = 0; i < k.count; ++i)
      if (k.addresses[i]) KnobToMemPos(static_cast<uint32_t>(k.ids[i]), k.addresses[i]);
    // A knobrec that no detected knob points at would write through a stored id: disable it.
    for (int32_t j = 0; j < s.song.knobrecCount && j < kMaxKnobrecs; ++j)
      if (!s.song.knobrecs[j].remapped) s.song.knobrecs[j].target = nullptr;
  }
  if (file) fclose(file);
}

// Discards up to `length` bytes in chunks of 256 and advances by the bytes actually read. Example:
// length 600 reads 256, 256 and 88, while length goes 600, 344, 88, -168. A length of zero or less
// skips nothing.
void SkipSection(FILE* file, int32_t length) {
  uint8_t scratch[256];
  int64_t skipped = 0;
  while (length > 0) {
    size_t want = length < 256 ? static_cast<size_t>(length) : 256;
    size_t got = fread(scratch, 1, want, file);
    skipped += static_cast<int64_t>(got);
    if (got < want) break;  // end of file: nothing more to skip
    length -= 256;
  }
  Advance(skipped);
}

bool ReadSectionLength(FILE* file, int32_t* length) {
  // Missing bytes stay zero, so a short read still yields a length built from the bytes that
  // arrived, and the call returns false.
  uint8_t b[4] = {0, 0, 0, 0};
  size_t got = kfreadplain(b, 1, 4, file);
  *length = ReadI32(b);
  return got == 4;
}

// The section length is its version: a length outside the accepted list is logged, and that many
// bytes after the length field are skipped.
bool AcceptSectionLength(FILE* file, const char* typeName, bool isEffect, int32_t length,
                         const int32_t* accepted, int32_t acceptedCount) {
  for (int32_t i = 0; i < acceptedCount; ++i)
    if (accepted[i] == length) return true;
  Log("ERROR: tried to load incompatible version of %s \"%s\"", isEffect ? "effect" : "instrument", typeName);
  SkipSection(file, length);
  return false;
}

// The name is zero-padded to 64 bytes, and longer names are cut to 63 characters plus NUL. Both
// parts go through plain writes, so they never register knobs.
bool WriteSectionHeader(FILE* file, const char* typeName, int32_t length) {
  char name[64];
  memset(name, 0, sizeof name);
  snprintf(name, sizeof name, "%s", typeName);
  uint8_t len[4];
  WriteI32(len, length);
  return kfwriteplain(name, 1, 64, file) == 64 && kfwriteplain(len, 1, 4, file) == 4;
}

// The length counts the 64-byte instance name plus the parameter block, e.g. 104 = 64 + 40 for
// protobass. The block size is clamped to paramsSize.
bool LoadBlockSection(Instrument& instrument, FILE* file, const int32_t* accepted, int32_t acceptedCount,
                      void* params, size_t paramsSize, const FloatSpan* floats, int32_t spanCount) {
  int32_t length = 0;
  if (!ReadSectionLength(file, &length)) return false;
  if (!AcceptSectionLength(file, instrument.typeName, false, length, accepted, acceptedCount)) return false;
  char name[64] = {};
  if (kfreadplain(name, 1, 64, file) != 64) return false;
  // Forces termination before the name is copied to instanceName.
  name[63] = 0;
  memcpy(instrument.instanceName, name, sizeof name);
  size_t bytes = length > 64 ? static_cast<size_t>(length - 64) : 0;
  if (bytes > paramsSize) bytes = paramsSize;
  // The block is read as one item of `bytes` bytes, so kfread returns 1 only if the whole block
  // arrived. The float spans drive knob detection.
  return bytes == 0 || kfread(params, bytes, 1, file, floats, spanCount) == 1;
}

bool SaveBlockSection(const Instrument& instrument, FILE* file, const void* params, size_t paramsSize) {
  // Declares length 64 + paramsSize. The block goes through kfwrite so that knobrec targets inside
  // it are registered.
  if (!WriteSectionHeader(file, instrument.typeName, static_cast<int32_t>(64 + paramsSize))) return false;
  if (kfwriteplain(instrument.instanceName, 1, 64, file) != 64) return false;
  return kfwrite(params, paramsSize, 1, file) == 1;
}

int32_t SectionPosition() { return TheSynth().knobs.position; }
