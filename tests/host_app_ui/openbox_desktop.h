#pragma once

// openbox, Debian's plain window manager, on the test program's display: started, and ready once
// it manages windows, which it does only after its start-up (it names itself the window manager
// before that). Stopped when this goes.

#include <QRasterWindow>
#include <filesystem>
#include <string>

#include "../app/e2e_support.h"
#include "process_events_until.h"

namespace norvane::test {

class OpenboxDesktop {
 public:
  explicit OpenboxDesktop(const std::filesystem::path& log) : openbox_({"openbox"}, {}, log) {}

  // Waits until openbox manages windows: a probe window, shown, gets the frame openbox publishes
  // for the windows it manages (read with xprop). False when it never does.
  bool ready() {
    QRasterWindow probe;
    probe.setGeometry(0, 0, 40, 40);
    probe.show();
    const std::string query =
        "xprop -id " + std::to_string(probe.winId()) + " _NET_FRAME_EXTENTS 2>&1";
    return processEventsUntil([&] { return e2e::capture(query).find(" = ") != std::string::npos; });
  }

  std::string output() const { return openbox_.output(); }

 private:
  e2e::Process openbox_;
};

}  // namespace norvane::test
