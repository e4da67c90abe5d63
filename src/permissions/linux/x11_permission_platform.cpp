#include "permissions/linux/x11_permission_platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "logging/logger.h"

extern char** environ;

namespace norvane {

namespace fs = std::filesystem;

namespace {

struct ConnectionClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;

struct Display {
  Connection connection;
  xcb_screen_t* screen = nullptr;
};

std::optional<Display> connect(const std::optional<std::string>& name) {
  int screenNumber = 0;
  Connection connection(xcb_connect(name ? name->c_str() : nullptr, &screenNumber));
  // xcb_connect never returns null; a failed connection carries its error instead.
  if (xcb_connection_has_error(connection.get())) return std::nullopt;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; it.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return std::nullopt;
  return Display{std::move(connection), it.data};
}

const Logger& logger() {
  static const Logger instance("com.quellbrook.permissions", "PermissionPlatform");
  return instance;
}

}  // namespace

bool X11PermissionPlatform::screenCapturePreflight() {
  auto display = connect(options_.displayName);
  if (!display) return false;
  auto cookie = xcb_get_image(display->connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                              display->screen->root, 0, 0, 1, 1, ~0u);
  xcb_generic_error_t* error = nullptr;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
      xcb_get_image_reply(display->connection.get(), cookie, &error), &std::free);
  std::free(error);
  return reply != nullptr && error == nullptr;
}

bool X11PermissionPlatform::isAccessibilityTrusted() {
  auto display = connect(options_.displayName);
  if (!display) return false;
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(display->connection.get(), &xcb_test_id);
  if (!extension || !extension->present) return false;
  auto cookie = xcb_test_get_version(display->connection.get(), XCB_TEST_MAJOR_VERSION,
                                     XCB_TEST_MINOR_VERSION);
  std::unique_ptr<xcb_test_get_version_reply_t, decltype(&std::free)> reply(
      xcb_test_get_version_reply(display->connection.get(), cookie, nullptr), &std::free);
  return reply != nullptr;
}

std::optional<int> X11PermissionPlatform::shareableDisplayCount() {
  auto display = connect(options_.displayName);
  if (!display) return std::nullopt;
  return xcb_setup_roots_length(xcb_get_setup(display->connection.get()));
}

void X11PermissionPlatform::activateApplication() {
  if (options_.activate) options_.activate();
}

void X11PermissionPlatform::openURL(const std::string& url) {
  // An argv, never a shell: the URL reaches the opener as one argument, whatever it holds.
  std::vector<std::string> words{options_.opener, url};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    logger().warning("Could not start %s: %s", options_.opener.c_str(), std::strerror(rc));
    return;
  }
  // Reaped in the background so that the opener never becomes a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<fs::path> X11PermissionPlatform::defaultHelpDirectory() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path installed =
        executable.parent_path().parent_path() / "share" / "norvane-host" / "help" / "permissions";
    if (fs::is_directory(installed, error)) return installed;
  }
#ifdef NORVANE_SOURCE_DATA_DIR
  const fs::path source = fs::path(NORVANE_SOURCE_DATA_DIR) / "help" / "permissions";
  if (fs::is_directory(source, error)) return source;
#endif
  return std::nullopt;
}

}  // namespace norvane
