#pragma once

// Files a connected client sends to this host: offers are checked against the settings (and the
// user's approval), accepted transfers stream chunk by chunk into a hidden partial file in the
// save folder, and a finished file is moved into place under a name that replaces nothing.
//
// Goals: a client never blocks its other messages while a prompt waits; no file outside the save
// folder is ever created, followed through a symlink or replaced; nothing of a failed transfer
// stays on disk; a chunk costs the same whether it comes alone or in a burst. The manager's state
// lives on a serial executor (`executor`, a strand, which also carries the file I/O): the host
// gives it the control channel's, so a chunk is checked, hashed, written and answered where the
// router decoded it, with no hand-off to another thread. Replies go out from there in the order
// the messages were handled. The settings, the prompt and the history are touched only on `main`,
// where a transfer's progress goes at most every kProgressHistoryInterval. Every timer runs on the
// injected TimerSource.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "async/timer_source.h"
#include "host_app/services/host_file_transfer_models.h"
#include "shared_protocol/file_transfer_messages.h"
#include "transport/data_channel_envelope.h"

namespace norvane {

class HostFileTransferManager : public std::enable_shared_from_this<HostFileTransferManager> {
 public:
  struct Configuration {
    std::chrono::milliseconds chunkTimeout{15000};  // silence that ends an accepted transfer
    std::size_t maxChunkSizeBytes = 32768;          // also announced in the accept reply
    std::chrono::seconds approvalTimeout{120};      // an unanswered prompt declines the offer
  };
  // Puts one envelope on the control channel without waiting, called on the manager's executor;
  // the manager treats it as unable to fail.
  using SendResponse = std::function<void(const DataChannelEnvelope&)>;

  // Offers beyond this many accepted transfer ids ago may reuse an id.
  static constexpr std::size_t kMaxSeenTransferIDs = 1000;
  // Messages queued by enqueue() and not yet handled; more are dropped (a dropped chunk ends its
  // transfer at the next one), so a client flooding the channel cannot grow memory without bound.
  // A flood is logged when it starts and, with the number dropped, once the queue has drained.
  static constexpr std::size_t kMaxQueuedMessages = 256;
  // How often at most an accepted transfer's progress reaches the history, the latest bytes each
  // time: a person sees no more, and a write per chunk would wake main for each.
  static constexpr std::chrono::milliseconds kProgressHistoryInterval{100};
  // Accepted transfers one session may hold at once; an offer beyond them is answered as a folder
  // that cannot take another file. Each holds two descriptors and up to the size limit on disk,
  // so a client cannot exhaust either by opening transfers and never finishing them.
  static constexpr std::size_t kMaxActiveTransfersPerSession = 4;
  // The longest suffix the unique-name rule adds (a space and an upper-case UUID).
  static constexpr std::size_t kUniqueSuffixBytes = 37;

  // Partial files a killed host left in the save folder are removed as soon as the folder is known
  // (its settings are read on main); those of transfers this manager has accepted meanwhile stay,
  // and so do those another host of this user sharing the folder writes: a partial file is locked
  // (flock) while its transfer is active.
  static std::shared_ptr<HostFileTransferManager> create(
      std::function<HostFileTransferSettingsSnapshot()> settingsSnapshot,  // called on main
      std::shared_ptr<HostFileTransferRecording> store,                    // used on main
      Configuration configuration, asio::any_io_executor main,
      asio::strand<asio::any_io_executor> executor,  // the manager's state and its file I/O
      std::shared_ptr<TimerSource> timers, std::function<Date()> now);

  // Without a shutdown() first, ends the transfers still active the same way.
  ~HostFileTransferManager();
  HostFileTransferManager(const HostFileTransferManager&) = delete;
  HostFileTransferManager& operator=(const HostFileTransferManager&) = delete;

  // From any thread: queues the message and returns at once. Messages are handled in arrival order
  // on the manager's executor; an offer waiting for the user's approval is parked (later messages
  // go on), and its reply follows the answer.
  void enqueue(FileTransferMessage message, SendResponse sendResponse);
  // The router's hook. On the manager's executor, a chunk with nothing queued ahead of it is
  // handled before this returns: checked, written and answered, its history noted (a chunk that
  // ends its transfer is queued to be ended). Anything else, or from elsewhere, as enqueue().
  void receive(const FileTransferMessage& message, const SendResponse& sendResponse);
  // One message handled to its end (replies and history included), an approval wait included.
  // From any executor; the work runs on the manager's.
  asio::awaitable<void> handle(FileTransferMessage message, SendResponse sendResponse);

  // How the history and the complete reply name where a file went: the fallback folder (a
  // "Norvane Transfers" folder inside a Downloads folder) by its fixed name, any other folder by
  // the last component of the folder holding the file.
  static std::string destinationDisplayName(const std::filesystem::path& directory,
                                            const std::filesystem::path& finalURL);

  // Accepted transfers not yet ended. Read on the manager's executor (tests: the one thread).
  std::size_t activeTransferCount() const;
  // Ends every active transfer without history or reply: timers cancelled, files closed, partial
  // files removed. Runs on the manager's executor: at once when called there, else posted.
  void shutdown();

 private:
  struct IncomingTransfer;
  struct Queued;
  struct MainLine;
  // A failed check: the error code and the text that is both the reply and the history detail.
  struct Failure {
    const char* code;
    const char* message;
  };
  // Tells the queue that a message no longer holds it up (handled, or parked in a prompt).
  using Release = std::function<void()>;

  HostFileTransferManager(std::function<HostFileTransferSettingsSnapshot()> settingsSnapshot,
                          std::shared_ptr<HostFileTransferRecording> store,
                          Configuration configuration, asio::any_io_executor main,
                          asio::strand<asio::any_io_executor> executor,
                          std::shared_ptr<TimerSource> timers, std::function<Date()> now);

  static asio::awaitable<void> removeStalePartialFiles(std::weak_ptr<HostFileTransferManager> weak);
  bool sessionAtTransferLimit(const Uuid& sessionID) const;
  asio::awaitable<void> drainQueue();
  asio::awaitable<void> handleHere(FileTransferMessage message, SendResponse sendResponse,
                                   Release release);
  asio::awaitable<void> handleOffer(const FileTransferOfferMessage& offer,
                                    const SendResponse& sendResponse, Release release);
  asio::awaitable<void> handleChunk(const FileTransferChunkMessage& chunk,
                                    const SendResponse& sendResponse);
  // The checks of an accepted transfer's chunk in their order, the write last; none when it passed
  // (then the reply is sent and the progress noted), else what ends the transfer.
  std::optional<Failure> takeChunk(IncomingTransfer& transfer,
                                   const FileTransferChunkMessage& chunk,
                                   const SendResponse& sendResponse);
  asio::awaitable<void> handleComplete(const FileTransferCompleteMessage& complete,
                                       const SendResponse& sendResponse);
  asio::awaitable<void> handleCancel(const FileTransferCancelMessage& cancel);

  // Ends a transfer already taken out of activeTransfers_: partial file closed and removed, the
  // history item recorded, then (for a failure) the error reply sent on the offer's session.
  asio::awaitable<void> endTransfer(std::unique_ptr<IncomingTransfer> transfer,
                                    HostFileTransferHistoryStatus status, std::string detail,
                                    std::optional<Failure> failure, SendResponse sendResponse);
  asio::awaitable<void> failTransfer(Uuid transferID, Failure failure, SendResponse sendResponse);
  std::unique_ptr<IncomingTransfer> takeTransfer(const Uuid& transferID);
  void resetTimeout(IncomingTransfer& transfer, const SendResponse& sendResponse);
  // Writes the transfer's progress to the history now, or arms its timer to write the latest once
  // kProgressHistoryInterval has passed since the last write.
  void noteProgress(IncomingTransfer& transfer);
  void writeProgress(IncomingTransfer& transfer);
  void queueHere(Queued queued);
  bool queueIdle() const { return queue_.empty() && !draining_; }
  void recordSeenTransferID(const Uuid& transferID);

  // History writes run on main in the order the manager made them. This one waits for `write`.
  asio::awaitable<void> writeHistory(std::function<void(HostFileTransferRecording&)> write);
  // Queues `write` for main without waiting.
  void queueHistory(std::function<void(HostFileTransferRecording&)> write);
  static void drainMainLine(const std::shared_ptr<MainLine>& line,
                            HostFileTransferRecording& store);
  DataChannelEnvelope envelopeFor(const FileTransferMessage& message, const Uuid& sessionID) const;
  void send(const SendResponse& sendResponse, const FileTransferMessage& message,
            const Uuid& sessionID) const;
  HostFileTransferHistoryItem historyItem(const IncomingTransfer& transfer,
                                          HostFileTransferHistoryStatus status,
                                          std::int64_t transferredBytes,
                                          std::optional<std::filesystem::path> savedFileURL,
                                          std::optional<std::string> detail) const;

  std::function<HostFileTransferSettingsSnapshot()> settingsSnapshot_;
  std::shared_ptr<HostFileTransferRecording> store_;
  Configuration configuration_;
  asio::any_io_executor main_;
  asio::strand<asio::any_io_executor> strand_;
  asio::any_io_executor executor_;  // strand_, as the executor everything takes
  std::shared_ptr<TimerSource> timers_;
  std::function<Date()> now_;
  std::shared_ptr<MainLine> mainLine_;

  // Everything below only on executor_.
  std::unordered_map<Uuid, std::unique_ptr<IncomingTransfer>> activeTransfers_;
  std::unordered_set<Uuid> seenTransferIDs_;
  std::deque<Uuid> seenTransferIDQueue_;  // oldest first
  std::optional<Uuid> pendingApprovalTransferID_;
  std::deque<Queued> queue_;
  bool draining_ = false;
  std::size_t droppedMessages_ = 0;  // since the queue was last full; none: no flood under way
};

}  // namespace norvane
