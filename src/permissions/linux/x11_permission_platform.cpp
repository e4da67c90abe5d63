/*
 * Answers the permission probes by asking the X server directly, and hands URLs to the desktop's
 * opener. The probes share no connection: each opens one, asks its question and closes it on
 * return, so they can run in any order. Opening a URL starts a child process and leaves a detached
 * thread to wait for it, so the caller is not held up.
 */
#include "permissions/linux/x11_permission_platform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform_linux/scheduling/realtime_run_limit.h"
#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_reply.h"

extern char** environ;

namespace norvane {

namespace fs = std::filesystem;

namespace {

std::optional<x11::Connection> connect(const std::optional<std::string>& name) {
  return x11::Connection::open(name.value_or(""));
}

}  // namespace

bool X11PermissionPlatform::screenCapturePreflight() {
  const auto display = connect(options_.displayName);
  if (!display) return false;
  xcb_connection_t* c = display->get();
  xcb_generic_error_t* rawError = nullptr;
  // One pixel of the root window with all planes is enough to learn whether the server allows a
  // grab.
  const auto image = x11::reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, display->root(), 0, 0, 1, 1, ~0u), &rawError));
  // xcb hands ownership of the error to the caller, so it is wrapped even when only its presence
  // matters.
  const x11::Reply<xcb_generic_error_t> error(rawError);
  return image != nullptr && error == nullptr;
}

bool X11PermissionPlatform::isAccessibilityTrusted() {
  const auto display = connect(options_.displayName);
  if (!display) return false;
  xcb_connection_t* c = display->get();
  if (!x11::hasExtension(c, &xcb_test_id)) return false;
  // The extension must also answer a version request; being listed by the server is not enough.
  return x11::version(c, xcb_test_get_version(c, XCB_TEST_MAJOR_VERSION, XCB_TEST_MINOR_VERSION),
                      xcb_test_get_version_reply)
      .has_value();
}

bool X11PermissionPlatform::lacksInputExtension() {
  const auto display = connect(options_.displayName);
  return display && !x11::hasExtension(display->get(), &xcb_test_id);
}

std::optional<int> X11PermissionPlatform::shareableDisplayCount() {
  const auto display = connect(options_.displayName);
  if (!display) return std::nullopt;
  // Counts the X screens in the connection's setup data, so one screen spread over two monitors
  // counts as 1.
  return xcb_setup_roots_length(xcb_get_setup(display->get()));
}

void X11PermissionPlatform::activateApplication() {
  if (options_.activate) options_.activate();
}

void X11PermissionPlatform::openURL(const std::string& url) {
  // An argv, never a shell: the URL reaches the opener as one argument, whatever it holds.
  std::vector<std::string> words{options_.opener, url};
  std::vector<char*> argv;
  // argv points into the strings of words, so words must stay unchanged until the spawn has
  // returned.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps only descriptors 0 to 2; the host's sockets and files do not leak into the
  // opener.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc;
  {
    const RealtimeRunLimit::ForChildren limits;
    rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    logger_.warning("Could not start %s: %s", options_.opener.c_str(), std::strerror(rc));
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
    // Two steps up from the executable give the prefix: /usr/bin/app leads to /usr/share and
    // below.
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
