#pragma once

// The loopback client: the client side of one session against a real host, built from the
// client-side parts (Bonjour browsing, signaling connect, the LAN data connection, reassembly,
// the heartbeat), for tests and benchmarks. It prints what happened and exits non-zero on any
// failure.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_sender.h"
#include "shared_models/display_models.h"
#include "shared_models/session_models.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane::loopback {

struct Options {
  std::optional<std::string> host;  // address; none: find the host over Bonjour
  std::uint16_t port = QuellbrookConstants::defaultSignalingPort;
  double browseSeconds = 10;
  std::optional<std::filesystem::path> identityDirectory;
  std::string name = "Loopback Client";
  std::optional<std::string> expectedHostFingerprint;
  StreamQualityPreset quality = StreamQualityPreset::quality;
  double seconds = 5;  // how long to stream
  std::size_t minFrames = 1;
  std::optional<DesktopPoint> move;  // display-local point to move the pointer to
  // The move goes out once the first file's first chunk has, while the host handles that chunk,
  // instead of before the files.
  bool moveDuringFile = false;
  std::optional<std::string> typeText;
  bool expectBusy = false;   // success is a host-busy reply
  bool abruptLeave = false;  // vanish without closing anything
  // Seconds between taking the answer and opening the data connection: a late client, or with a
  // wait longer than the test one that never connects.
  double connectAfter = 0;
  // Recover a lost session (the host restarted) through the reconnect manager.
  bool reconnect = false;
  std::optional<std::filesystem::path> dumpPath;   // the Annex B stream as received
  std::optional<std::filesystem::path> statsPath;  // figures as JSON
  bool printIdentity = false;
  // Steps once the first frame decoded, in this order: the files, the clipboard, the unlock
  // password, the terminal.
  std::vector<FileToSend> sendFiles;
  FileSendMisbehaviour misbehaviour;                    // applies to every file sent
  std::size_t fileWindow = FileSender::kDefaultWindow;  // chunks awaiting the host's answer
  std::optional<double> fileRate;  // bytes per second the chunks are sent at, at most
  std::optional<std::string> clipboardSet;
  bool clipboardGet = false;
  std::optional<std::string> unlockPassword;
  std::vector<std::string> terminalSteps;  // see terminal_driver.h
  // After those steps: each list of display ids (the primary first, then the wanted extra
  // displays) is sent in turn, `displaysHold` seconds apart.
  std::vector<std::vector<std::string>> displayRequests;
  double displaysHold = 3;
};

enum ExitCode { success = 0, failure = 1, usage = 2, hostBusy = 3 };

int run(const Options& options);

}  // namespace norvane::loopback
