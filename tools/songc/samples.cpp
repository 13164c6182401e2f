// Sample recipes: drums from swept sines and filtered noise, pitched sounds from a plucked
// string (a delay line with an averaging filter) and two-operator frequency modulation. All
// noise comes from a seeded generator, so a build always makes the same samples.
#include "tools/songc/samples.h"

#include <cmath>
#include <cstring>

namespace {

// Sample rate of every recipe: frame counts come from seconds times this, and each loop takes t =
// i / kRate as the time of frame i.
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// Linear congruential generator; Next keeps the top 24 bits of the state and scales them by 2^-23,
// giving values from -1 up to just under 1.
struct Noise {
  uint32_t state;
  double Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

// A recipe's settings with their defaults; Get finds one by name.
struct Settings {
  // Room for eight settings; MakeSample's def appends without a check, and the longest recipe,
  // kick, fills six slots counting seed.
  const char* names[8];
  double values[8];
  int32_t count;
  // Linear search by name; a name the recipe never defined reads as 0.
  double Get(const char* name) const {
    for (int32_t i = 0; i < count; ++i)
      if (!strcmp(names[i], name)) return values[i];
    return 0.0;
  }
  // Only overwrites a setting the recipe already defined, so a false return is how MakeSample
  // spots a setting the recipe lacks.
  bool Set(const char* name, double v) {
    for (int32_t i = 0; i < count; ++i)
      if (!strcmp(names[i], name)) {
        values[i] = v;
        return true;
      }
    return false;
  }
};

// Scales so the largest absolute value becomes 1; an all-zero sample has peak 0 and is left as it
// is instead of being divided by zero.
void Normalise(std::vector<float>& s) {
  double peak = 0.0;
  for (float v : s) peak = std::fmax(peak, std::fabs(v));
  if (peak > 0.0)
    for (float& v : s) v = static_cast<float>(v / peak);
}

// Short fade at the end so no sample stops on a step.
void FadeTail(std::vector<float>& s, size_t fade) {
  // The last frame is multiplied by 0 and frame i from the end by i / fade, so with fade 200 the
  // 200th frame from the end keeps 199/200; a sample shorter than fade fades over its whole
  // length.
  if (fade > s.size()) fade = s.size();
  for (size_t i = 0; i < fade; ++i) s[s.size() - 1 - i] *= static_cast<float>(i) / fade;
}

// At least 0.01 s (441 frames); 0.3 s gives 13230 frames.
size_t Frames(double seconds) { return static_cast<size_t>(std::fmax(0.01, seconds) * kRate); }

void Kick(const Settings& k, std::vector<float>& s) {
  s.assign(Frames(k.Get("length")), 0.0f);
  double phase = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = i / kRate;
    // The frequency falls from pitch + punch toward pitch (158 Hz to 48 Hz with the defaults);
    // phase is summed frame by frame so the sweep stays continuous, which sin(2 pi f t) with a
    // changing f would not.
    double f = k.Get("pitch") + k.Get("punch") * std::exp(-t * 35.0);
    phase += kTwoPi * f / kRate;
    double body = std::sin(phase) * std::exp(-t * k.Get("decay"));
    double click = std::exp(-t * 400.0) * 0.3;
    // tanh soft-clips the body plus the short click; a higher drive pushes the wave closer to a
    // square.
    s[i] = static_cast<float>(std::tanh((body + click) * k.Get("drive")));
  }
}

void Snare(const Settings& k, std::vector<float>& s, Noise& n) {
  s.assign(Frames(k.Get("length")), 0.0f);
  double lp = 0.0, prev = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = i / kRate;
    double x = n.Next();
    // One-pole low-pass of the noise; hp, the change of lp since the previous frame, adds back the
    // high end.
    lp += (x - lp) * 0.6;
    double hp = lp - prev;  // brighter rattle
    prev = lp;
    double noise = (0.5 * lp + 0.5 * hp) * std::exp(-t * k.Get("decay"));
    double tone = std::sin(kTwoPi * k.Get("tone") * t) * std::exp(-t * 30.0) +
                  0.5 * std::sin(kTwoPi * k.Get("tone") * 1.6 * t) * std::exp(-t * 40.0);
    // noise crossfades between the filtered noise and the two decaying sines at tone and 1.6 times
    // tone; the default 0.65 is 65 % noise.
    s[i] = static_cast<float>(k.Get("noise") * noise + (1.0 - k.Get("noise")) * tone);
  }
}

// Hats and cymbals: noise through a crude high-pass, shaped by an exponential fall.
void Metal(const Settings& k, std::vector<float>& s, Noise& n) {
  s.assign(Frames(k.Get("length")), 0.0f);
  double prev = 0.0, hp = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = i / kRate;
    double x = n.Next();
    // One-pole high-pass: it passes the change of the noise and lets the rest die away by 0.6 each
    // frame.
    hp = 0.6 * (hp + x - prev);
    prev = x;
    // A few square partials give the metallic ring.
    double ring = 0.0;
    // The sign of each sine gives a square wave of height 0.08 at 3100, 4470 and 5840 Hz.
    for (int p = 0; p < 3; ++p) ring += (std::sin(kTwoPi * (3100.0 + 1370.0 * p) * t) > 0 ? 1 : -1) * 0.08;
    // Linear attack over the first 0.5 ms, about 22 frames.
    double attack = std::fmin(1.0, t * 2000.0);
    s[i] = static_cast<float>((hp + ring) * attack * std::exp(-t * k.Get("decay")));
  }
}

void Clap(const Settings& k, std::vector<float>& s, Noise& n) {
  s.assign(Frames(k.Get("length")), 0.0f);
  double lp = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = i / kRate;
    double x = n.Next();
    lp += (x - lp) * 0.35;
    // Three quick bursts, then the tail.
    double env = 0.0;
    // Bursts start at 0, 11 and 22 ms; each frame takes the largest of the decaying bursts.
    for (int b = 0; b < 3; ++b) {
      double tb = t - b * 0.011;
      if (tb >= 0) env = std::fmax(env, std::exp(-tb * 180.0));
    }
    // The comparison is 0 or 1, so the tail, at 0.6 of full level and falling at the decay
    // setting, only counts from 22 ms on.
    env = std::fmax(env, 0.6 * std::exp(-(t - 0.022) * k.Get("decay")) * (t > 0.022));
    // Noise minus its low-pass leaves the high part of the noise.
    s[i] = static_cast<float>((x - lp) * env);
  }
}

void Tom(const Settings& k, std::vector<float>& s) {
  s.assign(Frames(k.Get("length")), 0.0f);
  double phase = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = i / kRate;
    // Pitch starts at 1.5 times the setting and falls back to it.
    double f = k.Get("pitch") * (1.0 + 0.5 * std::exp(-t * 20.0));
    phase += kTwoPi * f / kRate;
    s[i] = static_cast<float>(std::sin(phase) * std::exp(-t * k.Get("decay")));
  }
}

// A plucked string at the root frequency: a delay line whose feedback averages neighbours.
void Pluck(const Settings& k, double root, std::vector<float>& s, Noise& n) {
  s.assign(Frames(k.Get("length")), 0.0f);
  // One period of the root in frames: root 261.63 Hz gives 44100 / 261.63 = 168.6, rounded to 169.
  size_t period = static_cast<size_t>(std::lround(kRate / root));
  // At least two entries, so the neighbour (j + 1) % period is a different entry.
  if (period < 2) period = 2;
  std::vector<double> line(period);
  double lp = 0.0;
  for (size_t i = 0; i < period; ++i) {
    // bright is the low-pass coefficient for the starting noise: near 1 keeps it bright, near 0
    // makes it dull.
    lp += (n.Next() - lp) * k.Get("bright");
    line[i] = lp;
  }
  double damping = k.Get("sustain");
  for (size_t i = 0; i < s.size(); ++i) {
    size_t j = i % period;
    double v = line[j];
    // Each pass through the line replaces an entry by the mean of it and its neighbour times
    // sustain, so high partials fade first and the tone decays a little every period.
    line[j] = damping * 0.5 * (v + line[(j + 1) % period]);
    s[i] = static_cast<float>(v);
  }
}

// Two-operator FM: a bell (inharmonic ratio, long ring) or a mallet (harmonic, short).
void Fm(const Settings& k, double root, std::vector<float>& s) {
  s.assign(Frames(k.Get("length")), 0.0f);
  double ratio = k.Get("ratio"), index = k.Get("index"), decay = k.Get("decay");
  for (size_t i = 0; i < s.size(); ++i) {
    double t = i / kRate;
    // 1 ms linear attack.
    double env = std::exp(-t * decay) * std::fmin(1.0, t * 1000.0);
    // The modulation depth falls twice as fast as the level, so the tone starts rich and ends
    // close to a plain sine at root.
    double mod = index * std::exp(-t * decay * 2.0) * std::sin(kTwoPi * root * ratio * t);
    s[i] = static_cast<float>(env * std::sin(kTwoPi * root * t + mod));
  }
}

}  // namespace

bool MakeSample(const char* recipe, const SampleSetting* given, int32_t count, double root,
                std::vector<float>* out, const char** error) {
  // Settings are defined in order, seed first for every recipe and then the recipe's own defaults;
  // given settings overwrite them afterwards.
  Settings k{};
  auto def = [&k](const char* name, double v) {
    k.names[k.count] = name;
    k.values[k.count] = v;
    k.count++;
  };
  def("seed", 1);
  // kind picks the generator: hat, openhat and crash share Metal, and bell and mallet share Fm,
  // differing only in their defaults.
  int kind = -1;
  if (!strcmp(recipe, "kick")) {
    kind = 0; def("pitch", 48); def("punch", 110); def("decay", 9); def("length", 0.3); def("drive", 1.5);
  } else if (!strcmp(recipe, "snare")) {
    kind = 1; def("tone", 190); def("decay", 18); def("noise", 0.65); def("length", 0.22);
  } else if (!strcmp(recipe, "hat")) {
    kind = 2; def("decay", 70); def("length", 0.07);
  } else if (!strcmp(recipe, "openhat")) {
    kind = 2; def("decay", 11); def("length", 0.35);
  } else if (!strcmp(recipe, "crash")) {
    kind = 2; def("decay", 3.2); def("length", 1.4);
  } else if (!strcmp(recipe, "clap")) {
    kind = 3; def("decay", 25); def("length", 0.2);
  } else if (!strcmp(recipe, "tom")) {
    kind = 4; def("pitch", 110); def("decay", 9); def("length", 0.4);
  } else if (!strcmp(recipe, "pluck")) {
    kind = 5; def("bright", 0.5); def("sustain", 0.996); def("length", 1.0);
  } else if (!strcmp(recipe, "bell")) {
    kind = 6; def("ratio", 3.5); def("index", 2.0); def("decay", 2.5); def("length", 2.0);
  } else if (!strcmp(recipe, "mallet")) {
    kind = 6; def("ratio", 4.0); def("index", 1.2); def("decay", 7.0); def("length", 0.6);
  }
  if (kind < 0) {
    *error = "unknown sample recipe (kick, snare, hat, openhat, crash, clap, tom, pluck, bell, mallet)";
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!k.Set(given[i].name, given[i].value)) {
      *error = "the recipe has no such setting";
      return false;
    }
  }
  // Written as a negated range test so that a NaN length is refused as well.
  if (!(k.Get("length") > 0.0 && k.Get("length") <= 10.0)) {
    *error = "length must be above 0 and at most 10 seconds";
    return false;
  }
  // Seed 1 starts the generator at 2654435761 + 12345 = 2654448106; each seed gives its own fixed
  // noise.
  Noise n{static_cast<uint32_t>(k.Get("seed")) * 2654435761u + 12345u};
  std::vector<float>& s = *out;
  switch (kind) {
    case 0: Kick(k, s); break;
    case 1: Snare(k, s, n); break;
    case 2: Metal(k, s, n); break;
    case 3: Clap(k, s, n); break;
    case 4: Tom(k, s); break;
    case 5: Pluck(k, root, s, n); break;
    case 6: Fm(k, root, s); break;
  }
  // Normalise runs before the fade; the fade only lowers values, so the peak stays 1.
  Normalise(s);
  FadeTail(s, 200);
  return true;
}
