/*
 * Turns replayed mouse, wheel, key and text commands into XTest requests. Pointer commands first
 * go through pointer_, which has its own lock. Then, under xMutex_, server() supplies a live
 * connection, the requests are queued and sync() waits until the server has handled them. Key and
 * text input also fetch the current keyboard mapping, let locate() choose a keycode and wrap the
 * press in withModifiers(). When locate() asks for a wait, the lock is dropped and the attempt
 * starts over, because the connection, held keys and borrowed keycodes may have changed meanwhile.
 */
#include "input_control/linux/xtest_input_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "input_control/input_injection_error.h"
#include "json/utf8.h"
#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_reply.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

namespace {

using x11::reply;

// X protocol coordinates are signed 16-bit, so the value is rounded and then limited: 10.5 becomes
// 11 and 40000 becomes 32767. NaN is caught first because clamp would let it through to the cast,
// where the conversion is undefined.
std::int16_t toCoordinate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  return static_cast<std::int16_t>(std::clamp(rounded,
                                              double(std::numeric_limits<std::int16_t>::min()),
                                              double(std::numeric_limits<std::int16_t>::max())));
}

// Core X numbering puts the middle button at 2 and the right one at 3. The final return covers an
// enum value outside the three cases.
std::uint8_t buttonNumber(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return 1;
    case MouseButton::middle:
      return 2;
    case MouseButton::right:
      return 3;
  }
  return 1;
}

// Wheel clicks: 4 up, 5 down, 6 left, 7 right. A positive vertical step scrolls up and a positive
// horizontal one left, as the clients' wheel values mean.
constexpr std::uint8_t kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

}  // namespace

// One connection and the requests made on it. The senders only queue requests, while the queries
// and sync() wait for a reply, which also flushes what was queued. It has no lock of its own: the
// bridge calls it with xMutex_ held.
class XTestInputBridge::Server {
 public:
  // Gives nullptr both when the connection fails and when the server lacks XTest. The constructor
  // is private, so a Server that exists has passed both checks.
  static std::unique_ptr<Server> open(const std::optional<std::string>& name) {
    auto connection = x11::Connection::open(name.value_or(""));
    if (!connection || !x11::hasExtension(connection->get(), &xcb_test_id)) return nullptr;
    return std::unique_ptr<Server>(new Server(std::move(*connection)));
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // An xcb connection in error never recovers, so server() replaces the whole object instead of
  // retrying on it.
  bool broken() const { return connection_.hasError(); }

  void motion(DesktopPoint p) {
    // For a motion event, detail 0 means absolute coordinates, taken relative to the given root
    // window.
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, toCoordinate(p.x),
                        toCoordinate(p.y), 0);
  }
  void button(bool press, std::uint8_t number) {
    xcb_test_fake_input(c_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
  }
  void key(bool press, std::uint8_t keycode) {
    xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
  }

  std::optional<DesktopPoint> pointer() {
    auto r = reply(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!r) return std::nullopt;
    return DesktopPoint{double(r->root_x), double(r->root_y)};
  }

  // The root window: the pointer cannot leave it, so it is the union of everything displayed.
  PointerBounds bounds() {
    // A failed query or an empty size gives infinite bounds, not a 0 by 0 desktop.
    auto r = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root_), nullptr));
    if (!r || r->width == 0 || r->height == 0) return PointerBounds::infinite();
    return PointerBounds::of(0, 0, r->width, r->height);
  }

  std::optional<KeyboardMapping> keyboardMapping() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    // X keycodes lie between 8 and 255, so the count fits in 8 bits: the full range gives 255 - 8
    // + 1 = 248.
    const std::uint8_t count =
        static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto r = reply(xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr));
    if (!r) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(r.get());
    // The symbols are copied because syms points into the reply, which is freed when r goes out of
    // scope. They lie row by row, keysyms_per_keycode entries for each keycode, starting at
    // min_keycode.
    return KeyboardMapping{setup->min_keycode, r->keysyms_per_keycode,
                           std::vector<keysyms::Keysym>(syms, syms + length)};
  }

  // Both plain and shifted positions carry the keysym, so the Shift state does not matter.
  void setKeysym(std::uint8_t keycode, keysyms::Keysym keysym, std::uint8_t perKeycode) {
    // With 4 symbols per keycode the row is keysym, keysym, none, none. The bound on row.size()
    // covers a mapping with a single column.
    std::vector<xcb_keysym_t> row(perKeycode, keysyms::kNoSymbol);
    for (std::size_t i = 0; i < row.size() && i < 2; ++i) row[i] = keysym;
    xcb_change_keyboard_mapping(c_, 1, keycode, perKeycode, row.data());
  }

  void setAutoRepeat(std::uint8_t keycode, bool on) {
    // The values must follow the order of the mask bits, lowest first: the key, then the mode.
    // Naming a key limits the change to that key; without it the mode would apply to the whole
    // keyboard.
    const std::uint32_t values[] = {keycode,
                                    on ? XCB_AUTO_REPEAT_MODE_DEFAULT : XCB_AUTO_REPEAT_MODE_OFF};
    xcb_change_keyboard_control(c_, XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
  }

  // Returns once the server has handled everything sent before.
  bool sync() {
    // The focus itself is not used. The server handles one client's requests in order, so this
    // reply proves that the earlier ones are done; false means that no reply came.
    return reply(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)) != nullptr;
  }

 private:
  explicit Server(x11::Connection connection)
      : connection_(std::move(connection)), c_(connection_.get()), root_(connection_.root()) {}
  // Must stay declared before c_ and root_: members are initialised in declaration order, and both
  // are read from this one after the parameter has been moved from.
  x11::Connection connection_;
  xcb_connection_t* c_;  // connection_'s, for the many requests below
  xcb_window_t root_;
};

XTestInputBridge::XTestInputBridge(Options options) : options_(std::move(options)) {}

// Call with xMutex_ held. One attempt to connect is made per call; if it fails, server_ stays
// empty and the next call tries again. A later call may replace the object, so a reference must
// not be kept across a release of the lock.
XTestInputBridge::Server& XTestInputBridge::server(const char* reason) {
  if (server_ && server_->broken()) {
    // The server went away: whatever was held or borrowed went with it.
    server_.reset();
    heldKeys_.clear();
    borrowed_.clear();
  }
  if (!server_) server_ = Server::open(options_.displayName);
  if (!server_) throw InputInjectionError::platformBridgeFailed(reason);
  return *server_;
}

void XTestInputBridge::postMouseMove(DesktopPoint point) {
  // Recorded before the connection is tried, so this point is the base of the next relative move
  // even if the call throws.
  pointer_.placePointer(point);
  std::lock_guard lock(xMutex_);
  Server& x = server("Failed to create mouse move event");
  x.motion(point);
  x.sync();
}

void XTestInputBridge::postMouseMoveRelative(double deltaX, double deltaY) {
  std::optional<DesktopPoint> base = pointer_.lastPostedPoint();
  std::lock_guard lock(xMutex_);
  if (!base) {
    // The real cursor is asked for only when no point is recorded, as at the start or after a
    // release has reset the state.
    base = server("Failed to query cursor position").pointer();
    if (!base) throw InputInjectionError::platformBridgeFailed("Failed to query cursor position");
  }
  Server& x = server("Failed to create relative mouse move event");
  // The clamped point is what gets remembered, so overshoot does not build up. On a desktop 1920
  // wide, moving +50 from x = 1919 stays at 1919, and a following -10 gives 1909 at once.
  const DesktopPoint target = x.bounds().clamp(base->offset(deltaX, deltaY));
  pointer_.placePointer(target);
  x.motion(target);
  x.sync();
}

void XTestInputBridge::postMouseButton(MouseButton button, ButtonAction action,
                                       std::optional<DesktopPoint> location) {
  if (location) pointer_.placePointer(*location);
  const char* reason = action == ButtonAction::down ? "Failed to create mouse down event"
                       : action == ButtonAction::up ? "Failed to create mouse up event"
                                                    : "Failed to create click events";
  std::lock_guard lock(xMutex_);
  Server& x = server(reason);
  // X presses where the pointer is, so a located command first puts it there.
  if (location) x.motion(*location);
  const std::uint8_t number = buttonNumber(button);
  switch (action) {
    case ButtonAction::down:
      // Remembered so that releaseHeldPointerButton() can let go of it if the matching up never
      // comes.
      pointer_.setHeldButton(button);
      x.button(true, number);
      break;
    case ButtonAction::up: {
      // With left held, an up of right sends the release of button 1 and then that of button 3.
      const std::optional<MouseButton> held = pointer_.heldButton();
      pointer_.setHeldButton(std::nullopt);
      // The up of another button forgets the held one: release it too, or it stays down here.
      if (held && *held != button) x.button(false, buttonNumber(*held));
      x.button(false, number);
      break;
    }
    case ButtonAction::click:
      // A click is complete in itself, so the held button is neither read nor changed.
      x.button(true, number);
      x.button(false, number);
      break;
    case ButtonAction::doubleClick:
      // Back to back, well inside any double-click interval.
      for (int i = 0; i < 2; ++i) {
        x.button(true, number);
        x.button(false, number);
      }
      break;
  }
  x.sync();
}

void XTestInputBridge::postScroll(double deltaX, double deltaY, bool isPrecise) {
  const double scale = isPrecise ? kWheelStepsPerPixel : 1.0;
  // Precise deltas are scaled by 3/160: 160 pixels make 3 clicks. 20 pixels are 0.375 of a step,
  // so the third such call reaches 1.125, sends one click and leaves 0.125 for later.
  const PointerReplayState::ScrollSteps steps = pointer_.addScroll(deltaX * scale, deltaY * scale);
  // Leaving before the lock means that a scroll adding up to less than one step needs no server.
  if (steps.isZero()) return;
  std::lock_guard lock(xMutex_);
  Server& x = server("Failed to create scroll event");
  const auto clicks = [&](std::int32_t count, std::uint8_t positive, std::uint8_t negative) {
    const std::uint8_t number = count > 0 ? positive : negative;
    // Counted in 64 bits because the magnitude of the lowest 32-bit value, which a saturated step
    // count can be, does not fit in 32 bits. A count of 0 sends nothing.
    for (std::int64_t i = 0; i < std::abs(std::int64_t{count}); ++i) {
      x.button(true, number);
      x.button(false, number);
    }
  };
  clicks(steps.y, kWheelUp, kWheelDown);
  clicks(steps.x, kWheelLeft, kWheelRight);
  x.sync();
}

// Compares X keycodes, not client key codes, since several client keys can map to the same
// keycode.
bool XTestInputBridge::isHeldByClient(std::uint8_t keycode) const {
  return std::any_of(heldKeys_.begin(), heldKeys_.end(),
                     [&](const auto& held) { return held.second.keycode == keycode; });
}

// Tries in turn a keycode that already carries the keysym, an empty one, and the borrowed one
// unused for longest. Call with xMutex_ held. A new assignment is written both to the server and
// to `mapping`, so the caller can go on using its copy.
XTestInputBridge::Placement XTestInputBridge::locate(Server& x, KeyboardMapping& mapping,
                                                     keysyms::Keysym keysym) {
  if (auto found = mapping.find(keysym)) {
    for (auto& b : borrowed_) {
      // Finding the symbol on a borrowed keycode counts as a use and restarts its quiet period.
      if (b.keycode == found->keycode) b.lastUse = options_.now();
    }
    return {found, std::nullopt};
  }
  // Borrow a keycode without symbols, else take back the least recently used borrowed one.
  Borrowed* slot = nullptr;
  if (borrowed_.size() < kMaxBorrowedKeycodes) {
    for (std::uint8_t empty : mapping.emptyKeycodes()) {
      if (!isHeldByClient(empty)) {
        // The slot points into borrowed_, so nothing may be added to or erased from the vector
        // until the function is done with it. The empty lastUse is filled in below.
        slot = &borrowed_.emplace_back(Borrowed{empty, keysym, {}});
        break;
      }
    }
  }
  if (!slot) {
    for (auto& b : borrowed_) {
      // A keycode a client holds down is never remapped, as its symbol would change in mid-press.
      // If all borrowed ones are held, the empty result makes the callers throw.
      if (!isHeldByClient(b.keycode) && (!slot || b.lastUse < slot->lastUse)) slot = &b;
    }
    if (!slot) return {};
    // Key events still buffered here or queued in the server would be looked up in the new
    // mapping: let the server deliver them first, then give clients time to read them.
    x.sync();
    const auto reusable = slot->lastUse + kBorrowedKeycodeQuietPeriod;
    // The clock is read after the sync, so time spent there counts towards the wait. For a last
    // use at 1000 ms and a check at 1150 ms, the caller is told to return at 1200 ms.
    if (options_.now() < reusable) return {std::nullopt, reusable};
  }
  slot->keysym = keysym;
  slot->lastUse = options_.now();
  x.setKeysym(slot->keycode, keysym, mapping.keysymsPerKeycode);
  // Later lookups of this call see the new symbol.
  for (std::size_t column = 0; column < mapping.keysymsPerKeycode; ++column) {
    // Rows start at minKeycode: with minKeycode 8 and 4 symbols per keycode, keycode 10 owns
    // indexes 8 to 11.
    const std::size_t index =
        std::size_t(slot->keycode - mapping.minKeycode) * mapping.keysymsPerKeycode + column;
    if (index < mapping.keysyms.size())
      mapping.keysyms[index] = column < 2 ? keysym : keysyms::kNoSymbol;
  }
  return {KeyboardMapping::Location{slot->keycode, false}, std::nullopt};
}

// Another thread may replace server_ or remap keycodes during the wait, so callers must not use an
// earlier Server reference or mapping afterwards.
void XTestInputBridge::waitUnlocked(std::unique_lock<std::mutex>& lock, Clock::time_point time) {
  lock.unlock();
  options_.waitUntil(time);
  lock.lock();
}

void XTestInputBridge::pressKey(Server& x, std::uint8_t keycode) {
  // Switched off before the press, so the server has no moment in which to start repeating the
  // held key.
  x.setAutoRepeat(keycode, false);
  x.key(true, keycode);
}

void XTestInputBridge::releaseKey(Server& x, std::uint8_t keycode) {
  x.key(false, keycode);
  x.setAutoRepeat(keycode, true);
}

// Brings the modifiers to exactly `wanted` around the body, then undoes it. With Shift held and
// only Control wanted, the order is Shift up, Control down, body, Control up, Shift down.
// heldKeys_ is left alone, so the client's view of its keys does not change.
void XTestInputBridge::withModifiers(Server& x, const KeyboardMapping& mapping,
                                     const Groups& wanted, const std::function<void()>& body) {
  using keysyms::ModifierGroup;
  std::vector<std::uint8_t> pressed, lifted;
  for (ModifierGroup group :
       {ModifierGroup::shift, ModifierGroup::control, ModifierGroup::alt, ModifierGroup::super}) {
    const bool want = std::find(wanted.begin(), wanted.end(), group) != wanted.end();
    bool held = false;
    for (const auto& [code, key] : heldKeys_) {
      if (keysyms::modifierGroup(key.keysym) != group) continue;
      held = true;
      // Two client keys can share a keycode, which must be lifted and pressed again only once.
      if (!want && std::find(lifted.begin(), lifted.end(), key.keycode) == lifted.end())
        lifted.push_back(key.keycode);
    }
    if (want && !held) {
      // Either side serves for the group, with the left key preferred. A group with neither key in
      // the mapping is passed over.
      auto location = mapping.find(keysyms::leftKey(group));
      if (!location) location = mapping.find(keysyms::rightKey(group));
      if (location) pressed.push_back(location->keycode);
    }
  }
  for (auto k : lifted) x.key(false, k);
  for (auto k : pressed) x.key(true, k);
  body();
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) x.key(false, *it);
  for (auto k : lifted) x.key(true, k);
}

namespace {

// Command alone and Control alone both give Control, so Command with Shift becomes Shift and
// Control. Option gives Alt.
std::vector<keysyms::ModifierGroup> groupsFor(KeyboardModifierFlags modifiers) {
  using keysyms::ModifierGroup;
  std::vector<ModifierGroup> groups;
  const bool command = modifiers.contains(KeyboardModifierFlags::command);
  const bool control = modifiers.contains(KeyboardModifierFlags::control);
  if (modifiers.contains(KeyboardModifierFlags::shift)) groups.push_back(ModifierGroup::shift);
  if (command || control) groups.push_back(ModifierGroup::control);
  if (modifiers.contains(KeyboardModifierFlags::option)) groups.push_back(ModifierGroup::alt);
  // Command and Control together stay apart from Control alone: Command becomes Super, so a
  // Command-Control shortcut never turns into a plain Control one (Control-Q quits applications).
  if (command && control) groups.push_back(ModifierGroup::super);
  return groups;
}

}  // namespace

void XTestInputBridge::postKeyEvent(std::uint16_t keyCode, KeyAction action,
                                    KeyboardModifierFlags modifiers) {
  const auto keysym = keysyms::forVirtualKeyCode(keyCode);
  // A key code with no key here (the function key, unused codes) has nothing to press.
  if (!keysym) return;
  constexpr const char* kReason = "Failed to create key event";
  const bool isModifierKey =
      keysyms::modifierGroup(*keysym).has_value() || *keysym == keysyms::kCapsLock;
  std::unique_lock lock(xMutex_);
  // Runs once unless locate() asks for a wait. After a wait, the connection, mapping and held keys
  // are all looked up again.
  for (;;) {
    Server& x = server(kReason);
    auto mapping = x.keyboardMapping();
    if (!mapping) throw InputInjectionError::platformBridgeFailed(kReason);

    if (action == KeyAction::down) {
      std::uint8_t keycode;
      // A repeat goes to the keycode of the first press, even if the layout has changed since.
      if (auto held = heldKeys_.find(keyCode); held != heldKeys_.end()) {
        keycode = held->second.keycode;  // the client's own auto-repeat
      } else {
        const Placement placement = locate(x, *mapping, *keysym);
        if (placement.notBefore) {
          waitUnlocked(lock, *placement.notBefore);
          continue;
        }
        if (!placement.location) throw InputInjectionError::platformBridgeFailed(kReason);
        keycode = placement.location->keycode;
      }
      // Modifier keys and Caps Lock are pressed as they are, without withModifiers(), which could
      // lift or add keys around them. Once in heldKeys_, a modifier is taken into account by later
      // presses.
      if (isModifierKey) {
        // Two client keys may share one X key (left Command and Control): press it once.
        if (!isHeldByClient(keycode)) pressKey(x, keycode);
      } else {
        withModifiers(x, *mapping, groupsFor(modifiers), [&] { pressKey(x, keycode); });
      }
      // Does nothing for a repeat, as insert keeps the existing entry. Otherwise it records the
      // keycode for the release.
      heldKeys_.insert({keyCode, HeldKey{keycode, *keysym}});
    } else {
      std::uint8_t keycode;
      if (auto held = heldKeys_.find(keyCode); held != heldKeys_.end()) {
        keycode = held->second.keycode;
        // Erased before the check below, so that isHeldByClient() sees only the other keys. If
        // Command and Control share a keycode, the first up sends nothing and the second releases
        // it.
        heldKeys_.erase(held);
      } else if (auto location = mapping->find(*keysym)) {
        keycode = location->keycode;
      } else {
        return;  // never pressed and not on the keyboard: nothing to release
      }
      // A release needs no modifiers: pressing them here would read as a lone modifier tap.
      if (!isHeldByClient(keycode)) releaseKey(x, keycode);
    }
    x.sync();
    return;
  }
}

// A time is returned before any key is sent, so the same keysym can be tried again without being
// typed twice.
std::optional<XTestInputBridge::Clock::time_point> XTestInputBridge::typeKeysym(
    Server& x, KeyboardMapping& mapping, keysyms::Keysym keysym) {
  const Placement placement = locate(x, mapping, keysym);
  if (placement.notBefore) return placement.notBefore;
  if (!placement.location)
    throw InputInjectionError::platformBridgeFailed("Failed to create text input event");
  const KeyboardMapping::Location location = *placement.location;
  // Left empty for an unshifted symbol, which also lifts modifiers the client holds: typing "a"
  // while Shift is down still gives "a".
  Groups wanted;
  if (location.shifted) wanted.push_back(keysyms::ModifierGroup::shift);
  withModifiers(x, mapping, wanted, [&] {
    x.key(true, location.keycode);
    x.key(false, location.keycode);
  });
  return std::nullopt;
}

void XTestInputBridge::postTextInput(const std::string& text) {
  if (text.empty()) return;
  constexpr const char* kReason = "Failed to create text input event";
  // X types code points; a character made of several is typed as its parts in order.
  std::vector<keysyms::Keysym> typed;
  const auto boundaries = unicode::graphemeBoundaries(text);
  // Boundaries enclose the characters, so n + 1 of them describe n characters, hence the i + 1 in
  // the condition.
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::string_view character(text.data() + boundaries[i],
                                     boundaries[i + 1] - boundaries[i]);
    // A CR LF pair is one line break, as one character.
    if (character == "\r\n") {
      typed.push_back(keysyms::kReturn);
      continue;
    }
    for (char32_t cp : utf8CodePoints(character)) typed.push_back(keysyms::forCodePoint(cp));
  }
  std::unique_lock lock(xMutex_);
  // `next` outlives the waits, so typing resumes at the character that had to wait. If 40
  // different characters are missing from the layout and enough keycodes are empty, 32 are typed
  // at once and the next pass starts at index 32.
  for (std::size_t next = 0;;) {
    Server& x = server(kReason);
    auto mapping = x.keyboardMapping();
    if (!mapping) throw InputInjectionError::platformBridgeFailed(kReason);
    std::optional<Clock::time_point> notBefore;
    while (next < typed.size() && !(notBefore = typeKeysym(x, *mapping, typed[next]))) ++next;
    if (!notBefore) {
      x.sync();
      return;
    }
    waitUnlocked(lock, *notBefore);
  }
}

// Sends one release per keycode, however many client keys share it, and turns auto-repeat back on
// for each.
void XTestInputBridge::releaseKeys(Server& x) {
  std::vector<std::uint8_t> keycodes;
  for (const auto& [code, key] : heldKeys_) {
    if (std::find(keycodes.begin(), keycodes.end(), key.keycode) == keycodes.end())
      keycodes.push_back(key.keycode);
  }
  heldKeys_.clear();
  for (auto keycode : keycodes) releaseKey(x, keycode);
}

void XTestInputBridge::returnBorrowedKeycodes(Server& x, bool evenRecent) {
  if (borrowed_.empty()) return;
  auto mapping = x.keyboardMapping();
  // Without a mapping the list is kept, so a later release can try again.
  if (!mapping) return;
  const auto quietSince = options_.now() - kBorrowedKeycodeQuietPeriod;
  std::erase_if(borrowed_, [&](const Borrowed& b) {
    // At 1000 ms with a quiet period of 200 ms, a keycode last used at 850 ms stays borrowed and
    // one last used at 800 ms goes back.
    if (!evenRecent && b.lastUse > quietSince) return false;
    // Only keycodes still carrying what we put there: a layout switch may have replaced them.
    if (mapping->keysymAt(b.keycode, 0) == b.keysym)
      x.setKeysym(b.keycode, keysyms::kNoSymbol, mapping->keysymsPerKeycode);
    // The entry is dropped even when its symbol was no longer ours, since the keycode then belongs
    // to the new layout.
    return true;
  });
}

void XTestInputBridge::releaseHeldPointerButton() {
  // Takes the button out and clears it in one step, so two simultaneous calls cannot both release
  // it.
  const std::optional<MouseButton> held = pointer_.reset();
  std::lock_guard lock(xMutex_);
  // With nothing to undo, no connection is opened just for this.
  if (!held && heldKeys_.empty() && borrowed_.empty()) return;
  try {
    Server& x = server("Failed to create mouse up event");
    if (held) x.button(false, buttonNumber(*held));
    // Keys go up before borrowed keycodes are given back, so none loses its symbol while still
    // pressed.
    releaseKeys(x);
    returnBorrowedKeycodes(x, false);
    x.sync();
  } catch (const InputInjectionError&) {
    // No server: nothing is held there any more.
    heldKeys_.clear();
    borrowed_.clear();
  }
}

XTestInputBridge::~XTestInputBridge() {
  // Comes before the lock because it takes xMutex_ itself, and the mutex is not recursive.
  releaseHeldPointerButton();
  std::lock_guard lock(xMutex_);
  // Uses the existing connection directly: server() could open a new one or throw, and a throw
  // from a destructor would end the program.
  if (server_ && !server_->broken()) {
    returnBorrowedKeycodes(*server_, true);
    server_->sync();
  }
}

}  // namespace norvane
