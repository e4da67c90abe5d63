#pragma once

#include <string>
#include <utility>
#include <variant>

#include "input_control/input_injection_error.h"
#include "shared_models/display_models.h"
#include "shared_models/input_command.h"

namespace norvane {

// A value or the reason there is none.
template <class T>
class TranslationResult {
 public:
  TranslationResult(T value) : state_(std::move(value)) {}  // NOLINT: implicit like a result type
  TranslationResult(InputInjectionError error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  const InputInjectionError& error() const { return std::get<InputInjectionError>(state_); }

 private:
  std::variant<T, InputInjectionError> state_;
};

// Conversions between display-local points (from a display's top-left corner), the global
// desktop space and a display's pixels. Points off a display are converted as they are.
struct InputCoordinateTranslator {
  InputCoordinateTranslator() = delete;

  // The display with the identifier, else the layout's primary display, else the first one: a
  // client that names a display that just went away still lands on a screen.
  static TranslationResult<DesktopPoint> localToGlobal(DesktopPoint point,
                                                       const std::string& displayID,
                                                       const DisplayLayout& layout);
  // Absolute moves and button commands with both a location and a display are made global;
  // everything else is returned unchanged.
  static TranslationResult<InputCommand> translateToGlobal(const InputCommand& command,
                                                           const DisplayLayout& layout);
  // These two take only the display with the identifier.
  static TranslationResult<DesktopPoint> globalToLocal(DesktopPoint point,
                                                       const std::string& displayID,
                                                       const DisplayLayout& layout);
  static TranslationResult<DesktopPoint> localToPixel(DesktopPoint point,
                                                      const std::string& displayID,
                                                      const DisplayLayout& layout);
  // Both edges belong to the display.
  static bool isWithinBounds(DesktopPoint point, const std::string& displayID,
                             const DisplayLayout& layout);
};

}  // namespace norvane
