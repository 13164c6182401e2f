// Keyboard and joystick input: the Input object. Once per frame the game calls Update and then
// asks KeyDown by DirectInput key code (platform/keymap.h). Joysticks (at most four, eight axes
// each, positions -1000..1000) are found at construction; a poll thread, started only when one
// was found, updates them every 10 ms, and Update reads them when a poll has happened since the
// last read (the polled flag passes the turn between the two threads).
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/keymap.h"

struct SDL_Window;
struct _SDL_Joystick;
union SDL_Event;

constexpr int kMaxJoysticks = 4;
constexpr int kMaxJoystickAxes = 8;
constexpr int kJoystickButtons = 16;

// What an enumerated axis measures, in the order joysticks report their axes.
enum JoystickAxisKind : int32_t {
  AXIS_X, AXIS_Y, AXIS_Z, AXIS_RX, AXIS_RY, AXIS_RZ,
  AXIS_OTHER,  // sliders and beyond: kept in the table, not read
};

struct JoystickState {
  float axis[kMaxJoystickAxes];        // current value of each axis, -1.0 .. 1.0
  int32_t axisKind[kMaxJoystickAxes];  // JoystickAxisKind of each axis
  int32_t axisCount;
  uint8_t right, left, up, down;       // X > 500, X < -500, Y < -500, Y > 500
  uint8_t buttons[kJoystickButtons];   // 1 while the button is down
  int32_t buttonCount;
  float smoothing;                     // weight of each new reading; 1.0 = latest reading
};

// Maps an SDL axis reading (-32768..32767) to the position range -1000..1000.
int JoystickAxisPosition(int16_t raw);

struct Input {
  // Sets up the keyboard and every attached joystick and starts the poll thread when there is
  // one. window may be null (keys then follow any window's focus); module is not needed here.
  // Never fails visibly: problems go to the client log.
  Input(SDL_Window* window, void* module);
  // Stops and waits for the poll thread, then releases the joysticks and the keyboard.
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads the keyboard into keyState (all keys up while the window has not got the focus),
  // then ReadJoysticks.
  void Update();
  // 1 if the key with this DirectInput code was down at the last Update, else 0.
  int KeyDown(int code) const;
  // Reads every joystick when the poll thread has polled since the last read, else returns.
  void ReadJoysticks();

  uint8_t keyState[256];  // bit 7 set: key down at the last Update
  JoystickState joysticks[kMaxJoysticks];
  int32_t joystickCount;
  _SDL_Joystick* joystickDevices[kMaxJoysticks];
  std::atomic<bool> stop;    // set by destruction: the poll thread ends
  std::atomic<bool> polled;  // set by the poll thread after a pass, cleared by ReadJoysticks
  bool noJoystick;           // true until the first joystick device is opened

  SDL_Window* window;
  std::atomic<uint8_t> liveKeys[256];  // keyboard as the event watch sees it (0x80 = down)
  std::atomic<bool> focused;           // the window has the keyboard focus
  std::thread pollThread;
  std::atomic<uint32_t> pollCount;     // poll passes done
  uint32_t readCount;                  // joystick reads done
  bool eventsStarted;
  bool joysticksStarted;

 private:
  void PollThread();
  static int EventWatch(void* self, SDL_Event* event);
};
