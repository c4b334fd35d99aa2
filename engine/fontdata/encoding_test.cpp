#include "fontdata/encoding.h"

#include <gtest/gtest.h>

#include "fontdata/tables.h"
#include "model/document.h"
#include "testing/sfnt_builder.h"

namespace tarvik {
namespace {

using testing::put16;

PDFObject name(const char* n) { return PDFObject::name(n); }
PDFObject num(int64_t v) { return PDFObject::integer(v); }

Dict font_with_encoding(PDFObject encoding) {
  Dict font;
  dict_set(font, "Type", name("Font"));
  dict_set(font, "Encoding", std::move(encoding));
  return font;
}

PDFObject encoding_dict(const char* base, Array differences) {
  Dict d;
  if (base) dict_set(d, "BaseEncoding", name(base));
  dict_set(d, "Differences", PDFObject::array(std::move(differences)));
  return PDFObject::dictionary(std::move(d));
}

std::string at(const Encoding& e, int code) { return e[code] ? *e[code] : "(none)"; }

TEST(Encoding, BaseNamesAndDifferences) {
  ObjectTable none;
  EXPECT_EQ(base_encoding_by_name("WinAnsiEncoding"), fontdata::kWinAnsiEncoding);
  EXPECT_EQ(base_encoding_by_name("MacExpertEncoding"), nullptr);
  EXPECT_EQ(base_encoding_by_name("winansiencoding"), nullptr);

  // MacExpertEncoding is no base: a font without a program falls back to StandardEncoding.
  Encoding e = simple_font_encoding(none, font_with_encoding(name("MacExpertEncoding")), FontProgramKind::None, {}, "");
  EXPECT_EQ(at(e, 39), "quoteright");
  EXPECT_EQ(at(e, 0xE1), "AE");

  e = simple_font_encoding(none, font_with_encoding(name("WinAnsiEncoding")), FontProgramKind::None, {}, "");
  EXPECT_EQ(at(e, 39), "quotesingle");
  EXPECT_EQ(at(e, 0x80), "Euro");

  Encoding d =
      simple_font_encoding(none,
                           font_with_encoding(encoding_dict(
                               "WinAnsiEncoding", {num(32), name("space"), name("exclam"), num(300), name("foo"),
                                                   name("bar"), num(-1), name("x"), name("y"), PDFObject::real(65.9),
                                                   name("Z"), PDFObject::string("s"), name("W")})),
                           FontProgramKind::None, {}, "");
  EXPECT_EQ(at(d, 32), "space");
  EXPECT_EQ(at(d, 33), "exclam");
  EXPECT_EQ(at(d, 0), "y");  // -1 is not stored, but the code still advances
  EXPECT_EQ(at(d, 65), "Z");
  EXPECT_EQ(at(d, 66), "W");  // a string is skipped without advancing
  EXPECT_EQ(at(d, 0x80), "Euro");
  EXPECT_EQ(at(d, 1), "(none)");

  // Differences reached through references, on a dictionary without BaseEncoding.
  PDFDocument doc = new_document();
  PDFObject diffs = add_object(doc, PDFObject::array({num(65), add_object(doc, name("alpha"))}));
  Dict enc;
  dict_set(enc, "Differences", diffs);
  Dict font;
  dict_set(font, "Encoding", add_object(doc, PDFObject::dictionary(enc)));
  Encoding r = simple_font_encoding(doc.objects, font, FontProgramKind::None, {}, "Symbol");
  EXPECT_EQ(at(r, 65), "alpha");
  EXPECT_EQ(at(r, 0x61), "alpha");  // the Symbol built-in table is the base
  EXPECT_EQ(at(r, 128), "apple");
}

TEST(Encoding, BuiltInWithoutProgram) {
  ObjectTable none;
  Dict font;
  EXPECT_EQ(at(simple_font_encoding(none, font, FontProgramKind::None, {}, "ZapfDingbats"), 0x21), "a1");
  EXPECT_EQ(at(simple_font_encoding(none, font, FontProgramKind::None, {}, "Symbol"), 0xA0), "Euro");
  EXPECT_EQ(at(simple_font_encoding(none, font, FontProgramKind::None, {}, "Helvetica"), 0xA4), "fraction");
  // A named base wins over the built-in table.
  EXPECT_EQ(
      at(simple_font_encoding(none, font_with_encoding(name("StandardEncoding")), FontProgramKind::None, {}, "Symbol"),
         0x61),
      "a");
}

TEST(Encoding, Type1Programs) {
  struct Case {
    std::string program;
    std::optional<std::vector<std::pair<int, std::string>>> want;  // named codes; nothing = no built-in
  } cases[] = {
      {"%!PS-AdobeFont-1.0: X\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
       "dup 65 /A put\ndup 300 /B put\ndup 66 /Bee put\nreadonly def\n",
       std::vector<std::pair<int, std::string>>{{65, "A"}, {66, "Bee"}}},
      {"dup65 /A put dup 66/B put dup 67 /C\tput", std::vector<std::pair<int, std::string>>{{66, "B"}, {67, "C"}}},
      {"dup 68 /D\nput dup 69 /E putx", std::vector<std::pair<int, std::string>>{{68, "D"}, {69, "E"}}},
      {"dup 70 /F/G put dup 71 /H", std::nullopt},
      {"no encoding here", std::nullopt},
      // Bytes that are not UTF-8 (the encrypted part of a program) are read as U+FFFD: in a
      // name they stay so, between tokens they are not white space.
      {"\x80\xFF dup 72 /H\xC3\xA9\xFF put\xFE dup\xA0"
       "73 /I put dup 74\xC2\xA0/J put",
       std::vector<std::pair<int, std::string>>{{72, "H\xC3\xA9\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    auto got = program_builtin_encoding(FontProgramKind::Type1, as_bytes(c.program), "");
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.program;
    if (!got) continue;
    std::vector<std::pair<int, std::string>> named;
    for (int i = 0; i < 256; ++i) {
      if ((*got)[i]) named.emplace_back(i, *(*got)[i]);
    }
    EXPECT_EQ(named, *c.want) << c.program;
  }
  std::string standard = "/FontName /X def /Encoding \n StandardEncoding def dup 65 /B put";
  auto s = program_builtin_encoding(FontProgramKind::Type1, as_bytes(standard), "");
  ASSERT_TRUE(s);
  EXPECT_EQ(at(*s, 65), "A");
  // Unicode white space (a no-break space) may stand before StandardEncoding; a stray byte
  // may not.
  auto nbsp = program_builtin_encoding(FontProgramKind::Type1,
                                       as_bytes("/Encoding\xC2\xA0"
                                                "StandardEncoding"),
                                       "");
  ASSERT_TRUE(nbsp);
  EXPECT_EQ(at(*nbsp, 65), "A");
  EXPECT_FALSE(program_builtin_encoding(FontProgramKind::Type1,
                                        as_bytes("/Encoding\xA0"
                                                 "StandardEncoding"),
                                        ""));
  // A Type 1 font without its own table takes StandardEncoding.
  ObjectTable none;
  EXPECT_EQ(at(simple_font_encoding(none, Dict{}, FontProgramKind::Type1, as_bytes(std::string_view("junk")), ""), 39),
            "quoteright");
}

// A bare CFF font: header, Name, Top DICT and String INDEXes, then the encoding, the
// CharStrings and, last, the charset, at the offsets the Top DICT gives.
Bytes cff(const Bytes& charset, const Bytes& encoding, bool ros, int encoding_offset = -1) {
  auto index = [](const std::vector<std::string>& items) {
    Bytes b;
    put16(b, static_cast<uint32_t>(items.size()));
    b.push_back(1);
    uint8_t off = 1;
    b.push_back(off);
    for (const auto& s : items) b.push_back(off = static_cast<uint8_t>(off + s.size()));
    for (const auto& s : items) b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  auto int29 = [](Bytes& b, uint32_t v) {
    b.push_back(29);
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  Bytes charstrings = index(std::vector<std::string>(4, "\x0e"));
  size_t dict_size = 18 + (ros ? 5 : 0);
  size_t top_at = 4 + 6;
  size_t strings_at = top_at + 5 + dict_size;
  size_t encoding_at = strings_at + 12;
  size_t charstrings_at = encoding_at + encoding.size();
  size_t charset_at = charstrings_at + charstrings.size();
  Bytes dict;
  if (ros) dict.insert(dict.end(), {140, 140, 139, 12, 30});
  int29(dict, static_cast<uint32_t>(charset_at));
  dict.push_back(15);
  int29(dict, encoding_offset >= 0 ? static_cast<uint32_t>(encoding_offset) : static_cast<uint32_t>(encoding_at));
  dict.push_back(16);
  int29(dict, static_cast<uint32_t>(charstrings_at));
  dict.push_back(17);
  Bytes out = {1, 0, 4, 1};
  for (const Bytes& part : {index({"F"}), index({std::string(dict.begin(), dict.end())}), index({"myglyph"}), encoding,
                            charstrings, charset}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(Encoding, CffPrograms) {
  // Charset format 0: GIDs 1-3 are "A" (SID 34), the custom string (SID 391) and SID 500 (no name).
  Bytes charset = {0};
  for (uint32_t sid : {34u, 391u, 500u}) put16(charset, sid);
  Bytes format0 = {0x80, 3, 0x41, 0x61, 0x62, 1, 0x20, 0, 1};
  auto e = program_builtin_encoding(FontProgramKind::Compact, cff(charset, format0, false), "");
  ASSERT_TRUE(e);
  EXPECT_EQ(at(*e, 0x41), "A");
  EXPECT_EQ(at(*e, 0x61), "myglyph");
  EXPECT_EQ(at(*e, 0x62), "(none)");
  EXPECT_EQ(at(*e, 0x20), "space");  // a supplement
  EXPECT_EQ(at(*e, 0x42), "(none)");

  Bytes format1 = {1, 1, 0x30, 2};
  auto r = program_builtin_encoding(FontProgramKind::Compact, cff(charset, format1, false), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(at(*r, 0x30), "A");
  EXPECT_EQ(at(*r, 0x31), "myglyph");

  // Charset format 1 ranges must cover every glyph.
  Bytes ranges = {1, 0, 34, 2};
  EXPECT_TRUE(program_builtin_encoding(FontProgramKind::Compact, cff(ranges, format1, false), ""));
  EXPECT_FALSE(program_builtin_encoding(FontProgramKind::Compact, cff(Bytes{1, 0, 34}, format1, false), ""));

  auto expert = program_builtin_encoding(FontProgramKind::Compact, cff(charset, format1, false, 1), "");
  ASSERT_TRUE(expert);
  EXPECT_EQ(at(*expert, 0x41), "asuperior");
  EXPECT_FALSE(program_builtin_encoding(FontProgramKind::Compact, cff(charset, format1, false, 0), ""));
  EXPECT_FALSE(program_builtin_encoding(FontProgramKind::Compact, cff(charset, format1, true), ""));
  EXPECT_FALSE(program_builtin_encoding(FontProgramKind::Compact, cff(charset, Bytes{2, 0}, false), ""));
  // Cut anywhere, the program gives no table and no failure.
  Bytes whole = cff(charset, format0, false);
  for (size_t n = 0; n < whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
    (void)program_builtin_encoding(FontProgramKind::Compact, cut, "");
  }
  ObjectTable none;
  EXPECT_EQ(at(simple_font_encoding(none, Dict{}, FontProgramKind::Compact, cff(charset, format1, true), ""), 0x27),
            "quoteright");
}

TEST(Encoding, TrueTypePrograms) {
  using testing::cmap_format0;
  using testing::cmap_format4;
  using testing::SfntBuilder;
  // A symbolic font: (3, 0) maps U+F041 to glyph 1 ("bullet") and U+F042 to glyph 2, whose
  // name gives no text; code 0x43 maps directly to glyph 3 ("uni0416").
  SfntBuilder b;
  b.head(1000).maxp(4).post2({0, 135, 258, 259}, {"g2", "uni0416"});
  b.cmap({{3, 0, cmap_format4({{0xF041, 0xF042, static_cast<uint16_t>(1 - 0xF041)}, {0x43, 0x43, 3 - 0x43}})}});
  auto e = program_builtin_encoding(FontProgramKind::TrueType, b.build(), "");
  ASSERT_TRUE(e);
  EXPECT_EQ(at(*e, 0x41), "bullet");
  EXPECT_EQ(at(*e, 0x42), "B");  // g2 has no text: the WinAnsi name stays
  EXPECT_EQ(at(*e, 0x43), "uni0416");
  EXPECT_EQ(at(*e, 0x80), "Euro");

  // Only a Mac Roman subtable: the base is the Mac Roman table.
  SfntBuilder mac;
  mac.head(1000).maxp(2).cmap({{1, 0, cmap_format0({{0x41, 1}})}});
  auto m = program_builtin_encoding(FontProgramKind::TrueType, mac.build(), "");
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 0x80), "Adieresis");
  EXPECT_EQ(at(*m, 0), "NUL");

  // An unreadable program still gives WinAnsiEncoding.
  auto junk = program_builtin_encoding(FontProgramKind::TrueType, as_bytes(std::string_view("not a font")), "");
  ASSERT_TRUE(junk);
  EXPECT_EQ(at(*junk, 0x80), "Euro");
  EXPECT_EQ(at(*junk, 0x10), "(none)");
}

}  // namespace
}  // namespace tarvik
