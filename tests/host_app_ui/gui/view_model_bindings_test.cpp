// The Qt bindings over the real models, with the core on a thread of its own: a change made on
// the core reaches the Qt property (and its NOTIFY signal) on the GUI thread, and an invokable
// reaches the core.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "async/executors.h"
#include "core_and_gui_threads.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "host_app_ui/qt/diagnostics_view_model_qt.h"
#include "host_app_ui/qt/paired_devices_view_model_qt.h"
#include "host_app_ui/qt/permissions_view_model_qt.h"
#include "host_app_ui/qt/wake_readiness_view_model_qt.h"

namespace norvane {
namespace {

using test::processEventsUntil;

// Counts a NOTIFY signal and notes any emission off the GUI thread.
struct SignalWatch {
  template <class Object, class Signal>
  SignalWatch(Object* object, Signal signal) {
    // No receiver object is given, so the lambda runs directly in whichever thread emits. With a
    // receiver on the GUI thread, Qt would queue the call there and the thread check could not
    // fail. The lambda holds this, so a watch must stay at its address while the object can still
    // emit.
    QObject::connect(object, signal, [this] {
      ++count;
      if (QThread::currentThread() != QCoreApplication::instance()->thread()) offGuiThread = true;
    });
  }
  int count = 0;
  // Once set it stays set, so a single check late in a test covers the emissions before it.
  bool offGuiThread = false;
};

// Keeps peers in a vector behind a mutex, since the model uses the store from the core while the
// test reads it from its own thread. Revoking only marks a record: after one of two peers is
// revoked, records still holds two and trustedPeers() returns one.
class MemoryPeerStore final : public TrustedPeerStoreProtocol {
 public:
  std::vector<TrustedPeer> trustedPeers() override {
    std::lock_guard lock(mutex);
    std::vector<TrustedPeer> out;
    for (const auto& p : records)
      if (!p.isRevoked) out.push_back(p);
    return out;
  }
  void trustPeer(const TrustedPeer& peer) override {
    std::lock_guard lock(mutex);
    records.push_back(peer);
  }
  // An id that matches no record changes nothing, and asking twice for the same id has the same
  // result as asking once.
  void revokePeer(const Uuid& id) override {
    std::lock_guard lock(mutex);
    for (auto& p : records)
      if (p.id == id) p.isRevoked = true;
  }
  std::mutex mutex;
  std::vector<TrustedPeer> records;
};

// Answers with canned values: currentStates() returns whatever the test put in states, while
// refreshing or requesting a single kind yields denied. openSettings() records that it was called
// and on which thread.
class FixedPermissionService final : public PermissionServiceProtocol {
 public:
  asio::awaitable<std::vector<PermissionState>> currentStates() override { co_return states; }
  asio::awaitable<PermissionState> refreshState(PermissionKind kind) override {
    co_return PermissionState{kind, PermissionAuthorizationState::denied, std::nullopt};
  }
  asio::awaitable<PermissionState> requestPermission(PermissionKind kind) override {
    co_return PermissionState{kind, PermissionAuthorizationState::denied, std::nullopt};
  }
  asio::awaitable<void> openSettings(PermissionKind) override {
    // Written before the counter goes up, so a test that has seen opened reach 1 can rely on this
    // flag.
    openedOnCore = core->runningInThisThread();
    ++opened;
    co_return;
  }
  // Must be set before openSettings() runs, which dereferences it.
  MainExecutor* core = nullptr;
  std::vector<PermissionState> states;
  // Atomic because the core raises it while the test's thread polls it.
  std::atomic<int> opened{0};
  std::atomic<bool> openedOnCore{false};
};

class ViewModelBindingsTest : public ::testing::Test {
 protected:
  ViewModelBindingsTest() {
    // mkdtemp writes the folder's final name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/norvane-bindings-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
  }
  ~ViewModelBindingsTest() override { std::filesystem::remove_all(folder_); }

  // For changes made on the model itself, past the binding, which have to happen on the core's
  // thread.
  template <class F>
  void onCore(F f) {
    test::onCore(core_, std::move(f));
  }

  std::filesystem::path folder_;
  MainExecutor core_{MainExecutor::Mode::coreThread};
};

TEST_F(ViewModelBindingsTest, PairedDevicesFollowTheCoreAndOperationsReachIt) {
  auto store = std::make_shared<MemoryPeerStore>();
  const TrustedPeer older{Uuid::random(), "older", std::string(64, 'a'), Date{100}, {}, false};
  const TrustedPeer newer{Uuid::random(), "newer", std::string(64, 'b'), Date{200}, {}, false};
  // Filled directly, without the lock, which is fine only because nothing else holds the store
  // yet.
  store->records = {older, newer};
  auto model = std::make_shared<HostPairedDevicesViewModel>(core_.executor(), store);
  PairedDevicesViewModelQt binding(model, core_.executor());
  SignalWatch trustedChanged(&binding, &PairedDevicesViewModelQt::trustedPeersChanged);

  // The result comes back through the GUI thread's event loop, so it has to be awaited by
  // processing events; a read straight after this call could still see the old list.
  binding.refresh();
  ASSERT_TRUE(processEventsUntil([&] { return binding.trustedPeers().size() == 2; }));
  auto first = binding.trustedPeers()[0].toMap();
  // The store lists the peer dated 100 first, yet the one dated 200 is expected on top, so the
  // order shown is not the store's.
  EXPECT_EQ(first["displayName"].toString(), "newer");
  EXPECT_EQ(first["id"].toString().toStdString(), newer.id.toString());
  // The peer was built with an empty last-seen value, which must appear as an invalid QVariant and
  // not as some default date.
  EXPECT_FALSE(first["lastSeenAt"].isValid());
  EXPECT_FALSE(first["isActive"].toBool());
  EXPECT_FALSE(trustedChanged.offGuiThread);

  // An id in either case names the peer; one that is not listed is left alone.
  binding.revoke(QString::fromStdString(Uuid::random().toString()));
  binding.revoke(QString::fromStdString(older.id.toString()).toLower());
  ASSERT_TRUE(processEventsUntil([&] { return binding.trustedPeers().size() == 1; }));
  EXPECT_EQ(binding.trustedPeers()[0].toMap()["displayName"].toString(), "newer");
  // Together with the name above, this shows that the unlisted id cost no peer: only the older one
  // left, in the view and in the store alike.
  EXPECT_EQ(store->trustedPeers().size(), 1u);

  // The active client marks its tile when the core names it.
  onCore([&] { model->setActiveClientID(newer.id); });
  ASSERT_TRUE(
      processEventsUntil([&] { return binding.trustedPeers()[0].toMap()["isActive"].toBool(); }));
  EXPECT_TRUE(binding.isActive(QString::fromStdString(newer.id.toString())));
  EXPECT_EQ(binding.activeClientID().toStdString(), newer.id.toString());
  EXPECT_FALSE(trustedChanged.offGuiThread);
}

TEST_F(ViewModelBindingsTest, PermissionsDerivedValuesArriveWithTheRows) {
  auto service = std::make_shared<FixedPermissionService>();
  service->core = &core_;
  service->states = {
      {PermissionKind::screenRecording, PermissionAuthorizationState::denied, std::nullopt},
      {PermissionKind::accessibility, PermissionAuthorizationState::granted, std::nullopt}};
  auto settings = std::make_shared<HostSettingsStore>(folder_);
  // An earlier build had everything granted: a denied row now means the update cost it.
  settings->set(HostPermissionsViewModel::kLastGrantedCodeIdentityKey, "earlier build");
  // The last argument supplies the running build's identity. "this build" differs from the stored
  // "earlier build", which together with the denied row makes permissionsResetByUpdate() true
  // below.
  auto model = std::make_shared<HostPermissionsViewModel>(
      settings, service, std::make_shared<InMemoryEventLogStore>(100),
      [] { return std::string("this build"); });
  PermissionsViewModelQt binding(model, core_.executor());
  SignalWatch summaryChanged(&binding, &PermissionsViewModelQt::dashboardSummaryChanged);
  // The starting summary is awaited first, so the next wait observes a real change made by
  // refresh().
  ASSERT_TRUE(processEventsUntil([&] { return binding.dashboardSummary() == "Checking"; }));

  binding.refresh();
  ASSERT_TRUE(processEventsUntil([&] { return binding.dashboardSummary() == "1 blocker"; }));
  // From here the values are read without further waiting: once the summary has changed, the rows,
  // the blockers and the flags must be there too. Of the two rows only the denied one counts as a
  // blocker.
  ASSERT_EQ(binding.statuses().size(), 2);
  EXPECT_EQ(binding.statuses()[0].toMap()["authorizationState"].toString(), "denied");
  ASSERT_EQ(binding.blockers().size(), 1);
  EXPECT_EQ(binding.blockers()[0].toMap()["kind"].toString(), "screenRecording");
  EXPECT_TRUE(binding.permissionsResetByUpdate());
  EXPECT_FALSE(binding.isRefreshing());
  EXPECT_FALSE(summaryChanged.offGuiThread);

  // A string that names no kind must be dropped on the way, so these two calls are expected to
  // open settings once.
  binding.openSettings("not a kind");
  binding.openSettings("accessibility");
  ASSERT_TRUE(processEventsUntil([&] { return service->opened.load() == 1; }));
  EXPECT_TRUE(service->openedOnCore.load());
}

TEST_F(ViewModelBindingsTest, DiagnosticsLoadAndClearReachTheCore) {
  auto log = std::make_shared<InMemoryEventLogStore>(500);
  log->append(EventLogItem::make(EventSeverity::warning, "Network", "link down", {{"if", "eth0"}}));
  auto model = std::make_shared<HostDiagnosticsViewModel>(log);
  DiagnosticsViewModelQt binding(model, core_.executor());
  binding.load();
  ASSERT_TRUE(processEventsUntil([&] { return binding.items().size() == 1; }));
  const auto item = binding.items()[0].toMap();
  EXPECT_EQ(item["severity"].toString(), "warning");
  EXPECT_EQ(item["message"].toString(), "link down");
  // Metadata arrives as a map nested in the item's map, hence the second toMap().
  EXPECT_EQ(item["metadata"].toMap()["if"].toString(), "eth0");
  binding.clear();
  ASSERT_TRUE(processEventsUntil([&] { return binding.items().isEmpty(); }));
  // Asks the log itself, since an empty list in the binding alone would not prove that the stored
  // entries were cleared.
  EXPECT_TRUE(log->recentItems(10).empty());
}

// The connection log shows a client's quoted name isolated, as the rest of the window does: an
// Arabic name keeps its quotes in their places (a Latin one needs no isolate). The store keeps the
// message as it was written (the export writes it so), its own isolates neutralised.
TEST_F(ViewModelBindingsTest, TheConnectionLogIsolatesAQuotedName) {
  auto log = std::make_shared<InMemoryEventLogStore>(500);
  // Four Arabic letters, written as escapes so that right-to-left text does not reorder the source
  // line in an editor.
  const std::string name = "\u0645\u062D\u0645\u062F";
  log->append(EventLogItem::make(EventSeverity::warning, "Trust",
                                 "Rejected connection from \u201C" + name + "\u201D", {}));
  // This name brings its own direction marks, U+2067 and U+2069, around a Latin x. Each is
  // expected to turn into a space, giving a quoted " x ".
  log->append(EventLogItem::make(EventSeverity::warning, "Trust",
                                 "Rejected connection from \u201C\u2067x\u2069\u201D", {}));
  auto model = std::make_shared<HostDiagnosticsViewModel>(log);
  DiagnosticsViewModelQt binding(model, core_.executor());
  binding.load();
  ASSERT_TRUE(processEventsUntil([&] { return binding.items().size() == 2; }));
  // Items come newest first, so the message appended first is at index 1. Its name gains U+2068
  // before and U+2069 after, both inside the quotes.
  EXPECT_EQ(binding.items()[1].toMap()["message"].toString().toStdString(),
            "Rejected connection from \u201C\u2068" + name + "\u2069\u201D");
  EXPECT_EQ(binding.items()[0].toMap()["message"].toString().toStdString(),
            "Rejected connection from \u201C x \u201D");
  // The newest stored message already has the spaces, so the foreign marks are gone from the log
  // as well as from the view.
  EXPECT_EQ(log->recentItems(1).front().message, "Rejected connection from \u201C x \u201D");
}

TEST_F(ViewModelBindingsTest, WakeReadinessTextsFollowTheDetectedState) {
  // Atomic, as the model's callbacks use these from the core while the test reads them. The
  // callbacks capture by reference, so both are declared before the model and outlive it.
  std::atomic<HostWakeReadinessState> wake{HostWakeReadinessState::disabled};
  std::atomic<bool> enableRan{false};
  auto model = std::make_shared<HostWakeReadinessViewModel>(
      core_.executor(), core_.executor(),
      [&] {
        // Only the first state can change; the second is fixed at unknown, which is why the
        // keep-alive text reads "Unknown".
        return HostWakeReadiness{wake.load(), HostWakeReadinessState::unknown};
      },
      [&] {
        // Switches the state that detection reports, so a detection made after this one answers
        // enabled. Returning true reports success.
        enableRan = true;
        wake = HostWakeReadinessState::enabled;
        return true;
      },
      false);
  WakeReadinessViewModelQt binding(model, core_.executor(), false);
  binding.refresh();
  ASSERT_TRUE(processEventsUntil([&] { return binding.wakeOnNetworkText() == "Off"; }));
  EXPECT_EQ(binding.tcpKeepAliveText(), "Unknown");
  EXPECT_EQ(binding.accentRole(), "warning");
  EXPECT_TRUE(binding.guidanceText().contains("Turn it on below."));

  binding.enable();
  // The message is the one thing waited for. The text, both roles and the idle flag are then read
  // at once, so they must be in place by the time it shows.
  ASSERT_TRUE(processEventsUntil(
      [&] { return binding.lastActionMessage() == HostWakeReadinessViewModel::kEnabledMessage; }));
  EXPECT_TRUE(enableRan.load());
  EXPECT_EQ(binding.wakeOnNetworkText(), "On");
  EXPECT_EQ(binding.accentRole(), "success");
  EXPECT_EQ(binding.messageRole(), "success");
  EXPECT_FALSE(binding.isBusy());
}

}  // namespace
}  // namespace norvane
