// Console keys: the F12 recogniser over terminal bytes, and the stop signals.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/console_keys.h"

namespace {

bool Feed(const std::vector<std::string>& chunks) {
  bool found = false;
  for (const std::string& c : chunks)
    found = ConsoleFeedKeys(reinterpret_cast<const uint8_t*>(c.data()), static_cast<int>(c.size())) || found;
  return found;
}

TEST(ConsoleKeys, RecognisesF12AmongOtherKeys) {
  struct Case {
    std::vector<std::string> chunks;
    bool f12;
  };
  const Case cases[] = {
      {{"\x1b[24~"}, true},
      {{"\x1b", "[2", "4~"}, true},             // split over reads
      {{"abc\x1b[24~xyz"}, true},
      {{"\x1b\x1b[24~"}, true},                 // a lone Escape before it
      {{"\x1b[2\x1b[24~"}, true},               // a cut-off sequence before it
      {{"\x1b[23~"}, false},                    // F11
      {{"\x1b[24;2~"}, false},                  // Shift+F12
      {{"\x1b[2", "x4~"}, false},
      {{"[24~"}, false},
      {{""}, false},
  };
  for (const Case& c : cases) {
    ConsoleKeysReset();
    EXPECT_EQ(Feed(c.chunks), c.f12) << testing::PrintToString(c.chunks);
  }
  ConsoleKeysReset();
}

TEST(ConsoleKeys, StopSignalsRequestTheEndAndTheRequestStays) {
  for (int sig : {SIGTERM, SIGINT}) {
    ConsoleKeysReset();
    ConsoleKeysStart();
    EXPECT_FALSE(ConsoleQuitRequested());
    std::raise(sig);  // handled: the test process goes on
    EXPECT_TRUE(ConsoleQuitRequested()) << sig;
    EXPECT_TRUE(ConsoleQuitRequested());
    ConsoleKeysStop();
  }
  ConsoleKeysReset();
  EXPECT_FALSE(ConsoleQuitRequested());
}

}  // namespace
