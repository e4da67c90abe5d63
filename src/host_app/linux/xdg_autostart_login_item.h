#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host_app/linux/system_power.h"

namespace norvane {

// Start at login as an XDG autostart entry: a desktop file in the user's autostart folder, which
// the session manager reads at login. The file is the only record; status() reads it every time,
// so a user who removes it or hides it (Hidden=true) sees the setting off.
class XdgAutostartLoginItem final : public LoginItemManaging {
 public:
  static constexpr const char* kFileName = "norvane-host.desktop";

  // $XDG_CONFIG_HOME/autostart (an absolute value only), else $HOME/.config/autostart, else the
  // password database's home + /.config/autostart; none when no home is known.
  static std::optional<std::filesystem::path> defaultFolder();

  // `command`: the program (an absolute path) and its arguments, started as they are at login.
  XdgAutostartLoginItem(std::filesystem::path folder, std::vector<std::string> command);

  // Enabling writes the file in one step (0644, as autostart entries are), creating the folder
  // when missing; disabling removes it (absent is fine). Throws std::system_error naming the file.
  void setEnabled(bool enabled) override;
  // enabled when the file exists, starts this command and is not hidden; notRegistered otherwise.
  Status status() const override;

  const std::filesystem::path& file() const { return file_; }
  // The Exec value for `command`: each argument quoted as the Desktop Entry rules ask, then
  // escaped as a string value of the file.
  static std::string execValue(const std::vector<std::string>& command);

 private:
  std::string content() const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::vector<std::string> command_;
};

}  // namespace norvane
