// What rendering keeps from one page of a document to the next: the fonts loaded, their
// faces, glyph outlines and glyph rows, so that each page neither parses its font programs
// again nor rasterises glyphs it has drawn before. One per document, used by one thread at a
// time; the StandardFonts it was rendered with must outlive it. Bounded: past
// kRenderCacheFonts loaded fonts or kRenderCacheFaces faces it starts over at the next page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "content_lexer/content_walker.h"
#include "render/glyph_cache.h"

namespace tarvik {

inline constexpr size_t kRenderCacheFonts = 256;
inline constexpr size_t kRenderCacheFaces = 64;

struct RenderCache {
  std::unordered_map<uint32_t, FontLoad> fonts;  // by object number, as a walk keeps them
  std::map<const PdfFont*, std::shared_ptr<const render::FontFace>> faces;
  std::vector<SharedFont> kept_fonts;  // the faces' keys stay valid
  render::GlyphCache glyphs;

  void bound() {
    if (fonts.size() <= kRenderCacheFonts && faces.size() <= kRenderCacheFaces) return;
    glyphs.clear();
    faces.clear();
    kept_fonts.clear();
    fonts.clear();
  }
};

}  // namespace tarvik
