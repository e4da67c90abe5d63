#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "input_control/input_injection_service.h"
#include "input_control/platform_input_bridge.h"
#include "logging/logger.h"
#include "shared_models/display_models.h"

namespace norvane {

// Checks the input permission on every command, makes display-local pointer positions global
// with the layout the provider gives for each pointer command, and drives the bridge. Its only
// state is whether the last check refused, so that a refusal is logged once per change. The
// provider must answer at once (the composition root gives the layout watcher's snapshot): every
// pointer command waits for it.
class HostInputInjectionService final : public InputInjectionServiceProtocol {
 public:
  using AccessibilityChecker = std::function<bool()>;
  using LayoutProvider = std::function<asio::awaitable<DisplayLayout>()>;

  HostInputInjectionService(std::shared_ptr<PlatformInputBridge> bridge,
                            AccessibilityChecker accessibilityChecker,
                            LayoutProvider layoutProvider);

  asio::awaitable<void> inject(InputCommand command) override;
  // Presses and releases the shortcut's key with its modifiers; not subject to the blocked
  // combinations, because the host itself asks for it.
  asio::awaitable<void> perform(ShortcutCommand shortcut) override;
  void releaseHeldPointerButton() override;

  struct ShortcutKey {
    std::uint16_t keyCode;
    KeyboardModifierFlags modifiers;
  };
  static ShortcutKey shortcutKey(ShortcutAction action);

 private:
  // The checker's answer; logs `refusal` when it says no after saying yes (or first).
  bool permitted(const char* refusal);
  void executeCommand(const InputCommand& command);

  std::shared_ptr<PlatformInputBridge> bridge_;
  AccessibilityChecker accessibilityChecker_;
  LayoutProvider layoutProvider_;
  std::atomic<bool> refusing_{false};
  Logger logger_{"com.quellbrook.input", "InjectionService"};
};

}  // namespace norvane
