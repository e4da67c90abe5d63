#pragma once

#include <optional>
#include <string>

#include "json/json.h"
#include "shared_models/display_models.h"
#include "shared_models/display_stream_configuration.h"

namespace norvane {

// How the stream a client receives is configured ("displayConfigurationChanged", host to
// client); sent with a display-layout message whenever a session's display state is published.
struct DisplayConfigurationChangedMessage {
  Uuid sessionID;
  DisplayStreamConfiguration configuration;
  std::optional<DisplayLayout> layout;
  std::optional<std::string> reason;  // the sender's own short text; absent differs from ""
  Date changedAt;

  bool operator==(const DisplayConfigurationChangedMessage&) const = default;
};

NORVANE_JSON_RECORD(DisplayConfigurationChangedMessage, sessionID, configuration, layout, reason,
                    changedAt)

}  // namespace norvane
