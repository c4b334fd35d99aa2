// What text showing asks of a loaded font, shared by the font fuzzers: a string split into
// codes, and for each code its CID, text, width and vertical metrics, through the same
// calls the text step makes. Text must always be valid UTF-8 and every code must move on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lib/utf8.h"
#include "pdffont/pdffont.h"

namespace fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Shows at most `budget` bytes of the string with the font.
inline void show_codes(const tarvik::PdfFont& font, tarvik::ByteView bytes, size_t budget = 8192) {
  using namespace tarvik;
  if (bytes.size() > budget) bytes = bytes.first(budget);
  (void)font_glyph_space_scale(font);
  for (size_t pos = 0; pos < bytes.size();) {
    NextCode next = font_next_code(font, bytes, pos);
    check(next.length >= 1 && next.length <= 255);
    if (font.is_composite) {
      DecodedCode decoded = font_decode(font, next.code, next.length);
      if (decoded.text) check(is_valid_utf8(*decoded.text));
      check(font.vertical == decoded.vertical.has_value());
      uint32_t cid = font_code_to_cid(font, next.code, next.length);
      check(is_valid_utf8(font_code_unicode(font, next.code, cid)));
      double width = font_code_width(font, cid);
      (void)font_vertical_metrics(font, cid, width);
    } else {
      check(is_valid_utf8(font_code_unicode(font, next.code, 0)));
      (void)font_code_width(font, next.code);
    }
    pos += next.length;
  }
}

// Every one-byte code, then the two-byte codes of the data.
inline void show_all_codes(const tarvik::PdfFont& font, tarvik::ByteView data) {
  uint8_t every[256];
  for (int i = 0; i < 256; ++i) every[i] = static_cast<uint8_t>(i);
  show_codes(font, tarvik::ByteView(every, sizeof every));
  show_codes(font, data);
}

}  // namespace fuzz
