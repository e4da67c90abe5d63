#include "diagnostics/on_device_language_model.h"

namespace norvane {

namespace {

class UnavailableLanguageModel final : public OnDeviceLanguageModelProtocol {
 public:
  bool isAvailable() const override { return false; }
  asio::awaitable<LanguageModelResponse> respond(std::string, std::string) override {
    co_return LanguageModelResponse::failure("No on-device language model on this system.");
  }
};

}  // namespace

std::shared_ptr<OnDeviceLanguageModelProtocol> systemLanguageModel() {
  // Created on the first call and shared by all callers, which works because the class holds no
  // state.
  static const auto model = std::make_shared<UnavailableLanguageModel>();
  return model;
}

}  // namespace norvane
