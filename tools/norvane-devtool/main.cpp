/*
 * Dispatches one subcommand per run. Constructing a Registration stores its handler in a shared
 * map keyed by word path; main searches that map and hands the leftover words to the match.
 * Registrations must exist before that search.
 */
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <map>

#include "devtool.h"

namespace norvane::devtool {

namespace {
struct Entry {
  std::string usage;
  Handler handler;
};
std::map<std::vector<std::string>, Entry>& registry() {
  // Created on first call, so a Registration built during another source file's static
  // initialization still finds a live map.
  static std::map<std::vector<std::string>, Entry> r;
  return r;
}
}  // namespace

Registration::Registration(std::vector<std::string> path, std::string usage, Handler handler) {
  // Registering the same path again replaces the earlier entry.
  registry()[std::move(path)] = Entry{std::move(usage), std::move(handler)};
}

std::string readAllStdin() {
  std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return data;
}

void writeStdout(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
  // Stopping one short means a trailing name with no value yields empty.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return {};
}

}  // namespace norvane::devtool

int main(int argc, char** argv) {
  using namespace norvane::devtool;
  std::vector<std::string> words(argv + 1, argv + argc);
  // Longest registered prefix wins.
  for (std::size_t n = words.size(); n > 0; --n) {
    // With "a b" registered, the words "a b c" miss at n=3 and match at n=2, passing on "c".
    std::vector<std::string> path(words.begin(), words.begin() + static_cast<long>(n));
    auto it = registry().find(path);
    if (it == registry().end()) continue;
    try {
      return it->second.handler(
          std::vector<std::string>(words.begin() + static_cast<long>(n), words.end()));
    } catch (const std::exception& e) {
      std::cerr << "norvane-devtool: " << e.what() << "\n";
      return 1;
    }
  }
  // Reached when no words were given or no prefix matched.
  std::cerr << "usage: norvane-devtool <command>\n";
  for (const auto& [path, entry] : registry()) std::cerr << "  " << entry.usage << "\n";
  return 2;
}
