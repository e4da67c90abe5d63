/*
 * Checks how a remote display's picture is laid out in a local view and how points and movements
 * are converted between the two. The engine first derives stream size, capture rectangle and
 * rotation from the stream configuration or, failing that, from the display; these and the view
 * settings give the content rectangle. View points pass through that rectangle to normalized
 * stream coordinates and then, turned if needed, to display points, and the same path runs
 * backwards. The tests follow this order, starting from a shared 1920 x 1080 engine whose public
 * fields they reassign.
 */
#include "shared_utilities/display_mapping_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace norvane {
namespace {

using Mode = DisplayMappingEngine::DisplayMode;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

DisplayDescriptor display(DesktopSize frame, DesktopSize pixels, double rotation = 0) {
  DisplayDescriptor d;
  d.id = "display-1";
  d.name = "Test";
  d.frame = {{100, 50}, frame};  // the origin in the desktop never enters the mapping
  d.pixelSize = pixels;
  d.rotation = rotation;
  return d;
}

// A configuration that streams the display's whole frame at the given size and rotation.
DisplayStreamConfiguration configuration(DesktopSize stream, DesktopRect capture, double rotation) {
  // The logical size is copied from the capture size, so a test that needs to tell the two apart
  // has to set the logical size afterwards.
  DisplayStreamConfiguration c;
  c.displayID = "display-1";
  c.logicalWidth = capture.size.width;
  c.logicalHeight = capture.size.height;
  c.streamWidth = stream.width;
  c.streamHeight = stream.height;
  c.captureRect = capture;
  c.rotation = rotation;
  return c;
}

// With no stream configuration the engine falls back to the display, so stream and capture are
// both 1920 x 1080 and the capture starts at (0, 0), not at the frame's origin.
DisplayMappingEngine engine(DesktopSize view, Mode mode = Mode::fitDisplay, double pixelScale = 1,
                            DesktopEdgeInsets insets = DesktopEdgeInsets::zero) {
  return {display({1920, 1080}, {1920, 1080}), std::nullopt, view, insets, pixelScale, mode};
}

void expectNear(const DesktopRect& actual, const DesktopRect& expected) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9);
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9);
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9);
}

void expectNear(const std::optional<DesktopPoint>& actual, DesktopPoint expected) {
  // A failed ASSERT leaves only this helper, before the empty optional is dereferenced; the
  // calling test carries on.
  ASSERT_TRUE(actual.has_value());
  EXPECT_NEAR(actual->x, expected.x, 1e-9);
  EXPECT_NEAR(actual->y, expected.y, 1e-9);
}

TEST(DesktopEdgeInsets, JsonKeysInOrderAndAllRequired) {
  const DesktopEdgeInsets insets{1, 2.5, 3, 4};
  EXPECT_EQ(json::encodeCompact(insets), R"({"top":1,"leading":2.5,"bottom":3,"trailing":4})");
  EXPECT_EQ(
      json::decodeText<DesktopEdgeInsets>(R"({"trailing":4,"bottom":3,"leading":2.5,"top":1})"),
      insets);
  EXPECT_THROW(json::decodeText<DesktopEdgeInsets>(R"({"top":1,"leading":2,"bottom":3})"),
               json::DecodingError);
  EXPECT_THROW(
      json::decodeText<DesktopEdgeInsets>(R"({"top":"1","leading":2,"bottom":3,"trailing":4})"),
      json::DecodingError);
}

TEST(DisplayMode, RawValuesAndTitles) {
  struct Case {
    Mode mode;
    const char* raw;
    const char* title;
  };
  const Case cases[] = {{Mode::fitDisplay, "fitDisplay", "Fit Display"},
                        {Mode::fillScreen, "fillScreen", "Fill Screen"},
                        {Mode::actualSize, "actualSize", "Actual Size"}};
  std::vector<Mode> order;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(rawValue(c.mode), c.raw);
    EXPECT_EQ(title(c.mode), c.title);
    EXPECT_EQ(json::decodeText<Mode>("\"" + std::string(c.raw) + "\""), c.mode);
    // The table doubles as the expected order of allCases(), so its rows have to stay in the
    // enum's listed order.
    order.push_back(c.mode);
  }
  EXPECT_EQ(allCases<Mode>(), order);
  EXPECT_EQ(enumFromRawValue<Mode>("FitDisplay"), std::nullopt);
  EXPECT_THROW(json::decodeText<Mode>(R"("fit")"), json::DecodingError);
}

TEST(DisplayMappingEngine, InitializerRaisesPixelScaleToOneButAssignmentDoesNot) {
  const struct {
    double given;
    double stored;
  } cases[] = {{0.5, 1.0}, {1.0, 1.0}, {-3, 1.0}, {0, 1.0}, {2.0, 2.0}, {1.5, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(engine({100, 100}, Mode::fitDisplay, c.given).viewPixelScale, c.stored);
  }
  // NaN is not raised to 1. It needs isnan, because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(engine({100, 100}, Mode::fitDisplay, kNaN).viewPixelScale));

  DisplayMappingEngine e = engine({1000, 1000}, Mode::actualSize, 2);
  e.viewPixelScale = 0.5;
  EXPECT_EQ(e.viewPixelScale, 0.5);
  // The assigned 0.5 is used as it stands: 1920 / 0.5 = 3840 and 1080 / 0.5 = 2160, centred at
  // (1000 - 3840) / 2 = -1420 and (1000 - 2160) / 2 = -580.
  expectNear(e.contentRect(), {{-1420, -580}, {3840, 2160}});
}

TEST(DisplayMappingEngine, ContentRectPerModeScaleAndInsets) {
  struct Case {
    const char* name;
    DisplayMappingEngine engine;
    DesktopRect expected;
  };
  // Fit takes the smaller of the two view-to-stream ratios and fill the larger; the result is
  // centred in the view less its insets. In the square view fit uses 1000 / 1920, giving 1000 x
  // 562.5 at y = (1000 - 562.5) / 2 = 218.75. Insets are listed top, leading, bottom, trailing:
  // {100, 20, 300, 180} leaves 800 x 600, so the picture is 800 x 450 at (20, 175). A negative or
  // NaN side of the area counts as 0, and an area without extent is returned as the content
  // itself.
  const Case cases[] = {
      {"fit, wide stream in a square view",
       engine({1000, 1000}, Mode::fitDisplay),
       {{0, 218.75}, {1000, 562.5}}},
      {"fill, wide stream in a square view",
       engine({1000, 1000}, Mode::fillScreen),
       {{-1000.0 * 7 / 18, 0}, {16000.0 / 9, 1000}}},
      {"actual size at scale 1",
       engine({1000, 1000}, Mode::actualSize, 1),
       {{-460, -40}, {1920, 1080}}},
      {"actual size at scale 2",
       engine({1000, 1000}, Mode::actualSize, 2),
       {{20, 230}, {960, 540}}},
      {"fit, view wider than the stream",
       engine({2000, 500}, Mode::fitDisplay),
       {{1000 - 500.0 * 16 / 9 / 2, 0}, {500.0 * 16 / 9, 500}}},
      {"fill, view wider than the stream",
       engine({2000, 500}, Mode::fillScreen),
       {{0, 250 - 1125.0 / 2}, {2000, 1125}}},
      {"equal aspect fits exactly", engine({960, 540}, Mode::fillScreen), {{0, 0}, {960, 540}}},
      {"insets shift and shrink the area",
       engine({1000, 1000}, Mode::fitDisplay, 1, {100, 20, 300, 180}),
       {{20, 100 + (600 - 450) / 2.0}, {800, 450}}},
      {"zero view", engine({0, 0}, Mode::fitDisplay), {{0, 0}, {0, 0}}},
      {"insets larger than the view",
       engine({100, 100}, Mode::fillScreen, 1, {60, 70, 60, 70}),
       {{70, 60}, {0, 0}}},
      {"NaN view width", engine({kNaN, 100}, Mode::fitDisplay), {{0, 0}, {0, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectNear(c.engine.contentRect(), c.expected);
  }
}

TEST(DisplayMappingEngine, StreamSizeAndCaptureRectFallBackInOrder) {
  DisplayMappingEngine e = engine({1000, 1000});
  // Zero pixel sizes make the stream size fall back to the frame's size. The capture takes that
  // size too, but starts at (0, 0) and not at the frame's (100, 50).
  e.display = display({1440, 900}, {0, 0});
  EXPECT_EQ(e.streamSize(), (DesktopSize{1440, 900}));
  EXPECT_EQ(e.captureRect(), (DesktopRect{{0, 0}, {1440, 900}}));
  EXPECT_EQ(e.sourceDisplayLogicalSize(), (DesktopSize{1440, 900}));

  e.display.pixelSize = {2880, 0};  // one side missing: still not usable
  EXPECT_EQ(e.streamSize(), (DesktopSize{1440, 900}));
  e.display.pixelSize = {2880, 1800};
  EXPECT_EQ(e.streamSize(), (DesktopSize{2880, 1800}));

  // A stream width of 0 rejects the configured stream size as a whole, so the display's pixels are
  // used, while the capture rectangle and logical size still come from the configuration. Each
  // value falls back on its own.
  e.streamConfiguration = configuration({0, 720}, {{10, 20}, {800, 600}}, 0);
  e.streamConfiguration->logicalWidth = 1440;
  e.streamConfiguration->logicalHeight = 900;
  EXPECT_EQ(e.streamSize(), (DesktopSize{2880, 1800}));
  EXPECT_EQ(e.captureRect(), (DesktopRect{{10, 20}, {800, 600}}));
  EXPECT_EQ(e.sourceDisplayLogicalSize(), (DesktopSize{1440, 900}));
  e.streamConfiguration->streamWidth = 1280;
  EXPECT_EQ(e.streamSize(), (DesktopSize{1280, 720}));

  e.display.frame.size = {-5, kNaN};  // the last fallback is taken whatever it holds
  e.display.pixelSize = {};
  e.streamConfiguration.reset();
  EXPECT_EQ(e.streamSize().width, -5);
  EXPECT_TRUE(std::isnan(e.streamSize().height));
}

// The angle is rounded to whole degrees, halves away from zero, and then brought into 0 to 359:
// -720.5 rounds to -721, which is one degree short of two full turns back and so gives 359. NaN,
// infinity and values beyond the 64-bit integer range, such as 1e19, give 0, whereas 2^62 still
// fits and is reduced exactly.
TEST(DisplayMappingEngine, RotationRoundsIntoOneTurn) {
  const struct {
    double given;
    std::int64_t degrees;
  } cases[] = {{0, 0},        {90, 90},   {-90, 270},
               {450, 90},     {89.5, 90}, {-0.5, 359},
               {720, 0},      {45, 45},   {359.4, 359},
               {-720.5, 359}, {kNaN, 0},  {HUGE_VAL, 0},
               {1e19, 0},     {-1e19, 0}, {0x1p62, (std::int64_t{1} << 62) % 360}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    DisplayMappingEngine e = engine({100, 100});
    e.display.rotation = c.given;
    EXPECT_EQ(e.normalizedRotationDegrees(), c.degrees);
  }
  // A configuration's rotation replaces the display's, also when it is 0.
  DisplayMappingEngine e = engine({100, 100});
  e.display.rotation = 90;
  e.streamConfiguration = configuration({1920, 1080}, {{0, 0}, {1920, 1080}}, 0);
  EXPECT_EQ(e.normalizedRotationDegrees(), 0);
}

TEST(DisplayMappingEngine, QuarterTurnAppliesOnlyToATransposedStream) {
  struct Case {
    const char* name;
    DesktopSize stream;
    DesktopSize capture;
    bool transposed;
  };
  // The stream counts as transposed when its width-to-height ratio is closer to the turned
  // capture's than to the capture's own by more than 0.01. For a 1000 x 1010 capture these are
  // 1.01 and about 0.990. A stream of 1.004 is about 0.006 and 0.014 away, a gain of only 0.008,
  // so it is left alone; 1.008 is about 0.002 and 0.018 away, a gain of 0.016, so it is turned.
  const Case cases[] = {
      {"portrait stream of a landscape capture", {1080, 1920}, {1920, 1080}, true},
      {"landscape stream of a landscape capture", {1920, 1080}, {1920, 1080}, false},
      {"square capture: both distances equal", {1080, 1920}, {1000, 1000}, false},
      {"nearly square: closer by less than 0.01", {1004, 1000}, {1000, 1010}, false},
      {"nearly square: closer by more than 0.01", {1008, 1000}, {1000, 1010}, true},
      {"capture without area", {1080, 1920}, {1920, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayMappingEngine e = engine({1000, 1000});
    e.streamConfiguration = configuration(c.stream, {{0, 0}, c.capture}, 90);
    EXPECT_EQ(e.quarterTurnRotationNeedsTransform(), c.transposed);
  }
}

// Capture rectangle R = (10, 20, 1920, 1080); its picture is landscape unless transposed.
TEST(DisplayMappingEngine, NormalizedPointsMapToTheDisplayWithTheRotation) {
  const DesktopRect r{{10, 20}, {1920, 1080}};
  const auto at = [&](double u, double v) { return DesktopPoint{10 + 1920 * u, 20 + 1080 * v}; };
  struct Case {
    const char* name;
    double rotation;
    DesktopSize stream;
    DesktopPoint expected;  // of the normalized point (0.25, 0.75)
  };
  // In unit coordinates, 90 degrees takes (u, v) to (v, 1 - u), 180 to (1 - u, 1 - v) and 270 to
  // (1 - v, u). The probe (0.25, 0.75) lands on a different point under each turn, so a mixed-up
  // rotation cannot pass. Quarter turns need a transposed stream; the half turn does not.
  const Case cases[] = {
      {"0", 0, {1920, 1080}, at(0.25, 0.75)},
      {"45 maps as 0", 45, {1920, 1080}, at(0.25, 0.75)},
      {"90 transposed", 90, {1080, 1920}, at(0.75, 0.75)},
      {"90 untransposed maps as 0", 90, {1920, 1080}, at(0.25, 0.75)},
      {"180 whatever the stream", 180, {1920, 1080}, at(0.75, 0.25)},
      {"-180", -180, {1080, 1920}, at(0.75, 0.25)},
      {"270 transposed", 270, {1080, 1920}, at(0.25, 0.25)},
      {"-90 is 270", -90, {1080, 1920}, at(0.25, 0.25)},
      {"270 untransposed maps as 0", 270, {1920, 1080}, at(0.25, 0.75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayMappingEngine e = engine({1000, 1000});
    e.streamConfiguration = configuration(c.stream, r, c.rotation);
    expectNear(e.normalizedStreamToDisplayLogical({0.25, 0.75}), c.expected);
    // The picture's origin corner lands on the display corner the turn carries it to.
    if (std::string(c.name) == "90 transposed") {
      expectNear(e.normalizedStreamToDisplayLogical({0, 0}), {10, 20 + 1080});
    }
    // Round trip through the view for points inside the unit square, edges included.
    for (double u : {0.0, 0.1, 0.5, 0.9, 1.0}) {
      for (double v : {0.0, 0.3, 1.0}) {
        SCOPED_TRACE(std::to_string(u) + ", " + std::to_string(v));
        const auto logical = e.normalizedStreamToDisplayLogical({u, v});
        ASSERT_TRUE(logical.has_value());
        // Going back through the view makes displayLogicalToViewPoint() undo the turn that the
        // first call applied, so the two directions are checked against each other for every
        // rotation.
        const auto view = e.displayLogicalToViewPoint(*logical);
        ASSERT_TRUE(view.has_value());
        expectNear(e.viewPointToNormalizedStream(*view), {u, v});
      }
    }
  }
  DisplayMappingEngine flat = engine({1000, 1000});
  flat.streamConfiguration = configuration({1920, 1080}, {{10, 20}, {1920, 0}}, 0);
  // A capture without height has no usable area, so both directions return nothing instead of
  // dividing by zero.
  EXPECT_EQ(flat.normalizedStreamToDisplayLogical({0.5, 0.5}), std::nullopt);
  EXPECT_EQ(flat.displayLogicalToViewPoint({10, 20}), std::nullopt);
  // Outside the unit square the mapping extrapolates.
  flat.streamConfiguration->captureRect = r;
  expectNear(flat.normalizedStreamToDisplayLogical({-0.5, 2}), at(-0.5, 2));
}

TEST(DisplayMappingEngine, ViewPointsOnThePictureEdgesMapAndOutsideDoNot) {
  // Content (0, 218.75, 1000, 562.5) of the 1920 x 1080 display.
  const DisplayMappingEngine e = engine({1000, 1000});
  struct Case {
    const char* name;
    DesktopPoint view;
    std::optional<DesktopPoint> logical;
  };
  // One view point is 1920 / 1000 = 1.92 display points, so the centre maps to 500 * 1.92 = 960
  // and (500 - 218.75) * 1.92 = 540. The picture ends at 218.75 + 562.5 = 781.25, and its edges
  // belong to it.
  const Case cases[] = {
      {"centre", {500, 500}, DesktopPoint{960, 540}},
      {"top-left corner", {0, 218.75}, DesktopPoint{0, 0}},
      {"right edge", {1000, 500}, DesktopPoint{1920, 540}},
      {"bottom edge", {500, 781.25}, DesktopPoint{960, 1080}},
      {"just beyond the right edge", {1000.01, 500}, std::nullopt},
      {"just above the top edge", {500, 218.74}, std::nullopt},
      {"in the letterbox", {500, 100}, std::nullopt},
      {"NaN", {kNaN, 500}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto actual = e.viewPointToDisplayLogical(c.view);
    if (!c.logical) {
      EXPECT_EQ(actual, std::nullopt);
      EXPECT_EQ(e.viewPointToNormalizedStream(c.view), std::nullopt);
      continue;
    }
    expectNear(actual, *c.logical);
    expectNear(e.displayLogicalToViewPoint(*c.logical), c.view);
  }
}

TEST(DisplayMappingEngine, DisplayPointsOffTheCaptureHaveNoViewPointEvenUnderFill) {
  const DisplayMappingEngine e = engine({1000, 1000}, Mode::fillScreen);
  // The content reaches beyond the view, yet only the capture rectangle maps back.
  expectNear(e.displayLogicalToViewPoint({0, 0}), {-1000.0 * 7 / 18, 0});
  // The capture rectangle is the limit here, not the view: (0, 0) has a view point about 389
  // points left of the view, while (-1, 0) has none.
  EXPECT_EQ(e.displayLogicalToViewPoint({-1, 0}), std::nullopt);
  EXPECT_EQ(e.displayLogicalToViewPoint({1920, 1080.5}), std::nullopt);
  EXPECT_EQ(e.displayLogicalToViewPoint({kNaN, 10}), std::nullopt);
}

TEST(DisplayMappingEngine, DeltasScalePerViewAxisThenTurn) {
  // Capture 1920 x 1080 shown in content 540 x 960: a portrait stream in a 540 x 960 view.
  DisplayMappingEngine e = engine({540, 960});
  e.streamConfiguration = configuration({1080, 1920}, {{0, 0}, {1920, 1080}}, 90);
  expectNear(e.contentRect(), {{0, 0}, {540, 960}});
  // The view's x axis scales by 1920 / 540 and its y axis by 1080 / 960 = 1.125, and only then is
  // the result turned. At 90 degrees (x, y) becomes (y, -x), so 10 points right give about (0,
  // -35.56) and 10 points down give (11.25, 0). At 270 degrees both signs are reversed.
  const DesktopPoint right = e.viewDeltaToDisplayDelta(10, 0);
  EXPECT_NEAR(right.x, 0, 1e-12);
  EXPECT_NEAR(right.y, -10 * 1920.0 / 540, 1e-9);
  expectNear(e.viewDeltaToDisplayDelta(0, 10), {11.25, 0});

  e.streamConfiguration->rotation = 270;
  expectNear(e.viewDeltaToDisplayDelta(10, 0), {0, 10 * 1920.0 / 540});
  expectNear(e.viewDeltaToDisplayDelta(0, 10), {-11.25, 0});

  // Unturned and half-turned, a delta is the difference of the points it joins.
  for (double rotation : {0.0, 180.0}) {
    SCOPED_TRACE(rotation);
    DisplayMappingEngine flat = engine({1000, 1000});
    flat.display.rotation = rotation;
    const DesktopPoint a{300, 400};
    const DesktopPoint b{420, 370};
    const auto pa = flat.viewPointToDisplayLogical(a);
    const auto pb = flat.viewPointToDisplayLogical(b);
    ASSERT_TRUE(pa && pb);
    // From a to b the view moves by (120, -30), which is (230.4, -57.6) on the display at 0
    // degrees and the negated pair at 180.
    expectNear(flat.viewDeltaToDisplayDelta(b.x - a.x, b.y - a.y), {pb->x - pa->x, pb->y - pa->y});
  }

  // Content without extent has no scale, so a movement becomes zero, while a point has no
  // counterpart at all, not even (0, 0).
  const DisplayMappingEngine empty = engine({0, 0});
  EXPECT_EQ(empty.viewDeltaToDisplayDelta(10, -10), DesktopPoint::zero);
  EXPECT_EQ(empty.viewPointToDisplayLogical({0, 0}), std::nullopt);
}

TEST(DisplayMappingEngine, EqualityAndHashCoverEveryField) {
  const DisplayMappingEngine base = engine({1000, 1000});
  EXPECT_EQ(base, engine({1000, 1000}));
  EXPECT_EQ(hashValue(base), hashValue(engine({1000, 1000})));

  struct Change {
    const char* name;
    void (*apply)(DisplayMappingEngine&);
  };
  // Each entry changes one field of a fresh copy. A default-constructed configuration must already
  // differ from none, so its presence counts as well as its contents.
  const Change changes[] = {
      {"display", [](DisplayMappingEngine& e) { e.display.rotation = 90; }},
      {"configuration present",
       [](DisplayMappingEngine& e) { e.streamConfiguration = DisplayStreamConfiguration{}; }},
      {"view size", [](DisplayMappingEngine& e) { e.viewSize.height = 999; }},
      {"insets", [](DisplayMappingEngine& e) { e.viewInsets.trailing = 1; }},
      {"pixel scale", [](DisplayMappingEngine& e) { e.viewPixelScale = 3; }},
      {"mode", [](DisplayMappingEngine& e) { e.displayMode = Mode::actualSize; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    DisplayMappingEngine changed = base;
    c.apply(changed);
    EXPECT_NE(changed, base);
    // Unequal values may share a hash in general, so this holds only for the values picked here; a
    // new entry could collide by chance.
    EXPECT_NE(hashValue(changed), hashValue(base));
  }
}

}  // namespace
}  // namespace norvane
