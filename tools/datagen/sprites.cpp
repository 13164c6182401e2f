// Sprites as text pixel art: boat hull, shot, heart, power-up and trophy. One character per
// pixel, mapped to a colour by the shared legend below; "." is transparent. Rotated sprites are
// 16 x 16 and turn about pixel (8, 8), so their content stays within 7 pixels of it.
#include "tools/datagen/art.h"

#include <cstdio>
#include <cstring>

namespace art {

namespace {

const Legend kPalette[] = {
    {'k', 0x1C1820},  // outline
    {'w', 0xFFFFFF}, {'W', 0xC8D8E4},                    // white, shaded white
    {'b', 0x5A3418}, {'B', 0x8A5428}, {'L', 0xC08440},  // wood: dark, mid, light
    {'g', 0x4A525A}, {'G', 0x8C98A2}, {'H', 0xC4CED6},  // metal: dark, mid, light
    {'r', 0x901C24}, {'R', 0xD83838}, {'p', 0xFF9C9C},  // red: dark, mid, highlight
    {'o', 0xF08828}, {'O', 0xB84810}, {'y', 0xF8D848}, {'Y', 0xFFF6B0},  // fire
    {'c', 0xA8E8F4}, {'C', 0x5CB8D8},                    // spray
    {'v', 0x8A5C10}, {'u', 0xD09A24}, {'U', 0xF2C840}, {'V', 0xFFF2A8},  // gold
    {'n', 0x2A6A3A}, {'N', 0x48A058},                    // green (pennant)
};
constexpr int kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

Canvas Art(const char* const* rows, int count) { return FromText(rows, count, kPalette, kPaletteSize); }

// Boat hull, bow up: a small gunboat with a forward gun. The three frames move the foam along
// the bow and the stern (the hull frame follows the boat's speed).
const char* const kBoat[3][16] = {
    {
        "................",
        "........k.......",
        ".......kLk......",
        "......ckBkc.....",
        "......kLgLk.....",
        "......kBgBk.....",
        ".....kLBgBLk....",
        ".....kBGGGBk....",
        ".....kBGHGBk....",
        ".....kBGGGBk....",
        ".....kLBBBLk....",
        ".....kBbLbBk....",
        ".....kBbLbBk....",
        ".....kLBBBLk....",
        "......kBnBk.....",
        "......ckkkc.....",
    },
    {
        "................",
        "........k.......",
        ".......kLk......",
        ".......kBk......",
        ".....ckLgLkc....",
        "......kBgBk.....",
        ".....kLBgBLk....",
        ".....kBGGGBk....",
        ".....kBGHGBk....",
        ".....kBGGGBk....",
        ".....kLBBBLk....",
        ".....kBbLbBk....",
        ".....kBbLbBk....",
        ".....kLBBBLk....",
        ".....ckBnBkc....",
        ".......kkk......",
    },
    {
        "................",
        "........k.......",
        ".......kLk......",
        ".......kBk......",
        "......kLgLk.....",
        "....c.kBgBk.c...",
        ".....kLBgBLk....",
        ".....kBGGGBk....",
        ".....kBGHGBk....",
        ".....kBGGGBk....",
        ".....kLBBBLk....",
        ".....kBbLbBk....",
        ".....kBbLbBk....",
        ".....kLBBBLk....",
        "......kBnBk.....",
        ".....c.kkk.c....",
    },
};

// Shot: a glowing ball; frames 1 and 2 flare (in flight) and splash (where it falls short).
const char* const kShot[3][8] = {
    {
        "........",
        "........",
        "...oo...",
        "..oYyo..",
        "..oyOo..",
        "...oo...",
        "........",
        "........",
    },
    {
        "........",
        "...w....",
        "...oo.w.",
        "..oYwo..",
        ".woYyo..",
        "...oo...",
        "....w...",
        "........",
    },
    {
        "..c..c..",
        ".c....c.",
        "c..ww..c",
        "..wYYw..",
        "..wYYw..",
        "c..ww..c",
        ".c....c.",
        "..c..c..",
    },
};

const char* const kHeart[10] = {
    ".kkk...kkk.",
    "kRRRk.kRRRk",
    "kRpRRkRRRrk",
    "kRpRRRRRRrk",
    "kRRRRRRRRrk",
    ".kRRRRRRrk.",
    "..kRRRRrk..",
    "...kRRrk...",
    "....krk....",
    ".....k.....",
};

// Power-up: a life ring. Frame 0 rests; frames 1 to 3 are a glint that grows and fades.
const char* const kPowerUp[16] = {
    "................",
    ".....kkkkkk.....",
    "...kkwwRRwwkk...",
    "..kwwwwRRwwwWk..",
    "..kwwwkkkkwwWk..",
    ".kRwwk....kwWRk.",
    ".kRRk......kRrk.",
    ".kRRk......kRrk.",
    ".kRRk......kRrk.",
    ".kRRk......kRrk.",
    ".kRwWk....kWWrk.",
    "..kwWWkkkkWWWk..",
    "..kWWWWRrWWWWk..",
    "...kkWWRrWWkk...",
    ".....kkkkkk.....",
    "................",
};
struct Glint {
  int x, y;
  const char* const* rows;
  int size;
};
const char* const kGlintSmall[3] = {"...", ".w.", "..."};
const char* const kGlintMid[3] = {".Y.", "YwY", ".Y."};
const char* const kGlintBig[5] = {"..Y..", "..w..", "YwwwY", "..w..", "..Y.."};

// Trophy: a golden cup on a stepped foot. Frames 1 to 3 sweep a shine across it.
const char* const kTrophy[32] = {
    "................................",
    "................................",
    "................................",
    "......kkkkkkkkkkkkkkkkkkkk......",
    "......kVVUUUUUUUUUUUUUUuvk......",
    "..kkkkkuuuuuuuuuuuuuuuuuvkkkkk..",
    ".kUUUUkVUUUUUUUUUUUUUUuuvkuuuvk.",
    ".kUkkkkVUUUUUUUUUUUUUUuuvkkkkvk.",
    ".kUk..kVUUUUUUUUUUUUUUuuvk..kvk.",
    ".kUk..kVUUUUUUUUUUUUUuuuvk..kvk.",
    ".kUk..kVVUUUUUUUUUUUUuuuvk..kvk.",
    "..kUk.kkVUUUUUUUUUUUUuuvkk.kvk..",
    "..kUUk.kVUUUUUUUUUUUUuuvk.kuvk..",
    "...kUUkkVUUUUUUUUUUUUuuvkkuvk...",
    "....kUUkkVUUUUUUUUUUuuvkkuvk....",
    ".....kkkkkVUUUUUUUUuuvkkkkk.....",
    "..........kkVUUUUUuuvkk.........",
    "............kkVUuvkk............",
    "..............kUvk..............",
    "..............kUvk..............",
    "..............kUvk..............",
    ".............kVUuvk.............",
    "............kVUUuuvk............",
    "...........kkkkkkkkkk...........",
    "..........kbBBBBBBBBbk..........",
    "..........kBLLLLLLLLBk..........",
    "..........kByyyyyyyyBk..........",
    "..........kBLLLLLLLLBk..........",
    ".........kkkkkkkkkkkkkk.........",
    ".........kbbbbbbbbbbbbk.........",
    ".........kkkkkkkkkkkkkk.........",
    "................................",
};

void Overlay(Canvas* c, int x0, int y0, const char* const* rows, int count) {
  Canvas g = Art(rows, count);
  for (int y = 0; y < g.height; y++)
    for (int x = 0; x < g.width; x++)
      if (g.at(x, y) != kKey) c->set(x0 + x, y0 + y, g.at(x, y));
}

bool IsGold(uint32_t p) { return p == 0x8A5C10 || p == 0xD09A24 || p == 0xF2C840 || p == 0xFFF2A8; }

std::string Numbered(const char* base, int i) {
  char name[64];
  snprintf(name, sizeof(name), "%s%i.png", base, i);
  return name;
}

}  // namespace

Canvas FromText(const char* const* rows, int count, const Legend* legend, int legendSize) {
  int width = int(strlen(rows[0]));
  Canvas c(width, count, kKey);
  for (int y = 0; y < count; y++)
    for (int x = 0; x < width && rows[y][x]; x++) {
      char ch = rows[y][x];
      if (ch == '.') continue;
      for (int k = 0; k < legendSize; k++)
        if (legend[k].ch == ch) c.at(x, y) = legend[k].colour;
    }
  return c;
}

void MakeSprites(std::vector<Named>* out) {
  for (int i = 0; i < 3; i++) out->push_back({Numbered("b", i), Art(kBoat[i], 16)});
  for (int i = 0; i < 3; i++) out->push_back({Numbered("p", i), Art(kShot[i], 8)});
  out->push_back({"heart.png", Art(kHeart, 10)});

  Canvas ring = Art(kPowerUp, 16);
  out->push_back({Numbered("powerup", 0), ring});
  const Glint glints[3] = {{2, 2, kGlintSmall, 3}, {2, 2, kGlintMid, 3}, {1, 1, kGlintBig, 5}};
  for (int i = 0; i < 3; i++) {
    Canvas c = ring;
    Overlay(&c, glints[i].x, glints[i].y, glints[i].rows, glints[i].size);
    out->push_back({Numbered("powerup", i + 1), c});
  }

  Canvas cup = Art(kTrophy, 32);
  for (int f = 0; f < 4; f++) {
    Canvas c = cup;
    // The shine: a diagonal band of highlight across the gold, further along each frame.
    if (f > 0)
      for (int y = 0; y < c.height; y++)
        for (int x = 0; x < c.width; x++) {
          int d = x + y - (12 + 12 * f);
          if (IsGold(c.at(x, y)) && d >= -2 && d <= 1) c.at(x, y) = d == -2 || d == 1 ? 0xFFF2A8 : 0xFFFFFF;
        }
    out->push_back({Numbered("trophy", f), c});
  }
  // The shadow: the cup's silhouette in the grey of the title's shadow.
  Canvas shadow = cup;
  for (uint32_t& p : shadow.px)
    if (p != kKey) p = 0x808080;
  out->push_back({"trophyshadow.png", shadow});
}

}  // namespace art
