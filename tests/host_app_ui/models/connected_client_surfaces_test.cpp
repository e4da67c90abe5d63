// What the tray panel and the widget snapshot say of a stranger's request, read off the session
// coordinator (with fakes, in virtual time) and the trust prompt as the host wires them: while it
// waits it is a request, not a connected client, and once it is withdrawn, rejected or timed out
// nothing of it is left; approved, its client is named once its session has started. Names in the
// widget file are one bounded line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "../../host_app/session/coordinator_fakes.h"
#include "host_app/shell/host_widget_bridge.h"
#include "host_app/shell/trust_prompt_controller.h"
#include "host_app_ui/models/host_menu_bar_content.h"
#include "host_widget_shared/host_widget_constants.h"

namespace norvane::test::connected_client_surfaces {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A name with a line separator in it, as a hostile client may send; one line as it is shown.
const std::string kName = "J\u00fcrgen\u2028Fingerprint: f932a6b0";
const std::string kLine = "J\u00fcrgen Fingerprint: f932a6b0";
const std::string kKey(64, 'e');
constexpr std::uint64_t kConnection = 1;

// A coordinator whose trust gate asks the host's prompt controller, with the panel's state and
// the widget bridge over both, as the desktop application and the environment read them.
class Surfaces {
 public:
  explicit Surfaces(const std::string& name)
      : h_("surfaces-" + name),
        root_(fs::temp_directory_path() /
              ("norvane-client-surfaces-" + name + "-" + std::to_string(::getpid()))) {
    prompts_ = TrustPromptController::create(h_.io.get_executor(), [this] { return now(); });
    h_.trustGate->setApprovalHandler(
        [prompts = prompts_](Uuid id, std::string displayName, std::string fingerprint,
                             PeerTrustGate::Duration answerWithin) -> asio::awaitable<bool> {
          co_return co_await prompts->presentTrustPrompt(id, std::move(displayName),
                                                         std::move(fingerprint), answerWithin);
        });
    HostWidgetBridgeSources sources;
    sources.phase = [this] { return h_.coordinator->phase(); };
    sources.connectedClientName = [this] { return h_.coordinator->connectedClientName(); };
    sources.pendingPairingRequest = [this]() -> std::optional<HostWidgetPendingPairingRequest> {
      const auto prompt = prompts_->pendingTrustPrompt().get();
      const auto deadline = prompts_->pendingTrustPromptDeadline().get();
      if (!prompt || !deadline) return std::nullopt;
      return HostWidgetPendingPairingRequest{prompt->displayName, prompt->fingerprint, *deadline};
    };
    bridge_ = HostWidgetBridge::create(std::move(sources), store_, h_.io.get_executor(), h_.timers,
                                       [this] { return now(); });
    h_.run(h_.coordinator->startSession());
  }
  ~Surfaces() {
    bridge_->stop();
    fs::remove_all(root_);
  }

  CoordinatorHarness& harness() { return h_; }
  TrustPromptController& prompts() { return *prompts_; }
  Date now() const {
    return Date{std::chrono::duration<double>(h_.timers->now().time_since_epoch()).count()};
  }

  void offerFromAStranger() {
    h_.signaling->deliver(CoordinatorHarness::message(
                              SignalingEvent::offer(CoordinatorHarness::offer(Uuid::random())),
                              Uuid::random(), kName, kKey),
                          kConnection);
    h_.settle();
  }

  HostMenuBarContent::State panel() const {
    HostMenuBarContent::State state;
    state.phase = h_.coordinator->phase();
    state.connectedClientName = h_.coordinator->connectedClientName();
    return state;
  }
  // The snapshot the bridge writes now, as the widget reads it, and the file's bytes.
  std::optional<HostWidgetSnapshot> snapshot() {
    bridge_->publishSnapshot();
    return store_->loadSnapshot();
  }
  std::string snapshotFile() const {
    std::ifstream in(folder_ / HostWidgetConstants::snapshotFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  CoordinatorHarness h_;
  fs::path root_;
  fs::path folder_ = root_ / HostWidgetConstants::folderName;
  std::shared_ptr<HostWidgetStore> store_ = std::make_shared<HostWidgetStore>(folder_);
  std::shared_ptr<TrustPromptController> prompts_;
  std::shared_ptr<HostWidgetBridge> bridge_;
};

// The snapshot the widget is to read now: no address (the fixture has none), written now.
HostWidgetSnapshot expected(Surfaces& s, HostWidgetPhase phase, std::string title,
                            std::optional<std::string> client = std::nullopt,
                            std::optional<HostWidgetPendingPairingRequest> request = std::nullopt) {
  return HostWidgetSnapshot{.phase = phase,
                            .statusTitle = std::move(title),
                            .hostName = "norvane host",
                            .connectedClient = std::move(client),
                            .pendingPairingRequest = std::move(request),
                            .updatedAt = s.now()};
}

// Nobody connected, the host ready for the next device: what the panel and the widget say once a
// request has ended.
void expectReadyForTheNext(Surfaces& s) {
  const HostMenuBarContent::State state = s.panel();
  EXPECT_EQ(state.phase, SessionPhase::awaitingClient);
  EXPECT_EQ(HostMenuBarContent::primaryButtonTitle(state), "Stop Host");
  EXPECT_EQ(HostMenuBarContent::status(state).menuStatusTitle, "Ready for trusted devices");
  EXPECT_EQ(s.snapshot(), expected(s, HostWidgetPhase::ready, "ready"));
  EXPECT_EQ(s.snapshotFile().find("J\u00fcrgen"), std::string::npos) << s.snapshotFile();
}

TEST(ConnectedClientSurfaces, AWaitingRequestIsARequestAndNothingOfItStaysOnceItEnds) {
  struct Case {
    const char* name;
    std::function<void(Surfaces&)> end;
  };
  const Case cases[] = {
      {"withdrawn",
       [](Surfaces& s) {
         s.harness().signaling->closed.insert(kConnection);
         s.harness().advance(HostSessionCoordinator::trustPromptConnectionCheckInterval);
       }},
      {"rejected",
       [](Surfaces& s) {
         const auto prompt = s.prompts().pendingTrustPrompt().get();
         ASSERT_TRUE(prompt);
         EXPECT_TRUE(s.prompts().resolveTrustPrompt(false, prompt->id));
         s.harness().settle();
       }},
      {"timed out",
       [](Surfaces& s) { s.harness().advance(HostSessionCoordinator::trustPromptTimeout); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surfaces s(c.name);
    s.offerFromAStranger();
    s.harness().advance(2s);
    ASSERT_TRUE(s.prompts().pendingTrustPrompt().get());

    // Waiting: the handshake is under way and there is nobody to disconnect; the widget has the
    // request, its name on one line, and no connected client.
    const HostMenuBarContent::State waiting = s.panel();
    EXPECT_EQ(HostMenuBarContent::primaryButtonTitle(waiting), "Stop Host");
    EXPECT_EQ(HostMenuBarContent::status(waiting).menuStatusTitle, "Preparing secure session");
    const auto deadline = s.prompts().pendingTrustPromptDeadline().get();
    ASSERT_TRUE(deadline);
    // A minute from the request, two seconds ago.
    EXPECT_NEAR(deadline->secondsSince2001, s.now().secondsSince2001 + 58, 1e-6);
    EXPECT_EQ(s.snapshot(), expected(s, HostWidgetPhase::connecting, "connecting", std::nullopt,
                                     HostWidgetPendingPairingRequest{kLine, kKey, *deadline}));

    c.end(s);
    ASSERT_FALSE(s.prompts().pendingTrustPrompt().get());
    expectReadyForTheNext(s);
    s.harness().advance(2s);
    expectReadyForTheNext(s);
  }
}

TEST(ConnectedClientSurfaces, AnApprovedClientIsNamedOnceItsSessionHasStarted) {
  Surfaces s("approved");
  s.offerFromAStranger();
  s.harness().advance(2s);
  const auto prompt = s.prompts().pendingTrustPrompt().get();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(HostMenuBarContent::primaryButtonTitle(s.panel()), "Stop Host");

  ASSERT_TRUE(s.prompts().resolveTrustPrompt(true, prompt->id));
  s.harness().settle();
  s.harness().manager->setChannel(DataChannelState::open);
  s.harness().manager->setConnection(ConnectionState::connected);
  s.harness().settle();
  const HostMenuBarContent::State live = s.panel();
  ASSERT_EQ(live.phase, SessionPhase::streaming);
  EXPECT_EQ(HostMenuBarContent::primaryButtonTitle(live), "Disconnect");
  EXPECT_EQ(HostMenuBarContent::status(live).menuStatusTitle,
            "Connected to \u201C" + kLine + "\u201D");
  EXPECT_EQ(s.snapshot(), expected(s, HostWidgetPhase::live, "connected to " + kLine, kLine));

  // The session ends (its client gone for the whole grace): nobody is named any more.
  s.harness().manager->setConnection(ConnectionState::disconnected);
  s.harness().settle();
  s.harness().advance(20s);
  expectReadyForTheNext(s);
}

}  // namespace norvane::test::connected_client_surfaces
