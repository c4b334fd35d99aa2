/*
 * Turns code points into the UTF-16 form that search compares, and finds patterns in it. Case
 * folding looks a code point up in the generated table, folds sigma in the result and splits
 * anything beyond 16 bits into a surrogate pair. The page text and the query must both go through
 * this folding, since UnitSearcher compares raw units and knows nothing of case.
 */
#include "text/lower_case.h"

#include <algorithm>

#include "lib/utf8.h"
#include "text/lower_case_table.h"

namespace tarvik {
namespace {

void append_unit(uint32_t cp, std::u16string& out) {
  if (cp >= 0x10000) {
    // For U+1D400 the remainder is 0xD400: its upper bits give 0xD835 and its lower ten bits give
    // 0xDC00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// The final sigma reads as the medial one.
uint32_t fold_sigma(uint32_t cp) { return cp == 0x03C2 ? 0x03C3 : cp; }

}  // namespace

void append_search_case(uint32_t cp, std::u16string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char16_t>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  using text_tables::LowerCaseEntry;
  // The binary search relies on the table being sorted by code_point. A code point without an
  // entry is its own lower case, apart from the sigma fold.
  const LowerCaseEntry* begin = text_tables::kLowerCase;
  const LowerCaseEntry* end = begin + text_tables::kLowerCaseCount;
  const LowerCaseEntry* hit =
      std::lower_bound(begin, end, cp, [](const LowerCaseEntry& e, uint32_t c) { return e.code_point < c; });
  if (hit == end || hit->code_point != cp) {
    append_unit(fold_sigma(cp), out);
    return;
  }
  for (uint8_t i = 0; i < hit->count; ++i) append_unit(fold_sigma(hit->lower[i]), out);
}

std::u16string search_case(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) append_search_case(next_utf8(utf8, pos), out);
  return out;
}

std::u16string utf8_to_units(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) append_unit(next_utf8(utf8, pos), out);
  return out;
}

std::string units_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else {
      // A surrogate without its partner cannot be written as UTF-8, so it becomes the replacement
      // character.
      append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementChar : u);
    }
  }
  return out;
}

// Builds the Knuth-Morris-Pratt border table; for "aab" it is 0, 1, 0.
UnitSearcher::UnitSearcher(std::u16string pattern) : pattern_(std::move(pattern)), border_(pattern_.size(), 0) {
  uint32_t k = 0;
  for (size_t i = 1; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = border_[k - 1];
    if (pattern_[i] == pattern_[k]) ++k;
    border_[i] = k;
  }
}

size_t UnitSearcher::find(std::u16string_view text, size_t from) const {
  size_t m = pattern_.size();
  if (m == 0) return from <= text.size() ? from : std::u16string_view::npos;
  size_t k = 0;
  for (size_t i = from; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern_[k]) k = border_[k - 1];
    if (text[i] == pattern_[k]) ++k;
    // Since k starts at zero at `from`, a match never begins earlier. Returning here also keeps
    // pattern_[m] from being read.
    if (k == m) return i + 1 - m;
  }
  return std::u16string_view::npos;
}

}  // namespace tarvik
