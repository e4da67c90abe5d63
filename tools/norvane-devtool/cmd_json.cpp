/*
 * Registers a command that parses all of standard input as JSON and writes it back in canonical
 * form, ready for a byte-for-byte comparison.
 */
#include "devtool.h"
#include "json/json.h"

namespace norvane::devtool {
namespace {

const Registration canonical({"json", "canonical"},
                             "json canonical  < JSON  (prints the canonical bytes, no newline)",
                             [](const std::vector<std::string>&) {
                               writeStdout(json::writeCanonical(json::parse(readAllStdin())));
                               return 0;
                             });

}  // namespace
}  // namespace norvane::devtool
