// The advertiser and browser on a real avahi-daemon. Runs inside avahi_sandbox.sh, which gives the
// process a private bus and daemon (or only a bus, for the no-daemon case); see CMakeLists.txt.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "async/executors.h"
#include "async/timer_source.h"
#include "discovery/bonjour_host_discovery_advertiser.h"
#include "discovery/bonjour_host_discovery_browser.h"

// The environment is handed on to spawned tools, so that they reach the same private bus as this
// process.
extern char** environ;

namespace norvane {
namespace {

using Status = DiscoveryAdvertiserStatus;
using Event = DiscoveryAdvertiserEvent;
using namespace std::chrono_literals;

// The advertiser takes the service type with a trailing dot, while the avahi command-line tools
// below are given it without one.
constexpr const char* kType = "_orlendo._tcp.";

// An unset variable counts as no sandbox, so a plain run of this binary skips these tests instead
// of touching the machine's own daemon.
bool inSandbox(const char* mode) {
  const char* value = std::getenv("NORVANE_AVAHI_SANDBOX");
  return value && std::string(value) == mode;
}
// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body,
// before anything that needs the bus.
#define REQUIRE_SANDBOX(mode) \
  if (!inSandbox(mode)) GTEST_SKIP() << "runs inside tests/support/avahi_sandbox.sh"

// An unset variable reads as an empty string, since building a std::string from a null pointer is
// undefined.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Fills in the optional fields as well, so that comparing the whole TXT record covers them. Tests
// that need to tell two hosts apart pass their own identifier.
HostAdvertisementMetadata studio(std::string name,
                                 const char* hostID = "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B") {
  HostAdvertisementMetadata m;
  m.protocolVersion = 1;
  m.hostID = *Uuid::fromString(hostID);
  m.displayName = std::move(name);
  m.appVersion = "2.4.1";
  m.signalingPort = 9471;
  m.capabilities = HostCapabilityFlags::supportsHEVC | HostCapabilityFlags::supportsH264 |
                   HostCapabilityFlags::supportsMultiDisplay |
                   HostCapabilityFlags::supportsMacClient;
  m.supportedCodecs = {"hevc", "h264"};
  m.publicKeyFingerprint = "4701004d2a5965cef8505de292fc1068fb43d9ef7626d654a03ed42ce095e6c0";
  m.secureTLSPort = 9473;
  m.macAddress = "a4:83:e7:12:34:56";
  m.wakeSupported = true;
  m.magicWakeCapable = false;
  return m;
}

// One resolved line of `avahi-browse -rpt`.
struct BrowsedService {
  std::string interface, protocol, name, host, address, port;
  std::map<std::string, std::string> txt;
};

// avahi-browse writes bytes outside printable ASCII, and its separators, as \DDD (decimal).
std::string unescape(const std::string& text) {
  // Works in one pass from left to right: "M\195\164c" becomes the two UTF-8 bytes of "ä" between
  // "M" and "c". A backslash without three digits after it yields the next character as it is, and
  // a lone one at the end is kept.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3))));
      // Skips the three digits; the loop's own increment steps over the backslash.
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Takes one snapshot of the resolved services. An empty result can mean that nothing was found,
// that the tool failed to start or that it timed out, so callers cannot tell these apart.
std::vector<BrowsedService> avahiBrowse() {
  std::vector<BrowsedService> out;
  // A resolution the daemon never answers would keep avahi-browse waiting: the caller retries.
  FILE* pipe = popen("timeout 5 avahi-browse -rpt _orlendo._tcp 2>/dev/null", "r");
  if (!pipe) return out;
  char line[8192];
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    // Lines that start with "=" carry a resolved service. Others, such as "+" for a name merely
    // seen, have no address or TXT data.
    if (!text.starts_with("=;")) continue;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The first nine fields are split off by position: marker, interface, protocol, name, type,
    // domain, host, address and port. The rest of the line is left whole, because TXT values may
    // contain semicolons.
    while (fields.size() < 9) {
      const std::size_t semicolon = text.find(';', start);
      fields.push_back(text.substr(start, semicolon - start));
      start = semicolon + 1;
    }
    // The name is unescaped after the split. A semicolon inside it arrives as \059, and decoding
    // it earlier would shift the fields that follow.
    BrowsedService s{fields[1], fields[2], unescape(fields[3]), fields[6], fields[7],
                     fields[8], {}};
    // The TXT items: "key=value" in double quotes, separated by spaces; \" and \\ escaped.
    const std::string items = text.substr(start);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] != '"') continue;
      std::string raw;
      // Copies an escape together with the character after it, so that \" inside a value does not
      // end the item. The escapes stay in raw and are decoded once the closing quote has been
      // found.
      for (++i; i < items.size() && items[i] != '"'; ++i) {
        raw.push_back(items[i]);
        if (items[i] == '\\' && i + 1 < items.size()) raw.push_back(items[++i]);
      }
      const std::string item = unescape(raw);
      const std::size_t equals = item.find('=');
      // Splits at the first "=", so a value may itself contain one. An item without "=" becomes a
      // key with an empty value.
      s.txt[item.substr(0, equals)] = equals == std::string::npos ? "" : item.substr(equals + 1);
    }
    out.push_back(std::move(s));
  }
  pclose(pipe);
  return out;
}

// Turns the byte values into strings, so that the record we meant to publish can be compared with
// the map read from avahi-browse.
std::map<std::string, std::string> asText(const HostAdvertisementMetadata::TXTRecord& record) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : record) out[key] = std::string(value.begin(), value.end());
  return out;
}

// The IPv4 entry avahi-browse shows for `name`, waiting up to 10 s for one that satisfies `ready`.
std::optional<BrowsedService> browsed(
    const std::string& name, const std::function<bool(const BrowsedService&)>& ready = {}) {
  // The deadline is checked between snapshots. At least one is taken, and the last may overrun the
  // 10 s by its own 5 s limit.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    for (auto& s : avahiBrowse()) {
      // The same service can be listed for IPv6 too, with a different address. Taking the IPv4
      // entry keeps the address checks predictable.
      if (s.name == name && s.protocol == "IPv4" && (!ready || ready(s))) return s;
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Consumes events up to and including the first match, so a later wait on the same subscription
// continues after it. Events that do not match are lost unless the caller passes seen, which also
// receives the match. Returns nothing once the timeout has passed.
template <class T>
std::optional<T> waitFor(typename Broadcaster<T>::Subscription& events,
                         const std::function<bool(const T&)>& match, std::vector<T>* seen = nullptr,
                         std::chrono::seconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits for the time that is left, not the full timeout, so a stream of unrelated events
    // cannot extend the total wait.
    auto event = events.nextBlocking(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!event) continue;
    if (seen) seen->push_back(*event);
    if (match(*event)) return event;
  }
  return std::nullopt;
}

// Other kinds of event give a null pointer here and count as no match.
bool isAdvertised(const Event& e) {
  auto* s = std::get_if<Event::StatusChanged>(&e.value);
  return s && std::holds_alternative<Status::Advertised>(s->status.value);
}

// Gives each test its own executor and timer source, and lets plain test code wait for coroutines.
class AvahiDiscovery : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> work) {
    // Blocks the test until the coroutine has finished, and rethrows an exception that the future
    // carries.
    return main.spawn(std::move(work)).get();
  }

  // Must stay above timers, which is built from its executor and has to be destroyed first.
  MainExecutor main;
  SteadyTimerSource timers{main.executor()};
};

TEST_F(AvahiDiscovery, AdvertisesTheTXTRecordAndRestarts) {
  REQUIRE_SANDBOX("running");
  auto advertiser = BonjourHostDiscoveryAdvertiser::create(makeBonjourPlatform("test.advertiser"));
  auto events = advertiser->events();
  // The "ä" makes the name pass through the decimal escapes of avahi-browse, so the lookup by name
  // below also depends on unescape.
  const HostAdvertisementMetadata metadata = studio("Studio Mäc");
  run(advertiser->startAdvertising(kType, metadata));
  ASSERT_TRUE(waitFor<Event>(events, isAdvertised));
  EXPECT_EQ(run(advertiser->currentStatus()),
            Status::advertised("Studio Mäc", "Studio Mäc._orlendo._tcp.local.:9471"));

  // The outside view: name, host, address, port and every TXT key and value.
  auto seen = browsed("Studio Mäc");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->port, "9471");
  EXPECT_EQ(seen->host, env("NORVANE_SANDBOX_HOST_NAME"));
  EXPECT_EQ(seen->address, env("NORVANE_SANDBOX_ADDRESS"));
  // Compares the maps as a whole, so a missing key, an extra key or a changed value fails. The
  // single lookups after it pin the literal text of a few values.
  EXPECT_EQ(seen->txt, asText(metadata.txtRecord()));
  EXPECT_EQ(seen->txt.at("caps"),
            "supportsHEVC,supportsH264,supportsMultiDisplay,supportsMacClient");
  EXPECT_EQ(seen->txt.at("hostID"), "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B");
  EXPECT_EQ(seen->txt.at("availability"), "available");

  HostAdvertisementMetadata busy = metadata;
  busy.availability = HostAvailabilityState::busy;
  busy.signalingPort = 9481;
  // The earlier wait has consumed everything up to the first advertised status, so this list
  // starts with the events of the restart.
  std::vector<Event> restart;
  run(advertiser->restartAdvertising(kType, "local.", busy));
  ASSERT_TRUE(waitFor<Event>(events, isAdvertised, &restart));
  EXPECT_EQ(restart, (std::vector<Event>{
                         Event::statusChanged(Status::stopped()),
                         Event::statusChanged(Status::starting("Studio Mäc")),
                         Event::statusChanged(Status::advertised(
                             "Studio Mäc", "Studio Mäc._orlendo._tcp.local.:9481")),
                     }));
  // A snapshot may still show the first registration with port 9471, so the wait goes on until the
  // new port appears.
  seen = browsed("Studio Mäc", [](const BrowsedService& s) { return s.port == "9481"; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->txt, asText(busy.txtRecord()));

  run(advertiser->stopAdvertising());
  EXPECT_EQ(run(advertiser->currentStatus()), Status::stopped());
}

TEST_F(AvahiDiscovery, NamesThatDoNotFitAreShortenedOrRenamed) {
  REQUIRE_SANDBOX("running");
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "Ö";  // 300 bytes
  auto advertiser = BonjourHostDiscoveryAdvertiser::create(makeBonjourPlatform("test.long"));
  auto events = advertiser->events();
  run(advertiser->startAdvertising(kType, studio(longName)));
  // Accepts any status other than starting and stopped. A failed status therefore ends the wait at
  // once and shows up in the comparison below, instead of running into the timeout.
  auto advertised = waitFor<Event>(events, [](const Event& e) {
    auto* s = std::get_if<Event::StatusChanged>(&e.value);
    return s && !std::holds_alternative<Status::Starting>(s->status.value) &&
           !std::holds_alternative<Status::Stopped>(s->status.value);
  });
  ASSERT_TRUE(advertised);
  // One DNS label holds 63 bytes: 31 whole two-byte characters.
  const std::string instance = longName.substr(0, 62);
  EXPECT_EQ(std::get<Event::StatusChanged>(advertised->value).status,
            Status::advertised(instance, instance + "._orlendo._tcp.local.:9471"));
  auto seen = browsed(instance);
  ASSERT_TRUE(seen);
  // A TXT item holds at most 255 bytes, and "name=" takes 5 of them. The remaining 250 bytes are
  // 125 whole characters, so here the limit falls on a character boundary.
  EXPECT_EQ(seen->txt.at("name"), longName.substr(0, 250));  // "name=" and 250 bytes fill one item

  // A second registration of a name in use is renamed, and reports the name it got.
  auto second = BonjourHostDiscoveryAdvertiser::create(makeBonjourPlatform("test.second"));
  auto secondEvents = second->events();
  run(second->startAdvertising(kType, studio(instance)));
  auto renamed = waitFor<Event>(secondEvents, isAdvertised);
  ASSERT_TRUE(renamed);
  const auto& status =
      std::get<Status::Advertised>(std::get<Event::StatusChanged>(renamed->value).status.value);
  EXPECT_NE(status.serviceName, instance);
  // The name in use leaves one spare byte in the label, so a longer suffix cannot simply be
  // appended; the new name has to fit in 63 bytes again.
  EXPECT_LE(status.serviceName.size(), 63u);
  EXPECT_TRUE(browsed(status.serviceName));
}

// posix_spawnp of a tool we stop ourselves.
class Child {
 public:
  // Takes the arguments by value because posix_spawnp wants mutable, null-terminated strings; the
  // local copies live until the call returns. A failed spawn leaves pid_ at -1, which makes stop()
  // do nothing.
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  // Ends the tool even when a failed ASSERT leaves the test early.
  ~Child() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Collects the exit status, so that no zombie process remains. Clearing pid_ afterwards makes
    // a second stop(), such as the one in the destructor, harmless.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // True from a successful spawn until stop(). The process is not polled, so a tool that has
  // exited by itself still counts as running.
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST_F(AvahiDiscovery, BrowserFindsAndResolvesHosts) {
  REQUIRE_SANDBOX("running");
  // A host published by the outside tool, and one by our advertiser.
  Child outside({"avahi-publish", "-s", "Outside Host", "_orlendo._tcp", "9999", "pv=1",
                 "hostID=0a1b2c3d-0000-4000-8000-0000000000aa", "name=Outside Host", "app=9",
                 "port=9999", "caps=supportsH264,supportsTeleport", "availability=busy",
                 "extra=ignored"});
  ASSERT_TRUE(outside.running());
  auto advertiser = BonjourHostDiscoveryAdvertiser::create(makeBonjourPlatform("test.advertiser"));
  // Services of earlier tests may linger in the daemon's cache for a moment: another identifier.
  const HostAdvertisementMetadata ours =
      studio("Studio Browse", "6F1C2B3A-4D5E-4F60-8A7B-000000000B0B");
  run(advertiser->startAdvertising(kType, ours));

  auto browser = BonjourHostDiscoveryBrowser::create(timers);
  auto events = browser->events();
  run(browser->startBrowsing());
  std::map<std::string, ResolvedHostEndpoint> found;
  // The return value is not needed, since the map is checked right after. An update overwrites the
  // earlier entry of the same name, so the checks see the latest data. The hosts may arrive in
  // either order.
  waitFor<BonjourDiscoveryEvent>(events, [&](const BonjourDiscoveryEvent& e) {
    if (auto* f = std::get_if<BonjourDiscoveryEvent::Found>(&e.value))
      found[*f->endpoint.bonjourServiceName] = f->endpoint;
    if (auto* u = std::get_if<BonjourDiscoveryEvent::Updated>(&e.value))
      found[*u->endpoint.bonjourServiceName] = u->endpoint;
    return found.contains("Studio Browse") && found.contains("Outside Host");
  });
  ASSERT_TRUE(found.contains("Studio Browse") && found.contains("Outside Host"));

  const auto& mine = found.at("Studio Browse");
  EXPECT_EQ(mine.metadata, ours);
  EXPECT_EQ(mine.hostname, env("NORVANE_SANDBOX_ADDRESS"));  // the IPv4 answer wins
  EXPECT_EQ(mine.port, 9471);

  const auto& other = found.at("Outside Host");
  // The identifier was published in lower case and compares equal to the upper-case form, because
  // both are parsed into a Uuid.
  EXPECT_EQ(other.metadata.hostID, *Uuid::fromString("0A1B2C3D-0000-4000-8000-0000000000AA"));
  // The unknown supportsTeleport is dropped without making the host invalid.
  EXPECT_EQ(other.metadata.capabilities, HostCapabilityFlags::supportsH264);
  EXPECT_EQ(other.metadata.availability, HostAvailabilityState::busy);
  // The outside record names no codecs, yet h264 is expected, in line with its supportsH264
  // capability.
  EXPECT_EQ(other.metadata.supportedCodecs, std::vector<std::string>{"h264"});
  EXPECT_EQ(other.port, 9999);
  EXPECT_EQ(other.hostname, env("NORVANE_SANDBOX_ADDRESS"));

  std::vector<std::string> listed;
  for (const auto& endpoint : run(browser->resolvedHosts()))
    listed.push_back(*endpoint.bonjourServiceName);
  // The list must put "Outside Host" before "Studio Browse". If the outside host were missing,
  // find would give the end position and this check would fail.
  EXPECT_LT(std::find(listed.begin(), listed.end(), "Outside Host"),
            std::find(listed.begin(), listed.end(), "Studio Browse"));

  // The outside host goes away.
  outside.stop();
  // The removal event carries the host's identifier, not its service name.
  const auto gone = BonjourDiscoveryEvent::removed(other.metadata.hostID);
  EXPECT_TRUE(waitFor<BonjourDiscoveryEvent>(
      events, [&](const BonjourDiscoveryEvent& e) { return e == gone; }));
  run(browser->stopBrowsing());
  // Stopping the browser does not clear its results: our host is still listed, and the one removed
  // earlier stays gone.
  const auto kept = run(browser->resolvedHosts());
  EXPECT_TRUE(
      std::any_of(kept.begin(), kept.end(), [&](const auto& e) { return e.metadata == ours; }));
  EXPECT_FALSE(std::any_of(kept.begin(), kept.end(),
                           [&](const auto& e) { return e.id() == other.metadata.hostID; }));
}

TEST_F(AvahiDiscovery, NoDaemonIsTheFailureStatus) {
  REQUIRE_SANDBOX("no-daemon");
  auto advertiser = BonjourHostDiscoveryAdvertiser::create();  // the process-wide queue
  auto events = advertiser->events();
  run(advertiser->startAdvertising(kType, studio("Studio")));
  // Collects from the very first event, so the comparison below fixes the full sequence, including
  // the stopped status that a new subscription starts with.
  std::vector<Event> seen;
  auto failed = waitFor<Event>(
      events, [](const Event& e) { return std::holds_alternative<Event::Failed>(e.value); }, &seen);
  ASSERT_TRUE(failed);
  const std::string message =
      "Bonjour publish failed to start (code -26)";  // Avahi: "Daemon not running"
  const std::string reason = "avahi-daemon is not running";
  // The failed status comes before the failed event. Both carry the same message, but the reason
  // appears in the status alone.
  EXPECT_EQ(seen, (std::vector<Event>{Event::statusChanged(Status::stopped()),
                                      Event::statusChanged(Status::starting("Studio")),
                                      Event::statusChanged(Status::failed(message, reason)),
                                      Event::failed(message)}));
  EXPECT_EQ(run(advertiser->currentStatus()), Status::failed(message, reason));

  auto browser = BonjourHostDiscoveryBrowser::create(timers);
  auto browserEvents = browser->events();
  run(browser->startBrowsing());
  // Accepts whatever comes first, so an event ahead of the failure would show up as a mismatch.
  auto browseFailed = waitFor<BonjourDiscoveryEvent>(
      browserEvents, [](const BonjourDiscoveryEvent&) { return true; });
  ASSERT_TRUE(browseFailed);
  EXPECT_EQ(*browseFailed,
            BonjourDiscoveryEvent::failed("Bonjour browse failed to start (code -26)"));
  run(browser->stopBrowsing());
  run(advertiser->stopAdvertising());
}

// Stops the sandbox's daemon (found through the pid file in the sandbox's private /run).
struct DaemonRestart {
  // Also ends a daemon that start() has launched. The exit code is ignored because there may be
  // none left to stop.
  ~DaemonRestart() { std::system("avahi-daemon --kill 2>/dev/null"); }
  // Returns true once the new daemon answers on the bus as running. Launching alone is not enough,
  // since -D puts the daemon in the background and its start-up can still be under way.
  static bool start() {
    const std::string command = "avahi-daemon --no-drop-root --no-chroot --no-rlimits -D -f " +
                                env("NORVANE_SANDBOX_AVAHI_CONF") + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The exit code of the pipeline is that of grep, so 0 means that the state was 2, which is
      // Avahi's value for a running server.
      if (std::system("dbus-send --system --dest=org.freedesktop.Avahi --print-reply / "
                      "org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'") ==
          0) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// Matches the failed event and not the failed status that precedes it, so waiting with this
// consumes both.
bool isFailure(const Event& e) {
  return std::holds_alternative<Event::Failed>(e.value);
}

TEST_F(AvahiDiscovery, DaemonLossIsAFailureAndAStartReconnects) {
  REQUIRE_SANDBOX("running");
  auto advertiser = BonjourHostDiscoveryAdvertiser::create(makeBonjourPlatform("test.loss"));
  auto events = advertiser->events();
  run(advertiser->startAdvertising(kType, studio("Studio Loss")));
  ASSERT_TRUE(waitFor<Event>(events, isAdvertised));

  // Declared before the kill, so the clean-up runs however the test ends. It leaves the sandbox
  // without a daemon, so a later test in the same sandbox that needs one would not find it.
  DaemonRestart restart;
  ASSERT_EQ(std::system("avahi-daemon --kill"), 0);
  // Nothing is called on the advertiser between the kill and this wait: the loss of the daemon
  // alone has to produce the event.
  auto failed = waitFor<Event>(events, isFailure);
  ASSERT_TRUE(failed);
  EXPECT_EQ(
      *failed,
      Event::failed("Bonjour publish failed (code -23)"));  // Avahi: "Daemon connection failed"

  // Without a daemon a new start fails at once; with one again, the next start connects anew.
  run(advertiser->startAdvertising(kType, studio("Studio Loss")));
  failed = waitFor<Event>(events, isFailure);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, Event::failed("Bonjour publish failed to start (code -26)"));

  ASSERT_TRUE(DaemonRestart::start());
  // Uses the same advertiser and subscription as before, which shows that two failures do not
  // leave the object unusable.
  run(advertiser->startAdvertising(kType, studio("Studio Loss")));
  ASSERT_TRUE(waitFor<Event>(events, isAdvertised));
  EXPECT_TRUE(browsed("Studio Loss"));
}

}  // namespace
}  // namespace norvane
