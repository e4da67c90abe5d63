#pragma once

// A guard for library calls that report misuse by throwing instead of returning an error. On
// Linux the thrown objects are C++ exceptions: what the guard catches is std::exception and its
// subclasses; any other thrown value (and the unwinding of a cancelled thread) passes through
// untouched. The guarded audio start is the viewer's playback node, an interface here because
// the host has no audio output of its own.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace norvane {

// An error value as the viewer's platform layer hands it around: a domain, a code, the text a
// user reads, and further named details.
struct PlatformError {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;
  std::map<std::string, std::string> userInfo;

  bool operator==(const PlatformError&) const = default;
};

// Carries a PlatformError through a throw; what() is its description.
class PlatformErrorException : public std::runtime_error {
 public:
  explicit PlatformErrorException(PlatformError error)
      : std::runtime_error(error.localizedDescription), error_(std::move(error)) {}
  const PlatformError& error() const { return error_; }

 private:
  PlatformError error_;
};

// A playback node the viewer starts. play() may throw when the node is misused (no output
// device, an unconnected graph).
class AudioPlayerNode {
 public:
  virtual ~AudioPlayerNode() = default;
  virtual void play() = 0;
};

// A node that can also report a failed start as a value: false with the error in the slot
// (when one is given), or false leaving the slot empty.
class ErrorReportingAudioPlayerNode : public AudioPlayerNode {
 public:
  virtual bool playAndReturnError(std::optional<PlatformError>* error) = 0;
};

// The errors the guard makes itself.
struct AudioPlayerNodeErrors {
  AudioPlayerNodeErrors() = delete;
  static constexpr const char* domain = "QBAudioPlayerNode";
  static constexpr std::int64_t missingNode = 1;  // "AVAudioPlayerNode is nil"
  static constexpr std::int64_t startThrew = 2;   // the exception's text
  static constexpr std::int64_t startFailed = 3;  // "AVAudioPlayerNode failed to start"
  static constexpr const char* exceptionNameKey = "exception.name";
};

// Runs `block` inside a handler for std::exception. True when it ran to its end; otherwise
// false, with the exception stored in `caught` when a slot is given. The block is not kept.
bool QBExecuteIgnoringExceptions(const std::function<void()>& block, std::exception_ptr* caught);

// Starts `node` inside a handler for std::exception: through playAndReturnError when the node
// offers it, otherwise play(). False on failure, with the error in `error` when a slot is
// given: code 1 for no node, code 2 when the start threw (the exception's text, its type under
// "exception.name"), or the node's own error.
bool QBAudioPlayerNodeStart(AudioPlayerNode* node, std::optional<PlatformError>* error);

struct PlatformExceptionCatcher {
  PlatformExceptionCatcher() = delete;

  // Runs `block` now on the calling thread; the exception it threw, or none when it ran to its
  // end.
  static std::exception_ptr execute(const std::function<void()>& block);
  // Starts playback; throws PlatformErrorException with the node's own error, or with one of
  // AudioPlayerNodeErrors (code 3 when the start failed without saying why).
  static void startAudioPlayerNode(AudioPlayerNode* node);
};

}  // namespace norvane
