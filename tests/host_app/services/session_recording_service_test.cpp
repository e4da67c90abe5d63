// The session recorder: idle frames cost nothing and create nothing; an active recording writes an
// H.264 MP4 that ffprobe and ffmpeg read while it is still being written and after it is closed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "../../support/run_command.h"
#include "host_app/services/session_recording_service.h"
#include "temporary_folder.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingState::Kind;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, so it sits in the named namespace
// between the two anonymous ones. A failed comparison of states then shows kind, file and message
// instead of raw bytes.
void PrintTo(const RecordingState& state, std::ostream* out) {
  // Indexed by the numeric value of the kind, so the names must keep the enumerators' order, and a
  // further kind needs its name here or the lookup reads past the array.
  static const char* const kinds[] = {"idle", "recording", "finished", "failed"};
  *out << kinds[static_cast<int>(state.kind)] << " file=" << state.file << " message=\""
       << state.message << '"';
}

namespace {

// An NV12 frame with padded rows (as captured buffers have), a gradient that moves with `index`.
CapturedFrame gradientFrame(int width, int height, int index, MediaTime pts,
                            MediaTime duration = MediaTime::of(1, 30)) {
  // Keeps the pixel buffer and the frame pointing into it in one allocation, so neither can
  // outlive the other.
  struct Owned {
    std::vector<std::uint8_t> pixels;
    VideoFrame frame;
  };
  auto owned = std::make_shared<Owned>();
  const int stride = width + 32;
  // Luma rows plus half as many chroma rows, all of the padded stride: 320x240 gives 352 * 360 =
  // 126720 bytes. An odd 33x17 gives 65 * (17 + 8) = 1625, and the loops below round the chroma
  // size down in the same way.
  owned->pixels.assign(static_cast<std::size_t>(stride * (height + height / 2)), 0);
  VideoFrame& f = owned->frame;
  f.width = width;
  f.height = height;
  f.y = owned->pixels.data();
  f.yStride = stride;
  // The interleaved chroma plane follows directly after the last padded luma row.
  f.uv = f.y + stride * height;
  f.uvStride = stride;
  f.presentationTimestamp = pts;
  f.duration = duration;
  // Luma stays within 16 to 235, the limited video range. At x 10, row 5, index 3 the value is 16
  // + 27 = 43; each further index moves the pattern by four levels.
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x)
      f.y[row * stride + x] = static_cast<std::uint8_t>(16 + (x + row + 4 * index) % 220);
  for (int row = 0; row < height / 2; ++row)
    for (int x = 0; x < width / 2; ++x) {
      // The first chroma byte runs from 64 to 191 and shifts with the index; the second runs from
      // 192 down to 65 and depends on the row alone. Swapped or misplaced chroma therefore shows
      // up in a pixel comparison.
      f.uv[row * stride + 2 * x] = static_cast<std::uint8_t>(64 + (x + index) % 128);
      f.uv[row * stride + 2 * x + 1] = static_cast<std::uint8_t>(192 - (row % 128));
    }
  // The aliasing constructor hands out a pointer to the inner frame while sharing ownership of the
  // whole bundle, so the pixels live as long as any copy of the returned frame.
  return CapturedFrame(owned, &owned->frame);
}

// Size and time are filled in but no plane pointer is set, so the missing image is what sets this
// frame apart from a recordable one.
CapturedFrame imagelessFrame(MediaTime pts) {
  auto frame = std::make_shared<VideoFrame>();
  frame->width = 320;
  frame->height = 240;
  frame->presentationTimestamp = pts;
  return frame;
}

// The file as ffprobe reads it: its video stream and format, with packets counted.
nlohmann::json probe(const fs::path& file) {
  // Error output is merged into the JSON, so a complaint from ffprobe also makes the text
  // unparsable. The path is in single quotes and must not contain one itself.
  const std::string out =
      testing::runCommand("ffprobe -v error -count_packets -show_streams -show_format -of json '" +
                          file.string() + "' 2>&1");
  // With exceptions turned off, bad text gives a discarded value, for which is_object() is false;
  // callers test that before they look up keys.
  return nlohmann::json::parse(out, nullptr, false);
}

// Decodes the whole file and throws the pictures away. An empty result means ffmpeg ran through it
// without printing an error; -nostdin keeps it from reading the test's own input.
std::string decodeErrors(const fs::path& file) {
  return testing::runCommand("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1");
}

// Gives each test an executor that runs only when the test polls it, so a test decides when posted
// state changes take effect and can look at the state before and after.
class SessionRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { service_ = SessionRecordingService::create(main_.get_executor()); }

  void runMain() {
    // Once a poll runs out of work the context counts as stopped, and a later poll would return
    // without running anything unless it is restarted first.
    main_.restart();
    main_.poll();
  }

  // A service with a published recording (to `file`, or without an output file).
  std::shared_ptr<SessionRecordingService> recorder(const std::optional<fs::path>& file) {
    auto service = SessionRecordingService::create(main_.get_executor());
    service->setOutputFile(file);
    // The placeholder name goes only into the published state; the service itself was given no
    // output file, which is the situation the failure test needs.
    service->publish({Kind::recording, file.value_or("unset.mp4"), {}});
    runMain();
    return service;
  }
  // Replaces the idle service made in SetUp by one that is already recording.
  void startRecording(const std::optional<fs::path>& file) { service_ = recorder(file); }

  std::vector<fs::path> folderContents() const {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      entries.push_back(entry.path());
    return entries;
  }

  // Members are destroyed in reverse order, so the service goes first, while the folder and the
  // executor it was built on still exist.
  asio::io_context main_;
  testing::TemporaryFolder folder_;
  std::shared_ptr<SessionRecordingService> service_;
};

TEST_F(SessionRecordingTest, AsCreatedEveryFrameIsDroppedAndNoFileIsMade) {
  // An output file alone does not make the service active: only a published recording does.
  service_->setOutputFile(folder_.path() / "never.mp4");
  const struct {
    const char* name;
    CapturedFrame frame;
  } cases[] = {
      {"320x240", gradientFrame(320, 240, 0, MediaTime::of(1, 30))},
      {"1920x1080", gradientFrame(1920, 1080, 0, MediaTime::of(2, 30))},
      {"odd 33x17", gradientFrame(33, 17, 0, MediaTime::of(3, 30))},
      {"no image", imagelessFrame(MediaTime::of(4, 30))},
      {"no time", gradientFrame(64, 64, 0, MediaTime::invalid())},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->append(c.frame);
    main_.restart();
    // Zero handlers run means that append posted nothing to the executor, not merely that the
    // state ended up unchanged.
    EXPECT_EQ(main_.poll(), 0u) << "nothing is published";
    EXPECT_EQ(service_->state().get(), RecordingState{});
    EXPECT_TRUE(folderContents().empty());
  }
}

TEST_F(SessionRecordingTest, FrameWithoutImageIsIgnoredWhileActive) {
  const fs::path file = folder_.path() / "session.mp4";
  startRecording(file);
  // Neither call may start the file or change the state; the real frame further down shows that
  // the service is still willing to record after them.
  service_->append(imagelessFrame(MediaTime::of(1, 30)));
  service_->append(nullptr);
  runMain();
  EXPECT_EQ(service_->state().get(), (RecordingState{Kind::recording, file, {}}));
  EXPECT_FALSE(fs::exists(file));

  // The file is looked for without polling the executor first, so append itself must create it
  // before it returns.
  service_->append(gradientFrame(64, 48, 0, MediaTime::of(2, 30)));
  EXPECT_TRUE(fs::exists(file)) << "the first frame with an image starts the file";
}

TEST_F(SessionRecordingTest, RecordsAnH264FileReadableWhileWrittenAndAfterClosing) {
  const fs::path file = folder_.path() / "session.mp4";
  startRecording(file);
  // 2.5 s at 30 fps, starting at 100 s: the first frame becomes time 0 in the file.
  constexpr int kFrames = 75;
  // The frames are kept so that their pixels can be compared with the decoded ones at the end.
  std::vector<CapturedFrame> frames;
  for (int i = 0; i < kFrames; ++i) {
    // Frame 0 is at 3000/30 = 100 s and frame 74 at 3074/30, about 102.47 s.
    frames.push_back(gradientFrame(320, 240, i, MediaTime::of(3000 + i, 30)));
    service_->append(frames.back());
  }
  runMain();
  EXPECT_EQ(service_->state().get(), (RecordingState{Kind::recording, file, {}}));

  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The recording must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A failed ASSERT leaves only this lambda, not the test, which is why the callers check
  // is_object() again before going on.
  const auto expectH264 = [](const nlohmann::json& probed) {
    ASSERT_TRUE(probed.is_object()) << "ffprobe could not read the file";
    ASSERT_EQ(probed["streams"].size(), 1u);
    const auto& video = probed["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 240);
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["color_space"], "bt709");
    EXPECT_EQ(video["color_range"], "tv");
  };

  // Still being written: every fragment up to the last keyframe (at 2 s) is readable.
  {
    SCOPED_TRACE("while recording");
    const auto probed = probe(file);
    expectH264(probed);
    if (!probed.is_object()) return;
    const int packets = std::stoi(probed["streams"][0]["nb_read_packets"].get<std::string>());
    // Frames 0 to 59 come before the keyframe at 2 s, so at least 60 packets must be readable; how
    // many of the last 15 have reached the file is left open.
    EXPECT_GE(packets, 60);
    EXPECT_LE(packets, kFrames);
    EXPECT_EQ(decodeErrors(file), "");
  }

  // Dropping the fixture's reference closes the recording, after which all 75 packets and the full
  // 2.5 s must be there.
  service_.reset();
  SCOPED_TRACE("after closing");
  const auto probed = probe(file);
  expectH264(probed);
  if (!probed.is_object()) return;
  EXPECT_EQ(probed["streams"][0]["nb_read_packets"], std::to_string(kFrames));
  EXPECT_NEAR(std::stod(probed["format"]["start_time"].get<std::string>()), 0.0, 1e-3);
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), kFrames / 30.0, 1e-3);
  EXPECT_EQ(decodeErrors(file), "");

  // The pixels come through: first and last frames decoded back to NV12 match what went in
  // (the padding of each row left out).
  const std::string decoded = testing::runCommand("ffmpeg -nostdin -v error -i '" + file.string() +
                                                  "' -f rawvideo -pix_fmt nv12 -");
  // One unpadded NV12 frame is 115200 bytes, so the output must be exactly 75 times that; a lost
  // or repeated frame fails here before any pixel is read.
  constexpr std::size_t kFrameBytes = 320 * 240 * 3 / 2;
  ASSERT_EQ(decoded.size(), kFrameBytes * kFrames);
  for (const int index : {0, kFrames - 1}) {
    SCOPED_TRACE(index);
    const VideoFrame& source = *frames[static_cast<std::size_t>(index)];
    const auto* out = reinterpret_cast<const std::uint8_t*>(decoded.data()) + index * kFrameBytes;
    double difference = 0;
    // Rows 0 to 239 are luma and 240 to 359 chroma. Both are 320 bytes wide, since chroma has half
    // as many columns but two bytes for each; the source steps by its stride, the decoded data by
    // 320.
    for (int row = 0; row < 240 + 120; ++row) {
      const std::uint8_t* in =
          row < 240 ? source.y + row * source.yStride : source.uv + (row - 240) * source.uvStride;
      for (int x = 0; x < 320; ++x) difference += std::abs(int(in[x]) - int(out[row * 320 + x]));
    }
    // H.264 is lossy here, so the mean difference per byte is bounded instead of asking for equal
    // pixels.
    EXPECT_LT(difference / kFrameBytes, 3.0);
  }
}

TEST_F(SessionRecordingTest, TheFirstFrameFixesTheSizeAndOtherSizesAreDropped) {
  // 4:2:0 needs even sides: an odd first frame is recorded without its last column and row.
  const struct {
    const char* name;
    int width, height;
  } cases[] = {{"even", 64, 48}, {"odd", 65, 49}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder_.path() / (std::string(c.name) + ".mp4");
    auto service = recorder(file);
    // Sizes alternate on one rising clock: the wanted frames take times 0, 2, 4 and so on, the
    // 128x96 ones the times between. Of 20 frames appended, 10 must reach the file, and 65x49 must
    // come out as 64x48.
    for (int i = 0; i < 10; ++i) {
      service->append(gradientFrame(c.width, c.height, i, MediaTime::of(2 * i, 30)));
      service->append(gradientFrame(128, 96, i, MediaTime::of(2 * i + 1, 30)));
    }
    runMain();
    EXPECT_EQ(service->state().get(), (RecordingState{Kind::recording, file, {}}));
    service.reset();
    const auto probed = probe(file);
    ASSERT_TRUE(probed.is_object());
    EXPECT_EQ(probed["streams"][0]["width"], 64);
    EXPECT_EQ(probed["streams"][0]["height"], 48);
    EXPECT_EQ(probed["streams"][0]["nb_read_packets"], "10");
    EXPECT_EQ(decodeErrors(file), "");
  }
}

TEST_F(SessionRecordingTest, ActiveWithoutOutputFileFailsAndLaterFramesAreIgnored) {
  startRecording(std::nullopt);
  // Subscribing before the frame lets the test count every published change, not just see the last
  // one.
  auto changes = service_->state().subscribe();
  // The missing output file comes to light with the first frame, not when the recording is
  // published.
  service_->append(gradientFrame(64, 48, 0, MediaTime::of(1, 30)));
  runMain();
  EXPECT_EQ(service_->state().get(),
            (RecordingState{Kind::failed, {}, "Recording is not active."}));

  // The flag fell with the failure: an output file set now is never written.
  service_->setOutputFile(folder_.path() / "late.mp4");
  service_->append(gradientFrame(64, 48, 1, MediaTime::of(2, 30)));
  runMain();
  EXPECT_TRUE(folderContents().empty());
  std::vector<RecordingState> seen;
  while (auto value = changes.tryNext()) seen.push_back(*value);
  EXPECT_EQ(seen.size(), 2u) << "the current state and the one failure";
}

TEST_F(SessionRecordingTest, AnUnusableOutputPathFailsWithTheSystemsReason) {
  const fs::path existing = folder_.path() / "existing.mp4";
  std::ofstream(existing) << "keep me";
  const fs::path target = folder_.path() / "target.mp4";
  // The link's target does not exist, so a create that followed the link would make target.mp4;
  // the check at the end shows that it did not.
  fs::create_symlink(target, folder_.path() / "link.mp4");
  const struct {
    const char* name;
    fs::path file;
    int error;
  } cases[] = {
      {"existing file", existing, EEXIST},
      {"dangling symbolic link", folder_.path() / "link.mp4", EEXIST},
      {"folder", folder_.path(), EEXIST},
      {"missing folder", folder_.path() / "missing" / "session.mp4", ENOENT},
  };
  // Whatever already stands at the path, even a dangling link, must give EEXIST, so a recording
  // never replaces or writes through it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = recorder(c.file);
    service->append(gradientFrame(64, 48, 0, MediaTime::of(1, 30)));
    runMain();
    EXPECT_EQ(service->state().get(), (RecordingState{Kind::failed,
                                                      {},
                                                      std::string("Creating the recording file: ") +
                                                          std::strerror(c.error)}));
  }
  std::ifstream in(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
}

TEST_F(SessionRecordingTest, AWriterFailureIsPublishedAndLaterFramesAreIgnored) {
  // The failing frame puts the writer in its failed status; the frame after it reports that.
  const struct {
    const char* name;
    MediaTime failingTime;
    std::string message;
  } cases[] = {
      {"a time that does not move forward", MediaTime::of(11, 30),
       std::string("Writing a frame: ") + std::strerror(EINVAL)},
      {"no valid time", MediaTime::invalid(),
       std::string("Appending a frame: ") + std::strerror(EINVAL)},
  };
  // With the repeated time, frames arrive at 10/30, 11/30 and again 11/30. The third append still
  // leaves the state at recording; the fourth, at 12/30, is the one that publishes the failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder_.path() / (std::string(c.name) + ".mp4");
    auto service = recorder(file);
    auto changes = service->state().subscribe();
    service->append(gradientFrame(64, 48, 0, MediaTime::of(10, 30)));
    service->append(gradientFrame(64, 48, 1, MediaTime::of(11, 30)));
    service->append(gradientFrame(64, 48, 2, c.failingTime));
    runMain();
    EXPECT_EQ(service->state().get().kind, Kind::recording);
    service->append(gradientFrame(64, 48, 3, MediaTime::of(12, 30)));
    runMain();
    EXPECT_EQ(service->state().get(), (RecordingState{Kind::failed, {}, c.message}));

    // Measured once the failure is out, so any growth could come only from the fifth frame, which
    // must be ignored.
    const auto sizeBefore = fs::file_size(file);
    service->append(gradientFrame(64, 48, 4, MediaTime::of(13, 30)));
    runMain();
    EXPECT_EQ(fs::file_size(file), sizeBefore);
    std::vector<RecordingState> seen;
    while (auto value = changes.tryNext()) seen.push_back(*value);
    EXPECT_EQ(seen.size(), 2u) << "the current state and the one failure";
  }
}

}  // namespace
}  // namespace norvane
