#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <utility>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include "async/timer_source.h"

namespace norvane {

// An Asio executor that runs work on a QObject's thread through its event loop, so that models
// written against asio::any_io_executor (timers included) run on the Qt GUI thread.
class QtExecutor {
 public:
  QtExecutor(asio::execution_context& context, QObject* target) noexcept
      : context_(&context), target_(target) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  QtExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  // Work posted after the target is gone is dropped.
  template <class F>
  void execute(F f) const {
    auto fn = std::make_shared<std::decay_t<F>>(std::move(f));
    if (target_)
      QMetaObject::invokeMethod(
          target_.data(), [fn] { (*fn)(); }, Qt::QueuedConnection);
  }

  friend bool operator==(const QtExecutor& a, const QtExecutor& b) noexcept {
    return a.target_ == b.target_;
  }
  friend bool operator!=(const QtExecutor& a, const QtExecutor& b) noexcept { return !(a == b); }

 private:
  asio::execution_context* context_;
  QPointer<QObject> target_;
};

// Real time on the Qt GUI thread: each timer is a QTimer, and callbacks for the GUI executor run
// straight from its timeout. Arm timers on the GUI thread; the source outlives them.
class QtTimerSource final : public TimerSource {
 public:
  QtTimerSource();
  ~QtTimerSource() override;

  TimePoint now() const override { return Clock::now(); }

 protected:
  std::shared_ptr<detail::TimerOp> start(Duration after, const asio::any_io_executor& executor,
                                         std::function<void()> onDue) override;

 private:
  // The executor's context and target QObject; made before the base class, which takes the
  // executor, through the delegating constructor.
  struct Anchor;
  explicit QtTimerSource(std::unique_ptr<Anchor> anchor);
  std::unique_ptr<Anchor> anchor_;
};

}  // namespace norvane
