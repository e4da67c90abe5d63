#pragma once

// The on-device language model behind the client-side assistants, as the least they need: whether
// it can answer, and one request (instructions plus prompt) on a fresh session.

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace norvane {

// One request's outcome: the reply text, or why the call failed.
struct LanguageModelResponse {
  std::optional<std::string> content;
  std::string errorDescription;

  static LanguageModelResponse reply(std::string text) { return {std::move(text), {}}; }
  static LanguageModelResponse failure(std::string description) {
    return {std::nullopt, std::move(description)};
  }
};

class OnDeviceLanguageModelProtocol {
 public:
  virtual ~OnDeviceLanguageModelProtocol() = default;

  // Read afresh on every call; safe from any thread.
  virtual bool isAvailable() const = 0;
  // Opens a session with no tools and these instructions, sends the prompt with default
  // generation options and closes the session: nothing carries over between requests. May be
  // called concurrently.
  virtual asio::awaitable<LanguageModelResponse> respond(std::string instructions,
                                                         std::string prompt) = 0;
};

// The platform's model. Linux has none: it is never available and every request fails.
std::shared_ptr<OnDeviceLanguageModelProtocol> systemLanguageModel();

}  // namespace norvane
