/*
 * Turns a glyph name into UTF-8 text by trying one rule after another, and builds the reverse map
 * from characters to Mac Roman codes out of those same rules. A name goes first to a bisection of
 * the sorted glyph list, then to the hex and decimal forms, and last to the '.' and '_' cuts,
 * which call the resolver again on the pieces. A rule that claims a name returns at once, even
 * with empty text, so the order of the rules decides the result. The reverse map is filled once
 * per thread.
 */
#include "fontdata/glyph_names.h"

#include <algorithm>
#include <vector>

#include "fontdata/std14.h"
#include "fontdata/tables.h"
#include "lib/utf8.h"

namespace tarvik {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

bool is_dingbat_name(std::string_view name) {
  const StandardFontMetrics* dingbats = standard_font_metrics("ZapfDingbats");
  return dingbats && standard_glyph_width(*dingbats, name).has_value();
}

// Recursion is at most three levels deep: after the '.' cut no '.' is left, and the '_'
// parts hold no '_'.
std::string to_unicode(std::string_view name) {
  std::string out;
  if (name.empty() || name == ".notdef") return out;

  GlyphListCodes listed = glyph_list_lookup(name);
  if (listed.data) {
    for (size_t i = 0; i < listed.size; ++i) {
      uint32_t cp = listed.data[i];
      if (!is_surrogate(cp) && cp <= 0x10FFFF) append_utf8(out, cp);
    }
    return out;
  }

  if (name.size() >= 3 && name.substr(0, 3) == "uni") {
    size_t run = 0;
    while (3 + run < name.size() && hex_value(name[3 + run]) >= 0) ++run;
    if (run >= 4) {
      std::vector<uint8_t> units;
      // Only whole groups of four count: in uni00410 the run is 5, so one unit 0x0041 is read and
      // the last 0 is dropped. Units are stored high byte first, and decoding them together lets a
      // pair such as D835 DC00 become one character.
      for (size_t g = 0; g + 4 <= run; g += 4) {
        uint32_t unit = 0;
        for (size_t k = 0; k < 4; ++k) unit = unit * 16 + static_cast<uint32_t>(hex_value(name[3 + g + k]));
        units.push_back(static_cast<uint8_t>(unit >> 8));
        units.push_back(static_cast<uint8_t>(unit & 0xFF));
      }
      return utf16_to_utf8(units.data(), units.size(), true);
    }
  }

  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    bool all_hex = true;
    uint32_t cp = 0;
    for (size_t i = 1; i < name.size() && all_hex; ++i) {
      int v = hex_value(name[i]);
      if (v < 0) all_hex = false;
      cp = cp * 16 + static_cast<uint32_t>(v);
    }
    if (all_hex && cp <= 0x10FFFF) {
      if (!is_surrogate(cp)) append_utf8(out, cp);
      return out;
    }
  }

  if (name.size() >= 3 && name.size() <= 6 && name[0] == 'a') {
    bool all_digits = true;
    uint32_t value = 0;
    for (size_t i = 1; i < name.size() && all_digits; ++i) {
      if (name[i] < '0' || name[i] > '9') all_digits = false;
      value = value * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    if (all_digits) {
      // Must come before the number is read as a code point, or the dingbat a65 would give the
      // letter A.
      if (is_dingbat_name(name)) return out;
      if (value >= 1 && value <= 0xFFFF) {
        if (!is_surrogate(value)) append_utf8(out, value);
        return out;
      }
    }
  }

  size_t dot = name.find('.');
  // Searching from 1 means a name whose only dot is its first character is not cut here. A name
  // like .A.sc does pass, and is cut at its first dot to an empty name.
  if (dot != std::string_view::npos && name.find('.', 1) != std::string_view::npos) {
    return to_unicode(name.substr(0, dot));
  }

  if (name.find('_', 1) != std::string_view::npos) {
    size_t start = 0;
    for (;;) {
      size_t cut = name.find('_', start);
      std::string_view part = name.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
      if (!part.empty()) out += to_unicode(part);
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
  }
  return out;
}

}  // namespace

GlyphListCodes glyph_list_lookup(std::string_view name) {
  const fontdata::GlyphListEntry* begin = fontdata::kGlyphList;
  const fontdata::GlyphListEntry* end = fontdata::kGlyphList + fontdata::kGlyphListSize;
  const auto* it = std::lower_bound(begin, end, name, [](const fontdata::GlyphListEntry& e, std::string_view n) {
    return std::string_view(e.name) < n;
  });
  if (it == end || std::string_view(it->name) != name) return {};
  return {fontdata::kGlyphListCodes + it->first, it->count};
}

std::string glyph_name_to_unicode(std::string_view name) { return to_unicode(name); }

const std::unordered_map<uint32_t, uint8_t>& build_unicode_to_code_map() {
  thread_local const std::unordered_map<uint32_t, uint8_t> map = [] {
    std::unordered_map<uint32_t, uint8_t> m;
    for (int code = 0; code < 256; ++code) {
      const char* glyph = fontdata::kMacRomanEncoding[code];
      if (!glyph) continue;
      std::string text = glyph_name_to_unicode(glyph);
      if (text.empty()) continue;
      size_t pos = 0;
      // emplace leaves an existing key alone, so counting the codes upwards keeps the lowest one.
      // Only the first character of a glyph's text becomes a key.
      m.emplace(next_utf8(text, pos), static_cast<uint8_t>(code));
    }
    return m;
  }();
  return map;
}

}  // namespace tarvik
