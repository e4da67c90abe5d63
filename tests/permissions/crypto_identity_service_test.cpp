/*
 * Exercises the P-256 signing identity from key creation to signature checks, mostly through the
 * bytes, file modes and log lines it leaves behind. A service looks for its key file, then for a
 * fallback item named by the same tag, and generates a key when it finds neither. The tests steer
 * it down these branches by planting files, links or items before the first fingerprint() call,
 * which is when the loading happens. An in-memory store records its calls so that their exact
 * order can be compared, and the openssl command line gives independent values for the public
 * point and the digest.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <map>
#include <set>
#include <thread>

#include "crypto/crypto.h"
#include "json/base64.h"
#include "permissions/crypto_identity_service.h"
#include "shared_utilities/private_files.h"
#include "test_support.h"

namespace norvane {
namespace {

using test::modeOf;
using test::readBytes;
using test::run;
using test::ScratchDir;
using test::writeBytes;
namespace fs = std::filesystem;

// The fallback store in memory, with a log of the operations it saw.
class MemoryKeyItemStore : public KeyItemStore {
 public:
  // Logs the lookup before searching, so a "copy" entry means the store was asked, not that it
  // held the item.
  std::optional<Bytes> copyMatching(const std::string& tag) override {
    std::lock_guard guard(mutex);
    ops.push_back("copy " + tag);
    auto it = items.find(tag);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  // Leaves an existing item untouched and logs the refusal under its own word, so a test can see
  // the caller move on from a duplicate to update().
  KeyItemStatus add(const std::string& tag, std::span<const std::uint8_t> value) override {
    std::lock_guard guard(mutex);
    if (items.count(tag)) {
      ops.push_back("add-duplicate " + tag);
      return KeyItemStatus::duplicateItem;
    }
    ops.push_back("add " + tag);
    items[tag] = Bytes(value.begin(), value.end());
    return KeyItemStatus::success;
  }
  // Never inserts: an unknown tag gives itemNotFound, though the attempt is already in the log by
  // then.
  KeyItemStatus update(const std::string& tag, std::span<const std::uint8_t> value) override {
    std::lock_guard guard(mutex);
    ops.push_back("update " + tag);
    if (!items.count(tag)) return KeyItemStatus::itemNotFound;
    items[tag] = Bytes(value.begin(), value.end());
    return KeyItemStatus::success;
  }
  KeyItemStatus remove(const std::string& tag) override {
    std::lock_guard guard(mutex);
    ops.push_back("remove " + tag);
    return items.erase(tag) ? KeyItemStatus::success : KeyItemStatus::itemNotFound;
  }

  // Guards items and ops inside the four methods. Tests touch both fields directly without it,
  // which holds only while no other thread is using the store.
  std::mutex mutex;
  std::map<std::string, Bytes> items;
  std::vector<std::string> ops;
};

constexpr const char* kTag = "com.quellbrook.host.p256";

// Both conditions are needed: a short or empty string has no wrong character either, and a
// 64-character string may still hold uppercase digits.
bool isLowerHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(CryptoIdentityService, NamesTheKeyFileAndFallbackItemAfterTheTag) {
  ScratchDir dir;
  auto store = std::make_shared<MemoryKeyItemStore>();
  CryptoIdentityService empty("", dir.path(), store);
  EXPECT_EQ(empty.keyFileURL(), dir / "com.quellbrook.identity.p256.key");
  EXPECT_EQ(empty.keychainTag(), "");
  empty.fingerprint();
  // Only the first operation is compared, since a service that finds no key may go on to other
  // store calls.
  EXPECT_EQ(store->ops.front(), "copy com.quellbrook.identity.p256");

  CryptoIdentityService host(CryptoIdentityService::kHostTag, dir.path(), store);
  EXPECT_EQ(host.keyFileURL(), dir / "com.quellbrook.host.p256.key");

  // The default folder is the private application folder under the XDG data directory.
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the setenv() call below may invalidate the pointer that getenv()
  // returned.
  const std::optional<std::string> savedValue =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(CryptoIdentityService(kTag).keyFileURL(),
            dir / "QuellbrookTool" / "com.quellbrook.host.p256.key");
  // A variable that was unset before must be removed again, not left as an empty value, or later
  // tests in this process would see a different environment.
  if (savedValue) {
    ::setenv("XDG_DATA_HOME", savedValue->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(CryptoIdentityService, FirstReadCreatesAPrivateKeyFileThatLaterInstancesReuse) {
  ScratchDir dir;
  const fs::path folder = dir / "data" / "QuellbrookTool";
  CryptoIdentityService first(kTag, folder, std::make_shared<MemoryKeyItemStore>());
  EXPECT_FALSE(fs::exists(folder));  // construction touches nothing

  const std::string fingerprint = first.fingerprint();
  EXPECT_TRUE(isLowerHex64(fingerprint));
  const Bytes file = readBytes(folder / "com.quellbrook.host.p256.key");
  // 65 bytes of uncompressed public point (0x04, 32 of x, 32 of y) and 32 of private scalar make
  // 97. The check is fatal because the slices below rely on that length.
  ASSERT_EQ(file.size(), 97u);
  EXPECT_EQ(file[0], 0x04);
  EXPECT_EQ(modeOf(folder / "com.quellbrook.host.p256.key"), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 65), first.publicKeyData());
  EXPECT_EQ(CryptoIdentityService::fingerprint(first.publicKeyData()), fingerprint);

  // The second service gets a fresh, empty fallback store, so an equal fingerprint can only have
  // come from the key file.
  CryptoIdentityService second(kTag, folder, std::make_shared<MemoryKeyItemStore>());
  EXPECT_EQ(second.fingerprint(), fingerprint);
  EXPECT_EQ(readBytes(folder / "com.quellbrook.host.p256.key"), file);  // read, not rewritten
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(CryptoIdentityService, KeyFileMatchesItsPrivateScalarByOpenssl) {
  ScratchDir dir;
  CryptoIdentityService identity(kTag, dir.path(), std::make_shared<MemoryKeyItemStore>());
  // Called for its side effect: the first read creates the key file that is examined next.
  identity.fingerprint();
  const Bytes file = readBytes(dir / "com.quellbrook.host.p256.key");
  ASSERT_EQ(file.size(), 97u);
  // SEC 1 ECPrivateKey with only the scalar: openssl derives the public point itself.
  Bytes der = hexDecode("30310201010420").value();
  // The outer length 0x31 is 49: 3 bytes of version, 2 + 32 of scalar and 12 of curve parameters.
  // The scalar starts at offset 65 of the key file, right after the public point.
  der.insert(der.end(), file.begin() + 65, file.end());
  Bytes oid = hexDecode("a00a06082a8648ce3d030107").value();
  der.insert(der.end(), oid.begin(), oid.end());
  writeBytes(dir / "scalar.der", der);
  run("openssl ec -inform DER -in " + (dir / "scalar.der").string() +
      " -pubout -outform DER -out " + (dir / "pub.der").string() + " 2>/dev/null");
  const Bytes spki = readBytes(dir / "pub.der");
  // Stops here if openssl produced nothing, because end() - 65 would otherwise point before the
  // buffer. The encoded public key ends with the uncompressed point, so its last 65 bytes are the
  // ones to compare.
  ASSERT_GE(spki.size(), 65u);
  EXPECT_EQ(Bytes(spki.end() - 65, spki.end()), Bytes(file.begin(), file.begin() + 65));
}

// Generates a new key on each call, so two calls give unrelated keys.
Bytes validKeyBytes() {
  return P256SigningKey::generate().x963Representation();
}

struct InvalidKeyCase {
  const char* name;
  Bytes content;
};

// Each entry spoils one property of an otherwise valid 97-byte key: its length, its point, its
// scalar or the match between the two.
std::vector<InvalidKeyCase> invalidKeyCases() {
  Bytes offCurve = validKeyBytes();
  // Byte 10 lies within x (bytes 1 to 32). With y unchanged, the pair no longer satisfies the
  // curve equation.
  offCurve[10] ^= 0x01;
  Bytes otherScalar = validKeyBytes();
  Bytes foreign = validKeyBytes();
  // Point and scalar are each valid alone here; only comparing the stored point with the one
  // derived from the scalar shows the mismatch.
  std::copy(foreign.begin() + 65, foreign.end(), otherScalar.begin() + 65);
  Bytes zeroScalar = validKeyBytes();
  std::fill(zeroScalar.begin() + 65, zeroScalar.end(), 0);
  Bytes longer = validKeyBytes();
  // The first 97 bytes remain a valid key, so a reader that ignored trailing data would wrongly
  // accept this one.
  longer.push_back(0);
  Bytes publicOnly = validKeyBytes();
  publicOnly.resize(65);
  return {{"empty", {}},
          {"65 bytes", publicOnly},
          {"98 bytes", longer},
          {"point off the curve", offCurve},
          {"scalar of another key", otherScalar},
          {"zero scalar", zeroScalar}};
}

TEST(CryptoIdentityService, InvalidKeyFileIsKeptAsideThenFallbackOrNewKeyTakesItsPlace) {
  for (const auto& c : invalidKeyCases()) {
    // Six contents with and without a fallback key give twelve rounds. Folder, log capture and
    // store are new in each, so the single expected log line belongs to one load.
    for (bool fallbackHasKey : {false, true}) {
      SCOPED_TRACE(std::string(c.name) +
                   (fallbackHasKey ? ", fallback holds a key" : ", fallback empty"));
      ScratchDir dir;
      test::LogCapture log;
      const fs::path keyFile = dir / "com.quellbrook.host.p256.key";
      writeBytes(keyFile, c.content);
      auto store = std::make_shared<MemoryKeyItemStore>();
      std::optional<P256SigningKey> stored;
      if (fallbackHasKey) {
        stored = P256SigningKey::generate();
        store->items[kTag] = stored->x963Representation();
      }
      CryptoIdentityService identity(kTag, dir.path(), store);
      const std::string fingerprint = identity.fingerprint();

      // The old bytes survive under a new name, and the error is logged.
      EXPECT_EQ(readBytes(dir / "com.quellbrook.host.p256.corrupt.key"), c.content);
      EXPECT_EQ(log.starting("Signing key file").size(), 1u);
      const Bytes now = readBytes(keyFile);
      ASSERT_EQ(now.size(), 97u);
      EXPECT_EQ(Bytes(now.begin(), now.begin() + 65), identity.publicKeyData());
      // Only a key planted in the fallback has a fingerprint known beforehand. A generated key can
      // be checked only for agreement between the file and the service.
      if (stored) {
        EXPECT_EQ(fingerprint, CryptoIdentityService::fingerprint(stored->publicKeyX963()));
      }
    }
  }
}

TEST(CryptoIdentityService, ASecondInvalidKeyFileGetsItsOwnAsideName) {
  ScratchDir dir;
  // Occupies the first aside name. The later file must then move to the "-2" name, leaving the
  // earlier bytes as they were.
  test::writeText(dir / "com.quellbrook.host.p256.corrupt.key", "earlier");
  test::writeText(dir / "com.quellbrook.host.p256.key", "later");
  CryptoIdentityService(kTag, dir.path(), std::make_shared<MemoryKeyItemStore>()).fingerprint();
  EXPECT_EQ(test::readText(dir / "com.quellbrook.host.p256.corrupt.key"), "earlier");
  EXPECT_EQ(test::readText(dir / "com.quellbrook.host.p256.corrupt-2.key"), "later");
}

TEST(CryptoIdentityService, UnreadableKeyFileStopsStartUpAndIsNeverReplaced) {
  ScratchDir dir;
  // A directory where the key file belongs cannot be read as a file, even by root.
  fs::create_directories(dir / "com.quellbrook.host.p256.key" / "inside");
  auto store = std::make_shared<MemoryKeyItemStore>();
  // A usable key waits in the fallback, so the empty operation log below shows that a read error
  // ends the load instead of counting as a missing file.
  store->items[kTag] = validKeyBytes();
  CryptoIdentityService identity(kTag, dir.path(), store);
  try {
    identity.fingerprint();
    FAIL() << "expected SigningIdentityError";
  } catch (const SigningIdentityError& e) {
    EXPECT_NE(std::string(e.what()).find("com.quellbrook.host.p256.key"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("cannot read the signing key file"), std::string::npos)
        << e.what();
  }
  // The directory must still be at its original path: an unreadable entry is not set aside the way
  // an invalid key is.
  EXPECT_TRUE(fs::is_directory(dir / "com.quellbrook.host.p256.key" / "inside"));
  EXPECT_TRUE(store->ops.empty());                             // no fallback read, nothing written
  EXPECT_THROW(identity.fingerprint(), SigningIdentityError);  // still failing, no key cached
}

TEST(CryptoIdentityService, FallbackItemIsCopiedIntoAMissingKeyFile) {
  ScratchDir dir;
  auto store = std::make_shared<MemoryKeyItemStore>();
  const Bytes item = validKeyBytes();
  store->items[kTag] = item;
  CryptoIdentityService identity(kTag, dir.path(), store);
  identity.fingerprint();
  EXPECT_EQ(readBytes(dir / "com.quellbrook.host.p256.key"), item);
  // The lookup is the sole store call: once the file is written, the item is neither updated nor
  // removed.
  EXPECT_EQ(store->ops, std::vector<std::string>{"copy com.quellbrook.host.p256"});
}

TEST(CryptoIdentityService, UnwritableFolderPutsTheKeyInTheFallbackAndUpdatesItNextTime) {
  ScratchDir dir;
  // A regular file as a parent component makes creating the folder fail even for root, which
  // permission bits would not do.
  test::writeText(dir / "not-a-folder", "x");
  const fs::path folder = dir / "not-a-folder" / "QuellbrookTool";
  auto store = std::make_shared<MemoryKeyItemStore>();

  CryptoIdentityService first(kTag, folder, store);
  const std::string fingerprint = first.fingerprint();
  // The lookup misses, the new key cannot be written to a file, and so it is added to the
  // fallback.
  EXPECT_EQ(store->ops, (std::vector<std::string>{"copy com.quellbrook.host.p256",
                                                  "add com.quellbrook.host.p256"}));

  // The second service finds the key in the fallback, fails again to write the file and stores the
  // key back. The item already exists, so add() reports a duplicate and update() follows.
  store->ops.clear();
  CryptoIdentityService second(kTag, folder, store);
  EXPECT_EQ(second.fingerprint(), fingerprint);
  EXPECT_EQ(store->ops, (std::vector<std::string>{"copy com.quellbrook.host.p256",
                                                  "add-duplicate com.quellbrook.host.p256",
                                                  "update com.quellbrook.host.p256"}));
}

TEST(CryptoIdentityService, FileFallbackStoreKeepsTheKeyWhenTheKeyFileCannotBeCreated) {
  ScratchDir dir;
  // A dangling link at the key file's path reads as missing, and the key file is never created
  // over it, so the key goes to the file-backed fallback item instead.
  fs::create_symlink(dir / "elsewhere.key", dir / "com.quellbrook.host.p256.key");
  const std::string fingerprint = CryptoIdentityService(kTag, dir.path()).fingerprint();
  // Built over the same folder only to ask which path the item has.
  FileKeyItemStore items(dir.path());
  EXPECT_EQ(items.itemPath(kTag), dir / "com.quellbrook.host.p256.fallback.key");
  EXPECT_EQ(readBytes(dir / "com.quellbrook.host.p256.fallback.key").size(), 97u);
  EXPECT_EQ(modeOf(dir / "com.quellbrook.host.p256.fallback.key"), 0600u);
  // This is the link's target. Had the key been written through the link, the file would exist
  // here.
  EXPECT_FALSE(fs::exists(dir / "elsewhere.key"));
  EXPECT_EQ(CryptoIdentityService(kTag, dir.path()).fingerprint(), fingerprint);

  // With no private folder at all the key serves the run only, and says so.
  test::LogCapture log;
  CryptoIdentityService nowhere(kTag, std::nullopt);
  EXPECT_TRUE(isLowerHex64(nowhere.fingerprint()));
  EXPECT_EQ(log.starting("Signing key could not be stored").size(), 1u);
}

TEST(CryptoIdentityService, ConcurrentFirstUseYieldsOneKey) {
  ScratchDir dir;
  auto store = std::make_shared<MemoryKeyItemStore>();
  CryptoIdentityService shared(kTag, dir.path(), store);
  // Plain pointers for the threads to use; owners keeps the services alive until after the joins.
  std::vector<CryptoIdentityService*> separate;
  std::vector<std::unique_ptr<CryptoIdentityService>> owners;
  for (int i = 0; i < 4; ++i) {
    owners.push_back(std::make_unique<CryptoIdentityService>(kTag, dir.path(), store));
    separate.push_back(owners.back().get());
  }
  // Sized before any thread starts and never resized. Each thread writes only its own element, so
  // the vector needs no lock.
  std::vector<std::string> seen(12);
  std::vector<std::thread> threads;
  // Threads 0 to 7 share one service and threads 8 to 11 use separate ones (thread 9 takes
  // separate[1]). A lock inside a single instance would therefore not be enough to give one key.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back(
        [&, i] { seen[i] = i < 8 ? shared.fingerprint() : separate[i - 8]->fingerprint(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  const Bytes file = readBytes(dir / "com.quellbrook.host.p256.key");
  EXPECT_EQ(CryptoIdentityService::fingerprint(Bytes(file.begin(), file.begin() + 65)), seen[0]);
  // A service that loses the race to create the file must take the winner's key, not put its own
  // in the fallback.
  EXPECT_TRUE(store->items.empty());
}

TEST(CryptoIdentityService, SignaturesVerifyOnlyForTheirDataAndKey) {
  ScratchDir dir;
  CryptoIdentityService identity(kTag, dir.path(), std::make_shared<MemoryKeyItemStore>());
  // A different tag in the same folder means a different key file, and so an independent key.
  CryptoIdentityService other("other", dir.path(), std::make_shared<MemoryKeyItemStore>());
  const Bytes data = {'s', 'i', 'g', 'n', 'e', 'd'};
  const Bytes signature = identity.sign(data);
  const Bytes key = identity.publicKeyData();
  EXPECT_TRUE(CryptoIdentityService::verify(signature, data, key));
  EXPECT_EQ(signature[0], 0x30);  // DER SEQUENCE

  Bytes changed = data;
  changed[0] ^= 1;
  Bytes offCurve = key;
  offCurve[20] ^= 1;
  // The same r and s as two raw 32-byte halves instead of DER.
  Bytes raw;
  // Starts at 2, past the sequence tag and its length, which fits one byte since two integers take
  // at most 2 × (2 + 33) = 70. Each integer is a tag, a length and its bytes.
  for (std::size_t at = 2, i = 0; i < 2; ++i) {
    const std::size_t length = signature[at + 1];
    Bytes part(signature.begin() + at + 2, signature.begin() + at + 2 + length);
    while (part.size() > 32) part.erase(part.begin());
    // DER integers vary in length: one of 33 bytes loses its leading zero above, and one of 31
    // gets a zero in front here, so both halves are exactly 32 bytes.
    raw.insert(raw.end(), 32 - part.size(), 0);
    raw.insert(raw.end(), part.begin(), part.end());
    at += 2 + length;
  }
  struct Case {
    const char* name;
    Bytes signature, data, key;
  } cases[] = {
      {"changed data", signature, changed, key},
      {"another key's signature", other.sign(data), data, key},
      {"key off the curve", signature, data, offCurve},
      {"empty signature", {}, data, key},
      {"raw r||s", raw, data, key},
  };
  // Malformed input has to yield false as well; an exception from verify() would fail the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CryptoIdentityService::verify(c.signature, c.data, c.key));
  }
}

TEST(CryptoIdentityService, FingerprintRule) {
  // The well-known SHA-256 digest of empty input, which pins the algorithm without using a key.
  EXPECT_EQ(CryptoIdentityService::fingerprint(Bytes{}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ScratchDir dir;
  // Eight tags give eight keys. Among 8 × 32 = 256 digest bytes some below 0x10 are almost
  // certain, so a dropped leading zero in the hex text would show.
  for (int i = 0; i < 8; ++i) {
    CryptoIdentityService identity("k" + std::to_string(i), dir.path(),
                                   std::make_shared<MemoryKeyItemStore>());
    EXPECT_TRUE(isLowerHex64(identity.fingerprint()));
    writeBytes(dir / "pub.bin", identity.publicKeyData());
    const std::string expected =
        run("openssl dgst -sha256 -r " + (dir / "pub.bin").string() + " | cut -d' ' -f1");
    EXPECT_EQ(identity.fingerprint() + "\n", expected);
  }
}

TEST(P256SigningKey, GeneratedKeysHaveACompactForm) {
  // Must start as null: BN_hex2bn() then allocates the number itself, and it is freed at the end
  // like the other two.
  BIGNUM* p = nullptr;
  BN_hex2bn(&p, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
  BIGNUM* y = BN_new();
  BIGNUM* rest = BN_new();
  // An unconstrained key would pass about half the time, so 32 in a row would pass by luck with a
  // chance of about 1 in 2^32.
  for (int i = 0; i < 32; ++i) {
    const Bytes point = P256SigningKey::generate().publicKeyX963();
    // y begins at offset 33, after the 0x04 byte and the 32 bytes of x.
    BN_bin2bn(point.data() + 33, 32, y);
    BN_sub(rest, p, y);
    EXPECT_LE(BN_cmp(y, rest), 0);  // y is the smaller of y and p − y
  }
  BN_free(rest);
  BN_free(y);
  BN_free(p);
}

TEST(CryptoIdentityService, DeleteKeyPairEmptiesBothStoresAndTheNextReadMakesANewKey) {
  ScratchDir dir;
  auto store = std::make_shared<MemoryKeyItemStore>();
  // With the key planted here, the first read copies it to the file, so both places hold it when
  // deleteKeyPair() runs.
  store->items[kTag] = validKeyBytes();
  test::writeText(dir / "trusted_peers.json", "[]");
  CryptoIdentityService identity(kTag, dir.path(), store);
  const std::string before = identity.fingerprint();
  identity.deleteKeyPair();
  EXPECT_FALSE(fs::exists(dir / "com.quellbrook.host.p256.key"));
  // An item left in the fallback would bring the old key back on the next read.
  EXPECT_TRUE(store->items.empty());
  EXPECT_TRUE(fs::exists(dir / "trusted_peers.json"));
  EXPECT_NE(identity.fingerprint(), before);
  EXPECT_TRUE(fs::exists(dir / "com.quellbrook.host.p256.key"));
}

}  // namespace
}  // namespace norvane
