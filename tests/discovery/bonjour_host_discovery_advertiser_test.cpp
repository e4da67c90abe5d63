/*
 * Drives the advertiser against a fake Bonjour platform, with no daemon or network. A start sets
 * the starting status at once and leaves the registration on the platform's queue, so a test runs
 * the queue by hand, picks up the recorded call and answers it through registerReply. One
 * subscription, opened with the fixture, collects the resulting events, and draining it between
 * steps separates one phase from the next. The release flags of the recorded calls show when a
 * registration is withdrawn.
 */
#include <gtest/gtest.h>

#include "discovery/bonjour_host_discovery_advertiser.h"
#include "discovery/bonjour_txt_record.h"
#include "discovery_test_support.h"

namespace norvane {
namespace {

using testing::FakeBonjourPlatform;
using Status = DiscoveryAdvertiserStatus;

// Fixes the port at 9471, which appears again in the endpoint strings that the tests expect.
HostAdvertisementMetadata studio(std::string name = "Studio") {
  HostAdvertisementMetadata m;
  m.protocolVersion = 1;
  m.hostID = *Uuid::fromString("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B");
  m.displayName = std::move(name);
  m.appVersion = "1.0";
  m.signalingPort = 9471;
  m.capabilities = HostCapabilityFlags::supportsH264;
  m.supportedCodecs = {"h264"};
  return m;
}

// The members depend on their order: the advertiser is built from the platform, and the
// subscription from the advertiser. Because the subscription opens before a test body runs, the
// initial stopped status is the first event in it.
class AdvertiserTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> work) {
    return testing::runWith(context, *platform, std::move(work));
  }
  // Empties the subscription, so a call returns what has arrived since the previous one. Some
  // tests call it just to discard earlier events.
  std::vector<DiscoveryAdvertiserEvent> events() {
    return testing::drain<DiscoveryAdvertiserEvent>(subscription);
  }
  Status status() { return run(advertiser->currentStatus()); }

  asio::io_context context;
  std::shared_ptr<FakeBonjourPlatform> platform = std::make_shared<FakeBonjourPlatform>();
  std::shared_ptr<BonjourHostDiscoveryAdvertiser> advertiser =
      BonjourHostDiscoveryAdvertiser::create(platform);
  DiscoveryEventStream<DiscoveryAdvertiserEvent> subscription = advertiser->events();
};

TEST_F(AdvertiserTest, StartRegistersAndReportsThePublishedName) {
  EXPECT_EQ(events(), std::vector<DiscoveryAdvertiserEvent>{
                          DiscoveryAdvertiserEvent::statusChanged(Status::stopped())});
  const HostAdvertisementMetadata metadata = studio();
  run(advertiser->startAdvertising("_orlendo._tcp.", metadata));
  // starting is set before the queue has done anything.
  EXPECT_TRUE(platform->calls("register").empty());
  EXPECT_EQ(status(), Status::starting("Studio"));

  platform->runQueue();
  auto reg = platform->last("register");
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->name, "Studio");
  EXPECT_EQ(reg->type, "_orlendo._tcp.");
  // The start without a domain argument registers in "local.".
  EXPECT_EQ(reg->domain, "local.");
  EXPECT_EQ(reg->port, 9471);
  // The platform gets the encoded bytes, so this comparison covers the order and length of the
  // items as well as their content.
  EXPECT_EQ(reg->txt, encodeTXTRecord(metadata.txtRecord()));

  // The platform may register another name than asked for.
  reg->registerReply(0, "Studio (2)", "_orlendo._tcp.", "local.");
  const Status advertised =
      Status::advertised("Studio (2)", "Studio (2)._orlendo._tcp.local.:9471");
  // The starting status keeps the requested name, while the advertised one takes the name from the
  // reply: "Studio" becomes "Studio (2)", also in the endpoint text.
  EXPECT_EQ(status(), advertised);
  EXPECT_EQ(events(), (std::vector<DiscoveryAdvertiserEvent>{
                          DiscoveryAdvertiserEvent::statusChanged(Status::starting("Studio")),
                          DiscoveryAdvertiserEvent::statusChanged(advertised)}));
  // A late subscriber starts with the status of that moment.
  auto late = advertiser->events();
  EXPECT_EQ(
      testing::drain<DiscoveryAdvertiserEvent>(late),
      std::vector<DiscoveryAdvertiserEvent>{DiscoveryAdvertiserEvent::statusChanged(advertised)});

  // A second reply on the same registration updates the status again. A null name is read as
  // empty, which leaves the endpoint starting with a dot.
  reg->registerReply(0, nullptr, "_orlendo._tcp.", "local.");
  EXPECT_EQ(status(), Status::advertised("", "._orlendo._tcp.local.:9471"));
}

TEST_F(AdvertiserTest, FailuresGiveStatusThenEventWithTheCode) {
  // Makes the register call itself fail, so there is no reply to wait for. This path says "failed
  // to start"; an error delivered later in a reply says just "failed".
  platform->failNext("register", -26);
  run(advertiser->startAdvertising("_orlendo._tcp.", "local.", studio()));
  platform->runQueue();
  const std::string message = "Bonjour publish failed to start (code -26)";
  EXPECT_EQ(events(), (std::vector<DiscoveryAdvertiserEvent>{
                          DiscoveryAdvertiserEvent::statusChanged(Status::stopped()),
                          DiscoveryAdvertiserEvent::statusChanged(Status::starting("Studio")),
                          DiscoveryAdvertiserEvent::statusChanged(Status::failed(message)),
                          DiscoveryAdvertiserEvent::failed(message)}));

  // A start after a failure needs no stop in between, and goes straight to starting without
  // another stopped event.
  run(advertiser->startAdvertising("_orlendo._tcp.", "local.", studio()));
  platform->runQueue();
  auto reg = platform->last("register");
  reg->registerReply(-65548, nullptr, nullptr, nullptr);
  EXPECT_EQ(events(),
            (std::vector<DiscoveryAdvertiserEvent>{
                DiscoveryAdvertiserEvent::statusChanged(Status::starting("Studio")),
                DiscoveryAdvertiserEvent::statusChanged(
                    Status::failed("Bonjour publish failed (code -65548)")),
                DiscoveryAdvertiserEvent::failed("Bonjour publish failed (code -65548)")}));
  // A refused registration stays referenced until the next start or stop.
  EXPECT_FALSE(*reg->released);
  run(advertiser->stopAdvertising());
  // The release has happened by the time stopAdvertising completes; the test does not run the
  // queue again itself.
  EXPECT_TRUE(*reg->released);
}

TEST_F(AdvertiserTest, ARecordThatCannotBeWrittenFailsThePublishWithoutRegistering) {
  // The byte E9 opens a three-byte sequence in UTF-8, but the string ends there, so the name
  // cannot be encoded. The start call itself still returns normally, and the failure appears when
  // the queue runs.
  run(advertiser->startAdvertising("_orlendo._tcp.", "local.", studio("Caf\xE9")));
  platform->runQueue();
  EXPECT_TRUE(platform->calls("register").empty());
  const std::string message =
      "Bonjour publish failed: cannot encode value at name: TXT value is not valid UTF-8";
  EXPECT_EQ(status(), Status::failed(message));
  // As with the other failures, the failed event comes last, after the status with the same
  // message.
  EXPECT_EQ(events().back(), DiscoveryAdvertiserEvent::failed(message));
}

TEST_F(AdvertiserTest, RestartWithdrawsBeforeRegisteringAgain) {
  run(advertiser->startAdvertising("_orlendo._tcp.", "local.", studio()));
  platform->runQueue();
  platform->last("register")->registerReply(0, "Studio", "_orlendo._tcp.", "local.");
  // Discards the events of the first start, so that the next comparison holds those of the restart
  // alone.
  events();

  HostAdvertisementMetadata busy = studio();
  busy.availability = HostAvailabilityState::busy;
  run(advertiser->restartAdvertising("_orlendo._tcp.", "local.", busy));
  platform->runQueue();
  const auto registrations = platform->calls("register");
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_TRUE(*registrations[0]->released);
  // No operation was live when the second register call was made, so the old registration was gone
  // by then. An overlap could make the service collide with its own name.
  EXPECT_EQ(registrations[1]->liveOperationsAtCall, 0u);
  registrations[1]->registerReply(0, "Studio", "_orlendo._tcp.", "local.");
  const Status advertised = Status::advertised("Studio", "Studio._orlendo._tcp.local.:9471");
  EXPECT_EQ(events(), (std::vector<DiscoveryAdvertiserEvent>{
                          DiscoveryAdvertiserEvent::statusChanged(Status::stopped()),
                          DiscoveryAdvertiserEvent::statusChanged(Status::starting("Studio")),
                          DiscoveryAdvertiserEvent::statusChanged(advertised)}));

  // A plain second start replaces the registration too.
  run(advertiser->startAdvertising("_orlendo._tcp.", "local.", studio()));
  platform->runQueue();
  // A start over a live registration releases it first, just as a restart does, and the second
  // check again finds nothing live at the call.
  EXPECT_TRUE(*registrations[1]->released);
  EXPECT_EQ(platform->calls("register").back()->liveOperationsAtCall, 0u);
}

TEST_F(AdvertiserTest, StopWithNothingRegisteredStillNotifies) {
  run(advertiser->stopAdvertising());
  run(advertiser->stopAdvertising());
  // One stopped status from opening the subscription and one from either stop make three. Repeated
  // equal statuses are not merged.
  EXPECT_EQ(events(), (std::vector<DiscoveryAdvertiserEvent>{
                          DiscoveryAdvertiserEvent::statusChanged(Status::stopped()),
                          DiscoveryAdvertiserEvent::statusChanged(Status::stopped()),
                          DiscoveryAdvertiserEvent::statusChanged(Status::stopped())}));
  EXPECT_TRUE(platform->calls("register").empty());
}

TEST_F(AdvertiserTest, RepliesAfterTheAdvertiserIsGoneDoNothing) {
  run(advertiser->startAdvertising("_orlendo._tcp.", "local.", studio()));
  platform->runQueue();
  auto reg = platform->last("register");
  events();
  // Drops the fixture's reference while the registration is still waiting for its reply.
  advertiser.reset();
  reg->registerReply(0, "Studio", "_orlendo._tcp.", "local.");
  // Neither destroying the advertiser nor the late reply releases the registration directly; that
  // step is left to the queue, which runs next.
  EXPECT_FALSE(*reg->released);
  platform->runQueue();
  EXPECT_TRUE(*reg->released);  // released on the queue
  // No event came from the late reply, and the stream ends with the advertiser.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(subscription.isEnded());
}

TEST(DiscoveryAdvertiserValues, EqualityAndHashing) {
  EXPECT_EQ(Status::stopped(), Status::stopped());
  EXPECT_NE(Status::stopped(), Status::starting(""));
  EXPECT_EQ(Status::starting("a"), Status::starting("a"));
  EXPECT_NE(Status::starting("a"), Status::starting("b"));
  // Two statuses with the same text still differ when their kinds do, so the kind takes part in
  // the comparison.
  EXPECT_NE(Status::starting("a"), Status::failed("a"));
  EXPECT_EQ(hashValue(Status::advertised("a", "b")), hashValue(Status::advertised("a", "b")));
  // Hashes may collide in general, but this pair shows that the kind goes into the hash and not
  // just the text.
  EXPECT_NE(hashValue(Status::starting("a")), hashValue(Status::failed("a")));
  // A failed event and a change to the failed status are different events, even with the same
  // message; subscribers get both on a failure.
  EXPECT_NE(DiscoveryAdvertiserEvent::failed("x"),
            DiscoveryAdvertiserEvent::statusChanged(Status::failed("x")));
}

}  // namespace
}  // namespace norvane
