/*
 * Checks how an authenticated router admits, refuses or drops client messages before they reach
 * the input injector or a feature handler. The shared fixture arms the router and completes a
 * handshake; a test then registers coroutine handlers on control routes and delivers envelopes
 * that take the next counter. Outcomes are read from captured calls, the log's rejections, the
 * event store and the processed and rejected counts. Some refusals are logged and counted while
 * others are silent, so the tests look at the counts as well as the calls. The last test runs one
 * admission sequence over a table of feature routes.
 */
#include "router_test_support.h"

#include <asio/co_spawn.hpp>

namespace norvane {
namespace {

using test::RouterHarness;
using M = KeyboardModifierFlags;

// Brings the router to the state a working client meets. The order is fixed: a handshake needs an
// armed router, and the log is cleared last so that rejections() holds just what the test itself
// caused.
struct Armed : RouterHarness {
  Armed() {
    arm();
    handshake();
    log.clear();
  }
};

DisplaySwitchRequestMessage switchRequest(const Uuid& session) {
  DisplaySwitchRequestMessage m;
  m.sessionID = session;
  m.targetDisplayID = "2";
  m.senderDeviceID = Uuid::random();
  return m;
}

// Offers are subject to a minimum spacing while chunks are not, so the choice between this and
// chunk() decides whether that limit plays a part. The session set here is the one inside the
// message, apart from the one given to the envelope.
FileTransferMessage offer(const Uuid& session) {
  FileTransferOfferMessage m;
  m.transferID = Uuid::random();
  m.sessionID = session;
  return FileTransferMessage::offer(m);
}

FileTransferMessage chunk(const Uuid& session) {
  FileTransferChunkMessage m;
  m.transferID = Uuid::random();
  m.sessionID = session;
  return FileTransferMessage::chunk(m);
}

TEST(RouterHandlers, InputPassesItsChecksInOrder) {
  Armed h;
  HostLockState lock = HostLockState::unlockedActiveSession;
  // The provider reads the local variable by reference, so assigning to lock changes what the
  // router sees for the next message.
  h.router->setLockStateProvider([&] { return lock; });
  auto malformed = h.key();
  const std::string quoted =
      R"({"sessionID":"not-a-uuid-MARKER"})";  // a decoder's text may quote it
  malformed.payload = Bytes(quoted.begin(), quoted.end());
  const Uuid other = Uuid::random();

  h.deliver(h.next(h.key(8, M::command)));  // copy: injected
  // From here one message at a time breaks one rule while the other conditions are put back, so a
  // rejection can be traced to a single check.
  lock = HostLockState::lockedOrLoginWindow;
  h.deliver(h.next(h.key()));  // locked: counter used
  lock = HostLockState::unlockedActiveSession;
  h.deliver(h.next(malformed));
  h.deliver(h.next(DataChannelEnvelope::inputCommand({other, KeyCommand{}})));
  h.manager->connection = ConnectionState::reconnecting;
  h.deliver(h.next(h.key()));
  h.manager->connection = ConnectionState::connected;
  // Key 8 with command passed above and key 12 with command does not, so the block is on the
  // combination and not on the modifier.
  h.deliver(h.next(h.key(12, M::command)));  // quit: blocked
  h.deliver(h.next(DataChannelEnvelope::inputCommand({h.session, TextInputCommand{"a\x1b"}})));
  // The injector takes the command and fails while running it, so the failure is found after the
  // command was counted as processed.
  h.input->fail = true;
  h.deliver(h.next(h.key()));
  h.input->fail = false;

  const auto rejections = h.log.rejections();
  ASSERT_EQ(rejections.size(), 7u);
  EXPECT_EQ(rejections[0], "Mac is locked: lockedOrLoginWindow");
  EXPECT_EQ(rejections[1].rfind("Decode failed: ", 0), 0u) << rejections[1];
  EXPECT_EQ(rejections[1].find("MARKER"), std::string::npos) << "the debug log quoted the payload";
  EXPECT_EQ(rejections[2], "sessionMismatch(expected: " + h.session.toString() +
                               ", received: " + other.toString() + ")");
  EXPECT_EQ(rejections[3], "notConnected(reconnecting)");
  EXPECT_EQ(rejections[4], "invalidContent(\"Blocked dangerous key combination (keyCode=12)\")");
  EXPECT_EQ(rejections[5], "invalidContent(\"Text contains forbidden control characters\")");
  EXPECT_EQ(rejections[6],
            "Injection failed: Platform input bridge failed: Failed to create key event");
  EXPECT_EQ(
      h.log.router("Input injection failed: "),
      std::vector<std::string>{
          "Input injection failed: Platform input bridge failed: Failed to create key event"});
  // Processed is 2 and rejected is 7 for eight messages, because the failed injection is in both
  // counts.
  EXPECT_EQ(h.router->commandsProcessed(),
            2u);  // the failed injection was taken into the queue first
  EXPECT_EQ(h.router->commandsRejected(), 7u);
  EXPECT_EQ(h.router->lastAcceptedAuthCounter(),
            8u);  // every refusal after authentication used its counter
  ASSERT_EQ(h.input->injected.size(), 1u);
  EXPECT_EQ(h.input->injected[0], (InputCommand{KeyCommand{8, KeyAction::down, M::command}}));
}

TEST(RouterHandlers, ViewOnlyRefusesInputAndTerminalInputButNotDisplaySwitching) {
  Armed h;
  int switches = 0, opens = 0, inputs = 0, closes = 0;
  // A handler with nothing to wait for still needs co_return: that keyword makes the lambda a
  // coroutine, and without it the function would end without the awaitable it promises.
  h.router->handle(control_routes::displaySwitch,
                   [&](const DisplaySwitchRequestMessage&) -> asio::awaitable<void> {
                     ++switches;
                     co_return;
                   });
  h.router->handle(control_routes::terminalOpen,
                   [&](const TerminalOpenMessage&) -> asio::awaitable<void> {
                     ++opens;
                     co_return;
                   });
  h.router->handle(control_routes::terminalInput,
                   [&](const TerminalInputMessage&) -> asio::awaitable<void> {
                     ++inputs;
                     co_return;
                   });
  h.router->handle(control_routes::terminalClose,
                   [&](const TerminalCloseMessage&) -> asio::awaitable<void> {
                     ++closes;
                     co_return;
                   });
  // The mode changes after arming, so the router has to look it up when a message arrives rather
  // than keep the value from the start of the session.
  h.mode = SessionControlMode::viewOnly;
  h.deliver(h.next(h.key()));
  h.deliver(h.next(h.key()));
  h.deliver(h.next(DataChannelEnvelope::displaySwitch(switchRequest(h.session))));
  const Uuid terminal = Uuid::random();
  h.deliver(h.next(DataChannelEnvelope::terminalOpen({h.session, terminal, 80, 24, std::nullopt})));
  h.deliver(
      h.next(DataChannelEnvelope::terminalInput({h.session, terminal, Bytes{'l', 's', '\n'}})));
  h.deliver(h.next(DataChannelEnvelope::terminalClose(
      {h.session, terminal, std::nullopt, std::nullopt, std::nullopt})));
  EXPECT_EQ(
      h.events("SessionMode"),
      (std::vector<std::string>{"info Remote input blocked while host was in view-only mode",
                                "info Remote input blocked while host was in view-only mode"}));
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(opens, 1);  // the terminal gate answers it: the client must hear the refusal
  EXPECT_EQ(inputs, 0);
  EXPECT_EQ(closes, 1);  // closing a terminal is always allowed
  // The dropped terminal input is absent here: it is refused without a logged rejection, unlike
  // the two keys.
  EXPECT_EQ(h.log.rejections(),
            (std::vector<std::string>{"Remote input blocked by view-only mode",
                                      "Remote input blocked by view-only mode"}));
  EXPECT_TRUE(h.input->injected.empty());
}

TEST(RouterHandlers, SpacingLimitsAtTheirBoundaries) {
  Armed h;
  std::vector<StreamQualityPreset> qualities;
  int switches = 0, transfers = 0;
  h.router->handle(control_routes::qualityAdjust,
                   [&](const QualityAdjustMessage& m) -> asio::awaitable<void> {
                     qualities.push_back(m.requestedPreset);
                     co_return;
                   });
  h.router->handle(control_routes::displaySwitch,
                   [&](const DisplaySwitchRequestMessage&) -> asio::awaitable<void> {
                     ++switches;
                     co_return;
                   });
  h.router->handle(control_routes::fileTransfer,
                   [&](const FileTransferMessage&) -> asio::awaitable<void> {
                     ++transfers;
                     co_return;
                   });
  // next() takes a new counter each time, so a refusal below comes from the spacing and not from a
  // replay.
  const auto displaySwitch = [&] {
    h.deliver(h.next(DataChannelEnvelope::displaySwitch(switchRequest(h.session))));
  };
  const auto quality = [&](StreamQualityPreset p) {
    h.deliver(h.next(DataChannelEnvelope::qualityAdjust({p, "loss"})));
  };

  // Display switch: 2 s from the last accepted request; a refused one does not push it back.
  displaySwitch();
  // Requests go out at 0, 1.9 and 2.0 seconds. The one at 1.9 is refused; if it restarted the
  // wait, the one at 2.0 would be refused too, being just 0.1 later.
  h.advance(1.9);
  displaySwitch();
  h.advance(0.1);
  displaySwitch();
  EXPECT_EQ(switches, 2);
  EXPECT_EQ(h.log.rejections(), std::vector<std::string>{"Display switch rate-limited"});

  // Quality: 10 s.
  quality(StreamQualityPreset::ultra);
  h.advance(9.9);
  quality(StreamQualityPreset::performance);
  h.advance(0.1);
  quality(StreamQualityPreset::balanced);
  EXPECT_EQ(qualities, (std::vector<StreamQualityPreset>{StreamQualityPreset::ultra,
                                                         StreamQualityPreset::balanced}));
  EXPECT_EQ(h.events("Quality"),
            (std::vector<std::string>{"info Client requested quality preset: ultra (loss)",
                                      "warning Rejected quality adjust request due to rate limit",
                                      "info Client requested quality preset: balanced (loss)"}));
  EXPECT_EQ(h.log.router("Quality adjust request: ").front(),
            "Quality adjust request: ultra (reason: loss)");

  // File-transfer offers: 2 s apart; chunks in between are not limited.
  h.log.clear();
  h.deliver(h.next(DataChannelEnvelope::fileTransfer(offer(h.session), h.session)));
  // At 1 second the offer is refused while the chunks on either side of it pass, and at 2 seconds
  // an offer passes again. That makes four calls: two offers and two chunks.
  h.advance(1);
  h.deliver(h.next(DataChannelEnvelope::fileTransfer(chunk(h.session), h.session)));
  h.deliver(h.next(DataChannelEnvelope::fileTransfer(offer(h.session), h.session)));
  h.deliver(h.next(DataChannelEnvelope::fileTransfer(chunk(h.session), h.session)));
  h.advance(1);
  h.deliver(h.next(DataChannelEnvelope::fileTransfer(offer(h.session), h.session)));
  EXPECT_EQ(transfers, 4);
  EXPECT_EQ(h.log.rejections(), std::vector<std::string>{"File transfer offer rate-limited"});
}

TEST(RouterHandlers, DisplaySwitchAndFileTransferRefusals) {
  // No handler is registered in this test, so a request that clears its checks ends as handler
  // unavailable. That reason marks how far it got.
  Armed h;
  HostLockState lock = HostLockState::lockedOrLoginWindow;
  h.router->setLockStateProvider([&] { return lock; });
  const Uuid other = Uuid::random();
  h.deliver(h.next(DataChannelEnvelope::displaySwitch(switchRequest(h.session))));  // locked
  h.deliver(h.next(
      DataChannelEnvelope::fileTransfer(chunk(h.session), h.session)));  // lock plays no part
  lock = HostLockState::unlockedActiveSession;
  h.deliver(h.next(DataChannelEnvelope::displaySwitch(switchRequest(other))));
  // This follows the earlier refusals with no time in between and is still not rate-limited,
  // because refused requests do not start the spacing.
  h.deliver(h.next(DataChannelEnvelope::displaySwitch(switchRequest(h.session))));
  // The envelope is built with the right session and the message inside names another; the inner
  // one is what gets compared.
  h.deliver(h.next(DataChannelEnvelope::fileTransfer(chunk(other), h.session)));
  h.deliver(h.stamped(DataChannelEnvelope::fileTransfer(chunk(h.session), h.session)));  // unsigned
  h.deliver(h.next(DataChannelEnvelope::displaySwitch(switchRequest(h.session)), 31));   // stale
  const std::string mismatch =
      "sessionMismatch(expected: " + h.session.toString() + ", received: " + other.toString() + ")";
  EXPECT_EQ(h.log.rejections(), (std::vector<std::string>{
                                    "Mac is locked: lockedOrLoginWindow",
                                    "File transfer handler unavailable",
                                    "Display switch rejected: " + mismatch,
                                    "Display switch handler unavailable",
                                    "File transfer rejected: " + mismatch,
                                    "File transfer authentication required",
                                    "Display switch timestamp out of acceptable window",
                                }));
}

TEST(RouterHandlers, TerminalMessages) {
  Armed h;
  std::vector<std::size_t> inputSizes;
  int resizes = 0;
  const Uuid terminal = Uuid::random();
  const auto input = [&](std::size_t bytes, const Uuid& session) {
    h.deliver(h.next(DataChannelEnvelope::terminalInput({session, terminal, Bytes(bytes, 'x')})));
  };
  // Without a callback an open has no effect and is not counted.
  h.deliver(h.next(DataChannelEnvelope::terminalOpen({h.session, terminal, 0, 0, std::nullopt})));
  EXPECT_EQ(h.router->commandsRejected(), 0u);
  h.deliver(
      h.next(DataChannelEnvelope::terminalOpen({Uuid::random(), terminal, 0, 0, std::nullopt})));
  EXPECT_EQ(h.log.rejections().size(), 1u);
  EXPECT_EQ(h.log.rejections()[0].rfind("Terminal open rejected: sessionMismatch(", 0), 0u);

  h.router->handle(control_routes::terminalInput,
                   [&](const TerminalInputMessage& m) -> asio::awaitable<void> {
                     inputSizes.push_back(m.data.size());
                     co_return;
                   });
  h.router->handle(control_routes::terminalResize,
                   [&](const TerminalResizeMessage&) -> asio::awaitable<void> {
                     ++resizes;
                     co_return;
                   });
  // 16384 bytes is the largest input taken and 1 the smallest: 16385 and 0 are dropped, as is a
  // single byte for a foreign session. The last call shows that a valid input still gets through
  // after them.
  input(16384, h.session);
  input(16385, h.session);
  input(0, h.session);
  input(1, Uuid::random());
  input(1, h.session);
  h.deliver(h.next(DataChannelEnvelope::terminalResize({h.session, terminal, 100, 40})));
  h.deliver(h.next(DataChannelEnvelope::terminalResize({Uuid::random(), terminal, 100, 40})));
  EXPECT_EQ(inputSizes, (std::vector<std::size_t>{16384, 1}));
  EXPECT_EQ(resizes, 1);
  // The 1 is the foreign-session open from the start of the test.
  EXPECT_EQ(h.router->commandsRejected(), 1u);  // the silent handlers count nothing

  // A stale terminal input consumes no counter: the next envelope with the same counter passes.
  const auto stale = h.signedWith(
      DataChannelEnvelope::terminalInput({h.session, terminal, Bytes{'a'}}), h.counter + 1, 40);
  // The stale envelope was signed with h.counter + 1 without moving h.counter, so input(2) signs
  // with the same number. Had the router consumed it, input(2) would be a replay and the last size
  // would still be 1.
  h.deliver(stale);
  input(2, h.session);
  EXPECT_EQ(inputSizes.back(), 2u);
}

TEST(RouterHandlers, ClipboardChatKeyframeAndActiveDisplays) {
  Armed h;
  std::vector<std::string> clipboard;
  int requests = 0, keyframes = 0;
  std::vector<SetActiveDisplaysMessage> activeDisplays;
  h.router->handle(control_routes::clipboardSync,
                   [&](const ClipboardSyncMessage& m) -> asio::awaitable<void> {
                     clipboard.push_back(m.text());
                     co_return;
                   });
  h.router->handle(control_routes::clipboardRequest,
                   [&](const ClipboardRequestMessage&) -> asio::awaitable<void> {
                     ++requests;
                     co_return;
                   });
  h.router->handle(control_routes::requestKeyframe,
                   [&](const KeyframeRequest&) -> asio::awaitable<void> {
                     ++keyframes;
                     co_return;
                   });
  h.router->handle(control_routes::setActiveDisplays,
                   [&](const SetActiveDisplaysMessage& m) -> asio::awaitable<void> {
                     activeDisplays.push_back(m);
                     co_return;
                   });
  h.deliver(h.next(DataChannelEnvelope::clipboardSync(
      ClipboardSyncMessage(h.session, "from client", "client"))));
  // Text marked as coming from the host would be an echo of the host's own clipboard, so it is
  // dropped, and so is empty text. Neither is counted as a rejection.
  h.deliver(
      h.next(DataChannelEnvelope::clipboardSync(ClipboardSyncMessage(h.session, "echo", "host"))));
  h.deliver(
      h.next(DataChannelEnvelope::clipboardSync(ClipboardSyncMessage(h.session, "", "client"))));
  // The request carries a random id instead of h.session and still reaches its handler, so a
  // foreign session is no reason for refusal on this route.
  h.deliver(h.next(DataChannelEnvelope::clipboardRequest(ClipboardRequestMessage(Uuid::random()))));
  // Chat: counted in characters, the text itself goes nowhere.
  SessionChatMessage chat;
  chat.senderDisplayName = "Ada";
  // Twelve ASCII characters plus one four-byte UTF-8 sequence make 16 bytes but 13 characters, and
  // 13 is the figure the event must show.
  chat.text = "secret plan \xF0\x9F\x91\x8B";
  h.deliver(h.next(DataChannelEnvelope::chatMessage(chat)));
  // A keyframe request whose payload is not JSON is still honoured once it authenticates.
  auto keyframe = DataChannelEnvelope::requestKeyframe(h.session);
  // The payload is replaced before next() signs the envelope, so the tag is made for the broken
  // bytes and authentication still succeeds.
  keyframe.payload = {'n', 'o', 't'};
  h.deliver(h.next(keyframe));
  h.deliver(h.stamped(DataChannelEnvelope::requestKeyframe(h.session)));  // unsigned: ignored
  // Active displays are passed on whatever session they name.
  h.deliver(h.next(DataChannelEnvelope::setActiveDisplays({Uuid::random(), {"1", "2"}})));
  h.deliver(h.next(DataChannelEnvelope::setActiveDisplays({std::nullopt, {}})));

  EXPECT_EQ(clipboard, std::vector<std::string>{"from client"});
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(keyframes, 1);
  EXPECT_EQ(h.log.router("Client requested keyframe"),
            std::vector<std::string>{"Client requested keyframe \u2014 forcing IDR frame"});
  ASSERT_EQ(activeDisplays.size(), 2u);
  EXPECT_EQ(activeDisplays[0].displayIDs, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.events("Chat"),
            std::vector<std::string>{"info Chat message received from Ada (13 chars)"});
  for (const auto& line : h.log.lines())
    EXPECT_EQ(line.message.find("secret plan"), std::string::npos);
  EXPECT_EQ(h.router->commandsRejected(), 0u);
}

// Counts the calls of a handler registered for `route`.
template <class Message>
std::function<void(RouterHarness&, int&)> counting(ControlRoute<Message> route) {
  // The message type is deduced from the route, so one template serves routes with different
  // messages. The counter is captured by reference and the router keeps the handler, so the
  // integer has to stay alive for as long as messages are delivered.
  return [route](RouterHarness& h, int& calls) {
    h.router->handle(route, [&calls](const Message&) -> asio::awaitable<void> {
      ++calls;
      co_return;
    });
  };
}

TEST(RouterHandlers, EveryFeatureKindReachesItsHandlerOnlyOnceAdmitted) {
  namespace r = control_routes;
  const Uuid terminal = Uuid::random();
  // A row pairs the registration of a counting handler with a builder for a well-formed message of
  // the same kind. The builder takes the session as an argument because a new harness, with its
  // own session, is made for each row.
  struct Case {
    const char* name;
    std::function<void(RouterHarness&, int&)> registerHandler;
    std::function<DataChannelEnvelope(const Uuid&)> make;
    bool fresh;  // a stale envelope is refused
  };
  const Case cases[] = {
      {"display switch", counting(r::displaySwitch),
       [](const Uuid& s) { return DataChannelEnvelope::displaySwitch(switchRequest(s)); }, true},
      {"file transfer", counting(r::fileTransfer),
       [](const Uuid& s) { return DataChannelEnvelope::fileTransfer(chunk(s), s); }, true},
      {"terminal open", counting(r::terminalOpen),
       [&](const Uuid& s) {
         return DataChannelEnvelope::terminalOpen({s, terminal, 80, 24, std::nullopt});
       },
       true},
      {"terminal input", counting(r::terminalInput),
       [&](const Uuid& s) {
         return DataChannelEnvelope::terminalInput({s, terminal, Bytes{'x'}});
       },
       true},
      {"terminal resize", counting(r::terminalResize),
       [&](const Uuid& s) {
         return DataChannelEnvelope::terminalResize({s, terminal, 100, 40});
       },
       true},
      {"terminal close", counting(r::terminalClose),
       [&](const Uuid& s) {
         return DataChannelEnvelope::terminalClose(
             {s, terminal, std::nullopt, std::nullopt, std::nullopt});
       },
       true},
      {"clipboard sync", counting(r::clipboardSync),
       [](const Uuid& s) {
         return DataChannelEnvelope::clipboardSync(ClipboardSyncMessage(s, "text", "client"));
       },
       true},
      {"clipboard request", counting(r::clipboardRequest),
       [](const Uuid& s) {
         return DataChannelEnvelope::clipboardRequest(ClipboardRequestMessage(s));
       },
       true},
      {"quality adjust", counting(r::qualityAdjust),
       [](const Uuid&) {
         return DataChannelEnvelope::qualityAdjust({StreamQualityPreset::balanced, "loss"});
       },
       false},
      {"active displays", counting(r::setActiveDisplays),
       [](const Uuid& s) {
         return DataChannelEnvelope::setActiveDisplays({s, {"1"}});
       },
       false},
      {"keyframe request", counting(r::requestKeyframe),
       [](const Uuid& s) { return DataChannelEnvelope::requestKeyframe(s); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Armed h;
    int calls = 0;
    c.registerHandler(h, calls);
    h.deliver(h.stamped(c.make(h.session)));  // unsigned
    // The counter is the next valid one, so the foreign token alone causes the refusal.
    h.deliver(*h.stamped(c.make(h.session)).authenticated(test::randomTokenHex(), h.counter + 1));
    EXPECT_EQ(calls, 0);
    // At 31 seconds the envelope is correctly signed but stale. Kinds with fresh set refuse it;
    // quality, active displays and keyframe requests take it and count one call.
    h.deliver(h.next(c.make(h.session), 31));
    EXPECT_EQ(calls, c.fresh ? 0 : 1);
    // Quality adjust has a spacing of 10 seconds and its stale request was just accepted, so
    // without this wait the next one would be rate-limited.
    h.advance(11);  // past every spacing limit
    const auto admitted = h.next(c.make(h.session));
    h.deliver(admitted);
    // The identical envelope repeats a used counter and must add no call. A kind that needs
    // freshness ends at 1, its valid envelope; one that does not ends at 2, the stale one and the
    // valid one.
    h.deliver(admitted);  // replayed
    EXPECT_EQ(calls, c.fresh ? 1 : 2);
  }
}

}  // namespace
}  // namespace norvane
