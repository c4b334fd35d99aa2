// Field text appearances: the normal appearance of a text field, combo or list box (and
// of a free-text mark made as a widget) drawn in an embedded standard face, with its
// background, border, comb dividers and list highlights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.h"
#include "model/document.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

struct WidgetTextOutcome {
  // A character had no glyph: no appearance was written, the target lost its AP and the
  // form asks viewers for appearances.
  bool unsupported_glyph = false;
};

// Draws the appearance of `widget` (a dictionary or a reference to one) for `value` in a
// box of width x height points and sets AP N of object `target` to it. Fails only with
// the font-asset errors, before the document changes.
EngineResult<WidgetTextOutcome> write_widget_text(PDFDocument& doc, const PDFObject& widget, uint32_t target,
                                                  std::string_view value, double width, double height,
                                                  WidgetTextContext& context);

// ---- pieces, exposed for their tests ------------------------------------------------
struct DefaultAppearance {
  std::optional<std::string> font;  // the resource name, bytes as written
  double size = 0;                  // 0: automatic
  std::string colour = "0 g";
  std::string rest;  // the DA without its font part
};
DefaultAppearance parse_default_appearance(std::string_view da);

// Three fractional digits (ties to even), then the shortest text of that value; never in
// exponent form.
std::string format_stream_number(double value);
// "c1 c2 c3 rg" (or g / k, upper case when stroking) of a 1-, 3- or 4-element colour
// array; none otherwise.
std::optional<std::string> colour_array_operator(const PDFDocument& doc, const PDFObject& colour, bool stroking);

struct ChoiceOption {
  std::string value;
  std::string label;
};

struct WidgetLayoutInput {
  std::string_view text;
  double w = 0, h = 0, size = 0;
  bool multiline = false, comb = false, list_box = false;
  double max_len = 0;
  const std::vector<ChoiceOption>* options = nullptr;
  const std::vector<size_t>* selection = nullptr;
  int64_t quadding = 0;
  int64_t top_index = 0;
  const GlyphMap* glyphs = nullptr;
  const EmbeddedFont* font = nullptr;
};
struct WidgetLayout {
  std::vector<std::string> text_ops;
  std::vector<std::string> highlights;
};
WidgetLayout layout_widget_text(const WidgetLayoutInput& in);
// Lines of a multiline text wrapped to max_em (widths in em).
std::vector<std::string> wrap_widget_lines(std::string_view text, double max_em, const GlyphMap& glyphs,
                                           const EmbeddedFont& font);

}  // namespace tarvik
