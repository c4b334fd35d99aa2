#include "pdffont/pdffont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "content_lexer/content_lexer.h"
#include "lib/utf8.h"
#include "platform/platform.h"
#include "testing/sfnt_builder.h"

namespace tarvik {
namespace {

using testing::cmap_format4;
using testing::SfntBuilder;

// Names written /@N in fixtures become references to object N.
PDFObject with_refs(PDFObject o) {
  if (o.is_name() && o.name_bytes().size() > 1 && o.name_bytes()[0] == '@') {
    return PDFObject::reference(static_cast<uint32_t>(std::stoul(o.name_bytes().substr(1))));
  }
  if (o.is_array()) {
    for (PDFObject& item : o.array_items()) item = with_refs(std::move(item));
  } else if (o.is_dict()) {
    for (DictEntry& e : o.dict_entries()) e.value = with_refs(std::move(e.value));
  }
  return o;
}

// One object in PDF syntax (no references: see with_refs).
PDFObject pdf(std::string_view text) {
  ContentLexer lexer(text);
  auto token = lex_content_token(lexer, 0);
  EXPECT_TRUE(token.ok() && token->kind == ContentTokenKind::Operand) << text;
  return with_refs(operand_to_pdf_object(token->operand));
}

PDFObject stream(std::string_view dict, std::string_view data) {
  return PDFObject::stream(pdf(dict).dict_entries(), StreamData(Bytes(data.begin(), data.end())));
}

PDFObject stream(std::string_view dict, Bytes data) {
  return PDFObject::stream(pdf(dict).dict_entries(), StreamData(std::move(data)));
}

std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) append_utf8(s, c);
  return s;
}

Result<PdfFont> load(const PDFDocument& doc, std::string_view font) { return load_font(doc, pdf(font).dict_entries()); }

PdfFont must_load(const PDFDocument& doc, std::string_view font) {
  auto r = load(doc, font);
  EXPECT_TRUE(r.ok()) << font << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : PdfFont();
}

PdfFont must_load(std::string_view font) { return must_load(new_document(), font); }

// A shown code of a composite font, as the text-showing step sees it.
DecodedCode decode_first(const PdfFont& font, std::string_view bytes) {
  NextCode c = font_next_code(font, as_bytes(bytes), 0);
  return font_decode(font, c.code, c.length);
}

TEST(PdfFont, DefaultsAndNames) {
  PdfFont f = must_load("<< >>");
  EXPECT_EQ(f.subtype, "Type1");
  EXPECT_EQ(f.base_font, "");
  EXPECT_FALSE(f.is_composite);
  EXPECT_FALSE(f.is_type3);
  EXPECT_DOUBLE_EQ(f.ascent, 0.8);
  EXPECT_DOUBLE_EQ(f.descent, -0.2);
  EXPECT_DOUBLE_EQ(font_glyph_space_scale(f), 0.001);
  EXPECT_EQ(f.encoding[65], "A");  // StandardEncoding
  EXPECT_EQ(f.encoding[39], "quoteright");
  EXPECT_TRUE(std::isnan(f.widths[0]));
  EXPECT_FALSE(f.standard_name);
  EXPECT_EQ(f.substitute_metrics, standard_font_metrics("Helvetica"));

  PDFDocument doc = new_document();
  insert_object(doc, 1, pdf("/MyFont"));
  f = must_load(doc, "<< /Subtype /TrueType /Name /@1 >>");
  EXPECT_EQ(f.subtype, "TrueType");
  EXPECT_EQ(f.base_font, "MyFont");  // Name when BaseFont is missing
  f = must_load("<< /Subtype /Type3 /BaseFont /B /Name /N >>");
  EXPECT_TRUE(f.is_type3);
  EXPECT_EQ(f.base_font, "B");
  EXPECT_TRUE(must_load("<< /Subtype /Type0 /Encoding /Identity-H >>").is_composite);
  EXPECT_FALSE(must_load("<< /Subtype /type0 /BaseFont (x) >>").is_composite);
  EXPECT_EQ(must_load("<< /Subtype 5 /BaseFont (x) >>").subtype, "Type1");
}

TEST(PdfFont, DefaultFontIsBuiltOncePerSlot) {
  SharedFont slot;
  const SharedFont& f = default_font(slot);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->base_font, "Helvetica");
  EXPECT_EQ(f->standard_name, "Helvetica");
  EXPECT_EQ(f->standard_metrics, standard_font_metrics("Helvetica"));
  EXPECT_DOUBLE_EQ(f->ascent, 0.931);
  EXPECT_DOUBLE_EQ(f->descent, -0.225);
  EXPECT_DOUBLE_EQ(font_code_width(*f, 'A'), 667);
  const PdfFont* first = f.get();
  EXPECT_EQ(default_font(slot).get(), first);
  SharedFont other;
  EXPECT_NE(default_font(other).get(), first);
}

// Widths of simple fonts: Widths, MissingWidth, standard metrics through style aliases and
// subset tags, substitute Helvetica metrics.
TEST(PdfFont, SimpleFontWidths) {
  struct Case {
    const char* font;
    int code;
    double width;
  };
  const Case cases[] = {
      {"<< /FirstChar 65 /Widths [500 600 /x] /FontDescriptor << /MissingWidth 321 >> >>", 65, 500},
      {"<< /FirstChar 65 /Widths [500 600 /x] /FontDescriptor << /MissingWidth 321 >> >>", 66, 600},
      {"<< /FirstChar 65 /Widths [500 600 /x] /FontDescriptor << /MissingWidth 321 >> >>", 67, 321},  // not a number
      {"<< /FirstChar 65 /Widths [500 600 /x] /FontDescriptor << /MissingWidth 321 >> >>", 64, 321},
      // Widths without MissingWidth: 0, even for a standard font.
      {"<< /BaseFont /Helvetica /FirstChar 65 /Widths [500] >>", 66, 0},
      {"<< /BaseFont /Helvetica /FirstChar 65 /Widths [500] >>", 65, 500},
      // Codes before 0 and past 255 are dropped, the rest kept.
      {"<< /FirstChar -1 /Widths [900 901] >>", 0, 901},
      {"<< /FirstChar 255 /Widths [902 903] >>", 255, 902},
      {"<< /FirstChar 2.9 /Widths [904] >>", 2, 904},
      // No Widths: standard metrics by name, alias or subset-tagged alias.
      {"<< /BaseFont /Helvetica >>", 'A', 667},
      {"<< /BaseFont /Arial,Bold >>", 'A', 722},  // Helvetica-Bold
      {"<< /BaseFont /Arial,Bold >>", 'i', 278},
      {"<< /BaseFont /ABCDEF+Arial >>", 'i', 222},            // Helvetica
      {"<< /BaseFont /TimesNewRomanPS-BoldMT >>", 'A', 722},  // Times-Bold
      {"<< /BaseFont /CourierNew,Italic >>", 'W', 600},
      {"<< /BaseFont /Symbol >>", 'a', 631},         // alpha in the Symbol built-in table
      {"<< /BaseFont /ZapfDingbats >>", 0x21, 974},  // a1
      // A standard font's code without a glyph name: the width of space.
      {"<< /BaseFont /Times-Roman >>", 201, 250},
      {"<< /BaseFont /Helvetica >>", 201, 278},
      // A glyph the metrics lack: the missing width.
      {"<< /BaseFont /Helvetica /Encoding << /Differences [65 /nosuch] >> /FontDescriptor << /MissingWidth 77 >> >>",
       65, 77},
      // Neither Widths nor a standard name: Helvetica's widths through the encoding, the
      // missing width (0 here) for codes without a glyph name.
      {"<< /BaseFont /Foo >>", 'A', 667},
      {"<< /BaseFont /Foo /Encoding /WinAnsiEncoding >>", 0xC9, 667},  // Eacute
      {"<< /BaseFont /Foo >>", 201, 0},
      {"<< /BaseFont /Arial-Bold >>", 'A', 667},  // no alias: substitute Helvetica
  };
  for (const Case& c : cases) {
    PdfFont f = must_load(c.font);
    EXPECT_DOUBLE_EQ(font_code_width(f, c.code), c.width) << c.font << " code " << c.code;
    EXPECT_DOUBLE_EQ(font_code_width(f, c.code), c.width) << "cached: " << c.font;
  }
}

TEST(PdfFont, SimpleFontText) {
  struct Case {
    const char* font;
    int code;
    std::string text;
  };
  const std::string kFFFD = u8({0xFFFD});
  const Case cases[] = {
      {"<< >>", 65, "A"},
      {"<< >>", 39, u8({0x2019})},  // quoteright
      {"<< >>", 200, u8({0xA8})},   // dieresis
      {"<< >>", 201, ""},           // no glyph name, outside ASCII
      {"<< >>", 10, ""},
      {"<< /Encoding /WinAnsiEncoding >>", 0x80, u8({0x20AC})},
      {"<< /Encoding << /BaseEncoding /MacRomanEncoding /Differences [66 /f_i /foo] >> >>", 66, "fi"},
      // A name without text falls back to the ASCII character...
      {"<< /Encoding << /Differences [66 /f_i /foo] >> >>", 67, "C"},
      // ... except in Symbol and ZapfDingbats.
      {"<< /BaseFont /Symbol /Encoding << /Differences [66 /f_i /foo] >> >>", 67, ""},
      {"<< /BaseFont /Symbol >>", 65, u8({0x391})},  // Alpha
      {"<< /BaseFont /ABCDEF+Symbol >>", 97, u8({0x3B1})},
      {"<< /BaseFont /ZapfDingbats >>", 0x21, ""},  // a1: a dingbat, no character
  };
  for (const Case& c : cases) {
    PdfFont f = must_load(c.font);
    EXPECT_EQ(font_code_unicode(f, c.code, 0), c.text) << c.font << " code " << c.code;
    EXPECT_EQ(font_code_unicode(f, c.code, 0), c.text) << "cached: " << c.font;
  }
}

TEST(PdfFont, ToUnicodeWinsAndFailsTheLoad) {
  PDFDocument doc = new_document();
  insert_object(doc, 1, stream("<< >>", "1 beginbfchar <41> <0058> endbfchar 1 beginbfchar <42> <> endbfchar"));
  PdfFont f = must_load(doc, "<< /ToUnicode /@1 >>");
  EXPECT_EQ(font_code_unicode(f, 0x41, 0), "X");
  EXPECT_EQ(font_code_unicode(f, 0x42, 0), "B");  // an empty mapping falls through

  std::string ranges = "15 beginbfrange\n";
  for (uint32_t i = 0; i < 15; ++i) {  // 15 ranges of 70,001 codes
    char line[64];
    std::snprintf(line, sizeof line, "<%06X> <%06X> <0041>\n", i << 17, (i << 17) + 70000);
    ranges += line;
  }
  insert_object(doc, 2, stream("<< >>", ranges + "endbfrange"));
  auto r = load(doc, "<< /ToUnicode /@2 >>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This PDF has an unsupported character map.");
  // The name Identity-H is no map for a simple font, and other values are ignored.
  EXPECT_TRUE(must_load("<< /ToUnicode /Identity-H >>").identity_to_unicode);
  EXPECT_FALSE(must_load("<< /ToUnicode /Identity >>").identity_to_unicode);
  EXPECT_EQ(font_code_unicode(must_load("<< /ToUnicode /Identity-H >>"), 0x41, 0), "A");
}

TEST(PdfFont, CompositeEncodings) {
  struct Case {
    const char* encoding;
    const char* error;  // nullptr: loads
    bool vertical;
  };
  const Case cases[] = {
      {"/Identity-H", nullptr, false},
      {"/Identity-V", nullptr, true},
      {"/UniJIS-UCS2-H", "This PDF uses a character map that is not available.", false},
      {"/UniJIS-UCS2-V", "This PDF uses a character map that is not available.", true},
      {"/Bad.Name", "This PDF uses an unsupported character map.", false},
      {"<< /CMapName /Identity-H >>", "This PDF has a composite font without a character map.", false},
      {"5", "This PDF has a composite font without a character map.", false},
      {"null", "This PDF has a composite font without a character map.", false},
  };
  for (const Case& c : cases) {
    auto r = load(new_document(), std::string("<< /Subtype /Type0 /Encoding ") + c.encoding + " >>");
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.encoding;
      EXPECT_EQ(r.error(), c.error) << c.encoding;
    } else {
      ASSERT_TRUE(r.ok()) << c.encoding << ": " << r.error();
      EXPECT_EQ(r->vertical, c.vertical) << c.encoding;
      EXPECT_TRUE(r->identity_encoding);
      NextCode n = font_next_code(*r, as_bytes("\x12\x34\x56"), 0);
      EXPECT_EQ(n.code, 0x1234u);
      EXPECT_EQ(n.length, 2u);
      n = font_next_code(*r, as_bytes("\x12\x34\x56"), 2);  // a missing second byte counts as 0
      EXPECT_EQ(n.code, 0x5600u);
      EXPECT_EQ(n.length, 2u);
    }
  }

  // An embedded CMap: its writing mode decides vertical; its failures fail the load.
  PDFDocument doc = new_document();
  insert_object(doc, 1, stream("<< >>", "/WMode 1 def 1 begincodespacerange <00> <FF> endcodespacerange"));
  insert_object(doc, 2, stream("<< >>", "/Foo usecmap"));
  insert_object(doc, 3, stream("<< >>", "/Identity-H usecmap"));
  EXPECT_TRUE(must_load(doc, "<< /Subtype /Type0 /Encoding /@1 >>").vertical);
  auto r = load(doc, "<< /Subtype /Type0 /Encoding /@2 >>");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "This PDF uses a character map that is not available.");
  PdfFont used = must_load(doc, "<< /Subtype /Type0 /Encoding /@3 >>");
  EXPECT_FALSE(used.identity_encoding);
  ASSERT_TRUE(used.encoding_map);
  EXPECT_EQ(font_code_to_cid(used, 0x0102, 2), 0x0102u);
}

TEST(PdfFont, CodeSplittingAndCids) {
  PDFDocument doc = new_document();
  insert_object(doc, 1,
                stream("<< >>",
                       "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
                       "1 begincidrange <20> <7E> 1 endcidrange\n"
                       "1 begincidrange <8140> <817E> 633 endcidrange\n"
                       "1 begincidchar <8141> 5000 endcidchar\n"
                       "1 begincidchar <21> 7 endcidchar\n"
                       "1 beginbfchar <7F> <0041> endbfchar\n"));
  PdfFont f = must_load(doc, "<< /Subtype /Type0 /Encoding /@1 /DescendantFonts [<< /DW 900 /W [1 [111]] >>] >>");
  struct Case {
    const char* bytes;
    size_t pos;
    uint64_t code;
    size_t length;
    uint32_t cid;
  };
  const Case cases[] = {
      {"\x20", 0, 0x20, 1, 1},           {"\x21", 0, 0x21, 1, 7},  // a single CID wins over the range
      {"\x81\x40", 0, 0x8140, 2, 633},   {"\x81\x41", 0, 0x8141, 2, 5000},
      {"\x7F", 0, 0x7F, 1, 0x41},  // no CID entry: the first character of the map's text
      {"\x10", 0, 0x10, 1, 0},           {"\xA0\x41", 0, 0xA0, 1, 0},  // no range accepts: the smallest byte count (1)
      {"\x81", 0, 0x81, 1, 0},                                         // a lone lead byte
      {"xx\x81\x40", 2, 0x8140, 2, 633},
  };
  for (const Case& c : cases) {
    std::string_view bytes(c.bytes, std::strlen(c.bytes));
    NextCode n = font_next_code(f, as_bytes(bytes), c.pos);
    EXPECT_EQ(n.code, c.code) << c.code;
    EXPECT_EQ(n.length, c.length) << c.code;
    EXPECT_EQ(font_code_to_cid(f, n.code, n.length), c.cid) << c.code;
  }
  // A CID range of another byte count does not match.
  EXPECT_EQ(font_code_to_cid(f, 0x20, 2), 0u);
  // Widths by CID.
  EXPECT_DOUBLE_EQ(font_code_width(f, 1), 111);
  EXPECT_DOUBLE_EQ(font_code_width(f, 2), 900);

  // Codes of two-byte ranges only, none matching: two bytes, missing ones 0.
  insert_object(doc, 2, stream("<< >>", "1 begincodespacerange <8140> <9FFC> endcodespacerange"));
  PdfFont g = must_load(doc, "<< /Subtype /Type0 /Encoding /@2 >>");
  NextCode n = font_next_code(g, as_bytes("\x05"), 0);
  EXPECT_EQ(n.code, 0x0500u);
  EXPECT_EQ(n.length, 2u);
  // A simple font takes one byte.
  n = font_next_code(must_load("<< >>"), as_bytes("\x81\x40"), 0);
  EXPECT_EQ(n.code, 0x81u);
  EXPECT_EQ(n.length, 1u);
}

TEST(PdfFont, CompositeWidthTables) {
  struct Case {
    const char* w;
    const char* error;  // nullptr: loads
    std::vector<std::pair<uint32_t, double>> widths;
  };
  auto many = [](int n, int span) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += std::to_string(i * 100000) + std::string(" ").append(std::to_string(i * 100000 + span)) + " 1 ";
    return s;
  };
  const char* kUnsupported = "This PDF has an unsupported font width table.";
  std::string five = std::string("[").append(many(5, 70000)).append(" 900000 950000 2]");  // exactly 400,000
  std::string over = std::string("[").append(many(5, 70000)).append(" 900000 950001 2]");
  std::string reversed_too =
      std::string("[").append(many(1, 70000)).append(" 70000 0 3 ").append(many(5, 70000)).append("]");
  const Case cases[] = {
      {"[0 70000 500]", nullptr, {{0, 500}, {70000, 500}, {70001, 1000}}},
      {"[0 70001 500]", kUnsupported, {}},
      {"[0 [500 600]]", nullptr, {{0, 500}, {1, 600}, {2, 1000}}},
      {"[10 [1 /x] 20 22 5 30]", nullptr, {{10, 1}, {11, 0}, {19, 1000}, {20, 5}, {22, 5}, {23, 1000}, {30, 1000}}},
      {"[5 3 700]", nullptr, {{3, 1000}, {5, 1000}}},                           // reversed: nothing
      {"[0 3 1 2 5 9]", nullptr, {{0, 1}, {1, 1}, {2, 9}, {5, 9}, {6, 1000}}},  // later entries win
      {"[-1 [700] 4294967296 [800]]", nullptr, {{4294967295u, 800}, {0, 1000}}},
      {"[1.5 3.7 40]", nullptr, {{1, 40}, {2, 40}, {3, 40}, {4, 1000}}},  // 1.5, 2.5, 3.5
      {five.c_str(), nullptr, {{950000, 2}, {400000, 1}, {470000, 1}, {470001, 1000}}},
      {over.c_str(), kUnsupported, {}},
      // A reversed range does not pay for later ones.
      {reversed_too.c_str(), kUnsupported, {}},
  };
  for (const Case& c : cases) {
    auto r = load(new_document(),
                  std::string("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /W ") + c.w + " >>] >>");
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.w;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.w << ": " << r.error();
    for (const auto& [cid, width] : c.widths)
      EXPECT_DOUBLE_EQ(font_code_width(*r, cid), width) << c.w << " CID " << cid;
  }

  // DW: missing or null 1000, a number itself, anything else 0.
  const std::pair<const char*, double> dws[] = {{"", 1000}, {"/DW null", 1000}, {"/DW 750", 750}, {"/DW /x", 0}};
  for (const auto& [entry, width] : dws) {
    PdfFont f =
        must_load(std::string("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< ") + entry + " >>] >>");
    EXPECT_DOUBLE_EQ(font_code_width(f, 9), width) << entry;
  }
}

TEST(PdfFont, VerticalMetrics) {
  struct Case {
    const char* entries;
    const char* error;
    std::vector<std::tuple<uint32_t, double, double, double>> metrics;  // CID, vx, vy, w1y (width 1000)
  };
  const char* kUnsupported = "This PDF has an unsupported font width table.";
  const Case cases[] = {
      {"", nullptr, {{1, 500, 880, -1000}}},
      {"/DW2 [900 -900]", nullptr, {{1, 500, 900, -900}}},
      {"/DW2 [900]", nullptr, {{1, 500, 880, -1000}}},
      {"/W2 [3 [-1000 250 800 -900 260 810 -1]]",
       nullptr,
       {{3, 250, 800, -1000}, {4, 260, 810, -900}, {5, 500, 880, -1000}}},
      {"/W2 [3 [-1000 250]]", nullptr, {{3, 500, 880, -1000}}},
      {"/W2 [10 12 -500 100 700]", nullptr, {{10, 100, 700, -500}, {12, 100, 700, -500}, {13, 500, 880, -1000}}},
      {"/W2 [10 12 -500]", nullptr, {{11, 0, 0, -500}}},  // missing numbers are 0
      {"/W2 [0 70001 -1 0 0]", kUnsupported, {}},
      // W2 has a budget of its own: W's ranges do not use it up.
      {"/W [0 70000 1 100000 170000 1 200000 270000 1 300000 370000 1 400000 470000 1] "
       "/W2 [0 70000 -1 5 6 500000 570000 -1 5 6 600000 670000 -1 5 6 700000 770000 -1 5 6]",
       nullptr,
       {{0, 5, 6, -1}}},
  };
  for (const Case& c : cases) {
    auto r = load(new_document(), std::string("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< ") +
                                      c.entries + " >>] >>");
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.entries;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.entries << ": " << r.error();
    for (const auto& [cid, vx, vy, w1y] : c.metrics) {
      VerticalMetrics m = font_vertical_metrics(*r, cid, 1000);
      EXPECT_DOUBLE_EQ(m.vx, vx) << c.entries << " CID " << cid;
      EXPECT_DOUBLE_EQ(m.vy, vy) << c.entries << " CID " << cid;
      EXPECT_DOUBLE_EQ(m.w1y, w1y) << c.entries << " CID " << cid;
    }
  }
  // Decoding a vertical font carries the metrics; a horizontal one does not.
  PdfFont v = must_load("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /W [7 [600]] >>] >>");
  DecodedCode d = decode_first(v, std::string_view("\x00\x07", 2));
  ASSERT_TRUE(d.vertical);
  EXPECT_DOUBLE_EQ(d.vertical->vx, 300);
  EXPECT_FALSE(
      decode_first(must_load("<< /Subtype /Type0 /Encoding /Identity-H >>"), std::string_view("\x00\x07", 2)).vertical);
}

// Text of composite codes: identity ToUnicode, the map, the program's character map
// through CIDToGIDMap, and for program-less Identity fonts the CID + 29 and Macintosh
// glyph-name orderings; codes that map to nothing get no text and no width.
TEST(PdfFont, CompositeText) {
  PDFDocument doc = new_document();
  insert_object(doc, 1, stream("<< >>", "1 beginbfchar <0005> <0058> endbfchar 1 beginbfchar <0006> <FFFD> endbfchar"));
  insert_object(doc, 2,
                stream("<< >>",
                       "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                       "1 begincidrange <0100> <01FF> 0 endcidrange"));
  struct Case {
    const char* font;
    const char* bytes;  // two bytes
    uint32_t cid;
    std::optional<std::string> text;
    double width;
  };
  const char* kIdentity = "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /DW 500 >>] >>";
  const Case cases[] = {
      {kIdentity, "\x00\x24", 36, "A", 500},  // 36 + 29
      {kIdentity, "\x00\x03", 3, " ", 500},
      {kIdentity, "\x00\x61", 97, "~", 500},
      {kIdentity, "\x00\x62", 98, u8({0xC4}), 500},    // Adieresis, Macintosh name 98
      {kIdentity, "\x01\x01", 257, u8({0x111}), 500},  // dcroat
      {kIdentity, "\x01\x02", 258, "", 500},
      {kIdentity, "\x00\x02", 2, "", 500},
      {kIdentity, "\x00\x00", 0, "", 500},  // identity: never unmapped
      {"<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode /Identity-H >>", "\x4E\x2D", 0x4E2D, u8({0x4E2D}), 1000},
      {"<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode /Identity-H >>", "\xD8\x00", 0xD800, "", 1000},
      {"<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode /@1 >>", "\x00\x05", 5, "X", 1000},
      // A non-identity font: code 5 has no CID, but text; code 7 neither (no text, width
      // 0); U+FFFD counts as no text.
      {"<< /Subtype /Type0 /Encoding /@2 /ToUnicode /@1 /DescendantFonts [<< /DW 500 >>] >>", "\x00\x05", 0, "X", 500},
      {"<< /Subtype /Type0 /Encoding /@2 /ToUnicode /@1 /DescendantFonts [<< /DW 500 >>] >>", "\x00\x07", 0,
       std::nullopt, 0},
      {"<< /Subtype /Type0 /Encoding /@2 /ToUnicode /@1 /DescendantFonts [<< /DW 500 >>] >>", "\x00\x06", 0,
       std::nullopt, 0},
      {"<< /Subtype /Type0 /Encoding /@2 /ToUnicode /@1 /DescendantFonts [<< /DW 500 >>] >>", "\x00\x00", 0, "", 500},
      // CID + 29 only for Identity fonts.
      {"<< /Subtype /Type0 /Encoding /@2 /DescendantFonts [<< /DW 500 >>] >>", "\x01\x24", 36, "", 500},
  };
  for (const Case& c : cases) {
    PdfFont f = must_load(doc, c.font);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reads the cache
      DecodedCode d = decode_first(f, std::string_view(c.bytes, 2));
      EXPECT_EQ(d.cid, c.cid) << c.font;
      EXPECT_EQ(d.text, c.text) << c.font << " CID " << c.cid;
      EXPECT_DOUBLE_EQ(d.width, c.width) << c.font << " CID " << c.cid;
    }
  }
}

Bytes program_with_cmap(uint16_t platform, uint16_t encoding,
                        std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> segs) {
  SfntBuilder b;
  b.head(2048).maxp(4).metrics(4, {500, 1229, 2048, 1000});
  b.cmap({{platform, encoding, cmap_format4(std::move(segs))}});
  b.post2({0, 258, 259, 3}, {"Alpha", "nosuchglyph"});
  return b.build();
}

uint16_t delta(uint32_t code, uint32_t glyph) { return static_cast<uint16_t>(glyph - code); }

TEST(PdfFont, TrueTypeProgramWidthsAndEncoding) {
  PDFDocument doc = new_document();
  // A symbolic (3, 0) program: F041 -> glyph 1, F042 -> 2, F043 -> 3.
  insert_object(doc, 1, stream("<< >>", program_with_cmap(3, 0, {{0xF041, 0xF043, delta(0xF041, 1)}})));
  insert_object(doc, 2, pdf("<< /FontFile2 /@1 /Ascent 905 /Descent -212 /Flags 4 >>"));
  PdfFont f = must_load(doc, "<< /Subtype /TrueType /BaseFont /ABCDEF+Foo /FontDescriptor /@2 >>");
  EXPECT_EQ(f.program_kind, FontProgramKind::TrueType);
  ASSERT_TRUE(read_truetype(f));
  EXPECT_EQ(read_truetype(f), read_truetype(f));
  EXPECT_EQ(f.flags, 4);
  EXPECT_DOUBLE_EQ(f.ascent, 0.905);
  EXPECT_DOUBLE_EQ(f.descent, -0.212);
  // The built-in encoding takes the post names that have text.
  EXPECT_EQ(f.encoding[0x41], "Alpha");
  EXPECT_EQ(f.encoding[0x42], "B");  // nosuchglyph has no text: WinAnsi's name stays
  EXPECT_EQ(font_code_unicode(f, 0x41, 0), u8({0x391}));
  EXPECT_DOUBLE_EQ(font_code_width(f, 0x41), 1229 * 1000.0 / 2048);
  EXPECT_DOUBLE_EQ(font_code_width(f, 0x43), 1000 * 1000.0 / 2048);
  // No glyph for 0x44: Helvetica's D (substitute metrics).
  EXPECT_DOUBLE_EQ(font_code_width(f, 0x44), 722);

  // A Unicode (3, 1) program: the code's text finds the glyph; Encoding gives a base, so
  // the post names play no part.
  insert_object(doc, 3, stream("<< >>", program_with_cmap(3, 1, {{0x20AC, 0x20AC, delta(0x20AC, 2)}})));
  insert_object(doc, 4, pdf("<< /FontFile2 /@3 >>"));
  PdfFont g = must_load(doc, "<< /Subtype /TrueType /Encoding /WinAnsiEncoding /FontDescriptor /@4 >>");
  EXPECT_DOUBLE_EQ(font_code_width(g, 0x80), 1000);  // Euro -> U+20AC -> glyph 2 (2048 units)
  EXPECT_EQ(g.encoding[0x41], "A");

  // A Widths array wins over the program.
  PdfFont h = must_load(doc, "<< /Subtype /TrueType /FirstChar 65 /Widths [10] /FontDescriptor /@2 >>");
  EXPECT_DOUBLE_EQ(font_code_width(h, 0x41), 10);
  EXPECT_DOUBLE_EQ(font_code_width(h, 0x42), 0);

  // A program that is not an sfnt contributes nothing.
  insert_object(doc, 5, stream("<< >>", "not a font program"));
  insert_object(doc, 6, pdf("<< /FontFile3 /@5 /FontFile /@1 >>"));
  PdfFont k = must_load(doc, "<< /Subtype /Type1 /FontDescriptor /@6 >>");
  EXPECT_EQ(k.program_kind, FontProgramKind::Compact);
  EXPECT_EQ(read_truetype(k), nullptr);
  EXPECT_DOUBLE_EQ(font_code_width(k, 'A'), 667);
}

TEST(PdfFont, CompositeProgramReverseMap) {
  PDFDocument doc = new_document();
  // U+0041 and U+0391 both reach glyph 1 (the smaller code point wins), U+0042 glyph 2.
  insert_object(
      doc, 1,
      stream("<< >>", program_with_cmap(3, 1, {{0x41, 0x42, delta(0x41, 1)}, {0x391, 0x391, delta(0x391, 1)}})));
  insert_object(doc, 2, stream("<< >>", Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}));  // CID 1 -> 1, CID 5 -> 2
  insert_object(doc, 3, pdf("<< /Subtype /CIDFontType2 /FontDescriptor << /FontFile2 /@1 >> /CIDToGIDMap /@2 >>"));
  insert_object(doc, 4,
                pdf("<< /Subtype /CIDFontType2 /FontDescriptor << /FontFile2 /@1 >> /CIDToGIDMap /Identity >>"));
  PdfFont f = must_load(doc, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [/@3] >>");
  EXPECT_EQ(font_code_unicode(f, 1, 1), "A");
  EXPECT_EQ(font_code_unicode(f, 5, 5), "B");
  EXPECT_EQ(font_code_unicode(f, 2, 2), "");
  EXPECT_EQ(font_code_unicode(f, 36, 36), "");  // past the map: glyph 0; a program means no CID + 29
  PdfFont g = must_load(doc, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts /@4 >>");
  EXPECT_FALSE(g.cid_to_gid_map);
  EXPECT_EQ(font_code_unicode(g, 2, 2), "B");
}

// ToUnicode, Encoding CMaps, programs and CIDToGIDMap go through their filters; data that
// cannot be decoded counts as empty.
TEST(PdfFont, StreamsAreDecoded) {
  auto flate = [](std::string_view text) { return platform::deflate_zlib_stream(as_bytes(text), 6); };
  PDFDocument doc = new_document();
  insert_object(doc, 1, stream("<< /Filter /FlateDecode >>", flate("1 beginbfchar <41> <0058> endbfchar")));
  insert_object(doc, 2, stream("<< /Filter /FlateDecode >>", "not deflate data"));
  Bytes program = program_with_cmap(3, 1, {{0x41, 0x42, delta(0x41, 1)}});
  insert_object(doc, 3, stream("<< /Filter [/AHx /Fl] >>", [&] {
                  Bytes packed = platform::deflate_zlib_stream(program, 6);
                  std::string hex;
                  for (uint8_t b : packed) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02X", b);
                    hex += two;
                  }
                  return hex + ">";
                }()));
  insert_object(doc, 4, stream("<< /Filter /AHx >>", "0000 0002>"));  // CID 1 -> glyph 2
  insert_object(doc, 5, stream("<< /Filter /FlateDecode >>", flate("/WMode 1 def")));

  PdfFont f = must_load(doc, "<< /ToUnicode /@1 >>");
  EXPECT_EQ(font_code_unicode(f, 0x41, 0), "X");
  PdfFont broken = must_load(doc, "<< /ToUnicode /@2 >>");
  ASSERT_TRUE(broken.to_unicode);  // an empty map
  EXPECT_EQ(font_code_unicode(broken, 0x41, 0), "A");

  PdfFont t = must_load(doc, "<< /Subtype /TrueType /FontDescriptor << /FontFile2 /@3 >> >>");
  ASSERT_TRUE(t.program);
  EXPECT_EQ(*t.program, program);
  EXPECT_DOUBLE_EQ(font_code_width(t, 0x41), 1229 * 1000.0 / 2048);

  PdfFont c = must_load(doc,
                        "<< /Subtype /Type0 /Encoding /@5 /DescendantFonts [<< /CIDToGIDMap /@4 "
                        "/FontDescriptor << /FontFile2 /@3 >> >>] >>");
  EXPECT_TRUE(c.vertical);
  EXPECT_EQ(font_code_unicode(c, 0, 1), "B");
  PdfFont undecodable = must_load(doc, "<< /Subtype /TrueType /FontDescriptor << /FontFile2 /@2 >> >>");
  EXPECT_EQ(undecodable.program_kind, FontProgramKind::TrueType);
  ASSERT_TRUE(undecodable.program);
  EXPECT_TRUE(undecodable.program->empty());
}

TEST(PdfFont, DecodedCodeCacheIsBounded) {
  PdfFont f = must_load("<< /Subtype /Type0 /Encoding /Identity-H >>");
  for (uint64_t code = 0; code < 70000; ++code) font_decode(f, code, 2);
  EXPECT_EQ(f.cache.decoded.size(), kDecodedCodeCacheLimit + 1);
  // Codes outside the cache still decode.
  EXPECT_EQ(font_decode(f, 69999, 2).cid, 69999u);
  EXPECT_EQ(f.cache.decoded.size(), kDecodedCodeCacheLimit + 1);
}

TEST(PdfFont, FontWideMetrics) {
  struct Case {
    const char* font;
    double ascent, descent;
  };
  const Case cases[] = {
      {"<< /FontDescriptor << /Ascent 1200 /Descent 250 >> >>", 1.2, -0.25},
      {"<< /FontDescriptor << /Ascent 300 /Descent -300 >> >>", 0.8, -0.3},
      {"<< /FontDescriptor << /Ascent 1501 /Descent -701 >> >>", 0.8, -0.2},
      {"<< /FontDescriptor << /Ascent 400 /Descent -50 >> >>", 0.4, -0.05},
      // A small descent is taken when the box's bottom agrees and the ascent was.
      {"<< /FontDescriptor << /Ascent 800 /Descent -20 /FontBBox [0 -22 1000 900] >> >>", 0.8, -0.02},
      {"<< /FontDescriptor << /Ascent 800 /Descent 20 /FontBBox [0 -16 1000 900] >> >>", 0.8, -0.02},
      {"<< /FontDescriptor << /Ascent 800 /Descent -20 /FontBBox [0 -30 1000 900] >> >>", 0.8, -0.2},
      {"<< /FontDescriptor << /Ascent 300 /Descent -20 /FontBBox [0 -20 1000 900] >> >>", 0.8, -0.2},
      {"<< /FontDescriptor << /Ascent 800 /FontBBox [0 0 1000 900] >> >>", 0.8, -0.2},
      // Without a descriptor, the standard metrics: the larger of Ascender and box top.
      {"<< /BaseFont /Helvetica >>", 0.931, -0.225},
      {"<< /BaseFont /Arial,Bold >>", 0.962, -0.228},
      {"<< /BaseFont /Symbol >>", 1.010, -0.293},
      // A descriptor wins over the standard metrics, even an empty one.
      {"<< /BaseFont /Helvetica /FontDescriptor << >> >>", 0.8, -0.2},
      {"<< /BaseFont /Foo >>", 0.8, -0.2},
      // Composite fonts use the descendant's descriptor.
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /FontDescriptor << /Ascent 1000 /Descent -300 >> "
       ">>] "
       "/FontDescriptor << /Ascent 500 >> >>",
       1.0, -0.3},
      {"<< /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H >>", 0.8, -0.2},
      // Type 3: the box through the matrix.
      {"<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 -20 100 80] >>", 0.8, -0.2},
      {"<< /Subtype /Type3 /FontMatrix [1 0 0 -1 0 0] /FontBBox [0 -20 100 80] >>", 20, -80},
      {"<< /Subtype /Type3 /FontBBox [0 -300 100 900] >>", 0.9, -0.3},
      {"<< /Subtype /Type3 /FontBBox [0 50 100 50] >>", 0.8, -0.2},
      {"<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0] /FontBBox [0 -20 100 80 0] >>", 0.8, -0.2},
  };
  for (const Case& c : cases) {
    PdfFont f = must_load(c.font);
    EXPECT_NEAR(f.ascent, c.ascent, 1e-12) << c.font;
    EXPECT_NEAR(f.descent, c.descent, 1e-12) << c.font;
  }
}

TEST(PdfFont, Type3Scale) {
  PdfFont f = must_load("<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 0 /Widths [50] >>");
  EXPECT_DOUBLE_EQ(font_glyph_space_scale(f), 0.01);
  EXPECT_DOUBLE_EQ(font_code_width(f, 0), 50);
  EXPECT_DOUBLE_EQ(font_code_width(f, 0) * font_glyph_space_scale(f), 0.5);
  // Matrices of other lengths are ignored; non-numbers count as 0.
  EXPECT_DOUBLE_EQ(font_glyph_space_scale(must_load("<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0] >>")), 0.001);
  EXPECT_DOUBLE_EQ(font_glyph_space_scale(must_load("<< /Subtype /Type3 /FontMatrix [/a 0 0 0.01 0 0] >>")), 0);
  // Only Type 3 fonts use the matrix.
  EXPECT_DOUBLE_EQ(font_glyph_space_scale(must_load("<< /Subtype /Type1 /FontMatrix [0.01 0 0 0.01 0 0] >>")), 0.001);
}

TEST(PdfFont, CharacterCollection) {
  struct Case {
    const char* info;
    std::optional<std::string> collection;
  };
  const Case cases[] = {
      {"<< /Ordering (Japan1) >>", "Japan1"},     {"<< /Ordering /GB1 >>", "GB1"},
      {"<< /Ordering <FEFF004B0052> >>", "KR"},   {"<< /Ordering (Identity) >>", std::nullopt},
      {"<< /Ordering (japan1) >>", std::nullopt},
  };
  for (const Case& c : cases) {
    PdfFont f = must_load(std::string("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo ") +
                          c.info + " >>] >>");
    EXPECT_EQ(f.character_collection, c.collection) << c.info;
  }
}

}  // namespace
}  // namespace tarvik
