// The sea: the water base (1024 x 1024, aligned with the land, so the shallows, surf and deep
// water follow the coasts), the wave field whose values the moving highlight band sweeps through,
// and the shimmer (faint swell and bright glints). All tile seamlessly.
#include "tools/datagen/art.h"

#include <algorithm>
#include <cmath>

namespace art {

namespace {

constexpr uint32_t kSeed = 0x5EA5EAu;
constexpr int kWaveSize = 256;
constexpr int kShimmerSize = 256;

float Bayer(int x, int y) {
  static const int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return (m[y & 3][x & 3] + 0.5f) / 16.0f;
}

}  // namespace

Canvas MakeWaterBase(const World& w) {
  const int N = kSea;
  // From the surf line out to the deep.
  const uint32_t tones[] = {0xCDEFEA, 0x86D6D0, 0x4CB4C0, 0x3496B4, 0x2A80A8,
                            0x236E9A, 0x1D5E8C, 0x18507E, 0x154674};
  const int kTones = 9;
  Canvas c(N, N, 0);
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x++) {
      size_t i = size_t(y) * N + x;
      // Under the land (hidden by the land layer) the water keeps the shallows' tone.
      int cd = w.landmap.px[i] == 255 ? 3 : w.coast[i];
      float n = TileNoise(kSeed, float(x), float(y), N, 64, 4);
      float level;
      if (cd <= 1)
        level = 0;
      else if (cd == 2)
        level = 1;
      else
        level = 2 + std::sqrt(float(cd - 3) / 60.0f) * 6.5f;
      level += n * (cd > 4 ? 1.1f : 0.3f);
      int k = int(level + (Bayer(x, y) - 0.5f) * 0.9f + 0.5f);
      if (cd > 2) k = std::max(k, 2);
      k = std::clamp(k, 0, kTones - 1);
      uint32_t col = tones[k];
      // Short ripple strokes, a tone lighter, for texture under the moving highlights.
      if (cd > 3 && Hash(kSeed + 1, x >> 2, y) % 29 == 0 && ((x + (y & 1) * 2) & 3) != 3)
        col = tones[std::max(2, k - 1)];
      c.at(x, y) = col;
    }
  return c;
}

Canvas MakeWaveField() {
  const int S = kWaveSize;
  Canvas c(S, S, 0, true);
  for (int y = 0; y < S; y++)
    for (int x = 0; x < S; x++) {
      // Slanted wave fronts (x + 2y runs once through 0..255 per tile) bent by noise.
      float phase = float(x + 2 * y);
      phase += 90.0f * TileNoise(kSeed + 2, float(x), float(y), S, 64, 3);
      phase += 30.0f * TileNoise(kSeed + 3, float(x), float(y), S, 16, 2);
      int v = int(std::floor(phase)) & 255;
      c.at(x, y) = uint32_t(v);
    }
  return c;
}

Canvas MakeShimmer() {
  const int S = kShimmerSize;
  Canvas c(S, S, 0, true);
  // A faint swell everywhere, so the sweeping band lightens the water a little.
  for (int y = 0; y < S; y++)
    for (int x = 0; x < S; x++) {
      float n = TileNoise(kSeed + 4, float(x), float(y), S, 32, 2);
      c.at(x, y) = uint32_t(std::clamp(int(14 + 14 * n), 0, 40));
    }
  // Glints: short horizontal dashes, brightest in the middle.
  Rng rng(kSeed + 5);
  for (int i = 0; i < 900; i++) {
    int x = rng.Below(S), y = rng.Below(S);
    int len = 1 + rng.Below(4);
    int peak = 150 + rng.Below(106);
    for (int k = 0; k < len; k++) {
      float edge = len > 2 && (k == 0 || k == len - 1) ? 0.55f : 1.0f;
      uint32_t& p = c.wrap(x + k, y);
      p = std::max(p, uint32_t(peak * edge));
    }
  }
  return c;
}

}  // namespace art
