// Text showing: the bytes of a shown string split into codes with the current font, each
// code placed as a glyph with the text state, reported and the text matrix advanced. Type 3
// glyph procedures are not run: such a font gives widths and the scale of its font matrix
// only. The content walk drives it for Tj, TJ, ' and ".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/bytes.h"
#include "model/object.h"
#include "pdffont/pdffont.h"

namespace tarvik {

// [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
using Matrix = std::array<double, 6>;
inline constexpr Matrix kIdentityMatrix = {1, 0, 0, 1, 0, 0};

// Once per text-showing operator that has a font.
struct GlyphRunStart {
  std::optional<Rect> clip_box;
  int32_t render_mode = 0;
  double fill_alpha = 1;
  // The fill colour in force: its space's name (or resource name), the components, and
  // the space's object when the resources give one (borrowed for the call).
  std::string_view fill_space = "DeviceGray";
  std::span<const double> fill_colour;
  const PDFObject* fill_space_object = nullptr;
  bool fill_pattern = false;
};

// One shown glyph. Borrowed for the call.
struct GlyphEvent {
  std::optional<std::string_view> text;  // absent, or the font's text for the code
  const SharedFont& font;
  double advance;  // text-space units per unit of font size
  Matrix matrix;   // baseline vector, up vector, origin in user space (rise included)
  double font_size;
  const Matrix& ctm;
  // The shown code (and its CID for composite fonts), for walks that draw glyphs.
  uint64_t code = 0;
  uint32_t code_length = 1;
  uint32_t cid = 0;
  bool word_space = false;
};

// Where glyphs go: the glyph operations of the content walk's visitor.
class GlyphSink {
 public:
  virtual ~GlyphSink() = default;
  virtual void on_begin_glyph_run(const GlyphRunStart& run);
  virtual void on_glyph(const GlyphEvent& glyph);
};

// The text state one showing operation reads (from the graphics state in force).
struct TextState {
  const SharedFont& font;  // must hold a font
  double font_size;
  double char_spacing;
  double word_spacing;
  double horizontal_scaling;  // 1 = 100 %
  double rise;
  int32_t render_mode;
  double fill_alpha;
  const std::optional<Rect>& clip_box;
  const Matrix& ctm;
  std::string_view fill_space = "DeviceGray";
  std::span<const double> fill_colour = {};
  const PDFObject* fill_space_object = nullptr;
  bool fill_pattern = false;
};

// What the font gives one code.
struct ShownGlyph {
  // Simple fonts: always present (empty when the code maps to nothing). Composite fonts:
  // absent when the code maps to nothing. Borrowed from the font's caches.
  std::optional<std::string_view> text;
  double width = 0;                         // glyph units
  std::optional<VerticalMetrics> vertical;  // vertical fonts only
  bool word_space = false;                  // a one-byte code 32
  uint64_t code = 0;
  uint32_t code_length = 1;
  uint32_t cid = 0;
};

// One text-showing operation: starting it reports the glyph run; then each string shows
// its glyphs and each TJ number moves the pen, in the operation's order.
class TextShowing {
 public:
  TextShowing(const TextState& state, Matrix& tm, GlyphSink& sink);

  void adjust(double number);
  void show(ByteView bytes);
  // Places one glyph, reports it and advances the text matrix.
  void emit_glyph(const ShownGlyph& glyph);

 private:
  const TextState& state_;
  const PdfFont& font_;
  Matrix& tm_;
  GlyphSink& sink_;
  double scale_;  // glyph space to text space per unit of font size
  bool vertical_;
  double size_scaled_;  // font size times horizontal scaling
  DecodedCode scratch_;
};

}  // namespace tarvik
