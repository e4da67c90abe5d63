// The wake-readiness card drawn for real over its binding, in each readiness state: the accent of
// the heading symbol, whether the enabling button is there, and the outcome message's colour.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <optional>

#include "async/executors.h"
#include "core_and_gui_threads.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/design_system.h"
#include "host_app_ui/qt/view_model_types.h"
#include "host_app_ui/qt/wake_readiness_view_model_qt.h"
#include "qml_render.h"

namespace norvane {
namespace {

using test::countNear;

using State = HostWakeReadinessState;

using test::processEventsUntil;

// Pixels of `image` inside `area` within `tolerance` of `color` in every channel.
TEST(WakeReadinessCardTest, EachReadinessStateDrawsItsAccentButtonsAndMessage) {
  registerDesignSystemQmlTypes();
  registerViewModelQmlTypes();
  AppColor& palette = AppColor::instance();
  palette.setDark(false);
  MainExecutor core(MainExecutor::Mode::coreThread);

  struct Case {
    const char* name;
    State state;
    bool enableFails;  // a cancelled administrator prompt before the picture
    QColor accent;
    bool enableButton;
    std::optional<QColor> message;
  };
  const Case cases[] = {
      {"on", State::enabled, false, palette.success(), false, std::nullopt},
      {"off after a cancelled prompt", State::disabled, true, palette.warning(), true,
       palette.warning()},
      {"unknown", State::unknown, false, palette.primaryAccent(), true, std::nullopt},
  };
  const QSize size(440, 340);
  // The heading symbol sits 14 px in and 12 px down; everything under the divider is the body.
  const QRect heading(10, 8, 26, 26);
  const QRect body(0, 70, size.width(), size.height() - 70);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> detections{0};
    auto model = std::make_shared<HostWakeReadinessViewModel>(
        core.executor(), core.executor(),
        [&detections, state = c.state] {
          ++detections;
          return HostWakeReadiness{state, State::unknown};
        },
        [] { return false; }, false);
    WakeReadinessViewModelQt binding(model, core.executor(), false);
    if (c.enableFails) {
      binding.enable();
      ASSERT_TRUE(processEventsUntil([&] { return !binding.lastActionMessage().isEmpty(); }));
      EXPECT_EQ(binding.lastActionMessage(), HostWakeReadinessViewModel::kEnableFailedMessage);
    } else {
      binding.refresh();
      ASSERT_TRUE(processEventsUntil([&] { return detections.load() == 1; }));
    }
    ASSERT_TRUE(processEventsUntil(
        [&] { return binding.wakeOnNetwork().toStdString() == rawValue(c.state); }));
    const int detectionsBefore = detections.load();

    const auto view =
        test::renderQml(QStringLiteral("qrc:/norvane/qml/cards/HostWakeReadinessCard.qml"), size,
                        QStringLiteral("wake_card_") + QString::number(&c - cases),
                        {{"model", QVariant::fromValue<QObject*>(&binding)}});
    ASSERT_TRUE(view.error.empty()) << view.error;
    ASSERT_FALSE(view.image.isNull());
    EXPECT_TRUE(view.openGL);
    const QImage image = view.image.convertToFormat(QImage::Format_ARGB32);

    EXPECT_GT(countNear(image, heading, c.accent, 24), 8);
    for (const QColor other : {palette.success(), palette.warning(), palette.primaryAccent()}) {
      if (other != c.accent) {
        EXPECT_EQ(countNear(image, heading, other, 24), 0);
      }
    }
    // The filled primary button is the only large patch of the accent colour in the body.
    const int accentInBody = countNear(image, body, palette.primaryAccent(), 6);
    if (c.enableButton) {
      EXPECT_GT(accentInBody, 800);
    } else {
      EXPECT_LT(accentInBody, 50);
    }
    const int warningInBody = countNear(image, body, palette.warning(), 24);
    if (c.message) {
      EXPECT_GT(warningInBody, 8);
    } else {
      EXPECT_EQ(warningInBody, 0);
    }
    // Shown, the card asked for one fresh reading.
    EXPECT_TRUE(processEventsUntil([&] { return detections.load() > detectionsBefore; }));
    test::settleCore(core);
    EXPECT_EQ(detections.load(), detectionsBefore + 1);
  }
}

}  // namespace
}  // namespace norvane
