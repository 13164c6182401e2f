// The framebuffer window over SDL2. fbopen makes the window and either a renderer with a
// streaming texture (the usual path) or, when no renderer can be made, an off-screen surface in
// the window surface's format. The converter is chosen once from the format the texture or
// surface really has; fbupdate pumps events, converts the caller's rows into it and presents it
// stretched (nearest neighbour) to the whole drawable area.
#include "platform/window.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/pixel_convert.h"

namespace {

struct WindowModule {
  bool open = false;
  bool videoStarted = false;
  bool useSurface = false;  // option, kept across fbclose
  bool surfacePath = false;
  int width = 0, height = 0;
  int outerWidth = 0, outerHeight = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_Surface* offscreen = nullptr;
  fbconvert converter = nullptr;
  uint32_t pixelFormat = 0;
  int bitsPerPixel = 0;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

WindowModule g_fb;

// Storage bits per pixel (32 for XRGB8888, 16 for RGB555) and the colour masks of an SDL format;
// false for formats without masks (YUV, FOURCC).
bool FormatMasks(uint32_t format, int* bits, uint32_t* r, uint32_t* g, uint32_t* b) {
  if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_ISPIXELFORMAT_FOURCC(format)) return false;
  int sdlBits = 0;
  uint32_t a = 0;
  if (!SDL_PixelFormatEnumToMasks(format, &sdlBits, r, g, b, &a)) return false;
  *bits = SDL_BYTESPERPIXEL(format) * 8;
  return true;
}

fbconvert ConverterForFormat(uint32_t format) {
  int bits = 0;
  uint32_t r = 0, g = 0, b = 0;
  if (!FormatMasks(format, &bits, &r, &g, &b)) return nullptr;
  return fbpickconverter(bits, r, g, b);
}

bool UseFormat(uint32_t format) {
  if (!FormatMasks(format, &g_fb.bitsPerPixel, &g_fb.redMask, &g_fb.greenMask, &g_fb.blueMask))
    return false;
  g_fb.pixelFormat = format;
  g_fb.converter = fbpickconverter(g_fb.bitsPerPixel, g_fb.redMask, g_fb.greenMask, g_fb.blueMask);
  return g_fb.converter != nullptr;
}

bool OpenTexturePath() {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(g_fb.renderer, &info) != 0) return false;
  uint32_t format = fbpicktextureformat(info.texture_formats, static_cast<int>(info.num_texture_formats),
                                        SDL_GetWindowPixelFormat(g_fb.window));
  if (format == 0) return false;
  g_fb.texture = SDL_CreateTexture(g_fb.renderer, format, SDL_TEXTUREACCESS_STREAMING, g_fb.width, g_fb.height);
  if (!g_fb.texture) return false;
  uint32_t real = 0;
  if (SDL_QueryTexture(g_fb.texture, &real, nullptr, nullptr, nullptr) != 0) return false;
  if (!UseFormat(real)) return false;
  // The caller's top byte is not alpha: draw the texture opaque, and never smooth the stretch.
  SDL_SetTextureBlendMode(g_fb.texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(g_fb.texture, SDL_ScaleModeNearest);
  return true;
}

bool OpenSurfacePath() {
  // The window surface in the display's own format (not a texture behind SDL's back), so the
  // converter writes what the display shows.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Surface* screen = SDL_GetWindowSurface(g_fb.window);
  if (!screen) return false;
  uint32_t format = screen->format->format;
  if (!UseFormat(format)) return false;
  g_fb.offscreen = SDL_CreateRGBSurfaceWithFormat(0, g_fb.width, g_fb.height, 0, format);
  if (!g_fb.offscreen) return false;
  SDL_SetSurfaceBlendMode(g_fb.offscreen, SDL_BLENDMODE_NONE);
  g_fb.surfacePath = true;
  return true;
}

// Gives the whole window (frame included) the outer size outerW x outerH, centred on the primary
// display. SDL sizes and places the client area, so the frame is taken off / added on.
void PlaceWindow(int outerW, int outerH) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(g_fb.window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  SDL_Rect screen = {0, 0, 0, 0};
  SDL_GetDisplayBounds(0, &screen);
  int x = screen.x + ((screen.w - outerW) >> 1);
  int y = screen.y + ((screen.h - outerH) >> 1);
  int clientW = outerW - left - right;
  int clientH = outerH - top - bottom;
  if (clientW < 1 || clientH < 1) return;
  if (SDL_GetWindowFlags(g_fb.window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) SDL_RestoreWindow(g_fb.window);
  int w = 0, h = 0;
  SDL_GetWindowSize(g_fb.window, &w, &h);
  if (w != clientW || h != clientH) SDL_SetWindowSize(g_fb.window, clientW, clientH);
  SDL_SetWindowPosition(g_fb.window, x + left, y + top);
}

// The zoom commands: factor times the outer size the window had at opening.
void Zoom(int factor) { PlaceWindow(factor * g_fb.outerWidth, factor * g_fb.outerHeight); }

bool EnvSet(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

// Whether a video driver can show a window here. The off-screen, dummy and evdev drivers show
// nothing; X11 and Wayland need their display named (probing Wayland without one makes its
// library print to the console).
bool DriverCanShow(const char* name) {
  if (SDL_strcasecmp(name, "x11") == 0) return EnvSet("DISPLAY");
  if (SDL_strcasecmp(name, "wayland") == 0) return EnvSet("WAYLAND_DISPLAY");
  if (SDL_strcasecmp(name, "kmsdrm") == 0) return access("/dev/dri", F_OK) == 0;
  if (SDL_strcasecmp(name, "offscreen") == 0 || SDL_strcasecmp(name, "dummy") == 0 ||
      SDL_strcasecmp(name, "evdev") == 0)
    return false;
  return true;
}

// Starts SDL video on the first driver that can show a window; a driver named by the user
// (SDL_VIDEODRIVER) is taken as it is.
bool StartVideo() {
  if (EnvSet("SDL_VIDEODRIVER")) return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const char* name = SDL_GetVideoDriver(i);
    if (!name || !DriverCanShow(name)) continue;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, name);
    bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    if (started) return true;
  }
  return false;
}

[[noreturn]] void CloseAndExit() {
  fbclose();
  exit(0);
}

bool IsOurWindow(uint32_t windowID) { return windowID == SDL_GetWindowID(g_fb.window); }

void HandleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      CloseAndExit();
    case SDL_WINDOWEVENT:
      if (!IsOurWindow(e.window.windowID)) break;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) CloseAndExit();
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) fbpresent();
      break;
    case SDL_KEYDOWN: {
      // Alt+1, Alt+2, Alt+4 on the digit row: the zoom commands.
      uint16_t mod = e.key.keysym.mod;
      if (!(mod & KMOD_ALT) || (mod & (KMOD_CTRL | KMOD_GUI | KMOD_SHIFT))) break;
      if (!IsOurWindow(e.key.windowID)) break;
      switch (e.key.keysym.scancode) {
        case SDL_SCANCODE_1: Zoom(1); break;
        case SDL_SCANCODE_2: Zoom(2); break;
        case SDL_SCANCODE_4: Zoom(4); break;
        default: break;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

uint32_t fbpicktextureformat(const uint32_t* formats, int count, uint32_t windowFormat) {
  for (int i = 0; i < count; ++i) {
    if (formats[i] == windowFormat && ConverterForFormat(windowFormat)) return windowFormat;
  }
  for (int i = 0; i < count; ++i) {
    if (ConverterForFormat(formats[i])) return formats[i];
  }
  return 0;
}

bool fbopen(const char* title, int width, int height, int zoom, SDL_Window** window, void** module) {
  if (g_fb.open || width <= 0 || height <= 0 || zoom < 1 || zoom > 16) return false;
  if (!StartVideo()) return false;
  g_fb.videoStarted = true;
  g_fb.width = width;
  g_fb.height = height;

  g_fb.window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 width * zoom, height * zoom, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!g_fb.window) {
    fbclose();
    return false;
  }
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(g_fb.window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  g_fb.outerWidth = width * zoom + left + right;
  g_fb.outerHeight = height * zoom + top + bottom;
  // SDL centred the client area; with a frame, centre the whole window as the zoom commands do.
  if (top || left || bottom || right) PlaceWindow(g_fb.outerWidth, g_fb.outerHeight);

  bool ok = false;
  if (!g_fb.useSurface) g_fb.renderer = SDL_CreateRenderer(g_fb.window, -1, 0);
  ok = g_fb.renderer ? OpenTexturePath() : OpenSurfacePath();
  if (!ok) {
    fbclose();
    return false;
  }

  SDL_DisableScreenSaver();
  g_fb.open = true;
  if (window) *window = g_fb.window;
  if (module) *module = dlopen(nullptr, RTLD_LAZY);
  return true;
}

bool fbconvertframe(const uint32_t* pixels) {
  if (!g_fb.open || !pixels) return false;
  void* dst = nullptr;
  int pitch = 0;
  if (g_fb.surfacePath) {
    if (SDL_LockSurface(g_fb.offscreen) != 0) return false;
    dst = g_fb.offscreen->pixels;
    pitch = g_fb.offscreen->pitch;
  } else if (SDL_LockTexture(g_fb.texture, nullptr, &dst, &pitch) != 0) {
    return false;
  }
  const uint32_t* src = pixels;
  uint8_t* row = static_cast<uint8_t*>(dst);
  for (int y = 0; y < g_fb.height; ++y, src += g_fb.width, row += pitch) g_fb.converter(src, row, g_fb.width);
  if (g_fb.surfacePath)
    SDL_UnlockSurface(g_fb.offscreen);
  else
    SDL_UnlockTexture(g_fb.texture);
  return true;
}

bool fbupdate(const uint32_t* pixels) {
  if (!g_fb.open) return false;
  SDL_Event e;
  while (g_fb.open && SDL_PollEvent(&e)) HandleEvent(e);
  if (!fbconvertframe(pixels)) return false;
  fbpresent();
  Sleep(0);
  return true;
}

void fbpresent() {
  if (!g_fb.open) return;
  if (g_fb.surfacePath) {
    // The window surface is replaced on every resize; take the current one each time.
    SDL_Surface* screen = SDL_GetWindowSurface(g_fb.window);
    if (!screen) return;
    SDL_BlitScaled(g_fb.offscreen, nullptr, screen, nullptr);
    SDL_UpdateWindowSurface(g_fb.window);
  } else {
    SDL_RenderCopy(g_fb.renderer, g_fb.texture, nullptr, nullptr);
    SDL_RenderPresent(g_fb.renderer);
  }
}

void fbclose() {
  if (g_fb.texture) SDL_DestroyTexture(g_fb.texture);
  if (g_fb.renderer) SDL_DestroyRenderer(g_fb.renderer);
  if (g_fb.offscreen) SDL_FreeSurface(g_fb.offscreen);
  if (g_fb.window) SDL_DestroyWindow(g_fb.window);
  if (g_fb.videoStarted) {
    SDL_EnableScreenSaver();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool useSurface = g_fb.useSurface;
  g_fb = WindowModule{};
  g_fb.useSurface = useSurface;
}

void fbusesurface(bool on) { g_fb.useSurface = on; }

FbInfo fbinfo() {
  FbInfo info{};
  if (!g_fb.open) return info;
  info.open = true;
  info.surface = g_fb.surfacePath;
  info.pixelFormat = g_fb.pixelFormat;
  info.bitsPerPixel = g_fb.bitsPerPixel;
  info.redMask = g_fb.redMask;
  info.greenMask = g_fb.greenMask;
  info.blueMask = g_fb.blueMask;
  info.outerWidth = g_fb.outerWidth;
  info.outerHeight = g_fb.outerHeight;
  return info;
}
