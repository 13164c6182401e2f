// Renders sound effect recipes: oscillators with anti-aliased edges (polyBLEP), seeded noise,
// a state-variable filter with an exponential cutoff sweep, attack-and-fall envelopes, and a
// final soft saturation and peak scaling. Also writes the result as a 16-bit PCM WAV file.
#include "tools/sfxgen/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator for noise layers (xorshift32).
struct Noise {
  uint32_t state;
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

uint32_t Seed(const char* name, size_t layer) {
  uint32_t h = 2166136261u;  // FNV-1a over the name, then the layer number
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  h = (h ^ static_cast<uint32_t>(layer + 1)) * 16777619u;
  return h ? h : 1u;
}

// Correction that removes most aliasing at a step of a naive waveform (phase t, step dt).
double PolyBlep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

// Topology-preserving state-variable filter (one low, band and high output per sample).
struct StateVariableFilter {
  double ic1 = 0.0, ic2 = 0.0;
  double Run(Filter type, double x, double cutoff, double resonance) {
    cutoff = std::clamp(cutoff, 10.0, 0.45 * kSfxRate);
    const double g = std::tan(kPi * cutoff / kSfxRate);
    const double k = 1.0 / std::max(resonance, 0.5);
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    const double v3 = x - ic2;
    const double v1 = a1 * ic1 + a2 * v3;
    const double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0 * v1 - ic1;
    ic2 = 2.0 * v2 - ic2;
    switch (type) {
      case Filter::LowPass: return v2;
      case Filter::BandPass: return v1;
      case Filter::HighPass: return x - k * v1 - v2;
      case Filter::None: break;
    }
    return x;
  }
};

double Envelope(const Layer& l, double t) {
  if (t < l.attack) return t / l.attack;
  const double fall = l.length - l.attack;
  if (fall <= 0.0) return 0.0;
  const double u = std::min((t - l.attack) / fall, 1.0);
  return std::pow(1.0 - u, l.decay);
}

// Exponential move from a to b as u goes from 0 to 1.
double Sweep(double a, double b, double u) { return a * std::pow(b / a, std::clamp(u, 0.0, 1.0)); }

void RenderLayer(const Layer& l, uint32_t seed, std::vector<double>& mix) {
  const size_t first = static_cast<size_t>(std::lround(l.start * kSfxRate));
  const size_t count = static_cast<size_t>(std::lround(l.length * kSfxRate));
  const double glide = l.glide > 0.0 ? l.glide : l.length;
  Noise noise{seed};
  StateVariableFilter filter;
  double phase = 0.0;
  double held = noise.Next();
  for (size_t i = 0; i < count && first + i < mix.size(); ++i) {
    const double t = static_cast<double>(i) / kSfxRate;
    double freq = Sweep(l.freq0, l.freq1, t / glide);
    if (l.vibratoSemitones != 0.0)
      freq *= std::pow(2.0, l.vibratoSemitones * std::sin(2.0 * kPi * l.vibratoHz * t) / 12.0);
    const double dt = freq / kSfxRate;
    double v = 0.0;
    switch (l.wave) {
      case Wave::Sine: v = std::sin(2.0 * kPi * phase); break;
      case Wave::Triangle: v = 1.0 - 4.0 * std::fabs(phase - 0.5); break;
      case Wave::Saw: v = 2.0 * phase - 1.0 - PolyBlep(phase, dt); break;
      case Wave::Square: {
        // Centred on zero whatever the duty, so narrow pulses carry no offset.
        v = (phase < l.duty ? 1.0 : -1.0) - (2.0 * l.duty - 1.0);
        v += PolyBlep(phase, dt);
        v -= PolyBlep(std::fmod(phase + 1.0 - l.duty, 1.0), dt);
        break;
      }
      case Wave::Noise: v = noise.Next(); break;
      case Wave::SteppedNoise: v = held; break;
    }
    phase += dt;
    if (phase >= 1.0) {
      phase -= std::floor(phase);
      if (l.wave == Wave::SteppedNoise) held = noise.Next();
    }
    if (l.filter != Filter::None)
      v = filter.Run(l.filter, v, Sweep(l.cutoff0, l.cutoff1, t / l.length), l.resonance);
    mix[first + i] += l.gain * Envelope(l, t) * v;
  }
}

void Put16(FILE* f, uint32_t v) {
  fputc(static_cast<int>(v & 0xFF), f);
  fputc(static_cast<int>((v >> 8) & 0xFF), f);
}
void Put32(FILE* f, uint32_t v) {
  Put16(f, v & 0xFFFF);
  Put16(f, v >> 16);
}

}  // namespace

std::vector<float> RenderRecipe(const Recipe& recipe) {
  double seconds = 0.0;
  for (const Layer& l : recipe.layers) seconds = std::max(seconds, l.start + l.length);
  std::vector<double> mix(static_cast<size_t>(std::ceil(seconds * kSfxRate)) + 1, 0.0);
  for (size_t i = 0; i < recipe.layers.size(); ++i)
    RenderLayer(recipe.layers[i], Seed(recipe.name, i), mix);

  if (recipe.drive > 0.0)
    for (double& x : mix) x = std::tanh(recipe.drive * x);
  double peak = 0.0;
  for (double x : mix) peak = std::max(peak, std::fabs(x));
  const double scale = peak > 0.0 ? recipe.peak / peak : 0.0;
  std::vector<float> out(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) out[i] = static_cast<float>(mix[i] * scale);
  out.back() = 0.0f;
  return out;
}

bool WriteWav16(const char* path, const std::vector<float>& samples) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  fwrite("RIFF", 1, 4, f);
  Put32(f, 36 + dataBytes);
  fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);
  Put16(f, 1);  // integer PCM
  Put16(f, 1);  // mono
  Put32(f, kSfxRate);
  Put32(f, kSfxRate * 2);
  Put16(f, 2);
  Put16(f, 16);
  fwrite("data", 1, 4, f);
  Put32(f, dataBytes);
  for (float s : samples) {
    long v = std::lround(std::clamp(static_cast<double>(s), -1.0, 1.0) * 32767.0);
    Put16(f, static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(v))));
  }
  const bool ok = !ferror(f);
  return fclose(f) == 0 && ok;
}
