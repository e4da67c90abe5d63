#include "host_app_ui/qt/host_view_types.h"

#include "host_app_ui/qt/design_system.h"
#include "host_app_ui/qt/page_texts.h"

namespace norvane {

void registerHostViewQmlTypes() {
  static const bool once = [] {
    registerDesignSystemQmlTypes();
    registerPageTextsQmlTypes();
    return true;
  }();
  (void)once;
}

}  // namespace norvane
