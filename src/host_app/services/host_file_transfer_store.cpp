/*
 * Turns the user's answer to a transfer prompt into the result of a suspended coroutine, and
 * publishes the transfer history and active summary to observers. A request fills the single
 * waiting slot, and an answer, a newer request or a cancellation empties it and resumes the
 * coroutine. The outcome travels in a shared flag that is written before the resume. Nothing here
 * locks the slot, so changes to it have to stay on the main executor.
 */
#include "host_app/services/host_file_transfer_store.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "json/utf8.h"

namespace norvane {

// The constructor is private, which rules out make_shared; shared ownership is needed because the
// cancel handler takes a weak reference to the store.
std::shared_ptr<HostFileTransferStore> HostFileTransferStore::create(asio::any_io_executor main) {
  return std::shared_ptr<HostFileTransferStore>(new HostFileTransferStore(std::move(main)));
}

HostFileTransferStore::HostFileTransferStore(asio::any_io_executor main) : main_(std::move(main)) {}

asio::awaitable<bool> HostFileTransferStore::requestApproval(HostIncomingTransferPrompt prompt) {
  // Shared by this coroutine and the slot, so whoever empties the slot can still write the result.
  auto answer = std::make_shared<bool>(false);
  // Published from inside the suspension, so a caller cancelled before it suspends leaves no
  // prompt behind that nobody waits for.
  auto arm = [this, &prompt, answer](const std::shared_ptr<Resumer>& resumer) {
    // One slot: an earlier request must not stay suspended for ever.
    if (auto earlier = std::exchange(promptContinuation_, std::nullopt)) {
      *earlier->answer = false;
      earlier->resumer->resume();
    }
    pendingPrompt_.set(prompt);
    logPrompt(prompt);
    promptContinuation_ = Continuation{resumer, answer};
    // Runs on the cancelling thread; the rejection happens on main, and only if this request
    // still holds the slot.
    resumer->onCancel([weak = weak_from_this(), main = main_, raw = resumer.get()] {
      asio::post(main, [weak, raw] {
        auto self = weak.lock();
        // If a newer request has taken the slot, the pointers differ and its prompt stays up.
        if (self && self->promptContinuation_ && self->promptContinuation_->resumer.get() == raw) {
          self->resolvePrompt(false);
        }
      });
    });
  };
  try {
    co_await suspendUntilResumed(arm);
  } catch (const std::system_error& e) {
    // Cancellation counts as a refusal; other errors go on to the caller.
    if (e.code() != asio::error::operation_aborted) throw;
    co_return false;
  }
  co_return *answer;
}

void HostFileTransferStore::resolvePrompt(bool approved) {
  pendingPrompt_.set(std::nullopt);
  // The slot is emptied before the resume, so a second answer finds nobody waiting and cannot
  // resume the same request twice.
  if (auto waiting = std::exchange(promptContinuation_, std::nullopt)) {
    *waiting->answer = approved;
    waiting->resumer->resume();
  }
}

void HostFileTransferStore::upsert(HostFileTransferHistoryItem item) {
  // Edits a copy and publishes it once, so observers never see the list half sorted.
  auto items = history_.get();
  const auto same = std::ranges::find(items, item.id, &HostFileTransferHistoryItem::id);
  if (same != items.end()) {
    *same = std::move(item);
  } else {
    // Placed in front before the stable sort, so a new item comes ahead of older ones with the
    // same date.
    items.insert(items.begin(), std::move(item));
  }
  std::ranges::stable_sort(items, std::ranges::greater{}, &HostFileTransferHistoryItem::updatedAt);
  history_.set(std::move(items));
}

void HostFileTransferStore::record(HostFileTransferHistoryItem item) {
  // Cleared before the history changes, so a history observer does not find the finished transfer
  // still active.
  if (isTerminal(item.status)) activeTransferSummary_.set(std::nullopt);
  upsert(std::move(item));
}

void HostFileTransferStore::setActiveTransferSummary(
    std::optional<HostFileTransferHistoryItem> item) {
  activeTransferSummary_.set(std::move(item));
}

void HostFileTransferStore::logPrompt(const HostIncomingTransferPrompt& prompt) const {
  // Both texts are escaped before they are joined into the log line.
  logger_.log(LogLevel::warning, "Incoming file \"" + escapedForLog(prompt.fileName) + "\" (" +
                                     std::to_string(prompt.fileSize) + " bytes) to " +
                                     escapedForLog(prompt.destinationDescription) +
                                     " waits for approval");
}

}  // namespace norvane
