/*
 * Wraps libavcodec so that one access unit goes in and its pictures are counted, not kept. The
 * constructor opens the decoder, and each decode call then reuses the same context, packet and
 * frame, so calls must not overlap. Decoding problems come back in the Result, while setup
 * problems throw.
 */
#include "video_decoder.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace norvane::loopback {

namespace {
std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}
}  // namespace

VideoDecoder::VideoDecoder(EncodedFrameCodec codec) : codec_(codec) {
  const AVCodec* decoder =
      avcodec_find_decoder(codec == EncodedFrameCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!decoder) throw std::runtime_error("no libavcodec decoder for the stream's codec");
  context_ = avcodec_alloc_context3(decoder);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) throw std::runtime_error("libavcodec allocation failed");
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Frame threading would hold pictures back while other threads fill up; slice threading splits
  // the work inside one picture. These fields must be set before avcodec_open2 reads them.
  context_->thread_type = FF_THREAD_SLICE;
  context_->thread_count = 4;
  const int rc = avcodec_open2(context_, decoder, nullptr);
  if (rc < 0) throw std::runtime_error("decoder did not open: " + avError(rc));
}

VideoDecoder::~VideoDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

VideoDecoder::Result VideoDecoder::decode(std::span<const std::uint8_t> accessUnit) {
  Result result;
  if (av_new_packet(packet_, static_cast<int>(accessUnit.size())) < 0) {
    result.failed = true;
    result.error = "packet allocation failed";
    return result;
  }
  std::copy(accessUnit.begin(), accessUnit.end(), packet_->data);
  int rc = avcodec_send_packet(context_, packet_);
  // The decoder keeps its own reference to the data, so the packet can be emptied for the next
  // call, also when sending failed.
  av_packet_unref(packet_);
  if (rc < 0) {
    result.failed = true;
    result.error = avError(rc);
    return result;
  }
  // Draining until EAGAIN leaves the decoder ready to accept the next packet.
  for (;;) {
    rc = avcodec_receive_frame(context_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      result.failed = true;
      result.error = avError(rc);
      break;
    }
    // A damaged picture still counts in pictures, so callers must check failed first.
    if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
      result.failed = true;
      result.error = "picture decoded with errors";
    }
    ++result.pictures;
    result.width = frame_->width;
    result.height = frame_->height;
    av_frame_unref(frame_);
  }
  return result;
}

}  // namespace norvane::loopback
