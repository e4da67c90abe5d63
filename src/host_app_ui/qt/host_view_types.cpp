#include "host_app_ui/qt/host_view_types.h"

#include "host_app_ui/qt/design_system.h"

namespace norvane {

void registerHostViewQmlTypes() {
  static const bool once = [] {
    registerDesignSystemQmlTypes();
    return true;
  }();
  (void)once;
}

}  // namespace norvane
