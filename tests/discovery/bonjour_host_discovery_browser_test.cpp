/*
 * Drives a Bonjour browser by hand through a fake platform and virtual time, and checks the events
 * and host lists that come out. A discovery goes in steps: a browse reply starts a resolve, the
 * resolve reply starts an address lookup, and the lookup's answers or the resolve timer settle the
 * host name. The fixture's helpers each play one of these steps, so a test can stop, fail or delay
 * a discovery at the point it needs. Work queued on the platform happens when a test runs the
 * queue, which is why many checks stand just after such a run. The last two tests check address
 * formatting and event equality without a browser.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstdio>

#include "async/timer_source.h"
#include "discovery/bonjour_host_discovery_browser.h"
#include "discovery/bonjour_txt_record.h"
#include "discovery_test_support.h"
#include "logging/logger.h"

namespace norvane {
namespace {

using testing::FakeBonjourPlatform;
using Call = FakeBonjourPlatform::Call;

constexpr const char* kType = "_orlendo._tcp.";
constexpr const char* kDomain = "local.";

// The identifier is dereferenced unchecked, so it must be a well-formed UUID string. The two
// constants below call this during static initialisation, before any test runs.
HostAdvertisementMetadata host(const std::string& id, const std::string& name) {
  HostAdvertisementMetadata m;
  m.protocolVersion = 1;
  m.hostID = *Uuid::fromString(id);
  m.displayName = name;
  m.appVersion = "3.1";
  m.signalingPort = 9471;
  m.capabilities = HostCapabilityFlags::supportsHEVC | HostCapabilityFlags::supportsH264;
  m.supportedCodecs = {"hevc", "h264"};
  return m;
}
const HostAdvertisementMetadata kStudio = host("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B", "Studio");
const HostAdvertisementMetadata kAttic = host("0A1B2C3D-0000-4000-8000-000000000001", "attic");

// Owns the bytes that get() points into, so the pointer is good for as long as the Address lives.
// A temporary lasts to the end of the full expression, which covers calls such as addressReply(0,
// 0, address(ip).get()).
struct Address {
  sockaddr_storage storage{};
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
Address address(const std::string& text) {
  Address a;
  if (text.find(':') == std::string::npos) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text.c_str(), &in->sin_addr);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr);
  }
  return a;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink holds a pointer to this fixture, so TearDown must take it out before the fixture is
    // destroyed. The mutex guards the list both here and in logged().
    Logger::setSink(
        [this](LogLevel, const std::string&, const std::string&, const std::string& message) {
          std::lock_guard lock(logMutex);
          log.push_back(message);
        });
    run(browser->startBrowsing());
    // The queue runs before the browse call is read. If no call was recorded, the assertion fails
    // set-up and the test body is skipped, so tests can use browse without a check.
    platform->runQueue();
    browse = platform->last("browse");
    ASSERT_TRUE(browse);
  }
  void TearDown() override { Logger::setSink({}); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return testing::runWith(context, *platform, std::move(work));
  }
  // Draining takes the events out, so each call gives what came since the one before. Some tests
  // call it and ignore the result to discard the events of their preparation.
  std::vector<BonjourDiscoveryEvent> events() {
    return testing::drain<BonjourDiscoveryEvent>(subscription);
  }
  std::vector<ResolvedHostEndpoint> hosts() { return run(browser->resolvedHosts()); }
  // Compares the whole message: a line that merely contains the text does not count.
  bool logged(const std::string& message) {
    std::lock_guard lock(logMutex);
    return std::find(log.begin(), log.end(), message) != log.end();
  }

  // Browse add and the resolve call it starts.
  std::shared_ptr<Call> found(const std::string& name, std::uint32_t interfaceIndex = 2) {
    browse->browseReply(BonjourPlatform::kFlagAdd, interfaceIndex, 0, name.c_str(), kType, kDomain);
    return platform->last("resolve");
  }
  // Resolve reply with the metadata's TXT record (or none) and the address lookup it starts.
  std::shared_ptr<Call> resolved(const std::shared_ptr<Call>& resolve,
                                 const std::optional<HostAdvertisementMetadata>& m,
                                 std::uint16_t port = 9471, const char* target = "studio.local.") {
    const Bytes txt = m ? encodeTXTRecord(m->txtRecord()) : Bytes{};
    // Counting the lookups before and after tells a new one from one left by an earlier host.
    // Without the count, a reply that starts no lookup would return the previous host's call
    // instead of null.
    const std::size_t lookups = platform->calls("getAddrInfo").size();
    resolve->resolveReply(resolve->interfaceIndex, 0, target, port,
                          static_cast<std::uint16_t>(txt.size()),
                          txt.empty() ? nullptr : txt.data());
    platform->runQueue();
    return platform->calls("getAddrInfo").size() > lookups ? platform->last("getAddrInfo")
                                                           : nullptr;
  }
  // Found, resolved and answered with one IPv4 address.
  void discover(const std::string& name, const HostAdvertisementMetadata& m,
                const std::string& ip = "192.0.2.7") {
    // A failed assertion leaves this helper but not the calling test, which then goes on without
    // the host.
    auto lookup = resolved(found(name), m);
    ASSERT_TRUE(lookup);
    // Flags of zero mean that no more answers follow, so this one address ends the batch.
    lookup->addressReply(0, 0, address(ip).get());
    platform->runQueue();
  }

  // The order of these members matters: the timers need the context, the browser needs the timers
  // and the platform, and the subscription comes from the browser. Destruction runs the other way
  // round.
  asio::io_context context;
  VirtualTimerSource timers{context};
  std::shared_ptr<FakeBonjourPlatform> platform = std::make_shared<FakeBonjourPlatform>();
  std::shared_ptr<BonjourHostDiscoveryBrowser> browser =
      BonjourHostDiscoveryBrowser::create(timers, platform);
  DiscoveryEventStream<BonjourDiscoveryEvent> subscription = browser->events();
  std::shared_ptr<Call> browse;
  std::mutex logMutex;
  std::vector<std::string> log;
};

TEST_F(BrowserTest, BrowsesTheServiceTypeAndResolvesOnTheReportedInterface) {
  EXPECT_EQ(browse->type, "_orlendo._tcp.");
  EXPECT_EQ(browse->domain, "local.");
  auto resolve = found("Studio", 7);
  ASSERT_TRUE(resolve);
  EXPECT_EQ(resolve->interfaceIndex, 7u);
  EXPECT_EQ(resolve->name, "Studio");
  auto lookup = resolved(resolve, kStudio, 9471, "studio.local.");
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->hostname, "studio.local.");
  EXPECT_EQ(lookup->interfaceIndex, 7u);
  EXPECT_TRUE(*resolve->released);  // the resolve is let go once it answered

  // An IPv6 answer waits; the first IPv4 answer finishes at once, even with more to come.
  lookup->addressReply(BonjourPlatform::kFlagMoreComing, 0, address("2001:db8::5").get());
  EXPECT_TRUE(events().empty());
  lookup->addressReply(BonjourPlatform::kFlagMoreComing, 0, address("192.0.2.7").get());
  auto got = events();
  ASSERT_EQ(got.size(), 1u);
  const auto* f = std::get_if<BonjourDiscoveryEvent::Found>(&got[0].value);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->endpoint.hostname, "192.0.2.7");
  EXPECT_EQ(f->endpoint.port, 9471);
  EXPECT_EQ(f->endpoint.metadata, kStudio);
  EXPECT_EQ(f->endpoint.bonjourServiceName, "Studio");
  // The timestamp is compared with the real clock, not the virtual one, so a few seconds are
  // allowed for a slow machine.
  EXPECT_NEAR(f->endpoint.resolvedAt.secondsSince(Date::now()), 0, 5);
  EXPECT_TRUE(
      logged("Bonjour resolved host metadata with capabilities: supportsHEVC,supportsH264"));
  // The event was there before this run of the queue; the release of the lookup is checked after
  // it.
  platform->runQueue();
  EXPECT_TRUE(*lookup->released);
  // Later answers of the finished lookup change nothing.
  lookup->addressReply(0, 0, address("192.0.2.8").get());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(hosts().at(0).hostname, "192.0.2.7");
}

TEST_F(BrowserTest, HostNameChoiceWhenTheBatchEnds) {
  struct Case {
    std::string label;
    std::vector<std::string> answers;  // all but the last with more to come
    bool endWithError;
    std::string expectedHost;
  };
  const std::vector<Case> cases = {
      {"loopback never used, first IPv6 kept",
       {"127.0.0.1", "2001:db8::5", "::1", "2001:db8::6"},
       false,
       "2001:db8::5"},
      {"only loopback: the target", {"127.0.0.1", "::1"}, false, "studio.local."},
      {"error ends the batch with the IPv6 address", {"2001:db8::9"}, true, "2001:db8::9"},
      {"error without answers: the target", {}, true, "studio.local."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh name for each case, Host0 to Host3, makes each a new service rather than another
    // resolution of the same one.
    const std::string name = "Host" + std::to_string(n++);
    auto lookup = resolved(found(name), kStudio);
    ASSERT_TRUE(lookup);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // With four answers and no error, the fourth is sent with flags 0 and ends the batch. When
      // an error is to end it, every answer keeps the more-coming flag, so the error reply below
      // does the ending.
      const bool last = i + 1 == c.answers.size() && !c.endWithError;
      lookup->addressReply(last ? 0 : BonjourPlatform::kFlagMoreComing, 0,
                           address(c.answers[i]).get());
    }
    if (c.endWithError) lookup->addressReply(0, -65568, nullptr);
    auto got = events();
    ASSERT_EQ(got.size(), 1u);
    // All cases announce the same host identifier, so the first one yields Found and the later
    // ones Updated. Either is accepted, because the host name is what matters here.
    const ResolvedHostEndpoint* endpoint = nullptr;
    if (auto* f = std::get_if<BonjourDiscoveryEvent::Found>(&got[0].value)) endpoint = &f->endpoint;
    if (auto* u = std::get_if<BonjourDiscoveryEvent::Updated>(&got[0].value))
      endpoint = &u->endpoint;
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->hostname, c.expectedHost);
    platform->runQueue();
  }
  // A lookup that cannot start settles on the target.
  platform->failNext("getAddrInfo", -65537);
  resolved(found("NoLookup"), kStudio);
  auto got = events();
  ASSERT_EQ(got.size(), 1u);
  // Updated, because the cases above already made this identifier known.
  EXPECT_EQ(std::get<BonjourDiscoveryEvent::Updated>(got[0].value).endpoint.hostname,
            "studio.local.");
}

TEST_F(BrowserTest, ResolveTimerSettlesForWhatItHas) {
  // Nothing resolved in 5 s: nothing produced.
  auto silent = found("Silent");
  // 4999 ms and then 1 ms more make exactly 5000, which pins the limit from both sides.
  timers.advance(std::chrono::milliseconds(4999));
  platform->runQueue();
  EXPECT_FALSE(*silent->released);
  timers.advance(std::chrono::milliseconds(1));
  platform->runQueue();
  EXPECT_TRUE(*silent->released);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(logged("Bonjour resolve timed out"));

  // Target known, address lookup still running: the target after 5 s.
  auto lookup = resolved(found("Slow"), kStudio);
  ASSERT_TRUE(lookup);
  timers.advance(BonjourHostDiscoveryBrowser::kResolveTimeout);
  platform->runQueue();
  auto got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<BonjourDiscoveryEvent::Found>(got[0].value).endpoint.hostname,
            "studio.local.");
  EXPECT_TRUE(*lookup->released);

  // Resolve errors and replies without a target are left to the timer.
  auto failing = found("Failing");
  // The first reply has a target but an error code, the second has no error but a null target.
  // Neither may start an address lookup.
  failing->resolveReply(2, -65537, "x.local.", 1, 0, nullptr);
  failing->resolveReply(2, 0, nullptr, 1, 0, nullptr);
  platform->runQueue();
  // The one lookup counted is that of "Slow" above.
  EXPECT_EQ(platform->calls("getAddrInfo").size(), 1u);
  timers.advance(BonjourHostDiscoveryBrowser::kResolveTimeout);
  platform->runQueue();
  EXPECT_TRUE(events().empty());
}

TEST_F(BrowserTest, MissingOrUnreadableTXTGivesFallbackMetadata) {
  // Port 5000 differs from the 9471 used elsewhere, so the checks below show that the fallback
  // metadata takes its signaling port from the resolve reply.
  auto lookup = resolved(found("Old Host"), std::nullopt, 5000);
  ASSERT_TRUE(lookup);
  lookup->addressReply(0, 0, address("192.0.2.9").get());
  auto got = events();
  ASSERT_EQ(got.size(), 1u);
  const auto& endpoint = std::get<BonjourDiscoveryEvent::Found>(got[0].value).endpoint;
  const auto& m = endpoint.metadata;
  // The identifier is the SHA-256 of the service key, computed here by openssl.
  FILE* pipe = popen("printf '%s' 'Old Host|_orlendo._tcp.|local.' | openssl dgst -sha256 -r", "r");
  ASSERT_TRUE(pipe);
  char digest[65] = {};
  ASSERT_EQ(fread(digest, 1, 64, pipe), 64u);
  pclose(pipe);
  // The first 32 of the 64 digits, 16 bytes, form the identifier. They are cut 8-4-4-4-12 as they
  // stand, with no UUID version or variant bits set.
  std::string hex(digest, 32);
  const std::string uuidText = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) +
                               "-" + hex.substr(16, 4) + "-" + hex.substr(20, 12);
  EXPECT_EQ(m.hostID, *Uuid::fromString(uuidText));
  EXPECT_EQ(m.hostID, fallbackHostID("Old Host|_orlendo._tcp.|local."));
  EXPECT_EQ(m.displayName, "Old Host");
  EXPECT_EQ(m.appVersion, "unknown");
  EXPECT_EQ(m.protocolVersion, 1);
  EXPECT_EQ(m.signalingPort, 5000);
  EXPECT_EQ(endpoint.port, 5000);
  EXPECT_TRUE(m.capabilities.isEmpty());
  EXPECT_EQ(m.supportedCodecs, std::vector<std::string>{"h264"});
  EXPECT_EQ(m.availability, HostAvailabilityState::available);
  EXPECT_FALSE(m.publicKeyFingerprint || m.secureTLSPort || m.macAddress || m.wakeSupported);
  EXPECT_TRUE(logged("Bonjour service resolved without TXT record for Old Host"));
  EXPECT_TRUE(logged("Bonjour resolved host using fallback metadata for Old Host"));

  // Hides the fixture's list of the same name in this test body; logged() still searches the list.
  const Logger log("com.quellbrook", "Discovery");
  const auto unreadable =
      resolvedHostMetadata(HostAdvertisementMetadata::TXTRecord{{"pv", Bytes{'x'}}}, "Odd", 1,
                           "Odd|_orlendo._tcp.|local.", log);
  EXPECT_TRUE(unreadable.usedFallback);
  EXPECT_EQ(unreadable.metadata.hostID, fallbackHostID("Odd|_orlendo._tcp.|local."));
  EXPECT_TRUE(logged("Bonjour TXT parse failed for Odd: invalidValue(pv)"));
  // The port 1 and the key "k" differ from the record's own data, so equality with kStudio shows
  // that a readable record wins over them.
  const auto readable = resolvedHostMetadata(kStudio.txtRecord(), "Studio", 1, "k", log);
  EXPECT_FALSE(readable.usedFallback);
  EXPECT_EQ(readable.metadata, kStudio);
}

TEST_F(BrowserTest, OneEntryPerHostIdentifier) {
  discover("Studio", kStudio);
  discover("Studio (2)", kStudio, "192.0.2.8");
  auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<BonjourDiscoveryEvent::Found>(got[0].value));
  EXPECT_EQ(std::get<BonjourDiscoveryEvent::Updated>(got[1].value).endpoint.bonjourServiceName,
            "Studio (2)");
  EXPECT_EQ(hosts().size(), 1u);

  // The service now resolves to another identifier: the old one is removed first.
  discover("Studio", kAttic);
  got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], BonjourDiscoveryEvent::removed(kStudio.hostID));
  EXPECT_EQ(std::get<BonjourDiscoveryEvent::Found>(got[1].value).endpoint.metadata, kAttic);
  // The kStudio entry is gone although "Studio (2)" was the last service to report it.
  ASSERT_EQ(hosts().size(), 1u);
  EXPECT_EQ(hosts()[0].metadata, kAttic);
}

TEST_F(BrowserTest, RemovalsAndStops) {
  // Removed before its first resolution finished: nothing.
  auto pending = found("Pending");
  // A browse reply without the add flag is a removal.
  browse->browseReply(0, 2, 0, "Pending", kType, kDomain);
  EXPECT_TRUE(events().empty());
  platform->runQueue();
  EXPECT_TRUE(*pending->released);

  discover("Studio", kStudio);
  events();
  browse->browseReply(0, 2, 0, "Studio", kType, kDomain);
  EXPECT_EQ(events(),
            std::vector<BonjourDiscoveryEvent>{BonjourDiscoveryEvent::removed(kStudio.hostID)});
  EXPECT_TRUE(hosts().empty());

  // Stopping cancels the browse and resolutions but keeps resolved hosts, without events.
  discover("Attic", kAttic);
  events();
  auto inFlight = found("InFlight");
  run(browser->stopBrowsing());
  EXPECT_TRUE(*browse->released);
  EXPECT_TRUE(*inFlight->released);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(hosts().size(), 1u);
  // The test still holds the call, so it can send a reply after the release, as a late callback
  // would.
  inFlight->resolveReply(2, 0, "late.local.", 1, 0, nullptr);
  platform->runQueue();
  EXPECT_TRUE(events().empty());

  // A new subscriber first hears of every known host.
  auto late = browser->events();
  auto replay = testing::drain<BonjourDiscoveryEvent>(late);
  ASSERT_EQ(replay.size(), 1u);
  EXPECT_EQ(std::get<BonjourDiscoveryEvent::Found>(replay[0].value).endpoint.metadata, kAttic);

  // Starting again browses afresh; hosts survive.
  run(browser->startBrowsing(kType));
  platform->runQueue();
  EXPECT_EQ(platform->calls("browse").size(), 2u);
  // No domain was passed this time, so this checks the default.
  EXPECT_EQ(platform->last("browse")->domain, "local.");
  EXPECT_EQ(hosts().size(), 1u);
}

TEST_F(BrowserTest, ListsAreInDisplayNameOrderWithoutRegardToCase) {
  // Discovered in the order b, c, a, so arrival order cannot pass for sorting. A plain byte
  // comparison would put "Banana" before "apple", since capitals come first in ASCII.
  discover("b", host("0A1B2C3D-0000-4000-8000-000000000002", "Banana"));
  discover("c", host("0A1B2C3D-0000-4000-8000-000000000003", "cherry"));
  HostAdvertisementMetadata apple = host("0A1B2C3D-0000-4000-8000-000000000004", "apple");
  // Set before discover(), which encodes the TXT record from this metadata.
  apple.publicKeyFingerprint = "ab";
  discover("a", apple);
  std::vector<std::string> names;
  for (const auto& h : hosts()) names.push_back(h.metadata.displayName);
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry"}));
  EXPECT_EQ(run(browser->resolvedHostEndpoints()), hosts());

  const auto identities = run(browser->discoveredHosts());
  ASSERT_EQ(identities.size(), 3u);
  EXPECT_EQ(identities[0].id, apple.hostID);
  EXPECT_EQ(identities[0].publicKeyFingerprint, "ab");
  // Banana's metadata has no fingerprint, so the identity gets this placeholder. The model and
  // system version below were not set by host() either, while the app version is carried over.
  EXPECT_EQ(identities[1].publicKeyFingerprint, "unpaired");
  EXPECT_EQ(identities[1].modelName, "Mac");
  EXPECT_EQ(identities[1].osVersion, "Unknown");
  EXPECT_EQ(identities[1].appVersion, "3.1");
}

TEST_F(BrowserTest, BrowseFailuresAreEvents) {
  browse->browseReply(0, 0, -65563, nullptr, nullptr, nullptr);
  // An add reply lacking its service type counts as a failure even though its code is 0.
  browse->browseReply(BonjourPlatform::kFlagAdd, 2, 0, "NoType", nullptr, kDomain);
  EXPECT_EQ(events(), (std::vector<BonjourDiscoveryEvent>{
                          BonjourDiscoveryEvent::failed("Bonjour browse failed (code -65563)"),
                          BonjourDiscoveryEvent::failed("Bonjour browse failed (code 0)")}));
  platform->failNext("browse", -26);
  run(browser->startBrowsing(kType, kDomain));
  platform->runQueue();
  EXPECT_EQ(events(), std::vector<BonjourDiscoveryEvent>{BonjourDiscoveryEvent::failed(
                          "Bonjour browse failed to start (code -26)")});
  // The browse from set-up is let go even though its replacement failed to start.
  EXPECT_TRUE(*browse->released);
  EXPECT_TRUE(logged("Bonjour browse failed to start (code -26)"));
}

TEST_F(BrowserTest, DestructionReleasesOperationsOnTheQueue) {
  auto resolving = found("Resolving");
  auto lookup = resolved(found("LookingUp"), kStudio);
  ASSERT_TRUE(lookup);
  browser.reset();
  // Destroying the browser does not release the operations on the spot; that waits for the queue
  // to run below.
  EXPECT_FALSE(*browse->released || *resolving->released || *lookup->released);
  // Replies that still come do nothing.
  resolving->resolveReply(2, 0, "late.local.", 1, 0, nullptr);
  lookup->addressReply(0, 0, address("192.0.2.7").get());
  platform->runQueue();
  EXPECT_TRUE(*browse->released && *resolving->released && *lookup->released);
  EXPECT_EQ(platform->liveOperations(), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(subscription.isEnded());
  // Moves past the timeout of the resolutions that were under way. Nothing is asserted: a timer
  // that still reached the destroyed browser would show up as a crash or a sanitizer report.
  timers.advance(BonjourHostDiscoveryBrowser::kResolveTimeout);
  platform->runQueue();
}

TEST(BonjourBrowserHelpers, NumericAddress) {
  EXPECT_EQ(numericAddress(address("192.0.2.1").get(), sizeof(sockaddr_in)), "192.0.2.1");
  EXPECT_EQ(numericAddress(address("2001:db8::1").get(), sizeof(sockaddr_in6)), "2001:db8::1");
  // Loopback addresses give no result, which is what lets the browser fall back to the target
  // name.
  EXPECT_FALSE(numericAddress(address("127.0.0.1").get(), sizeof(sockaddr_in)));
  EXPECT_FALSE(numericAddress(address("::1").get(), sizeof(sockaddr_in6)));
  sockaddr_un unix{};
  unix.sun_family = AF_UNIX;
  EXPECT_FALSE(numericAddress(reinterpret_cast<const sockaddr*>(&unix), sizeof unix));
}

TEST(BonjourDiscoveryEvents, Equality) {
  ResolvedHostEndpoint e{"h", 1, kStudio, Date{1}, std::nullopt};
  EXPECT_NE(BonjourDiscoveryEvent::found(e), BonjourDiscoveryEvent::updated(e));
  EXPECT_EQ(BonjourDiscoveryEvent::removed(kStudio.hostID),
            BonjourDiscoveryEvent::removed(kStudio.hostID));
  EXPECT_NE(BonjourDiscoveryEvent::removed(kStudio.hostID),
            BonjourDiscoveryEvent::removed(kAttic.hostID));
  // The endpoint is the same in both, so the kind of event must take part in the hash.
  EXPECT_NE(hashValue(BonjourDiscoveryEvent::found(e)),
            hashValue(BonjourDiscoveryEvent::updated(e)));
}

}  // namespace
}  // namespace norvane
