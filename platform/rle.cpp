// Run-length rows of colour-keyed pictures and their tiled drawing into the 320 x 240 frame.
// Word layout in platform/image.h. Large, mostly transparent layers (land, overlay) are drawn
// every frame by copying whole opaque runs and jumping over transparent ones.
#include "platform/image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One row under construction: a growing word array.
struct RowWriter {
  uint32_t* words;
  size_t room;
  size_t pos;
};

// Makes room for at least `need` more words, doubling the array; false when memory runs out.
bool Reserve(RowWriter* w, size_t need) {
  if (w->pos + need <= w->room) return true;
  size_t room = w->room;
  while (w->pos + need > room) room *= 2;
  uint32_t* grown = static_cast<uint32_t*>(realloc(w->words, room * sizeof(uint32_t)));
  if (!grown) return false;
  w->words = grown;
  w->room = room;
  return true;
}

// Encodes one picture row; returns the word array or null when memory runs out.
uint32_t* EncodeRow(const uint32_t* pixels, int width) {
  RowWriter w{static_cast<uint32_t*>(malloc(16 * sizeof(uint32_t))), 16, 0};
  if (!w.words) return nullptr;
  bool opaque = false;
  uint32_t length = 0;
  size_t copyWord = 0;
  for (int x = 0; x < width; x++) {
    // A pixel writes at most three words: a skip, a copy and the pixel itself.
    if (!Reserve(&w, 3)) {
      free(w.words);
      return nullptr;
    }
    uint32_t p = pixels[x];
    if (!opaque) {
      if (p == kTransparent) {
        length++;
        continue;
      }
      w.words[w.pos++] = kRunSkip + length;
      copyWord = w.pos;
      w.words[w.pos++] = kRunCopy;
      w.words[w.pos++] = p;
      opaque = true;
      length = 1;
    } else if (p != kTransparent) {
      w.words[w.pos++] = p;
      length++;
    } else {
      w.words[copyWord] += length;
      opaque = false;
      length = 1;
    }
  }
  if (!Reserve(&w, 2)) {
    free(w.words);
    return nullptr;
  }
  if (opaque)
    w.words[copyWord] += length;
  else
    w.words[w.pos++] = kRunSkip + length;
  w.words[w.pos++] = kRunEnd;
  return w.words;
}

// Non-negative remainder of a / m for m > 0, for any int a.
int Wrap(long long a, int m) {
  long long r = a % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

}  // namespace

void BuildRLE(Image* image) {
  printf("Build RLE...");
  FreeRLE(image);
  if (!image->pixels || image->width <= 0 || image->height <= 0 ||
      static_cast<uint32_t>(image->width) > kRunLengthMask) {
    printf(" failed\n");
    return;
  }
  uint32_t** runs = static_cast<uint32_t**>(calloc(image->height, sizeof(uint32_t*)));
  if (!runs) {
    printf(" failed\n");
    return;
  }
  image->runs = runs;
  for (int y = 0; y < image->height; y++) {
    runs[y] = EncodeRow(image->pixels + static_cast<size_t>(y) * image->width, image->width);
    if (!runs[y]) {
      FreeRLE(image);
      printf(" failed\n");
      return;
    }
  }
  printf(" done\n");
}

void FreeRLE(Image* image) {
  if (!image->runs) return;
  for (int y = 0; y < image->height; y++) free(image->runs[y]);
  free(image->runs);
  image->runs = nullptr;
}

void DrawRLE(const Image& image, int cameraX, int cameraY, uint32_t* frame) {
  if (!image.runs || image.width <= 0 || image.height <= 0) return;
  const int startColumn = Wrap(cameraX, image.width);
  for (int sy = 0; sy < kFrameHeight; sy++) {
    const uint32_t* row = image.runs[Wrap(static_cast<long long>(sy) + cameraY, image.height)];
    uint32_t* out = frame + sy * kFrameWidth;
    // p: the frame column where the current run begins; x: the first column not yet decided.
    long long p = -startColumn;
    int x = 0;
    size_t i = 0;
    while (x < kFrameWidth) {
      uint32_t word = row[i];
      uint32_t n = word & kRunLengthMask;
      if (word & kRunSkip) {
        p += n;
        if (p >= x) x = static_cast<int>(p < kFrameWidth ? p : kFrameWidth);
        i++;
      } else if (word & kRunCopy) {
        p += n;
        if (p > x) {
          // The last k pixels of the run lie at and right of x.
          long long k = p - x;
          int count = static_cast<int>(k < kFrameWidth - x ? k : kFrameWidth - x);
          memcpy(out + x, row + i + 1 + (n - k), count * sizeof(uint32_t));
          x += count;
        }
        i += 1 + n;
      } else {
        i = 0;  // end of the row: it repeats to the right
      }
    }
  }
}
