/*
 * Checks how two sets of capability flags combine into one negotiated result, and how that result
 * is coded as JSON. The negotiation tests pin worked flag pairs in both argument orders, then show
 * that bits outside the rule have no effect. The last test covers the exact JSON text, which
 * malformed or incomplete objects are refused, and equality and hashing.
 */
#include <gtest/gtest.h>

#include "shared_protocol/signaling/capability_negotiation.h"

namespace norvane {
namespace {

struct Expected {
  VideoCodec codec;
  bool multiDisplay, audio, macClient, hdr10;
};

TEST(CapabilityNegotiator, WorkedResults) {
  struct Case {
    std::int64_t host, client;
    // Empty when the two sides share no codec, as with 62 and 1, which have no bit in common.
    std::optional<Expected> result;
  };
  // Each result follows from the bits both sides have. 127 & 15 is 15, which holds codec bits 1
  // and 2, and HEVC is preferred; 62 & 15 is 14, which lacks bit 1, so H.264 is chosen. 127 & 351
  // is 95, where bits 16 and 64 turn on macClient and hdr10.
  const Case cases[] = {
      {127, 15, Expected{VideoCodec::hevc, true, true, false, false}},
      {62, 15, Expected{VideoCodec::h264, true, true, false, false}},
      {127, 351, Expected{VideoCodec::hevc, true, true, true, true}},
      {63, 2, Expected{VideoCodec::h264, false, false, false, false}},
      {62, 1, std::nullopt},
      {127, 0, std::nullopt},
      {65, 65, Expected{VideoCodec::hevc, false, false, false, true}},
      {66, 66, Expected{VideoCodec::h264, false, false, false, false}},  // HDR10 needs HEVC
      {1, 1 | 4 | 8 | 16,
       Expected{VideoCodec::hevc, false, false, false, false}},  // HEVC without H.264
  };
  for (const auto& c : cases) {
    // Swapping the two sides must not change the result.
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(std::to_string(c.host) + " / " + std::to_string(c.client) +
                   (swapped ? " swapped" : ""));
      const auto got = swapped ? CapabilityNegotiator::negotiate(HostCapabilityFlags{c.client},
                                                                 HostCapabilityFlags{c.host})
                               : CapabilityNegotiator::negotiate(HostCapabilityFlags{c.host},
                                                                 HostCapabilityFlags{c.client});
      // Once presence agrees, a filled got means that c.result is filled too, so both can be
      // dereferenced below.
      ASSERT_EQ(got.has_value(), c.result.has_value());
      if (!got) continue;
      EXPECT_EQ(*got,
                (NegotiatedCapabilities{c.result->codec, c.result->multiDisplay, c.result->audio,
                                        c.result->macClient, c.result->hdr10}));
    }
  }
}

TEST(CapabilityNegotiator, BitsOutsideTheRuleChangeNothing) {
  // The cast is needed because shifting a plain int by 62 is undefined.
  const std::int64_t ignored = 32 | 128 | 256 | 512 | (std::int64_t{1} << 62);
  // Hosts 0 to 127 cover each combination of the low seven bits. Client 127 carries bit 32 as
  // well, so that ignored bit is also tried with both sides setting it.
  for (std::int64_t host = 0; host < 128; ++host) {
    for (std::int64_t client : {0, 1, 2, 15, 31, 65, 127}) {
      EXPECT_EQ(CapabilityNegotiator::negotiate(HostCapabilityFlags{host | ignored},
                                                HostCapabilityFlags{client}),
                CapabilityNegotiator::negotiate(HostCapabilityFlags{host},
                                                HostCapabilityFlags{client | ignored}))
          << host << " " << client;
      EXPECT_EQ(
          CapabilityNegotiator::negotiate(HostCapabilityFlags{host | ignored},
                                          HostCapabilityFlags{client}),
          CapabilityNegotiator::negotiate(HostCapabilityFlags{host}, HostCapabilityFlags{client}));
    }
  }
}

TEST(NegotiatedCapabilities, JsonFormAndTolerantHdrFlag) {
  const NegotiatedCapabilities allFalse{};
  // The compact form keeps the keys in their declared order; the canonical form below sorts them,
  // which moves videoCodec to the end.
  EXPECT_EQ(
      json::encodeCompact(allFalse),
      R"({"videoCodec":"h264","supportsMultiDisplay":false,"supportsAudio":false,"supportsMacClient":false,"supportsHDR10":false})");
  EXPECT_EQ(
      json::encodeCanonical(allFalse),
      R"({"supportsAudio":false,"supportsHDR10":false,"supportsMacClient":false,"supportsMultiDisplay":false,"videoCodec":"h264"})");

  // The closing brace is left off so that the rows can append a supportsHDR10 member.
  const std::string base =
      R"({"videoCodec":"hevc","supportsMultiDisplay":true,"supportsAudio":false,"supportsMacClient":true)";
  struct Case {
    std::string json;
    std::optional<bool> hdr10;  // none: fails
  };
  // Only supportsHDR10 may be missing or null, and then reads as false; a value of the wrong type
  // still fails. The other keys are required, and codec names match by exact case.
  const Case cases[] = {
      {base + "}", false},
      {base + R"(,"supportsHDR10":null})", false},
      {base + R"(,"supportsHDR10":true})", true},
      {base + R"(,"supportsHDR10":"yes"})", std::nullopt},
      {R"({"videoCodec":"HEVC","supportsMultiDisplay":true,"supportsAudio":false,"supportsMacClient":true})",
       std::nullopt},
      {R"({"videoCodec":"av1","supportsMultiDisplay":true,"supportsAudio":false,"supportsMacClient":true})",
       std::nullopt},
      {R"({"videoCodec":"hevc","supportsMultiDisplay":true,"supportsMacClient":true})",
       std::nullopt},
      {R"({"videoCodec":"hevc","supportsMultiDisplay":true,"supportsAudio":null,"supportsMacClient":true})",
       std::nullopt},
      {R"({"videoCodec":1,"supportsMultiDisplay":true,"supportsAudio":false,"supportsMacClient":true})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    if (!c.hdr10) {
      EXPECT_THROW(json::decodeText<NegotiatedCapabilities>(c.json), json::DecodingError);
      continue;
    }
    const auto v = json::decodeText<NegotiatedCapabilities>(c.json);
    EXPECT_EQ(v, (NegotiatedCapabilities{VideoCodec::hevc, true, false, true, *c.hdr10}));
  }
  const NegotiatedCapabilities a{VideoCodec::hevc, true, true, true, true};
  NegotiatedCapabilities b = a;
  // Equal values must hash alike. Unequal hashes are not asserted for the changed copy, since a
  // collision would be legal.
  EXPECT_EQ(hashValue(a), hashValue(b));
  b.supportsHDR10 = false;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace norvane
