// Files a client sends to the host and the clipboard both ways, through the whole host: the saved
// files are checked with sha256sum and the file system, the clipboard with xclip on the host's
// display.

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "../support/eventually.h"
#include "host_e2e_fixture.h"

namespace norvane::e2e {
namespace {

using test::eventually;

class HostTransferEndToEnd : public HostEndToEnd {
 protected:
  void SetUp() override {
    HostEndToEnd::SetUp();
    // Two levels below the test's root, so that "../../x" from it is still inside the root.
    folder_ = root_ / "home" / "Received Files";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(root_ / "sources");
  }

  // The settings the host reads when it starts: offers need no approval and land in folder_.
  void startHostWithSettings(const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json settings = {
        {"com.quellbrook.host.filetransfer.requireConfirmation", false},
        {"com.quellbrook.host.filetransfer.saveLocationBookmark", folder_.string()},
        {"com.quellbrook.host.filetransfer.saveLocationPath", folder_.string()}};
    settings.update(extra);
    writeHostSettings(settings.dump());
    startHost();
    sender_ = makeClient("Sender", true);
  }

  // A file of `size` bytes that repeat nowhere, under sources/.
  std::filesystem::path sourceFile(const std::string& name, std::size_t size) {
    const auto path = root_ / "sources" / name;
    std::mt19937_64 random(size * 31 + name.size());
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs one client with these steps to its end; its exit status and output.
  std::pair<std::optional<int>, std::string> runClient(std::vector<std::string> args,
                                                       std::chrono::seconds limit = 90s) {
    args.insert(args.begin(), {"--seconds", "1"});
    auto process = client(sender_, "Sender", args, true);
    const auto status = process->wait(limit);
    return {status, process->output()};
  }

  // The folder's entries, hidden ones included.
  std::set<std::string> savedNames() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }

  void expectBrokenTransfersEndWithTheirError(const char* window);

  std::filesystem::path folder_;
  ClientIdentity sender_;
};

std::string sha256sum(const std::filesystem::path& path) {
  return capture("sha256sum '" + path.string() + "'").substr(0, 64);
}

bool isPartialFileName(const std::string& name) {
  static const std::regex partial(
      R"(\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.partial)");
  return std::regex_match(name, partial);
}

TEST_F(HostTransferEndToEnd, AFileArrivesByteIdenticalAndPrivate) {
  startHostWithSettings();
  const auto source = sourceFile("photo.raw", 5 * 1024 * 1024);
  const auto stats = root_ / "stats.json";
  const auto [status, out] = runClient({"--send-file", source.string(), "--stats", stats.string()});
  ASSERT_EQ(status, 0) << out << host_->output();
  EXPECT_NE(out.find("file: accepted as photo.raw to Received Files"), std::string::npos) << out;
  EXPECT_NE(out.find("file: saved (5242880 bytes) to Received Files"), std::string::npos) << out;

  EXPECT_EQ(savedNames(), std::set<std::string>{"photo.raw"});
  EXPECT_EQ(sha256sum(folder_ / "photo.raw"), sha256sum(source));
  struct stat saved {};
  ASSERT_EQ(::stat((folder_ / "photo.raw").c_str(), &saved), 0);
  EXPECT_EQ(saved.st_mode & 0777, 0600u);

  const auto figures = nlohmann::json::parse(readFile(stats));
  ASSERT_EQ(figures.at("files").size(), 1u);
  EXPECT_EQ(figures["files"][0].at("bytes"), 5242880);
  EXPECT_EQ(figures["files"][0].at("saved"), true);
}

TEST_F(HostTransferEndToEnd, ANameAlreadyTakenGetsTheNextNumber) {
  startHostWithSettings();
  const auto source = sourceFile("notes.txt", 70000);
  const auto [status, out] =
      runClient({"--send-file", source.string(), "--send-file", source.string()});
  ASSERT_EQ(status, 0) << out << host_->output();
  EXPECT_EQ(savedNames(), (std::set<std::string>{"notes.txt", "notes 2.txt"})) << out;
  EXPECT_EQ(sha256sum(folder_ / "notes.txt"), sha256sum(source));
  EXPECT_EQ(sha256sum(folder_ / "notes 2.txt"), sha256sum(source));
}

TEST_F(HostTransferEndToEnd, AFileOverTheSizeLimitIsRejectedAndOneOfExactlyTheLimitIsNot) {
  startHostWithSettings({{"com.quellbrook.host.filetransfer.maxFileSizeMB", 1}});
  const auto exact = sourceFile("exact.bin", 1024 * 1024);
  const auto over = sourceFile("over.bin", 2 * 1024 * 1024);
  const auto [status, out] =
      runClient({"--send-file", exact.string(), "--send-file", over.string()});
  EXPECT_EQ(status, 1) << out;  // one file was not saved
  EXPECT_NE(out.find("file: saved (1048576 bytes)"), std::string::npos) << out;
  EXPECT_NE(out.find("file: rejected: File too large for this Mac."), std::string::npos) << out;
  EXPECT_EQ(savedNames(), std::set<std::string>{"exact.bin"});
}

// Each way of breaking a transfer of four chunks, sent `window` chunks at a time (the host takes
// at most five connections a minute, so one window per test).
void HostTransferEndToEnd::expectBrokenTransfersEndWithTheirError(const char* window) {
  struct Case {
    const char* name;
    std::vector<std::string> misbehaviour;
    const char* error;
  };
  const Case cases[] = {
      {"bad chunk checksum",
       {"--bad-chunk-checksum", "1"},
       "file: error bad_chunk_checksum: Transfer checksum validation failed."},
      // Announcing less than is sent runs past the approved size on the last chunk.
      {"more bytes than offered",
       {"--offer-size", "70000"},
       "file: error size_overflow: Transfer exceeded the approved file size."},
      // Announcing more than is sent finishes short.
      {"fewer bytes than offered",
       {"--offer-size", "200000"},
       "file: error size_mismatch: Transfer finished with the wrong number of bytes."},
  };
  startHostWithSettings();
  const auto source = sourceFile("broken.bin", 100000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--send-file", source.string(), "--window", window};
    args.insert(args.end(), c.misbehaviour.begin(), c.misbehaviour.end());
    const auto [status, out] = runClient(args);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.error), std::string::npos) << out << host_->output();
    EXPECT_TRUE(savedNames().empty());
  }
}

TEST_F(HostTransferEndToEnd, ABrokenTransferEndsWithItsErrorAndLeavesNothing) {
  expectBrokenTransfersEndWithTheirError("1");
}

// All four chunks are in flight before the host's first answer, so the ones after the broken
// chunk reach a transfer the host already ended.
TEST_F(HostTransferEndToEnd, ABrokenChunkInAWindowEndsTheTransferWithItsErrorAndLeavesNothing) {
  expectBrokenTransfersEndWithTheirError("8");
}

// The one real wait of these tests: the host's 15 s silence limit.
TEST_F(HostTransferEndToEnd, ASilentTransferTimesOutAndItsPartialFileGoes) {
  startHostWithSettings();
  const auto source = sourceFile("slow.bin", 100000);
  auto process =
      client(sender_, "Sender",
             {"--seconds", "1", "--send-file", source.string(), "--stall-after-chunks", "1"}, true);
  ASSERT_TRUE(process->waitForOutput("file: stalled after 1 chunks", 60s))
      << process->output() << host_->output();
  const auto stalled = std::chrono::steady_clock::now();
  // Meanwhile the data so far sits in one hidden partial file, not under the final name.
  const auto during = savedNames();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(isPartialFileName(*during.begin())) << *during.begin();
  EXPECT_EQ(std::filesystem::file_size(folder_ / *during.begin()), 32768u);

  ASSERT_TRUE(
      process->waitForOutput("file: error transfer_timeout: Connection lost during transfer.", 30s))
      << process->output() << host_->output();
  EXPECT_GE(std::chrono::steady_clock::now() - stalled, 10s);
  EXPECT_EQ(process->wait(20s), 1) << process->output();
  EXPECT_TRUE(savedNames().empty());
}

TEST_F(HostTransferEndToEnd, AnOfferedNameCannotLeaveTheFolder) {
  startHostWithSettings();
  const auto source = sourceFile("payload.txt", 1000);
  const auto [status, out] =
      runClient({"--send-file", source.string(), "--send-name", "../../escape.txt"});
  ASSERT_EQ(status, 0) << out << host_->output();
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "home" / "escape.txt"));
  const auto names = savedNames();
  ASSERT_EQ(names.size(), 1u) << out;
  const std::string name = *names.begin();
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_NE(name.find("escape.txt"), std::string::npos) << name;
  EXPECT_NE(out.find("file: accepted as " + name + " to"), std::string::npos) << out;
  EXPECT_EQ(sha256sum(folder_ / name), sha256sum(source));
}

TEST_F(HostTransferEndToEnd, ASymlinkAtTheTargetNameIsNeitherFollowedNorReplaced) {
  // A link to a file outside the folder, and one pointing nowhere: both names count as taken.
  const auto outside = root_ / "outside.txt";
  std::ofstream(outside) << "keep me";
  std::filesystem::create_symlink(outside, folder_ / "target.txt");
  std::filesystem::create_symlink(root_ / "nowhere.txt", folder_ / "dangling.txt");
  startHostWithSettings();
  const auto target = sourceFile("target.txt", 5000);
  const auto dangling = sourceFile("dangling.txt", 6000);
  const auto [status, out] =
      runClient({"--send-file", target.string(), "--send-file", dangling.string()});
  ASSERT_EQ(status, 0) << out << host_->output();

  EXPECT_EQ(readFile(outside), "keep me");
  EXPECT_FALSE(std::filesystem::exists(root_ / "nowhere.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "target.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "dangling.txt"));
  EXPECT_EQ(sha256sum(folder_ / "target 2.txt"), sha256sum(target));
  EXPECT_EQ(sha256sum(folder_ / "dangling 2.txt"), sha256sum(dangling));
  EXPECT_EQ(savedNames().size(), 4u);
}

TEST_F(HostTransferEndToEnd, AnOverlongNameIsCappedAtACharacterKeepingItsExtension) {
  startHostWithSettings();
  std::string stem;
  for (int i = 0; i < 99; ++i) stem += "\xF0\x9F\x98\x80";  // four bytes each
  const std::string offered = stem + ".txt";
  ASSERT_EQ(offered.size(), 400u);
  const auto source = sourceFile("long.txt", 2000);
  const auto [status, out] = runClient({"--send-file", source.string(), "--send-name", offered});
  ASSERT_EQ(status, 0) << out << host_->output();
  const auto names = savedNames();
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  // Room is left for the longest suffix a taken name gets (" " and a UUID).
  EXPECT_LE(name.size(), 255u - 37u);
  ASSERT_GT(name.size(), 4u);
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  const std::string kept = name.substr(0, name.size() - 4);
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(kept.size() % 4, 0u) << "a character was split";
  EXPECT_EQ(stem.compare(0, kept.size(), kept), 0);
  EXPECT_EQ(sha256sum(folder_ / name), sha256sum(source));
}

// What xclip reads from the host display's CLIPBOARD selection.
std::string clipboardOn(const std::string& display) {
  return capture("DISPLAY=" + display + " xclip -o -selection clipboard 2>/dev/null");
}

TEST_F(HostTransferEndToEnd, ClipboardTextFromTheClientIsPastedOnTheHost) {
  startHostWithSettings();
  const std::string text = "from the client: h\xC3\xA9llo \xE2\x9C\x93\nsecond line";
  const auto [status, out] = runClient({"--clipboard-set", text});
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(eventually([&] { return clipboardOn(display_.name()) == text; }, 10s))
      << clipboardOn(display_.name()) << host_->output();
}

TEST_F(HostTransferEndToEnd, TheClientReadsTheHostClipboard) {
  startHostWithSettings();
  {
    const auto [status, out] = runClient({"--clipboard-get"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("clipboard: none\n"), std::string::npos) << out;
  }
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Above the largest X request (about 1 MiB with BIG-REQUESTS), xclip hands the text over in
  // pieces (INCR); the reply carries its first 65536 characters.
  std::string large;
  for (int i = 0; large.size() < 1300000; ++i) large += "line " + std::to_string(i) + " ";
  const Case cases[] = {
      {"short", "from the host \xE2\x9C\x93", "from the host \xE2\x9C\x93"},
      {"larger than one request", large, large.substr(0, 65536)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = root_ / "clipboard.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    // -quiet keeps xclip in the foreground, so the test owns it and stops it by its id.
    Process owner({"xclip", "-i", "-selection", "clipboard", "-quiet", file.string()},
                  {{"DISPLAY", display_.name()}}, root_ / "xclip.log");
    ASSERT_TRUE(eventually([&] { return clipboardOn(display_.name()) == c.text; }, 10s));
    const auto [status, out] = runClient({"--clipboard-get"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("clipboard: " + c.expected + "\n"), std::string::npos)
        << out.substr(0, 2000) << host_->output();
  }
}

}  // namespace
}  // namespace norvane::e2e
