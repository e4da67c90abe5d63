#pragma once

#include <QJSEngine>
#include <QQmlEngine>

namespace norvane {

// Registers the process-wide `T::instance()` as a QML singleton. One object serves every engine
// (the app's and each view test's): a registered instance would be refused by the second
// engine, so each engine asks for it and never owns it.
template <class T>
void registerSharedQmlSingleton(const char* uri, const char* name) {
  qmlRegisterSingletonType<T>(uri, 1, 0, name, [](QQmlEngine*, QJSEngine*) -> QObject* {
    QObject* object = &T::instance();
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
  });
}

}  // namespace norvane
