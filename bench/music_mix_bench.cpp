// The whole audio callback with a busy song: one gearstack per instrument type (protobass, xnes,
// chip, swave, vsampler), each followed by a gapan with every stage on and its reverb at density 1
// (256 taps). The song is written with the song writer and loaded back with LoadSong, as the game
// does, then MixCallback renders 1024-frame buffers. "budget" is the share of the 23.2 ms that one
// buffer lasts (1.0 = just real time).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sound/audio_stream.h"
#include "synth/chip.h"
#include "synth/gapan.h"
#include "synth/protobass.h"
#include "synth/song.h"
#include "synth/swave.h"
#include "synth/synth.h"
#include "synth/vsampler.h"
#include "synth/xnes.h"

namespace {

constexpr int32_t kBeat = 9600;  // time units (tempo 0.5)

Gapan* BusyGapan(float pan) {
  auto* g = static_cast<Gapan*>(CreateGapan());
  g->params.highpass = 0.05f;
  g->params.filter = 0.3f;
  g->params.resonance = 0.4f;
  g->params.distortionOn = 1;
  g->params.distortionType = 1;
  g->params.drive = 0.27f;
  g->params.reverbLevel = 0.2f;
  g->params.roomSize = 0.6f;
  g->params.density = 1.0f;
  g->params.pan = pan;
  g->params.volume = 0.35f;
  return g;
}

// A part on gearstack `slot` that strikes a note every half beat for 16 beats, each held for
// `hold` beats, looping: enough overlap to keep every voice of the instrument busy.
void BusyPart(int32_t slot, int32_t lowNote, int32_t hold) {
  Part* p = CreatePart(slot);
  SetPartGearstack(*p, slot);
  p->loopLength = 16 * kBeat;
  for (int32_t i = 0; i < 32; ++i) {
    Trigger& t = p->triggers[p->triggerCount++];
    t = Trigger{};
    t.note = lowNote + (i * 5) % 24;
    t.time = i * kBeat / 2;
    t.length = hold * kBeat;
    t.velocity = 0.4f;
    t.slideLength = -1;
  }
  AddSpart(p, 0, 1000, 1 + slot);
}

bool WriteBusySong(const std::string& path) {
  CleanupSynth();
  InitSynth();
  Synth& s = TheSynth();
  s.song.tempo = 0.5f;
  s.song.volume = 0.6f;

  auto* kit = static_cast<Swave*>(CreateSwave());
  std::vector<float> hit(44100);
  for (size_t i = 0; i < hit.size(); ++i) hit[i] = std::sin(i * 0.02f) * std::exp(-i / 15000.0f);
  for (int32_t k = 0; k < 12; ++k) {
    kit->SetSample(k, hit.data(), static_cast<int32_t>(hit.size()));
    kit->params.volume[k] = 0.3f;
  }
  auto* sampler = static_cast<Vsampler*>(CreateVsampler());
  sampler->params.mono = 0;

  Instrument* gear[5] = {CreateProtobass(), CreateXnes(), CreateChip(), kit, sampler};
  const int32_t low[5] = {24, 48, 48, 36, 36};
  const int32_t hold[5] = {2, 8, 8, 2, 8};
  for (int32_t slot = 0; slot < 5; ++slot) {
    s.slots[slot].instrument = gear[slot];
    s.slots[slot].effects[0] = BusyGapan(0.2f * slot);
    s.slots[slot].effectCount = 1;
    s.stacklist[slot] = slot;
    BusyPart(slot, low[slot], hold[slot]);
  }
  s.stacklistCount = 5;
  s.song.loopEnabled = false;
  s.song.loopEnd = 1 << 30;
  bool ok = SaveSong(path.c_str());
  CleanupSynth();
  return ok;
}

}  // namespace

static void BM_MixCallbackBusySong(benchmark::State& state) {
  const std::string path = "music_mix_bench_" + std::to_string(getpid()) + ".qsg";
  bool ready = InitAudioOffline(kStreamFrames) && WriteBusySong(path);
  if (ready) {
    InitSynth();  // as after the audio start-up: an empty song handed to the player
    ready = LoadSong(path.c_str());
  }
  remove(path.c_str());
  if (!ready) {
    state.SkipWithError("could not set up the song");
    CleanupAudio();
    return;
  }
  SetMusicVolume(100);
  RestartSong(0);
  std::vector<float> out(2 * kStreamFrames);
  // Five seconds in: every voice busy, the reverb lines full.
  for (int32_t i = 0; i < 215; ++i) MixCallback(nullptr, out.data(), kStreamFrames, nullptr, 0, nullptr);
  for (auto _ : state) {
    MixCallback(nullptr, out.data(), kStreamFrames, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(out[0]);
  }
  int32_t sounding = 0;
  for (int32_t slot = 0; slot < 5; ++slot) {
    Instrument* inst = TheSynth().slots[slot].instrument;
    for (int32_t v = 0; inst && v < inst->voiceCount; ++v) sounding += inst->voices[v]->active ? 1 : 0;
  }
  state.counters["voices"] = sounding;
  state.counters["budget"] = benchmark::Counter(state.iterations() * (kStreamFrames / 44100.0),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * kStreamFrames);
  CleanupAudio();
}
BENCHMARK(BM_MixCallbackBusySong)->Unit(benchmark::kMicrosecond);
