#pragma once

// Turns a user's free-text instruction into keyboard steps (type this text, press one of three
// keys) through the on-device model, for a client whose focus is already in the right field.
// Whatever the model writes, only the two line forms and the three key names get through.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "diagnostics/on_device_language_model.h"
#include "json/json.h"
#include "logging/logger.h"

namespace norvane {

class RemoteActionPlanner {
 public:
  struct Step {
    enum class Kind { type, key };

    Uuid id;
    Kind kind = Kind::type;
    std::string value;  // the text to type, or the lowercase key name

    // "Press Return" for a key, "Type “text”" for text.
    std::string display() const;
  };
  static std::string_view rawValue(Step::Kind kind);
  static std::optional<Step::Kind> kindFromRawValue(std::string_view raw);

  static constexpr std::array<std::string_view, 3> kAcceptedKeys = {"return", "tab", "escape"};
  static const std::string_view kInstructions;

  explicit RemoteActionPlanner(std::shared_ptr<OnDeviceLanguageModelProtocol> model);

  // The steps, possibly none: a blank instruction (the model is not asked), an unavailable model,
  // a failed call (logged) or a reply without an acceptable line. Never throws. The planner must
  // outlive the returned awaitable.
  asio::awaitable<std::vector<Step>> plan(std::string instruction) const;

  // The steps of a model reply, in line order; every line that is not exactly one of the two
  // forms is skipped. Each step gets a fresh identifier.
  static std::vector<Step> parse(std::string_view text);

 private:
  std::shared_ptr<OnDeviceLanguageModelProtocol> model_;
  Logger logger_{"com.quellbrook.client", "ScreenAI"};
};

}  // namespace norvane
