// Leak-checker settings for programs that open the SDL window. SDL's D-Bus connection (screen
// saver inhibition) and the GL driver keep allocations until the process ends, and SDL unloads
// the GL libraries before the leak check, which would leave their allocations unattributable;
// pinning them keeps the reports readable and suppressible. Only those libraries are excused.
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:libGL.so\n"
         "leak:libGLdispatch.so\n"
         "leak:swrast_dri.so\n"
         "leak:libglapi.so\n"
         "leak:libLLVM\n";
}

namespace {
struct PinGlLibraries {
  PinGlLibraries() {
    const char* libs[] = {"libGL.so.1",        "libGLX_mesa.so.0", "libGLdispatch.so.0", "libglapi.so.0",
                          "libXext.so.6",      "libXi.so.6",       "libXrandr.so.2",     "libXcursor.so.1",
                          "libXinerama.so.1",  "libXss.so.1",      "libXfixes.so.3",     "libXrender.so.1",
                          "libXxf86vm.so.1",   "libxkbcommon.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"};
    for (const char* lib : libs) dlopen(lib, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
  }
} g_pin;
}  // namespace
