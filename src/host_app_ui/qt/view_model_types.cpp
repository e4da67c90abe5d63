/*
 * Registers four view-model classes with the QML type system under one module name and version, so
 * that QML can type its properties with them but cannot instantiate them.
 */
#include "host_app_ui/qt/view_model_types.h"

#include <QtQml/qqml.h>

#include "host_app_ui/qt/diagnostics_view_model_qt.h"
#include "host_app_ui/qt/paired_devices_view_model_qt.h"
#include "host_app_ui/qt/permissions_view_model_qt.h"
#include "host_app_ui/qt/wake_readiness_view_model_qt.h"

namespace norvane {

void registerViewModelQmlTypes() {
  constexpr const char* kModule = "Norvane.ViewModels";
  // QML reports this text as the error when a document tries to create one of these types itself.
  const QString reason = QStringLiteral("view models are created by the application");
  qmlRegisterUncreatableType<PermissionsViewModelQt>(kModule, 1, 0, "PermissionsViewModel", reason);
  qmlRegisterUncreatableType<PairedDevicesViewModelQt>(kModule, 1, 0, "PairedDevicesViewModel",
                                                       reason);
  qmlRegisterUncreatableType<DiagnosticsViewModelQt>(kModule, 1, 0, "DiagnosticsViewModel", reason);
  qmlRegisterUncreatableType<WakeReadinessViewModelQt>(kModule, 1, 0, "WakeReadinessViewModel",
                                                       reason);
}

}  // namespace norvane
