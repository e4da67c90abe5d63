// loopback-client: runs the client side of one session against a norvane host and reports.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host_app/streaming/allocator_tuning.h"
#include "loopback_client.h"

namespace {

// The text goes to stderr for --help as well as for mistakes. The function only prints and leaves
// the exit status to the caller, which is why the callers follow it with a return of their own.
// Inside main the bare name usage is this function, while loopback::usage is the exit code 2.
void usage() {
  std::fprintf(
      stderr,
      "usage: loopback-client [options]\n"
      "  --host ADDR[:PORT]        connect to this address (default: find the host over Bonjour)\n"
      "  --browse-seconds S        how long to look for a host over Bonjour (10)\n"
      "  --identity-dir DIR        where the client's signing key lives\n"
      "  --print-identity          print the client's fingerprint and peer id, then exit\n"
      "  --name NAME               the display name the host sees\n"
      "  --host-fingerprint FP     the key the host's answer must be signed with\n"
      "  --quality PRESET          performance, balanced, quality or ultra (quality)\n"
      "  --seconds S               how long to receive video (5)\n"
      "  --min-frames N            fail with fewer decoded frames (1); past --seconds the\n"
      "                            stream goes on for them, at most 60 s more\n"
      "  --move X,Y                move the pointer to this point of the streamed display\n"
      "  --move-during-file        send the --move right after the first file's first chunk,\n"
      "                            not before the files\n"
      "  --type TEXT               type this text on the host\n"
      "  --expect-busy             succeed only on a host-busy reply\n"
      "  --leave-abruptly          vanish without closing anything once streaming worked\n"
      "  --connect-after S         open the data connection S seconds after the answer (0)\n"
      "  --reconnect               when the data connection is lost, reconnect with waits of\n"
      "                            1, 2, 4, 8, 16 s, negotiating a new session when the host\n"
      "                            lost the old one (it restarted); fail if it is not back\n"
      "  --dump FILE               write the received stream as Annex B\n"
      "  --stats FILE              write the figures as JSON\n"
      "  --send-file PATH          send this file to the host (repeatable)\n"
      "  --send-name NAME          offer the preceding --send-file under this name\n"
      "  --window N                keep up to N chunks awaiting the host's answer (32; 1 waits\n"
      "                            for each answer)\n"
      "  --pace MBPS               send the chunks no faster than MBPS megabytes (10^6 bytes) a\n"
      "                            second, one at a time as a device on a slower link does\n"
      "  --bad-chunk-checksum N    send chunk N (from 0) with a wrong checksum\n"
      "  --stall-after-chunks N    go quiet after N chunks and report the host's answer\n"
      "  --offer-size BYTES        announce this size instead of the file's\n"
      "  --clipboard-set TEXT      put this text on the host's clipboard\n"
      "  --clipboard-get           print the host's clipboard text\n"
      "  --unlock PASSWORD         send this password to unlock the host's screen\n"
      "  --terminal STEP           a step of a remote terminal (repeatable, in order):\n"
      "                            open COLSxROWS [TERM], send TEXT, expect TEXT, resize "
      "COLSxROWS,\n"
      "                            close, wait-close, drain SECONDS, round-trips N\n"
      "  --displays ID,ID,...      ask for these displays, the primary first, then the extra\n"
      "                            ones (repeatable: each list is sent in turn)\n"
      "  --displays-hold S         seconds between two --displays lists (3)\n"
      "Once the first frame decoded the files are sent, then the clipboard, unlock and terminal\n"
      "steps run, then the display lists are sent, within --seconds; steps that take longer\n"
      "are waited for.\n"
      "Exit status: 0 success, 1 failure (a file not saved included), 2 usage, 3 host busy.\n");
}

// "A,B,C" as its ids, "" as an empty list; an empty id between commas is an error.
std::optional<std::vector<std::string>> splitDisplayIDs(const std::string& list) {
  // Walks the list from comma to comma. For "A,BC" the first pass finds the comma at 1, stores "A"
  // and moves begin to 2; the second finds no comma, stores "BC" and returns both.
  std::vector<std::string> ids;
  // Without this early return an empty argument would reach the loop, yield one empty id and be
  // refused as an error.
  if (list.empty()) return ids;
  std::size_t begin = 0;
  for (;;) {
    const auto comma = list.find(',', begin);
    // With no comma left, comma is npos and the length is a huge number, which substr cuts down to
    // the end of the string.
    ids.push_back(list.substr(begin, comma - begin));
    // The check comes before the test for the last id so that a trailing comma is refused too: for
    // "A," the second pass starts at 2, the end of the string, and stores an empty id.
    if (ids.back().empty()) return std::nullopt;
    if (comma == std::string::npos) return ids;
    begin = comma + 1;
  }
}

}  // namespace

// Turns the command line into one Options value and hands it to loopback::run. Words are read left
// to right: a repeated single-valued option overwrites the earlier value, while --send-file,
// --terminal and --displays append and so keep their order. A mistake found here ends the program
// before run is called.
int main(int argc, char** argv) {
  using namespace norvane;
  // Decoded frames and file chunks are buffers of hundreds of kilobytes, as on the host: without
  // this every one is mapped, faulted in and unmapped, which costs more than coding it.
  tuneAllocatorForVideoBuffers();
  loopback::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it. Call it exactly once
    // per option, since a second call would consume the next word. The word is taken as it is,
    // even if it starts with dashes: "--name --host" sets the name to "--host". It has to return a
    // string, so a missing value leaves through exit instead of a return from main.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "loopback-client: %s needs a value\n", arg.c_str());
        std::exit(loopback::usage);
      }
      return argv[++i];
    };
    if (arg == "--host") {
      std::string v = value();
      // Splits off a port only when the first and the last colon are the same one. An address with
      // several colons, as in IPv6 notation, is kept whole and the port keeps its value.
      if (const auto colon = v.rfind(':'); colon != std::string::npos && v.find(':') == colon) {
        // The port has to be read before the resize cuts it away. For "box:7000" the colon is at
        // 3, "7000" becomes the port and the host shrinks to "box".
        options.port = static_cast<std::uint16_t>(std::stoi(v.substr(colon + 1)));
        v.resize(colon);
      }
      options.host = v;
    } else if (arg == "--browse-seconds") {
      options.browseSeconds = std::stod(value());
    } else if (arg == "--identity-dir") {
      options.identityDirectory = value();
    } else if (arg == "--print-identity") {
      options.printIdentity = true;
    } else if (arg == "--name") {
      options.name = value();
    } else if (arg == "--host-fingerprint") {
      options.expectedHostFingerprint = value();
    } else if (arg == "--quality") {
      // The word must match a raw value of the preset enum; anything else yields no preset and
      // ends in the usage text.
      const auto preset = enumFromRawValue<StreamQualityPreset>(value());
      if (!preset) {
        usage();
        return loopback::usage;
      }
      options.quality = *preset;
    } else if (arg == "--seconds") {
      options.seconds = std::stod(value());
    } else if (arg == "--min-frames") {
      options.minFrames = std::stoul(value());
    } else if (arg == "--move") {
      const std::string v = value();
      // Splits at the first comma: "100,250.5" gives x 100 and y 250.5. Fractions and negative
      // numbers are accepted by stod.
      const auto comma = v.find(',');
      if (comma == std::string::npos) {
        usage();
        return loopback::usage;
      }
      options.move = DesktopPoint{std::stod(v.substr(0, comma)), std::stod(v.substr(comma + 1))};
    } else if (arg == "--move-during-file") {
      options.moveDuringFile = true;
    } else if (arg == "--type") {
      options.typeText = value();
    } else if (arg == "--expect-busy") {
      options.expectBusy = true;
    } else if (arg == "--leave-abruptly") {
      options.abruptLeave = true;
    } else if (arg == "--connect-after") {
      options.connectAfter = std::stod(value());
    } else if (arg == "--reconnect") {
      options.reconnect = true;
    } else if (arg == "--dump") {
      options.dumpPath = value();
    } else if (arg == "--stats") {
      options.statsPath = value();
    } else if (arg == "--send-file") {
      // The entry starts without a name of its own; a --send-name that follows can fill it in.
      options.sendFiles.push_back({value(), std::nullopt});
    } else if (arg == "--send-name") {
      // The name belongs to the newest entry in the list, so the order of the options matters
      // here, and back() on an empty list would be undefined. A second --send-name for the same
      // file replaces the first.
      if (options.sendFiles.empty()) {
        std::fprintf(stderr, "loopback-client: --send-name must follow a --send-file\n");
        return loopback::usage;
      }
      options.sendFiles.back().name = value();
    } else if (arg == "--window") {
      // Read as a signed number so that a negative one is caught below; converted straight to
      // size_t, -1 would become an enormous window.
      const long long window = std::stoll(value());
      if (window < 1) {
        std::fprintf(stderr, "loopback-client: --window takes a number of chunks from 1\n");
        return loopback::usage;
      }
      options.fileWindow = static_cast<std::size_t>(window);
    } else if (arg == "--pace") {
      const double rate = std::stod(value());
      // Written as a negated comparison so that "nan", which stod accepts, is refused as well:
      // rate <= 0 would be false for it.
      if (!(rate > 0)) {
        std::fprintf(stderr, "loopback-client: --pace takes a rate above 0 MB/s\n");
        return loopback::usage;
      }
      // Options holds bytes per second, so 2.5 on the command line becomes 2500000.
      options.fileRate = rate * 1e6;
    } else if (arg == "--bad-chunk-checksum") {
      // This and the next two options fill one struct shared by all files, so unlike --send-name
      // they may stand anywhere on the command line.
      options.misbehaviour.badChunkChecksum = std::stoll(value());
    } else if (arg == "--stall-after-chunks") {
      options.misbehaviour.stallAfterChunks = std::stoll(value());
    } else if (arg == "--offer-size") {
      options.misbehaviour.offerSize = std::stoll(value());
    } else if (arg == "--clipboard-set") {
      options.clipboardSet = value();
    } else if (arg == "--clipboard-get") {
      options.clipboardGet = true;
    } else if (arg == "--unlock") {
      options.unlockPassword = value();
    } else if (arg == "--terminal") {
      // Kept as raw text, one argument per step, so a step with spaces must be quoted in the
      // shell. The verb is not checked here.
      options.terminalSteps.push_back(value());
    } else if (arg == "--displays") {
      // An empty argument is a valid request with no ids, so failure is told apart by the missing
      // optional, not by an empty list.
      const auto ids = splitDisplayIDs(value());
      if (!ids) {
        std::fprintf(stderr, "loopback-client: --displays takes display ids separated by commas\n");
        return loopback::usage;
      }
      options.displayRequests.push_back(*ids);
    } else if (arg == "--displays-hold") {
      options.displaysHold = std::stod(value());
    } else if (arg == "--help" || arg == "-h") {
      // Returns at once: options after --help are not looked at and no session is started.
      usage();
      return loopback::success;
    } else {
      // Stray words without dashes end up here too, as there are no positional arguments.
      std::fprintf(stderr, "loopback-client: unknown option %s\n", arg.c_str());
      usage();
      return loopback::usage;
    }
  }
  // The result of run becomes the exit status of the process.
  return loopback::run(options);
}
