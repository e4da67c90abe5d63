/*
 * Runs one remote shell at a time and carries its bytes to and from the client. Outside calls are
 * posted to queue_, where activeSession_, the sender and the output budget are used without a
 * lock. Opening a terminal spawns the shell and starts two loops, one reading output and one
 * polling for the child's exit. Whichever sees the end first clears activeSession_; handlers still
 * pending compare their session with it and stop. Child pids live apart in children_, so a shell
 * can still be reaped after its session or the service has gone.
 */
#include "host_app/services/host_terminal_service.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <system_error>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/executors.h"

namespace norvane {

namespace {

constexpr std::uint16_t defaultCols = 80;
constexpr std::uint16_t defaultRows = 24;
// How often the status is asked for while waiting for a shell that closed its terminal, and for
// a hung-up shell.
constexpr std::chrono::milliseconds exitPollInterval{10};
constexpr std::chrono::milliseconds hangUpPollInterval{50};

// Zero means that the client gave no size: 0 columns become 80. Larger requests are cut to
// maxDimension.
std::uint16_t dimension(std::uint16_t requested, std::uint16_t fallback) {
  if (requested == 0) return fallback;
  return std::min(requested, HostTerminalService::maxDimension);
}

}  // namespace

// State of one open terminal. Pending handlers hold it only weakly, so once activeSession_ lets go
// it is destroyed as soon as the step using it returns.
struct HostTerminalService::ActiveSession {
  ActiveSession(const asio::any_io_executor& executor, const TerminalOpenMessage& open,
                SpawnedTerminalShell shell)
      : sessionID(open.sessionID),
        terminalID(open.terminalID),
        master(executor, shell.masterFD),
        childPID(shell.pid),
        reaperTimer(executor),
        exitWaitTimer(executor) {}

  Uuid sessionID;
  Uuid terminalID;
  asio::posix::stream_descriptor master;  // owns the PTY master descriptor
  pid_t childPID;
  std::uint64_t outputSequence = 0;  // last sequence used
  asio::steady_timer reaperTimer;
  asio::steady_timer exitWaitTimer;
  // One buffer is enough, because the next wait for output starts only after the last read was
  // dispatched.
  std::array<std::uint8_t, readBufferSize> buffer{};
};

std::shared_ptr<HostTerminalService> HostTerminalService::create(asio::any_io_executor executor,
                                                                 Clock now) {
  return std::shared_ptr<HostTerminalService>(
      new HostTerminalService(std::move(executor), std::move(now)));
}

HostTerminalService::HostTerminalService(asio::any_io_executor executor, Clock now)
    : queue_(std::move(executor)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      budgetWindowStart_(now_()) {}

HostTerminalService::~HostTerminalService() {
  // Nothing else holds the service, so no work of its own runs on the strand now.
  teardown("service-ended", false);
  // The reaper that teardown spawned needs a running executor, which may have stopped by now. This
  // waits on the calling thread instead, up to hangUpGrace before it kills.
  children_->reapAll(hangUpGrace);
}

template <class Work>
void HostTerminalService::runOnQueue(Work work) {
  // Queued work holds the service weakly, so it does not prolong the service's life and is dropped
  // once the service has gone. While the work runs, self keeps the service alive.
  queue_.post([weak = weak_from_this(), work = std::move(work)]() mutable {
    if (auto self = weak.lock()) work(*self);
  });
}

void HostTerminalService::setSendEnvelope(EnvelopeSender sender) {
  runOnQueue([sender = std::move(sender)](HostTerminalService& self) mutable {
    self.sendEnvelope_ = std::move(sender);
  });
}

void HostTerminalService::handleOpen(TerminalOpenMessage message) {
  runOnQueue([message = std::move(message)](HostTerminalService& self) { self.open(message); });
}

void HostTerminalService::handleInput(TerminalInputMessage message) {
  runOnQueue(
      [message = std::move(message)](HostTerminalService& self) { self.writeInput(message); });
}

void HostTerminalService::handleResize(TerminalResizeMessage message) {
  runOnQueue([message = std::move(message)](HostTerminalService& self) { self.resize(message); });
}

void HostTerminalService::handleClose(TerminalCloseMessage message) {
  // The client asked for this close, so none is sent back and the reason only reaches the log.
  runOnQueue([reason = message.reason.value_or("client-requested")](HostTerminalService& self) {
    self.teardown(reason, false);
  });
}

void HostTerminalService::sessionDidEnd() {
  runOnQueue([](HostTerminalService& self) { self.teardown("session-ended", false); });
}

// Blocks the caller: up to hangUpGrace for the teardown to run, then up to hangUpGrace again for
// the shells to end before they are killed. Called on the queue itself, it would hold up the very
// task it waits for and use up the first wait.
void HostTerminalService::shutdown() {
  // Shared with the task, which may run after the wait below has timed out and this method has
  // returned.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  queue_.post([weak = weak_from_this(), done] {
    if (auto self = weak.lock()) self->teardown("host-shutdown", false);
    // Set even when the service has gone, so that the waiting side is released.
    done->set_value();
  });
  if (finished.wait_for(hangUpGrace) != std::future_status::ready) {
    logger_.error("Terminal queue did not run; ending its shells directly");
  }
  children_->reapAll(hangUpGrace);
}

std::optional<pid_t> HostTerminalService::activeChildPID() {
  auto read = [this]() -> std::optional<pid_t> {
    if (!activeSession_) return std::nullopt;
    return activeSession_->childPID;
  };
  // On the queue the value is read directly, since waiting for a task posted to the same queue
  // would never end. From elsewhere the call blocks, with no time limit, until the queue runs.
  if (queue_.runningInThisThread()) return read();
  auto result = std::make_shared<std::promise<std::optional<pid_t>>>();
  auto future = result->get_future();
  queue_.post([self = shared_from_this(), result, read] { result->set_value(read()); });
  return future.get();
}

void HostTerminalService::open(const TerminalOpenMessage& message) {
  if (activeSession_) {
    logger_.info("Replacing existing terminal %s on open",
                 activeSession_->terminalID.toString().c_str());
    // The old terminal goes before the new shell is spawned, and its client is told, since it did
    // not ask for this close. The old shell may still be ending in the background while the new
    // one starts.
    teardown("replaced", true);
  }
  const std::uint16_t cols = dimension(message.cols, defaultCols);
  const std::uint16_t rows = dimension(message.rows, defaultRows);

  // Only a failed forkpty shows up here. A shell path that cannot be executed still counts as
  // spawned, and is reported later as an exit with code 127.
  auto spawned = spawnTerminalShell(TerminalShellPlan::fromEnvironment(message.term), cols, rows);
  if (const int* error = std::get_if<int>(&spawned)) {
    const std::string text = errnoText(*error);
    logger_.error("forkpty failed: %s", text.c_str());
    sendClose(message.sessionID, message.terminalID, {}, "forkpty failed: " + text);
    return;
  }
  const auto shell = std::get<SpawnedTerminalShell>(spawned);
  // Must come before the reaper starts: polling a pid that is not in the set gives unknown, which
  // ends the reaper without a report.
  children_->add(shell.pid);
  activeSession_ = std::make_shared<ActiveSession>(queue_.executor(), message, shell);
  logger_.info("Spawned PTY shell pid=%d for terminal %s", static_cast<int>(shell.pid),
               message.terminalID.toString().c_str());
  waitForOutput(activeSession_);
  scheduleReaper(activeSession_);
}

void HostTerminalService::writeInput(const TerminalInputMessage& message) {
  // Input for a terminal already replaced, empty input and oversized input are all dropped without
  // a reply.
  if (!activeSession_ || message.sessionID != activeSession_->sessionID ||
      message.terminalID != activeSession_->terminalID || message.data.empty() ||
      static_cast<std::int64_t>(message.data.size()) > TerminalInputMessage::maxChunkBytes) {
    return;
  }
  const int fd = activeSession_->master.native_handle();
  std::size_t written = 0;
  while (written < message.data.size()) {
    // A write may take only part of the data: if 6 of 10 bytes go through, the next round starts
    // at offset 6 with 4 left.
    const ssize_t n = ::write(fd, message.data.data() + written, message.data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The master is non-blocking: input beyond what the pty buffers is dropped, never queued.
    if (n < 0 && errno == EAGAIN) return;
    logger_.error("write to PTY failed: %s", errnoText(n < 0 ? errno : EIO).c_str());
    return;
  }
}

void HostTerminalService::resize(const TerminalResizeMessage& message) {
  if (!activeSession_ || message.sessionID != activeSession_->sessionID ||
      message.terminalID != activeSession_->terminalID) {
    return;
  }
  winsize size{};
  size.ws_row = dimension(message.rows, defaultRows);
  size.ws_col = dimension(message.cols, defaultCols);
  // When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group,
  // so programs redraw themselves.
  if (ioctl(activeSession_->master.native_handle(), TIOCSWINSZ, &size) != 0) {
    logger_.error("TIOCSWINSZ failed: %s", errnoText(errno).c_str());
  }
}

// Ends the active session from the host's side and does nothing without one, so repeated calls do
// no harm. The shell gets SIGHUP here, and reapAfterHangUp collects it later.
void HostTerminalService::teardown(const std::string& reason, bool notifyClient) {
  if (!activeSession_) return;
  // Taken out of activeSession_ first, so a handler that was already queued when its timer was
  // cancelled finds another session, or none, and returns.
  auto session = std::move(activeSession_);
  activeSession_.reset();
  session->reaperTimer.cancel();
  session->exitWaitTimer.cancel();
  children_->signalGroup(session->childPID, SIGHUP);
  std::error_code ignored;
  session->master.close(ignored);
  reapAfterHangUp(session->childPID);
  if (notifyClient) sendClose(session->sessionID, session->terminalID, {}, reason);
  logger_.info("Terminal %s torn down (%s)", session->terminalID.toString().c_str(),
               reason.c_str());
}

void HostTerminalService::waitForOutput(const std::shared_ptr<ActiveSession>& session) {
  // Waits only for readiness and fires once; readOutput does the read and arms the next wait while
  // the terminal stays open.
  session->master.async_wait(
      asio::posix::stream_descriptor::wait_read,
      [weak = weak_from_this(), weakSession = std::weak_ptr(session)](std::error_code error) {
        auto self = weak.lock();
        auto live = weakSession.lock();
        if (error || !self || !live || live != self->activeSession_) return;
        self->readOutput(live);
      });
}

void HostTerminalService::readOutput(const std::shared_ptr<ActiveSession>& session) {
  const ssize_t n =
      ::read(session->master.native_handle(), session->buffer.data(), session->buffer.size());
  if (n > 0) {
    dispatchOutput(std::span(session->buffer.data(), static_cast<std::size_t>(n)), *session);
    waitForOutput(session);
    return;
  }
  const int error = n < 0 ? errno : 0;
  if (n < 0 && (error == EAGAIN || error == EINTR)) {
    waitForOutput(session);
    return;
  }
  // Linux reports EIO, not 0, once every holder of the terminal's other side has gone; in both
  // cases the shell has usually just exited, so its status is the better report.
  if (n == 0 || error == EIO) {
    // The end of output and the exit are separate events, so the shell gets until this deadline to
    // leave a status.
    awaitExitAfterEnd(session, std::chrono::steady_clock::now() + exitStatusWait);
    return;
  }
  const std::string text = errnoText(error);
  logger_.error("PTY read failed: %s", text.c_str());
  teardown("read-error: " + text, true);
}

// Sends output within a byte budget per window and drops the rest. Dropped bytes have still been
// read from the terminal, so a flood of output does not block the shell. The budget belongs to the
// service, so a newly opened terminal continues the current window.
void HostTerminalService::dispatchOutput(std::span<const std::uint8_t> bytes,
                                         ActiveSession& session) {
  const auto now = now_();
  // A window starts with the first output at least one second after the previous start, not on a
  // fixed grid.
  if (now - budgetWindowStart_ >= std::chrono::seconds(1)) {
    budgetWindowStart_ = now;
    budgetSpent_ = 0;
  }
  if (budgetSpent_ >= outputByteBudgetPerSecond) return;
  // With 100 bytes of budget left and 4096 read, the first 100 are sent and 3996 are dropped.
  const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(bytes.size()), outputByteBudgetPerSecond - budgetSpent_));
  budgetSpent_ += static_cast<std::int64_t>(kept);
  bytes = bytes.first(kept);

  constexpr auto chunkBytes = static_cast<std::size_t>(TerminalOutputMessage::maxChunkBytes);
  // Cuts the data at chunkBytes: two and a half times that size gives two full chunks and a half
  // one.
  for (std::size_t offset = 0; offset < bytes.size(); offset += chunkBytes) {
    auto chunk = bytes.subspan(offset, std::min(chunkBytes, bytes.size() - offset));
    // The number is used up even when the envelope cannot be built or sent.
    const std::uint64_t sequence = ++session.outputSequence;
    send([&] {
      return DataChannelEnvelope::terminalOutput(TerminalOutputMessage{
          session.sessionID, session.terminalID, Bytes(chunk.begin(), chunk.end()), sequence});
    });
  }
}

// Polls at each reaperInterval, apart from the output. This catches a shell that has exited while
// another process still holds the terminal open, when reading reports no end.
void HostTerminalService::scheduleReaper(const std::shared_ptr<ActiveSession>& session) {
  session->reaperTimer.expires_after(reaperInterval);
  session->reaperTimer.async_wait(
      [weak = weak_from_this(), weakSession = std::weak_ptr(session)](std::error_code error) {
        auto self = weak.lock();
        auto live = weakSession.lock();
        if (error || !self || !live || live != self->activeSession_) return;
        const auto poll = self->children_->poll(live->childPID);
        switch (poll.state) {
          case TerminalChildren::State::running:
            self->scheduleReaper(live);
            break;
          case TerminalChildren::State::ended:
            self->handleChildExit(live, TerminalExitStatus::decode(poll.waitStatus));
            break;
          case TerminalChildren::State::unknown:
            break;  // the status cannot be asked for: the reaper ends without a report
        }
      });
}

// Asks for the status at once, then every exitPollInterval until the deadline. If the regular
// reaper collects the exit in between, activeSession_ is cleared and the pending handler stops, so
// only one close is sent.
void HostTerminalService::awaitExitAfterEnd(const std::shared_ptr<ActiveSession>& session,
                                            std::chrono::steady_clock::time_point deadline) {
  const auto poll = children_->poll(session->childPID);
  if (poll.state == TerminalChildren::State::ended) {
    handleChildExit(session, TerminalExitStatus::decode(poll.waitStatus));
    return;
  }
  if (poll.state == TerminalChildren::State::unknown ||
      std::chrono::steady_clock::now() >= deadline) {
    logger_.info("PTY master EOF for terminal %s", session->terminalID.toString().c_str());
    // A shell that closed its terminal but runs on is hung up here, and the client gets a close
    // without code or signal.
    teardown("eof", true);
    return;
  }
  session->exitWaitTimer.expires_after(exitPollInterval);
  session->exitWaitTimer.async_wait([weak = weak_from_this(), weakSession = std::weak_ptr(session),
                                     deadline](std::error_code error) {
    auto self = weak.lock();
    auto live = weakSession.lock();
    if (error || !self || !live || live != self->activeSession_) return;
    self->awaitExitAfterEnd(live, deadline);
  });
}

// The end seen from the child's side: it has been reaped already, so unlike teardown this sends no
// SIGHUP and starts no reaper.
void HostTerminalService::handleChildExit(const std::shared_ptr<ActiveSession>& session,
                                          TerminalExitStatus status) {
  if (session != activeSession_) return;
  logger_.info("Child pid=%d exited (code=%d, signal=%d)", static_cast<int>(session->childPID),
               status.exitCode.value_or(-1), status.signal.value_or(-1));
  // The session argument must refer to a pointer of the caller's own. If it referred to
  // activeSession_, this reset would empty it before the lines below use it.
  activeSession_.reset();
  session->reaperTimer.cancel();
  session->exitWaitTimer.cancel();
  std::error_code ignored;
  session->master.close(ignored);
  sendClose(session->sessionID, session->terminalID, status, "shell-exited");
}

void HostTerminalService::reapAfterHangUp(pid_t pid) {
  // Holds only the child set: a hung-up shell is still reaped when the service has gone.
  auto reap = [](std::shared_ptr<TerminalChildren> children, pid_t child,
                 Logger logger) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto killAt = std::chrono::steady_clock::now() + hangUpGrace;
    bool killed = false;
    // Also ends on unknown, for example when reapAll collected the child first. After SIGKILL the
    // loop goes on until the child is reaped.
    while (children->poll(child).state == TerminalChildren::State::running) {
      // The killed flag limits this to one warning and one SIGKILL.
      if (!killed && std::chrono::steady_clock::now() >= killAt) {
        logger.warning("Shell pid=%d outlived SIGHUP; sending SIGKILL", static_cast<int>(child));
        children->signalGroup(child, SIGKILL);
        killed = true;
      }
      timer.expires_after(hangUpPollInterval);
      co_await timer.async_wait(asio::use_awaitable);
    }
  };
  // The lambda takes all it needs as parameters, which are kept in the coroutine's frame. Captures
  // would stay in the lambda object, which is gone before the coroutine finishes.
  spawnDetached(queue_.executor(), reap(children_, pid, logger_), "terminal reaper");
}

void HostTerminalService::sendClose(const Uuid& sessionID, const Uuid& terminalID,
                                    TerminalExitStatus status, const std::string& reason) {
  // An empty status, as teardown passes, gives a message with neither exit code nor signal.
  send([&] {
    return DataChannelEnvelope::terminalClose(
        TerminalCloseMessage{sessionID, terminalID, status.exitCode, status.signal, reason});
  });
}

// Takes a function rather than a finished envelope, so that building happens inside the try block,
// and not at all while no sender is set.
template <class Build>
void HostTerminalService::send(Build build) {
  if (!sendEnvelope_) return;
  std::optional<DataChannelEnvelope> envelope;
  try {
    envelope = build();
  } catch (const std::exception&) {
    return;  // a message that cannot be built is dropped, unlogged
  }
  sendEnvelope_(*envelope);
}

}  // namespace norvane
