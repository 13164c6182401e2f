// The Input object over SDL2. The keyboard is followed by an SDL event watch (it sees every key
// event as it enters SDL's queue, real or injected) into a live 256-byte table by DirectInput
// code; Update copies it, or all zeros while the window lacks the focus. Joysticks are SDL
// joysticks; SDL's automatic joystick update is switched off so that only the poll thread
// updates them, and the polled flag hands the turn back and forth.
#include "platform/input.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"

int JoystickAxisPosition(int16_t raw) {
  // Symmetric scale so that both ends reach the full range and 0 stays 0.
  double scaled = raw >= 0 ? raw * 1000.0 / 32767.0 : raw * 1000.0 / 32768.0;
  return static_cast<int>(std::lround(scaled));
}

namespace {

void ClearDirections(JoystickState& js) {
  js.right = js.left = js.up = js.down = 0;
  memset(js.buttons, 0, sizeof js.buttons);
}

int AxisPositionOf(SDL_Joystick* dev, int axis, int axisTotal) {
  if (axis >= axisTotal) return 0;
  return JoystickAxisPosition(SDL_JoystickGetAxis(dev, axis));
}

}  // namespace

Input::Input(SDL_Window* win, void* /*module*/)
    : keyState{}, joysticks{}, joystickCount(0), joystickDevices{}, stop(false), polled(false),
      noJoystick(true), window(win), liveKeys{}, focused(true), pollCount(0), readCount(0),
      eventsStarted(false), joysticksStarted(false) {
  // Keyboard: follow key and focus events from now on.
  eventsStarted = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
  SDL_AddEventWatch(&Input::EventWatch, this);

  Log("Enumerating joysticks...");
  joystickCount = 0;
  noJoystick = true;
  // Only the poll thread updates joysticks; no joystick events pile up in the queue.
  SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
  joysticksStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
  if (joysticksStarted) {
    SDL_JoystickEventState(SDL_IGNORE);
    int attached = SDL_NumJoysticks();
    for (int i = 0; i < attached; ++i) {
      Log("Joystick callback");
      if (joystickCount == kMaxJoysticks) break;  // the table is full: ignore the rest
      SDL_Joystick* dev = SDL_JoystickOpen(i);
      if (!dev) break;
      joystickDevices[joystickCount] = dev;
      noJoystick = false;
      ++joystickCount;
      Log("Added joystick %i", joystickCount - 1);
    }
  }
  for (int i = 0; i < joystickCount; ++i) {
    JoystickState& js = joysticks[i];
    js.axisCount = 0;
    js.buttonCount = kJoystickButtons;
    int axes = SDL_JoystickNumAxes(joystickDevices[i]);
    if (axes < 0) {
      Log("Error - failed to enumerate axes");
    } else {
      for (int a = 0; a < axes && a < kMaxJoystickAxes; ++a) {
        js.axisKind[a] = a <= AXIS_RZ ? a : AXIS_OTHER;
        ++js.axisCount;
      }
    }
    Log("Joystick %i initialized - %i axes", i, js.axisCount);
  }
  Log("A total of %i joysticks were found", joystickCount);

  stop.store(false);
  polled.store(false);
  for (JoystickState& js : joysticks) {
    for (float& v : js.axis) v = 0.0f;
    ClearDirections(js);
    js.smoothing = 1.0f;
  }
  if (!noJoystick) pollThread = std::thread(&Input::PollThread, this);
  Sleep(10);
}

Input::~Input() {
  if (pollThread.joinable()) {
    stop.store(true);
    pollThread.join();
  }
  for (int i = 0; i < joystickCount; ++i) {
    if (joystickDevices[i]) SDL_JoystickClose(joystickDevices[i]);
    joystickDevices[i] = nullptr;
  }
  joystickCount = 0;
  SDL_DelEventWatch(&Input::EventWatch, this);
  if (joysticksStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  if (eventsStarted) SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

int Input::EventWatch(void* self, SDL_Event* e) {
  Input* in = static_cast<Input*>(self);
  switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      uint8_t code = DikFromScancode(e->key.keysym.scancode);
      if (code && in->focused.load()) in->liveKeys[code].store(e->type == SDL_KEYDOWN ? 0x80 : 0, std::memory_order_relaxed);
      break;
    }
    case SDL_WINDOWEVENT:
      if (in->window && e->window.windowID != SDL_GetWindowID(in->window)) break;
      if (e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        in->focused.store(true);
      } else if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // Keys released elsewhere never reach us: forget every key held now.
        in->focused.store(false);
        for (auto& k : in->liveKeys) k.store(0, std::memory_order_relaxed);
      }
      break;
    default:
      break;
  }
  return 0;
}

void Input::Update() {
  if (eventsStarted) SDL_PumpEvents();
  if (focused.load()) {
    for (int i = 0; i < 256; ++i) keyState[i] = liveKeys[i].load(std::memory_order_relaxed);
  } else {
    memset(keyState, 0, sizeof keyState);
  }
  ReadJoysticks();
}

int Input::KeyDown(int code) const {
  if (code < 0 || code > 255) return 0;
  return keyState[code] >> 7;
}

void Input::ReadJoysticks() {
  if (!polled.load(std::memory_order_acquire)) return;
  for (int i = 0; i < joystickCount; ++i) {
    JoystickState& js = joysticks[i];
    SDL_Joystick* dev = joystickDevices[i];
    if (!SDL_JoystickGetAttached(dev)) {
      Log("GetDeviceState for joystick %i failed, reaquiring", i);
      ClearDirections(js);
      continue;
    }
    int axes = SDL_JoystickNumAxes(dev);
    int x = AxisPositionOf(dev, 0, axes);
    int y = AxisPositionOf(dev, 1, axes);
    js.right = x > 500;
    js.left = x < -500;
    js.up = y < -500;
    js.down = y > 500;
    for (int a = 0; a < js.axisCount; ++a) {
      if (js.axisKind[a] == AXIS_OTHER) continue;
      float position = static_cast<float>(AxisPositionOf(dev, a, axes));
      js.axis[a] += (position * 0.001f - js.axis[a]) * js.smoothing;
    }
    int buttons = SDL_JoystickNumButtons(dev);
    for (int b = 0; b < js.buttonCount && b < kJoystickButtons; ++b)
      js.buttons[b] = (b < buttons && SDL_JoystickGetButton(dev, b)) ? 1 : 0;
  }
  ++readCount;
  polled.store(false, std::memory_order_release);
}

void Input::PollThread() {
  Log("Starting poll thread");
  while (!stop.load()) {
    Sleep(10);
    if (!polled.load(std::memory_order_acquire)) {
      SDL_JoystickUpdate();
      pollCount.fetch_add(1);
      polled.store(true, std::memory_order_release);
    }
  }
  polled.store(true, std::memory_order_release);
}
