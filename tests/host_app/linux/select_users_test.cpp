// The host raises its descriptor limit past 1,023 (DescriptorLimit), which is sound only while
// nothing in the process hands select() a descriptor that may be that high: select() cannot
// watch one, and the fortified FD_SET aborts the process on it. This holds the host's own code
// and every shared library it loads to that: one that imports select(), pselect() or the
// fortified FD_SET check must be one whose use was looked at, named below with what was found.
// A new dependency that imports them fails here until it is looked at too.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

const std::set<std::string> kSelectSymbols = {"select", "__select", "pselect", "__fdelt_chk",
                                              "__fdelt_warn"};

// The libraries whose select() was looked at, by soname: where it is called, and why the host
// never reaches it with a descriptor that may be high.
const std::map<std::string, std::string> kLookedAt = {
    {"libcrypto.so.3",
     "BIO_socket_wait (socket BIOs, the HTTP and OCSP clients) and the wait for /dev/random on "
     "kernels before 4.8 (guarded by fd < FD_SETSIZE): the host's TLS runs over memory BIOs and "
     "its randomness comes from getrandom()"},
    {"libgcrypt.so.20",
     "select() with no descriptor set, as a sleep, in its random gatherer: no descriptor at all"},
    {"libglib-2.0.so.0",
     "the stack trace that g_on_error_stack_trace() gets from gdb: the main loop polls with "
     "poll(), and nothing in the host asks for a stack trace"},
    {"libX11.so.6",
     "the check of Xlib's internal connections (input methods over Xtrans), which only an "
     "Xlib input method opens; Qt's XCB platform and the capture engine speak XCB, which polls "
     "with poll()"},
    {"libxml2.so.2", "the nanoFTP client, which nothing in the host opens"},
    {"libssh-gcrypt.so.4", "ssh_select and its connect: FFmpeg's sftp protocol, never opened"},
    {"libzvbi.so.0", "VBI capture devices (bktr, proxy): FFmpeg uses only its teletext decoder"},
    {"libasyncns.so.0",
     "asyncns_wait, a blocking helper PulseAudio does not call (it polls asyncns_fd in its own "
     "main loop, and only for a TCP server name)"},
    {"libmpg123.so.0", "its timed reader of network streams: FFmpeg hands it no stream"},
    {"libpgm-5.3.so.0", "multicast transports of ZeroMQ (FFmpeg's zmq filter), never built here"},
    {"libnorm.so.1", "NORM multicast transports of ZeroMQ (FFmpeg's zmq filter), never built here"},
    {"libmount.so.1", "select() with no descriptor set, as a sleep: no descriptor at all"},
    {"libblkid.so.1", "select() with no descriptor set, as a sleep: no descriptor at all"},
};

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) out.append(chunk, n);
  return out;
}

std::set<std::string> undefinedSymbols(const std::string& file) {
  std::set<std::string> names;
  std::istringstream lines(run("nm -D --undefined-only '" + file + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const std::string symbol = line.substr(line.find_last_of(' ') + 1);
    names.insert(symbol.substr(0, symbol.find('@')));
  }
  return names;
}

std::set<std::string> selectImports(const std::string& file) {
  std::set<std::string> found;
  for (const auto& name : undefinedSymbols(file)) {
    if (kSelectSymbols.contains(name)) found.insert(name);
  }
  return found;
}

// "libX11.so.6 => /lib/x86_64-linux-gnu/libX11.so.6 (0x...)": soname and path.
std::map<std::string, std::string> sharedLibraries(const std::string& binary) {
  std::map<std::string, std::string> libraries;
  std::istringstream lines(run("ldd '" + binary + "'"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string soname, arrow, path;
    if (words >> soname >> arrow >> path && arrow == "=>" && path.front() == '/')
      libraries[soname] = path;
  }
  return libraries;
}

TEST(SelectUsers, NothingInTheHostHandsSelectADescriptorUnlookedAt) {
  const std::string host = NORVANE_BINARY_DIR "/src/app/norvane-host";
  const auto libraries = sharedLibraries(host);
  // nm reads the host's imports (Asio waits with epoll), and those of its own code and what is
  // linked in statically hold no select().
  const auto hostImports = undefinedSymbols(host);
  ASSERT_TRUE(hostImports.contains("epoll_wait")) << "nm read no imports of " << host;
  EXPECT_EQ(selectImports(host), std::set<std::string>{});
  ASSERT_GT(libraries.size(), 20u) << "ldd found too few libraries of " << host;
  std::vector<std::string> notLookedAt;
  for (const auto& [soname, path] : libraries) {
    const auto imports = selectImports(path);
    if (imports.empty() || kLookedAt.contains(soname)) continue;
    std::string line = soname + " (" + path + "):";
    for (const auto& symbol : imports) line += " " + symbol;
    notLookedAt.push_back(line);
  }
  EXPECT_TRUE(notLookedAt.empty()) << "libraries whose select() nobody has looked at:\n"
                                   << testing::PrintToString(notLookedAt);
}

}  // namespace
}  // namespace norvane
