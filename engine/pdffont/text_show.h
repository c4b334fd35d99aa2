// Text showing: the string operators' bytes split into codes with the current font, each
// code placed as a glyph with the text state, reported to the visitor and the text matrix
// advanced. Type 3 glyph procedures are not run: such a font gives widths and the scale
// of its font matrix only.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "content_lexer/content_walker.h"
#include "pdffont/pdffont.h"

namespace tarvik {

// What the font gives one code.
struct ShownGlyph {
  // Simple fonts: always present (empty when the code maps to nothing). Composite fonts:
  // absent when the code maps to nothing. Borrowed from the font's caches.
  std::optional<std::string_view> text;
  double width = 0;  // glyph units
  std::optional<VerticalMetrics> vertical;  // vertical fonts only
  bool word_space = false;  // a one-byte code 32
};

// The text state fixed for one showing operation.
struct GlyphPlacement {
  const GraphicsState& state;
  Matrix& tm;
  ContentVisitor& visitor;
  double scale;  // glyph space to text space per unit of font size
  bool vertical;
  double size, scaling, size_scaled, rise, char_spacing, word_spacing;
};

// Tj, ' and " show their one string; TJ the elements of its array (numbers move the pen).
// Updates the text matrix; fails only when the walk's shown bytes pass their limit.
Status show_text(WalkState& walk, std::span<const ContentOperand> items, const GraphicsState& state, Matrix& tm,
                 const Dict* resources, ContentVisitor& visitor);
// Places one glyph, reports it and advances the text matrix.
void emit_glyph(const GlyphPlacement& placement, const ShownGlyph& glyph);

}  // namespace tarvik
