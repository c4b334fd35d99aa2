// tarvik-dev embed-text FONT TEXT OUT.pdf [--size PT] [--whole]: a one-page PDF showing
// TEXT in one line with FONT embedded as the engine's text writer embeds a font (Type0,
// Identity-H, a CIDFontType2 over placeholder FontFile2, W and ToUnicode objects), the
// glyphs recorded as that writer records them, then the font finished and the document
// written. Prints JSON: the object numbers of the font file, the CID font and the
// ToUnicode stream, the used glyphs, whether the program was subset, the font file's
// length. --whole puts the whole program back after finishing (widths and ToUnicode as
// finished), for comparing renderings. A character the font lacks fails.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "command.h"
#include "fontdata/truetype.h"
#include "fonts/embedded_font.h"
#include "lib/json.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "model/document.h"
#include "writer/writer.h"

namespace tarvik::dev {
namespace {

// Builds a one-page PDF in memory around one embedded font and reports what finishing the font did
// to it. run fills an EmbeddedFont from the font file's tables, and embed_objects adds the font
// objects with placeholders, keeping their numbers in that same record. The text loop then adds
// the glyphs it shows to the record, so finish_embedded_font has to run after the loop and before
// the document is written. The JSON line comes last, once the output file has been closed without
// error.
const char kUsage[] = "embed-text FONT TEXT OUT.pdf [--size PT] [--whole]";

PDFObject name(const char* n) { return PDFObject::name(n); }

// The size is taken for Length before the bytes are moved into the stream; the other way round it
// would be read from an emptied vector.
PDFObject stream_with(std::vector<std::pair<const char*, PDFObject>> entries, Bytes data) {
  Dict d;
  for (auto& [key, value] : entries) dict_set(d, key, std::move(value));
  dict_set(d, "Length", PDFObject::integer(static_cast<int64_t>(data.size())));
  return PDFObject::stream(std::move(d), StreamData(std::move(data)));
}

// Reads four bytes and keeps the upper two as a signed number: FF 38 at pos gives -200, whatever
// follows. The read therefore reaches to pos + 3, not pos + 1.
int16_t s16_at(ByteView table, size_t pos) { return static_cast<int16_t>(read_u32_be(table, pos) >> 16); }

// The font's FontName: the file name without folder, extension and white space.
std::string font_name_of(const std::string& path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  // Likewise a name without a dot passes the next line unchanged. "fonts/My Font.ttf" ends as
  // "MyFont".
  std::string base = path.substr(path.find_last_of('/') + 1);
  base = base.substr(0, base.find_last_of('.'));
  std::string out;
  for (char c : base) {
    if (c != ' ' && c != '\t') out.push_back(c);
  }
  // A file called just ".ttf" leaves nothing before its dot, and a PDF font needs a name.
  return out.empty() ? "Embedded" : out;
}

// The five font objects, added in the writer's order; fills the record's object numbers.
PDFObject embed_objects(PDFDocument& doc, EmbeddedFont& font) {
  // The file stream is added empty, because its number is needed now for the descriptor while its
  // content depends on the glyphs recorded later.
  font.font_file_number = add_object(doc, stream_with({{"Length1", PDFObject::integer(0)}}, {})).ref().num;
  // Converts font units to thousandths of an em: with 2048 units per em, 1900 becomes 927.7 and is
  // rounded to 928. A zero units_per_em counts as 1, which avoids a division by zero.
  double scale = 1000.0 / (font.units_per_em ? font.units_per_em : 1);
  Array bbox;
  for (int16_t v : font.bbox) bbox.push_back(PDFObject::integer(static_cast<int64_t>(std::round(v * scale))));
  // The box is ordered xMin, yMin, xMax, yMax, so index 3 is the top and index 1 the bottom. Both
  // are read here because the array is moved into the descriptor below.
  int64_t ascent = bbox[3].int_value(), descent = bbox[1].int_value();
  Dict descriptor;
  dict_set(descriptor, "Type", name("FontDescriptor"));
  dict_set(descriptor, "FontName", PDFObject::name(font.name));
  dict_set(descriptor, "Flags", PDFObject::integer(32));
  dict_set(descriptor, "FontBBox", PDFObject::array(std::move(bbox)));
  dict_set(descriptor, "ItalicAngle", PDFObject::integer(0));
  dict_set(descriptor, "Ascent", PDFObject::integer(ascent));
  dict_set(descriptor, "Descent", PDFObject::integer(descent));
  // Estimated as 70 percent of the ascent rather than read from the font: 928 gives 649.6, stored
  // as 650.
  dict_set(descriptor, "CapHeight",
           PDFObject::integer(static_cast<int64_t>(std::round(0.7 * static_cast<double>(ascent)))));
  dict_set(descriptor, "StemV", PDFObject::integer(80));
  dict_set(descriptor, "FontFile2", PDFObject::reference(font.font_file_number));
  PDFObject descriptor_ref = add_object(doc, PDFObject::dictionary(std::move(descriptor)));
  font.to_unicode_number = add_object(doc, stream_with({}, {})).ref().num;

  Dict system_info;
  dict_set(system_info, "Registry", PDFObject::string("Adobe"));
  dict_set(system_info, "Ordering", PDFObject::string("Identity"));
  dict_set(system_info, "Supplement", PDFObject::integer(0));
  Dict cid;
  dict_set(cid, "Type", name("Font"));
  dict_set(cid, "Subtype", name("CIDFontType2"));
  dict_set(cid, "BaseFont", PDFObject::name(font.name));
  dict_set(cid, "CIDSystemInfo", PDFObject::dictionary(std::move(system_info)));
  dict_set(cid, "FontDescriptor", descriptor_ref);
  dict_set(cid, "CIDToGIDMap", name("Identity"));
  dict_set(cid, "DW", PDFObject::integer(1000));
  // As long as W is empty, the DW of 1000 applies to every glyph. The object's number is kept so
  // that the real widths can be put in afterwards.
  dict_set(cid, "W", PDFObject::array());
  font.cid_font_number = add_object(doc, PDFObject::dictionary(std::move(cid))).ref().num;

  Dict type0;
  dict_set(type0, "Type", name("Font"));
  dict_set(type0, "Subtype", name("Type0"));
  dict_set(type0, "BaseFont", PDFObject::name(font.name));
  dict_set(type0, "Encoding", name("Identity-H"));
  // The Type0 font is added last since it refers to the CID font and the ToUnicode stream by
  // number, and both numbers must exist by then.
  dict_set(type0, "DescendantFonts", PDFObject::array({PDFObject::reference(font.cid_font_number)}));
  dict_set(type0, "ToUnicode", PDFObject::reference(font.to_unicode_number));
  font.font_ref = add_object(doc, PDFObject::dictionary(std::move(type0)));
  return font.font_ref;
}

bool write_file(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, as buffered bytes may only fail to reach the disk at that point.
  return std::fclose(f) == 0 && ok;
}

int run(const Args& args) {
  std::vector<std::string> positional;
  double size = 24;
  bool whole = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--whole") {
      whole = true;
    } else if (args[i] == "--size" && i + 1 < args.size()) {
      char* end = nullptr;
      errno = 0;
      size = std::strtod(args[++i].c_str(), &end);
      // *end refuses trailing text such as "12pt", and errno refuses overflow. An empty value
      // parses as 0 and fails the range test; NaN fails it too, because the test is written as a
      // negated "in range".
      if (*end || errno || !(size > 0 && size < 1000)) return usage_error(kUsage);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 3) return usage_error(kUsage);
  const std::string &font_path = positional[0], &text = positional[1], &out_path = positional[2];
  // Checked before anything is decoded, as the loop below steps through TEXT one UTF-8 sequence at
  // a time.
  if (!is_valid_utf8(text)) {
    std::fprintf(stderr, "TEXT is not valid UTF-8\n");
    return 2;
  }

  Bytes program;
  std::string error;
  if (!read_file(font_path, program, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::optional<TrueTypeInfo> info = read_truetype(program);
  if (!info) {
    std::fprintf(stderr, "%s: not an sfnt font program\n", font_path.c_str());
    return 1;
  }

  EmbeddedFont font;
  font.name = font_name_of(font_path);
  font.advances = info->advances;
  auto tables = read_table_directory(program);
  if (auto head = tables.find("head"); head != tables.end()) {
    // unitsPerEm is a 16-bit field at offset 18 of the head table, hence the shift that drops the
    // two bytes after it. The four box values follow at offsets 36, 38, 40 and 42.
    font.units_per_em = static_cast<uint16_t>(read_u32_be(head->second, 18) >> 16);
    for (size_t i = 0; i < 4; ++i) font.bbox[i] = s16_at(head->second, 36 + 2 * i);
  }
  font.glyph_count = info->glyph_count;
  for (auto [cp, glyph] : info->char_map) {
    // The record holds 16-bit glyph numbers. A character mapped above 0xFFFF is left out instead
    // of being cut to a wrong glyph, and is reported as lacking if TEXT uses it.
    if (glyph <= 0xFFFF) font.cmap.emplace(cp, static_cast<uint16_t>(glyph));
  }
  font.program = std::move(program);

  PDFDocument doc = new_document();
  PDFObject font_ref = embed_objects(doc, font);

  // The writer's part: every character's glyph recorded, line breaks skipped.
  std::map<uint32_t, uint16_t> glyph_map;
  std::vector<uint16_t> shown;
  // next_utf8 moves pos forward, so the loop has no step of its own.
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp = next_utf8(text, pos);
    if (cp == '\n' || cp == '\r') continue;
    if (!glyph_map.count(cp)) {
      auto it = font.cmap.find(cp);
      // U+0000 is refused even when the font maps it. Nothing has been written at this point, so a
      // failure leaves no output file behind.
      if (cp == 0 || it == font.cmap.end()) {
        std::fprintf(stderr, "%s has no glyph for U+%04X\n", font_path.c_str(), cp);
        return 1;
      }
      font.used_glyphs.insert(it->second);
      // emplace keeps the first entry. If U+0020 and U+00A0 share glyph 3 and the space comes
      // first in TEXT, glyph 3 maps back to U+0020 only.
      font.to_unicode.emplace(it->second, cp);
      glyph_map.emplace(cp, it->second);
    }
    // Every occurrence is kept, in text order, since this list becomes the string shown on the
    // page; used_glyphs and glyph_map are filled once per character.
    shown.push_back(glyph_map[cp]);
  }

  AdvanceMetrics metrics{font.advances, font.units_per_em};
  // The 72 leaves 36 units on either side of the line, matching the x of 36 in the content stream.
  // Line breaks never entered glyph_map, so the lambda answers glyph 0 for them.
  double width = 72 + size * glyphs_advance_width(
                                 text,
                                 [&](uint32_t cp) -> uint32_t {
                                   auto it = glyph_map.find(cp);
                                   return it == glyph_map.end() ? 0 : it->second;
                                 },
                                 metrics);
  // At size 24 the page is 72 + 48 = 120 high and the baseline lies at 36 + 12 = 48. Short texts
  // still get a page 200 wide.
  double page_width = std::ceil(std::max(200.0, width)), page_height = std::ceil(72 + 2 * size);
  std::string content = "BT /F1 " + format_js_number(size) + " Tf 36 " + format_js_number(36 + 0.5 * size) + " Td " +
                        hex_glyph_string(shown) + " Tj ET";
  PDFObject contents = add_object(doc, stream_with({}, Bytes(content.begin(), content.end())));
  Dict fonts;
  dict_set(fonts, "F1", font_ref);
  Dict resources;
  dict_set(resources, "Font", PDFObject::dictionary(std::move(fonts)));
  Dict page;
  dict_set(page, "Type", name("Page"));
  dict_set(page, "Parent", PDFObject::reference(1));
  dict_set(page, "MediaBox", number_array_object({0, 0, page_width, page_height}));
  dict_set(page, "Resources", PDFObject::dictionary(std::move(resources)));
  dict_set(page, "Contents", contents);
  PDFObject page_ref = add_object(doc, PDFObject::dictionary(std::move(page)));
  // Object 1 serves as the page tree's root: the page names it as Parent, and it must list the
  // page in return, with a matching Count.
  set_object_entry(doc, 1, "Kids", PDFObject::array({page_ref}));
  set_object_entry(doc, 1, "Count", PDFObject::integer(1));

  finish_embedded_font(font, doc);
  const StreamObject& file = doc.get(font.font_file_number)->stream_value();
  // Compared before --whole swaps the data, so the answer tells what finishing did even when the
  // full program is written. With both ends given, std::equal is also false for programs of
  // different length.
  bool subset =
      !std::equal(file.data.bytes().begin(), file.data.bytes().end(), font.program.begin(), font.program.end());
  size_t font_bytes = file.data.size();
  if (whole) {
    StreamObject& s = get_object_mut(doc, font.font_file_number)->stream_value();
    // Both lengths have to change along with the data, as they still describe the finished
    // program.
    dict_set(s.dict, "Length", PDFObject::integer(static_cast<int64_t>(font.program.size())));
    dict_set(s.dict, "Length1", PDFObject::integer(static_cast<int64_t>(font.program.size())));
    s.data = StreamData(font.program);
    font_bytes = font.program.size();
  }

  auto written = write_document(doc, {.compress_streams = true});
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().message.c_str());
    return 1;
  }
  if (!write_file(out_path, *written)) {
    std::fprintf(stderr, "cannot write %s\n", out_path.c_str());
    return 1;
  }

  JsonValue used = JsonValue::array();
  for (uint16_t g : font.used_glyphs) used.push_back(JsonValue(unsigned{g}));
  JsonValue out = JsonValue::object();
  out.append("fontFile", JsonValue(font.font_file_number));
  out.append("cidFont", JsonValue(font.cid_font_number));
  out.append("toUnicode", JsonValue(font.to_unicode_number));
  out.append("usedGlyphs", std::move(used));
  out.append("subset", subset);
  out.append("fontBytes", JsonValue(font_bytes));
  std::string line = out.serialize();
  line.push_back('\n');
  return write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size()) ? 0 : 1;
}

const DevCommand kEmbedText("embed-text", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
