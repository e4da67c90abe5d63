/*
 * Pins the fixed answers of one object that serves several host interfaces: transport, capture,
 * encoder, signaling, permissions and display layout. The tests reach PlaceholderHostServices
 * through pointers to those interfaces, so the calls go through the same virtual methods a host
 * component would use. Awaitable answers pass through runNow, which drives them to their result on
 * the test's own thread, while streams are read directly.
 */
#include "host_app/shell/placeholder_host_services.h"

#include <gtest/gtest.h>

#include <memory>

#include "async/executors.h"
#include "async/recorded_task.h"

namespace norvane {
namespace {

// The work gets a single poll on a manual executor that nothing else drives, so it has to finish
// with what is ready at that moment; a wait on a timer or another thread would leave no result to
// get.
template <class T>
T runNow(asio::awaitable<T> work) {
  MainExecutor main(MainExecutor::Mode::manual);
  auto task = RecordedTask<T>::start(main.executor(), std::move(work));
  main.poll();
  return task.get();
}

TEST(PlaceholderHostServices, StateStreamsDeliverTheirOneValueThenEnd) {
  auto services = std::make_shared<PlaceholderHostServices>();
  std::shared_ptr<WebRTCSessionManaging> transport = services;

  // The stream is kept across both runNow calls: the first takes the one value, the second sees
  // the end as nullopt.
  auto dataChannel = transport->dataChannelStateUpdates();
  EXPECT_EQ(runNow(dataChannel.next()), DataChannelState::closed);
  EXPECT_EQ(runNow(dataChannel.next()), std::nullopt);

  auto connection = transport->connectionStateUpdates();
  // A blocking read is fine only because the value is already there; this thread has no one to
  // produce it later.
  EXPECT_EQ(connection.nextBlocking(), ConnectionState::idle);
  EXPECT_TRUE(connection.isEnded());

  std::shared_ptr<CaptureEngineProtocol> capture = services;
  auto captureStates = capture->stateChanges();
  EXPECT_EQ(captureStates.tryNext(), CaptureState::stopped);
  EXPECT_TRUE(captureStates.isEnded());

  std::shared_ptr<EncoderPipelineProtocol> encoder = services;
  auto encoderStates = encoder->stateChanges();
  EXPECT_EQ(encoderStates.tryNext(), EncoderState::idle);
  EXPECT_TRUE(encoderStates.isEnded());

  // Streams without a neutral value end at once.
  EXPECT_TRUE(transport->videoChannelStateUpdates().isEnded());
  EXPECT_TRUE(transport->receiveDataMessages().isEnded());
  std::shared_ptr<SessionCoordinatorSignaling> signaling = services;
  EXPECT_TRUE(signaling->receiveMessages().isEnded());
}

TEST(PlaceholderHostServices, EveryPermissionKindIsUnknownAndNeverChecked) {
  std::shared_ptr<PermissionServiceProtocol> permissions =
      std::make_shared<PlaceholderHostServices>();
  const auto states = runNow(permissions->currentStates());
  // Order counts in this comparison, and expected[1] below relies on accessibility being second.
  const std::vector<PermissionState> expected = {
      {PermissionKind::screenRecording, PermissionAuthorizationState::unknown, std::nullopt},
      {PermissionKind::accessibility, PermissionAuthorizationState::unknown, std::nullopt},
      {PermissionKind::localNetwork, PermissionAuthorizationState::unknown, std::nullopt},
      {PermissionKind::microphone, PermissionAuthorizationState::unknown, std::nullopt},
  };
  EXPECT_EQ(states, expected);
  EXPECT_EQ(runNow(permissions->requestPermission(PermissionKind::accessibility)), expected[1]);
  EXPECT_EQ(runNow(permissions->friendlyStatuses()).size(), 4u);
}

TEST(PlaceholderHostServices, OfferAndAnswerCarryOnlyTheSessionAndPreset) {
  std::shared_ptr<WebRTCSessionManaging> transport = std::make_shared<PlaceholderHostServices>();
  const Uuid session = *Uuid::fromString("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B");
  // Fields not set here keep their defaults and are compared too, so the "display-2" argument must
  // leave no mark on the offer.
  SessionOfferMessage expectedOffer;
  expectedOffer.sessionID = session;
  expectedOffer.qualityPreset = StreamQualityPreset::ultra;
  const auto offer =
      runNow(transport->createOffer(session, StreamQualityPreset::ultra, std::string("display-2")));
  EXPECT_EQ(offer, expectedOffer);

  // The SDP and token are filled in so the comparison below shows that neither is copied into the
  // answer.
  SessionOfferMessage incoming = expectedOffer;
  incoming.sdp = "v=0";
  incoming.sessionToken = std::string(64, 'a');
  const auto answer = runNow(transport->applyRemoteOffer(incoming));
  EXPECT_EQ(answer, (SessionAnswerMessage{session, "", std::nullopt, std::nullopt}));
}

TEST(PlaceholderHostServices, ReportsTheFixedMainDisplay) {
  std::shared_ptr<DisplayLayoutProviding> provider = std::make_shared<PlaceholderHostServices>();
  const DisplayLayout layout = provider->currentDisplayLayout();
  EXPECT_EQ(layout, DisplayLayout::placeholder());
  // ASSERT, since displays[0] must not be read from an empty list.
  ASSERT_EQ(layout.displays.size(), 1u);
  const auto& display = layout.displays[0];
  EXPECT_EQ(display.id, "main");
  EXPECT_EQ(display.name, "Main Display");
  EXPECT_EQ(display.frame, (DesktopRect{{0, 0}, {1440, 900}}));
  EXPECT_EQ(display.visibleFrame, std::nullopt);
  // The frame times the scale factor: 1440 x 2 = 2880 and 900 x 2 = 1800.
  EXPECT_EQ(display.pixelSize, (DesktopSize{2880, 1800}));
  EXPECT_EQ(display.scaleFactor, 2.0);
  EXPECT_EQ(display.refreshRate, 60.0);
  EXPECT_EQ(display.rotation, 0.0);
  EXPECT_TRUE(display.isPrimary);
  EXPECT_TRUE(display.isActive);
  EXPECT_EQ(layout.primaryDisplayID, "main");
  EXPECT_EQ(layout.virtualBounds, (DesktopRect{{0, 0}, {1440, 900}}));
  // The same bounds as the layout computed from its one display.
  EXPECT_EQ(DisplayLayout::computed(layout.displays), layout);
}

}  // namespace
}  // namespace norvane
