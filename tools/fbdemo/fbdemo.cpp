// fbdemo: a check of the framebuffer window and input by eye. Opens a 320 x 240 buffer at zoom 2,
// animates a test pattern (colour bars, a gradient, a moving box, a grid of the 256 key codes
// lighting up while held, the last code in big digits, joystick 0 as a cross), prints the
// DirectInput code of every key pressed or released, and quits on Escape.
//   fbdemo [--surface] [--zoom N] [--frames N]
//     --surface   present through the window surface instead of a texture
//     --frames N  quit by itself after N frames (for unattended runs)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/window.h"

namespace {

constexpr int kW = 320, kH = 240;
uint32_t g_frame[kW * kH];

void Fill(int x0, int y0, int w, int h, uint32_t c) {
  for (int y = y0; y < y0 + h; ++y) {
    if (y < 0 || y >= kH) continue;
    for (int x = x0; x < x0 + w; ++x)
      if (x >= 0 && x < kW) g_frame[y * kW + x] = c;
  }
}

// 3 x 5 digits, one row of three bits per line, top line first.
const uint16_t kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

void Digit(int x0, int y0, int d, int scale, uint32_t c) {
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 3; ++col)
      if (kDigits[d] & (1 << (14 - row * 3 - col))) Fill(x0 + col * scale, y0 + row * scale, scale, scale, c);
}

void Number(int x0, int y0, int value, int scale, uint32_t c) {
  char text[16];
  snprintf(text, sizeof text, "%3d", value);
  for (int i = 0; text[i]; ++i)
    if (text[i] >= '0' && text[i] <= '9') Digit(x0 + i * 4 * scale, y0, text[i] - '0', scale, c);
}

void Draw(int t, const Input& in, int lastCode) {
  // Colour bars: white, yellow, cyan, green, magenta, red, blue, black.
  const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  for (int i = 0; i < 8; ++i) Fill(i * 40, 0, 40, 60, bars[i]);
  // Gradient scrolling sideways: red across, green down, blue in time.
  for (int y = 60; y < 140; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t r = static_cast<uint32_t>((x + t) & 0xFF), g = static_cast<uint32_t>(((y - 60) * 3) & 0xFF);
      uint32_t b = static_cast<uint32_t>((t * 2) & 0xFF);
      g_frame[y * kW + x] = (r << 16) | (g << 8) | b;
    }
  Fill(0, 140, kW, 100, 0x102030);
  // A box bouncing along the gradient.
  int period = 2 * (kW - 24);
  int bx = t % period;
  if (bx > kW - 24) bx = period - bx;
  Fill(bx, 88, 24, 24, 0xFFFFFF);
  Fill(bx + 4, 92, 16, 16, 0x400040);
  // The 256 key codes, 16 x 16 cells; held keys light up.
  for (int code = 0; code < 256; ++code) {
    int cx = 8 + (code % 16) * 9, cy = 148 + (code / 16) * 5;
    Fill(cx, cy, 8, 4, in.KeyDown(code) ? 0xFFFF40 : 0x304860);
  }
  // The last code pressed, large.
  if (lastCode >= 0) Number(170, 150, lastCode, 8, 0xFFFFFF);
  // Joystick 0 as a cross on a square.
  if (in.joystickCount > 0) {
    Fill(250, 196, 40, 40, 0x203040);
    int jx = 270 + static_cast<int>(in.joysticks[0].axis[0] * 18);
    int jy = 216 + static_cast<int>(in.joysticks[0].axis[1] * 18);
    Fill(jx - 3, jy, 7, 1, 0xFF4040);
    Fill(jx, jy - 3, 1, 7, 0xFF4040);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int zoom = 2;
  long frames = -1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--surface") == 0) {
      fbusesurface(true);
    } else if (strcmp(argv[i], "--zoom") == 0 && i + 1 < argc) {
      zoom = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = atol(argv[++i]);
    } else {
      fprintf(stderr, "usage: fbdemo [--surface] [--zoom 1|2|4] [--frames N]\n");
      return 2;
    }
  }
  SDL_Window* window = nullptr;
  void* module = nullptr;
  if (!fbopen("tidewake fbdemo", kW, kH, zoom, &window, &module)) {
    fprintf(stderr, "fbdemo: cannot open the window (no display, or an unsupported pixel format)\n");
    return 1;
  }
  FbInfo info = fbinfo();
  printf("fbdemo: %s path, %d bits, masks %06X %06X %06X; Alt+1/2/4 zoom, Escape quits\n",
         info.surface ? "window surface" : "texture", info.bitsPerPixel, info.redMask, info.greenMask,
         info.blueMask);
  fflush(stdout);

  Input* input = new Input(window, module);
  uint8_t before[256] = {};
  int lastCode = -1;
  uint32_t next = timeGetTime();
  for (long t = 0; frames < 0 || t < frames; ++t) {
    input->Update();
    for (int code = 0; code < 256; ++code) {
      uint8_t now = static_cast<uint8_t>(input->KeyDown(code));
      if (now != before[code]) {
        printf("key %d %s\n", code, now ? "down" : "up");
        fflush(stdout);
        if (now) lastCode = code;
        before[code] = now;
      }
    }
    if (input->KeyDown(DIK_ESCAPE)) break;
    Draw(static_cast<int>(t), *input, lastCode);
    fbupdate(g_frame);
    next += 16;
    int32_t wait = TimeDiff(next, timeGetTime());
    if (wait > 0) Sleep(static_cast<uint32_t>(wait)); else next = timeGetTime();
  }
  delete input;
  fbclose();
  return 0;
}
