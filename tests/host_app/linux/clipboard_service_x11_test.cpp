// The CLIPBOARD selection on a private Xvfb, checked against xclip (an outside client) and a few
// raw xcb requests of the test's own: what the service writes xclip reads, what xclip holds the
// service reads, and the transfer types on the wire are the ones ICCCM prescribes.

#include "host_app/linux/clipboard_service.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../capture_engine/xvfb_display.h"
#include "../../support/eventually.h"
#include "../../support/run_command.h"
#include "../../support/test_x_connection.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// A text of `bytes` bytes mixing one- to four-byte characters, with line breaks.
std::string mixedText(std::size_t bytes) {
  const std::string pattern = "Grüße, 世界 👋🏽 line\n";
  std::string text;
  while (text.size() + pattern.size() <= bytes) text += pattern;
  text.append(bytes - text.size(), 'x');
  return text;
}

// Size and hash: big texts compared without printing megabytes on a failure.
std::string fingerprint(const std::optional<std::string>& text) {
  if (!text) return "none";
  return std::to_string(text->size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>{}(*text));
}

// A raw X client of the test's own, independent of the service's code.
class RawClient {
 public:
  explicit RawClient(const std::string& display) : c_(test::connectToTestDisplay(display)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
  }
  ~RawClient() { xcb_disconnect(c_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  xcb_atom_t atom(const std::string& name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }

  std::string atomName(xcb_atom_t a) {
    xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
    std::string name = r ? std::string(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r))
                         : std::string();
    std::free(r);
    return name;
  }

  xcb_window_t clipboardOwner() {
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom("CLIPBOARD")), nullptr);
    const xcb_window_t owner = r ? r->owner : XCB_NONE;
    std::free(r);
    return owner;
  }

  // While grabbed, the server serves this client only: others' requests wait.
  void grabServer() {
    xcb_grab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  // Closes the connection of the client that made `window`, then lets the others be served.
  void killClientOfAndUngrab(xcb_window_t window) {
    xcb_kill_client(c_, window);
    xcb_ungrab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  // Takes the selection and then never answers a request.
  void takeClipboard() {
    xcb_set_selection_owner(c_, window_, atom("CLIPBOARD"), XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  // Once holding the selection: answers requests for `target` only with `bytes`, refusing all
  // others, until `requests` requests came or a limit passed. Returns the targets asked for.
  std::vector<std::string> serveClipboard(const std::string& bytes, const std::string& target,
                                          std::size_t requests) {
    const xcb_atom_t offered = atom(target);
    std::vector<std::string> asked;
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (asked.size() < requests && std::chrono::steady_clock::now() < deadline) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        poll(&p, 1, 100);
        continue;
      }
      if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
        const auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
        asked.push_back(atomName(r->target));
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r->time;
        n.requestor = r->requestor;
        n.selection = r->selection;
        n.target = r->target;
        if (r->target == offered) {
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, r->property, offered, 8,
                              static_cast<std::uint32_t>(bytes.size()), bytes.data());
          n.property = r->property;
        }
        xcb_send_event(c_, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
      }
      std::free(e);
    }
    return asked;
  }

  // The type of the property the owner's answer to a CLIPBOARD conversion to `target` put on our
  // window ("INCR" for an incremental transfer), or empty when it refused.
  std::string conversionType(const std::string& target) {
    // A property per target, and only the answer for this target counts: an owner answering a
    // request of an earlier test case late cannot be taken for this one's answer.
    const xcb_atom_t property = atom("RAW_CLIENT_TRANSFER_" + target);
    const xcb_atom_t asked = atom(target);
    xcb_convert_selection(c_, window_, atom("CLIPBOARD"), asked, property, XCB_CURRENT_TIME);
    xcb_flush(c_);
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        const bool notify = (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY && n->target == asked;
        const xcb_atom_t got = notify ? n->property : XCB_NONE;
        std::free(e);
        if (!notify) continue;
        if (got == XCB_NONE) return {};
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            nullptr);
        const xcb_atom_t type = r ? r->type : XCB_NONE;
        std::free(r);
        return atomName(type);
      }
      poll(&p, 1, 100);
    }
    return "(no answer)";
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_window_t window_;
};

class X11ClipboardServiceTest : public ::testing::Test {
 protected:
  // What xclip reads of the CLIPBOARD selection as `target`; empty when refused.
  std::string xclipOut(const std::string& target = "UTF8_STRING") const {
    return testing::runCommand("DISPLAY=" + display_.name() + " xclip -o -selection clipboard -t " +
                               target + " 2>/dev/null");
  }

  // xclip takes the selection with `bytes`, offered as `target` only, and stays to serve it.
  // Returns once it holds the selection.
  void xclipIn(const std::string& bytes, const std::string& target = "UTF8_STRING") {
    RawClient raw(display_.name());
    const xcb_window_t before = raw.clipboardOwner();
    const std::string file = ::testing::TempDir() + "clipboard-input";
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(display_.run("xclip -i -selection clipboard -t " + target + " < " + file +
                           " > /dev/null 2>&1"),
              0);
    ASSERT_TRUE(eventually(
        [&] {
          const xcb_window_t owner = raw.clipboardOwner();
          return owner != XCB_NONE && owner != before;
        },
        10s));
  }

  XvfbDisplay display_{"640x480x24"};
  X11ClipboardService service_{display_.name()};
};

TEST_F(X11ClipboardServiceTest, WrittenTextIsWhatOtherClientsPaste) {
  const struct {
    const char* name;
    std::string text;
    const char* wireType;  // the type of the answer to a UTF8_STRING conversion
  } cases[] = {
      {"ascii", "hello from the host", "UTF8_STRING"},
      {"emoji and CJK", "Grüße 👋🏽 — 日本語\n\tzweite Zeile", "UTF8_STRING"},
      {"1 MiB, above one request", mixedText(1024 * 1024), "INCR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.writeText(c.text);
    EXPECT_TRUE(eventually([&] { return xclipOut() == c.text; }, 20s, 50ms))
        << fingerprint(xclipOut());
    RawClient raw(display_.name());
    EXPECT_EQ(raw.conversionType("UTF8_STRING"), c.wireType);
  }
}

TEST_F(X11ClipboardServiceTest, AnswersEachTargetInItsEncoding) {
  const struct {
    const char* name;
    std::string text;
    const char* target;
    std::string expected;  // what xclip prints; empty: refused
  } cases[] = {
      {"TEXT is UTF-8", "café 👋", "TEXT", "café 👋"},
      {"STRING is Latin-1", "café", "STRING", "caf\xe9"},
      {"STRING refuses what Latin-1 lacks", "café 👋", "STRING", ""},
      {"MULTIPLE is refused", "café", "MULTIPLE", ""},
      {"an unknown target is refused", "café", "image/png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.writeText(c.text);
    ASSERT_TRUE(eventually([&] { return xclipOut() == c.text; }, 10s, 50ms));
    EXPECT_EQ(xclipOut(c.target), c.expected);
  }

  std::istringstream listed(xclipOut("TARGETS"));
  std::set<std::string> targets;
  for (std::string line; std::getline(listed, line);) targets.insert(line);
  EXPECT_EQ(targets,
            (std::set<std::string>{"TARGETS", "UTF8_STRING", "STRING", "TEXT", "TIMESTAMP"}));
}

TEST_F(X11ClipboardServiceTest, ReadsWhatAnotherClientHolds) {
  const struct {
    const char* name;
    std::string held;
    const char* target;  // the only one xclip offers
    std::optional<std::string> expected;
    const char* wireType;  // xclip's answer to a conversion to `target`
  } cases[] = {
      {"UTF-8", "xclip → host ✓", "UTF8_STRING", "xclip → host ✓", "UTF8_STRING"},
      // xclip sends by INCR above about 1 MiB (its extended request size over four).
      {"3 MiB by INCR", mixedText(3 * 1024 * 1024), "UTF8_STRING", mixedText(3 * 1024 * 1024),
       "INCR"},
      // xclip answers every target with its bytes, typed as the one it was given.
      {"typed STRING, taken as Latin-1", "caf\xe9", "STRING", "café", "STRING"},
      {"ill-formed UTF-8", "bad \xff\xfe bytes", "UTF8_STRING", std::nullopt, "UTF8_STRING"},
      {"no text target", "not text", "image/png", std::nullopt, "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xclipIn(c.held, c.target);
    EXPECT_EQ(fingerprint(service_.readText(10s)), fingerprint(c.expected));
    // Afterwards, so that a requester leaving mid-INCR cannot stall xclip before the read.
    RawClient raw(display_.name());
    EXPECT_EQ(raw.conversionType(c.target), c.wireType);
  }
}

TEST_F(X11ClipboardServiceTest, AnOwnerRefusingUTF8IsAskedForLatin1String) {
  RawClient owner(display_.name());
  owner.takeClipboard();
  std::vector<std::string> asked;
  std::thread serving([&] { asked = owner.serveClipboard("caf\xe9", "STRING", 2); });
  const auto read = service_.readText(10s);
  serving.join();
  EXPECT_EQ(read, "café");
  EXPECT_EQ(asked, (std::vector<std::string>{"UTF8_STRING", "STRING"}));
}

TEST_F(X11ClipboardServiceTest, NoOwnerOrASilentOneGivesNothingAndLeavesTheServiceUsable) {
  EXPECT_EQ(service_.readText(2s), std::nullopt);

  RawClient silent(display_.name());
  silent.takeClipboard();
  EXPECT_EQ(service_.readText(300ms), std::nullopt);

  xclipIn("answered");
  ASSERT_TRUE(eventually([&] { return service_.readText(2s) == "answered"; }, 10s, 50ms));
}

TEST_F(X11ClipboardServiceTest, OwnTextComesBackWithoutAskingTheServer) {
  service_.writeText("ours");
  ASSERT_TRUE(eventually([&] { return xclipOut() == "ours"; }, 10s, 50ms));
  // A stopped server answers nothing: only a read that skips it can succeed.
  display_.pause();
  const auto read = service_.readText(2s);
  display_.resume();
  EXPECT_EQ(read, "ours");
}

TEST_F(X11ClipboardServiceTest, AnotherOwnerReplacesOurTextUntilWeWriteAgain) {
  service_.writeText("ours");
  ASSERT_TRUE(eventually([&] { return xclipOut() == "ours"; }, 10s, 50ms));
  xclipIn("theirs");
  EXPECT_TRUE(eventually([&] { return service_.readText(2s) == "theirs"; }, 10s, 50ms));

  service_.writeText("ours again");
  EXPECT_TRUE(eventually([&] { return xclipOut() == "ours again"; }, 10s, 50ms));
  EXPECT_EQ(service_.readText(2s), "ours again");
}

TEST_F(X11ClipboardServiceTest, ConnectsAgainAfterTheServerClosedItsConnection) {
  service_.writeText("before");
  ASSERT_TRUE(eventually([&] { return xclipOut() == "before"; }, 10s, 50ms));
  RawClient raw(display_.name());
  const xcb_window_t ours = raw.clipboardOwner();
  ASSERT_NE(ours, static_cast<xcb_window_t>(XCB_NONE));
  char id[32];
  std::snprintf(id, sizeof id, "0x%x", ours);
  ASSERT_EQ(display_.run(std::string("xkill -id ") + id + " > /dev/null"), 0);
  ASSERT_TRUE(eventually([&] { return raw.clipboardOwner() == XCB_NONE; }, 10s));

  service_.writeText("after");
  EXPECT_TRUE(eventually([&] { return xclipOut() == "after"; }, 10s, 50ms));
  EXPECT_EQ(service_.readText(2s), "after");
}

// The server closes the service's connection with the service's write still unserved: the write
// must reach the next connection.
TEST_F(X11ClipboardServiceTest, AWriteCaughtByTheLossOfTheConnectionIsWrittenOnTheNextOne) {
  service_.writeText("before");
  ASSERT_TRUE(eventually([&] { return xclipOut() == "before"; }, 10s, 50ms));
  RawClient raw(display_.name());
  const xcb_window_t ours = raw.clipboardOwner();
  ASSERT_NE(ours, static_cast<xcb_window_t>(XCB_NONE));

  raw.grabServer();
  service_.writeText("after");
  std::this_thread::sleep_for(300ms);  // the service's request waits behind the grab
  raw.killClientOfAndUngrab(ours);

  EXPECT_TRUE(eventually([&] { return xclipOut() == "after"; }, 10s, 50ms));
  EXPECT_EQ(service_.readText(2s), "after");
}

}  // namespace
}  // namespace norvane::test
