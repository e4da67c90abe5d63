/*
 * Codes an audio packet message as JSON, reads it back and hashes it. Both directions use the same
 * six keys, so a renamed key must change in both. Values are passed on as read, with no range
 * check on rate or channel count.
 */
#include "shared_protocol/audio_messages.h"

namespace norvane {

json::Node JsonCodec<AudioFrameMessage>::encode(const AudioFrameMessage& v) {
  return json::ObjectWriter()
      .field("frameID", v.frameID())
      .field("sampleTime", v.sampleTime())
      .field("audioData", v.audioData())
      .field("sampleRate", v.sampleRate())
      .field("channelCount", v.channelCount())
      .field("codec", v.codec())
      .finish();
}

AudioFrameMessage JsonCodec<AudioFrameMessage>::decode(const json::ValueReader& r) {
  r.object();
  auto frameID = r.field<std::uint64_t>("frameID");
  auto sampleTime = r.field<double>("sampleTime");
  auto audioData = r.field<Bytes>("audioData");
  auto sampleRate = r.field<double>("sampleRate");
  auto channelCount = r.field<std::int64_t>("channelCount");
  auto codec = r.field<std::string>("codec");
  // The locals fix the order in which fields are read, which constructor arguments would leave
  // open.
  return AudioFrameMessage(frameID, sampleTime, std::move(audioData), sampleRate, channelCount,
                           std::move(codec));
}

std::size_t hashValue(const AudioFrameMessage& v) noexcept {
  // Takes in the same fields that equality compares; a new field belongs in both.
  return hashFields(v.frameID(), v.sampleTime(), v.audioData(), v.sampleRate(), v.channelCount(),
                    v.codec());
}

}  // namespace norvane
