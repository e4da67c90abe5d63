#include "host_app/services/host_file_transfer_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "async/executors.h"
#include "async/invoke_on.h"
#include "async/resumer.h"
#include "crypto/sha256_hasher.h"
#include "json/base64.h"
#include "json/json_errors.h"
#include "json/utf8.h"
#include "logging/logger.h"
#include "shared_protocol/file_transfer_sanitizer.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

const Logger& transferLog() {
  static const Logger logger("com.quellbrook.host", "FileTransfer");
  return logger;
}

constexpr std::int64_t kBytesPerMB = 1048576;

// Replies and history texts; clients show them as they are.
constexpr const char* kDuplicate = "Duplicate transfer request.";
constexpr const char* kPromptOpen = "Another incoming transfer is awaiting approval on this Mac.";
constexpr const char* kInvalidSize = "Invalid file size.";
constexpr const char* kDisabled = "File transfer is disabled on this Mac.";
constexpr const char* kTooLarge = "File too large for this Mac.";
constexpr const char* kNoFolder = "Choose a save folder in Norvane Host settings first.";
constexpr const char* kDeclined = "Transfer canceled on Mac.";
constexpr const char* kDeclinedDetail = "Rejected on Mac";
constexpr const char* kUnavailable = "Could not prepare the transfer folder on this Mac.";
constexpr const char* kWaiting = "Waiting for file data";
constexpr const char* kUnknown = "Transfer is no longer active.";
constexpr const char* kTimeout = "Connection lost during transfer.";
constexpr const char* kMismatch = "Transfer metadata did not match the approved request.";
constexpr const char* kChanged = "Transfer metadata changed during upload.";
constexpr const char* kTooLargeChunk = "Transfer chunk was too large.";
constexpr const char* kOutOfOrder = "Transfer chunks arrived out of order.";
constexpr const char* kOffset = "Transfer byte offset did not match.";
constexpr const char* kOverflow = "Transfer exceeded the approved file size.";
constexpr const char* kBadChecksum = "Transfer checksum validation failed.";
constexpr const char* kWriteFailed = "Could not write transfer data on this Mac.";
constexpr const char* kSizeMismatch = "Transfer finished with the wrong number of bytes.";
constexpr const char* kFinalizeFailed = "Could not finalize the transferred file.";
constexpr const char* kSaved = "Saved on this Mac";

constexpr std::string_view kFallbackFolderNames[] = {"Norvane Transfers", "Orlendo Transfers"};
constexpr const char* kFallbackDisplayName = "Downloads/Norvane Transfers";
constexpr const char* kChosenFolder = "Chosen transfer folder";

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // 0, or the errno of a failed close (the descriptor is gone either way).
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

std::string lowerHex(const crypto::Sha256Digest& digest) {
  return hexEncode(digest.data(), digest.size());
}

// The byte limit of a size in MiB; values beyond 64 bits saturate.
std::int64_t byteLimit(std::int64_t megabytes) {
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(megabytes, kBytesPerMB, &bytes))
    return megabytes > 0 ? std::numeric_limits<std::int64_t>::max()
                         : std::numeric_limits<std::int64_t>::min();
  return bytes;
}

// The eight fields every file-transfer record starts with.
template <class Reply, class Source>
Reply replyTo(const Source& source, std::string sanitizedFileName, Date createdAt) {
  Reply reply;
  reply.transferID = source.transferID;
  reply.sessionID = source.sessionID;
  reply.senderDeviceID = source.senderDeviceID;
  reply.fileName = source.fileName;
  reply.sanitizedFileName = std::move(sanitizedFileName);
  reply.fileSize = source.fileSize;
  reply.checksum = source.checksum;
  reply.createdAt = createdAt;
  return reply;
}

template <class Source>
FileTransferMessage errorReply(const Source& source, const char* code, const char* message,
                               Date now) {
  auto reply = replyTo<FileTransferErrorMessage>(source, source.sanitizedFileName, now);
  reply.errorCode = code;
  reply.message = message;
  return FileTransferMessage::error(std::move(reply));
}

FileTransferMessage rejectReply(const FileTransferOfferMessage& offer, const char* reason,
                                Date now) {
  auto reply = replyTo<FileTransferRejectMessage>(offer, offer.sanitizedFileName, now);
  reply.reason = reason;
  return FileTransferMessage::reject(std::move(reply));
}

bool isUnicodeWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Trimmed of white space and line ends. Folder names need not be UTF-8; what is shown (and sent
// in a reply, which must encode) reads ill-formed bytes as U+FFFD.
std::string trimmedDisplayText(std::string_view text) {
  const auto scalars = utf8CodePoints(text);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && isUnicodeWhitespace(scalars[begin])) ++begin;
  while (end > begin && isUnicodeWhitespace(scalars[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) appendUTF8(out, scalars[i]);
  return out;
}

// A path's last component as a file URL names it: trailing slashes ignored, the root is "/".
std::string lastComponent(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == "/") return text;
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// True when something (a file, a folder, a symlink even if dangling) has this name in the folder.
// A name that cannot be checked counts as taken: a collision must never replace a file.
bool nameTaken(int directory, const std::string& name) {
  struct stat status {};
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  return errno != ENOENT;
}

// "report.pdf" → "report 2.pdf", …, "report 9999.pdf", then "report <UUID>.pdf"; a name without
// an extension (or whose only full stop is first or last) gets the suffix at its end. Nothing
// reserves the name: the move that takes it must not replace what appears there meanwhile.
std::string uniqueFileName(int directory, const std::string& name) {
  if (!nameTaken(directory, name)) return name;
  const auto dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
  const std::string base = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  for (int n = 2; n <= 9999; ++n) {
    std::string candidate = base + " " + std::to_string(n) + extension;
    if (!nameTaken(directory, candidate)) return candidate;
  }
  return base + " " + Uuid::random().toString() + extension;
}

// The hidden name a transfer's data is written under until it is complete.
std::string partialFileName(const Uuid& transferID) {
  return "." + transferID.toString() + ".partial";
}

// Exactly the form partialFileName() writes: a UUID as it prints it (upper case), nothing else.
bool isPartialFileName(std::string_view name) {
  constexpr std::string_view kSuffix = ".partial";
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  const std::string_view middle = name.substr(1, name.size() - 1 - kSuffix.size());
  const auto id = Uuid::fromString(middle);
  return id && id->toString() == middle;
}

// True when `name` in the folder is still the file open as `status` describes.
bool namesFile(int directory, const std::string& name, const struct stat& status) {
  struct stat named {};
  return ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == status.st_dev && named.st_ino == status.st_ino;
}

// The regular file `status` describes at `name`, opened and locked: none when a writer holds it
// (or locks cannot be taken there), or the name went elsewhere. Every partial file is locked while
// its transfer writes it, so a host of this user sharing the folder (a shared home, another
// runtime folder) keeps its own.
UniqueFd lockUnheldFile(int directory, const std::string& name, const struct stat& status) {
  // Opened for writing: where flock is carried by byte-range locks (NFS), an exclusive one needs
  // it. Non-blocking, so a name swapped for a FIFO meanwhile cannot hold us.
  UniqueFd file(
      ::openat(directory, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!file || ::fstat(file.get(), &opened) != 0 || opened.st_dev != status.st_dev ||
      opened.st_ino != status.st_ino || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
    return {};
  // Locked; the name may have gone to another file before the lock.
  return namesFile(directory, name, opened) ? std::move(file) : UniqueFd();
}

// Removes a partial file left by an earlier run: a regular file of this user, never reached
// through a symlink, that no writer holds. Anything else of that name is left alone.
bool removeStalePartialFile(int directory, const std::string& name) {
  struct stat status {};
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return false;
  const UniqueFd unheld = lockUnheldFile(directory, name, status);
  return unheld && ::unlinkat(directory, name.c_str(), 0) == 0;
}

// Creates a transfer's partial file and locks it until the descriptor closes. What has the name
// already goes (a symlink is removed, not followed) unless it is a file a writer holds. A sweep
// elsewhere can take the new file between its creation and the lock; the name is then made
// again, a few times at most.
UniqueFd createLockedPartialFile(int directory, const std::string& name, int& error) {
  constexpr int kAttempts = 4;
  error = EEXIST;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat status {};
    if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      const bool regular = S_ISREG(status.st_mode);
      const UniqueFd unheld = regular ? lockUnheldFile(directory, name, status) : UniqueFd();
      if (!regular || unheld) ::unlinkat(directory, name.c_str(), 0);
    }
    UniqueFd file(::openat(directory, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
      error = errno;
      if (error == EEXIST) continue;  // held by another writer, or swept meanwhile
      return {};
    }
    // A file system without locks (ENOLCK) leaves the file unlocked, as it was before locks.
    const bool heldElsewhere = ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!heldElsewhere && ::fstat(file.get(), &status) == 0 && namesFile(directory, name, status))
      return file;
    error = EEXIST;
  }
  return {};
}

// Removes the partial files in the folder left by earlier runs, except those named in `keep`.
void removePartialFiles(const fs::path& folder, const std::unordered_set<std::string>& keep) {
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;  // no folder yet: nothing was left in it
  DIR* listing = ::fdopendir(directory);
  if (!listing) {
    ::close(directory);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!isPartialFileName(name) || keep.contains(name)) continue;
    if (removeStalePartialFile(directory, name))
      transferLog().info("Removed %s, left in %s by an earlier run", name.c_str(), folder.c_str());
  }
  ::closedir(listing);
}

// Moves a name within the folder and never replaces: link/unlink where the file system has no
// RENAME_NOREPLACE (link fails with EEXIST too).
int moveWithoutReplacing(int directory, const std::string& from, const std::string& to) {
  if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return errno;
  ::unlinkat(directory, from.c_str(), 0);
  return 0;
}

}  // namespace

struct HostFileTransferManager::Queued {
  FileTransferMessage message;
  SendResponse sendResponse;
};

// The messages the router has queued and the manager not yet taken, oldest first. `busy` is set
// while a takeNext() is posted or runs, or a message taken holds the queue up: the router posts
// one only when it finds it clear.
struct HostFileTransferManager::Intake {
  std::mutex mutex;
  std::deque<Queued> queue;
  bool busy = false;
  std::size_t dropped = 0;  // since the queue was last full; none: no flood under way
};

// The history writes waiting for main, oldest first, and whether a drain is queued or runs there.
// Every write goes through it, in the order the manager made them.
struct HostFileTransferManager::MainLine {
  std::mutex mutex;
  std::deque<std::function<void(HostFileTransferRecording&)>> work;
  bool draining = false;
};

// One accepted transfer. Destroying it closes the partial file and removes it unless it was moved
// into place, so no ending (or exception) leaves one behind.
struct HostFileTransferManager::IncomingTransfer {
  FileTransferOfferMessage offer;
  std::string sanitizedFileName;
  ScopedDirectoryAccess destinationDirectory;
  fs::path finalURL;
  fs::path tempURL;
  UniqueFd directory;  // the save folder; every name below is relative to it
  std::string partialName;
  UniqueFd file;
  std::int64_t bytesReceived = 0;
  std::int64_t expectedChunkIndex = 0;
  crypto::Sha256Hasher hasher;
  TimerSource::TimePoint lastActivityAt;
  TimerHandle timeout;
  TimerSource::TimePoint progressWrittenAt;  // the last history write of this transfer
  TimerHandle progressWrite;                 // writes the latest progress when due
  bool partialExists = true;

  ~IncomingTransfer() { discard(); }

  // Closes the file and moves it to the next free name, chosen now and not at the offer, so that
  // transfers of one name running side by side each get their own: 0, or the errno of what
  // failed. A name taken between the choice and the move is passed over for the next one.
  int finalize() {
    // The lock goes with the last descriptor: a second one keeps it over the move, while closing
    // the first still reports a failed write-back.
    const UniqueFd lock(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock) return errno;
    if (const int error = file.close(); error != 0) return error;
    std::string finalName;
    int error = EEXIST;
    while (error == EEXIST) {
      finalName = uniqueFileName(directory.get(), sanitizedFileName);
      error = moveWithoutReplacing(directory.get(), partialName, finalName);
    }
    if (error != 0) return error;
    partialExists = false;
    finalURL = destinationDirectory.url / finalName;
    return 0;
  }

  void stopTimers() {
    timeout.cancel();
    progressWrite.cancel();
  }

  // Timers cancelled, file closed, partial file removed; failures ignored. The access to the
  // folder needs no release here: a folder on Linux is used without an access grant.
  void discard() {
    stopTimers();
    file.close();
    if (partialExists && directory) ::unlinkat(directory.get(), partialName.c_str(), 0);
    partialExists = false;
  }
};

std::shared_ptr<HostFileTransferManager> HostFileTransferManager::create(
    std::function<HostFileTransferSettingsSnapshot()> settingsSnapshot,
    std::shared_ptr<HostFileTransferRecording> store, Configuration configuration,
    asio::any_io_executor main, asio::any_io_executor executor, std::shared_ptr<TimerSource> timers,
    std::function<Date()> now) {
  auto manager = std::shared_ptr<HostFileTransferManager>(new HostFileTransferManager(
      std::move(settingsSnapshot), std::move(store), std::move(configuration), std::move(main),
      std::move(executor), std::move(timers), std::move(now)));
  spawnDetached(manager->executor_, removeStalePartialFiles(manager), "stale partial files");
  return manager;
}

asio::awaitable<void> HostFileTransferManager::removeStalePartialFiles(
    std::weak_ptr<HostFileTransferManager> weak) {
  std::function<HostFileTransferSettingsSnapshot()> settingsSnapshot;
  asio::any_io_executor main;
  if (const auto self = weak.lock()) {
    settingsSnapshot = self->settingsSnapshot_;
    main = self->main_;
  } else {
    co_return;
  }
  const HostFileTransferSettingsSnapshot settings = co_await runOn(main, settingsSnapshot);
  const auto self = weak.lock();
  if (!self || !settings.saveDirectory) co_return;
  // Back on the manager's executor: an offer accepted while main was busy has its partial file
  // open, and this set names it.
  std::unordered_set<std::string> active;
  for (const auto& [id, transfer] : self->activeTransfers_) active.insert(transfer->partialName);
  removePartialFiles(settings.saveDirectory->url, active);
}

HostFileTransferManager::HostFileTransferManager(
    std::function<HostFileTransferSettingsSnapshot()> settingsSnapshot,
    std::shared_ptr<HostFileTransferRecording> store, Configuration configuration,
    asio::any_io_executor main, asio::any_io_executor executor, std::shared_ptr<TimerSource> timers,
    std::function<Date()> now)
    : settingsSnapshot_(std::move(settingsSnapshot)),
      store_(std::move(store)),
      configuration_(std::move(configuration)),
      main_(std::move(main)),
      executor_(std::move(executor)),
      timers_(std::move(timers)),
      now_(std::move(now)),
      intake_(std::make_unique<Intake>()),
      mainLine_(std::make_shared<MainLine>()) {
  if (!configuration_.writer) configuration_.writer = writeWhole;
}

HostFileTransferManager::~HostFileTransferManager() = default;

int HostFileTransferManager::writeWhole(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

std::size_t HostFileTransferManager::activeTransferCount() const {
  return activeTransfers_.size();
}

void HostFileTransferManager::shutdown() {
  asio::dispatch(executor_, [self = shared_from_this()] { self->activeTransfers_.clear(); });
}

void HostFileTransferManager::enqueue(FileTransferMessage message, SendResponse sendResponse) {
  std::size_t waiting = 0;
  bool wake = false;
  {
    std::lock_guard lock(intake_->mutex);
    waiting = intake_->queue.size();
    if (waiting >= kMaxQueuedMessages) {
      // One line when a flood starts and one when it ends: room made by the queue draining is
      // taken at once by the flood, which does not end it.
      if (intake_->dropped++ > 0) return;
    } else {
      intake_->queue.push_back({std::move(message), std::move(sendResponse)});
      wake = !std::exchange(intake_->busy, true);
    }
  }
  if (waiting >= kMaxQueuedMessages)
    transferLog().warning("Dropping file-transfer messages: %zu are already waiting", waiting);
  else if (wake)
    asio::post(executor_, [self = shared_from_this()] { self->takeNext(); });
}

void HostFileTransferManager::takeNext() {
  std::optional<Queued> next;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(intake_->mutex);
    if (intake_->queue.empty()) {
      intake_->busy = false;
      dropped = std::exchange(intake_->dropped, 0);
    } else {
      next.emplace(std::move(intake_->queue.front()));
      intake_->queue.pop_front();
    }
  }
  if (!next) {
    if (dropped > 0)
      transferLog().warning("Dropped %zu file-transfer messages while the queue was full", dropped);
    return;
  }

  // A chunk is handled here and then, as long as it passes; the takeNext() posted for the message
  // after it runs on this thread once this one returns, with no wake-up.
  std::optional<Failure> failure;
  const auto* chunk = next->message.get<FileTransferChunkMessage>();
  if (chunk) {
    failure = takeChunk(*chunk, next->sendResponse);
    if (!failure) {
      asio::post(executor_, [self = shared_from_this()] { self->takeNext(); });
      return;
    }
  }
  // The rest may wait for main (a failed chunk's history goes before its error reply): the next
  // message waits until this one is handled or parked in an approval prompt.
  Release release = resumeQueue();
  auto work = chunk ? failTransfer(chunk->transferID, *failure, std::move(next->sendResponse))
                    : handleHere(std::move(next->message), std::move(next->sendResponse), release);
  asio::co_spawn(executor_, std::move(work), [release](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        transferLog().warning("Handling a file-transfer message failed: %s", e.what());
      }
    }
    release();
  });
}

HostFileTransferManager::Release HostFileTransferManager::resumeQueue() {
  return [weak = weak_from_this(), released = std::make_shared<bool>(false)] {
    if (std::exchange(*released, true)) return;
    if (const auto self = weak.lock()) asio::post(self->executor_, [self] { self->takeNext(); });
  };
}

asio::awaitable<void> HostFileTransferManager::handle(FileTransferMessage message,
                                                      SendResponse sendResponse) {
  auto work = handleHere(std::move(message), std::move(sendResponse), [] {});
  co_await asio::co_spawn(executor_, std::move(work), asio::use_awaitable);
  // A history write it queued may still wait on main.
  auto nothing = [](HostFileTransferRecording&) {};
  co_await writeHistory(std::move(nothing));
}

asio::awaitable<void> HostFileTransferManager::handleHere(FileTransferMessage message,
                                                          SendResponse sendResponse,
                                                          Release release) {
  const auto self = shared_from_this();
  if (const auto* offer = message.get<FileTransferOfferMessage>())
    co_await handleOffer(*offer, sendResponse, std::move(release));
  else if (const auto* chunk = message.get<FileTransferChunkMessage>())
    co_await handleChunk(*chunk, sendResponse);
  else if (const auto* complete = message.get<FileTransferCompleteMessage>())
    co_await handleComplete(*complete, sendResponse);
  else if (const auto* cancel = message.get<FileTransferCancelMessage>())
    co_await handleCancel(*cancel);
  // accept, reject, progress and error answer transfers from this host; not ours.
}

asio::awaitable<void> HostFileTransferManager::handleOffer(const FileTransferOfferMessage& offer,
                                                           const SendResponse& sendResponse,
                                                           Release release) {
  const Uuid id = offer.transferID;
  if (seenTransferIDs_.contains(id) || activeTransfers_.contains(id)) {
    FileTransferMessage reply = errorReply(offer, "duplicate_transfer_id", kDuplicate, now_());
    send(sendResponse, reply, offer.sessionID);
    co_return;
  }
  if (pendingApprovalTransferID_) {
    FileTransferMessage reply = rejectReply(offer, kPromptOpen, now_());
    send(sendResponse, reply, offer.sessionID);
    co_return;
  }
  if (offer.fileSize < 0) {
    FileTransferMessage reply = errorReply(offer, "invalid_file_size", kInvalidSize, now_());
    send(sendResponse, reply, offer.sessionID);
    co_return;
  }

  // Taken once; the rest of the offer uses these values, also after a long approval wait.
  const HostFileTransferSettingsSnapshot settings = co_await runOn(main_, settingsSnapshot_);
  const char* refusal = nullptr;
  if (!settings.isEnabled)
    refusal = kDisabled;
  else if (offer.fileSize > byteLimit(settings.maxFileSizeMB))
    refusal = kTooLarge;
  else if (!settings.saveDirectory)
    refusal = kNoFolder;
  if (refusal) {
    FileTransferMessage reply = rejectReply(offer, refusal, now_());
    send(sendResponse, reply, offer.sessionID);
    co_return;
  }
  const ScopedDirectoryAccess directory = *settings.saveDirectory;
  const std::string& displayName = settings.saveLocationDisplayName;

  // The client's own sanitizing is not relied on. The cap leaves room for the unique-name suffix.
  const std::string sanitizedName = FileTransferSanitizer::capFileNameBytes(
      FileTransferSanitizer::sanitizeFileName(
          offer.sanitizedFileName.empty() ? offer.fileName : offer.sanitizedFileName),
      FileTransferSanitizer::maxFileNameBytes - kUniqueSuffixBytes);

  // Checked before the prompt too, so the user is not asked about a file that cannot be taken.
  const auto atTransferLimit = [&]() -> std::optional<FileTransferMessage> {
    if (!sessionAtTransferLimit(offer.sessionID)) return std::nullopt;
    return errorReply(offer, "destination_unavailable", kUnavailable, now_());
  };
  if (auto reply = atTransferLimit()) {
    send(sendResponse, *reply, offer.sessionID);
    co_return;
  }

  if (settings.requireConfirmation) {
    pendingApprovalTransferID_ = id;
    // The user may take minutes: later messages of the client go on meanwhile.
    release();
    auto ask = [store = store_, timers = timers_, main = main_,
                timeout = configuration_.approvalTimeout,
                prompt = HostIncomingTransferPrompt{id, sanitizedName, offer.fileSize,
                                                    displayName}]() -> asio::awaitable<bool> {
      // Armed and cancelled on main, so an answered prompt is never resolved by a late timer.
      TimerHandle timer = timers->schedule(timeout, main, [store] { store->resolvePrompt(false); });
      const bool approved = co_await store->requestApproval(prompt);
      timer.cancel();
      co_return approved;
    };
    const bool approved = co_await asio::co_spawn(main_, std::move(ask), asio::use_awaitable);
    if (pendingApprovalTransferID_ == id) pendingApprovalTransferID_.reset();
    if (!approved) {
      FileTransferMessage reply = rejectReply(offer, kDeclined, now_());
      send(sendResponse, reply, offer.sessionID);
      HostFileTransferHistoryItem item{
          id, sanitizedName,  displayName, std::nullopt,   HostFileTransferHistoryStatus::rejected,
          0,  offer.fileSize, now_(),      kDeclinedDetail};
      auto write = [item](HostFileTransferRecording& store) { store.record(item); };
      co_await writeHistory(std::move(write));
      co_return;
    }
  }

  if (auto reply = atTransferLimit()) {
    send(sendResponse, *reply, offer.sessionID);
    co_return;
  }

  auto transfer = std::make_unique<IncomingTransfer>();
  transfer->offer = offer;
  transfer->sanitizedFileName = sanitizedName;
  transfer->destinationDirectory = directory;
  transfer->partialName = partialFileName(id);
  transfer->partialExists = false;
  std::error_code error;
  fs::create_directories(directory.url, error);
  // The folder the user chose may itself be a symlink; names inside it are never followed.
  transfer->directory = UniqueFd(::open(directory.url.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!transfer->directory) error.assign(errno, std::generic_category());
  if (transfer->directory) {
    int created = 0;
    transfer->file =
        createLockedPartialFile(transfer->directory.get(), transfer->partialName, created);
    if (!transfer->file) error.assign(created, std::generic_category());
  }
  if (!transfer->file) {
    transferLog().warning("Could not prepare the save folder %s for an incoming file: %s",
                          directory.url.c_str(), error.message().c_str());
    FileTransferMessage reply = errorReply(offer, "destination_unavailable", kUnavailable, now_());
    send(sendResponse, reply, offer.sessionID);
    co_return;
  }
  transfer->partialExists = true;
  // The name itself is chosen at completion; until then only the folder of this path is read.
  transfer->finalURL = directory.url / sanitizedName;
  transfer->tempURL = directory.url / transfer->partialName;
  transfer->lastActivityAt = timers_->now();
  transfer->progressWrittenAt = transfer->lastActivityAt;  // the pending item, just below

  IncomingTransfer& registered = *transfer;
  activeTransfers_.emplace(id, std::move(transfer));
  recordSeenTransferID(id);
  resetTimeout(registered, sendResponse);

  HostFileTransferHistoryItem item{
      id, sanitizedName,  displayName, std::nullopt, HostFileTransferHistoryStatus::pending,
      0,  offer.fileSize, now_(),      kWaiting};
  auto write = [item](HostFileTransferRecording& store) {
    store.setActiveTransferSummary(item);
    store.upsert(item);
  };
  co_await writeHistory(std::move(write));
  auto accept = replyTo<FileTransferAcceptMessage>(offer, sanitizedName, now_());
  accept.destinationDescription = displayName;
  accept.maxChunkSize = static_cast<std::int64_t>(configuration_.maxChunkSizeBytes);
  FileTransferMessage reply = FileTransferMessage::accept(std::move(accept));
  send(sendResponse, reply, offer.sessionID);
}

asio::awaitable<void> HostFileTransferManager::handleChunk(const FileTransferChunkMessage& chunk,
                                                           const SendResponse& sendResponse) {
  if (auto failure = takeChunk(chunk, sendResponse))
    co_await failTransfer(chunk.transferID, *failure, sendResponse);
}

std::optional<HostFileTransferManager::Failure> HostFileTransferManager::takeChunk(
    const FileTransferChunkMessage& chunk, const SendResponse& sendResponse) {
  const auto found = activeTransfers_.find(chunk.transferID);
  if (found != activeTransfers_.end()) return takeChunk(*found->second, chunk, sendResponse);
  send(sendResponse, errorReply(chunk, "unknown_transfer", kUnknown, now_()), chunk.sessionID);
  return std::nullopt;
}

std::optional<HostFileTransferManager::Failure> HostFileTransferManager::takeChunk(
    IncomingTransfer& transfer, const FileTransferChunkMessage& chunk,
    const SendResponse& sendResponse) {
  const FileTransferOfferMessage& offer = transfer.offer;
  const auto dataSize = static_cast<std::int64_t>(chunk.data.size());
  if (timers_->now() - transfer.lastActivityAt > configuration_.chunkTimeout)
    return Failure{"transfer_timeout", kTimeout};
  if (chunk.sessionID != offer.sessionID || chunk.senderDeviceID != offer.senderDeviceID)
    return Failure{"metadata_mismatch", kMismatch};
  if (chunk.fileSize != offer.fileSize || chunk.totalChunks != offer.totalChunks ||
      chunk.checksum != offer.checksum)
    return Failure{"metadata_mismatch", kChanged};
  if (chunk.data.size() > configuration_.maxChunkSizeBytes)
    return Failure{"chunk_too_large", kTooLargeChunk};
  if (chunk.chunkIndex != transfer.expectedChunkIndex)
    return Failure{"unexpected_chunk", kOutOfOrder};
  if (chunk.byteOffset != transfer.bytesReceived) return Failure{"offset_mismatch", kOffset};
  if (chunk.byteOffset + dataSize > offer.fileSize)  // offset is bytesReceived: no overflow
    return Failure{"size_overflow", kOverflow};
  if (lowerHex(crypto::sha256(chunk.data)) != chunk.chunkChecksum)
    return Failure{"bad_chunk_checksum", kBadChecksum};
  if (const int error = configuration_.writer(transfer.file.get(), chunk.data); error != 0) {
    transferLog().warning("Writing an incoming file failed: %s", std::strerror(error));
    return Failure{"write_failed", kWriteFailed};
  }

  // After the write, so the digest covers exactly the bytes on disk.
  transfer.hasher.update(chunk.data);
  transfer.bytesReceived = chunk.byteOffset + dataSize;
  transfer.expectedChunkIndex = chunk.chunkIndex + 1;
  transfer.lastActivityAt = timers_->now();
  resetTimeout(transfer, sendResponse);

  auto progress = replyTo<FileTransferProgressMessage>(chunk, transfer.sanitizedFileName, now_());
  progress.chunkIndex = chunk.chunkIndex;
  progress.totalChunks = chunk.totalChunks;
  progress.bytesReceived = transfer.bytesReceived;
  send(sendResponse, FileTransferMessage::progress(std::move(progress)), chunk.sessionID);
  noteProgress(transfer);
  return std::nullopt;
}

asio::awaitable<void> HostFileTransferManager::handleComplete(
    const FileTransferCompleteMessage& complete, const SendResponse& sendResponse) {
  const auto found = activeTransfers_.find(complete.transferID);
  if (found == activeTransfers_.end()) co_return;
  IncomingTransfer& transfer = *found->second;
  const FileTransferOfferMessage& offer = transfer.offer;

  std::optional<Failure> failure;
  if (timers_->now() - transfer.lastActivityAt > configuration_.chunkTimeout)
    failure = Failure{"transfer_timeout", kTimeout};
  else if (complete.sessionID != offer.sessionID ||
           complete.senderDeviceID != offer.senderDeviceID || complete.fileSize != offer.fileSize ||
           complete.totalChunks != offer.totalChunks || complete.checksum != offer.checksum)
    failure = Failure{"metadata_mismatch", kMismatch};
  else if (complete.totalBytes != offer.fileSize || complete.totalBytes != transfer.bytesReceived)
    failure = Failure{"size_mismatch", kSizeMismatch};
  else if (lowerHex(transfer.hasher.finish()) != offer.checksum)
    failure = Failure{"bad_checksum", kBadChecksum};
  else if (const int error = transfer.finalize(); error != 0) {
    transferLog().warning("Could not move a received file into place: %s", std::strerror(error));
    failure = Failure{"finalize_failed", kFinalizeFailed};
  }
  if (failure) {
    co_await failTransfer(complete.transferID, *failure, sendResponse);
    co_return;
  }

  std::unique_ptr<IncomingTransfer> done = takeTransfer(complete.transferID);
  done->stopTimers();
  HostFileTransferHistoryItem item = historyItem(*done, HostFileTransferHistoryStatus::completed,
                                                 offer.fileSize, done->finalURL, kSaved);
  auto reply = replyTo<FileTransferCompleteMessage>(complete, done->sanitizedFileName, now_());
  reply.totalChunks = complete.totalChunks;
  reply.totalBytes = complete.fileSize;
  reply.destinationDescription =
      destinationDisplayName(done->destinationDirectory.url, done->finalURL);
  done.reset();
  auto write = [item](HostFileTransferRecording& store) { store.record(item); };
  co_await writeHistory(std::move(write));
  FileTransferMessage message = FileTransferMessage::complete(std::move(reply));
  send(sendResponse, message, complete.sessionID);
}

asio::awaitable<void> HostFileTransferManager::handleCancel(
    const FileTransferCancelMessage& cancel) {
  const auto found = activeTransfers_.find(cancel.transferID);
  if (found == activeTransfers_.end()) co_return;
  const FileTransferOfferMessage& offer = found->second->offer;
  if (cancel.sessionID != offer.sessionID || cancel.senderDeviceID != offer.senderDeviceID ||
      cancel.fileSize != offer.fileSize)
    co_return;
  std::unique_ptr<IncomingTransfer> transfer = takeTransfer(cancel.transferID);
  std::string reason = cancel.reason;
  SendResponse noReply;
  co_await endTransfer(std::move(transfer), HostFileTransferHistoryStatus::canceled,
                       std::move(reason), std::nullopt, std::move(noReply));
}

bool HostFileTransferManager::sessionAtTransferLimit(const Uuid& sessionID) const {
  std::size_t count = 0;
  for (const auto& [id, transfer] : activeTransfers_)
    if (transfer->offer.sessionID == sessionID) ++count;
  return count >= kMaxActiveTransfersPerSession;
}

std::unique_ptr<HostFileTransferManager::IncomingTransfer> HostFileTransferManager::takeTransfer(
    const Uuid& transferID) {
  auto node = activeTransfers_.extract(transferID);
  return node ? std::move(node.mapped()) : nullptr;
}

asio::awaitable<void> HostFileTransferManager::endTransfer(
    std::unique_ptr<IncomingTransfer> transfer, HostFileTransferHistoryStatus status,
    std::string detail, std::optional<Failure> failure, SendResponse sendResponse) {
  if (!transfer) co_return;
  transfer->discard();
  HostFileTransferHistoryItem item =
      historyItem(*transfer, status, transfer->bytesReceived, std::nullopt, std::move(detail));
  std::optional<FileTransferMessage> reply;
  if (failure) reply = errorReply(transfer->offer, failure->code, failure->message, now_());
  const Uuid sessionID = transfer->offer.sessionID;
  transfer.reset();
  auto write = [item](HostFileTransferRecording& store) { store.record(item); };
  co_await writeHistory(std::move(write));
  if (reply) send(sendResponse, *reply, sessionID);
}

asio::awaitable<void> HostFileTransferManager::failTransfer(Uuid transferID, Failure failure,
                                                            SendResponse sendResponse) {
  std::unique_ptr<IncomingTransfer> transfer = takeTransfer(transferID);
  std::string detail = failure.message;
  co_await endTransfer(std::move(transfer), HostFileTransferHistoryStatus::failed,
                       std::move(detail), failure, std::move(sendResponse));
}

asio::awaitable<void> HostFileTransferManager::writeHistory(
    std::function<void(HostFileTransferRecording&)> write) {
  // Shared: a cancelled wait leaves the write to run without it.
  auto failed = std::make_shared<std::exception_ptr>();
  auto arm = [&](const std::shared_ptr<Resumer>& resumer) {
    queueHistory([write = std::move(write), resumer, failed](HostFileTransferRecording& store) {
      try {
        write(store);
      } catch (...) {
        *failed = std::current_exception();
      }
      resumer->resume();
    });
  };
  co_await suspendUntilResumed(std::move(arm));
  if (*failed) std::rethrow_exception(*failed);
}

void HostFileTransferManager::queueHistory(std::function<void(HostFileTransferRecording&)> write) {
  {
    std::lock_guard lock(mainLine_->mutex);
    mainLine_->work.push_back(std::move(write));
    if (std::exchange(mainLine_->draining, true)) return;
  }
  asio::post(main_, [line = mainLine_, store = store_] { drainMainLine(line, *store); });
}

void HostFileTransferManager::drainMainLine(const std::shared_ptr<MainLine>& line,
                                            HostFileTransferRecording& store) {
  for (;;) {
    std::function<void(HostFileTransferRecording&)> next;
    {
      std::lock_guard lock(line->mutex);
      if (line->work.empty()) {
        line->draining = false;
        return;
      }
      next = std::move(line->work.front());
      line->work.pop_front();
    }
    try {
      next(store);
    } catch (const std::exception& e) {
      transferLog().warning("Writing the file-transfer history failed: %s", e.what());
    }
  }
}

void HostFileTransferManager::noteProgress(IncomingTransfer& transfer) {
  if (transfer.progressWrite.isPending()) return;  // it writes the latest bytes when due
  const auto now = timers_->now();
  const auto due = transfer.progressWrittenAt + kProgressHistoryInterval;
  if (now >= due) {
    writeProgress(transfer);
    return;
  }
  // On the manager's executor, where ending the transfer cancels it for good.
  transfer.progressWrite = timers_->schedule(
      due - now, executor_, [weak = weak_from_this(), id = transfer.offer.transferID] {
        const auto self = weak.lock();
        if (!self) return;
        if (const auto found = self->activeTransfers_.find(id);
            found != self->activeTransfers_.end())
          self->writeProgress(*found->second);
      });
}

void HostFileTransferManager::writeProgress(IncomingTransfer& transfer) {
  transfer.progressWrittenAt = timers_->now();
  auto write = [item = historyItem(transfer, HostFileTransferHistoryStatus::inProgress,
                                   transfer.bytesReceived, std::nullopt,
                                   std::nullopt)](HostFileTransferRecording& store) {
    store.setActiveTransferSummary(item);
    store.upsert(item);
  };
  queueHistory(std::move(write));
}

void HostFileTransferManager::resetTimeout(IncomingTransfer& transfer,
                                           const SendResponse& sendResponse) {
  // Runs on the manager's executor, where a cancelled (restarted) timer can no longer fire.
  transfer.timeout = timers_->schedule(
      configuration_.chunkTimeout, executor_,
      [weak = weak_from_this(), id = transfer.offer.transferID, sendResponse] {
        const auto self = weak.lock();
        if (!self) return;
        auto expired = self->takeTransfer(id);
        if (!expired) return;
        spawnDetached(
            self->executor_,
            self->endTransfer(std::move(expired), HostFileTransferHistoryStatus::failed, kTimeout,
                              Failure{"transfer_timeout", kTimeout}, sendResponse),
            "file-transfer time-out");
      });
}

void HostFileTransferManager::recordSeenTransferID(const Uuid& transferID) {
  if (seenTransferIDQueue_.size() >= kMaxSeenTransferIDs) {
    seenTransferIDs_.erase(seenTransferIDQueue_.front());
    seenTransferIDQueue_.pop_front();
  }
  seenTransferIDs_.insert(transferID);
  seenTransferIDQueue_.push_back(transferID);
}

DataChannelEnvelope HostFileTransferManager::envelopeFor(const FileTransferMessage& message,
                                                         const Uuid& sessionID) const {
  DataChannelEnvelope envelope;
  try {
    envelope = DataChannelEnvelope::fileTransfer(message, sessionID);
  } catch (const json::EncodingError&) {
    // A record that cannot be encoded (text echoed back that is not UTF-8): the client still
    // learns that its message failed.
    envelope.kind = DataChannelMessageKind::error;
    envelope.sessionID = sessionID;
    envelope.timestamp = now_();
  }
  return envelope;
}

void HostFileTransferManager::send(const SendResponse& sendResponse,
                                   const FileTransferMessage& message,
                                   const Uuid& sessionID) const {
  if (sendResponse) sendResponse(envelopeFor(message, sessionID));
}

HostFileTransferHistoryItem HostFileTransferManager::historyItem(
    const IncomingTransfer& transfer, HostFileTransferHistoryStatus status,
    std::int64_t transferredBytes, std::optional<fs::path> savedFileURL,
    std::optional<std::string> detail) const {
  return HostFileTransferHistoryItem{
      transfer.offer.transferID,
      transfer.sanitizedFileName,
      destinationDisplayName(transfer.destinationDirectory.url, transfer.finalURL),
      std::move(savedFileURL),
      status,
      transferredBytes,
      transfer.offer.fileSize,
      now_(),
      std::move(detail)};
}

std::string HostFileTransferManager::destinationDisplayName(const fs::path& directory,
                                                            const fs::path& finalURL) {
  const std::string folder = lastComponent(directory);
  for (const auto name : kFallbackFolderNames) {
    if (folder == name && directory.string().find("/Downloads/") != std::string::npos)
      return kFallbackDisplayName;
  }
  std::string parent = trimmedDisplayText(lastComponent(finalURL.parent_path()));
  return parent.empty() ? std::string(kChosenFolder) : parent;
}

}  // namespace norvane
