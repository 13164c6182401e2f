// Song source compiler: one pass over the lines of a song source. Header lines set the tempo,
// volume and loop; `stack` blocks create gear in gearstack slots 0, 1, 2 ... in order; `part`
// blocks turn note lines into triggers; `arrange` places parts on tracks bar by bar; `knob`
// blocks become knob automation records. Times are worked out in bars and steps and written in
// the synthesizer's time units; the compiler picks the tempo divisor that plays the requested
// beats per minute most closely while every sixteenth note and every bar falls on a sub-block
// boundary, so parts stay locked together and the loop point is exact.
#include "tools/songc/song_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <vector>

#include "synth/chip.h"
#include "synth/gapan.h"
#include "synth/song.h"
#include "synth/swave.h"
#include "synth/synth.h"
#include "synth/vsampler.h"
#include "synth/xnes.h"
#include "tools/songc/gear_params.h"
#include "tools/songc/samples.h"

namespace {

// 44100 / 128 = 344.53 sub-blocks of 128 frames per second; times d, the units in a sub-block, it
// gives time units per second.
constexpr double kUnitsPerSubBlockRate = 44100.0 / 128.0;  // sub-blocks per second

// A trigger as a part will hold it, with time and length in units from the part's start;
// slideLength -1 means no glide.
struct NoteEvent {
  int32_t note;
  int32_t time;
  int32_t length;
  float velocity;
  int32_t slideNote;
  int32_t slideLength;
};

struct PartDef {
  std::string name;
  int32_t stack = -1;
  int32_t bars = 1;
  std::vector<NoteEvent> notes;
};

struct StackDef {
  std::string name;
  Instrument* instrument = nullptr;
};

// A note being written in a layer: it grows with every hold step.
struct OpenNote {
  int32_t note;
  int32_t start;
  int32_t held;        // units before a glide
  int32_t glide;       // units of glide (0: none)
  int32_t glideNote;
  float velocity;
  // Taken from the part's gate when the note starts, so a later gate line leaves sounding notes as
  // they are.
  float gate;
};

// All state of one compile: fields fill as lines arrive, and Finish turns them into the synth's
// song.
struct Compiler {
  std::string name;
  int32_t line = 0;
  std::string error;

  // Header values.
  double bpm = 120.0;
  int32_t meter = 4;
  double volume = 0.6;
  double loopFrom = 0.0, loopTo = 0.0, endBar = 0.0;
  bool timingFixed = false;
  // beat and bar stay 0 until FixTiming runs; T and d are then replaced by the chosen tempo
  // divisor and its units per sub-block (2048 / T, rounded down).
  int32_t T = 35, d = 58, beat = 0, bar = 0;
  // Alias names to note numbers; ParseNote checks them before note names.
  std::map<std::string, int32_t> aliases;
  std::string title;

  std::vector<StackDef> stacks;
  std::vector<PartDef> parts;
  std::map<std::string, int32_t> derived;  // "name^t" -> part index

  // Block state.
  enum Block { kNone, kStack, kPart, kArrange, kKnob } block = kNone;
  Effect* effect = nullptr;  // the effect that stack parameters go to, or none
  // Part being written.
  int32_t stepUnits = 0;
  float velocity = 0.9f;
  float gate = 0.9f;
  // Position of the next step within the part, in units; layer sets it back to 0.
  int32_t cursor = 0;
  // Notes started and not yet turned into triggers; the next note, rest or layer closes them.
  std::vector<OpenNote> open;
  // Knob being written.
  float* knobTarget = nullptr;
  float knobRest = 0.0f;
  bool knobHold = false;
  std::vector<std::pair<double, double>> knobPoints;

  struct Placement {
    int32_t part;
    int32_t start;
    int32_t repeats;
    int32_t track;
    int32_t line;  // where the arrangement placed it, for messages
  };
  std::vector<Placement> placements;
  std::map<int32_t, int32_t> trackEnd;  // where the next line of a track continues

  // Only the first message is kept, prefixed NAME:LINE:, so later failures while unwinding do not
  // hide the cause.
  bool Fail(const std::string& message) {
    if (error.empty()) error = name + ":" + std::to_string(line) + ": " + message;
    return false;
  }
};

// ---- small parsers ----

std::vector<std::string> Split(const std::string& s) {
  // Words are split on spaces, tabs and carriage returns, so CR LF lines split like LF ones; runs
  // of separators give no empty word.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool ParseNumber(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  // The whole word must be a number (strtod must stop at its end), and infinities and NaN are
  // refused.
  if (*end != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseInt(const std::string& s, int32_t* out) {
  double v;
  // Any number without a fraction is taken, so "3.0" and "1e3" parse as 3 and 1000; sizes beyond
  // 1e9 are refused, keeping the cast in int32_t range.
  if (!ParseNumber(s, &v) || v != std::floor(v) || std::fabs(v) > 1e9) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// "c4", "f#3", "bb2", "c-1" (note 0 is c0, 57 is a4), or an alias.
bool ParseNote(const Compiler& c, const std::string& s, int32_t* out) {
  // An alias wins over a note of the same spelling.
  auto a = c.aliases.find(s);
  if (a != c.aliases.end()) {
    *out = a->second;
    return true;
  }
  // Semitone of each letter above c: c is 0 and a is 9, so a4 = 9 + 12 * 4 = 57.
  static const int32_t kPitch[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (s.size() < 2 || s[0] < 'a' || s[0] > 'g') return false;
  int32_t n = kPitch[s[0] - 'a'];
  size_t i = 1;
  // f#3 is 5 + 1 + 36 = 42 and eb4 is 4 - 1 + 48 = 51; a b is read as a flat only when more
  // characters follow it.
  if (s[i] == '#') {
    n++;
    i++;
  } else if (s[i] == 'b' && i + 1 < s.size()) {
    n--;
    i++;
  }
  int32_t octave;
  if (i >= s.size() || !ParseInt(s.substr(i), &octave)) return false;
  n += 12 * octave;
  // Notes outside 0 .. kNoteCount - 1 are refused.
  if (n < 0 || n >= kNoteCount) return false;
  *out = n;
  return true;
}

// A note name without octave ("c", "f#") or with one: the note name's number 0..11.
bool ParseNoteClass(const Compiler& c, const std::string& s, int32_t* out) {
  int32_t n;
  // A bare name like "f#" fails as a note and is retried as "f#4" (54), giving 6.
  if (ParseNote(c, s, &n) || ParseNote(c, s + "4", &n)) {
    *out = n % 12;
    return true;
  }
  return false;
}

// "1/16" -> fraction of a whole note (four beats).
bool ParseFraction(const std::string& s, int32_t* num, int32_t* den) {
  size_t slash = s.find('/');
  if (slash == std::string::npos) return false;
  return ParseInt(s.substr(0, slash), num) && ParseInt(s.substr(slash + 1), den) && *num > 0 && *den > 0;
}

// ---- timing ----

// Picks T (20..80) and the beat length for the requested bpm: the beat is a multiple of 4d (every
// sixteenth on a sub-block) and of 3 (triplets in whole units); the best match wins.
void FixTiming(Compiler& c) {
  // Runs once: the first part, arrange block or bar position fixes the timing, and Finish does at
  // the latest.
  if (c.timingFixed) return;
  c.timingFixed = true;
  double bestErr = 1e9;
  for (int32_t t = 20; t <= 80; ++t) {
    // Units per sub-block for this T: T = 35 gives 2048 / 35 = 58.
    int32_t dd = 2048 / t;
    // The beat must be a multiple of g: 4 * dd makes each sixteenth a whole number of sub-blocks
    // and 3 lets a beat split into triplets. For T = 35, lcm(232, 3) = 696.
    int32_t g = std::lcm(4 * dd, 3);
    double rate = dd * kUnitsPerSubBlockRate;  // units per second
    double target = rate * 60.0 / c.bpm;
    // Only the multiples of g around the ideal beat are tried. At 120 bpm and T = 35, 19982.8
    // units per second give an ideal beat of 9991.4 units, so k is 14 (9744 units, 123.05 bpm) or
    // 15 (10440 units, 114.84 bpm).
    for (int32_t k = std::max<int32_t>(1, static_cast<int32_t>(target / g)); k <= target / g + 1; ++k) {
      double bpm = rate * 60.0 / (k * g);
      double err = std::fabs(bpm - c.bpm);
      // A candidate must beat the best so far by more than 1e-9, so on a tie the smaller T stays.
      if (err < bestErr - 1e-9) {
        bestErr = err;
        c.T = t;
        c.d = dd;
        c.beat = k * g;
      }
    }
  }
  // The bar needs the meter, which is why bpm and meter lines are refused once timing is fixed.
  c.bar = c.beat * c.meter;
}

// The song's tempo knob for T: 20 + rint(60 (1 - tempo)^2) gives T back.
float TempoFor(int32_t T) {
  // Inverts T = 20 + rint(60 (1 - tempo)^2): T = 35 gives 1 - sqrt(0.25) = 0.5.
  float tempo = static_cast<float>(1.0 - std::sqrt((T - 20) / 60.0));
  // Float rounding can land the tempo just off the T it came from, so small nudges are tried until
  // TempoToDivisor gives T back; if none does, the plain value is kept.
  for (float nudge : {0.0f, 0.001f, -0.001f, 0.002f, -0.002f})
    if (TempoToDivisor(tempo + nudge) == T) return tempo + nudge;
  return tempo;
}

// Bar position (1-based, decimals allowed) to time units.
bool BarTime(Compiler& c, const std::string& s, int32_t* out) {
  double b;
  if (!ParseNumber(s, &b) || b < 1.0 || b > 10000.0) return c.Fail("a bar number from 1 is needed, not \"" + s + "\"");
  FixTiming(c);
  *out = static_cast<int32_t>(std::lround((b - 1.0) * c.bar));
  return true;
}

// ---- stacks ----

bool StartStack(Compiler& c, const std::vector<std::string>& w) {
  if (w.size() != 3) return c.Fail("stack NAME TYPE");
  // Stacks take gearstack slots 0, 1, 2 ... in the order they are defined, so the slot is the
  // count of stacks before this one.
  if (c.stacks.size() >= static_cast<size_t>(kGearstackSlots)) return c.Fail("too many stacks");
  for (const StackDef& s : c.stacks)
    if (s.name == w[1]) return c.Fail("stack \"" + w[1] + "\" is defined twice");
  Instrument* in = CreateInstrument(w[2].c_str());
  if (!in) return c.Fail("unknown instrument \"" + w[2] + "\" (protobass, xnes, chip, swave, vsampler)");
  int32_t slot = static_cast<int32_t>(c.stacks.size());
  Gearstack& g = TheSynth().slots[slot];
  ClearGearstack(g);
  g.instrument = in;
  snprintf(in->instanceName, sizeof in->instanceName, "%s", w[1].c_str());
  // Every stack's own gear starts from fixed values (the reverb taps of a new effect are random).
  c.stacks.push_back({w[1], in});
  // Lines that follow set the instrument until an effect line moves them to that effect.
  c.effect = nullptr;
  c.block = Compiler::kStack;
  return true;
}

// Reverb tap positions from a seed, as multiples of 0.0001 like a new effect's.
void SeedTaps(Gapan* g, uint32_t seed) {
  // Each tap is 0 .. 1 in steps of 0.0001, from the generator's upper bits modulo 10001; a given
  // seed always gives the same taps.
  uint32_t s = seed * 2654435761u + 977u;
  for (float& t : g->params.taps) {
    s = s * 1664525u + 1013904223u;
    t = static_cast<float>((s >> 8) % 10001) * 0.0001f;
  }
}

bool AddEffect(Compiler& c, const std::vector<std::string>& w) {
  if (w.size() != 2) return c.Fail("effect TYPE");
  // Effects go on the stack being defined, the last one added.
  Gearstack& g = TheSynth().slots[c.stacks.size() - 1];
  if (g.effectCount >= kMaxEffects) return c.Fail("a stack holds at most 32 effects");
  Effect* fx = CreateEffect(w[1].c_str());
  if (!fx) return c.Fail("unknown effect \"" + w[1] + "\" (gapan)");
  g.effects[g.effectCount++] = fx;
  // Seeded from the stack count and the effect's position, so every build makes the same reverb:
  // the first effect of the first stack gets 1 * 31 + 1 = 32. A taps line can replace it.
  SeedTaps(static_cast<Gapan*>(fx), static_cast<uint32_t>(c.stacks.size() * 31 + g.effectCount));
  c.effect = fx;
  return true;
}

// "name" or "name[index]" (index a number, or a note name for the twelve-entry swave tables).
bool SplitIndex(Compiler& c, const std::string& word, std::string* base, int32_t* index) {
  size_t open = word.find('[');
  *base = word.substr(0, open);
  *index = -1;
  // index -1 means the word had no brackets; "name[2]" gives 2 and "name[f#]" gives 6.
  if (open == std::string::npos) return true;
  if (word.back() != ']') return c.Fail("\"" + word + "\": missing ]");
  std::string inner = word.substr(open + 1, word.size() - open - 2);
  if (ParseInt(inner, index)) return true;
  if (ParseNoteClass(c, inner, index)) return true;
  return c.Fail("\"" + word + "\": bad index");
}

// "curve N pos:value ...": a drawn curve, linear between the points (pos 0..1 over the points).
bool SetCurve(Compiler& c, const std::vector<std::string>& w) {
  Instrument* in = c.stacks.back().instrument;
  float* curve = nullptr;
  int32_t points = 0, which;
  if (w.size() < 3 || !ParseInt(w[1], &which)) return c.Fail("curve N POS:VALUE ...");
  if (!strcmp(in->typeName, "xnes") && which >= 0 && which < kXnesCurves) {
    curve = static_cast<Xnes*>(in)->params.curve[which];
    points = kEnvelopePoints;
  } else if (!strcmp(in->typeName, "chip") && which >= 0 && which < 3) {
    curve = static_cast<Chip*>(in)->params.curve[which];
    points = which == 2 ? kChipCurvePoints : kEnvelopePoints;
  } else {
    return c.Fail("curves: xnes 0..5, chip 0..2");
  }
  // Points need positions 0..1 in non-decreasing order; at least one is present, since w has three
  // or more words.
  std::vector<std::pair<double, double>> pts;
  for (size_t i = 2; i < w.size(); ++i) {
    size_t colon = w[i].find(':');
    double p, v;
    if (colon == std::string::npos || !ParseNumber(w[i].substr(0, colon), &p) ||
        !ParseNumber(w[i].substr(colon + 1), &v) || p < 0 || p > 1)
      return c.Fail("curve point \"" + w[i] + "\" is not POS:VALUE with POS 0..1");
    if (!pts.empty() && p < pts.back().first) return c.Fail("curve points must go forward");
    pts.push_back({p, v});
  }
  // The curve's entries are evenly spaced over 0..1 and each takes the drawn value there: the
  // first value before the first point, the last after the last, linear between two. With 0:0 1:1
  // over five entries: 0, 0.25, 0.5, 0.75, 1.
  for (int32_t i = 0; i < points; ++i) {
    double x = points > 1 ? static_cast<double>(i) / (points - 1) : 0.0;
    double v = pts.front().second;
    for (size_t k = 0; k < pts.size(); ++k) {
      if (x >= pts[k].first) v = pts[k].second;
      if (k + 1 < pts.size() && x >= pts[k].first && x < pts[k + 1].first) {
        double span = pts[k + 1].first - pts[k].first;
        double f = span > 0 ? (x - pts[k].first) / span : 0.0;
        v = pts[k].second + (pts[k + 1].second - pts[k].second) * f;
      }
    }
    curve[i] = static_cast<float>(v);
  }
  return true;
}

// "seq [CH] STEP ...": semitone steps of a channel (xnes) or of the voice (chip); "end" = 999.
bool SetSequence(Compiler& c, const std::vector<std::string>& w) {
  Instrument* in = c.stacks.back().instrument;
  int32_t* steps = nullptr;
  int32_t* length = nullptr;
  size_t first = 1;
  // xnes keeps a sequence per channel, so its first word is the channel; chip has one sequence, so
  // steps follow seq directly.
  if (!strcmp(in->typeName, "xnes")) {
    int32_t ch;
    if (w.size() < 3 || !ParseInt(w[1], &ch) || ch < 0 || ch >= kXnesChannels) return c.Fail("seq CHANNEL(0..3) STEP ...");
    steps = static_cast<Xnes*>(in)->params.sequence[ch].steps;
    length = &static_cast<Xnes*>(in)->params.sequence[ch].length;
    first = 2;
  } else if (!strcmp(in->typeName, "chip")) {
    steps = static_cast<Chip*>(in)->params.steps;
    length = &static_cast<Chip*>(in)->params.length;
  } else {
    return c.Fail("seq is for xnes and chip");
  }
  int32_t n = static_cast<int32_t>(w.size() - first);
  if (n < 1 || n > kSequenceSteps) return c.Fail("a sequence has 1 to 32 steps");
  for (int32_t i = 0; i < n; ++i) {
    int32_t v;
    if (w[first + i] == "end") v = kStepEnd;
    else if (!ParseInt(w[first + i], &v) || v < kStepLowest || v > kStepHighest)
      return c.Fail("a step is -24..24 or end, not \"" + w[first + i] + "\"");
    steps[i] = v;
  }
  // Unused steps are filled with end and length holds the index of the last given step: for chip,
  // seq 0 4 7 stores three steps and length 2.
  for (int32_t i = n; i < kSequenceSteps; ++i) steps[i] = kStepEnd;
  *length = n - 1;
  return true;
}

// "sample [NOTE] RECIPE key=value ...": swave takes a note name, vsampler plays its one sample.
bool SetSample(Compiler& c, const std::vector<std::string>& w) {
  Instrument* in = c.stacks.back().instrument;
  bool kit = !strcmp(in->typeName, "swave");
  if (!kit && strcmp(in->typeName, "vsampler")) return c.Fail("sample is for swave and vsampler");
  size_t i = 1;
  int32_t k = 0;
  // A kit sample needs a note name first; only its pitch class counts, so c#2 and c# both pick
  // entry 1.
  if (kit && (w.size() < 3 || !ParseNoteClass(c, w[i++], &k))) return c.Fail("sample NOTE RECIPE [key=value ...]");
  if (i >= w.size()) return c.Fail("sample: which recipe?");
  std::string recipe = w[i++];
  std::vector<std::string> keys;  // the names the settings point at
  std::vector<SampleSetting> settings;
  // settings keep pointers to the strings in keys, so keys must not reallocate while it grows; one
  // entry per word covers every push.
  keys.reserve(w.size());
  for (; i < w.size(); ++i) {
    size_t eq = w[i].find('=');
    double v;
    if (eq == std::string::npos || !ParseNumber(w[i].substr(eq + 1), &v)) return c.Fail("\"" + w[i] + "\" is not key=value");
    keys.push_back(w[i].substr(0, eq));
    settings.push_back({keys.back().c_str(), v});
  }
  // Kit samples are tuned to 261.63 Hz, a vsampler sample to the note of its root parameter, which
  // therefore has to be set on an earlier line of the stack to count.
  double root = kit ? 261.63 : NoteFrequency(static_cast<Vsampler*>(in)->params.root);
  std::vector<float> data;
  const char* why = nullptr;
  if (!MakeSample(recipe.c_str(), settings.data(), static_cast<int32_t>(settings.size()), root, &data, &why))
    return c.Fail(std::string("sample \"") + recipe + "\": " + why);
  bool ok = kit ? static_cast<Swave*>(in)->SetSample(k, data.data(), static_cast<int32_t>(data.size()))
                : static_cast<Vsampler*>(in)->SetSample(data.data(), static_cast<int32_t>(data.size()));
  // A false from SetSample is reported as out of memory.
  if (!ok) return c.Fail("out of memory");
  return true;
}

bool StackLine(Compiler& c, const std::vector<std::string>& w) {
  // curve, seq and sample are instrument lines only: after an effect line they fall through to the
  // effect's parameter lookup.
  if (w[0] == "effect") return AddEffect(c, w);
  if (w[0] == "curve" && !c.effect) return SetCurve(c, w);
  if (w[0] == "seq" && !c.effect) return SetSequence(c, w);
  if (w[0] == "sample" && !c.effect) return SetSample(c, w);
  if (w[0] == "taps" && c.effect) {
    int32_t seed;
    if (w.size() != 2 || !ParseInt(w[1], &seed)) return c.Fail("taps SEED");
    SeedTaps(static_cast<Gapan*>(c.effect), static_cast<uint32_t>(seed));
    return true;
  }
  // Anything else is a parameter of the current effect or, before any effect, of the instrument.
  const char* type = c.effect ? c.effect->typeName : c.stacks.back().instrument->typeName;
  uint8_t* block = c.effect ? ParamBlock(c.effect) : ParamBlock(c.stacks.back().instrument);
  std::string base;
  int32_t index;
  if (!SplitIndex(c, w[0], &base, &index)) return false;
  const ParamInfo* p = FindParam(type, base.c_str());
  if (!p || !block) {
    char list[512];
    ListParams(type, list, sizeof list);
    return c.Fail(std::string(type) + " has no parameter \"" + base + "\" (" + list + ")");
  }
  if (w.size() < 2) return c.Fail("\"" + base + "\" needs a value");
  // With an index exactly one value is allowed; without one the values fill entries 0, 1, 2 ...,
  // so "name 0.5 0.7" sets name[0] and name[1], and more values than entries are refused.
  if (index >= 0 && w.size() != 2) return c.Fail("one value for \"" + w[0] + "\"");
  if (index < 0 && static_cast<int32_t>(w.size() - 1) > p->count) return c.Fail("too many values for \"" + base + "\"");
  for (size_t i = 1; i < w.size(); ++i) {
    double v;
    if (!ParseNumber(w[i], &v)) return c.Fail("\"" + w[i] + "\" is not a number");
    const char* why = nullptr;
    if (!SetParam(block, *p, index >= 0 ? index : static_cast<int32_t>(i - 1), v, &why))
      return c.Fail(base + ": " + why);
  }
  return true;
}

void FinishStack(Compiler& c) {
  Instrument* in = c.stacks.back().instrument;
  // Runs at the stack's end so the voice count applies after all the stack's parameters are set.
  if (!strcmp(in->typeName, "xnes")) static_cast<Xnes*>(in)->ApplyVoiceCount();
  if (!strcmp(in->typeName, "chip")) static_cast<Chip*>(in)->ApplyVoiceCount();
}

// ---- parts ----

int32_t FindStack(const Compiler& c, const std::string& name) {
  for (size_t i = 0; i < c.stacks.size(); ++i)
    if (c.stacks[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

int32_t FindPart(const Compiler& c, const std::string& name) {
  for (size_t i = 0; i < c.parts.size(); ++i)
    if (c.parts[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

bool StartPart(Compiler& c, const std::vector<std::string>& w) {
  // Timing is fixed here because the default step, beat / 4, needs the beat.
  FixTiming(c);
  int32_t bars;
  if (w.size() != 4 || !ParseInt(w[3], &bars) || bars < 1 || bars > 256) return c.Fail("part NAME STACK BARS");
  // Names with ^ are kept for the transposed copies the arrangement makes.
  if (FindPart(c, w[1]) >= 0 || w[1].find('^') != std::string::npos) return c.Fail("part \"" + w[1] + "\" is defined twice or has a ^ in its name");
  int32_t stack = FindStack(c, w[2]);
  if (stack < 0) return c.Fail("no stack \"" + w[2] + "\" (define stacks before the parts that play on them)");
  if (c.parts.size() >= static_cast<size_t>(kPartSlots)) return c.Fail("a song holds at most 1024 parts");
  PartDef p;
  p.name = w[1];
  p.stack = stack;
  p.bars = bars;
  c.parts.push_back(p);
  // Step, velocity and gate start afresh in each part.
  c.stepUnits = c.beat / 4;
  c.velocity = 0.9f;
  c.gate = 0.9f;
  c.cursor = 0;
  c.open.clear();
  c.block = Compiler::kPart;
  return true;
}

// Ends the notes being written: each becomes a trigger.
bool CloseNotes(Compiler& c) {
  PartDef& p = c.parts.back();
  for (const OpenNote& o : c.open) {
    NoteEvent e{};
    e.note = o.note;
    e.time = o.start;
    e.velocity = o.velocity;
    // A gliding note keeps its held time in full and the gate shortens only the glide; otherwise
    // the gate shortens the note. Held 1000 units at gate 0.9 gives 900; neither goes below 1.
    if (o.glide > 0) {
      e.length = o.held;
      e.slideNote = o.glideNote;
      e.slideLength = std::max<int32_t>(1, static_cast<int32_t>(std::lround(o.glide * o.gate)));
    } else {
      e.length = std::max<int32_t>(1, static_cast<int32_t>(std::lround(o.held * o.gate)));
      e.slideNote = 0;
      e.slideLength = -1;
    }
    p.notes.push_back(e);
  }
  c.open.clear();
  // The limit is checked after the notes are added, on the part's whole count.
  if (p.notes.size() > static_cast<size_t>(kMaxTriggers)) return c.Fail("a part holds at most 1024 notes");
  return true;
}

bool PartToken(Compiler& c, const std::string& t) {
  PartDef& p = c.parts.back();
  const int32_t length = p.bars * c.bar;
  // A bar line only checks that the cursor is on a bar boundary; it takes no time.
  if (t == "|") {
    if (c.cursor % c.bar != 0)
      return c.Fail("bar line " + std::to_string(c.cursor % c.bar / c.stepUnits) + " steps into a bar");
    return true;
  }
  // Every other token takes one step, so that step must fit within the part's bars.
  if (c.cursor + c.stepUnits > length)
    return c.Fail("\"" + t + "\" runs past the end of the part (" + std::to_string(p.bars) + " bars)");
  if (t == "-") {
    if (c.open.empty()) return c.Fail("- holds a note, but no note is sounding");
    // A hold adds one step to each sounding note, to its glide once the glide has begun.
    for (OpenNote& o : c.open) (o.glide > 0 ? o.glide : o.held) += c.stepUnits;
  } else if (t[0] == '~') {
    int32_t n;
    // ~NOTE starts a glide of the single sounding note toward NOTE; the glide takes this step and
    // later holds lengthen it.
    if (c.open.size() != 1) return c.Fail("~ glides one sounding note");
    if (!ParseNote(c, t.substr(1), &n)) return c.Fail("\"" + t + "\": ~ takes a note");
    if (c.open[0].glide > 0) return c.Fail("a note glides once");
    c.open[0].glide = c.stepUnits;
    c.open[0].glideNote = n;
  } else {
    // A new note or rest ends whatever was sounding.
    if (!CloseNotes(c)) return false;
    if (t != ".") {
      std::string notes = t;
      float vel = c.velocity;
      // @V sets the velocity of this step's notes only; the part's velocity is unchanged.
      size_t at = t.find('@');
      if (at != std::string::npos) {
        double v;
        if (!ParseNumber(t.substr(at + 1), &v) || v < 0 || v > 4) return c.Fail("\"" + t + "\": @ takes a velocity 0..4");
        vel = static_cast<float>(v);
        notes = t.substr(0, at);
      }
      // c4+e4+g4 starts three notes at once, each held one step; an empty piece, as in "c4+", is
      // not a note and fails.
      size_t from = 0;
      while (from <= notes.size()) {
        size_t plus = notes.find('+', from);
        std::string one = notes.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        int32_t n;
        if (!ParseNote(c, one, &n)) return c.Fail("\"" + one + "\" is not a note (c4, f#3, bb2, an alias), a rest . or a hold -");
        c.open.push_back({n, c.cursor, c.stepUnits, 0, 0, vel, c.gate});
        if (plus == std::string::npos) break;
        from = plus + 1;
      }
    }
  }
  c.cursor += c.stepUnits;
  return true;
}

bool PartLine(Compiler& c, const std::vector<std::string>& w) {
  if (w[0] == "step") {
    int32_t num, den;
    if (w.size() != 2 || !ParseFraction(w[1], &num, &den)) return c.Fail("step 1/16 (a fraction of a whole note)");
    // A step is num/den of a whole note of four beats: at a 9744-unit beat 1/16 is 38976 / 16 =
    // 2436 units and 1/12 is 3248; a step that does not divide evenly is refused.
    int64_t whole = 4LL * c.beat * num;
    if (whole % den != 0) return c.Fail("step " + w[1] + " is not a whole number of time units at this tempo");
    c.stepUnits = static_cast<int32_t>(whole / den);
    return true;
  }
  if (w[0] == "vel" || w[0] == "gate") {
    double v;
    if (w.size() != 2 || !ParseNumber(w[1], &v) || v <= 0 || v > 4) return c.Fail(w[0] + " VALUE (above 0)");
    (w[0] == "vel" ? c.velocity : c.gate) = static_cast<float>(v);
    return true;
  }
  if (w[0] == "layer") {
    // layer closes the sounding notes and rewinds to the part's start, so the next lines write
    // another voice over the same bars; Finish sorts all triggers by time.
    if (!CloseNotes(c)) return false;
    c.cursor = 0;
    return true;
  }
  for (const std::string& t : w)
    if (!PartToken(c, t)) return false;
  return true;
}

// ---- arrangement ----

// "name^t": the part moved by t semitones, made once on first use.
int32_t TransposedPart(Compiler& c, const std::string& item) {
  size_t caret = item.find('^');
  // Without ^ this is a plain lookup; a transposed name made before returns the same copy.
  if (caret == std::string::npos) return FindPart(c, item);
  auto known = c.derived.find(item);
  if (known != c.derived.end()) return known->second;
  int32_t base = FindPart(c, item.substr(0, caret));
  int32_t shift;
  // -1 stands for an unknown part or a bad shift, -2 for notes moved out of range.
  if (base < 0 || !ParseInt(item.substr(caret + 1), &shift)) return -1;
  PartDef copy = c.parts[base];
  copy.name = item;
  for (NoteEvent& e : copy.notes) {
    e.note += shift;
    // Only a real glide's target is shifted; a note without glide keeps slideNote 0, which passes
    // the range check.
    if (e.slideLength >= 0) e.slideNote += shift;
    if (e.note < 0 || e.note >= kNoteCount || e.slideNote < 0 || e.slideNote >= kNoteCount) return -2;
  }
  // The copy becomes a new part after the defined ones, which is why ArrangeLine checks the index
  // against kPartSlots again.
  c.parts.push_back(copy);
  c.derived[item] = static_cast<int32_t>(c.parts.size() - 1);
  return c.derived[item];
}

bool ArrangeLine(Compiler& c, const std::vector<std::string>& w) {
  int32_t track;
  if (!ParseInt(w[0], &track) || track < 1 || track > kTrackCount) return c.Fail("an arrangement line starts with its track, 1..57");
  // A track seen for the first time gets 0 from the map and so starts at the song's beginning; the
  // reference stays valid as the map grows.
  int32_t& at = c.trackEnd[track];  // a track's next line goes on where its last one stopped
  for (size_t i = 1; i < w.size(); ++i) {
    std::string item = w[i];
    // @BAR moves the track's position without placing anything.
    if (item[0] == '@') {
      if (!BarTime(c, item.substr(1), &at)) return false;
      continue;
    }
    int32_t repeats = 1;
    size_t star = item.find('*');
    if (star != std::string::npos) {
      if (!ParseInt(item.substr(star + 1), &repeats) || repeats < 1) return c.Fail("\"" + item + "\": *N repeats N >= 1 times");
      item = item.substr(0, star);
    }
    // rest*N skips N bars.
    if (item == "rest") {
      if (at + static_cast<int64_t>(repeats) * c.bar > (1 << 30)) return c.Fail("the arrangement runs too long");
      at += repeats * c.bar;
      continue;
    }
    int32_t part = TransposedPart(c, item);
    if (part == -2) return c.Fail("\"" + item + "\" moves notes out of the range c0..b9");
    if (part < 0) return c.Fail("no part \"" + item + "\"");
    if (part >= kPartSlots) return c.Fail("too many parts");
    // In 64 bits so many repeats of a long part cannot overflow before the 2^30 check. A 4-bar
    // part *2 at 38976 units a bar covers 311808 units, and the next item starts there.
    const int64_t length = static_cast<int64_t>(repeats) * c.parts[part].bars * c.bar;
    if (at + length > (1 << 30)) return c.Fail("the arrangement runs too long");
    // The arrangement line is kept so Finish can report errors where the part was placed.
    c.placements.push_back({part, at, repeats, track, c.line});
    at += static_cast<int32_t>(length);
  }
  return true;
}

// ---- knobs ----

bool StartKnob(Compiler& c, const std::vector<std::string>& w) {
  // knob STACK.PARAM | STACK.fxN.PARAM  rest VALUE  [hold]
  if (w.size() < 4 || w[2] != "rest") return c.Fail("knob STACK.PARAM rest VALUE [hold]");
  std::string target = w[1];
  size_t dot = target.find('.');
  if (dot == std::string::npos) return c.Fail("knob target is STACK.PARAM or STACK.fxN.PARAM");
  int32_t stack = FindStack(c, target.substr(0, dot));
  if (stack < 0) return c.Fail("no stack \"" + target.substr(0, dot) + "\"");
  std::string rest = target.substr(dot + 1);
  Gearstack& g = TheSynth().slots[stack];
  uint8_t* block = ParamBlock(g.instrument);
  const char* type = g.instrument->typeName;
  // STACK.fxN.PARAM reaches the N-th effect of that stack, counting from 1.
  if (rest.compare(0, 2, "fx") == 0 && rest.find('.') != std::string::npos) {
    int32_t n;
    if (!ParseInt(rest.substr(2, rest.find('.') - 2), &n) || n < 1 || n > g.effectCount) return c.Fail("no effect " + rest.substr(0, rest.find('.')));
    block = ParamBlock(g.effects[n - 1]);
    type = g.effects[n - 1]->typeName;
    rest = rest.substr(rest.find('.') + 1);
  }
  std::string base;
  int32_t index;
  if (!SplitIndex(c, rest, &base, &index)) return false;
  const ParamInfo* p = FindParam(type, base.c_str());
  if (!p || !p->knob) return c.Fail(std::string(type) + " has no automatable parameter \"" + base + "\"");
  // Without an index a knob drives entry 0.
  if (index < 0) index = 0;
  if (index >= p->count) return c.Fail("index out of range");
  double restValue;
  if (!ParseNumber(w[3], &restValue)) return c.Fail("rest VALUE");
  // Entries are taken as 4-byte floats after the parameter's offset, as knob parameters are
  // floats.
  c.knobTarget = reinterpret_cast<float*>(block + p->offset + 4 * index);
  c.knobRest = static_cast<float>(restValue);
  c.knobHold = w.size() > 4 && w[4] == "hold";
  // hold is the only word allowed after the rest value.
  if (w.size() > 5 || (w.size() == 5 && !c.knobHold)) return c.Fail("knob STACK.PARAM rest VALUE [hold]");
  c.knobPoints.clear();
  c.block = Compiler::kKnob;
  return true;
}

bool KnobLine(Compiler& c, const std::vector<std::string>& w) {
  for (const std::string& t : w) {
    size_t colon = t.find(':');
    int32_t time;
    double v;
    if (colon == std::string::npos || !BarTime(c, t.substr(0, colon), &time) || !ParseNumber(t.substr(colon + 1), &v))
      return c.Fail("\"" + t + "\" is not BAR:VALUE");
    // Times must rise strictly, across all lines of the block as well.
    if (!c.knobPoints.empty() && time <= c.knobPoints.back().first) return c.Fail("knob points must go forward in time");
    c.knobPoints.push_back({time, v});
  }
  return true;
}

bool FinishKnob(Compiler& c) {
  if (c.knobPoints.size() < 2) return c.Fail("a knob needs at least two points");
  std::vector<int32_t> times;
  std::vector<float> values;
  // At a 9744-unit beat a ramp step is 1218 units.
  const int32_t every = c.beat / 8;  // a ramp moves every thirty-second note
  for (size_t k = 0; k + 1 < c.knobPoints.size(); ++k) {
    int32_t t0 = static_cast<int32_t>(c.knobPoints[k].first), t1 = static_cast<int32_t>(c.knobPoints[k + 1].first);
    double v0 = c.knobPoints[k].second, v1 = c.knobPoints[k + 1].second;
    // With hold each segment gives one entry, its start value; otherwise ramp entries: points 1:0
    // and 2:1 in 4/4 at that beat give 32 entries from 0 to 37758 with value t / 38976, then the
    // last point adds 38976 with 1.
    for (int32_t t = t0; t < t1; t += c.knobHold ? t1 - t0 : every) {
      times.push_back(t);
      values.push_back(static_cast<float>(c.knobHold ? v0 : v0 + (v1 - v0) * (t - t0) / (t1 - t0)));
    }
  }
  // The last point ends the record: from there the knob keeps its rest value.
  times.push_back(static_cast<int32_t>(c.knobPoints.back().first));
  values.push_back(static_cast<float>(c.knobPoints.back().second));
  if (times.size() > 60000) return c.Fail("knob record too long");
  // A negative result from AddKnobrec means there is no room for another knob record.
  if (AddKnobrec(c.knobTarget, c.knobRest, times.data(), values.data(), static_cast<int32_t>(times.size())) < 0)
    return c.Fail("too many knobs");
  return true;
}

// ---- header ----

bool HeaderLine(Compiler& c, const std::vector<std::string>& w) {
  const std::string& k = w[0];
  double v;
  if (k == "title") {
    std::string t;
    // The title is its words joined by single spaces, so runs of spaces collapse.
    for (size_t i = 1; i < w.size(); ++i) t += (i > 1 ? " " : "") + w[i];
    c.title = t;
    return true;
  }
  if (k == "alias") {
    int32_t n;
    if (w.size() != 3 || !ParseNote(c, w[2], &n)) return c.Fail("alias NAME NOTE");
    // These characters have meanings in note tokens, so an alias holding one could not be read
    // back in a part.
    if (w[1].find_first_of("+@~|.-") != std::string::npos) return c.Fail("an alias name has none of + @ ~ | . -");
    c.aliases[w[1]] = n;
    return true;
  }
  if (k == "bpm" || k == "meter") {
    // Once timing is fixed the beat would no longer follow a change.
    if (c.timingFixed) return c.Fail(k + " comes before stacks, parts and bar positions");
    if (w.size() != 2 || !ParseNumber(w[1], &v)) return c.Fail(k + " VALUE");
    if (k == "bpm" && (v < 40 || v > 300)) return c.Fail("bpm 40..300");
    if (k == "meter" && (v < 1 || v > 16 || v != std::floor(v))) return c.Fail("meter 1..16 beats");
    if (k == "bpm") c.bpm = v;
    else c.meter = static_cast<int32_t>(v);
    return true;
  }
  if (k == "volume") {
    if (w.size() != 2 || !ParseNumber(w[1], &v) || v < 0 || v > 1) return c.Fail("volume 0..1");
    c.volume = v;
    return true;
  }
  if (k == "loop") {
    // The second bar is the one after the loop's last bar, so loop 5 9 repeats bars 5 to 8.
    if (w.size() != 3 || !ParseNumber(w[1], &c.loopFrom) || !ParseNumber(w[2], &c.loopTo) || c.loopFrom < 1 ||
        c.loopTo <= c.loopFrom)
      return c.Fail("loop FROM_BAR TO_BAR (the bar after the loop's last bar)");
    return true;
  }
  if (k == "end") {
    // The song ends where bar BAR begins.
    if (w.size() != 2 || !ParseNumber(w[1], &c.endBar) || c.endBar <= 1) return c.Fail("end BAR");
    return true;
  }
  return c.Fail("unknown line \"" + k + "\"");
}

// ---- the whole song ----

bool Finish(Compiler& c, SongSummary* summary) {
  // A song with no parts or bar positions still needs its timing here.
  FixTiming(c);
  Synth& s = TheSynth();
  Song& song = s.song;
  song.tempo = TempoFor(c.T);
  song.volume = static_cast<float>(c.volume);
  snprintf(song.texts[0], sizeof song.texts[0], "%s", c.title.c_str());
  snprintf(song.texts[1], sizeof song.texts[1], "songc");
  // Exactly one of loop and end must be given.
  if (c.loopTo > 0 && c.endBar > 0) return c.Fail("a song either loops or ends");
  if (c.loopTo <= 0 && c.endBar <= 0) return c.Fail("say where the song loops (loop FROM TO) or ends (end BAR)");
  // loop 5 9 in 4/4 at a 38976-unit bar ends at 8 * 38976 = 311808 and jumps back to 4 * 38976 =
  // 155904.
  int32_t endTime = static_cast<int32_t>(std::lround(((c.loopTo > 0 ? c.loopTo : c.endBar) - 1.0) * c.bar));
  song.startPosition = 0;
  song.loopEnabled = c.loopTo > 0;
  // The jump happens one sub-block before the loop end and skips that sub-block: placing the loop
  // end one sub-block late makes the bar after the loop play exactly where the loop start is.
  song.loopEnd = endTime + (song.loopEnabled ? c.d : 0);
  song.loopStart = song.loopEnabled ? static_cast<int32_t>(std::lround((c.loopFrom - 1.0) * c.bar)) : 0;

  // Every stack is listed, in slot order.
  for (size_t i = 0; i < c.stacks.size(); ++i) s.stacklist[i] = static_cast<int32_t>(i);
  s.stacklistCount = static_cast<int32_t>(c.stacks.size());
  // Part i goes to part slot i, transposed copies included.
  for (size_t i = 0; i < c.parts.size(); ++i) {
    const PartDef& def = c.parts[i];
    Part* p = CreatePart(static_cast<int32_t>(i));
    if (!p) return c.Fail("out of memory");
    snprintf(p->name, sizeof p->name, "%s", def.name.c_str());
    SetPartGearstack(*p, def.stack);
    p->loopLength = def.bars * c.bar;
    std::vector<NoteEvent> notes = def.notes;
    // Layers write notes out of time order; the stable sort puts them in time order and keeps
    // notes of equal time in the order written.
    std::stable_sort(notes.begin(), notes.end(), [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
    p->triggerCount = static_cast<int32_t>(notes.size());
    for (size_t k = 0; k < notes.size(); ++k) {
      Trigger& t = p->triggers[k];
      t = Trigger{};
      t.note = notes[k].note;
      t.time = notes[k].time;
      t.length = notes[k].length;
      t.velocity = notes[k].velocity;
      t.slideNote = notes[k].slideNote;
      t.slideLength = notes[k].slideLength;
    }
  }
  // Placements reach the song in start order, equal starts in arrangement order.
  std::stable_sort(c.placements.begin(), c.placements.end(),
                   [](const Compiler::Placement& a, const Compiler::Placement& b) { return a.start < b.start; });
  for (const Compiler::Placement& pl : c.placements) {
    int32_t end = pl.start + pl.repeats * c.parts[pl.part].bars * c.bar;
    // Errors below are reported at the arrangement line that placed the part.
    c.line = pl.line;
    // A placement may start at the loop start or lie wholly on one side of it, but may not span
    // it.
    if (song.loopEnabled && pl.start < song.loopStart && end > song.loopStart)
      return c.Fail("part \"" + c.parts[pl.part].name + "\" runs across the loop start; split it there");
    if (end > endTime)
      return c.Fail("part \"" + c.parts[pl.part].name + "\" runs past the " + (song.loopEnabled ? "loop end" : "end"));
    if (AddSpart(s.parts[pl.part], pl.start, pl.repeats, pl.track) < 0) return c.Fail("too many part placements");
  }
  if (c.placements.empty()) return c.Fail("the arrangement places no part");

  const double rate = c.d * kUnitsPerSubBlockRate;
  // The bpm actually played, from the chosen beat; it can differ from the bpm asked for.
  summary->bpm = rate * 60.0 / c.beat;
  summary->tempoDivisor = c.T;
  summary->beatUnits = c.beat;
  summary->barUnits = c.bar;
  summary->lengthSeconds = endTime / rate;
  summary->loopSeconds = song.loopEnabled ? (endTime - song.loopStart) / rate : 0.0;
  summary->stacks = static_cast<int32_t>(c.stacks.size());
  summary->parts = static_cast<int32_t>(c.parts.size());
  summary->sparts = song.spartCount;
  summary->knobrecs = song.knobrecCount;
  return true;
}

}  // namespace

bool CompileSong(const std::string& text, const std::string& name, SongSummary* summary, std::string* error) {
  Compiler c;
  c.name = name;
  size_t pos = 0;
  bool ok = true;
  // pos passes text.size() after the last line, so a last line without a newline is still read.
  while (ok && pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    c.line++;
    // A comment starts with a # at the start of a line or after a space (c#4 is a note).
    for (size_t h = raw.find('#'); h != std::string::npos; h = raw.find('#', h + 1)) {
      // The first # that qualifies cuts the rest of the line; one inside a word, as in name[c#],
      // is skipped.
      if (h == 0 || raw[h - 1] == ' ' || raw[h - 1] == '\t') {
        raw.resize(h);
        break;
      }
    }
    std::vector<std::string> w = Split(raw);
    if (w.empty()) continue;
    // end followed by a bar is not a block end; outside blocks it reaches HeaderLine.
    if (w[0] == "end" && w.size() == 1) {
      switch (c.block) {
        case Compiler::kStack: FinishStack(c); break;
        case Compiler::kPart: ok = CloseNotes(c); break;
        case Compiler::kKnob: ok = FinishKnob(c); break;
        case Compiler::kArrange: break;
        case Compiler::kNone: ok = c.Fail("end without a block"); break;
      }
      c.block = Compiler::kNone;
      c.effect = nullptr;
      continue;
    }
    switch (c.block) {
      case Compiler::kStack: ok = StackLine(c, w); break;
      case Compiler::kPart: ok = PartLine(c, w); break;
      case Compiler::kArrange: ok = ArrangeLine(c, w); break;
      case Compiler::kKnob: ok = KnobLine(c, w); break;
      // Outside blocks a line opens a block or is a header line.
      case Compiler::kNone:
        if (w[0] == "stack") ok = StartStack(c, w);
        else if (w[0] == "part") ok = StartPart(c, w);
        else if (w[0] == "arrange") {
          FixTiming(c);
          c.block = Compiler::kArrange;
        } else if (w[0] == "knob") ok = StartKnob(c, w);
        else ok = HeaderLine(c, w);
        break;
    }
  }
  // A block still open at the end of the text is an error even if every line parsed.
  if (ok && c.block != Compiler::kNone) ok = c.Fail("the last block has no end");
  // Finish runs only when every line parsed.
  if (ok) ok = Finish(c, summary);
  if (!ok) *error = c.error;
  return ok;
}
