/*
 * Checks the mapping between view points and display points against hand-worked numbers for one
 * display in a square view, built by a helper whose arguments vary mode, pixel scale and
 * interaction. The tests compare the mapper with the engine it hands out, walk the content's edges
 * in both directions, and change public fields in place to see the next answers follow.
 */
#include "shared_utilities/viewport_coordinate_mapper.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvane {
namespace {

using Mode = DisplayMappingEngine::DisplayMode;
using Interaction = ViewportCoordinateMapper::InteractionMode;

// A 1920 x 1080 display in a 1000 x 1000 view: fitted content (0, 218.75, 1000, 562.5).
ViewportCoordinateMapper mapper(Mode mode = Mode::fitDisplay, double pixelScale = 1,
                                Interaction interaction = Interaction::absolute) {
  DisplayDescriptor d;
  d.id = "display-1";
  d.frame = {{0, 0}, {1920, 1080}};
  d.pixelSize = {1920, 1080};
  return {d, std::nullopt, {1000, 1000}, DesktopEdgeInsets::zero, pixelScale, mode, interaction};
}

TEST(ViewportCoordinateMapper, KeepsItsPixelScaleWhileTheEngineRaisesIt) {
  const ViewportCoordinateMapper m = mapper(Mode::actualSize, 0.5);
  EXPECT_EQ(m.viewPixelScale, 0.5);
  EXPECT_EQ(m.mappingEngine().viewPixelScale, 1.0);
  // The content is centred and overhangs the view: x = (1000 - 1920) / 2 = -460, y = (1000 - 1080)
  // / 2 = -40. The size fits the engine's scale of 1.0, not the 0.5 the mapper still reports.
  EXPECT_EQ(m.fittedContentRect(), (DesktopRect{{-460, -40}, {1920, 1080}}));
}

TEST(ViewportCoordinateMapper, InsideContentIsHalfOpenWhileMappingTakesBothEdges) {
  const ViewportCoordinateMapper m = mapper();
  struct Case {
    const char* name;
    DesktopPoint view;
    bool inside;
    std::optional<DesktopPoint> local;
  };
  // One view unit is 1920 / 1000 = 1.92 display units, so the centre gives y = (500 - 218.75) *
  // 1.92 = 540. The bottom edge is 218.75 + 562.5 = 781.25.
  const Case cases[] = {
      {"top-left corner", {0, 218.75}, true, DesktopPoint{0, 0}},
      {"centre", {500, 500}, true, DesktopPoint{960, 540}},
      {"right edge", {1000, 500}, false, DesktopPoint{1920, 540}},
      {"bottom edge", {500, 781.25}, false, DesktopPoint{960, 1080}},
      {"letterbox", {500, 800}, false, std::nullopt},
      {"NaN", {std::numeric_limits<double>::quiet_NaN(), 500}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m.isInsideContent(c.view), c.inside);
    EXPECT_EQ(m.viewToDisplayLocal(c.view), c.local);
    if (c.local) {
      EXPECT_EQ(m.displayLocalToView(*c.local), c.view);
    }
  }
  EXPECT_EQ(m.displayLocalToView({1921, 0}), std::nullopt);
}

TEST(ViewportCoordinateMapper, EveryAnswerFollowsTheCurrentFields) {
  ViewportCoordinateMapper m = mapper();
  const ViewportCoordinateMapper absolute = m;
  m.interactionMode = Interaction::relative;
  EXPECT_NE(m, absolute);
  EXPECT_NE(hashValue(m), hashValue(absolute));
  EXPECT_EQ(m.viewToDisplayLocal({500, 500}), absolute.viewToDisplayLocal({500, 500}));
  EXPECT_EQ(m.viewDeltaToDisplayDelta(10, 5), absolute.viewDeltaToDisplayDelta(10, 5));
  EXPECT_EQ(m.fittedContentRect(), absolute.fittedContentRect());

  m.displayMode = Mode::fillScreen;
  const DesktopRect fill = m.fittedContentRect();
  EXPECT_EQ(fill, m.mappingEngine().contentRect());
  // Filling scales by the height, 1000 / 1080, which makes the width about 1777.8.
  EXPECT_GT(fill.size.width, 1000);
  EXPECT_EQ(fill.size.height, 1000);

  // An empty view has no usable scale: points map to nothing and deltas to zero, rather than to
  // infinity or NaN.
  m.viewSize = {0, 0};
  EXPECT_FALSE(m.isInsideContent({0, 0}));
  EXPECT_EQ(m.viewToDisplayLocal({0, 0}), std::nullopt);
  EXPECT_EQ(m.viewDeltaToDisplayDelta(10, 10), DesktopPoint::zero);
}

TEST(ViewportCoordinateMapper, InteractionModeRawValues) {
  EXPECT_EQ(enumFromRawValue<Interaction>("absolute"), Interaction::absolute);
  EXPECT_EQ(enumFromRawValue<Interaction>("relative"), Interaction::relative);
  EXPECT_EQ(enumFromRawValue<Interaction>("Relative"), std::nullopt);
  EXPECT_EQ(rawValue(Interaction::relative), "relative");
}

}  // namespace
}  // namespace norvane
