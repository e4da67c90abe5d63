/*
 * Resolves the user's base folders and does file work through direct system calls, so that
 * permissions, replacement and durability are decided here. Writers share one path: writeTemporary
 * fills and syncs a file beside the target, a rename publishes it, and the folder is synced last.
 * The variants differ in the rename: writeAtomically replaces, while createAtomically and
 * moveAside go through renameNoReplace. Failures travel as std::error_code built from errno, which
 * has to be read before another system call can change it. A target's folder must exist
 * beforehand, since the writers create none.
 */
#include "shared_utilities/private_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace norvane::private_files {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

std::optional<fs::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// Owns one descriptor and closes it at scope exit; a negative value means nothing is held. close()
// sets fd_ to -1 even when it fails, so the destructor does not close a number that may by then
// belong to another file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (delayed write error) is seen.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Makes a finished rename durable. A folder that cannot be opened is skipped without an error,
// since the file is already in place by now.
void syncDirectory(const fs::path& directory) {
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// write() may take fewer bytes than asked, so the loop goes on from `done`: of 10 bytes with 4
// accepted, the next call gets 6. An interrupted call (EINTR) wrote nothing and is repeated.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A synced 0600 temporary file next to the target; empty path and an error on failure.
fs::path writeTemporary(const fs::path& target, std::span<const std::uint8_t> bytes,
                        std::error_code& error) {
  // The same folder keeps the later rename within one file system, as rename() requires. For a
  // target `key` the pattern is `.key.tmp-XXXXXX`; mkostemp overwrites the X's in place, hence the
  // writable, null-terminated copy.
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file with mode 0600 and O_EXCL, so the content is never readable by
  // others.
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    error = lastError();
    return {};
  }
  fs::path temporary(name.data());
  // The content is synced before the caller renames; otherwise a crash could leave the target's
  // name on an incomplete file. If close() is not reached, the destructor closes the descriptor.
  if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
    error = lastError();
    ::unlink(temporary.c_str());
    return {};
  }
  return temporary;
}

// rename() that fails with EEXIST instead of replacing; link/unlink where the file system lacks
// RENAME_NOREPLACE.
int renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These errors are taken to mean that the flag is unsupported; others, EEXIST included, are
  // final. link() also fails with EEXIST when `to` exists, so callers see the same errno either
  // way. Between link() and unlink() the file has both names.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

namespace {

// $<variable>, else $HOME/<underHome>, else the password database's home + /<underHome>.
std::optional<fs::path> xdgBaseDirectory(const char* variable, const char* underHome) {
  if (auto xdg = absoluteFromEnvironment(variable)) return *xdg;
  if (auto home = absoluteFromEnvironment("HOME")) return *home / underHome;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with `found` null when the user has no entry, so both are tested. The
  // strings of `entry` live in `buffer`, hence the path is copied before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir) / underHome;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> userDataDirectory() {
  return xdgBaseDirectory("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> userStateDirectory() {
  return xdgBaseDirectory("XDG_STATE_HOME", ".local/state");
}

std::optional<fs::path> applicationSupportDirectory() {
  auto base = userDataDirectory();
  if (!base) return std::nullopt;
  return *base / kApplicationFolderName;
}

std::error_code createMissingFolders(const fs::path& directory) {
  fs::path partial;
  // For /a/b this tries /, /a and /a/b. EEXIST is normal for those already there, but a plain file
  // gives it too, so the stat() below checks what the path ends in.
  for (const auto& component : directory) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
  }
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return lastError();
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::error_code ensurePrivateDirectory(const fs::path& directory) {
  if (auto error = createMissingFolders(directory)) return error;
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return lastError();
  if ((info.st_mode & 07777) != 0700 && info.st_uid == ::geteuid())
    ::chmod(directory.c_str(), 0700);
  return {};
}

namespace {

FreshFile refusedFreshFile(std::error_code error, std::string description) {
  return {-1, error, std::move(description)};
}

}  // namespace

FreshFile openFreshPrivateFile(const fs::path& path) {
  // Later steps go through this descriptor, so they act on the same folder even if its path is
  // renamed meanwhile.
  FileDescriptor folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    const auto error = lastError();
    return refusedFreshFile(error, "its folder cannot be opened: " + error.message());
  }
  const std::string name = path.filename().string();

  struct stat entry {};
  if (::fstatat(folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(entry.st_mode))
      return refusedFreshFile(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                              "it is a symbolic link, and the host writes only to a file of its "
                              "own there; remove the link");
    if (S_ISDIR(entry.st_mode))
      return refusedFreshFile(std::make_error_code(std::errc::is_a_directory),
                              "it is a folder; the host writes only to a file of its own there");
    // Whatever else holds the name, the host's own earlier file too, is replaced and never
    // opened: a file found there may gain another name at any moment, even after a check of its
    // descriptor, so emptying it in place could always empty someone else's file.
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      const auto error = lastError();
      return refusedFreshFile(error, "what is there cannot be replaced: " + error.message());
    }
  } else if (errno != ENOENT) {
    const auto error = lastError();
    return refusedFreshFile(error, error.message());
  }

  // O_EXCL makes this fail with EEXIST if the name was taken again since the removal. The raw
  // descriptor goes to the caller, who must close it.
  const int fd = ::openat(folder.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    const auto error = lastError();
    return refusedFreshFile(error, error.message());
  }
  // The umask may have taken bits away; 0600 is what the file must have.
  ::fchmod(fd, 0600);
  return {fd, {}, {}};
}

ReadResult readFile(const fs::path& path, std::size_t maxBytes) {
  ReadResult result;
  auto fail = [&](std::error_code error, const std::string& why) {
    result.status = ReadResult::Status::failed;
    result.error = error;
    result.description = path.string() + ": " + why;
    return result;
  };
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    // ENOTDIR: a path component is a file, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) {
      result.status = ReadResult::Status::missing;
      return result;
    }
    auto error = lastError();
    return fail(error, error.message());
  }
  struct stat info {};
  // The check is made on the open descriptor, so the path cannot be swapped between check and
  // read.
  if (::fstat(fd.get(), &info) != 0) {
    auto error = lastError();
    return fail(error, error.message());
  }
  if (!S_ISREG(info.st_mode))
    return fail(std::make_error_code(std::errc::invalid_argument), "not a regular file");
  Bytes bytes;
  std::uint8_t chunk[4096];
  while (bytes.size() <= maxBytes) {
    // Asks for at most one byte past the limit. With maxBytes 10, a 25-byte file yields 11 bytes
    // and ends the loop; a 10-byte file is followed by a one-byte read that returns 0.
    ssize_t n = ::read(fd.get(), chunk, std::min(sizeof chunk, maxBytes + 1 - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = lastError();
      return fail(error, error.message());
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  result.status = ReadResult::Status::ok;
  result.bytes = std::move(bytes);
  return result;
}

std::error_code writeAtomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
  std::error_code error;
  fs::path temporary = writeTemporary(target, bytes, error);
  if (temporary.empty()) return error;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error = lastError();
    ::unlink(temporary.c_str());
    return error;
  }
  syncDirectory(target.parent_path());
  return {};
}

std::error_code createAtomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
  std::error_code error;
  fs::path temporary = writeTemporary(target, bytes, error);
  if (temporary.empty()) return error;
  if (renameNoReplace(temporary, target) != 0) {
    error = lastError();
    ::unlink(temporary.c_str());
    return error;
  }
  syncDirectory(target.parent_path());
  return {};
}

std::error_code renameWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (renameNoReplace(from, to) != 0) return lastError();
  return {};
}

std::error_code moveAside(const fs::path& source,
                          const std::function<fs::path(int attempt)>& candidate,
                          fs::path& movedTo) {
  constexpr int kMaxAttempts = 1000;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    fs::path destination = candidate(attempt);
    if (renameNoReplace(source, destination) == 0) {
      movedTo = destination;
      syncDirectory(source.parent_path());
      return {};
    }
    // Only a taken name leads on to the next candidate. After 1000 taken names the result is
    // file_exists, and movedTo stays untouched.
    if (errno != EEXIST) return lastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace norvane::private_files
