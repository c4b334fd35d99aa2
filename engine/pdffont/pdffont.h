// PDF fonts for reading text: a font dictionary turned into character codes, CIDs, Unicode
// text, advance widths and the font-wide metrics page text needs. Glyphs are never drawn
// and Type 3 glyph procedures never run.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fontdata/cmap.h"
#include "fontdata/encoding.h"
#include "fontdata/std14.h"
#include "fontdata/truetype.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

// Fixed failure sentences of the loader (CMap failures come from the CMap parser).
inline constexpr const char* kFontWithoutCMap = "This PDF has a composite font without a character map.";
inline constexpr const char* kUnsupportedWidthTable = "This PDF has an unsupported font width table.";

struct VerticalMetrics {
  double vx = 0, vy = 0, w1y = 0;
};

// What font_decode gives one code of a composite font.
struct DecodedCode {
  uint32_t cid = 0;
  double width = 0;
  std::optional<std::string> text;          // absent when the code maps to nothing
  std::optional<VerticalMetrics> vertical;  // vertical fonts only
};

struct NextCode {
  uint64_t code = 0;
  size_t length = 1;
};

// One font dictionary as loaded. Immutable once loaded; the caches below fill on first use
// through the const per-code operations. A font belongs to one thread and is shared by
// reference counting within it.
struct PdfFont {
  std::string subtype = "Type1";
  std::string base_font;
  bool is_composite = false;
  bool is_type3 = false;

  Encoding encoding;  // simple fonts
  std::optional<CMap> to_unicode;
  bool identity_to_unicode = false;

  FontProgramKind program_kind = FontProgramKind::None;
  std::optional<Bytes> program;

  // Composite fonts.
  std::optional<std::string> character_collection;  // recorded, not used by any lookup
  std::optional<CMap> encoding_map;
  bool identity_encoding = false;
  bool vertical = false;
  std::optional<Bytes> cid_to_gid_map;
  std::unordered_map<uint32_t, double> cid_widths;
  std::unordered_map<uint32_t, VerticalMetrics> cid_vertical_metrics;
  double default_width = 1000;
  double default_vy = 880;
  double default_w1y = -1000;

  // Simple fonts.
  std::array<double, 256> widths;  // NaN where Widths sets nothing
  bool has_widths = false;
  double missing_width = 0;
  std::optional<std::string> standard_name;
  const StandardFontMetrics* standard_metrics = nullptr;
  const StandardFontMetrics* substitute_metrics = nullptr;

  double ascent = 0.8;
  double descent = -0.2;
  std::array<double, 6> font_matrix = {0.001, 0, 0, 0.001, 0, 0};
  int64_t flags = 0;

  PdfFont();

  // ---- caches (interior, single-thread) ----
  struct Caches {
    bool truetype_read = false;
    std::shared_ptr<const TrueTypeInfo> truetype;
    bool reverse_built = false;
    std::unordered_map<uint32_t, uint32_t> reverse_map;  // GID -> smallest code point
    std::bitset<256> width_known, text_known;
    std::array<double, 256> width{};
    std::array<std::string, 256> text;
    struct KeyHash {
      size_t operator()(const std::pair<uint64_t, size_t>& k) const {
        return std::hash<uint64_t>()(k.first * 8 + k.second);
      }
    };
    std::unordered_map<std::pair<uint64_t, size_t>, DecodedCode, KeyHash> decoded;
  };
  mutable Caches cache;
};

using SharedFont = std::shared_ptr<const PdfFont>;

// The decoded-code cache takes a new entry only while it holds at most this many.
inline constexpr size_t kDecodedCodeCacheLimit = 65535;

// Loads a font dictionary (a stream's dictionary counts) of a loaded document; an empty
// document serves fonts built in memory.
Result<PdfFont> load_font(const PDFDocument& doc, const Dict& font);

// The font shown text falls back to: {Subtype Type1, BaseFont Helvetica} loaded against an
// empty document, or the default record with Helvetica's name and metrics should that
// fail. Built into `slot` on first use and kept there (the walk holds the slot).
const SharedFont& default_font(SharedFont& slot);

// The sfnt reading of the program, done on the first call; nullptr when the font has no
// program or it is not an sfnt that parses.
const TrueTypeInfo* read_truetype(const PdfFont& font);

// Text-space advance per unit of font size of one glyph unit: the first number of a Type 3
// font's matrix, 0.001 for every other font.
double font_glyph_space_scale(const PdfFont& font);

// The code at `pos` (which must lie inside `bytes`) and its byte length.
NextCode font_next_code(const PdfFont& font, ByteView bytes, size_t pos);
uint32_t font_code_to_cid(const PdfFont& font, uint64_t code, size_t length);
// Unicode text of a code (UTF-8, possibly empty); simple fonts ignore the CID.
std::string font_code_unicode(const PdfFont& font, uint64_t code, uint32_t cid);
// Width in glyph units of a simple font's code or of a composite font's CID.
double font_code_width(const PdfFont& font, uint64_t code_or_cid);
VerticalMetrics font_vertical_metrics(const PdfFont& font, uint32_t cid, double width);
// The composite-font step: CID, width, text and vertical metrics of a code, with the rule
// for codes that map to nothing, through the decoded-code cache.
DecodedCode font_decode(const PdfFont& font, uint64_t code, size_t length);

// The same without copies, for text showing: the text of a simple font's code as the font
// keeps it, and a composite code's decoding as cached (or in `scratch` once the cache is
// full). Valid while the font lives.
std::string_view font_simple_code_text(const PdfFont& font, uint8_t code);
const DecodedCode& font_decode_ref(const PdfFont& font, uint64_t code, size_t length, DecodedCode& scratch);

}  // namespace tarvik
