// swave: one 128-sample block with all 32 voices sounding, at speed 0.5 (one stored sample per
// output sample) and at speed 1 (3.4 stored samples averaged per output sample). Samples per
// second / 44100 is how many times faster than real time the instrument renders.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/swave.h"

static void BM_SwaveBlockAllVoices(benchmark::State& state) {
  auto inst = std::make_unique<Swave>();
  // Twelve 20-second samples, so that voices end rarely; an ended voice is struck again.
  std::vector<float> data(20 * 44100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = std::sin(i * 0.031f) * 0.5f;
  for (int32_t k = 0; k < 12; ++k) {
    inst->SetSample(k, data.data(), static_cast<int32_t>(data.size()));
    inst->params.volume[k] = 0.5f;
    inst->params.speed[k] = state.range(0) / 100.0f;
  }
  for (int32_t v = 0; v < 32; ++v) inst->PlayNote(v, 0.5f, -1, 0, -1);
  for (auto _ : state) {
    SampleBlock b = inst->RenderBlock(kSubBlock);
    benchmark::DoNotOptimize(b.left[0]);
    if (!inst->voices[0]->active) {
      for (int32_t v = 0; v < 32; ++v) inst->voices[v]->NoteOn(v, 0.5f);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSubBlock);
}
BENCHMARK(BM_SwaveBlockAllVoices)->Arg(50)->Arg(100)->ArgName("speed%");
