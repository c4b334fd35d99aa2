// The fonts of field and free-text appearances: the field's DA font reduced to one of
// twelve standard faces, embedded once per job from the Liberation program the caller
// supplies, with the glyphs each appearance shows recorded for the subset.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "fonts/embedded_font.h"
#include "lib/errors.h"
#include "model/document.h"

namespace tarvik {

// One per job that writes field text; every appearance of the job shares its fonts.
struct WidgetTextContext {
  std::vector<EmbeddedFont> fonts;
  const AssetMap* assets = nullptr;
  std::string job;
  bool password_provided = false;
};

// Character to glyph, for one appearance.
using GlyphMap = std::unordered_map<uint32_t, uint16_t>;

struct FieldFontMetrics {
  std::string_view name;
  std::string_view liberation;
  int ascender;
  int descender;
  std::array<int, 4> bbox;
};

// The standard face a base font name reads as (Symbol and ZapfDingbats never).
std::string choose_standard_font(std::string_view base_font);
const FieldFontMetrics* find_standard_metrics(std::string_view standard_name);
// "fonts/standard/{Liberation name}.ttf"; empty for a name outside the twelve.
std::string standard_font_asset(std::string_view standard_name);

// The index of the context's font of that name, embedding it on first use. A missing or
// unusable program fails with ASSET_MISSING and changes nothing.
EngineResult<size_t> find_or_embed_font(PDFDocument& doc, WidgetTextContext& context, std::string_view standard_name);

// Reads the character map of a TrueType program's 'cmap' table as the field fonts use it.
std::map<uint32_t, uint16_t> read_field_font_cmap(ByteView cmap_table);

// Records the glyphs of a text in the font and the map; false at the first character the
// font cannot show (NUL included; line breaks are never looked up).
bool register_text_glyphs(EmbeddedFont& font, std::string_view utf8, GlyphMap& glyphs);
std::vector<uint16_t> text_glyph_ids(std::string_view utf8, const GlyphMap& glyphs);

std::vector<PDFObject> scaled_integer_array(const std::vector<int16_t>& values, double scale);
// A new unfiltered stream: the pairs in order, then Length.
uint32_t add_stream_with_entries(PDFDocument& doc, std::vector<std::pair<std::string, PDFObject>> entries, Bytes data);

}  // namespace tarvik
