/*
 * Records system audio through libpulse and passes it on as timestamped stereo float buffers.
 * start builds a Session with its own loop thread and returns without waiting for the server; once
 * the context is ready the record stream opens, and its read callback splits, stamps and delivers
 * the data. Errors reach the caller through the Fail callback, at most once per session. mutex_
 * serialises start and stop, while the timestamp state is touched only on the loop thread.
 */
#include "capture_engine/linux/pulse_audio_source.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace norvane {

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// When the reads drift this far from the sample count (an overrun, a stalled server, a late
// callback), the timestamps start over from the steady clock's reading, never going back past
// the last buffer's.
constexpr std::int64_t kResyncNanos = 40'000'000;
// One frame holds a sample for both channels: 4 bytes * 2 = 8 bytes.
constexpr std::size_t kFrameBytes = sizeof(float) * PulseAudioSource::kChannels;

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whole seconds and the remainder are converted apart, because frames * 1e9 would overflow 64 bits
// after about four days at 48 kHz. For 72000 frames: 1 s, plus 24000 * 1e9 / 48000 = 0.5 s, gives
// 1,500,000,000.
std::int64_t framesToNanos(std::uint64_t frames) {
  const std::uint64_t rate = PulseAudioSource::kSampleRate;
  return static_cast<std::int64_t>(frames / rate * kNanosPerSecond +
                                   frames % rate * kNanosPerSecond / rate);
}
}  // namespace

// One connection to the server and its record stream. Every callback runs on the main loop's
// thread with the loop locked.
struct PulseAudioSource::Session {
  Options options;
  // Neither deliver nor fail may call start or stop on the source: stopping waits for the very
  // thread they run on, and a start that fails calls fail with mutex_ still held.
  Deliver deliver;
  Fail fail;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool failureReported = false;
  // Timestamps: the first frame after the anchor was captured at anchorNanos.
  bool anchored = false;
  std::int64_t anchorNanos = 0;
  std::uint64_t framesSinceAnchor = 0;
  std::int64_t lastStampNanos = 0;

  // The flag is set before the callback runs, so the first error wins and later ones from the
  // context, the stream or a read are dropped.
  void reportFailure(const std::string& message) {
    if (std::exchange(failureReported, true)) return;
    if (fail) fail(message);
  }
  std::string contextError() const { return pa_strerror(pa_context_errno(context)); }

  static void onContextState(pa_context* context, void* self) {
    auto* s = static_cast<Session*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        s->openStream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        s->reportFailure("PulseAudio connection: " + s->contextError());
        break;
      default:
        break;
    }
  }

  static void onStreamState(pa_stream* stream, void* self) {
    auto* s = static_cast<Session*>(self);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
      s->reportFailure("PulseAudio record stream: " + s->contextError());
  }

  static void onRead(pa_stream*, std::size_t, void* self) { static_cast<Session*>(self)->read(); }

  void openStream() {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kSampleRate),
                                      static_cast<std::uint8_t>(kChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream = pa_stream_new(context, "System audio", &sampleFormat, &map);
    if (!stream) return reportFailure("PulseAudio record stream: " + contextError());
    pa_stream_set_state_callback(stream, onStreamState, this);
    pa_stream_set_read_callback(stream, onRead, this);
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // -1: the server's choice
    // 960 frames * 8 bytes = 7680 bytes, asking the server for fragments of 20 ms. It is a request
    // only, so deliverFrames still splits anything larger.
    attributes.fragsize = static_cast<std::uint32_t>(kMaxBufferFrames * kFrameBytes);
    const char* device = options.device.empty() ? nullptr : options.device.c_str();
    if (pa_stream_connect_record(stream, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
      reportFailure("PulseAudio record stream: " + contextError());
  }

  void read() {
    // The oldest readable frame was captured about as long ago as the readable frames last.
    const std::size_t readable = pa_stream_readable_size(stream);
    // libpulse returns -1 as a size when it fails; that counts as nothing queued.
    const std::size_t queuedFrames =
        readable == static_cast<std::size_t>(-1) ? 0 : readable / kFrameBytes;
    // With 960 frames waiting, the oldest is taken to be 20 ms old.
    const std::int64_t measured = steadyNanos() - framesToNanos(queuedFrames);
    const std::int64_t expected = anchorNanos + framesToNanos(framesSinceAnchor);
    // Between resyncs the stamps advance by sample count alone, so a callback that comes 10 ms
    // late leaves no jitter in them, while one 45 ms off moves the anchor. The first read sets the
    // anchor whatever the difference.
    if (!anchored || std::llabs(measured - expected) > kResyncNanos) {
      anchorNanos = anchored ? std::max(measured, lastStampNanos) : measured;
      anchored = true;
      framesSinceAnchor = 0;
    }
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0)
        return reportFailure("PulseAudio read: " + contextError());
      // Zero bytes means the queue is empty, and there is then no fragment to drop. A null pointer
      // with a nonzero size is a hole instead, which must be dropped like data.
      if (bytes == 0) return;
      const std::size_t frames = bytes / kFrameBytes;
      if (data)
        deliverFrames(static_cast<const std::uint8_t*>(data), frames);
      else
        framesSinceAnchor += frames;  // a hole: the clock goes on
      // Dropping comes after delivery because data points into the fragment. Without it the next
      // peek would return the same fragment again.
      pa_stream_drop(stream);
    }
  }

  void deliverFrames(const std::uint8_t* data, std::size_t frames) {
    // A fragment of 2400 frames leaves as buffers of 960, 960 and 480, stamped 20 ms apart.
    for (std::size_t offset = 0; offset < frames;) {
      const std::size_t count = std::min<std::size_t>(frames - offset, kMaxBufferFrames);
      auto buffer = std::make_shared<AudioSampleBuffer>();
      buffer->format = AudioStreamDescription{kSampleRate, kChannels};
      lastStampNanos = anchorNanos + framesToNanos(framesSinceAnchor);
      buffer->presentationTimestamp = MediaTime::microseconds(lastStampNanos / 1000);
      buffer->sampleCount = static_cast<std::int64_t>(count);
      buffer->samples.resize(count * kChannels);
      // The server's memory blocks carry no alignment promise for floats.
      std::memcpy(buffer->samples.data(), data + offset * kFrameBytes, count * kFrameBytes);
      framesSinceAnchor += count;
      offset += count;
      deliver(std::move(buffer));
    }
  }

  // Called with no loop thread running or with the loop locked.
  void disconnect() {
    // Callbacks are cleared first, so that closing on purpose is not reported as a lost
    // connection. The stream goes before the context it was made from, and the null checks allow
    // for a session that never got that far.
    if (stream) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
  }
};

PulseAudioSource::PulseAudioSource() : PulseAudioSource(Options{}) {}

PulseAudioSource::PulseAudioSource(Options options) : options_(std::move(options)) {}

PulseAudioSource::~PulseAudioSource() {
  stop();
}

void PulseAudioSource::start(Deliver deliver, Fail fail) {
  std::lock_guard lock(mutex_);
  // Starting again replaces the running session; its thread has ended before the new one is set
  // up, so deliveries of the two never overlap.
  stopLocked();
  auto session = std::make_unique<Session>();
  session->options = options_;
  session->deliver = std::move(deliver);
  session->fail = std::move(fail);
  session->loop = pa_threaded_mainloop_new();
  if (!session->loop) return session->reportFailure("PulseAudio main loop could not be created");
  session->context = pa_context_new(pa_threaded_mainloop_get_api(session->loop), "Norvane Host");
  std::string error;
  if (!session->context) {
    error = "PulseAudio context could not be created";
  } else {
    // The callback is set before connecting so that no state change is missed. It keeps a raw
    // pointer, which stays valid when the session moves into session_, since only the unique_ptr
    // moves.
    pa_context_set_state_callback(session->context, Session::onContextState, session.get());
    // Never spawn a sound server of our own: without one there is simply no system audio.
    const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
    if (pa_context_connect(session->context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      error = "PulseAudio connection: " + session->contextError();
    else if (pa_threaded_mainloop_start(session->loop) < 0)
      error = "PulseAudio main loop could not be started";
  }
  // No loop thread runs on this path, so no lock is needed. The context must go before the loop
  // whose API it uses, and session_ stays empty, which makes a later stop a no-op.
  if (!error.empty()) {
    session->disconnect();
    pa_threaded_mainloop_free(session->loop);
    return session->reportFailure(error);
  }
  session_ = std::move(session);
}

void PulseAudioSource::stop() {
  std::lock_guard lock(mutex_);
  stopLocked();
}

// The loop thread's callbacks never take mutex_, so waiting for the thread under it is safe.
void PulseAudioSource::stopLocked() {
  auto session = std::move(session_);
  if (!session) return;
  // The lock keeps callbacks out while the stream and context are torn down. It must be released
  // before the stop call, which joins the loop thread and would deadlock if that thread were
  // waiting for the lock. The Session is destroyed last, when no callback can reach it.
  pa_threaded_mainloop_lock(session->loop);
  session->disconnect();
  pa_threaded_mainloop_unlock(session->loop);
  pa_threaded_mainloop_stop(session->loop);
  pa_threaded_mainloop_free(session->loop);
}

std::shared_ptr<SystemAudioSource> makePlatformSystemAudioSource() {
  return std::make_shared<PulseAudioSource>();
}

}  // namespace norvane
