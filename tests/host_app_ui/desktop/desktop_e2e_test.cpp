// The desktop application as the user meets it, over the real core: the main window in each phase
// of the host (its frame colour is the pass condition, a screenshot of each is saved to look at),
// each page opened by a click (saved to look at as well), and a new client's approval, answered by
// clicks through the X server.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJSValue>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QString>
#include <QSystemTrayIcon>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../app/e2e_support.h"
#include "../../app/loopback_identity.h"
#include "../../host_app/services/temporary_folder.h"
#include "../../support/log_capture.h"
#include "../frames_drawn.h"
#include "../keyboard_focus.h"
#include "../openbox_desktop.h"
#include "../process_events_until.h"
#include "../settled_window.h"
#include "desktop_host_options.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "diagnostics/linux/tesseract_text_recognition_engine.h"
#include "host_app/session/host_session_coordinator.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/compositing_manager.h"
#include "host_app_ui/qt/host_app_logo.h"
#include "host_app_ui/qt/host_desktop_application.h"
#include "host_app_ui/qt/host_menu_bar_content_object.h"
#include "host_app_ui/qt/splash_presenter.h"

// A failed comparison prints the text, not its UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace norvane::test {
namespace {

using namespace std::chrono_literals;
using e2e::Process;

const std::string kClientBinary =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";

// The host as norvane-host runs it with a display: the core, then the desktop application over
// it, with its own folders. The window's first-use sheets are marked as seen so that they do not
// cover the dashboard, unless it is the `firstLaunch`. `splash` gives the launch splash a clock of
// the test's own.
class DesktopHost {
 public:
  explicit DesktopHost(bool firstLaunch = false, SplashPresenterOptions splash = {}) {
    environment_ = HostAppEnvironment::placeholder(desktopHostOptions(folder_.path(), firstLaunch));
    environment_->launch();
    app_ = std::make_unique<HostDesktopApplication>(HostDesktopSources::from(environment_), nullptr,
                                                    std::move(splash));
  }
  ~DesktopHost() {
    app_.reset();
    environment_->shutdown();
  }

  QQuickView* window() const { return app_->mainWindow(); }
  HostDesktopApplication& app() const { return *app_; }
  // The window is on screen (under the launch splash at first) with its content. The first
  // launch in the process compiles every view, which takes long on a busy machine.
  bool waitForContent() {
    return processEventsUntil([&] { return window()->isExposed() && window()->rootObject(); }, 90s);
  }
  // The window drawn and active, so that the keys pressed on the X server reach it.
  bool waitForKeyboard() {
    if (!waitForContent()) return false;
    window()->requestActivate();
    return processEventsUntil([&] { return window()->isActive(); });
  }
  QObject* environmentObject() const {
    return window()->rootObject()->property("environment").value<QObject*>();
  }
  QString phase() const { return environmentObject()->property("phase").toString(); }
  bool waitForPhase(const QString& phase) {
    return processEventsUntil([&] { return window()->rootObject() && this->phase() == phase; });
  }
  template <class T = QObject>
  T* find(const char* name) const {
    return window()->rootObject()->findChild<T*>(name);
  }
  const std::string& fingerprint() const {
    return environment_->hostIdentity().publicKeyFingerprint;
  }
  const std::filesystem::path& folder() const { return folder_.path(); }
  HostAppEnvironment& environment() { return *environment_; }

 private:
  testing::TemporaryFolder folder_;
  std::shared_ptr<HostAppEnvironment> environment_;
  std::unique_ptr<HostDesktopApplication> app_;
};

// `image` saved as <dir>/<file>.
void saveInto(const QImage& image, const QString& dir, const QString& file) {
  QDir().mkpath(dir);
  EXPECT_TRUE(image.save(dir + "/" + file)) << file.toStdString();
}

// The shots a user looks at: <build>/tests/host_app_ui/screenshots.
QString shotsFolder() {
  return QStringLiteral(NORVANE_BINARY_DIR) + "/tests/host_app_ui/screenshots";
}

// A picture to look at that is not one window's (the screen, a drawn strip), saved as
// <shotsFolder>/<name>.png.
void saveShot(const QImage& image, const QString& name) {
  saveInto(image, shotsFolder(), name + ".png");
}

// The pointer off `window` while this lives, in the screen's corner farthest from it: a control a
// click left it over would show its hover in a picture that is not about hover. Put back where it
// was after: with no window manager the keys go to the window under it once the window that had
// them has gone, which the next test's window may count on.
class PointerAway {
 public:
  explicit PointerAway(QWindow* window) : was_(QCursor::pos()) {
    const QRect screen = window->screen()->geometry();
    const QPoint centre = window->frameGeometry().center();
    // Warped by the X server, which needs no XTest.
    QCursor::setPos(centre.x() < screen.center().x() ? screen.right() : screen.left(),
                    centre.y() < screen.center().y() ? screen.bottom() : screen.top());
  }
  ~PointerAway() { QCursor::setPos(was_); }
  PointerAway(const PointerAway&) = delete;
  PointerAway& operator=(const PointerAway&) = delete;

 private:
  QPoint was_;
};

// Every picture of a window the tests save: taken once the window has settled and checked by its
// pixels against the window two frames on (steadyPicture), saved as <dir>/<file>. A picture taken
// on its way (a card half-way to its place, a colour half-way through its fade) differs from it
// in many pixels at every take; a window that changed between the two for a reason of its own (a
// notice's timer) is taken again once it has settled. The pointer is off the window meanwhile.
QImage shootInto(QQuickWindow* window, const QString& dir, const QString& file) {
  const PointerAway away(window);
  const SteadyPicture picture = steadyPicture(window);
  const SettledPicture& last = picture.last;
  EXPECT_FALSE(last.image.isNull()) << file.toStdString() << ": " << stillMoving(window);
  saveInto(last.image, dir, file);
  EXPECT_TRUE(picture.steady || last.image.isNull())
      << file.toStdString() << " was taken on its way: " << picture.differing
      << " pixels differ two frames on at each of " << picture.taken
      << " takes, the last saved beside it as next-" << file.toStdString();
  if (!picture.steady && !last.image.isNull()) saveInto(last.twoFramesOn, dir, "next-" + file);
  return last.image;
}

// A window's picture to look at, saved as <shotsFolder>/<name>.png.
QImage shoot(QQuickWindow* window, const QString& name) {
  return shootInto(window, shotsFolder(), name + ".png");
}

// The window's picture as every picture of it is taken (shoot: settled, the pointer off it), saved
// as <shotsFolder>/<name>.png, with `item`'s focus ring drawn round it: the ring's stroke, in the
// accent colour, just left of the item's middle (outside the item, which may be filled with a like
// colour).
QImage shootWithRing(QQuickWindow* window, QQuickItem* item, const QString& name) {
  const QImage image = shoot(window, name);
  const QColor accent = AppColor::instance().accent();
  const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  const int y = int(box.center().y());
  bool ringed = false;
  for (int x = int(box.left()) - 4; x <= int(box.left()) - 2; ++x) {
    const QColor at = image.pixelColor(x, y);
    ringed = ringed || (std::abs(at.red() - accent.red()) < 40 &&
                        std::abs(at.green() - accent.green()) < 40 &&
                        std::abs(at.blue() - accent.blue()) < 40);
  }
  EXPECT_TRUE(ringed) << name.toStdString() << ": no ring round " << nameOf(item) << ", "
                      << image.pixelColor(int(box.left()) - 3, y).name().toStdString() << " for "
                      << accent.name().toStdString();
  return image;
}

// The window in the dark or light appearance, switched as the user switches it (the stored
// setting).
void useDarkAppearance(DesktopHost& host, bool dark) {
  QMetaObject::invokeMethod(host.environmentObject(), "setBoolSetting",
                            Q_ARG(QString, "host.appearance.dark"), Q_ARG(bool, dark));
  EXPECT_TRUE(processEventsUntil([&] { return AppColor::instance().dark() == dark; }));
}

// Puts the dashboard's notice away now, as its timer would soon: pictures of one state in both
// appearances are taken without it, whichever change announced itself last.
void dismissNotice(DesktopHost& host) {
  QObject* loader = host.find("dashboard");
  QObject* dashboard = loader ? loader->property("item").value<QObject*>() : nullptr;
  if (!dashboard) return;
  EXPECT_TRUE(processEventsUntil([&] {
    if (!dashboard->property("showLightNotification").toBool()) return true;
    QMetaObject::invokeMethod(dashboard, "runPendingStep",
                              Q_ARG(QVariant, QStringLiteral("pendingNotificationHides")));
    return false;
  }));
}

// Waits until the status has settled (the sandbox runs no Bonjour daemon: reachable by address
// only) and the notice that said so has gone by on its own timer, so that no notice comes or goes
// between the pictures taken after; false when it did not.
bool waitForSettledStatus(DesktopHost& host) {
  QObject* loader = host.find("dashboard");
  QObject* dashboard = loader ? loader->property("item").value<QObject*>() : nullptr;
  auto* status = host.find<QQuickItem>("heroPrimary");
  auto* notice = host.find<QQuickItem>("lightNotification");
  if (!dashboard || !status || !notice) return false;
  const bool settled = processEventsUntil([&] {
    return status->property("text").toString() == "Reachable by address only" &&
           !dashboard->property("showLightNotification").toBool() && !notice->isVisible();
  });
  EXPECT_TRUE(settled) << status->property("text").toString().toStdString();
  return settled;
}

// The window in the light and in the dark appearance, each saved as <name>-<light|dark>.png (with
// no notice on show), then with `minimumToo` at the smallest size the window allows as
// <name>-<light|dark>-min.png, where `check` runs as well; the appearance and the size it had are
// put back.
void shootBothAppearances(DesktopHost& host, const QString& name, bool minimumToo = false,
                          const std::function<void()>& check = {}) {
  EXPECT_TRUE(host.waitForContent());
  QQuickView* window = host.window();
  const bool was = AppColor::instance().dark();
  const QSize size = window->size();
  for (const bool small : {false, true}) {
    if (small && !minimumToo) break;
    if (small) {
      window->resize(window->minimumSize());
      EXPECT_TRUE(processEventsUntil([&] {
        return window->size() == window->minimumSize() &&
               window->rootObject()->width() == window->minimumSize().width();
      }));
    }
    for (const bool dark : {false, true}) {
      useDarkAppearance(host, dark);
      dismissNotice(host);
      shoot(window, name + (dark ? "-dark" : "-light") + (small ? "-min" : ""));
      if (small && check) check();
    }
  }
  window->resize(size);
  useDarkAppearance(host, was);
}

// The window's pixels once the frame has eased to its colour, saved as <dir>/<file>.
QImage screenshotInto(DesktopHost& host, const QString& dir, const QString& file) {
  EXPECT_TRUE(host.waitForContent());
  auto* outline = host.find<QQuickItem>("outline");
  QQuickItem* frame = outline ? outline->parentItem() : nullptr;
  EXPECT_TRUE(processEventsUntil(
      [&] { return frame && frame->property("drawnColor") == frame->property("frameColor"); }));
  return shootInto(host.window(), dir, file);
}

// Saved as <build>/screenshots/desktop_<name>.png.
QImage screenshot(DesktopHost& host, const std::string& name) {
  return screenshotInto(host, QStringLiteral(NORVANE_BINARY_DIR) + "/screenshots",
                        "desktop_" + QString::fromStdString(name) + ".png");
}

// The frame's line halfway down its left side, against the window's background just inside it:
// the line is the frame colour at 38 % over that background; with no colour it is the background.
// `dim`: the darkening of a modal alert over the whole content, frame included.
void expectFrameColour(DesktopHost& host, const QImage& image, const QColor& colour,
                       double dim = 0) {
  auto* frame = host.find<QQuickItem>("outline");
  ASSERT_NE(frame, nullptr);
  const QPointF at = frame->mapToScene(QPointF(0.5, frame->height() / 2));
  const int x = int(at.x()), y = int(at.y());
  ASSERT_TRUE(image.rect().contains(x + 8, y)) << x << "," << y;
  const QColor line = image.pixelColor(x, y);
  const QColor inside = image.pixelColor(x + 8, y);
  auto blend = [](double over, double under, double alpha) {
    return over * alpha + under * (1 - alpha);
  };
  const double alpha = colour.alpha() == 0 ? 0 : 0.38 * (1 - dim);
  const QColor expected = QColor::fromRgbF(float(blend(colour.redF(), inside.redF(), alpha)),
                                           float(blend(colour.greenF(), inside.greenF(), alpha)),
                                           float(blend(colour.blueF(), inside.blueF(), alpha)));
  // The line's glow adds a little of the same colour around it.
  EXPECT_NEAR(line.red(), expected.red(), 24)
      << line.name().toStdString() << " for " << expected.name().toStdString();
  EXPECT_NEAR(line.green(), expected.green(), 24) << line.name().toStdString();
  EXPECT_NEAR(line.blue(), expected.blue(), 24) << line.name().toStdString();
}

// A real click at the item's centre, through the X server. A popup that has just opened may still
// settle its layout (wrapped text takes its height once its width is known) and move its buttons:
// the click goes where the item has stayed for two drawn frames.
void click(QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isVisible());
  const auto centre = [item] {
    return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };
  // Frames are reported from the render thread, queued to the item: a report still queued when
  // the click is done may arrive later, so what it touches is owned by the connection, not by this
  // frame of the stack.
  struct Watch {
    QPoint at;
    int steadyFrames = 0;
  };
  const auto watch = std::make_shared<Watch>(Watch{centre(), 0});
  const auto connection =
      QObject::connect(item->window(), &QQuickWindow::frameSwapped, item, [watch, centre] {
        const QPoint now = centre();
        watch->steadyFrames = now == watch->at ? watch->steadyFrames + 1 : 0;
        watch->at = now;
      });
  const bool steady = processEventsUntil([&] {
    item->window()->update();
    return watch->steadyFrames >= 2;
  });
  QObject::disconnect(connection);
  ASSERT_TRUE(steady);
  const QPoint at = watch->at;
  ASSERT_EQ(e2e::capture("xdotool mousemove " + std::to_string(at.x()) + " " +
                         std::to_string(at.y()) + " click 1 2>&1"),
            "");
}

// A client of a key of its own for each `keyName`: one approved stays trusted.
std::unique_ptr<Process> untrustedClient(DesktopHost& host, const std::string& name,
                                         e2e::LoopbackIdentity* identity,
                                         const std::string& keyName = "") {
  const auto dir = host.folder() / ("client-" + std::to_string(getpid()) + keyName);
  *identity = e2e::makeLoopbackIdentity(kClientBinary, dir);
  // A few frames show that it streams; a loaded machine running the sanitizer build manages about
  // three a second at this size.
  return std::make_unique<Process>(
      std::vector<std::string>{kClientBinary, "--identity-dir", dir.string(), "--name", name,
                               "--host", "127.0.0.1", "--host-fingerprint", host.fingerprint(),
                               "--seconds", "3", "--min-frames", "3"},
      std::map<std::string, std::string>{{"NORVANE_LOG_LEVEL", "warning"}},
      host.folder() / "client.log");
}

// Seconds left as the banner's countdown shows them ("… 57 s", "… 57s").
int secondsShown(const QString& text) {
  QString digits;
  for (const QChar c : text)
    if (c.isDigit()) digits += c;
  return digits.isEmpty() ? -1 : digits.toInt();
}

// Opens a page by a click on `button` (through the X server; with `xTest` false, a server without
// XTest, by the button's clicked signal) and waits for its popup `popupName` to stand open with
// its page built; the window is then saved as desktop_page_<name>.png. The page's area must hold
// a drawing (text and symbols give many colours; a page that failed to build leaves its popup's
// plain background).
void expectPageOpens(DesktopHost& host, QQuickItem* button, const char* popupName,
                     const std::string& name, bool xTest = true) {
  if (xTest) {
    click(button);
  } else {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
  }
  QObject* popup = nullptr;
  ASSERT_TRUE(processEventsUntil([&] {
    popup = host.find(popupName);
    return popup && popup->property("opened").toBool();
  })) << name;
  const QImage image = screenshot(host, "page_" + name);
  auto* content = popup->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr) << name;
  const QRectF area = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
  std::set<QRgb> colours;
  for (int y = int(area.top()); y < int(area.bottom()); y += 2)
    for (int x = int(area.left()); x < int(area.right()); x += 2)
      if (image.rect().contains(x, y)) colours.insert(image.pixel(x, y));
  EXPECT_GE(colours.size(), 16u) << name << ": " << colours.size() << " colours";
}

void closePopup(DesktopHost& host, const char* popupName) {
  QObject* popup = host.find(popupName);
  ASSERT_NE(popup, nullptr);
  QMetaObject::invokeMethod(popup, "close");
  EXPECT_TRUE(processEventsUntil([&] { return !popup->property("visible").toBool(); }))
      << popupName;
}

// The items named `objectName` drawn under `from` (a sheet's and a Repeater's items are drawn in
// the window without being QObject children of the page that made them).
std::vector<QQuickItem*> drawnItems(QQuickItem* from, const char* objectName) {
  std::vector<QQuickItem*> found, todo{from};
  while (!todo.empty()) {
    QQuickItem* at = todo.back();
    todo.pop_back();
    if (at->objectName() == objectName) found.push_back(at);
    for (QQuickItem* child : at->childItems()) todo.push_back(child);
  }
  return found;
}

class DesktopEndToEnd : public ::testing::Test {};

// A new client asks in: the alert names it and shows its whole key fingerprint, as plain text; the
// dashboard's banner counts down; the frame shows the connection in progress. Approve, clicked,
// admits it and it streams; the window then shows the session.
TEST_F(DesktopEndToEnd, ANewClientIsApprovedFromTheAlertAndStreams) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient")) << host.phase().toStdString();
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
  // Ready, but the sandbox runs no Bonjour daemon: reachable by address only, amber as the card.
  expectFrameColour(host, screenshot(host, "ready"), AppColor::instance().orange());

  e2e::LoopbackIdentity identity;
  auto client = untrustedClient(host, "Ana's <b>tablet</b>", &identity);
  ASSERT_EQ(identity.fingerprint.size(), 64u);
  auto* alert = host.find("trustAlert");
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return alert->property("visible").toBool(); }))
      << client->output();
  EXPECT_EQ(alert->property("title").toString().toStdString(),
            "Allow \u201CAna's <b>tablet</b>\u201D?");
  // The whole fingerprint stands in a field of its own, apart from the text that names the client.
  EXPECT_EQ(alert->property("fieldValue").toString().toStdString(), identity.fingerprint);
  EXPECT_EQ(alert->property("message").toString().toStdString(),
            "Approve pairing for \u201CAna's <b>tablet</b>\u201D.");

  QQuickItem* countdown = nullptr;
  ASSERT_TRUE(processEventsUntil([&] {
    countdown = host.find<QQuickItem>("countdown");
    return countdown && secondsShown(countdown->property("text").toString()) > 0;
  }));
  const int first = secondsShown(countdown->property("text").toString());
  EXPECT_GT(first, 50) << countdown->property("text").toString().toStdString();
  // It counts down a second at a time.
  int later = first;
  EXPECT_TRUE(processEventsUntil([&] {
    later = secondsShown(countdown->property("text").toString());
    return later < first;
  }));
  EXPECT_GE(later, first - 3);
  // The alert dims the window (black at 30 % in the light appearance).
  expectFrameColour(host, screenshot(host, "connecting"), AppColor::instance().orange(), 0.3);

  click(host.find<QQuickItem>("trustAlertApprove"));
  EXPECT_TRUE(processEventsUntil([&] { return !alert->property("visible").toBool(); }));
  ASSERT_TRUE(host.waitForPhase("streaming")) << host.phase().toStdString() << client->output();
  auto* status = host.find<QQuickItem>("heroPrimary");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(processEventsUntil([&] {
    return status->property("text").toString() == "Streaming to \u201CAna's <b>tablet</b>\u201D";
  })) << status->property("text").toString().toStdString();
  expectFrameColour(host, screenshot(host, "streaming"), AppColor::instance().green());
  processEventsUntil([&] { return client->wait(0ms).has_value(); }, 120s);
  EXPECT_EQ(client->wait(0ms), 0) << client->output();
  EXPECT_TRUE(client->printed("first frame: keyframe")) << client->output();
}

// Reject turns the client away at once, clicked or from the keyboard: the alert opens with the
// keyboard on Reject (its default button, ringed), so Return rejects, and so does Escape. The
// host is ready for the next one.
TEST_F(DesktopEndToEnd, RejectFromTheAlertRefusesTheClient) {
  struct Case {
    const char* name;
    const char* key;  // none: a click on Reject
  };
  for (const Case& c :
       {Case{"Reject clicked", nullptr}, Case{"Return", "Return"}, Case{"Escape", "Escape"}}) {
    SCOPED_TRACE(c.name);
    DesktopHost host;
    ASSERT_TRUE(host.waitForPhase("awaitingClient"));
    ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
    e2e::LoopbackIdentity identity;
    auto client = untrustedClient(host, "Stranger", &identity);
    auto* alert = host.find("trustAlert");
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return alert->property("opened").toBool(); }))
        << client->output();
    auto* reject = host.find<QQuickItem>("trustAlertReject");
    ASSERT_NE(reject, nullptr);
    EXPECT_TRUE(reject->hasActiveFocus());
    EXPECT_TRUE(reject->property("visualFocus").toBool());
    if (c.key) {
      host.window()->requestActivate();
      ASSERT_TRUE(processEventsUntil([&] { return host.window()->isActive(); }));
      ASSERT_EQ(e2e::capture(std::string("xdotool key ") + c.key + " 2>&1"), "");
    } else {
      click(reject);
    }
    ASSERT_TRUE(processEventsUntil([&] { return client->wait(0ms).has_value(); }, 20s))
        << client->output();
    EXPECT_NE(client->wait(0ms), 0) << client->output();
    EXPECT_TRUE(client->printed("FAILED: signaling")) << client->output();
    EXPECT_FALSE(client->printed("answer verified")) << client->output();
    EXPECT_TRUE(host.waitForPhase("awaitingClient")) << host.phase().toStdString();
    EXPECT_FALSE(alert->property("visible").toBool());
  }
}

// Stopped from the dashboard's own button, the host is idle and the frame draws nothing.
TEST_F(DesktopEndToEnd, StoppedTheWindowShowsNoFrame) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
  click(host.find<QQuickItem>("stopButton"));
  ASSERT_TRUE(host.waitForPhase("idle")) << host.phase().toStdString();
  expectFrameColour(host, screenshot(host, "idle"), QColor(Qt::transparent));
}

// Ports another program listens on (in the sandbox's network namespace) while it lives.
class TakenPorts {
 public:
  explicit TakenPorts(std::initializer_list<std::uint16_t> ports) {
    for (const std::uint16_t port : ports) {
      const int taken = socket(AF_INET, SOCK_STREAM, 0);
      EXPECT_GE(taken, 0);
      const int reuse = 1;
      setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      EXPECT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << port;
      EXPECT_EQ(listen(taken, 1), 0) << port;
      sockets_.push_back(taken);
    }
  }
  ~TakenPorts() {
    for (const int taken : sockets_) close(taken);
  }
  TakenPorts(const TakenPorts&) = delete;
  TakenPorts& operator=(const TakenPorts&) = delete;

 private:
  std::vector<int> sockets_;
};

// The signaling port taken before the host starts: the session fails and the frame is red.
TEST_F(DesktopEndToEnd, ATakenPortShowsTheErrorFrame) {
  const TakenPorts taken{9471};
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("error")) << host.phase().toStdString();
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
  expectFrameColour(host, screenshot(host, "error"), AppColor::instance().red());
}

// A launch splash held up on a clock of the test's own until release(), and what it shows.
class HeldSplash {
 public:
  SplashPresenterOptions options() const {
    return {.clock = [held = held_] { return held->load() ? 0.0 : 1000.0; }};
  }
  void release() { held_->store(false); }

  // The splash's drawn text named `objectName` ("statusText", "tagline"), once it is up.
  static QQuickItem* item(SplashPresenter& splash, const char* objectName) {
    QQuickWindow* window = splash.splashWindow();
    if (!window || !splash.presented()) return nullptr;
    const auto found = drawnItems(window->contentItem(), objectName);
    return found.empty() ? nullptr : found.front();
  }
  // What the splash says, "status / tagline", for a failure's message.
  static std::string shown(SplashPresenter& splash) {
    QQuickItem* text = item(splash, "statusText");
    QQuickItem* line = item(splash, "tagline");
    if (!text || !line) return "no splash up";
    return (text->property("text").toString() + " / " + line->property("text").toString())
        .toStdString();
  }
  // Waits until the splash is up and says `status` over `tagline` (plain texts).
  static bool says(SplashPresenter& splash, const QString& status, const QString& tagline) {
    return processEventsUntil([&] {
      QQuickItem* text = item(splash, "statusText");
      QQuickItem* line = item(splash, "tagline");
      return text && line && text->property("text").toString() == status &&
             line->property("text").toString() == tagline;
    });
  }

 private:
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(true);
};

// Ports 9471-9473 taken by another program before the host starts: the launch splash does not
// say the host is ready or sharing, it says what the card says, in red; the card says which port
// and what to do, and the frame is red. Saved as ports-taken-splash.png and ports-taken-card.png.
TEST_F(DesktopEndToEnd, WithItsPortsTakenTheSplashAndTheCardSayWhichPortAndWhy) {
  const TakenPorts taken{9471, 9472, 9473};
  HeldSplash held;
  DesktopHost host(/*firstLaunch=*/false, held.options());
  ASSERT_TRUE(host.waitForPhase("error")) << host.phase().toStdString();
  SplashPresenter& splash = *host.app().splash();
  ASSERT_TRUE(HeldSplash::says(splash, "Connection error", "Not sharing this computer."))
      << HeldSplash::shown(splash);
  EXPECT_EQ(splash.viewModel().property("statusDotColor").value<QColor>(), QColor(255, 99, 92));
  EXPECT_TRUE(framesDrawn(*splash.splashWindow(), 2));
  saveShot(splash.splashWindow()->grabWindow(), "ports-taken-splash");

  held.release();
  ASSERT_TRUE(host.waitForContent());
  auto* secondary = host.find<QQuickItem>("heroSecondary");
  ASSERT_NE(secondary, nullptr);
  EXPECT_EQ(secondary->property("text").toString(),
            "Port 9471 is in use by another program, so clients cannot connect. Quit it (ss "
            "-ltnp shows which), then press Restart.");
  EXPECT_EQ(host.find<QQuickItem>("heroPrimary")->property("text").toString(), "Connection error");
  // The whole line is on show, not cut short.
  EXPECT_FALSE(secondary->property("truncated").toBool());
  expectFrameColour(host, screenshot(host, "ports_taken"), AppColor::instance().red());
  shoot(host.window(), "ports-taken-card");
}

// Without a Bonjour daemon the host is reachable by address only, and every part of the window
// says so with the card: the launch splash (amber, still sharing), the notice after a restart
// (not "ready") and the frame (amber). Saved as no-avahi-splash.png and no-avahi-notice.png.
TEST_F(DesktopEndToEnd, WithNoBonjourDaemonTheSplashTheNoticeAndTheFrameSayWhatTheCardSays) {
  HeldSplash held;
  DesktopHost host(/*firstLaunch=*/false, held.options());
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  SplashPresenter& splash = *host.app().splash();
  ASSERT_TRUE(HeldSplash::says(splash, "Reachable by address only", "Sharing this computer."))
      << HeldSplash::shown(splash);
  EXPECT_EQ(splash.viewModel().property("statusDotColor").value<QColor>(), QColor(255, 186, 60));
  EXPECT_TRUE(framesDrawn(*splash.splashWindow(), 2));
  saveShot(splash.splashWindow()->grabWindow(), "no-avahi-splash");

  held.release();
  ASSERT_TRUE(host.waitForContent());
  click(host.find<QQuickItem>("stopButton"));
  ASSERT_TRUE(host.waitForPhase("idle"));
  QQuickItem* start = nullptr;
  ASSERT_TRUE(processEventsUntil([&] {
    start = host.find<QQuickItem>("startButton");
    return start && start->isVisible();
  }));
  click(start);
  auto* dashboard = host.find("dashboard")->property("item").value<QObject*>();
  ASSERT_NE(dashboard, nullptr);
  ASSERT_TRUE(processEventsUntil([&] {
    return host.phase() == "awaitingClient" &&
           dashboard->property("showLightNotification").toBool() &&
           dashboard->property("lightNotificationText").toString() ==
               "Host is reachable by address only";
  })) << dashboard->property("lightNotificationText").toString().toStdString();
  // Kept on show for the picture: the hides wait on timers, which run only between events.
  for (const QVariant& hide :
       dashboard->property("pendingNotificationHides").value<QJSValue>().toVariant().toList())
    hide.value<QObject*>()->setProperty("running", false);
  auto* notice = host.find<QQuickItem>("lightNotification");
  ASSERT_TRUE(processEventsUntil([&] { return notice && notice->opacity() == 1.0; }));
  const QImage image = screenshot(host, "no_avahi_notice");
  expectFrameColour(host, image, AppColor::instance().orange());
  saveShot(image, "no-avahi-notice");
}

// Each page, opened as the user opens it, over the real core: the settings popover and, from it,
// the paired devices and the connection log; the widget help; the setup guide.
TEST_F(DesktopEndToEnd, EachPageOpensFromTheWindow) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));

  expectPageOpens(host, host.find<QQuickItem>("settingsButton"), "settingsPopover", "settings");
  expectPageOpens(host, host.find<QQuickItem>("pairedDevicesButton"), "pairedDevicesSheet",
                  "paired_devices");
  closePopup(host, "pairedDevicesSheet");
  expectPageOpens(host, host.find<QQuickItem>("connectionLogButton"), "diagnosticsSheet",
                  "diagnostics");
  closePopup(host, "diagnosticsSheet");
  closePopup(host, "settingsPopover");

  expectPageOpens(host, host.find<QQuickItem>("widgetButton"), "widgetPopover", "widget_help");
  closePopup(host, "widgetPopover");
  expectPageOpens(host, host.find<QQuickItem>("guideButton"), "onboardingSheet", "setup_guide");
  closePopup(host, "onboardingSheet");
}

// Each page of the window in both appearances, at the default size and at the smallest the
// window allows, saved as <build>/tests/host_app_ui/screenshots/<page>-<light|dark>-<size>.png to
// be looked at. Each page's box lies inside the window and under the toolbar.
TEST_F(DesktopEndToEnd, EachPageInBothAppearancesAtDefaultAndMinimumSize) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  QQuickView* window = host.window();
  ASSERT_TRUE(processEventsUntil([&] { return window->isExposed(); }));
  QObject* shell = window->rootObject();
  auto* dashboard = host.find("dashboard")->property("item").value<QObject*>();
  ASSERT_NE(dashboard, nullptr);
  const QString dir = shotsFolder();
  // The first pictures would hold the notice and the later ones not, and the pictures of one page
  // are to differ by their appearance alone.
  EXPECT_TRUE(waitForSettledStatus(host));

  // A page: how it is asked for and put away, and the popup that shows it (none for the
  // dashboard itself).
  struct Page {
    const char* name;
    std::function<void(bool)> show;
    std::function<QObject*()> popup;
    bool popover = false;  // hangs under its toolbar button
  };
  auto named = [&](const char* name) { return [&host, name] { return host.find(name); }; };
  auto flag = [](QObject* object, const char* name) {
    return [object, name](bool on) { object->setProperty(name, on); };
  };
  // The settings page of the popover standing open, once its page is built.
  auto settingsPage = [&]() -> QObject* {
    QObject* popover = host.find("settingsPopover");
    return popover && popover->property("opened").toBool()
               ? popover->property("page").value<QObject*>()
               : nullptr;
  };
  // A sheet of the settings page: the popover first, then the sheet from its page.
  auto sheetShow = [&](const char* pageFlag) {
    return [&, pageFlag](bool on) {
      if (on) {
        shell->setProperty("showSettings", true);
        ASSERT_TRUE(processEventsUntil([&] { return settingsPage() != nullptr; }));
        settingsPage()->setProperty(pageFlag, true);
        return;
      }
      // As the user goes: the modal sheet first, then the popover under it.
      QObject* page = settingsPage();
      ASSERT_NE(page, nullptr);
      page->setProperty(pageFlag, false);
      shell->setProperty("showSettings", false);
    };
  };
  auto sheetOf = [&](const char* name) {
    return [&, name]() -> QObject* {
      QObject* page = settingsPage();
      return page ? page->findChild<QObject*>(name) : nullptr;
    };
  };
  const Page pages[] = {
      {"dashboard", [](bool) {}, [] { return static_cast<QObject*>(nullptr); }},
      {"settings", flag(shell, "showSettings"), named("settingsPopover"), true},
      {"paired-devices", sheetShow("showPairedDevices"), sheetOf("pairedDevicesSheet")},
      {"connection-log", sheetShow("showDiagnostics"), sheetOf("diagnosticsSheet")},
      {"widget-help", flag(shell, "showWidgetHelp"), named("widgetPopover"), true},
      {"setup-guide", flag(shell, "showOnboarding"), named("onboardingSheet")},
      {"permission-explainer", flag(dashboard, "showPermissionExplainer"), named("explainerSheet")},
  };
  const QSize sizes[] = {QSize(720, 520), window->minimumSize()};
  ASSERT_EQ(sizes[1], QSize(420, 480));
  for (const bool dark : {false, true}) {
    useDarkAppearance(host, dark);
    for (const QSize& size : sizes) {
      window->resize(size);
      ASSERT_TRUE(processEventsUntil([&] {
        return window->size() == size && shell->property("width").toInt() == size.width();
      }));
      for (const Page& page : pages) {
        const QString file =
            QStringLiteral("%1-%2-%3.png")
                .arg(page.name, dark ? "dark" : "light", size == sizes[0] ? "default" : "min");
        SCOPED_TRACE(file.toStdString());
        dismissNotice(host);
        const bool isPopup = std::string(page.name) != "dashboard";
        page.show(true);
        QObject* popup = nullptr;
        if (isPopup) {
          ASSERT_TRUE(processEventsUntil([&] {
            popup = page.popup();
            return popup && popup->property("opened").toBool();
          }));
        }
        screenshotInto(host, dir, file);
        // The guide as a user who completed it sees it again: the agreement accepted, Done live.
        if (std::string(page.name) == "setup-guide") {
          auto* box = popup->property("contentItem").value<QQuickItem*>();
          const auto done = box ? drawnItems(box, "doneButton") : std::vector<QQuickItem*>{};
          ASSERT_EQ(done.size(), 1u);
          EXPECT_TRUE(done.front()->isEnabled());
        }
        if (popup) {
          auto* box = popup->property("background").value<QQuickItem*>();
          ASSERT_NE(box, nullptr);
          const QRectF area = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
          // A popover hangs under the toolbar; a sheet may cover it.
          const QRectF inside =
              QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0, page.popover ? 44 : 0, 0, 0);
          EXPECT_TRUE(inside.adjusted(-0.5, -0.5, 0.5, 0.5).contains(area))
              << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
        }
        page.show(false);
        // The popover's sheet goes with the popover.
        if (popup) {
          QPointer<QObject> gone(popup);
          ASSERT_TRUE(
              processEventsUntil([&] { return !gone || !gone->property("visible").toBool(); }));
        }
      }
    }
  }
}

// Without XTest the host cannot inject input: a required permission is denied, the dashboard
// says what is needed and the frame is orange while the host is otherwise ready.
TEST_F(DesktopEndToEnd, WithoutXTestThePermissionBlocksAndTheFrameWarns) {
  const char* noXTest = std::getenv("NORVANE_DESKTOP_NO_XTEST");
  if (!noXTest || std::string(noXTest) != "1") GTEST_SKIP() << "needs the X server without XTest";
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
  auto* banner = host.find<QQuickItem>("permissionBanner");
  ASSERT_TRUE(processEventsUntil([&] { return banner && banner->isVisible(); }));
  expectFrameColour(host, screenshot(host, "blocked"), AppColor::instance().orange());
  // "Fix" opens the permissions page, which names what is missing.
  expectPageOpens(host, host.find<QQuickItem>("fixButton"), "permissionsPopover", "permissions",
                  false);
  // The popover, in both appearances and sizes, hangs under the toolbar inside the window.
  auto* popover = host.find("permissionsPopover");
  auto* box = popover->property("background").value<QQuickItem*>();
  ASSERT_NE(box, nullptr);
  shootBothAppearances(host, "permissions", true, [&] {
    const QRectF area = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
    const QRectF inside(0, 44, host.window()->width(), host.window()->height() - 44);
    EXPECT_TRUE(inside.adjusted(-0.5, -0.5, 0.5, 0.5).contains(area))
        << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
  });
  EXPECT_TRUE(popover->property("opened").toBool());
}

// Without XTest on the X server nothing the user approves or opens can give the host input: the
// permissions popover says the extension is not available on this display and offers no "Fix",
// and the banner offers the details rather than a fix. Saved as no-xtest-permissions.png.
TEST_F(DesktopEndToEnd, WithoutXTestThePopoverSaysItIsNotAvailableOnThisDisplay) {
  const char* noXTest = std::getenv("NORVANE_DESKTOP_NO_XTEST");
  if (!noXTest || std::string(noXTest) != "1") GTEST_SKIP() << "needs the X server without XTest";
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  ASSERT_TRUE(host.waitForContent());
  auto* fix = host.find<QQuickItem>("fixButton");
  ASSERT_TRUE(processEventsUntil([&] { return fix && fix->isVisible(); }));
  EXPECT_EQ(fix->property("title").toString(), "Details");
  ASSERT_TRUE(QMetaObject::invokeMethod(fix, "clicked"));
  QObject* popover = nullptr;
  ASSERT_TRUE(processEventsUntil([&] {
    popover = host.find("permissionsPopover");
    return popover && popover->property("opened").toBool();
  }));
  auto* content = popover->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  QQuickItem* row = nullptr;
  ASSERT_TRUE(processEventsUntil([&] {
    const auto rows = drawnItems(content, "row_accessibility");
    row = rows.empty() ? nullptr : rows.front();
    return row && row->isVisible();
  }));
  const auto summaries = drawnItems(row, "summary");
  const auto fixMarks = drawnItems(row, "fixMark");
  ASSERT_EQ(summaries.size(), 1u);
  ASSERT_EQ(fixMarks.size(), 1u);
  EXPECT_EQ(summaries.front()->property("text").toString(), "Not available on this display");
  EXPECT_FALSE(fixMarks.front()->isVisible());
  shoot(host.window(), "no-xtest-permissions");
}

// What the core answers a URL handed to it, as a script's `norvane-host <url>` would.
URLActionOutcome openOnCore(DesktopHost& host, const std::string& url) {
  std::promise<URLActionOutcome> answer;
  host.environment().mainExecutor().post(
      [&] { answer.set_value(host.environment().openURL(url)); });
  return answer.get_future().get();
}

// A new client's request shows its one-time code in the alert and in the banner, the same code,
// which approves it by URL; the window is saved with the request pending and while streaming, in
// both appearances, at the default size and at the minimum, where the alert stays inside the
// window.
TEST_F(DesktopEndToEnd, ThePendingRequestsCodeShownInTheWindowApprovesItByURL) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
  const auto dir = host.folder() / "client-code";
  const auto identity = e2e::makeLoopbackIdentity(kClientBinary, dir);
  // Long enough to be seen streaming in both appearances at both sizes.
  Process client({kClientBinary, "--identity-dir", dir.string(), "--name", "Ana's tablet", "--host",
                  "127.0.0.1", "--host-fingerprint", host.fingerprint(), "--seconds", "20",
                  "--min-frames", "3"},
                 {{"NORVANE_LOG_LEVEL", "warning"}}, host.folder() / "client.log");

  auto* alert = host.find("trustAlert");
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return alert->property("visible").toBool(); }))
      << client.output();
  const QString code = alert->property("secondFieldValue").toString();
  ASSERT_EQ(code.size(), 8) << code.toStdString();
  auto* inAlert = host.find<QQuickItem>("secondFieldValue");
  ASSERT_TRUE(processEventsUntil([&] { return inAlert && inAlert->isVisible(); }));
  EXPECT_EQ(inAlert->property("text").toString(), code);
  EXPECT_TRUE(inAlert->property("selectByMouse").toBool());
  auto* inBanner = host.find<QQuickItem>("codeValue");
  ASSERT_TRUE(processEventsUntil([&] { return inBanner && inBanner->isVisible(); }));
  EXPECT_EQ(inBanner->property("text").toString(), code);
  // Seen whole: inside the window.
  const QRectF shown = inAlert->mapRectToScene(QRectF(0, 0, inAlert->width(), inAlert->height()));
  EXPECT_TRUE(QRectF(0, 0, host.window()->width(), host.window()->height()).contains(shown));
  auto* alertBox = alert->property("background").value<QQuickItem*>();
  ASSERT_NE(alertBox, nullptr);
  shootBothAppearances(host, "pending-request", true, [&] {
    const QRectF box =
        alertBox->mapRectToScene(QRectF(0, 0, alertBox->width(), alertBox->height()));
    EXPECT_TRUE(QRectF(0, 0, host.window()->width(), host.window()->height()).contains(box))
        << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
  });

  EXPECT_EQ(openOnCore(host, "orlendo://action/approve-pairing?code=" + code.toStdString()),
            (URLActionOutcome{true, "the pairing request is approved"}));
  EXPECT_TRUE(processEventsUntil([&] { return !alert->property("visible").toBool(); }));
  ASSERT_TRUE(host.waitForPhase("streaming")) << host.phase().toStdString() << client.output();
  // The request's banner came and went while the metrics faded in: they end whole.
  auto* metrics = host.find<QQuickItem>("metricsRow");
  ASSERT_NE(metrics, nullptr);
  EXPECT_TRUE(processEventsUntil([&] { return metrics->isVisible() && metrics->opacity() == 1.0; }))
      << metrics->isVisible() << " " << metrics->opacity();
  shootBothAppearances(host, "streaming", true);
  EXPECT_EQ(host.phase(), "streaming") << "the client left before its pictures were taken";
  processEventsUntil([&] { return client.wait(0ms).has_value(); }, 120s);
  EXPECT_EQ(client.wait(0ms), 0) << client.output();
}

// The sandbox runs no Bonjour daemon: the advertisement fails. The window and the tray panel say
// the same true thing, in amber: the host is reachable at its address (which stays on show), it
// cannot be found on the network, and why, in words the user can act on.
TEST_F(DesktopEndToEnd, WithNoBonjourDaemonTheStatusSaysReachableByAddressOnlyAndWhy) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  const QString why = "Not discoverable on the local network: avahi-daemon is not running";
  auto* primary = host.find<QQuickItem>("heroPrimary");
  auto* secondary = host.find<QQuickItem>("heroSecondary");
  ASSERT_TRUE(primary && secondary);
  EXPECT_TRUE(processEventsUntil([&] {
    return primary->property("text").toString() == "Reachable by address only" &&
           secondary->property("text").toString().endsWith(QStringLiteral(" \u00B7 ") + why);
  })) << primary->property("text").toString().toStdString()
      << " / " << secondary->property("text").toString().toStdString();
  auto* dashboard = host.find("dashboard")->property("item").value<QObject*>();
  ASSERT_NE(dashboard, nullptr);
  EXPECT_EQ(dashboard->property("statusColor").value<QColor>(), AppColor::instance().warning());
  auto* connect = host.find<QQuickItem>("connectSection");
  ASSERT_NE(connect, nullptr);
  EXPECT_TRUE(processEventsUntil([&] { return connect->isVisible(); }));
  shootBothAppearances(host, "no-avahi-status");

  HostMenuBarContentObject* tray = host.app().menuBarContent();
  EXPECT_TRUE(processEventsUntil([&] {
    return tray->menuStatusTitle() == "Reachable by address only";
  })) << tray->menuStatusTitle().toStdString();
  EXPECT_EQ(tray->statusColor(), "warning");
  EXPECT_TRUE(tray->headerCaption().startsWith(why)) << tray->headerCaption().toStdString();
  EXPECT_FALSE(tray->lanAddress().isEmpty());
  host.app().showPanel();
  QQuickView* panel = host.app().panel();
  ASSERT_TRUE(processEventsUntil([&] { return panel->isExposed(); }));
  shoot(panel, "no-avahi-tray-panel");
  host.app().hidePanel();
}

// What the X server shows in `area`, as a user sees it (no compositing manager here: the topmost
// window's own pixels).
QImage onScreen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage();
}

// What a picture of the window's place on the screen shows: the dashboard (the light window
// background over most of it), the splash (dark over most of it), black (nothing drawn at all, as
// a translucent window without a compositor fades to), or something else.
enum class Seen { dashboard, splash, black, other };
const char* name(Seen seen) {
  switch (seen) {
    case Seen::dashboard:
      return "dashboard";
    case Seen::splash:
      return "splash";
    case Seen::black:
      return "black";
    case Seen::other:
      break;
  }
  return "other";
}
Seen classify(const QImage& image) {
  int light = 0, dark = 0, black = 0, all = 0;
  for (int y = 4; y < image.height(); y += 8)
    for (int x = 4; x < image.width(); x += 8) {
      const QRgb p = image.pixel(x, y);
      const int high = std::max({qRed(p), qGreen(p), qBlue(p)});
      ++all;
      if (high < 6)
        ++black;
      else if (high < 90)
        ++dark;
      else if (std::min({qRed(p), qGreen(p), qBlue(p)}) > 200)
        ++light;
    }
  if (black * 5 > all * 2) return Seen::black;
  if (light * 2 > all) return Seen::dashboard;
  if ((dark + black) * 5 > all * 3) return Seen::splash;
  return Seen::other;
}

// The splash over the window's frame in a picture of it: dark all over, the title bar's strip (the
// top `titleBar` rows) included, with the wordmark's accent drawn.
bool splashOver(const QImage& frame, int titleBar) {
  int strip = 0, darkInStrip = 0, accent = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      const QRgb p = frame.pixel(x, y);
      if (y < titleBar) {
        ++strip;
        if (std::max({qRed(p), qGreen(p), qBlue(p)}) < 90) ++darkInStrip;
      }
      if (std::abs(qRed(p) - 53) < 16 && std::abs(qGreen(p) - 198) < 16 &&
          std::abs(qBlue(p) - 211) < 16)
        ++accent;
    }
  return classify(frame) == Seen::splash && darkInStrip * 10 >= strip * 9 && accent > 30;
}

// The window manager has drawn the title bar in the top `titleBar` rows: most of them are light.
bool titleBarDrawn(const QImage& frame, int titleBar) {
  int all = 0, light = 0;
  for (int y = 0; y < titleBar; ++y)
    for (int x = 0; x < frame.width(); ++x, ++all)
      if (std::max({qRed(frame.pixel(x, y)), qGreen(frame.pixel(x, y)),
                    qBlue(frame.pixel(x, y))}) >= 120)
        ++light;
  return all > 0 && light * 2 > all;
}

// Calls `onFirst` when `window` is first exposed: the X server shows it, and it has not drawn.
class FirstExposure : public QObject {
 public:
  FirstExposure(QWindow* window, std::function<void()> onFirst)
      : window_(window), onFirst_(std::move(onFirst)) {
    window->installEventFilter(this);
  }
  ~FirstExposure() override {
    if (window_) window_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Qt marks the window exposed before the event reaches it.
    if (event->type() == QEvent::Expose && onFirst_ && window_ && window_->isExposed())
      std::exchange(onFirst_, nullptr)();
    return false;
  }

 private:
  QPointer<QWindow> window_;
  std::function<void()> onFirst_;
};

// The launch under openbox without a compositing manager, as the screen shows it. When the main
// window first shows, the splash already lies over the whole of its frame, title bar included,
// and stays there: nothing of the window shows before the splash. The splash ends with a cut to the
// whole window at once: the title bar and the dashboard come together, even while the application
// draws nothing (it is held right after the cut until openbox has drawn the title bar), never the
// title bar over the splash; and never a black frame. Saved as
// launch-1-window-shown-under-the-splash.png, launch-2-splash.png and, once the window has drawn
// what the host published since, launch-3-dashboard-after-the-cut.png.
TEST_F(DesktopEndToEnd, TheSplashComesFirstOverTheWholeFrameAndCutsToTheWholeWindow) {
  testing::TemporaryFolder logs;
  OpenboxDesktop windowManager(logs.path() / "openbox.log");
  ASSERT_TRUE(windowManager.ready()) << windowManager.output();
  ASSERT_FALSE(compositingManagerRunning());
  DesktopHost host;
  QQuickView* window = host.window();
  SplashPresenter* splash = host.app().splash();
  ASSERT_NE(splash, nullptr);
  // Owned by the connections and the filter: what arrives after the test's end finds them.
  const auto firstShown = std::make_shared<QImage>();
  const auto firstTitleBar = std::make_shared<int>(0);
  FirstExposure exposure(window, [=] {
    *firstTitleBar = window->frameMargins().top();
    *firstShown = onScreen(window->frameGeometry());
  });
  const auto cut = std::make_shared<QImage>();
  const auto finishedFlag = std::make_shared<bool>(false);
  QObject::connect(
      splash, &SplashPresenter::finished, window,
      [=] {
        *finishedFlag = true;
        // Held here, the application draws nothing: the screen shows what the X server kept and
        // what openbox draws. Openbox draws the title bar the splash uncovered soon; the wait is
        // only a guard against a hang.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        const int titleBar = window->frameMargins().top();
        do {
          *cut = onScreen(window->frameGeometry());
          if (titleBarDrawn(*cut, titleBar)) break;
          std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
      },
      Qt::DirectConnection);
  const bool& finished = *finishedFlag;

  std::vector<std::pair<Seen, QImage>> seen;
  int uncovered = 0;  // pictures taken while the splash was up that show some of the window
  const auto sample = [&] {
    if (!window->isExposed()) return;
    const QImage image = onScreen(window->frameGeometry());
    seen.emplace_back(classify(image), image);
    if (!finished && !splashOver(image, window->frameMargins().top())) {
      if (uncovered++ == 0) saveShot(image, "launch-uncovered");
    }
  };
  ASSERT_TRUE(processEventsUntil([&] {
    sample();
    return finished;
  }));
  EXPECT_EQ(uncovered, 0) << "of " << seen.size() << " pictures while the splash was up";
  EXPECT_TRUE(splash->presented());
  EXPECT_FALSE(splash->fades());
  ASSERT_TRUE(processEventsUntil([&] {
    sample();
    return seen.back().first == Seen::dashboard;
  }));

  ASSERT_FALSE(firstShown->isNull());
  saveShot(*firstShown, "launch-1-window-shown-under-the-splash");
  EXPECT_GT(*firstTitleBar, 10) << "openbox gives the window a title bar";
  EXPECT_TRUE(splashOver(*firstShown, *firstTitleBar))
      << "the window showed before the splash covered it";

  const int titleBar = window->frameMargins().top();
  EXPECT_TRUE(titleBarDrawn(*cut, titleBar));
  const QImage content = cut->copy(0, titleBar, cut->width(), cut->height() - titleBar);
  EXPECT_EQ(classify(content), Seen::dashboard)
      << "at the cut the title bar showed over " << name(classify(content));

  std::string trace;
  for (const auto& [what, image] : seen) trace += std::string(name(what)) + " ";
  const auto firstOf = [&](Seen what) {
    return std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == what; });
  };
  const auto firstSplash = firstOf(Seen::splash);
  const auto firstDashboard = firstOf(Seen::dashboard);
  ASSERT_NE(firstSplash, seen.end()) << trace;
  EXPECT_LT(firstSplash - seen.begin(), firstDashboard - seen.begin()) << trace;
  EXPECT_EQ(firstOf(Seen::black), seen.end()) << trace;
  // Once the dashboard shows, it stays.
  EXPECT_TRUE(std::all_of(firstDashboard, seen.end(), [](const auto& s) {
    return s.first == Seen::dashboard;
  })) << trace;
  ASSERT_GT(firstDashboard - seen.begin(), 0) << trace;
  saveShot((firstDashboard - 1)->second, "launch-2-splash");

  // The frame held at the cut is the last one the window drew under the splash: the cards that
  // come with the host's start may not be whole in it yet (still fading in, on a busy machine).
  // The user is left with the window once it has drawn what the host published, cards whole, as
  // the screen shows it, title bar included.
  ASSERT_TRUE(host.waitForPhase("awaitingClient")) << host.phase().toStdString();
  auto* metrics = host.find<QQuickItem>("metricsRow");
  ASSERT_NE(metrics, nullptr);
  EXPECT_TRUE(processEventsUntil([&] { return metrics->isVisible() && metrics->opacity() == 1.0; }))
      << metrics->isVisible() << " " << metrics->opacity();
  const PointerAway away(window);
  EXPECT_TRUE(waitUntilSettled(window));
  saveShot(onScreen(window->frameGeometry()), "launch-3-dashboard-after-the-cut");
}

struct PairedDeviceTile {
  QQuickItem* name = nullptr;
  QQuickItem* fingerprint = nullptr;
};

// Opens the paired devices from the settings popover, as the user does, and waits for the tile
// whose name holds `nameHolds`, laid out, with its fingerprint shown.
PairedDeviceTile showPairedDeviceTile(DesktopHost& host, const QString& nameHolds) {
  QObject* shell = host.window()->rootObject();
  shell->setProperty("showSettings", true);
  QObject* page = nullptr;
  EXPECT_TRUE(processEventsUntil([&] {
    QObject* popover = host.find("settingsPopover");
    page = popover && popover->property("opened").toBool()
               ? popover->property("page").value<QObject*>()
               : nullptr;
    return page != nullptr;
  }));
  if (!page) return {};
  page->setProperty("showPairedDevices", true);
  PairedDeviceTile tile;
  EXPECT_TRUE(processEventsUntil([&] {
    for (QQuickItem* item : drawnItems(host.window()->contentItem(), "displayName"))
      if (item->isVisible() && item->property("text").toString().contains(nameHolds)) {
        tile.name = item;
        const auto prints = drawnItems(item->parentItem()->parentItem(), "fingerprint");
        tile.fingerprint = prints.empty() ? nullptr : prints.front();
      }
    return tile.name && tile.name->width() > 0 && tile.fingerprint && tile.fingerprint->isVisible();
  }));
  return tile;
}

// A client's name that imitates the alert's fields ("… Fingerprint: f932…") reads as a quoted
// name in the alert's title, the alert shows the time left before the request is rejected by
// itself (it hides the banner's countdown), and on the paired device's tile the real fingerprint's
// start stands labelled, in the name's weight.
TEST_F(DesktopEndToEnd, AHostileNameReadsAsANameInTheAlertAndOnTheTile) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
  const std::string hostile = "Alice Phone Fingerprint: f932a6b0c1d2e3f4";
  e2e::LoopbackIdentity identity;
  auto client = untrustedClient(host, hostile, &identity);
  auto* alert = host.find("trustAlert");
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return alert->property("opened").toBool(); }))
      << client->output();
  EXPECT_EQ(alert->property("title").toString().toStdString(),
            "Allow \u201C" + hostile + "\u201D?");
  EXPECT_EQ(alert->property("fieldValue").toString().toStdString(), identity.fingerprint);
  QQuickItem* left = nullptr;
  ASSERT_TRUE(processEventsUntil([&] {
    left = host.find<QQuickItem>("alertCountdown");
    return left && left->isVisible() && secondsShown(left->property("text").toString()) > 0;
  }));
  EXPECT_TRUE(left->property("text").toString().startsWith("Auto-rejects in "))
      << left->property("text").toString().toStdString();
  const QRectF shown = left->mapRectToScene(QRectF(0, 0, left->width(), left->height()));
  EXPECT_TRUE(QRectF(0, 0, host.window()->width(), host.window()->height()).contains(shown));
  screenshot(host, "hostile_name_alert");
  shoot(host.window(), "hostile-name-alert");

  click(host.find<QQuickItem>("trustAlertApprove"));
  ASSERT_TRUE(host.waitForPhase("streaming")) << host.phase().toStdString() << client->output();
  const PairedDeviceTile tile = showPairedDeviceTile(host, "Alice");
  QQuickItem* name = tile.name;
  QQuickItem* fingerprint = tile.fingerprint;
  ASSERT_TRUE(name && fingerprint);
  EXPECT_EQ(name->property("text").toString().toStdString(), "\u201C" + hostile + "\u201D");
  EXPECT_EQ(fingerprint->property("text").toString().toStdString(),
            identity.fingerprint.substr(0, 16) + "\u2026");
  EXPECT_EQ(fingerprint->property("font").value<QFont>().weight(),
            name->property("font").value<QFont>().weight());
  const auto labels = drawnItems(fingerprint->parentItem(), "fingerprintLabel");
  ASSERT_EQ(labels.size(), 1u);
  QQuickItem* label = labels.front();
  EXPECT_EQ(label->property("text").toString(), "Fingerprint");
  shoot(host.window(), "hostile-name-tile");
  processEventsUntil([&] { return client->wait(0ms).has_value(); }, 40s);
}

// A name that closes the quotes itself and forges a fingerprint after them ("Ana's tablet”
// Fingerprint eee3558e… “") still reads as one quoted name wherever the window shows it: its own
// quotes show as apostrophes, so the only curly quotes are the window's. Saved as
// hostile-quote-alert.png and hostile-quote-tile.png.
TEST_F(DesktopEndToEnd, AHostileNameHoldingClosingQuotesReadsAsOneNameInTheAlertAndOnTheTile) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
  const std::string hostile = "Ana's tablet\u201D Fingerprint eee3558e420641844307 \u201C";
  const QString shown =
      QString::fromUtf8("\u201CAna's tablet' Fingerprint eee3558e420641844307 '\u201D");
  e2e::LoopbackIdentity identity;
  auto client = untrustedClient(host, hostile, &identity);
  auto* alert = host.find("trustAlert");
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return alert->property("opened").toBool(); }))
      << client->output();
  EXPECT_EQ(alert->property("title").toString(), "Allow " + shown + "?");
  EXPECT_EQ(alert->property("message").toString(), "Approve pairing for " + shown + ".");
  EXPECT_EQ(alert->property("fieldValue").toString().toStdString(), identity.fingerprint);
  auto* request = host.find<QQuickItem>("requestLine");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->property("text").toString(), shown + " wants to control this computer");
  shoot(host.window(), "hostile-quote-alert");

  click(host.find<QQuickItem>("trustAlertApprove"));
  ASSERT_TRUE(host.waitForPhase("streaming")) << host.phase().toStdString() << client->output();
  auto* primary = host.find<QQuickItem>("heroPrimary");
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(processEventsUntil([&] {
    return primary->property("text").toString() == "Streaming to " + shown;
  })) << primary->property("text").toString().toStdString();
  HostMenuBarContentObject* tray = host.app().menuBarContent();
  EXPECT_TRUE(processEventsUntil([&] {
    return tray->menuStatusTitle() == "Connected to " + shown;
  })) << tray->menuStatusTitle().toStdString();
  const PairedDeviceTile tile = showPairedDeviceTile(host, "Fingerprint eee3558e");
  ASSERT_TRUE(tile.name && tile.fingerprint);
  EXPECT_EQ(tile.name->property("text").toString(), shown);
  EXPECT_EQ(tile.fingerprint->property("text").toString().toStdString(),
            identity.fingerprint.substr(0, 16) + "\u2026");
  shoot(host.window(), "hostile-quote-tile");
  processEventsUntil([&] { return client->wait(0ms).has_value(); }, 40s);
}

// A diaeresis that no letter carries draws like a closing double quote in the bold title: the
// spacing ¨ and a combining one on a space show as apostrophes too, so the forged fingerprint
// still reads as a part of the name. Each name's alert is saved as hostile-diaeresis-alert-<n>.png
// beside hostile-quote-alert.png.
TEST_F(DesktopEndToEnd, AHostileNameHoldingADiaeresisReadsAsOneNameInTheAlert) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  ASSERT_TRUE(processEventsUntil([&] { return host.window()->isExposed(); }));
  const QString shown =
      QString::fromUtf8("\u201CAna's tablet' Fingerprint eee3558e420641844307'\u201D");
  const std::string names[] = {"Ana's tablet\u00A8 Fingerprint eee3558e420641844307\u00A8",
                               "Ana's tablet \u0308 Fingerprint eee3558e420641844307 \u0308"};
  for (const auto& name : names) {
    const int n = int(&name - names) + 1;
    SCOPED_TRACE(n);
    e2e::LoopbackIdentity identity;
    auto client = untrustedClient(host, name, &identity);
    auto* alert = host.find("trustAlert");
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return alert->property("opened").toBool(); }))
        << client->output();
    EXPECT_EQ(alert->property("title").toString(), "Allow " + shown + "?");
    EXPECT_EQ(alert->property("message").toString(), "Approve pairing for " + shown + ".");
    EXPECT_EQ(alert->property("fieldValue").toString().toStdString(), identity.fingerprint);
    // A request after a withdrawn one takes no click for a moment: shot once its buttons are live.
    auto* approve = host.find<QQuickItem>("trustAlertApprove");
    ASSERT_NE(approve, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return approve->isEnabled(); }));
    shoot(host.window(), QStringLiteral("hostile-diaeresis-alert-%1").arg(n));
    // The client leaves: its request is withdrawn and the next one is served.
    client.reset();
    ASSERT_TRUE(processEventsUntil([&] { return !alert->property("visible").toBool(); }));
  }
}

// Tab moves the keyboard through the window and a ring in the accent colour shows where it is, in
// either appearance; Return and Space act on the ringed button as a click does. Saved as
// focus-ring-<light|dark>.png.
TEST_F(DesktopEndToEnd, TheKeyboardsPlaceIsRingedAndReturnOrSpaceActsOnIt) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  QQuickView* window = host.window();
  ASSERT_TRUE(host.waitForKeyboard());
  const auto key = [](const char* name) {
    return e2e::capture(std::string("xdotool key ") + name + " 2>&1");
  };
  // Tab until the settings button has the keyboard; each press moves it one control on.
  QQuickItem* button = host.find<QQuickItem>("settingsButton");
  ASSERT_NE(button, nullptr);
  for (int presses = 0; presses < 40 && window->activeFocusItem() != button; ++presses) {
    QQuickItem* before = window->activeFocusItem();
    ASSERT_EQ(key("Tab"), "");
    processEventsUntil([&] { return window->activeFocusItem() != before; }, 2s);
  }
  ASSERT_EQ(window->activeFocusItem(), button);
  EXPECT_TRUE(button->property("visualFocus").toBool());

  // The pair shows one moment: the status has settled and its notice has gone by.
  ASSERT_TRUE(waitForSettledStatus(host));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    useDarkAppearance(host, dark);
    shootWithRing(window, button, dark ? "focus-ring-dark" : "focus-ring-light");
  }
  useDarkAppearance(host, false);

  QObject* shell = window->rootObject();
  for (const char* name : {"Return", "space"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(window->activeFocusItem(), button);
    ASSERT_EQ(key(name), "");
    EXPECT_TRUE(processEventsUntil([&] { return shell->property("showSettings").toBool(); }));
    shell->setProperty("showSettings", false);
    ASSERT_TRUE(processEventsUntil([&] {
      QObject* popover = host.find("settingsPopover");
      return popover && !popover->property("visible").toBool();
    }));
    button->forceActiveFocus(Qt::TabFocusReason);
  }
}

// A key pressed on the X server, as the user presses it ("Tab", "shift+Tab", "space").
std::string pressKey(const std::string& name) {
  return e2e::capture("xdotool key " + name + " 2>&1");
}

// Presses `keyName` until `item` has the keyboard (each press moves it one control on); false when
// it never came round to it.
bool moveKeyboardTo(QQuickWindow* window, QQuickItem* item, const std::string& keyName = "Tab") {
  for (int presses = 0; presses < 60 && window->activeFocusItem() != item; ++presses) {
    QQuickItem* before = window->activeFocusItem();
    if (pressKey(keyName) != "") return false;
    processEventsUntil([&] { return window->activeFocusItem() != before; }, 2s);
  }
  return window->activeFocusItem() == item;
}

bool storedFlag(DesktopHost& host, const char* key) {
  bool value = false;
  QMetaObject::invokeMethod(host.environmentObject(), "boolSetting", Q_RETURN_ARG(bool, value),
                            Q_ARG(QString, QString::fromLatin1(key)), Q_ARG(bool, false));
  return value;
}

// The item a popup draws its content in, once the popup stands open.
QQuickItem* openPopupBox(DesktopHost& host, const char* name) {
  QObject* popup = nullptr;
  if (!processEventsUntil([&] {
        popup = host.find(name);
        return popup && popup->property("opened").toBool();
      }))
    return nullptr;
  auto* content = popup->property("contentItem").value<QQuickItem*>();
  return content ? content->parentItem() : nullptr;
}

// The settings popover opened as a user opens it from the keyboard (Shift+Tab round to its
// toolbar button, then Return): the item it draws its content in, once it stands open; none when
// it did not open.
QQuickItem* openSettingsFromTheKeyboard(DesktopHost& host) {
  auto* settings = host.find<QQuickItem>("settingsButton");
  if (!settings || !moveKeyboardTo(host.window(), settings, "shift+Tab") ||
      pressKey("Return") != "")
    return nullptr;
  return openPopupBox(host, "settingsPopover");
}

// The host's settings as its file holds them; an empty object before the first write.
nlohmann::json storedSettings(DesktopHost& host) {
  std::ifstream file(host.folder() / "config" / HostSettingsStore::kFileName);
  return file ? nlohmann::json::parse(file) : nlohmann::json::object();
}

// A first launch answered with the keyboard alone. The permission explainer opens with Continue
// ringed and keeps the keyboard: Tab and Shift+Tab stay on its one button, nothing under the sheet
// is switched or stopped, and Space continues. The setup guide then scrolls with End and Home,
// Tab rings each of its controls in sight down to the agreement's switch, Space accepts it, Tab
// comes round to Done and Return completes the guide, so it is not shown again. What the answers
// stored is what the other tests' hosts start with (kFirstUseAnsweredKeys). Saved as
// keyboard-explainer.png, keyboard-guide-agreement.png and keyboard-guide-done.png.
TEST_F(DesktopEndToEnd, AFirstLaunchIsAnsweredWithTheKeyboardAlone) {
  DesktopHost host(/*firstLaunch=*/true);
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  QQuickView* window = host.window();
  ASSERT_TRUE(host.waitForKeyboard());
  const nlohmann::json storedAtLaunch = storedSettings(host);

  QQuickItem* explainer = openPopupBox(host, "explainerSheet");
  ASSERT_NE(explainer, nullptr);
  auto* continueButton = host.find<QQuickItem>("continueButton");
  ASSERT_NE(continueButton, nullptr);
  EXPECT_TRUE(processEventsUntil([&] { return window->activeFocusItem() == continueButton; }))
      << "the keyboard is on " << nameOf(window->activeFocusItem());
  EXPECT_TRUE(continueButton->property("visualFocus").toBool());
  const bool dark = AppColor::instance().dark();
  for (const char* key : {"Tab", "Tab", "Tab", "Tab", "Tab", "shift+Tab", "shift+Tab"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(pressKey(key), "");
    // The key is handled once the window has drawn what followed it.
    ASSERT_TRUE(framesDrawn(*window, 1));
    EXPECT_EQ(window->activeFocusItem(), continueButton)
        << "the keyboard is on " << nameOf(window->activeFocusItem());
  }
  shootWithRing(window, continueButton, "keyboard-explainer");
  ASSERT_EQ(pressKey("space"), "");
  ASSERT_TRUE(
      processEventsUntil([&] { return storedFlag(host, "host.didShowPermissionExplainer"); }));
  EXPECT_EQ(AppColor::instance().dark(), dark) << "the appearance was switched under the sheet";
  EXPECT_EQ(host.phase(), "awaitingClient") << "the host was stopped under the sheet";

  QQuickItem* guide = openPopupBox(host, "onboardingSheet");
  ASSERT_NE(guide, nullptr);
  auto* scroll = host.find<QQuickItem>("guideScroll");
  ASSERT_NE(scroll, nullptr);
  QQuickItem* area = scroll->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(area, nullptr);
  const qreal end = area->property("contentHeight").toReal() - area->height();
  ASSERT_GT(end, 0);
  ASSERT_EQ(pressKey("End"), "");
  EXPECT_TRUE(processEventsUntil([&] { return area->property("contentY").toReal() >= end - 1; }));
  ASSERT_EQ(pressKey("Home"), "");
  EXPECT_TRUE(processEventsUntil([&] { return area->property("contentY").toReal() <= 0; }));

  // Down to the agreement's switch: every stop in the guide, ringed and in sight.
  auto* toggle = host.find<QQuickItem>("agreementToggle");
  ASSERT_NE(toggle, nullptr);
  const QRectF view = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
  for (int presses = 0; presses < 60 && window->activeFocusItem() != toggle; ++presses) {
    QQuickItem* before = window->activeFocusItem();
    ASSERT_EQ(pressKey("Tab"), "");
    ASSERT_TRUE(processEventsUntil([&] { return window->activeFocusItem() != before; }, 10s));
    QQuickItem* focused = window->activeFocusItem();
    ASSERT_TRUE(within(focused, guide)) << "left the guide for " << nameOf(focused);
    EXPECT_TRUE(focused->property("visualFocus").toBool()) << nameOf(focused);
    if (within(focused, area)) {
      EXPECT_TRUE(processEventsUntil(
          [&] {
            return view.adjusted(-0.5, -0.5, 0.5, 0.5)
                .contains(
                    focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height())));
          },
          10s))
          << nameOf(focused) << " out of sight";
    }
  }
  ASSERT_EQ(window->activeFocusItem(), toggle);
  shootWithRing(window, toggle, "keyboard-guide-agreement");
  ASSERT_EQ(pressKey("space"), "");
  ASSERT_TRUE(
      processEventsUntil([&] { return storedFlag(host, "host.onboarding.agreement.accepted"); }));

  auto* done = host.find<QQuickItem>("doneButton");
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return done->isEnabled(); }));
  ASSERT_TRUE(moveKeyboardTo(window, done));
  EXPECT_TRUE(done->property("visualFocus").toBool());
  shootWithRing(window, done, "keyboard-guide-done");
  ASSERT_EQ(pressKey("Return"), "");
  EXPECT_TRUE(processEventsUntil([&] { return storedFlag(host, "host.onboarding.completed"); }));
  EXPECT_TRUE(processEventsUntil([&] { return !guide->isVisible(); }));

  const nlohmann::json storedAfter = storedSettings(host);
  std::map<std::string, nlohmann::json> answered, seeded;
  for (const auto& [key, value] : storedAfter.items())
    if (!storedAtLaunch.contains(key) || storedAtLaunch.at(key) != value) answered[key] = value;
  for (const char* key : kFirstUseAnsweredKeys) seeded[key] = true;
  EXPECT_EQ(answered, seeded);
}

// The control that was pressed keeps the keyboard. Stop pressed with Return becomes Start in its
// place, ringed, and a second Return starts the host again; a popover opened from its toolbar
// button and closed with Escape gives the keyboard back to that button, ringed. Saved as
// keyboard-after-stop.png and keyboard-after-popover.png.
TEST_F(DesktopEndToEnd, TheKeyboardStaysWithThePressedControl) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  QQuickView* window = host.window();
  ASSERT_TRUE(host.waitForKeyboard());

  auto* stop = host.find<QQuickItem>("stopButton");
  auto* start = host.find<QQuickItem>("startButton");
  ASSERT_TRUE(stop && start);
  ASSERT_TRUE(moveKeyboardTo(window, stop));
  ASSERT_EQ(pressKey("Return"), "");
  ASSERT_TRUE(host.waitForPhase("idle")) << host.phase().toStdString();
  ASSERT_TRUE(processEventsUntil([&] { return window->activeFocusItem() == start; }))
      << "the keyboard is on " << nameOf(window->activeFocusItem());
  EXPECT_TRUE(start->property("visualFocus").toBool());
  shootWithRing(window, start, "keyboard-after-stop");
  ASSERT_EQ(pressKey("Return"), "");
  EXPECT_TRUE(host.waitForPhase("awaitingClient")) << host.phase().toStdString();
  EXPECT_TRUE(processEventsUntil([&] { return window->activeFocusItem() == stop; }));

  QQuickItem* popover = openSettingsFromTheKeyboard(host);
  ASSERT_NE(popover, nullptr);
  auto* settings = host.find<QQuickItem>("settingsButton");
  EXPECT_TRUE(processEventsUntil([&] { return within(window->activeFocusItem(), popover); }));
  ASSERT_EQ(pressKey("Escape"), "");
  ASSERT_TRUE(processEventsUntil([&] { return !popover->isVisible(); }));
  EXPECT_TRUE(processEventsUntil([&] { return window->activeFocusItem() == settings; }))
      << "the keyboard is on " << nameOf(window->activeFocusItem());
  EXPECT_TRUE(settings->property("visualFocus").toBool());
  shootWithRing(window, settings, "keyboard-after-popover");
}

// The task list of tint2's bar along the bottom of the screen (tests/fixtures/desktop/tint2rc),
// left of its tray: the bar drawn (its own light grey), and the task buttons on it, as runs of
// columns that hold a button's white.
struct TaskList {
  bool drawn = false;
  int buttons = 0;
  QImage picture;
};
TaskList taskList() {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  TaskList list;
  list.picture = onScreen(QRect(0, screen.height() - 34, screen.width() - 200, 34));
  const QImage& bar = list.picture;
  int run = 0, grey = 0;
  for (int x = 0; x < bar.width(); ++x) {
    bool white = false;
    for (int y = 0; y < bar.height(); ++y) {
      const QRgb p = bar.pixel(x, y);
      white = white || std::min({qRed(p), qGreen(p), qBlue(p)}) > 245;
      if (p == qRgb(0xec, 0xec, 0xec)) ++grey;
    }
    run = white ? run + 1 : 0;
    if (run == 60) ++list.buttons;
  }
  list.drawn = grey * 2 > bar.width() * bar.height();
  return list;
}

// Our icon, as a task bar of Debian's (tint2, under openbox) shows the window: the window carries
// the application's icon (read back with xprop: its pixels are the ones the application draws)
// and the task list draws it. At launch the task list shows nothing of the host until the splash
// has drawn its first frame, and from then one entry, the window's, also while the splash lies
// over it: the splash window stays out of it. Saved as taskbar-app-icon.png, the bottom of the
// screen, and, when the task list showed more, taskbar-at-launch.png. The bar starts once the
// window manager manages windows, as a session starts them: a tint2 started while openbox takes
// the screen over can leave its panel undrawn (black) on a busy machine.
TEST_F(DesktopEndToEnd, TheTaskBarShowsTheApplicationsIconOnceAndOnlyOnceTheSplashIsDrawn) {
  testing::TemporaryFolder logs;
  OpenboxDesktop windowManager(logs.path() / "openbox.log");
  ASSERT_TRUE(windowManager.ready()) << windowManager.output();
  e2e::Process taskBar({"tint2", "-c", NORVANE_FIXTURES_DIR "/desktop/tint2rc"}, {},
                       logs.path() / "tint2.log");
  ASSERT_TRUE(processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
      << "tint2 did not take the tray: " << taskBar.output();
  TaskList empty;
  const bool emptyBar = processEventsUntil([&] {
    empty = taskList();
    return empty.drawn && empty.buttons == 0;
  });
  if (!emptyBar) saveShot(empty.picture, "taskbar-before-launch");
  ASSERT_TRUE(emptyBar) << "drawn " << empty.drawn << ", buttons " << empty.buttons << "\n"
                        << taskBar.output();
  {
    DesktopHost host;
    SplashPresenter* splash = host.app().splash();
    ASSERT_NE(splash, nullptr);
    const auto finished = std::make_shared<bool>(false);
    QObject::connect(splash, &SplashPresenter::finished, host.window(),
                     [finished] { *finished = true; });
    int beforeTheSplash = 0, whileTheSplash = 0;
    QImage most;
    // Read before the picture: the window shows only once the splash has drawn, which happens
    // only while the loop runs.
    ASSERT_TRUE(processEventsUntil(
        [&] {
          const bool drawn = splash->presented();
          const TaskList list = taskList();
          if (!drawn) beforeTheSplash = std::max(beforeTheSplash, list.buttons);
          if (list.buttons > whileTheSplash) {
            whileTheSplash = list.buttons;
            most = list.picture;
          }
          return *finished;
        },
        90s));
    EXPECT_EQ(beforeTheSplash, 0) << "task buttons before the splash was drawn";
    EXPECT_LE(whileTheSplash, 1) << "task buttons while the splash was up";
    if (whileTheSplash > 1) saveShot(most, "taskbar-at-launch");
    EXPECT_TRUE(processEventsUntil([] { return taskList().buttons == 1; }));

    ASSERT_TRUE(host.waitForPhase("awaitingClient"));
    QQuickView* window = host.window();
    ASSERT_TRUE(processEventsUntil([&] { return window->isExposed(); }));
    ASSERT_TRUE(host.waitForContent());
    EXPECT_EQ(QGuiApplication::desktopFileName(), "norvane-host");

    // _NET_WM_ICON as 32-bit numbers: width, height, then ARGB pixels, for each size in turn.
    const std::string property = e2e::capture("xprop -id " + std::to_string(window->winId()) +
                                              " -f _NET_WM_ICON 32c '=$0+\\n' _NET_WM_ICON 2>&1");
    std::vector<unsigned long> values;
    const std::size_t equals = property.find('=');
    ASSERT_NE(equals, std::string::npos) << property;
    for (const char* at = property.c_str() + equals + 1;;) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(at, &end, 10);
      if (end == at) break;
      values.push_back(value);
      at = end;
      while (*at == ',' || *at == ' ') ++at;
    }
    ASSERT_GT(values.size(), 2u) << property;
    const int width = int(values[0]), height = int(values[1]);
    ASSERT_EQ(width, height) << property.substr(0, 200);
    ASSERT_GE(values.size(), std::size_t(2 + width * height));
    const QImage drawn = makeApplicationIcon(width).convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (QRgb(values[2 + y * width + x]) != drawn.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0) << "of " << width << "x" << height;

    // The task list along the bottom: its button holds the black square and white letter.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage bar;
    EXPECT_TRUE(processEventsUntil([&] {
      bar = onScreen(QRect(0, screen.height() - 34, 360, 34));
      int black = 0, white = 0;
      for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x) {
          const QColor c = bar.pixelColor(x, y);
          if (c.red() < 30 && c.green() < 30 && c.blue() < 30) ++black;
          if (c.red() > 245 && c.green() > 245 && c.blue() > 245) ++white;
        }
      return black > 120 && white > 20;
    })) << taskBar.output();
    saveShot(onScreen(QRect(0, screen.height() - 60, screen.width(), 60)), "taskbar-app-icon");
  }
}

// WCAG's contrast ratio of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tray icon on a light and on a dark panel, at the size a panel shows it (1× and 2×): its
// outline stands out from either panel all round (the pixels at 3:1 or more against the panel
// span the whole icon), and its letter reads against its square (4.5:1). Each strip is saved with
// the icon enlarged beside it, to look at.
TEST_F(DesktopEndToEnd, TheTrayIconStandsOutOnALightAndADarkPanel) {
  for (const auto& [name, panel] :
       {std::pair{"tray-light", QColor("#ececec")}, std::pair{"tray-dark", QColor("#2b2b2b")}}) {
    SCOPED_TRACE(name);
    for (const qreal ratio : {1.0, 2.0}) {
      SCOPED_TRACE(ratio);
      const QImage icon = makeTrayIcon(18, ratio);
      QImage onPanel(icon.size(), QImage::Format_RGB32);
      onPanel.fill(panel);
      QPainter(&onPanel).drawImage(QRectF(QPointF(0, 0), QSizeF(icon.size())), icon);
      QRect standsOut;
      for (int y = 0; y < onPanel.height(); ++y)
        for (int x = 0; x < onPanel.width(); ++x)
          if (contrast(onPanel.pixelColor(x, y), panel) >= 3) standsOut |= QRect(x, y, 1, 1);
      const int size = onPanel.width();
      EXPECT_GE(standsOut.width(), size - 2 * ratio) << standsOut.width() << " of " << size;
      EXPECT_GE(standsOut.height(), size - 2 * ratio) << standsOut.height() << " of " << size;
      // The square just inside its rim, and the letter across the middle, halfway down.
      const QColor square = onPanel.pixelColor(int(3 * ratio), size / 2);
      QColor letter = square;
      for (int x = size / 4; x < size * 3 / 4; ++x)
        if (contrast(onPanel.pixelColor(x, size / 2), square) > contrast(letter, square))
          letter = onPanel.pixelColor(x, size / 2);
      EXPECT_GE(contrast(letter, square), 4.5)
          << letter.name().toStdString() << " on " << square.name().toStdString();
    }
    QImage strip(QSize(200, 48), QImage::Format_RGB32);
    strip.fill(panel);
    {
      QPainter painter(&strip);
      painter.drawImage(QRectF(12, 15, 18, 18), makeTrayIcon(18, 2.0));
      painter.drawImage(QRectF(60, 4, 40, 40), makeTrayIcon(18, 2.0));
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(QRectF(120, 4, 40, 40), makeTrayIcon(18, 1.0));
    }
    saveShot(strip, QString::fromLatin1(name));
  }
}

// What Tesseract reads in `item`'s box of `window` (a picture of the whole window), enlarged three
// times, dark on light and with a margin round it, as it reads best.
QString readBack(const QImage& window, const QRect& box, bool dark) {
  QImage text = window.copy(box.adjusted(-2, -2, 2, 2) & window.rect())
                    .convertToFormat(QImage::Format_Grayscale8);
  if (dark) text.invertPixels();
  text = text.scaled(text.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage page(text.size() + QSize(48, 48), QImage::Format_ARGB32);
  page.fill(Qt::white);
  QPainter(&page).drawImage(QPoint(24, 24), text);
  ScreenImage image{page.width(), page.height(), page.width() * 4, {}};
  image.bgra.resize(std::size_t(image.bytesPerRow) * std::size_t(image.height));
  for (int y = 0; y < page.height(); ++y)
    std::memcpy(image.bgra.data() + std::size_t(y) * std::size_t(image.bytesPerRow),
                page.constScanLine(y), std::size_t(image.bytesPerRow));
  QString read;
  for (const TextObservation& line : makeTesseractTextRecognitionEngine()->observe(image))
    read += (read.isEmpty() ? "" : " ") + QString::fromStdString(line.text);
  return read.trimmed();
}

QRect sceneBox(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

QString readBack(const QImage& window, const QQuickItem* item, bool dark) {
  return readBack(window, sceneBox(item), dark);
}

// `text` with every double quotation mark as ", every single one as ', every dash as - and the
// ellipsis as "...": which of them Tesseract reads varies.
QString plainMarks(QString text) {
  for (const QChar mark : {u'\u201C', u'\u201D', u'\u201E', u'\u00AB', u'\u00BB'})
    text.replace(mark, u'"');
  for (const QChar mark : {u'\u2018', u'\u2019', u'`', u'\u00B4'}) text.replace(mark, u'\'');
  for (const QChar mark : {u'\u2013', u'\u2014'}) text.replace(mark, u'-');
  return text.replace(QChar(u'\u2026'), QStringLiteral("..."));
}

// Letters and digits alone: what a cut name's two ends are compared by.
QString lettersAndDigits(const QString& text) {
  QString kept;
  for (const QChar c : text)
    if (c.isLetterOrNumber()) kept += c;
  return kept;
}

// The first Flickable above `item`: the scroll area it is drawn in.
QQuickItem* scrollAreaOf(QQuickItem* item) {
  for (QQuickItem* at = item->parentItem(); at; at = at->parentItem())
    if (at->inherits("QQuickFlickable")) return at;
  return nullptr;
}

// Scrolls the paired devices' sheet so that the tile showing the name `name` stands at the top of
// its scroll area; the tile, or null when it is in none.
QQuickItem* scrollTileToTheTop(QQuickItem* name) {
  QQuickItem* tile = name->parentItem()->parentItem()->parentItem();
  QQuickItem* area = scrollAreaOf(tile);
  if (!area) return nullptr;
  auto* content = area->property("contentItem").value<QQuickItem*>();
  const qreal last = std::max(0.0, area->property("contentHeight").toReal() - area->height());
  area->setProperty("contentY",
                    std::clamp(tile->mapToItem(content, QPointF(0, 0)).y() - 12, 0.0, last));
  return tile;
}

// The paired devices' names as the sheet draws them, read back from its pixels: a short and a
// medium name show whole, between their quotes; a long one shows whole where it fits and is cut
// in the middle where it does not, as is one that forges a fingerprint after a closing quote of
// its own: both ends show, quotes included, and the name takes all the room beside it. In both
// appearances, at the default and the minimum size. Saved as
// paired-device-<short|medium|long|impostor>-<light|dark>-<default|min>.png, each tile at the top
// of the sheet.
TEST_F(DesktopEndToEnd, APairedDevicesNameShowsWholeWhereItFitsAndIsCutOnlyAsFarAsItMust) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  QQuickView* window = host.window();
  struct Name {
    const char* tag;
    std::string name;
    QString shown;
    bool cutAtMinimum;  // else whole at both sizes
  };
  const Name names[] = {
      {"short", "Bob", "\u201CBob\u201D", false},
      {"medium", "Ana's tablet", "\u201CAna's tablet\u201D", false},
      {"long", "Conference Room Display \u2013 Building 4, North Wing",
       "\u201CConference Room Display \u2013 Building 4, North Wing\u201D", true},
      {"impostor", "Ana's tablet\u201D Fingerprint eee3558e420641844307 \u201C",
       "\u201CAna's tablet' Fingerprint eee3558e420641844307 '\u201D", true},
  };
  const Date now = Date::now();
  char fingerprint = 'a';
  for (const Name& n : names) {
    host.environment().trustedPeerStore()->trustPeer(
        {Uuid::random(), n.name, std::string(64, fingerprint++), now, std::nullopt, false});
  }
  ASSERT_TRUE(showPairedDeviceTile(host, "Bob").name);
  std::map<std::string, QQuickItem*> shownNames;
  ASSERT_TRUE(processEventsUntil([&] {
    for (const Name& n : names)
      for (QQuickItem* item : drawnItems(window->contentItem(), "displayName"))
        if (item->isVisible() && item->property("text").toString() == n.shown)
          shownNames[n.tag] = item;
    return shownNames.size() == std::size(names);
  })) << shownNames.size()
      << " of the names listed";

  const QSize sizes[] = {QSize(720, 520), window->minimumSize()};
  for (const QSize& size : sizes) {
    const bool minimum = size == sizes[1];
    window->resize(size);
    ASSERT_TRUE(processEventsUntil(
        [&] { return window->size() == size && window->rootObject()->width() == size.width(); }));
    for (const bool dark : {false, true}) {
      useDarkAppearance(host, dark);
      for (const Name& n : names) {
        const QString file = QStringLiteral("paired-device-%1-%2-%3")
                                 .arg(n.tag, dark ? "dark" : "light", minimum ? "min" : "default");
        SCOPED_TRACE(file.toStdString());
        QQuickItem* name = shownNames[n.tag];
        ASSERT_TRUE(scrollTileToTheTop(name));
        const QImage image = shoot(window, file);
        ASSERT_FALSE(image.isNull());

        // The room the name has: its line less what the other items of it need.
        QQuickItem* line = name->parentItem();
        qreal room = line->width();
        for (QQuickItem* other : line->childItems())
          if (other != name && other->isVisible())
            room -= std::ceil(other->implicitWidth()) + line->property("spacing").toReal();
        const bool cut = name->property("truncated").toBool();
        EXPECT_EQ(cut, minimum && n.cutAtMinimum ? true : std::ceil(name->implicitWidth()) > room)
            << name->implicitWidth() << " in " << room;
        if (!n.cutAtMinimum) {
          EXPECT_FALSE(cut) << "a name that fits was cut";
        }
        if (cut) {
          EXPECT_NEAR(name->width(), room, 1) << "cut further than it must be";
        }

        const QString read = plainMarks(readBack(image, name, dark));
        const QString whole = plainMarks(n.shown);
        if (!cut) {
          EXPECT_EQ(read, whole);
          continue;
        }
        // Cut in the middle: the two ends around the ellipsis, each between the quotes.
        EXPECT_TRUE(read.startsWith('"') && read.endsWith('"')) << "[" << read.toStdString() << "]";
        const qsizetype at = read.indexOf(QStringLiteral("..."));
        if (at <= 0) {
          ADD_FAILURE() << "no ellipsis in [" << read.toStdString() << "]";
          continue;
        }
        const QString start = lettersAndDigits(read.left(at));
        const QString end = lettersAndDigits(read.mid(at + 3));
        EXPECT_GE(start.size(), 6) << read.toStdString();
        EXPECT_GE(end.size(), 6) << read.toStdString();
        EXPECT_TRUE(lettersAndDigits(whole).startsWith(start)) << read.toStdString();
        EXPECT_TRUE(lettersAndDigits(whole).endsWith(end)) << read.toStdString();
      }
    }
  }
  useDarkAppearance(host, false);
}

// The visible items named `objectName` that show `text`, drawn anywhere in `window` (an alert's
// and a button's texts share their names with others), from the top down.
std::vector<QQuickItem*> drawnTexts(QQuickWindow* window, const char* objectName,
                                    const QString& text) {
  std::vector<QQuickItem*> found;
  for (QQuickItem* item : drawnItems(window->contentItem(), objectName))
    if (item->isVisible() && item->property("text").toString() == text) found.push_back(item);
  std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
    return a->mapToScene(QPointF(0, 0)).y() < b->mapToScene(QPointF(0, 0)).y();
  });
  return found;
}

QQuickItem* drawnText(QQuickWindow* window, const char* objectName, const QString& text) {
  const auto found = drawnTexts(window, objectName, text);
  return found.empty() ? nullptr : found.front();
}

// The part of `text` from just after its first double quote to its last letter or digit: in a
// quoted name the name itself, up to where the item cuts it. Empty when it has no such part.
QString quotedSpan(const QString& text) {
  const qsizetype open = text.indexOf(u'"');
  qsizetype last = text.size() - 1;
  while (last > open && !text[last].isLetterOrNumber()) --last;
  return open < 0 || last <= open ? QString() : text.mid(open + 1, last - open);
}

// `image` with `box` made black text on white where it holds light text on a coloured fill
// (a destructive button's white on red), which Tesseract reads poorly as it is.
QImage lightTextMadeDark(const QImage& image, const QRect& box) {
  QImage plain = image.convertToFormat(QImage::Format_RGB32);
  const QRect area = box.adjusted(-2, -2, 2, 2) & plain.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      plain.setPixelColor(x, y, plain.pixelColor(x, y).lightness() > 190 ? Qt::black : Qt::white);
  return plain;
}

// A text item as it was drawn: where, and its text as its font cut it where it cuts it.
struct DrawnText {
  QRect box;
  QString text;
};

DrawnText drawnAs(const QQuickItem* item) {
  QString text = item->property("text").toString();
  if (item->property("truncated").toBool())
    text = QFontMetricsF(item->property("font").value<QFont>())
               .elidedText(text, Qt::TextElideMode(item->property("elide").toInt()), item->width());
  return {sceneBox(item), text};
}

// What Tesseract reads in `box` of `image`, with the marks it varies on made plain; printed
// beside the picture's `file` name. `lightOnColour`: light text on a coloured fill.
QString readAndPrint(const QImage& image, const QRect& box, const QString& file,
                     bool lightOnColour = false) {
  const QString read =
      plainMarks(readBack(lightOnColour ? lightTextMadeDark(image, box) : image, box, false));
  std::printf("OCR of %s: %s\n", file.toUtf8().constData(), read.toUtf8().constData());
  return read;
}

// What Tesseract reads of `drawn` in `image` reads as one quoted name: from its opening quote to
// its last letter or digit no double quote is read (nothing closes it early), as many apostrophes
// are read as it draws there, and every word of six or more letters it draws there (the
// "Fingerprint" a name forges) is read inside it. Accents are left to the items' own texts:
// Tesseract reads "Jürgen" as "Jurgen" or "JGrgen".
void expectReadAsOneQuotedName(const QImage& image, const DrawnText& drawn, const QString& file,
                               bool lightOnColour = false) {
  const QString read = readAndPrint(image, drawn.box, file, lightOnColour);
  const QString meant = quotedSpan(plainMarks(drawn.text));
  const QString seen = quotedSpan(read);
  SCOPED_TRACE(file.toStdString() + ": read [" + read.toStdString() + "] for [" +
               drawn.text.toStdString() + "]");
  ASSERT_FALSE(meant.isEmpty());
  ASSERT_FALSE(seen.isEmpty()) << "no quoted name read";
  EXPECT_FALSE(seen.contains(u'"')) << "a double quote read inside the name";
  EXPECT_EQ(seen.count(u'\''), meant.count(u'\''));
  QString word;
  for (const QChar c : meant + ' ') {
    if (c.isLetter() && c.unicode() < 0x80) {
      word += c;
      continue;
    }
    if (word.size() >= 6) {
      EXPECT_TRUE(seen.contains(word)) << word.toStdString();
    }
    word.clear();
  }
}

// A mark that no letter carries would draw like a closing quote before a forged fingerprint: a
// diaeresis on the blank Braille cell, a double vertical line above on a space. Each shows as an
// apostrophe in the alert's title and message, on the paired device's tile and on the revoke
// confirmation's button; read back from the window's pixels, the only double quotes read there
// are the window's two. Ordinary names keep their own accents and apostrophes. Saved as
// marks-<alert|tile|revoke>-<name>.png, with what Tesseract read of each printed.
TEST_F(DesktopEndToEnd, MarksNoLetterCarriesReadAsApostrophesInTheAlertTileAndRevokeButton) {
  struct Name {
    const char* tag;
    std::string name;
    QString shown;
  };
  const QString forged =
      QString::fromUtf8("\u201CAna's tablet' Fingerprint eee3558e420641844307'\u201D");
  const Name names[] = {
      {"braille-diaeresis", "Ana's tablet\u2800\u0308 Fingerprint eee3558e420641844307\u2800\u0308",
       forged},
      {"double-line-on-a-space", "Ana's tablet \u030E Fingerprint eee3558e420641844307 \u030E",
       forged},
      {"zoe", "Zo\u00EB's Mac", QString::fromUtf8("\u201CZo\u00EB's Mac\u201D")},
      {"jurgen", "J\u00FCrgen", QString::fromUtf8("\u201CJ\u00FCrgen\u201D")},
      {"ana", "Ana's tablet", QString::fromUtf8("\u201CAna's tablet\u201D")},
  };
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  QQuickView* window = host.window();
  ASSERT_TRUE(processEventsUntil([&] { return window->isExposed(); }));

  for (const Name& n : names) {
    SCOPED_TRACE(n.tag);
    const QString title = "Allow " + n.shown + "?";
    const QString message = "Approve pairing for " + n.shown + ".";
    e2e::LoopbackIdentity identity;
    auto client = untrustedClient(host, n.name, &identity);
    auto* alert = host.find("trustAlert");
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return alert->property("opened").toBool(); }))
        << client->output();
    EXPECT_EQ(alert->property("title").toString(), title);
    EXPECT_EQ(alert->property("message").toString(), message);
    auto* approve = host.find<QQuickItem>("trustAlertApprove");
    ASSERT_NE(approve, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return approve->isEnabled(); }));
    const QString file = QStringLiteral("marks-alert-%1").arg(n.tag);
    const QImage image = shoot(window, file);
    // Read as drawn, whatever it holds.
    QQuickItem* shownTitle = drawnText(window, "title", alert->property("title").toString());
    QQuickItem* shownMessage = drawnText(window, "message", alert->property("message").toString());
    ASSERT_TRUE(shownTitle && shownMessage);
    const DrawnText titleDrawn = drawnAs(shownTitle), messageDrawn = drawnAs(shownMessage);
    // The client leaves at once: its request is withdrawn and the next one is served. Every
    // request from this address holds the prompt a minute at most in two, so none waits on the
    // reading.
    client.reset();
    ASSERT_TRUE(processEventsUntil([&] { return !alert->property("visible").toBool(); }));
    expectReadAsOneQuotedName(image, titleDrawn, file + ".png title");
    // The message is read too, but in its small regular weight Tesseract takes the apostrophe
    // after "tablet" for a double quote in some layouts (the two hostile names' differ by the
    // withdrawn request's notice): its text is checked above.
    readAndPrint(image, messageDrawn.box, file + ".png message");
  }

  const Date now = Date::now();
  char fingerprint = 'a';
  for (const Name& n : names)
    host.environment().trustedPeerStore()->trustPeer(
        {Uuid::random(), n.name, std::string(64, fingerprint++), now, std::nullopt, false});
  ASSERT_TRUE(showPairedDeviceTile(host, "J\u00FCrgen").name);
  // Every tile listed before one is scrolled to: each one added moves those after it. The two
  // hostile names show alike, each on a tile of its own.
  std::map<QString, std::size_t> shownAlike;
  for (const Name& n : names) ++shownAlike[n.shown];
  ASSERT_TRUE(processEventsUntil([&] {
    return std::all_of(shownAlike.begin(), shownAlike.end(), [&](const auto& shown) {
      return drawnTexts(window, "displayName", shown.first).size() == shown.second;
    });
  }));
  std::map<QString, std::size_t> tilesShown;
  for (const Name& n : names) {
    SCOPED_TRACE(n.tag);
    const std::size_t alike = tilesShown[n.shown]++;
    const QString tileFile = QStringLiteral("marks-tile-%1").arg(n.tag);
    // The list may be laid out again (and its delegates made again) while the sheet settles,
    // which scrolls it back: the picture counts once the tile stood still in view across it.
    QPointer<QQuickItem> name;
    QQuickItem* tile = nullptr;
    QImage image;
    for (int take = 0;; ++take) {
      ASSERT_LT(take, 5) << "the tile never stood still in view";
      ASSERT_TRUE(processEventsUntil([&] {
        const auto found = drawnTexts(window, "displayName", n.shown);
        name = found.size() > alike ? found[alike] : nullptr;
        tile = name ? scrollTileToTheTop(name) : nullptr;
        return tile && QRect(0, 0, window->width(), window->height()).contains(sceneBox(name));
      }));
      const QRect before = sceneBox(name);
      image = shoot(window, tileFile);
      if (name && sceneBox(name) == before) break;
    }
    expectReadAsOneQuotedName(image, drawnAs(name), tileFile + ".png");

    const auto revokes = drawnItems(tile, "revokeButton");
    ASSERT_EQ(revokes.size(), 1u);
    click(revokes.front());
    QQuickItem* dialog = openPopupBox(host, "revokeDialog");
    ASSERT_NE(dialog, nullptr);
    const QString revoke = "Revoke " + n.shown;
    QQuickItem* label = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (label = drawnText(window, "title", revoke)); }));
    const auto confirms = drawnItems(dialog, "confirmButton");
    ASSERT_EQ(confirms.size(), 1u);
    const QString revokeFile = QStringLiteral("marks-revoke-%1").arg(n.tag);
    const QImage confirmation = shoot(window, revokeFile);
    // Read in the whole button inside its rounded corners: the label is centred in it as it is
    // drawn, though its own place may be read a frame late. The destructive button writes white
    // on red.
    const DrawnText drawn{sceneBox(confirms.front()).adjusted(6, 2, -6, -2), drawnAs(label).text};
    expectReadAsOneQuotedName(confirmation, drawn, revokeFile + ".png", true);
    closePopup(host, "revokeDialog");
  }
}

// The log lines as a terminal shows them, one under another in a monospaced font, saved as
// <shotsFolder>/<name>.png, and their text as <name>.txt.
void saveLogLines(const std::vector<std::string>& lines, const QString& name) {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setPixelSize(13);
  const QFontMetrics metrics(font);
  int width = 0;
  for (const auto& line : lines)
    width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(line)));
  QImage image(width + 24, int(lines.size()) * metrics.lineSpacing() + 24, QImage::Format_RGB32);
  image.fill(QColor("#1e1e1e"));
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor("#e0e0e0"));
    int y = 12 + metrics.ascent();
    for (const auto& line : lines) {
      painter.drawText(12, y, QString::fromStdString(line));
      y += metrics.lineSpacing();
    }
  }
  saveShot(image, name);
  std::ofstream out((shotsFolder() + "/" + name + ".txt").toStdString(), std::ios::binary);
  for (const auto& line : lines) out << line << '\n';
}

// Names as their owners wrote them, beside the hostile names of the past that stay neutralised,
// in the alert, the tray panel while the client streams, the paired device's tile and the log.
// A Persian name keeps its non-joiners and the flags of Scotland and Wales their tags; an Arabic
// name keeps the quotes round it in their places (the isolate around it); a keycap shows as its
// plain character; a joined emoji keeps its joiner, in the log too. A diaeresis on a blank, a
// double line on a space, a quote that closes ours and a direction override stay neutralised.
// The log line writes the name between straight quotes with no isolate. Saved as
// written-names-<alert|tray|tile>-<name>.png and written-names-log.png (with the lines as .txt).
TEST_F(DesktopEndToEnd, NamesReadAsTheirOwnersWroteThemAndHostileOnesStayNeutralised) {
  const std::string scotland =
      "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";
  const std::string wales =
      "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F";
  struct Name {
    const char* tag;
    std::string name;
    std::string shown;   // between the window's quotes
    std::string logged;  // between the log's quotes
  };
  const std::string persian =
      "\u0644\u067E\u200C\u062A\u0627\u067E \u0646\u0631\u06AF\u0633\u200C\u0632\u0627\u062F\u0647";
  const std::string arabic =
      "\u0647\u0627\u062A\u0641 \u0645\u064F\u062D\u064E\u0645\u0651\u064E\u062F";
  const std::string flags = scotland + " Glasgow " + wales + " Cardiff";
  const std::string coder = "Ana \U0001F469\u200D\U0001F4BB";
  const Name names[] = {
      {"persian", persian, persian, persian},
      {"arabic", arabic, arabic, arabic},
      {"flags", flags, flags, flags},
      {"keycap", "#\uFE0F\u20E3 lab", "# lab", "#\uFE0F\u20E3 lab"},
      {"coder", coder, coder, coder},
      {"braille-diaeresis", "Ana's tablet\u2800\u0308 Fingerprint eee3558e420641844307\u2800\u0308",
       "Ana's tablet' Fingerprint eee3558e420641844307'",
       "Ana's tablet\\u{2800}\\u{0308} Fingerprint eee3558e420641844307\\u{2800}\\u{0308}"},
      {"double-line-on-a-space", "Bo's phone \u030E Fingerprint 5f0c9a2b7d \u030E",
       "Bo's phone' Fingerprint 5f0c9a2b7d'",
       "Bo's phone \\u{030E} Fingerprint 5f0c9a2b7d \\u{030E}"},
      {"override", "Alice \u202Eenohp\u202C Phone", "Alice enohp Phone",
       "Alice \\u{202E}enohp\\u{202C} Phone"},
      {"closing-quote", "Alice Phone\u201D Fingerprint: f932a6b0c1d2e3f4 \u201C",
       "Alice Phone' Fingerprint: f932a6b0c1d2e3f4 '",
       "Alice Phone\u201D Fingerprint: f932a6b0c1d2e3f4 \u201C"},
  };
  // The Persian and the Arabic names stand in an isolate inside the quotes.
  const auto quoted = [&](const std::string& shown) {
    const bool rightToLeft = shown == persian || shown == arabic;
    return QString::fromStdString("\u201C" + (rightToLeft ? "\u2068" + shown + "\u2069" : shown) +
                                  "\u201D");
  };
  LogCapture log;
  // The host's last lines, which the capture keeps from its standard error.
  const auto recentLog = [&log] {
    const auto lines = log.lines();
    std::string text;
    for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
      text += "\n" + lines[i].category + ": " + lines[i].message;
    return text;
  };
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  QQuickView* window = host.window();
  ASSERT_TRUE(processEventsUntil([&] { return window->isExposed(); }));
  HostMenuBarContentObject* tray = host.app().menuBarContent();

  std::vector<std::string> logLines;
  for (const Name& n : names) {
    SCOPED_TRACE(n.tag);
    const QString shown = quoted(n.shown);
    e2e::LoopbackIdentity identity;
    auto client = untrustedClient(host, n.name, &identity, n.tag);
    auto* alert = host.find("trustAlert");
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return alert->property("opened").toBool(); }))
        << client->output() << recentLog();
    EXPECT_EQ(alert->property("title").toString(), "Allow " + shown + "?");
    EXPECT_EQ(alert->property("message").toString(), "Approve pairing for " + shown + ".");
    auto* request = host.find<QQuickItem>("requestLine");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->property("text").toString(), shown + " wants to control this computer");
    auto* approve = host.find<QQuickItem>("trustAlertApprove");
    ASSERT_NE(approve, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return approve->isEnabled(); }));
    shoot(window, QStringLiteral("written-names-alert-%1").arg(n.tag));

    const std::string asked =
        "Pairing request from \"" + n.logged + "\" (fingerprint " + identity.fingerprint + ")";
    const auto lines = log.starting("Pairing request from \"");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message.substr(0, asked.size()), asked);
    logLines.push_back(lines.back().message);

    click(approve);
    ASSERT_TRUE(host.waitForPhase("streaming")) << host.phase().toStdString() << client->output();
    EXPECT_TRUE(processEventsUntil([&] {
      return tray->menuStatusTitle() == "Connected to " + shown;
    })) << tray->menuStatusTitle().toStdString();
    host.app().showPanel();
    QQuickView* panel = host.app().panel();
    ASSERT_TRUE(processEventsUntil([&] { return panel->isExposed(); }));
    shoot(panel, QStringLiteral("written-names-tray-%1").arg(n.tag));
    host.app().hidePanel();
    // The client streams its few seconds and leaves; then the host waits for the next one.
    ASSERT_TRUE(processEventsUntil([&] { return client->wait(0ms).has_value(); }, 120s))
        << client->output();
    ASSERT_TRUE(host.waitForPhase("awaitingClient")) << host.phase().toStdString();
  }
  saveLogLines(logLines, QStringLiteral("written-names-log"));

  ASSERT_TRUE(showPairedDeviceTile(host, quoted(names[0].shown)).name);
  for (const Name& n : names) {
    SCOPED_TRACE(n.tag);
    QQuickItem* name = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
      name = drawnText(window, "displayName", quoted(n.shown));
      return name && scrollTileToTheTop(name) &&
             QRect(0, 0, window->width(), window->height()).contains(sceneBox(name));
    }));
    shoot(window, QStringLiteral("written-names-tile-%1").arg(n.tag));
  }
}

// The keyboard starts on the control of a sheet or a confirmation that changes nothing, ringed: a
// sheet's Done, at the end of its title bar's row, from which Shift+Tab goes to the row's nearest
// control (Tab goes back), and a confirmation's Cancel, from which Tab goes to its action. Return
// at once closes the connection log with its history kept, the paired devices with the device
// kept, and a revoke's confirmation with the device still trusted; the keyboard goes back to the
// control that opened each. Saved as keyboard-connection-log.png and
// keyboard-revoke-confirmation.png.
TEST_F(DesktopEndToEnd, TheKeyboardStartsOnTheSafeControlOfASheetAndAConfirmation) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  const Uuid peer = Uuid::random();
  host.environment().trustedPeerStore()->trustPeer(
      {peer, "Ana's tablet", std::string(64, 'c'), Date::now(), std::nullopt, false});
  QQuickView* window = host.window();
  ASSERT_TRUE(host.waitForKeyboard());
  QQuickItem* popover = openSettingsFromTheKeyboard(host);
  ASSERT_NE(popover, nullptr);
  const auto drawn = [](QQuickItem* in, const char* name) {
    const auto found = drawnItems(in, name);
    return found.empty() || !found.front()->isVisible() ? nullptr : found.front();
  };
  const auto history = [&] { return host.environment().eventLogStore()->recentItems(100).size(); };
  ASSERT_GT(history(), 0u);
  const auto trusted = [&] { return host.environment().trustedPeerStore()->isTrusted(peer); };

  struct Case {
    const char* name;
    std::function<QQuickItem*()> opener;  // in sight, once what it is on stands open
    const char* popup;
    const char* startsOn;
    const char* nextKey;  // to the nearest other control
    const char* nextOn;
    const char* shot;  // none: not saved
  };
  QQuickItem* pairedDevices = nullptr;
  const Case cases[] = {
      {"connection log", [&] { return drawn(popover, "connectionLogButton"); }, "diagnosticsSheet",
       "doneButton", "shift+Tab", "reloadButton", "keyboard-connection-log"},
      {"paired devices", [&] { return drawn(popover, "pairedDevicesButton"); },
       "pairedDevicesSheet", "doneButton", "shift+Tab", "refreshButton", nullptr},
      // From the device's Revoke, in the paired devices opened from the keyboard.
      {"revoke",
       [&]() -> QQuickItem* {
         if (!moveKeyboardTo(window, drawn(popover, "pairedDevicesButton")) ||
             pressKey("Return") != "")
           return nullptr;
         pairedDevices = openPopupBox(host, "pairedDevicesSheet");
         QQuickItem* revoke = nullptr;
         processEventsUntil(
             [&] { return pairedDevices && (revoke = drawn(pairedDevices, "revokeButton")); });
         return revoke;
       },
       "revokeDialog", "cancelButton", "Tab", "confirmButton", "keyboard-revoke-confirmation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QQuickItem* opener = c.opener();
    ASSERT_NE(opener, nullptr);
    ASSERT_TRUE(moveKeyboardTo(window, opener));
    ASSERT_EQ(pressKey("Return"), "");
    QQuickItem* box = openPopupBox(host, c.popup);
    ASSERT_NE(box, nullptr);
    QQuickItem* start = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
      start = window->activeFocusItem();
      return start && start->objectName() == c.startsOn && within(start, box) &&
             start->property("visualFocus").toBool();
    })) << "the keyboard is on "
        << nameOf(window->activeFocusItem());
    if (c.shot) shootWithRing(window, start, c.shot);
    const std::string next = c.nextKey;
    ASSERT_EQ(pressKey(next), "");
    EXPECT_TRUE(processEventsUntil([&] { return window->activeFocusItem() != start; }));
    EXPECT_EQ(nameOf(window->activeFocusItem()), c.nextOn);
    ASSERT_EQ(pressKey(next == "Tab" ? "shift+Tab" : "Tab"), "");
    EXPECT_TRUE(processEventsUntil([&] { return window->activeFocusItem() == start; }));
    // Return at once: it closes, and nothing is emptied or revoked.
    ASSERT_EQ(pressKey("Return"), "");
    EXPECT_TRUE(processEventsUntil([&] { return !box->isVisible(); }));
    EXPECT_TRUE(processEventsUntil([&] { return window->activeFocusItem() == opener; }))
        << "the keyboard is on " << nameOf(window->activeFocusItem());
    EXPECT_GT(history(), 0u) << "the connection log was cleared";
    EXPECT_TRUE(trusted()) << "the device was revoked or removed";
  }
}

// The connection log's title bar from the keyboard: the sheet starts it on Done, at the right end
// of the row; Shift+Tab goes along the row right to left, each stop left of the one before, and
// reaches Clear last, the farthest from Done; Tab goes back left to right. Clear, from the
// keyboard, empties the log at once: no confirmation opens and the keyboard stays on Clear. Saved
// as keyboard-connection-log-cleared.png.
TEST_F(DesktopEndToEnd, TheConnectionLogsTitleBarIsKeyedFromDoneAndItsClearActsAtOnce) {
  DesktopHost host;
  ASSERT_TRUE(host.waitForPhase("awaitingClient"));
  QQuickView* window = host.window();
  ASSERT_TRUE(host.waitForKeyboard());
  const auto history = [&] { return host.environment().eventLogStore()->recentItems(100).size(); };
  ASSERT_GT(history(), 0u);
  QQuickItem* popover = openSettingsFromTheKeyboard(host);
  ASSERT_NE(popover, nullptr);
  const auto opener = drawnItems(popover, "connectionLogButton");
  ASSERT_FALSE(opener.empty());
  ASSERT_TRUE(moveKeyboardTo(window, opener.front()));
  ASSERT_EQ(pressKey("Return"), "");
  QQuickItem* log = openPopupBox(host, "diagnosticsSheet");
  ASSERT_NE(log, nullptr);
  // The events are on show, so that the picture shows what Clear did.
  QObject* page = host.find("diagnosticsSheet")->property("page").value<QObject*>();
  ASSERT_NE(page, nullptr);
  page->setProperty("pivotTab", QStringLiteral("events"));

  const std::vector<std::string> row = {"clearButton", "exportButton", "reloadButton",
                                        "doneButton"};
  ASSERT_TRUE(processEventsUntil([&] {
    QQuickItem* at = window->activeFocusItem();
    return at && nameOf(at) == "doneButton" && within(at, log) &&
           at->property("visualFocus").toBool();
  })) << "the keyboard is on "
      << nameOf(window->activeFocusItem());
  // One key on, to another control; its place in the window.
  const auto step = [&](const char* key) {
    QQuickItem* before = window->activeFocusItem();
    EXPECT_EQ(pressKey(key), "");
    EXPECT_TRUE(processEventsUntil([&] { return window->activeFocusItem() != before; }));
    QQuickItem* at = window->activeFocusItem();
    return std::pair{nameOf(at), at ? at->mapToScene(QPointF(0, 0)).x() : -1.0};
  };
  double lastX = window->activeFocusItem()->mapToScene(QPointF(0, 0)).x();
  for (auto name = row.rbegin() + 1; name != row.rend(); ++name) {
    const auto [on, x] = step("shift+Tab");
    EXPECT_EQ(on, *name);
    EXPECT_LT(x, lastX) << on << " is not left of the stop before";
    lastX = x;
  }
  // Clear is the row's last stop: one more leaves the title bar, still inside the sheet.
  const auto [beyond, beyondX] = step("shift+Tab");
  EXPECT_EQ(std::find(row.begin(), row.end(), beyond), row.end()) << beyond;
  EXPECT_TRUE(within(window->activeFocusItem(), log)) << beyond;
  EXPECT_EQ(step("Tab").first, "clearButton");
  for (auto name = row.begin() + 1; name != row.end(); ++name) {
    const auto [on, x] = step("Tab");
    EXPECT_EQ(on, *name);
    EXPECT_GT(x, lastX) << on << " is not right of the stop before";
    lastX = x;
  }

  for (std::size_t back = 1; back < row.size(); ++back) step("shift+Tab");
  QQuickItem* clear = window->activeFocusItem();
  ASSERT_EQ(nameOf(clear), "clearButton");
  const auto popupNames = [&] {
    std::vector<std::string> names;
    for (QObject* popup : openPopups(window)) names.push_back(popup->objectName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> openBefore = popupNames();
  ASSERT_EQ(pressKey("space"), "");
  EXPECT_TRUE(processEventsUntil([&] { return history() == 0; })) << history() << " entries left";
  const auto noEvents = drawnItems(log, "noEvents");
  ASSERT_FALSE(noEvents.empty());
  EXPECT_TRUE(processEventsUntil([&] { return noEvents.front()->isVisible(); }));
  EXPECT_EQ(popupNames(), openBefore) << "a popup opened over the connection log";
  EXPECT_EQ(window->activeFocusItem(), clear)
      << "the keyboard is on " << nameOf(window->activeFocusItem());
  shootWithRing(window, clear, "keyboard-connection-log-cleared");
}

}  // namespace
}  // namespace norvane::test
