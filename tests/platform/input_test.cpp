// The Input object: key events entering SDL's queue reach KeyDown by DirectInput code, focus loss
// makes every key read up, joysticks (SDL virtual joysticks) scale and flag their axes, the poll
// thread and Update take turns, and the log lines of set-up and failures.
#include "platform/input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/log.h"

namespace {

// Fixture that gives each test its own log file, named with the process id, so a test can read
// back what Input logged. SetUp resets the log before opening it, so lines from an earlier test
// never appear in this test's file.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logName_ = "input_test_log_" + std::to_string(getpid()) + ".txt";
    ResetLogForTest();
    OpenLog(logName_.c_str());
  }
  void TearDown() override {
    // The log is reset before the file is removed, so the next test starts with no open log; the
    // file of this run is then deleted.
    ResetLogForTest();
    remove(logName_.c_str());
  }
  // Returns the whole log file as one string, newlines included, so tests can compare exact text.
  std::string LogText() {
    std::ifstream f(logName_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Pushes a synthetic key event into SDL's queue with only type, state and scancode set. ASSERT
  // in a void helper returns from the helper only, so a failed push is reported but the test goes
  // on.
  static void Key(SDL_Scancode sc, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  // Pushes a window focus event; no window id is set, and the Input tests below show it is still
  // acted on.
  static void Focus(bool gained) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  // Sums KeyDown over all 256 codes, which here counts the keys read as down because each reads 1
  // or 0.
  static int KeysDown(const Input& in) {
    int n = 0;
    for (int c = 0; c < 256; ++c) n += in.KeyDown(c);
    return n;
  }
  std::string logName_;
};

// Each case pairs an SDL scancode with the DirectInput code KeyDown must answer at; for example,
// the up arrow reads at 200 and keypad Enter at 156, both in the range above 127 used for extended
// keys.
TEST_F(InputTest, KeyEventsReachKeyDownByDirectInputCode) {
  Input in(nullptr, nullptr);
  struct Case {
    SDL_Scancode scancode;
    int code;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, 1},    {SDL_SCANCODE_RETURN, 28},  {SDL_SCANCODE_Z, 44},
      {SDL_SCANCODE_UP, 200},      {SDL_SCANCODE_LEFT, 203},   {SDL_SCANCODE_RIGHT, 205},
      {SDL_SCANCODE_DOWN, 208},    {SDL_SCANCODE_SPACE, 57},   {SDL_SCANCODE_A, 30},
      {SDL_SCANCODE_1, 2},         {SDL_SCANCODE_0, 11},       {SDL_SCANCODE_F1, 59},
      {SDL_SCANCODE_F12, 88},      {SDL_SCANCODE_LSHIFT, 42},  {SDL_SCANCODE_RCTRL, 157},
      {SDL_SCANCODE_RALT, 184},    {SDL_SCANCODE_KP_ENTER, 156}, {SDL_SCANCODE_KP_5, 76},
      {SDL_SCANCODE_KP_DIVIDE, 181}, {SDL_SCANCODE_SLASH, 53}, {SDL_SCANCODE_DELETE, 211},
  };
  // Each key is pressed and released with an Update after each step, so at most one key is down
  // when KeysDown counts and a stuck key from an earlier case would fail the count.
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
    Key(c.scancode, true);
    in.Update();
    EXPECT_EQ(in.KeyDown(c.code), 1);
    EXPECT_EQ(KeysDown(in), 1) << "only that key is down";
    Key(c.scancode, false);
    in.Update();
    EXPECT_EQ(in.KeyDown(c.code), 0);
  }
  // Several keys at once, and codes outside 0-255.
  Key(SDL_SCANCODE_UP, true);
  Key(SDL_SCANCODE_Z, true);
  in.Update();
  EXPECT_EQ(in.KeyDown(DIK_UP) + in.KeyDown(DIK_Z), 2);
  EXPECT_EQ(in.KeyDown(DIK_Q), 0) << "never pressed";
  // Codes below 0 or above 255 read as up rather than being looked up.
  EXPECT_EQ(in.KeyDown(-1), 0);
  EXPECT_EQ(in.KeyDown(256), 0);
}

// Queued events take effect only when Update runs: a press pushed before Update is not yet
// visible, and a release pushed after it leaves the key down until the next Update.
TEST_F(InputTest, KeyStateChangesOnlyAtUpdate) {
  Input in(nullptr, nullptr);
  Key(SDL_SCANCODE_Z, true);
  EXPECT_EQ(in.KeyDown(DIK_Z), 0);
  in.Update();
  Key(SDL_SCANCODE_Z, false);
  EXPECT_EQ(in.KeyDown(DIK_Z), 1) << "still the state of the last Update";
  in.Update();
  EXPECT_EQ(in.KeyDown(DIK_Z), 0);
}

// Losing focus clears held keys, presses arriving while unfocused are ignored, and regaining focus
// does not restore them; only presses after the regain count.
TEST_F(InputTest, FocusLossMakesEveryKeyReadUp) {
  Input in(nullptr, nullptr);
  Key(SDL_SCANCODE_LEFT, true);
  Key(SDL_SCANCODE_Z, true);
  in.Update();
  ASSERT_EQ(KeysDown(in), 2);
  Focus(false);
  in.Update();
  EXPECT_EQ(KeysDown(in), 0);
  Key(SDL_SCANCODE_RETURN, true);  // whatever arrives while another window is in front
  in.Update();
  EXPECT_EQ(KeysDown(in), 0);
  Focus(true);
  in.Update();
  EXPECT_EQ(KeysDown(in), 0) << "keys held before the loss do not come back";
  Key(SDL_SCANCODE_RIGHT, true);
  in.Update();
  EXPECT_EQ(in.KeyDown(DIK_RIGHT), 1);
  EXPECT_EQ(KeysDown(in), 1);
}

// DikFromScancode must give 0 or a code for every SDL scancode, with nonzero codes distinct apart
// from the two aliases excused below.
TEST(KeyMap, CoversTheWholeKeyboardWithDistinctCodes) {
  std::set<int> seen;
  int mapped = 0;
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
    int code = DikFromScancode(sc);
    if (!code) continue;
    ++mapped;
    // Two physical names for one key position are the only shared codes.
    bool alias = sc == SDL_SCANCODE_NONUSHASH || sc == SDL_SCANCODE_MUTE;
    if (!alias) {
      EXPECT_TRUE(seen.insert(code).second) << SDL_GetScancodeName(static_cast<SDL_Scancode>(sc));
    }
  }
  // Contiguous ranges of SDL's scancode enumeration: letters and digits, the block from Return to
  // keypad period, and the eight modifier keys.
  for (int sc = SDL_SCANCODE_A; sc <= SDL_SCANCODE_0; ++sc) EXPECT_NE(DikFromScancode(sc), 0) << sc;
  for (int sc = SDL_SCANCODE_RETURN; sc <= SDL_SCANCODE_KP_PERIOD; ++sc) EXPECT_NE(DikFromScancode(sc), 0) << sc;
  for (int sc = SDL_SCANCODE_LCTRL; sc <= SDL_SCANCODE_RGUI; ++sc) EXPECT_NE(DikFromScancode(sc), 0) << sc;
  EXPECT_GT(mapped, 120);
  EXPECT_EQ(DikFromScancode(SDL_SCANCODE_UNKNOWN), 0);
  // Values outside SDL's scancode range map to 0.
  EXPECT_EQ(DikFromScancode(-1), 0);
  EXPECT_EQ(DikFromScancode(SDL_NUM_SCANCODES), 0);
}

// The joystick count is checked with its own subsystem init and the test is skipped if a real
// device is present. The log is read after the Input is destroyed, so the exact expected text also
// rules out lines written during destruction.
TEST_F(InputTest, NoJoystickMeansNoThread) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  int attached = SDL_NumJoysticks();
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  if (attached != 0) GTEST_SKIP() << "a real game controller is attached";
  {
    Input in(nullptr, nullptr);
    EXPECT_EQ(in.joystickCount, 0);
    EXPECT_TRUE(in.noJoystick);
    EXPECT_FALSE(in.pollThread.joinable());
    in.Update();
    EXPECT_EQ(in.readCount, 0u);
  }
  EXPECT_EQ(LogText(), "Enumerating joysticks...\nA total of 0 joysticks were found\n");
}

// Raw axis values map to whole positions from -1000 to 1000: both ends reach ±1000, values just
// past half reach ±501, and ±1 gives 0.
TEST(JoystickAxis, PositionsSpanMinus1000To1000) {
  const struct {
    int16_t raw;
    int position;
  } cases[] = {{32767, 1000}, {-32768, -1000}, {0, 0}, {16384, 500}, {16400, 501},
               {-16384, -500}, {-16420, -501}, {1, 0}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(JoystickAxisPosition(c.raw), c.position) << c.raw;
}

// A virtual game controller (6 axes, 16 buttons), attached before the Input is made.
class VirtualJoystickTest : public InputTest {
 protected:
  // The virtual controller (0 hats) is attached and opened before any Input exists, so Input's
  // enumeration finds it and the test can set its axes and buttons through stick_.
  void SetUp() override {
    InputTest::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    device_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 16, 0);
    ASSERT_GE(device_, 0) << SDL_GetError();
    stick_ = SDL_JoystickOpen(device_);
    ASSERT_NE(stick_, nullptr);
  }
  // Only what is still held is released; a test that unplugs the device clears stick_ and device_
  // so teardown skips them.
  void TearDown() override {
    if (stick_) SDL_JoystickClose(stick_);
    if (device_ >= 0 && SDL_JoystickIsVirtual(device_)) SDL_JoystickDetachVirtual(device_);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    InputTest::TearDown();
  }
  // Updates until two more joystick reads have happened, so the last one saw a poll made after
  // the values were set.
  static bool TwoFreshReads(Input& in) {
    // Gives up after about 2000 rounds of Update and a 1 ms delay, returning false if two new
    // reads never happened.
    uint32_t target = in.readCount + 2;
    for (int i = 0; i < 2000 && in.readCount < target; ++i) {
      in.Update();
      SDL_Delay(1);
    }
    return in.readCount >= target;
  }
  int device_ = -1;
  SDL_Joystick* stick_ = nullptr;
};

// Axis values become floats from -1 to 1, and direction flags are set only strictly past 500 of
// 1000: 16384 gives 0.5 and no flag, 16400 gives 0.501 and the right flag. Positive y sets down.
TEST_F(VirtualJoystickTest, AxesScaleAndSetDirectionFlagsAtTheThresholds) {
  Input in(nullptr, nullptr);
  ASSERT_EQ(in.joystickCount, 1);
  EXPECT_TRUE(in.pollThread.joinable());
  EXPECT_EQ(in.joysticks[0].axisCount, 6);
  struct Case {
    int16_t x, y;
    uint8_t right, left, up, down;
    float axisX, axisY;
  };
  const Case cases[] = {
      {32767, 0, 1, 0, 0, 0, 1.0f, 0.0f},     // fully right
      {-32768, 0, 0, 1, 0, 0, -1.0f, 0.0f},   // fully left
      {16384, 16384, 0, 0, 0, 0, 0.5f, 0.5f}, // exactly 500: no flag
      {-16384, -16384, 0, 0, 0, 0, -0.5f, -0.5f},
      {16400, -16420, 1, 0, 1, 0, 0.501f, -0.501f},
      {-16420, 16400, 0, 1, 0, 1, -0.501f, 0.501f},
      {0, 32767, 0, 0, 0, 1, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    SDL_JoystickSetVirtualAxis(stick_, 0, c.x);
    SDL_JoystickSetVirtualAxis(stick_, 1, c.y);
    ASSERT_TRUE(TwoFreshReads(in));
    const JoystickState& js = in.joysticks[0];
    EXPECT_EQ(js.right, c.right);
    EXPECT_EQ(js.left, c.left);
    EXPECT_EQ(js.up, c.up);
    EXPECT_EQ(js.down, c.down);
    EXPECT_FLOAT_EQ(js.axis[0], c.axisX);
    EXPECT_FLOAT_EQ(js.axis[1], c.axisY);
  }
  // The last of the six axes is reported as AXIS_RZ; buttons 3 and 15 are pressed and every other
  // button must read 0.
  SDL_JoystickSetVirtualAxis(stick_, 5, -32768);
  SDL_JoystickSetVirtualButton(stick_, 3, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(stick_, 15, SDL_PRESSED);
  ASSERT_TRUE(TwoFreshReads(in));
  EXPECT_FLOAT_EQ(in.joysticks[0].axis[5], -1.0f);
  EXPECT_EQ(in.joysticks[0].axisKind[5], AXIS_RZ);
  for (int b = 0; b < kJoystickButtons; ++b) EXPECT_EQ(in.joysticks[0].buttons[b], b == 3 || b == 15) << b;
}

// Two Updates in a row usually find no new poll for the second, so across 6000 Updates fewer than
// half of the pairs should yield a read, while some reads must still occur.
TEST_F(VirtualJoystickTest, UpdateReadsAtMostOncePerPoll) {
  Input in(nullptr, nullptr);
  ASSERT_EQ(in.joystickCount, 1);
  int updates = 0;
  for (int i = 0; i < 3000; ++i) {
    in.Update();
    in.Update();
    updates += 2;
    // A read consumes one poll; the poll counter is raised before the turn is handed over.
    ASSERT_LE(in.readCount, in.pollCount.load());
    if (i % 100 == 0) SDL_Delay(2);
  }
  EXPECT_GT(in.readCount, 0u);
  EXPECT_LT(in.readCount, static_cast<uint32_t>(updates) / 2);
}

TEST_F(VirtualJoystickTest, SetUpAndFailedReadsAreLogged) {
  {
    Input in(nullptr, nullptr);
    SDL_JoystickSetVirtualAxis(stick_, 0, 32767);
    SDL_JoystickSetVirtualButton(stick_, 0, SDL_PRESSED);
    ASSERT_TRUE(TwoFreshReads(in));
    ASSERT_EQ(in.joysticks[0].right, 1);
    ASSERT_EQ(in.joysticks[0].buttons[0], 1);
    // Unplugging: the next reads fail, are logged, and clear the flags; axis values stay.
    SDL_JoystickClose(stick_);
    stick_ = nullptr;
    ASSERT_EQ(SDL_JoystickDetachVirtual(device_), 0);
    device_ = -1;
    ASSERT_TRUE(TwoFreshReads(in));
    EXPECT_EQ(in.joysticks[0].right, 0);
    EXPECT_EQ(in.joysticks[0].buttons[0], 0);
    EXPECT_FLOAT_EQ(in.joysticks[0].axis[0], 1.0f);
  }
  std::string log = LogText();
  // rfind with position 0 only matches at the start, so this checks the enumeration lines form the
  // log's prefix in this order.
  EXPECT_EQ(log.rfind(
                "Enumerating joysticks...\nJoystick callback\nAdded joystick 0\n"
                "Joystick 0 initialized - 6 axes\nA total of 1 joysticks were found\n",
                0),
            0u)
      << log;
  // The thread start and failure lines are only searched for, since where they fall among other
  // lines depends on thread timing.
  EXPECT_NE(log.find("Starting poll thread\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GetDeviceState for joystick 0 failed, reaquiring\n"), std::string::npos) << log;
}

}  // namespace
