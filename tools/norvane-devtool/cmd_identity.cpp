/*
 * Gives command-line access to the host's key: its fingerprint, its public key and signatures made
 * with it. Each command builds its own CryptoIdentityService through identity(), so --dir picks
 * the key store in the same way for all three. The text results end in a newline, while the
 * signature is written as raw bytes.
 */
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "devtool.h"
#include "json/base64.h"
#include "permissions/crypto_identity_service.h"

namespace norvane::devtool {
namespace {

// The host's identity, in --dir when given, else in the host's own application folder.
CryptoIdentityService identity(const std::vector<std::string>& args) {
  const std::string dir = option(args, "--dir");
  if (dir.empty()) return CryptoIdentityService(CryptoIdentityService::kHostTag);
  return CryptoIdentityService(CryptoIdentityService::kHostTag, std::filesystem::path(dir));
}

// The first word that is neither an option nor an option's value.
std::optional<std::string> positional(const std::vector<std::string>& args) {
  // Every word starting with "--" is taken to have a value, so the word after it is skipped as
  // well. For "--dir keys data.bin" the loop passes over the first two words and returns
  // "data.bin"; a lone "--dir" at the end gives nullopt.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      ++i;
      continue;
    }
    return args[i];
  }
  return std::nullopt;
}

const Registration fingerprint({"identity", "fingerprint"},
                               "identity fingerprint [--dir DIR]  (the host key's fingerprint)",
                               [](const std::vector<std::string>& args) {
                                 writeStdout(identity(args).fingerprint() + "\n");
                                 return 0;
                               });

// The 65 bytes come out as 130 hex digits and a newline.
const Registration publicKey({"identity", "public-key"},
                             "identity public-key [--dir DIR]  (65-byte X9.63 public key, hex)",
                             [](const std::vector<std::string>& args) {
                               writeStdout(hexEncode(identity(args).publicKeyData()) + "\n");
                               return 0;
                             });

const Registration sign({"identity", "sign"},
                        "identity sign FILE [--dir DIR]  (DER ECDSA signature to stdout)",
                        [](const std::vector<std::string>& args) {
                          auto file = positional(args);
                          if (!file) {
                            std::cerr << "identity sign: FILE missing\n";
                            return 2;
                          }
                          // Binary mode keeps the signed bytes exactly those of the file.
                          std::ifstream in(*file, std::ios::binary);
                          if (!in) throw std::runtime_error("cannot read " + *file);
                          // The extra parentheses stop this from being parsed as a function
                          // declaration. The whole file is held in memory.
                          const Bytes data((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
                          const Bytes signature = identity(args).sign(data);
                          // The string is only a byte container here: DER may hold zero bytes, and
                          // an added newline would become part of the output.
                          writeStdout(std::string(signature.begin(), signature.end()));
                          return 0;
                        });

}  // namespace
}  // namespace norvane::devtool
