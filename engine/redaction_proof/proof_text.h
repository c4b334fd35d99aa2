// Text the proof reads out of a file's bytes: PDF strings to UTF-8, the strings a
// text-showing operator shows, and what a Unicode map can hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik::proof {

// Latin-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
// A PDF string's bytes as text: UTF-16BE after its byte-order mark, else Latin-1.
std::string pdf_string_text(std::string_view bytes);
// A word in Latin-1 (none when a character lies above U+00FF) and in UTF-16BE (characters
// beyond 16 bits as 00 3F).
std::optional<std::string> word_latin1(std::string_view utf8);
std::string word_utf16be(std::string_view utf8);

// The strings shown in content-like bytes: a literal or hex string followed within 60
// bytes by Tj, TJ or a quote operator, or preceded within 30 bytes by /ActualText, and
// the joined strings of an array shown with TJ; as text (pdf_string_text). At most
// `max_strings` are returned.
std::vector<std::string> shown_strings(ByteView data, size_t max_strings);

// The texts of a Unicode map worth searching: the destinations of bfchar and bfrange
// entries longer than one character (ranges expanded), and everything outside those
// sections (comments included). Fails on a range above 65,536 codes or 2,000,000 hex
// digits in all.
Result<std::vector<std::string>> unicode_map_texts(ByteView data);

// XMP packet text with its tags replaced by spaces.
std::string xmp_text(ByteView data);

// Whether decoded stream data begins like a font program.
bool looks_like_font_program(ByteView data);

}  // namespace tarvik::proof
