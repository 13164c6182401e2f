// protobass: one 128-sample block with all four voices sounding. Samples per second / 44100 is
// how many times faster than real time the instrument renders.
#include <benchmark/benchmark.h>

#include <memory>

#include "synth/protobass.h"

static void BM_ProtobassBlockAllVoices(benchmark::State& state) {
  auto inst = std::make_unique<Protobass>();
  inst->params.envmod = 0.8f;
  inst->params.decay = 0.1f;
  for (int32_t v = 0; v < kProtobassVoices; ++v) inst->PlayNote(28 + 7 * v, 0.8f, -1, 0, -1);
  for (int32_t i = 0; i < 20; ++i) inst->RenderBlock(kSubBlock);
  for (auto _ : state) {
    SampleBlock b = inst->RenderBlock(kSubBlock);
    benchmark::DoNotOptimize(b.left[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSubBlock);
}
BENCHMARK(BM_ProtobassBlockAllVoices);
