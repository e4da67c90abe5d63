#pragma once

// A scripted on-device model: records every request and answers with what the test set.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "diagnostics/on_device_language_model.h"

namespace norvane::test {

class FakeLanguageModel final : public OnDeviceLanguageModelProtocol {
 public:
  struct Request {
    std::string instructions;
    std::string prompt;
  };

  bool available = true;
  LanguageModelResponse response = LanguageModelResponse::reply("An answer.");
  bool throws = false;
  mutable int availabilityReads = 0;
  std::vector<Request> requests;

  bool isAvailable() const override {
    ++availabilityReads;
    return available;
  }
  asio::awaitable<LanguageModelResponse> respond(std::string instructions,
                                                 std::string prompt) override {
    requests.push_back({std::move(instructions), std::move(prompt)});
    if (throws) throw std::runtime_error("model crashed");
    co_return response;
  }
  const std::string& lastPrompt() const { return requests.back().prompt; }
};

// Runs a coroutine to its end on a private io_context and hands back its value.
template <class T>
T runToEnd(asio::awaitable<T> awaitable) {
  asio::io_context io;
  std::optional<T> value;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(awaitable), [&](std::exception_ptr error, T result) {
    failure = error;
    if (!error) value = std::move(result);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

}  // namespace norvane::test
