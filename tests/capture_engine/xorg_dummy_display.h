#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "xvfb_display.h"

namespace norvane::test {

// Xorg with the dummy video driver: real RandR outputs (DUMMY0 … DUMMY15, one CRTC each) with
// modes and refresh rates, which Xvfb's hand-made monitors lack. DUMMY0 starts at 1280x720_60;
// the others are off until a test gives them one of the modes below (`xrandr --addmode`).
// Only root may start Xorg with a configuration of its own, so tests skip elsewhere.
class XorgDummyDisplay {
 public:
  // Starts the server, or gives null and says why it cannot (the caller skips its test).
  static std::unique_ptr<XorgDummyDisplay> start(std::string& whyNot) {
    if (geteuid() != 0) {
      whyNot = "Xorg with its own configuration needs root";
      return nullptr;
    }
    std::unique_ptr<XorgDummyDisplay> display(new XorgDummyDisplay);
    char dir[] = "/tmp/norvane-xorg-XXXXXX";
    if (!mkdtemp(dir)) {
      whyNot = "no temporary folder for the Xorg configuration";
      return nullptr;
    }
    display->dir_ = dir;
    const auto config = display->dir_ / "xorg.conf";
    const auto log = display->dir_ / "Xorg.log";
    std::ofstream(config) << kConfiguration;
    try {
      // -sharevts/-novtswitch: never take over the console of a machine the tests run on. The log
      // file has what -quiet keeps off the test's output.
      display->server_ = std::make_unique<XServerProcess>(std::vector<std::string>{
          "Xorg", "-config", config.string(), "-logfile", log.string(), "-quiet", "-noreset",
          "-nolisten", "tcp", "-sharevts", "-novtswitch"});
    } catch (const std::exception& e) {
      whyNot = std::string(e.what()) + errorLines(log);
      return nullptr;
    }
    return display;
  }

  ~XorgDummyDisplay() {
    server_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  XorgDummyDisplay(const XorgDummyDisplay&) = delete;
  XorgDummyDisplay& operator=(const XorgDummyDisplay&) = delete;

  const std::string& name() const { return server_->name(); }
  int run(const std::string& command) const { return server_->run(command); }

  // What an X client prints on this display (fixed command strings from the tests).
  std::string output(const std::string& command) const {
    std::string out;
    FILE* p = popen(("DISPLAY=" + name() + " " + command).c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
  }

 private:
  XorgDummyDisplay() = default;

  static std::string errorLines(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line, errors;
    while (std::getline(in, line))
      if (line.find("(EE)") != std::string::npos) errors += "\n" + line;
    return errors;
  }

  // Exact timings so the rates are known: CEA 720p60, VESA 1024x768 at 60.004 Hz and 800x600 at
  // 75 Hz. (The driver refuses interlaced modes here; `xrandr --newmode` can still add them.)
  // Virtual leaves room for two heads of 1920 side by side; VideoRam (kB) must hold it.
  // AutoAddDevices off: the machine's own keyboard and mouse stay out of the test server.
  static constexpr const char* kConfiguration = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x720_60" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
  Modeline "1024x768_60" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
  Modeline "800x600_75" 49.50 800 816 896 1056 600 601 604 625 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x720_60" "1024x768_60" "800x600_75"
    Virtual 3840 1080
  EndSubSection
EndSection
)";

  std::filesystem::path dir_;
  std::unique_ptr<XServerProcess> server_;
};

}  // namespace norvane::test
