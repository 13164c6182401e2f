// gapan: one 128-sample stereo block through the reverb at density 1 (256 taps), through every
// stage at once, and — for comparison — the reverb written sample by sample as it is defined
// (tap tables each block, one tap sum per sample), which the effect's block form must match.
// Samples per second / 44100 is how many times faster than real time the effect runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/gapan.h"

namespace {

struct Input {
  std::vector<float> left, right;
  Input() : left(kSubBlock), right(kSubBlock) {
    for (int32_t i = 0; i < kSubBlock; ++i) {
      left[i] = std::sin(i * 0.05f) * 0.5f;
      right[i] = std::sin(i * 0.07f) * 0.5f;
    }
  }
};

void RunGapan(benchmark::State& state, Gapan& g) {
  Input in;
  std::vector<float> l(kSubBlock), r(kSubBlock);
  for (auto _ : state) {
    memcpy(l.data(), in.left.data(), sizeof(float) * kSubBlock);
    memcpy(r.data(), in.right.data(), sizeof(float) * kSubBlock);
    SampleBlock b;
    b.left = l.data();
    b.right = r.data();
    b.mono = false;
    b.count = kSubBlock;
    g.Process(b);
    benchmark::DoNotOptimize(b.left[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSubBlock);
}

}  // namespace

static void BM_GapanReverbDensity1(benchmark::State& state) {
  auto g = std::make_unique<Gapan>();
  g->params.reverbLevel = 0.3f;
  g->params.roomSize = 0.8f;
  g->params.density = 1.0f;
  RunGapan(state, *g);
}
BENCHMARK(BM_GapanReverbDensity1);

static void BM_GapanEveryStage(benchmark::State& state) {
  auto g = std::make_unique<Gapan>();
  g->params.highpass = 0.1f;
  g->params.filter = 0.4f;
  g->params.resonance = 0.5f;
  g->params.distortionOn = 1;
  g->params.distortionType = 1;
  g->params.drive = 0.3f;
  g->params.reverbLevel = 0.3f;
  g->params.roomSize = 0.8f;
  g->params.density = 1.0f;
  g->params.pan = 0.3f;
  RunGapan(state, *g);
}
BENCHMARK(BM_GapanEveryStage);

// The reverb stage as defined: per block the tap tables, per sample the line write and the full
// tap sum on 65536-sample lines.
static void BM_GapanReverbSampleBySample(benchmark::State& state) {
  Gapan g;
  g.params.reverbLevel = 0.3f;
  g.params.roomSize = 0.8f;
  g.params.density = 1.0f;
  std::vector<float> line[2] = {std::vector<float>(65536), std::vector<float>(65536)};
  float offset[2] = {0, 0}, prev[2] = {0, 0};
  int32_t w = 0;
  Input in;
  std::vector<float> x[2] = {std::vector<float>(kSubBlock), std::vector<float>(kSubBlock)};
  for (auto _ : state) {
    x[0] = in.left;
    x[1] = in.right;
    const GapanParams& p = g.params;
    int32_t taps = static_cast<int32_t>(std::rint(240.0f * p.density + 16.0f));
    int32_t delay[256];
    float weight[256];
    for (int32_t k = 0; k < taps; ++k) {
      delay[k] = 100 + static_cast<int32_t>(std::rint(65431.0f * p.roomSize * p.taps[k]));
      weight[k] = static_cast<float>((0.4 * p.taps[255 - k] + 0.3) * std::exp(-3.0 * p.taps[k]) * 200.0 / (taps + 64));
    }
    for (int32_t i = 0; i < kSubBlock; ++i) {
      for (int c = 0; c < 2; ++c) {
        line[c][w] = (x[c][i] + prev[c]) * p.reverbLevel * 0.5f;
        prev[c] = x[c][i];
        float sum = 0;
        for (int32_t k = 0; k < taps; ++k) sum += line[c][(w - delay[k]) & 65535] * weight[k];
        offset[c] = offset[c] + (sum - offset[c]) * 0.001f;
        x[c][i] = x[c][i] + (sum - offset[c]);
      }
      w = (w + 1) & 65535;
    }
    benchmark::DoNotOptimize(x[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * kSubBlock);
}
BENCHMARK(BM_GapanReverbSampleBySample);
