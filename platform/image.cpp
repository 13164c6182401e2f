// PNG loading over libpng, numbered frame sequences, the client's resource list and the land test.
// A picture decodes to one byte per pixel (grey, grey with alpha, palette indices; alpha dropped)
// or to one 0x00RRGGBB word per pixel (RGB, RGBA; alpha dropped). 16-bit samples keep their high
// byte; 1, 2 and 4-bit samples are unpacked to one byte each, values as stored.
#include "platform/image.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Largest picture accepted, per side; anything bigger is refused before memory is asked for.
constexpr uint32_t kMaxSide = 16384;

// Ways a resource is released; the loader registers only plain buffers.
enum ResourceKind { kReleaseObject, kReleaseArray, kReleaseBuffer };

struct Resource {
  void* buffer;
  ResourceKind kind;
};

// The client's resource list: buffers released at shutdown, in registration order.
struct ImageModule {
  Resource resources[kMaxResources];
  int count;
};
ImageModule g_images;

// What one decode produces: the picture's size, channel count and rows (one buffer, row pointers
// into it). Owned by the caller, so it survives libpng's longjmp out of DecodePng.
struct Decoded {
  uint32_t width;
  uint32_t height;
  int channels;
  uint8_t* data;
  png_bytep* rows;
};

// libpng reports errors by longjmp; the handler jumps without printing so the console keeps
// exactly the loader's own lines.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

void FreeDecoded(Decoded* d) {
  free(d->rows);
  free(d->data);
  d->rows = nullptr;
  d->data = nullptr;
}

// Reads the whole file into d. Returns false on any libpng error; what was allocated stays in d
// for the caller to free. Only this function calls setjmp, and it keeps nothing in locals that
// matters after the jump.
bool DecodePng(png_structp png, png_infop info, FILE* file, Decoded* d) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  // Samples arrive as stored: palette pictures as indices, alpha as an extra sample. Only the
  // sample size is normalised to one byte.
  if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
  if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  d->width = png_get_image_width(png, info);
  d->height = png_get_image_height(png, info);
  d->channels = png_get_channels(png, info);
  size_t rowBytes = png_get_rowbytes(png, info);
  if (d->width == 0 || d->height == 0 || d->channels < 1 || d->channels > 4 ||
      rowBytes != static_cast<size_t>(d->width) * d->channels)
    return false;
  d->data = static_cast<uint8_t*>(malloc(rowBytes * d->height));
  d->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * d->height));
  if (!d->data || !d->rows) return false;
  for (uint32_t i = 0; i < d->height; i++) d->rows[i] = d->data + i * rowBytes;
  png_read_image(png, d->rows);
  png_read_end(png, nullptr);
  return true;
}

// Opens and decodes a PNG file; false (with nothing left allocated) when it cannot.
bool ReadPng(const char* path, Decoded* d) {
  *d = Decoded{};
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && DecodePng(png, info, file, d);
  if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  fclose(file);
  if (!ok) FreeDecoded(d);
  return ok;
}

// Converts the decoded rows into the image's own buffer: bytes for one or two channels (the
// first sample), 0x00RRGGBB words for three or four (any alpha ignored).
bool ConvertInto(const Decoded& d, Image* image) {
  size_t count = static_cast<size_t>(d.width) * d.height;
  if (d.channels < 3) {
    uint8_t* bytes = static_cast<uint8_t*>(malloc(count));
    if (!bytes) return false;
    for (uint32_t y = 0; y < d.height; y++) {
      const uint8_t* src = d.rows[y];
      uint8_t* dst = bytes + static_cast<size_t>(y) * d.width;
      for (uint32_t x = 0; x < d.width; x++) dst[x] = src[x * d.channels];
    }
    *image = Image{static_cast<int32_t>(d.width), static_cast<int32_t>(d.height), nullptr, bytes,
                   nullptr};
  } else {
    uint32_t* pixels = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
    if (!pixels) return false;
    for (uint32_t y = 0; y < d.height; y++) {
      const uint8_t* src = d.rows[y];
      uint32_t* dst = pixels + static_cast<size_t>(y) * d.width;
      for (uint32_t x = 0; x < d.width; x++, src += d.channels)
        dst[x] = (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
    }
    *image = Image{static_cast<int32_t>(d.width), static_cast<int32_t>(d.height), pixels, nullptr,
                   nullptr};
  }
  return true;
}

// The shared body of both loaders. The client variant registers the buffer and marks
// single-channel pictures.
bool Load(Image* image, const char* path, bool client) {
  printf("Loading \"%s\"...", path);
  Decoded d;
  if (client && g_images.count >= kMaxResources) {
    printf(" failed\n");
    return false;
  }
  if (!ReadPng(path, &d)) {
    printf(" failed\n");
    return false;
  }
  Image loaded{};
  bool ok = ConvertInto(d, &loaded);
  FreeDecoded(&d);
  if (!ok) {
    printf(" failed\n");
    return false;
  }
  *image = loaded;
  if (client) {
    void* buffer = image->pixels ? static_cast<void*>(image->pixels) : image->bytes;
    g_images.resources[g_images.count++] = Resource{buffer, kReleaseBuffer};
    if (image->bytes) printf(" (8bit)");
  }
  printf(" ok\n");
  return true;
}

void Release(const Resource& r) {
  // Only plain buffers are ever registered; the other kinds belong to objects that are released
  // by their owners.
  if (r.kind == kReleaseBuffer) free(r.buffer);
}

}  // namespace

bool LoadImage(Image* image, const char* path) { return Load(image, path, false); }

bool LoadClientImage(Image* image, const char* path) { return Load(image, path, true); }

void LoadFrames(Image* images, const char* base, int count) {
  char name[256];
  for (int i = 0; i < count; i++) {
    snprintf(name, sizeof(name), "%s%i.png", base, i);
    LoadClientImage(&images[i], name);
  }
}

void FreeResources() {
  for (int i = 0; i < g_images.count; i++) Release(g_images.resources[i]);
  g_images.count = 0;
}

int ResourceCount() { return g_images.count; }

void FreeImage(Image* image) {
  void* buffer = image->pixels ? static_cast<void*>(image->pixels) : image->bytes;
  if (buffer) {
    for (int i = 0; i < g_images.count; i++) {
      if (g_images.resources[i].buffer != buffer) continue;
      memmove(&g_images.resources[i], &g_images.resources[i + 1],
              sizeof(Resource) * (g_images.count - i - 1));
      g_images.count--;
      break;
    }
    free(buffer);
  }
  FreeRLE(image);
  *image = Image{};
}

bool IsLand(const Image& landmap, float x, float y) {
  if (!landmap.bytes || landmap.width != 1024 || landmap.height != 1024) return false;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  // Rounded values are whole numbers, so fmod is exact and brings them into int range; the mask
  // then wraps negatives as two's complement does.
  int column = static_cast<int>(std::fmod(std::nearbyint(x), 1024.0f)) & 1023;
  int row = static_cast<int>(std::fmod(std::nearbyint(y), 1024.0f)) & 1023;
  return landmap.bytes[row * 1024 + column] == 255;
}
