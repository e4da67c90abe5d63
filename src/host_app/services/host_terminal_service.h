#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/any_io_executor.hpp>

#include "async/serial_queue.h"
#include "host_app/services/host_terminal_process.h"
#include "logging/logger.h"
#include "shared_protocol/terminal_messages.h"
#include "transport/data_channel_envelope.h"

namespace norvane {

// The connected client's one remote terminal: a login shell on a pseudo-terminal, driven by the
// terminal messages of the control channel. Goals: at most one shell at a time (an open replaces
// the running one), output capped per one-second window for the whole service, and no shell
// left behind: every child it started is reaped, and only those.
// All state lives on one strand over the given executor; the public operations only queue work
// there, in call order, holding the service weakly.
class HostTerminalService : public std::enable_shared_from_this<HostTerminalService> {
 public:
  using EnvelopeSender = std::function<void(const DataChannelEnvelope&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::int64_t outputByteBudgetPerSecond = 4194304;
  static constexpr std::size_t readBufferSize = 16384;
  static constexpr std::uint16_t maxDimension = 1000;
  static constexpr std::chrono::milliseconds reaperInterval{250};
  static constexpr std::chrono::milliseconds exitStatusWait{250};  // after EOF/EIO
  static constexpr std::chrono::seconds hangUpGrace{2};            // SIGHUP, then SIGKILL

  // `executor`: the service's own thread (the service makes its strand over it). `now`: the
  // budget windows' clock (steady by default).
  static std::shared_ptr<HostTerminalService> create(asio::any_io_executor executor,
                                                     Clock now = {});
  // Ends a running shell and waits (bounded by hangUpGrace plus a little) until it is reaped.
  // Never call it on the service's executor.
  ~HostTerminalService();
  HostTerminalService(const HostTerminalService&) = delete;
  HostTerminalService& operator=(const HostTerminalService&) = delete;

  // Once, before the first open; any thread. Without it nothing is sent.
  void setSendEnvelope(EnvelopeSender sender);
  // Any thread; each copies its argument and queues the work on the strand, in call order.
  void handleOpen(TerminalOpenMessage message);
  // Written only when a shell runs, both ids match and 1 to 16384 bytes came; otherwise dropped.
  void handleInput(TerminalInputMessage message);
  // Needs matching ids; 0 means the default size, larger than maxDimension is capped.
  void handleResize(TerminalResizeMessage message);
  // Ends whatever shell runs, whatever ids the message names; sends nothing back.
  void handleClose(TerminalCloseMessage message);
  // Ends the shell without a close message.
  void sessionDidEnd();
  // Blocks until no shell runs and every child the service started has been reaped (tests and
  // the composition root's shutdown). Not on the service's executor.
  void shutdown();
  // For tests and diagnostics: the running shell's process id, read on the strand (blocks
  // briefly).
  std::optional<pid_t> activeChildPID();

 private:
  struct ActiveSession;

  HostTerminalService(asio::any_io_executor executor, Clock now);

  template <class Work>
  void runOnQueue(Work work);
  void open(const TerminalOpenMessage& message);
  void writeInput(const TerminalInputMessage& message);
  void resize(const TerminalResizeMessage& message);
  // Ends the running shell (nothing when none runs): SIGHUP to its group, the master closed,
  // reaping in the background.
  void teardown(const std::string& reason, bool notifyClient);
  void waitForOutput(const std::shared_ptr<ActiveSession>& session);
  void readOutput(const std::shared_ptr<ActiveSession>& session);
  void dispatchOutput(std::span<const std::uint8_t> bytes, ActiveSession& session);
  void scheduleReaper(const std::shared_ptr<ActiveSession>& session);
  // After EOF/EIO: polls the shell's status for up to exitStatusWait to report how it ended.
  void awaitExitAfterEnd(const std::shared_ptr<ActiveSession>& session,
                         std::chrono::steady_clock::time_point deadline);
  void handleChildExit(const std::shared_ptr<ActiveSession>& session, TerminalExitStatus status);
  void reapAfterHangUp(pid_t pid);
  void sendClose(const Uuid& sessionID, const Uuid& terminalID, TerminalExitStatus status,
                 const std::string& reason);
  template <class Build>
  void send(Build build);

  Logger logger_{"com.quellbrook.host", "Terminal"};
  SerialQueue queue_;  // every state change runs here
  Clock now_;
  std::chrono::steady_clock::time_point budgetWindowStart_;  // fixed windows, not sliding
  std::int64_t budgetSpent_ = 0;
  std::shared_ptr<ActiveSession> activeSession_;
  EnvelopeSender sendEnvelope_;
  // Shared with the background reapers, which may outlive the service.
  std::shared_ptr<TerminalChildren> children_ = std::make_shared<TerminalChildren>();
};

}  // namespace norvane
