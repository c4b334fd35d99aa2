// Font data on arbitrary bytes, each read the way a font dictionary hands it to the font
// loader: the first byte picks what the rest is (a CMap, an sfnt program, a Type 1
// program, a CFF program, glyph and font names, or numbers for the width tables) and, in
// its upper bits, details of the dictionary built around it. The data's own readers run
// first, then fonts loaded from such dictionaries are asked for every code of the data.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "font_codes.h"
#include "fontdata/cmap.h"
#include "fontdata/encoding.h"
#include "fontdata/glyph_names.h"
#include "fontdata/std14.h"
#include "fontdata/truetype.h"
#include "fonts/embedded_font.h"
#include "model/document.h"
#include "pdffont/pdffont.h"

namespace {

using namespace tarvik;
using fuzz::check;

PDFObject name(const char* n) { return PDFObject::name(n); }

PDFObject stream_of(ByteView data) { return PDFObject::stream({}, StreamData(Bytes(data.begin(), data.end()))); }

// Built on the first call and then shared by every later input. The font dictionaries made here
// hold direct objects, so nothing in them needs an object from this document.
const PDFDocument& empty_document() {
  static const PDFDocument doc = new_document();
  return doc;
}

// A font that fails to load is an accepted outcome, since most inputs are damaged. What must hold
// is checked by `show_all_codes` on fonts that do load.
void load_and_show(const Dict& font_dict, ByteView codes) {
  auto font = load_font(empty_document(), font_dict);
  if (!font.ok()) return;
  fuzz::show_all_codes(*font, codes);
}

// A null `program_key` leaves out the whole FontDescriptor, giving a font without a program. With
// `gid_map` set, the first 1024 bytes of the program double as the CIDToGIDMap, which at two bytes
// per entry covers CIDs 0 to 511.
Dict descendant(const char* subtype, const char* program_key, ByteView program, bool gid_map) {
  Dict d;
  dict_set(d, "Type", name("Font"));
  dict_set(d, "Subtype", name(subtype));
  if (program_key) {
    Dict descriptor;
    dict_set(descriptor, "Ascent", PDFObject::integer(900));
    dict_set(descriptor, "Descent", PDFObject::integer(-200));
    dict_set(descriptor, program_key, stream_of(program));
    dict_set(d, "FontDescriptor", PDFObject::dictionary(std::move(descriptor)));
  }
  if (gid_map) dict_set(d, "CIDToGIDMap", stream_of(program.first(std::min<size_t>(program.size(), 1024))));
  return d;
}

// `encoding` may be a name or a CMap stream. `desc` is taken by value, so a caller can pass the
// same descendant again or move it in.
Dict composite(PDFObject encoding, Dict desc, std::optional<PDFObject> to_unicode) {
  Dict f;
  dict_set(f, "Type", name("Font"));
  dict_set(f, "Subtype", name("Type0"));
  dict_set(f, "BaseFont", name("ABCDEF+Fuzz"));
  dict_set(f, "Encoding", std::move(encoding));
  dict_set(f, "DescendantFonts", PDFObject::array({PDFObject::dictionary(std::move(desc))}));
  if (to_unicode) dict_set(f, "ToUnicode", std::move(*to_unicode));
  return f;
}

// The two low bits of `variant` choose the Encoding: 0 gives none, 1 a Differences dictionary
// without a base, 2 the name MacRomanEncoding, 3 Differences over WinAnsiEncoding. Higher bits are
// ignored, so callers can pass their variant whole.
Dict simple(const char* subtype, const char* base_font, const char* program_key, ByteView program, uint8_t variant) {
  Dict f;
  dict_set(f, "Type", name("Font"));
  dict_set(f, "Subtype", name(subtype));
  dict_set(f, "BaseFont", name(base_font));
  if (program_key) {
    Dict descriptor;
    dict_set(descriptor, "Flags", PDFObject::integer(32));
    dict_set(descriptor, program_key, stream_of(program));
    dict_set(f, "FontDescriptor", PDFObject::dictionary(std::move(descriptor)));
  }
  if (variant & 1) {
    Dict enc;
    dict_set(enc, "Type", name("Encoding"));
    // The number sets the code of the first name and the others follow on: 65 is Euro, 66 is
    // uni0041, 67 is f_i. That covers a listed name, a uniXXXX name and a ligature made of parts.
    dict_set(enc, "Differences", PDFObject::array({PDFObject::integer(65), name("Euro"), name("uni0041"), name("f_i")}));
    if (variant & 2) dict_set(enc, "BaseEncoding", name("WinAnsiEncoding"));
    dict_set(f, "Encoding", PDFObject::dictionary(std::move(enc)));
  } else if (variant & 2) {
    dict_set(f, "Encoding", name("MacRomanEncoding"));
  }
  return f;
}

void fuzz_cmap(ByteView data, uint8_t variant) {
  auto parsed = parse_cmap(data);
  if (parsed.ok()) {
    const CMap& map = *parsed;
    (void)map.unicode_mappings();
    for (const CodespaceRange& r : map.codespace_ranges) {
      // Both ends of each range are tried, where an off-by-one in a lookup would show.
      for (uint64_t code : {r.low, r.high}) {
        if (auto text = map.unicode_for_code(code)) check(is_valid_utf8(*text));
      }
    }
    // The data is taken as big-endian byte pairs without overlap, so 0x12 0x34 asks for code
    // 0x1234. The bound stops after 2048 pairs.
    for (size_t i = 0; i + 1 < data.size() && i < 4096; i += 2) {
      if (auto text = cmap_unicode_for_code(map, uint64_t{data[i]} << 8 | data[i + 1])) check(is_valid_utf8(*text));
    }
    // A map with many ranges answers code lookups through its index: as the pass over the
    // ranges in map order would.
    for (size_t i = 0; i + 1 < data.size() && i < 512; i += 2) {
      // Each pair gives two lookups, its first byte as a one-byte code and both bytes as a
      // two-byte code. Every lookup scans all ranges, which is why this loop stops at 512 bytes.
      for (uint8_t n = 1; n <= 2; ++n) {
        uint64_t code = n == 1 ? data[i] : uint64_t{data[i]} << 8 | data[i + 1];
        bool held = false;
        for (const CodespaceRange& r : map.codespace_ranges) held = held || (r.bytes == n && r.low <= code && code <= r.high);
        check(map.codespace_holds(n, code) == held);
        std::optional<uint32_t> cid;
        for (const CidRange& r : map.cid_ranges) {
          // The first matching range in map order wins, and a range with `bytes` 0 matches either
          // code length, while codespace ranges above need the exact length. With low 0x20 and
          // first CID 100, code 0x25 gives 105. The index behind `range_cid` must keep the same
          // precedence when ranges overlap.
          if ((r.bytes == n || r.bytes == 0) && r.low <= code && code <= r.high) {
            cid = r.first_cid + static_cast<uint32_t>(code - r.low);
            break;
          }
        }
        check(map.range_cid(code, n) == cid);
      }
    }
  }
  // As a composite font's Encoding (and ToUnicode), as the ToUnicode of a composite font
  // with an Identity encoding, or as a simple font's ToUnicode.
  Dict desc = descendant(variant & 4 ? "CIDFontType2" : "CIDFontType0", nullptr, {}, false);
  // This runs even when `parse_cmap` failed, so the font loader meets broken CMaps as well.
  switch (variant & 3) {
    case 0: load_and_show(composite(stream_of(data), desc, stream_of(data)), data); break;
    case 1: load_and_show(composite(stream_of(data), desc, std::nullopt), data); break;
    case 2: load_and_show(composite(name(variant & 8 ? "Identity-V" : "Identity-H"), desc, stream_of(data)), data); break;
    case 3: {
      // The shift hands bits 4 and 8 to `simple` as its Encoding choice, and bit 8 also picks the
      // base font. Variant 15 therefore gives Symbol with Differences over WinAnsiEncoding.
      Dict plain = simple("Type1", variant & 8 ? "Symbol" : "Helvetica", nullptr, {}, variant >> 2);
      dict_set(plain, "ToUnicode", stream_of(data));
      load_and_show(plain, data);
      break;
    }
  }
}

// The program embedded and finished as the engine's text writer does, with glyphs drawn
// from the data's last bytes (mostly inside the glyph count) standing for characters of
// the data. A subset must read back with the program's glyph count; finishing again
// without new glyphs must change nothing.
void fuzz_finish(ByteView data, const std::optional<TrueTypeInfo>& info, uint8_t variant) {
  auto tables = read_table_directory(data);
  auto maxp = tables.find("maxp");
  // The glyph count is the 16-bit field at offset 4 of maxp. The shift drops the two bytes read
  // after it. A missing or short table counts as 0 glyphs.
  uint32_t glyph_count = maxp != tables.end() && maxp->second.size() >= 6 ? read_u32_be(maxp->second, 4) >> 16 : 0;

  PDFDocument doc = new_document();
  EmbeddedFont font;
  font.program.assign(data.begin(), data.end());
  if (info) {
    font.advances = info->advances;
    // The cap comes before the cast because converting a double beyond the range of `uint16_t` is
    // undefined behaviour.
    font.units_per_em = static_cast<uint16_t>(std::min(info->units_per_em, 65535.0));
  }
  // Between 1 and 64 glyphs are asked for, depending on the three low bits of `variant`.
  size_t wanted = 1 + (variant & 7) * 9;
  for (size_t i = 0; i < wanted && 2 * i + 2 <= data.size(); ++i) {
    // Pairs are read backwards from the end. The loop condition keeps `at` from wrapping below
    // zero on short data.
    size_t at = data.size() - 2 - 2 * i;
    uint32_t v = uint32_t{data[at]} << 8 | data[at + 1];
    // The modulus is one more than the count, so a glyph just past the last one can also turn up.
    // Without a count the raw value is used.
    auto glyph = static_cast<uint16_t>(glyph_count ? v % (glyph_count + 1) : v);
    font.used_glyphs.insert(glyph);
    // The factor 17 spreads 16-bit values over nearly all of Unicode: 65535 becomes 1114095, just
    // under the limit of 1114111. Surrogate values can occur too.
    font.to_unicode.emplace(glyph, v * 17u);
  }
  Dict file;
  dict_set(file, "Length1", PDFObject::integer(0));
  // The three objects start out empty and are tied to the font by number, which is how
  // `finish_embedded_font` finds what to fill in.
  font.font_file_number = add_object(doc, PDFObject::stream(file, StreamData())).ref().num;
  font.cid_font_number = add_object(doc, PDFObject::dictionary()).ref().num;
  font.to_unicode_number = add_object(doc, PDFObject::stream({}, StreamData())).ref().num;

  finish_embedded_font(font, doc);
  ByteView written = doc.get(font.font_file_number)->stream_value().data.bytes();
  // Output equal to the input is accepted without reading it, as the input need not be a readable
  // font. Changed output must parse and keep the glyph count, so that glyph numbers already used
  // in text still point at the same slots.
  if (!std::equal(written.begin(), written.end(), data.begin(), data.end())) {
    std::optional<TrueTypeInfo> subset = read_truetype(written);
    check(subset.has_value() && subset->glyph_count == glyph_count);
  }
  // Length1 was set to 0 above, so this holds for a non-empty program only if finishing updated
  // it.
  check(dict_lookup(doc.get(font.font_file_number)->stream_value().dict, "Length1")->int_value() ==
        static_cast<int64_t>(written.size()));
  check(is_valid_utf8(as_chars(doc.get(font.to_unicode_number)->stream_value().data.bytes())));
  // Clearing every flag first makes any flag seen after the second call the work of that call. The
  // loop below covers the whole document, not just the font's three objects.
  for (auto& [number, entry] : doc.objects) entry.dirty = false;
  finish_embedded_font(font, doc);
  for (auto& [number, entry] : doc.objects) check(!entry.dirty);
}

void fuzz_sfnt(ByteView data, uint8_t variant) {
  std::optional<TrueTypeInfo> info = read_truetype(data);
  if (info) {
    for (uint32_t cp = 0; cp < 0x300; ++cp) (void)truetype_glyph_for(*info, cp);
    for (uint32_t cp = 0xF000; cp < 0xF100; ++cp) (void)truetype_glyph_for(*info, cp);
    for (size_t i = 0; i < info->char_map.size() && i < 4096; ++i) {
      // `char_map` must be strictly ascending by code, which also rules out duplicates, and a
      // lookup must agree with each stored entry.
      check(info->map_lookup(info->char_map[i].first) == info->char_map[i].second);
      if (i > 0) check(info->char_map[i - 1].first < info->char_map[i].first);
    }
    if (info->glyph_names) {
      for (const auto& n : *info->glyph_names) {
        if (n) check(is_valid_utf8(*n));
      }
    }
    AdvanceMetrics metrics{info->advances, static_cast<uint16_t>(std::min(info->units_per_em, 65535.0))};
    // The bound is inclusive on purpose: the last step asks for the advance of a glyph one past
    // the end.
    for (uint32_t g = 0; g <= info->glyph_count && g < 4096; ++g) (void)glyph_advance(metrics, g);
    (void)glyphs_advance_width("Hello, w\xC3\xB6rld \xE2\x82\xAC", [&](uint32_t cp) { return truetype_glyph_for(*info, cp); },
                               metrics);
    (void)program_builtin_encoding(FontProgramKind::TrueType, data, "", &*info);
  } else {
    (void)program_builtin_encoding(FontProgramKind::TrueType, data, "", nullptr);
  }
  (void)read_u32_be(data, data.size() > 2 ? data.size() - 2 : 0);
  // Runs whether or not the program could be read. Without `info` the font keeps its default
  // advances and units.
  fuzz_finish(data, info, variant);

  // A simple TrueType font (no Encoding, a Differences dictionary, a base encoding), or
  // an Identity-H composite font with or without a CIDToGIDMap.
  if (variant & 16) {
    load_and_show(composite(name("Identity-H"), descendant("CIDFontType2", "FontFile2", data, variant & 8), std::nullopt),
                  data);
  } else {
    load_and_show(simple("TrueType", variant & 4 ? "Arial,Bold" : "ABCDEF+Fuzz", "FontFile2", data, variant), data);
  }
}

void fuzz_program(ByteView data, FontProgramKind kind, uint8_t variant) {
  (void)program_builtin_encoding(kind, data, "", nullptr);
  const char* key = kind == FontProgramKind::Type1 ? "FontFile" : "FontFile3";
  load_and_show(simple("Type1", variant & 4 ? "Symbol" : "Fuzz", key, data, variant), data);
  // A CFF program can also serve a CID font, so it is loaded a second time as a descendant, with
  // bit 8 adding the map.
  if (kind == FontProgramKind::Compact) {
    Dict desc = descendant("CIDFontType0", "FontFile3", data, variant & 8);
    load_and_show(composite(name("Identity-H"), std::move(desc), std::nullopt), data);
  }
}

// Names separated by white space or NUL.
void fuzz_names(ByteView data) {
  std::string_view text = as_chars(data);
  size_t start = 0;
  // The index runs one step past the text so that a last name without a separator is still
  // handled, and the size test comes first to avoid reading there. Adjacent separators yield empty
  // names, which are looked up like the rest.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\0') continue;
    std::string_view n = text.substr(start, i - start);
    start = i + 1;
    // Valid output is demanded only for valid input; the other lookups below take malformed names
    // as well.
    if (is_valid_utf8(n)) check(is_valid_utf8(glyph_name_to_unicode(n)));
    GlyphListCodes codes = glyph_list_lookup(n);
    check(codes.size == 0 || codes.data != nullptr);
    if (auto standard = standard_font_name(n)) {
      const StandardFontMetrics* metrics = standard_font_metrics(*standard);
      // Any name recognised as a standard font must have metrics, and the next call dereferences
      // them.
      check(metrics != nullptr);
      (void)standard_glyph_width(*metrics, n);
    }
    (void)base_encoding_by_name(n);
    (void)predefined_cmap(n);
    (void)program_builtin_encoding(FontProgramKind::None, {}, n, nullptr);
  }
}

// Signed 8-bit numbers of the data (16-bit ones when the variant says so, which reach the
// range limits), a few of them opening arrays: the W, W2, Widths and Differences entries
// of fonts without programs.
void fuzz_width_tables(ByteView data, uint8_t variant) {
  Array numbers, w, w2, differences;
  bool wide = variant & 16;
  for (size_t i = 0; i + (wide ? 1 : 0) < data.size(); i += wide ? 2 : 1) {
    // The narrowing casts give the sign: the byte 0xFF becomes -1, and the pair 0x80 0x00 becomes
    // -32768. In wide mode an odd last byte is dropped.
    int v = wide ? static_cast<int16_t>(data[i] << 8 | data[i + 1]) : static_cast<int8_t>(data[i]);
    // Reals come from values that are 7 modulo 8, so they always have a fraction: 15 becomes
    // 1.875. The array openers 0x55 and 0x56 leave other remainders and stay integers.
    numbers.push_back(variant & 1 && (v & 7) == 7 ? PDFObject::real(v / 8.0) : PDFObject::integer(v));
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    const PDFObject& n = numbers[i];
    if ((n.number() == 0x55 || n.number() == 0x56) && i + 1 < numbers.size()) {
      // The length is the low four bits of the next number, capped at what is left, and that
      // number is itself the first element. In 85, 3, 10, 20, 30 the inner array is 3, 10, 20, and
      // the loop goes on at 30.
      size_t len = std::min<size_t>(numbers.size() - i - 1, static_cast<size_t>(static_cast<int>(numbers[i + 1].number()) & 15));
      Array inner(numbers.begin() + static_cast<long>(i + 1), numbers.begin() + static_cast<long>(i + 1 + len));
      (n.number() == 0x55 ? w : w2).push_back(PDFObject::array(std::move(inner)));
      i += len;
      continue;
    }
    w.push_back(n);
    w2.push_back(n);
    // Multiples of 5 act as codes in Differences, negative ones included, and other values become
    // one-letter names: 7 gives "h". Taking the absolute value keeps the letter between a and z.
    if (static_cast<int>(n.number()) % 5 == 0) {
      differences.push_back(n);
    } else {
      std::string glyph = std::string(1, static_cast<char>('a' + (static_cast<int>(std::fabs(n.number())) % 26)));
      differences.push_back(PDFObject::name(glyph));
    }
  }
  Dict desc = descendant(variant & 2 ? "CIDFontType2" : "CIDFontType0", nullptr, {}, false);
  dict_set(desc, "W", PDFObject::array(w));
  dict_set(desc, "W2", PDFObject::array(w2));
  // DW2 and DW reuse numbers that are also in the tables, and are left out when the input is too
  // short to supply them.
  if (numbers.size() >= 2) dict_set(desc, "DW2", PDFObject::array({numbers[0], numbers[1]}));
  if (!numbers.empty()) dict_set(desc, "DW", numbers.back());
  load_and_show(composite(name(variant & 4 ? "Identity-V" : "Identity-H"), desc, std::nullopt), data);

  // Variant 0 is passed so that `simple` adds no Encoding; the Differences built above are set
  // below.
  Dict f = simple(variant & 8 ? "Type3" : "Type1", (variant & 6) == 6 ? "Times-Roman" : "Fuzz", nullptr, {}, 0);
  if (!numbers.empty()) dict_set(f, "FirstChar", numbers[0]);
  dict_set(f, "Widths", PDFObject::array(numbers));
  Dict enc;
  dict_set(enc, "Differences", PDFObject::array(differences));
  dict_set(f, "Encoding", PDFObject::dictionary(std::move(enc)));
  if (numbers.size() >= 6) {
    // Matrix and box share their first four numbers, so zero, negative or reversed values reach
    // both.
    dict_set(f, "FontMatrix", PDFObject::array(Array(numbers.begin(), numbers.begin() + 6)));
    dict_set(f, "FontBBox", PDFObject::array(Array(numbers.begin(), numbers.begin() + 4)));
  }
  load_and_show(f, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The low three bits pick the reader and the upper five become `variant`, 0 to 31. For example
  // 0xA3 gives mode 3 and variant 20: an sfnt finished with up to 37 glyphs, then loaded as a
  // composite font without a CIDToGIDMap.
  uint8_t mode = data[0] & 7;
  uint8_t variant = data[0] >> 3;
  ByteView rest(data + 1, size - 1);
  switch (mode) {
    case 0:
    case 1: fuzz_cmap(rest, variant); break;
    case 2:
    case 3: fuzz_sfnt(rest, variant); break;
    case 4: fuzz_program(rest, FontProgramKind::Type1, variant); break;
    case 5: fuzz_program(rest, FontProgramKind::Compact, variant); break;
    case 6: fuzz_names(rest); break;
    case 7: fuzz_width_tables(rest, variant); break;
  }
  return 0;
}
