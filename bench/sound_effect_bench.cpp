// Sound effect mixing: one sub-block of 128 samples with 1, 16 and all 64 voices playing.
#include <benchmark/benchmark.h>

#include <vector>

#include "sound/sound_effect.h"

namespace {

void BM_MixSoundEffects(benchmark::State& state) {
  ResetSoundEffects();
  const int voices = static_cast<int>(state.range(0));
  // Long sounds of their own samples, so no voice ends during the run.
  std::vector<std::vector<float>> data(voices, std::vector<float>(1 << 22, 0.1f));
  std::vector<SoundEffect> effects(voices);
  for (int i = 0; i < voices; ++i) {
    effects[i] = SoundEffect{data[i].data(), static_cast<int32_t>(data[i].size()), 1};
    PlaySoundEffect(&effects[i], 50);
  }
  int blocks = 0;
  for (auto _ : state) {
    EffectMix m = MixSoundEffects(128);
    benchmark::DoNotOptimize(m.left[0]);
    if (++blocks == 30000) {  // restart before the sounds run out
      state.PauseTiming();
      for (SoundEffect& e : effects) PlaySoundEffect(&e, 50);
      blocks = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * 128 * voices);
  ResetSoundEffects();
}
BENCHMARK(BM_MixSoundEffects)->Arg(1)->Arg(16)->Arg(64);

void BM_PlaySoundEffectAllBusy(benchmark::State& state) {
  ResetSoundEffects();
  std::vector<std::vector<float>> data(65, std::vector<float>(1000, 0.1f));
  std::vector<SoundEffect> effects(65);
  for (int i = 0; i < 65; ++i) {
    effects[i] = SoundEffect{data[i].data(), 1000, 1};
    PlaySoundEffect(&effects[i], 50);
  }
  int i = 0;
  for (auto _ : state) {
    PlaySoundEffect(&effects[i], 50);
    i = (i + 1) % 65;
  }
  ResetSoundEffects();
}
BENCHMARK(BM_PlaySoundEffectAllBusy);

}  // namespace
