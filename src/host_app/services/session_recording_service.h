#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "async/observable.h"
#include "capture_engine/video_frame.h"

namespace norvane {

struct RecordingState {
  enum class Kind { idle, recording, finished, failed };
  Kind kind = Kind::idle;
  std::filesystem::path file;  // recording, finished
  std::string message;         // failed
  bool operator==(const RecordingState&) const = default;
};

enum class RecordingError { notStarted, cannotAddInput };

std::string recordingErrorDescription(RecordingError error);

// Writes the primary display's captured frames into an H.264 MP4 file (libx264, fragmented so the
// file is readable at any moment, since a recording is never finished). Nothing in the host makes
// it active, so the capture thread's cost per frame is one lock and one flag read; no frame data
// is touched and no file exists until a recording is published.
class SessionRecordingService : public std::enable_shared_from_this<SessionRecordingService> {
 public:
  static std::shared_ptr<SessionRecordingService> create(asio::any_io_executor main);
  // Flushes the encoder and writes the trailer of a writer it opened (the file stays a valid MP4).
  ~SessionRecordingService();

  SessionRecordingService(const SessionRecordingService&) = delete;
  SessionRecordingService& operator=(const SessionRecordingService&) = delete;

  // Capture thread. The first frame after a recording is published creates the file (0600, never
  // replacing an existing path) and fixes the size; frames of another size are dropped. A failure
  // is published as `failed` once the lock is released, and every later frame is ignored.
  void append(const CapturedFrame& frame);

  // Changes on `main` only.
  Observable<RecordingState>& state() { return state_; }

  // Test seams: the host never starts a recording.
  void setOutputFile(std::optional<std::filesystem::path> file);
  // Sets the active flag at once (the capture thread sees it on its next frame) and the
  // Observable in a task on `main` that holds the service weakly.
  void publish(RecordingState state);

 private:
  struct Writer;

  explicit SessionRecordingService(asio::any_io_executor main);

  // Lock held. Gives the failure's text, or nothing when a writer was built.
  std::optional<std::string> configureWriterLocked(const VideoFrame& frame);

  asio::any_io_executor main_;
  Observable<RecordingState> state_;
  // Not re-entrant: publish() takes it, so append() publishes only after releasing it.
  std::mutex mutex_;
  std::optional<std::filesystem::path> outputFile_;
  std::unique_ptr<Writer> writer_;
  std::optional<MediaTime> startedAt_;
  // True exactly while the last published state is `recording`; the only thing an idle frame reads.
  bool isRecordingActive_ = false;
};

}  // namespace norvane
