// Effect animations: wake spray and the puff of a shot hitting land as text pixel art, and the
// explosion of a boat, drawn frame by frame from a small seeded model (a fireball that cools into
// smoke, flying debris) and quantised to a fixed fire-and-smoke palette.
#include "tools/datagen/art.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace art {

namespace {

const Legend kFx[] = {
    {'w', 0xFFFFFF}, {'c', 0xB4ECF6}, {'C', 0x6CC4E0},  // foam
    {'W', 0xEDEDED}, {'S', 0xBDBDBD}, {'s', 0x8C8C8C}, {'D', 0x5C5C5C},  // smoke
    {'Y', 0xFFF4B0}, {'y', 0xF8D040}, {'o', 0xF08428}, {'O', 0xB84410},  // fire
};
constexpr int kFxSize = sizeof(kFx) / sizeof(kFx[0]);

// Wake spray, turned to the boat's heading about pixel (8, 8): a burst of foam that spreads and
// thins out.
const char* const kSpray[5][16] = {
    {"................", "................", "................", "................",
     "................", "................", "................", ".......cc.......",
     "......cwwc......", "......wwwwc.....", ".......wwc......", "........c.......",
     "................", "................", "................", "................"},
    {"................", "................", "................", "................",
     "................", "................", "......c..c......", ".....cwwcwc.....",
     "......wwwwc.....", ".....cwcwwc.....", "......cw.c......", "........c.......",
     "................", "................", "................", "................"},
    {"................", "................", "................", "................",
     "................", ".....c....c.....", "....c.wc.c......", "......wcc.wc....",
     ".....cw..cw.....", "....c.cwc.c.....", ".....c..wc......", ".......c..c.....",
     "................", "................", "................", "................"},
    {"................", "................", "................", "................",
     "....C......C....", "................", "......c..C......", "....C.....c.....",
     "...........C....", ".....c.C........", "...C......c.....", "......C.........",
     "........C.......", "................", "................", "................"},
    {"................", "................", "................", "...C............",
     "................", "..........C.....", "................", "................",
     "...C............", "............C...", "................", "......C.........",
     "................", "..C.............", "................", "................"},
};

// Puff of smoke where a shot hits land or is stopped.
const char* const kPuff[6][16] = {
    {"................", "................", "................", "................",
     "................", "......o.........", ".......oYo......", "......oYwYo.....",
     ".......oYo.o....", "......o.o.......", "................", "................",
     "................", "................", "................", "................"},
    {"................", "................", "................", "................",
     "................", "......SWS.......", ".....SWWWSs.....", ".....WWyWWs.....",
     ".....SWWWSs.....", "......sSss......", "................", "................",
     "................", "................", "................", "................"},
    {"................", "................", "................", "................",
     ".......SS.......", ".....SWWWSS.....", "....SWWWWWSs....", "....SWWWWWSs....",
     "....sSWWWSSs....", ".....sSSSss.....", "......sss.......", "................",
     "................", "................", "................", "................"},
    {"................", "................", "................", "......SS.S......",
     "....SSWWSWS.....", "...SWW.SWWWS....", "...SWS..SWWSs...", "...sSWS.SWSs....",
     "....sSSWSSs.s...", "....s.sSss......", "......s.........", "................",
     "................", "................", "................", "................"},
    {"................", "................", "......S...S.....", "...S.SW...WS....",
     "..SWS......S....", "..SS.........S..", "..s.......SWs...", "...........Ss...",
     "..sS....s.......", "...s.Ss..s......", ".......s........", "................",
     "................", "................", "................", "................"},
    {"................", "................", ".....s....s.....", "..s.............",
     "................", ".s...........s..", "................", "..........s.....",
     ".s..............", "................", ".....s...s......", "................",
     "................", "................", "................", "................"},
};

std::string Numbered(const char* base, int i) {
  char name[64];
  snprintf(name, sizeof(name), "%s%i.png", base, i);
  return name;
}

float Bayer(int x, int y) {
  static const int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return (m[y & 3][x & 3] + 0.5f) / 16.0f;
}

// One 32 x 32 explosion frame, f = 0 .. 12. Frames 1 and 2 are the flash (the animation shows
// 2, 1, 2 first); from 3 on the fireball swells, cools to red and breaks up into smoke.
Canvas ExplosionFrame(int f) {
  const int S = 32;
  const float cx = 15.5f, cy = 15.5f;
  const uint32_t fire[6] = {0x9A2410, 0xB84410, 0xF08428, 0xF8D040, 0xFFF4B0, 0xFFFFFF};
  const uint32_t smoke[4] = {0x3C3838, 0x5C5858, 0x8C8888, 0xB8B4B0};
  Canvas c(S, S, kKey);
  float t = f < 3 ? 0 : (f - 3) / 9.0f;               // 0 .. 1 over frames 3 .. 12
  float flash = f == 0 ? 3.0f : f == 1 ? 5.0f : f == 2 ? 8.0f : 0;
  float fireR = f < 3 ? flash : 10.0f + 5.0f * std::sqrt(std::min(1.0f, t * 2.5f));
  float fireLeft = std::max(0.0f, 1.3f - 1.75f * t);  // the fire is out by frame 10
  float smokeR = 8.0f + 8.0f * t;
  for (int y = 0; y < S; y++)
    for (int x = 0; x < S; x++) {
      float dx = x - cx, dy = y - cy - (f >= 3 ? 3.0f * t : 0);  // smoke drifts up a little
      float d = std::sqrt(dx * dx + dy * dy);
      float n = TileNoise(0xB00Bu, x * 1.0f, y * 1.0f + 3.0f * f, 32, 8, 2);
      float dither = Bayer(x, y) - 0.5f;
      if (f < 3) {
        float heat = 1.4f - d / flash + 0.3f * n;
        if (heat > 0) c.at(x, y) = fire[std::clamp(int(heat * 6 + dither), 0, 5)];
        continue;
      }
      // Smoke first, fire over it. The smoke thickens, lightens, then tears and thins out.
      float holes = std::max(0.0f, 2.0f * t - 0.9f) * (0.9f + 1.2f * n);
      float dens = (1.0f - d / (smokeR * (1 + 0.35f * n))) * std::min(1.0f, 0.4f + 2.0f * t) - holes;
      if (dens > 0) c.at(x, y) = smoke[std::clamp(int(dens * 3 + 2.0f * t + dither), 0, 3)];
      // As it burns out the fire shrinks to a dull core inside the smoke.
      float core = 1.0f - d / (fireR * (1 + 0.3f * n) * (0.35f + 0.5f * fireLeft));
      float heat = core > 0 ? (core + 0.25f * n) * std::min(1.0f, fireLeft) : 0;
      if (heat > 0.05f) c.at(x, y) = fire[std::clamp(int(heat * 6.5f + dither), 0, 5)];
    }
  // Debris: splinters flying out and falling away.
  if (f >= 2 && f <= 10) {
    Rng rng(0xDEB215u);
    for (int i = 0; i < 9; i++) {
      float a = rng.Unit() * 6.2831853f, v = 1.3f + rng.Unit() * 0.9f;
      float x = cx + std::cos(a) * v * (f + 2), y = cy + std::sin(a) * v * (f + 2);
      uint32_t col = i % 3 == 0 ? 0xF08428 : i % 3 == 1 ? 0x5A3418 : 0x2C2424;
      c.set(int(x), int(y), col);
      if (f < 7) c.set(int(x - std::cos(a)), int(y - std::sin(a)), 0xF8D040);
    }
  }
  return c;
}

}  // namespace

void MakeEffects(std::vector<Named>* out) {
  for (int i = 0; i < 5; i++) out->push_back({Numbered("s", i), FromText(kSpray[i], 16, kFx, kFxSize)});
  for (int i = 0; i < 6; i++) out->push_back({Numbered("pof", i), FromText(kPuff[i], 16, kFx, kFxSize)});
  for (int i = 0; i < 13; i++) out->push_back({Numbered("x", i), ExplosionFrame(i)});
}

}  // namespace art
