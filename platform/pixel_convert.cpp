// Row converters from 0x00RRGGBB to the eight supported display layouts, and their table.
// Each walks the row one source pixel at a time and writes one packed destination pixel.
#include "platform/pixel_convert.h"

#include <cstring>

namespace {

inline uint32_t Red(uint32_t p) { return (p >> 16) & 0xFF; }
inline uint32_t Green(uint32_t p) { return (p >> 8) & 0xFF; }
inline uint32_t Blue(uint32_t p) { return p & 0xFF; }

// 16-bit words are stored in the machine's (little-endian) order, like the display reads them.
inline void Store16(uint8_t* d, uint32_t v) {
  // The cast keeps the low 16 bits, and memcpy stores them without needing dst to be aligned.
  uint16_t w = static_cast<uint16_t>(v);
  memcpy(d, &w, 2);
}

// One supported layout: its bits per pixel and exact channel masks, and the converter that writes
// it.
struct ConverterEntry {
  int bits;
  uint32_t red, green, blue;
  fbconvert convert;
};

// Each row's key is unique, so at most one entry can match a lookup.
const ConverterEntry kConverters[] = {
    {32, 0xFF0000, 0xFF00, 0xFF, fbconvert_xrgb8888},
    {32, 0xFF, 0xFF00, 0xFF0000, fbconvert_xbgr8888},
    {24, 0xFF0000, 0xFF00, 0xFF, fbconvert_bgr24},
    {24, 0xFF, 0xFF00, 0xFF0000, fbconvert_rgb24},
    {16, 0xF800, 0x7E0, 0x1F, fbconvert_rgb565},
    {16, 0x1F, 0x7E0, 0xF800, fbconvert_bgr565},
    {16, 0x7C00, 0x3E0, 0x1F, fbconvert_rgb555},
    {16, 0x1F, 0x3E0, 0x7C00, fbconvert_bgr555},
};

}  // namespace

// Linear search with exact comparison of all four values; for example 16, 0xF800, 0x7E0, 0x1F
// finds fbconvert_rgb565, while the same masks with 32 bits find nothing.
fbconvert fbpickconverter(int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
  for (const ConverterEntry& e : kConverters) {
    if (e.bits == bitsPerPixel && e.red == redMask && e.green == greenMask && e.blue == blueMask)
      return e.convert;
  }
  // Null for any layout not in the table, such as one with other masks or bit depths.
  return nullptr;
}

void fbconvert_xrgb8888(const uint32_t* src, void* dst, int count) {
  // The source is already in this layout, so the row is copied whole; a count of zero or less
  // writes nothing.
  if (count > 0) memcpy(dst, src, static_cast<size_t>(count) * 4);
}

void fbconvert_xbgr8888(const uint32_t* src, void* dst, int count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 4) {
    uint32_t p = src[i];
    // Swaps red and blue, so 0x00112233 becomes 0x00332211.
    uint32_t v = (Blue(p) << 16) | (Green(p) << 8) | Red(p);
    memcpy(d, &v, 4);
  }
}

void fbconvert_bgr24(const uint32_t* src, void* dst, int count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 3) {
    uint32_t p = src[i];
    // Bytes are written one by one, so the order in memory is fixed whatever the word order.
    d[0] = static_cast<uint8_t>(Blue(p));
    d[1] = static_cast<uint8_t>(Green(p));
    d[2] = static_cast<uint8_t>(Red(p));
  }
}

void fbconvert_rgb24(const uint32_t* src, void* dst, int count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 3) {
    uint32_t p = src[i];
    d[0] = static_cast<uint8_t>(Red(p));
    d[1] = static_cast<uint8_t>(Green(p));
    d[2] = static_cast<uint8_t>(Blue(p));
  }
}

void fbconvert_rgb565(const uint32_t* src, void* dst, int count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 2) {
    uint32_t p = src[i];
    // Keeps the top 5, 6 and 5 bits of red, green and blue; 0x00FF8040 gives 31, 32 and 8, packed
    // as 0xFC08.
    Store16(d, ((Red(p) >> 3) << 11) | ((Green(p) >> 2) << 5) | (Blue(p) >> 3));
  }
}

void fbconvert_bgr565(const uint32_t* src, void* dst, int count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 2) {
    uint32_t p = src[i];
    Store16(d, ((Blue(p) >> 3) << 11) | ((Green(p) >> 2) << 5) | (Red(p) >> 3));
  }
}

void fbconvert_rgb555(const uint32_t* src, void* dst, int count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 2) {
    uint32_t p = src[i];
    // Green is cut to 5 bits like the others and the top bit stays 0, so white gives 0x7FFF.
    Store16(d, ((Red(p) >> 3) << 10) | ((Green(p) >> 3) << 5) | (Blue(p) >> 3));
  }
}

void fbconvert_bgr555(const uint32_t* src, void* dst, int count) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 2) {
    uint32_t p = src[i];
    Store16(d, ((Blue(p) >> 3) << 10) | ((Green(p) >> 3) << 5) | (Red(p) >> 3));
  }
}
