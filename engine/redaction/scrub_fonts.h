// scrubRedactedFonts: after a redaction's pages are rewritten, every font keeps only what
// the glyphs still shown need (widths, encoding entries, Unicode and CID maps; descriptors
// lose their glyph lists), and the planned Unicode and CID-to-glyph maps are rebuilt.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/font_maps.h"
#include "redaction/leak_scan.h"
#include "redaction/removed_text.h"

namespace tarvik::redaction {

inline constexpr const char* kInvalidRetainedAdvance =
    "An embedded font has an invalid retained advance. No redacted copy was created.";
inline constexpr const char* kUnknownRetainedGlyphName =
    "An embedded CFF font has an unknown retained glyph name. No redacted copy was created.";
inline constexpr size_t kUsageWalkDepth = 32;
inline constexpr size_t kAppearanceObjects = 100000;
inline constexpr uint64_t kAppearanceBytes = 33554432;

// The text a removed annotation's or field's appearances draw (for the record): bounded,
// and refused in a font that cannot be read.
CodedResult<std::string> appearance_text(const PDFDocument& doc, const Dict& annotation);

// The codes (with their lengths) and CIDs one font dictionary still shows.
struct FontUsage {
  std::set<MapCode> codes;
  std::set<uint32_t> cids;
  std::vector<MapCode> order;  // the codes in the order first met
  bool composite = false;
};

// Every font dictionary (by object number) the document still draws with: page content,
// annotation appearances (Redact annotations aside), forms, patterns and Type 3 glyph
// procedures of the codes shown, to 32 levels.
CodedResult<std::map<uint32_t, FontUsage>> glyphs_still_shown(const PDFDocument& doc);

struct ScrubbedFont {
  uint32_t object = 0;
  std::string kind;  // truetype, type1, cff, opentype-cff, type3, none
  std::string base_font;
};

// Widths, encodings, descriptors, W, W2; ToUnicode and CIDToGIDMap as the plain rebuild
// writes them unless `planned` (then rebuild_planned_maps writes them). A redaction that
// plans its maps has admitted its Type 3 fonts, which are rebuilt neutrally: procedures
// renamed g1, g2, … and a Unicode map of their own from the pairs of the codes kept.
// The embedded programs are rebuilt too (TrueType, Type 1 and CFF), named by `names` or given digest
// tags; the CID fonts whose CID-to-glyph map the rebuild wrote go into `rebuilt_cid_fonts`.
CodedResult<std::vector<ScrubbedFont>> scrub_redacted_fonts(PDFDocument& doc, bool planned, const RemovedText& record,
                                                            NeutralNames& names, std::set<uint32_t>& rebuilt_cid_fonts);

CodedStatus rebuild_font_programs(PDFDocument& doc, const std::map<uint32_t, FontUsage>& usage,
                                  const RemovedText& record, NeutralNames& names,
                                  std::set<uint32_t>& rebuilt_cid_fonts);

// The FontFile3 programs (bare CFF and OpenType CFF), rebuilt and named as above.
CodedStatus rebuild_cff_programs(PDFDocument& doc, const std::map<uint32_t, FontUsage>& usage,
                                 const RemovedText& record, NeutralNames& names);

// The planned maps: each retained ToUnicode written again with the pairs still used (a pair
// repeating removed text refuses), each CIDToGIDMap cut to the CIDs still shown. The
// notices it gives go into `notices`.
CodedStatus rebuild_planned_maps(PDFDocument& doc, const RemovedText& record, std::vector<std::string>& notices,
                                 const std::set<uint32_t>& rebuilt_cid_fonts = {});

}  // namespace tarvik::redaction
