#pragma once

// A temporary folder of executable stub scripts that stand in for the tools the host runs.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace norvane::test {

class StubFolder {
 public:
  StubFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-stub-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~StubFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  StubFolder(const StubFolder&) = delete;
  StubFolder& operator=(const StubFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `body` after a "#!/bin/sh" line as an executable owned by the test's user.
  std::filesystem::path script(const std::string& name, const std::string& body,
                               mode_t mode = 0755) const {
    const auto file = path_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), mode);
    return file;
  }

  // The file's text, or none when it does not exist.
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(path_ / name);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for one scope (the tests that use it run on one thread).
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace norvane::test
