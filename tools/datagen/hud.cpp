// HUD pictures: the radar casing (a round brass-and-steel bezel whose 0x800000 window is centred
// on casing column 32, row 32, the own position) and the two match-over backgrounds: checker2
// (32 x 32, opaque squares) under checker1 (64 x 64, transparent with diamonds), which scroll at
// different speeds.
#include "tools/datagen/art.h"

#include <cmath>
#include <cstdlib>

namespace art {

namespace {

constexpr uint32_t kWindow = 0x800000;

Canvas RadarCasing() {
  const int S = 64;
  const float cx = 32, cy = 32;
  Canvas c(S, S, kKey);
  for (int y = 0; y < S; y++)
    for (int x = 0; x < S; x++) {
      float dx = x - cx, dy = y - cy;
      float d = std::sqrt(dx * dx + dy * dy);
      if (d > 31.4f) continue;
      if (d <= 25.5f) {
        c.at(x, y) = kWindow;
        continue;
      }
      if (d <= 27.0f) {
        c.at(x, y) = 0x1C2026;  // the lip around the glass
        continue;
      }
      // The bezel, lit from the upper left.
      float light = -(dx + dy) / (d * 1.4142f);
      uint32_t col = light > 0.55f ? 0xC8D0D8 : light > 0.0f ? 0x8E98A2 : light > -0.55f ? 0x6A737C : 0x454C54;
      if (d > 30.6f) col = 0x24282E;  // outer rim
      c.at(x, y) = col;
    }
  // Rivets around the bezel.
  for (int k = 0; k < 8; k++) {
    float a = k * 0.785398f + 0.3927f;
    int x = int(std::lround(cx + 29 * std::cos(a))), y = int(std::lround(cy + 29 * std::sin(a)));
    c.set(x, y, 0xE8EEF2);
    c.set(x + 1, y + 1, 0x30363C);
  }
  // Tick marks on the lip at north, east, south and west.
  for (int t = 25; t <= 27; t++) {
    c.set(32, 32 - t, 0xE0E6EA);
    c.set(32, 32 + t, 0xE0E6EA);
    c.set(32 - t, 32, 0xE0E6EA);
    c.set(32 + t, 32, 0xE0E6EA);
  }
  return c;
}

Canvas Checker2() {
  Canvas c(32, 32, 0);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) c.at(x, y) = ((x / 16) ^ (y / 16)) & 1 ? 0x2A2052 : 0x342A66;
  return c;
}

Canvas Checker1() {
  Canvas c(64, 64, kKey);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      // Diamonds centred on the tile's middle and corners (so they tile).
      int dx = std::abs(((x + 32) & 63) - 32) , dy = std::abs(((y + 32) & 63) - 32);
      int m = std::abs(x - 32) + std::abs(y - 32);
      int corner = dx + dy;
      int d = m < corner ? m : corner;
      (void)corner;
      if (d <= 14) c.at(x, y) = d >= 13 ? 0x7A68C0 : 0x4E3E8C;
    }
  return c;
}

}  // namespace

void MakeHud(std::vector<Named>* out) {
  out->push_back({"radarcasing.png", RadarCasing()});
  out->push_back({"checker1.png", Checker1()});
  out->push_back({"checker2.png", Checker2()});
}

}  // namespace art
