// The mixer callback per 1024-frame buffer: with nothing sounding, with all 64 sound effect
// voices busy, and with the match music playing. "budget_pct" is the CPU time of one buffer as a
// percentage of the 23.2 ms that the buffer lasts (100 would be exactly real time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sound/audio_stream.h"
#include "sound/sound_effect.h"
#include "synth/song.h"
#include "synth/synth.h"

namespace {

constexpr double kBufferSeconds = 1024.0 / 44100.0;

void Budget(benchmark::State& state) {
  state.counters["budget_pct"] = benchmark::Counter(
      kBufferSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A mono 16-bit WAV of `seconds` of a quiet tone, for effect voices that stay busy.
std::string LongWav(int seconds) {
  std::string path = "audio_bench_tone.wav";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return path;
  uint32_t frames = 44100u * static_cast<uint32_t>(seconds), data = frames * 2;
  auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
  fwrite("RIFF", 1, 4, f);
  u32(36 + data);
  fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(1);
  u32(44100);
  u32(88200);
  u16(2);
  u16(16);
  fwrite("data", 1, 4, f);
  u32(data);
  for (uint32_t i = 0; i < frames; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(1000 + (i % 100))));
  fclose(f);
  return path;
}

void BM_MixEmpty(benchmark::State& state) {
  InitAudioOffline(kStreamFrames);
  std::vector<float> out(2 * kStreamFrames);
  for (auto _ : state) {
    MixCallback(nullptr, out.data(), kStreamFrames, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  Budget(state);
  CleanupAudio();
}
BENCHMARK(BM_MixEmpty);

void BM_Mix64EffectVoices(benchmark::State& state) {
  InitAudioOffline(kStreamFrames);
  std::string wav = LongWav(120);
  SoundEffect fx;
  LoadSoundEffect(&fx, wav.c_str(), kEffectVoices);
  remove(wav.c_str());
  std::vector<float> out(2 * kStreamFrames);
  int restarts = 0;
  for (auto _ : state) {
    if (!GetVoice(kEffectVoices - 1).effect) {  // all voices ended: start them again, untimed
      state.PauseTiming();
      for (int v = 0; v < kEffectVoices; ++v) PlaySoundEffect(&fx, 50);
      restarts++;
      state.ResumeTiming();
    }
    MixCallback(nullptr, out.data(), kStreamFrames, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  int busy = 0;
  for (int v = 0; v < kEffectVoices; ++v) busy += GetVoice(v).effect ? 1 : 0;
  state.counters["busy_voices"] = busy;
  state.counters["restarts"] = restarts;
  Budget(state);
  CleanupAudio();
}
BENCHMARK(BM_Mix64EffectVoices);

void BM_MixMatchMusic(benchmark::State& state) {
  InitAudioOffline(kStreamFrames);
  if (!LoadSong(TW_DATA_DIR "/sound/bgm1.qsg")) {
    state.SkipWithError("data/sound/bgm1.qsg did not load");
    CleanupAudio();
    return;
  }
  RestartSong(0);
  SetMusicVolume(120);
  std::vector<float> out(2 * kStreamFrames);
  for (auto _ : state) {
    MixCallback(nullptr, out.data(), kStreamFrames, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  Budget(state);
  CleanupAudio();
}
BENCHMARK(BM_MixMatchMusic);

}  // namespace
