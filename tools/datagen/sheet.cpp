// The contact sheet: every picture side by side on one PNG with its name, small sprites enlarged
// four times, the 1024 x 1024 layers reduced to a quarter, transparency shown as a dim checker.
#include "tools/datagen/art.h"

#include <algorithm>
#include <cstdlib>

namespace art {

namespace {

constexpr int kSheetWidth = 1400;
constexpr uint32_t kBackground = 0x26262C;

int ScaleFor(const Canvas& c) {
  int side = std::max(c.width, c.height);
  if (side <= 32) return 4;
  if (side <= 64) return 2;
  return 1;
}

// Draws c at (x0, y0): scale > 0 enlarges, scale < 0 reduces by -scale (point sampling).
void Blit(Canvas* sheet, const Canvas& c, int x0, int y0, int scale) {
  int w = scale > 0 ? c.width * scale : c.width / -scale;
  int h = scale > 0 ? c.height * scale : c.height / -scale;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int sx = scale > 0 ? x / scale : x * -scale, sy = scale > 0 ? y / scale : y * -scale;
      uint32_t p = c.at(sx, sy);
      if (c.grey) p = p * 0x010101u;
      else if (p == kKey) p = ((x / 4 + y / 4) & 1) ? 0x3A3A42 : 0x44444C;
      sheet->set(x0 + x, y0 + y, p);
    }
}

const Canvas* Get(const std::vector<Named>& all, const std::string& name) {
  for (const Named& n : all)
    if (n.name == name) return &n.canvas;
  return nullptr;
}

// Copies the opaque pixels of c with its top-left corner at (x, y).
void Sprite(Canvas* dst, const Canvas& c, int x, int y) {
  for (int j = 0; j < c.height; j++)
    for (int i = 0; i < c.width; i++)
      if (c.at(i, j) != kKey) dst->set(x + i, y + j, c.at(i, j));
}

}  // namespace

Canvas MakeScene(const std::vector<Named>& all, int camX, int camY) {
  Canvas s(320, 240, 0);
  const Canvas* water = Get(all, "waterbase.png");
  const Canvas* land = Get(all, "landgfx.png");
  const Canvas* over = Get(all, "overlaygfx.png");
  auto layer = [&](const Canvas* c, bool keyed) {
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 320; x++) {
        uint32_t p = c->at((x + camX) & (c->width - 1), (y + camY) & (c->height - 1));
        if (!keyed || p != kKey) s.at(x, y) = p;
      }
  };
  layer(water, false);
  // The shimmer as the game adds it, frozen at t = 64: glints where the wave field is near t.
  const Canvas* shim = Get(all, "shimmer.png");
  const Canvas* wave = Get(all, "wavefield.png");
  const int t = 64;
  int table[256];
  for (int k = 0; k < 256; k++) {
    int i = 256 - t + k;
    int v = std::max({255 - 4 * std::abs(i - 512), 255 - 4 * std::abs(i), 255 - 4 * std::abs(i - 256)});
    table[k] = std::clamp(v, 0, 255);
  }
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      int sv = int(shim->at((x + camX) & (shim->width - 1), (y + camY) & (shim->height - 1)));
      int wv = int(wave->at((x + camX) & (wave->width - 1), (y + camY) & (wave->height - 1)));
      int v = (sv * table[wv]) >> 8;
      uint32_t p = s.at(x, y);
      s.at(x, y) = Rgb(R(p) + v, G(p) + v, B(p) + v);
    }
  layer(land, true);
  Sprite(&s, *Get(all, "b0.png"), 152, 112);
  Sprite(&s, *Get(all, "b1.png"), 100, 150);
  Sprite(&s, *Get(all, "p0.png"), 156, 90);
  Sprite(&s, *Get(all, "s1.png"), 152, 128);
  Sprite(&s, *Get(all, "powerup0.png"), 220, 60);
  layer(over, true);
  Sprite(&s, *Get(all, "x6.png"), 40, 40);
  for (int i = 0; i < 6; i++) Sprite(&s, *Get(all, "heart.png"), 300 - 12 * i, 4);
  // The radar as the game draws it with the own boat alive: map view through the window.
  const Canvas* casing = Get(all, "radarcasing.png");
  const Canvas* radar = Get(all, "radarmap.png");
  int ownX = camX + 160, ownY = camY + 120;
  for (int r = 0; r < casing->height; r++)
    for (int c = 0; c < casing->width; c++) {
      uint32_t p = casing->at(c, r);
      if (p == kKey) continue;
      if (p == 0x800000)
        p = radar->at((5 * c + ownX / 4 + 96) & 255, (5 * r + ownY / 4 + 96) & 255);
      s.set(1 + c, 176 + r, p);
    }
  s.set(33, 207, 0xFFFFFF);
  DrawLabel(&s, 10, 10, "1. CAPTAIN WOLF: 3", 0xFFFFD0);
  return s;
}

Canvas MakeContactSheet(const std::vector<Named>& all) {
  // Lay out in rows, left to right; the sheet grows downwards as needed.
  struct Place {
    const Named* item;
    int x, y, scale, w, h;
  };
  std::vector<Place> places;
  int x = 8, y = 8, rowHeight = 0;
  for (const Named& n : all) {
    int scale = n.canvas.width >= 1024 ? -4 : ScaleFor(n.canvas);
    int w = scale > 0 ? n.canvas.width * scale : n.canvas.width / -scale;
    int h = (scale > 0 ? n.canvas.height * scale : n.canvas.height / -scale) + 10;
    int labelWidth = int(n.name.size()) * 6;
    int cellWidth = std::max(w, labelWidth);
    if (x + cellWidth > kSheetWidth - 8 && x > 8) {
      x = 8;
      y += rowHeight + 8;
      rowHeight = 0;
    }
    places.push_back({&n, x, y, scale, w, h});
    x += cellWidth + 10;
    rowHeight = std::max(rowHeight, h);
  }
  Canvas sheet(kSheetWidth, y + rowHeight + 8, kBackground);
  for (const Place& p : places) {
    Blit(&sheet, p.item->canvas, p.x, p.y, p.scale);
    DrawLabel(&sheet, p.x, p.y + p.h - 7, p.item->name, 0xD8D8E0);
  }
  return sheet;
}

}  // namespace art
