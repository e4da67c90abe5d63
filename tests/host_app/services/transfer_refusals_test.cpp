// Every way an offer is refused and an accepted transfer fails: the reply, the history and that
// nothing of the transfer stays on disk.

#include <signal.h>
#include <sys/resource.h>

#include <cctype>
#include <fstream>

#include "transfer_harness.h"

namespace norvane::testing {
namespace {

using Kind = FileTransferMessageKind;
using namespace std::chrono_literals;

// Lowers the file-size limit of this process while it lives, so writes beyond it fail with EFBIG
// (the signal the kernel would send is ignored meanwhile).
class FileSizeLimit {
 public:
  // The limit applies to the whole process, so keep the object's scope down to the write that
  // should fail.
  explicit FileSizeLimit(rlim_t bytes) {
    // Has to precede the lowering: the default action of SIGXFSZ ends the process.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    // Only the soft limit changes. The hard limit stays as it was, so the destructor may raise the
    // soft one again without privileges.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undone in reverse order: the limit goes back up before the signal gets its earlier handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  sighandler_t previousHandler_;
};

FileTransferMessage offerOf(const Upload& upload) {
  return FileTransferMessage::offer(upload.offer());
}
FileTransferMessage chunkOf(const Upload& upload, std::int64_t index) {
  return FileTransferMessage::chunk(upload.chunk(index));
}

// One row of the table. The step after the mark must produce exactly one reply, and drive must
// leave in its Upload argument the transfer that the reply concerns, because the shared checks
// read IDs and names from there.
struct RefusalCase {
  const char* name;
  // Brings the harness to the step under test and marks it (TransferHarness::mark) before it.
  std::function<void(TransferHarness&, Upload&)> drive;
  Kind replyKind;
  std::string codeOrReason;                               // error code, or the reject's reason
  std::string message;                                    // error message (empty for a reject)
  std::optional<std::pair<Status, std::string>> history;  // what the step recorded, if anything
};

const std::string kTimeout = "Connection lost during transfer.";
// Used where a chunk or a completion names another session or sender than the offer did.
const std::string kMismatch = "Transfer metadata did not match the approved request.";

std::vector<RefusalCase> refusalCases() {
  const auto failed = [](std::string detail) {
    return std::optional(std::pair{Status::failed, std::move(detail)});
  };
  // Shared by a refusal from the user and by an unanswered prompt, which are recorded alike.
  const auto rejected = std::optional(std::pair{Status::rejected, std::string("Rejected on Mac")});
  return {
      {"duplicate of an active transfer",
       [](TransferHarness& h, Upload& u) {
         // The first transfer stays active after its repeated offer is refused, so one partial
         // file is expected at the end.
         h.accept(u);
         h.mark();
         h.handle(offerOf(u));
       },
       Kind::error, "duplicate_transfer_id", "Duplicate transfer request.", std::nullopt},
      {"duplicate of a completed transfer",
       [](TransferHarness& h, Upload& u) {
         // Ten bytes fit in one chunk. The ID stays taken after a completion, not just while the
         // transfer runs.
         u = Upload::of(10);
         h.accept(u);
         h.sendChunks(u, 1);
         h.handle(FileTransferMessage::complete(u.complete()));
         // A failing ASSERT returns from this lambda only; the test loop looks for that
         // afterwards.
         ASSERT_EQ(h.lastReply().kind(), Kind::complete);
         h.mark();
         h.handle(offerOf(u));
       },
       Kind::error, "duplicate_transfer_id", "Duplicate transfer request.", std::nullopt},
      {"another offer's prompt is open",
       [](TransferHarness& h, Upload& u) {
         h.settings.requireConfirmation = true;
         // With no automatic answer the first offer stays suspended at its prompt. The second
         // offer, from a different session, is turned down at once without a prompt of its own or
         // a history entry.
         h.store->autoAnswer.reset();
         auto waiting = h.start(offerOf(Upload::of(5)));
         ASSERT_FALSE(waiting.isDone());
         h.mark();
         h.handle(offerOf(u));
       },
       Kind::reject, "Another incoming transfer is awaiting approval on this Mac.", "",
       std::nullopt},
      {"negative size, even with transfers disabled",
       [](TransferHarness& h, Upload& u) {
         // Both reasons to refuse are present, so getting the size error instead of the disabled
         // reject proves that the size is checked first.
         h.settings.isEnabled = false;
         auto offer = u.offer();
         offer.fileSize = -1;
         h.mark();
         h.handle(FileTransferMessage::offer(offer));
       },
       Kind::error, "invalid_file_size", "Invalid file size.", std::nullopt},
      {"the session holds as many transfers as it may",
       [](TransferHarness& h, Upload& u) {
         for (std::size_t i = 0; i < HostFileTransferManager::kMaxActiveTransfersPerSession; ++i) {
           Upload other = Upload::of(10);
           // Same session but different IDs, so the places fill up without touching the duplicate
           // check. These transfers remain open, and the final partial file count includes them.
           other.session = u.session;
           h.accept(other);
           ASSERT_EQ(h.lastReply().kind(), Kind::accept);
         }
         h.mark();
         h.handle(offerOf(u));
       },
       Kind::error, "destination_unavailable", "Could not prepare the transfer folder on this Mac.",
       std::nullopt},
      {"transfers disabled",
       [](TransferHarness& h, Upload& u) {
         h.settings.isEnabled = false;
         h.mark();
         h.handle(offerOf(u));
       },
       Kind::reject, "File transfer is disabled on this Mac.", "", std::nullopt},
      {"one byte over the limit",
       [](TransferHarness& h, Upload& u) {
         h.settings.maxFileSizeMB = 1;
         auto offer = u.offer();
         // The limit of 1 MB means 1048576 bytes. Only the offer's field is raised, as the size is
         // judged before any data arrives.
         offer.fileSize = 1048577;
         h.mark();
         h.handle(FileTransferMessage::offer(offer));
       },
       Kind::reject, "File too large for this Mac.", "", std::nullopt},
      {"no save folder",
       [](TransferHarness& h, Upload& u) {
         h.settings.saveDirectory.reset();
         h.mark();
         h.handle(offerOf(u));
       },
       Kind::reject, "Choose a save folder in Norvane Host settings first.", "", std::nullopt},
      {"declined by the user",
       [](TransferHarness& h, Upload& u) {
         h.settings.requireConfirmation = true;
         // The store declines immediately. Unlike the refusals decided from settings, a declined
         // prompt leaves a history record.
         h.store->autoAnswer = false;
         h.mark();
         h.handle(offerOf(u));
       },
       Kind::reject, "Transfer canceled on Mac.", "", rejected},
      {"approval unanswered for 120 s",
       [](TransferHarness& h, Upload& u) {
         h.settings.requireConfirmation = true;
         h.store->autoAnswer.reset();
         h.mark();
         auto task = h.start(offerOf(u));
         // At 119 s the offer is still pending and nothing has been sent; the next second reaches
         // 120 and ends it.
         h.timers->advance(119s);
         ASSERT_FALSE(task.isDone());
         ASSERT_EQ(h.sent.size(), h.sentMark);
         h.timers->advance(1s);
         ASSERT_TRUE(task.isDone());
         // Nothing in this case calls resolvePrompt(), so the single false comes from the manager,
         // which closes the prompt itself when time is up.
         EXPECT_EQ(h.store->resolutions, std::vector<bool>{false});
       },
       Kind::reject, "Transfer canceled on Mac.", "", rejected},
      {"save folder path is a file",
       [](TransferHarness& h, Upload& u) {
         // A plain file at the folder's path makes it impossible to create or use a directory
         // there.
         std::ofstream(h.folder) << "not a folder";
         h.mark();
         h.handle(offerOf(u));
       },
       Kind::error, "destination_unavailable", "Could not prepare the transfer folder on this Mac.",
       std::nullopt},
      {"chunk of 32769 bytes",
       [](TransferHarness& h, Upload& u) {
         // Replacing the upload also gives it new IDs; the loop sees them because the argument is
         // a reference.
         u = Upload::of(40000);
         // One byte above the default of 32768. With 40000 bytes, chunk 0 is a full 32769 bytes,
         // while the offer still announces 2 chunks.
         u.chunkSize = 32769;
         h.accept(u);
         h.mark();
         h.handle(chunkOf(u, 0));
       },
       Kind::error, "chunk_too_large", "Transfer chunk was too large.",
       failed("Transfer chunk was too large.")},
      {"chunk 1 before chunk 0",
       [](TransferHarness& h, Upload& u) {
         // Two chunks are needed here, since chunk 1 has to exist to be sent first.
         u = Upload::of(40000);
         h.accept(u);
         h.mark();
         h.handle(chunkOf(u, 1));
       },
       Kind::error, "unexpected_chunk", "Transfer chunks arrived out of order.",
       failed("Transfer chunks arrived out of order.")},
      {"chunk index repeated",
       [](TransferHarness& h, Upload& u) {
         u = Upload::of(40000);
         h.accept(u);
         // After chunk 0 the manager expects index 1, so sending 0 again fails the transfer
         // instead of being ignored.
         h.sendChunks(u, 1);
         h.mark();
         h.handle(chunkOf(u, 0));
       },
       Kind::error, "unexpected_chunk", "Transfer chunks arrived out of order.",
       failed("Transfer chunks arrived out of order.")},
      {"byte offset repeated",
       [](TransferHarness& h, Upload& u) {
         u = Upload::of(40000);
         h.accept(u);
         h.sendChunks(u, 1);
         auto chunk = u.chunk(1);
         // The index is the expected 1 and the data is intact, but the offset says 0 where 32768
         // bytes are already received, so only the offset check can object.
         chunk.byteOffset = 0;
         h.mark();
         h.handle(FileTransferMessage::chunk(chunk));
       },
       Kind::error, "offset_mismatch", "Transfer byte offset did not match.",
       failed("Transfer byte offset did not match.")},
      {"one byte past the offered size",
       [](TransferHarness& h, Upload& u) {
         u = Upload::of(100);
         h.accept(u);
         auto chunk = u.chunk(0);
         chunk.data.push_back(0);
         // The digest is renewed for the 101 bytes, leaving the size as the only thing wrong with
         // the chunk.
         chunk.chunkChecksum = sha256Hex(chunk.data);
         h.mark();
         h.handle(FileTransferMessage::chunk(chunk));
       },
       Kind::error, "size_overflow", "Transfer exceeded the approved file size.",
       failed("Transfer exceeded the approved file size.")},
      {"chunk checksum in upper case",
       [](TransferHarness& h, Upload& u) {
         h.accept(u);
         auto chunk = u.chunk(0);
         // The digest has the same value in another letter case, so this fixes that the comparison
         // is case-sensitive.
         for (char& c : chunk.chunkChecksum) c = static_cast<char>(std::toupper(c));
         h.mark();
         h.handle(FileTransferMessage::chunk(chunk));
       },
       Kind::error, "bad_chunk_checksum", "Transfer checksum validation failed.",
       failed("Transfer checksum validation failed.")},
      {"chunk from another session",
       [](TransferHarness& h, Upload& u) {
         h.accept(u);
         auto chunk = u.chunk(0);
         // Only the chunk names the foreign session. The reply must still carry the session of the
         // offer, which the loop checks against the upload.
         chunk.sessionID = Uuid::random();
         h.mark();
         h.handle(FileTransferMessage::chunk(chunk));
       },
       Kind::error, "metadata_mismatch", kMismatch, failed(kMismatch)},
      {"chunk with another file size",
       [](TransferHarness& h, Upload& u) {
         h.accept(u);
         auto chunk = u.chunk(0);
         // A changed size has the same error code as a foreign session but its own message, so the
         // two checks stay distinguishable.
         chunk.fileSize += 1;
         h.mark();
         h.handle(FileTransferMessage::chunk(chunk));
       },
       Kind::error, "metadata_mismatch", "Transfer metadata changed during upload.",
       failed("Transfer metadata changed during upload.")},
      {"write fails (file size limit)",
       [](TransferHarness& h, Upload& u) {
         u = Upload::of(5000);
         h.accept(u);
         h.mark();
         // Created after the offer was accepted, so only the chunk is written under it, and gone
         // before the loop's checks. The 5000 bytes form a single chunk, which cannot fit in 1000.
         FileSizeLimit limit(1000);
         h.handle(chunkOf(u, 0));
       },
       Kind::error, "write_failed", "Could not write transfer data on this Mac.",
       failed("Could not write transfer data on this Mac.")},
      {"completion from another sender",
       [](TransferHarness& h, Upload& u) {
         h.accept(u);
         h.sendChunks(u, u.chunkCount());
         auto complete = u.complete();
         // All bytes have arrived correctly, so the sender's ID alone makes the completion fail.
         complete.senderDeviceID = Uuid::random();
         h.mark();
         h.handle(FileTransferMessage::complete(complete));
       },
       Kind::error, "metadata_mismatch", kMismatch, failed(kMismatch)},
      {"completion with bytes still missing",
       [](TransferHarness& h, Upload& u) {
         u = Upload::of(40000);
         h.accept(u);
         // Only 32768 of the 40000 bytes are there when the completion comes.
         h.sendChunks(u, 1);
         h.mark();
         h.handle(FileTransferMessage::complete(u.complete()));
       },
       Kind::error, "size_mismatch", "Transfer finished with the wrong number of bytes.",
       failed("Transfer finished with the wrong number of bytes.")},
      {"whole-file digest differs",
       [](TransferHarness& h, Upload& u) {
         // The offer, the chunks and the completion all repeat this digest, so the metadata agrees
         // and each chunk passes; the difference shows only when the whole file is compared.
         u.claimedChecksum = std::string(64, 'a');
         h.accept(u);
         h.sendChunks(u, u.chunkCount());
         h.mark();
         h.handle(FileTransferMessage::complete(u.complete()));
       },
       Kind::error, "bad_checksum", "Transfer checksum validation failed.",
       failed("Transfer checksum validation failed.")},
      {"the partial file cannot be moved into place",
       [](TransferHarness& h, Upload& u) {
         h.accept(u);
         h.sendChunks(u, u.chunkCount());
         // Every chunk was written and the digest is right, but with the partial file gone there
         // is nothing left to move. The name built here must follow the manager's scheme of a dot,
         // the ID and .partial.
         fs::remove(h.folder / ("." + u.id.toString() + ".partial"));
         h.mark();
         h.handle(FileTransferMessage::complete(u.complete()));
       },
       Kind::error, "finalize_failed", "Could not finalize the transferred file.",
       failed("Could not finalize the transferred file.")},
      {"15 s without a chunk",
       [](TransferHarness& h, Upload& u) {
         u = Upload::of(40000);
         h.accept(u);
         h.sendChunks(u, 1);
         // Checks both sides of the limit: still active 14 s after the last chunk, ended at 15 s.
         // The error is sent without any message from the client.
         h.timers->advance(14s);
         ASSERT_EQ(h.manager->activeTransferCount(), 1u);
         h.mark();
         h.timers->advance(1s);
       },
       Kind::error, "transfer_timeout", kTimeout, failed(kTimeout)},
      {"15 s after the last of chunks that came slowly",
       [](TransferHarness& h, Upload& u) {
         // Each chunk restarts the 15 s. Chunks arrive at 10 s and 20 s, the transfer is still
         // active at 34 s and ends at 35 s, although 15 s in total passed long before. Of its 4
         // chunks, 2 are never sent.
         u = Upload::of(100000);
         h.accept(u);
         h.timers->advance(10s);
         h.handle(chunkOf(u, 0));
         h.timers->advance(10s);
         h.handle(chunkOf(u, 1));
         h.timers->advance(14s);
         ASSERT_EQ(h.manager->activeTransferCount(), 1u);
         h.mark();
         h.timers->advance(1s);
       },
       Kind::error, "transfer_timeout", kTimeout, failed(kTimeout)},
      {"a chunk after the time-out",
       [](TransferHarness& h, Upload& u) {
         h.accept(u);
         // The time-out's own reply and record fall before the mark. The late chunk then gets just
         // an error, without a second history entry for the same transfer.
         h.timers->advance(15s);
         h.mark();
         h.handle(chunkOf(u, 0));
       },
       Kind::error, "unknown_transfer", "Transfer is no longer active.", std::nullopt},
  };
}

TEST(HostFileTransferManagerRefusals, EachEndsWithItsReplyHistoryAndNoPartialFile) {
  for (const auto& c : refusalCases()) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, manager and settings, so nothing a drive changes reaches the
    // next row.
    TransferHarness h;
    Upload upload = Upload::of(1000);
    c.drive(h, upload);
    // An ASSERT that failed inside drive has left only the lambda, possibly before the mark was
    // set, so the checks below would compare the wrong step.
    if (::testing::Test::HasFatalFailure()) continue;

    ASSERT_EQ(h.sent.size(), h.sentMark + 1) << "one reply to the step";
    const auto reply = h.lastReply();
    ASSERT_EQ(reply.kind(), c.replyKind);
    EXPECT_EQ(h.sent.back().sessionID, upload.session);
    // The lookup yields null when the reply holds another kind, so exactly the branch matching the
    // row's replyKind compares fields.
    if (const auto* error = reply.get<FileTransferErrorMessage>()) {
      EXPECT_EQ(error->errorCode, c.codeOrReason);
      EXPECT_EQ(error->message, c.message);
      EXPECT_EQ(error->transferID, upload.id);
      // Refusals echo the client's own sanitized name, not the host's.
      EXPECT_EQ(error->sanitizedFileName, upload.sanitizedName);
    } else if (const auto* reject = reply.get<FileTransferRejectMessage>()) {
      EXPECT_EQ(reject->reason, c.codeOrReason);
      EXPECT_EQ(reject->transferID, upload.id);
      EXPECT_EQ(reject->sanitizedFileName, upload.sanitizedName);
    }

    // Only the calls since the mark count; what accepting and earlier chunks wrote to the history
    // is left out.
    const std::vector<FakeTransferStore::Call> written(
        h.store->calls.begin() + static_cast<std::ptrdiff_t>(h.historyMark), h.store->calls.end());
    if (c.history) {
      // One record and nothing else: an upsert or summary call during the step would fail the case
      // as well.
      ASSERT_EQ(written.size(), 1u);
      EXPECT_EQ(written[0].kind, FakeTransferStore::Call::Kind::record);
      EXPECT_EQ(written[0].item->id, upload.id);
      EXPECT_EQ(written[0].item->status, c.history->first);
      EXPECT_EQ(written[0].item->detail, c.history->second);
      EXPECT_EQ(written[0].item->savedFileURL, std::nullopt);
    } else {
      EXPECT_TRUE(written.empty());
    }
    // Each transfer that is still active owns one partial file, so equality means the refused one
    // left none. The count is 1 for the duplicate of an active transfer, the session maximum for
    // the full session, and 0 after a failure.
    EXPECT_EQ(h.partialFileCount(), h.manager->activeTransferCount());
  }
}

TEST(HostFileTransferManagerRefusals, FailedTransfersRecordTheBytesReceivedSoFar) {
  TransferHarness h;
  // Split into 32768, 32768 and 4464 bytes.
  Upload upload = Upload::of(70000);
  h.accept(upload);
  h.sendChunks(upload, 2);
  auto late = upload.chunk(2);
  late.chunkChecksum = std::string(64, '0');
  h.handle(FileTransferMessage::chunk(late));
  const auto& item = *h.store->calls.back().item;
  // Two accepted chunks make 65536; the 4464 bytes of the chunk with the wrong digest are not
  // counted.
  EXPECT_EQ(item.transferredBytes, 65536);
  EXPECT_EQ(item.totalBytes, 70000);
  EXPECT_EQ(item.destinationDescription, "Inbox");
  // Neither a partial nor a finished file remains, although two chunks had been written.
  EXPECT_EQ(h.folderEntries(), std::vector<std::string>{});
}

// The limit itself is allowed: 100 × 1048576 = 104857600 passes and one byte more is rejected.
// Turning the largest 64-bit count of megabytes into bytes would overflow, so that limit has to
// saturate for its offer to be accepted.
TEST(HostFileTransferManagerRefusals, SizeLimitIsExactAndNeverOverflows) {
  struct Case {
    const char* name;
    std::int64_t maxFileSizeMB;
    std::int64_t fileSize;
    Kind reply;
  };
  const Case cases[] = {
      {"exactly 100 MiB", 100, 104857600, Kind::accept},
      {"100 MiB and a byte", 100, 104857601, Kind::reject},
      {"a limit beyond 64 bits saturates", std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(), Kind::accept},
      {"zero bytes", 1, 0, Kind::accept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferHarness h;
    h.settings.maxFileSizeMB = c.maxFileSizeMB;
    // The content stays empty and only the announced size changes, so huge sizes need no memory in
    // the test.
    auto offer = Upload::of(0).offer();
    offer.fileSize = c.fileSize;
    h.handle(FileTransferMessage::offer(offer));
    EXPECT_EQ(h.lastReply().kind(), c.reply);
  }
}

// The upload was never offered. Unlike a chunk for an inactive transfer, which gets
// unknown_transfer, these two messages are dropped without a reply or a history entry.
TEST(HostFileTransferManagerRefusals, UnknownCompletionsAndEveryCancelGetNoReply) {
  TransferHarness h;
  Upload upload = Upload::of(10);
  h.handle(FileTransferMessage::complete(upload.complete()));
  h.handle(FileTransferMessage::cancel(upload.cancel()));
  EXPECT_TRUE(h.sent.empty());
  EXPECT_TRUE(h.store->calls.empty());
}

// Transfers opened and never finished hold descriptors and disk: a session has a few at a time,
// and a place becomes free as soon as one of them ends, however it ends.
TEST(HostFileTransferManagerRefusals, ASessionHoldsABoundedNumberOfTransfers) {
  constexpr std::size_t kLimit = HostFileTransferManager::kMaxActiveTransfersPerSession;
  TransferHarness h;
  const Uuid session = Uuid::random();
  // All uploads made here share the session and differ in ID, so they compete for the same places.
  const auto uploadOf = [&](std::size_t size) {
    Upload upload = Upload::of(size);
    upload.session = session;
    return upload;
  };
  std::vector<Upload> held;
  for (std::size_t i = 0; i < kLimit; ++i) {
    // At 40000 bytes each needs two chunks and stays open until the test ends it.
    held.push_back(uploadOf(40000));
    h.accept(held.back());
    ASSERT_EQ(h.lastReply().kind(), Kind::accept);
  }
  const auto errorCode = [&] {
    const auto reply = h.lastReply();
    const auto* error = reply.get<FileTransferErrorMessage>();
    // A reply that is no error gives an empty code, so a wrong kind of reply fails the comparison
    // instead of dereferencing null.
    return error ? error->errorCode : std::string();
  };
  // Kept in a variable because the same ID is offered again once a place is free.
  const Upload refused = uploadOf(10);
  h.handle(offerOf(refused));
  EXPECT_EQ(errorCode(), "destination_unavailable");

  // Another session is not held back by this one.
  h.accept(Upload::of(10));
  EXPECT_EQ(h.lastReply().kind(), Kind::accept);

  // With confirmation on, the user is not asked about a file that would be refused.
  h.settings.requireConfirmation = true;
  // The missing prompt shows that the session's limit is checked before the user is asked.
  h.handle(offerOf(uploadOf(10)));
  EXPECT_EQ(errorCode(), "destination_unavailable");
  EXPECT_TRUE(h.store->prompts.empty());

  // Completed, canceled, failed and timed out each give their place back; the refused offer may
  // come again under its ID.
  h.settings.requireConfirmation = false;
  // Completing the first transfer frees one place, the earlier refused offer takes it, and the
  // next offer is refused again. So exactly one place came free, and the session is full once
  // more.
  h.sendChunks(held[0], held[0].chunkCount());
  h.handle(FileTransferMessage::complete(held[0].complete()));
  h.handle(offerOf(refused));
  EXPECT_EQ(h.lastReply().kind(), Kind::accept);
  h.handle(offerOf(uploadOf(10)));
  EXPECT_EQ(errorCode(), "destination_unavailable");
  // Relies on the session being full when called: without the end of a transfer the new offer
  // would be refused. The accepted upload fills the place again, which restores that condition for
  // the next call.
  const auto freesAPlace = [&](const std::function<void()>& end) {
    SCOPED_TRACE(h.manager->activeTransferCount());
    end();
    h.accept(uploadOf(10));
    EXPECT_EQ(h.lastReply().kind(), Kind::accept);
  };
  freesAPlace([&] { h.handle(FileTransferMessage::cancel(held[1].cancel())); });
  freesAPlace([&] {
    auto bad = held[2].chunk(0);
    // A chunk that fails its digest ends the whole transfer, and with it the claim to a place.
    bad.chunkChecksum = std::string(64, '0');
    h.handle(FileTransferMessage::chunk(bad));
  });
  // Virtual time has not moved before this, so the 16 s exceed the 15 s allowance of all transfers
  // still open, in both sessions, and not of just one.
  freesAPlace([&] { h.timers->advance(16s); });
  // After the time-outs only the upload accepted last is active, and its partial file should be
  // the only one.
  EXPECT_EQ(h.partialFileCount(), h.manager->activeTransferCount());
}

TEST(HostFileTransferManagerRefusals, RefusedOffersMayBeOfferedAgainUnderTheSameID) {
  TransferHarness h;
  h.settings.maxFileSizeMB = 1;
  Upload upload = Upload::of(10);
  auto offer = upload.offer();
  // Twice the 1 MB limit, while the upload itself has 10 bytes. The second offer under the same ID
  // is unaltered and passes, so a rejected offer must not enter its ID among those already seen.
  offer.fileSize = 2 * 1048576;
  h.handle(FileTransferMessage::offer(offer));
  EXPECT_EQ(h.lastReply().kind(), Kind::reject);
  h.handle(offerOf(upload));
  EXPECT_EQ(h.lastReply().kind(), Kind::accept);
}

// Pins the exact size of the memory for used IDs: an ID is refused while fewer than
// kMaxSeenTransferIDs newer ones have followed it, and accepted after that many.
TEST(HostFileTransferManagerRefusals, AnIDIsAcceptedAgainAfterAThousandNewerOnes) {
  TransferHarness h;
  const Upload first = Upload::of(1);
  h.accept(first);
  // Canceled so that the later refusal comes from the remembered ID and not from a transfer that
  // is still active.
  h.handle(FileTransferMessage::cancel(first.cancel()));
  for (std::size_t i = 0; i < HostFileTransferManager::kMaxSeenTransferIDs; ++i) {
    // At this point the first ID and kMaxSeenTransferIDs - 1 newer ones fill the memory exactly,
    // so it is still known. The refused repeat must not renew its age, or the one newer ID that
    // follows would push out another entry instead.
    if (i == HostFileTransferManager::kMaxSeenTransferIDs - 1) {
      h.handle(offerOf(first));
      ASSERT_EQ(h.lastReply().get<FileTransferErrorMessage>()->errorCode, "duplicate_transfer_id");
    }
    const Upload newer = Upload::of(1);
    h.accept(newer);
    ASSERT_EQ(h.lastReply().kind(), Kind::accept);
    // Ending each one at once keeps a thousand partial files from being open together; its ID is
    // remembered all the same.
    h.handle(FileTransferMessage::cancel(newer.cancel()));
  }
  h.handle(offerOf(first));
  EXPECT_EQ(h.lastReply().kind(), Kind::accept);
}

}  // namespace
}  // namespace norvane::testing
