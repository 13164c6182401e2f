// Row converters from the game's 0x00RRGGBB pixels to the pixel layouts a display may have,
// and the choice of one by bit count and channel masks. Reductions to 5 or 6 bits truncate.
#pragma once
#include <cstdint>

// Converts count source pixels (0x00RRGGBB) into dst, written in the target layout
// (4, 3 or 2 bytes per pixel, packed). dst needs no alignment.
typedef void (*fbconvert)(const uint32_t* src, void* dst, int count);

// The converter for a display of bitsPerPixel with exactly these red, green and blue masks,
// or null when the layout is not one of the eight the window supports.
fbconvert fbpickconverter(int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask);

// The converters themselves, named after the memory / word layout they write.
void fbconvert_xrgb8888(const uint32_t* src, void* dst, int count);  // 32: 0x00RRGGBB as it is
void fbconvert_xbgr8888(const uint32_t* src, void* dst, int count);  // 32: 0x00BBGGRR
void fbconvert_bgr24(const uint32_t* src, void* dst, int count);     // 24: bytes B, G, R
void fbconvert_rgb24(const uint32_t* src, void* dst, int count);     // 24: bytes R, G, B
void fbconvert_rgb565(const uint32_t* src, void* dst, int count);    // 16: RRRRRGGGGGGBBBBB
void fbconvert_bgr565(const uint32_t* src, void* dst, int count);    // 16: BBBBBGGGGGGRRRRR
void fbconvert_rgb555(const uint32_t* src, void* dst, int count);    // 16: 0RRRRRGGGGGBBBBB
void fbconvert_bgr555(const uint32_t* src, void* dst, int count);    // 16: 0BBBBBGGGGGRRRRR
