/*
 * Makes the design system's C++ classes known to QML under one module name: shared objects as
 * singletons, and the other classes as types that QML creates for itself.
 */
#include "host_app_ui/qt/design_system.h"

#include <QQmlEngine>

#include "host_app_ui/qt/agent_commands_model.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/app_font.h"
#include "host_app_ui/qt/shared_qml_singleton.h"
#include "host_app_ui/qt/symbol_glyph.h"
#include "host_app_ui/qt/ui_clipboard.h"

namespace norvane {

void registerDesignSystemQmlTypes() {
  // The registrations sit in a static's initialiser, so they run on the first call and are skipped
  // afterwards.
  static const bool registered = [] {
    const char* uri = "Norvane.Design";
    registerSharedQmlSingleton<AppColor>(uri, "AppColor");
    registerSharedQmlSingleton<AppFont>(uri, "AppFont");
    registerSharedQmlSingleton<UiClipboard>(uri, "UiClipboard");
    qmlRegisterType<SymbolGlyph>(uri, 1, 0, "SymbolGlyph");
    qmlRegisterType<AgentCommandsModel>(uri, 1, 0, "AgentCommandsModel");
    return true;
  }();
  (void)registered;
}

}  // namespace norvane
