// The searchable copy of a scanned PDF: recognised words written over the page as an
// invisible, selectable text layer (render mode 3 over fonts whose two glyphs are empty),
// each word's text recoverable through its ActualText span and the fonts' ToUnicode maps.
// Words lying over the page's own text are left out. Built page by page so the page's
// worker can check its abort signal and report progress between pages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tarvik {

struct SearchableFailure {
  std::string
      code;  // INVALID_PDF, PDF_PASSWORD, PDF_UNSUPPORTED, PDF_SIGNED, INVALID_OCR, STALE_OCR, UNSUPPORTED_GLYPH
  std::string message;
};

struct SearchableFonts {
  std::optional<Bytes> latin;   // Noto Sans; without it the standard Helvetica metrics serve
  std::optional<Bytes> arabic;  // Noto Sans Arabic
};

struct SearchableOutput {
  Bytes bytes;
  bool unchanged = false;  // the input handed back
};

struct SearchableState;

class SearchableBuild {
 public:
  SearchableBuild();
  SearchableBuild(SearchableBuild&&) noexcept;
  SearchableBuild& operator=(SearchableBuild&&) noexcept;
  ~SearchableBuild();

  // Opens the document and checks the records; `pages` is the array of OCR page records.
  static Result<SearchableBuild, SearchableFailure> start(SharedBuffer bytes, const JsonValue& pages,
                                                          const SearchableFonts& fonts);
  uint64_t total() const;
  uint64_t completed() const;
  bool done() const;
  // The page number the next step handles (1-based).
  uint64_t next_page() const;
  // One page: the geometry check, the native-text test, the layer.
  Result<bool, SearchableFailure> step();
  // Fonts, ToUnicode maps and the write; the input itself when no word was added.
  Result<SearchableOutput, SearchableFailure> finish();

 private:
  std::unique_ptr<SearchableState> state_;
};

// Whether a text holds a character of the Arabic blocks (the worker's font policy).
bool has_arabic_text(std::string_view utf8);
// Whether the records call for the Arabic font from the start: a page in `ara`, or Arabic
// characters in a page's text or words.
bool searchable_records_need_arabic(const JsonValue& pages);

// Runs the whole build (the drivers' form).
Result<SearchableOutput, SearchableFailure> build_searchable_pdf(SharedBuffer bytes, const JsonValue& pages,
                                                                 const SearchableFonts& fonts);

// The drivers' answer: the worker's font policy over `latin` and `arabic` (either may be
// absent; `arabic_allowed` false gives the Latin program only), as
// {"ok":true,"byteLength":N,"unchanged":B,"retriedWithArabic":B} with the bytes in `out`,
// or {"ok":false,"code":..., "error":...}.
JsonValue dev_searchable_pdf(SharedBuffer bytes, const JsonValue& pages, const std::optional<Bytes>& latin,
                             const std::optional<Bytes>& arabic, bool arabic_allowed, Bytes& out);

}  // namespace tarvik
