// Input is injected on a thread of its own: a command that takes long to type holds neither the
// control channel's other kinds nor the caller of stopListening, and input keeps its order.

#include <condition_variable>

#include "router_test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

std::string describe(const InputCommand& command) {
  if (const auto* key = std::get_if<KeyCommand>(&command))
    return "key " + std::to_string(key->keyCode);
  if (const auto* text = std::get_if<TextInputCommand>(&command)) return "text " + text->text;
  return "other";
}

// Each injection blocks its thread, as typing on the X server does, until the test lets one more
// through.
class GatedInjectionService : public InputInjectionServiceProtocol {
 public:
  asio::awaitable<void> inject(InputCommand command) override {
    std::unique_lock lock(mutex_);
    record(lock, "start " + describe(command));
    changed_.wait(lock, [&] { return opened_ > finished_; });
    ++finished_;
    record(lock, "end " + describe(command));
    co_return;
  }
  asio::awaitable<void> perform(ShortcutCommand) override { co_return; }
  void releaseHeldPointerButton() override {
    std::unique_lock lock(mutex_);
    record(lock, "release");
  }

  void open(std::size_t count) {
    std::lock_guard lock(mutex_);
    opened_ += count;
    changed_.notify_all();
  }
  // A guard against a hang, not a speed limit: true once `event` has happened.
  bool waitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::unique_lock<std::mutex>&, std::string event) {
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::size_t opened_ = 0;
  std::size_t finished_ = 0;
};

struct GatedInjector {
  std::shared_ptr<GatedInjectionService> service = std::make_shared<GatedInjectionService>();
  IoPool thread{1, "test-injector"};
  ~GatedInjector() {
    service->open(1000);
    thread.stop();
  }
};

// The router on the manual executor, its injector on a real thread behind the gate.
struct Gated : GatedInjector, test::RouterHarness {
  Gated() : RouterHarness(service, thread.executor()) {
    arm();
    handshake();
  }
  void input(InputCommand command) {
    deliver(next(DataChannelEnvelope::inputCommand({session, std::move(command)})));
  }
};

TEST(RouterInjection, ASlowInjectionHoldsNeitherPingsNorOtherKinds) {
  Gated h;
  int switches = 0;
  h.router->handle(control_routes::displaySwitch,
                   [&](const DisplaySwitchRequestMessage&) -> asio::awaitable<void> {
                     ++switches;
                     co_return;
                   });
  h.input(TextInputCommand{"first"});
  ASSERT_TRUE(h.service->waitFor("start text first"));
  h.input(KeyCommand{11, KeyAction::down, {}});
  const Uuid pingID = Uuid::random();
  h.deliver(h.next(DataChannelEnvelope::ping({pingID, h.wallClock, std::nullopt})));
  DisplaySwitchRequestMessage request;
  request.sessionID = h.session;
  request.targetDisplayID = "2";
  h.deliver(h.next(DataChannelEnvelope::displaySwitch(request)));

  // All answered while the text is still being typed.
  ASSERT_EQ(h.manager->sent.size(), 1u);
  EXPECT_EQ(h.manager->sent[0].decodePong().id, pingID);
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(h.router->commandsProcessed(), 2u);
  EXPECT_EQ(h.service->events(), std::vector<std::string>{"start text first"});

  h.service->open(2);
  ASSERT_TRUE(h.service->waitFor("end key 11"));
  EXPECT_EQ(h.service->events(), (std::vector<std::string>{"start text first", "end text first",
                                                           "start key 11", "end key 11"}));
}

TEST(RouterInjection, AFullQueueRefusesAsAFailedInjection) {
  Gated h;
  h.input(KeyCommand{0, KeyAction::down, {}});
  ASSERT_TRUE(h.service->waitFor("start key 0"));
  for (std::size_t i = 1; i < InputInjectionQueue::kMaxQueuedCommands; ++i)
    h.input(KeyCommand{1, KeyAction::down, {}});
  h.input(KeyCommand{3, KeyAction::down, {}});
  h.input(KeyCommand{2, KeyAction::down, {}});
  EXPECT_EQ(h.log.rejections(),
            std::vector<std::string>{"Injection failed: Input queue full (256 commands waiting)"});
  EXPECT_EQ(
      h.log.router("Input injection failed: "),
      std::vector<std::string>{"Input injection failed: Input queue full (256 commands waiting)"});
  EXPECT_EQ(h.router->commandsProcessed(), 257u);
  EXPECT_EQ(h.router->commandsRejected(), 1u);

  // Once drained there is room again.
  h.service->open(257);
  ASSERT_TRUE(h.service->waitFor("end key 3"));
  h.input(KeyCommand{2, KeyAction::down, {}});
  h.service->open(1);
  ASSERT_TRUE(h.service->waitFor("end key 2"));
  EXPECT_EQ(h.router->commandsRejected(), 1u);
}

TEST(RouterInjection, StoppingNeverWaitsForTheInjectorAndEndsTheTextBeingTyped) {
  Gated h;
  const std::string piece(InputInjectionQueue::kTextPieceCodePoints, 'x');
  h.input(TextInputCommand{piece + piece + piece});
  ASSERT_TRUE(h.service->waitFor("start text " + piece));
  h.input(KeyCommand{11, KeyAction::down, {}});
  h.router->stopListening();  // returns while the text is still being typed
  h.timers.runReady();
  EXPECT_EQ(h.service->events(), std::vector<std::string>{"start text " + piece});

  // The release follows the piece being typed; the rest of the text and the key the departed
  // client queued are never typed.
  h.service->open(1);
  ASSERT_TRUE(h.service->waitFor("release"));
  EXPECT_EQ(h.service->events(),
            (std::vector<std::string>{"start text " + piece, "end text " + piece, "release"}));
}

}  // namespace
}  // namespace norvane
