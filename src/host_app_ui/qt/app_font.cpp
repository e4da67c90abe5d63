#include "host_app_ui/qt/app_font.h"

namespace norvane {

AppFont& AppFont::instance() {
  static auto* fonts = new AppFont;  // never destroyed: QML engines may outlive statics
  return *fonts;
}

}  // namespace norvane
