// Pictures: loading every PNG kind the game may meet (and failing cleanly on broken ones), the
// resource list, frame sequences, run-length rows, tiled drawing against a per-pixel reference,
// and the land test at the seams and for any float.
#include "platform/image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string TempPath(const std::string& name) {
  // The process id keeps the files of test runs that run at the same time apart. The path is
  // relative, so files land in the working directory.
  return "image_test_" + std::to_string(getpid()) + "_" + name;
}

// Writes a PNG with the given colour type and bit depth; samples are given per pixel, per channel,
// in the file's own sample size (bytes for 8 bits, big-endian pairs for 16, packed for < 8).
struct PngSpec {
  // bitDepth is per sample, and colorType takes libpng's PNG_COLOR_TYPE_ values.
  int width, height, colorType, bitDepth;
  std::vector<uint8_t> data;           // rows as libpng expects them, tightly packed
  std::vector<png_color> palette;      // for palette pictures
  // When true, the fixture is written with Adam7 interlacing, so the loaders must cope with a
  // multi-pass image.
  bool interlaced = false;
};

// Encodes the rows; false on a libpng error. Only this function calls setjmp.
bool EncodeFixture(png_structp png, png_infop info, FILE* f, const PngSpec& s, png_bytep* rows) {
  // libpng reports an error by jumping back here, where setjmp then returns nonzero and the
  // function returns false. Keeping setjmp in this small function keeps the caller's file and row
  // vector out of the jump's path.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Only palette pictures write a PLTE chunk; every other case has an empty palette.
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

bool WriteFixture(const std::string& path, const PngSpec& s) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // Null error callbacks leave libpng's default handler in place, which jumps to the point set in
  // EncodeFixture.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(s.height);
  // Rows are taken as equal length, so the row size is the data size over the height. For example,
  // the 4-bit palette case has 2 bytes over 1 row, giving 2 bytes per row.
  size_t rowBytes = s.data.size() / s.height;
  // libpng wants non-const row pointers, although writing only reads through them.
  for (int y = 0; y < s.height; y++) rows[y] = const_cast<uint8_t*>(s.data.data()) + y * rowBytes;
  bool ok = EncodeFixture(png, info, f, s, rows.data());
  // The structs are destroyed and the file is closed on both outcomes, so a failed fixture leaves
  // nothing open.
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return ok;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses stop this from parsing as a function declaration. A missing file yields
  // an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A 3 x 2 RGB picture whose middle top pixel is the colour key.
PngSpec Rgb3x2() {
  // Samples are R, G, B per pixel, row by row. The last pixel (200, 100, 50) is read back as
  // 0xC86432 in the frame test.
  return {3, 2, PNG_COLOR_TYPE_RGB, 8,
          {10, 20, 30, 64, 0, 64, 255, 0, 1,  //
           1, 2, 3, 4, 5, 6, 200, 100, 50},
          {}};
}

class ImageTest : public ::testing::Test {
 protected:
  // Every test starts and ends with an empty resource list, and TearDown removes every file made
  // through Fixture or Raw.
  void SetUp() override { FreeResources(); }
  void TearDown() override {
    FreeResources();
    for (const std::string& p : files_) std::remove(p.c_str());
  }
  std::string Fixture(const std::string& name, const PngSpec& spec) {
    std::string path = TempPath(name);
    // The path is recorded before writing, so a file from a failed write is still removed.
    files_.push_back(path);
    EXPECT_TRUE(WriteFixture(path, spec));
    return path;
  }
  std::string Raw(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = TempPath(name);
    files_.push_back(path);
    WriteFile(path, bytes);
    return path;
  }
  // Runs a loader and returns what it printed.
  template <typename F>
  std::string Console(F f) {
    // Flushing before capture keeps earlier buffered output out of the result, and flushing after
    // it makes sure everything the loader printed is included.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
  std::vector<std::string> files_;
};

TEST_F(ImageTest, EveryKindOfPngLoadsAsBytesOrColourWords) {
  struct Case {
    const char* name;
    PngSpec spec;
    bool single;                     // expect bytes (true) or pixels (false)
    std::vector<uint32_t> expected;  // per pixel: byte value or 0x00RRGGBB
  };
  std::vector<png_color> pal = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {9, 9, 9}};
  PngSpec interlaced = Rgb3x2();
  interlaced.interlaced = true;
  // Single-channel pictures load as one byte per pixel. Palette indices stay indices, sub-byte
  // samples are unpacked high bits first and not scaled (0xA0 gives 1, 0, 1, 0), 16-bit grey keeps
  // its high byte (0xABCD gives 0xAB), and grey with alpha drops the alpha. Colour pictures load
  // as 0x00RRGGBB words: 16-bit channels keep their high bytes, so 0x12FF, 0x3400 and 0x5680 give
  // 0x123456, and a pixel with alpha 0 becomes kTransparent.
  const Case cases[] = {
      {"palette", {2, 2, PNG_COLOR_TYPE_PALETTE, 8, {3, 1, 0, 2}, pal}, true, {3, 1, 0, 2}},
      {"palette4bit", {3, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x31, 0x20}, pal}, true, {3, 1, 2}},
      {"grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {255, 7}, {}}, true, {255, 7}},
      {"grey1bit", {4, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}, {}}, true, {1, 0, 1, 0}},
      {"grey16", {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0xAB, 0xCD, 0x01, 0x02}, {}}, true, {0xAB, 0x01}},
      {"greyalpha", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {200, 0, 17, 255}, {}}, true, {200, 17}},
      {"rgb", Rgb3x2(), false, {0x0A141E, 0x400040, 0xFF0001, 0x010203, 0x040506, 0xC86432}},
      {"rgbinterlaced", interlaced, false, {0x0A141E, 0x400040, 0xFF0001, 0x010203, 0x040506, 0xC86432}},
      {"rgba", {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {64, 0, 64, 0, 1, 2, 3, 255}, {}}, false,
       {kTransparent, 0x010203}},
      {"rgb16", {1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0xFF, 0x34, 0x00, 0x56, 0x80}, {}}, false,
       {0x123456}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Fixture(std::string(c.name) + ".png", c.spec);
    Image server{}, client{};
    std::string serverOut = Console([&] { EXPECT_TRUE(LoadImage(&server, path.c_str())); });
    std::string clientOut = Console([&] { EXPECT_TRUE(LoadClientImage(&client, path.c_str())); });
    EXPECT_EQ(serverOut, "Loading \"" + path + "\"... ok\n");
    // Both loaders print the same line, except that the client marks a single-byte picture with "
    // (8bit)".
    EXPECT_EQ(clientOut, "Loading \"" + path + "\"..." + (c.single ? " (8bit)" : "") + " ok\n");
    for (Image* im : {&server, &client}) {
      ASSERT_EQ(im->width * im->height, int(c.expected.size()));
      EXPECT_EQ(im->width, c.spec.width);
      // Loading never builds run-length rows; BuildRLE does that as a separate step.
      EXPECT_EQ(im->runs, nullptr);
      ASSERT_EQ(im->bytes != nullptr, c.single);
      ASSERT_EQ(im->pixels != nullptr, !c.single);
      for (size_t i = 0; i < c.expected.size(); i++)
        EXPECT_EQ(c.single ? uint32_t(im->bytes[i]) : im->pixels[i], c.expected[i]) << "pixel " << i;
    }
    FreeImage(&server);  // the server frees its own; the client's goes with FreeResources
  }
  // Each case leaves exactly one registered image, the client's, because the server's was freed in
  // the loop.
  EXPECT_EQ(ResourceCount(), int(sizeof(cases) / sizeof(cases[0])));
}

TEST_F(ImageTest, BrokenFilesFailCleanlyAndLeaveTheImageAlone) {
  std::string good = Fixture("good.png", Rgb3x2());
  std::vector<uint8_t> bytes = ReadFile(good);
  ASSERT_GT(bytes.size(), 60u);

  // Cutting off the last 20 bytes removes the end chunk and the tail of the data chunk before it.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + bytes.size() - 20);
  // The 12 bytes are the 8-byte signature and the header chunk's length field; the file stops
  // before the chunk type.
  std::vector<uint8_t> headerOnly(bytes.begin(), bytes.begin() + 12);
  std::vector<uint8_t> badCrc = bytes;
  badCrc[bytes.size() - 20] ^= 0x5A;  // inside the image data
  // A valid header chunk (correct CRC) that claims 100000 x 100000 pixels.
  std::vector<uint8_t> huge(bytes.begin(), bytes.begin() + 33);
  // These 17 bytes are the chunk type followed by its 13 data bytes, which is exactly what the PNG
  // CRC covers. The size fields are big-endian.
  uint8_t ihdr[17] = {'I', 'H', 'D', 'R', 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 2, 0, 0, 0};
  uint32_t crc = uint32_t(crc32(0, ihdr, 17));
  for (int i = 0; i < 17; i++) huge[12 + i] = ihdr[i];
  // The CRC follows the data big-endian at bytes 29 to 32, where the signature and the header
  // chunk end at byte 33.
  huge[29] = uint8_t(crc >> 24), huge[30] = uint8_t(crc >> 16), huge[31] = uint8_t(crc >> 8);
  huge[32] = uint8_t(crc);
  // The rest of the original file follows unchanged, so only the claimed size is wrong.
  huge.insert(huge.end(), bytes.begin() + 33, bytes.end());

  // Every failure, from a missing file to a valid header that claims an absurd size, must print
  // the same line for both loaders.
  const std::pair<const char*, std::string> cases[] = {
      {"missing", TempPath("does_not_exist.png")},
      {"not a png", Raw("text.png", {'h', 'e', 'l', 'l', 'o', '\n'})},
      {"empty", Raw("empty.png", {})},
      {"truncated", Raw("truncated.png", truncated)},
      {"header only", Raw("header.png", headerOnly)},
      {"corrupt", Raw("corrupt.png", badCrc)},
      {"absurd size", Raw("huge.png", huge)},
  };
  for (const auto& [what, path] : cases) {
    SCOPED_TRACE(what);
    for (bool client : {false, true}) {
      uint32_t sentinel = 7;
      // The odd size and the sentinel pixel pointer expose any write a failed load makes. All
      // three fields, and the null bytes pointer, must come back unchanged.
      Image image{5, 6, &sentinel, nullptr, nullptr};
      std::string out = Console([&] {
        EXPECT_FALSE(client ? LoadClientImage(&image, path.c_str()) : LoadImage(&image, path.c_str()));
      });
      EXPECT_EQ(out, "Loading \"" + path + "\"... failed\n");
      EXPECT_EQ(image.width, 5);
      EXPECT_EQ(image.height, 6);
      EXPECT_EQ(image.pixels, &sentinel);
      EXPECT_EQ(image.bytes, nullptr);
    }
  }
  EXPECT_EQ(ResourceCount(), 0);  // leaks would show under AddressSanitizer
}

TEST_F(ImageTest, ResourceListFreesInOrderRefusesBeyondItsRoomAndForgetsFreedImages) {
  std::string path = Fixture("one.png", {1, 1, PNG_COLOR_TYPE_GRAY, 8, {255}, {}});
  // The vector has one slot more than the list holds, so the last load has no room.
  std::vector<Image> images(kMaxResources + 1);
  Console([&] {
    // Each client load registers its image, filling the list up to kMaxResources.
    for (int i = 0; i < kMaxResources; i++) EXPECT_TRUE(LoadClientImage(&images[i], path.c_str()));
  });
  EXPECT_EQ(ResourceCount(), kMaxResources);
  // With the list full, the load fails with the same line as a broken file and leaves the image
  // empty.
  std::string out = Console([&] { EXPECT_FALSE(LoadClientImage(&images[kMaxResources], path.c_str())); });
  EXPECT_EQ(out, "Loading \"" + path + "\"... failed\n");
  EXPECT_EQ(images[kMaxResources].bytes, nullptr);

  FreeImage(&images[3]);  // unregisters, so FreeResources will not free it twice
  EXPECT_EQ(images[3].bytes, nullptr);
  // FreeImage clears the width as well as the pointer.
  EXPECT_EQ(images[3].width, 0);
  EXPECT_EQ(ResourceCount(), kMaxResources - 1);
  // Freeing one image made room again, so the same load that failed before now succeeds.
  Console([&] { EXPECT_TRUE(LoadClientImage(&images[kMaxResources], path.c_str())); });
  FreeResources();
  EXPECT_EQ(ResourceCount(), 0);
}

TEST_F(ImageTest, LoadFramesNamesNumberedFilesAndKeepsMissingOnesEmpty) {
  std::string base = TempPath("frame");
  // Frames 0 and 2 exist and frame 1 does not, which shows that a gap does not stop the sequence.
  for (int i : {0, 2}) {
    std::string path = base + std::to_string(i) + ".png";
    files_.push_back(path);
    ASSERT_TRUE(WriteFixture(path, Rgb3x2()));
  }
  Image frames[3] = {};
  // A count of zero loads nothing and prints nothing.
  EXPECT_EQ(Console([&] { LoadFrames(frames, base.c_str(), 0); }), "");
  EXPECT_EQ(frames[0].pixels, nullptr);
  // Each index below the count is tried as the base name followed by the index and .png.
  std::string out = Console([&] { LoadFrames(frames, base.c_str(), 3); });
  EXPECT_EQ(out, "Loading \"" + base + "0.png\"... ok\nLoading \"" + base + "1.png\"... failed\n" +
                     "Loading \"" + base + "2.png\"... ok\n");
  EXPECT_EQ(frames[0].width, 3);
  EXPECT_EQ(frames[1].width, 0);
  EXPECT_EQ(frames[1].pixels, nullptr);
  EXPECT_EQ(frames[2].pixels[5], 0xC86432u);
  // The missing frame registers nothing, so only two images are on the list.
  EXPECT_EQ(ResourceCount(), 2);
}

// --- run-length rows ---

constexpr uint32_t K = kTransparent;

// Makes a colour image that owns a copy of the given pixels.
Image MakeColour(int w, int h, const std::vector<uint32_t>& px) {
  // The buffer is sized at 4 bytes per 32-bit pixel.
  Image im{w, h, static_cast<uint32_t*>(malloc(px.size() * 4)), nullptr, nullptr};
  std::copy(px.begin(), px.end(), im.pixels);
  return im;
}

std::vector<uint32_t> RowWords(const Image& im, int y) {
  // The words of one row are collected up to and including kRunEnd; the row must end with it for
  // the loop to stop.
  std::vector<uint32_t> words;
  for (size_t i = 0;; i++) {
    words.push_back(im.runs[y][i]);
    if (im.runs[y][i] == kRunEnd) return words;
  }
}

TEST_F(ImageTest, BuildRLEWritesTheDocumentedWords) {
  const uint32_t A = 0x112233, B = 0x445566;
  struct Case {
    const char* name;
    std::vector<uint32_t> row;
    std::vector<uint32_t> words;
  };
  // A row alternates skip and copy words and always starts with a skip, so an opaque first pixel
  // gives kRunSkip + 0. Each copy word is followed by its pixels, and a trailing transparent
  // stretch is still written as a skip before kRunEnd. Only the exact key value counts as
  // transparent: changing one channel by one makes a pixel opaque.
  const Case cases[] = {
      {"opaque first", {A, K, K}, {kRunSkip, kRunCopy + 1, A, kRunSkip + 2, kRunEnd}},
      {"all transparent", {K, K, K, K}, {kRunSkip + 4, kRunEnd}},
      {"all opaque", {A, B, A}, {kRunSkip, kRunCopy + 3, A, B, A, kRunEnd}},
      {"mixed", {K, A, B, K, K, B}, {kRunSkip + 1, kRunCopy + 2, A, B, kRunSkip + 2, kRunCopy + 1, B, kRunEnd}},
      {"near key colours are opaque", {0x400041, 0x410040}, {kRunSkip, kRunCopy + 2, 0x400041, 0x410040, kRunEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im = MakeColour(int(c.row.size()), 1, c.row);
    // BuildRLE reports its progress on the console, which doubles as a success check.
    EXPECT_EQ(Console([&] { BuildRLE(&im); }), "Build RLE... done\n");
    ASSERT_NE(im.runs, nullptr);
    EXPECT_EQ(RowWords(im, 0), c.words);
    FreeImage(&im);
  }
}

// Decodes a run-length row back into pixels (K for skipped ones), checking the word grammar.
std::vector<uint32_t> DecodeRow(const uint32_t* words) {
  std::vector<uint32_t> out;
  size_t i = 0;
  // The grammar alternates and starts with a skip, and every copy must carry at least one pixel.
  bool expectSkip = true;
  while (words[i] != kRunEnd) {
    // The low bits of a word hold the run length and the high bits hold its kind.
    uint32_t n = words[i] & kRunLengthMask;
    if (expectSkip) {
      EXPECT_EQ(words[i] & ~kRunLengthMask, kRunSkip);
      out.insert(out.end(), n, K);
      i++;
    } else {
      EXPECT_EQ(words[i] & ~kRunLengthMask, kRunCopy);
      EXPECT_GT(n, 0u);
      out.insert(out.end(), words + i + 1, words + i + 1 + n);
      i += 1 + n;
    }
    expectSkip = !expectSkip;
  }
  return out;
}

TEST_F(ImageTest, BuildRLERoundTripsLongRowsOfEveryShape) {
  // Widths around the doubling points, and every pattern that ends a row in either run kind.
  std::mt19937 rng(5);
  for (int w : {1, 2, 13, 14, 15, 16, 17, 29, 30, 61, 62, 125, 126, 300, 1024}) {
    for (int pattern = 0; pattern < 4; pattern++) {
      std::vector<uint32_t> px(w);
      for (int x = 0; x < w; x++) {
        // Pattern 0 is opaque on even columns, 1 on odd columns, 2 everywhere, and 3 at random
        // with about one pixel in three opaque.
        bool opaque = pattern == 0 ? (x & 1) == 0 : pattern == 1 ? (x & 1) == 1 : pattern == 2 ? true
                                                                                              : rng() % 3 == 0;
        px[x] = opaque ? (rng() & 0xFFFFFF) | 1 : K;
      }
      Image im = MakeColour(w, 1, px);
      Console([&] { BuildRLE(&im); });
      ASSERT_NE(im.runs, nullptr);
      EXPECT_EQ(DecodeRow(im.runs[0]), px) << "width " << w << " pattern " << pattern;
      FreeImage(&im);
    }
  }
}

TEST_F(ImageTest, BuildRLERefusesPicturesWithoutColourPixels) {
  uint8_t bytes[4] = {};
  Image grey{2, 2, nullptr, bytes, nullptr};
  Image empty{};
  // Grey byte pictures and empty ones have no colour words, so BuildRLE leaves runs null.
  EXPECT_EQ(Console([&] { BuildRLE(&grey); }), "Build RLE... failed\n");
  EXPECT_EQ(Console([&] { BuildRLE(&empty); }), "Build RLE... failed\n");
  EXPECT_EQ(grey.runs, nullptr);
  uint32_t frame[kFrameWidth * kFrameHeight] = {};
  // DrawRLE on an image without runs must leave the frame untouched.
  DrawRLE(empty, 3, 4, frame);  // draws nothing, does not crash
  EXPECT_EQ(frame[0], 0u);
}

// The plain per-pixel form of DrawRLE.
void DrawReference(const Image& im, int camX, int camY, uint32_t* frame) {
  for (int sy = 0; sy < kFrameHeight; sy++)
    for (int sx = 0; sx < kFrameWidth; sx++) {
      // Widening to long long keeps sx + camX from overflowing at INT_MAX. The double modulo turns
      // a negative remainder non-negative: with sx 0, camX -1 and width 8, -1 % 8 is -1, and
      // adding 8 then taking % 8 gives 7.
      long long u = ((static_cast<long long>(sx) + camX) % im.width + im.width) % im.width;
      long long v = ((static_cast<long long>(sy) + camY) % im.height + im.height) % im.height;
      uint32_t p = im.pixels[v * im.width + u];
      // Transparent pixels leave the frame as it was.
      if (p != K) frame[sy * kFrameWidth + sx] = p;
    }
}

TEST_F(ImageTest, DrawRLEMatchesThePerPixelReferenceForManyCameras) {
  std::mt19937 rng(11);
  struct Size {
    int w, h;
  };
  // Power-of-two layers as the game uses them, plus sizes wider than the frame, single pixels
  // and sizes that are not powers of two.
  for (Size s : {Size{1, 1}, Size{16, 8}, Size{64, 64}, Size{512, 256}, Size{1, 7}, Size{24, 10}, Size{400, 3}}) {
    std::vector<uint32_t> px(size_t(s.w) * s.h);
    for (uint32_t& p : px) p = rng() % 3 == 0 ? K : (rng() & 0xFFFFFF) | 0x010000;
    Image im = MakeColour(s.w, s.h, px);
    Console([&] { BuildRLE(&im); });
    // The cameras include the ends of int, where adding a screen offset would overflow an int.
    std::vector<int> cams = {0, -1, 1, 7, -300, 319, 320, 1023, 1024, -1025, 123456, INT_MAX, INT_MIN};
    for (int i = 0; i < 20; i++) cams.push_back(int(rng()));
    for (size_t i = 0; i < cams.size(); i++) {
      // Pairing each x with a shifted index gives varied x/y pairs without a full cross product.
      int cx = cams[i], cy = cams[(i * 7 + 3) % cams.size()];
      std::vector<uint32_t> got(kFrameWidth * kFrameHeight), want;
      // The frame is prefilled with a varied pattern, so a transparent pixel drawn by mistake or
      // an opaque pixel missed shows up as a difference.
      for (size_t k = 0; k < got.size(); k++) got[k] = uint32_t(k) * 2654435761u & 0xFFFFFF;
      want = got;
      DrawRLE(im, cx, cy, got.data());
      DrawReference(im, cx, cy, want.data());
      ASSERT_EQ(got, want) << s.w << "x" << s.h << " camera " << cx << "," << cy;
    }
    FreeImage(&im);
  }
}

TEST_F(ImageTest, DrawRLEWithCameraMinusOneShowsTheLastColumnAndRowAtTheCorner) {
  const int w = 8, h = 4;
  std::vector<uint32_t> px(w * h, K);
  px[(h - 1) * w + (w - 1)] = 0xABCDEF;  // bottom-right corner
  px[0] = 0x123456;                      // top-left
  Image im = MakeColour(w, h, px);
  Console([&] { BuildRLE(&im); });
  std::vector<uint32_t> frame(kFrameWidth * kFrameHeight, 0);
  // Camera -1 puts image column w-1 and row h-1 at screen 0. The corner pixel therefore lands at
  // the frame's corner, and pixel (0, 0) lands one step in on both axes.
  DrawRLE(im, -1, -1, frame.data());
  EXPECT_EQ(frame[0], 0xABCDEFu);
  EXPECT_EQ(frame[kFrameWidth + 1], 0x123456u);
  EXPECT_EQ(frame[1], 0u);  // transparent: left as it was
  EXPECT_EQ(frame[4 * kFrameWidth + 8], 0xABCDEFu);  // the tile repeats
  FreeImage(&im);
}

// --- the land test ---

TEST_F(ImageTest, LandTestRoundsAndWrapsAnyFloat) {
  // The map is 1024 x 1024 bytes, the size the land test accepts; a 512 x 512 map is refused
  // below.
  std::vector<uint8_t> bytes(1024 * 1024, 0);
  auto mark = [&](int col, int row) { bytes[row * 1024 + col] = 255; };
  mark(1021, 5);
  mark(0, 0);
  mark(2, 1022);
  mark(512, 512);
  mark(1023, 1023);
  bytes[3 * 1024 + 3] = 254;  // only 255 is land
  Image map{1024, 1024, nullptr, bytes.data(), nullptr};
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y;
    bool land;
  };
  const Case cases[] = {
      {-3, 5, true},             // column 1021
      {1021.4f, 5, true},        {1020.5f, 5, false},  // ties go to even: 1020
      {1021.5f, 5, false},       // 1022
      {1023.5f, 0, true},        // 1024 wraps to column 0
      {0.5f, -0.5f, true},       // both round to 0
      {-0.6f, -0.6f, true},      // -1 wraps to 1023
      {1.5f, -1.5f, true},       // column 2, row -2 = 1022
      {2, 1022, true},           {3, 3, false},
      {1e9f, 1e9f, true},        // 1000000000 mod 1024 = 512
      {3e9f, -3e9f, true},       // 512 both ways
      {-1e30f, 7, false},        {1e30f, 1e30f, true},  // 1e30 is a multiple of 1024
      {nan, 0, false},           {0, nan, false},
      {inf, 0, false},           {0, -inf, false},
      {-2048, -1024, true},      // (0, 0)
  };
  // The cases expect each coordinate to be rounded to the nearest integer with ties to even,
  // wrapped modulo 1024, and counted as land only when its byte is 255. NaN and infinity never
  // count as land.
  for (const Case& c : cases) EXPECT_EQ(IsLand(map, c.x, c.y), c.land) << c.x << ", " << c.y;

  Image empty{};
  EXPECT_FALSE(IsLand(empty, 0, 0));
  Image wrongSize{512, 512, nullptr, bytes.data(), nullptr};
  // The 512 x 512 map is refused even though its byte at (0, 0) is 255.
  EXPECT_FALSE(IsLand(wrongSize, 0, 0));
}

}  // namespace
