/*
 * Renders readiness as one line of text: the data channel's state name, then attached or none for
 * each track.
 */
#include "transport/media_channel_readiness.h"

namespace norvane {

std::string MediaChannelReadiness::summaryText() const {
  const std::string separator = " \u00B7 ";
  return "DC: " + std::string(rawValue(dataChannelState)) + separator +
         "Video: " + (videoTrackAttached ? "attached" : "none") + separator +
         "Audio: " + (audioTrackAttached ? "attached" : "none");
}

}  // namespace norvane
