// TrueType subsets for the fonts the engine embeds: only the glyphs shown keep their
// outlines, glyph IDs stay as they are (the content streams show glyph IDs directly).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "lib/bytes.h"

namespace tarvik {

// The program with every glyph emptied but glyph 0, the used glyphs and the glyphs their
// composites are built from: a new glyf and long loca, head with indexToLocFormat 1 and a
// zero checksum adjustment, post format 3, and cmap, hhea, hmtx, maxp, name and OS/2
// copied. Nothing when the program is not a TrueType-outline sfnt (00 01 00 00), no glyph
// is used, a table it needs is missing or too short, or its glyph data is so entangled
// (overlapping glyphs of a hostile program) that the subset would outgrow the program.
std::optional<Bytes> subset_truetype(ByteView program, const std::set<uint16_t>& used_glyphs);

// An sfnt file of the tables given as (tag, data) pairs: offset table, records sorted by
// tag, each table 4-byte aligned and zero-padded, checksums over the padded data.
struct SfntTable {
  std::string_view tag;  // four bytes
  ByteView data;
};
Bytes assemble_sfnt(std::vector<SfntTable> tables);

// The sum of a table's big-endian 32-bit words, the last one padded with zeros.
uint32_t sfnt_checksum(ByteView data);

}  // namespace tarvik
