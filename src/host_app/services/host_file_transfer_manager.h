#pragma once

// Files a connected client sends to this host: offers are checked against the settings (and the
// user's approval), accepted transfers stream chunk by chunk into a hidden partial file in the
// save folder, and a finished file is moved into place under a name that replaces nothing.
//
// Goals: a client never blocks its other messages while a prompt waits, nor while the disk is
// slow; no file outside the save folder is ever created, followed through a symlink or replaced;
// nothing of a failed transfer stays on disk; a chunk costs the same whether it comes alone or in
// a burst. The manager's state lives on its own serial executor (`executor`, on a thread that
// carries the file I/O and never runs control-channel work): the router only queues a message
// there, and the thread takes every message queued for it in one wake-up, checks, hashes and
// writes each chunk and hands the reply to the connection's writer itself, in the order the
// messages were handled. The settings, the prompt and the history are touched only on `main`,
// where a transfer's progress goes at most every kProgressHistoryInterval. Every timer runs on
// the injected TimerSource.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/timer_source.h"
#include "host_app/services/host_file_transfer_models.h"
#include "shared_protocol/file_transfer_messages.h"
#include "transport/data_channel_envelope.h"

namespace norvane {

class HostFileTransferManager : public std::enable_shared_from_this<HostFileTransferManager> {
 public:
  // Writes all of `data` to the open partial file `fd`: 0, or the errno of what failed. Called on
  // the manager's executor, which it may hold as long as the disk takes.
  using FileWriter = std::function<int(int fd, std::span<const std::uint8_t> data)>;

  struct Configuration {
    std::chrono::milliseconds chunkTimeout{15000};  // silence that ends an accepted transfer
    std::size_t maxChunkSizeBytes = 32768;          // also announced in the accept reply
    std::chrono::seconds approvalTimeout{120};      // an unanswered prompt declines the offer
    FileWriter writer;                              // none: writeWhole
  };
  // Puts one envelope on the control channel without waiting, called on the manager's executor;
  // the manager treats it as unable to fail.
  using SendResponse = std::function<void(const DataChannelEnvelope&)>;

  // The writer a configuration without one uses: write(2) until all is written.
  static int writeWhole(int fd, std::span<const std::uint8_t> data);

  // Offers beyond this many accepted transfer ids ago may reuse an id.
  static constexpr std::size_t kMaxSeenTransferIDs = 1000;
  // Messages queued by enqueue() and not yet taken; more are dropped (a dropped chunk ends its
  // transfer at the next one), so a client flooding the channel, or a disk slower than the
  // channel, cannot grow memory without bound. A flood is logged when it starts and, with the
  // number dropped, once the queue has drained.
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
      // Serial: the manager's state, its file I/O and its replies. Never an executor that runs
      // control-channel work: a write may hold it as long as the disk takes.
      asio::any_io_executor executor, std::shared_ptr<TimerSource> timers,
      std::function<Date()> now);

  // Without a shutdown() first, ends the transfers still active the same way.
  ~HostFileTransferManager();
  HostFileTransferManager(const HostFileTransferManager&) = delete;
  HostFileTransferManager& operator=(const HostFileTransferManager&) = delete;

  // From any thread (the router's): queues the message and returns at once, waking the manager's
  // executor only when it is idle. Messages are handled in arrival order there; one that waits
  // (for the settings or the history on main) holds those behind it, except an offer waiting for
  // the user's approval, which is parked (later messages go on) and answered after the answer.
  void enqueue(FileTransferMessage message, SendResponse sendResponse);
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
  struct Intake;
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
                          asio::any_io_executor executor, std::shared_ptr<TimerSource> timers,
                          std::function<Date()> now);

  static asio::awaitable<void> removeStalePartialFiles(std::weak_ptr<HostFileTransferManager> weak);
  bool sessionAtTransferLimit(const Uuid& sessionID) const;
  // Takes the next queued message and handles it, then posts itself for the one after, so that
  // the executor's timers get their turn within a burst; none left: the queue is idle again. A
  // message that must wait is started and takes the queue on once it no longer holds it up.
  void takeNext();
  // A once-only Release that posts takeNext().
  Release resumeQueue();
  asio::awaitable<void> handleHere(FileTransferMessage message, SendResponse sendResponse,
                                   Release release);
  asio::awaitable<void> handleOffer(const FileTransferOfferMessage& offer,
                                    const SendResponse& sendResponse, Release release);
  asio::awaitable<void> handleChunk(const FileTransferChunkMessage& chunk,
                                    const SendResponse& sendResponse);
  // The chunk's transfer looked up (an unknown one is answered as such, ending nothing), then
  // its checks as below.
  std::optional<Failure> takeChunk(const FileTransferChunkMessage& chunk,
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
  asio::any_io_executor executor_;
  std::shared_ptr<TimerSource> timers_;
  std::function<Date()> now_;
  const std::unique_ptr<Intake> intake_;  // fed from the router's thread
  std::shared_ptr<MainLine> mainLine_;

  // Everything below only on executor_.
  std::unordered_map<Uuid, std::unique_ptr<IncomingTransfer>> activeTransfers_;
  std::unordered_set<Uuid> seenTransferIDs_;
  std::deque<Uuid> seenTransferIDQueue_;  // oldest first
  std::optional<Uuid> pendingApprovalTransferID_;
};

}  // namespace norvane
