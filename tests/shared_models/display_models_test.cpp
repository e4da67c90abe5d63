/*
 * Checks the display geometry types, the layout built from them and the stream configuration made
 * from one display, against numbers worked out by hand. Two builders supply rectangles and
 * descriptors; DisplayLayout::computed turns a list of descriptors into a layout, whose lookups
 * and conversions are then queried by display ID or by point. The JSON tests compare exact compact
 * text, decode it back to an equal value, and damage parsed copies to see how decoding fails. No
 * state passes from one test to the next, so each can be changed or run alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>

#include "shared_models/display_models.h"
#include "shared_models/display_stream_configuration.h"

namespace norvane {
namespace {

// NaN compares unequal even to itself, so results that may hold it cannot be checked with
// EXPECT_EQ against an expected value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sizes go through unchecked: the cases below depend on negative, zero and NaN sizes arriving as
// written.
DesktopRect rect(double x, double y, double w, double h) {
  return {{x, y}, {w, h}};
}

// The pixel size follows from the frame and the scale: 1920x1080 at scale 2 gives 3840x2160, and
// scale 0 gives 0x0.
DisplayDescriptor display(std::string id, DesktopRect frame, bool primary = false,
                          double scale = 1) {
  // Members left out keep their defaults, and the JSON tests count on that: no visibleFrame, no
  // refreshRate and a rotation of 0.
  return DisplayDescriptor{
      .id = std::move(id),
      .name = "Display",
      .frame = frame,
      .pixelSize = {frame.size.width * scale, frame.size.height * scale},
      .scaleFactor = scale,
      .isPrimary = primary,
      .isActive = true,
  };
}

// The near edges belong to the rectangle and the far ones do not, so displays side by side never
// both claim a point on their common edge. With origin 10 and width -5 the far edge is 5, and no x
// is both at least 10 and below 5, so even 7 is outside. Comparisons with NaN are false, which
// gives the same answer.
TEST(DesktopRect, ContainsIsHalfOpenAndFalseForEmptyNegativeOrNaN) {
  struct Case {
    DesktopRect r;
    DesktopPoint p;
    bool inside;
  };
  const DesktopRect r = rect(0, 0, 100, 50);
  const Case cases[] = {
      {r, {0, 0}, true},
      {r, {99.9, 49.9}, true},
      {r, {100, 10}, false},
      {r, {10, 50}, false},
      {r, {-0.1, 10}, false},
      {r, {kNaN, 10}, false},
      {r, {10, kNaN}, false},
      {rect(5, 5, 0, 0), {5, 5}, false},
      {rect(5, 5, 0, 10), {5, 6}, false},
      {rect(10, 0, -5, 10), {7, 5}, false},
      {rect(10, 0, -5, 10), {10, 5}, false},
      {rect(kNaN, 0, 10, 10), {5, 5}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.contains(c.p), c.inside)
        << c.r.origin.x << "," << c.r.size.width << " p=" << c.p.x << "," << c.p.y;
  }
}

// A negative size is not normalised: 10 + -4 puts maxX at 6, left of minX, and the middle at 10 -
// 2 = 8.
TEST(DesktopRect, DerivedValuesKeepNegativeSizes) {
  const DesktopRect r = rect(10, 20, -4, 6);
  EXPECT_EQ(r.minX(), 10);
  EXPECT_EQ(r.maxX(), 6);
  EXPECT_EQ(r.midX(), 8);
  EXPECT_EQ(r.minY(), 20);
  EXPECT_EQ(r.maxY(), 26);
  EXPECT_EQ(r.midY(), 23);
}

// The union runs from the smaller minimum to the larger maximum on each axis. For the two
// displays, y goes from -200 to max(1080, -200 + 1024 = 824), a height of 1280. A zero rectangle
// still counts as the point (0, 0), so it stretches the result to the origin instead of being
// skipped.
TEST(DesktopRect, UnionCountsZeroSizeRectanglesAndNegativeSizes) {
  struct Case {
    DesktopRect a, b, expected;
  };
  const Case cases[] = {
      {rect(10, 10, 5, 5), DesktopRect::zero, rect(0, 0, 15, 15)},
      {DesktopRect::zero, rect(10, 10, 5, 5), rect(0, 0, 15, 15)},
      {rect(0, 0, 1920, 1080), rect(1920, -200, 1280, 1024), rect(0, -200, 3200, 1280)},
      {rect(0, 0, 10, 10), rect(2, 2, 3, 3), rect(0, 0, 10, 10)},
      // maxima are origin + size, so a negative width pulls the far edge in, not out.
      {rect(10, 0, -5, 10), rect(20, 0, 1, 1), rect(10, 0, 11, 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.unionWith(c.b), c.expected);
}

// The factors 2.5 and 0.5 are exact in binary, so these products can be compared without a
// tolerance.
TEST(DesktopGeometry, OffsetAndScale) {
  EXPECT_EQ((DesktopPoint{1, 2}.offset(3, -4)), (DesktopPoint{4, -2}));
  EXPECT_EQ((DesktopPoint{1, -2}.scaled(2.5)), (DesktopPoint{2.5, -5}));
  EXPECT_EQ((DesktopSize{3, 4}.scaled(0.5)), (DesktopSize{1.5, 2}));
  EXPECT_EQ(DesktopPoint::zero, (DesktopPoint{0, 0}));
  EXPECT_EQ(DesktopSize::zero, (DesktopSize{0, 0}));
  EXPECT_EQ(DesktopRect::zero, rect(0, 0, 0, 0));
}

// 0.0 and -0.0 are equal but differ in their bits. The hash must agree for both, or equal keys
// could land in different buckets of an unordered container.
TEST(DesktopGeometry, EqualityAndHashAreNumeric) {
  EXPECT_EQ((DesktopPoint{0.0, 1}), (DesktopPoint{-0.0, 1}));
  EXPECT_EQ(hashValue(DesktopPoint{0.0, 1}), hashValue(DesktopPoint{-0.0, 1}));
  EXPECT_NE((DesktopPoint{kNaN, 1}), (DesktopPoint{kNaN, 1}));
  // The first two rectangles are equal and collapse into one entry; the third differs only in
  // height and must stay apart.
  std::unordered_set<DesktopRect, ValueHash> set{rect(0, 0, 1, 1), rect(0, 0, 1, 1),
                                                 rect(0, 0, 1, 2)};
  EXPECT_EQ(set.size(), 2u);
}

// GoogleTest builds a new fixture for each test, so a test may change these displays freely. The
// second begins exactly at the first one's right edge, x = 1920, and reaches from y = -200 to 824.
class LayoutTest : public ::testing::Test {
 protected:
  DisplayDescriptor a = display("1", rect(0, 0, 1920, 1080));
  DisplayDescriptor b = display("2", rect(1920, -200, 1280, 1024));
};

// The first display flagged as primary wins; with none flagged the first in the list is taken, so
// a layout that has displays also has a primary one.
TEST_F(LayoutTest, ComputedPicksPrimaryAndBounds) {
  struct Case {
    bool aPrimary, bPrimary;
    std::string expected;
  };
  for (const Case& c : {Case{false, false, "1"}, Case{true, true, "1"}, Case{false, true, "2"},
                        Case{true, false, "1"}}) {
    a.isPrimary = c.aPrimary;
    b.isPrimary = c.bPrimary;
    const DisplayLayout layout = DisplayLayout::computed({a, b});
    EXPECT_EQ(layout.primaryDisplayID, c.expected);
    EXPECT_EQ(layout.virtualBounds, rect(0, -200, 3200, 1280));
    // The flags come back as given: when both are set both stay set, and only primaryDisplayID
    // settles the choice.
    EXPECT_EQ(layout.displays, (std::vector<DisplayDescriptor>{a, b}));
  }
}

TEST_F(LayoutTest, ComputedOfNothingIsEmptyAndKeepsInactiveDisplaysInOrder) {
  const DisplayLayout empty = DisplayLayout::computed({});
  EXPECT_TRUE(empty.displays.empty());
  EXPECT_EQ(empty.primaryDisplayID, std::nullopt);
  EXPECT_EQ(empty.virtualBounds, DesktopRect::zero);

  b.isActive = false;
  b.isPrimary = true;
  // Listed in reverse on purpose: an implementation that sorted by ID or dropped inactive displays
  // would fail here.
  const DisplayLayout layout = DisplayLayout::computed({b, a});
  ASSERT_EQ(layout.displays.size(), 2u);
  EXPECT_EQ(layout.displays[0].id, "2");
  EXPECT_EQ(layout.primaryDisplayID, "2");  // being inactive plays no part
  // A single display far from the origin: the bounds are its frame, not pulled to (0, 0).
  EXPECT_EQ(DisplayLayout::computed({b}).virtualBounds, b.frame);
}

TEST_F(LayoutTest, LookupsTakeTheFirstMatchInListOrder) {
  DisplayDescriptor overlapping = display("3", rect(1900, 0, 100, 100));
  // Has the ID of the first display but another frame and scale, so a lookup that returned it
  // would show up in the comparisons below.
  DisplayDescriptor duplicate = display("1", rect(5000, 0, 10, 10), false, 3);
  const DisplayLayout layout = DisplayLayout::computed({a, b, overlapping, duplicate});

  // Display 3 also spans this x, but it ends at y = 100, so only display 2 holds the point.
  EXPECT_EQ(layout.displayContaining({1920, 500})->id, "2");  // right edge of A is excluded
  EXPECT_EQ(layout.displayContaining({1910, 50})->id, "1");   // overlap: first listed
  // A point outside all frames gives no display; there is no fallback to the nearest one.
  EXPECT_EQ(layout.displayContaining({-1, 0}), std::nullopt);
  EXPECT_EQ(layout.displayWithID("1"), a);
  EXPECT_EQ(layout.displayWithID("9"), std::nullopt);
  EXPECT_EQ(layout.globalToLocal({10, 10}, "1"),
            (DesktopPoint{10, 10}));  // A's frame, not the duplicate's
}

// Local coordinates are global ones minus the frame's origin, pixels are local ones times the
// scale, and normalised ones are local ones divided by the frame's size.
TEST_F(LayoutTest, ConversionsTranslateAndScaleWithoutClamping) {
  DisplayDescriptor retina = display("r", rect(1920, 0, 1920, 1080), false, 2);
  const DisplayLayout layout = DisplayLayout::computed({a, b, retina});
  using P = DesktopPoint;
  // 2000 - 1920 = 80 and 100 - (-200) = 300; the negative origin adds to y.
  EXPECT_EQ(layout.globalToLocal({2000, 100}, "2"), (P{80, 300}));
  EXPECT_EQ(layout.globalToLocal({1900, 100}, "2"), (P{-20, 300}));
  EXPECT_EQ(layout.localToGlobal({80, 300}, "2"), (P{2000, 100}));
  // (2000 - 1920) * 2 = 160 and (100 - 0) * 2 = 200.
  EXPECT_EQ(layout.globalToPixel({2000, 100}, "r"), (P{160, 200}));
  EXPECT_EQ(layout.pixelToGlobal({160, 200}, "r"), (P{2000, 100}));
  EXPECT_EQ(layout.normalizedPoint({2880, 540}, "r"), (P{0.5, 0.5}));
  EXPECT_EQ(layout.globalPointFromNormalized({0.5, 0.5}, "r"), (P{2880, 540}));
  // Values outside 0 to 1 lead outside the display: 1920 + 2 * 1920 = 5760 and 0 - 1 * 1080 =
  // -1080.
  EXPECT_EQ(layout.globalPointFromNormalized({2, -1}, "r"), (P{5760, -1080}));

  // IDs must match exactly: "R" does not find the display "r".
  for (const char* missing : {"", "x", "R"}) {
    EXPECT_EQ(layout.globalToLocal({0, 0}, missing), std::nullopt);
    EXPECT_EQ(layout.localToGlobal({0, 0}, missing), std::nullopt);
    EXPECT_EQ(layout.globalToPixel({0, 0}, missing), std::nullopt);
    EXPECT_EQ(layout.pixelToGlobal({0, 0}, missing), std::nullopt);
    EXPECT_EQ(layout.normalizedPoint({0, 0}, missing), std::nullopt);
    EXPECT_EQ(layout.globalPointFromNormalized({0, 0}, missing), std::nullopt);
  }
}

TEST(DisplayLayoutDegenerate, ZeroSizeFramesAndZeroScale) {
  DisplayDescriptor flat = display("f", rect(100, 200, 0, 50));
  DisplayDescriptor unscaled = display("z", rect(10, 20, 100, 100), false, 0);
  DisplayDescriptor nanWide = display("n", rect(0, 0, kNaN, 10));
  const DisplayLayout layout = DisplayLayout::computed({flat, unscaled, nanWide});

  // With zero width the near and far edges are both 100, so not even a point on the edge is
  // inside.
  EXPECT_EQ(layout.displayContaining({100, 210}), std::nullopt);
  // Normalising would divide by the zero width, so there is no result; the way back only
  // multiplies by it and still has one.
  EXPECT_EQ(layout.normalizedPoint({100, 210}, "f"), std::nullopt);
  EXPECT_EQ(layout.normalizedPoint({1, 1}, "n"), std::nullopt);
  // Zero width: the x result is the origin for any finite input.
  for (double x : {-5.0, 0.0, 0.5, 1e9})
    EXPECT_EQ(layout.globalPointFromNormalized({x, 0.5}, "f")->x, 100);

  // Scale 0 turns every finite offset into zero. The y product is -476 * 0 = -0.0, which still
  // equals 0 because points compare numerically.
  EXPECT_EQ(layout.globalToPixel({123, -456}, "z"), (DesktopPoint{0, 0}));
  // The way back divides by the scale, so the optional holds a point whose coordinates are not
  // finite. A caller has to test for that separately from nullopt.
  const auto p = layout.pixelToGlobal({160, 200}, "z");
  ASSERT_TRUE(p);
  EXPECT_FALSE(std::isfinite(p->x));
  EXPECT_FALSE(std::isfinite(p->y));
}

// An unset optional leaves its key out instead of writing null. The text is compared whole, so key
// order and whole numbers written without a fraction are part of what is checked.
TEST(DisplayModelsJson, OptionalsAreOmittedAndRoundTrip) {
  DisplayDescriptor d = display("69733248", rect(-1920, 0, 1920, 1080), true, 2);
  d.name = "Built-in \"Retina\"";
  EXPECT_EQ(
      json::encodeCompact(d),
      R"({"id":"69733248","name":"Built-in \"Retina\"","frame":{"origin":{"x":-1920,"y":0},)"
      R"("size":{"width":1920,"height":1080}},"pixelSize":{"width":3840,"height":2160},"scaleFactor":2,)"
      R"("rotation":0,"isPrimary":true,"isActive":true})");
  EXPECT_EQ(json::decodeText<DisplayDescriptor>(json::encodeCompact(d)), d);

  d.visibleFrame = rect(-1920, 25, 1920, 1055);
  d.refreshRate = 59.94;
  const std::string full = json::encodeCompact(d);
  EXPECT_NE(full.find(R"("visibleFrame":{"origin":{"x":-1920,"y":25})"), std::string::npos);
  EXPECT_NE(full.find(R"("refreshRate":59.94)"), std::string::npos);
  EXPECT_EQ(json::decodeText<DisplayDescriptor>(full), d);

  const DisplayLayout layout = DisplayLayout::computed({d});
  EXPECT_EQ(json::decodeText<DisplayLayout>(json::encodeCompact(layout)), layout);
  // A missing primaryDisplayID decodes to nullopt, and encoding that gives the same text again.
  const auto noPrimary = json::decodeText<DisplayLayout>(
      R"({"displays":[],"virtualBounds":{"origin":{"x":0,"y":0},"size":{"width":0,"height":0}}})");
  EXPECT_EQ(noPrimary.primaryDisplayID, std::nullopt);
  EXPECT_EQ(
      json::encodeCompact(noPrimary),
      R"({"displays":[],"virtualBounds":{"origin":{"x":0,"y":0},"size":{"width":0,"height":0}}})");
}

TEST(DisplayModelsJson, ExtraKeysIgnoredNullOptionalsAbsent) {
  EXPECT_EQ(json::decodeText<DesktopPoint>(R"({"x":1.5,"y":-2,"z":9})"), (DesktopPoint{1.5, -2}));
  const auto d = json::decodeText<DisplayDescriptor>(
      R"({"id":"1","name":"n","frame":{"origin":{"x":0,"y":0},"size":{"width":1,"height":1}},"visibleFrame":null,)"
      R"("pixelSize":{"width":1,"height":1},"scaleFactor":1,"refreshRate":null,"rotation":90,"isPrimary":false,)"
      R"("isActive":true})");
  // For an optional, null means the same as a missing key; for a required key such as id it is an
  // error, as the next test shows.
  EXPECT_EQ(d.visibleFrame, std::nullopt);
  EXPECT_EQ(d.refreshRate, std::nullopt);
  EXPECT_EQ(d.rotation, 90);
}

// One bad field deep inside a display fails the entire layout; the display is not dropped or
// filled with defaults. Nothing is converted either: 1 is not accepted for true, nor "10" for 10.
TEST(DisplayModelsJson, MissingOrMistypedRequiredKeysFailTheWholeRecord) {
  const json::Json good =
      json::parse(json::encodeCompact(DisplayLayout::computed({display("1", rect(0, 0, 10, 10))})));
  struct Case {
    const char* name;
    std::function<void(json::Json&)> mutate;
    json::DecodingErrorKind kind;
  };
  const Case cases[] = {
      {"descriptor without scaleFactor",
       [](json::Json& j) { j["displays"][0].erase("scaleFactor"); },
       json::DecodingErrorKind::keyNotFound},
      {"layout without virtualBounds", [](json::Json& j) { j.erase("virtualBounds"); },
       json::DecodingErrorKind::keyNotFound},
      {"point without y", [](json::Json& j) { j["virtualBounds"]["origin"].erase("y"); },
       json::DecodingErrorKind::keyNotFound},
      {"null id", [](json::Json& j) { j["displays"][0]["id"] = nullptr; },
       json::DecodingErrorKind::valueNotFound},
      {"numeric id", [](json::Json& j) { j["displays"][0]["id"] = 1; },
       json::DecodingErrorKind::typeMismatch},
      {"isPrimary as number", [](json::Json& j) { j["displays"][0]["isPrimary"] = 1; },
       json::DecodingErrorKind::typeMismatch},
      {"width as string", [](json::Json& j) { j["virtualBounds"]["size"]["width"] = "10"; },
       json::DecodingErrorKind::typeMismatch},
      {"displays not a list", [](json::Json& j) { j["displays"] = json::Json::object(); },
       json::DecodingErrorKind::typeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, so the error can only come from its own change.
    json::Json j = good;
    c.mutate(j);
    try {
      json::decode<DisplayLayout>(j);
      // Reached only if decode returned; without it a case that wrongly decoded would pass
      // unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

// JSON has no notation for NaN or infinity, so encoding throws, whether the value sits in an
// optional or deep in a nested rectangle.
TEST(DisplayModelsJson, NonFiniteCoordinatesCannotBeEncoded) {
  for (double bad :
       {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    DisplayDescriptor d = display("1", rect(0, 0, 10, 10));
    d.refreshRate = bad;
    EXPECT_THROW(json::encodeCompact(d), json::EncodingError);
    EXPECT_THROW(json::encodeCompact(DisplayLayout{{}, std::nullopt, rect(0, bad, 1, 1)}),
                 json::EncodingError);
  }
}

TEST(DisplayStreamConfiguration, BuiltFromADisplayCopiesItsData) {
  DisplayDescriptor d = display("7", rect(-1920, 0, 1920, 1080), false, 2);
  d.name = "Side";
  d.refreshRate = 120;
  const auto c = DisplayStreamConfiguration::make(d, 1920, 1080);
  // Filled by position, in the order of the keys in the JSON test below. Many neighbours are plain
  // numbers, so reordering the members would still compile and put values in the wrong place.
  const DisplayStreamConfiguration expected{
      "7",         "Side", 3840,  2160, 1920,
      1080,        2,      -1920, 0,    0,
      false,       true,   1920,  1080, rect(0, 0, 1920, 1080),
      std::nullopt};
  EXPECT_EQ(c, expected);
  EXPECT_EQ(c.sourceDisplayFrame(), rect(-1920, 0, 1920, 1080));
  EXPECT_EQ(c.streamSize(), (DesktopSize{1920, 1080}));
  EXPECT_EQ(c.sourceDisplayPixelSize(), (DesktopSize{3840, 2160}));
  EXPECT_EQ(c.sourceDisplayLogicalSize(), (DesktopSize{1920, 1080}));
  EXPECT_EQ(c.displayOrigin(), (DesktopPoint{-1920, 0}));
  // The capture rectangle is relative to the display: it starts at (0, 0) although the display
  // itself lies at x = -1920.
  EXPECT_EQ(DisplayStreamConfiguration::fullDisplayCaptureRect(d), rect(0, 0, 1920, 1080));

  // The stream size is taken as given: 1919.5 is not rounded, and 5000 is not limited to the
  // display's height or matched to the crop's proportions.
  const auto cropped = DisplayStreamConfiguration::make(d, 1919.5, 5000, rect(100, 50, 800, 600));
  EXPECT_EQ(cropped.captureRect, rect(100, 50, 800, 600));
  EXPECT_EQ(cropped.streamWidth, 1919.5);
  EXPECT_EQ(cropped.streamHeight, 5000);
  EXPECT_NE(cropped, DisplayStreamConfiguration::make(d, 1919.5, 5000, rect(100, 50, 800, 601)));

  // Unlike the capture rectangle, the visible frame stays in global coordinates.
  d.visibleFrame = rect(-1920, 25, 1920, 1055);
  EXPECT_EQ(DisplayStreamConfiguration::make(d, 1, 1).visibleFrame, d.visibleFrame);
}

TEST(DisplayStreamConfiguration, JsonKeysInOrderAndEveryRequiredKeyChecked) {
  DisplayDescriptor d = display("7", rect(-1920, 0, 1920, 1080), true, 2);
  const auto c = DisplayStreamConfiguration::make(d, 1919.5, 1080);
  const std::string text = json::encodeCompact(c);
  EXPECT_EQ(
      text,
      R"({"displayID":"7","displayName":"Display","pixelWidth":3840,"pixelHeight":2160,"logicalWidth":1920,)"
      R"("logicalHeight":1080,"backingScaleFactor":2,"originX":-1920,"originY":0,"rotation":0,"isMain":true,)"
      R"("isActive":true,"streamWidth":1919.5,"streamHeight":1080,)"
      R"("captureRect":{"origin":{"x":0,"y":0},"size":{"width":1920,"height":1080}}})");
  EXPECT_EQ(json::decodeText<DisplayStreamConfiguration>(text), c);

  const json::Json parsed = json::parse(text);
  // This works because visibleFrame is unset and so absent from the text: every key present is a
  // required one. With an optional key in the text, erasing it would decode normally and the
  // expectation would fail.
  for (const auto& [key, value] : parsed.items()) {
    SCOPED_TRACE(key);
    // The key is erased from a copy, since the loop is still walking the parsed object.
    json::Json j = parsed;
    j.erase(key);
    EXPECT_THROW(json::decode<DisplayStreamConfiguration>(j), json::DecodingError);
  }
}

}  // namespace
}  // namespace norvane
