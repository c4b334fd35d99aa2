// Reading sfnt font programs (TrueType, OpenType, collections) as far as text needs:
// advances, units per em, glyph count, one character map and the 'post' glyph names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/bytes.h"
#include "lib/utf8.h"

namespace tarvik {

struct TrueTypeInfo {
  std::vector<uint16_t> advances;  // 'hmtx', at most numberOfHMetrics
  double units_per_em = 1000;
  uint16_t glyph_count = 0;
  // The chosen subtable, ascending by code point; glyph 0 is never stored.
  std::vector<std::pair<uint32_t, uint32_t>> char_map;
  // By glyph ID; a glyph without a name holds nothing.
  std::optional<std::vector<std::optional<std::string>>> glyph_names;
  uint16_t cmap_platform = 0;
  uint16_t cmap_encoding = 0;
  bool has_microsoft_records = false;
  bool has_mac_roman_record = false;

  // The glyph of a code point in the character map itself (no Mac Roman translation).
  uint32_t map_lookup(uint32_t code) const;
};

// Nothing when the program is not an sfnt whose table directory parses.
std::optional<TrueTypeInfo> read_truetype(ByteView program);

// Glyph ID of a code point (0 = none). A Mac Roman (1, 0) map is consulted with the Mac
// Roman code of characters above 127.
uint32_t truetype_glyph_for(const TrueTypeInfo& info, uint32_t code_point);

// Advances of a font the engine embeds itself.
struct AdvanceMetrics {
  std::vector<uint16_t> advances;
  uint16_t units_per_em = 0;
};

// The advance of a glyph in ems, rounded to three decimals; glyphs past the list take the last.
double glyph_advance(std::span<const uint16_t> advances, uint16_t units_per_em, uint32_t glyph);
inline double glyph_advance(const AdvanceMetrics& metrics, uint32_t glyph) {
  return glyph_advance(metrics.advances, metrics.units_per_em, glyph);
}
// Sum of the advances of the text's characters; glyph_of maps a code point to its glyph
// ID (0 when the font has none, which adds 0).
template <class GlyphOf>
double glyphs_advance_width(std::string_view utf8, GlyphOf&& glyph_of, const AdvanceMetrics& metrics) {
  double sum = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    uint32_t glyph = glyph_of(next_utf8(utf8, pos));
    sum += glyph_advance(metrics, glyph);
  }
  return sum;
}

// Big-endian 32-bit value at pos; bytes past the end read as 0.
uint32_t read_u32_be(ByteView bytes, size_t pos);

// The tables of an sfnt program (one font, not a collection) by their 4-byte tags. The
// records that fit in the program are read; each table is cut to the program's end and a
// later record of a tag replaces an earlier one. Empty for programs under 12 bytes.
std::map<std::string, ByteView, std::less<>> read_table_directory(ByteView program);

}  // namespace tarvik
