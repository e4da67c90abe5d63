#pragma once

// Whether a compositing manager draws the X screen: one owns the selection _NET_WM_CM_S<screen>
// while it runs. Without one, a translucent window is not blended with what lies under it: its
// transparent pixels show as black.

#include <string>

namespace norvane {

// `display` empty: $DISPLAY. False when the server cannot be reached.
bool compositingManagerRunning(const std::string& display = {});

}  // namespace norvane
