// The picture generator's shared pieces: canvases, PNG output, seeded noise, and one maker per
// group of pictures (sea, land, sprites, effects, font, HUD, contact sheet). Everything is
// deterministic: the same sources always give the same files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace art {

constexpr uint32_t kKey = 0x400040;  // transparent colour of every sprite and layer
constexpr int kSea = 1024;           // the sea and the land map are 1024 x 1024

// A picture under construction: colour (0x00RRGGBB) or single-channel (grey).
struct Canvas {
  int width = 0;
  int height = 0;
  bool grey = false;
  std::vector<uint32_t> px;  // colour: 0x00RRGGBB; grey: 0..255

  Canvas() = default;
  Canvas(int w, int h, uint32_t fill, bool isGrey = false)
      : width(w), height(h), grey(isGrey), px(size_t(w) * h, fill) {}
  uint32_t& at(int x, int y) { return px[size_t(y) * width + x]; }
  uint32_t at(int x, int y) const { return px[size_t(y) * width + x]; }
  // Wrapping access, for seamless tiles.
  uint32_t& wrap(int x, int y) {
    return at(((x % width) + width) % width, ((y % height) + height) % height);
  }
  void set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < width && y < height) at(x, y) = c;
  }
};

// Writes a canvas as an 8-bit grey or RGB PNG (no time stamp, fixed compression: reproducible).
bool WritePng(const Canvas& c, const std::string& path);

// Colour helpers.
inline uint32_t Rgb(int r, int g, int b) {
  auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  return (c(r) << 16) | (c(g) << 8) | c(b);
}
inline int R(uint32_t c) { return (c >> 16) & 255; }
inline int G(uint32_t c) { return (c >> 8) & 255; }
inline int B(uint32_t c) { return c & 255; }
uint32_t Mix(uint32_t a, uint32_t b, float t);  // a at t = 0, b at t = 1
uint32_t Shade(uint32_t c, float f);           // scales brightness by f

// Seeded noise: a hash of integer coordinates, and value noise that tiles with the given period.
uint32_t Hash(uint32_t seed, int x, int y);
float Hash01(uint32_t seed, int x, int y);  // 0 .. 1
// Fractal value noise in about -1 .. 1 that tiles every `period` pixels (a power of two); `cell`
// is the size of the coarsest lattice cell, halved for each of `octaves` octaves.
float TileNoise(uint32_t seed, float x, float y, int period, int cell, int octaves);

// A small deterministic random sequence (xorshift), for placements.
struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int Below(int n) { return int(Next() % uint32_t(n)); }
  float Unit() { return float(Next() & 0xFFFFFF) / float(0x1000000); }
};

// The sea and its land, all 1024 x 1024 and aligned with the world.
struct World {
  Canvas landmap;             // grey, 255 = land
  std::vector<float> height;  // land height field (> 0 on land), drives rock and shading
  std::vector<int> coast;     // distance in pixels to the nearest water (land) or land (water)
  struct Tree {
    int x, y, r;
  };
  std::vector<Tree> trees;  // crowns drawn by the overlay, trunks' shadows by the land layer
  struct Bridge {
    int x0, y0, x1, y1;  // centre line from bank to bank
  };
  std::vector<Bridge> bridges;  // over the channels, drawn by the overlay
  struct Hut {
    int x, y;
  };
  std::vector<Hut> huts;
};

// The power-up places and the corner where boats spawn; both must stay open water.
struct Spot {
  int x, y;
};
constexpr Spot kPowerUps[3] = {{334, 332}, {579, 558}, {341, 839}};

// Makers. Each returns finished pictures.
World MakeWorld();
Canvas MakeLandGfx(const World& w);
Canvas MakeOverlayGfx(const World& w);
Canvas MakeRadarMap(const World& w);
Canvas MakeWaterBase(const World& w);
Canvas MakeWaveField();
Canvas MakeShimmer();

// Text pixel art: rows of characters, each mapped to a colour by a legend ("." = transparent).
struct Legend {
  char ch;
  uint32_t colour;
};
Canvas FromText(const char* const* rows, int count, const Legend* legend, int legendSize);

struct Named {
  std::string name;  // file name under data/
  Canvas canvas;
};
// Every sprite, HUD picture and the font, named as the game loads them.
void MakeSprites(std::vector<Named>* out);
void MakeEffects(std::vector<Named>* out);
void MakeFont(std::vector<Named>* out);
void MakeHud(std::vector<Named>* out);

// Writes text with the 5 x 5 font glyphs (upper-cased) at (x, y) in the colour.
void DrawLabel(Canvas* c, int x, int y, const std::string& text, uint32_t colour);

// A 320 x 240 impression of play at a camera position (water, land, sprites, overlay, HUD).
Canvas MakeScene(const std::vector<Named>& all, int camX, int camY);

// One picture with every other side by side, small ones enlarged.
Canvas MakeContactSheet(const std::vector<Named>& all);

}  // namespace art
