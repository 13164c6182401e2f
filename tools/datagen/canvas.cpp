// Canvas output as PNG (8-bit grey or RGB, no time stamp, fixed zlib level) and colour helpers.
#include "tools/datagen/art.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace art {

namespace {

// libpng calls this on an error; it prints the message and long-jumps back to the setjmp in
// Encode, so it never returns normally.
void PngError(png_structp png, png_const_charp msg) {
  fprintf(stderr, "datagen: libpng: %s\n", msg);
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Encodes all rows; false on a libpng error. The rows live in the caller.
bool Encode(png_structp png, png_infop info, FILE* file, const Canvas& c,
            std::vector<png_bytep>& rows) {
  // An error in any later libpng call comes back here with a nonzero value, and Encode then
  // returns false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // The compression level is fixed so the same canvas always gives the same bytes.
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, c.width, c.height, 8, c.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(const Canvas& c, const std::string& path) {
  int channels = c.grey ? 1 : 3;
  std::vector<uint8_t> data(size_t(c.width) * c.height * channels);
  for (size_t i = 0; i < c.px.size(); i++) {
    uint32_t p = c.px[i];
    if (c.grey) {
      // Grey values above 255 are clamped to 255.
      data[i] = uint8_t(p > 255 ? 255 : p);
    } else {
      // Bytes are taken from 0x00RRGGBB in R, G, B order, and the top byte is dropped.
      data[i * 3] = uint8_t(p >> 16);
      data[i * 3 + 1] = uint8_t(p >> 8);
      data[i * 3 + 2] = uint8_t(p);
    }
  }
  std::vector<png_bytep> rows(c.height);
  // The row pointers point into data, which must stay alive until Encode has finished.
  for (int y = 0; y < c.height; y++) rows[y] = data.data() + size_t(y) * c.width * channels;

  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    fprintf(stderr, "datagen: cannot write \"%s\"\n", path.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && Encode(png, info, file, c, rows);
  // This frees png and info together; when info could not be made, it passes null.
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  // The file is closed even after an encode error, and a failed close also counts as a failure.
  ok = (fclose(file) == 0) && ok;
  if (!ok) {
    fprintf(stderr, "datagen: failed to write \"%s\"\n", path.c_str());
    // The partly written file is deleted so no broken PNG is left behind.
    remove(path.c_str());
  }
  return ok;
}

// t is clamped to 0..1. Mixing red 0 and 255 at t = 0.5 gives 127.5 + 0.5, which truncates to 128.
uint32_t Mix(uint32_t a, uint32_t b, float t) {
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  return Rgb(int(R(a) + (R(b) - R(a)) * t + 0.5f), int(G(a) + (G(b) - G(a)) * t + 0.5f),
             int(B(a) + (B(b) - B(a)) * t + 0.5f));
}

// Rgb clamps each channel, so with f > 1 a bright channel stops at 255.
uint32_t Shade(uint32_t c, float f) {
  return Rgb(int(R(c) * f + 0.5f), int(G(c) * f + 0.5f), int(B(c) * f + 0.5f));
}

}  // namespace art
