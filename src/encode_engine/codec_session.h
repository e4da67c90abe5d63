#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture_engine/video_frame.h"
#include "encode_engine/encoder_configuration.h"
#include "json/bytes.h"

namespace norvane {

// One compressed packet as the codec library gives it: Annex B NAL units.
struct CodecPacket {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool isKeyframe = false;
  std::int64_t pts = 0;  // the value given to submit()
};

// The platform compression session behind the encoder. Calls on one session are serialised by
// the session itself, so stop and submit may come from different threads.
class CodecSession {
 public:
  // status 0 with a packet, or a failure status with none (the output callback's two shapes).
  using OutputHandler = std::function<void(int status, const CodecPacket* packet)>;

  virtual ~CodecSession() = default;

  // Takes one frame; outputs already available are handed to `output` before returning.
  // A non-zero result means the frame was not accepted.
  virtual int submit(const CapturedFrame& frame, bool forceKeyframe, std::int64_t pts,
                     const OutputHandler& output) = 0;
  // Emits what the session holds. With endOfStream every held frame comes out and the session
  // takes no more frames afterwards (used when it is torn down).
  virtual void completeFrames(const OutputHandler& output, bool endOfStream) = 0;
  // New average bitrate (and VBV) for the running session.
  virtual void setAverageBitrate(int bitsPerSecond) = 0;
  // Parameter sets of the stream's global header in Annex B form, when the codec keeps them there.
  virtual Bytes globalParameterSets() const = 0;
  // The library encoder in use ("libx264", "h264_vaapi", …).
  virtual std::string encoderName() const = 0;
};

// Builds sessions; fails with a platform status and a readable reason.
class CodecSessionFactory {
 public:
  struct Result {
    std::unique_ptr<CodecSession> session;
    int status = 0;
    std::string reason;
  };
  virtual ~CodecSessionFactory() = default;
  virtual Result create(const EncoderConfiguration& configuration) = 0;
};

}  // namespace norvane
