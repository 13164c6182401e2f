// The sea's land: the land map (seeded islands with noisy coasts, carved channels, open water
// around the spawn corner and the power-up places), and the pictures made from it: the land
// layer (sand, grass, rock, huts, tree shadows), the overlay (tree crowns, bridges) and the radar
// map. Everything is 1024 x 1024 on the torus, so every coast wraps across the edges.
#include "tools/datagen/art.h"

#include <algorithm>
#include <cmath>

namespace art {

namespace {

constexpr int N = kSea;
constexpr uint32_t kSeed = 0x7EDA11u;

// An island: a stretched, rotated blob whose coast the noise roughens.
struct Blob {
  float x, y, r, sx, sy, angle;
};
const Blob kIslands[] = {
    {690, 280, 120, 1.5f, 0.8f, 0.5f},   // the long north-east island, cut by a channel
    {230, 560, 85, 1.0f, 1.3f, 0.3f},    // the west island, cut by a channel
    {0, 520, 75, 1.3f, 0.9f, 1.2f},      // across the left and right edges
    {520, 0, 70, 1.4f, 0.8f, 0.2f},      // across the top and bottom edges
    {620, 800, 95, 1.2f, 1.0f, -0.6f},   // the south island
    {865, 590, 58, 1.0f, 1.5f, 0.1f},    // the east island
    {430, 640, 26, 1.0f, 1.0f, 0.0f},    // islets
    {450, 170, 30, 1.2f, 0.9f, 0.7f},
    {150, 350, 24, 1.0f, 1.0f, 0.0f},
    {960, 330, 30, 1.0f, 1.3f, 0.4f},
    {790, 960, 34, 1.4f, 0.8f, -0.3f},
    {330, 990, 28, 1.0f, 1.0f, 0.0f},
    {745, 560, 22, 1.0f, 1.0f, 0.0f},
};

// Channels cut through islands: a polyline and its width. A bridge spans each at its middle.
struct Channel {
  float pts[4][2];
  float width;
};
const Channel kChannels[] = {
    {{{590, 100}, {660, 230}, {720, 320}, {800, 470}}, 24},
    {{{100, 620}, {190, 580}, {270, 575}, {360, 520}}, 20},
    {{{560, 700}, {610, 780}, {640, 820}, {700, 910}}, 22},
};

// Open water kept around each power-up place and the spawn corner.
constexpr float kPowerUpClear = 48;
constexpr int kSpawnClear = 210;

float Fold(float d) {
  if (d > N / 2) d -= N;
  if (d < -N / 2) d += N;
  return d;
}

float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  float dx = Fold(px - ax), dy = Fold(py - ay);
  float ex = bx - ax, ey = by - ay;
  float t = std::clamp((dx * ex + dy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
  float qx = dx - t * ex, qy = dy - t * ey;
  return std::sqrt(qx * qx + qy * qy);
}

// Land field: positive on land.
float Field(int x, int y) {
  // Warping the coordinates first bends the blobs into irregular coasts with bays and capes.
  float wx = x + 38.0f * TileNoise(kSeed + 40, float(x), float(y), N, 128, 3);
  float wy = y + 38.0f * TileNoise(kSeed + 41, float(x), float(y), N, 128, 3);
  float best = -10;
  for (const Blob& b : kIslands) {
    float dx = Fold(wx - b.x), dy = Fold(wy - b.y);
    float c = std::cos(b.angle), s = std::sin(b.angle);
    float u = (dx * c + dy * s) / b.sx, v = (-dx * s + dy * c) / b.sy;
    best = std::max(best, 1 - std::sqrt(u * u + v * v) / b.r);
  }
  float n = TileNoise(kSeed, float(x), float(y), N, 64, 5);
  float f = best + 0.55f * n;
  for (const Channel& ch : kChannels)
    for (int i = 0; i < 3; i++) {
      float d = SegmentDistance(float(x), float(y), ch.pts[i][0], ch.pts[i][1], ch.pts[i + 1][0],
                                ch.pts[i + 1][1]);
      if (d < ch.width / 2) f = -1;
    }
  for (const Spot& p : kPowerUps) {
    float dx = Fold(float(x - p.x)), dy = Fold(float(y - p.y));
    if (dx * dx + dy * dy < kPowerUpClear * kPowerUpClear) f = -1;
  }
  int ax = std::abs(int(Fold(float(x)))), ay = std::abs(int(Fold(float(y))));
  if (ax <= kSpawnClear && ay <= kSpawnClear) f = -1;
  return f;
}

// Chamfer distance (in pixels) on the torus from every pixel to the nearest pixel where
// `source` is true; two rounds of forward and backward passes carry distances across the seams.
std::vector<int> Distance(const std::vector<uint8_t>& source) {
  const int kInf = 1 << 28;
  std::vector<int> d(size_t(N) * N);
  for (size_t i = 0; i < d.size(); i++) d[i] = source[i] ? 0 : kInf;
  auto at = [&](int x, int y) -> int& { return d[size_t(y & (N - 1)) * N + (x & (N - 1))]; };
  for (int round = 0; round < 2; round++) {
    for (int y = 0; y < N; y++)
      for (int x = 0; x < N; x++) {
        int& v = at(x, y);
        v = std::min({v, at(x - 1, y) + 3, at(x, y - 1) + 3, at(x - 1, y - 1) + 4, at(x + 1, y - 1) + 4});
      }
    for (int y = N - 1; y >= 0; y--)
      for (int x = N - 1; x >= 0; x--) {
        int& v = at(x, y);
        v = std::min({v, at(x + 1, y) + 3, at(x, y + 1) + 3, at(x + 1, y + 1) + 4, at(x - 1, y + 1) + 4});
      }
  }
  for (int& v : d) v = (v + 1) / 3;
  return d;
}

// Turns connected pieces of `value` smaller than minSize into the other value (specks, ponds).
void RemoveSmall(std::vector<uint8_t>& land, uint8_t value, size_t minSize) {
  std::vector<uint8_t> seen(land.size(), 0);
  std::vector<int> stack, piece;
  for (size_t start = 0; start < land.size(); start++) {
    if (seen[start] || land[start] != value) continue;
    piece.clear();
    stack.assign(1, int(start));
    seen[start] = 1;
    while (!stack.empty()) {
      int i = stack.back();
      stack.pop_back();
      piece.push_back(i);
      int x = i % N, y = i / N;
      const int nx[4] = {(x + 1) & (N - 1), (x - 1) & (N - 1), x, x};
      const int ny[4] = {y, y, (y + 1) & (N - 1), (y - 1) & (N - 1)};
      for (int k = 0; k < 4; k++) {
        int j = ny[k] * N + nx[k];
        if (!seen[j] && land[j] == value) {
          seen[j] = 1;
          stack.push_back(j);
        }
      }
    }
    if (piece.size() < minSize)
      for (int i : piece) land[i] = value ? 0 : 1;
  }
}

bool LandAt(const std::vector<uint8_t>& land, int x, int y) {
  return land[size_t(y & (N - 1)) * N + (x & (N - 1))] != 0;
}

// A bridge across the middle of each channel, from bank to bank.
void PlaceBridges(const std::vector<uint8_t>& land, World* w) {
  for (const Channel& ch : kChannels) {
    float ax = ch.pts[1][0], ay = ch.pts[1][1], bx = ch.pts[2][0], by = ch.pts[2][1];
    float mx = (ax + bx) / 2, my = (ay + by) / 2;
    float len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    float nx = -(by - ay) / len, ny = (bx - ax) / len;  // across the channel
    float reach[2] = {0, 0};
    bool found[2] = {false, false};
    for (int side = 0; side < 2; side++) {
      float sgn = side ? -1.0f : 1.0f;
      for (float t = 0; t < 40; t += 0.5f)
        if (LandAt(land, int(std::lround(mx + sgn * t * nx)), int(std::lround(my + sgn * t * ny)))) {
          reach[side] = t + 4;
          found[side] = true;
          break;
        }
    }
    if (!found[0] || !found[1]) continue;
    w->bridges.push_back({int(std::lround(mx + reach[0] * nx)), int(std::lround(my + reach[0] * ny)),
                          int(std::lround(mx - reach[1] * nx)), int(std::lround(my - reach[1] * ny))});
  }
}

float Rockiness(const World& w, int x, int y) {
  size_t i = size_t(y & (N - 1)) * N + (x & (N - 1));
  return w.height[i];
}

void PlaceHutsAndTrees(World* w) {
  // Huts: a few, on grass a little inland, far apart, away from bridges.
  Rng rng(kSeed ^ 0x4117u);
  for (int tries = 0; tries < 4000 && w->huts.size() < 7; tries++) {
    int x = rng.Below(N), y = rng.Below(N);
    size_t i = size_t(y) * N + x;
    if (w->landmap.px[i] != 255 || w->coast[i] < 7 || w->coast[i] > 14 || w->height[i] > 0.6f) continue;
    bool ok = true;
    for (const World::Hut& h : w->huts)
      if (std::abs(Fold(float(h.x - x))) < 110 && std::abs(Fold(float(h.y - y))) < 110) ok = false;
    for (const World::Bridge& b : w->bridges)
      if (std::abs(Fold(float(b.x0 - x))) < 30 && std::abs(Fold(float(b.y0 - y))) < 30) ok = false;
    if (ok) w->huts.push_back({x, y});
  }
  // Trees: jittered grid, in groves where the forest noise is high, never on rock or huts.
  const int cell = 7;
  for (int gy = 0; gy < N / cell + 1; gy++)
    for (int gx = 0; gx < N / cell + 1; gx++) {
      int x = (gx * cell + int(Hash(kSeed + 11, gx, gy) % cell)) & (N - 1);
      int y = (gy * cell + int(Hash(kSeed + 12, gx, gy) % cell)) & (N - 1);
      size_t i = size_t(y) * N + x;
      if (w->landmap.px[i] != 255 || w->coast[i] < 3 || w->height[i] > 0.75f) continue;
      float forest = TileNoise(kSeed + 5, float(x), float(y), N, 64, 3);
      if (forest < 0.12f) continue;
      bool clear = true;
      for (const World::Hut& h : w->huts)
        if (std::abs(Fold(float(h.x - x))) < 12 && std::abs(Fold(float(h.y - y))) < 12) clear = false;
      for (const World::Bridge& b : w->bridges)
        if ((std::abs(Fold(float(b.x0 - x))) < 10 && std::abs(Fold(float(b.y0 - y))) < 10) ||
            (std::abs(Fold(float(b.x1 - x))) < 10 && std::abs(Fold(float(b.y1 - y))) < 10))
          clear = false;
      if (!clear) continue;
      w->trees.push_back({x, y, 3 + int(Hash(kSeed + 13, gx, gy) % 3)});
    }
}

// Ordered 4 x 4 dither threshold in 0 .. 1.
float Bayer(int x, int y) {
  static const int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return (m[y & 3][x & 3] + 0.5f) / 16.0f;
}

// The hut, drawn into the land layer with its door facing south.
const char* const kHut[] = {
    "...rr...",
    "..rRRr..",
    ".rRRRRr.",
    "rRRRRRRr",
    ".wwwwww.",
    ".wwddww.",
    ".sssddss",
};
const Legend kHutLegend[] = {
    {'r', 0x8C2A20}, {'R', 0xC4483A}, {'w', 0xE8DCC0}, {'d', 0x5A3A22}, {'s', 0x3E6E2A},
};

}  // namespace

World MakeWorld() {
  World w;
  std::vector<uint8_t> land(size_t(N) * N);
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x++) land[size_t(y) * N + x] = Field(x, y) > 0 ? 1 : 0;
  RemoveSmall(land, 1, 60);  // no specks of land a boat would snag on
  RemoveSmall(land, 0, 60);  // no tiny ponds inside islands

  w.landmap = Canvas(N, N, 0, true);
  std::vector<uint8_t> water(land.size());
  for (size_t i = 0; i < land.size(); i++) {
    w.landmap.px[i] = land[i] ? 255 : 0;
    water[i] = !land[i];
  }
  std::vector<int> toWater = Distance(water);
  std::vector<int> toLand = Distance(land);
  w.coast.resize(land.size());
  w.height.resize(land.size());
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x++) {
      size_t i = size_t(y) * N + x;
      w.coast[i] = land[i] ? toWater[i] : toLand[i];
      w.height[i] = land[i] ? 0.018f * toWater[i] + 0.55f * TileNoise(kSeed + 3, float(x), float(y), N, 64, 4)
                            : 0.0f;
    }
  PlaceBridges(land, &w);
  PlaceHutsAndTrees(&w);
  return w;
}

Canvas MakeLandGfx(const World& w) {
  Canvas c(N, N, kKey);
  const uint32_t wetSand = 0xB89C64, sand = 0xE2CC8E, sandLight = 0xEEDCA4;
  const uint32_t grass[3] = {0x3F7F2E, 0x4F9236, 0x62A642};
  const uint32_t rock[4] = {0x5E5A54, 0x7C7870, 0x9C978C, 0xBEB8AA};
  const uint32_t flowers[3] = {0xF4E060, 0xF2F0E8, 0xE884B0};
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x++) {
      size_t i = size_t(y) * N + x;
      if (w.landmap.px[i] != 255) continue;
      int cd = w.coast[i];
      float grain = Hash01(kSeed + 21, x, y);
      float n = TileNoise(kSeed + 9, float(x), float(y), N, 32, 3);
      float h = w.height[i];
      // Light from the upper left: compare the height field across the diagonal.
      float slope = Rockiness(w, x - 1, y - 1) - Rockiness(w, x + 1, y + 1);
      uint32_t col;
      float sandEdge = 3.5f + 1.5f * n;
      if (cd <= 1) {
        col = wetSand;
      } else if (cd < sandEdge || (cd < sandEdge + 1.5f && grain < 0.5f)) {
        col = grain < 0.15f ? sandLight : grain > 0.92f ? wetSand : sand;
      } else if (h > 0.75f) {
        float t = (h - 0.75f) * 2.5f + slope * 4.0f + (grain - 0.5f) * 0.4f;
        int k = t < 0.15f ? 0 : t < 0.5f ? 1 : t < 0.9f ? 2 : 3;
        if (h < 0.85f && grain < 0.5f) k = std::min(k, 1);
        col = rock[k];
      } else {
        float t = 0.5f + n * 0.8f + slope * 6.0f;
        int k = t + (Bayer(x, y) - 0.5f) * 0.6f < 0.4f ? 0 : t + (Bayer(x, y) - 0.5f) * 0.6f < 0.8f ? 1 : 2;
        col = grass[k];
        if (Hash(kSeed + 22, x, y) % 173 == 0) col = flowers[Hash(kSeed + 23, x, y) % 3];
      }
      c.at(x, y) = col;
    }
  // Shadows of the tree crowns fall to the lower right.
  for (const World::Tree& t : w.trees)
    for (int dy = -t.r; dy <= t.r; dy++)
      for (int dx = -t.r; dx <= t.r; dx++) {
        if (dx * dx + dy * dy > t.r * t.r) continue;
        uint32_t& p = c.wrap(t.x + dx + 2, t.y + dy + 2);
        if (p != kKey) p = Shade(p, 0.62f);
      }
  for (const World::Hut& h : w.huts) {
    Canvas hut = FromText(kHut, 7, kHutLegend, 5);
    for (int y = 0; y < hut.height; y++)
      for (int x = 0; x < hut.width; x++) {
        uint32_t p = hut.at(x, y);
        uint32_t& dst = c.wrap(h.x - 4 + x, h.y - 4 + y);
        if (p != kKey && dst != kKey) dst = p;
      }
  }
  return c;
}

Canvas MakeOverlayGfx(const World& w) {
  Canvas c(N, N, kKey);
  // Bridges: wooden planks across each channel with a dark rail on both sides.
  for (const World::Bridge& b : w.bridges) {
    float dx = float(b.x1 - b.x0), dy = float(b.y1 - b.y0);
    float len = std::sqrt(dx * dx + dy * dy);
    float ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
    for (float t = 0; t <= len; t += 0.25f)
      for (float s = -3.5f; s <= 3.5f; s += 0.25f) {
        int x = int(std::lround(b.x0 + ux * t + nx * s)), y = int(std::lround(b.y0 + uy * t + ny * s));
        int plank = int(t / 2.0f) & 1;
        uint32_t col = std::fabs(s) > 2.75f ? 0x4A2E18 : plank ? 0xA8743C : 0x8E5E30;
        if (std::fabs(s) <= 2.75f && std::fmod(t, 2.0f) < 0.3f) col = 0x6A4424;
        c.wrap(x, y) = col;
      }
  }
  // Tree crowns, lit from the upper left, with a dark rim.
  for (const World::Tree& t : w.trees)
    for (int dy = -t.r; dy <= t.r; dy++)
      for (int dx = -t.r; dx <= t.r; dx++) {
        int d2 = dx * dx + dy * dy;
        if (d2 > t.r * t.r) continue;
        float light = -(dx + dy) / float(t.r) + (Hash01(kSeed + 31, t.x + dx, t.y + dy) - 0.5f) * 0.5f;
        uint32_t col = light > 0.9f ? 0x7CC452 : light > 0.2f ? 0x4E9A3A : light > -0.6f ? 0x347A2E : 0x245A24;
        if (d2 > (t.r - 1) * (t.r - 1) + 1 && light < 0.2f) col = 0x1A4420;
        c.wrap(t.x + dx, t.y + dy) = col;
      }
  return c;
}

Canvas MakeRadarMap(const World& w) {
  const int M = 256;
  Canvas c(M, M, 0);
  for (int y = 0; y < M; y++)
    for (int x = 0; x < M; x++) {
      int count = 0, nearLand = 1 << 20;
      float h = 0;
      for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
          size_t k = size_t(y * 4 + j) * N + (x * 4 + i);
          if (w.landmap.px[k] == 255) {
            count++;
            h = std::max(h, w.height[k]);
          } else {
            nearLand = std::min(nearLand, w.coast[k]);
          }
        }
      uint32_t col;
      if (count >= 8)
        col = h > 0.85f ? 0x9A9488 : 0x58A040;
      else if (nearLand <= 3)
        col = 0xD8C488;
      else if (nearLand <= 14)
        col = 0x2A6E98;
      else
        col = 0x143C64;
      if (count < 8 && ((x & 31) == 16 || (y & 31) == 16)) col = Mix(col, 0x4A8AB8, 0.35f);
      c.at(x, y) = col;
    }
  return c;
}

}  // namespace art
