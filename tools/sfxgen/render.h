// Sound effect synthesis: a sound is a list of layers (an oscillator or noise with a pitch glide,
// an envelope and an optional sweeping filter) summed and scaled to a chosen peak.
#pragma once
#include <cstdint>
#include <vector>

constexpr int kSfxRate = 44100;

enum class Wave { Sine, Square, Saw, Triangle, Noise, SteppedNoise };
enum class Filter { None, LowPass, BandPass, HighPass };

struct Layer {
  Wave wave = Wave::Sine;
  double start = 0.0;     // seconds after the sound starts
  double length = 0.1;    // seconds
  double freq0 = 440.0;   // Hz at the start; for SteppedNoise, new random values per second
  double freq1 = 440.0;   // Hz at the end of the glide
  double glide = 0.0;     // seconds the glide takes (0: the whole layer)
  double gain = 1.0;
  double attack = 0.002;  // seconds of linear rise
  double decay = 1.0;     // fall shape after the attack: (1 - u)^decay, reaching 0 at the end
  double duty = 0.5;      // Square: share of the period spent high
  double vibratoHz = 0.0;
  double vibratoSemitones = 0.0;
  Filter filter = Filter::None;
  double cutoff0 = 1000.0;  // filter frequency at the start and at the end (exponential sweep)
  double cutoff1 = 1000.0;
  double resonance = 0.7;   // 0.5 (soft) .. 10 (ringing)
};

struct Recipe {
  const char* name;  // file name without ".wav"
  double peak;       // largest sample, as a share of full scale
  double drive;      // soft saturation before scaling (0: none), for weight on impacts
  std::vector<Layer> layers;
};

// The eleven sounds of the game, in the client's loading order.
const std::vector<Recipe>& SoundRecipes();

// Renders a recipe to samples in -peak .. peak; the last sample is exactly 0. The same recipe
// always gives the same samples (noise comes from a fixed seed per layer).
std::vector<float> RenderRecipe(const Recipe& recipe);

// Writes 16-bit mono PCM at kSfxRate; false on failure.
bool WriteWav16(const char* path, const std::vector<float>& samples);
