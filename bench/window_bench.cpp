// The framebuffer window's cost per 640 x 480 frame: each row converter alone, and under a
// private Xvfb the conversion into the texture / surface (lock, convert, unlock) and the whole
// fbupdate (events, conversion, stretch, present), for both presentation paths.
#include <SDL2/SDL_error.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pixel_convert.h"
#include "platform/window.h"
#include "tests/platform/xvfb.h"

namespace {

constexpr int kW = 640, kH = 480;

std::vector<uint32_t> Frame() {
  std::vector<uint32_t> f(kW * kH);
  // The multiply wraps modulo 2^32 and the mask keeps the low 24 bits, so neighbouring pixels
  // differ and every pixel's top byte is zero.
  for (int i = 0; i < kW * kH; ++i) f[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFF;
  return f;
}

template <fbconvert Convert, int Bytes>
void BM_ConvertRows(benchmark::State& state) {
  std::vector<uint32_t> src = Frame();
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * Bytes);
  for (auto _ : state) {
    // Each row is converted separately: the source advances kW pixels per row and the destination
    // kW * Bytes bytes, Bytes being the converter's output size per pixel.
    for (int y = 0; y < kH; ++y) Convert(&src[y * kW], &dst[static_cast<size_t>(y) * kW * Bytes], kW);
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts source bytes (four per pixel) whatever the output format, so the byte rates of all
  // eight converters compare directly.
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_ConvertRows<fbconvert_xrgb8888, 4>)->Name("Convert/xrgb8888");
BENCHMARK(BM_ConvertRows<fbconvert_xbgr8888, 4>)->Name("Convert/xbgr8888");
BENCHMARK(BM_ConvertRows<fbconvert_bgr24, 3>)->Name("Convert/bgr24");
BENCHMARK(BM_ConvertRows<fbconvert_rgb24, 3>)->Name("Convert/rgb24");
BENCHMARK(BM_ConvertRows<fbconvert_rgb565, 2>)->Name("Convert/rgb565");
BENCHMARK(BM_ConvertRows<fbconvert_bgr565, 2>)->Name("Convert/bgr565");
BENCHMARK(BM_ConvertRows<fbconvert_rgb555, 2>)->Name("Convert/rgb555");
BENCHMARK(BM_ConvertRows<fbconvert_bgr555, 2>)->Name("Convert/bgr555");

// One Xvfb for the whole run, started on first use.
XvfbServer g_server;
bool DisplayReady(benchmark::State& state) {
  // The statics make the Xvfb start happen at most once; after a failure, every later call skips
  // its benchmark without retrying.
  static bool tried = false, ok = false;
  if (!tried) {
    tried = true;
    std::string why;
    ok = StartXvfb(&g_server, "1280x1024x24", &why);
    if (ok) {
      // Overwriting DISPLAY makes the window opened later connect to the private server rather
      // than any existing display.
      setenv("DISPLAY", g_server.display.c_str(), 1);
      atexit([] { StopXvfb(&g_server); });
    }
  }
  if (!ok) state.SkipWithError("no Xvfb display");
  return ok;
}

bool OpenWindow(benchmark::State& state, bool surface) {
  if (!DisplayReady(state)) return false;
  // Must come before fbopen, which picks the presentation path; argument 1 selects the window
  // surface and 0 the texture, as the labels show.
  fbusesurface(surface);
  if (!fbopen("window_bench", kW, kH, 1, nullptr, nullptr)) {
    std::string why = std::string("fbopen failed: ") + SDL_GetError();
    state.SkipWithError(why.c_str());
    return false;
  }
  return true;
}

void BM_ConvertFrame(benchmark::State& state) {
  if (!OpenWindow(state, state.range(0) != 0)) return;
  std::vector<uint32_t> frame = Frame();
  for (auto _ : state) benchmark::DoNotOptimize(fbconvertframe(frame.data()));
  state.SetLabel(state.range(0) ? "window surface" : "texture");
  // Reached only after a successful OpenWindow, so fbclose never runs on a window that failed to
  // open.
  fbclose();
}
BENCHMARK(BM_ConvertFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Update(benchmark::State& state) {
  if (!OpenWindow(state, state.range(0) != 0)) return;
  std::vector<uint32_t> frame = Frame();
  for (auto _ : state) benchmark::DoNotOptimize(fbupdate(frame.data()));
  state.SetLabel(state.range(0) ? "window surface" : "texture");
  fbclose();
}
BENCHMARK(BM_Update)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
