// norvane-host: the host application. `--headless` runs every service without a user interface
// (servers, CI, end-to-end tests); the graphical shell is not part of this build yet.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_app/shell/host_app_environment.h"
#include "host_app/streaming/allocator_tuning.h"
#include "shared_utilities/quellbrook_constants.h"

namespace {

void printUsage() {
  std::printf(
      "usage: norvane-host --headless\n"
      "  --headless   run the host services without a user interface\n"
      "Environment: DISPLAY (the X display to share), XDG_DATA_HOME (signing key and trusted "
      "devices),\n"
      "XDG_CONFIG_HOME (settings), NORVANE_LOG_LEVEL (debug|info|warning|error).\n");
}

// Lists one "name address" string for each IPv4 address on an interface that is up, loopback
// included. If getifaddrs fails the result is empty, so main prints no address rows and carries
// on.
std::vector<std::string> localIPv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface may have no address at all, so ifa_addr is tested for null before its family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    out.push_back(std::string(a->ifa_name) + " " + text);
  }
  // Each name and address has been copied into a std::string by now, so the list can be freed.
  freeifaddrs(list);
  return out;
}

}  // namespace

// Exit codes: 0 for help or an ordinary stop, 2 for bad or missing options, 1 when startup throws
// or the phase read after launch is error.
int main(int argc, char** argv) {
  bool headless = false;
  // Arguments are handled left to right and the first help or unknown option decides: "--headless
  // --help" prints the usage and returns 0, while "--bogus --help" returns 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      printUsage();
      return 0;
    } else {
      std::fprintf(stderr, "norvane-host: unknown option %s\n", argv[i]);
      printUsage();
      return 2;
    }
  }
  if (!headless) {
    std::fprintf(stderr,
                 "norvane-host: this build has no user interface; run it with --headless\n");
    return 2;
  }

  // Before any thread starts: keep video-sized buffers in the allocator's arenas.
  norvane::tuneAllocatorForVideoBuffers();

  // Signals are taken by sigwait below, so every thread started from here on leaves them alone.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A new thread inherits its creator's mask, so this has to precede launch(). A blocked signal
  // stays pending, so a SIGTERM that arrives during startup is picked up by sigwait instead of
  // ending the process.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With SIGPIPE ignored, writing to a socket whose peer has gone fails with EPIPE instead of
  // killing the host.
  signal(SIGPIPE, SIG_IGN);

  std::shared_ptr<norvane::HostAppEnvironment> environment;
  try {
    environment = norvane::HostAppEnvironment::placeholder();
    environment->launch();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvane-host: cannot start: %s\n", e.what());
    return 1;
  }

  const auto& identity = environment->hostIdentity();
  // Read once, after launch. The state row and the exit code both use this value, so later phase
  // changes do not affect either.
  const auto phase = environment->sessionCoordinator()->phase();
  std::printf("norvane-host %s: %s\n", identity.appVersion.c_str(), identity.displayName.c_str());
  std::printf("  host id      %s\n", identity.id.toString().c_str());
  std::printf("  fingerprint  %s\n", identity.publicKeyFingerprint.c_str());
  std::printf("  signaling    TCP %u, TLS %u (PIN: the fingerprint)\n",
              norvane::QuellbrookConstants::defaultSignalingPort,
              norvane::QuellbrookConstants::defaultTLSSignalingPort);
  std::printf("  data         TCP %u\n", norvane::QuellbrookConstants::defaultDataPort);
  for (const auto& address : localIPv4Addresses())
    std::printf("  address      %s\n", address.c_str());
  std::printf("  state        %s\n", std::string(norvane::rawValue(phase)).c_str());
  if (auto error = environment->sessionCoordinator()->errorMessage())
    std::printf("  error        %s\n", error->c_str());
  // Piped output is usually block-buffered, so without this flush a supervising process might not
  // see the text while sigwait blocks.
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  std::printf("norvane-host: stopping (%s)\n", strsignal(received));
  std::fflush(stdout);
  // Shutdown runs while this function still holds the environment; only then is its reference
  // dropped.
  environment->shutdown();
  environment.reset();
  return phase == norvane::HostSessionCoordinator::SessionPhase::error ? 1 : 0;
}
