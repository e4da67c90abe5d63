/*
 * Creates, removes and checks the desktop file that starts a command at login. setEnabled() builds
 * the text from the command and puts it in place; status() parses the file and compares its Exec
 * value with the one that would be written now. Both sides use execValue(), so a change to the
 * command or to the quoting makes an older entry read as not registered until it is enabled again.
 */
#include "host_app/linux/xdg_autostart_login_item.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "shared_utilities/private_files.h"

namespace norvane {

namespace {

namespace fs = std::filesystem;

// Limit on what status() accepts; a larger file counts as not registered.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr std::string_view kGroup = "[Desktop Entry]";
// Characters that make the Desktop Entry rules ask for a quoted argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// An empty or relative value counts as unset, so defaultFolder() moves on to its next source.
std::optional<fs::path> absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// A carriage return is cut at the end of the text, so lines ending in CRLF still match.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Percent signs are doubled with or without quotes; quotes are added for an empty argument or a
// reserved character. So 50% becomes 50%%, and a b becomes "a b".
std::string quoteArgument(const std::string& argument) {
  std::string escaped;
  for (const char c : argument) {
    if (c == '%') escaped += '%';  // a literal percent sign, not a field code
    escaped += c;
  }
  // An empty argument must become a pair of quotes, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string::npos) return escaped;
  std::string quoted = "\"";
  for (const char c : escaped) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// A string value of the file: backslashes and control characters written as escapes.
std::string escapeValue(const std::string& value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

[[noreturn]] void fail(std::error_code error, const std::string& what) {
  throw std::system_error(error, what);
}

}  // namespace

std::optional<fs::path> XdgAutostartLoginItem::defaultFolder() {
  if (auto config = absoluteEnv("XDG_CONFIG_HOME")) return *config / "autostart";
  if (auto home = absoluteEnv("HOME")) return *home / ".config" / "autostart";
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return fs::path(entry->pw_dir) / ".config" / "autostart";
  return std::nullopt;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path folder, std::vector<std::string> command)
    : folder_(std::move(folder)), file_(folder_ / kFileName), command_(std::move(command)) {}

std::string XdgAutostartLoginItem::execValue(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& argument : command) {
    if (!line.empty()) line += ' ';
    line += quoteArgument(argument);
  }
  // Escaping the finished line comes second, so a backslash is doubled twice: a\b is quoted as
  // "a\\b" and stored as "a\\\\b". Swapping the two steps would change the stored text.
  return escapeValue(line);
}

std::string XdgAutostartLoginItem::content() const {
  return std::string(kGroup) +
         "\nType=Application\nName=Norvane Host\nExec=" + execValue(command_) +
         "\nX-GNOME-Autostart-enabled=true\nNoDisplay=false\n";
}

void XdgAutostartLoginItem::setEnabled(bool enabled) {
  std::error_code error;
  if (!enabled) {
    // For a missing file remove() returns false without an error, so the error decides, not the
    // result.
    if (!fs::remove(file_, error) && error && error != std::errc::no_such_file_or_directory)
      fail(error, "Cannot remove the autostart entry " + file_.string());
    return;
  }
  // An existing folder also returns false here, hence the test of the error alone.
  fs::create_directories(folder_, error);
  if (error) fail(error, "Cannot create the autostart folder " + folder_.string());
  const std::string text = content();
  error = private_files::writeAtomically(
      file_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (error) fail(error, "Cannot write the autostart entry " + file_.string());
  // Written private first, then opened up: the session manager only needs to read it as us.
  fs::permissions(file_,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  error);
  if (error) fail(error, "Cannot set the permissions of the autostart entry " + file_.string());
}

LoginItemManaging::Status XdgAutostartLoginItem::status() const {
  const auto read = private_files::readFile(file_, kMaxFileBytes);
  if (read.status != private_files::ReadResult::Status::ok || read.bytes.size() > kMaxFileBytes)
    return Status::notRegistered;
  std::istringstream lines(std::string(read.bytes.begin(), read.bytes.end()));
  std::string line;
  bool inGroup = false;
  // Stays empty when no Exec line is found, which differs even from the empty value of an empty
  // command.
  std::optional<std::string> exec;
  bool hidden = false;
  while (std::getline(lines, line)) {
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      // Each header sets this anew, so an Exec in another group, such as a desktop action, is
      // ignored.
      inGroup = text == kGroup;
      continue;
    }
    const auto equals = text.find('=');
    // The split is at the first equals sign, so an argument like --port=5 stays whole in the
    // value.
    if (!inGroup || equals == std::string::npos) continue;
    const std::string key = trim(std::string_view(text).substr(0, equals));
    const std::string value = trim(std::string_view(text).substr(equals + 1));
    // A repeated key overwrites the earlier value: the last Exec and the last Hidden count.
    if (key == "Exec") exec = value;
    if (key == "Hidden") hidden = value == "true";
  }
  // The file's value is compared still escaped, as execValue() returns it. An equivalent command
  // quoted differently by hand therefore reads as notRegistered.
  return exec == execValue(command_) && !hidden ? Status::enabled : Status::notRegistered;
}

}  // namespace norvane
