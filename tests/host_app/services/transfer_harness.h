/*
 * Lets a test play the client against a real HostFileTransferManager. Upload builds the messages
 * of one transfer, TransferHarness hands them to the manager and collects the replies in sent, and
 * FakeTransferStore logs the history calls and answers the approval prompts. Work advances only
 * when the test drives it: handle() and start() run what is ready, while a prompt or a time-out
 * waits for resolvePrompt() or for the virtual timers to advance. A test calls mark() just before
 * the step it examines, then compares sent and the store's calls with the marks.
 */
#pragma once

// A manager over a temporary save folder, a fake transfer store and virtual time; main and the
// manager's strand share one io_context that the test thread drives.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "async/recorded_task.h"
#include "async/resumer.h"
#include "async/timer_source.h"
#include "crypto/crypto.h"
#include "host_app/services/host_file_transfer_manager.h"
#include "json/base64.h"

namespace norvane::testing {

namespace fs = std::filesystem;
using Status = HostFileTransferHistoryStatus;

// Records every call in order; approvals wait until the test answers (or answer at once).
class FakeTransferStore : public HostFileTransferRecording {
 public:
  // The item is optional because a summary call may carry none; upsert and record calls have it
  // filled.
  struct Call {
    enum class Kind { upsert, record, summary } kind;
    std::optional<HostFileTransferHistoryItem> item;
  };

  // The prompt is logged before either path, so prompts counts unanswered ones too. With
  // autoAnswer reset, the coroutine parks its resumer in waiting_ and stays suspended until
  // resolvePrompt() supplies the answer.
  asio::awaitable<bool> requestApproval(HostIncomingTransferPrompt prompt) override {
    prompts.push_back(prompt);
    if (autoAnswer) co_return *autoAnswer;
    auto arm = [this](const std::shared_ptr<Resumer>& resumer) { waiting_ = resumer; };
    co_await suspendUntilResumed(arm);
    co_return answer_;
  }
  void resolvePrompt(bool approved) override {
    resolutions.push_back(approved);
    // Emptying waiting_ before the resume closes the prompt first and makes a second call only log
    // its value. The answer must be stored before resume(), since the suspended coroutine reads
    // answer_ when it continues.
    if (auto waiting = std::exchange(waiting_, nullptr)) {
      answer_ = approved;
      waiting->resume();
    }
  }
  void upsert(HostFileTransferHistoryItem item) override {
    calls.push_back({Call::Kind::upsert, std::move(item)});
  }
  void record(HostFileTransferHistoryItem item) override {
    calls.push_back({Call::Kind::record, std::move(item)});
  }
  void setActiveTransferSummary(std::optional<HostFileTransferHistoryItem> item) override {
    calls.push_back({Call::Kind::summary, std::move(item)});
  }

  bool isPromptOpen() const { return waiting_ != nullptr; }

  // Approves at once by default; set it to false to decline at once, or reset it to leave the
  // prompt open.
  std::optional<bool> autoAnswer = true;
  std::vector<HostIncomingTransferPrompt> prompts;
  std::vector<bool> resolutions;
  std::vector<Call> calls;

 private:
  std::shared_ptr<Resumer> waiting_;
  bool answer_ = false;
};

inline std::string sha256Hex(const Bytes& data) {
  const auto digest = crypto::sha256(data);
  return hexEncode(digest.data(), digest.size());
}

// One file as a client would upload it.
struct Upload {
  // Fresh IDs per object mean two uploads are separate transfers in separate sessions unless a
  // test copies one session to the other.
  Uuid id = Uuid::random();
  Uuid session = Uuid::random();
  Uuid sender = Uuid::random();
  std::string name = "report.pdf";
  std::string sanitizedName = "report.pdf";  // what the client claims its sanitizing gave
  Bytes content;
  std::optional<std::string> claimedChecksum;  // a whole-file digest that does not match
  std::size_t chunkSize = 32768;

  static Upload of(std::size_t size, std::string name = "report.pdf") {
    Upload upload;
    // Must be copied before name is moved from on the next line.
    upload.sanitizedName = name;
    upload.name = std::move(name);
    upload.content.resize(size);
    // A fixed pattern, so digests are the same on each run: bytes start 3, 10, 17, and index 37
    // gives 262, stored as 6.
    for (std::size_t i = 0; i < size; ++i) upload.content[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return upload;
  }

  // Rounds up: 40000 bytes give 72767 / 32768 = 2 chunks, 32768 bytes give exactly 1, and an empty
  // file gives 0.
  std::int64_t chunkCount() const {
    return static_cast<std::int64_t>((content.size() + chunkSize - 1) / chunkSize);
  }

  FileTransferOfferMessage offer() const {
    auto m = stamped<FileTransferOfferMessage>(static_cast<std::int64_t>(content.size()),
                                               claimedChecksum.value_or(sha256Hex(content)), 100);
    m.totalChunks = chunkCount();
    return m;
  }

  // Size, digest and chunk total come from offer(), so an unedited chunk agrees with its offer and
  // a test can spoil one field at a time.
  FileTransferChunkMessage chunk(std::int64_t index) const {
    const auto offer = this->offer();
    auto m = stamped<FileTransferChunkMessage>(offer.fileSize, offer.checksum, 101);
    m.chunkIndex = index;
    m.totalChunks = offer.totalChunks;
    const std::size_t begin = static_cast<std::size_t>(index) * chunkSize;
    // The last chunk is cut at the end of the content: chunk 1 of 40000 bytes covers 32768 to
    // 40000, 7232 bytes. For an index beyond the end, the min() below keeps the range valid and
    // the data empty.
    const std::size_t end = std::min(content.size(), begin + chunkSize);
    m.byteOffset = static_cast<std::int64_t>(begin);
    m.data.assign(content.begin() + static_cast<std::ptrdiff_t>(std::min(begin, end)),
                  content.begin() + static_cast<std::ptrdiff_t>(end));
    // Taken from the slice itself, so a false claimedChecksum leaves the chunks valid and matters
    // only for the whole file.
    m.chunkChecksum = sha256Hex(m.data);
    return m;
  }

  FileTransferCompleteMessage complete() const {
    const auto offer = this->offer();
    auto m = stamped<FileTransferCompleteMessage>(offer.fileSize, offer.checksum, 102);
    m.totalChunks = offer.totalChunks;
    m.totalBytes = offer.fileSize;
    return m;
  }

  FileTransferCancelMessage cancel(std::string reason = "User canceled") const {
    const auto offer = this->offer();
    auto m = stamped<FileTransferCancelMessage>(offer.fileSize, offer.checksum, 103);
    m.reason = std::move(reason);
    return m;
  }

 private:
  // The fields every record of this transfer starts with.
  template <class Record>
  Record stamped(std::int64_t fileSize, std::string checksum, double createdAt) const {
    Record m;
    m.transferID = id;
    m.sessionID = session;
    m.senderDeviceID = sender;
    m.fileName = name;
    m.sanitizedFileName = sanitizedName;
    m.fileSize = fileSize;
    m.checksum = std::move(checksum);
    m.createdAt = Date{createdAt};
    return m;
  }
};

class TransferHarness {
 public:
  TransferHarness() {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string and holds
    // the created path afterwards.
    std::string pattern = (fs::temp_directory_path() / "norvane-transfers-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    // Only the path is set and no directory is made here, which lets a test put something else at
    // that place first.
    folder = root / "Inbox";
    settings.saveDirectory = ScopedDirectoryAccess{folder, false};
    settings.saveLocationDisplayName = "Inbox";
    settings.requireConfirmation = false;
    startManager();
  }

  // A new manager over the same folder, as at the host's next start; the old one is gone first.
  void startManager() {
    // The old manager is released and its ready work run before a new strand and manager exist, so
    // the two do not work on the folder side by side.
    manager.reset();
    timers->runReady();
    strand = asio::make_strand(asio::any_io_executor(context.get_executor()));
    // Settings are read through the lambda, so a test may change them after the start. The clock
    // gives 1000, 1001, 1002 and so on, one tick per reading, independent of the virtual timers
    // and not restarted with the manager.
    manager = HostFileTransferManager::create(
        [this] { return settings; }, store, HostFileTransferManager::Configuration{},
        context.get_executor(), strand, timers, [this] { return Date{1000.0 + clockTicks++}; });
  }
  ~TransferHarness() {
    manager.reset();
    timers->runReady();
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Handles one message to its end through handle(); fails the test if it does not end.
  void handle(FileTransferMessage message) {
    auto task = start(std::move(message));
    EXPECT_TRUE(task.isDone());
    if (task.isDone()) task.get();
  }
  // Returns once no work is ready, which may be before the message is done, for example while a
  // prompt is open.
  RecordedTask<void> start(FileTransferMessage message) {
    auto task = RecordedTask<void>::start(context.get_executor(),
                                          manager->handle(std::move(message), sender()));
    timers->runReady();
    return task;
  }
  // As the router hands a message over: queued, handled once the context runs.
  void enqueue(FileTransferMessage message) { manager->enqueue(std::move(message), sender()); }

  // Offer and every chunk of an upload, all expected to pass.
  void accept(const Upload& upload) { handle(FileTransferMessage::offer(upload.offer())); }
  void sendChunks(const Upload& upload, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) handle(FileTransferMessage::chunk(upload.chunk(i)));
  }

  // Remembers where the history and the replies stood before the step a test looks at.
  void mark() {
    historyMark = store->calls.size();
    sentMark = sent.size();
  }

  HostFileTransferManager::SendResponse sender() {
    // Replies sent later, such as on a time-out, land in the same list as direct ones.
    return [this](const DataChannelEnvelope& envelope) { sent.push_back(envelope); };
  }

  FileTransferMessage lastReply() const {
    if (sent.empty()) throw std::runtime_error("nothing was sent");
    return sent.back().decodeFileTransfer();
  }

  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that does not exist yields an empty list instead of an
    // exception. Directory order is unspecified, hence the sort.
    for (const auto& entry : fs::directory_iterator(folder, error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t partialFileCount() const {
    const auto names = folderEntries();
    return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const auto& n) {
      // The suffix alone has 8 characters, so a longer name is required for something to stand
      // before it.
      return n.size() > 8 && n.front() == '.' && n.ends_with(".partial");
    }));
  }

  // Declared first because the strand and timers are built from it, and so that it is destroyed
  // after them.
  asio::io_context context;
  asio::strand<asio::any_io_executor> strand =
      asio::make_strand(asio::any_io_executor(context.get_executor()));
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(context);
  std::shared_ptr<FakeTransferStore> store = std::make_shared<FakeTransferStore>();
  HostFileTransferSettingsSnapshot settings;
  fs::path root;
  fs::path folder;
  std::shared_ptr<HostFileTransferManager> manager;
  std::vector<DataChannelEnvelope> sent;
  int clockTicks = 0;
  std::size_t historyMark = 0;
  std::size_t sentMark = 0;
};

}  // namespace norvane::testing
