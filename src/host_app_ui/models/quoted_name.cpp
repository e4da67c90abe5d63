/*
 * Puts curly quotes around a name that displayNameLine has first reduced to one line.
 */
#include "host_app_ui/models/quoted_name.h"

#include "shared_protocol/display_name_line.h"

namespace norvane {

std::string quotedDisplayName(std::string_view name) {
  return "\u201C" + displayNameLine(name) + "\u201D";
}

}  // namespace norvane
