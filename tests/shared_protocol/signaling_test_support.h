/*
 * Gives tests file access, conversion between bytes and text, a shell command runner and a P-256
 * signer. runCommand passes input through a temporary file made with writeFile. TestSigner exposes
 * its public key as a raw 65-byte point, and p256SpkiFromX963 puts the header back in front for
 * tools that expect a DER key. Failures are mostly reported as std::runtime_error.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"

namespace norvane::testing {

inline std::string readTextFile(const std::string& path) {
  // Binary mode keeps line endings and zero bytes as they are in the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string asText(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
inline Bytes asBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Output of a shell command and its exit status. Test-only; arguments are fixed paths.
struct CommandResult {
  int status = -1;
  std::string output;
};
// A pipe opened for reading carries only the command's standard output, so input is redirected
// from a file. With empty stdinBytes there is no redirection and the command inherits the test's
// own input.
inline CommandResult runCommand(const std::string& command, const std::string& stdinBytes = {}) {
  std::string cmd = command;
  std::string inputPath;
  if (!stdinBytes.empty()) {
    char tmpl[] = "/tmp/norvane-sig-stdin-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // mkstemp has created the file and filled in its name; the descriptor can go because writeFile
    // opens it again by name.
    close(fd);
    inputPath = tmpl;
    writeFile(inputPath, stdinBytes);
    cmd += " < " + inputPath;
  }
  CommandResult result;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  // Closing waits for the command to end, so it follows the read to end of output. A command that
  // did not exit normally, for example one killed by a signal, gives -1.
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!inputPath.empty()) std::remove(inputPath.c_str());
  return result;
}

// The DER SubjectPublicKeyInfo header of an uncompressed P-256 point; the 65 key bytes follow.
inline Bytes p256SpkiFromX963(const Bytes& x963) {
  // The header is fixed for a 65-byte point, so x963 must have exactly that length.
  Bytes der = *hexDecode("3059301306072a8648ce3d020106082a8648ce3d030107034200");
  der.insert(der.end(), x963.begin(), x963.end());
  return der;
}

// A P-256 key made by OpenSSL, signing with ECDSA over SHA-256 (DER signatures) as a peer does.
class TestSigner {
 public:
  TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("key generation failed");
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the buffer itself, which is why it is released with
    // OPENSSL_free below.
    int len = i2d_PUBKEY(key_.get(), &der);
    // Catches a negative error result and also keeps the start offset len - 65 from going below
    // zero.
    if (len < 65) throw std::runtime_error("public key export failed");
    publicKey_.assign(der + len - 65, der + len);  // SPKI ends with the raw point
    OPENSSL_free(der);
  }

  const Bytes& publicKey() const { return publicKey_; }

  Bytes sign(const Bytes& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    // The call with a null buffer signs nothing and only reports the largest possible size. The
    // second call needs that size as the capacity and replaces it with the real length.
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, data.data(), data.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    Bytes sig(size);
    if (EVP_DigestSign(ctx.get(), sig.data(), &size, data.data(), data.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    // DER signatures vary in length, up to 72 bytes for P-256, so the unused tail must be cut off.
    sig.resize(size);
    return sig;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  Bytes publicKey_;
};

}  // namespace norvane::testing
