// Pictures: PNG loading over libpng into an Image, numbered frame sequences, the client's resource
// list that frees every loaded buffer at shutdown, run-length rows for large colour-keyed layers
// tiled over the 320 x 240 frame, and the land test on the 1024 x 1024 land map.
//
// Run-length row (one per image row), 32-bit words read in order:
//   0x80000000 + n  skip n transparent pixels (n may be 0; every row starts with a skip word)
//   0x40000000 + n  copy: the next n words are opaque 0x00RRGGBB pixels
//   0x20000000      end of the row
// n is in the low 28 bits; skip and copy words alternate; their lengths add up to the width.
#pragma once
#include <cstdint>

// The client's frame buffer that DrawRLE draws into: 320 x 240 pixels 0x00RRGGBB, rows from the top.
constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;

// The colour key: a 32-bit pixel of exactly this value is transparent in every sprite and layer.
constexpr uint32_t kTransparent = 0x400040;

// Run-length words.
constexpr uint32_t kRunSkip = 0x80000000u;
constexpr uint32_t kRunCopy = 0x40000000u;
constexpr uint32_t kRunEnd = 0x20000000u;
constexpr uint32_t kRunLengthMask = 0x0FFFFFFFu;

// Room in the client's resource list.
constexpr int kMaxResources = 200;

// A loaded picture. Zero-initialised it is empty (draws as nothing, is never land).
// Colour pictures fill pixels (0x00RRGGBB, no padding); single-channel pictures (grey or palette
// indices) fill bytes. runs is made by BuildRLE, one row array per image row.
struct Image {
  int32_t width;
  int32_t height;
  uint32_t* pixels;
  uint8_t* bytes;
  uint32_t** runs;
};

// The server's loader: prints "Loading \"path\"..." then " ok\n" or " failed\n". On failure the
// image is unchanged and nothing is left allocated. The caller frees the buffer (FreeImage).
bool LoadImage(Image* image, const char* path);

// The client's loader: as LoadImage, but prints " (8bit)" before " ok\n" for a single-channel
// picture and registers the buffer in the resource list (freed by FreeResources). Fails when the
// list is full.
bool LoadClientImage(Image* image, const char* path);

// Loads base0.png .. base(count-1).png into images[0 .. count-1] with the client's loader.
// Results are not checked: a missing frame stays empty.
void LoadFrames(Image* images, const char* base, int count);

// Builds the run-length rows of a colour picture. Prints "Build RLE..." and " done\n"
// (" failed\n" when the picture has no colour pixels or memory runs out; runs then stays null).
void BuildRLE(Image* image);

// Frees the run-length rows (each row, then the row pointer array) and sets runs to null.
void FreeRLE(Image* image);

// Draws a run-length picture tiled without end into a kFrameWidth x kFrameHeight frame: frame
// pixel (sx, sy) shows picture pixel ((sx + cameraX) mod width, (sy + cameraY) mod height) when
// that is opaque and keeps its value otherwise. Any camera value works; an empty picture or one
// without runs draws nothing.
void DrawRLE(const Image& image, int cameraX, int cameraY, uint32_t* frame);

// Client shutdown: frees every registered buffer in registration order and empties the list.
// The images keep their (now dangling) pointers: free their run-length rows with FreeRLE, and
// never call FreeImage on them afterwards.
void FreeResources();

// Number of buffers in the resource list.
int ResourceCount();

// Frees what the image owns (its pixel or byte buffer, dropping it from the resource list when
// registered, and its run-length rows) and makes it empty again.
void FreeImage(Image* image);

// The land test: true when the land map's byte at row (round(y) AND 1023), column
// (round(x) AND 1023) is 255 (rounding to nearest, ties to even). Works for any float: negative,
// huge, infinite or NaN (the last two are never land). An empty land map, or one that is not a
// single-channel 1024 x 1024 picture, has no land.
bool IsLand(const Image& landmap, float x, float y);
