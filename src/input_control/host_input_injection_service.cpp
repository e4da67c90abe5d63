/*
 * Carries out input commands and shortcuts by posting them to the platform bridge. Both inject and
 * perform first ask permitted, which shares one refusing flag between them. Pointer and scroll
 * commands then wait for the display layout and are translated to global coordinates, while key
 * and text commands go straight to executeCommand. Refusals and failed translations are thrown to
 * the caller before anything is posted.
 */
#include "input_control/host_input_injection_service.h"

#include "input_control/input_coordinate_translator.h"
#include "input_control/input_injection_error.h"

namespace norvane {

namespace {

bool needsLayout(const InputCommand& command) {
  return std::holds_alternative<PointerMoveCommand>(command) ||
         std::holds_alternative<PointerButtonCommand>(command) ||
         std::holds_alternative<ScrollCommand>(command);
}

}  // namespace

HostInputInjectionService::HostInputInjectionService(std::shared_ptr<PlatformInputBridge> bridge,
                                                     AccessibilityChecker accessibilityChecker,
                                                     LayoutProvider layoutProvider)
    : bridge_(std::move(bridge)),
      accessibilityChecker_(std::move(accessibilityChecker)),
      layoutProvider_(std::move(layoutProvider)) {}

// The command is taken by value because the coroutine keeps it across the wait for the layout and
// then overwrites it with the translated one.
asio::awaitable<void> HostInputInjectionService::inject(InputCommand command) {
  if (!permitted("Input rejected: accessibility not granted"))
    throw InputInjectionError::accessibilityNotGranted();
  if (needsLayout(command)) {
    const DisplayLayout layout = co_await layoutProvider_();
    auto translated = InputCoordinateTranslator::translateToGlobal(command, layout);
    if (!translated.ok()) {
      logger_.error("Coordinate translation failed: %s", translated.error().description().c_str());
      throw translated.error();
    }
    command = translated.value();
  }
  executeCommand(command);
}

bool HostInputInjectionService::permitted(const char* refusal) {
  if (accessibilityChecker_()) {
    refusing_.store(false);
    return true;
  }
  // A client keeps sending while the permission is missing: one line when refusing begins.
  if (!refusing_.exchange(true)) logger_.error("%s", refusal);
  return false;
}

void HostInputInjectionService::executeCommand(const InputCommand& command) {
  if (const auto* move = std::get_if<PointerMoveCommand>(&command)) {
    if (move->isAbsolute) {
      bridge_->postMouseMove(move->location);
    } else {
      // For a relative move, location holds the distance to move, not a position.
      bridge_->postMouseMoveRelative(move->location.x, move->location.y);
    }
  } else if (const auto* button = std::get_if<PointerButtonCommand>(&command)) {
    bridge_->postMouseButton(button->button, button->action, button->location);
  } else if (const auto* scroll = std::get_if<ScrollCommand>(&command)) {
    bridge_->postScroll(scroll->deltaX, scroll->deltaY, scroll->isPrecise);
  } else if (const auto* key = std::get_if<KeyCommand>(&command)) {
    bridge_->postKeyEvent(key->keyCode, key->action, key->modifiers);
  } else {
    // std::get throws if the command is of yet another kind, so a new alternative in InputCommand
    // needs its own branch above.
    const auto& text = std::get<TextInputCommand>(command).text;
    if (text.empty()) throw InputInjectionError::invalidCommand("Empty text input");
    bridge_->postTextInput(text);
  }
}

HostInputInjectionService::ShortcutKey HostInputInjectionService::shortcutKey(
    ShortcutAction action) {
  using M = KeyboardModifierFlags;
  switch (action) {
    case ShortcutAction::copy:
      return {8, M::command};  // C
    case ShortcutAction::paste:
      return {9, M::command};  // V
    case ShortcutAction::cut:
      return {7, M::command};  // X
    case ShortcutAction::undo:
      return {6, M::command};  // Z
    case ShortcutAction::redo:
      return {6, M::command.unionWith(M::shift)};
    case ShortcutAction::spotlight:
      return {49, M::command};  // Space
    case ShortcutAction::appSwitcher:
      return {48, M::command};  // Tab
    case ShortcutAction::showDesktop:
      return {103, M{}};  // F11
    case ShortcutAction::lockScreen:
      return {12, M::command.unionWith(M::control)};  // Q
  }
  // Answers for a value that no case names. The switch has no default, so compilers that warn
  // about unhandled enum values can point out a new action without a key.
  return {0, M{}};
}

asio::awaitable<void> HostInputInjectionService::perform(ShortcutCommand shortcut) {
  if (!permitted("Shortcut rejected: accessibility not granted"))
    throw InputInjectionError::accessibilityNotGranted();
  const ShortcutKey key = shortcutKey(shortcut.action);
  // The command's modifiers are added to the built-in ones and cannot remove them: copy sent with
  // shift posts key 8 with command and shift.
  const KeyboardModifierFlags modifiers = key.modifiers.unionWith(shortcut.modifiers);
  // Down comes before up, with the same modifiers on both; without the second call the key would
  // stay pressed.
  bridge_->postKeyEvent(key.keyCode, KeyAction::down, modifiers);
  bridge_->postKeyEvent(key.keyCode, KeyAction::up, modifiers);
  // Nothing is awaited here, so this statement is what makes the function a coroutine. The body,
  // including the permission check, runs when the caller awaits it.
  co_return;
}

// Does not ask permitted, so the release is passed on even after the permission has been
// withdrawn.
void HostInputInjectionService::releaseHeldPointerButton() {
  bridge_->releaseHeldPointerButton();
}

}  // namespace norvane
