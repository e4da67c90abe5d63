#pragma once

namespace norvane {

// Registers every C++ type and singleton the main window's views import (the design system's
// among them). Call on the GUI thread before loading any view; later calls do nothing.
void registerHostViewQmlTypes();

}  // namespace norvane
