/*
 * Turns an encoder configuration into an open libavcodec session and runs captured frames through
 * it. The factory walks a preference list, skips hardware that failed its probe, and keeps the
 * first encoder that opens. A session wraps or converts each frame, uploads it for VAAPI, sends it
 * to the codec and collects whatever packets are ready. That work runs under the session's mutex,
 * while packets go to the output handler after it is released, so the handler may call back into
 * the session.
 */
#include "encode_engine/libav_codec_session.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform_linux/scheduling/thread_priority.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace norvane {

namespace {

enum class Hardware { none, vaapi, nvenc };

struct Candidate {
  const char* name;
  Hardware hardware;
};

// The order is the order of preference: create walks the list from the front, and the software
// encoder closes it as the entry that needs no probe.
std::vector<Candidate> candidates(EncodedFrameCodec codec) {
  if (codec == EncodedFrameCodec::hevc)
    return {{"hevc_vaapi", Hardware::vaapi},
            {"hevc_nvenc", Hardware::nvenc},
            {"libx265", Hardware::none}};
  return {{"h264_vaapi", Hardware::vaapi},
          {"h264_nvenc", Hardware::nvenc},
          {"libx264", Hardware::none}};
}

std::string errorText(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return text;
}

// Probing hardware makes libav log loud failures (no device, no driver); keep those quiet.
std::atomic<int> probing{0};
void logCallback(void* avcl, int level, const char* format, va_list args) {
  if (probing.load() > 0 || level > AV_LOG_ERROR) return;
  av_log_default_callback(avcl, level, format, args);
}
void installLogCallback() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(logCallback); });
}

const char* h264Profile(const std::string& profileLevel) {
  if (profileLevel.rfind("H264_Baseline", 0) == 0) return "baseline";
  if (profileLevel.rfind("H264_Main", 0) == 0) return "main";
  return "high";
}

int defaultThreads() {
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound. Eight
  // cores give 4 threads; one core gives 1 / 2 = 0, raised to 1.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::max(1u, cores / 2));
}

struct AvDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  void operator()(AVFrame* f) const { av_frame_free(&f); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
template <class T>
using AvPtr = std::unique_ptr<T, AvDeleter>;

class LibavCodecSession final : public CodecSession {
 public:
  LibavCodecSession(AvPtr<AVCodecContext> context, Hardware hardware, AvPtr<AVBufferRef> device)
      : context_(std::move(context)),
        hardware_(hardware),
        device_(std::move(device)),
        packet_(av_packet_alloc()) {}

  // A nonzero return means the frame was refused and the handler was not called. Once the codec
  // has accepted the frame the result is 0, and a failure while collecting packets goes to the
  // handler instead.
  int submit(const CapturedFrame& frame, bool forceKeyframe, std::int64_t pts,
             const OutputHandler& output) override {
    std::vector<AvPtr<AVPacket>> packets;
    int status;
    {
      std::lock_guard lock(mutex_);
      AvPtr<AVFrame> input = prepare(frame, status);
      if (!input) return status;
      // Set after prepare because the VAAPI path returns a fresh GPU frame, which would not carry
      // values put on the software frame.
      input->pts = pts;
      input->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      status = avcodec_send_frame(context_.get(), input.get());
      if (status < 0) return status;
      receive(packets, status);
    }
    // globalParameterSets takes the same mutex, which is not recursive, so a handler calling it
    // from inside the locked block would deadlock.
    deliver(packets, status, output);
    return 0;
  }

  void completeFrames(const OutputHandler& output, bool endOfStream) override {
    std::vector<AvPtr<AVPacket>> packets;
    int status = 0;
    {
      std::lock_guard lock(mutex_);
      // After the null frame the codec is at its end of stream, so later calls return at once.
      // Codecs without the delay capability are not sent one; for them this just collects the
      // packets that are ready.
      if (finished_) return;
      if (endOfStream && ownsDelayedFrames()) {
        avcodec_send_frame(context_.get(), nullptr);
        finished_ = true;
      }
      receive(packets, status);
    }
    deliver(packets, status, output);
  }

  void setAverageBitrate(int bitsPerSecond) override {
    std::lock_guard lock(mutex_);
    // libx264 and NVENC pick the new values up on the next frame (in-place reconfiguration).
    context_->bit_rate = bitsPerSecond;
    // Peak rate and buffer follow the average, as in configureContext; left at the old values they
    // would keep the old cap when the rate rises.
    context_->rc_max_rate = bitsPerSecond;
    context_->rc_buffer_size = bitsPerSecond;
  }

  Bytes globalParameterSets() const override {
    std::lock_guard lock(mutex_);
    const std::uint8_t* p = context_->extradata;
    const int n = context_->extradata_size;
    // Accepts both start codes, 00 00 01 and 00 00 00 01. The length test comes first so that
    // absent or short extradata is not read; any other layout yields an empty result.
    const bool annexB = n >= 4 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1));
    return annexB ? Bytes(p, p + n) : Bytes{};
  }

  std::string encoderName() const override { return context_->codec->name; }

 private:
  bool ownsDelayedFrames() const {
    return (context_->codec->capabilities & AV_CODEC_CAP_DELAY) != 0;
  }

  // An AVFrame over the captured pixels (no copy) when the encoder takes NV12 at that size;
  // otherwise converted; uploaded for VAAPI.
  AvPtr<AVFrame> prepare(const CapturedFrame& frame, int& status) {
    AvPtr<AVFrame> f(av_frame_alloc());
    // The context size is even, so a 1921x1080 capture meets a 1920x1080 context and is converted.
    // An encoder fed YUV420P takes that path too, even at equal size.
    const bool direct = frame->width == context_->width && frame->height == context_->height &&
                        softwareFormat() == AV_PIX_FMT_NV12;
    if (direct) {
      wrap(frame, f.get());
    } else {
      status = convert(frame, f.get());
      if (status < 0) return nullptr;
    }
    if (hardware_ != Hardware::vaapi) return f;
    AvPtr<AVFrame> gpu(av_frame_alloc());
    status = av_hwframe_get_buffer(context_->hw_frames_ctx, gpu.get(), 0);
    if (status >= 0) status = av_hwframe_transfer_data(gpu.get(), f.get(), 0);
    if (status < 0) return nullptr;
    return gpu;
  }

  AVPixelFormat softwareFormat() const {
    if (hardware_ == Hardware::vaapi) return AV_PIX_FMT_NV12;
    return context_->pix_fmt;
  }

  static void wrap(const CapturedFrame& frame, AVFrame* f) {
    // libav may keep the frame after send; the buffer reference keeps our pooled pixels alive.
    auto* keep = new CapturedFrame(frame);
    // The size covers the luma plane and half as much chroma: stride 1920 and height 1080 give
    // 3,110,400 bytes. When libav drops its last reference the callback deletes keep, which ends
    // our hold on the captured pixels.
    f->buf[0] = av_buffer_create(
        frame->y, static_cast<int>(frame->yStride * frame->height * 3 / 2),
        [](void* opaque, std::uint8_t*) { delete static_cast<CapturedFrame*>(opaque); }, keep,
        AV_BUFFER_FLAG_READONLY);
    f->format = AV_PIX_FMT_NV12;
    f->width = frame->width;
    f->height = frame->height;
    f->data[0] = frame->y;
    f->data[1] = frame->uv;
    f->linesize[0] = frame->yStride;
    f->linesize[1] = frame->uvStride;
  }

  int convert(const CapturedFrame& frame, AVFrame* f) {
    const AVPixelFormat format = softwareFormat();
    f->format = format;
    f->width = context_->width;
    f->height = context_->height;
    int status = av_frame_get_buffer(f, 0);
    if (status < 0) return status;
    // sws_getCachedContext takes over the old context: it returns it when the parameters are
    // unchanged, otherwise frees it and builds another. release() keeps scaler_ from freeing it a
    // second time.
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                       AV_PIX_FMT_NV12, f->width, f->height, format, SWS_AREA,
                                       nullptr, nullptr, nullptr));
    if (!scaler_) return AVERROR(EINVAL);
    const std::uint8_t* planes[2] = {frame->y, frame->uv};
    const int strides[2] = {frame->yStride, frame->uvStride};
    sws_scale(scaler_.get(), planes, strides, 0, frame->height, f->data, f->linesize);
    return 0;
  }

  void receive(std::vector<AvPtr<AVPacket>>& packets, int& status) {
    status = 0;
    for (;;) {
      const int r = avcodec_receive_packet(context_.get(), packet_.get());
      // EAGAIN means the codec wants more input and EOF that it is drained; both are the normal
      // end of the loop and leave status at 0.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        status = r;
        return;
      }
      AvPtr<AVPacket> copy(av_packet_alloc());
      av_packet_move_ref(copy.get(), packet_.get());
      packets.push_back(std::move(copy));
    }
  }

  // Packets collected before a failure are still handed over, in codec order, and the error
  // follows last with a null packet. The data belongs to the AVPacket, so a handler must copy what
  // it wants to keep after the call.
  static void deliver(const std::vector<AvPtr<AVPacket>>& packets, int status,
                      const OutputHandler& output) {
    for (const auto& p : packets) {
      CodecPacket packet{p->data, static_cast<std::size_t>(p->size),
                         (p->flags & AV_PKT_FLAG_KEY) != 0, p->pts};
      output(0, &packet);
    }
    if (status < 0) output(status, nullptr);
  }

  mutable std::mutex mutex_;
  AvPtr<AVCodecContext> context_;
  Hardware hardware_;
  AvPtr<AVBufferRef> device_;
  AvPtr<AVPacket> packet_;
  AvPtr<SwsContext> scaler_;
  bool finished_ = false;
};

void configureContext(AVCodecContext* c, const EncoderConfiguration& cfg, int threads) {
  // Odd sizes are encoded at the even size below (4:2:0 needs even sides).
  c->width = cfg.width & ~1;
  c->height = cfg.height & ~1;
  c->time_base = {1, 90000};
  c->framerate = {cfg.expectedFrameRate, 1};
  c->gop_size = cfg.maxKeyframeInterval;
  // Without B-frames packets come out in the order the frames went in; the video encoder's pending
  // queue relies on it.
  c->max_b_frames = 0;
  c->bit_rate = cfg.averageBitrate;
  c->rc_max_rate = cfg.averageBitrate;
  c->rc_buffer_size = cfg.averageBitrate;
  c->thread_count = threads;
  c->thread_type = FF_THREAD_SLICE;
  c->flags |= AV_CODEC_FLAG_LOW_DELAY;
  c->color_range = AVCOL_RANGE_MPEG;
  if (cfg.dynamicRange == StreamDynamicRange::hdr10) {
    c->color_primaries = AVCOL_PRI_BT2020;
    c->color_trc = AVCOL_TRC_SMPTE2084;
    c->colorspace = AVCOL_SPC_BT2020_NCL;
  } else {
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
  }
}

// Options are private to each encoder, so they are chosen per candidate; VAAPI matches no branch
// and opens with its own defaults.
void setOptions(AVDictionary** opts, const Candidate& candidate, const EncoderConfiguration& cfg) {
  const std::string name = candidate.name;
  if (name == "libx264") {
    av_dict_set(opts, "preset", "ultrafast", 0);
    av_dict_set(opts, "tune", "zerolatency", 0);
    av_dict_set(opts, "profile", h264Profile(cfg.profileLevel), 0);
    av_dict_set(opts, "forced-idr", "1", 0);
  } else if (name == "libx265") {
    av_dict_set(opts, "preset", "ultrafast", 0);
    av_dict_set(opts, "tune", "zerolatency", 0);
    av_dict_set(opts, "forced-idr", "1", 0);
    av_dict_set(opts, "x265-params", "open-gop=0:log-level=error", 0);
  } else if (candidate.hardware == Hardware::nvenc) {
    av_dict_set(opts, "preset", "p1", 0);
    av_dict_set(opts, "tune", "ull", 0);
    av_dict_set(opts, "zerolatency", "1", 0);
    av_dict_set(opts, "forced-idr", "1", 0);
    if (cfg.codec == EncodedFrameCodec::h264)
      av_dict_set(opts, "profile", h264Profile(cfg.profileLevel), 0);
  }
}

// NV12 is preferred because it is the capture layout and allows the no-copy path. A codec that
// lists no formats is assumed to take it; one that lists only others gets YUV420P from convert.
AVPixelFormat softwareInputFormat(const AVCodec* codec) {
  const AVPixelFormat* formats = codec->pix_fmts;
  if (!formats) return AV_PIX_FMT_NV12;
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_NV12) return AV_PIX_FMT_NV12;
  return AV_PIX_FMT_YUV420P;
}

CodecSessionFactory::Result open(const Candidate& candidate, const EncoderConfiguration& cfg,
                                 int threads) {
  const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name);
  if (!codec)
    return {nullptr, AVERROR_ENCODER_NOT_FOUND, std::string(candidate.name) + ": not built in"};
  AvPtr<AVCodecContext> context(avcodec_alloc_context3(codec));
  configureContext(context.get(), cfg, threads);
  AvPtr<AVBufferRef> device;
  int status = 0;
  if (candidate.hardware == Hardware::vaapi) {
    AVBufferRef* dev = nullptr;
    status = av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
    if (status < 0)
      return {nullptr, status, std::string(candidate.name) + ": " + errorText(status)};
    device.reset(dev);
    AvPtr<AVBufferRef> frames(av_hwframe_ctx_alloc(dev));
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = context->width;
    fc->height = context->height;
    fc->initial_pool_size = 4;
    status = av_hwframe_ctx_init(frames.get());
    if (status < 0)
      return {nullptr, status, std::string(candidate.name) + ": " + errorText(status)};
    // The codec context gets a reference of its own, which keeps the surface pool alive after the
    // local one ends with this block.
    context->hw_frames_ctx = av_buffer_ref(frames.get());
    context->pix_fmt = AV_PIX_FMT_VAAPI;
  } else {
    context->pix_fmt = softwareInputFormat(codec);
  }
  AVDictionary* opts = nullptr;
  setOptions(&opts, candidate, cfg);
  {
    // The software encoders start their worker threads here; they inherit the raised value and
    // are put in the real-time class.
    ThreadPriority::Scope raised(ThreadPriority::shared(), /*realtime=*/true);
    status = avcodec_open2(context.get(), codec, &opts);
  }
  av_dict_free(&opts);
  if (status < 0) return {nullptr, status, std::string(candidate.name) + ": " + errorText(status)};
  return {std::make_unique<LibavCodecSession>(std::move(context), candidate.hardware,
                                              std::move(device)),
          0,
          {}};
}

// Success and failure are both cached for the life of the process. The lock is held during the
// probe, so a second caller waits for the answer instead of opening the device too; hardware that
// appears later is not noticed.
bool hardwareOpens(const Candidate& candidate) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  std::lock_guard lock(mutex);
  auto it = known.find(candidate.name);
  if (it != known.end()) return it->second;
  installLogCallback();
  EncoderConfiguration probe = EncoderConfiguration::forPreset(
      StreamQualityPreset::balanced,
      std::string(candidate.name).rfind("hevc", 0) == 0 ? EncodedFrameCodec::hevc
                                                        : EncodedFrameCodec::h264,
      640, 480, StreamDynamicRange::sdr);
  ++probing;
  // The probe's session is a temporary that closes at the end of this statement, while logging is
  // still quiet.
  const bool opens = open(candidate, probe, 1).session != nullptr;
  --probing;
  known.emplace(candidate.name, opens);
  return opens;
}

}  // namespace

CodecSessionFactory::Result LibavCodecSessionFactory::create(
    const EncoderConfiguration& configuration) {
  installLogCallback();
  const int threads = options_.threads > 0 ? options_.threads : defaultThreads();
  Result last{nullptr, AVERROR_ENCODER_NOT_FOUND, "no encoder"};
  std::string reasons;
  for (const auto& candidate : candidates(configuration.codec)) {
    if (candidate.hardware != Hardware::none &&
        (!options_.allowHardware || !hardwareOpens(candidate)))
      continue;
    // The probe ran at 640x480, so a hardware encoder can still refuse this configuration; the
    // loop then moves on to the next candidate.
    last = open(candidate, configuration, threads);
    if (last.session) return last;
    reasons += (reasons.empty() ? "" : "; ") + last.reason;
  }
  // Joins the text of each failed open, while status stays that of the last one. Candidates
  // skipped by the probe add nothing.
  last.reason = reasons;
  return last;
}

bool libavHardwareEncoderOpens(EncodedFrameCodec codec) {
  for (const auto& candidate : candidates(codec))
    if (candidate.hardware != Hardware::none && hardwareOpens(candidate)) return true;
  return false;
}

}  // namespace norvane
