#include "host_app_ui/qt/design_system.h"

#include <QQmlEngine>

#include "host_app_ui/qt/agent_commands_model.h"
#include "host_app_ui/qt/app_color.h"
#include "host_app_ui/qt/app_font.h"
#include "host_app_ui/qt/symbol_glyph.h"
#include "host_app_ui/qt/ui_clipboard.h"

namespace norvane {

namespace {

// One object for every engine (the app's and each view test's): a registered instance would be
// refused by the second engine, so each engine asks for it and never owns it.
template <class T>
void registerSharedSingleton(const char* uri, const char* name) {
  qmlRegisterSingletonType<T>(uri, 1, 0, name, [](QQmlEngine*, QJSEngine*) -> QObject* {
    QObject* object = &T::instance();
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
  });
}

}  // namespace

void registerDesignSystemQmlTypes() {
  static const bool registered = [] {
    const char* uri = "Norvane.Design";
    registerSharedSingleton<AppColor>(uri, "AppColor");
    registerSharedSingleton<AppFont>(uri, "AppFont");
    registerSharedSingleton<UiClipboard>(uri, "UiClipboard");
    qmlRegisterType<SymbolGlyph>(uri, 1, 0, "SymbolGlyph");
    qmlRegisterType<AgentCommandsModel>(uri, 1, 0, "AgentCommandsModel");
    return true;
  }();
  (void)registered;
}

}  // namespace norvane
