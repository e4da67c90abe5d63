/*
 * Encodes interleaved float PCM to AAC through libavcodec, one codec frame at a time. create hands
 * out an encoder only when the context, FIFO, frame and packet all exist, so the other methods use
 * them without null checks. encode queues its input, moves one full frame through scratch_ into
 * the planar frame_, then asks the codec for a packet. The FIFO and nextPts_ carry over between
 * calls.
 */
#include "host_app/audio/aac_audio_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

namespace norvane {

std::unique_ptr<AacAudioEncoder> AacAudioEncoder::create(int sampleRate, int channels) {
  if (sampleRate < 1 || channels < 1) return nullptr;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return nullptr;
  // Owned from here on, so an early return frees whatever was allocated so far through the
  // destructor.
  std::unique_ptr<AacAudioEncoder> encoder(new AacAudioEncoder());
  auto* context = encoder->context_ = avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->sample_rate = sampleRate;
  av_channel_layout_default(&context->ch_layout, channels);
  context->bit_rate = channels == 1 ? kMonoBitRate : kMultiChannelBitRate;
  context->profile = FF_PROFILE_AAC_LOW;
  context->time_base = AVRational{1, sampleRate};
  if (avcodec_open2(context, codec, nullptr) < 0 || context->frame_size < 1) return nullptr;

  encoder->fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, channels, context->frame_size * 2);
  encoder->frame_ = av_frame_alloc();
  encoder->packet_ = av_packet_alloc();
  if (!encoder->fifo_ || !encoder->frame_ || !encoder->packet_) return nullptr;
  auto* frame = encoder->frame_;
  frame->nb_samples = context->frame_size;
  frame->format = context->sample_fmt;
  frame->sample_rate = sampleRate;
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
      av_frame_get_buffer(frame, 0) < 0)
    return nullptr;
  encoder->scratch_.resize(static_cast<std::size_t>(context->frame_size) *
                           static_cast<std::size_t>(channels));
  return encoder;
}

AacAudioEncoder::~AacAudioEncoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  if (fifo_) av_audio_fifo_free(fifo_);
  avcodec_free_context(&context_);
}

int AacAudioEncoder::sampleRate() const {
  return context_->sample_rate;
}
int AacAudioEncoder::channels() const {
  return context_->ch_layout.nb_channels;
}
std::int64_t AacAudioEncoder::bitRate() const {
  return context_->bit_rate;
}
int AacAudioEncoder::frameSize() const {
  return context_->frame_size;
}
int AacAudioEncoder::pendingFrames() const {
  return av_audio_fifo_size(fifo_);
}

std::optional<Bytes> AacAudioEncoder::encode(std::span<const float> interleaved) {
  const int channelCount = channels();
  const int frames = static_cast<int>(interleaved.size() / static_cast<std::size_t>(channelCount));
  if (frames > 0) {
    void* input = const_cast<float*>(interleaved.data());  // the FIFO only reads it
    if (av_audio_fifo_write(fifo_, &input, frames) < frames) return std::nullopt;
    const int limit = kMaxPendingFrames * frameSize();
    // With 1024-sample frames the limit is 8192, so a FIFO holding 9000 loses its 808 oldest
    // samples per channel.
    if (av_audio_fifo_size(fifo_) > limit)
      av_audio_fifo_drain(fifo_, av_audio_fifo_size(fifo_) - limit);
  }
  // The codec may still hold a reference to the buffer sent last time; without this step, filling
  // the planes could change audio it has yet to encode.
  if (av_audio_fifo_size(fifo_) >= frameSize() && av_frame_make_writable(frame_) >= 0) {
    void* output = scratch_.data();
    av_audio_fifo_peek(fifo_, &output, frameSize());
    for (int c = 0; c < channelCount; ++c) {
      auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
      // In stereo, channel 1 takes scratch_ elements 1, 3, 5 and so on.
      for (int i = 0; i < frameSize(); ++i)
        plane[i] = scratch_[static_cast<std::size_t>(i * channelCount + c)];
    }
    // Counted in samples per channel to match the 1/sampleRate time base: 0, 1024, 2048.
    frame_->pts = nextPts_;
    // Samples leave the FIFO only once the encoder took them.
    if (avcodec_send_frame(context_, frame_) >= 0) {
      av_audio_fifo_drain(fifo_, frameSize());
      nextPts_ += frameSize();
    }
  }
  // Asked even when no frame was sent, since a packet from earlier input may be ready. Needing
  // more input and a real error both give nothing.
  if (avcodec_receive_packet(context_, packet_) < 0) return std::nullopt;
  Bytes unit(packet_->data, packet_->data + packet_->size);
  av_packet_unref(packet_);
  return unit;
}

}  // namespace norvane
