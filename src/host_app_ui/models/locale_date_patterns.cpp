#include "host_app_ui/models/locale_date_patterns.h"

#include <vector>

namespace norvane {

namespace {

// A pattern cut into fields (runs of one letter), quoted literals and separator runs.
struct Token {
  enum Kind { field, literal, separator } kind;
  std::string text;
};

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::vector<Token> tokenize(std::string_view pattern) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    std::size_t end = i + 1;
    Token::Kind kind = Token::separator;
    if (c == '\'') {
      kind = Token::literal;
      // '' inside a literal is an escaped quote; an unterminated literal runs to the end.
      while (end < pattern.size()) {
        if (pattern[end] == '\'') {
          if (end + 1 < pattern.size() && pattern[end + 1] == '\'') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
    } else if (isLetter(c)) {
      kind = Token::field;
      while (end < pattern.size() && pattern[end] == c) ++end;
    } else {
      while (end < pattern.size() && !isLetter(pattern[end]) && pattern[end] != '\'') ++end;
    }
    tokens.push_back({kind, std::string(pattern.substr(i, end - i))});
    i = end;
  }
  return tokens;
}

// Punctuation and spaces go with a dropped field; a separator holding other text (a CJK date's
// year, month and day signs) carries meaning and stays.
bool droppable(const Token& token) {
  if (token.kind != Token::separator) return false;
  for (const char c : token.text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Drops the fields `drop` picks, each with the separator after it, or, for a last field, the
// separator before it; rewrites the other fields; then joins the rest.
template <class Drop, class Rewrite>
std::string rewrite(std::string_view pattern, Drop drop, Rewrite rewriteField) {
  std::vector<Token> tokens = tokenize(pattern);
  std::vector<Token> kept;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind == Token::field && drop(token.text)) {
      if (i + 1 < tokens.size() && droppable(tokens[i + 1])) {
        ++i;
      } else if (!kept.empty() && droppable(kept.back())) {
        kept.pop_back();
      }
      continue;
    }
    kept.push_back(token);
    if (token.kind == Token::field) kept.back().text = rewriteField(token.text);
  }
  std::string out;
  for (const auto& token : kept) out += token.text;
  return out;
}

}  // namespace

std::string LocaleDatePatterns::abbreviatedDate(std::string_view longDatePattern) {
  return rewrite(
      longDatePattern, [](const std::string& f) { return f[0] == 'd' && f.size() >= 3; },
      [](const std::string& f) { return f[0] == 'M' && f.size() > 3 ? std::string("MMM") : f; });
}

std::string LocaleDatePatterns::timeWithSeconds(std::string_view longTimePattern) {
  return rewrite(
      longTimePattern, [](const std::string& f) { return f[0] == 't'; },
      [](const std::string& f) { return f; });
}

}  // namespace norvane
