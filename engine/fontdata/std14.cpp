#include "fontdata/std14.h"

#include <algorithm>
#include <iterator>

namespace tarvik {

const StandardFontMetrics* standard_font_metrics(std::string_view standard_name) {
  const auto* begin = std::begin(fontdata::kStandardFontMetrics);
  const auto* end = std::end(fontdata::kStandardFontMetrics);
  const auto* it = std::lower_bound(begin, end, standard_name, [](const StandardFontMetrics& m, std::string_view n) {
    return std::string_view(m.name) < n;
  });
  return it != end && std::string_view(it->name) == standard_name ? it : nullptr;
}

std::optional<double> standard_glyph_width(const StandardFontMetrics& metrics, std::string_view glyph) {
  const GlyphWidth* begin = metrics.widths;
  const GlyphWidth* end = metrics.widths + metrics.width_count;
  const GlyphWidth* it =
      std::lower_bound(begin, end, glyph, [](const GlyphWidth& w, std::string_view n) { return std::string_view(w.name) < n; });
  if (it != end && std::string_view(it->name) == glyph) return it->width;
  return std::nullopt;
}

}  // namespace tarvik
