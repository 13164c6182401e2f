// The framebuffer window: one SDL2 window per process that shows the caller's 0x00RRGGBB pixel
// buffer, converted once per frame to the pixel format of the window's texture (or surface) and
// stretched with nearest-neighbour scaling to the whole drawable area.
// Keys on the window: Alt+1, Alt+2, Alt+4 resize it to 1, 2 or 4 times its opening size, centred
// on the screen. Closing the window ends the process with exit code 0 from inside fbupdate.
#pragma once
#include <cstdint>

struct SDL_Window;

// Opens the window titled title, with a client area of width * zoom by height * zoom, centred on
// the primary display and resizable, for a pixel buffer of width x height. Turns the screen saver
// off. On success writes the window and a handle of the program itself (for Input) to the out
// parameters (either may be null) and returns true. Returns false, prints nothing and leaves
// nothing open when there is no display, the window cannot be made or its pixel format is not
// one of the eight fbpickconverter knows.
bool fbopen(const char* title, int width, int height, int zoom, SDL_Window** window, void** module);

// Pumps the window's events (a close request ends the process here, with code 0), converts the
// buffer of width x height pixels given to fbopen and presents it. Returns false when nothing
// could be shown (window not open, no pixels, or the frame could not be locked).
bool fbupdate(const uint32_t* pixels);

// Shows the last converted frame again, stretched to the current drawable size.
void fbpresent();

// Releases everything fbopen made and turns the screen saver back on. Safe when not open.
void fbclose();

// Presents through the window surface (software stretch) instead of a renderer texture. The
// window takes this path by itself when no renderer can be made; this forces it. Call before
// fbopen; it holds until changed.
void fbusesurface(bool on);

// What fbopen chose, for tests, benchmarks and the demo. Zeros while closed.
struct FbInfo {
  bool open;
  bool surface;              // true: window surface path; false: streaming texture path
  uint32_t pixelFormat;      // SDL pixel format of the texture or window surface
  int bitsPerPixel;
  uint32_t redMask, greenMask, blueMask;
  int outerWidth, outerHeight;  // whole window at opening, frame included; zoom multiplies these
};
FbInfo fbinfo();

// Chooses the texture format for a renderer that offers formats[0..count): the window's own
// format when offered and convertible, otherwise the first convertible one in the renderer's
// order; 0 when none is convertible.
uint32_t fbpicktextureformat(const uint32_t* formats, int count, uint32_t windowFormat);

// Converts the buffer into the texture or surface only, without pumping or presenting
// (the conversion step of fbupdate, for benchmarks). Returns false when not open.
bool fbconvertframe(const uint32_t* pixels);
