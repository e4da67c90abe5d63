#pragma once

// The whole host as a user runs it: `norvane-host --headless` on a private Xvfb display with
// folders of its own (data, settings, widget files, runtime socket, logs), and loopback clients
// made and trusted as the tests need them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../capture_engine/xvfb_display.h"
#include "../support/eventually.h"
#include "e2e_support.h"
#include "loopback_identity.h"
#include "shared_utilities/private_files.h"

namespace norvane::e2e {

inline const std::string kHostBinary = std::string(NORVANE_BINARY_DIR) + "/src/app/norvane-host";
inline const std::string kClientBinary =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";

struct ClientIdentity {
  std::filesystem::path directory;
  std::string fingerprint;
  Uuid peerID;
};

class HostEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("norvane-e2e-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(root_ / "runtime");
    ::chmod((root_ / "runtime").c_str(), 0700);
    picture_ = std::make_unique<MovingPicture>(display_.name(), 30);
  }
  void TearDown() override {
    if (host_) {
      host_->kill(SIGTERM);
      if (HasFailure()) std::fprintf(stderr, "---- host log ----\n%s\n", host_->output().c_str());
    }
    picture_.reset();
    if (!HasFailure()) std::filesystem::remove_all(root_);
  }

  std::map<std::string, std::string> hostEnvironment() const {
    std::map<std::string, std::string> environment = {
        {"DISPLAY", display_.name()},
        {"XDG_DATA_HOME", (root_ / "host-data").string()},
        {"XDG_CONFIG_HOME", (root_ / "host-config").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"XDG_STATE_HOME", (root_ / "host-state").string()},
        {"NORVANE_LOG_LEVEL", "info"}};
    for (const auto& [name, value] : extraHostEnvironment_) environment[name] = value;
    return environment;
  }

  // The settings document the host reads when it starts.
  void writeHostSettings(const std::string& json) {
    const auto directory = root_ / "host-config" / private_files::kApplicationFolderName;
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "settings.json") << json;
  }

  // A second launch of the host command as the user (or a URL handler) runs it; its exit status
  // and, when asked for, what it printed.
  int runHostCommand(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv = {kHostBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    Process launch(argv, hostEnvironment(),
                   root_ / ("launch-" + std::to_string(++launches_) + ".log"));
    // A hang guard only: a sanitizer build starts slowly on a busy machine.
    const int status = launch.wait(120s).value_or(-1);
    if (output) *output = launch.output();
    return status;
  }

  // The widget's folder and what the host last wrote there, read with an outside JSON reader.
  std::filesystem::path widgetFolder() const { return root_ / "host-data" / "Orlendo"; }
  std::string snapshotText() const {
    return readFile(widgetFolder() / "host.widget.snapshot.json");
  }
  bool waitForSnapshot(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (snapshotText().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  void startHost() {
    host_ = std::make_unique<Process>(std::vector<std::string>{kHostBinary, "--headless"},
                                      hostEnvironment(), root_ / "host.log");
    ASSERT_TRUE(host_->waitForOutput("state        awaitingClient", 60s)) << host_->output();
    const std::string out = host_->output();
    const auto at = out.find("fingerprint  ");
    ASSERT_NE(at, std::string::npos);
    hostFingerprint_ = out.substr(at + 13, 64);
  }

  ClientIdentity makeClient(const std::string& name, bool trusted) {
    std::string folder = "identity-" + name;
    std::replace(folder.begin(), folder.end(), ' ', '-');
    ClientIdentity identity{root_ / folder, {}, {}};
    int status = -1;
    const auto made = makeLoopbackIdentity(kClientBinary, identity.directory, &status);
    EXPECT_EQ(status, 0);
    identity.fingerprint = made.fingerprint;
    identity.peerID = made.peerID;
    if (trusted)
      trustLoopbackIdentity(made, name,
                            root_ / "host-data" / private_files::kApplicationFolderName);
    return identity;
  }

  // Whether the host can be found over Bonjour, checked with avahi-browse; when it cannot, the
  // clients are given the address.
  bool bonjourFindsHost() {
    if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) return false;
    return test::eventually(
        [&] {
          const std::string out = capture("avahi-browse -rtp _orlendo._tcp 2>/dev/null");
          return out.find("\"fp=" + hostFingerprint_ + "\"") != std::string::npos;
        },
        20s, 250ms);
  }

  std::unique_ptr<Process> client(const ClientIdentity& identity, const std::string& name,
                                  std::vector<std::string> args, bool byAddress) {
    std::vector<std::string> argv = {kClientBinary, "--identity-dir", identity.directory.string(),
                                     "--name", name};
    if (byAddress) {
      argv.insert(argv.end(), {"--host", "127.0.0.1", "--host-fingerprint", hostFingerprint_});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // A file name from the client's name, which may be long and hold anything.
    std::string log;
    for (const char c : name.substr(0, 40))
      log += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    log += ".log";
    return std::make_unique<Process>(
        argv, std::map<std::string, std::string>{{"NORVANE_LOG_LEVEL", "warning"}}, root_ / log);
  }

  test::XvfbDisplay display_;
  std::unique_ptr<MovingPicture> picture_;
  std::filesystem::path root_;
  std::unique_ptr<Process> host_;
  std::string hostFingerprint_;
  std::map<std::string, std::string> extraHostEnvironment_;
  int launches_ = 0;
};

}  // namespace norvane::e2e
