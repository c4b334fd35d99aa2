// A TrueType program rebuilt with only the glyphs still shown (and their components),
// renumbered in the order of the codes that use them, with its character maps, names and
// metrics to match. Whatever the rebuild cannot vouch for is refused with a sentence.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/bytes.h"
#include "lib/failure.h"

namespace tarvik::redaction {

// One glyph a retained code (kind 0) or CID (kind 1) shows.
struct KeptGlyph {
  int kind = 0;
  uint32_t key = 0;  // the code or CID
  uint32_t glyph = 0;
};

struct TrueTypeRebuild {
  Bytes program;
  std::map<uint32_t, uint32_t> new_glyph;  // old glyph number to new
  std::string identity;                    // the glyph identity the subset tag is derived from
  std::array<double, 4> bbox{};            // head's bounds in program units
  uint32_t units_per_em = 1000;
  uint32_t glyphs = 0;
};

// `cmap_keys`: the character-map keys retained text selects glyphs by (only their mappings
// stay). `name`: the font name the rebuilt name table carries (none: the names as they are).
CodedResult<TrueTypeRebuild> rebuild_truetype(ByteView program, const std::vector<KeptGlyph>& kept,
                                              const std::set<uint32_t>& cmap_keys,
                                              const std::optional<std::string>& name);

// The tables the TrueType and OpenType CFF rebuilds share, for a new glyph order (`order`:
// old glyph numbers by new): hmtx, hhea, maxp, cmap, post (version 3 when `post3`: the CFF
// names the glyphs), OS/2 and name, appended to `written`; `new_hmtx` gets the metrics.
CodedStatus rebuild_sfnt_shared(const std::map<std::string, ByteView>& tables, uint32_t count,
                                const std::vector<uint32_t>& order, const std::map<uint32_t, uint32_t>& new_glyph,
                                const std::vector<KeptGlyph>& kept, const std::set<uint32_t>& cmap_keys,
                                const std::optional<std::string>& name, bool post3,
                                std::vector<std::pair<std::string, Bytes>>& written, Bytes& new_hmtx);

// head's checkSumAdjustment for an assembled sfnt (the whole file's sum subtracted from
// 0xB1B0AFBA); nothing when it has no head table.
void set_checksum_adjustment(Bytes& sfnt);

// The table directory of an sfnt (tag to table), refused as the TrueType rebuild refuses it.
CodedResult<std::map<std::string, ByteView>> sfnt_table_directory(ByteView program);

// Every glyph any character-map subtable gives each of `keys` (key, glyph).
CodedResult<std::vector<std::pair<uint32_t, uint32_t>>> truetype_key_glyphs(ByteView program,
                                                                            const std::set<uint32_t>& keys);

// The glyph of a Unicode code point through the program's Unicode character map (0 when
// none); the developer driver keeps codes this way.
CodedResult<uint32_t> truetype_unicode_glyph(ByteView program, uint32_t code_point);

}  // namespace tarvik::redaction
