// Checks of the generated picture set in data/: every file the client loads, with the kinds,
// sizes and frame counts the game relies on; a land map worth playing on (islands, channels,
// coasts across the edges, open water where boats spawn and power-ups appear); layers that match
// the land and tile seamlessly; readable font; radar pieces in place; a reproducible generator.
#include "platform/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Loads data/<name> with the server's loader (quietly); the test owns the buffer.
struct Loaded {
  Image im{};
  bool ok = false;
  explicit Loaded(const std::string& name) {
    std::string path = "data/" + name;
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    ok = LoadImage(&im, path.c_str());
    fflush(stdout);
    ::testing::internal::GetCapturedStdout();
  }
  ~Loaded() { FreeImage(&im); }
  uint32_t px(int x, int y) const { return im.pixels[size_t(y) * im.width + x]; }
  uint8_t byte(int x, int y) const { return im.bytes[size_t(y) * im.width + x]; }
};

bool PowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

constexpr int N = 1024;

bool Land(const Loaded& map, int x, int y) { return map.byte(x & (N - 1), y & (N - 1)) == 255; }

// Sizes of the land masses, 4-connected across the wrapping edges.
std::vector<int> Islands(const Loaded& map) {
  std::vector<uint8_t> seen(N * N, 0);
  std::vector<int> sizes, stack;
  for (int start = 0; start < N * N; start++) {
    if (seen[start] || map.im.bytes[start] != 255) continue;
    int size = 0;
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      int i = stack.back();
      stack.pop_back();
      size++;
      int x = i % N, y = i / N;
      const int next[4] = {y * N + ((x + 1) & (N - 1)), y * N + ((x - 1) & (N - 1)),
                           ((y + 1) & (N - 1)) * N + x, ((y - 1) & (N - 1)) * N + x};
      for (int j : next)
        if (!seen[j] && map.im.bytes[j] == 255) {
          seen[j] = 1;
          stack.push_back(j);
        }
    }
    sizes.push_back(size);
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// True when no land lies within radius r of (cx, cy).
bool OpenWater(const Loaded& map, int cx, int cy, int r) {
  for (int dy = -r; dy <= r; dy++)
    for (int dx = -r; dx <= r; dx++)
      if (dx * dx + dy * dy <= r * r && Land(map, cx + dx, cy + dy)) return false;
  return true;
}

// Steps from (x, y) in direction (dx, dy) until land, at most `limit` steps; limit + 1 if none.
int StepsToLand(const Loaded& map, int x, int y, int dx, int dy, int limit) {
  for (int k = 1; k <= limit; k++)
    if (Land(map, x + k * dx, y + k * dy)) return k;
  return limit + 1;
}

TEST(Pictures, EveryPictureTheClientLoadsIsThereWithItsKindAndFrameCount) {
  struct Sequence {
    const char* base;
    int count;
  };
  const Sequence sequences[] = {{"b", 3},      {"p", 3},       {"s", 5},      {"x", 13},
                                {"pof", 6},    {"trophy", 4},  {"powerup", 4}};
  for (const Sequence& s : sequences) {
    for (int i = 0; i < s.count; i++) {
      std::string name = std::string(s.base) + std::to_string(i) + ".png";
      Loaded l(name);
      EXPECT_TRUE(l.ok) << name;
      EXPECT_NE(l.im.pixels, nullptr) << name << " must be colour";
    }
    EXPECT_FALSE(Exists("data/" + std::string(s.base) + std::to_string(s.count) + ".png"))
        << s.base << " has more frames than the game loads";
  }
  struct Single {
    const char* name;
    bool grey;
    int width, height;  // 0: any
  };
  const Single singles[] = {
      {"waterbase.png", false, 0, 0}, {"landmap.png", true, 1024, 1024}, {"landgfx.png", false, 0, 0},
      {"overlaygfx.png", false, 0, 0}, {"wavefield.png", true, 0, 0},     {"shimmer.png", true, 0, 0},
      {"font.png", false, 0, 0},       {"heart.png", false, 0, 0},        {"trophyshadow.png", false, 0, 0},
      {"checker1.png", false, 64, 64}, {"checker2.png", false, 32, 32},   {"radarcasing.png", false, 0, 0},
      {"radarmap.png", false, 256, 256},
  };
  for (const Single& s : singles) {
    Loaded l(s.name);
    ASSERT_TRUE(l.ok) << s.name;
    EXPECT_EQ(l.im.bytes != nullptr, s.grey) << s.name;
    if (s.width) { EXPECT_EQ(l.im.width, s.width) << s.name; }
    if (s.height) { EXPECT_EQ(l.im.height, s.height) << s.name; }
  }
  // The tiled layers wrap by masking.
  for (const char* name : {"waterbase.png", "wavefield.png", "shimmer.png", "landgfx.png", "overlaygfx.png"}) {
    Loaded l(name);
    EXPECT_TRUE(PowerOfTwo(l.im.width) && PowerOfTwo(l.im.height)) << name;
  }
}

TEST(Pictures, LandMapIsASeaWorthPlayingOn) {
  Loaded map("landmap.png");
  ASSERT_TRUE(map.ok);
  ASSERT_EQ(map.im.width, N);
  long land = 0;
  for (int i = 0; i < N * N; i++) land += map.im.bytes[i] == 255;
  EXPECT_GT(land, N * N / 10) << "too little land";
  EXPECT_LT(land, N * N * 45 / 100) << "too little sea";

  // Several islands of clearly different sizes.
  std::vector<int> islands = Islands(map);
  EXPECT_GE(islands.size(), 6u);
  ASSERT_FALSE(islands.empty());
  EXPECT_GE(islands.back(), 4 * islands.front());

  // Coasts cross both edges.
  int acrossX = 0, acrossY = 0;
  for (int i = 0; i < N; i++) {
    acrossX += Land(map, 0, i) && Land(map, N - 1, i);
    acrossY += Land(map, i, 0) && Land(map, i, N - 1);
  }
  EXPECT_GT(acrossX, 20);
  EXPECT_GT(acrossY, 20);

  // Narrow channels: water with land 6 to 20 pixels away on both opposite sides; and open
  // water with 80 pixels of room.
  int narrow = 0, open = 0;
  for (int y = 0; y < N; y += 2)
    for (int x = 0; x < N; x += 2) {
      if (Land(map, x, y)) continue;
      const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
      for (const auto& d : dirs) {
        int a = StepsToLand(map, x, y, d[0], d[1], 20), b = StepsToLand(map, x, y, -d[0], -d[1], 20);
        if (a + b >= 12 && a <= 20 && b <= 20) {
          narrow++;
          break;
        }
      }
    }
  for (int y = 0; y < N; y += 64)
    for (int x = 0; x < N; x += 64) open += OpenWater(map, x, y, 80);
  EXPECT_GT(narrow, 200) << "no narrow channels";
  EXPECT_GT(open, 10) << "no open water";
}

TEST(Pictures, SpawnCornerAndPowerUpPlacesAreOpenWater) {
  Loaded map("landmap.png");
  ASSERT_TRUE(map.ok);
  long water = 0, total = 0;
  for (int y = -200; y <= 200; y++)
    for (int x = -200; x <= 200; x++, total++) water += !Land(map, x, y);
  EXPECT_GE(water * 100, total * 95) << "spawn points land on islands";
  const int places[3][2] = {{334, 332}, {579, 558}, {341, 839}};
  for (const auto& p : places) EXPECT_TRUE(OpenWater(map, p[0], p[1], 32)) << p[0] << ", " << p[1];
}

TEST(Pictures, LandLayerDrawsExactlyTheLandAndTheOverlayFitsIt) {
  Loaded map("landmap.png"), landgfx("landgfx.png"), overlay("overlaygfx.png");
  ASSERT_TRUE(map.ok && landgfx.ok && overlay.ok);
  ASSERT_EQ(landgfx.im.width, N);
  ASSERT_EQ(landgfx.im.height, N);
  long mismatches = 0;
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x++) mismatches += Land(map, x, y) != (landgfx.px(x, y) != kTransparent);
  EXPECT_EQ(mismatches, 0);

  // The overlay is aligned with the world too: mostly transparent, its crowns and bridges on or
  // beside the land.
  ASSERT_EQ(overlay.im.width, N);
  long opaque = 0, astray = 0;
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x++) {
      if (overlay.px(x, y) == kTransparent) continue;
      opaque++;
      if (!Land(map, x, y) && StepsToLand(map, x, y, 1, 0, 16) > 16 && StepsToLand(map, x, y, -1, 0, 16) > 16 &&
          StepsToLand(map, x, y, 0, 1, 16) > 16 && StepsToLand(map, x, y, 0, -1, 16) > 16)
        astray++;
    }
  EXPECT_GT(opaque, 1000);
  EXPECT_LT(opaque, long(N) * N * 15 / 100);
  EXPECT_EQ(astray, 0);
}

// Mean difference across the wrap seam against the mean difference between inner neighbours;
// `circular` compares values on a circle of 256 (the wave field is a phase).
void ExpectSeamless(const char* name, bool circular) {
  Loaded l(name);
  ASSERT_TRUE(l.ok) << name;
  auto value = [&](int x, int y) -> std::vector<int> {
    if (l.im.bytes) return {l.byte(x, y)};
    uint32_t p = l.px(x, y);
    return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
  };
  auto diff = [&](int x0, int y0, int x1, int y1) {
    std::vector<int> a = value(x0, y0), b = value(x1, y1);
    double d = 0;
    for (size_t i = 0; i < a.size(); i++) {
      int v = std::abs(a[i] - b[i]);
      d += circular ? std::min(v, 256 - v) : v;
    }
    return d;
  };
  int w = l.im.width, h = l.im.height;
  double seamX = 0, seamY = 0, inner = 0;
  for (int i = 0; i < h; i++) seamX += diff(w - 1, i, 0, i) / h;
  for (int i = 0; i < w; i++) seamY += diff(i, h - 1, i, 0) / w;
  for (int i = 0; i < h; i++) inner += diff(w / 2 - 1, i, w / 2, i) / h;
  EXPECT_LE(seamX, 2 * inner + 4) << name;
  EXPECT_LE(seamY, 2 * inner + 4) << name;
}

TEST(Pictures, SeaLayersTileSeamlesslyAndMakeAMovingSea) {
  ExpectSeamless("waterbase.png", false);
  ExpectSeamless("landgfx.png", false);
  ExpectSeamless("wavefield.png", true);
  ExpectSeamless("shimmer.png", false);

  // The highlight band sweeps through every wave value, so the whole field must use them all.
  Loaded wave("wavefield.png");
  ASSERT_TRUE(wave.ok);
  std::vector<long> bins(8, 0);
  long n = long(wave.im.width) * wave.im.height;
  for (long i = 0; i < n; i++) bins[wave.im.bytes[i] / 32]++;
  for (long b : bins) EXPECT_GT(b * 100, n * 5) << "wave values cluster";

  // Shimmer: a dark field with sparse bright glints.
  Loaded shimmer("shimmer.png");
  ASSERT_TRUE(shimmer.ok);
  long bright = 0, sum = 0;
  n = long(shimmer.im.width) * shimmer.im.height;
  for (long i = 0; i < n; i++) {
    bright += shimmer.im.bytes[i] > 128;
    sum += shimmer.im.bytes[i];
  }
  EXPECT_GT(bright * 1000, n * 5);
  EXPECT_LT(bright * 100, n * 10);
  EXPECT_LT(sum / n, 64);
}

// Bounding box of the opaque pixels.
struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};
Box Opaque(const Loaded& l) {
  Box b;
  for (int y = 0; y < l.im.height; y++)
    for (int x = 0; x < l.im.width; x++)
      if (l.px(x, y) != kTransparent) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  return b;
}

TEST(Pictures, SpritesHaveTransparentBackgroundsAndFitHowTheyAreDrawn) {
  std::vector<std::string> sprites = {"heart.png", "trophyshadow.png", "checker1.png"};
  for (const char* base : {"b", "p", "s", "x", "pof", "trophy", "powerup"})
    for (int i = 0; i < 13; i++)
      if (Exists("data/" + std::string(base) + std::to_string(i) + ".png"))
        sprites.push_back(std::string(base) + std::to_string(i) + ".png");
  for (const std::string& name : sprites) {
    Loaded l(name);
    ASSERT_TRUE(l.ok) << name;
    long key = 0, nearKey = 0, opaque = 0;
    for (int y = 0; y < l.im.height; y++)
      for (int x = 0; x < l.im.width; x++) {
        uint32_t p = l.px(x, y);
        if (p == kTransparent) {
          key++;
          continue;
        }
        opaque++;
        // A colour that is almost the key would look transparent to an artist but draw.
        if (std::abs(int(p >> 16 & 255) - 64) < 6 && int(p >> 8 & 255) < 6 && std::abs(int(p & 255) - 64) < 6)
          nearKey++;
      }
    EXPECT_GT(key, 0) << name;
    EXPECT_GT(opaque, 0) << name;
    EXPECT_EQ(nearKey, 0) << name;
  }
  // Rotated sprites (hull, spray) turn about pixel (8, 8) inside a 16 x 16 square: their
  // content stays within 8 pixels of it so no corner is cut off when turned.
  for (const char* name : {"b0.png", "b1.png", "b2.png", "s0.png", "s1.png", "s2.png", "s3.png", "s4.png"}) {
    Loaded l(name);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.im.width, 16) << name;
    EXPECT_EQ(l.im.height, 16) << name;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++)
        if (l.px(x, y) != kTransparent) { EXPECT_LE((x - 8) * (x - 8) + (y - 8) * (y - 8), 64) << name; }
  }
  // The hull points up: taller than wide, its bow at the top, centred on column 8.
  Loaded hull("b0.png");
  Box b = Opaque(hull);
  EXPECT_GT(b.y1 - b.y0, 2 * (b.x1 - b.x0) - 4);
  EXPECT_LE(b.y0, 2);
  EXPECT_NEAR((b.x0 + b.x1) / 2.0, 8, 1.0);
  // Hearts sit 12 pixels apart; the trophy is drawn at x 144 and centred on the screen.
  Loaded heart("heart.png");
  EXPECT_LE(heart.im.width, 12);
  Loaded trophy("trophy0.png"), shadow("trophyshadow.png");
  EXPECT_EQ(trophy.im.width, 32);
  EXPECT_EQ(shadow.im.width, trophy.im.width);
  EXPECT_EQ(shadow.im.height, trophy.im.height);
  // The lower match-over background is opaque; the upper one lets it show through.
  Loaded checker2("checker2.png");
  for (int i = 0; i < 32 * 32; i++) EXPECT_NE(checker2.im.pixels[i], kTransparent);
}

TEST(Pictures, FontHasADistinctGlyphForEveryPrintableCharacter) {
  Loaded font("font.png");
  ASSERT_TRUE(font.ok);
  ASSERT_GE(font.im.width, 8 * 126 - 251 + 1);
  ASSERT_GE(font.im.height, 7);
  std::set<std::string> uppercase;
  std::vector<bool> used(size_t(font.im.width) * font.im.height, false);
  for (int ch = 32; ch < 127; ch++) {
    std::string bits;
    for (int k = 0; k < 5; k++)
      for (int m = 0; m < 5; m++) {
        int x = 8 * ch - 255 + m, y = k + 2;
        used[size_t(y) * font.im.width + x] = true;
        bits += font.px(x, y) != kTransparent ? '#' : '.';
      }
    if (ch == ' ') {
      EXPECT_EQ(bits.find('#'), std::string::npos);
      continue;
    }
    EXPECT_NE(bits.find('#'), std::string::npos) << "no glyph for '" << char(ch) << "'";
    if (ch < 'a' || ch > 'z') { EXPECT_TRUE(uppercase.insert(bits).second) << "'" << char(ch) << "' looks like another"; }
  }
  // Nothing outside the glyph cells (it would show as stray pixels next to letters).
  for (int y = 0; y < font.im.height; y++)
    for (int x = 0; x < font.im.width; x++)
      if (!used[size_t(y) * font.im.width + x]) { EXPECT_EQ(font.px(x, y), kTransparent) << x << "," << y; }
}

TEST(Pictures, RadarCasingWindowIsCentredOnTheOwnPositionAndTheMapMatchesTheLand) {
  Loaded casing("radarcasing.png");
  ASSERT_TRUE(casing.ok);
  EXPECT_LE(casing.im.height, 64);  // drawn at row 176 of a 240-row frame
  EXPECT_EQ(casing.px(32, 32), 0x800000u);
  double sx = 0, sy = 0;
  long count = 0;
  for (int y = 0; y < casing.im.height; y++)
    for (int x = 0; x < casing.im.width; x++)
      if (casing.px(x, y) == 0x800000) sx += x, sy += y, count++;
  ASSERT_GT(count, 400);
  EXPECT_NEAR(sx / count, 32, 1.0);
  EXPECT_NEAR(sy / count, 32, 1.0);

  // Radar pixel (x, y) covers world pixels 4x .. 4x+3, 4y .. 4y+3: blocks that are all land and
  // blocks that are all water never share a colour.
  Loaded map("landmap.png"), radar("radarmap.png");
  ASSERT_TRUE(map.ok && radar.ok);
  std::set<uint32_t> landColours, waterColours;
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      int n = 0;
      for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) n += Land(map, 4 * x + i, 4 * y + j);
      if (n == 16) landColours.insert(radar.px(x, y));
      if (n == 0) waterColours.insert(radar.px(x, y));
    }
  for (uint32_t c : landColours) EXPECT_EQ(waterColours.count(c), 0u) << std::hex << c;
  EXPECT_EQ(waterColours.count(radar.px(0, 0)), 1u) << "the radar background is water";
}

TEST(Pictures, GeneratorIsDeterministic) {
  std::string dir = "pictures_test_" + std::to_string(getpid());
  std::string command = std::string(TW_DATAGEN) + " " + dir + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"landmap.png", "landgfx.png", "overlaygfx.png", "waterbase.png", "radarmap.png",
                           "wavefield.png", "shimmer.png", "b0.png", "x7.png", "font.png", "radarcasing.png"}) {
    std::ifstream a("data/" + std::string(name), std::ios::binary), b(dir + "/" + name, std::ios::binary);
    std::string da((std::istreambuf_iterator<char>(a)), {}), db((std::istreambuf_iterator<char>(b)), {});
    EXPECT_FALSE(da.empty()) << name;
    EXPECT_EQ(da, db) << name << " differs between two runs";
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
