// The engine's static font data: encoding tables, the Adobe Glyph List, the standard
// Macintosh glyph names and the CFF standard strings. Generated into tables_gen.cpp by
// scripts/gen/font_tables.py; immutable program data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::fontdata {

// Encoding tables: a glyph name per code, nullptr where the code has none.
extern const char* const kStandardEncoding[256];
extern const char* const kWinAnsiEncoding[256];
extern const char* const kMacRomanEncoding[256];
extern const char* const kSymbolEncoding[256];
extern const char* const kZapfDingbatsEncoding[256];
extern const char* const kExpertEncoding[256];

// Glyph names in TrueType 'post' format 1 order.
extern const char* const kMacGlyphNames[258];
// CFF standard strings, indexed by SID 0-390.
extern const char* const kCffStandardStrings[391];

// The glyph list, sorted by the byte order of the names; an entry's code points are
// kGlyphListCodes[first .. first + count).
struct GlyphListEntry {
  const char* name;
  uint16_t first;
  uint8_t count;
};
extern const GlyphListEntry kGlyphList[];
extern const size_t kGlyphListSize;
extern const uint32_t kGlyphListCodes[];

}  // namespace tarvik::fontdata
