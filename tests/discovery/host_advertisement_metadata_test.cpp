/*
 * Checks how a host's description is turned into a DNS-SD TXT record and back, and how it looks as
 * JSON. The path under test runs from the metadata through txtRecord() to a key and value map,
 * through encodeTXTRecord to length-prefixed bytes, then back through parseTXTRecord and
 * fromTXTRecord. Most metadata tests start from fullRecord, with its optional fields set, or from
 * minimalMap, a short map the reader accepts, and change a few entries. Malformed values are
 * expected to raise an error naming their key. The tests share only constants and helpers that
 * return fresh values, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "discovery/bonjour_txt_record.h"
#include "discovery/host_advertisement_metadata.h"
#include "discovery/lan_discovery_models.h"

namespace norvane {
namespace {

using TXTRecord = HostAdvertisementMetadata::TXTRecord;
using Error = HostAdvertisementMetadataError;

// Copies the bytes as they are, with no check of the encoding, so the tests can also build values
// that are not UTF-8, such as "Caf\xE9".
Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The optional is dereferenced during static initialization, so the text has to stay a valid UUID.
const Uuid kHostID = *Uuid::fromString("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B");
const std::string kFingerprint = "4701004d2a5965cef8505de292fc1068fb43d9ef7626d654a03ed42ce095e6c0";

// One wake flag is true and the other false, which covers both written forms, and the display name
// holds a two-byte character so that UTF-8 travels through each format. Changing a value here
// means changing the literal expectations in the tests below.
HostAdvertisementMetadata fullRecord() {
  HostAdvertisementMetadata m;
  m.protocolVersion = 1;
  m.hostID = kHostID;
  m.displayName = "Studio Mäc";
  m.appVersion = "2.4.1";
  m.signalingPort = 9471;
  m.capabilities = HostCapabilityFlags::supportsHEVC | HostCapabilityFlags::supportsH264 |
                   HostCapabilityFlags::supportsMultiDisplay |
                   HostCapabilityFlags::supportsMacClient;
  m.supportedCodecs = {"hevc", "h264"};
  m.availability = HostAvailabilityState::busy;
  m.publicKeyFingerprint = kFingerprint;
  m.secureTLSPort = 9473;
  m.macAddress = "a4:83:e7:12:34:56";
  m.wakeSupported = true;
  m.magicWakeCapable = false;
  m.tailscaleHostname = "studio.tail1234.ts.net";
  m.tailscaleIP = "100.101.102.103";
  return m;
}

TXTRecord minimalMap() {
  return {{"pv", text("1")},        {"hostID", text("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B")},
          {"name", text("Studio")}, {"app", text("2.4.1")},
          {"port", text("9471")},   {"caps", text("supportsH264")}};
}

TEST(HostAdvertisementMetadata, WritesEveryKeyAsText) {
  // Numbers are written as decimal text, flags as "1" or "0", and lists as names joined by commas.
  // The whole map is compared, so an extra key fails the test just as a missing one does.
  const TXTRecord expected = {
      {"pv", text("1")},
      {"hostID", text("6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B")},
      {"name", text("Studio Mäc")},
      {"app", text("2.4.1")},
      {"port", text("9471")},
      {"caps", text("supportsHEVC,supportsH264,supportsMultiDisplay,supportsMacClient")},
      {"codecs", text("hevc,h264")},
      {"availability", text("busy")},
      {"fp", text(kFingerprint)},
      {"stlsp", text("9473")},
      {"mac", text("a4:83:e7:12:34:56")},
      {"wake", text("1")},
      {"mwc", text("0")},
      {"tsName", text("studio.tail1234.ts.net")},
      {"tsIP", text("100.101.102.103")},
  };
  EXPECT_EQ(fullRecord().txtRecord(), expected);
}

TEST(HostAdvertisementMetadata, WriterOmitsAbsentAndSomeEmptyValues) {
  // Emptiness is treated in two ways: an empty fingerprint, Tailscale name or Tailscale address
  // drops its key, while empty capabilities, codecs and MAC address keep theirs with a value of no
  // bytes.
  HostAdvertisementMetadata m = fullRecord();
  m.capabilities = {};
  m.supportedCodecs = {};
  m.publicKeyFingerprint = "";
  m.tailscaleHostname = "";
  m.tailscaleIP = "";
  m.macAddress = "";
  m.secureTLSPort.reset();
  m.wakeSupported.reset();
  m.magicWakeCapable.reset();
  const TXTRecord txt = m.txtRecord();
  for (const char* key : {"fp", "tsName", "tsIP", "stlsp", "wake", "mwc"})
    EXPECT_FALSE(txt.contains(key)) << key;
  EXPECT_EQ(txt.at("caps"), Bytes{});
  EXPECT_EQ(txt.at("codecs"), Bytes{});
  EXPECT_EQ(txt.at("mac"), Bytes{});
  // The full record writes 15 keys; the six checked above are gone, which leaves 9.
  EXPECT_EQ(txt.size(), 9u);
}

TEST(HostAdvertisementMetadata, MinimalMapTakesDefaults) {
  const auto m = HostAdvertisementMetadata::fromTXTRecord(minimalMap());
  EXPECT_EQ(m.protocolVersion, 1);
  EXPECT_EQ(m.hostID, kHostID);
  EXPECT_EQ(m.displayName, "Studio");
  EXPECT_EQ(m.signalingPort, 9471);
  EXPECT_EQ(m.capabilities, HostCapabilityFlags::supportsH264);
  // The map has no "codecs" key, yet the list is not empty: the reader supplies h264.
  EXPECT_EQ(m.supportedCodecs, std::vector<std::string>{"h264"});
  EXPECT_EQ(m.availability, HostAvailabilityState::available);
  // These are optionals, so the test is for presence. An optional flag holding false would fail
  // here too, which keeps "not stated" apart from "stated as no".
  EXPECT_FALSE(m.publicKeyFingerprint || m.secureTLSPort || m.macAddress || m.wakeSupported ||
               m.magicWakeCapable || m.tailscaleHostname || m.tailscaleIP);
}

// One change to the minimal map and what reading it gives: an error, or a check of the record.
struct ReadCase {
  std::string label;
  std::function<void(TXTRecord&)> change;
  std::optional<Error> error;
  // Must be set whenever error is empty: the loop then calls it without testing it, and an empty
  // std::function throws std::bad_function_call.
  std::function<void(const HostAdvertisementMetadata&)> check = {};
};

TEST(HostAdvertisementMetadata, ReaderRulesTable) {
  // The value is copied into the returned closure, which runs later, after the string_view
  // argument may be gone.
  auto set = [](std::string key, std::string_view value) {
    return [key, v = text(value)](TXTRecord& m) { m[key] = v; };
  };
  auto erase = [](std::vector<std::string> keys) {
    return [keys](TXTRecord& m) {
      for (const auto& k : keys) m.erase(k);
    };
  };
  // The first two cases fix the order of the checks: with "pv" and "hostID" both missing, "pv" is
  // reported, and a bad "stlsp" is reported ahead of a bad UUID. Ports accept 0 to 65535 with an
  // optional plus sign, but no spaces. For flags, "1" and "true" in the tested spellings mean
  // true, other text such as "yes" or "0" means false, and an empty value is an error.
  const std::vector<ReadCase> cases = {
      {"pv and hostID missing", erase({"pv", "hostID"}), Error::missingKey("pv")},
      {"UUID checked after stlsp",
       [](TXTRecord& m) {
         m["hostID"] = text("not-a-uuid");
         m["stlsp"] = text("x");
       },
       Error::invalidValue("stlsp")},
      {"bad UUID", set("hostID", "6F1C2B3A4D5E4F608A7B9C0D1E2F3A4B"),
       Error::invalidValue("hostID")},
      {"port 65536", set("port", "65536"), Error::invalidValue("port")},
      {"port -1", set("port", "-1"), Error::invalidValue("port")},
      {"port trailing space", set("port", "80 "), Error::invalidValue("port")},
      {"port empty", set("port", ""), Error::invalidValue("port")},
      {"port sign only", set("port", "+"), Error::invalidValue("port")},
      {"port 0", set("port", "0"), std::nullopt, [](auto& m) { EXPECT_EQ(m.signalingPort, 0); }},
      {"port leading plus", set("port", "+80"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.signalingPort, 80); }},
      {"stlsp 65535", set("stlsp", "65535"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.secureTLSPort, 65535); }},
      {"pv decimal point", set("pv", "1.0"), Error::invalidValue("pv")},
      {"pv negative", set("pv", "-7"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.protocolVersion, -7); }},
      {"pv int64 min", set("pv", "-9223372036854775808"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.protocolVersion, std::numeric_limits<std::int64_t>::min()); }},
      {"pv past int64", set("pv", "9223372036854775808"), Error::invalidValue("pv")},
      {"wake TRUE", set("wake", "TRUE"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.wakeSupported, true); }},
      {"wake True", set("wake", "True"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.wakeSupported, true); }},
      {"mwc 1", set("mwc", "1"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.magicWakeCapable, true); }},
      {"wake yes", set("wake", "yes"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.wakeSupported, false); }},
      {"wake 0", set("wake", "0"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.wakeSupported, false); }},
      {"wake empty", set("wake", ""), Error::invalidValue("wake")},
      {"availability capital", set("availability", "Busy"), Error::invalidValue("availability")},
      {"availability busy", set("availability", "busy"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.availability, HostAvailabilityState::busy); }},
      {"caps with empty piece and unknown name",
       set("caps", "supportsH264,,supportsHEVC,supportsTeleport"), std::nullopt,
       [](auto& m) {
         // Of the four pieces, the empty one and the unknown name are skipped without an error, so
         // a host announcing a capability this reader does not know can still be read.
         EXPECT_EQ(m.capabilities,
                   HostCapabilityFlags::supportsH264 | HostCapabilityFlags::supportsHEVC);
       }},
      {"caps empty", set("caps", ""), Error::invalidValue("caps")},
      {"codecs empty piece", set("codecs", "hevc,,h264"), std::nullopt,
       [](auto& m) {
         // Splitting gives "hevc", an empty piece and "h264"; the empty one is dropped instead of
         // becoming a codec without a name.
         EXPECT_EQ(m.supportedCodecs, (std::vector<std::string>{"hevc", "h264"}));
       }},
      {"codecs empty", set("codecs", ""), Error::invalidValue("codecs")},
      {"mac empty", set("mac", ""), Error::invalidValue("mac")},
      {"name invalid UTF-8", set("name", "Stu\xC3\x28"), Error::invalidValue("name")},
      {"name surrogate", set("name", "\xED\xA0\x80"), Error::invalidValue("name")},
      {"name untrimmed", set("name", " Studio "), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.displayName, " Studio "); }},
      {"name spelled Name", [](TXTRecord& m) { m["Name"] = m.at("name"), m.erase("name"); },
       Error::missingKey("name")},
      {"app missing", erase({"app"}), Error::missingKey("app")},
      {"hostID lower case", set("hostID", "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.hostID, kHostID); }},
      {"unknown keys ignored", set("future", "\xFF"), std::nullopt,
       [](auto& m) { EXPECT_EQ(m.displayName, "Studio"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case changes a fresh copy, so one case's edits cannot affect the next.
    TXTRecord map = minimalMap();
    c.change(map);
    if (c.error) {
      try {
        HostAdvertisementMetadata::fromTXTRecord(map);
        // Reached only when the reader returned normally; an exception of another type leaves the
        // loop and fails the whole test.
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e, *c.error) << e.what();
      }
    } else {
      c.check(HostAdvertisementMetadata::fromTXTRecord(map));
    }
  }
}

TEST(HostAdvertisementMetadata, RoundTripAndItsExceptions) {
  const HostAdvertisementMetadata full = fullRecord();
  EXPECT_EQ(HostAdvertisementMetadata::fromTXTRecord(full.txtRecord()), full);

  HostAdvertisementMetadata emptied = full;
  emptied.publicKeyFingerprint = "";
  emptied.tailscaleHostname = "";
  emptied.tailscaleIP = "";
  // The writer leaves these three keys out when empty, so they come back as absent optionals, and
  // the record read differs from the one written.
  const auto back = HostAdvertisementMetadata::fromTXTRecord(emptied.txtRecord());
  EXPECT_FALSE(back.publicKeyFingerprint || back.tailscaleHostname || back.tailscaleIP);

  HostAdvertisementMetadata comma = full;
  // Commas separate the list and are not escaped: the text becomes "hevc,main10,h264", which reads
  // back as three codecs instead of two.
  comma.supportedCodecs = {"hevc,main10", "h264"};
  EXPECT_EQ(HostAdvertisementMetadata::fromTXTRecord(comma.txtRecord()).supportedCodecs,
            (std::vector<std::string>{"hevc", "main10", "h264"}));

  // The writer and reader go through the DNS-SD record form as the advertiser and browser do.
  const Bytes wire = encodeTXTRecord(full.txtRecord());
  EXPECT_EQ(HostAdvertisementMetadata::fromTXTRecord(
                parseTXTRecord(static_cast<std::uint16_t>(wire.size()), wire.data())),
            full);
}

TEST(HostAdvertisementMetadata, JsonUsesFieldNames) {
  HostAdvertisementMetadata m = fullRecord();
  m.tailscaleIP.reset();
  m.wakeSupported.reset();
  // The exact text is compared, so the field order counts as well. The two fields reset above are
  // left out, not written as null. The capabilities are one number, the sum of their bits: four
  // flags give 23 = 1 + 2 + 4 + 16.
  EXPECT_EQ(
      json::encodeCompact(m),
      R"({"protocolVersion":1,"hostID":"6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B","displayName":"Studio Mäc",)"
      R"("appVersion":"2.4.1","signalingPort":9471,"capabilities":23,"supportedCodecs":["hevc","h264"],)"
      R"("availability":"busy","publicKeyFingerprint":")" +
          kFingerprint +
          R"(","secureTLSPort":9473,"macAddress":"a4:83:e7:12:34:56","magicWakeCapable":false,)"
          R"("tailscaleHostname":"studio.tail1234.ts.net"})");
  EXPECT_EQ(json::decodeText<HostAdvertisementMetadata>(json::encodeCompact(m)), m);

  // The half second is exact in binary floating point, so the time survives the trip through text
  // unchanged and the equality below can hold.
  const ResolvedHostEndpoint endpoint{"192.0.2.1", 9471, m, Date{700000000.5}, std::nullopt};
  const std::string encoded = json::encodeCompact(endpoint);
  EXPECT_TRUE(encoded.starts_with(
      R"({"hostname":"192.0.2.1","port":9471,"metadata":{"protocolVersion":1,)"));
  // The object closes right after resolvedAt, which shows that the last field, given as nullopt,
  // is left out.
  EXPECT_TRUE(encoded.ends_with(R"(},"resolvedAt":700000000.5})"));
  EXPECT_EQ(json::decodeText<ResolvedHostEndpoint>(encoded), endpoint);
  // The endpoint is identified by the host's own ID from the metadata, not by its address and
  // port.
  EXPECT_EQ(endpoint.id(), kHostID);
  EXPECT_EQ(LANDiscoveryConstants::serviceType, "_orlendo._tcp.");
  EXPECT_EQ(LANDiscoveryConstants::defaultDomain, "local.");
}

// Shows an encoded record as readable text, one pair of brackets for each item. It expects
// well-formed input, as it does not compare an item's length with the bytes that remain.
std::string itemsOf(const Bytes& wire) {
  std::string out;
  // Each item is a length byte followed by that many bytes, so the next one starts 1 + length
  // further on. For 3 "a=1" 4 "mac=", the positions are 0, 4 and then 9, the end, and the result
  // is "[a=1][mac=]".
  for (std::size_t at = 0; at < wire.size(); at += 1 + wire[at]) {
    out += "[" +
           std::string(wire.begin() + static_cast<long>(at) + 1,
                       wire.begin() + static_cast<long>(at) + 1 + wire[at]) +
           "]";
  }
  return out;
}

TEST(BonjourTXTRecord, EncodesItemsWithLengthBytes) {
  // An empty map gives no bytes at all, not a single item of length zero.
  EXPECT_EQ(encodeTXTRecord({}), Bytes{});
  const Bytes wire = encodeTXTRecord({{"a", text("1")}, {"mac", Bytes{}}});
  // The length byte counts the key, the equals sign and the value, but not itself. An empty value
  // keeps its equals sign, so "mac=" has length 4.
  EXPECT_EQ(wire, (Bytes{3, 'a', '=', '1', 4, 'm', 'a', 'c', '='}));
  EXPECT_NE(itemsOf(encodeTXTRecord(fullRecord().txtRecord())).find("[name=Studio Mäc]"),
            std::string::npos);
  // Keys the DNS-SD builder refuses leave their pair out.
  EXPECT_EQ(itemsOf(encodeTXTRecord(
                {{"", text("x")}, {"a=b", text("x")}, {"k\x01", text("x")}, {"ok", text("y")}})),
            "[ok=y]");
}

// A bad value fails the whole record, unlike a bad key, which only loses its own pair. The good
// "a" pair in the same map does not save it.
TEST(BonjourTXTRecord, ValuesThatAreNotUTF8AreRefusedNotPublished) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"Latin-1 text", text("Caf\xE9")},
      {"surrogate", text("a\xED\xA0\x80")},
      {"sequence cut at the end", text("ab\xC3")},
      {"stray continuation byte", Bytes{0x80}},
  };
  for (const auto& [label, value] : cases) {
    SCOPED_TRACE(label);
    try {
      const Bytes wire = encodeTXTRecord({{"a", text("1")}, {"name", value}});
      ADD_FAILURE() << "written: " << itemsOf(wire);
    } catch (const json::EncodingError& e) {
      // The error's path is the key of the offending value, so the caller can tell which entry was
      // refused.
      EXPECT_EQ(e.codingPath(), "name");
    }
  }
  HostAdvertisementMetadata m = fullRecord();
  m.displayName = "Caf\xE9";
  EXPECT_THROW(encodeTXTRecord(m.txtRecord()), json::EncodingError);
}

// An item's length must fit in one byte, so key, equals sign and value share 255 bytes. The value
// gets what the key leaves: 255 - 4 - 1 = 250 for "name" and 255 - 12 - 1 = 242 for
// "availability".
TEST(BonjourTXTRecord, LongValuesAreCutToFitTheirItem) {
  struct Case {
    std::string key;
    std::string value;
    std::size_t expectedValueBytes;
  };
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::string twoByte, odd = "a";
  for (int i = 0; i < 150; ++i) twoByte += e;
  // The leading "a" moves each two-byte character to an odd offset, so a cut at 250 bytes would
  // split one; the encoder has to step back to 249.
  for (int i = 0; i < 149; ++i) odd += e;
  const std::vector<Case> cases = {
      {"name", std::string(300, 'x'), 250},  // 4 + "=" + 250 = 255
      {"name", std::string(250, 'x'), 250},  // fits exactly
      {"name", std::string(249, 'x'), 249},
      {"name", twoByte, 250},  // 125 characters
      {"name", odd, 249},      // "a" + 124 characters: never half of one
      {"availability", std::string(300, 'x'), 242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.value.size()));
    const Bytes wire = encodeTXTRecord({{c.key, text(c.value)}});
    ASSERT_FALSE(wire.empty());
    EXPECT_LE(wire[0], 255);
    // One length byte, the key, the equals sign and the value: for a full "name" item, 1 + 4 + 1 +
    // 250 = 256 bytes.
    EXPECT_EQ(wire.size(), 1 + c.key.size() + 1 + c.expectedValueBytes);
    const auto back = parseTXTRecord(static_cast<std::uint16_t>(wire.size()), wire.data());
    // The parsed map is kept in a local because this reference points into it.
    const Bytes& value = back.at(c.key);
    EXPECT_EQ(std::string(value.begin(), value.end()), c.value.substr(0, c.expectedValueBytes));
  }
  // A display name too long for its item still reads back: cut, but present and valid.
  HostAdvertisementMetadata m = fullRecord();
  m.displayName = twoByte + twoByte;
  const Bytes wire = encodeTXTRecord(m.txtRecord());
  const auto read = HostAdvertisementMetadata::fromTXTRecord(
      parseTXTRecord(static_cast<std::uint16_t>(wire.size()), wire.data()));
  // The 600-byte name is cut to 250 bytes, which is 125 whole characters, so the reader's UTF-8
  // check accepts it.
  EXPECT_EQ(read.displayName, twoByte.substr(0, 250));
}

TEST(BonjourTXTRecord, ParsesReceivedData) {
  struct Case {
    std::string label;
    Bytes wire;
    TXTRecord expected;
  };
  // A bare key reads the same as a key with an empty value, and only the first equals sign splits
  // an item. An item longer than the remaining bytes discards the whole result, including the good
  // "a=1" before it. In the NUL case the key is cut at its zero byte, but the value still comes
  // from after the equals sign.
  const std::vector<Case> cases = {
      {"bare key and empty value",
       Bytes{4, 'w', 'a', 'k', 'e', 4, 'm', 'a', 'c', '='},
       {{"wake", Bytes{}}, {"mac", Bytes{}}}},
      {"later key wins", Bytes{3, 'a', '=', '1', 3, 'a', '=', '2'}, {{"a", text("2")}}},
      {"value keeps equals signs", Bytes{5, 'k', '=', 'a', '=', 'b'}, {{"k", text("a=b")}}},
      {"empty item", Bytes{0, 3, 'a', '=', '1'}, {{"", Bytes{}}, {"a", text("1")}}},
      {"item runs past the end", Bytes{3, 'a', '=', '1', 9, 'b'}, {}},
      {"key up to NUL", Bytes{5, 'a', 0, 'b', '=', '1'}, {{"a", text("1")}}},
      {"invalid key bytes replaced",
       Bytes{4, 0xFF, 'k', '=', '1'},
       {{"\xEF\xBF\xBD"
         "k",
         text("1")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseTXTRecord(static_cast<std::uint16_t>(c.wire.size()), c.wire.data()), c.expected);
  }
  // A zero length or a null pointer is enough on its own to give an empty map; with both length 4
  // and no data, nothing may be read.
  EXPECT_TRUE(parseTXTRecord(0, nullptr).empty());
  const Bytes one{3, 'a', '=', '1'};
  EXPECT_TRUE(parseTXTRecord(0, one.data()).empty());
  EXPECT_TRUE(parseTXTRecord(4, nullptr).empty());
}

}  // namespace
}  // namespace norvane
