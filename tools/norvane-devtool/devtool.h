#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvane::devtool {

// A subcommand gets the words after its own name and returns the process exit code.
using Handler = std::function<int(const std::vector<std::string>& args)>;

struct Registration {
  Registration(std::vector<std::string> path, std::string usage, Handler handler);
};

std::string readAllStdin();
// Writes bytes to stdout exactly as given (no newline added).
void writeStdout(const std::string& bytes);
// Value of "--name VALUE" among args, or empty.
std::string option(const std::vector<std::string>& args, const std::string& name);

}  // namespace norvane::devtool
