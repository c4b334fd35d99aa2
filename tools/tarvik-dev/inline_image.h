// Inline image data of content streams for the drivers that read content by its tokens
// (the engine's content walker has its own rules).
#pragma once

#include <cstddef>
#include <cstdint>

#include "content_lexer/content_lexer.h"

namespace tarvik::dev {

inline bool is_space(uint8_t c) { return is_content_whitespace(c); }

inline bool is_texty(uint8_t c) { return c < 0x80 && (c >= 0x20 || c == 0 || c == 9 || c == 10 || c == 12 || c == 13); }

// After the ID operator: moves past the image data and its EI.
inline bool skip_inline_image(ContentLexer& lx) {
  const uint8_t* d = lx.data;
  size_t n = lx.size;
  size_t p = lx.pos;
  if (p < n && d[p] == '\r') {
    ++p;
    if (p < n && d[p] == '\n') ++p;
  } else if (p < n && (d[p] == 0 || d[p] == 9 || d[p] == 10 || d[p] == 12 || d[p] == 32)) {
    ++p;
  }
  size_t start = p;
  if (start + 1 >= n) return false;
  for (size_t q = start; q + 1 < n; ++q) {
    if (d[q] != 'E' || d[q + 1] != 'I') continue;
    if (q != start && !is_space(d[q - 1])) continue;
    if (q + 2 < n && !is_space(d[q + 2]) && !is_content_delimiter(d[q + 2])) continue;
    bool texty = true;
    for (size_t k = q + 2; k < n && k < q + 12; ++k) texty = texty && is_texty(d[k]);
    if (!texty) continue;
    lx.pos = q + 2;
    return true;
  }
  return false;
}

}  // namespace tarvik::dev
