/*
 * Runs the capture engine and its X11 grabber against a virtual X server and checks the pixels,
 * states, threads and errors that result. The tests paint the root window, move the pointer or
 * define a monitor through shell commands, start a capture, and wait on a receiver that copies the
 * frames it is given. The server is shared by the whole suite, so root colour and pointer position
 * carry over between tests, and a test that checks pixels sets them first. Engine and receiver are
 * new for each test. One test goes past the engine and compares the grabber's bands with ffmpeg's
 * grab of the same screen.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "capture_engine/linux/x11_screen_grabber.h"
#include "capture_engine/screen_capture_engine.h"
#include "xvfb_display.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Keeps copies of the frames' pixels (holding the frames would starve the engine's pool).
struct Frames : CaptureFrameReceiver {
  // The planes are packed without padding, so a row is `width` bytes in both. `uv` has half as
  // many rows as `y` and holds interleaved pairs, one for each 2x2 block of pixels.
  struct Copy {
    int width, height;
    std::vector<std::uint8_t> y, uv;
    std::string displayID;
    std::uint8_t lumaAt(int x, int yy) const { return y[static_cast<std::size_t>(yy) * width + x]; }
    std::pair<int, int> chromaAt(int x, int yy) const {
      // Halving the row and clearing the lowest bit of x finds the pair shared by the 2x2 block.
      // At width 1920, pixel (11, 10) gives 5 * 1920 + 10 = 9610, with the second value at 9611.
      const std::size_t i = static_cast<std::size_t>(yy / 2) * width + (x & ~1);
      return {uv[i], uv[i + 1]};
    }
  };
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Copy> frames;

  void didCaptureFrame(const CapturedFrame& f, const std::string& displayID) override {
    Copy c{f->width, f->height, {}, {}, displayID};
    // For 1920x1080 this is 2,073,600 luma bytes and half that for chroma. The loops copy row by
    // row because the frame's strides may be larger than its width.
    c.y.resize(static_cast<std::size_t>(f->width) * f->height);
    c.uv.resize(c.y.size() / 2);
    for (int r = 0; r < f->height; ++r)
      std::copy_n(f->y + r * f->yStride, f->width, c.y.begin() + r * f->width);
    for (int r = 0; r < f->height / 2; ++r)
      std::copy_n(f->uv + r * f->uvStride, f->width, c.uv.begin() + r * f->width);
    // Locked only once the copy is complete, so a waiting test isn't held up by the copying.
    std::lock_guard lock(mutex);
    frames.push_back(std::move(c));
    arrived.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  // Waits until more than `n` frames arrived; gives the newest.
  std::optional<Copy> after(std::size_t n, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex);
    // Frames already received count too. A test that reads count() before it triggers something
    // can't miss the frame, even if it arrives before this wait begins.
    if (!arrived.wait_for(lock, timeout, [&] { return frames.size() > n; })) return std::nullopt;
    return frames.back();
  }
};

class ScreenCaptureX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display = new test::XvfbDisplay(); }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }
  // Set before the first fixture object is built, which the initializer of `engine` below depends
  // on.
  static test::XvfbDisplay* display;

  std::shared_ptr<ScreenCaptureEngine> engine = std::make_shared<ScreenCaptureEngine>(
      std::make_shared<X11ScreenGrabberFactory>(display->name()));
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();

  void SetUp() override { engine->setFrameReceiver(frames); }
  // Runs even when an assertion has cut the test short, so no capture thread is left for the next
  // test, which may count threads by name.
  void TearDown() override { engine->stopCapture(); }

  // Returns everything the command prints, newlines included, or an empty string if it can't be
  // run. The DISPLAY prefix applies to the first command of a pipeline only, so that must be the
  // one that talks to the server.
  static std::string firstWord(const std::string& displayName, const std::string& command) {
    std::string out;
    FILE* p = popen(("DISPLAY=" + displayName + " " + command).c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  }
};
test::XvfbDisplay* ScreenCaptureX11Test::display = nullptr;

// The ids as the engine sees them come from the layout; here we read RandR directly via xrandr's
// verbose output: the output id of "screen".
std::string screenOutputID(const test::XvfbDisplay& d) {
  std::string out;
  FILE* p =
      popen(("DISPLAY=" + d.name() + " xrandr --verbose | grep -m1 '^screen' -A1").c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  // grep passes on the header line and the one after it, so the identifier has to be on that
  // second line. If it isn't there, the result is empty.
  const auto at = out.find("Identifier: 0x");
  if (at == std::string::npos) return {};
  return std::to_string(std::stoul(out.substr(at + 12), nullptr, 16));
}

TEST_F(ScreenCaptureX11Test, SolidScreenGivesExpectedNv12WithTheCursorDrawnIn) {
  ASSERT_EQ(display->run("xsetroot -solid '#ff0000'"), 0);
  ASSERT_EQ(display->run("xdotool mousemove 600 400"), 0);
  const std::string id = screenOutputID(*display);
  ASSERT_FALSE(id.empty());
  engine->startCapture(id, StreamQualityPreset::balanced);
  // The engine is already running when startCapture returns, with no need to wait for a frame.
  EXPECT_EQ(engine->captureState(), CaptureState::running);
  auto frame = frames->after(0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->displayID, id);
  ASSERT_EQ(frame->width, 1920);
  ASSERT_EQ(frame->height, 1080);
  // BT.709 limited range red, away from the cursor.
  for (auto [x, y] : {std::pair{10, 10}, std::pair{1900, 1070}, std::pair{960, 200}}) {
    // Pure red has a luma of 16 + 219 * 0.2126 = 62.6, rounded to 63. Its blue difference is 128 -
    // 224 * 0.2126 / 1.8556 = 102.3, and its red difference is at the upper limit of 240.
    EXPECT_EQ(frame->lumaAt(x, y), 63);
    EXPECT_EQ(frame->chromaAt(x, y), (std::pair{102, 240}));
  }
  // The cursor (Xvfb's black-and-white X) is composited at the pointer.
  int differing = 0;
  // Looks at the 16x16 pixels around the pointer at (600, 400). With the screen solid red, a luma
  // other than 63 can only come from the cursor.
  for (int y = 392; y < 408; ++y)
    for (int x = 592; x < 608; ++x) differing += frame->lumaAt(x, y) != 63;
  EXPECT_GT(differing, 10);

  const auto d = engine->diagnostics();
  EXPECT_GE(d.capturedFrames, 1u);
  EXPECT_TRUE(d.lastFrameTimestamp);
  EXPECT_EQ(d.currentDisplayID, id);
  EXPECT_EQ(d.qualityPreset, StreamQualityPreset::balanced);
}

// An XBM of random 8-pixel rows as tall as the screen: tiled over the root, no two bands of it
// look alike, so a band grabbed from or stored at the wrong rows shows.
std::filesystem::path randomRowsBitmap(int height) {
  // The process id keeps test processes that run at the same time from sharing a file. The caller
  // removes the file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("capture-bands-" + std::to_string(getpid()) + ".xbm");
  std::ofstream out(path);
  out << "#define rows_width 8\n#define rows_height " << height
      << "\nstatic unsigned char rows_bits[] = {\n";
  // A fixed seed gives the same rows on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  char byte[8];
  for (int y = 0; y < height; ++y) {
    // The longest text, such as ", 0xff", is six characters and a terminator, which fits the eight
    // bytes. The first row has no separator in front.
    std::snprintf(byte, sizeof byte, "%s0x%02x", y ? ", " : "",
                  static_cast<unsigned>(rng() & 0xff));
    out << byte;
  }
  out << "};\n";
  return path;
}

TEST_F(ScreenCaptureX11Test, BandsArriveInOrderFinishedAndMatchFfmpegsGrab) {
  const auto bitmap = randomRowsBitmap(1080);
  ASSERT_EQ(display->run("xsetroot -fg '#d02040' -bg '#10e0a0' -bitmap " + bitmap.string()), 0);
  // The cursor straddles the middle of the screen, where a tall screen's bands meet.
  constexpr int kPointerX = 700, kPointerY = 540;
  ASSERT_EQ(display->run("xdotool mousemove " + std::to_string(kPointerX) + " " +
                         std::to_string(kPointerY)),
            0);
  auto opened = X11ScreenGrabberFactory(display->name()).open(screenOutputID(*display));
  ASSERT_TRUE(opened.grabber);
  bool changed = false;
  std::string error;
  ASSERT_EQ(opened.grabber->pollChanges(changed, error), ScreenGrabber::Result::success);

  // Each report's rows as they were when reported.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> reports;
  BgraView image;
  ASSERT_EQ(opened.grabber->grabInBands(
                [&](const BgraView& whole, int rows) {
                  // The view only points at the pixels, so `image` shows them in their final state
                  // later on, while the vector freezes the finished rows as they are at this
                  // report.
                  image = whole;
                  reports.emplace_back(rows, std::vector<std::uint8_t>(
                                                 whole.data, whole.data + rows * whole.stride));
                },
                error),
            ScreenGrabber::Result::success)
      << error;
  ASSERT_EQ(image.width, 1920);
  ASSERT_EQ(image.height, 1080);
  ASSERT_FALSE(reports.empty());
  // The last report has to cover the whole image, and the row counts must rise strictly, so no
  // report repeats an earlier one.
  EXPECT_EQ(reports.back().first, image.height);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "report of " << reports[i].first << " rows");
    if (i) {
      EXPECT_GT(reports[i].first, reports[i - 1].first);
    }
    // A row that was still written to after being reported, for instance by drawing the cursor
    // late, would differ here from the final image.
    EXPECT_TRUE(std::equal(reports[i].second.begin(), reports[i].second.end(), image.data));
  }

  // ffmpeg's grab without a cursor: the same pixels everywhere but around the pointer.
  const auto raw = std::filesystem::temp_directory_path() /
                   ("capture-bands-" + std::to_string(getpid()) + ".bgra");
  ASSERT_EQ(
      display->run("ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "
                   "1920x1080 -i " +
                   display->name() + " -frames:v 1 -f rawvideo -pix_fmt bgra " + raw.string()),
      0);
  std::ifstream in(raw, std::ios::binary);
  // The extra parentheses keep this line from being parsed as a function declaration.
  const std::vector<std::uint8_t> theirs((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  // Both files are removed before the size is asserted, so a failure there doesn't leave them
  // behind.
  std::filesystem::remove(raw);
  std::filesystem::remove(bitmap);
  ASSERT_EQ(theirs.size(), std::size_t{1920} * 1080 * 4);
  int mismatches = 0, cursorAbove = 0, cursorBelow = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const std::uint8_t* ours = image.data + y * image.stride + x * 4;
      const std::uint8_t* ref = theirs.data() + (y * 1920 + x) * 4;
      // Compares blue, green and red only. The fourth byte carries no colour, so the two grabs
      // need not agree on it.
      const bool same = std::equal(ours, ours + 3, ref);
      // Sets aside x from 669 to 731 and y from 509 to 571, where our grab has the cursor and
      // ffmpeg's doesn't. Differences are counted separately above and below the pointer, so a
      // cursor drawn in only one half fails the test.
      if (std::abs(x - kPointerX) < 32 && std::abs(y - kPointerY) < 32) {
        cursorAbove += !same && y < kPointerY;
        cursorBelow += !same && y >= kPointerY;
      } else {
        mismatches += !same;
      }
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(cursorAbove, 5);
  EXPECT_GT(cursorBelow, 5);
}

// Threads of this process with the given name, from /proc (what top and perf show).
int threadsNamed(const std::string& name) {
  int n = 0;
  // Linux keeps one directory here for each thread. A thread that ends during the walk gives no
  // line to read and adds nothing. The kernel keeps 15 characters of a name, and "screen-capture"
  // has 14.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    n += std::getline(comm, line) && line == name;
  }
  return n;
}

TEST_F(ScreenCaptureX11Test, CaptureRunsOnOneNamedThreadThatEndsWithTheStream) {
  EXPECT_EQ(threadsNamed("screen-capture"), 0);
  engine->startCapture(screenOutputID(*display), StreamQualityPreset::balanced);
  ASSERT_TRUE(frames->after(0));
  EXPECT_EQ(threadsNamed("screen-capture"), 1);
  engine->stopCapture();
  // Checked with no delay, so stopCapture must not return before the thread has ended.
  EXPECT_EQ(threadsNamed("screen-capture"), 0);
}

// The nice value of each thread with the given name.
std::vector<int> niceOfThreadsNamed(const std::string& name) {
  std::vector<int> values;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // On Linux getpriority accepts a thread id and gives that thread's own nice value, so the
    // directory name can be passed straight in.
    if (std::getline(comm, line) && line == name)
      values.push_back(getpriority(PRIO_PROCESS, std::stoi(task.path().filename().string())));
  }
  return values;
}

TEST_F(ScreenCaptureX11Test, CaptureThreadRunsAheadOfOrdinaryWork) {
  if (geteuid() != 0) GTEST_SKIP() << "a lower nice value needs root here";
  engine->startCapture(screenOutputID(*display), StreamQualityPreset::balanced);
  ASSERT_TRUE(frames->after(0));
  EXPECT_EQ(niceOfThreadsNamed("screen-capture"), std::vector<int>{-10});
  // An id of 0 means the calling thread. It must still be at 0, which shows that the raised
  // priority stays with the capture thread.
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
  engine->stopCapture();
}

TEST_F(ScreenCaptureX11Test, StillScreenCostsLittleButRequestsAndChangesGetFrames) {
  ASSERT_EQ(display->run("xsetroot -solid '#202020'"), 0);
  engine->startCapture(screenOutputID(*display), StreamQualityPreset::quality);
  ASSERT_TRUE(frames->after(0));
  std::this_thread::sleep_for(1500ms);
  // 60 fps preset, still screen: the first frame and the once-a-second refresh only.
  const std::size_t still = frames->count();
  // In 1.5 seconds the first frame and one refresh make two, and a third is allowed for timing.
  // Sending a frame on every tick at 60 fps would give about 90.
  EXPECT_LE(still, 3u);
  EXPECT_GE(still, 2u);
  // A request is answered before the next once-a-second refresh could have come.
  const auto before = frames->count();
  engine->requestFrame();
  ASSERT_TRUE(frames->after(before, 500ms));
  // A change on screen is picked up on the next tick.
  const auto beforeChange = frames->count();
  ASSERT_EQ(display->run("xsetroot -solid '#00ff00'"), 0);
  auto changed = frames->after(beforeChange, 500ms);
  ASSERT_TRUE(changed);
  // Frame-rate limit: errors and a working update.
  EXPECT_THROW(engine->updateFrameRateLimit(0), CaptureEngineError);
  engine->updateFrameRateLimit(30);
  // The interval is the inverse of the limit, so 30 fps becomes 1/30 of a second. The refused
  // limit of 0 must not keep this update from working.
  EXPECT_EQ(engine->streamConfiguration()->minimumFrameInterval, MediaTime::of(1, 30));
}

TEST_F(ScreenCaptureX11Test, SecondMonitorIsCapturedAndItsRemovalFailsTheStream) {
  // Describes 640x480 pixels at (1280, 600), the bottom right corner of the 1920x1080 screen, with
  // the sizes in millimetres after the slashes and no output attached.
  ASSERT_EQ(display->run("xrandr --setmonitor CAPTURE-TWO 640/170x480/127+1280+600 none"), 0);
  ASSERT_EQ(display->run("xsetroot -solid '#0000ff'"), 0);
  // Moves the pointer off the new monitor, so the cursor can't touch the pixel checked below.
  ASSERT_EQ(display->run("xdotool mousemove 10 10"), 0);
  // A monitor without an output is known by its name atom.
  const std::string atom = firstWord(display->name(), "xlsatoms -name CAPTURE-TWO | cut -f1");
  const std::string id = std::to_string(std::stoul(atom));
  auto states = engine->stateChanges();
  engine->startCapture(id, StreamQualityPreset::ultra);
  auto frame = frames->after(0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->height, 480);
  // Pure blue has a luma of 16 + 219 * 0.0722 = 31.8, rounded to 32.
  EXPECT_EQ(frame->lumaAt(320, 240), 32);  // blue

  ASSERT_EQ(display->run("xrandr --delmonitor CAPTURE-TWO"), 0);
  std::vector<CaptureState> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;  // a hang guard
  while (std::chrono::steady_clock::now() < deadline) {
    auto s = states.nextBlocking(100ms);
    // No state within 100 ms just means waiting on. Only `failed` or the deadline ends the loop,
    // and the deadline leaves the list too short.
    if (!s) continue;
    seen.push_back(*s);
    if (*s == CaptureState::failed) break;
  }
  EXPECT_EQ(seen, (std::vector<CaptureState>{CaptureState::stopped, CaptureState::starting,
                                             CaptureState::running, CaptureState::failed}));
  // The restart is counted just after `failed` is published; the stop waits for the capture thread.
  engine->stopCapture();
  EXPECT_EQ(engine->diagnostics().streamRestarts, 1);
  // An explicit stop moves the engine from `failed` to `stopped`, and the same subscription
  // delivers it.
  EXPECT_EQ(states.nextBlocking(60s), CaptureState::stopped);
  // Starting again on the vanished display is refused with its identifier.
  try {
    engine->startCapture(id, StreamQualityPreset::ultra);
    FAIL();
  } catch (const CaptureEngineError& e) {
    EXPECT_EQ(e.kind(), CaptureEngineError::Kind::displayNotFound);
    EXPECT_EQ(std::string(e.what()), "Display '" + id + "' not found in shareable content.");
  }
  // The refused start puts the engine back in `failed`, although it was `stopped` just before.
  EXPECT_EQ(engine->captureState(), CaptureState::failed);
}

TEST_F(ScreenCaptureX11Test, StartErrors) {
  const std::string id = screenOutputID(*display);
  engine->startCapture(id, StreamQualityPreset::performance);
  auto frame = frames->after(0);
  ASSERT_TRUE(frame);
  // The performance preset halves both sides here, from 1920x1080 to 960x540.
  EXPECT_EQ(frame->width, 960);
  EXPECT_EQ(frame->height, 540);
  try {
    engine->startCapture(id, StreamQualityPreset::performance);
    FAIL();
  } catch (const CaptureEngineError& e) {
    EXPECT_EQ(e.kind(), CaptureEngineError::Kind::alreadyCapturing);
  }
  // Refusing a second start must leave the stream that is already running alone.
  EXPECT_EQ(engine->captureState(), CaptureState::running);
  engine->stopCapture();
  engine->stopCapture();  // stopping twice is fine
  // With the stream stopped there is nothing to limit, so even a valid rate is refused.
  EXPECT_THROW(engine->updateFrameRateLimit(30), CaptureEngineError);

  // Meant to be a display that can't be opened. The engine reports this as a missing permission,
  // with a state of its own, and not as an unknown display.
  ScreenCaptureEngine unreachable(std::make_shared<X11ScreenGrabberFactory>(":4095"));
  try {
    unreachable.startCapture(id, StreamQualityPreset::balanced);
    FAIL();
  } catch (const CaptureEngineError& e) {
    EXPECT_EQ(e.kind(), CaptureEngineError::Kind::permissionDenied);
  }
  EXPECT_EQ(unreachable.captureState(), CaptureState::permissionBlocked);
  // An HDR request is refused even for a display that was captured a moment ago, and it leaves the
  // engine in `failed`, not in `stopped`.
  EXPECT_THROW(
      engine->startCapture(id, StreamQualityPreset::balanced, false, StreamDynamicRange::hdr10),
      CaptureEngineError);
  EXPECT_EQ(engine->captureState(), CaptureState::failed);
}

}  // namespace
}  // namespace norvane
