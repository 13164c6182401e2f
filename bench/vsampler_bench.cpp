// vsampler: one 128-sample block with all sixteen voices sounding (mono off), notes spread over
// three octaves around the root. Samples per second / 44100 is the real-time factor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/vsampler.h"

static void BM_VsamplerBlockAllVoices(benchmark::State& state) {
  auto inst = std::make_unique<Vsampler>();
  std::vector<float> data(20 * 44100);  // 20 seconds: voices end rarely; ended ones restart
  for (size_t i = 0; i < data.size(); ++i) data[i] = std::sin(i * 0.0186f) * 0.8f;
  inst->SetSample(data.data(), static_cast<int32_t>(data.size()));
  inst->params.mono = 0;
  inst->voiceCount = 16;
  for (int32_t v = 0; v < 16; ++v) inst->PlayNote(24 + 2 * v, 0.5f, -1, 0, -1);
  for (auto _ : state) {
    SampleBlock b = inst->RenderBlock(kSubBlock);
    benchmark::DoNotOptimize(b.left[0]);
    for (int32_t v = 0; v < 16; ++v)
      if (!inst->voices[v]->active) inst->voices[v]->NoteOn(24 + 2 * v, 0.5f);
  }
  state.SetItemsProcessed(state.iterations() * kSubBlock);
}
BENCHMARK(BM_VsamplerBlockAllVoices);
