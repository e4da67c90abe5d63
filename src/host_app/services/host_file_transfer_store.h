#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "async/resumer.h"
#include "host_app/services/host_file_transfer_models.h"
#include "logging/logger.h"

namespace norvane {

// Incoming file transfers as the user sees them: the history of this run (not kept on disk), the
// transfer in progress and the one approval prompt that may be waiting. The manager writes into
// it and asks it for approvals; the views observe it and answer the prompt. Every call on the
// main executor.
class HostFileTransferStore : public HostFileTransferRecording,
                              public std::enable_shared_from_this<HostFileTransferStore> {
 public:
  static std::shared_ptr<HostFileTransferStore> create(asio::any_io_executor main);

  // Publishes the prompt, logs it (for a host without a window to show it) and waits for
  // resolvePrompt. A request made while one waits answers the earlier one false first. Sets no
  // time limit (the caller does); cancelling the caller clears the prompt and answers false.
  asio::awaitable<bool> requestApproval(HostIncomingTransferPrompt prompt) override;
  // Clears the prompt and answers the waiting request, if any; a second answer does nothing more.
  void resolvePrompt(bool approved) override;
  // Replaces the item with the same id or puts the new one first, then orders the history newest
  // first; items with equal dates keep their order.
  void upsert(HostFileTransferHistoryItem item) override;
  void record(HostFileTransferHistoryItem item) override;
  void setActiveTransferSummary(std::optional<HostFileTransferHistoryItem> item) override;

  std::vector<HostFileTransferHistoryItem> history() const { return history_.get(); }
  std::optional<HostIncomingTransferPrompt> pendingPrompt() const { return pendingPrompt_.get(); }
  std::optional<HostFileTransferHistoryItem> activeTransferSummary() const {
    return activeTransferSummary_.get();
  }
  Observable<std::vector<HostFileTransferHistoryItem>>::Subscription historyUpdates() {
    return history_.subscribe();
  }
  Observable<std::optional<HostIncomingTransferPrompt>>::Subscription pendingPromptUpdates() {
    return pendingPrompt_.subscribe();
  }
  Observable<std::optional<HostFileTransferHistoryItem>>::Subscription
  activeTransferSummaryUpdates() {
    return activeTransferSummary_.subscribe();
  }

 private:
  struct Continuation {
    std::shared_ptr<Resumer> resumer;
    std::shared_ptr<bool> answer;
  };

  explicit HostFileTransferStore(asio::any_io_executor main);
  void logPrompt(const HostIncomingTransferPrompt& prompt) const;

  asio::any_io_executor main_;
  Observable<std::vector<HostFileTransferHistoryItem>> history_;
  Observable<std::optional<HostIncomingTransferPrompt>> pendingPrompt_;
  Observable<std::optional<HostFileTransferHistoryItem>> activeTransferSummary_;
  std::optional<Continuation> promptContinuation_;  // set exactly while a request waits
  Logger logger_{"com.quellbrook.host", "FileTransfer"};
};

}  // namespace norvane
