// songgen: composes the game's three songs from the note data below and writes them with the
// song writer: "bgm1.qsg" (the looping match music), "win.qsg" (a short fanfare for the winner)
// and "over.qsg" (a short falling phrase for everybody else). Instruments: protobass for the
// bass, xnes for the lead, swave for drums whose samples are synthesized here, gapan for reverb.
// A knob recording sweeps the bass cutoff through the match music.
//
//   songgen OUTDIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "synth/gapan.h"
#include "synth/protobass.h"
#include "synth/song.h"
#include "synth/swave.h"
#include "synth/synth.h"
#include "synth/xnes.h"

namespace {

// Note numbers (57 = A4).
enum : int32_t {
  A1 = 21, C2 = 24, D2 = 26, E2 = 28, F2 = 29, G2 = 31, A2 = 33, B2 = 35,
  C3 = 36, D3 = 38, E3 = 40, F3 = 41, G3 = 43, A3 = 45, B3 = 47,
  C4 = 48, D4 = 50, E4 = 52, F4 = 53, G4 = 55, A4 = 57, B4 = 59,
  C5 = 60, D5 = 62, E5 = 64, F5 = 65, G5 = 67, A5 = 69, C6 = 72,
  REST = -1,
};

// Drum notes of the swave kit (note mod 12 picks the sample).
enum : int32_t { KICK = 36, SNARE = 37, HAT = 38 };

constexpr int32_t kBeat = 9600;         // time units per beat (126 beats a minute at tempo 0.5)
constexpr int32_t kEighth = kBeat / 2;
constexpr int32_t kBar = 4 * kBeat;

// Gearstack slots of every song.
enum : int32_t { BASS = 0, LEAD = 1, DRUMS = 2 };

void AddNote(Part* p, int32_t note, int32_t time, int32_t length, float velocity) {
  if (note == REST || p->triggerCount >= kMaxTriggers) return;
  Trigger& t = p->triggers[p->triggerCount++];
  t = Trigger{};
  t.note = note;
  t.time = time;
  t.length = length;
  t.velocity = velocity;
  t.slideNote = 0;
  t.slideLength = -1;
}

void SortTriggers(Part* p) {
  std::stable_sort(p->triggers, p->triggers + p->triggerCount,
                   [](const Trigger& a, const Trigger& b) { return a.time < b.time; });
}

// A melody line: note and length in eighths, one after the other.
struct Step {
  int32_t note;
  int32_t eighths;
};

void AddLine(Part* p, const std::vector<Step>& line, float velocity, float legato = 0.85f) {
  int32_t t = 0;
  for (const Step& s : line) {
    int32_t len = s.eighths * kEighth;
    AddNote(p, s.note, t, static_cast<int32_t>(len * legato), velocity);
    t += len;
  }
  SortTriggers(p);
}

// ---- drum samples ----

uint32_t g_noise = 22222;
float Noise() {
  g_noise = g_noise * 1664525u + 1013904223u;
  return static_cast<float>(g_noise >> 8) / 8388608.0f - 1.0f;
}

std::vector<float> Kick() {
  std::vector<float> s(11025);
  double phase = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / kSampleRate;
    double f = 45.0 + 110.0 * std::exp(-t * 30.0);
    phase += 2.0 * M_PI * f / kSampleRate;
    s[i] = static_cast<float>(0.9 * std::sin(phase) * std::exp(-t * 9.0));
  }
  return s;
}

std::vector<float> Snare() {
  std::vector<float> s(8820);
  double lp = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / kSampleRate;
    double n = Noise();
    lp += (n - lp) * 0.5;
    double tone = 0.35 * std::sin(2.0 * M_PI * 185.0 * t) * std::exp(-t * 25.0);
    s[i] = static_cast<float>((0.6 * lp + tone) * std::exp(-t * 16.0));
  }
  return s;
}

std::vector<float> Hat() {
  std::vector<float> s(2646);
  float prev = 0.0f;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / kSampleRate;
    float n = Noise();
    s[i] = static_cast<float>((n - prev) * 0.25 * std::exp(-t * 60.0));
    prev = n;
  }
  return s;
}

// ---- gear ----

bool SetUpGear(float leadReverb) {
  Synth& s = TheSynth();
  auto* bass = static_cast<Protobass*>(CreateInstrument("protobass"));
  auto* lead = static_cast<Xnes*>(CreateInstrument("xnes"));
  auto* drums = static_cast<Swave*>(CreateInstrument("swave"));
  auto* room = static_cast<Gapan*>(CreateEffect("gapan"));
  if (!bass || !lead || !drums || !room) {
    fprintf(stderr, "songgen: an instrument type is missing from the gear factory\n");
    delete bass;
    delete lead;
    delete drums;
    delete room;
    return false;
  }
  snprintf(bass->instanceName, sizeof bass->instanceName, "deep bass");
  bass->params.cutoff = 0.25f;
  bass->params.resonance = 0.6f;
  bass->params.envmod = 0.55f;
  bass->params.decay = 0.35f;

  snprintf(lead->instanceName, sizeof lead->instanceName, "square lead");
  lead->params.level[0] = 0.22f;
  lead->params.level[1] = 0.10f;  // a second pulse an octave up
  lead->params.sequence[1].steps[0] = 12;
  lead->params.sequence[1].steps[1] = 12;
  lead->params.sequence[1].steps[2] = 12;
  lead->params.dutyOffset[1] = 0.25f;
  lead->params.vibratoDelay = 0.5f;
  lead->params.vibratoDepth = 0.25f;
  // The volume falls from full to a sustain of 0.55 over the first part of each note.
  for (int i = 0; i < kEnvelopePoints; ++i) {
    float x = static_cast<float>(i) / (kEnvelopePoints - 1);
    float v = 0.55f + 0.45f * std::exp(-x * 12.0f);
    lead->params.curve[0][i] = v;
    lead->params.curve[1][i] = v;
  }
  lead->params.releaseSpeed = 0.8f;

  snprintf(drums->instanceName, sizeof drums->instanceName, "kit");
  std::vector<float> kick = Kick(), snare = Snare(), hat = Hat();
  drums->SetSample(KICK % 12, kick.data(), static_cast<int32_t>(kick.size()));
  drums->SetSample(SNARE % 12, snare.data(), static_cast<int32_t>(snare.size()));
  drums->SetSample(HAT % 12, hat.data(), static_cast<int32_t>(hat.size()));
  drums->params.volume[KICK % 12] = 0.55f;
  drums->params.volume[SNARE % 12] = 0.4f;
  drums->params.volume[HAT % 12] = 0.3f;

  room->params.reverbLevel = leadReverb;
  room->params.roomSize = 0.45f;
  room->params.density = 0.4f;

  s.slots[BASS].instrument = bass;
  s.slots[LEAD].instrument = lead;
  s.slots[LEAD].effects[0] = room;
  s.slots[LEAD].effectCount = 1;
  s.slots[DRUMS].instrument = drums;
  s.stacklistCount = 3;
  for (int i = 0; i < 3; ++i) s.stacklist[i] = i;
  return true;
}

Part* NewPart(int32_t slot, const char* name, int32_t gearstack, int32_t loopLength) {
  Part* p = CreatePart(slot);
  if (!p) return nullptr;
  snprintf(p->name, sizeof p->name, "%s", name);
  SetPartGearstack(*p, gearstack);
  p->loopLength = loopLength;
  return p;
}

void Begin() {
  CleanupSynth();
  InitSynth();
}

bool Finish(const std::string& path) {
  bool ok = SaveSong(path.c_str());
  if (!ok) fprintf(stderr, "songgen: cannot write %s\n", path.c_str());
  CleanupSynth();
  return ok;
}

// ---- the songs ----

// The match music: sixteen bars in A minor over Am F C G, looping.
bool Bgm1(const std::string& path) {
  Begin();
  if (!SetUpGear(0.22f)) return false;
  Song& song = TheSynth().song;
  song.tempo = 0.5f;
  song.volume = 0.6f;

  // Bass: eighths on each chord's root with octave jumps, four bars, played four times.
  Part* bass = NewPart(0, "bass", BASS, 4 * kBar);
  const int32_t roots[4] = {A1, F2 - 12, C2, G2 - 12};
  for (int bar = 0; bar < 4; ++bar) {
    const int32_t pattern[8] = {0, 0, 12, 0, 7, 0, 12, 7};
    for (int e = 0; e < 8; ++e)
      AddNote(bass, roots[bar] + 12 + pattern[e], bar * kBar + e * kEighth, kEighth * 3 / 4, e % 2 ? 0.7f : 0.9f);
  }
  SortTriggers(bass);

  // Lead: eight bars, played twice.
  Part* lead = NewPart(1, "lead", LEAD, 8 * kBar);
  AddLine(lead,
          {{E5, 2}, {A4, 1}, {C5, 1}, {E5, 2}, {D5, 1}, {C5, 1},     // Am
           {A4, 3}, {C5, 1}, {F5, 2}, {E5, 1}, {D5, 1},              // F
           {E5, 2}, {G4, 1}, {C5, 1}, {E5, 2}, {G5, 2},              // C
           {D5, 3}, {B4, 1}, {G4, 2}, {B4, 1}, {D5, 1},              // G
           {C5, 2}, {E5, 1}, {A5, 1}, {G5, 2}, {E5, 1}, {C5, 1},     // Am
           {F5, 3}, {E5, 1}, {D5, 2}, {C5, 2},                       // F
           {E5, 1}, {D5, 1}, {C5, 1}, {B4, 1}, {C5, 2}, {E5, 2},     // C
           {D5, 2}, {B4, 2}, {A4, 2}, {REST, 2}},                    // G
          0.9f);

  // Drums: one bar, played sixteen times.
  Part* drums = NewPart(2, "drums", DRUMS, kBar);
  for (int e = 0; e < 8; ++e) AddNote(drums, HAT, e * kEighth, kEighth, e % 2 ? 0.6f : 0.9f);
  AddNote(drums, KICK, 0, kBeat, 1.0f);
  AddNote(drums, KICK, 2 * kBeat, kBeat, 1.0f);
  AddNote(drums, KICK, 2 * kBeat + kEighth, kBeat, 0.7f);
  AddNote(drums, SNARE, kBeat, kBeat, 1.0f);
  AddNote(drums, SNARE, 3 * kBeat, kBeat, 1.0f);
  SortTriggers(drums);

  AddSpart(bass, 0, 4, 1);
  AddSpart(drums, 0, 16, 3);
  AddSpart(lead, 0, 2, 2);
  song.startPosition = 0;
  song.loopStart = 0;
  song.loopEnd = 16 * kBar;
  song.loopEnabled = true;

  // The bass opens up and closes again over the sixteen bars.
  auto* bassGear = static_cast<Protobass*>(TheSynth().slots[BASS].instrument);
  const int32_t times[] = {0, 4 * kBar, 8 * kBar, 12 * kBar, 16 * kBar};
  const float values[] = {0.15f, 0.35f, 0.25f, 0.45f, 0.25f};
  AddKnobrec(&bassGear->params.cutoff, 0.25f, times, values, 5);
  return Finish(path);
}

// The winner's fanfare in C major: three bars, then the song stops.
bool Win(const std::string& path) {
  Begin();
  if (!SetUpGear(0.3f)) return false;
  Song& song = TheSynth().song;
  song.tempo = 0.55f;
  song.volume = 0.6f;
  Part* lead = NewPart(0, "fanfare", LEAD, 0);
  AddLine(lead, {{C5, 1}, {E5, 1}, {G5, 1}, {C6, 1}, {REST, 1}, {G5, 1}, {C6, 10}}, 0.95f, 0.9f);
  Part* bass = NewPart(1, "fanfare bass", BASS, 0);
  AddLine(bass, {{C3, 2}, {G2, 2}, {C3, 1}, {G2, 1}, {C3, 10}}, 0.9f, 0.8f);
  Part* drums = NewPart(2, "fanfare drums", DRUMS, 0);
  AddLine(drums, {{SNARE, 1}, {SNARE, 1}, {SNARE, 1}, {SNARE, 1}, {REST, 1}, {SNARE, 1}, {KICK, 2}}, 1.0f);
  AddSpart(lead, 0, 1, 1);
  AddSpart(bass, 0, 1, 2);
  AddSpart(drums, 0, 1, 3);
  song.loopEnabled = false;
  song.loopEnd = 3 * kBar + 2 * kBeat;
  return Finish(path);
}

// The loser's phrase in A minor: slow, falling, then the song stops.
bool Over(const std::string& path) {
  Begin();
  if (!SetUpGear(0.35f)) return false;
  Song& song = TheSynth().song;
  song.tempo = 0.4f;
  song.volume = 0.6f;
  Part* lead = NewPart(0, "lament", LEAD, 0);
  AddLine(lead, {{E5, 2}, {D5, 2}, {C5, 2}, {B4, 2}, {C5, 1}, {B4, 1}, {G4, 2}, {A4, 8}}, 0.85f, 0.9f);
  Part* bass = NewPart(1, "lament bass", BASS, 0);
  AddLine(bass, {{A2, 4}, {F2, 4}, {E2, 4}, {A1 + 12, 8}}, 0.8f, 0.9f);
  Part* drums = NewPart(2, "lament drums", DRUMS, 0);
  AddLine(drums, {{KICK, 4}, {KICK, 4}, {KICK, 4}, {KICK, 2}, {SNARE, 2}}, 0.8f);
  AddSpart(lead, 0, 1, 1);
  AddSpart(bass, 0, 1, 2);
  AddSpart(drums, 0, 1, 3);
  song.loopEnabled = false;
  song.loopEnd = 6 * kBar;
  return Finish(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: songgen OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = Bgm1(dir + "/bgm1.qsg") && Win(dir + "/win.qsg") && Over(dir + "/over.qsg");
  if (ok) printf("songgen: wrote bgm1.qsg, win.qsg and over.qsg to %s\n", dir.c_str());
  return ok ? 0 : 1;
}
