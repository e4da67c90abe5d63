/*
 * Stands in for the platform bridge in tests: each posting call is formatted as one line and added
 * to calls, in order, so a test can compare the whole sequence. With refuse set, posting calls
 * throw instead and leave no line.
 */
#pragma once

#include <string>
#include <vector>

#include "input_control/input_injection_error.h"
#include "input_control/platform_input_bridge.h"

namespace norvane::test {

// A bridge that writes each call as one line, and can be told to refuse.
class RecordingBridge : public PlatformInputBridge {
 public:
  std::vector<std::string> calls;
  bool refuse = false;

  void postMouseMove(DesktopPoint p) override { record("move " + xy(p)); }
  void postMouseMoveRelative(double dx, double dy) override { record("moveBy " + xy({dx, dy})); }
  void postMouseButton(MouseButton b, ButtonAction a, std::optional<DesktopPoint> at) override {
    record("button " + std::string(rawValue(b)) + " " + std::string(rawValue(a)) +
           (at ? " " + xy(*at) : ""));
  }
  void postScroll(double dx, double dy, bool precise) override {
    record("scroll " + xy({dx, dy}) + (precise ? " precise" : ""));
  }
  void postKeyEvent(std::uint16_t code, KeyAction a, KeyboardModifierFlags m) override {
    record("key " + std::to_string(code) + " " + std::string(rawValue(a)) + " " +
           std::to_string(m.rawValue));
  }
  void postTextInput(const std::string& text) override { record("text " + text); }
  // Goes around record, so a release is written even while refuse is set.
  void releaseHeldPointerButton() override { calls.push_back("release"); }

 private:
  static std::string num(double v) {
    // std::to_string gives six decimals: 100 becomes 100.000000, is cut to "100." and ends as 100,
    // while 1.5 stays 1.5. The point stops the trimming before the zeros of a whole number.
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  static std::string xy(DesktopPoint p) { return num(p.x) + "," + num(p.y); }
  void record(std::string call) {
    if (refuse) throw InputInjectionError::platformBridgeFailed("Failed to create key event");
    calls.push_back(std::move(call));
  }
};

}  // namespace norvane::test
