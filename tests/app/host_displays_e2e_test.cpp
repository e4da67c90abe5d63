// The host's displays as a client sees them: extra display streams asked for and given up again
// on an Xvfb screen carrying three monitors, and the streamed output of an Xorg dummy server
// moved (a remap the stream goes on through) and resized (a restart of the stream).

#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "../capture_engine/xorg_dummy_display.h"
#include "../support/eventually.h"
#include "host_e2e_fixture.h"
#include "side_by_side_monitors.h"

namespace norvane::e2e {
namespace {

// How many of the process's threads carry this name.
int threadsNamed(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string comm = readFile(tasks + "/" + entry->d_name + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++count;
  }
  closedir(dir);
  return count;
}

// Waits until the count of the host's threads named `name` is `wanted`; the last count seen.
int awaitThreads(pid_t pid, const std::string& name, int wanted, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int count = threadsNamed(pid, name);
  while (count != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    count = threadsNamed(pid, name);
  }
  return count;
}

// Where `text` starts in `out` at or after `from`; npos when it does not.
std::size_t at(const std::string& out, const std::string& text, std::size_t from = 0) {
  return from == std::string::npos ? std::string::npos : out.find(text, from);
}

// The stats file's object for one wire display, or null.
nlohmann::json displayStats(const nlohmann::json& stats, int wireID) {
  for (const auto& d : stats.at("displays"))
    if (d.at("wireID").get<int>() == wireID) return d;
  return nullptr;
}

class HostDisplaysEndToEnd : public HostEndToEnd {
 protected:
  // The host runs on `display`, which shows a moving picture of its own.
  void useDisplay(const std::string& display) {
    extraHostEnvironment_["DISPLAY"] = display;
    displayPicture_ = std::make_unique<MovingPicture>(display, 30);
  }

  // The fixture's TearDown stops the host before these go: it never sees its server vanish.
  std::unique_ptr<test::XvfbDisplay> wide_;
  std::unique_ptr<test::XorgDummyDisplay> xorg_;
  std::unique_ptr<MovingPicture> displayPicture_;
};

TEST_F(HostDisplaysEndToEnd, ExtraDisplaysStreamAtTheirSizesAndStopWhenNoLongerWanted) {
  wide_ = std::make_unique<test::XvfbDisplay>("3104x768x24");
  const auto ids = setSideBySideMonitors(
      wide_->name(), {{"LEFT", 1280, 720}, {"MIDDLE", 1024, 768}, {"RIGHT", 800, 600}});
  ASSERT_EQ(ids.size(), 3u) << "xrandr could not make the monitors";
  useDisplay(wide_->name());
  const auto identity = makeClient("Client X", true);
  startHost();

  const std::string all = ids[0] + "," + ids[1] + "," + ids[2];
  const std::string fewer = ids[0] + "," + ids[1];
  auto x = client(identity, "Client X",
                  {"--seconds", "14", "--displays", all, "--displays", fewer, "--displays-hold",
                   "6", "--stats", (root_ / "x.json").string()},
                  true);
  ASSERT_TRUE(x->waitForOutput("first frame:", 60s)) << x->output();
  EXPECT_TRUE(x->printed(", display " + ids[0] + "\n")) << x->output();

  // One capture-to-encoder thread per stream: the primary's and one per extra display.
  ASSERT_TRUE(x->waitForOutput("display 1: decoding 1024x768", 15s)) << x->output();
  ASSERT_TRUE(x->waitForOutput("display 2: decoding 800x600", 5s)) << x->output();
  const pid_t host = host_->pid();
  const int captureBefore = threadsNamed(host, "screen-capture");
  EXPECT_EQ(awaitThreads(host, "capture-encode", 3, 5s), 3);

  // The second request drops the display on wire 2: its threads end.
  ASSERT_TRUE(x->waitForOutput("displays requested: [" + fewer + "]", 15s)) << x->output();
  EXPECT_EQ(awaitThreads(host, "capture-encode", 2, 10s), 2);
  if (captureBefore > 0) {
    // Only when the capture threads carry their name on this build.
    EXPECT_EQ(awaitThreads(host, "screen-capture", captureBefore - 1, 10s), captureBefore - 1);
  }

  ASSERT_EQ(x->wait(120s), 0) << x->output();
  const auto stats = nlohmann::json::parse(readFile(root_ / "x.json"));
  const auto& requests = stats.at("displayRequests");
  ASSERT_EQ(requests.size(), 2u);
  const double dropped = requests[1].at("sentAtSeconds").get<double>();

  struct Case {
    int wireID;
    int width, height;
    bool keptAfterTheSecondRequest;
  };
  for (const Case& c :
       {Case{0, 1280, 720, true}, Case{1, 1024, 768, true}, Case{2, 800, 600, false}}) {
    SCOPED_TRACE("wire " + std::to_string(c.wireID));
    const auto d = displayStats(stats, c.wireID);
    ASSERT_FALSE(d.is_null()) << stats.dump(2);
    EXPECT_EQ(d.at("width").get<int>(), c.width);
    EXPECT_EQ(d.at("height").get<int>(), c.height);
    EXPECT_TRUE(d.at("firstFrameKeyframe").get<bool>());
    EXPECT_TRUE(d.at("firstFrameParameterSets").get<bool>());
    EXPECT_EQ(d.at("decodeErrors").get<int>(), 0);
    EXPECT_GT(d.at("framesDecoded").get<int>(), 10);
    const double last = d.at("lastFrameSeconds").get<double>();
    if (c.keptAfterTheSecondRequest) {
      EXPECT_GT(last, dropped + 4);
    } else {
      // Frames already on their way when the host read the request may still come in; a stream
      // that went on would have lasted to the session's end, 8 s after the request.
      EXPECT_LT(last, dropped + 2);
    }
  }
  EXPECT_TRUE(displayStats(stats, 3).is_null()) << "a fourth stream appeared";
  EXPECT_TRUE(x->printed("display 2: frames ")) << x->output();
}

TEST_F(HostDisplaysEndToEnd, AMovedOutputIsRemappedAndAResizedOneRestartsTheStream) {
  std::string whyNot;
  xorg_ = test::XorgDummyDisplay::start(whyNot);
  if (!xorg_) GTEST_SKIP() << "no Xorg with the dummy driver: " << whyNot;
  const std::string dummy0 = randrOutputID(xorg_->name(), "DUMMY0");
  ASSERT_FALSE(dummy0.empty());
  useDisplay(xorg_->name());
  const auto identity = makeClient("Client Y", true);
  startHost();

  auto y = client(identity, "Client Y", {"--seconds", "16", "--stats", (root_ / "y.json").string()},
                  true);
  ASSERT_TRUE(y->waitForOutput("first frame:", 60s)) << y->output();
  ASSERT_TRUE(y->waitForOutput("display 0: decoding 1280x720", 5s)) << y->output();
  const std::string moved =
      "display state: reason=display_layout_changed display=" + dummy0 + " 1280x720\n";

  // A second output appears to the right, then the two swap places: DUMMY0 keeps its size.
  ASSERT_EQ(xorg_->run("xrandr --addmode DUMMY1 800x600_75"), 0);
  ASSERT_EQ(xorg_->run("xrandr --output DUMMY1 --mode 800x600_75 --right-of DUMMY0"), 0);
  ASSERT_TRUE(y->waitForOutput(moved, 10s)) << y->output();
  const std::size_t added = at(y->output(), moved);
  ASSERT_EQ(xorg_->run("xrandr --output DUMMY1 --pos 0x0 --output DUMMY0 --pos 800x0"), 0);
  const auto movedAgain = [&] { return at(y->output(), moved, added + 1) != std::string::npos; };
  ASSERT_TRUE(test::eventually(movedAgain, 10s)) << y->output();
  std::this_thread::sleep_for(1s);
  {
    const std::string out = y->output();
    EXPECT_EQ(at(out, "_preflight"), std::string::npos) << out;
    // Still one picture size since the first frame: the stream went on.
    EXPECT_EQ(at(out, "display 0: decoding", at(out, "display 0: decoding") + 1), std::string::npos)
        << out;
  }

  // A new mode for the streamed output restarts its stream at the new size.
  ASSERT_EQ(xorg_->run("xrandr --output DUMMY0 --mode 1024x768_60"), 0);
  ASSERT_TRUE(y->waitForOutput("display 0: decoding 1024x768", 15s)) << y->output();
  ASSERT_EQ(y->wait(120s), 0) << y->output();
  const std::string out = y->output();
  const auto preflight =
      at(out, "display state: reason=display_configuration_changed_preflight display=" + dummy0 +
                  " 1024x768\n");
  const auto changed = at(
      out, "display state: reason=display_configuration_changed display=" + dummy0 + " 1024x768\n",
      preflight);
  EXPECT_NE(preflight, std::string::npos) << out;
  EXPECT_NE(changed, std::string::npos) << out;
  EXPECT_NE(at(out, "display 0: decoding 1024x768", preflight), std::string::npos) << out;

  const auto stats = nlohmann::json::parse(readFile(root_ / "y.json"));
  EXPECT_EQ(stats.at("width").get<int>(), 1024);
  EXPECT_EQ(stats.at("height").get<int>(), 768);
  EXPECT_EQ(stats.at("decodeErrors").get<int>(), 0);
}

}  // namespace
}  // namespace norvane::e2e
