// The session's watchdogs on their own, in virtual time: the wait for the client's data
// connection, the disconnect grace, the client's liveness and the capture's health, each ending in
// the reset hook or not.

#include "host_app/session/session_watchdogs.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../../support/log_capture.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "engine_fakes.h"
#include "session_manager_fake.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// The arguments of one call of the reset hook, kept so that a test can compare them and count the
// calls.
struct Reset {
  std::string reason;
  EventSeverity severity;
  std::optional<std::string> userErrorMessage;
};

// Watchdogs over a fake capture engine and session manager; the hooks record what they are asked.
class WatchdogFixture {
 public:
  WatchdogFixture() {
    SessionWatchdogs::Hooks hooks;
    // Read through the fixture at each call, so a test can change phase while the watchdogs run.
    hooks.phase = [this] { return phase; };
    hooks.resetForNextClient = [this](std::string reason, EventSeverity severity,
                                      std::optional<std::string> message) {
      return recordReset(this, Reset{std::move(reason), severity, std::move(message)});
    };
    hooks.restartStream = [this] { return recordRestart(this); };
    watchdogs = SessionWatchdogs::create(capture, manager, debugger, std::move(hooks),
                                         {io.get_executor(), io.get_executor(), timers});
    // The starting point is a transport that is up; tests of a lost or missing one overwrite this
    // field without a broadcast.
    manager->connection = ConnectionState::connected;
  }
  // After stop, whatever has become ready still runs here, while the members that the hooks reach
  // through this exist.
  ~WatchdogFixture() {
    watchdogs->stop();
    timers->runReady();
  }

  // A static coroutine with its data as parameters: they are kept in the coroutine's own frame, so
  // the reset stays valid after the hook lambda that made it has returned.
  static asio::awaitable<void> recordReset(WatchdogFixture* self, Reset reset) {
    self->resets.push_back(std::move(reset));
    co_return;
  }
  static asio::awaitable<void> recordRestart(WatchdogFixture* self) {
    // Counted before the throw, so a failed restart shows up as an attempt too.
    ++self->restarts;
    if (self->restartFails) throw CaptureEngineError::streamFailed("gone");
    co_return;
  }
  // Delivers a ping as if it came over the given connection; 1 is the one the fake manager treats
  // as authenticated. Running the ready work at once lets the message be handled before a test
  // moves the clock.
  void ping(std::uint64_t connection = 1) {
    manager->received.send(
        ReceivedDataMessage{DataChannelEnvelope::ping(PingMessage{}), connection});
    timers->runReady();
  }
  int marks(const std::string& value) const {
    int n = 0;
    for (const auto& e : debugger->recentEntries())
      n += e.signal == "lifecycle" && e.value == value;
    return n;
  }

  // Declared first because the timer source is built on it, and members are initialised in the
  // order of declaration.
  asio::io_context io;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(io);
  std::shared_ptr<FakeCaptureEngine> capture = std::make_shared<FakeCaptureEngine>();
  std::shared_ptr<FakeSessionManager> manager = std::make_shared<FakeSessionManager>();
  std::shared_ptr<ConnectionDebugger> debugger = std::make_shared<ConnectionDebugger>(
      "host", std::make_shared<InMemoryEventLogStore>(100), 200);
  SessionPhase phase = SessionPhase::streaming;
  std::vector<Reset> resets;
  int restarts = 0;
  bool restartFails = false;
  // Declared last and so destroyed first, before the fakes and the timers it was created with.
  std::shared_ptr<SessionWatchdogs> watchdogs;
};

// The watchdogs are not started here: reporting a connection state is enough to run the grace. The
// three cases differ in whether the transport is down at the deadline and whether its return was
// reported.
TEST(SessionWatchdogs, TheGraceEndsTheSessionOnlyWhenTheTransportStaysDown) {
  {
    WatchdogFixture f;
    // Set along with the report because the manager's own state is consulted at the deadline; left
    // at connected, the grace would pass without a reset, as in the last case.
    f.manager->connection = ConnectionState::disconnected;
    f.watchdogs->onConnectionState(ConnectionState::disconnected);
    f.watchdogs->onConnectionState(ConnectionState::failed);  // no second timer
    EXPECT_EQ(f.marks("disconnect grace timer started (20.0s)"), 1);
    // One millisecond short of the 20 s nothing may happen, and the next millisecond must end the
    // session, which pins the deadline exactly.
    f.timers->advance(SessionWatchdogs::disconnectGrace - 1ms);
    EXPECT_TRUE(f.resets.empty());
    f.timers->advance(1ms);
    ASSERT_EQ(f.resets.size(), 1u);
    EXPECT_EQ(f.resets[0].reason, "Client disconnected");
    EXPECT_EQ(f.resets[0].severity, EventSeverity::warning);
    EXPECT_FALSE(f.watchdogs->isDisconnectGraceRunning());
  }
  {  // Reported back within the grace.
    WatchdogFixture f;
    f.watchdogs->onConnectionState(ConnectionState::failed);
    f.timers->advance(5s);
    f.watchdogs->onConnectionState(ConnectionState::connected);
    // The manager says connected throughout this case, so the missing reset alone would not show
    // that the report was noticed; this mark does.
    EXPECT_EQ(f.marks("transient disconnect recovered within grace period"), 1);
    f.timers->advance(60s);
    EXPECT_TRUE(f.resets.empty());
  }
  {  // Back at the deadline without a report: the transport's own state decides.
    WatchdogFixture f;
    f.watchdogs->onConnectionState(ConnectionState::disconnected);
    f.timers->advance(SessionWatchdogs::disconnectGrace);
    EXPECT_TRUE(f.resets.empty());
  }
}

// The client has 10 s after the answer to open its data connection, then the grace: only its
// authenticated control channel counts as its arrival, not a connection anyone can open. The
// system log says when the grace starts, its seconds written as the timeline writes them.
TEST(SessionWatchdogs, AClientThatNeverOpensItsDataConnectionIsLetGoAfterTheBoundAndTheGrace) {
  // 10 s for the connection plus 20 s of grace: a client that never arrives is let go 30 s after
  // the start.
  const SteadyDuration letGoAt =
      SessionWatchdogs::dataConnectionTimeout + SessionWatchdogs::disconnectGrace;
  const struct {
    const char* name;
    SessionPhase phase;
    std::optional<SteadyDuration> authenticatesAt;
    bool connectionLostAtOnce;  // the authenticated connection is gone before the next check
    bool strangerConnects;      // an unauthenticated connection is open from 5 s on
    bool reset;
  } cases[] = {
      {"never arrives", SessionPhase::streaming, std::nullopt, false, false, true},
      {"only a stranger connects", SessionPhase::streaming, std::nullopt, false, true, true},
      {"still starting", SessionPhase::pipelineStarting, std::nullopt, false, false, true},
      {"arrives in time", SessionPhase::streaming, 3s, false, false, false},
      {"arrives within the grace", SessionPhase::streaming, 25s, false, false, false},
      {"arrives and drops at once", SessionPhase::streaming, 25s, true, false, false},
      {"session given up before its answer", SessionPhase::awaitingClient, std::nullopt, false,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::norvane::LogCapture log;
    WatchdogFixture f;
    f.phase = c.phase;
    // Stays so unless a stranger connects, so the arrivals below can be recognised only by the
    // promotion, not by the transport's state.
    f.manager->connection = ConnectionState::connecting;
    f.watchdogs->start();
    f.timers->runReady();
    if (c.strangerConnects) {
      f.timers->advance(5s);
      f.manager->connection = ConnectionState::connected;
      f.watchdogs->onConnectionState(ConnectionState::connected);
    }
    if (c.authenticatesAt) {
      // authenticatesAt is a moment on the virtual clock, not a delay, so the time already passed
      // is subtracted to get the step.
      f.timers->advance(*c.authenticatesAt - f.timers->now().time_since_epoch());
      f.manager->promoteConnection(1);
      // The promotion event has gone out, but the state no longer shows it. A watchdog that only
      // polled hasAuthenticatedConnection would miss this arrival and reset the session.
      if (c.connectionLostAtOnce) f.manager->promoted = false;
    }
    // Brings every case to the same moment, one check interval before the 30 s are up, whatever
    // time its earlier steps took.
    f.timers->advance(letGoAt - SessionWatchdogs::dataConnectionCheckInterval -
                      f.timers->now().time_since_epoch());
    EXPECT_TRUE(f.resets.empty());
    // An arrival at 3 s comes before the bound, so no grace is announced; one at 25 s comes after
    // it, so the grace starts at 10 s and is then called off.
    const bool pastBound = !c.authenticatesAt || *c.authenticatesAt > 10s;
    const bool watching = c.phase != SessionPhase::awaitingClient;
    EXPECT_EQ(f.marks("data connection not opened within 10.0s of the answer \u2014 grace period "
                      "(20.0s) started"),
              pastBound && watching ? 1 : 0);
    EXPECT_EQ(f.marks("data connection opened within grace period"),
              c.authenticatesAt && pastBound ? 1 : 0);
    std::vector<std::string> graceLines;
    for (const auto& line : log.starting("Client did not open the data connection"))
      graceLines.push_back(line.message);
    EXPECT_EQ(graceLines, pastBound && watching
                              ? std::vector<std::string>{"Client did not open the data connection "
                                                         "within 10.0s of the answer \u2014 grace "
                                                         "period 20.0s before teardown"}
                              : std::vector<std::string>{});
    f.timers->advance(SessionWatchdogs::dataConnectionCheckInterval);
    ASSERT_EQ(f.resets.size(), c.reset ? 1u : 0u);
    if (c.reset) {
      EXPECT_EQ(f.resets[0].reason, "Client did not open the data connection");
      EXPECT_EQ(f.resets[0].severity, EventSeverity::warning);
      EXPECT_FALSE(f.resets[0].userErrorMessage);
    }
    // The hook here only records and leaves the phase unchanged, so a watchdog that kept checking
    // after its reset would add a second one.
    f.timers->advance(120s);
    EXPECT_EQ(f.resets.size(), c.reset ? 1u : 0u);
  }
}

// One ping at most comes from the client, then 33 s pass with only the stranger talking. The first
// row is the one that meets all conditions; each other row breaks a single one and must not reset.
TEST(SessionWatchdogs, LivenessCountsOnlyTheClientsTrafficWhileStreamingOverAConnection) {
  const struct {
    const char* name;
    SessionPhase phase;
    ConnectionState connection;
    bool clientSpoke;
    bool reset;
  } cases[] = {
      {"silent client", SessionPhase::streaming, ConnectionState::connected, true, true},
      {"client never spoke", SessionPhase::streaming, ConnectionState::connected, false, false},
      {"not streaming yet", SessionPhase::pipelineStarting, ConnectionState::connected, true,
       false},
      {"transport not connected", SessionPhase::streaming, ConnectionState::connecting, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchdogFixture f;
    f.phase = c.phase;
    f.manager->connection = c.connection;
    f.watchdogs->start();
    f.timers->runReady();
    // Ends the wait for the data connection, which would otherwise run out after 30 s, within the
    // 33 s below, and reset the session for a different reason.
    f.manager->promoteConnection(1);  // the client authenticated on connection 1
    if (c.clientSpoke) f.ping();
    // A stranger's connection keeps talking; it does not count.
    for (int second = 0; second < 33; ++second) {
      f.ping(2);
      f.timers->advance(1s);
    }
    ASSERT_EQ(f.resets.size(), c.reset ? 1u : 0u);
    if (c.reset) {
      EXPECT_EQ(f.resets[0].reason, "Client unresponsive \u2014 connection presumed lost");
      EXPECT_FALSE(f.resets[0].userErrorMessage);
    }
  }
}

// Covers the pause before a restart, a fresh attempt after a recovery, and the cases in which no
// restart is tried.
TEST(SessionWatchdogs, ACaptureFailureGetsOneRestart) {
  {
    WatchdogFixture f;
    f.watchdogs->start();
    f.timers->runReady();
    f.capture->report(CaptureState::failed);
    // Lets the report be handled before the clock moves, so that the pause is measured from this
    // moment.
    f.timers->runReady();
    f.timers->advance(SessionWatchdogs::captureRecoveryPause - 1ms);
    EXPECT_EQ(f.restarts, 0);
    f.timers->advance(1ms);
    EXPECT_EQ(f.restarts, 1);
    EXPECT_EQ(f.marks("pipeline restarted after capture failure"), 1);
    // Recovered: the next failure has its own attempt; a failed restart ends the session.
    f.restartFails = true;
    f.capture->report(CaptureState::failed);
    // Long enough to cover the recovery pause, after which the second restart is attempted and
    // throws.
    f.timers->advance(1s);
    EXPECT_EQ(f.restarts, 2);
    ASSERT_EQ(f.resets.size(), 1u);
    EXPECT_EQ(f.resets[0].reason, "Screen capture failed and could not be restarted");
    EXPECT_EQ(f.resets[0].userErrorMessage,
              std::string("Screen capture failed. Waiting for a new client."));
  }
  {  // Outside a running pipeline a failure is only recorded; a revoked permission ends it.
    WatchdogFixture f;
    f.phase = SessionPhase::negotiating;
    f.watchdogs->start();
    f.timers->runReady();
    f.capture->report(CaptureState::failed);
    f.timers->advance(2s);
    EXPECT_EQ(f.restarts, 0);
    f.phase = SessionPhase::streaming;
    f.capture->report(CaptureState::permissionBlocked);
    // No time passes before the reset: a blocked permission ends the session without the pause a
    // failure gets.
    f.timers->runReady();
    ASSERT_EQ(f.resets.size(), 1u);
    EXPECT_EQ(f.resets[0].reason, "Display access (X server) blocked");
    EXPECT_EQ(f.resets[0].severity, EventSeverity::error);
  }
}

// Stops the watchdogs with a grace running, the client heard once and its arrival not yet
// confirmed by a promotion, so several waits are open at that moment.
TEST(SessionWatchdogs, StoppedWatchdogsEndNothing) {
  WatchdogFixture f;
  f.watchdogs->start();
  f.timers->runReady();
  f.ping();
  f.watchdogs->onConnectionState(ConnectionState::disconnected);
  // With the transport really down, a grace timer that survived stop would find it so at its
  // deadline and reset the session.
  f.manager->connection = ConnectionState::disconnected;
  f.watchdogs->stop();
  f.capture->report(CaptureState::failed);
  // Longer than the 20 s grace and the 30 s allowed for the data connection, so a wait left behind
  // would have run out by now.
  f.timers->advance(60s);
  EXPECT_TRUE(f.resets.empty());
  EXPECT_EQ(f.restarts, 0);
}

}  // namespace
}  // namespace norvane::test
