// Console keys over POSIX: a raw, non-blocking terminal read for F12 and the stop signals.
#include "platform/console_keys.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The byte sequence a terminal sends for F12.
constexpr uint8_t kF12[] = {0x1B, '[', '2', '4', '~'};
constexpr int kF12Length = sizeof kF12;

struct ConsoleKeysModule {
  bool stdinTerminal = false;  // standard input is a terminal (looked at once, at start)
  bool terminal = false;       // standard input is a terminal we switched to raw reading
  termios saved{};             // its settings before that
  int matched = 0;             // bytes of the F12 sequence matched so far
  bool handlersInstalled = false;
  bool atexitRegistered = false;
  struct sigaction oldInt{}, oldTerm{};
};

ConsoleKeysModule g_keys;
// Written by the signal handler: a lock-free atomic is async-signal-safe.
std::atomic<bool> g_quit{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) { g_quit.store(true, std::memory_order_relaxed); }

// Only the terminal's foreground job may read it or change its settings; a background job that
// tries is stopped by the system (SIGTTIN / SIGTTOU). A server started with '&' leaves it alone.
bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void RestoreTerminal() {
  if (!g_keys.terminal) return;
  // Restored even from the background (moved there after start): with SIGTTOU ignored the
  // change goes through instead of stopping the process.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &old);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_keys.saved);
  sigaction(SIGTTOU, &old, nullptr);
  g_keys.terminal = false;
}

void StartTerminal() {
  if (!g_keys.stdinTerminal || !InForeground()) return;
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  g_keys.saved = t;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 0;  // a read returns at once with what is there, possibly nothing
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return;
  g_keys.terminal = true;
  if (!g_keys.atexitRegistered) {
    g_keys.atexitRegistered = true;
    std::atexit(RestoreTerminal);
  }
}

void ReadTerminal() {
  if (!g_keys.stdinTerminal || !InForeground()) return;
  if (!g_keys.terminal) StartTerminal();  // started in the background and brought forward since
  if (!g_keys.terminal) return;
  uint8_t buf[64];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return;  // nothing waiting, or an error: try again next pass
    if (ConsoleFeedKeys(buf, static_cast<int>(n))) g_quit.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

void ConsoleKeysStart() {
  if (!g_keys.handlersInstalled) {
    struct sigaction sa{};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_keys.oldInt);
    sigaction(SIGTERM, &sa, &g_keys.oldTerm);
    g_keys.handlersInstalled = true;
  }
  g_keys.stdinTerminal = isatty(STDIN_FILENO) != 0;
  if (!g_keys.terminal) StartTerminal();
}

bool ConsoleQuitRequested() {
  ReadTerminal();
  return g_quit.load(std::memory_order_relaxed);
}

void ConsoleKeysStop() {
  RestoreTerminal();
  if (g_keys.handlersInstalled) {
    sigaction(SIGINT, &g_keys.oldInt, nullptr);
    sigaction(SIGTERM, &g_keys.oldTerm, nullptr);
    g_keys.handlersInstalled = false;
  }
}

bool ConsoleFeedKeys(const uint8_t* bytes, int count) {
  bool found = false;
  for (int i = 0; i < count; i++) {
    uint8_t c = bytes[i];
    if (c == kF12[g_keys.matched]) {
      g_keys.matched++;
    } else {
      // A fresh ESC starts a new sequence; anything else drops the partial match.
      g_keys.matched = c == kF12[0] ? 1 : 0;
    }
    if (g_keys.matched == kF12Length) {
      found = true;
      g_keys.matched = 0;
    }
  }
  return found;
}

void ConsoleRequestQuit() { g_quit.store(true, std::memory_order_relaxed); }

void ConsoleKeysReset() {
  ConsoleKeysStop();
  g_keys.matched = 0;
  g_quit.store(false, std::memory_order_relaxed);
}
