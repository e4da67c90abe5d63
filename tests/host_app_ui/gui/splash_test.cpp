#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>
#include <cmath>
#include <cstdlib>

#include "../../app/e2e_support.h"
#include "../process_events_until.h"
#include "host_app_ui/models/splash_config.h"
#include "host_app_ui/qt/compositing_manager.h"
#include "host_app_ui/qt/splash_presenter.h"
#include "host_app_ui/qt/splash_view_model.h"
#include "qml_render.h"

namespace norvane {
namespace {

const QString kSplashUrl = QStringLiteral("qrc:/norvane/qml/splash/SplashView.qml");
const QSize kSize(520, 600);

bool near(QRgb pixel, int r, int g, int b, int tolerance) {
  return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
         std::abs(qBlue(pixel) - b) <= tolerance;
}

// Pixels of `area` within `tolerance` of the colour.
int countNear(const QImage& image, const QRect& area, int r, int g, int b, int tolerance) {
  int n = 0;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      if (near(image.pixel(x, y), r, g, b, tolerance)) ++n;
  return n;
}

// A colour drawn at `opacity` over an opaque background colour.
int over(int colour, double opacity, int background) {
  return static_cast<int>(std::lround(colour * opacity + background * (1 - opacity)));
}

class SplashViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerSplashQmlTypes(); }
};

TEST_F(SplashViewTest, DrawsTheFixedColoursAndMovesOnlyWithTime) {
  SplashViewModel model(OrlendoSplashConfig::host("Version 1.0", "Ready for connections"));
  struct Case {
    const char* name;
    double elapsed;
    bool reduceMotion;
    bool bandInBar;  // the progress band's bright middle shows in the bar
    bool gleam;      // the gleam lies over the icon
  };
  const Case cases[] = {
      // At t = 0 the band waits entirely right of the bar and the gleam is invisible.
      {"splash-t0", 0, false, false, false},
      // Gleam at its brightest (8 % of its 4 s period); the band has left the bar.
      {"splash-mid", 4.32, false, false, true},
      // The still picture: the band centred in the bar, no gleam, whatever the time.
      {"splash-reduced", 4.32, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto view = test::renderQml(kSplashUrl, kSize, c.name,
                                      {{"splash", QVariant::fromValue<QObject*>(&model)},
                                       {"elapsed", c.elapsed},
                                       {"reduceMotion", c.reduceMotion}});
    ASSERT_FALSE(view.image.isNull()) << view.error;
    EXPECT_TRUE(view.openGL);
    const QImage& img = view.image;

    // Far from the top centre, past the gradient's 640-point end: its last stop.
    EXPECT_TRUE(near(img.pixel(1, kSize.height() - 2), 10, 6, 15, 3))
        << std::hex << img.pixel(1, kSize.height() - 2);
    // The hairline: white at 0.14 in the middle of the top edge, nothing at its ends.
    const QRgb below = img.pixel(kSize.width() / 2, 3);
    const QRgb hairline = img.pixel(kSize.width() / 2, 0);
    EXPECT_NEAR(qRed(hairline), over(255, 0.14, qRed(below)), 6);
    EXPECT_NEAR(qRed(img.pixel(0, 0)), qRed(img.pixel(0, 3)), 3);

    // The wordmark's accent piece, the status label and the status dot.
    const QRect middle(0, 150, kSize.width(), 350);
    EXPECT_GT(countNear(img, middle, 53, 198, 211, 12), 30);
    EXPECT_GT(countNear(img, middle, 143, 224, 180, 16), 10);
    EXPECT_GT(countNear(img, middle, 51, 209, 122, 40), 4);

    // The band's 0.9-opacity pink in the bottom rows, where the bar and version line are.
    const QRect bottom(0, kSize.height() - 110, kSize.width(), 110);
    const int pink =
        countNear(img, bottom, over(255, 0.9, 10), over(90, 0.9, 6), over(125, 0.9, 15), 24);
    if (c.bandInBar)
      EXPECT_GT(pink, 40);
    else
      EXPECT_EQ(pink, 0);

    // The gleam lightens the icon's pink into near-white pink. The icon's letter is pure white
    // and its edges are light pink too, so look only at the band of the icon above the letter.
    int letterTop = -1;
    for (int y = 0; y < 300 && letterTop < 0; ++y)
      for (int x = 0; x < kSize.width(); ++x)
        if (near(img.pixel(x, y), 255, 255, 255, 4)) {
          letterTop = y;
          break;
        }
    ASSERT_GT(letterTop, 20);
    int lightPink = 0;
    for (int y = letterTop - 20; y < letterTop - 1; ++y)
      for (int x = 0; x < kSize.width(); ++x) {
        const QRgb p = img.pixel(x, y);
        if (qRed(p) > 180 && qGreen(p) > 70 && qBlue(p) > 120) ++lightPink;
      }
    if (c.gleam)
      EXPECT_GT(lightPink, 100) << lightPink;
    else
      EXPECT_EQ(lightPink, 0) << lightPink;
  }
}

// The main window under the splash: counts the clicks it receives.
class ClickCountingWindow : public QRasterWindow {
 public:
  int clicks = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::gray);
  }
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// A clock the test steps.
struct SteppedClock {
  double now = 100.0;
  SplashPresenter::Clock clock() {
    return [this] { return now; };
  }
};

// What the X server shows in `area` of the screen, as a user sees it (no compositor here: the
// topmost window's own pixels).
QImage onScreen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage();
}

// The splash's own colours are dark: its ground is (18, 11, 28).
bool splashDark(QRgb pixel) {
  return qRed(pixel) < 60 && qGreen(pixel) < 60 && qBlue(pixel) < 80;
}
bool black(QRgb pixel) {
  return qRed(pixel) < 4 && qGreen(pixel) < 4 && qBlue(pixel) < 4;
}

class SplashPresenterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerSplashQmlTypes(); }

  // The main window placed, not shown: the presenter lets it show.
  void placeMain() { main_.setGeometry(200, 150, 480, 360); }
  // Whether the window came up.
  bool showMain() {
    placeMain();
    main_.show();
    return test::processEventsUntil([this] { return main_.isExposed(); });
  }
  // Shows the main window when the presenter lets it, as the application does; counts the lets.
  void showMainWhenLet(SplashPresenter& presenter) {
    QObject::connect(&presenter, &SplashPresenter::mainWindowMayShow, &main_, [this] {
      ++lets_;
      main_.show();
    });
  }

  SplashPresenterOptions stepped(bool compositing) {
    SplashPresenterOptions options;
    options.clock = time_.clock();
    options.compositing = [compositing] { return compositing; };
    return options;
  }

  // Steps the clock from `start`, the splash's first frame, through the host's 1.9 s and the fade
  // (or the cut, without a compositor). The main window has drawn under the splash by then.
  void showsForTheMinimumThenEnds(SplashPresenter& presenter, double start, bool fades) {
    struct Step {
      double at;  // seconds after the splash's first frame
      bool up;
      double opacity;
    };
    const std::vector<Step> steps =
        fades ? std::vector<Step>{{0.0, true, 1.0},
                                  {1.0, true, 1.0},
                                  {1.899, true, 1.0},
                                  {2.15, true, 0.5},  // halfway through the 0.5 s fade
                                  {2.4, false, 0}}
              : std::vector<Step>{{0.0, true, 1.0}, {1.899, true, 1.0}, {1.9, false, 0}};
    for (const auto& step : steps) {
      SCOPED_TRACE(step.at);
      time_.now = start + step.at;
      presenter.tick();
      ASSERT_EQ(presenter.splashWindow() != nullptr, step.up);
      if (!step.up) continue;
      QQuickItem* root = presenter.splashWindow()->contentItem()->childItems().value(0);
      ASSERT_NE(root, nullptr);
      EXPECT_NEAR(root->property("elapsed").toDouble(), step.at, 1e-9);
      EXPECT_NEAR(root->opacity(), step.opacity, 1e-6);
    }
  }

  SteppedClock time_;
  ClickCountingWindow main_;
  int lets_ = 0;
};

// The splash goes up at once where the placed main window will open, above the other windows and
// letting clicks through; the window may show once the splash has drawn, and only then. With a
// compositing manager the splash is translucent at its rounded corners and fades out.
TEST_F(SplashPresenterTest, GoesUpFirstThenLetsTheWindowShowAndFadesAfterTheMinimum) {
  placeMain();
  SplashPresenter presenter(OrlendoSplashConfig::host("Version 1", "Ready for connections"),
                            kHostSplashMinimumDuration, true, stepped(true));
  showMainWhenLet(presenter);
  int finished = 0;
  QObject::connect(&presenter, &SplashPresenter::finished, [&] { ++finished; });
  presenter.attach(&main_);
  QQuickWindow* splash = presenter.splashWindow();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_FALSE(main_.isVisible());
  EXPECT_EQ(lets_, 0);
  ASSERT_TRUE(test::processEventsUntil([&] { return presenter.presented(); }));
  EXPECT_EQ(lets_, 1);
  EXPECT_TRUE(presenter.fades());
  EXPECT_EQ(splash->geometry(), main_.frameGeometry());
  for (const auto flag : {Qt::FramelessWindowHint, Qt::WindowTransparentForInput,
                          Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus})
    EXPECT_TRUE(splash->flags().testFlag(flag)) << flag;
  EXPECT_EQ(splash->transientParent(), &main_);
  EXPECT_EQ(splash->format().alphaBufferSize(), 8);
  EXPECT_EQ(splash->color().alpha(), 0);
  EXPECT_EQ(splash->contentItem()->childItems().value(0)->property("cornerRadius").toDouble(), 10);
  ASSERT_TRUE(test::processEventsUntil([&] { return main_.isExposed(); }));

  showsForTheMinimumThenEnds(presenter, 100.0, true);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(lets_, 1);
  EXPECT_TRUE(presenter.presented());

  // Done for good: later frames and a second attach bring nothing back.
  time_.now += 10;
  presenter.tick();
  presenter.attach(&main_);
  EXPECT_EQ(presenter.splashWindow(), nullptr);
  EXPECT_EQ(finished, 1);
}

// Without a compositing manager (this Xvfb has none) a translucent pixel is black on screen: the
// splash is square and opaque, every corner shows its own ground, and it ends with a cut at the
// minimum duration instead of fading to black.
TEST_F(SplashPresenterTest, WithoutACompositorItIsOpaqueAndEndsWithACut) {
  ASSERT_FALSE(compositingManagerRunning());
  placeMain();
  SplashPresenterOptions options;  // the X server is asked
  options.clock = time_.clock();
  SplashPresenter presenter(OrlendoSplashConfig::host("v", "s"), kHostSplashMinimumDuration, true,
                            options);
  showMainWhenLet(presenter);
  presenter.attach(&main_);
  ASSERT_TRUE(test::processEventsUntil([&] { return presenter.presented(); }));
  EXPECT_FALSE(presenter.fades());
  QQuickWindow* splash = presenter.splashWindow();
  EXPECT_EQ(splash->color().alpha(), 255);
  const QRect area = splash->geometry();
  QImage shown;
  ASSERT_TRUE(test::processEventsUntil([&] {
    shown = onScreen(area);
    return main_.isExposed() && splashDark(shown.pixel(shown.width() / 2, shown.height() - 4));
  }));
  shown.save(QStringLiteral(NORVANE_BINARY_DIR "/screenshots/splash-without-compositor.png"));
  for (const QPoint corner :
       {QPoint(0, 0), QPoint(area.width() - 1, 0), QPoint(0, area.height() - 1),
        QPoint(area.width() - 1, area.height() - 1)}) {
    SCOPED_TRACE(corner.x() * 10000 + corner.y());
    const QRgb pixel = shown.pixel(corner);
    EXPECT_TRUE(splashDark(pixel) && !black(pixel)) << std::hex << pixel;
  }
  showsForTheMinimumThenEnds(presenter, 100.0, false);
}

// The main window shows only under the splash: its first frame is drawn there, never seen. The X
// server keeps what it drew, so the cut shows it at once, before the application draws again (it
// does not here: nothing runs between the cut and the look).
TEST_F(SplashPresenterTest, TheWindowDrawsUnderTheSplashAndTheCutShowsItAtOnce) {
  QQuickWindow main;
  main.setGeometry(200, 150, 480, 360);
  main.setColor(Qt::white);
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nRectangle { width: 480; height: 360; color: '#2e9e44' }",
                    QUrl());
  std::unique_ptr<QQuickItem> dashboard(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_NE(dashboard, nullptr) << component.errorString().toStdString();
  dashboard->setParentItem(main.contentItem());
  const auto green = [](QRgb p) {
    return qRed(p) == 0x2e && qGreen(p) == 0x9e && qBlue(p) == 0x44;
  };
  const auto centre = [&] {
    return onScreen(QRect(main.geometry().center(), QSize(1, 1))).pixel(0, 0);
  };

  // What the screen shows as each of the main window's frames is swapped.
  std::vector<QRgb> frames;
  QObject::connect(&main, &QQuickWindow::frameSwapped, &main, [&] { frames.push_back(centre()); });
  SplashPresenter presenter(OrlendoSplashConfig::host("v", "s"), kHostSplashMinimumDuration, true,
                            stepped(false));
  QObject::connect(&presenter, &SplashPresenter::mainWindowMayShow, &main, [&] { main.show(); });
  presenter.attach(&main);
  ASSERT_TRUE(test::processEventsUntil([&] { return !frames.empty(); }));
  EXPECT_TRUE(presenter.presented());
  for (const QRgb shown : frames) EXPECT_TRUE(splashDark(shown)) << std::hex << shown;
  time_.now += kHostSplashMinimumDuration;
  presenter.tick();
  ASSERT_EQ(presenter.splashWindow(), nullptr);
  EXPECT_TRUE(green(centre())) << std::hex << centre();
}

// A splash that cannot draw its first frame in time is dropped: the window may show without it.
TEST_F(SplashPresenterTest, ItsOwnFirstFrameIsAwaitedForALimitedTime) {
  placeMain();
  SplashPresenter presenter(OrlendoSplashConfig::host("v", "s"), kHostSplashMinimumDuration, true,
                            stepped(false));
  showMainWhenLet(presenter);
  int finished = 0;
  QObject::connect(&presenter, &SplashPresenter::finished, [&] { ++finished; });
  presenter.attach(&main_);
  // Put up, not drawn yet: nothing has run since it was shown.
  ASSERT_NE(presenter.splashWindow(), nullptr);
  ASSERT_FALSE(presenter.presented());
  time_.now += SplashPresenter::kFirstFrameLimitSeconds - 0.1;
  presenter.tick();
  EXPECT_NE(presenter.splashWindow(), nullptr);
  EXPECT_EQ(lets_, 0);
  time_.now += 0.2;
  presenter.tick();
  EXPECT_EQ(presenter.splashWindow(), nullptr);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(lets_, 1);
  EXPECT_TRUE(main_.isVisible());
}

// The minimum runs from the splash's own first frame, however late that comes, and the splash
// ends only once the window has drawn under it (its fade then runs whole); a window that never
// draws is waited for a limited time.
TEST_F(SplashPresenterTest, ItsMinimumRunsFromItsOwnFrameAndItEndsOverADrawnWindow) {
  struct Case {
    const char* name;
    double windowShownAt;  // seconds after the splash's first frame; < 0: never
    double endsAt;         // the fade's end
  };
  const Case cases[] = {
      {"drawn before the minimum", 0.5, 2.4},
      {"drawn after the minimum", 3.0, 3.5},
      {"never drawn", -1, 1.9 + SplashPresenter::kFirstFrameLimitSeconds + 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClickCountingWindow main;
    main.setGeometry(200, 150, 480, 360);
    SplashPresenter presenter(OrlendoSplashConfig::host("v", "s"), kHostSplashMinimumDuration, true,
                              stepped(true));
    presenter.attach(&main);
    // 1.5 s pass before the splash draws (no events run meanwhile).
    time_.now += 1.5;
    presenter.tick();
    EXPECT_FALSE(presenter.presented());
    ASSERT_TRUE(test::processEventsUntil([&] { return presenter.presented(); }));
    const double start = time_.now;
    bool shown = false;
    double endedAt = -1;
    for (double t = 0; t < 2 * SplashPresenter::kFirstFrameLimitSeconds && endedAt < 0; t += 0.05) {
      time_.now = start + t;
      if (!shown && c.windowShownAt >= 0 && t >= c.windowShownAt - 1e-9) {
        main.show();
        ASSERT_TRUE(test::processEventsUntil([&] { return main.isExposed(); }));
        shown = true;
      }
      presenter.tick();
      if (!presenter.splashWindow()) endedAt = t;
    }
    EXPECT_NEAR(endedAt, c.endsAt, 0.051);
  }
}

TEST_F(SplashPresenterTest, FollowsTheMainWindowsMoves) {
  ASSERT_TRUE(showMain());
  SplashPresenter presenter(OrlendoSplashConfig::host("v", "s"), kHostSplashMinimumDuration, true,
                            stepped(false));
  presenter.attach(&main_);
  ASSERT_NE(presenter.splashWindow(), nullptr);
  main_.setPosition(260, 190);
  EXPECT_TRUE(test::processEventsUntil([&] {
    return presenter.splashWindow()->position() == main_.frameGeometry().topLeft();
  })) << "at "
      << presenter.splashWindow()->x() << "," << presenter.splashWindow()->y();
}

// The splash lies on top (the screen shows it where the click lands), and the click goes through
// it to the main window.
TEST_F(SplashPresenterTest, ClicksPassThroughToTheMainWindow) {
  placeMain();
  SplashPresenter presenter(OrlendoSplashConfig::host("v", "s"), kHostSplashMinimumDuration, true,
                            stepped(false));
  showMainWhenLet(presenter);
  presenter.attach(&main_);
  ASSERT_TRUE(test::processEventsUntil([&] { return main_.isExposed(); }));
  const QPoint centre = main_.geometry().center();
  // Gray is the main window; the splash is dark there.
  EXPECT_TRUE(test::processEventsUntil([&] {
    return splashDark(onScreen(QRect(centre, QSize(1, 1))).pixel(0, 0));
  })) << std::hex
      << onScreen(QRect(centre, QSize(1, 1))).pixel(0, 0);
  // Through the X server, as a user's click arrives.
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()),
                                          QString::number(centre.y()), "click", "1"}),
            0);
  ASSERT_TRUE(test::processEventsUntil([this] { return main_.clicks > 0; }));
  EXPECT_EQ(main_.clicks, 1);
}

TEST_F(SplashPresenterTest, DisabledNeverShows) {
  placeMain();
  const auto before = QGuiApplication::topLevelWindows().size();
  SplashPresenter presenter(OrlendoSplashConfig::host("v", "s"), kHostSplashMinimumDuration, false,
                            stepped(false));
  showMainWhenLet(presenter);
  presenter.attach(&main_);
  for (double t : {0.0, 0.5, 1.0, 2.0, 3.0}) {
    time_.now = 100.0 + t;
    presenter.tick();
    EXPECT_EQ(presenter.splashWindow(), nullptr);
  }
  EXPECT_FALSE(presenter.presented());
  EXPECT_EQ(lets_, 0);
  EXPECT_EQ(QGuiApplication::topLevelWindows().size(), before);
}

// The compositor check asks the X server: a running compositing manager (xcompmgr) is seen, and
// so is its leaving.
TEST(CompositingManagerTest, IsSeenWhileOneRuns) {
  EXPECT_FALSE(compositingManagerRunning());
  {
    e2e::Process compositor({"xcompmgr"}, {}, "/dev/null");
    EXPECT_TRUE(test::processEventsUntil([] { return compositingManagerRunning(); }));
  }
  EXPECT_TRUE(test::processEventsUntil([] { return !compositingManagerRunning(); }));
  EXPECT_FALSE(compositingManagerRunning(":no-such-display"));
}

}  // namespace
}  // namespace norvane
