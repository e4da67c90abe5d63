#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "../capture_engine/xvfb_display.h"
#include "encoder_test_support.h"

namespace norvane {
namespace {

TEST(CaptureProbe, OutsideDecoderReadsEveryFrameAtTheDisplaySize) {
  test::XvfbDisplay display("1280x720x24");
  const std::string out =
      (std::filesystem::temp_directory_path() / ("probe-" + std::to_string(getpid()) + ".264"))
          .string();
  // Changing content for as long as the probe runs, so there are more frames than the idle
  // refreshes however late the probe gets going.
  std::atomic<bool> probed{false};
  std::thread painter([&] {
    for (int i = 0; !probed; ++i) {
      char colour[32];
      std::snprintf(colour, sizeof colour, "xsetroot -solid '#%02x4080'", (i % 12) * 20);
      display.run(colour);
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
  });
  const std::string probe = std::string(NORVANE_BINARY_DIR) + "/tools/capture-probe/capture-probe";
  const std::string report =
      test::run("DISPLAY=" + display.name() + " " + probe +
                " --seconds 1.5 --preset balanced --output " + out + " 2>/dev/null");
  probed = true;
  painter.join();
  const auto at = report.find("frames ");
  ASSERT_NE(at, std::string::npos) << report;
  const int frames = std::stoi(report.substr(at + 7));
  // A still screen gives the first frame and one a second: at most 3 in 1.5 s.
  EXPECT_GT(frames, 3) << report;
  EXPECT_EQ(test::probeDecodedFrames(out, "h264"), "1280,720," + std::to_string(frames) + "\n")
      << report;
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace norvane
