/*
 * Finds where user-perceived characters end in UTF-8 text by running ICU's character break
 * iterator over it in place. One walker feeds byte offsets to a callback: one caller collects them
 * all, the other stops the walk once it has counted enough clusters.
 */
#include "shared_protocol/grapheme_clusters.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace norvane::unicode {

namespace {

struct UTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};

// Walks the cluster boundaries after 0, calling visit(offset) until it returns false.
template <class Visit>
void forEachBoundary(std::string_view utf8, Visit&& visit) {
  if (utf8.empty()) return;
  // Boundaries come back as 32-bit offsets.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX))
    throw std::length_error("text too long to segment");
  // ICU calls do nothing once status holds a failure, so the one check below covers opening the
  // text, creating the iterator and attaching the text.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) it->setText(text.get(), status);
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("grapheme segmentation: ") + u_errorName(status));
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
    if (!visit(static_cast<std::size_t>(b))) return;
  }
}

}  // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
  std::vector<std::size_t> out{0};
  forEachBoundary(utf8, [&](std::size_t b) {
    out.push_back(b);
    return true;
  });
  return out;
}

std::size_t graphemePrefixBytes(std::string_view utf8, std::size_t maxClusters) {
  // The visitor counts a boundary before comparing, so a limit of 0 would otherwise return the
  // first cluster.
  if (maxClusters == 0) return 0;
  // Stands when the text runs out before the limit, and for empty text.
  std::size_t end = utf8.size();
  std::size_t count = 0;
  forEachBoundary(utf8, [&](std::size_t b) {
    if (++count < maxClusters) return true;
    end = b;
    return false;
  });
  return end;
}

}  // namespace norvane::unicode
