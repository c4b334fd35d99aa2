// Metrics of the standard 14 fonts (Adobe Core 14 AFM files), generated into std14_gen.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvik {

struct GlyphWidth {
  const char* name;
  double width;
};

struct StandardFontMetrics {
  const char* name;
  const GlyphWidth* widths;  // sorted by the byte order of the names
  size_t width_count;
  double ascender;  // 0 for Symbol and ZapfDingbats, whose files give none
  double descender;
  double font_bbox[4];
};

// The standard 14 font a base font names: one of the 14 names itself, or one of the usual
// Arial / Times New Roman / Courier New aliases; a leading subset tag ("ABCDEF+") is dropped.
// Exact and case-sensitive; every other name gives nothing.
std::optional<std::string_view> standard_font_name(std::string_view base_font);

// The record of one of the 14 standard names (exact, case-sensitive), else nullptr.
const StandardFontMetrics* standard_font_metrics(std::string_view standard_name);
// The advance width of a glyph by name (bisection), or nothing when the font lacks it.
std::optional<double> standard_glyph_width(const StandardFontMetrics& metrics, std::string_view glyph);

namespace fontdata {
// The 14 records in byte order of their names.
extern const StandardFontMetrics kStandardFontMetrics[14];
}  // namespace fontdata

}  // namespace tarvik
