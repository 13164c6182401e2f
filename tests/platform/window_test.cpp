// The framebuffer window for real, on a private Xvfb: what lands on the X screen after fbupdate
// (compared pixel by pixel with a screenshot), the centring, the zoom keys, the screen saver,
// the end of the process when the window is closed, and opening without any display.
#include "platform/window.h"

// gtest before the X headers: Xlib defines macros (None, Bool) that clash with gtest names.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "platform/pixel_convert.h"
#include "tests/platform/xvfb.h"

namespace {

// Framebuffer size passed to fbopen. At zoom 2 the client area is 640x480, which on the 1280x1024
// screen centres at (320, 272).
constexpr int kW = 320, kH = 240;

// Every pixel of the pattern differs from every other, so a shifted, mirrored or wrongly
// scaled image cannot match by chance.
uint32_t Pattern(int x, int y) {
  // Red is the low byte of x and green the low byte of y. Blue packs x>>8 into bit 7, y>>8 into
  // bit 6 and the low six bits of x^y. Example (300, 10): r = 44, g = 10, and 300^10 = 294, so b =
  // 128 | (294 & 0x3F) = 128 + 38 = 166. The top byte is always 0.
  uint32_t r = x & 0xFF, g = y & 0xFF;
  uint32_t b = ((x >> 8) << 7) | ((y >> 8) << 6) | ((x ^ y) & 0x3F);
  return (r << 16) | (g << 8) | b;
}

// Row-major frame, index y * kW + x, in the form fbupdate is given.
std::vector<uint32_t> MakePattern() {
  std::vector<uint32_t> p(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p[y * kW + x] = Pattern(x, y);
  return p;
}

// Expected pixel on a 16-bit screen: the pattern pixel passed through fbconvert_rgb565 and widened
// to 32 bits, so it compares directly with XGetPixel.
uint32_t To565(uint32_t p) {
  uint16_t v;
  fbconvert_rgb565(&p, &v, 1);
  return v;
}

struct Geometry {
  int x, y, w, h;
};

// Returns 0 when SDL cannot report window-manager info or the window is not an X11 one. The fork
// test asserts the id is non-zero.
unsigned long XWindowOf(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

class XvfbWindowTest : public ::testing::Test {
 protected:
  // Depth 24, so raw XGetPixel values are compared against the 0x00RRGGBB pattern through As24.
  static const char* Screen() { return "1280x1024x24"; }

  void StartDisplay(const char* screen) {
    std::string why;
    // GTEST_SKIP here only returns from this helper, but the skip is recorded, so gtest skips the
    // body. TearDown still runs with x_ null and server_.pid -1, and both cases are handled there.
    if (!StartXvfb(&server_, screen, &why)) GTEST_SKIP() << "no X display for this test: " << why;
    // SDL inside fbopen connects through DISPLAY. Clearing WAYLAND_DISPLAY keeps SDL from choosing
    // a Wayland session over this server.
    setenv("DISPLAY", server_.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // A separate Xlib connection, used only by the test to read geometry, take screenshots and
    // send events.
    x_ = XOpenDisplay(server_.display.c_str());
    ASSERT_NE(x_, nullptr);
  }
  void SetUp() override { StartDisplay(Screen()); }
  // Resets process-wide window state (closed, texture path) so the next test starts fresh. The
  // Xlib connection is closed before the server is stopped.
  void TearDown() override {
    fbclose();
    fbusesurface(false);
    if (x_) XCloseDisplay(x_);
    StopXvfb(&server_);
  }

  // Where the window's client area is on the screen, as the X server sees it.
  Geometry WindowGeometry(SDL_Window* w) {
    // XTranslateCoordinates maps the client origin (0,0) into root coordinates, giving the
    // on-screen position. The size comes from the window attributes.
    Window xw = XWindowOf(w);
    XWindowAttributes a;
    XGetWindowAttributes(x_, xw, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(x_, xw, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  // Pixels of the screen rectangle, as the X server stores them.
  std::vector<uint32_t> Screenshot(const Geometry& g) {
    std::vector<uint32_t> out;
    // Reads the root window, so it sees what the screen shows. The rectangle must lie within the
    // screen, which is why an oversized zoom case checks geometry only.
    XImage* img = XGetImage(x_, DefaultRootWindow(x_), g.x, g.y, g.w, g.h, AllPlanes, ZPixmap);
    if (!img) return out;
    // Cast before multiplying so the size is computed in size_t.
    out.resize(static_cast<size_t>(g.w) * g.h);
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) out[y * g.w + x] = static_cast<uint32_t>(XGetPixel(img, x, y));
    XDestroyImage(img);
    return out;
  }

  // Number of screen pixels of the client area that differ from the pattern scaled by scale.
  template <class Encode>
  int Mismatches(const Geometry& g, int scale, Encode encode, std::string* first) {
    std::vector<uint32_t> shot = Screenshot(g);
    // -1 never equals 0, so a failed screenshot keeps a waiting condition false instead of
    // passing.
    if (shot.empty()) return -1;
    int bad = 0;
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x) {
        // Integer division repeats each source pixel over a scale by scale block. With scale 2,
        // screen pixel (5,3) expects Pattern(2,1).
        uint32_t want = encode(Pattern(x / scale, y / scale));
        uint32_t got = shot[y * g.w + x];
        // bad++ == 0 holds only for the first mismatch, so *first describes that one and later
        // ones are only counted.
        if (got != want && bad++ == 0)
          *first = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(got) +
                   " want " + std::to_string(want);
      }
    return bad;
  }

  // Presents frames until cond holds (the X server and SDL need a moment), at most 5 s.
  template <class Cond>
  bool PresentUntil(const std::vector<uint32_t>& frame, Cond cond) {
    // 250 rounds with 20 ms waits is about 5 s. XSync makes the server finish the presented frame
    // before cond reads the screen.
    for (int i = 0; i < 250; ++i) {
      fbupdate(frame.data());
      XSync(x_, False);
      if (cond()) return true;
      SDL_Delay(20);
    }
    return false;
  }

  // Pushes a synthetic key-down carrying only left Alt into SDL's queue. The tests then keep
  // calling fbupdate and expect the zoom to follow, so the event is taken up during those calls.
  void PressAlt(SDL_Scancode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(window_);
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = key;
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
  }

  XvfbServer server_;
  Display* x_ = nullptr;
  SDL_Window* window_ = nullptr;
};

// Identity encoder: on the 24-bit screen each expected screen pixel equals the pattern value
// itself.
uint32_t As24(uint32_t p) { return p; }

TEST_F(XvfbWindowTest, ShowsTheBufferDoubledInACentredWindow) {
  // Runs the same checks on both presentation paths, chosen before fbopen by fbusesurface.
  for (bool surface : {false, true}) {
    SCOPED_TRACE(surface ? "window surface path" : "texture path");
    fbusesurface(surface);
    void* module = nullptr;
    // Zoom 2; the module out-parameter must be filled on success.
    ASSERT_TRUE(fbopen("tidewake", kW, kH, 2, &window_, &module));
    EXPECT_NE(module, nullptr);
    FbInfo info = fbinfo();
    EXPECT_EQ(info.surface, surface);
    // Whatever format the window reports must have a converter.
    EXPECT_NE(fbpickconverter(info.bitsPerPixel, info.redMask, info.greenMask, info.blueMask), nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(window_), "tidewake");
    EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_RESIZABLE);

    std::vector<uint32_t> frame = MakePattern();
    // Centred client area: ((1280 - 640) / 2, (1024 - 480) / 2) = (320, 272).
    Geometry want = {(1280 - 640) / 2, (1024 - 480) / 2, 640, 480};
    std::string first;
    bool shown = PresentUntil(frame, [&] {
      Geometry g = WindowGeometry(window_);
      return g.x == want.x && g.y == want.y && g.w == want.w && g.h == want.h &&
             Mismatches(g, 2, As24, &first) == 0;
    });
    Geometry g = WindowGeometry(window_);
    EXPECT_TRUE(shown) << "window at " << g.x << "," << g.y << " " << g.w << "x" << g.h
                       << "; first wrong pixel " << first;
    // Closed inside the loop because fbopen allows one window per process, so the second pass
    // could not open otherwise.
    fbclose();
  }
}

TEST_F(XvfbWindowTest, ZoomKeysResizeAndCentreTheWindowAndStretchTheImage) {
  ASSERT_TRUE(fbopen("tidewake", kW, kH, 2, &window_, nullptr));
  FbInfo info = fbinfo();
  // outerWidth/outerHeight equal the client size because no frame is added.
  ASSERT_EQ(info.outerWidth, 640);  // no window manager on Xvfb: no frame
  ASSERT_EQ(info.outerHeight, 480);
  std::vector<uint32_t> frame = MakePattern();
  struct Case {
    SDL_Scancode key;
    Geometry want;
    int scale;  // 0: larger than the screen, geometry only
  };
  // Alt+N sizes the window to N times the opening 640x480, centred. Alt+2 gives 1280x960 at (0,
  // 32). Alt+4 gives 2560x1920 at ((1280-2560)/2, (1024-1920)/2) = (-640, -448). Alt+1 returns to
  // 640x480 at (320, 272), which shows the factor applies to the opening size, not the current
  // one.
  const Case cases[] = {
      {SDL_SCANCODE_2, {0, 32, 1280, 960}, 4},
      {SDL_SCANCODE_4, {-640, -448, 2560, 1920}, 0},
      {SDL_SCANCODE_1, {320, 272, 640, 480}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Alt+" + std::string(SDL_GetScancodeName(c.key)));
    PressAlt(c.key);
    std::string first;
    bool ok = PresentUntil(frame, [&] {
      Geometry g = WindowGeometry(window_);
      // Geometry is checked first, so Mismatches only screenshots a rectangle already known to lie
      // on the screen.
      if (g.x != c.want.x || g.y != c.want.y || g.w != c.want.w || g.h != c.want.h) return false;
      return c.scale == 0 || Mismatches(g, c.scale, As24, &first) == 0;
    });
    Geometry g = WindowGeometry(window_);
    EXPECT_TRUE(ok) << "window at " << g.x << "," << g.y << " " << g.w << "x" << g.h << "; first wrong pixel "
                    << first;
  }
}

TEST_F(XvfbWindowTest, AltWithOtherModifiersIsNotAZoom) {
  ASSERT_TRUE(fbopen("tidewake", kW, kH, 2, &window_, nullptr));
  std::vector<uint32_t> frame = MakePattern();
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = SDL_GetWindowID(window_);
  e.key.keysym.scancode = SDL_SCANCODE_2;
  // Ctrl+Alt+2 and then plain 2 are both sent; neither may change the size.
  e.key.keysym.mod = KMOD_LALT | KMOD_LCTRL;
  SDL_PushEvent(&e);
  e.key.keysym.mod = KMOD_NONE;
  SDL_PushEvent(&e);
  // About 200 ms of updates, giving any wrongly handled zoom time to show in the geometry.
  for (int i = 0; i < 20; ++i) {
    fbupdate(frame.data());
    SDL_Delay(10);
  }
  Geometry g = WindowGeometry(window_);
  EXPECT_EQ(g.w, 640);
  EXPECT_EQ(g.h, 480);
}

TEST_F(XvfbWindowTest, ScreenSaverOffWhileOpenAndOnAfterClose) {
  // Keep video running across fbclose so the screen saver state stays observable.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
  // Enabled first, so the check below shows that fbopen itself turns it off.
  SDL_EnableScreenSaver();
  ASSERT_TRUE(fbopen("tidewake", kW, kH, 1, &window_, nullptr));
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());
  fbclose();
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());
  // Disabled before opening, yet expected on after fbclose: close turns it on regardless of the
  // earlier state.
  SDL_DisableScreenSaver();
  ASSERT_TRUE(fbopen("tidewake", kW, kH, 1, &window_, nullptr));
  fbclose();
  EXPECT_TRUE(SDL_IsScreenSaverEnabled()) << "on after close even when it was off before";
  // Balances the SDL_InitSubSystem call above.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(XvfbWindowTest, CallsOutsideAnOpenWindowAreHarmless) {
  std::vector<uint32_t> frame = MakePattern();
  EXPECT_FALSE(fbupdate(frame.data()));
  fbpresent();
  fbclose();
  EXPECT_FALSE(fbinfo().open);
  // Zero width is rejected, as is zero zoom on the next line, even with a null window
  // out-parameter.
  EXPECT_FALSE(fbopen("tidewake", 0, kH, 1, nullptr, nullptr));
  EXPECT_FALSE(fbopen("tidewake", kW, kH, 0, nullptr, nullptr));
  ASSERT_TRUE(fbopen("tidewake", kW, kH, 1, &window_, nullptr));
  EXPECT_FALSE(fbopen("tidewake", kW, kH, 1, nullptr, nullptr)) << "one window per process";
  // A null frame is refused even while the window is open.
  EXPECT_FALSE(fbupdate(nullptr));
  EXPECT_TRUE(fbupdate(frame.data()));
  fbclose();
  EXPECT_FALSE(fbupdate(frame.data()));
}

TEST_F(XvfbWindowTest, ClosingTheWindowEndsTheProcessWithCodeZero) {
  // The window lives in a child process so its exit status can be observed. The pipe carries the X
  // window id back to the parent.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    SDL_Window* w = nullptr;
    // Exit codes 3, 4 and 5 mark the child's own failures. Only the close path may end it with 0.
    if (!fbopen("tidewake", kW, kH, 1, &w, nullptr)) _exit(3);
    unsigned long id = XWindowOf(w);
    if (write(fds[1], &id, sizeof id) != sizeof id) _exit(4);
    std::vector<uint32_t> frame = MakePattern();
    // Roughly 10 s of updates. The child only leaves this loop by the process ending during one of
    // these fbupdate calls.
    for (int i = 0; i < 1000; ++i) {
      fbupdate(frame.data());
      SDL_Delay(10);
    }
    _exit(5);  // the close never arrived
  }
  // With the parent's write end closed, a child that dies before writing gives EOF on read, so the
  // assertion fails instead of hanging.
  close(fds[1]);
  unsigned long id = 0;
  ASSERT_EQ(read(fds[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  close(fds[0]);
  ASSERT_NE(id, 0u);

  // What a window manager sends when the user clicks the close button.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, X delivers the event to the client that created the window, here the
  // child's SDL connection. XSync makes sure it is sent before the wait.
  XSendEvent(x_, id, False, NoEventMask, &ev);
  XSync(x_, False);

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WIFEXITED rules out the child being killed by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class Xvfb16WindowTest : public XvfbWindowTest {
 protected:
  void SetUp() override { StartDisplay("1280x1024x16"); }
};

TEST_F(Xvfb16WindowTest, SixteenBitDisplayGetsTheTruncating565Converter) {
  // Surface path; on this screen fbinfo must report the 5-6-5 masks below.
  fbusesurface(true);
  ASSERT_TRUE(fbopen("tidewake", kW, kH, 2, &window_, nullptr));
  FbInfo info = fbinfo();
  EXPECT_EQ(info.bitsPerPixel, 16);
  EXPECT_EQ(info.redMask, 0xF800u);
  EXPECT_EQ(info.greenMask, 0x7E0u);
  EXPECT_EQ(info.blueMask, 0x1Fu);
  std::vector<uint32_t> frame = MakePattern();
  std::string first;
  // Expected pixels come from To565 instead of the 24-bit pattern.
  bool shown = PresentUntil(frame, [&] { return Mismatches(WindowGeometry(window_), 2, To565, &first) == 0; });
  EXPECT_TRUE(shown) << "first wrong pixel " << first;
}

TEST(WindowNoDisplay, OpenFailsQuietly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // The child's stdout and stderr both go into the pipe, so any message fbopen prints lands in
    // output.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    bool opened = fbopen("tidewake", kW, kH, 2, nullptr, nullptr);
    // _exit does not flush stdio buffers, so buffered text is flushed first to be seen.
    fflush(stdout);
    fflush(stderr);
    _exit(opened ? 1 : 0);
  }
  // Closing the parent's write end lets the read loop end at EOF once the child exits.
  close(fds[1]);
  std::string output;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "fbopen succeeded without a display";
  EXPECT_EQ(output, "");
}

TEST(WindowTextureFormat, PrefersTheWindowFormatAndRefusesFormatsOutsideTheTable) {
  struct Case {
    std::vector<uint32_t> offered;
    uint32_t windowFormat;
    uint32_t want;
  };
  // Case 1: the window format RGB888 is offered and chosen. Case 2: ARGB4444 is passed over and
  // ABGR8888 wins over ARGB8888. Case 3: YV12 is refused, so RGB565 is chosen. Case 4: with an
  // unknown window format, BGR24 is chosen. The last two cases expect 0: nothing acceptable is
  // offered, or the list is empty.
  const Case cases[] = {
      {{SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_RGB888}, SDL_PIXELFORMAT_RGB888,
       SDL_PIXELFORMAT_RGB888},
      {{SDL_PIXELFORMAT_ARGB4444, SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_ARGB8888}, SDL_PIXELFORMAT_RGB888,
       SDL_PIXELFORMAT_ABGR8888},
      {{SDL_PIXELFORMAT_YV12, SDL_PIXELFORMAT_RGB565}, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_RGB565},
      {{SDL_PIXELFORMAT_BGR24}, SDL_PIXELFORMAT_UNKNOWN, SDL_PIXELFORMAT_BGR24},
      {{SDL_PIXELFORMAT_INDEX8, SDL_PIXELFORMAT_RGB332, SDL_PIXELFORMAT_ARGB4444, SDL_PIXELFORMAT_ARGB2101010,
        SDL_PIXELFORMAT_YV12, SDL_PIXELFORMAT_NV12},
       SDL_PIXELFORMAT_INDEX8, 0},
      {{}, SDL_PIXELFORMAT_RGB888, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fbpicktextureformat(c.offered.data(), static_cast<int>(c.offered.size()), c.windowFormat), c.want)
        << SDL_GetPixelFormatName(c.want);
  }
}

}  // namespace
