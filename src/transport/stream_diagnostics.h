#pragma once

// Snapshot of the video stream's counters and times.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace norvane {

enum class VideoReceivingState { idle, waitingForFirstFrame, receiving, stalled };
NORVANE_STRING_ENUM(VideoReceivingState, idle, waitingForFirstFrame, receiving, stalled)

struct StreamDiagnostics {
  std::uint64_t framesSent = 0;
  std::uint64_t framesReceived = 0;
  std::uint64_t keyframesReceived = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  std::optional<Date> firstFrameReceivedAt;
  std::optional<Date> lastFrameReceivedAt;
  std::optional<Date> lastFrameSentAt;
  VideoReceivingState receivingState = VideoReceivingState::idle;
  std::int64_t restartCount = 0;

  bool operator==(const StreamDiagnostics&) const = default;

  // True while receiving when the latest frame arrived more than threshold seconds ago.
  bool isStalled(double threshold) const { return isStalled(threshold, Date::now()); }
  bool isStalled(double threshold, Date now) const;

  // "Sent: n · Recv: n · State: s", plus " · First: <local time>" once a frame has arrived.
  std::string summaryText() const;
};

NORVANE_JSON_RECORD(StreamDiagnostics, framesSent, framesReceived, keyframesReceived, bytesSent,
                    bytesReceived, firstFrameReceivedAt, lastFrameReceivedAt, lastFrameSentAt,
                    receivingState, restartCount)

}  // namespace norvane
