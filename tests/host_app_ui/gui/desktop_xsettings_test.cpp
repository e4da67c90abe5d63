// The desktop's X settings: the value format read as the XSETTINGS manager protocol lays it out,
// and a settings manager of the test's own on the test program's Xvfb (what a desktop's settings
// daemon does: own _XSETTINGS_S0, keep the settings in its window's property, announce itself).

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <cstdint>
#include <string>

#include "../process_events_until.h"
#include "host_app_ui/qt/desktop_accessibility_settings.h"
#include "host_app_ui/qt/desktop_xsettings.h"
#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_property.h"

namespace norvane {
namespace {

// One setting in the manager protocol's layout, in the byte order `msbFirst` names.
struct Writer {
  bool msbFirst = false;
  std::string bytes;

  void card(std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (msbFirst ? size - 1 - i : i);
      bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  }
  void padded(const std::string& text) {
    bytes += text;
    bytes.append((4 - text.size() % 4) % 4, '\0');
  }
  void header(std::uint32_t count) {
    card(msbFirst ? 1 : 0, 1);
    bytes.append(3, '\0');
    card(7, 4);  // serial
    card(count, 4);
  }
  void name(int type, const std::string& text) {
    card(static_cast<std::uint32_t>(type), 1);
    bytes.push_back('\0');
    card(static_cast<std::uint32_t>(text.size()), 2);
    padded(text);
    card(3, 4);  // last-change serial
  }
  void integer(const std::string& key, std::int32_t value) {
    name(0, key);
    card(static_cast<std::uint32_t>(value), 4);
  }
  void string(const std::string& key, const std::string& value) {
    name(1, key);
    card(static_cast<std::uint32_t>(value.size()), 4);
    padded(value);
  }
  void colour(const std::string& key) {
    name(2, key);
    for (int i = 0; i < 4; ++i) card(0xffff, 2);
  }
};

// A theme name, a colour and the animations switch, in either byte order.
std::string settings(std::int32_t enableAnimations, bool msbFirst = false) {
  Writer w{msbFirst, {}};
  w.header(4);
  w.string("Net/ThemeName", "Adwaita");
  w.colour("Gtk/Color");
  w.integer("Gtk/EnableAnimations", enableAnimations);
  w.integer("Xft/DPI", -1);
  return w.bytes;
}

TEST(XSettingsFormatTest, ReadsIntegersInEitherByteOrderAndRefusesWhatIsCutShort) {
  for (bool msb : {false, true}) {
    SCOPED_TRACE(msb ? "MSB first" : "LSB first");
    const auto parsed = parseXSettingsIntegers(settings(0, msb));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->size(), 2u);
    EXPECT_EQ(parsed->at("Gtk/EnableAnimations"), 0);
    EXPECT_EQ(parsed->at("Xft/DPI"), -1);
  }
  const std::string whole = settings(1);
  for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(11), whole.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(parseXSettingsIntegers(whole.substr(0, cut)).has_value());
  }
  std::string unknownType = whole;
  unknownType[12] = 9;  // the first setting's type
  EXPECT_FALSE(parseXSettingsIntegers(unknownType).has_value());
}

// The settings manager: a window of its own that owns _XSETTINGS_S0.
class SettingsManager {
 public:
  SettingsManager() : x_(*x11::Connection::open("")) {
    c_ = x_.get();
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, x_.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    selection_ = x11::internAtom(c_, "_XSETTINGS_S0");
    settings_ = x11::internAtom(c_, "_XSETTINGS_SETTINGS");
  }
  ~SettingsManager() {
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
  }

  void set(const std::string& bytes) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, settings_, settings_, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
    xcb_flush(c_);
  }
  // Takes the selection and tells the root window's listeners, as the manager protocol asks.
  void announce() {
    xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = x_.root();
    message.type = x11::internAtom(c_, "MANAGER");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = selection_;
    message.data.data32[2] = window_;
    xcb_send_event(c_, 0, x_.root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
  }

 private:
  x11::Connection x_;
  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_atom_t selection_;
  xcb_atom_t settings_;
};

TEST(DesktopXSettingsTest, FollowsTheManagersAnimationsSwitch) {
  DesktopAccessibilitySettings desktop(QDBusConnection(QStringLiteral("none")), "");
  EXPECT_FALSE(desktop.reduceMotion()) << "no manager yet";
  {
    SettingsManager manager;
    manager.set(settings(0));
    manager.announce();  // a manager that comes after the application
    EXPECT_TRUE(test::processEventsUntil([&] { return desktop.reduceMotion(); }));
    struct Change {
      const char* name;
      std::string bytes;
      bool reduceMotion;
    };
    const Change changes[] = {
        {"animations on", settings(1), false},
        {"off, most significant byte first", settings(0, true), true},
        {"a value that cannot be read", settings(1).substr(0, 20), false},
    };
    for (const auto& c : changes) {
      SCOPED_TRACE(c.name);
      manager.set(c.bytes);
      EXPECT_TRUE(
          test::processEventsUntil([&] { return desktop.reduceMotion() == c.reduceMotion; }));
    }
    manager.set(settings(0));
    ASSERT_TRUE(test::processEventsUntil([&] { return desktop.reduceMotion(); }));
  }
  // The manager went away: nothing is said any more.
  EXPECT_TRUE(test::processEventsUntil([&] { return !desktop.reduceMotion(); }));
  EXPECT_FALSE(desktop.reduceTransparency());

  // Read at once when the manager was there first.
  SettingsManager manager;
  manager.set(settings(0));
  manager.announce();
  DesktopAccessibilitySettings later(QDBusConnection(QStringLiteral("none")), "");
  EXPECT_TRUE(later.reduceMotion());
}

}  // namespace
}  // namespace norvane
