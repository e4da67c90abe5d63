#pragma once

namespace norvane {

// Registers the design system's C++ side for QML under `import Norvane.Design 1.0`: the
// singletons `AppColor` (palette), `AppFont` (text styles) and `UiClipboard` (plain-text
// copying), and the types `SymbolGlyph` and `AgentCommandsModel`. Call on the GUI thread before
// loading any QML; later calls do nothing.
void registerDesignSystemQmlTypes();

}  // namespace norvane
