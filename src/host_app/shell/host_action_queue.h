#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/resumer.h"

namespace norvane {

enum class HostAction { start, stop, restart };

std::string_view rawValue(HostAction action);

// Every source of start/stop/restart (URL, widget file, GUI, tray) goes through one queue, so a
// "stop" that arrives while a "start" is still opening listeners waits for it instead of
// interleaving with it. Lives on the main executor; owned by a shared_ptr.
class HostActionQueue : public std::enable_shared_from_this<HostActionQueue> {
 public:
  using Steps = std::function<asio::awaitable<void>()>;

  HostActionQueue(asio::any_io_executor main, Steps startSteps, Steps stopSteps);

  // Runs the action's steps once every action that arrived before it has ended (restart = the
  // stop steps, then the start steps). Awaited on main. A step's exception ends this action and
  // reaches the caller; the next action still runs. A caller cancelled while waiting for its turn
  // gives up its place without running anything.
  asio::awaitable<void> perform(HostAction action);

  // perform() in a detached coroutine that keeps the queue alive; a failure is reported on
  // standard error by the executor's detached-task report.
  void submit(HostAction action);

  // An action runs or waits for its turn: what the host is now may not be what the next action
  // finds.
  bool isBusy() const { return busy_; }

 private:
  asio::awaitable<void> runSteps(HostAction action);
  // Hands the turn to the oldest waiter still waiting, or marks the queue idle.
  void passTurn();

  asio::any_io_executor main_;
  Steps startSteps_;
  Steps stopSteps_;
  bool busy_ = false;  // an action holds the turn
  std::deque<std::shared_ptr<Resumer>> waiters_;
};

}  // namespace norvane
