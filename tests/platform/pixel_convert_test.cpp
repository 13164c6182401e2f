// The eight row converters on the pixels that show their faults (channel order, top byte,
// 5- and 6-bit truncation), their choice by bit count and masks, and refusal of other layouts.
#include "platform/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One converter case: bytes is the size of an output pixel, pixel the source value with red in
// bits 16 to 23, green 8 to 15 and blue 0 to 7.
struct PixelCase {
  const char* name;
  fbconvert convert;
  int bytes;
  uint32_t pixel;
  std::vector<uint8_t> want;  // destination bytes in memory order
};

// 16-bit results are words stored little-endian.
std::vector<uint8_t> W16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// Splits a 32-bit value into little-endian bytes, matching how 32-bit results are stored.
std::vector<uint8_t> W32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Truncation example for rgb565: 0xF7FBF7 keeps F7>>3 = 0x1E, FB>>2 = 0x3E, F7>>3 = 0x1E, giving
// 0xF000 | 0x7C0 | 0x1E = 0xF7DE. For bgr555, 0xF70FF7 gives blue 0x1E<<10, green 1<<5 and red
// 0x1E.
TEST(PixelConvert, EachConverterOnPixelsThatShowItsFaults) {
  const PixelCase cases[] = {
      {"xrgb8888 white", fbconvert_xrgb8888, 4, 0x00FFFFFF, W32(0x00FFFFFF)},
      {"xrgb8888 keeps top byte", fbconvert_xrgb8888, 4, 0x12345678, W32(0x12345678)},
      {"xbgr8888 red", fbconvert_xbgr8888, 4, 0x00FF0000, W32(0x000000FF)},
      {"xbgr8888 blue", fbconvert_xbgr8888, 4, 0x000000FF, W32(0x00FF0000)},
      {"xbgr8888 drops top byte", fbconvert_xbgr8888, 4, 0x12345678, W32(0x00785634)},
      {"bgr24 mixed", fbconvert_bgr24, 3, 0x00112233, {0x33, 0x22, 0x11}},
      {"bgr24 red", fbconvert_bgr24, 3, 0xAAFF0000, {0x00, 0x00, 0xFF}},
      {"rgb24 mixed", fbconvert_rgb24, 3, 0x00112233, {0x11, 0x22, 0x33}},
      {"rgb24 blue", fbconvert_rgb24, 3, 0xAA0000FF, {0x00, 0x00, 0xFF}},
      {"rgb565 white", fbconvert_rgb565, 2, 0x00FFFFFF, W16(0xFFFF)},
      {"rgb565 red", fbconvert_rgb565, 2, 0x00FF0000, W16(0xF800)},
      {"rgb565 green", fbconvert_rgb565, 2, 0x0000FF00, W16(0x07E0)},
      {"rgb565 blue", fbconvert_rgb565, 2, 0x000000FF, W16(0x001F)},
      {"rgb565 truncates", fbconvert_rgb565, 2, 0x00F7FBF7, W16(0xF7DE)},
      {"rgb565 below one step", fbconvert_rgb565, 2, 0x00070307, W16(0x0000)},
      {"rgb565 one step each", fbconvert_rgb565, 2, 0x00080408, W16(0x0821)},
      {"rgb565 top byte dropped", fbconvert_rgb565, 2, 0xFF000000, W16(0x0000)},
      {"bgr565 white", fbconvert_bgr565, 2, 0x00FFFFFF, W16(0xFFFF)},
      {"bgr565 red", fbconvert_bgr565, 2, 0x00FF0000, W16(0x001F)},
      {"bgr565 green", fbconvert_bgr565, 2, 0x0000FF00, W16(0x07E0)},
      {"bgr565 blue", fbconvert_bgr565, 2, 0x000000FF, W16(0xF800)},
      {"bgr565 one step red, green", fbconvert_bgr565, 2, 0x00080400, W16(0x0021)},
      {"rgb555 white", fbconvert_rgb555, 2, 0x00FFFFFF, W16(0x7FFF)},
      {"rgb555 red", fbconvert_rgb555, 2, 0x00FF0000, W16(0x7C00)},
      {"rgb555 green", fbconvert_rgb555, 2, 0x0000FF00, W16(0x03E0)},
      {"rgb555 blue", fbconvert_rgb555, 2, 0x000000FF, W16(0x001F)},
      {"rgb555 green is 5 bits", fbconvert_rgb555, 2, 0x00000400, W16(0x0000)},
      {"rgb555 green one step", fbconvert_rgb555, 2, 0x00000800, W16(0x0020)},
      {"rgb555 bit 15 stays clear", fbconvert_rgb555, 2, 0xFFFFFFFF, W16(0x7FFF)},
      {"bgr555 white", fbconvert_bgr555, 2, 0x00FFFFFF, W16(0x7FFF)},
      {"bgr555 red", fbconvert_bgr555, 2, 0x00FF0000, W16(0x001F)},
      {"bgr555 green", fbconvert_bgr555, 2, 0x0000FF00, W16(0x03E0)},
      {"bgr555 blue", fbconvert_bgr555, 2, 0x000000FF, W16(0x7C00)},
      {"bgr555 truncates", fbconvert_bgr555, 2, 0x00F70FF7, W16(0x7820 | 0x1E)},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Three pixels, the middle one under test, with guard bytes after the row: a converter must
    // write exactly count pixels of its size in order.
    uint32_t row[3] = {0, c.pixel, 0x00FFFFFF};
    // The output is prefilled with 0xCD, so any byte left at 0xCD in the checked range was not
    // written.
    std::vector<uint8_t> out(3 * c.bytes + 8, 0xCD);
    c.convert(row, out.data(), 3);
    std::vector<uint8_t> middle(out.begin() + c.bytes, out.begin() + 2 * c.bytes);
    EXPECT_EQ(middle, c.want);
    // The first source pixel is 0, which every layout stores as all-zero bytes.
    for (int i = 0; i < c.bytes; ++i) EXPECT_EQ(out[i], 0) << "black first pixel, byte " << i;
    for (int i = 3 * c.bytes; i < 3 * c.bytes + 8; ++i) EXPECT_EQ(out[i], 0xCD) << "wrote past the row";
  }
}

// fbpickconverter must match both the bit count and the exact masks; masks valid at one depth but
// given with another, such as 24-bit masks with 16 bits, must yield nullptr.
TEST(PixelConvert, PickMatchesExactlyTheEightLayouts) {
  struct Pick {
    int bits;
    uint32_t r, g, b;
    fbconvert want;
  };
  const Pick picks[] = {
      {32, 0xFF0000, 0xFF00, 0xFF, fbconvert_xrgb8888},
      {32, 0xFF, 0xFF00, 0xFF0000, fbconvert_xbgr8888},
      {24, 0xFF0000, 0xFF00, 0xFF, fbconvert_bgr24},
      {24, 0xFF, 0xFF00, 0xFF0000, fbconvert_rgb24},
      {16, 0xF800, 0x7E0, 0x1F, fbconvert_rgb565},
      {16, 0x1F, 0x7E0, 0xF800, fbconvert_bgr565},
      {16, 0x7C00, 0x3E0, 0x1F, fbconvert_rgb555},
      {16, 0x1F, 0x3E0, 0x7C00, fbconvert_bgr555},
      // Outside the table: palettes, other depths, other channel layouts.
      {8, 0, 0, 0, nullptr},
      {8, 0xE0, 0x1C, 0x03, nullptr},
      {16, 0x0F00, 0x00F0, 0x000F, nullptr},
      {32, 0x3FF00000, 0xFFC00, 0x3FF, nullptr},
      {32, 0xFF0000, 0xFF, 0xFF00, nullptr},
      {32, 0xF800, 0x7E0, 0x1F, nullptr},
      {16, 0xFF0000, 0xFF00, 0xFF, nullptr},
      {24, 0xFF000000, 0xFF0000, 0xFF00, nullptr},
      {0, 0xFF0000, 0xFF00, 0xFF, nullptr},
  };
  for (const Pick& p : picks) {
    EXPECT_EQ(fbpickconverter(p.bits, p.r, p.g, p.b), p.want)
        << p.bits << " bits " << std::hex << p.r << "/" << p.g << "/" << p.b;
  }
}

TEST(PixelConvert, WholeRowsOfEveryConverterAgreeWithTheirSinglePixelResults) {
  // A long row through each converter gives, pixel by pixel, what the converter gives for that
  // pixel alone (catches faults that depend on the position in the row).
  const fbconvert all[] = {fbconvert_xrgb8888, fbconvert_xbgr8888, fbconvert_bgr24, fbconvert_rgb24,
                           fbconvert_rgb565,   fbconvert_bgr565,   fbconvert_rgb555, fbconvert_bgr555};
  const int sizes[] = {4, 4, 3, 3, 2, 2, 2, 2};
  // Row values come from a multiplicative spread of the index, with the top byte cleared so all
  // three channels vary.
  std::vector<uint32_t> row(641);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFF;
  for (int k = 0; k < 8; ++k) {
    std::vector<uint8_t> whole(row.size() * sizes[k]);
    all[k](row.data(), whole.data(), static_cast<int>(row.size()));
    for (size_t i = 0; i < row.size(); ++i) {
      // Four bytes hold one pixel of any converter, the largest being 4 bytes.
      uint8_t one[4];
      all[k](&row[i], one, 1);
      ASSERT_EQ(memcmp(one, &whole[i * sizes[k]], sizes[k]), 0) << "converter " << k << " pixel " << i;
    }
  }
}

}  // namespace
