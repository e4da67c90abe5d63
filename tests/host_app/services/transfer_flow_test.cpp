// Transfers that succeed: replies, history, the saved file and its name; the approval prompt;
// the queue the router feeds, also while a write stalls; cancel and shutdown.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <mutex>

#include "../../support/eventually.h"
#include "../../support/log_capture.h"
#include "../../support/run_command.h"
#include "async/executors.h"
#include "shared_protocol/file_transfer_sanitizer.h"
#include "stalling_writer.h"
#include "temporary_folder.h"
#include "transfer_harness.h"

namespace norvane::testing {
namespace {

using Kind = FileTransferMessageKind;
using CallKind = FakeTransferStore::Call::Kind;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string contentOf(const Upload& upload) {
  return std::string(upload.content.begin(), upload.content.end());
}

// Each reply's kind and transfer, from the `from`th one sent.
std::vector<std::pair<Kind, Uuid>> repliesSince(const TransferHarness& h, std::size_t from = 0) {
  std::vector<std::pair<Kind, Uuid>> replies;
  for (std::size_t i = from; i < h.sent.size(); ++i) {
    const auto message = h.sent[i].decodeFileTransfer();
    std::visit([&](const auto& record) { replies.emplace_back(message.kind(), record.transferID); },
               message.payload);
  }
  return replies;
}

// Offer, every chunk, completion.
void transferWhole(TransferHarness& h, const Upload& upload) {
  h.accept(upload);
  h.sendChunks(upload, upload.chunkCount());
  h.handle(FileTransferMessage::complete(upload.complete()));
}

TEST(HostFileTransferManagerFlow, ThreeChunksAreSavedWithRepliesAndHistoryInOrder) {
  TransferHarness h;
  Upload upload = Upload::of(65636);
  upload.sanitizedName = "  report.pdf";  // the host sanitizes again
  h.accept(upload);
  // A chunk per progress interval: each one's progress reaches the history.
  for (std::int64_t i = 0; i < upload.chunkCount(); ++i) {
    h.handle(FileTransferMessage::chunk(upload.chunk(i)));
    h.timers->advance(HostFileTransferManager::kProgressHistoryInterval);
  }
  h.handle(FileTransferMessage::complete(upload.complete()));

  ASSERT_EQ(h.sent.size(), 5u);
  for (const auto& envelope : h.sent) EXPECT_EQ(envelope.sessionID, upload.session);
  const auto accept = *h.sent[0].decodeFileTransfer().get<FileTransferAcceptMessage>();
  EXPECT_EQ(accept.transferID, upload.id);
  EXPECT_EQ(accept.sanitizedFileName, "report.pdf");
  EXPECT_EQ(accept.destinationDescription, "Inbox");
  EXPECT_EQ(accept.maxChunkSize, 32768);
  EXPECT_EQ(accept.fileSize, 65636);
  EXPECT_GE(accept.createdAt.secondsSince2001, 1000);
  const std::int64_t expectedBytes[] = {32768, 65536, 65636};
  for (int i = 0; i < 3; ++i) {
    const auto progress = *h.sent[1 + i].decodeFileTransfer().get<FileTransferProgressMessage>();
    EXPECT_EQ(progress.chunkIndex, i);
    EXPECT_EQ(progress.totalChunks, 3);
    EXPECT_EQ(progress.bytesReceived, expectedBytes[i]);
    EXPECT_EQ(progress.sanitizedFileName, "report.pdf");
  }
  const auto complete = *h.sent[4].decodeFileTransfer().get<FileTransferCompleteMessage>();
  EXPECT_EQ(complete.totalBytes, 65636);
  EXPECT_EQ(complete.totalChunks, 3);
  EXPECT_EQ(complete.destinationDescription, "Inbox");
  EXPECT_EQ(complete.sanitizedFileName, "report.pdf");

  // pending → inProgress after each chunk (summary, then upsert) → completed.
  const auto& calls = h.store->calls;
  ASSERT_EQ(calls.size(), 9u);
  for (std::size_t i = 0; i < 8; i += 2) {
    EXPECT_EQ(calls[i].kind, CallKind::summary);
    EXPECT_EQ(calls[i + 1].kind, CallKind::upsert);
    EXPECT_EQ(calls[i].item, calls[i + 1].item);
  }
  EXPECT_EQ(calls[1].item->status, Status::pending);
  EXPECT_EQ(calls[1].item->detail, "Waiting for file data");
  for (int i = 0; i < 3; ++i) {
    const auto& item = *calls[3 + 2 * i].item;
    EXPECT_EQ(item.status, Status::inProgress);
    EXPECT_EQ(item.transferredBytes, expectedBytes[i]);
    EXPECT_EQ(item.totalBytes, 65636);
    EXPECT_EQ(item.detail, std::nullopt);
  }
  const auto& done = *calls[8].item;
  EXPECT_EQ(calls[8].kind, CallKind::record);
  EXPECT_EQ(done.status, Status::completed);
  EXPECT_EQ(done.detail, "Saved on this Mac");
  EXPECT_EQ(done.transferredBytes, 65636);
  EXPECT_EQ(done.totalBytes, 65636);
  EXPECT_EQ(done.savedFileURL, h.folder / "report.pdf");
  EXPECT_EQ(done.fileName, "report.pdf");

  EXPECT_EQ(h.folderEntries(), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(readFile(h.folder / "report.pdf"), contentOf(upload));
  struct stat status {};
  ASSERT_EQ(::stat((h.folder / "report.pdf").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The digest the client announced, checked by an outside tool.
  const std::string sum = runCommand("sha256sum '" + (h.folder / "report.pdf").string() + "'");
  EXPECT_EQ(sum.substr(0, 64), upload.offer().checksum);
  EXPECT_EQ(h.manager->activeTransferCount(), 0u);
  EXPECT_EQ(h.timers->pendingCount(), 0u);
}

TEST(HostFileTransferManagerFlow, AnEmptyFileCompletesWithoutChunks) {
  TransferHarness h;
  const Upload upload = Upload::of(0, "empty.txt");
  transferWhole(h, upload);
  EXPECT_EQ(h.lastReply().kind(), Kind::complete);
  EXPECT_EQ(h.folderEntries(), std::vector<std::string>{"empty.txt"});
  EXPECT_EQ(fs::file_size(h.folder / "empty.txt"), 0u);
}

TEST(HostFileTransferManagerFlow, FewerChunksThanAnnouncedCompleteWhenBytesAndDigestMatch) {
  TransferHarness h;
  Upload upload = Upload::of(100);
  auto offer = upload.offer();
  offer.totalChunks = 5;
  h.handle(FileTransferMessage::offer(offer));
  auto chunk = upload.chunk(0);
  chunk.totalChunks = 5;
  h.handle(FileTransferMessage::chunk(chunk));
  auto complete = upload.complete();
  complete.totalChunks = 5;
  h.handle(FileTransferMessage::complete(complete));
  EXPECT_EQ(h.lastReply().kind(), Kind::complete);
}

TEST(HostFileTransferManagerFlow, FinalNamesNeverReplaceAnything) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    const char* offered;
    const char* saved;
  };
  const Case cases[] = {
      {"free name", {}, "report.pdf", "report.pdf"},
      {"two taken", {"report.pdf", "report 2.pdf"}, "report.pdf", "report 3.pdf"},
      {"no extension", {"notes"}, "notes", "notes 2"},
      {"several dots", {"archive.tar.gz"}, "archive.tar.gz", "archive.tar 2.gz"},
      {"a folder of that name", {"photos/"}, "photos", "photos 2"},
      {"a dangling symlink", {"@link.txt"}, "link.txt", "link 2.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferHarness h;
    fs::create_directories(h.folder);
    for (const auto& name : c.existing) {
      if (name.front() == '@')
        fs::create_symlink(h.root / "nowhere", h.folder / name.substr(1));
      else if (name.back() == '/')
        fs::create_directory(h.folder / name);
      else
        std::ofstream(h.folder / name) << "old";
    }
    const Upload upload = Upload::of(10, c.offered);
    transferWhole(h, upload);
    ASSERT_EQ(h.lastReply().kind(), Kind::complete);
    EXPECT_EQ(readFile(h.folder / c.saved), contentOf(upload));
    EXPECT_EQ(h.store->calls.back().item->savedFileURL, h.folder / c.saved);
    EXPECT_FALSE(fs::exists(h.root / "nowhere"));
    for (const auto& name : c.existing) {
      if (name.front() != '@' && name.back() != '/') {
        EXPECT_EQ(readFile(h.folder / name), "old");
      }
    }
  }
}

// The name is taken when a file is complete, so a name that became taken during the upload
// (by a transfer beside it or by anything else) costs the file nothing.
TEST(HostFileTransferManagerFlow, ANameTakenDuringTheUploadGivesTheNextFreeOne) {
  TransferHarness h;
  Upload first = Upload::of(40000);
  Upload second = Upload::of(10);
  second.session = first.session;
  h.accept(first);
  h.accept(second);
  h.sendChunks(first, first.chunkCount());
  h.sendChunks(second, second.chunkCount());
  h.handle(FileTransferMessage::complete(second.complete()));
  ASSERT_EQ(h.lastReply().kind(), Kind::complete);
  fs::create_directories(h.folder / "report 2.pdf");  // appears before the first completes
  h.handle(FileTransferMessage::complete(first.complete()));
  ASSERT_EQ(h.lastReply().kind(), Kind::complete);

  EXPECT_EQ(readFile(h.folder / "report.pdf"), contentOf(second));
  EXPECT_EQ(readFile(h.folder / "report 3.pdf"), contentOf(first));
  EXPECT_EQ(h.store->calls.back().item->savedFileURL, h.folder / "report 3.pdf");
  EXPECT_EQ(h.folderEntries(),
            (std::vector<std::string>{"report 2.pdf", "report 3.pdf", "report.pdf"}));

  // A file of someone else's at the name stays as it was.
  const Upload third = Upload::of(10);
  h.accept(third);
  h.sendChunks(third, third.chunkCount());
  std::ofstream(h.folder / "report 4.pdf") << "mine";
  h.handle(FileTransferMessage::complete(third.complete()));
  ASSERT_EQ(h.lastReply().kind(), Kind::complete);
  EXPECT_EQ(readFile(h.folder / "report 4.pdf"), "mine");
  EXPECT_EQ(readFile(h.folder / "report 5.pdf"), contentOf(third));
  EXPECT_EQ(h.partialFileCount(), 0u);
}

TEST(HostFileTransferManagerFlow, HostileNamesStayInsideTheFolderAndFitTheFileSystem) {
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "\xF0\x9F\x98\x80";  // 400 bytes of U+1F600
  longName += ".txt";
  const std::string names[] = {"../../etc/passwd", longName, "..", "a/b\\c.txt"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    TransferHarness h;
    const Upload upload = Upload::of(10, name);
    transferWhole(h, upload);
    ASSERT_EQ(h.lastReply().kind(), Kind::complete);
    const auto entries = h.folderEntries();
    ASSERT_EQ(entries.size(), 1u);
    const std::string& saved = entries[0];
    EXPECT_LE(saved.size(), FileTransferSanitizer::maxFileNameBytes -
                                HostFileTransferManager::kUniqueSuffixBytes);
    EXPECT_EQ(saved, h.lastReply().get<FileTransferCompleteMessage>()->sanitizedFileName);
    EXPECT_EQ(readFile(h.folder / saved), contentOf(upload));
    // Nothing besides the save folder appeared next to it.
    std::vector<std::string> besides;
    for (const auto& entry : fs::directory_iterator(h.root))
      besides.push_back(entry.path().filename().string());
    EXPECT_EQ(besides, std::vector<std::string>{"Inbox"});
    if (name == longName) {
      EXPECT_TRUE(saved.ends_with(".txt"));
    }
  }
}

TEST(HostFileTransferManagerFlow, AStalePartialFileIsReplacedAndASymlinkThereNotFollowed) {
  TransferHarness h;
  const Upload upload = Upload::of(10);
  fs::create_directories(h.folder);
  std::ofstream(h.root / "outside") << "keep";
  const fs::path partial = h.folder / ("." + upload.id.toString() + ".partial");
  fs::create_symlink(h.root / "outside", partial);
  h.accept(upload);
  ASSERT_EQ(h.lastReply().kind(), Kind::accept);
  EXPECT_FALSE(fs::is_symlink(partial));
  EXPECT_EQ(fs::file_size(partial), 0u);
  h.sendChunks(upload, 1);
  EXPECT_EQ(readFile(h.root / "outside"), "keep");
}

// A host killed mid-transfer leaves its partial files; the next start removes them and nothing
// else.
TEST(HostFileTransferManagerFlow, AStartRemovesOnlyPartialFilesLeftByAnEarlierRun) {
  TransferHarness h;
  fs::create_directories(h.folder);
  const std::string id = Uuid::random().toString();
  std::string lower = id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string stale[] = {"." + id + ".partial", "." + Uuid::random().toString() + ".partial"};
  for (const auto& name : stale) std::ofstream(h.folder / name) << "left";

  std::ofstream(h.root / "outside") << "keep";
  const std::string symlinked = "." + Uuid::random().toString() + ".partial";
  fs::create_symlink(h.root / "outside", h.folder / symlinked);
  const std::string folderNamed = "." + Uuid::random().toString() + ".partial";
  fs::create_directory(h.folder / folderNamed);
  fs::create_directory(h.folder / "nested");
  std::ofstream(h.folder / "nested" / ("." + id + ".partial")) << "keep";
  const std::vector<std::string> keptFiles = {
      "." + lower + ".partial",          // not as we write a UUID
      id + ".partial",                   // not hidden
      "." + id + ".partial.txt",         // more after the suffix
      "." + id + ".part",                // another suffix
      ".." + id + ".partial",            // more before the UUID
      "." + id.substr(1) + "0.partial",  // a UUID with its hyphens moved
      "." + id.substr(0, 35) + ".partial",
      ".not-a-uuid-but-36-characters-long!.partial",
      ".partial",
      "report.pdf",
  };
  for (const auto& name : keptFiles) std::ofstream(h.folder / name) << "keep";
  // Of another user, when this test may give a file away (as root).
  const std::string foreign = "." + Uuid::random().toString() + ".partial";
  std::ofstream(h.folder / foreign) << "keep";
  const bool hasForeign = ::chown((h.folder / foreign).c_str(), 1234, 1234) == 0;
  if (!hasForeign) fs::remove(h.folder / foreign);

  h.startManager();
  h.timers->runReady();

  for (const auto& name : stale) EXPECT_FALSE(fs::exists(h.folder / name)) << name;
  for (const auto& name : keptFiles) EXPECT_EQ(readFile(h.folder / name), "keep") << name;
  EXPECT_TRUE(fs::is_symlink(h.folder / symlinked));
  EXPECT_EQ(readFile(h.root / "outside"), "keep");
  EXPECT_TRUE(fs::is_directory(h.folder / folderNamed));
  EXPECT_EQ(readFile(h.folder / "nested" / ("." + id + ".partial")), "keep");
  if (hasForeign) {
    EXPECT_TRUE(fs::exists(h.folder / foreign));
  }

  // Transfers of the new run go on as before.
  const Upload upload = Upload::of(10);
  h.accept(upload);
  ASSERT_EQ(h.lastReply().kind(), Kind::accept);
  EXPECT_TRUE(fs::exists(h.folder / ("." + upload.id.toString() + ".partial")));
}

// Two hosts of one user sharing the save folder (a shared home): the second's start leaves the
// first's partial file alone while it is written, and the upload completes.
TEST(HostFileTransferManagerFlow, AnotherHostsStartLeavesAPartialFileThatIsBeingWritten) {
  TransferHarness h;
  const Upload upload = Upload::of(3 * 32768);
  h.accept(upload);
  h.sendChunks(upload, 1);
  const fs::path partial = h.folder / ("." + upload.id.toString() + ".partial");
  // An outside tool sees the lock.
  const auto lockTaken = [&] {
    return runCommand("flock --nonblock --conflict-exit-code 7 '" + partial.string() +
                      "' true; echo $?");
  };
  EXPECT_EQ(lockTaken(), "7\n");

  const auto otherStore = std::make_shared<FakeTransferStore>();
  const auto other = HostFileTransferManager::create(
      [&h] { return h.settings; }, otherStore, HostFileTransferManager::Configuration{},
      h.context.get_executor(), asio::make_strand(asio::any_io_executor(h.context.get_executor())),
      h.timers, [] { return Date{2000.0}; });
  h.timers->runReady();
  ASSERT_TRUE(fs::exists(partial));

  for (std::int64_t i = 1; i < upload.chunkCount(); ++i)
    h.handle(FileTransferMessage::chunk(upload.chunk(i)));
  h.handle(FileTransferMessage::complete(upload.complete()));
  ASSERT_EQ(h.lastReply().kind(), Kind::complete);
  EXPECT_EQ(readFile(h.folder / "report.pdf"), contentOf(upload));
  EXPECT_TRUE(otherStore->calls.empty());
}

TEST(HostFileTransferManagerFlow, ASymlinkedSaveFolderIsUsed) {
  TransferHarness h;
  fs::create_directories(h.root / "real");
  fs::create_symlink(h.root / "real", h.folder);
  transferWhole(h, Upload::of(10));
  EXPECT_EQ(h.lastReply().kind(), Kind::complete);
  EXPECT_TRUE(fs::exists(h.root / "real" / "report.pdf"));
}

TEST(HostFileTransferManagerFlow, ApprovalPromptAndItsTimerLeaveLaterPromptsAlone) {
  TransferHarness h;
  h.settings.requireConfirmation = true;
  h.store->autoAnswer.reset();
  const Upload first = Upload::of(10);
  auto firstTask = h.start(FileTransferMessage::offer(first.offer()));
  ASSERT_EQ(h.store->prompts.size(), 1u);
  EXPECT_EQ(h.store->prompts[0], (HostIncomingTransferPrompt{first.id, "report.pdf", 10, "Inbox"}));
  h.timers->advance(60s);
  h.store->resolvePrompt(true);
  h.timers->runReady();
  ASSERT_TRUE(firstTask.isDone());
  EXPECT_EQ(h.lastReply().kind(), Kind::accept);

  // A second prompt outlives the first one's 120 s; a third offer meanwhile is turned away.
  const Upload second = Upload::of(10, "second.bin");
  auto secondTask = h.start(FileTransferMessage::offer(second.offer()));
  h.timers->advance(100s);
  EXPECT_TRUE(h.store->isPromptOpen());
  EXPECT_EQ(h.store->resolutions, std::vector<bool>{true});
  h.handle(FileTransferMessage::offer(Upload::of(5).offer()));
  EXPECT_EQ(h.lastReply().get<FileTransferRejectMessage>()->reason,
            "Another incoming transfer is awaiting approval on this Mac.");
  h.store->resolvePrompt(true);
  h.timers->runReady();
  ASSERT_TRUE(secondTask.isDone());
  EXPECT_EQ(h.lastReply().get<FileTransferAcceptMessage>()->transferID, second.id);
}

TEST(HostFileTransferManagerFlow, AParkedApprovalDoesNotHoldOtherMessages) {
  TransferHarness h;
  const Upload running = Upload::of(40000);
  h.enqueue(FileTransferMessage::offer(running.offer()));
  h.timers->runReady();
  h.settings.requireConfirmation = true;
  h.store->autoAnswer.reset();
  const Upload asking = Upload::of(10, "asking.bin");
  h.enqueue(FileTransferMessage::offer(asking.offer()));
  h.enqueue(FileTransferMessage::chunk(running.chunk(0)));
  h.enqueue(FileTransferMessage::chunk(running.chunk(1)));
  h.timers->runReady();
  EXPECT_TRUE(h.store->isPromptOpen());
  h.store->resolvePrompt(true);
  h.timers->runReady();

  const std::vector<std::pair<Kind, Uuid>> expected = {{Kind::accept, running.id},
                                                       {Kind::progress, running.id},
                                                       {Kind::progress, running.id},
                                                       {Kind::accept, asking.id}};
  EXPECT_EQ(repliesSince(h), expected);
}

// A client keeping a window of chunks in flight: the corrupt one in the middle ends the transfer
// after the replies to the chunks before it, with its history written first, and the chunks after
// it find no transfer; no file is left.
TEST(HostFileTransferManagerFlow, ACorruptChunkInAWindowEndsTheTransferAfterTheChunksBeforeIt) {
  TransferHarness h;
  const Upload upload = Upload::of(5 * 32768);
  h.accept(upload);
  std::vector<std::pair<Kind, std::string>> replies;
  std::vector<std::size_t> historyAtReply;
  HostFileTransferManager::SendResponse sender = [&](const DataChannelEnvelope& envelope) {
    const auto message = envelope.decodeFileTransfer();
    const auto* error = message.get<FileTransferErrorMessage>();
    replies.emplace_back(message.kind(), error ? error->errorCode : "");
    historyAtReply.push_back(h.store->calls.size());
  };
  h.mark();
  for (std::int64_t i = 0; i < 5; ++i) {
    auto chunk = upload.chunk(i);
    if (i == 2) chunk.chunkChecksum = std::string(64, '0');
    h.manager->enqueue(FileTransferMessage::chunk(chunk), sender);
  }
  h.timers->runReady();

  const std::vector<std::pair<Kind, std::string>> expected = {{Kind::progress, ""},
                                                              {Kind::progress, ""},
                                                              {Kind::error, "bad_chunk_checksum"},
                                                              {Kind::error, "unknown_transfer"},
                                                              {Kind::error, "unknown_transfer"}};
  EXPECT_EQ(replies, expected);
  // The progress waits for its interval and the failure's record goes before its reply.
  const auto& calls = h.store->calls;
  ASSERT_EQ(calls.size(), h.historyMark + 1);
  EXPECT_EQ(historyAtReply,
            (std::vector<std::size_t>{h.historyMark, h.historyMark, h.historyMark + 1,
                                      h.historyMark + 1, h.historyMark + 1}));
  EXPECT_EQ(calls.back().kind, CallKind::record);
  EXPECT_EQ(calls.back().item->status, Status::failed);
  EXPECT_EQ(calls.back().item->transferredBytes, 2 * 32768);
  EXPECT_TRUE(h.folderEntries().empty());
  EXPECT_EQ(h.manager->activeTransferCount(), 0u);
  h.timers->advance(HostFileTransferManager::kProgressHistoryInterval);
  EXPECT_EQ(calls.size(), h.historyMark + 1) << "no progress after the end";
}

// A chunk queued behind a message still being handled (an offer waiting for the settings on main)
// waits its turn, whichever transfer it belongs to, so the replies keep the order of the messages.
TEST(HostFileTransferManagerFlow, QueuedChunksWaitForTheMessagesAheadOfThem) {
  TransferHarness h;
  const Upload first = Upload::of(2 * 32768);
  h.accept(first);
  h.sendChunks(first, 1);

  const Upload second = Upload::of(10, "second.bin");
  h.mark();
  h.enqueue(FileTransferMessage::offer(second.offer()));
  h.enqueue(FileTransferMessage::chunk(second.chunk(0)));
  h.enqueue(FileTransferMessage::chunk(first.chunk(1)));
  h.enqueue(FileTransferMessage::complete(second.complete()));
  h.timers->runReady();

  const std::vector<std::pair<Kind, Uuid>> expected = {{Kind::accept, second.id},
                                                       {Kind::progress, second.id},
                                                       {Kind::progress, first.id},
                                                       {Kind::complete, second.id}};
  EXPECT_EQ(repliesSince(h, h.sentMark), expected);
  EXPECT_EQ(readFile(h.folder / "second.bin"), contentOf(second));
}

// The manager on threads of its own as the host runs it, its first write held by a stalled disk:
// the caller queues more meanwhile without waiting, no chunk is answered before its bytes are
// written, and the replies keep the order of the messages once the disk lets the write through.
TEST(HostFileTransferManagerThreads, AStalledWriteHoldsNoCallerAndNoReplyGoesAheadOfIt) {
  const TemporaryFolder root;
  HostFileTransferSettingsSnapshot settings;
  settings.saveDirectory = ScopedDirectoryAccess{root.path(), false};
  settings.requireConfirmation = false;
  const auto writer = std::make_shared<StallingWriter>();
  HostFileTransferManager::Configuration configuration;
  configuration.writer = [writer](int fd, std::span<const std::uint8_t> data) {
    return writer->write(fd, data);
  };
  std::mutex mutex;
  std::vector<FileTransferMessage> replies;
  const HostFileTransferManager::SendResponse sender = [&](const DataChannelEnvelope& envelope) {
    std::lock_guard lock(mutex);
    replies.push_back(envelope.decodeFileTransfer());
  };
  const auto repliesSoFar = [&] {
    std::lock_guard lock(mutex);
    return replies;
  };
  // After what their handlers use, so that they are joined first.
  IoPool main(1, "transfer-main");
  IoPool files(1, "transfer-files");
  const auto manager = HostFileTransferManager::create(
      [&] { return settings; }, std::make_shared<FakeTransferStore>(), configuration,
      main.executor(), asio::make_strand(files.executor()),
      std::make_shared<SteadyTimerSource>(main.executor()), [] { return Date::now(); });
  // Whatever happens below, the file thread is let go before the pools are joined.
  struct ReleaseAtEnd {
    StallingWriter& writer;
    ~ReleaseAtEnd() { writer.release(); }
  } releaseAtEnd{*writer};

  const Upload upload = Upload::of(3 * 32768 + 5);
  manager->enqueue(FileTransferMessage::offer(upload.offer()), sender);
  manager->enqueue(FileTransferMessage::chunk(upload.chunk(0)), sender);
  ASSERT_TRUE(writer->waitUntilStalled(30s));
  for (std::int64_t i = 1; i < upload.chunkCount(); ++i)
    manager->enqueue(FileTransferMessage::chunk(upload.chunk(i)), sender);
  manager->enqueue(FileTransferMessage::complete(upload.complete()), sender);
  const auto whileStalled = repliesSoFar();
  ASSERT_EQ(whileStalled.size(), 1u);
  EXPECT_EQ(whileStalled[0].kind(), Kind::accept);

  writer->release();
  // The accept, a progress per chunk and the completion.
  const auto expected = static_cast<std::size_t>(upload.chunkCount()) + 2;
  ASSERT_TRUE(test::eventually([&] { return repliesSoFar().size() >= expected; }, 30s));
  const auto all = repliesSoFar();
  ASSERT_EQ(all.size(), expected);
  for (std::int64_t i = 0; i < upload.chunkCount(); ++i) {
    SCOPED_TRACE(i);
    const auto* progress = all[1 + i].get<FileTransferProgressMessage>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->chunkIndex, i);
  }
  EXPECT_EQ(all.back().kind(), Kind::complete);
  EXPECT_EQ(readFile(root.path() / "report.pdf"), contentOf(upload));
}

// A transfer's progress reaches the history at most once per interval, with the bytes of the
// latest chunk, and nothing of it after its end; every chunk is still answered at once.
TEST(HostFileTransferManagerFlow,
     ProgressReachesTheHistoryAtMostOncePerIntervalAndNeverAfterTheEnd) {
  constexpr auto kInterval = HostFileTransferManager::kProgressHistoryInterval;
  TransferHarness h;
  Upload upload = Upload::of(1000);
  upload.chunkSize = 100;
  h.accept(upload);
  h.mark();
  // The progress written since the mark (summary, then upsert of the same item).
  const auto progress = [&] {
    std::vector<std::int64_t> bytes;
    const auto& calls = h.store->calls;
    for (std::size_t i = h.historyMark; i < calls.size(); ++i) {
      if (calls[i].kind != CallKind::upsert || calls[i].item->status != Status::inProgress)
        continue;
      EXPECT_EQ(calls[i - 1].kind, CallKind::summary);
      EXPECT_EQ(calls[i - 1].item, calls[i].item);
      bytes.push_back(calls[i].item->transferredBytes);
    }
    return bytes;
  };
  const auto send = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i) {
      h.handle(FileTransferMessage::chunk(upload.chunk(i)));
      ASSERT_EQ(h.lastReply().get<FileTransferProgressMessage>()->bytesReceived, (i + 1) * 100);
    }
  };

  send(0, 3);  // within the interval that began with the acceptance
  EXPECT_TRUE(progress().empty());
  h.timers->advance(kInterval);  // its end: the latest bytes
  EXPECT_EQ(progress(), (std::vector<std::int64_t>{300}));
  h.timers->advance(3 * kInterval);
  send(3, 4);  // after a quiet spell: at once
  EXPECT_EQ(progress(), (std::vector<std::int64_t>{300, 400}));
  send(4, 10);
  h.handle(FileTransferMessage::complete(upload.complete()));
  ASSERT_EQ(h.lastReply().kind(), Kind::complete);
  h.timers->advance(kInterval);
  EXPECT_EQ(progress(), (std::vector<std::int64_t>{300, 400}));
  EXPECT_EQ(h.store->calls.back().kind, CallKind::record);
  EXPECT_EQ(h.store->calls.back().item->status, Status::completed);
  EXPECT_EQ(h.timers->pendingCount(), 0u);
}

TEST(HostFileTransferManagerFlow, TheQueueKeepsABoundedNumberOfWaitingMessages) {
  TransferHarness h;
  const std::size_t offered = HostFileTransferManager::kMaxQueuedMessages + 10;
  for (std::size_t i = 0; i < offered; ++i)
    h.enqueue(FileTransferMessage::chunk(Upload::of(1).chunk(0)));
  h.timers->runReady();
  // Those beyond the bound were dropped, unanswered.
  const std::size_t taken = HostFileTransferManager::kMaxQueuedMessages;
  EXPECT_EQ(h.sent.size(), taken);
  // Once drained, the queue takes messages again.
  h.enqueue(FileTransferMessage::chunk(Upload::of(1).chunk(0)));
  h.timers->runReady();
  EXPECT_EQ(h.sent.size(), taken + 1);
}

// A client flooding the channel faster than the queue drains: the room draining makes is taken
// at once, and the log has one line when the flood starts and one with its count when it ends.
TEST(HostFileTransferManagerFlow, AFloodIsLoggedOnceAndItsCountWhenItEnds) {
  constexpr std::size_t kRoom = HostFileTransferManager::kMaxQueuedMessages;
  LogCapture log;
  TransferHarness h;
  const auto chunk = FileTransferMessage::chunk(Upload::of(1).chunk(0));
  const auto flood = [&](int bursts) {
    std::size_t offered = 0;
    for (int burst = 0; burst < bursts; ++burst) {
      for (std::size_t i = 0; i < kRoom + 20; ++i, ++offered) h.enqueue(chunk);
      // A few messages handled before the next burst: never the whole queue.
      h.context.restart();
      for (int step = 0; step < 40; ++step) h.context.poll_one();
    }
    h.timers->runReady();
    return offered;
  };
  const auto linesOf = [&](const std::string& prefix) { return log.starting(prefix).size(); };

  const std::size_t offered = flood(5);
  // Every message taken is answered (its transfer is unknown); the rest were dropped.
  ASSERT_GT(h.sent.size(), kRoom + 1) << "the queue took messages during the flood";
  const std::size_t dropped = offered - h.sent.size();
  EXPECT_EQ(linesOf("Dropping file-transfer messages"), 1u);
  const auto ended = log.starting("Dropped ");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].message, "Dropped " + std::to_string(dropped) +
                                  " file-transfer messages while the queue was full");

  // Once drained, the next flood is a new one.
  flood(1);
  EXPECT_EQ(linesOf("Dropping file-transfer messages"), 2u);
  EXPECT_EQ(linesOf("Dropped "), 2u);
}

TEST(HostFileTransferManagerFlow, ChunksEveryFewSecondsKeepATransferAlive) {
  TransferHarness h;
  Upload upload = Upload::of(100);
  upload.chunkSize = 10;
  h.accept(upload);
  for (std::int64_t i = 0; i < upload.chunkCount(); ++i) {
    h.timers->advance(14s);
    h.handle(FileTransferMessage::chunk(upload.chunk(i)));
    ASSERT_EQ(h.lastReply().kind(), Kind::progress);
  }
  h.timers->advance(14s);
  h.handle(FileTransferMessage::complete(upload.complete()));
  EXPECT_EQ(h.lastReply().kind(), Kind::complete);
}

TEST(HostFileTransferManagerFlow, OnlyACancelMatchingTheOfferEndsTheTransfer) {
  TransferHarness h;
  const Upload upload = Upload::of(40000);
  h.accept(upload);
  h.sendChunks(upload, 1);
  const std::size_t replies = h.sent.size();

  auto other = upload.cancel();
  other.fileSize += 1;
  h.handle(FileTransferMessage::cancel(other));
  EXPECT_EQ(h.manager->activeTransferCount(), 1u);
  EXPECT_EQ(h.partialFileCount(), 1u);

  h.handle(FileTransferMessage::cancel(upload.cancel("Stopped by the user")));
  EXPECT_EQ(h.sent.size(), replies);
  EXPECT_EQ(h.manager->activeTransferCount(), 0u);
  EXPECT_EQ(h.folderEntries(), std::vector<std::string>{});
  const auto& item = *h.store->calls.back().item;
  EXPECT_EQ(item.status, Status::canceled);
  EXPECT_EQ(item.detail, "Stopped by the user");
  EXPECT_EQ(item.transferredBytes, 32768);
}

TEST(HostFileTransferManagerFlow, ShutdownRemovesPartialFilesQuietly) {
  TransferHarness h;
  h.accept(Upload::of(100));
  h.accept(Upload::of(100, "other.bin"));
  ASSERT_EQ(h.partialFileCount(), 2u);
  h.mark();
  h.manager->shutdown();
  h.timers->runReady();
  EXPECT_EQ(h.manager->activeTransferCount(), 0u);
  EXPECT_EQ(h.folderEntries(), std::vector<std::string>{});
  h.timers->advance(20s);
  EXPECT_EQ(h.sent.size(), h.sentMark);
  EXPECT_EQ(h.store->calls.size(), h.historyMark);
}

TEST(HostFileTransferManagerFlow, DestinationNames) {
  struct Case {
    const char* directory;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/ana/Downloads/Norvane Transfers", "Downloads/Norvane Transfers"},
      {"/home/ana/Downloads/Orlendo Transfers", "Downloads/Norvane Transfers"},
      {"/media/usb/Norvane Transfers", "Norvane Transfers"},
      {"/home/ana/Downloads", "Downloads"},
      {"/home/ana/Downloads/Inbox/", "Inbox"},
      {"/srv/ \t", "Chosen transfer folder"},
      {"/srv/\xE3\x80\x80"
       "Docs\n",
       "Docs"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    const fs::path directory = c.directory;
    EXPECT_EQ(HostFileTransferManager::destinationDisplayName(directory, directory / "file.txt"),
              c.expected);
  }
}

}  // namespace
}  // namespace norvane::testing
