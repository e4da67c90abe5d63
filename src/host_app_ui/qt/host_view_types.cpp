/*
 * Gathers the registration of the views' QML types into one call, to be made before any QML that
 * imports them is loaded.
 */
#include "host_app_ui/qt/host_view_types.h"

#include "host_app_ui/qt/dashboard_rules.h"
#include "host_app_ui/qt/design_system.h"
#include "host_app_ui/qt/host_shell_texts_object.h"
#include "host_app_ui/qt/page_texts.h"
#include "host_app_ui/qt/settings_rules.h"
#include "host_app_ui/qt/trust_rules.h"

namespace norvane {

void registerHostViewQmlTypes() {
  // The static's initialiser runs once, so later calls skip the whole list.
  static const bool once = [] {
    registerDesignSystemQmlTypes();
    registerPageTextsQmlTypes();
    registerSettingsRulesQmlTypes();
    registerHostShellQmlTypes();
    registerTrustRulesQmlTypes();
    registerDashboardRulesQmlTypes();
    return true;
  }();
  (void)once;
}

}  // namespace norvane
