/*
 * Carries one file per call over the control channel to a host and reports how it went. A transfer
 * runs as a single coroutine: hash the file, offer it, wait for the verdict, then alternate
 * between filling a window of unanswered chunks and collecting one answer, and finally announce
 * the completion. Replies come from a message stream that carries other traffic too, and nextReply
 * picks out those of the current transfer by its ID. A time-out, a refusal or an error from the
 * host ends the transfer with saved still false, while an unreadable file or an ended channel
 * throws.
 */
#include "file_sender.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <variant>

#include "crypto/crypto.h"
#include "json/base64.h"
#include "say.h"
#include "shared_protocol/file_transfer_sanitizer.h"
#include "shared_utilities/quellbrook_constants.h"
#include "shared_utilities/with_timeout.h"

namespace norvane::loopback {

namespace {

using Clock = std::chrono::steady_clock;

// The host may hold an offer for up to 120 s while its user decides.
constexpr double kOfferAnswerSeconds = 125;
constexpr double kReplySeconds = 20;
// The host ends a silent transfer after 15 s; a stalled sender waits this long for that error.
constexpr double kStallWaitSeconds = 25;
// The offer announces its chunk count before the host names its chunk size; hosts take 32768.
constexpr std::int64_t kOfferedChunkSize = 32768;
// A chunk's data is base64-coded twice on the wire (record, then envelope): 256 KiB of it stays
// well inside the 1 MiB envelope limit, whatever size a host announces.
constexpr std::int64_t kLargestChunkSize = 256 * 1024;
constexpr std::size_t kHashReadSize = 64 * 1024;

std::string hexDigest(const crypto::Sha256Digest& digest) {
  return hexEncode(digest.data(), digest.size());
}

// Lower-case hex SHA-256 of a file, read piece by piece.
std::string fileChecksum(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  // The unique_ptr frees the context on the throwing paths as well as at the end.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  std::vector<char> buffer(kHashReadSize);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A short read sets the fail bit and ends the loop, yet gcount still holds its bytes: a
    // 100000-byte file gives reads of 65536 and 34464. An empty file adds nothing and yields the
    // digest of no data.
    if (in.gcount() > 0)
      EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file also stops the loop, so only the bad bit tells a read error from
  // a finished file.
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  crypto::Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hexDigest(digest);
}

// The fields every record of one transfer starts with.
struct Header {
  Uuid transferID, sessionID, senderDeviceID;
  std::string fileName, sanitizedFileName;
  std::int64_t fileSize = 0;
  std::string checksum;

  // Takes the record by value and returns it filled, so offer, chunks and completion repeat
  // identical transfer fields. Only createdAt differs, being read afresh at each call.
  template <class Record>
  Record stamp(Record record) const {
    record.transferID = transferID;
    record.sessionID = sessionID;
    record.senderDeviceID = senderDeviceID;
    record.fileName = fileName;
    record.sanitizedFileName = sanitizedFileName;
    record.fileSize = fileSize;
    record.checksum = checksum;
    record.createdAt = Date::now();
    return record;
  }
};

void sayError(const FileTransferErrorMessage& error) {
  say("file: error %s: %s", error.errorCode.c_str(), error.message.c_str());
}

void sayUnexpected(const FileTransferMessage& message, const char* when) {
  say("file: unexpected %s answer %s", std::string(rawValue(message.kind())).c_str(), when);
}

}  // namespace

FileSender::FileSender(Send send, EventStream<ReceivedDataMessage>& replies, TimerSource& timers,
                       Uuid sessionID, Uuid deviceID, std::size_t window,
                       std::optional<double> rate)
    : window_(window),
      rate_(rate),
      send_(std::move(send)),
      replies_(replies),
      timers_(timers),
      sessionID_(sessionID),
      deviceID_(deviceID) {}

asio::awaitable<FileSendOutcome> FileSender::send(const FileToSend& file,
                                                  const FileSendMisbehaviour& misbehaviour,
                                                  std::function<void()> firstChunkSent) {
  FileSendOutcome outcome;
  outcome.name = file.name.value_or(file.path.filename().string());
  const auto realSize = static_cast<std::int64_t>(std::filesystem::file_size(file.path));
  // The values follow the member order of Header. offerSize alters only the announced size; the
  // checksum and the chunks still come from the real file.
  const Header header{Uuid::random(),
                      sessionID_,
                      deviceID_,
                      outcome.name,
                      FileTransferSanitizer::sanitizeFileName(outcome.name),
                      misbehaviour.offerSize.value_or(realSize),
                      fileChecksum(file.path)};
  // Rounds up: 100000 bytes give (100000 + 32767) / 32768 = 4 chunks, and 98304 bytes give exactly
  // 3.
  const std::int64_t totalChunks =
      header.fileSize > 0 ? (header.fileSize + kOfferedChunkSize - 1) / kOfferedChunkSize : 0;
  auto transmit = [&](FileTransferMessage message) {
    send_(DataChannelEnvelope::fileTransfer(message, sessionID_));
  };
  // Started after the checksum is computed, so hashing time does not lower the reported rate.
  const auto started = Clock::now();
  auto finish = [&] {
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return outcome;
  };

  FileTransferOfferMessage offer = header.stamp(FileTransferOfferMessage{});
  offer.totalChunks = totalChunks;
  transmit(FileTransferMessage::offer(offer));
  const auto answer = co_await nextReply(header.transferID, kOfferAnswerSeconds);
  if (!answer) {
    say("file: no answer to the offer");
    co_return finish();
  }
  if (const auto* reject = answer->get<FileTransferRejectMessage>()) {
    say("file: rejected: %s", reject->reason.c_str());
    co_return finish();
  }
  if (const auto* error = answer->get<FileTransferErrorMessage>()) {
    sayError(*error);
    co_return finish();
  }
  const auto* accept = answer->get<FileTransferAcceptMessage>();
  if (!accept) {
    sayUnexpected(*answer, "to the offer");
    co_return finish();
  }
  say("file: accepted as %s to %s", accept->sanitizedFileName.c_str(),
      accept->destinationDescription.c_str());
  // A chunk size of zero would make the first read return nothing, which the loop below takes for
  // the end of the file.
  if (accept->maxChunkSize <= 0) {
    say("file: the host announced no usable chunk size (%lld)",
        static_cast<long long>(accept->maxChunkSize));
    co_return finish();
  }
  // A host announcing 1048576 gets chunks of 262144; one announcing 32768 gets just that.
  const auto chunkSize =
      static_cast<std::size_t>(std::min(accept->maxChunkSize, kLargestChunkSize));

  // A stalled sender goes quiet and reports what the host does about it.
  auto stalled = [&](std::int64_t sent) {
    // A limit of 3 lets chunks 0, 1 and 2 out; a limit of 0 stalls before the first one.
    return misbehaviour.stallAfterChunks && sent >= *misbehaviour.stallAfterChunks;
  };
  auto awaitHostError = [&]() -> asio::awaitable<void> {
    say("file: stalled after %lld chunks", static_cast<long long>(*misbehaviour.stallAfterChunks));
    const auto reply = co_await nextReply(header.transferID, kStallWaitSeconds);
    if (!reply) {
      say("file: no answer within %.0f s of silence", kStallWaitSeconds);
    } else if (const auto* error = reply->get<FileTransferErrorMessage>()) {
      sayError(*error);
    } else {
      sayUnexpected(*reply, "to the silence");
    }
  };

  std::ifstream in(file.path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.path.string());
  // A window of 0 would let no chunk out and lead straight to the completion, so it counts as 1.
  const std::size_t window = std::max<std::size_t>(window_, 1);
  const auto firstChunkAt = Clock::now();
  // index is the next chunk to send and offset the file position it starts at. unanswered counts
  // chunks sent but not yet acknowledged.
  std::int64_t index = 0, offset = 0, unanswered = 0;
  bool atEnd = false;
  for (;;) {
    // Keep the window full; the host answers the chunks in the order they were sent.
    while (!atEnd && static_cast<std::size_t>(unanswered) < window && !stalled(index)) {
      Bytes data(chunkSize);
      in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(chunkSize));
      if (in.bad()) throw std::runtime_error("cannot read " + file.path.string());
      const std::int64_t length = in.gcount();
      // A short last chunk is still sent; only the read after it returns nothing. An empty file
      // gets here at once and goes on to the completion without chunks.
      if (length == 0) {
        atEnd = true;
        break;
      }
      data.resize(static_cast<std::size_t>(length));
      if (rate_) {
        // Due times count from the first chunk, not from the previous one, so one late chunk does
        // not push back the rest. At 65536 bytes per second, chunks of 32768 fall due at 0, 0.5
        // and 1 s.
        const auto due = firstChunkAt + durationFromSeconds(static_cast<double>(offset) / *rate_);
        if (const auto now = Clock::now(); now < due) co_await timers_.sleep(due - now);
      }

      FileTransferChunkMessage chunk = header.stamp(FileTransferChunkMessage{});
      chunk.chunkIndex = index;
      chunk.totalChunks = totalChunks;
      chunk.byteOffset = offset;
      // The digest has to be taken before data is moved into the record below.
      chunk.chunkChecksum = hexDigest(crypto::sha256(data));
      // Swapping one hex digit keeps the checksum well formed but certainly different. An unset
      // badChunkChecksum never equals an index.
      if (misbehaviour.badChunkChecksum == index)
        chunk.chunkChecksum[0] = chunk.chunkChecksum[0] == '0' ? '1' : '0';
      chunk.data = std::move(data);
      transmit(FileTransferMessage::chunk(std::move(chunk)));
      if (index == 0 && firstChunkSent) firstChunkSent();
      offset += length;
      ++index;
      ++unanswered;
    }
    // Reached with nothing outstanding only at the end of the file or at the stall limit, so
    // answers still due are collected before leaving the loop.
    if (unanswered == 0) break;

    const auto reply = co_await nextReply(header.transferID, kReplySeconds);
    if (!reply) {
      // Names the oldest chunk without an answer: with 10 sent and 4 unanswered that is chunk 6.
      say("file: no answer to chunk %lld", static_cast<long long>(index - unanswered));
      co_return finish();
    }
    if (const auto* error = reply->get<FileTransferErrorMessage>()) {
      sayError(*error);
      co_return finish();
    }
    const auto* progress = reply->get<FileTransferProgressMessage>();
    if (!progress) {
      sayUnexpected(*reply, "to a chunk");
      co_return finish();
    }
    // The host's own running total, so after a failure it tells how much arrived rather than how
    // much was sent.
    outcome.bytes = progress->bytesReceived;
    --unanswered;
  }
  // The loop ends the same way for a stall and for the end of the file, hence the second test. A
  // limit above the number of chunks in the file never takes effect, and the completion goes out.
  if (stalled(index)) {
    co_await awaitHostError();
    co_return finish();
  }

  FileTransferCompleteMessage complete = header.stamp(FileTransferCompleteMessage{});
  complete.totalChunks = totalChunks;
  // The bytes actually read, which differ from the announced size when offerSize is set.
  complete.totalBytes = offset;
  transmit(FileTransferMessage::complete(complete));
  const auto reply = co_await nextReply(header.transferID, kReplySeconds);
  if (!reply) {
    say("file: no answer to the completion");
  } else if (const auto* done = reply->get<FileTransferCompleteMessage>()) {
    say("file: saved (%lld bytes) to %s", static_cast<long long>(done->totalBytes),
        done->destinationDescription.value_or("").c_str());
    outcome.saved = true;
  } else if (const auto* error = reply->get<FileTransferErrorMessage>()) {
    sayError(*error);
  } else {
    sayUnexpected(*reply, "to the completion");
  }
  co_return finish();
}

// Waits for the next readable record of this transfer. The time limit covers the whole search, so
// skipped messages do not extend it. Running out of time gives an empty result; an ended channel
// throws a runtime_error, which the handler at the end does not catch.
asio::awaitable<std::optional<FileTransferMessage>> FileSender::nextReply(const Uuid& transferID,
                                                                          double seconds) {
  auto next = [&]() -> asio::awaitable<FileTransferMessage> {
    for (;;) {
      auto item = co_await replies_.next();
      if (!item) throw std::runtime_error("the control channel ended during a file transfer");
      if (item->envelope.kind != DataChannelMessageKind::fileTransfer) continue;
      FileTransferMessage message;
      try {
        message = item->envelope.decodeFileTransfer();
      } catch (const std::exception& e) {
        say("file: unreadable answer: %s", e.what());
        continue;
      }
      const Uuid id =
          std::visit([](const auto& record) { return record.transferID; }, message.payload);
      // A late answer to an earlier transfer carries another ID and is dropped here.
      if (id == transferID) co_return message;
    }
  };
  try {
    co_return co_await withTimeout(timers_, seconds, next);
  } catch (const QuellbrookError&) {
    co_return std::nullopt;
  }
}

}  // namespace norvane::loopback
