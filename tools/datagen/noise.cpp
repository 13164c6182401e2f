// Seeded noise: an integer hash and fractal value noise that tiles with a power-of-two period.
#include "tools/datagen/art.h"

#include <cmath>

namespace art {

uint32_t Hash(uint32_t seed, int x, int y) {
  uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

float Hash01(uint32_t seed, int x, int y) { return float(Hash(seed, x, y) & 0xFFFFFF) / 16777215.0f; }

namespace {

// One octave: smoothly interpolated lattice values; the lattice wraps every `cells` cells.
float ValueNoise(uint32_t seed, float x, float y, int cells) {
  int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  float fx = x - x0, fy = y - y0;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  auto v = [&](int ix, int iy) {
    ix = ((ix % cells) + cells) % cells;
    iy = ((iy % cells) + cells) % cells;
    return Hash01(seed, ix, iy) * 2 - 1;
  };
  float a = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * fx;
  float b = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * fx;
  return a + (b - a) * fy;
}

}  // namespace

float TileNoise(uint32_t seed, float x, float y, int period, int cell, int octaves) {
  float sum = 0, amp = 1, norm = 0;
  for (int o = 0; o < octaves && cell >= 1; o++) {
    int cells = period / cell;
    if (cells < 1) cells = 1;
    sum += amp * ValueNoise(seed + 1013u * o, x / cell, y / cell, cells);
    norm += amp;
    amp *= 0.5f;
    cell /= 2;
  }
  return norm > 0 ? sum / norm : 0;
}

}  // namespace art
