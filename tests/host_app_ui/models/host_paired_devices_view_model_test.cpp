/*
 * Exercises the paired-devices view model over two kinds of store: the persistent one on a
 * temporary folder, and a fake that records its calls and fails on demand. A test seeds a store,
 * refreshes so that the lists are on screen, runs one operation on a hand-polled executor and then
 * compares lists, message and loading flag. The refresh has to come before a failure is injected,
 * since the failure tests check that lists already shown survive. Removing records and listing
 * revoked ones work with the persistent store alone.
 */
#include "host_app_ui/models/host_paired_devices_view_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/executors.h"
#include "async/recorded_task.h"
#include "json/json.h"

namespace norvane {
namespace {

using VM = HostPairedDevicesViewModel;

// A fixed moment instead of the clock, so ages and the resulting order are the same on every run.
const Date kNow{800'000'000};
constexpr double kHour = 3600, kDay = 86400;

// Makes a peer with a random id and its own fingerprint. The counter is static, so fingerprints
// differ between all peers made in one run; the fake store matches on them when it trusts a peer.
TrustedPeer peer(const std::string& name, Date trustedAt, std::optional<Date> lastSeenAt = {},
                 bool revoked = false) {
  static int counter = 0;
  // 64 hexadecimal digits, padded with zeros, plus the terminating null.
  char fingerprint[65];
  snprintf(fingerprint, sizeof fingerprint, "%064x", ++counter);
  return TrustedPeer{Uuid::random(), name, fingerprint, trustedAt, lastSeenAt, revoked};
}

std::vector<std::string> names(const std::vector<TrustedPeer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.displayName);
  return out;
}

// A store other than the persistent one: keeps its records in order, fails the operation it is
// told to fail, and records its calls.
class FakePeerStore final : public TrustedPeerStoreProtocol {
 public:
  std::vector<TrustedPeer> trustedPeers() override {
    // Each operation reports itself before it reads or changes records, so one told to fail leaves
    // them as they were.
    call("trustedPeers");
    std::vector<TrustedPeer> out;
    for (const auto& p : records)
      if (!p.isRevoked) out.push_back(p);
    return out;
  }
  void trustPeer(const TrustedPeer& p) override {
    call("trustPeer " + p.displayName);
    // Keeps the argument exactly as passed, before the stored copy loses its revoked mark below.
    trustedArguments.push_back(p);
    // A known fingerprint is overwritten in place and keeps its position; a new one goes to the
    // end.
    for (auto& r : records)
      if (r.fingerprint == p.fingerprint) {
        r = p;
        r.isRevoked = false;
        return;
      }
    records.push_back(p);
  }
  void revokePeer(const Uuid& id) override {
    // The name is looked up first because the call text, and so the key for a failure, contains
    // it. Marking waits for the second loop, after the point where the call may throw. An unknown
    // id is recorded with an empty name and changes nothing.
    std::string name;
    for (auto& r : records)
      if (r.id == id) name = r.displayName;
    call("revokePeer " + name);
    for (auto& r : records)
      if (r.id == id) r.isRevoked = true;
  }

  std::vector<TrustedPeer> records;
  // The key is the whole call text, such as "revokePeer b", so one peer's revocation can fail
  // while another's succeeds. An entry stays in force until it is erased.
  std::map<std::string, std::string> failures;  // call -> description
  std::vector<std::string> calls;
  std::vector<TrustedPeer> trustedArguments;

 private:
  void call(const std::string& what) {
    // Recorded before the throw, so a failing call is the last entry in the list.
    calls.push_back(what);
    if (auto it = failures.find(what); it != failures.end()) throw std::runtime_error(it->second);
  }
};

class HostPairedDevicesViewModelTest : public ::testing::Test {
 protected:
  HostPairedDevicesViewModelTest() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/norvane-paired-vm-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
  }
  ~HostPairedDevicesViewModelTest() override { std::filesystem::remove_all(folder_); }

  // A persistent store over a file that holds `records`.
  std::shared_ptr<PersistentTrustedPeerStore> persistentStore(
      const std::vector<TrustedPeer>& records, PersistentTrustedPeerStore::Options options = {}) {
    std::filesystem::create_directories(storeFolder());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the store is created.
    std::ofstream(storeFolder() / PersistentTrustedPeerStore::kFileName)
        << json::encodeCompact(records);
    return std::make_shared<PersistentTrustedPeerStore>(storeFolder(), std::move(options));
  }
  // A level below the temporary folder, so it can be replaced by a plain file while the fixture's
  // own folder stays in place for cleanup.
  std::filesystem::path storeFolder() const { return folder_ / "store"; }
  // Later writes of the store fail: its folder is a regular file now.
  void breakStoreFolder() {
    std::filesystem::remove_all(storeFolder());
    std::ofstream(storeFolder()) << "not a folder";
  }

  std::unique_ptr<VM> make(std::shared_ptr<TrustedPeerStoreProtocol> store) {
    return std::make_unique<VM>(main_.executor(), std::move(store));
  }
  void run(asio::awaitable<void> work) {
    auto task = RecordedTask<void>::start(main_.executor(), std::move(work));
    main_.poll();
    // A failed assertion leaves only this function; the calling test carries on with its own
    // checks.
    ASSERT_TRUE(task.isDone());
    task.get();
  }

  MainExecutor main_{MainExecutor::Mode::manual};
  std::filesystem::path folder_;
  std::shared_ptr<FakePeerStore> fake_ = std::make_shared<FakePeerStore>();
};

TEST_F(HostPairedDevicesViewModelTest, RefreshOrdersTrustedByActivityAndRevokedByTrustDate) {
  const std::vector<TrustedPeer> records = {
      peer("seen yesterday", kNow.addingSeconds(-10 * kDay), kNow.addingSeconds(-kDay)),
      peer("trusted an hour ago", kNow.addingSeconds(-kHour)),
      // Trusted after "seen yesterday" was, but less recently active.
      peer("trusted two days ago", kNow.addingSeconds(-2 * kDay)),
      peer("tie first", kNow.addingSeconds(-5 * kDay)),
      peer("tie second", kNow.addingSeconds(-6 * kDay), kNow.addingSeconds(-5 * kDay)),
      // Revoked: the later last-seen date plays no part.
      peer("revoked old but seen now", kNow.addingSeconds(-9 * kDay), kNow, true),
      peer("revoked recent", kNow.addingSeconds(-2 * kDay), std::nullopt, true),
  };
  // The date that counts is the last-seen one, or the trust date where there is none: 1 hour, 1
  // day and 2 days ago, then two at 5 days. The tied pair is expected in the order of the records.
  const std::vector<std::string> trustedOrder = {"trusted an hour ago", "seen yesterday",
                                                 "trusted two days ago", "tie first", "tie second"};
  struct Case {
    const char* name;
    std::shared_ptr<TrustedPeerStoreProtocol> store;
    std::vector<std::string> revokedOrder;
  };
  // The fake holds the two revoked records as well, yet its revoked list is expected to be empty:
  // that list is filled from the persistent store only.
  fake_->records = records;
  const std::vector<Case> cases = {
      {"persistent store",
       persistentStore(records),
       {"revoked recent", "revoked old but seen now"}},
      {"other store: no revoked list", fake_, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vm = make(c.store);
    run(vm->refresh());
    EXPECT_EQ(names(vm->trustedPeers().get()), trustedOrder);
    EXPECT_EQ(names(vm->revokedPeers().get()), c.revokedOrder);
    EXPECT_EQ(vm->errorMessage().get(), std::nullopt);
    EXPECT_FALSE(vm->isLoading().get());
  }
}

TEST_F(HostPairedDevicesViewModelTest, AnEmptyStoreGivesEmptyListsAndTheFlagFollowsTheRefresh) {
  auto vm = make(persistentStore({}));
  std::vector<bool> loading;
  // Subscribed before the refresh, so the first value received is the current false, followed by
  // true and false from the refresh itself.
  auto updates = vm->isLoading().subscribe();
  run(vm->refresh());
  while (auto value = updates.tryNext()) loading.push_back(*value);
  EXPECT_EQ(loading, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(vm->trustedPeers().get().empty());
  EXPECT_TRUE(vm->revokedPeers().get().empty());
  EXPECT_EQ(vm->errorMessage().get(), std::nullopt);
}

// Each failing operation shows its message and leaves the lists as they were on screen; none of
// them refreshes afterwards, and the next successful refresh clears the message.
TEST_F(HostPairedDevicesViewModelTest, AFailedStoreCallKeepsTheListsAndShowsWhy) {
  const auto a = peer("a", kNow.addingSeconds(-kHour));
  const auto b = peer("b", kNow.addingSeconds(-2 * kHour));
  const auto gone = peer("gone", kNow.addingSeconds(-kDay), std::nullopt, true);
  struct Case {
    const char* name;
    const char* failingCall;
    // These lambdas only pass on the awaitable that the view model returns. The peers they capture
    // by reference live until the test ends, so they are valid while the work runs.
    std::function<asio::awaitable<void>(VM&)> operation;
    std::string message;
    // The calls made between the first refresh and the failing call. Since the failing call must
    // come last, the comparison also shows that no refresh follows it.
    std::vector<std::string> callsAfterFailure;
  };
  const std::vector<Case> cases = {
      {"refresh", "trustedPeers", [](VM& vm) { return vm.refresh(); }, "disk on fire", {}},
      {"revoke",
       "revokePeer b",
       [&](VM& vm) { return vm.revoke(b); },
       "Failed to revoke: disk on fire",
       {}},
      {"re-trust",
       "trustPeer gone",
       [&](VM& vm) { return vm.reTrust(gone); },
       "Failed to re-trust: disk on fire",
       {}},
      {"clear stops at the first failed revocation",
       "revokePeer a",
       [](VM& vm) { return vm.clearAllPaired(); },
       "Failed to clear paired devices: disk on fire",
       {}},
      {"clear after one revocation",
       "revokePeer b",
       [](VM& vm) { return vm.clearAllPaired(); },
       "Failed to clear paired devices: disk on fire",
       {"revokePeer a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakePeerStore>();
    fake_->records = {a, b, gone};
    auto vm = make(fake_);
    run(vm->refresh());
    ASSERT_EQ(names(vm->trustedPeers().get()), (std::vector<std::string>{"a", "b"}));
    // Drops the calls of the first refresh, so that only those of the operation are compared.
    fake_->calls.clear();
    // Set only now, because the "trustedPeers" case would otherwise break the first refresh and
    // leave no lists to keep.
    fake_->failures[c.failingCall] = "disk on fire";
    run(c.operation(*vm));
    EXPECT_EQ(vm->errorMessage().get(), c.message);
    // In the last case the store has already revoked "a" when "b" fails, but the list still shows
    // both until the next refresh.
    EXPECT_EQ(names(vm->trustedPeers().get()), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(vm->isLoading().get());
    auto calls = fake_->calls;
    calls.pop_back();  // the failing one
    EXPECT_EQ(calls, c.callsAfterFailure);

    fake_->failures.clear();
    run(vm->refresh());
    EXPECT_EQ(vm->errorMessage().get(), std::nullopt);
  }
}

TEST_F(HostPairedDevicesViewModelTest, PersistentStoreFailuresShowTheirPrefixAndKeepTheLists) {
  const auto a = peer("a", kNow.addingSeconds(-kHour));
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(VM&)> operation;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"remove", [&](VM& vm) { return vm.remove(a); }, "Failed to remove: "},
      {"clear", [](VM& vm) { return vm.clearAllPaired(); }, "Failed to clear paired devices: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto vm = make(persistentStore({a}));
    run(vm->refresh());
    // After the refresh, so the list is loaded and only the write that follows can fail.
    breakStoreFolder();
    run(c.operation(*vm));
    const auto message = vm->errorMessage().get();
    ASSERT_TRUE(message);
    // rfind from position 0 tests for a prefix. What follows it comes from the failure and is only
    // required not to be empty.
    EXPECT_EQ(message->rfind(c.prefix, 0), 0u) << *message;
    EXPECT_GT(message->size(), c.prefix.size());
    EXPECT_EQ(names(vm->trustedPeers().get()), std::vector<std::string>{"a"});
    // Removes the plain file, so that the next case can create the folder again.
    std::filesystem::remove_all(storeFolder());
  }
}

TEST_F(HostPairedDevicesViewModelTest, AnUnreadablePersistentStoreShowsTheBareDescription) {
  PersistentTrustedPeerStore::Options options;
  // Replaces reading altogether, so each read fails whatever the file holds.
  options.readFile = [](const std::filesystem::path&) {
    private_files::ReadResult read;
    read.status = private_files::ReadResult::Status::failed;
    read.error = std::make_error_code(std::errc::io_error);
    read.description = "I/O error";
    return read;
  };
  // Returns at once, so a pause requested by the store costs the test no time.
  options.pause = [](std::chrono::milliseconds) {};
  auto vm = make(persistentStore({}, options));
  run(vm->refresh());
  const auto message = vm->errorMessage().get();
  ASSERT_TRUE(message);
  // A failed refresh shows the store's own description, which names the file, without the "Failed
  // to ..." prefix that the other operations add.
  EXPECT_EQ(message->find("Failed"), std::string::npos) << *message;
  EXPECT_NE(message->find("trusted_peers.json"), std::string::npos) << *message;
  EXPECT_FALSE(vm->isLoading().get());
}

TEST_F(HostPairedDevicesViewModelTest, RemoveAndClearUseThePersistentStoreAndOnlyIt) {
  const auto a = peer("a", kNow.addingSeconds(-kHour));
  const auto b = peer("b", kNow.addingSeconds(-2 * kHour));
  const auto gone = peer("gone", kNow.addingSeconds(-kDay), std::nullopt, true);

  // Another store: removing does nothing at all; clearing revokes the trusted ones in order.
  fake_->records = {a, b, gone};
  auto vm = make(fake_);
  run(vm->refresh());
  fake_->calls.clear();
  run(vm->remove(a));
  // Not even a refresh: the view model stops before it reaches the store.
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_EQ(vm->errorMessage().get(), std::nullopt);
  run(vm->clearAllPaired());
  // "gone" is already revoked and is not revoked again; one refresh follows after the last
  // revocation.
  EXPECT_EQ(fake_->calls,
            (std::vector<std::string>{"revokePeer a", "revokePeer b", "trustedPeers"}));
  EXPECT_TRUE(vm->trustedPeers().get().empty());
  // Revoking marks records and deletes none, so all three are still there although the trusted
  // list is empty.
  EXPECT_EQ(fake_->records.size(), 3u);

  // The persistent store: one record, then every record, goes.
  auto store = persistentStore({a, b, gone});
  vm = make(store);
  run(vm->refresh());
  run(vm->remove(a));
  EXPECT_EQ(names(vm->trustedPeers().get()), std::vector<std::string>{"b"});
  EXPECT_EQ(names(vm->revokedPeers().get()), std::vector<std::string>{"gone"});
  // Unlike with the other store, this also takes the revoked "gone", which the single removal left
  // in place.
  run(vm->clearAllPaired());
  EXPECT_TRUE(vm->trustedPeers().get().empty());
  EXPECT_TRUE(vm->revokedPeers().get().empty());
  // A second store over the same folder shows that the records are gone from the file and not just
  // from the first store's memory.
  EXPECT_TRUE(PersistentTrustedPeerStore(storeFolder()).allPeers().empty());
}

TEST_F(HostPairedDevicesViewModelTest, RevokeAndReTrustMoveAPeerBetweenTheLists) {
  const auto a = peer("a", kNow.addingSeconds(-kHour));
  auto vm = make(persistentStore({a}));
  run(vm->refresh());
  // at() throws on an empty list, so a failed refresh ends the test here instead of reading past
  // the end.
  run(vm->revoke(vm->trustedPeers().get().at(0)));
  ASSERT_EQ(names(vm->revokedPeers().get()), std::vector<std::string>{"a"});
  EXPECT_TRUE(vm->trustedPeers().get().empty());
  run(vm->reTrust(vm->revokedPeers().get().at(0)));
  EXPECT_EQ(names(vm->trustedPeers().get()), std::vector<std::string>{"a"});
  EXPECT_TRUE(vm->revokedPeers().get().empty());

  // The record goes to the store exactly as listed, still marked revoked.
  const auto gone = peer("gone", kNow.addingSeconds(-kDay), kNow, true);
  fake_->records = {gone};
  vm = make(fake_);
  // No refresh came before, so the view model works from the record it is given and does not look
  // it up in its lists. Clearing the revoked mark is left to the store.
  run(vm->reTrust(gone));
  ASSERT_EQ(fake_->trustedArguments.size(), 1u);
  EXPECT_EQ(fake_->trustedArguments[0], gone);
}

TEST_F(HostPairedDevicesViewModelTest, OnlyTheActiveClientsTileIsActive) {
  const auto a = peer("a", kNow), b = peer("b", kNow);
  // The lists are never loaded here: a peer is active by its id alone, and until an active id is
  // set no peer is.
  auto vm = make(fake_);
  EXPECT_FALSE(vm->isActive(a));
  EXPECT_FALSE(vm->isActive(b));
  vm->setActiveClientID(a.id);
  EXPECT_TRUE(vm->isActive(a));
  EXPECT_FALSE(vm->isActive(b));
}

}  // namespace
}  // namespace norvane
