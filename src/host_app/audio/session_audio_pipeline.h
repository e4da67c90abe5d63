#pragma once

#include <functional>

#include "capture_engine/capture_engine_protocol.h"
#include "json/uuid.h"
#include "transport/data_channel_envelope.h"

namespace norvane {

// System audio for a session as the session coordinator drives it: the capture engine's audio
// receiver, which puts each audio envelope on the control channel through `send` while active.
class SessionAudioPipeline : public CaptureAudioReceiver {
 public:
  // Hands one envelope to the session; may throw, which drops only that envelope.
  using SendEnvelope = std::function<void(const DataChannelEnvelope&)>;
  // Starts a session's audio; returns at once.
  virtual void activate(const Uuid& sessionID, bool preferOpus, SendEnvelope send) = 0;
  // Ends it; harmless when not active.
  virtual void deactivate() = 0;
};

}  // namespace norvane
