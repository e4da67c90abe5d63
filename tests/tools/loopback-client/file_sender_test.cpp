// The loopback client's file sender against a scripted host: what goes on the wire for a whole
// transfer and for each way of breaking it on purpose. The whole-file checksum is checked against
// sha256sum, which shares no code with the sender.

#include "file_sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "async/broadcaster.h"
#include "crypto/crypto.h"
#include "json/base64.h"

namespace norvane::loopback {
namespace {

std::string hexSha256(const Bytes& data) {
  const auto digest = crypto::sha256(data);
  return hexEncode(digest.data(), digest.size());
}

std::string sha256sum(const std::filesystem::path& path) {
  // sha256sum prints 64 hex digits followed by the file name, so reading at most 64 bytes keeps
  // just the digest. The string then shrinks to what was really read: a command that prints
  // nothing gives an empty string, which matches no checksum.
  std::string out(64, '\0');
  FILE* pipe = popen(("sha256sum '" + path.string() + "'").c_str(), "r");
  if (!pipe) return {};
  out.resize(fread(out.data(), 1, out.size(), pipe));
  pclose(pipe);
  return out;
}

// Answers as a host does and keeps every message the sender sent.
class ScriptedHost {
 public:
  // A default script accepts the offer, takes chunks of up to 32768 bytes and never times out.
  struct Script {
    std::optional<std::string> rejectReason;
    std::int64_t maxChunkSize = 32768;
    // Reports the silence time-out once this many chunks were taken.
    std::optional<std::int64_t> timeOutAfterChunks;
  };

  explicit ScriptedHost(Script script) : script_(std::move(script)) {}

  EventStream<ReceivedDataMessage> subscribe() { return replies_.subscribe(); }

  // Runs inside the sender's own call to its output function. The message is stored before it is
  // answered, so one that gets a reject or an error still counts as sent.
  void receive(const DataChannelEnvelope& envelope) {
    ASSERT_EQ(envelope.kind, DataChannelMessageKind::fileTransfer);
    sent.push_back(envelope.decodeFileTransfer());
    const auto& message = sent.back();
    if (const auto* offer = message.get<FileTransferOfferMessage>()) {
      if (script_.rejectReason) {
        FileTransferRejectMessage reject;
        reject.transferID = offer->transferID;
        reject.reason = *script_.rejectReason;
        answer(FileTransferMessage::reject(reject));
        return;
      }
      // This may name a smaller chunk size than the offer was counted in: with 1000, a 2500-byte
      // file arrives as 1000, 1000 and 500.
      FileTransferAcceptMessage accept;
      accept.transferID = offer->transferID;
      accept.sanitizedFileName = offer->sanitizedFileName;
      accept.destinationDescription = "Downloads/Norvane Transfers";
      accept.maxChunkSize = script_.maxChunkSize;
      answer(FileTransferMessage::accept(accept));
    } else if (const auto* chunk = message.get<FileTransferChunkMessage>()) {
      FileTransferErrorMessage error;
      error.transferID = chunk->transferID;
      // A bad chunk gets an error in place of progress and adds nothing to the counters. Chunks
      // already in flight behind it are still answered as usual.
      if (hexSha256(chunk->data) != chunk->chunkChecksum) {
        error.errorCode = "bad_chunk_checksum";
        answer(FileTransferMessage::error(error));
        return;
      }
      ++chunksTaken_;
      bytesTaken_ += static_cast<std::int64_t>(chunk->data.size());
      FileTransferProgressMessage progress;
      progress.transferID = chunk->transferID;
      // The total so far, not this chunk's size: a 70000-byte file is answered with 32768, 65536
      // and 70000.
      progress.bytesReceived = bytesTaken_;
      answer(FileTransferMessage::progress(progress));
      // An empty optional equals no count, so the default script never gets here. The count passes
      // the scripted value once, so the error is sent once, after that chunk's progress.
      if (script_.timeOutAfterChunks == chunksTaken_) {
        error.errorCode = "transfer_timeout";
        answer(FileTransferMessage::error(error));
      }
    } else if (const auto* complete = message.get<FileTransferCompleteMessage>()) {
      // Echoes the sender's message without comparing sizes, which is why a transfer announced as
      // 100 bytes but carrying 70000 still ends as saved.
      FileTransferCompleteMessage done = *complete;
      done.destinationDescription = "Downloads/Norvane Transfers";
      answer(FileTransferMessage::complete(done));
    }
  }

  std::vector<FileTransferMessage> sent;

 private:
  void answer(const FileTransferMessage& message) {
    replies_.send({DataChannelEnvelope::fileTransfer(message, Uuid()), 0});
  }

  Script script_;
  Broadcaster<ReceivedDataMessage> replies_;
  std::int64_t chunksTaken_ = 0, bytesTaken_ = 0;
};

class FileSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run at the same time out of each
    // other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("norvane-file-sender-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Seeded with the size, so a given size has the same bytes in every run. Each call replaces both
  // the file and content_, so the checks on one transfer must finish before the next file is made.
  std::filesystem::path makeFile(std::size_t size) {
    const auto path = folder_ / "source.bin";
    std::mt19937 random(static_cast<unsigned>(size));
    content_.assign(size, 0);
    for (auto& byte : content_) byte = static_cast<std::uint8_t>(random());
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(content_.data()),
               static_cast<std::streamsize>(content_.size()));
    return path;
  }

  // Drives one transfer to its end on this thread. The context, timers and replies are locals that
  // the coroutine uses, and run() returns once no work is left; get() then hands over the outcome
  // or rethrows what the coroutine threw.
  FileSendOutcome send(ScriptedHost& host, const FileToSend& file,
                       const FileSendMisbehaviour& misbehaviour, std::size_t window) {
    asio::io_context context;
    SteadyTimerSource timers(context.get_executor());
    // Subscribed before the sender starts, because the host answers the offer from within the call
    // that delivers it.
    auto replies = host.subscribe();
    FileSender sender([&](const DataChannelEnvelope& envelope) { host.receive(envelope); }, replies,
                      timers, session_, device_, window);
    auto done = asio::co_spawn(context, sender.send(file, misbehaviour), asio::use_future);
    context.run();
    return done.get();
  }

  std::filesystem::path folder_;
  Bytes content_;
  const Uuid session_ = Uuid::random(), device_ = Uuid::random();
};

TEST_F(FileSenderTest, SendsTheFileAsOrderedCheckedChunksAndBreaksItOnlyWhereAsked) {
  struct Case {
    const char* name;
    std::size_t fileSize;
    ScriptedHost::Script script;
    FileSendMisbehaviour misbehaviour;
    // Includes a chunk sent with a wrong checksum, since the host still receives it.
    std::vector<std::size_t> chunkSizes;  // as sent
    // Whether the sender sends its completion message; the next field is what its outcome reports.
    bool completes;
    bool saved;
    // With 1, each chunk waits for the answer to the one before: a bad chunk 1, counted from 0,
    // ends the transfer after two chunks.
    std::size_t window = 1;
  };
  constexpr std::size_t k = 32768;
  // 70000 is 2 * 32768 + 4464, and 200000 is 6 * 32768 + 3392. An exact multiple adds no empty
  // last chunk, and an empty file goes straight from offer to completion. A stall is paired with a
  // host time-out at the same count, and it holds back the completion even when every byte was
  // sent.
  const Case cases[] = {
      {"whole file", 70000, {}, {}, {32768, 32768, 4464}, true, true},
      {"exact multiple of the chunk size", 65536, {}, {}, {32768, 32768}, true, true},
      {"the host's smaller chunk size",
       2500,
       {.maxChunkSize = 1000},
       {},
       {1000, 1000, 500},
       true,
       true},
      {"empty file", 0, {}, {}, {}, true, true},
      {"rejected", 70000, {.rejectReason = "File too large for this Mac."}, {}, {}, false, false},
      {"bad checksum on chunk 1", 70000, {}, {.badChunkChecksum = 1}, {32768, 32768}, false, false},
      {"stall after one chunk",
       70000,
       {.timeOutAfterChunks = 1},
       {.stallAfterChunks = 1},
       {32768},
       false,
       false},
      {"stall after the last chunk",
       2500,
       {.timeOutAfterChunks = 1},
       {.stallAfterChunks = 1},
       {2500},
       false,
       false},
      {"another size announced", 70000, {}, {.offerSize = 100}, {32768, 32768, 4464}, true, true},
      {"a window of 4", 200000, {}, {}, {k, k, k, k, k, k, 3392}, true, true, 4},
      {"a window wider than the file", 70000, {}, {}, {k, k, 4464}, true, true, 32},
      // Each of the two answers before the error frees a place: four in flight, then two more.
      {"bad checksum in the middle of a window of 4",
       300000,
       {},
       {.badChunkChecksum = 2},
       {k, k, k, k, k, k},
       false,
       false,
       4},
      // The answers still in flight are read before the host's silence error.
      {"stall within a window",
       300000,
       {.timeOutAfterChunks = 3},
       {.stallAfterChunks = 3},
       {k, k, k},
       false,
       false,
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(c.script);
    const FileToSend file{makeFile(c.fileSize), "my notes.txt"};
    const auto outcome = send(host, file, c.misbehaviour, c.window);
    EXPECT_EQ(outcome.name, "my notes.txt");
    EXPECT_EQ(outcome.saved, c.saved);

    ASSERT_FALSE(host.sent.empty());
    const auto* offer = host.sent.front().get<FileTransferOfferMessage>();
    ASSERT_NE(offer, nullptr);
    // Only the announced size is altered; the checksum and the chunks still cover the real file.
    // The chunk count rounds up: 70000 gives 3, 100 gives 1 and 0 gives 0.
    const auto announced = c.misbehaviour.offerSize.value_or(static_cast<std::int64_t>(c.fileSize));
    EXPECT_EQ(offer->sessionID, session_);
    EXPECT_EQ(offer->senderDeviceID, device_);
    EXPECT_EQ(offer->fileName, "my notes.txt");
    EXPECT_EQ(offer->sanitizedFileName, "my notes.txt");
    EXPECT_EQ(offer->fileSize, announced);
    EXPECT_EQ(offer->checksum, sha256sum(file.path));
    // Announced before the host names its chunk size, so always counted in 32768-byte chunks.
    EXPECT_EQ(offer->totalChunks, (announced + 32767) / 32768);

    // These advance with each chunk, so a gap, a repeat or a swap shows up as a wrong index or
    // offset.
    std::int64_t offset = 0;
    std::size_t chunks = 0;
    bool completed = false;
    for (std::size_t i = 1; i < host.sent.size(); ++i) {
      const auto& message = host.sent[i];
      std::visit(
          [&](const auto& record) {
            // Instantiated for every payload type, so each of them must have these fields. The
            // size here is the announced one.
            EXPECT_EQ(record.transferID, offer->transferID);
            EXPECT_EQ(record.sessionID, session_);
            EXPECT_EQ(record.senderDeviceID, device_);
            EXPECT_EQ(record.fileSize, offer->fileSize);
            EXPECT_EQ(record.checksum, offer->checksum);
          },
          message.payload);
      if (const auto* chunk = message.get<FileTransferChunkMessage>()) {
        ASSERT_FALSE(completed);
        // Keeps the index into chunkSizes in range when too many chunks are sent; too few are
        // caught after the loop.
        ASSERT_LT(chunks, c.chunkSizes.size());
        EXPECT_EQ(chunk->chunkIndex, static_cast<std::int64_t>(chunks));
        EXPECT_EQ(chunk->byteOffset, offset);
        // Repeats the offer's count even when the host's chunk size changes the real one: 2500
        // bytes in chunks of 1000 make three chunks, each saying 1.
        EXPECT_EQ(chunk->totalChunks, offer->totalChunks);
        // Asserted before the bytes are compared, so that the comparison stays within content_.
        ASSERT_EQ(chunk->data.size(), c.chunkSizes[chunks]);
        EXPECT_TRUE(std::equal(chunk->data.begin(), chunk->data.end(), content_.begin() + offset));
        // The checksum must match for every chunk but the one broken on purpose, whose data is
        // intact. With no such chunk the optional is empty and differs from every index, so all
        // must match.
        EXPECT_EQ(hexSha256(chunk->data) == chunk->chunkChecksum,
                  c.misbehaviour.badChunkChecksum != static_cast<std::int64_t>(chunks));
        offset += static_cast<std::int64_t>(chunk->data.size());
        ++chunks;
      } else if (const auto* complete = message.get<FileTransferCompleteMessage>()) {
        completed = true;
        // The true size, unlike the offer's: 70000 where 100 was announced.
        EXPECT_EQ(complete->totalBytes, static_cast<std::int64_t>(c.fileSize));
        EXPECT_EQ(complete->totalChunks, offer->totalChunks);
      } else {
        ADD_FAILURE() << "unexpected " << rawValue(message.kind());
      }
    }
    EXPECT_EQ(chunks, c.chunkSizes.size());
    EXPECT_EQ(completed, c.completes);
    if (c.saved) {
      EXPECT_EQ(outcome.bytes, static_cast<std::int64_t>(c.fileSize));
    }
  }
}

}  // namespace
}  // namespace norvane::loopback
