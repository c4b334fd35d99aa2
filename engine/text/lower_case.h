// Letter case for search: the full Unicode lower-case mapping, then the final sigma folded
// into the medial one, so that a word typed in capitals finds the page's word however its
// sigma was drawn. Texts come and go as UTF-16 code units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// Appends the lower-cased, sigma-folded UTF-16 units of one code point.
void append_search_case(uint32_t cp, std::u16string& out);
// The same for a UTF-8 text.
std::u16string search_case(std::string_view utf8);

// UTF-8 to UTF-16 code units, and back (an unpaired surrogate becomes U+FFFD).
std::u16string utf8_to_units(std::string_view utf8);
std::string units_to_utf8(std::u16string_view units);

// Finds a pattern in UTF-16 texts in time linear in the text (no quadratic scan on
// repetitive page text).
class UnitSearcher {
 public:
  explicit UnitSearcher(std::u16string pattern);
  // The first occurrence at or after `from`; npos when there is none.
  size_t find(std::u16string_view text, size_t from) const;
  size_t size() const { return pattern_.size(); }

 private:
  std::u16string pattern_;
  std::vector<uint32_t> border_;  // longest proper border of each prefix
};

}  // namespace tarvik
