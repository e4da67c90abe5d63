#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input_control/linux/keyboard_mapping.h"
#include "input_control/linux/keysym_table.h"
#include "input_control/platform_input_bridge.h"
#include "input_control/pointer_replay_state.h"

namespace norvane {

// Posts input on an X11 display through the XTest extension.
//
// Keys go by keysym: a client key code becomes a keysym (keysym_table.h) and is pressed on
// whichever keycode carries it in the server's current layout. A character the layout lacks is
// typed on a borrowed keycode that has no symbol of its own, remapped to carry it; borrowed
// keycodes stay mapped (so a repeated character costs no further remap and no client sees a
// mapping change race its key events) and are given back at release or destruction. Modifier
// flags of a key press are made exact for that press only: missing modifier keys are pressed and
// extra ones the bridge holds are lifted around it. The server's own auto-repeat is switched off
// for keys held by a client, which repeats by itself.
//
// Every operation talks to the server synchronously and returns once the server has processed
// it; a lost connection is made again on the next call. Operations from several threads take
// turns on one lock, which is never held while a borrowed keycode waits out its quiet period:
// that wait lets another call through and then picks up where it stopped.
class XTestInputBridge final : public PlatformInputBridge {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    std::optional<std::string> displayName;  // none: $DISPLAY
    // The clock of the quiet period and how to wait for a time on it; called without the lock.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(Clock::time_point)> waitUntil = [](Clock::time_point t) {
      std::this_thread::sleep_until(t);
    };
  };

  // A precise (pixel) scroll amount in wheel steps: X has only whole wheel clicks.
  static constexpr double kWheelStepsPerPixel = 3.0 / 160.0;
  // Most keycodes borrowed at once; beyond that the least recently used one is remapped.
  static constexpr std::size_t kMaxBorrowedKeycodes = 32;
  // A borrowed keycode is remapped (or given back) only this long after its last use. Clients
  // look key events up in the mapping they hold when they get to them, and reloading a mapping
  // costs each of them milliseconds per change, so they may trail by hundreds of milliseconds:
  // remapping sooner would turn a character just typed into the next one.
  static constexpr std::chrono::milliseconds kBorrowedKeycodeQuietPeriod{200};

  XTestInputBridge() : XTestInputBridge(Options{}) {}
  explicit XTestInputBridge(Options options);
  ~XTestInputBridge() override;
  XTestInputBridge(const XTestInputBridge&) = delete;
  XTestInputBridge& operator=(const XTestInputBridge&) = delete;

  void postMouseMove(DesktopPoint point) override;
  void postMouseMoveRelative(double deltaX, double deltaY) override;
  void postMouseButton(MouseButton button, ButtonAction action,
                       std::optional<DesktopPoint> location) override;
  void postScroll(double deltaX, double deltaY, bool isPrecise) override;
  void postKeyEvent(std::uint16_t keyCode, KeyAction action,
                    KeyboardModifierFlags modifiers) override;
  void postTextInput(const std::string& text) override;
  // Also lets go of keys a client left pressed and gives back borrowed keycodes that have been
  // quiet long enough (the rest go back at destruction or at a later release).
  void releaseHeldPointerButton() override;

  class Server;  // the X connection; defined with the X headers

 private:
  struct HeldKey {
    std::uint8_t keycode;
    keysyms::Keysym keysym;
  };
  struct Borrowed {
    std::uint8_t keycode;
    keysyms::Keysym keysym;
    Clock::time_point lastUse;
  };
  // Where a keysym is pressed; or, with notBefore, when the keycode it needs may be remapped
  // (nothing was changed yet); or neither when no keycode can carry it.
  struct Placement {
    std::optional<KeyboardMapping::Location> location;
    std::optional<Clock::time_point> notBefore;
  };
  using Groups = std::vector<keysyms::ModifierGroup>;

  // The connection, (re)made when needed; throws platformBridgeFailed(reason) when there is none.
  Server& server(const char* reason);
  Placement locate(Server& x, KeyboardMapping& mapping, keysyms::Keysym keysym);
  // Lets go of the lock until `time`; the caller starts over with a fresh server and mapping.
  void waitUnlocked(std::unique_lock<std::mutex>& lock, Clock::time_point time);
  void withModifiers(Server& x, const KeyboardMapping& mapping, const Groups& wanted,
                     const std::function<void()>& body);
  void pressKey(Server& x, std::uint8_t keycode);
  void releaseKey(Server& x, std::uint8_t keycode);
  bool isHeldByClient(std::uint8_t keycode) const;
  // Nothing when typed, else when to try again.
  std::optional<Clock::time_point> typeKeysym(Server& x, KeyboardMapping& mapping,
                                              keysyms::Keysym keysym);
  void releaseKeys(Server& x);
  void returnBorrowedKeycodes(Server& x, bool evenRecent);

  Options options_;
  PointerReplayState pointer_;

  // Everything below is used only with xMutex_ held: the server conversation, the keys clients
  // hold and the borrowed keycodes form one state.
  std::mutex xMutex_;
  std::unique_ptr<Server> server_;
  std::map<std::uint16_t, HeldKey> heldKeys_;  // by client key code
  std::vector<Borrowed> borrowed_;
};

}  // namespace norvane
