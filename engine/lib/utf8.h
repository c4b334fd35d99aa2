// UTF-8 and UTF-16 helpers shared by the engine and the host.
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

// Number of UTF-16 code units of a UTF-8 text (JavaScript string length).
size_t utf16_length(std::string_view utf8);

}  // namespace tarvik
