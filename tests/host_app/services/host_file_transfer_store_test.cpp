// The incoming-transfer history, its active summary and the approval prompt.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "../../support/log_capture.h"
#include "host_app/services/host_file_transfer_store.h"

namespace norvane {
namespace {

using Status = HostFileTransferHistoryStatus;

// The text of a UUID has 36 characters, and the buffer has one more for the end mark. The number
// is padded to 12 digits, so 7 ends in 000000000007. It must not be negative: the minus sign would
// make the text no UUID, and the result is dereferenced unchecked.
Uuid idNumber(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::fromString(text);
}

// Fields without a parameter are the same for all items, so two of these are equal exactly when
// id, date, status and file name agree.
HostFileTransferHistoryItem item(int id, double updatedAt, Status status = Status::inProgress,
                                 std::string fileName = "a.txt") {
  HostFileTransferHistoryItem i;
  i.id = idNumber(id);
  i.fileName = std::move(fileName);
  i.destinationDescription = "Downloads/Norvane Transfers";
  i.status = status;
  i.totalBytes = 10;
  i.updatedAt = Date{updatedAt};
  return i;
}

HostIncomingTransferPrompt prompt(int id, std::string fileName = "a.txt") {
  return {idNumber(id), std::move(fileName), 1048576, "Downloads/Norvane Transfers"};
}

std::vector<Uuid> ids(const std::vector<HostFileTransferHistoryItem>& items) {
  std::vector<Uuid> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

class TransferStoreTest : public ::testing::Test {
 protected:
  // Starts a request; its answer lands in the returned slot once it finishes.
  std::shared_ptr<std::optional<bool>> request(HostIncomingTransferPrompt p,
                                               asio::cancellation_signal* cancel = nullptr) {
    // The slot is shared because the request may finish long after this method returned; the
    // handler keeps its own reference to it.
    auto answer = std::make_shared<std::optional<bool>>();
    auto done = [answer](std::exception_ptr e, bool approved) {
      // An exception leaves through io_.poll() and so fails the test that called settle(). A
      // request that ends with an answer of false is therefore known not to have thrown.
      if (e) std::rethrow_exception(e);
      *answer = approved;
    };
    if (cancel) {
      // The signal reaches the request through this slot, so it has to live until the request has
      // finished.
      asio::co_spawn(io_, store_->requestApproval(std::move(p)),
                     asio::bind_cancellation_slot(cancel->slot(), done));
    } else {
      asio::co_spawn(io_, store_->requestApproval(std::move(p)), done);
    }
    // Runs the request up to the point where it waits, so its prompt is already up when the caller
    // gets the slot.
    settle();
    return answer;
  }
  // Runs what is ready and returns. run() would block here while a request waits for its answer.
  // The restart is needed because a context that ran out of work stays stopped, and later polls
  // would do nothing.
  void settle() {
    io_.restart();
    io_.poll();
  }

  // Must come before store_, whose initializer takes its executor.
  asio::io_context io_;
  std::shared_ptr<HostFileTransferStore> store_ = HostFileTransferStore::create(io_.get_executor());
};

TEST_F(TransferStoreTest, HistoryKeepsOneItemPerIdNewestFirst) {
  store_->upsert(item(1, 100));
  store_->upsert(item(2, 200));
  EXPECT_EQ(ids(store_->history()), (std::vector{idNumber(2), idNumber(1)}));

  // The same id again replaces the item whole, and its new date moves it.
  const auto replaced = item(1, 300, Status::completed, "b.txt");
  store_->upsert(replaced);
  ASSERT_EQ(store_->history().size(), 2u);
  // The whole item is compared, so a merge that kept the old name or status would fail here.
  EXPECT_EQ(store_->history().front(), replaced);

  // Older than every other item: last.
  store_->upsert(item(3, 50));
  EXPECT_EQ(ids(store_->history()), (std::vector{idNumber(1), idNumber(2), idNumber(3)}));

  // Equal dates keep their order, and a new item put first stays ahead of its equals.
  store_->upsert(item(4, 200));
  store_->upsert(item(5, 200));
  EXPECT_EQ(ids(store_->history()),
            (std::vector{idNumber(1), idNumber(5), idNumber(4), idNumber(2), idNumber(3)}));
  // Item 4 keeps its place between 5 and 2. Taking it out and putting it first again would give 1,
  // 4, 5, 2, 3.
  store_->upsert(item(4, 200, Status::failed));  // replaced in place among its equals
  EXPECT_EQ(ids(store_->history()),
            (std::vector{idNumber(1), idNumber(5), idNumber(4), idNumber(2), idNumber(3)}));
}

TEST_F(TransferStoreTest, RecordEndsTheSummaryOnlyForTerminalStatuses) {
  const struct {
    Status status;
    bool endsSummary;
  } cases[] = {{Status::pending, false}, {Status::inProgress, false}, {Status::completed, true},
               {Status::canceled, true}, {Status::rejected, true},    {Status::failed, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.status)));
    // The recorded item has id 1 and the summary id 9, so a final status ends the summary
    // whichever transfer it shows.
    const auto other = item(9, 10);  // the summary shows another transfer
    store_->setActiveTransferSummary(other);
    store_->record(item(1, 20, c.status));
    EXPECT_EQ(store_->activeTransferSummary(), c.endsSummary ? std::nullopt : std::optional(other));
    ASSERT_EQ(store_->history().size(), 1u);
    EXPECT_EQ(store_->history().front().status, c.status);
  }
}

TEST_F(TransferStoreTest, AnswersReachTheWaitingRequestOnce) {
  for (const bool approved : {true, false}) {
    SCOPED_TRACE(approved);
    const auto answer = request(prompt(1));
    EXPECT_EQ(store_->pendingPrompt(), prompt(1));
    // Tests whether an answer has arrived, not what it is: the slot is still empty.
    EXPECT_FALSE(*answer);
    store_->resolvePrompt(approved);
    // The prompt goes down within the call itself, while the request gets its answer when the
    // context next runs.
    EXPECT_EQ(store_->pendingPrompt(), std::nullopt);
    settle();
    EXPECT_EQ(*answer, approved);
    store_->resolvePrompt(!approved);  // a second answer changes nothing
    settle();
    EXPECT_EQ(*answer, approved);
  }

  // Without a waiting request an answer only clears the prompt.
  store_->upsert(item(1, 1));
  store_->setActiveTransferSummary(item(1, 1));
  store_->resolvePrompt(true);
  EXPECT_EQ(store_->pendingPrompt(), std::nullopt);
  EXPECT_EQ(store_->history().size(), 1u);
  EXPECT_EQ(store_->activeTransferSummary(), item(1, 1));
}

TEST_F(TransferStoreTest, ASecondRequestAnswersTheEarlierOneFalse) {
  const auto first = request(prompt(1));
  const auto second = request(prompt(2));
  // No settle() is needed in between, because starting the second request already ran the context.
  EXPECT_EQ(*first, false);
  EXPECT_EQ(store_->pendingPrompt(), prompt(2));
  store_->resolvePrompt(true);
  settle();
  EXPECT_EQ(*second, true);
  EXPECT_EQ(*first, false);
}

TEST_F(TransferStoreTest, CancellingTheWaitingRequestClearsThePromptAndAnswersFalse) {
  asio::cancellation_signal cancel;
  const auto answer = request(prompt(1), &cancel);
  cancel.emit(asio::cancellation_type::terminal);
  settle();
  // Cancelling is reported as a plain refusal, so a caller needs no separate path for it.
  EXPECT_EQ(*answer, false);
  EXPECT_EQ(store_->pendingPrompt(), std::nullopt);

  // The store takes the next request as usual.
  const auto next = request(prompt(2));
  store_->resolvePrompt(true);
  settle();
  EXPECT_EQ(*next, true);
}

// The cancelled request's clean-up runs after a newer request has taken the slot: it must not
// answer or clear the newer one.
TEST_F(TransferStoreTest, ALateCancellationLeavesANewerRequestWaiting) {
  asio::cancellation_signal cancel;
  const auto first = request(prompt(1), &cancel);
  auto second = std::make_shared<std::optional<bool>>();
  // The signal and the new request follow each other in one coroutine, with no return to the
  // context between them. That puts the newer prompt in place before the cancelled request gets to
  // clean up. The lambda is a named local because the coroutine uses its captures after the call.
  auto cancelThenAsk = [&]() -> asio::awaitable<bool> {
    cancel.emit(asio::cancellation_type::terminal);
    co_return co_await store_->requestApproval(prompt(2));
  };
  asio::co_spawn(io_, cancelThenAsk(), [second](std::exception_ptr e, bool approved) {
    if (e) std::rethrow_exception(e);
    *second = approved;
  });
  settle();
  EXPECT_EQ(*first, false);
  // Empty, not false: the second request has no answer yet.
  EXPECT_EQ(*second, std::nullopt);
  EXPECT_EQ(store_->pendingPrompt(), prompt(2));
  store_->resolvePrompt(true);
  settle();
  EXPECT_EQ(*second, true);
}

TEST_F(TransferStoreTest, ARaisedPromptIsOneEscapedWarningLine) {
  LogCapture log;
  // The name holds a quote, a line break and a backslash. Written raw, the break would start a
  // second log line with text taken from the file name.
  const auto answer = request(prompt(1, "a\"b\nFake line\\.txt"));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::warning);
  EXPECT_EQ(lines[0].category, "FileTransfer");
  EXPECT_EQ(lines[0].message,
            "Incoming file \"a\\\"b\\x0AFake line\\\\.txt\" (1048576 bytes) to Downloads/Norvane "
            "Transfers waits for approval");
  // Answers the request so that none is left waiting when the fixture is destroyed.
  store_->resolvePrompt(false);
  settle();
}

}  // namespace
}  // namespace norvane
