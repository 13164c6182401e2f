// chip: one 128-sample block with all sixteen voices sounding, plain and with the delta
// converter and smoothing on. Samples per second / 44100 is the real-time factor.
#include <benchmark/benchmark.h>

#include <memory>

#include "synth/chip.h"

static void BM_ChipBlockAllVoices(benchmark::State& state) {
  auto inst = std::make_unique<Chip>();
  inst->params.delta = static_cast<uint8_t>(state.range(0));
  inst->params.smooth = static_cast<uint8_t>(state.range(0));
  for (int32_t v = 0; v < kChipVoices; ++v) inst->PlayNote(36 + 3 * v, 0.5f, -1, 0, -1);
  for (int32_t i = 0; i < 20; ++i) inst->RenderBlock(kSubBlock);
  for (auto _ : state) {
    SampleBlock b = inst->RenderBlock(kSubBlock);
    benchmark::DoNotOptimize(b.left[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSubBlock);
}
BENCHMARK(BM_ChipBlockAllVoices)->Arg(0)->Arg(1)->ArgName("delta_smooth");
