/*
 * Drives the diagnostics view model against an in-memory log wrapped so that a test can append at
 * the moment the log is emptied. Entries go into the store, a load or clear runs to its end on a
 * hand-polled executor, and the shown messages are compared with the expected ones. The view model
 * and the tests share one store, so entries can arrive without the view model being told.
 */
#include "host_app_ui/models/host_diagnostics_view_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/recorded_task.h"
#include "diagnostics/in_memory_event_log_store.h"

namespace norvane {
namespace {

// The host's own log, with a hook that lets "another part of the system" append while the log is
// being emptied.
class LogWithAppendOnClear final : public EventLogStoreProtocol {
 public:
  void append(EventLogItem item) override { log.append(std::move(item)); }
  std::vector<EventLogItem> recentItems(std::int64_t limit) override {
    return log.recentItems(limit);
  }
  void removeAll() override {
    log.removeAll();
    // Runs once the log is already empty, so what the hook appends survives the clearing.
    if (afterRemoveAll) afterRemoveAll();
  }

  InMemoryEventLogStore log{500};
  std::function<void()> afterRemoveAll;
};

std::vector<std::string> messages(const std::vector<EventLogItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.message);
  return out;
}

class HostDiagnosticsViewModelTest : public ::testing::Test {
 protected:
  void append(int n) {
    store_->append(EventLogItem::make(EventSeverity::info, "Test", "entry " + std::to_string(n)));
  }
  void run(asio::awaitable<void> work) {
    auto task = RecordedTask<void>::start(main_.executor(), std::move(work));
    main_.poll();
    // One poll has to finish the work; work still waiting for something fails here instead of
    // hanging the test.
    ASSERT_TRUE(task.isDone());
    task.get();
  }

  MainExecutor main_{MainExecutor::Mode::manual};
  std::shared_ptr<LogWithAppendOnClear> store_ = std::make_shared<LogWithAppendOnClear>();
  HostDiagnosticsViewModel vm_{store_};
};

TEST_F(HostDiagnosticsViewModelTest, LoadShowsTheHundredNewestNewestFirstAndOnlyWhenAsked) {
  for (int i = 1; i <= 150; ++i) append(i);
  run(vm_.load());
  const auto shown = messages(vm_.items().get());
  ASSERT_EQ(shown.size(), 100u);
  EXPECT_EQ(shown.front(), "entry 150");
  EXPECT_EQ(shown.back(), "entry 51");

  // The list is a snapshot: entry 151 is in the store at once but shows only after the next load.
  append(151);
  EXPECT_EQ(messages(vm_.items().get()).front(), "entry 150");
  run(vm_.load());
  EXPECT_EQ(messages(vm_.items().get()).front(), "entry 151");
}

TEST_F(HostDiagnosticsViewModelTest, ClearEmptiesTheLogAndShowsWhatCameInBetween) {
  struct Case {
    const char* name;
    int entriesBefore;
    bool appendWhileClearing;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"empty log", 0, false, {}},
      {"full log", 150, false, {}},
      {"an entry appended between emptying and reading", 3, true, {"entry 999"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the inner log directly, which bypasses the hook.
    store_->log.removeAll();
    for (int i = 1; i <= c.entriesBefore; ++i) append(i);
    store_->afterRemoveAll =
        c.appendWhileClearing ? std::function<void()>([this] { append(999); }) : nullptr;
    run(vm_.load());
    run(vm_.clear());
    EXPECT_EQ(messages(vm_.items().get()), c.shown);
    // Store and list must agree; a clear that merely blanked the list would miss entry 999.
    EXPECT_EQ(messages(store_->recentItems(500)), c.shown);
  }
}

}  // namespace
}  // namespace norvane
