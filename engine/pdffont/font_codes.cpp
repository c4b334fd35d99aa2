// The per-code operations of a loaded font, with their caches.
#include <algorithm>
#include <cmath>

#include "fontdata/glyph_names.h"
#include "fontdata/tables.h"
#include "lib/utf8.h"
#include "pdffont/pdffont.h"

namespace tarvik {
namespace {

// Only the first code point is used, so text of several characters, as for a ligature, is reduced
// to its first one.
uint32_t first_code_point(std::string_view utf8) {
  size_t pos = 0;
  return next_utf8(utf8, pos);
}

// The surrogates D800 to DFFF are excluded because they are not characters and have no valid UTF-8
// form.
bool is_scalar_value(uint64_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

std::string single_char(uint32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// Glyph to code point, built on first use and kept in the font's cache. Null means the font has no
// readable TrueType program; the pointer is otherwise into that cache and lives no longer than the
// font.
const std::unordered_map<uint32_t, uint32_t>* reverse_map(const PdfFont& font) {
  const TrueTypeInfo* info = read_truetype(font);
  if (!info) return nullptr;
  auto& cache = font.cache;
  if (!cache.reverse_built) {
    cache.reverse_built = true;
    // The character map is ascending by code point: the first code point of a glyph wins.
    for (const auto& [cp, glyph] : info->char_map) cache.reverse_map.emplace(glyph, cp);
  }
  return &cache.reverse_map;
}

// The sources are tried from most to least specific: the ToUnicode map, the glyph name from the
// encoding, then the code itself as ASCII. Empty text from one source counts as no answer and lets
// the next one try.
std::string simple_unicode(const PdfFont& font, uint64_t code) {
  if (font.to_unicode) {
    auto text = cmap_unicode_for_code(*font.to_unicode, code);
    if (text && !text->empty()) return *text;
  }
  if (code < 256 && font.encoding[code]) {
    std::string text = glyph_name_to_unicode(*font.encoding[code]);
    if (!text.empty()) return text;
  }
  // In these two fonts a code is not its ASCII character; 65 in Symbol is a Greek Alpha, so the
  // ASCII step below would give wrong text.
  if (font.standard_name && (*font.standard_name == "Symbol" || *font.standard_name == "ZapfDingbats")) return {};
  if (code >= 32 && code <= 126) return std::string(1, static_cast<char>(code));
  return {};
}

std::string composite_unicode(const PdfFont& font, uint64_t code, uint32_t cid) {
  if (font.identity_to_unicode) {
    return code != 0 && is_scalar_value(code) ? single_char(static_cast<uint32_t>(code)) : std::string();
  }
  if (font.to_unicode) {
    auto text = cmap_unicode_for_code(*font.to_unicode, code);
    if (text && !text->empty()) return *text;
  }
  uint32_t gid = cid;
  if (font.cid_to_gid_map) {
    ByteView map(*font.cid_to_gid_map);
    // The map holds two bytes per CID, high byte first: CID 5 is read at 10 and 11, and the bytes
    // 01 2C give glyph 300. The 64-bit product cannot wrap for large CIDs, and bytes past the end
    // read as 0.
    uint64_t at = uint64_t{cid} * 2;
    uint32_t high = at < map.size() ? map[at] : 0;
    uint32_t low = at + 1 < map.size() ? map[at + 1] : 0;
    gid = high << 8 | low;
  }
  if (font.program) {
    if (const auto* reverse = reverse_map(font)) {
      auto it = reverse->find(gid);
      if (it != reverse->end()) return single_char(it->second);
    }
    // A font with a program stops here, even if the glyph is not in its map, as the ordering
    // guessed below applies only without a program.
    return {};
  }
  if (font.identity_encoding) {
    // Without a program or a map, the usual Adobe ordering of the first CIDs.
    if (cid >= 3 && cid <= 97) return single_char(cid + 29);
    if (cid >= 98 && cid <= 257) return glyph_name_to_unicode(fontdata::kMacGlyphNames[cid]);
  }
  return {};
}

// The found flag tells a real advance of 0 from no answer at all.
double program_width(const PdfFont& font, uint64_t code, bool& found) {
  found = false;
  const TrueTypeInfo* info = read_truetype(font);
  if (!info || info->advances.empty()) return 0;
  // Symbol fonts often map their characters at 0xF000 plus the code, so 65 is looked up as 0xF041
  // first, then as 65. The third slot is used only when the code has Unicode text.
  uint32_t candidates[3] = {static_cast<uint32_t>(0xF000 + code), static_cast<uint32_t>(code), 0};
  size_t count = 2;
  std::string text = font_code_unicode(font, code, 0);
  if (!text.empty()) {
    uint32_t cp = first_code_point(text);
    if (cp != 0) candidates[count++] = cp;
  }
  for (size_t i = 0; i < count; ++i) {
    uint32_t gid = truetype_glyph_for(*info, candidates[i]);
    // Glyph 0 is the missing glyph, so the next candidate gets its turn.
    if (gid == 0) continue;
    found = true;
    // A TrueType advance table may be shorter than the glyph count; its last entry then holds for
    // all later glyphs.
    double advance = info->advances[std::min<size_t>(gid, info->advances.size() - 1)];
    double units = info->units_per_em == 0 ? 1000 : info->units_per_em;
    // Scaled to thousandths of the em: an advance of 1024 at 2048 units per em gives 500.
    return advance * 1000 / units;
  }
  return 0;
}

double simple_width(const PdfFont& font, uint64_t code) {
  // NaN marks a code for which the font gave no width, so an explicit 0 is still honoured.
  if (code < 256 && !std::isnan(font.widths[code])) return font.widths[code];
  // Once a Widths array exists, a gap in it means MissingWidth; neither the program nor the
  // standard metrics are asked.
  if (font.has_widths) return font.missing_width;
  bool found = false;
  double w = program_width(font, code, found);
  if (found) return w;
  const StandardFontMetrics* metrics = font.standard_metrics ? font.standard_metrics : font.substitute_metrics;
  if (!metrics) return font.missing_width;
  const std::optional<std::string>* glyph = code < 256 ? &font.encoding[code] : nullptr;
  if (!glyph || !*glyph) {
    if (!font.standard_metrics) return font.missing_width;
    return standard_glyph_width(*metrics, "space").value_or(250);
  }
  return standard_glyph_width(*metrics, **glyph).value_or(font.missing_width);
}

}  // namespace

// Parses the font program at most once. The flag is set before the attempt, so a failure is
// remembered as null and not retried. The program must therefore be in place before the first
// call, or null sticks.
const TrueTypeInfo* read_truetype(const PdfFont& font) {
  auto& cache = font.cache;
  if (!cache.truetype_read) {
    cache.truetype_read = true;
    if (font.program) {
      if (auto info = read_truetype(ByteView(*font.program))) {
        cache.truetype = std::make_shared<const TrueTypeInfo>(std::move(*info));
      }
    }
  }
  return cache.truetype.get();
}

double font_glyph_space_scale(const PdfFont& font) { return font.is_type3 ? font.font_matrix[0] : 0.001; }

// Always returns a length of at least 1, so a caller stepping by it makes progress. The length can
// exceed the bytes left, because missing bytes are read as zeros: a lone 12 in a two-byte font
// gives 0x1200 with length 2.
NextCode font_next_code(const PdfFont& font, ByteView bytes, size_t pos) {
  size_t left = pos < bytes.size() ? bytes.size() - pos : 0;
  auto value = [&](size_t n) {
    uint64_t v = 0;
    for (size_t k = 0; k < n; ++k) v = v << 8 | (k < left ? bytes[pos + k] : 0);
    return v;
  };
  if (!font.is_composite) return {value(1), 1};
  if (font.identity_encoding || !font.encoding_map || font.encoding_map->codespace_ranges.empty()) {
    return {value(2), 2};
  }
  const CMap& map = *font.encoding_map;
  // The shortest length whose value lies in a codespace range wins, and only lengths fully present
  // in the input are tried.
  for (size_t n = 1; n <= 4 && n <= left; ++n) {
    uint64_t v = value(n);
    if (map.codespace_holds(static_cast<uint8_t>(n), v)) return {v, n};
  }
  // No range matched, so the smallest code length is consumed, which keeps reading aligned for the
  // codes that follow.
  size_t m = std::max<size_t>(map.smallest_codespace_bytes(), 1);
  return {value(m), m};
}

uint32_t font_code_to_cid(const PdfFont& font, uint64_t code, size_t length) {
  if (font.identity_encoding) return static_cast<uint32_t>(code);
  if (!font.encoding_map) return 0;
  const CMap& map = *font.encoding_map;
  // The byte length is part of the key, since 41 as one byte and 00 41 as two are different codes
  // with the same value.
  auto single = map.single_cids.find({static_cast<uint8_t>(std::min<size_t>(length, 255)), code});
  if (single != map.single_cids.end()) return single->second;
  if (auto cid = map.range_cid(code, length)) return *cid;
  auto text = cmap_unicode_for_code(map, code);
  // As a last resort, a map that gives text instead of CIDs has its first code point taken as the
  // CID.
  if (text && !text->empty()) return first_code_point(*text);
  return 0;
}

// The view points into the font's cache. An entry is not rewritten once known, so the view stays
// good as long as the font object does.
std::string_view font_simple_code_text(const PdfFont& font, uint8_t code) {
  auto& cache = font.cache;
  if (!cache.text_known[code]) {
    cache.text[code] = simple_unicode(font, code);
    cache.text_known[code] = true;
  }
  return cache.text[code];
}

std::string font_code_unicode(const PdfFont& font, uint64_t code, uint32_t cid) {
  if (font.is_composite) return composite_unicode(font, code, cid);
  if (code >= 256) return simple_unicode(font, code);
  return std::string(font_simple_code_text(font, static_cast<uint8_t>(code)));
}

// The second argument is a CID for a composite font but a character code for a simple one.
double font_code_width(const PdfFont& font, uint64_t code_or_cid) {
  if (font.is_composite) {
    if (code_or_cid > UINT32_MAX) return font.default_width;
    auto it = font.cid_widths.find(static_cast<uint32_t>(code_or_cid));
    return it == font.cid_widths.end() ? font.default_width : it->second;
  }
  if (code_or_cid >= 256) return simple_width(font, code_or_cid);
  auto& cache = font.cache;
  if (!cache.width_known[code_or_cid]) {
    cache.width[code_or_cid] = simple_width(font, code_or_cid);
    cache.width_known[code_or_cid] = true;
  }
  return cache.width[code_or_cid];
}

VerticalMetrics font_vertical_metrics(const PdfFont& font, uint32_t cid, double width) {
  auto it = font.cid_vertical_metrics.find(cid);
  if (it != font.cid_vertical_metrics.end()) return it->second;
  // Without an entry of its own, a glyph has its vertical origin above the middle of its width: x
  // is 500 for a width of 1000.
  return {width / 2, font.default_vy, font.default_w1y};
}

const DecodedCode& font_decode_ref(const PdfFont& font, uint64_t code, size_t length, DecodedCode& scratch) {
  auto& decoded = font.cache.decoded;
  auto key = std::make_pair(code, length);
  auto hit = decoded.find(key);
  if (hit != decoded.end()) return hit->second;

  DecodedCode out;
  out.cid = font_code_to_cid(font, code, length);
  std::string text = font_code_unicode(font, code, out.cid);
  // A nonzero code that ends at CID 0 with no text, or only the replacement character, is treated
  // as unmapped: it gets width 0 and no text, not the width of CID 0.
  bool unmapped = out.cid == 0 && !font.identity_encoding && code != 0 && (text.empty() || text == "\xEF\xBF\xBD");
  if (unmapped) {
    out.width = 0;
  } else {
    out.text = std::move(text);
    out.width = font_code_width(font, out.cid);
  }
  if (font.vertical) out.vertical = font_vertical_metrics(font, out.cid, out.width);
  // Map nodes stay put as the map grows, so the reference lives as long as the font.
  if (decoded.size() <= kDecodedCodeCacheLimit) return decoded.emplace(key, std::move(out)).first->second;
  // Once the cache is full the result lives in the caller's scratch, so the reference is good only
  // until that scratch is reused or destroyed.
  scratch = std::move(out);
  return scratch;
}

DecodedCode font_decode(const PdfFont& font, uint64_t code, size_t length) {
  DecodedCode scratch;
  return font_decode_ref(font, code, length, scratch);
}

}  // namespace tarvik
