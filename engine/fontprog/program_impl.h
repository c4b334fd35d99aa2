// What a read font program keeps, by format. Internal to fontprog.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fontdata/truetype.h"
#include "fontprog/font_program.h"

namespace tarvik::fontprog {

// A CFF INDEX: entry i is bytes [offsets[i], offsets[i + 1]) of the program.
struct CffIndex {
  std::vector<uint32_t> offsets;
  uint32_t count() const { return offsets.empty() ? 0 : static_cast<uint32_t>(offsets.size() - 1); }
};

struct CffPrivate {
  CffIndex subrs;
  double default_width = 0;
  double nominal_width = 0;
  FontMatrix matrix = {1, 0, 0, 1, 0, 0};  // a font dictionary's own matrix
  bool has_matrix = false;
};

struct CffFont {
  Bytes data;
  CffIndex strings;
  CffIndex global_subrs;
  CffIndex charstrings;
  std::vector<CffPrivate> privates;  // one, or one per FDArray entry
  std::vector<uint8_t> fd_select;    // by glyph (CID-keyed)
  std::vector<uint32_t> charset;     // by glyph: its SID, or its CID when CID-keyed
  bool cid_keyed = false;
  FontMatrix matrix = {0.001, 0, 0, 0.001, 0, 0};
  bool has_matrix = false;
  std::array<int32_t, 256> encoding;  // code to glyph, -1 for none
  std::unordered_map<std::string, uint32_t> by_name;
  std::unordered_map<uint32_t, uint32_t> by_cid;

  std::string name_of_sid(uint32_t sid) const;
};

struct Type1Font {
  std::vector<Bytes> subrs;  // decrypted, lenIV removed
  std::vector<std::string> names;
  std::vector<Bytes> charstrings;
  std::unordered_map<std::string, uint32_t> by_name;
  std::array<std::string, 256> encoding;  // glyph names by code; empty for none
  FontMatrix matrix = {0.001, 0, 0, 0.001, 0, 0};
};

struct TrueTypeFont {
  Bytes data;
  std::vector<uint32_t> loca;  // glyph_count + 1 offsets into the glyf table
  std::vector<int16_t> lsb;    // 'hmtx' left side bearings by glyph
  size_t glyf_start = 0, glyf_size = 0;
  double units_per_em = 1000;
  std::optional<TrueTypeInfo> info;  // character map and glyph names
};

Result<TrueTypeFont> read_truetype_glyphs(ByteView bytes);
Result<GlyphOutline> truetype_outline(const TrueTypeFont& font, uint32_t glyph);

Result<CffFont> read_cff(ByteView bytes);
Result<GlyphOutline> cff_outline(const CffFont& font, uint32_t glyph);

Result<Type1Font> read_type1(ByteView bytes);
Result<GlyphOutline> type1_outline(const Type1Font& font, uint32_t glyph);

// The standard encoding's glyph name of a code (seac), empty for none.
std::string_view standard_encoding_name(int code);

}  // namespace tarvik::fontprog

namespace tarvik {

struct FontProgram::Impl {
  FontProgramFormat format = FontProgramFormat::TrueType;
  std::optional<fontprog::TrueTypeFont> truetype;
  std::optional<fontprog::CffFont> cff;
  std::optional<fontprog::Type1Font> type1;
  std::optional<TrueTypeInfo> sfnt_info;  // OpenType CFF: the sfnt's character map
};

}  // namespace tarvik
