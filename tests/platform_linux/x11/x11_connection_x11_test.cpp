#include "platform_linux/x11/x11_connection.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../capture_engine/xvfb_display.h"
#include "platform_linux/x11/x11_atom_name.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane {
namespace {

TEST(X11Connection, OpensOnlyAReachableServerAndAScreenItHas) {
  test::XvfbDisplay display("1280x720x24");
  struct Case {
    const char* label;
    std::string name;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"the server's screen 0", display.name(), true},
      {"the same, screen spelt out", display.name() + ".0", true},
      {"a screen the server lacks", display.name() + ".1", false},
      {"no server on the display", ":4095", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto connection = x11::Connection::open(c.name);
    ASSERT_EQ(connection.has_value(), c.opens);
    if (!connection) continue;
    EXPECT_FALSE(connection->hasError());
    EXPECT_EQ(connection->screen()->width_in_pixels, 1280);
    EXPECT_EQ(connection->screen()->height_in_pixels, 720);
    EXPECT_EQ(connection->root(), connection->screen()->root);
  }
}

// Capture, the layout watch and the permission checks connect from threads of their own. With no
// XAUTHORITY set the authority file's name comes from libXau's one static buffer, which the
// connections must not fill at the same time (the thread sanitizer build sees it).
TEST(X11Connection, ThreadsConnectingAtOnceAllConnect) {
  test::XvfbDisplay display;
  const char* authority = std::getenv("XAUTHORITY");
  const std::optional<std::string> saved =
      authority ? std::optional<std::string>(authority) : std::nullopt;
  unsetenv("XAUTHORITY");
  constexpr int kThreads = 4;
  constexpr int kConnectionsEach = 5;
  std::atomic<int> ready{0};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // All start together, so that the first connections overlap.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int i = 0; i < kConnectionsEach; ++i)
        if (x11::Connection::open(display.name())) ++opened;
    });
  }
  for (auto& thread : threads) thread.join();
  if (saved) setenv("XAUTHORITY", saved->c_str(), 1);
  EXPECT_EQ(opened, kThreads * kConnectionsEach);
}

TEST(X11Connection, ExtensionPresenceAndVersion) {
  test::XvfbDisplay display;
  const auto connection = x11::Connection::open(display.name());
  ASSERT_TRUE(connection);
  xcb_connection_t* c = connection->get();
  ASSERT_TRUE(x11::hasExtension(c, &xcb_randr_id));
  const auto randr =
      x11::version(c, xcb_randr_query_version(c, 1, 5), xcb_randr_query_version_reply);
  ASSERT_TRUE(randr);
  EXPECT_TRUE(randr->atLeast(1, 5));
  EXPECT_FALSE(randr->atLeast(randr->major + 1, 0));
  EXPECT_FALSE(randr->atLeast(randr->major, randr->minor + 1));
}

// Atom names are bytes; whatever they hold comes back as UTF-8.
TEST(X11AtomName, UTF8StaysAndAnythingElseIsReadAsLatin1) {
  test::XvfbDisplay display;
  const auto connection = x11::Connection::open(display.name());
  ASSERT_TRUE(connection);
  xcb_connection_t* c = connection->get();
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ASCII", "SIDE", "SIDE"},
      {"UTF-8 stays as it is",
       "\xC3\x89"
       "cran",
       "\xC3\x89"
       "cran"},
      {"Latin-1", "Caf\xE9", "Caf\xC3\xA9"},
      {"bytes that are never UTF-8",
       "\xFF\xA0"
       "end",
       "\xC3\xBF\xC2\xA0"
       "end"},
      {"a cut UTF-8 sequence is Latin-1 too", "a\xE2\x82", "a\xC3\xA2\xC2\x82"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    const auto atom = x11::reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(k.bytes.size()), k.bytes.data()),
        nullptr));
    ASSERT_TRUE(atom);
    EXPECT_EQ(x11::atomName(c, atom->atom), k.expected);
  }
  // An atom the server never made: no name, and no exception.
  EXPECT_EQ(x11::atomName(c, 0x1fffffff), "");
}

}  // namespace
}  // namespace norvane
