// The game's sound effects as readable recipes: one entry per file, each a few layers. Times are
// seconds, frequencies Hz. Every sound is short, starts at once and dies away to silence; the
// game sets each one's volume at the moment it plays (own events louder than others' events).
#include "tools/sfxgen/render.h"

namespace {

using enum Wave;
using enum Filter;

std::vector<Recipe> MakeRecipes() {
  return {
      // The player's own cannon: a sharp crack, a gun-barrel boom dropping in pitch, smoke hiss.
      {"shot", 0.88, 1.6,
       {
           {.wave = Noise, .length = 0.05, .gain = 0.9, .attack = 0.0005, .decay = 2.0,
            .filter = BandPass, .cutoff0 = 5000, .cutoff1 = 1800, .resonance = 0.8},
           {.wave = Sine, .length = 0.22, .freq0 = 190, .freq1 = 48, .glide = 0.12, .gain = 1.0,
            .attack = 0.001, .decay = 2.2},
           {.wave = Noise, .length = 0.30, .gain = 0.55, .attack = 0.002, .decay = 2.5,
            .filter = LowPass, .cutoff0 = 4500, .cutoff1 = 300, .resonance = 0.6},
           {.wave = Square, .length = 0.035, .freq0 = 900, .freq1 = 260, .gain = 0.18,
            .attack = 0.0005, .decay = 1.5, .duty = 0.3},
       }},
      // Another boat's cannon: rounder and duller than the own shot, as if from further away.
      {"shot2", 0.85, 1.2,
       {
           {.wave = Sine, .length = 0.24, .freq0 = 150, .freq1 = 42, .glide = 0.14, .gain = 1.0,
            .attack = 0.002, .decay = 2.0},
           {.wave = Noise, .length = 0.28, .gain = 0.6, .attack = 0.003, .decay = 2.2,
            .filter = LowPass, .cutoff0 = 2200, .cutoff1 = 200, .resonance = 0.7},
           {.wave = Triangle, .length = 0.06, .freq0 = 520, .freq1 = 180, .gain = 0.25,
            .attack = 0.001, .decay = 1.5},
       }},
      // A hit on a hull: a metallic clank (inharmonic partials) over a crunch of splinters.
      {"hit", 0.88, 1.4,
       {
           {.wave = Noise, .length = 0.09, .gain = 0.8, .attack = 0.0005, .decay = 2.5,
            .filter = BandPass, .cutoff0 = 3200, .cutoff1 = 900, .resonance = 1.5},
           {.wave = Sine, .length = 0.22, .freq0 = 523, .freq1 = 500, .gain = 0.45,
            .attack = 0.001, .decay = 3.0},
           {.wave = Sine, .length = 0.16, .freq0 = 1381, .freq1 = 1340, .gain = 0.3,
            .attack = 0.001, .decay = 3.0},
           {.wave = Sine, .length = 0.11, .freq0 = 2237, .freq1 = 2200, .gain = 0.22,
            .attack = 0.001, .decay = 3.0},
           {.wave = Square, .length = 0.10, .freq0 = 180, .freq1 = 70, .gain = 0.35,
            .attack = 0.001, .decay = 2.0, .duty = 0.4, .filter = LowPass, .cutoff0 = 1800,
            .cutoff1 = 400},
       }},
      // Two hulls knocking together: a dull wooden thud with a short knock on top.
      {"bump", 0.88, 1.8,
       {
           {.wave = Sine, .length = 0.20, .freq0 = 120, .freq1 = 62, .glide = 0.1, .gain = 1.0,
            .attack = 0.002, .decay = 2.0},
           {.wave = Triangle, .length = 0.08, .freq0 = 260, .freq1 = 150, .gain = 0.45,
            .attack = 0.001, .decay = 2.0},
           {.wave = Noise, .length = 0.05, .gain = 0.5, .attack = 0.0008, .decay = 2.0,
            .filter = LowPass, .cutoff0 = 1400, .cutoff1 = 300, .resonance = 0.8},
       }},
      // The player's own boat blowing up: a long explosion under a sad falling wail.
      {"die", 0.9, 1.5,
       {
           {.wave = Noise, .length = 1.05, .gain = 0.9, .attack = 0.003, .decay = 1.6,
            .filter = LowPass, .cutoff0 = 5000, .cutoff1 = 120, .resonance = 0.7},
           {.wave = Sine, .length = 0.9, .freq0 = 95, .freq1 = 32, .gain = 0.8, .attack = 0.004,
            .decay = 1.4},
           {.wave = SteppedNoise, .length = 0.6, .freq0 = 2200, .freq1 = 400, .gain = 0.22,
            .attack = 0.002, .decay = 2.0, .filter = LowPass, .cutoff0 = 3000, .cutoff1 = 500},
           {.wave = Square, .start = 0.05, .length = 0.95, .freq0 = 660, .freq1 = 70,
            .gain = 0.22, .attack = 0.02, .decay = 1.2, .duty = 0.5, .vibratoHz = 9,
            .vibratoSemitones = 0.6, .filter = LowPass, .cutoff0 = 2500, .cutoff1 = 500},
       }},
      // A point scored: a bright rising major arpeggio, C6 E6 G6 and a ringing C7.
      {"score", 0.8, 0.0,
       {
           {.wave = Square, .length = 0.08, .freq0 = 1046.5, .freq1 = 1046.5, .gain = 0.5,
            .attack = 0.002, .decay = 0.6, .duty = 0.25, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Square, .start = 0.07, .length = 0.08, .freq0 = 1318.5, .freq1 = 1318.5,
            .gain = 0.5, .attack = 0.002, .decay = 0.6, .duty = 0.25, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Square, .start = 0.14, .length = 0.08, .freq0 = 1568.0, .freq1 = 1568.0,
            .gain = 0.5, .attack = 0.002, .decay = 0.6, .duty = 0.25, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Square, .start = 0.21, .length = 0.30, .freq0 = 2093.0, .freq1 = 2093.0,
            .gain = 0.5, .attack = 0.002, .decay = 1.6, .duty = 0.25, .vibratoHz = 6,
            .vibratoSemitones = 0.15, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Sine, .start = 0.21, .length = 0.30, .freq0 = 1046.5, .freq1 = 1046.5,
            .gain = 0.35, .attack = 0.002, .decay = 1.6},
       }},
      // The own boat appearing: a rising shimmering sweep with a soft rush of water.
      {"spawn", 0.8, 0.0,
       {
           {.wave = Triangle, .length = 0.45, .freq0 = 220, .freq1 = 880, .glide = 0.35,
            .gain = 0.7, .attack = 0.03, .decay = 1.5, .vibratoHz = 14, .vibratoSemitones = 0.4},
           {.wave = Sine, .length = 0.45, .freq0 = 330, .freq1 = 1320, .glide = 0.35, .gain = 0.4,
            .attack = 0.03, .decay = 1.5, .vibratoHz = 14, .vibratoSemitones = 0.4},
           {.wave = Noise, .length = 0.4, .gain = 0.25, .attack = 0.12, .decay = 1.5,
            .filter = BandPass, .cutoff0 = 500, .cutoff1 = 5000, .resonance = 1.2},
       }},
      // Another boat blowing up: a big rumbling explosion with crackle, no wail.
      {"asplode", 0.9, 1.8,
       {
           {.wave = Noise, .length = 0.9, .gain = 1.0, .attack = 0.002, .decay = 1.8,
            .filter = LowPass, .cutoff0 = 3500, .cutoff1 = 90, .resonance = 0.7},
           {.wave = Sine, .length = 0.7, .freq0 = 75, .freq1 = 30, .gain = 0.9, .attack = 0.003,
            .decay = 1.5},
           {.wave = SteppedNoise, .length = 0.5, .freq0 = 3000, .freq1 = 500, .gain = 0.25,
            .attack = 0.002, .decay = 2.2, .filter = LowPass, .cutoff0 = 4000, .cutoff1 = 600},
       }},
      // The winner's trophy landing: a bright bell-like clang over a small thud.
      {"trophy", 0.85, 0.0,
       {
           {.wave = Sine, .length = 0.7, .freq0 = 880, .freq1 = 880, .gain = 0.5,
            .attack = 0.001, .decay = 2.2},
           {.wave = Sine, .length = 0.5, .freq0 = 2429, .freq1 = 2429, .gain = 0.3,
            .attack = 0.001, .decay = 2.6},
           {.wave = Sine, .length = 0.35, .freq0 = 4752, .freq1 = 4752, .gain = 0.18,
            .attack = 0.001, .decay = 3.0},
           {.wave = Sine, .length = 0.25, .freq0 = 7858, .freq1 = 7858, .gain = 0.08,
            .attack = 0.001, .decay = 3.0},
           {.wave = Sine, .length = 0.10, .freq0 = 160, .freq1 = 80, .gain = 0.4,
            .attack = 0.001, .decay = 2.0},
       }},
      // The power-up taken: a quick sparkling upward arpeggio G5 B5 D6 G6 B6 D7.
      {"powerup", 0.8, 0.0,
       {
           {.wave = Square, .length = 0.06, .freq0 = 784.0, .freq1 = 784.0, .gain = 0.5,
            .attack = 0.002, .decay = 0.7, .duty = 0.25, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Square, .start = 0.045, .length = 0.06, .freq0 = 987.8, .freq1 = 987.8,
            .gain = 0.5, .attack = 0.002, .decay = 0.7, .duty = 0.25, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Square, .start = 0.09, .length = 0.06, .freq0 = 1174.7, .freq1 = 1174.7,
            .gain = 0.5, .attack = 0.002, .decay = 0.7, .duty = 0.25, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Square, .start = 0.135, .length = 0.06, .freq0 = 1568.0, .freq1 = 1568.0,
            .gain = 0.5, .attack = 0.002, .decay = 0.7, .duty = 0.25, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Square, .start = 0.18, .length = 0.06, .freq0 = 1975.5, .freq1 = 1975.5,
            .gain = 0.5, .attack = 0.002, .decay = 0.7, .duty = 0.25, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Square, .start = 0.225, .length = 0.25, .freq0 = 2349.3, .freq1 = 2349.3,
            .gain = 0.45, .attack = 0.002, .decay = 1.8, .duty = 0.25, .vibratoHz = 8,
            .vibratoSemitones = 0.2, .filter = LowPass, .cutoff0 = 7000, .cutoff1 = 4000},
           {.wave = Triangle, .length = 0.47, .freq0 = 392, .freq1 = 1568, .gain = 0.3,
            .attack = 0.01, .decay = 1.5},
       }},
      // The rematch countdown: one clean beep per second.
      {"count", 0.65, 0.0,
       {
           {.wave = Sine, .length = 0.14, .freq0 = 880, .freq1 = 880, .gain = 0.8,
            .attack = 0.003, .decay = 1.3},
           {.wave = Sine, .length = 0.09, .freq0 = 1760, .freq1 = 1760, .gain = 0.2,
            .attack = 0.003, .decay = 1.5},
           {.wave = Square, .length = 0.14, .freq0 = 880, .freq1 = 880, .gain = 0.12,
            .attack = 0.003, .decay = 1.3, .duty = 0.5, .filter = LowPass, .cutoff0 = 3000,
            .cutoff1 = 1500},
       }},
  };
}

}  // namespace

const std::vector<Recipe>& SoundRecipes() {
  static const std::vector<Recipe> recipes = MakeRecipes();
  return recipes;
}
