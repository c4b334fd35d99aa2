/*
 * Turns the glyphs recorded in an EmbeddedFont into the PDF data a reader needs to show and
 * extract them. finish_embedded_font drives the work: it subsets the program, builds the widths
 * and the CMap text, and stores each in the object whose number the font holds. The two builders
 * only read the font and walk used_glyphs, an ordered set, so their entries ascend by glyph ID.
 */
#include "fonts/embedded_font.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "fontdata/truetype.h"
#include "fonts/subset.h"

namespace tarvik {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
// The CMap format allows at most 100 entries in one bfchar block.
constexpr size_t kBfcharBlock = 100;

// Writes the low 16 bits, highest digit first: 0x2A3 becomes "02a3" or "02A3", depending on the
// digits passed.
void append_hex4(std::string& out, uint32_t v, const char* digits) {
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(v >> shift) & 15]);
}

// A stream's new data in the clear, with its Length (and Length1 when asked).
void replace_stream_data(PDFDocument& doc, uint32_t number, Bytes data, bool with_length1) {
  // The kind is checked through the read-only lookup, so the mutable one is reached only for a
  // stream that will be changed.
  const PDFObject* current = doc.get(number);
  if (!current || !current->is_stream()) return;
  StreamObject& stream = get_object_mut(doc, number)->stream_value();
  // The new bytes are not encoded; with the old Filter left in place a reader would try to decode
  // them.
  dict_remove(stream.dict, "Filter");
  dict_remove(stream.dict, "DecodeParms");
  auto length = static_cast<int64_t>(data.size());
  dict_set(stream.dict, "Length", PDFObject::integer(length));
  if (with_length1) dict_set(stream.dict, "Length1", PDFObject::integer(length));
  stream.data = StreamData(std::move(data));
}

}  // namespace

std::string hex_glyph_string(std::span<const uint16_t> glyphs) {
  std::string out;
  out.reserve(2 + 4 * glyphs.size());
  out.push_back('<');
  for (uint16_t g : glyphs) append_hex4(out, g, kLowerHex);
  out.push_back('>');
  return out;
}

PDFObject embedded_font_widths(const EmbeddedFont& font) {
  Array w;
  for (uint16_t g : font.used_glyphs) {
    if (g == 0) continue;
    // Halves round away from zero. An advance of 1229 at 2048 units per em is 600.1 and becomes
    // 600.
    double width = std::round(glyph_advance(font.advances, font.units_per_em, g) * 1000);
    w.push_back(PDFObject::integer(g));
    w.push_back(PDFObject::array({PDFObject::integer(static_cast<int64_t>(width))}));
  }
  return PDFObject::array(std::move(w));
}

std::string embedded_font_to_unicode(const EmbeddedFont& font) {
  // Glyph and destination text of each entry, the destination as UTF-16BE code units.
  std::vector<std::pair<uint16_t, uint32_t>> entries;
  for (uint16_t g : font.used_glyphs) {
    if (g == 0) continue;
    auto it = font.to_unicode.find(g);
    if (it == font.to_unicode.end()) continue;
    uint32_t cp = it->second;
    // Lone surrogates and values past Unicode have no UTF-16 form.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) continue;
    entries.emplace_back(g, cp);
  }
  std::string out =
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  // 150 entries give a block of 100 and one of 50; with no entries there is no block at all.
  for (size_t first = 0; first < entries.size(); first += kBfcharBlock) {
    size_t count = std::min(kBfcharBlock, entries.size() - first);
    out += std::to_string(count) + " beginbfchar\n";
    for (size_t i = first; i < first + count; ++i) {
      auto [g, cp] = entries[i];
      out.push_back('<');
      append_hex4(out, g, kUpperHex);
      out += "> <";
      if (cp < 0x10000) {
        append_hex4(out, cp, kUpperHex);
      } else {
        // For 0x1F600, v is 0xF600: its upper ten bits are 0x3D and its lower ten 0x200, giving
        // D83D DE00.
        uint32_t v = cp - 0x10000;
        append_hex4(out, 0xD800 + (v >> 10), kUpperHex);
        append_hex4(out, 0xDC00 + (v & 0x3FF), kUpperHex);
      }
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out +=
      "endcmap\n"
      "CMapName currentdict /CMap defineresource pop\n"
      "end\n"
      "end";
  return out;
}

void finish_embedded_font(EmbeddedFont& font, PDFDocument& doc) {
  // The count stands for the whole set, so glyphs may only be added between calls. The flag is
  // needed as well, since a font with no glyphs has equal counts before its first run.
  if (font.finished && font.finished_glyph_count == font.used_glyphs.size()) return;
  font.finished = true;
  font.finished_glyph_count = font.used_glyphs.size();

  std::optional<Bytes> subset = subset_truetype(font.program, font.used_glyphs);
  // font.program is copied here, not moved, because a later run with more glyphs subsets the
  // complete program again.
  replace_stream_data(doc, font.font_file_number, subset ? std::move(*subset) : font.program, true);

  if (const PDFObject* cid = doc.get(font.cid_font_number); cid && cid->is_dict_or_stream()) {
    dict_set(*get_object_mut(doc, font.cid_font_number)->entries(), "W", embedded_font_widths(font));
  }

  std::string cmap = embedded_font_to_unicode(font);
  replace_stream_data(doc, font.to_unicode_number, Bytes(cmap.begin(), cmap.end()), false);
}

}  // namespace tarvik
