#pragma once

// Summary of which media paths of a session are usable.

#include <string>

#include "json/json.h"
#include "transport/peer_connection_types.h"

namespace norvane {

struct MediaChannelReadiness {
  DataChannelState dataChannelState = DataChannelState::closed;
  bool videoTrackAttached = false;
  bool audioTrackAttached = false;

  bool isDataChannelReady() const { return dataChannelState == DataChannelState::open; }
  bool isVideoReady() const { return videoTrackAttached; }
  // "DC: open · Video: attached · Audio: none"
  std::string summaryText() const;

  bool operator==(const MediaChannelReadiness&) const = default;
};

inline std::size_t hashValue(const MediaChannelReadiness& v) noexcept {
  return hashFields(v.dataChannelState, v.videoTrackAttached, v.audioTrackAttached);
}

}  // namespace norvane
