/*
 * Types a password into the session as a timed series of injected commands. The call operator runs
 * typePassword() and turns an exception from it into a log line and an event; typePassword() sends
 * the text one character at a time, then presses and releases Return. Each injection is awaited
 * before the next pause begins, which keeps the keystrokes in order.
 */
#include "host_app/shell/remote_unlock_handler.h"

#include <exception>
#include <optional>
#include <utility>

#include "input_control/input_injection_error.h"
#include "shared_models/event_log_item.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

RemoteUnlockHandler::RemoteUnlockHandler(
    std::shared_ptr<InputInjectionServiceProtocol> inputInjectionService,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore, std::shared_ptr<TimerSource> timers)
    : inputInjectionService_(std::move(inputInjectionService)),
      eventLogStore_(std::move(eventLogStore)),
      timers_(std::move(timers)) {}

asio::awaitable<void> RemoteUnlockHandler::operator()(std::string password) {
  std::optional<std::string> failure;
  try {
    // The password was taken by value, so it lives in this coroutine's frame while typePassword()
    // uses it by reference.
    co_await typePassword(password);
  } catch (const InputInjectionError& e) {
    failure = e.description();
  } catch (const std::exception& e) {
    // Cancellation of a pause, or another injector's own error; neither text holds the password.
    failure = e.what();
  }
  if (!failure) {
    logger_.info("Remote unlock keystrokes delivered to the locked session");
    co_return;
  }
  logger_.error("Remote unlock keystroke injection failed: %s", failure->c_str());
  eventLogStore_->append(EventLogItem::make(
      EventSeverity::error, "Trust",
      "Remote unlock failed: could not inject login keystrokes (" + *failure + ")"));
}

asio::awaitable<void> RemoteUnlockHandler::typePassword(const std::string& password) {
  // Boundaries are byte offsets, one more than there are characters: "ab" gives 0, 1, 2 and so two
  // one-byte pieces. Testing i + 1 also copes with an empty list, so an empty password sends just
  // Return.
  const auto boundaries = unicode::graphemeBoundaries(password);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    TextInputCommand character{password.substr(boundaries[i], boundaries[i + 1] - boundaries[i])};
    co_await inputInjectionService_->inject(InputCommand(std::move(character)));
    co_await timers_->sleep(characterPause);
  }
  // This adds to the pause after the last character, so Return follows it by at least 18 + 80 = 98
  // ms.
  co_await timers_->sleep(pauseBeforeReturn);
  co_await inputInjectionService_->inject(
      InputCommand(KeyCommand{returnKeyCode, KeyAction::down, {}}));
  co_await timers_->sleep(returnHoldPause);
  co_await inputInjectionService_->inject(
      InputCommand(KeyCommand{returnKeyCode, KeyAction::up, {}}));
}

}  // namespace norvane
