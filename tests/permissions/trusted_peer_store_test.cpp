/*
 * Exercises a persistent list of trusted devices through its calls and through the JSON file
 * behind it. A test usually prepares the file in a scratch folder, makes a store over that folder,
 * changes the list and then compares both the store's answer and the file's content. The file has
 * to be in place before the store's first call, because loading happens once and later calls work
 * on the loaded list. Clock, retry pause and file reading can be replaced through the options,
 * which makes times and retries exact without real waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "permissions/trusted_peer_store.h"
#include "test_support.h"
#include "trust_test_data.h"

namespace norvane {
namespace {

using namespace test;
namespace fs = std::filesystem;

// A store whose clock reads a settable time.
struct Fixture {
  ScratchDir dir;
  double clock = 5000;
  std::vector<std::chrono::milliseconds> pauses;
  fs::path file() const { return dir / "trusted_peers.json"; }
  // Both callbacks keep this fixture's address, so the fixture must stay in place and outlive
  // every store built from these options. A later change of clock is seen the next time the store
  // asks for the time.
  PersistentTrustedPeerStore::Options options() {
    PersistentTrustedPeerStore::Options o;
    o.now = [this] { return Date{clock}; };
    // Recorded instead of slept, so retry tests run at once and can check the lengths.
    o.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    return o;
  }
  // Returned as a prvalue, so the caller's store is built in place and no move is needed.
  PersistentTrustedPeerStore store() { return PersistentTrustedPeerStore(dir.path(), options()); }
  // Call it before the store's first call; a store that has already loaded would not notice the
  // new content.
  void seed(const std::vector<TrustedPeer>& peers) {
    writeText(file(), json::encodeCompact(peers));
  }
  // Reads the file afresh on each call, so it shows what was really saved rather than what the
  // store holds in memory.
  std::vector<TrustedPeer> onDisk() const {
    return json::decodeText<std::vector<TrustedPeer>>(readText(file()));
  }
};

TEST(TrustedPeerStore, WithoutAFileNothingIsCreatedUntilTheFirstTrust) {
  ScratchDir dir;
  const fs::path folder = dir / "share" / "QuellbrookTool";
  PersistentTrustedPeerStore store(folder);
  // Questions about a missing folder answer with an empty list and must not create it; the check
  // on the folder below would fail otherwise.
  EXPECT_TRUE(store.trustedPeers().empty());
  EXPECT_TRUE(store.allPeers().empty());
  EXPECT_FALSE(store.isTrusted(kIdA));
  EXPECT_FALSE(fs::exists(folder));

  store.trustPeer(peer(kIdA, "Pad", kFpA));
  // Owner-only modes on both the folder and the file: the list says which devices are trusted, so
  // other users get no access to it.
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "trusted_peers.json"), 0600u);
  // Counts the directory entries: one means the JSON file alone, while a temporary file left
  // behind by the save would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
            1);  // no temporaries left
}

TEST(TrustedPeerStore, DefaultFolderIsThePrivateApplicationFolder) {
  ScratchDir dir;
  const char* home = std::getenv("HOME");
  // Copied into a string because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> savedHome =
      home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(PersistentTrustedPeerStore::defaultDirectory(), dir / "QuellbrookTool");
  EXPECT_EQ(PersistentTrustedPeerStore().fileURL(), dir / "QuellbrookTool" / "trusted_peers.json");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  // A relative XDG_DATA_HOME is ignored, as the XDG rules demand, so the folder falls back to
  // .local/share under HOME.
  EXPECT_EQ(PersistentTrustedPeerStore::defaultDirectory(),
            dir / ".local" / "share" / "QuellbrookTool");
  ::unsetenv("XDG_DATA_HOME");
  // A HOME that was unset before is unset again rather than left as an empty string.
  if (savedHome)
    ::setenv("HOME", savedHome->c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST(TrustedPeerStore, WritesCompactJsonInFieldOrder) {
  Fixture f;
  auto store = f.store();
  store.trustPeer(peer(kIdA, "Pad/1 \"é\"", kFpA, 100.5));
  // Pins the exact bytes: the slash and the quotes are escaped, é stays as plain UTF-8, 100.5
  // keeps its fraction and the clock's 5000 is written without one. A changed key order or added
  // whitespace also fails here.
  EXPECT_EQ(
      readText(f.file()),
      "[{\"id\":\"AAAAAAAA-0000-4000-8000-000000000001\",\"displayName\":\"Pad\\/1 \\\"é\\\"\","
      "\"fingerprint\":\"" +
          kFpA +
          "\",\"trustedAt\":100.5,\"lastSeenAt\":5000,"
          "\"isRevoked\":false}]");
  // Removing everything saves an empty list; the file itself stays.
  store.removeAll();
  EXPECT_EQ(readText(f.file()), "[]");
}

TEST(TrustedPeerStore, LoadsEntriesAsStoredAndKeepsWhatItDoesNotTest) {
  Fixture f;
  // No lastSeenAt, an invalid stored fingerprint, an unknown key, lower-case id text.
  writeText(f.file(),
            "[{\"id\":\"aaaaaaaa-0000-4000-8000-000000000001\",\"displayName\":\"Old\","
            "\"fingerprint\":\"XYZ\","
            "\"trustedAt\":7,\"isRevoked\":false,\"extra\":1}]");
  auto store = f.store();
  // The fingerprint rule applies to newly trusted devices, not to loaded ones, so the entry with
  // XYZ survives. The absent lastSeenAt loads as no value.
  EXPECT_EQ(store.allPeers(), std::vector<TrustedPeer>{peer(kIdA, "Old", "XYZ", 7)});
  store.trustPeer(peer(kIdB, "New", kFpB));
  const std::string text = readText(f.file());
  // Cuts the text after the first closing brace, which isolates the old entry as it was rewritten.
  // Its id is now upper case, the unknown key is gone, and the missing lastSeenAt is still left
  // out rather than written as null.
  EXPECT_EQ(text.substr(0, text.find('}') + 1),
            "[{\"id\":\"AAAAAAAA-0000-4000-8000-000000000001\",\"displayName\":\"Old\","
            "\"fingerprint\":\"XYZ\","
            "\"trustedAt\":7,\"isRevoked\":false}");

  Fixture empty;
  writeText(empty.file(), "[]");
  // An empty array is a valid list, so it must not be treated as corrupt and moved aside.
  EXPECT_TRUE(empty.store().allPeers().empty());
  EXPECT_FALSE(fs::exists(empty.dir / "trusted_peers.corrupt.json"));
}

TEST(TrustedPeerStore, UndecodableFilesAreMovedAsideAndTheCallStillSucceeds) {
  // One good entry, used below beside a bad one, on its own without the enclosing array, and cut
  // off after 40 characters.
  const std::string valid =
      "{\"id\":\"AAAAAAAA-0000-4000-8000-000000000001\",\"displayName\":\"A\",\"fingerprint\":\"" +
      kFpA + "\",\"trustedAt\":1,\"isRevoked\":false}";
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"entry without isRevoked",
       "[{\"id\":\"AAAAAAAA-0000-4000-8000-000000000001\",\"displayName\":\"A\","
       "\"fingerprint\":\"x\",\"trustedAt\":1}]"},
      {"entry without trustedAt",
       "[{\"id\":\"AAAAAAAA-0000-4000-8000-000000000001\",\"displayName\":\"A\","
       "\"fingerprint\":\"x\",\"isRevoked\":false}]"},
      {"trustedAt as text",
       "[{\"id\":\"AAAAAAAA-0000-4000-8000-000000000001\",\"displayName\":\"A\","
       "\"fingerprint\":\"x\",\"trustedAt\":\"1\",\"isRevoked\":false}]"},
      {"one bad entry among good ones", "[" + valid + ",{}]"},
      {"top level object", valid},
      {"not JSON", "trusted!"},
      {"empty file", ""},
      {"truncated", "[" + valid.substr(0, 40)},
  };
  // Decoding is all or nothing: one bad entry rejects the whole file, good entries included. In
  // every case the original text must survive under the corrupt name, since it may be the user's
  // only record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    LogCapture log;
    writeText(f.file(), c.content);
    auto store = f.store();
    // This first call does the loading, and with it the move; it reports an empty list instead of
    // throwing.
    EXPECT_TRUE(store.trustedPeers().empty());
    EXPECT_FALSE(fs::exists(f.file()));
    EXPECT_EQ(readText(f.dir / "trusted_peers.corrupt.json"), c.content);
    EXPECT_EQ(log.starting("Trusted peer store decode failed; moving aside: ").size(), 1u);
    store.trustPeer(peer(kIdB, "B", kFpB));
    EXPECT_EQ(f.onDisk().size(), 1u);
    // Saving the new list must leave the copy that was set aside as it was.
    EXPECT_EQ(readText(f.dir / "trusted_peers.corrupt.json"), c.content);
  }
}

TEST(TrustedPeerStore, AnEarlierCorruptCopyIsNeverOverwritten) {
  Fixture f;
  LogCapture log;
  writeText(f.dir / "trusted_peers.corrupt.json", "first");
  writeText(f.dir / "trusted_peers.corrupt-2.json", "second");
  writeText(f.file(), "third");
  // Loading alone is enough to move the file; no save is needed.
  f.store().allPeers();
  EXPECT_EQ(readText(f.dir / "trusted_peers.corrupt.json"), "first");
  EXPECT_EQ(readText(f.dir / "trusted_peers.corrupt-2.json"), "second");
  // The names are tried in order, unnumbered, then -2, then -3, and the first free one is taken.
  EXPECT_EQ(readText(f.dir / "trusted_peers.corrupt-3.json"), "third");
}

TEST(TrustedPeerStore, RefusesToSaveOverACorruptFileItCouldNotMoveAside) {
  Fixture f;
  // Every name the copy could take is occupied.
  writeText(f.dir / "trusted_peers.corrupt.json", "x");
  // With the unnumbered name this occupies 1000 names, numbered up to -1000.
  for (int i = 2; i <= 1000; ++i)
    writeText(f.dir / ("trusted_peers.corrupt-" + std::to_string(i) + ".json"), "x");
  writeText(f.file(), "only copy");
  LogCapture log;
  auto store = f.store();
  // Reading still works with an empty list; it is saving that has to be refused, because it would
  // destroy the one remaining copy of the old content.
  EXPECT_TRUE(store.allPeers().empty());
  EXPECT_THROW(store.trustPeer(peer(kIdA, "A", kFpA)), std::system_error);
  EXPECT_THROW(store.removeAll(), std::system_error);
  EXPECT_EQ(readText(f.file()), "only copy");
  EXPECT_FALSE(log.starting("Trusted peer store could not move").empty());

  // Once a name is free the next save moves the file aside first.
  fs::remove(f.dir / "trusted_peers.corrupt-500.json");
  store.trustPeer(peer(kIdB, "B", kFpB));
  EXPECT_EQ(readText(f.dir / "trusted_peers.corrupt-500.json"), "only copy");
  // A is absent: its trustPeer threw, and removeAll was called after it. B has the clock's time as
  // lastSeenAt.
  EXPECT_EQ(f.onDisk(), (std::vector<TrustedPeer>{peer(kIdB, "B", kFpB, 100, Date{5000})}));
}

TEST(TrustedPeerStore, InvalidFingerprintsAreRefusedBeforeAnythingIsRead) {
  // In turn: upper case, one character short, one too many, a letter outside hex, and empty.
  for (const std::string& fp : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                std::string(63, 'a') + "g", std::string()}) {
    SCOPED_TRACE(fp);
    Fixture f;
    auto store = f.store();
    try {
      store.trustPeer(peer(kIdA, "A", fp));
      // Reached if no exception came; without it a store that accepted the value would get past
      // the catch block unnoticed.
      FAIL() << "expected invalidFingerprint";
    } catch (const TrustedPeerStoreError& e) {
      EXPECT_EQ(e.errorCase(), TrustedPeerStoreError::Case::invalidFingerprint);
      EXPECT_STREQ(e.what(), "Peer fingerprint must be a 64-character lowercase hex string.");
    }
    EXPECT_FALSE(fs::exists(f.file()));
  }
}

// The fingerprint, not the id, decides which entry is meant. A match is replaced where it stands,
// gets the clock's time as trustedAt and loses any revocation; without a match the entry is
// appended with its own trustedAt and revoked flag. Both set lastSeenAt to the clock. So trusting
// B with A's key and trustedAt 42 puts B in A's position with 5000, while with a new key B goes to
// the end and keeps 42.
TEST(TrustedPeerStore, TrustReplacesByFingerprintElseAppends) {
  struct Case {
    const char* name;
    std::vector<TrustedPeer> stored;
    TrustedPeer given;
    std::vector<TrustedPeer> expected;
  };
  // Equal to the fixture's clock; entries the call does not touch keep the lastSeenAt they were
  // stored with.
  const Date now{5000};
  const std::vector<Case> cases = {
      {"new device is appended with the given trustedAt",
       {peer(kIdA, "A", kFpA)},
       peer(kIdB, "B", kFpB, 42),
       {peer(kIdA, "A", kFpA), peer(kIdB, "B", kFpB, 42, now)}},
      {"appended revoked entry stays revoked",
       {},
       peer(kIdB, "B", kFpB, 42, std::nullopt, true),
       {peer(kIdB, "B", kFpB, 42, now, true)}},
      {"known fingerprint under a new id takes over the entry in place",
       {peer(kIdA, "A", kFpA), peer(kIdC, "C", kFpC)},
       peer(kIdB, "B", kFpA, 42),
       {peer(kIdB, "B", kFpA, 5000, now), peer(kIdC, "C", kFpC)}},
      // Ids are self-declared: approving another key under a trusted device's id must not evict it.
      {"known id with a new key gets its own entry beside the old one",
       {peer(kIdA, "A", kFpA)},
       peer(kIdA, "A2", kFpB, 42),
       {peer(kIdA, "A", kFpA), peer(kIdA, "A2", kFpB, 42, now)}},
      {"known id with its own key updates its one entry",
       {peer(kIdA, "A", kFpA, 1, Date{7})},
       peer(kIdA, "A2", kFpA, 42),
       {peer(kIdA, "A2", kFpA, 5000, now)}},
      {"revoked fingerprint is trusted again with a fresh trustedAt",
       {peer(kIdA, "A", kFpA, 1, std::nullopt, true)},
       peer(kIdA, "A", kFpA, 1, std::nullopt, true),
       {peer(kIdA, "A", kFpA, 5000, now)}},
      {"fingerprint of A and id of B: A is replaced and carries B's id, B stays",
       {peer(kIdA, "A", kFpA), peer(kIdB, "B", kFpB)},
       peer(kIdB, "B'", kFpA),
       {peer(kIdB, "B'", kFpA, 5000, now), peer(kIdB, "B", kFpB)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.seed(c.stored);
    auto store = f.store();
    store.trustPeer(c.given);
    // Compares order as well as content, in memory and then in the file.
    EXPECT_EQ(store.allPeers(), c.expected);
    EXPECT_EQ(f.onDisk(), c.expected);
  }
}

// Two entries may share an id, because entries are matched by fingerprint when trusted. Calls that
// take an id therefore have to deal with more than one match.
TEST(TrustedPeerStore, DuplicateIdsAreAllRevokedAndAllRemoved) {
  Fixture f;
  f.seed({peer(kIdB, "B'", kFpA), peer(kIdB, "B", kFpB), peer(kIdC, "C", kFpC)});
  auto store = f.store();
  EXPECT_TRUE(store.isTrusted(kIdB));

  f.clock = 6000;
  store.updateLastSeen(kIdB);  // the first of them only
  EXPECT_EQ(store.allPeers()[0].lastSeenAt, Date{6000});
  EXPECT_EQ(store.allPeers()[1].lastSeenAt, std::nullopt);

  // A revoked device must not come back through its second entry.
  store.revokePeer(kIdB);
  EXPECT_FALSE(store.isTrusted(kIdB));
  // Revoking by id must reach both keys stored under it, or the device could still be accepted by
  // the other one.
  EXPECT_FALSE(store.isTrustedFingerprint(kFpA));
  EXPECT_FALSE(store.isTrustedFingerprint(kFpB));
  EXPECT_TRUE(store.isTrustedFingerprint(kFpC));
  EXPECT_EQ(store.trustedPeers(), std::vector<TrustedPeer>{peer(kIdC, "C", kFpC)});
  EXPECT_EQ(f.onDisk().size(), 3u);  // revoked entries stay in the file

  store.removePeer(kIdB);
  EXPECT_EQ(f.onDisk(), std::vector<TrustedPeer>{peer(kIdC, "C", kFpC)});
}

TEST(TrustedPeerStore, UnknownIdsChangeNothingExceptThatRemoveStillSaves) {
  Fixture f;
  f.seed({peer(kIdA, "A", kFpA)});
  auto store = f.store();
  const auto inode = inodeOf(f.file());
  store.revokePeer(kIdB);
  store.updateLastSeen(kIdB);
  // The same call also takes a fingerprint in place of an id.
  store.updateLastSeen(kFpB);
  EXPECT_EQ(inodeOf(f.file()), inode);  // an atomic rewrite would give a new inode
  store.updateLastSeen(kFpA);
  EXPECT_EQ(store.allPeers()[0].lastSeenAt, Date{5000});
  const auto afterTouch = inodeOf(f.file());
  EXPECT_NE(afterTouch, inode);
  store.removePeer(kIdB);
  // Removing an unknown id rewrites the file although the list is the same, unlike the revoke and
  // the touches above.
  EXPECT_NE(inodeOf(f.file()), afterTouch);
}

TEST(TrustedPeerStore, ReadsAreRetriedTwiceWithPauses) {
  Fixture f;
  f.seed({peer(kIdA, "A", kFpA)});
  int failuresLeft = 2;
  int reads = 0;
  auto options = f.options();
  options.readFile = [&](const fs::path& p) {
    ++reads;
    // Counts down on each read: with 2, the first two reads fail and the third gets the real file.
    if (failuresLeft-- > 0) {
      private_files::ReadResult r;
      r.status = private_files::ReadResult::Status::failed;
      r.error = std::make_error_code(std::errc::io_error);
      r.description = p.string() + ": Input/output error";
      return r;
    }
    return private_files::readFile(p, 1 << 20);
  };
  LogCapture log;
  PersistentTrustedPeerStore store(f.dir.path(), options);
  EXPECT_EQ(store.allPeers().size(), 1u);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(log.starting("Trusted peer store read attempt 1 failed (will retry): ").size(), 1u);
  EXPECT_EQ(log.starting("Trusted peer store read attempt 2 failed (will retry): ").size(), 1u);
  // A pause of 150 ms after each of the two failed attempts, and none after the successful third.
  EXPECT_EQ(f.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(150),
                                                              std::chrono::milliseconds(150)}));

  // Three failures: the call fails, and the next call starts over with three reads.
  failuresLeft = 3;
  reads = 0;
  PersistentTrustedPeerStore failing(f.dir.path(), options);
  EXPECT_THROW(failing.trustedPeers(), std::system_error);
  EXPECT_EQ(log.starting("Trusted peer store read failed after retries: ").size(), 1u);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(failing.allPeers().size(), 1u);
  // The failure is not remembered: three failed reads used up the counter, so the fourth, made by
  // the new call, succeeds at once.
  EXPECT_EQ(reads, 4);
}

TEST(TrustedPeerStore, AFileThatCannotBeReadIsNeitherMovedNorOverwritten) {
  Fixture f;
  fs::create_directories(f.file() / "inside");  // a directory reads as an error, even for root
  auto store = f.store();
  // A read error is not the same as undecodable content: the data may be intact, so the store
  // neither moves it aside nor saves over it, and the caller gets the error.
  EXPECT_THROW(store.trustPeer(peer(kIdA, "A", kFpA)), std::system_error);
  EXPECT_TRUE(fs::is_directory(f.file() / "inside"));
  EXPECT_FALSE(fs::exists(f.dir / "trusted_peers.corrupt.json"));
}

TEST(TrustedPeerStore, AFailedSaveKeepsTheChangeInMemory) {
  ScratchDir dir;
  writeText(dir / "file", "x");
  // The parent is a regular file, so making the folder fails whatever rights the test runs with.
  PersistentTrustedPeerStore store(dir / "file" / "QuellbrookTool");  // folder cannot be created
  EXPECT_THROW(store.trustPeer(peer(kIdA, "A", kFpA)), std::system_error);
  // The device stays trusted in this store although the save threw. The assertion also guards the
  // indexing that follows.
  ASSERT_EQ(store.trustedPeers().size(), 1u);
  EXPECT_EQ(store.trustedPeers()[0].id, kIdA);
}

TEST(TrustedPeerStore, RemoveAllBeforeLoadingWritesAnEmptyList) {
  Fixture f;
  f.seed({peer(kIdA, "A", kFpA)});
  auto store = f.store();
  store.removeAll();
  // The seeded entry was not loaded before removeAll, and it must not come back with the next read
  // either.
  EXPECT_EQ(readText(f.file()), "[]");
  EXPECT_TRUE(store.allPeers().empty());
}

TEST(TrustedPeerStore, ConcurrentCallersAreSerialised) {
  Fixture f;
  auto store = f.store();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        char fp[65];
        // Each call needs its own fingerprint, since a repeated one would replace an entry and
        // leave fewer than 80. Thread 3 at step 7 gives 307, hex 133, padded with zeros to 64
        // digits; steps stay below 10, so the threads' ranges do not meet. The buffer's 65th byte
        // holds the terminator.
        std::snprintf(fp, sizeof fp, "%064x", t * 100 + i);
        store.trustPeer(peer(Uuid::random(), "P", fp));
        store.trustedPeers();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.allPeers().size(), 80u);
  // A save made from an outdated list would lose entries here even if the count in memory were
  // right.
  EXPECT_EQ(f.onDisk().size(), 80u);
}

}  // namespace
}  // namespace norvane
