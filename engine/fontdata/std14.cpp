/*
 * Finds the metrics of a standard font, and the width of a glyph in it, by bisecting static
 * tables. A base font name first loses its subset tag, then is tried as a standard name, and only
 * then against the alias list. The names and records handed out point into static data, so they
 * stay valid after the caller's string is gone.
 */
#include "fontdata/std14.h"

#include <algorithm>
#include <iterator>

namespace tarvik {
namespace {

struct Alias {
  const char* name;
  const char* standard;
};

// The targets must be spelled exactly as in the metrics table, or the name returned would find no
// record.
constexpr Alias kAliases[] = {
    {"Arial", "Helvetica"},
    {"ArialMT", "Helvetica"},
    {"Arial,Bold", "Helvetica-Bold"},
    {"Arial-BoldMT", "Helvetica-Bold"},
    {"Arial,Italic", "Helvetica-Oblique"},
    {"Arial-ItalicMT", "Helvetica-Oblique"},
    {"Arial,BoldItalic", "Helvetica-BoldOblique"},
    {"Arial-BoldItalicMT", "Helvetica-BoldOblique"},
    {"TimesNewRoman", "Times-Roman"},
    {"TimesNewRomanPSMT", "Times-Roman"},
    {"TimesNewRoman,Bold", "Times-Bold"},
    {"TimesNewRomanPS-BoldMT", "Times-Bold"},
    {"TimesNewRoman,Italic", "Times-Italic"},
    {"TimesNewRomanPS-ItalicMT", "Times-Italic"},
    {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
    {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic"},
    {"CourierNew", "Courier"},
    {"CourierNewPSMT", "Courier"},
    {"CourierNew,Bold", "Courier-Bold"},
    {"CourierNewPS-BoldMT", "Courier-Bold"},
    {"CourierNew,Italic", "Courier-Oblique"},
    {"CourierNewPS-ItalicMT", "Courier-Oblique"},
    {"CourierNew,BoldItalic", "Courier-BoldOblique"},
    {"CourierNewPS-BoldItalicMT", "Courier-BoldOblique"},
};

bool is_subset_tag(std::string_view name) {
  // More than 7 characters means that something follows the '+', and testing the size first makes
  // name[6] a valid read.
  if (name.size() <= 7 || name[6] != '+') return false;
  for (size_t i = 0; i < 6; ++i) {
    if (name[i] < 'A' || name[i] > 'Z') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> standard_font_name(std::string_view base_font) {
  // Only one tag is cut: ABCDEF+Arial becomes Arial, while a second tag behind the first stays and
  // matches nothing.
  if (is_subset_tag(base_font)) base_font.remove_prefix(7);
  if (const StandardFontMetrics* m = standard_font_metrics(base_font)) return std::string_view(m->name);
  for (const Alias& a : kAliases) {
    if (base_font == a.name) return std::string_view(a.standard);
  }
  return std::nullopt;
}

const StandardFontMetrics* standard_font_metrics(std::string_view standard_name) {
  const auto* begin = std::begin(fontdata::kStandardFontMetrics);
  const auto* end = std::end(fontdata::kStandardFontMetrics);
  const auto* it = std::lower_bound(begin, end, standard_name, [](const StandardFontMetrics& m, std::string_view n) {
    return std::string_view(m.name) < n;
  });
  // The bisection stops at the first name not less than the wanted one, so a miss can land on
  // another record: Arial lands on Courier and is refused.
  return it != end && std::string_view(it->name) == standard_name ? it : nullptr;
}

std::optional<double> standard_glyph_width(const StandardFontMetrics& metrics, std::string_view glyph) {
  const GlyphWidth* begin = metrics.widths;
  const GlyphWidth* end = metrics.widths + metrics.width_count;
  const GlyphWidth* it =
      std::lower_bound(begin, end, glyph, [](const GlyphWidth& w, std::string_view n) { return std::string_view(w.name) < n; });
  if (it != end && std::string_view(it->name) == glyph) return it->width;
  // The empty result keeps a missing glyph apart from one whose width is 0.
  return std::nullopt;
}

}  // namespace tarvik
