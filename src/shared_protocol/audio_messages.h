#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"

namespace norvane {

// One encoded packet of the host's system audio ("audioFrame", host to client). Fixed once built.
class AudioFrameMessage {
 public:
  AudioFrameMessage(std::uint64_t frameID, double sampleTime, Bytes audioData, double sampleRate,
                    std::int64_t channelCount, std::string codec)
      : frameID_(frameID),
        sampleTime_(sampleTime),
        audioData_(std::move(audioData)),
        sampleRate_(sampleRate),
        channelCount_(channelCount),
        codec_(std::move(codec)) {}

  // Counts from 0 each time the pipeline is armed for a session.
  std::uint64_t frameID() const { return frameID_; }
  // Seconds on the sender's media clock of the buffer the packet was encoded from.
  double sampleTime() const { return sampleTime_; }
  const Bytes& audioData() const { return audioData_; }
  double sampleRate() const { return sampleRate_; }
  std::int64_t channelCount() const { return channelCount_; }
  // "opus" or "aac".
  const std::string& codec() const { return codec_; }

  bool operator==(const AudioFrameMessage&) const = default;

 private:
  std::uint64_t frameID_;
  double sampleTime_;
  Bytes audioData_;
  double sampleRate_;
  std::int64_t channelCount_;
  std::string codec_;
};

template <>
struct JsonCodec<AudioFrameMessage> {
  static json::Node encode(const AudioFrameMessage& v);
  static AudioFrameMessage decode(const json::ValueReader& r);
};

std::size_t hashValue(const AudioFrameMessage& v) noexcept;

}  // namespace norvane
