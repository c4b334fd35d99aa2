// Unicode normalisation (NFC, NFKC) and character classes over UTF-32 text, from the
// generated tables of the Unicode Character Database (scripts/gen/unicode_tables.py). Code
// units outside the code space, surrogates included, pass through as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::unicode {

// Canonical decomposition, canonical ordering, canonical composition.
std::u32string nfc(std::u32string_view text);
// Compatibility decomposition, canonical ordering, canonical composition.
std::u32string nfkc(std::u32string_view text);

std::uint8_t canonical_combining_class(char32_t c);
// General_Category L* (letters) or N* (numbers).
bool is_letter_or_digit(char32_t c);

}  // namespace tarvik::unicode
