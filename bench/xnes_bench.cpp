// xnes: one 128-sample block with all sixteen voices sounding, with the default single pulse
// channel and with all four channels on. Samples per second / 44100 is the real-time factor.
#include <benchmark/benchmark.h>

#include <memory>

#include "synth/xnes.h"

static void BM_XnesBlockAllVoices(benchmark::State& state) {
  auto inst = std::make_unique<Xnes>();
  if (state.range(0) == 4)
    for (float& l : inst->params.level) l = 1.0f;
  for (int32_t v = 0; v < kXnesVoices; ++v) inst->PlayNote(36 + 3 * v, 0.5f, -1, 0, -1);
  for (int32_t i = 0; i < 20; ++i) inst->RenderBlock(kSubBlock);
  for (auto _ : state) {
    SampleBlock b = inst->RenderBlock(kSubBlock);
    benchmark::DoNotOptimize(b.left[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSubBlock);
}
BENCHMARK(BM_XnesBlockAllVoices)->Arg(1)->Arg(4)->ArgName("channels");
