/*
 * Checks the session value types: their enum names and display texts, their JSON form, and the
 * policy that turns a preferred preset, a low-power flag and a thermal state into a streaming
 * profile. Records are encoded, decoded and compared, with absent optionals left out of the text.
 * Failure cases tie each kind of bad input to the error kind it raises. The policy is checked row
 * by row and then over every combination of its inputs, where the profiles also go through JSON
 * and back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "shared_models/session_feature_models.h"
#include "shared_models/session_models.h"

namespace norvane {
namespace {

// Runs an enum through the plain lookup and through JSON in both directions, then tries near
// misses that must be refused. It covers the pairs it is given and cannot notice a case left out
// of the list.
template <class E>
void expectRawValues(std::initializer_list<std::pair<E, const char*>> cases) {
  for (const auto& [value, raw] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(rawValue(value), raw);
    EXPECT_EQ(enumFromRawValue<E>(raw), value);
    EXPECT_EQ(json::encodeCompact(value), "\"" + std::string(raw) + "\"");
    EXPECT_EQ(json::decodeText<E>("\"" + std::string(raw) + "\""), value);
    // The name must be non-empty and start with a lower-case letter. Otherwise the capitalised
    // copy would equal the original and the rejections below would fail.
    std::string capitalised = raw;
    // toupper is undefined for negative values other than EOF, and plain char may be signed, hence
    // the conversion to unsigned char first.
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    EXPECT_EQ(enumFromRawValue<E>(capitalised), std::nullopt);
    // Surrounding space is not trimmed, so a padded name matches nothing.
    EXPECT_EQ(enumFromRawValue<E>(" " + std::string(raw)), std::nullopt);
    EXPECT_THROW(json::decodeText<E>("\"" + capitalised + "\""), json::DecodingError);
  }
}

TEST(SessionEnums, RawValuesAreCaseNamesExactly) {
  using Q = StreamQualityPreset;
  expectRawValues<Q>({{Q::performance, "performance"},
                      {Q::balanced, "balanced"},
                      {Q::quality, "quality"},
                      {Q::ultra, "ultra"}});
  using C = ConnectionState;
  expectRawValues<C>({{C::idle, "idle"},
                      {C::discovering, "discovering"},
                      {C::signaling, "signaling"},
                      {C::connecting, "connecting"},
                      {C::connected, "connected"},
                      {C::reconnecting, "reconnecting"},
                      {C::disconnected, "disconnected"},
                      {C::failed, "failed"}});
  using K = PermissionKind;
  expectRawValues<K>({{K::screenRecording, "screenRecording"},
                      {K::accessibility, "accessibility"},
                      {K::localNetwork, "localNetwork"},
                      {K::microphone, "microphone"}});
  using A = PermissionAuthorizationState;
  expectRawValues<A>({{A::unknown, "unknown"},
                      {A::notDetermined, "notDetermined"},
                      {A::denied, "denied"},
                      {A::granted, "granted"},
                      {A::restricted, "restricted"}});
  using N = NetworkQuality;
  expectRawValues<N>({{N::excellent, "excellent"},
                      {N::good, "good"},
                      {N::fair, "fair"},
                      {N::poor, "poor"},
                      {N::reconnecting, "reconnecting"}});
  using L = HostLockState;
  expectRawValues<L>({{L::unlockedActiveSession, "unlockedActiveSession"},
                      {L::lockedOrLoginWindow, "lockedOrLoginWindow"}});
  using S = SessionControlMode;
  expectRawValues<S>({{S::fullControl, "fullControl"}, {S::viewOnly, "viewOnly"}});
  using T = AppThermalState;
  expectRawValues<T>({{T::nominal, "nominal"},
                      {T::fair, "fair"},
                      {T::serious, "serious"},
                      {T::critical, "critical"}});
  using R = SessionPerformanceThrottleReason;
  expectRawValues<R>({{R::none, "none"},
                      {R::lowPower, "lowPower"},
                      {R::thermalFair, "thermalFair"},
                      {R::thermalSerious, "thermalSerious"},
                      {R::thermalCritical, "thermalCritical"}});

  // The spelling with a double l differs from the accepted one by a single letter and is still
  // refused. A bare number is refused as well, so a state cannot be sent by its position.
  EXPECT_THROW(json::decodeText<ConnectionState>(R"("signalling")"), json::DecodingError);
  EXPECT_THROW(json::decodeText<ConnectionState>("3"), json::DecodingError);
}

TEST(SessionEnums, AllCasesInDeclarationOrder) {
  using Q = StreamQualityPreset;
  // The order carries meaning beyond the listing: the policy sweep at the end compares presets as
  // integers and needs them declared from lowest to highest.
  EXPECT_EQ(allCases<Q>(), (std::vector<Q>{Q::performance, Q::balanced, Q::quality, Q::ultra}));
  using K = PermissionKind;
  EXPECT_EQ(allCases<K>(),
            (std::vector<K>{K::screenRecording, K::accessibility, K::localNetwork, K::microphone}));
  using S = SessionControlMode;
  EXPECT_EQ(allCases<S>(), (std::vector<S>{S::fullControl, S::viewOnly}));
  using T = AppThermalState;
  EXPECT_EQ(allCases<T>(), (std::vector<T>{T::nominal, T::fair, T::serious, T::critical}));
  using N = NetworkQuality;
  EXPECT_EQ(allCases<N>(),
            (std::vector<N>{N::excellent, N::good, N::fair, N::poor, N::reconnecting}));
}

TEST(SessionFeatureTexts, TitlesLabelsAndBlocking) {
  // blocksRemoteInput is overloaded for the host's lock state and for the session's control mode,
  // and each enum has one value that blocks.
  EXPECT_FALSE(blocksRemoteInput(HostLockState::unlockedActiveSession));
  EXPECT_TRUE(blocksRemoteInput(HostLockState::lockedOrLoginWindow));
  EXPECT_FALSE(blocksRemoteInput(SessionControlMode::fullControl));
  EXPECT_TRUE(blocksRemoteInput(SessionControlMode::viewOnly));
  EXPECT_EQ(statusLabel(HostLockState::unlockedActiveSession), "Unlocked");
  EXPECT_EQ(statusLabel(HostLockState::lockedOrLoginWindow), "Locked");
  EXPECT_EQ(title(SessionControlMode::fullControl), "Full Control");
  EXPECT_EQ(title(SessionControlMode::viewOnly), "View Only");
  EXPECT_EQ(title(AppThermalState::nominal), "Nominal");
  EXPECT_EQ(title(AppThermalState::fair), "Fair");
  EXPECT_EQ(title(AppThermalState::serious), "Serious");
  EXPECT_EQ(title(AppThermalState::critical), "Critical");
  using R = SessionPerformanceThrottleReason;
  EXPECT_EQ(title(R::none), "None");
  EXPECT_EQ(title(R::lowPower), "Low Power Mode");
  // The mildest thermal reason has no severity word in its label, while the two stronger ones do.
  EXPECT_EQ(title(R::thermalFair), "Thermal Pressure");
  EXPECT_EQ(title(R::thermalSerious), "Serious Thermal Pressure");
  EXPECT_EQ(title(R::thermalCritical), "Critical Thermal Pressure");
  using N = NetworkQuality;
  EXPECT_EQ(summaryText(N::excellent), "Excellent");
  EXPECT_EQ(summaryText(N::good), "Good");
  EXPECT_EQ(summaryText(N::fair), "Fair");
  EXPECT_EQ(summaryText(N::poor), "Poor");
  EXPECT_EQ(summaryText(N::reconnecting), "Reconnecting");
}

TEST(SessionRecords, AbsentOptionalsAreLeftOutAndRoundTrip) {
  const Uuid id = *Uuid::fromString("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  // Filled by position. Each nullopt marks a field whose key must be missing from the text, not
  // written as null.
  SessionState s{id,           id,
                 std::nullopt, ConnectionState::signaling,
                 std::nullopt, StreamQualityPreset::ultra,
                 std::nullopt, std::nullopt};
  // Comparing the whole text fixes the key order and the lack of spaces as well as the values.
  const std::string bare = json::encodeCompact(s);
  EXPECT_EQ(
      bare,
      R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","hostID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301",)"
      R"("connectionState":"signaling","qualityPreset":"ultra"})");
  EXPECT_EQ(json::decodeText<SessionState>(bare), s);
  s.clientID = Uuid{};
  s.selectedDisplayID = "2";
  // 1.5 and -0.25 are exact in binary, so the comparison after the round trip does not depend on
  // rounding. The negative one lies before the date type's zero point.
  s.startedAt = Date{1.5};
  s.endedAt = Date{-0.25};
  EXPECT_EQ(json::decodeText<SessionState>(json::encodeCompact(s)), s);

  // A date of 0 is a present value and must be written as 0, not dropped like an absent one.
  PermissionState p{PermissionKind::microphone, PermissionAuthorizationState::granted, Date{0}};
  EXPECT_EQ(json::encodeCompact(p),
            R"({"kind":"microphone","authorizationState":"granted","lastCheckedAt":0})");
  PermissionState later = p;
  later.lastCheckedAt = Date{-86400};
  EXPECT_NE(later, p);
  EXPECT_EQ(json::encodeCompact(later),
            R"({"kind":"microphone","authorizationState":"granted","lastCheckedAt":-86400})");
  // Dates count from the start of 2001 in UTC, which is 978307200 in Unix time, so one day earlier
  // is 978307200 - 86400 = 978220800.
  EXPECT_EQ(later.lastCheckedAt->unixSeconds(), 978220800.0);  // 2000-12-31 00:00:00 UTC
  // Clearing the optional takes the key out of the text altogether.
  later.lastCheckedAt.reset();
  EXPECT_EQ(json::encodeCompact(later), R"({"kind":"microphone","authorizationState":"granted"})");

  SessionMetricsSnapshot m{Date{10},     std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, ConnectionState::connected};
  EXPECT_EQ(json::encodeCompact(m), R"({"measuredAt":10,"connectionState":"connected"})");
  EXPECT_EQ(json::decodeText<SessionMetricsSnapshot>(json::encodeCompact(m)), m);
  // The copy differs from m in one optional field, going from absent to set, and that alone must
  // break equality.
  SessionMetricsSnapshot named = m;
  named.codecName = "hevc";
  EXPECT_NE(named, m);
  // 59.9 has no exact binary form, so this round trip also needs the encoder to write enough
  // digits to recover the same double.
  named = SessionMetricsSnapshot{Date{10}, 59.9,   12000,  18.5,
                                 0.25,     "h264", "Main", ConnectionState::reconnecting};
  EXPECT_EQ(json::decodeText<SessionMetricsSnapshot>(json::encodeCompact(named)), named);

  // A flag that is false is still written out, unlike an absent optional, because decoding needs
  // the key to be there.
  const SessionFeatureSettings settings{StreamQualityPreset::quality, true, false, true};
  EXPECT_EQ(
      json::encodeCompact(settings),
      R"({"preferredQualityPreset":"quality","showsStatsOverlay":true,"lowPowerModeEnabled":false,)"
      R"("prefersViewOnly":true})");
  EXPECT_EQ(json::decodeText<SessionFeatureSettings>(json::encodeCompact(settings)), settings);
}

TEST(SessionRecords, DecodingFailures) {
  // std::function hides the record type, so one table can hold decodes into different types.
  struct Case {
    const char* name;
    std::function<void()> decode;
    json::DecodingErrorKind kind;
  };
  // The kind follows from what is wrong. A required key that is absent gives keyNotFound, a value
  // of the wrong JSON type gives typeMismatch, and a value of the right type that cannot be used
  // gives dataCorrupted.
  const Case cases[] = {
      {"settings without prefersViewOnly",
       [] {
         json::decodeText<SessionFeatureSettings>(
             R"({"preferredQualityPreset":"quality","showsStatsOverlay":true,"lowPowerModeEnabled":false})");
       },
       json::DecodingErrorKind::keyNotFound},
      {"profile with a fractional frame rate",
       [] {
         // 24.5 is a JSON number, but the frame rate is an integer, so it is refused instead of
         // rounded.
         json::decodeText<StreamingPerformanceProfile>(
             R"({"preferredPreset":"ultra","effectivePreset":"ultra","targetFrameRate":24.5,"maxBitrateKbps":1,)"
             R"("overlayRefreshInterval":1,"throttleReason":"none"})");
       },
       json::DecodingErrorKind::dataCorrupted},
      {"profile with an unknown reason",
       [] {
         // The reason is a string, as it should be, but names no case of the enum, so it counts as
         // corrupted data and not as a wrong type.
         json::decodeText<StreamingPerformanceProfile>(
             R"({"preferredPreset":"ultra","effectivePreset":"ultra","targetFrameRate":24,"maxBitrateKbps":1,)"
             R"("overlayRefreshInterval":1,"throttleReason":"hot"})");
       },
       json::DecodingErrorKind::dataCorrupted},
      {"settings with a string flag",
       [] {
         // The quotes turn this flag into a string, which is not converted to a boolean.
         json::decodeText<SessionFeatureSettings>(
             R"({"preferredQualityPreset":"quality","showsStatsOverlay":"true","lowPowerModeEnabled":false,)"
             R"("prefersViewOnly":true})");
       },
       json::DecodingErrorKind::typeMismatch},
      {"session state without qualityPreset",
       [] {
         // The client, display and dates are missing too, but they are optional; the preset is the
         // one required key left out.
         json::decodeText<SessionState>(
             R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","hostID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301",)"
             R"("connectionState":"idle"})");
       },
       json::DecodingErrorKind::keyNotFound},
      {"permission state with a capitalised kind",
       [] {
         // lastCheckedAt is absent here without harm, so the capitalised kind is what fails.
         json::decodeText<PermissionState>(
             R"({"kind":"Microphone","authorizationState":"granted"})");
       },
       json::DecodingErrorKind::dataCorrupted},
      {"snapshot without measuredAt",
       [] {
         json::decodeText<SessionMetricsSnapshot>(
             R"({"connectionState":"idle","framesPerSecond":30})");
       },
       json::DecodingErrorKind::keyNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // A decode that returns normally is the failure here. An exception of another type is not
      // caught below and fails the test too.
      c.decode();
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

// JSON has no number form for NaN or infinity, so encoding must throw instead of writing text that
// could not be read back.
TEST(SessionRecords, NonFiniteFiguresCannotBeEncoded) {
  SessionMetricsSnapshot m{Date{0},      std::numeric_limits<double>::quiet_NaN(),
                           std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt,
                           std::nullopt, ConnectionState::idle};
  EXPECT_THROW(json::encodeCompact(m), json::EncodingError);
  // The infinity sits in the overlay refresh interval, a plain double, while the NaN above sits in
  // an optional, so both paths are covered.
  StreamingPerformanceProfile p{StreamQualityPreset::ultra,
                                StreamQualityPreset::ultra,
                                60,
                                50000,
                                std::numeric_limits<double>::infinity(),
                                SessionPerformanceThrottleReason::none};
  EXPECT_THROW(json::encodeCompact(p), json::EncodingError);
}

TEST(SessionPerformancePolicy, FirstMatchingRowDecides) {
  using Q = StreamQualityPreset;
  using T = AppThermalState;
  using R = SessionPerformanceThrottleReason;
  struct Case {
    Q preferred;
    bool lowPower;
    T thermal;
    Q effective;
    std::int64_t fps, kbps;
    double overlay;
    R reason;
  };
  // Heat is considered before low power: quality with low power at fair heat gives thermalFair and
  // 4000 kbps, not lowPower and 4500. Low power and fair heat cap the preset at balanced, serious
  // and critical heat cap it at performance, and a preference already at or below the cap is kept.
  // Without throttling, quality and ultra get 60 fps, the two lower presets 30.
  const Case cases[] = {
      {Q::ultra, false, T::nominal, Q::ultra, 60, 50000, 1.0, R::none},
      {Q::quality, false, T::nominal, Q::quality, 60, 50000, 1.0, R::none},
      {Q::balanced, false, T::nominal, Q::balanced, 30, 50000, 1.0, R::none},
      {Q::performance, false, T::nominal, Q::performance, 30, 50000, 1.0, R::none},
      {Q::performance, true, T::nominal, Q::performance, 24, 4500, 1.5, R::lowPower},
      {Q::ultra, true, T::nominal, Q::balanced, 24, 4500, 1.5, R::lowPower},
      {Q::quality, true, T::fair, Q::balanced, 24, 4000, 1.5, R::thermalFair},
      {Q::performance, false, T::fair, Q::performance, 24, 4000, 1.5, R::thermalFair},
      {Q::balanced, false, T::fair, Q::balanced, 24, 4000, 1.5, R::thermalFair},
      {Q::ultra, false, T::critical, Q::performance, 12, 1800, 3.0, R::thermalCritical},
      {Q::balanced, true, T::critical, Q::performance, 12, 1800, 3.0, R::thermalCritical},
      {Q::performance, true, T::serious, Q::performance, 18, 2500, 2.0, R::thermalSerious},
      {Q::ultra, false, T::serious, Q::performance, 18, 2500, 2.0, R::thermalSerious},
  };
  const SessionPerformancePolicyService policy;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.preferred)) + (c.lowPower ? " low-power " : " ") +
                 std::string(rawValue(c.thermal)));
    // Compares the whole profile at once. The preferred preset must come back unchanged even when
    // the effective one is lowered.
    EXPECT_EQ(policy.profile(c.preferred, c.lowPower, c.thermal),
              (StreamingPerformanceProfile{c.preferred, c.effective, c.fps, c.kbps, c.overlay,
                                           c.reason}));
  }
}

TEST(SessionPerformancePolicy, NeverStreamsAboveThePreferredPreset) {
  const SessionPerformancePolicyService policy;
  for (auto preferred : allCases<StreamQualityPreset>()) {
    for (auto thermal : allCases<AppThermalState>()) {
      // Four presets, four thermal states and two flag values make 32 combinations.
      for (bool lowPower : {false, true}) {
        const auto p = policy.profile(preferred, lowPower, thermal);
        EXPECT_EQ(p.preferredPreset, preferred);
        // The integer comparison holds because presets are declared from lowest to highest; a new
        // preset declared out of that order would make this check meaningless.
        EXPECT_LE(static_cast<int>(p.effectivePreset), static_cast<int>(preferred));
        EXPECT_EQ(json::decodeText<StreamingPerformanceProfile>(json::encodeCompact(p)), p);
      }
    }
  }
}

}  // namespace
}  // namespace norvane
