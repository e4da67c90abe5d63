#pragma once

// Explains recent output of the remote terminal through the on-device model, optionally
// answering a question about it, and proposes one next command. The host never calls it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "diagnostics/log_explainer.h"

namespace norvane {

class TerminalAssistant {
 public:
  static constexpr std::size_t kOutputTailCharacters = 4000;
  static const std::string_view kInstructions;

  explicit TerminalAssistant(std::shared_ptr<OnDeviceLanguageModelProtocol> model);

  // The same report as LogExplainer's.
  LogExplainer::Availability availability() const;
  // The trimmed reply, its "Try: " line included as written; nothing for blank output (the model
  // is not asked) or when the model gives no answer. Never throws or logs. The assistant must
  // outlive the returned awaitable.
  asio::awaitable<std::optional<std::string>> explain(std::string output,
                                                      std::optional<std::string> question) const;

 private:
  std::shared_ptr<OnDeviceLanguageModelProtocol> model_;
};

}  // namespace norvane
