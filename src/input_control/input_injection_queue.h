#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "input_control/input_injection_service.h"

namespace norvane {

// Hands client input to the injection service one command at a time, in arrival order, on an
// executor of its own. Goals: whoever submits never waits, however long a command takes to type
// (a borrowed key waits for clients to catch up with the keymap); a peer can fill the queue but
// not grow it; nothing left by a departed client is typed after it.
//
// Create with create(); the running injection holds the queue, so it finishes even when the
// owner lets go.
class InputInjectionQueue : public std::enable_shared_from_this<InputInjectionQueue> {
 public:
  // Commands waiting behind the one being injected.
  static constexpr std::size_t kMaxQueuedCommands = 256;
  // A text goes to the service in pieces of whole characters of at most this many code points
  // (a longer character alone) and stops between two pieces once discarded: few enough pieces to
  // keep the bridge's round trips per text low, small enough that a discard waits for little.
  static constexpr std::size_t kTextPieceCodePoints = 32;

  enum class Admission { queued, full };
  // The failure's description (InputInjectionError's, or the layout source's what()).
  using FailureHandler = std::function<void(const std::string& reason)>;

  // executor: where the service is called; a thread of its own in the host, since the bridge
  // blocks on the X server.
  static std::shared_ptr<InputInjectionQueue> create(
      std::shared_ptr<InputInjectionServiceProtocol> service, asio::any_io_executor executor);

  // From any thread; never waits and never injects on the calling thread. A queued command is
  // injected after every command queued before it; if that fails, onFailure is called on the
  // queue's executor, unless discardPending() came in between.
  Admission submit(InputCommand command, FailureHandler onFailure);
  // Forgets the commands not started yet and stops a text being typed after its current piece;
  // a command being injected finishes, its failure unreported.
  void discardPending();
  // Asks the service to let go of what the client left pressed, once the command being injected
  // has finished (so it cannot press again afterwards). Never refused; never waits.
  void releaseHeldPointerButton();

 private:
  struct Job {
    std::optional<InputCommand> command;  // none: release what is held
    FailureHandler onFailure;
    std::uint64_t generation = 0;
  };

  InputInjectionQueue(std::shared_ptr<InputInjectionServiceProtocol> service,
                      asio::any_io_executor executor);
  Admission enqueue(Job job, bool bounded);
  static asio::awaitable<void> drain(std::shared_ptr<InputInjectionQueue> self);
  // The failure's description, if any; a text stops early once the job's generation is discarded.
  asio::awaitable<std::optional<std::string>> inject(Job& job);
  bool isCurrent(std::uint64_t generation);

  const std::shared_ptr<InputInjectionServiceProtocol> service_;
  const asio::any_io_executor executor_;

  // Guards the fields below; never held across a call into the service or a handler.
  std::mutex mutex_;
  std::deque<Job> pending_;
  bool draining_ = false;         // a drain is running or about to: it alone takes jobs
  std::uint64_t generation_ = 0;  // moved by discardPending; failures of older jobs go unreported
};

}  // namespace norvane
