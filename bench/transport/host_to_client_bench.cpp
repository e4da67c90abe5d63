// The host's session manager sending video to a loopback client over 127.0.0.1, fragmented with
// parity. The client runs in a child process, so this process's CPU time is the host side alone:
// packetising, parity, framing and the socket writes.
//
// Counters: fps (frames sent per second), MBps (payload megabytes per second), host_cpu_ms
// (host CPU milliseconds per frame, split into host_user_ms and host_sys_ms; on loopback the
// kernel's receive path runs partly on the sender's time), received (frames the client
// reassembled in total so far).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "async/executors.h"
#include "host_app/streaming/allocator_tuning.h"
#include "logging/logger.h"
#include "transport/lan_peer_connection.h"
#include "transport/lan_session_descriptor.h"
#include "transport/webrtc_session_manager.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "4b1d0c9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c";
constexpr std::size_t kKeyframeBytes = 600000;
constexpr std::size_t kDeltaBytes = 60000;
constexpr auto kFrameInterval = std::chrono::microseconds(16667);

struct Pipes {
  int toClient[2];
  int toHost[2];
};

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeText(int fd, const std::string& text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  return writeAll(fd, &size, sizeof size) && writeAll(fd, text.data(), text.size());
}

std::optional<std::string> readText(int fd) {
  std::uint32_t size = 0;
  if (!readAll(fd, &size, sizeof size)) return std::nullopt;
  std::string text(size, '\0');
  if (!readAll(fd, text.data(), size)) return std::nullopt;
  return text;
}

// The client process: connects with the host's answer, authenticates, drains every frame, and
// on each request reports how many frames it has once it has at least the requested number.
int runClient(int in, int out) {
  auto answerText = readText(in);
  if (!answerText) return 1;
  IoPool pool(2, "bench-client");
  auto provider = std::make_shared<LANPeerConnectionProvider>(pool.executor());
  provider->setRemoteHost("127.0.0.1");
  auto client =
      WebRTCSessionManager::create(provider, WebRTCConfiguration::lanDefault, pool.executor());
  const auto answer = json::decodeText<SessionAnswerMessage>(*answerText);
  spawn(pool.executor(), client->prepareSession(answer.sessionID, WebRTCSessionRole::client)).get();
  auto frames = client->receivedVideoFrames();
  spawn(pool.executor(), client->applyRemoteAnswer(answer)).get();
  while (client->dataChannelState() != DataChannelState::open) std::this_thread::sleep_for(1ms);
  client->sendDataMessage(DataChannelEnvelope::controlAuth({answer.sessionID, kToken}));

  // A consumer that takes every frame, like a decoder would.
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop) frames.nextBlocking(50ms);
  });
  for (;;) {
    std::uint64_t wanted = 0;
    if (!readAll(in, &wanted, sizeof wanted)) break;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto reassembled = [&] { return client->streamDiagnostics().framesReceived; };
    while (reassembled() < wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    const std::uint64_t got = reassembled();
    if (!writeAll(out, &got, sizeof got)) break;
  }
  stop = true;
  drain.join();
  spawn(pool.executor(), client->closeSession()).get();
  return 0;
}

struct CpuTimes {
  double user = 0, system = 0;
  CpuTimes operator-(const CpuTimes& o) const { return {user - o.user, system - o.system}; }
};

CpuTimes processCpuTimes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

VideoFrameData makeFrame(std::size_t bytes, bool keyframe) {
  VideoFrameData frame;
  frame.isKeyframe = keyframe;
  frame.width = 1920;
  frame.height = 1080;
  if (keyframe)
    frame.parameterSets =
        Bytes{0, 0, 0, 1, 0x67, 0x64, 0, 0x28, 0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
  frame.data.resize(bytes - VideoFrameData::headerSize - (keyframe ? 16 : 0));
  std::uint32_t x = 2463534242u;  // incompressible-looking bytes, like an encoded frame
  for (auto& b : frame.data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return frame;
}

// The host side, shared by every benchmark case.
class HostSide {
 public:
  HostSide(int toClient, int toHost) : toClient_(toClient), toHost_(toHost) {
    auto provider = std::make_shared<LANPeerConnectionProvider>(pool_.executor());
    host_ =
        WebRTCSessionManager::create(provider, WebRTCConfiguration::lanDefault, pool_.executor());
    messages_ = host_->receiveDataMessages();
    host_->configureVideoTransport(true, true);
    const Uuid sessionID = Uuid::random();
    host_->configureControlChannelGuard(
        std::make_shared<ControlChannelGuard>(sessionID, std::string(kToken)));
    spawn(pool_.executor(), host_->prepareSession(sessionID, WebRTCSessionRole::host)).get();
    SessionOfferMessage offer;
    offer.sessionID = sessionID;
    const auto answer = spawn(pool_.executor(), host_->applyRemoteOffer(offer)).get();
    writeText(toClient_, json::encodeCompact(answer));
    // Stand in for the router: promote the connection that proves the token.
    while (auto message = messages_.nextBlocking(10s)) {
      if (message->envelope.kind == DataChannelMessageKind::controlAuth &&
          message->envelope.decodeControlAuth().sessionToken == kToken) {
        ready_ = host_->promoteConnection(message->connectionGeneration);
        break;
      }
    }
  }
  ~HostSide() { spawn(pool_.executor(), host_->closeSession()).get(); }

  bool ready() const { return ready_; }
  WebRTCSessionManager& manager() { return *host_; }
  // Frames the client holds once it has `wanted` (or gave up waiting).
  std::uint64_t clientFrames(std::uint64_t wanted) {
    std::uint64_t got = 0;
    writeAll(toClient_, &wanted, sizeof wanted);
    readAll(toHost_, &got, sizeof got);
    return got;
  }
  std::uint64_t& sent() { return sent_; }

 private:
  IoPool pool_{2, "bench-host"};
  int toClient_, toHost_;
  std::shared_ptr<WebRTCSessionManager> host_;
  EventStream<ReceivedDataMessage> messages_;
  bool ready_ = false;
  std::uint64_t sent_ = 0;
};

HostSide* gHost = nullptr;

// One iteration sends `frames` frames: one keyframe every `keyframeEvery` (1: all keyframes),
// paced at 60 fps or as fast as the channel drains (waiting above 8 MiB like the adaptive loop).
void runStream(benchmark::State& state, int keyframeEvery, bool paced) {
  if (!gHost || !gHost->ready()) {
    state.SkipWithError("client did not connect");
    return;
  }
  const int frames = paced ? 300 : 600;
  auto keyframe = makeFrame(kKeyframeBytes, true);
  auto delta = makeFrame(kDeltaBytes, false);
  auto& host = gHost->manager();
  for (auto _ : state) {
    const std::uint64_t sentBefore = gHost->sent();
    std::uint64_t bytes = 0, refused = 0;
    const CpuTimes cpuBefore = processCpuTimes();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (int i = 0; i < frames; ++i) {
      VideoFrameData& frame = i % keyframeEvery == 0 ? keyframe : delta;
      frame.sequenceNumber = gHost->sent() + refused;
      if (paced) {
        std::this_thread::sleep_until(next);
        next += kFrameInterval;
      } else {
        while (host.videoBufferedAmount() > WebRTCSessionManager::videoBackpressureLimitBytes) {
          std::this_thread::sleep_for(50us);
        }
      }
      try {
        host.sendVideoFrame(frame);
        ++gHost->sent();
        bytes += frame.data.size();
      } catch (const WebRTCSessionError&) {
        ++refused;
      }
    }
    const std::uint64_t received = gHost->clientFrames(gHost->sent());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const CpuTimes cpu = processCpuTimes() - cpuBefore;
    const std::uint64_t sent = gHost->sent() - sentBefore;
    state.SetIterationTime(seconds);
    state.counters["fps"] = static_cast<double>(sent) / seconds;
    state.counters["MBps"] = static_cast<double>(bytes) / seconds / 1e6;
    const double perFrame = sent ? 1000.0 / static_cast<double>(sent) : 0;
    state.counters["host_cpu_ms"] = (cpu.user + cpu.system) * perFrame;
    state.counters["host_user_ms"] = cpu.user * perFrame;
    state.counters["host_sys_ms"] = cpu.system * perFrame;
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["received"] = static_cast<double>(received);
  }
}

void BM_Keyframes600kB_60fps(benchmark::State& state) {
  runStream(state, 1, true);
}
void BM_Deltas60kB_Keyframe600kBEvery60_60fps(benchmark::State& state) {
  runStream(state, 60, true);
}
void BM_Keyframes600kB_Unpaced(benchmark::State& state) {
  runStream(state, 1, false);
}
void BM_Deltas60kB_Unpaced(benchmark::State& state) {
  runStream(state, 1 << 30, false);
}

BENCHMARK(BM_Keyframes600kB_60fps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deltas60kB_Keyframe600kBEvery60_60fps)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keyframes600kB_Unpaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deltas60kB_Unpaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvane

int main(int argc, char** argv) {
  // As the host does at start-up; NORVANE_BENCH_UNTUNED=1 measures glibc's defaults instead.
  const bool tuned = std::getenv("NORVANE_BENCH_UNTUNED") == nullptr;
  if (tuned) norvane::tuneAllocatorForVideoBuffers();
  // Fork before any thread exists: the child is the client.
  norvane::Pipes pipes{};
  if (::pipe(pipes.toClient) != 0 || ::pipe(pipes.toHost) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(pipes.toClient[1]);
    ::close(pipes.toHost[0]);
    norvane::Logger::setMinimumLevel(norvane::LogLevel::warning);
    ::_exit(norvane::runClient(pipes.toClient[0], pipes.toHost[1]));
  }
  ::close(pipes.toClient[0]);
  ::close(pipes.toHost[1]);
  norvane::Logger::setMinimumLevel(norvane::LogLevel::warning);

  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  benchmark::AddCustomContext("allocator", tuned ? "tuned for video buffers" : "glibc defaults");
  {
    norvane::HostSide host(pipes.toClient[1], pipes.toHost[0]);
    norvane::gHost = &host;
    benchmark::RunSpecifiedBenchmarks();
    norvane::gHost = nullptr;
  }
  ::close(pipes.toClient[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  benchmark::Shutdown();
  return 0;
}
