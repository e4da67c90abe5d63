#include "host_app/services/session_recording_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <thread>
#include <utility>

#include <asio/post.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace norvane {

namespace {

constexpr std::int64_t kAverageBitRate = 8'000'000;
constexpr AVRational kTimeBase{1, 90000};
constexpr int kKeyframeIntervalSeconds = 2;
// Used when the first frame carries no duration to derive a frame rate from.
constexpr int kFallbackFrameRate = 60;
constexpr int kFileBufferSize = 64 * 1024;
// Every fragment starts at a keyframe and the moov comes first, so the file is readable at any
// moment although the writer is never finished.
constexpr const char* kMovFlags = "frag_keyframe+empty_moov+default_base_moof";

std::string errorText(const char* what, int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return std::string(what) + ": " + text;
}

int frameRateOf(const VideoFrame& frame) {
  const double seconds = frame.duration.seconds();
  if (seconds <= 0) return kFallbackFrameRate;
  return std::clamp(static_cast<int>(std::lround(1 / seconds)), 1, 240);
}

int encoderThreads() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
}

int writeToFile(void* opaque, std::uint8_t* data, int size) {
  const int fd = *static_cast<int*>(opaque);
  int written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, static_cast<std::size_t>(size - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    written += static_cast<int>(n);
  }
  return size;
}

}  // namespace

std::string recordingErrorDescription(RecordingError error) {
  switch (error) {
    case RecordingError::notStarted:
      return "Recording is not active.";
    case RecordingError::cannotAddInput:
      return "Unable to add the video writer input.";
  }
  return "Recording failed.";
}

// The MP4 muxer writing through our own file descriptor, and the H.264 encoder feeding it.
// The encoder is called synchronously, so it is always ready for the next frame.
struct SessionRecordingService::Writer {
  enum class Status { unknown, writing, failed };

  ~Writer() {
    if (started) finish();
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
    }
    if (fd >= 0) ::close(fd);
  }

  void fail(const char* what, int result) {
    status = Status::failed;
    error = errorText(what, result);
  }

  void start() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", kMovFlags, 0);
    const int result = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (result < 0) return fail("Writing the MP4 header", result);
    status = Status::writing;
    started = true;
  }

  // Frames of another size than the first one are dropped: the encoder cannot take them.
  bool readyFor(const VideoFrame& frame) const {
    return (frame.width & ~1) == codec->width && (frame.height & ~1) == codec->height;
  }

  void append(const CapturedFrame& frame, MediaTime startedAt) {
    if (!frame->presentationTimestamp.isValid() || !startedAt.isValid())
      return fail("Appending a frame", AVERROR(EINVAL));
    AVFrame* input = av_frame_alloc();
    // libav may keep the frame after sending; the buffer reference keeps the pixels alive.
    auto* keep = new CapturedFrame(frame);
    input->buf[0] = av_buffer_create(
        frame->y, frame->yStride * frame->height,
        [](void* opaque, std::uint8_t*) { delete static_cast<CapturedFrame*>(opaque); }, keep,
        AV_BUFFER_FLAG_READONLY);
    if (!input->buf[0]) {
      delete keep;
      av_frame_free(&input);
      return fail("Appending a frame", AVERROR(ENOMEM));
    }
    input->format = AV_PIX_FMT_NV12;
    input->width = codec->width;
    input->height = codec->height;
    input->data[0] = frame->y;
    input->data[1] = frame->uv;
    input->linesize[0] = frame->yStride;
    input->linesize[1] = frame->uvStride;
    input->pts = ticks(frame->presentationTimestamp) - ticks(startedAt);
    if (frame->duration.isValid()) durations.emplace_back(input->pts, ticks(frame->duration));
    const int result = avcodec_send_frame(codec, input);
    av_frame_free(&input);
    if (result < 0) return fail("Encoding a frame", result);
    drain();
  }

  void finish() {
    if (status == Status::writing) {
      avcodec_send_frame(codec, nullptr);
      drain();
    }
    av_write_trailer(format);
  }

  static std::int64_t ticks(MediaTime time) {
    return av_rescale_q(time.value, AVRational{1, time.timescale}, kTimeBase);
  }

  void drain() {
    for (;;) {
      const int result = avcodec_receive_packet(codec, packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
      if (result < 0) return fail("Encoding a frame", result);
      while (!durations.empty() && durations.front().first < packet->pts) durations.pop_front();
      if (!durations.empty() && durations.front().first == packet->pts) {
        packet->duration = durations.front().second;
        durations.pop_front();
      }
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int written = av_interleaved_write_frame(format, packet);
      if (written < 0) return fail("Writing a frame", written);
    }
  }

  Status status = Status::unknown;
  // The header was written, so the trailer must be too.
  bool started = false;
  std::string error;
  int fd = -1;
  AVCodecContext* codec = nullptr;
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  // Presentation time → duration (encoder ticks) of frames still inside the encoder.
  std::deque<std::pair<std::int64_t, std::int64_t>> durations;
};

std::shared_ptr<SessionRecordingService> SessionRecordingService::create(
    asio::any_io_executor main) {
  return std::shared_ptr<SessionRecordingService>(new SessionRecordingService(std::move(main)));
}

SessionRecordingService::SessionRecordingService(asio::any_io_executor main)
    : main_(std::move(main)) {}

SessionRecordingService::~SessionRecordingService() {
  std::lock_guard lock(mutex_);
  writer_.reset();
}

void SessionRecordingService::setOutputFile(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(mutex_);
  outputFile_ = std::move(file);
}

void SessionRecordingService::publish(RecordingState state) {
  {
    std::lock_guard lock(mutex_);
    isRecordingActive_ = state.kind == RecordingState::Kind::recording;
  }
  asio::post(main_, [weak = weak_from_this(), state = std::move(state)]() mutable {
    if (auto self = weak.lock()) self->state_.set(std::move(state));
  });
}

void SessionRecordingService::append(const CapturedFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    if (!isRecordingActive_) return;
  }
  if (!frame || !frame->hasImage()) return;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    if (!writer_) failure = configureWriterLocked(*frame);
    if (!failure) {
      if (!writer_) return;
      if (writer_->status == Writer::Status::unknown) {
        writer_->start();
        startedAt_ = frame->presentationTimestamp;
      }
      if (writer_->status == Writer::Status::failed) {
        failure = writer_->error.empty() ? "Recording failed." : writer_->error;
      } else if (writer_->readyFor(*frame)) {
        writer_->append(frame, *startedAt_);
      }
    }
  }
  if (failure) publish({RecordingState::Kind::failed, {}, *failure});
}

std::optional<std::string> SessionRecordingService::configureWriterLocked(const VideoFrame& frame) {
  if (!outputFile_) return recordingErrorDescription(RecordingError::notStarted);
  auto writer = std::make_unique<Writer>();

  // The encoder opens before the file is created, so a failure leaves no empty file behind.
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) return errorText("Opening the H.264 encoder", AVERROR_ENCODER_NOT_FOUND);
  writer->codec = avcodec_alloc_context3(h264);
  AVCodecContext* c = writer->codec;
  // 4:2:0 needs even sides: an odd column or row is left out.
  c->width = frame.width & ~1;
  c->height = frame.height & ~1;
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = kTimeBase;
  const int frameRate = frameRateOf(frame);
  c->framerate = {frameRate, 1};
  c->gop_size = frameRate * kKeyframeIntervalSeconds;
  c->bit_rate = kAverageBitRate;
  c->thread_count = encoderThreads();
  c->color_range = AVCOL_RANGE_MPEG;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  // MP4 keeps the parameter sets in the sample description, not in the stream.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  // Encoded on the capture thread: no lookahead, so every frame leaves the encoder at once, and
  // the fastest preset that still uses High-profile tools (8x8 transform, CABAC).
  av_dict_set(&options, "preset", "superfast", 0);
  av_dict_set(&options, "tune", "zerolatency", 0);
  av_dict_set(&options, "profile", "high", 0);
  int result = avcodec_open2(c, h264, &options);
  av_dict_free(&options);
  if (result < 0) return errorText("Opening the H.264 encoder", result);
  writer->packet = av_packet_alloc();

  result = avformat_alloc_output_context2(&writer->format, nullptr, "mp4", nullptr);
  if (result < 0) return errorText("Creating the MP4 writer", result);
  writer->stream = avformat_new_stream(writer->format, nullptr);
  if (!writer->stream) return recordingErrorDescription(RecordingError::cannotAddInput);
  writer->stream->time_base = kTimeBase;
  result = avcodec_parameters_from_context(writer->stream->codecpar, c);
  if (result < 0) return errorText("Creating the MP4 writer", result);

  // Never replaces or follows an existing path.
  writer->fd =
      ::open(outputFile_->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (writer->fd < 0) return errorText("Creating the recording file", AVERROR(errno));
  auto* buffer = static_cast<unsigned char*>(av_malloc(kFileBufferSize));
  writer->format->pb =
      avio_alloc_context(buffer, kFileBufferSize, 1, &writer->fd, nullptr, writeToFile, nullptr);
  if (!writer->format->pb) {
    av_free(buffer);
    return errorText("Creating the MP4 writer", AVERROR(ENOMEM));
  }
  writer->format->flags |= AVFMT_FLAG_CUSTOM_IO;

  writer_ = std::move(writer);
  startedAt_ = frame.presentationTimestamp;
  return std::nullopt;
}

}  // namespace norvane
