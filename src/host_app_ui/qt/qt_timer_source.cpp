/*
 * Runs timers on Qt's event loop: start() makes a QtTimerOp, arms a single-shot QTimer for it and
 * returns the op to the caller. When the timer is due, the callback runs straight from the timeout
 * if its executor is the source's own, and otherwise goes through fireFromAnyThread(). Releasing
 * or destroying the op stops the timer.
 */
#include "host_app_ui/qt/qt_timer_source.h"

#include <QTimer>
#include <chrono>

namespace norvane {

// The target belongs to the thread that constructs the source, and QtExecutor queues its work
// there.
struct QtTimerSource::Anchor {
  asio::execution_context context;
  QObject target;
  asio::any_io_executor executor() { return QtExecutor(context, &target); }
};

namespace {

class QtTimerOp final : public detail::TimerOp {
 public:
  QtTimerOp(const asio::any_io_executor& executor, std::function<void()> onDue, bool onGuiThread)
      : TimerOp(executor, std::move(onDue)), onGuiThread_(onGuiThread) {}
  ~QtTimerOp() override { releaseTimer(); }

  void arm(TimerSource::Duration after) {
    timer_ = new QTimer;
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    // A strong pointer here would let timer and op keep each other alive. Locking it in the slot
    // holds the op until its callback returns.
    std::weak_ptr<TimerOp> weak = shared_from_this();
    QObject::connect(timer_, &QTimer::timeout, [weak, this] {
      auto self = weak.lock();
      if (!self) return;
      if (onGuiThread_)
        fireHere();
      else
        fireFromAnyThread();
    });
    // Rounds up so that a timer is not set shorter than asked: 1.2 ms becomes 2. A negative
    // duration becomes 0 and fires on a coming pass of the event loop.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(after).count();
    timer_->start(static_cast<int>(std::max<long long>(0, ms)));
  }

 protected:
  void release() override { releaseTimer(); }

 private:
  // The timer may be in its own timeout when the op goes: let the event loop delete it.
  void releaseTimer() {
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
      timer_ = nullptr;
    }
  }

  bool onGuiThread_;
  QTimer* timer_ = nullptr;
};

}  // namespace

QtTimerSource::QtTimerSource() : QtTimerSource(std::make_unique<Anchor>()) {}

QtTimerSource::QtTimerSource(std::unique_ptr<Anchor> anchor)
    : TimerSource(anchor->executor()), anchor_(std::move(anchor)) {}

QtTimerSource::~QtTimerSource() = default;

std::shared_ptr<detail::TimerOp> QtTimerSource::start(Duration after,
                                                      const asio::any_io_executor& executor,
                                                      std::function<void()> onDue) {
  auto op = std::make_shared<QtTimerOp>(executor, std::move(onDue), executor == this->executor());
  op->arm(after);
  return op;
}

}  // namespace norvane
