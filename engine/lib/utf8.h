// UTF-8 and UTF-16 helpers shared by the engine and the host, and the two white-space
// sets text is trimmed by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

constexpr uint32_t kReplacementChar = 0xFFFD;

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF give U+FFFD.
void append_utf8(std::string& out, uint32_t cp);

// Decodes one scalar value at `pos` and advances; invalid sequences (overlong forms,
// surrogates, truncation) yield U+FFFD and consume one byte.
uint32_t next_utf8(std::string_view s, size_t& pos);

bool is_valid_utf8(std::string_view s);
// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

// UTF-16 code units (big- or little-endian bytes) to UTF-8; unpaired surrogates give U+FFFD,
// an odd last byte is ignored.
std::string utf16_to_utf8(const uint8_t* data, size_t size, bool big_endian);
void append_utf16be(std::string& out, uint32_t cp);

// UTF-16 code units of a UTF-8 text (a script's string length), counted from its lead
// bytes: a stray continuation byte counts nothing.
uint64_t utf16_units_of_utf8(std::string_view utf8);

// White space wherever the engine trims or splits text: U+0009 to U+000D, U+0020, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool is_engine_white_space(uint32_t cp);
std::string_view trim_engine_white_space(std::string_view utf8);

// Unicode's White_Space property: unlike the engine's set, U+0085 is white space and
// U+FEFF is not (passwords are trimmed by it).
bool is_unicode_white_space(uint32_t cp);

// ASCII letters compared without case; every other byte as it is.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);
bool equals_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace tarvik
