/*
 * Picks a standard face for a PDF font name, embeds the TrueType program that stands in for it,
 * and turns text into that program's glyph numbers. A name goes through choose_standard_font to
 * one of the twelve in kMetrics, and find_or_embed_font then checks the program and adds the
 * font's objects to the document. The context keeps the embedded fonts, so a second request for a
 * name returns the same index and adds nothing. register_text_glyphs has to run before
 * text_glyph_ids, which only reads the map that the first one fills. The font file, ToUnicode and
 * width entries start out empty, and the object numbers kept in EmbeddedFont lead back to them.
 */
#include "widget_text/field_fonts.h"

#include <cmath>

#include "fontdata/truetype.h"
#include "lib/utf8.h"

namespace tarvik {

namespace {

// Ascender, descender and box are in thousandths of the font size, with the box as left, bottom,
// right, top. The names must match what choose_standard_font returns, letter for letter.
constexpr FieldFontMetrics kMetrics[] = {
    {"Helvetica", "LiberationSans-Regular", 718, -207, {-166, -225, 1000, 931}},
    {"Helvetica-Bold", "LiberationSans-Bold", 718, -207, {-170, -228, 1003, 962}},
    {"Helvetica-Oblique", "LiberationSans-Italic", 718, -207, {-170, -225, 1116, 931}},
    {"Helvetica-BoldOblique", "LiberationSans-BoldItalic", 718, -207, {-174, -228, 1114, 962}},
    {"Times-Roman", "LiberationSerif-Regular", 683, -217, {-168, -218, 1000, 898}},
    {"Times-Bold", "LiberationSerif-Bold", 683, -217, {-168, -218, 1000, 935}},
    {"Times-Italic", "LiberationSerif-Italic", 683, -217, {-169, -217, 1010, 883}},
    {"Times-BoldItalic", "LiberationSerif-BoldItalic", 683, -217, {-200, -218, 996, 921}},
    {"Courier", "LiberationMono-Regular", 629, -157, {-23, -250, 715, 805}},
    {"Courier-Bold", "LiberationMono-Bold", 629, -157, {-113, -250, 749, 801}},
    {"Courier-Oblique", "LiberationMono-Italic", 629, -157, {-27, -250, 849, 805}},
    {"Courier-BoldOblique", "LiberationMono-BoldItalic", 629, -157, {-57, -250, 869, 801}},
};

// The words are looked for anywhere in a lower-cased name, and one word may sit in several lists.
// "TiBo" becomes "tibo", which is in both the bold and the serif list, and so gives Times-Bold.
constexpr std::string_view kBold[] = {"bold", "black", "heavy", "hebo", "tibo", "cobo"};
constexpr std::string_view kItalic[] = {"ital", "obli", "heob", "tiit", "coob"};
constexpr std::string_view kMono[] = {"cour", "mono", "consol", "menlo"};
constexpr std::string_view kSerif[] = {"times",   "tiro",     "tibo",    "tiit",    "serif",
                                       "georgia", "garamond", "cambria", "palatino"};

template <size_t N>
bool has_any(std::string_view text, const std::string_view (&words)[N]) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// Big-endian fields of a table: past the end 0, cut after the first byte that byte x 256.
uint16_t be16(ByteView t, size_t pos) {
  if (pos >= t.size()) return 0;
  uint16_t hi = t[pos];
  uint16_t lo = pos + 1 < t.size() ? t[pos + 1] : 0;
  return static_cast<uint16_t>(hi << 8 | lo);
}
// A value cut by the end of the table keeps the bytes that exist: 01 02 03 alone reads as
// 0x01020300.
uint32_t be32(ByteView t, size_t pos) { return static_cast<uint32_t>(be16(t, pos)) << 16 | be16(t, pos + 2); }

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Glyph 0 is the missing-glyph shape in TrueType, so such a code is left out of the map.
// register_text_glyphs then reports the character as one the font cannot show, instead of drawing
// an empty box.
void add_mapping(std::map<uint32_t, uint16_t>& out, uint32_t code, uint32_t glyph) {
  if (glyph == 0 || glyph > 0xFFFF || code > kMaxCodePoint) return;
  out.emplace(code, static_cast<uint16_t>(glyph));  // the first glyph of a code stays
}

// One subtable at `at` of the cmap table (fields beyond the table read as 0).
std::map<uint32_t, uint16_t> read_subtable(ByteView table, size_t at) {
  std::map<uint32_t, uint16_t> out;
  // Formats 0, 4, 6 and 12 are read. Another format leaves the map empty, which makes
  // read_field_font_cmap go on to its next preferred pair.
  uint16_t format = be16(table, at);
  if (format == 0) {
    for (uint32_t code = 0; code < 256; ++code)
      if (at + 6 + code < table.size()) add_mapping(out, code, table[at + 6 + code]);
  } else if (format == 4) {
    // Twice the segment count, which is also the byte length of each of the four parallel arrays.
    // With 2 segments it is 4: the end codes are at 14, the start codes at 20 after two bytes of
    // padding, the deltas at 24 and the range offsets at 28.
    size_t seg_x2 = be16(table, at + 6);
    if (seg_x2 < 2) return out;
    size_t segs = seg_x2 / 2;
    for (size_t i = 0; i < segs; ++i) {
      uint32_t end = be16(table, at + 14 + 2 * i);
      uint32_t start = be16(table, at + 16 + seg_x2 + 2 * i);
      uint16_t delta = be16(table, at + 16 + 2 * seg_x2 + 2 * i);
      size_t range_pos = at + 16 + 3 * seg_x2 + 2 * i;
      uint16_t range = be16(table, range_pos);
      // The counter is 32 bits wide, so the loop still ends when end is 0xFFFF.
      for (uint32_t code = start; code <= end; ++code) {
        if (code == 0xFFFF) continue;
        uint32_t glyph;
        if (range == 0) {
          // The delta wraps modulo 65536 and so can act as a negative number: code 0x41 with delta
          // 0xFFE3 gives glyph 0x24.
          glyph = (code + delta) & 0xFFFF;
        } else {
          // The offset counts from the position of its own field in the table, which is why
          // range_pos is the base.
          size_t pos = range_pos + range + 2 * static_cast<size_t>(code - start);
          if (pos + 1 >= table.size()) continue;
          uint16_t g = be16(table, pos);
          // A stored 0 means no glyph, and must be tested before the delta would turn it into some
          // other glyph.
          if (g == 0) continue;
          glyph = (g + delta) & 0xFFFF;
        }
        add_mapping(out, code, glyph);
      }
    }
  } else if (format == 6) {
    // The subtraction cannot wrap, because the caller passes only offsets inside the table.
    if (table.size() - at < 9) return out;
    uint32_t first = be16(table, at + 6);
    uint32_t count = be16(table, at + 8);
    for (uint32_t i = 0; i < count; ++i) add_mapping(out, first + i, be16(table, at + 10 + 2 * static_cast<size_t>(i)));
  } else if (format == 12) {
    uint32_t groups = be32(table, at + 12);
    size_t sub = table.size() - at;
    // Group g ends at byte 28 + 12 * g of the subtable, so a huge group count stops at the end of
    // the data.
    for (uint64_t g = 0; g < groups && 28 + 12 * g <= sub; ++g) {
      size_t p = at + 16 + 12 * static_cast<size_t>(g);
      uint32_t s = be32(table, p), e = be32(table, p + 4), gid = be32(table, p + 8);
      // Glyph numbers have 16 bits, so a group longer than 65536 codes cannot be meaningful.
      // Skipping it also bounds the loop below.
      if (e < s || e - s > 65535 || s > kMaxCodePoint) continue;
      for (uint32_t c = s; c <= e && c <= kMaxCodePoint; ++c) {
        // Added in 64 bits, so that a large start glyph does not wrap round into the valid range.
        uint64_t glyph = static_cast<uint64_t>(gid) + (c - s);
        if (glyph >= 1 && glyph <= 65535) add_mapping(out, c, static_cast<uint32_t>(glyph));
      }
    }
  }
  return out;
}

}  // namespace

// Width class is decided before style, with monospaced tested ahead of serif and Helvetica as the
// fallback. "TimesNewRomanPS-BoldItalicMT" holds "bold", "ital" and "times", and gives
// Times-BoldItalic. An empty name gives Helvetica.
std::string choose_standard_font(std::string_view base_font) {
  std::string lower(base_font);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool bold = has_any(lower, kBold);
  bool italic = has_any(lower, kItalic);
  if (has_any(lower, kMono)) {
    if (bold) return italic ? "Courier-BoldOblique" : "Courier-Bold";
    return italic ? "Courier-Oblique" : "Courier";
  }
  if (has_any(lower, kSerif)) {
    if (bold) return italic ? "Times-BoldItalic" : "Times-Bold";
    return italic ? "Times-Italic" : "Times-Roman";
  }
  if (bold) return italic ? "Helvetica-BoldOblique" : "Helvetica-Bold";
  return italic ? "Helvetica-Oblique" : "Helvetica";
}

// The match is exact and case-sensitive. The pointer leads into a constant table and stays valid
// for the whole run; it is null for a name outside the table.
const FieldFontMetrics* find_standard_metrics(std::string_view standard_name) {
  for (const FieldFontMetrics& m : kMetrics)
    if (m.name == standard_name) return &m;
  return nullptr;
}

std::string standard_font_asset(std::string_view standard_name) {
  const FieldFontMetrics* m = find_standard_metrics(standard_name);
  if (!m) return {};
  std::string file(m->liberation);
  file += ".ttf";
  return standard_font_asset_name(file);
}

std::map<uint32_t, uint16_t> read_field_font_cmap(ByteView table) {
  if (table.size() <= 2) return {};
  // Tried in this order whatever the order in the file. The pairs for the full Unicode range come
  // first, so characters beyond U+FFFF are not lost to a smaller table in the same font.
  static constexpr std::pair<uint16_t, uint16_t> kPreferred[] = {{3, 10}, {0, 6}, {0, 4}, {3, 1},
                                                                 {0, 3},  {0, 2}, {0, 1}, {0, 0}};
  struct Record {
    uint16_t platform, encoding;
    uint32_t offset;
  };
  std::vector<Record> records;
  uint16_t count = be16(table, 2);
  for (size_t i = 0; i < count; ++i) {
    // Records of 8 bytes follow a 4-byte header.
    size_t at = 4 + 8 * i;
    if (at + 8 > table.size()) break;  // the offset field must lie inside the table
    records.push_back({be16(table, at), be16(table, at + 2), be32(table, at + 4)});
  }
  for (auto [platform, encoding] : kPreferred) {
    for (const Record& r : records) {
      if (r.platform != platform || r.encoding != encoding) continue;
      // An offset outside the table, or a subtable that yields nothing, drops this pair and lets
      // the next one try.
      if (r.offset < table.size()) {
        auto map = read_subtable(table, r.offset);
        if (!map.empty()) return map;
      }
      break;  // only the first record of a pair counts
    }
  }
  return {};
}

// Halves round away from zero. With 2048 units to the em the scale is 1000 / 2048, and 1854
// becomes 905.
std::vector<PDFObject> scaled_integer_array(const std::vector<int16_t>& values, double scale) {
  std::vector<PDFObject> out;
  out.reserve(values.size());
  for (int16_t v : values) out.push_back(PDFObject::integer(static_cast<int64_t>(std::round(v * scale))));
  return out;
}

uint32_t add_stream_with_entries(PDFDocument& doc, std::vector<std::pair<std::string, PDFObject>> entries, Bytes data) {
  Dict dict;
  for (auto& [k, v] : entries) dict_set(dict, std::move(k), std::move(v));
  // The size has to be read before data is moved into the stream on the next line.
  dict_set(dict, "Length", PDFObject::integer(static_cast<int64_t>(data.size())));
  return add_object(doc, PDFObject::stream(std::move(dict), StreamData(std::move(data)))).ref().num;
}

// Checks that can fail come before the first add_object. The result is an index and not a
// reference because a later push_back may move the vector's elements.
EngineResult<size_t> find_or_embed_font(PDFDocument& doc, WidgetTextContext& context, std::string_view standard_name) {
  for (size_t i = 0; i < context.fonts.size(); ++i)
    if (context.fonts[i].name == standard_name) return i;
  std::string asset = standard_font_asset(standard_name);
  // The error names the file (what the page fetches), or the font's name for one outside
  // the twelve.
  std::string file = asset.empty() ? std::string(standard_name) + ".ttf" : asset.substr(kStandardFontPrefix.size());
  auto missing = [&] { return fail(asset_missing_error(context.job, file, context.password_provided)); };
  if (!context.assets) return missing();
  auto found = context.assets->find(asset);
  if (asset.empty() || found == context.assets->end()) return missing();
  const Bytes& program = found->second;
  // Wants the 12 bytes of a font header and the version 00 01 00 00, which marks TrueType
  // outlines. They are embedded below as FontFile2, which calls for that kind of program.
  if (program.size() <= 11 || program[0] != 0 || program[1] != 1 || program[2] != 0 || program[3] != 0)
    return missing();
  auto tables = read_table_directory(program);
  // The four lookups below are dereferenced without a test, and this loop is what makes that
  // valid.
  for (std::string_view tag : {"head", "maxp", "hhea", "hmtx"})
    if (tables.find(tag) == tables.end()) return missing();
  ByteView head = tables.find("head")->second;
  ByteView maxp = tables.find("maxp")->second;
  ByteView hhea = tables.find("hhea")->second;
  ByteView hmtx = tables.find("hmtx")->second;

  EmbeddedFont font;
  font.name = std::string(standard_name);
  font.program = program;
  // The fixed offsets are those of the TrueType tables: units per em and the box in head, the
  // glyph count in maxp, the number of full metrics in hhea.
  font.units_per_em = be16(head, 18);
  for (size_t i = 0; i < 4; ++i) font.bbox[i] = static_cast<int16_t>(be16(head, 36 + 2 * i));
  font.glyph_count = be16(maxp, 4);
  uint16_t metrics = be16(hhea, 34);
  // An hmtx record is four bytes, the advance and then the side bearing, and only the advance is
  // kept. The second condition stops at the end of a table shorter than hhea announces.
  for (size_t i = 0; i < metrics && 4 * i + 2 <= hmtx.size(); ++i) font.advances.push_back(be16(hmtx, 4 * i));
  // A font without a cmap is still embedded. Its map stays empty, so register_text_glyphs fails at
  // the first character that needs a glyph.
  if (auto cmap = tables.find("cmap"); cmap != tables.end()) font.cmap = read_field_font_cmap(cmap->second);

  // Cannot be null here: asset is non-empty only when the same lookup has already succeeded.
  const FieldFontMetrics* m = find_standard_metrics(standard_name);
  // The wider of box and typographic values is used. For Helvetica that is 931 and -225 rather
  // than 718 and -207, and CapHeight becomes 652.
  int ascent = std::max(m->bbox[3], m->ascender);
  int descent = std::min(m->bbox[1], m->descender);
  std::string font_name;
  for (char c : standard_name)
    if (!is_unicode_white_space(static_cast<unsigned char>(c))) font_name += c;

  // Created empty and first, because the descriptor needs its object number.
  font.font_file_number = add_stream_with_entries(doc, {{"Length1", PDFObject::integer(0)}}, {});
  double scale = font.units_per_em == 0 ? 1.0 : 1000.0 / font.units_per_em;
  std::vector<int16_t> bbox(font.bbox.begin(), font.bbox.end());
  PDFObject descriptor =
      add_object(doc, PDFObject::dictionary(Dict{
                          {"Type", PDFObject::name("FontDescriptor")},
                          {"FontName", PDFObject::name(font_name)},
                          {"Flags", PDFObject::integer(32)},
                          {"FontBBox", PDFObject::array(scaled_integer_array(bbox, scale))},
                          {"ItalicAngle", PDFObject::integer(0)},
                          {"Ascent", PDFObject::integer(ascent)},
                          {"Descent", PDFObject::integer(descent)},
                          {"CapHeight", PDFObject::integer(static_cast<int64_t>(std::round(0.7 * ascent)))},
                          {"StemV", PDFObject::integer(80)},
                          {"FontFile2", PDFObject::reference(font.font_file_number)},
                      }));
  font.to_unicode_number = add_stream_with_entries(doc, {}, {});
  // Identity-H together with an identity CIDToGIDMap makes the two-byte codes in a content stream
  // the glyph numbers themselves.
  PDFObject cid =
      add_object(doc, PDFObject::dictionary(Dict{
                          {"Type", PDFObject::name("Font")},
                          {"Subtype", PDFObject::name("CIDFontType2")},
                          {"BaseFont", PDFObject::name(font.name)},
                          {"CIDSystemInfo", PDFObject::dictionary(Dict{{"Registry", PDFObject::string("Adobe")},
                                                                       {"Ordering", PDFObject::string("Identity")},
                                                                       {"Supplement", PDFObject::integer(0)}})},
                          {"FontDescriptor", descriptor},
                          {"CIDToGIDMap", PDFObject::name("Identity")},
                          {"DW", PDFObject::integer(1000)},
                          {"W", PDFObject::array()},
                      }));
  font.cid_font_number = cid.ref().num;
  font.font_ref = add_object(doc, PDFObject::dictionary(Dict{
                                      {"Type", PDFObject::name("Font")},
                                      {"Subtype", PDFObject::name("Type0")},
                                      {"BaseFont", PDFObject::name(font.name)},
                                      {"Encoding", PDFObject::name("Identity-H")},
                                      {"DescendantFonts", PDFObject::array(Array{cid})},
                                      {"ToUnicode", PDFObject::reference(font.to_unicode_number)},
                                  }));
  context.fonts.push_back(std::move(font));
  return context.fonts.size() - 1;
}

// On false, the characters before the failing one stay recorded in both the font and the map.
bool register_text_glyphs(EmbeddedFont& font, std::string_view utf8, GlyphMap& glyphs) {
  for (size_t pos = 0; pos < utf8.size();) {
    uint32_t c = next_utf8(utf8, pos);
    if (c == '\n' || c == '\r') continue;
    // A character already in the map is taken as registered, so one map must be used with one font
    // only.
    if (glyphs.count(c)) continue;
    auto it = c == 0 ? font.cmap.end() : font.cmap.find(c);
    if (it == font.cmap.end()) return false;
    font.used_glyphs.insert(it->second);
    font.to_unicode.emplace(it->second, c);
    glyphs.emplace(c, it->second);
  }
  return true;
}

// Characters absent from the map are left out silently. Line breaks end up here, as
// register_text_glyphs passes over them.
std::vector<uint16_t> text_glyph_ids(std::string_view utf8, const GlyphMap& glyphs) {
  std::vector<uint16_t> out;
  for (size_t pos = 0; pos < utf8.size();) {
    auto it = glyphs.find(next_utf8(utf8, pos));
    if (it != glyphs.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace tarvik
