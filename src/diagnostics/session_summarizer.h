#pragma once

// Summarizes a session's event log in a few sentences through the on-device model. The host
// never calls it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "diagnostics/log_explainer.h"

namespace norvane {

class SessionSummarizer {
 public:
  static constexpr std::size_t kLogLines = 80;
  static const std::string_view kInstructions;

  explicit SessionSummarizer(std::shared_ptr<OnDeviceLanguageModelProtocol> model);

  // The trimmed reply on the 80 newest items in time order; nothing for an empty list (the model
  // is not asked) or when the model gives no answer. Never throws or logs. The summarizer must
  // outlive the returned awaitable.
  asio::awaitable<std::optional<std::string>> summarize(std::vector<EventLogItem> items) const;

 private:
  std::shared_ptr<OnDeviceLanguageModelProtocol> model_;
};

}  // namespace norvane
