// Matching the client's replies against the outgoing transfer the host waits for.

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "host_app/services/host_outgoing_file_transfer_controller.h"

namespace norvane {
namespace {

using Controller = HostOutgoingFileTransferController;
using Kind = FileTransferMessageKind;

const Uuid kCurrent = *Uuid::fromString("7A6E7D3C-0000-4000-8000-000000000007");
// Differs from kCurrent in the last digit alone, so a match on part of the id would be noticed.
const Uuid kOther = *Uuid::fromString("7A6E7D3C-0000-4000-8000-000000000008");

// One message of the kind, for the transfer, with the texts and chunk index the matching reads.
FileTransferMessage message(Kind kind, Uuid transferID, std::int64_t chunkIndex = 3) {
  switch (kind) {
    case Kind::offer:
      return FileTransferMessage::offer({.transferID = transferID});
    case Kind::accept:
      return FileTransferMessage::accept({.transferID = transferID, .maxChunkSize = 65536});
    case Kind::reject:
      return FileTransferMessage::reject({.transferID = transferID, .reason = "Declined"});
    case Kind::chunk:
      return FileTransferMessage::chunk({.transferID = transferID, .chunkIndex = chunkIndex});
    case Kind::progress:
      return FileTransferMessage::progress({.transferID = transferID, .chunkIndex = chunkIndex});
    case Kind::complete:
      return FileTransferMessage::complete({.transferID = transferID, .totalBytes = 10});
    case Kind::cancel:
      return FileTransferMessage::cancel({.transferID = transferID, .reason = "Stopped"});
    case Kind::error:
      return FileTransferMessage::error(
          {.transferID = transferID, .errorCode = "disk_full", .message = "Disk full"});
  }
  throw std::logic_error("unknown kind");
}

// Kept by hand: a new kind must be added here, or the test that runs over all kinds passes it by.
const Kind kAllKinds[] = {Kind::offer,    Kind::accept,   Kind::reject, Kind::chunk,
                          Kind::progress, Kind::complete, Kind::cancel, Kind::error};

Controller::TransferState sending() {
  return {kCurrent, "a.txt", 4, 10, {Controller::TransferStatus::Kind::sending, ""}};
}

// Which waits a case installs; every one writes what it was given into `calls`.
struct Installed {
  // Everything is on by default, so {} in a case means all waits and time limits, and a case names
  // just what it leaves out.
  bool accept = true, progress = true, completion = true;
  bool timeouts = true;  // all three time limits
};

// The callbacks hold a reference to `calls`, so the vector must outlive the controller they are
// given to. A callback left unset counts as not installed.
Controller::Waits waits(const Installed& which, std::vector<std::string>& calls) {
  Controller::Waits w;
  if (which.accept) {
    w.accept = [&calls](Controller::AcceptOutcome o) {
      // The outcome holds a string, the reason, just when it failed; otherwise get_if gives null.
      const auto* failed = std::get_if<std::string>(&o);
      calls.push_back(failed ? "accept failed: " + *failed : "accept accepted");
    };
  }
  if (which.progress) {
    w.progress = [&calls](std::optional<FileTransferProgressMessage> m) {
      calls.push_back(m ? "progress " + std::to_string(m->chunkIndex) : "progress none");
    };
  }
  if (which.completion) {
    w.completion = [&calls](Controller::CompletionOutcome o) {
      const auto* failed = std::get_if<std::string>(&o);
      calls.push_back(failed ? "completion failed: " + *failed : "completion completed");
    };
  }
  if (which.timeouts) {
    w.cancelAcceptTimeout = [&calls] { calls.push_back("cancel accept time limit"); };
    w.cancelProgressTimeout = [&calls] { calls.push_back("cancel progress time limit"); };
    w.cancelCompletionTimeout = [&calls] { calls.push_back("cancel completion time limit"); };
  }
  // Set even when the progress wait is left out, which is why the expected states below keep the 3
  // in such cases.
  w.chunkIndexWaitingForAck = 3;
  return w;
}

// What the controller should report right after waits() with the same choice: the three waits,
// their three time limits in the same order, then the awaited chunk. Cases where a reply changes
// nothing compare against this.
Controller::InstalledWaits installedWaits(const Installed& which) {
  return {which.accept,
          which.progress,
          which.completion,
          which.timeouts,
          which.timeouts,
          which.timeouts,
          3};
}

class OutgoingReplyTest : public ::testing::Test {
 protected:
  // Runs one reply to its end, so all its effects can be checked on return. An exception inside it
  // leaves through run() and fails the test. The restart is needed because the previous run left
  // the context stopped.
  void handle(Controller& controller, FileTransferMessage m) {
    asio::co_spawn(io_, controller.handleRemoteMessage(std::move(m)), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io_.restart();
    io_.run();
  }
  // The first argument is null, so matching replies has to work without it.
  std::unique_ptr<Controller> makeController() {
    return std::make_unique<Controller>(nullptr, HostIdentity{});
  }

  asio::io_context io_;
};

TEST_F(OutgoingReplyTest, RepliesAreMatchedToTheWaitsTheyEnd) {
  using Status = Controller::TransferStatus;
  const auto failed = [](const char* why) { return Status::failed(why); };
  const Status stillSending{Status::Kind::sending, ""};
  // Calls are listed in order: a time limit is cancelled before its wait is answered. A matching
  // progress message also clears the awaited chunk, while one for chunk 2 leaves all as it was. A
  // cancel touches just the completion side and leaves the status at sending. An error stops all
  // three time limits but ends a single wait, the first installed of accept, completion and
  // progress. With all installed, accept gets "Disk full" and the other two stay without a time
  // limit.
  const struct {
    const char* name;
    Installed installed;
    FileTransferMessage reply;
    std::vector<std::string> calls;
    Controller::InstalledWaits left;
    Status status;
  } cases[] = {
      {"accept",
       {},
       message(Kind::accept, kCurrent),
       {"cancel accept time limit", "accept accepted"},
       {false, true, true, false, true, true, 3},
       stillSending},
      {"reject",
       {},
       message(Kind::reject, kCurrent),
       {"cancel accept time limit", "accept failed: Declined"},
       {false, true, true, false, true, true, 3},
       failed("Declined")},
      {"progress for the awaited chunk",
       {},
       message(Kind::progress, kCurrent, 3),
       {"cancel progress time limit", "progress 3"},
       {true, false, true, true, false, true, std::nullopt},
       stillSending},
      {"progress for another chunk",
       {},
       message(Kind::progress, kCurrent, 2),
       {},
       installedWaits({}),
       stillSending},
      {"complete",
       {},
       message(Kind::complete, kCurrent),
       {"cancel completion time limit", "completion completed"},
       {true, true, false, true, true, false, 3},
       stillSending},
      {"cancel",
       {},
       message(Kind::cancel, kCurrent),
       {"cancel completion time limit", "completion failed: Stopped"},
       {true, true, false, true, true, false, 3},
       stillSending},
      {"cancel with only the accept wait",
       {.progress = false, .completion = false},
       message(Kind::cancel, kCurrent),
       {"cancel completion time limit"},
       {true, false, false, true, true, false, 3},
       stillSending},
      {"error ends only the accept wait",
       {},
       message(Kind::error, kCurrent),
       {"cancel accept time limit", "cancel progress time limit", "cancel completion time limit",
        "accept failed: Disk full"},
       {false, true, true, false, false, false, 3},
       failed("Disk full")},
      {"error without an accept wait ends the completion wait",
       {.accept = false},
       message(Kind::error, kCurrent),
       {"cancel accept time limit", "cancel progress time limit", "cancel completion time limit",
        "completion failed: Disk full"},
       {false, true, false, false, false, false, 3},
       failed("Disk full")},
      {"error with only the progress wait",
       {.accept = false, .completion = false},
       message(Kind::error, kCurrent),
       {"cancel accept time limit", "cancel progress time limit", "cancel completion time limit",
        "progress none"},
       {false, false, false, false, false, false, 3},
       failed("Disk full")},
      {"error without waits or time limits",
       {.accept = false, .progress = false, .completion = false, .timeouts = false},
       message(Kind::error, kCurrent),
       {},
       {false, false, false, false, false, false, 3},
       failed("Disk full")},
      {"offer", {}, message(Kind::offer, kCurrent), {}, installedWaits({}), stillSending},
      {"chunk", {}, message(Kind::chunk, kCurrent), {}, installedWaits({}), stillSending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    const auto controller = makeController();
    controller->beginWaitingForTesting(kCurrent, sending(), waits(c.installed, calls));
    handle(*controller, c.reply);
    EXPECT_EQ(calls, c.calls);
    // Checked apart from the calls, since a wait could be answered and still be left installed.
    EXPECT_EQ(controller->installedWaits(), c.left);
    EXPECT_EQ(controller->activeTransfer()->status, c.status);

    // Each wait is one-shot: the same reply again does not reach the waits it ended.
    const auto ended = calls;
    calls.clear();
    handle(*controller, c.reply);
    // The second reply may reach a wait that is still there, so the calls need not be empty. After
    // the first error ended the accept wait, the next one gives "completion failed: Disk full",
    // which is new. What must not happen is a repeat of a call from the first round.
    for (const auto& call : calls) EXPECT_EQ(std::ranges::count(ended, call), 0) << call;
  }
}

TEST_F(OutgoingReplyTest, RepliesForNoOrAnotherTransferChangeNothing) {
  for (const Kind kind : kAllKinds) {
    SCOPED_TRACE(std::string(rawValue(kind)));
    std::vector<std::string> calls;

    // A controller that waits for nothing has no id to match, so even kCurrent is ignored.
    const auto idle = makeController();
    handle(*idle, message(kind, kCurrent));
    EXPECT_EQ(idle->activeTransfer(), std::nullopt);
    // A default value means no wait, no time limit and no awaited chunk.
    EXPECT_EQ(idle->installedWaits(), Controller::InstalledWaits{});

    const auto waiting = makeController();
    waiting->beginWaitingForTesting(kCurrent, sending(), waits({}, calls));
    handle(*waiting, message(kind, kOther));
    EXPECT_TRUE(calls.empty());
    // The time limits stay as well. If a stray reply could stop one, the real transfer might wait
    // without end.
    EXPECT_EQ(waiting->installedWaits(), installedWaits({}));
    EXPECT_EQ(waiting->activeTransfer(), sending());
  }
}

TEST_F(OutgoingReplyTest, AnErrorWithoutAnActiveTransferOnlyEndsTheWait) {
  std::vector<std::string> calls;
  const auto controller = makeController();
  // The controller waits for kCurrent but has no transfer to show, and matching goes by the
  // awaited id alone. Without time limits, the calls list holds nothing but answers to waits.
  controller->beginWaitingForTesting(kCurrent, std::nullopt,
                                     waits({.accept = false, .timeouts = false}, calls));
  // With no accept wait installed, a reject has nothing to end and must not fall through to the
  // completion wait as an error does. The single call expected below comes from the error.
  handle(*controller, message(Kind::reject, kCurrent));
  handle(*controller, message(Kind::error, kCurrent));
  EXPECT_EQ(calls, std::vector<std::string>{"completion failed: Disk full"});
  // The error sets a failed status on a transfer that exists; it must not make one up in order to
  // show the failure.
  EXPECT_EQ(controller->activeTransfer(), std::nullopt);
}

}  // namespace
}  // namespace norvane
