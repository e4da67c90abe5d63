/*
 * Pins down the numeric values, names and JSON form of a set of capability flags, and the exact
 * raw strings of a dynamic range enum. The flags are checked as one 64-bit integer that can be
 * viewed as a list of names, rebuilt from such a list, combined by set operations, or coded as a
 * bare JSON number. Names cover only the low nine bits, so going through names drops unnamed bits,
 * while going through JSON keeps them. The tests share only the name table and otherwise run
 * independently.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "shared_models/host_capabilities.h"

namespace norvane {
namespace {

using F = HostCapabilityFlags;
using Names = std::vector<std::string>;

// Listed in bit order, lowest first. The tests index this table by bit position and compare whole
// vectors, so a reordered entry fails even when the same names are present.
const Names kAllNames = {"supportsHEVC",       "supportsH264",      "supportsMultiDisplay",
                         "supportsAudioLater", "supportsMacClient", "supportsVideoFragmentation",
                         "supportsHDR10",      "supportsVideoFEC",  "supportsOpusAudio"};

TEST(HostCapabilityFlags, MembersHaveTheirBits) {
  const F members[] = {F::supportsHEVC,       F::supportsH264,      F::supportsMultiDisplay,
                       F::supportsAudioLater, F::supportsMacClient, F::supportsVideoFragmentation,
                       F::supportsHDR10,      F::supportsVideoFEC,  F::supportsOpusAudio};
  // Doubles on each pass, so the nine members must take 1, 2, 4 and so on up to 256, whose sum is
  // the 511 checked after the loop.
  std::int64_t bit = 1;
  F all;
  for (std::size_t i = 0; i < std::size(members); ++i, bit <<= 1) {
    EXPECT_EQ(members[i].rawValue, bit);
    EXPECT_EQ(members[i].stableNames(), Names{kAllNames[i]});
    all.insert(members[i]);
  }
  EXPECT_EQ(all.rawValue, 511);
  EXPECT_EQ(F::baseline, F::supportsH264);
  EXPECT_EQ(json::encodeCompact(F::baseline), "2");
}

TEST(HostCapabilityFlags, StableNames) {
  struct Case {
    std::int64_t raw;
    Names names;
  };
  // 65 is 1 + 64, hence the first and seventh names. Bits above 256 name nothing: 512 gives an
  // empty list, adding 1024 and bit 62 to 65 changes nothing, and -1, with every bit set, gives
  // just the nine names.
  const Case cases[] = {
      {0, {}},
      {511, kAllNames},
      {512, {}},
      {65, {"supportsHEVC", "supportsHDR10"}},
      {65 | 1024 | (std::int64_t{1} << 62), {"supportsHEVC", "supportsHDR10"}},
      {-1, kAllNames},
      {430,
       {"supportsH264", "supportsMultiDisplay", "supportsAudioLater", "supportsVideoFragmentation",
        "supportsVideoFEC", "supportsOpusAudio"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(F{c.raw}.stableNames(), c.names);
    // Rebuilding from the names keeps exactly the named bits.
    EXPECT_EQ(F::fromStableNames(c.names).rawValue, c.raw & 511);
  }
}

TEST(HostCapabilityFlags, FromStableNamesIsExactAndForgiving) {
  struct Case {
    Names names;
    std::int64_t raw;
  };
  // Order and duplicates don't matter and unknown names are skipped, so the first non-empty list
  // still gives 64 + 1 = 65. Matching is by exact text: a change of case or a single blank makes a
  // name unknown.
  const Case cases[] = {
      {{}, 0},
      {{"supportsHDR10", "supportsHEVC", "supportsHEVC", "supportsTeleport"}, 65},
      {{"supportshevc"}, 0},
      {{"SupportsHEVC"}, 0},
      {{" supportsHEVC"}, 0},
      {{"supportsHEVC "}, 0},
      {{""}, 0},
      {kAllNames, 511},
  };
  for (const auto& c : cases) EXPECT_EQ(F::fromStableNames(c.names).rawValue, c.raw);
}

TEST(HostCapabilityFlags, CurrentClientMasks) {
  // The base mask 430 is 2 + 4 + 8 + 32 + 128 + 256. The first argument adds 16, giving 446; the
  // second adds 1 + 64, giving 495; both together give 511.
  EXPECT_EQ(F::currentClient(false, false).rawValue, 430);
  EXPECT_EQ(F::currentClient(false, true).rawValue, 495);
  EXPECT_EQ(F::currentClient(true, false).rawValue, 446);
  EXPECT_EQ(F::currentClient(true, true).rawValue, 511);
  // No hardware HEVC decoder is assumed on this platform.
  EXPECT_EQ(F::currentClient(false), F::currentClient(false, false));
  EXPECT_EQ(F::currentClient(true), F::currentClient(true, false));
}

TEST(HostCapabilityFlags, SetOperationsAreBitwise) {
  F f = F::supportsHEVC | F::supportsH264;
  EXPECT_TRUE(f.contains(F::supportsH264));
  EXPECT_FALSE(f.contains(F::supportsH264 | F::supportsHDR10));
  EXPECT_TRUE(F::supportsH264.isSubset(f));
  EXPECT_TRUE(f.isSuperset(F::supportsHEVC));
  EXPECT_TRUE(f.isDisjoint(F::supportsOpusAudio));
  EXPECT_EQ((f ^ F::supportsHEVC), F::supportsH264);
  EXPECT_EQ(f.subtracting(F::supportsHEVC | F::supportsHDR10), F::supportsH264);
  EXPECT_EQ((f & F::supportsHEVC), F::supportsHEVC);
  EXPECT_TRUE(F{}.isEmpty());
  // These calls change f, so their order matters. Starting from 3, removing 65 returns the overlap
  // 1 and leaves 2; removing 64 finds no overlap and returns nullopt; updating with 66 returns the
  // 2 already present and leaves 66.
  EXPECT_EQ(f.remove(F::supportsHEVC | F::supportsHDR10), F::supportsHEVC);
  EXPECT_EQ(f.remove(F::supportsHDR10), std::nullopt);
  EXPECT_EQ(f.update(F::supportsH264 | F::supportsHDR10), F::supportsH264);
  EXPECT_EQ(f.rawValue, 66);
}

TEST(HostCapabilityFlags, JsonKeepsUnnamedBitsAndRejectsNonIntegers) {
  const F f = json::decodeText<F>("1024");
  EXPECT_TRUE(f.stableNames().empty());
  EXPECT_EQ(json::encodeCompact(f), "1024");
  EXPECT_EQ(json::encodeCompact(json::decodeText<F>("-9223372036854775808")),
            "-9223372036854775808");
  // The last number is one above the largest signed 64-bit value, so it must be refused rather
  // than wrapped. The smallest value, decoded just above, is still in range.
  for (const char* bad : {"1.5", "\"2\"", "true", "null", "9223372036854775808", "[2]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(json::decodeText<F>(bad), json::DecodingError);
  }
  // F{3} and the union 1 | 2 hold the same raw value, so they must hash and compare alike and take
  // one slot, leaving two entries.
  std::unordered_set<F, ValueHash> set{F{3}, F::supportsHEVC | F::supportsH264, F{1024}};
  EXPECT_EQ(set.size(), 2u);
}

TEST(StreamDynamicRange, RawValuesAreExact) {
  EXPECT_EQ(enumFromRawValue<StreamDynamicRange>("sdr"), StreamDynamicRange::sdr);
  EXPECT_EQ(enumFromRawValue<StreamDynamicRange>("hdr10"), StreamDynamicRange::hdr10);
  EXPECT_EQ(rawValue(StreamDynamicRange::hdr10), "hdr10");
  for (const char* bad : {"SDR", "HDR10", "hdr", " sdr", ""}) {
    EXPECT_EQ(enumFromRawValue<StreamDynamicRange>(bad), std::nullopt);
    EXPECT_THROW(json::decodeText<StreamDynamicRange>("\"" + std::string(bad) + "\""),
                 json::DecodingError);
  }
  EXPECT_EQ(json::encodeCompact(StreamDynamicRange::hdr10), "\"hdr10\"");
  EXPECT_EQ(json::decodeText<StreamDynamicRange>("\"sdr\""), StreamDynamicRange::sdr);
}

}  // namespace
}  // namespace norvane
