/*
 * Wraps libopus encoder and decoder handles in owning objects that are built only for a supported
 * format. The encoder cuts a stream of interleaved floats of any length into 20 ms frames and
 * keeps the remainder between calls; the decoder turns one packet at a time back into interleaved
 * floats. Both handles carry codec state from packet to packet, so each object serves one stream,
 * in order.
 */
#include "shared_protocol/opus_audio_codec.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <limits>

extern "C" int copus_encoder_set_bitrate(OpusEncoder* encoder, std::int32_t bitrate) {
  return opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
}

namespace norvane {

const std::set<std::int64_t>& OpusAudioCodec::supportedSampleRates() {
  static const std::set<std::int64_t> rates{8000, 12000, 16000, 24000, 48000};
  return rates;
}

bool OpusAudioCodec::supports(std::int64_t sampleRate, std::int64_t channelCount) {
  return supportedSampleRates().contains(sampleRate) && (channelCount == 1 || channelCount == 2);
}

std::unique_ptr<OpusAudioEncoder> OpusAudioEncoder::create(std::int64_t sampleRate,
                                                           std::int64_t channelCount,
                                                           std::int64_t bitrate) {
  // Checked before the casts below, so only small known values are narrowed.
  if (!OpusAudioCodec::supports(sampleRate, channelCount)) return nullptr;
  int error = OPUS_OK;
  OpusEncoder* handle =
      opus_encoder_create(static_cast<opus_int32>(sampleRate), static_cast<int>(channelCount),
                          OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  if (!handle || error != OPUS_OK) {
    if (handle) opus_encoder_destroy(handle);
    return nullptr;
  }
  // A fiftieth of a second is 20 ms: 48000 Hz gives 960 samples per channel, 8000 Hz gives 160.
  std::unique_ptr<OpusAudioEncoder> encoder(new OpusAudioEncoder(
      handle, static_cast<int>(channelCount), static_cast<int>(sampleRate / 50)));
  // Clamped while still 64 bits wide, because the narrowing cast below would otherwise change a
  // larger value.
  const std::int64_t effective =
      bitrate >= 1 ? std::min<std::int64_t>(bitrate, std::numeric_limits<std::int32_t>::max())
                   : (channelCount == 1 ? kDefaultMonoBitrate : kDefaultStereoBitrate);
  copus_encoder_set_bitrate(handle, static_cast<std::int32_t>(effective));
  return encoder;
}

OpusAudioEncoder::OpusAudioEncoder(OpusEncoder* encoder, int channels, int frameSize)
    : encoder_(encoder), channels_(channels), frameSize_(frameSize) {}

OpusAudioEncoder::~OpusAudioEncoder() {
  opus_encoder_destroy(encoder_);
}

std::int32_t OpusAudioEncoder::bitrate() const {
  opus_int32 value = 0;
  opus_encoder_ctl(encoder_, OPUS_GET_BITRATE(&value));
  return value;
}

std::vector<Bytes> OpusAudioEncoder::encode(std::span<const float> samples) {
  std::vector<Bytes> packets;
  // Counts floats across all channels, while libopus takes frameSize_ per channel: 48 kHz stereo
  // has 960 * 2 = 1920.
  const std::size_t frameLength =
      static_cast<std::size_t>(frameSize_) * static_cast<std::size_t>(channels_);
  std::array<unsigned char, kMaxPacketBytes> buffer;
  auto encodeFrame = [&](const float* frame) {
    const int length =
        opus_encode_float(encoder_, frame, frameSize_, buffer.data(), kMaxPacketBytes);
    if (length >= 1) packets.emplace_back(buffer.begin(), buffer.begin() + length);
  };
  // Whole frames are encoded straight from the input; only a frame split across calls is copied.
  if (!pending_.empty()) {
    // pending_ is always shorter than a frame between calls, so the subtraction cannot wrap. With
    // a frame of 1920, 500 floats pending and 2000 arriving, 1420 complete the frame and 580 are
    // left for the loop below.
    const std::size_t take = std::min(frameLength - pending_.size(), samples.size());
    pending_.insert(pending_.end(), samples.begin(),
                    samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    // Still short of a frame means the input was used up, so nothing is left to store.
    if (pending_.size() < frameLength) return packets;
    encodeFrame(pending_.data());
    pending_.clear();
  }
  for (; samples.size() >= frameLength; samples = samples.subspan(frameLength))
    encodeFrame(samples.data());
  // pending_ is empty by now, and what is left is less than one frame, which restores the limit
  // the next call relies on.
  pending_.assign(samples.begin(), samples.end());
  return packets;
}

std::unique_ptr<OpusAudioDecoder> OpusAudioDecoder::create(std::int64_t sampleRate,
                                                           std::int64_t channelCount) {
  if (!OpusAudioCodec::supports(sampleRate, channelCount)) return nullptr;
  int error = OPUS_OK;
  OpusDecoder* handle = opus_decoder_create(static_cast<opus_int32>(sampleRate),
                                            static_cast<int>(channelCount), &error);
  if (!handle || error != OPUS_OK) {
    if (handle) opus_decoder_destroy(handle);
    return nullptr;
  }
  return std::unique_ptr<OpusAudioDecoder>(
      new OpusAudioDecoder(handle, static_cast<int>(channelCount)));
}

OpusAudioDecoder::~OpusAudioDecoder() {
  opus_decoder_destroy(decoder_);
}

std::optional<std::vector<float>> OpusAudioDecoder::decode(std::span<const std::uint8_t> packet) {
  // libopus takes a zero length as a lost packet and makes up audio to fill the gap, so empty
  // input is turned away first. The upper bound protects the cast to opus_int32.
  if (packet.empty() ||
      packet.size() > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max()))
    return std::nullopt;
  // Room for the longest packet, 5760 * 2 = 11520 floats in stereo, since the packet's duration is
  // not known before decoding.
  std::vector<float> output(static_cast<std::size_t>(channels_) * kMaxFrameSamples);
  const int frames =
      opus_decode_float(decoder_, packet.data(), static_cast<opus_int32>(packet.size()),
                        output.data(), kMaxFrameSamples, 0);
  // A negative count is a libopus error code.
  if (frames < 1) return std::nullopt;
  // The count is per channel: a 20 ms stereo packet at 48 kHz gives 960 and leaves 1920 floats.
  output.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
  return output;
}

}  // namespace norvane
