// Pictures: DrawRLE of the land and overlay layers over the 320 x 240 frame against a plain
// per-pixel colour-key loop over the same pictures, and LoadImage of the 1024 x 1024 pictures.
// Reads the generated data (TW_DATA_DIR).
#include "platform/image.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string DataPath(const char* name) { return std::string(TW_DATA_DIR) + "/" + name; }

// Runs f with the loader's console lines sent to /dev/null.
template <typename F>
void Quietly(F f) {
  fflush(stdout);
  int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  f();
  fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
}

struct Layer {
  Image image{};
  bool ok = false;
  explicit Layer(const char* name) {
    Quietly([&] {
      ok = LoadImage(&image, DataPath(name).c_str());
      if (ok) BuildRLE(&image);
    });
  }
  ~Layer() { FreeImage(&image); }
};

// The per-pixel form: every frame pixel looks up its picture pixel and tests the colour key.
void DrawColourKeyed(const Image& im, int camX, int camY, uint32_t* frame) {
  const int wm = im.width - 1, hm = im.height - 1;
  for (int sy = 0; sy < kFrameHeight; sy++) {
    const uint32_t* row = im.pixels + size_t((sy + camY) & hm) * im.width;
    uint32_t* out = frame + sy * kFrameWidth;
    for (int sx = 0; sx < kFrameWidth; sx++) {
      uint32_t p = row[(sx + camX) & wm];
      if (p != kTransparent) out[sx] = p;
    }
  }
}

// Camera path: a boat's drift over the whole sea, so every part of the layer is drawn.
template <bool kRle>
void DrawLayer(benchmark::State& state, const char* name) {
  Layer layer(name);
  if (!layer.ok || !layer.image.runs) {
    state.SkipWithError("picture missing: build tw_data first");
    return;
  }
  std::vector<uint32_t> frame(kFrameWidth * kFrameHeight, 0x102030);
  int camX = 0, camY = 0;
  for (auto _ : state) {
    if (kRle)
      DrawRLE(layer.image, camX, camY, frame.data());
    else
      DrawColourKeyed(layer.image, camX, camY, frame.data());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
    camX = (camX + 37) & 1023;
    camY = (camY + 23) & 1023;
  }
  state.SetItemsProcessed(state.iterations());  // frames
}

void BM_DrawRLE_Land(benchmark::State& s) { DrawLayer<true>(s, "landgfx.png"); }
void BM_ColourKey_Land(benchmark::State& s) { DrawLayer<false>(s, "landgfx.png"); }
void BM_DrawRLE_Overlay(benchmark::State& s) { DrawLayer<true>(s, "overlaygfx.png"); }
void BM_ColourKey_Overlay(benchmark::State& s) { DrawLayer<false>(s, "overlaygfx.png"); }
BENCHMARK(BM_DrawRLE_Land);
BENCHMARK(BM_ColourKey_Land);
BENCHMARK(BM_DrawRLE_Overlay);
BENCHMARK(BM_ColourKey_Overlay);

void BM_LoadImage(benchmark::State& state, const char* name) {
  std::string path = DataPath(name);
  for (auto _ : state) {
    Image im{};
    bool ok = false;
    Quietly([&] { ok = LoadImage(&im, path.c_str()); });
    if (!ok) {
      state.SkipWithError("picture missing: build tw_data first");
      return;
    }
    FreeImage(&im);
  }
}
BENCHMARK_CAPTURE(BM_LoadImage, landmap, "landmap.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, landgfx, "landgfx.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, overlaygfx, "overlaygfx.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadImage, waterbase, "waterbase.png")->Unit(benchmark::kMillisecond);

void BM_BuildRLE_Land(benchmark::State& state) {
  Layer layer("landgfx.png");
  for (auto _ : state) Quietly([&] { BuildRLE(&layer.image); });
}
BENCHMARK(BM_BuildRLE_Land)->Unit(benchmark::kMillisecond);

}  // namespace
