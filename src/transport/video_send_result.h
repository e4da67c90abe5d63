#pragma once

#include "json/json.h"

namespace norvane {

// What became of one video frame handed to the session, so its owner knows its next move without
// an exception per refused frame.
enum class VideoSendResult {
  sent,
  // No open video channel, or the connection went away while the frame was being sent.
  channelClosed,
  // The connection has not authenticated: no media yet.
  notPromoted,
  // Too many bytes wait in the video channel; a delta frame is dropped, a keyframe never is.
  backpressure,
  // A delta frame of a display that has not sent a keyframe since the connection was promoted:
  // its owner should ask its encoder for one.
  awaitingKeyframe,
  // The frame cannot be cut into packets.
  tooLarge,
};

NORVANE_STRING_ENUM(VideoSendResult, sent, channelClosed, notPromoted, backpressure,
                    awaitingKeyframe, tooLarge)

}  // namespace norvane
