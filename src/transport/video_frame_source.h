#pragma once

// What can be attached as the peer session manager's video source.

#include <memory>
#include <optional>
#include <string>

#include "async/broadcaster.h"
#include "transport/video_frame_data.h"

namespace norvane {

// Frames travel as shared immutable values so that several subscribers share one copy of the
// bytes.
using SharedVideoFrame = std::shared_ptr<const VideoFrameData>;
using VideoFrameStream = Broadcaster<SharedVideoFrame>::Subscription;

class VideoFrameSource {
 public:
  virtual ~VideoFrameSource() = default;
  // The source's name, used in log lines.
  virtual std::string sourceID() const = 0;
  // Whether the source currently produces frames; the manager does not read it.
  virtual bool isActive() const = 0;
  // The frames the manager pulls and sends; none for a source that hands its frames over itself.
  virtual std::optional<VideoFrameStream> openFrameStream() { return std::nullopt; }
};

class VideoFrameProducer : public VideoFrameSource {
 public:
  // A new bounded stream per call; its end ends the manager's pulling.
  virtual VideoFrameStream videoFrames() = 0;
  std::optional<VideoFrameStream> openFrameStream() final { return videoFrames(); }
};

}  // namespace norvane
