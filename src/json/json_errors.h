#pragma once

#include <stdexcept>
#include <string>

namespace norvane::json {

// Why a JSON text could not be turned into a value. Mirrors the usual decoder failure kinds so
// that callers (and logs) can tell a missing key from a wrong type or corrupt data.
enum class DecodingErrorKind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };

class DecodingError : public std::runtime_error {
 public:
  DecodingError(DecodingErrorKind kind, std::string codingPath, std::string description);

  DecodingErrorKind kind() const noexcept { return kind_; }
  // Dotted path of keys and indices leading to the failing value ("command.key._0.keyCode").
  const std::string& codingPath() const noexcept { return codingPath_; }
  const std::string& description() const noexcept { return description_; }
  // Kind and path only ("typeMismatch at command.key"): safe to log, because the description may
  // quote the peer's text.
  std::string summary() const;

 private:
  DecodingErrorKind kind_;
  std::string codingPath_;
  std::string description_;
};

// A value that cannot be written (a non-finite double or text that is not valid UTF-8 anywhere
// in the record).
class EncodingError : public std::runtime_error {
 public:
  EncodingError(std::string codingPath, std::string description);
  const std::string& codingPath() const noexcept { return codingPath_; }

 private:
  std::string codingPath_;
};

const char* toString(DecodingErrorKind kind);

}  // namespace norvane::json
