#pragma once

// The client-side assistant that explains a connection log, and what the other assistants reuse
// of it: the availability report, the engine label, the explanation record and the model request
// steps. The host never calls any of this.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "diagnostics/on_device_language_model.h"
#include "shared_models/event_log_item.h"

namespace norvane {

class LogExplainer {
 public:
  // Whether the model can be used; when not, the message to show the user.
  class Availability {
   public:
    static Availability available() { return Availability(std::nullopt); }
    static Availability unavailable(std::string message) {
      return Availability(std::move(message));
    }
    bool isAvailable() const { return !unavailableMessage_; }
    // Empty when available.
    const std::string& message() const;
    bool operator==(const Availability&) const = default;

   private:
    explicit Availability(std::optional<std::string> message)
        : unavailableMessage_(std::move(message)) {}
    std::optional<std::string> unavailableMessage_;
  };

  enum class Engine { privateCloudCompute, onDevice };
  static std::string_view label(Engine engine);

  struct Explanation {
    std::string text;  // the model's trimmed reply
    Engine engine = Engine::onDevice;
    bool operator==(const Explanation&) const = default;
  };

  // Shown when the model cannot be used for a reason this system does not tell apart.
  static constexpr std::string_view kUnavailableMessage = "On-device model unavailable.";
  static const std::string_view kInstructions;

  explicit LogExplainer(std::shared_ptr<OnDeviceLanguageModelProtocol> model);

  // Read afresh from the model on every call.
  Availability availability() const;
  // Two to four sentences on what most likely went wrong, or nothing: an empty log (the model is
  // not asked), an unavailable model, a failed call or a blank reply. Never throws; failures are
  // not logged. The explainer must outlive the returned awaitable.
  asio::awaitable<std::optional<Explanation>> explain(std::vector<EventLogItem> items) const;

 private:
  std::shared_ptr<OnDeviceLanguageModelProtocol> model_;
};

// The model request steps every assistant runs with its own instructions and prompt.
namespace model_request {

// No result (the model was unavailable and not asked), a reply, or a failed call.
struct Outcome {
  std::optional<std::string> reply;
  std::optional<std::string> failure;
};

// Asks only when the model is available; a failure thrown by the model becomes a failed call.
asio::awaitable<Outcome> run(OnDeviceLanguageModelProtocol& model, std::string instructions,
                             std::string prompt);

// The reply trimmed of white space and line breaks; nothing when that leaves it empty or there
// was no reply.
std::optional<std::string> answer(const Outcome& outcome);

// "[severity] category: message", oldest first, of the last `limit` items in time order (a stable
// sort, so equal timestamps keep their input order).
std::vector<std::string> recentLogLines(std::vector<EventLogItem> items, std::size_t limit);

}  // namespace model_request

}  // namespace norvane
