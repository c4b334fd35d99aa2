// A CFF program rebuilt with only the glyphs still shown: every subroutine call expanded in
// place (no subroutines remain), the charset, encoding and, for CID-keyed output, the
// FDArray and FDSelect written for the kept glyphs, each kept outline compared with the
// original's. The OpenType shell rewraps the rebuilt table with its metrics, character map
// and names to match.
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
#include "redaction/truetype_rebuild.h"

namespace tarvik::redaction {

// Bounds of one glyph's expansion.
inline constexpr uint32_t kCffSubrLevels = 10;
inline constexpr uint32_t kCffGlyphOperators = 100000;
inline constexpr size_t kCffGlyphBytes = 1048576;
// The whole rebuilt charstring data (a guard on memory, not a format limit).
inline constexpr size_t kCffProgramBytes = size_t{64} << 20;

struct CffRebuild {
  Bytes program;
  std::map<uint32_t, uint32_t> new_glyph;  // old glyph number to new
  std::string identity;                    // the glyph identity the subset tag is derived from
  std::array<double, 4> bbox{};            // the kept outlines' bounds in program units
  double units_per_em = 1000;
  uint32_t glyphs = 0;
};

// `kept`: kind 0 entries (codes) for a simple font's users, kind 1 (CIDs) for a CID font's;
// `glyph` is the original glyph either way. `cid_output`: the result is CID-keyed (a CID
// font's program; a name-keyed one becomes CID-keyed with CID = its old glyph number).
// `name`: the font name the Name INDEX carries (none: the original's).
CodedResult<CffRebuild> rebuild_cff(ByteView program, const std::vector<KeptGlyph>& kept, bool cid_output,
                                    const std::optional<std::string>& name);

// An OpenType program whose outlines are CFF: its "CFF " table rebuilt as above and the
// sfnt tables around it rebuilt for the new glyph order (`cmap_keys` as for TrueType).
CodedResult<CffRebuild> rebuild_opentype_cff(ByteView program, const std::vector<KeptGlyph>& kept,
                                             const std::set<uint32_t>& cmap_keys, bool cid_output,
                                             const std::optional<std::string>& name);

// The "CFF " table of an OpenType program (empty when none).
ByteView opentype_cff_table(ByteView program);

}  // namespace tarvik::redaction
