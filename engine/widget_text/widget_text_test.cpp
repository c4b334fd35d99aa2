/*
 * Runs the widget appearance writer and the field-font helpers on small in-memory documents and
 * compares the bytes they produce with exact content streams, dictionary text and glyph maps. The
 * drawing tests go through write(), which builds a three-object document, has the appearance
 * drawn, then follows AP and N in the widget to collect the stream. Tests that draw or embed a
 * face share one cached set of font programs and are skipped when it is incomplete. Parsing,
 * number, face-choice, cmap and glyph-registration tests need no installed fonts. The expected
 * strings depend on spacing and operator order, so a harmless-looking change in output format
 * breaks many of them.
 */
#include "widget_text/widget_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/objects.h"
#include "testing/sfnt_builder.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::put16;
using testing::put32;

constexpr const char* kFontDir = "/usr/share/fonts/truetype/liberation2";

// The twelve Liberation programs, when installed.
const AssetMap* liberation_assets() {
  // The lambda runs once per process, so the font files are read a single time and the returned
  // pointer stays valid for every test.
  static AssetMap assets = [] {
    AssetMap m;
    for (std::string_view f : kStandardFontFiles) {
      std::string path = std::string(kFontDir) + "/" + std::string(f);
      // A file that is not installed is left out rather than reported; the count at the end then
      // falls short of twelve and callers get null.
      if (std::filesystem::exists(path)) m[standard_font_asset_name(f)] = testing::read_file_bytes(path);
    }
    return m;
  }();
  return assets.size() == 12 ? &assets : nullptr;
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body, ahead of anything that reads the assets. The closing static_assert takes the semicolon
// written after the macro.
#define NEED_FONTS()                                                       \
  if (!liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is absent"; \
  static_assert(true)

// Result of one drawing. The content and dict strings stay empty when no normal appearance stream
// was found, so a test can tell a removed appearance from a drawn one. The document is kept for
// tests that look at the widget or the form afterwards.
struct Written {
  std::string content;
  std::string dict;
  WidgetTextOutcome outcome;
  PDFDocument doc;
};

// Object 3 is the widget; its appearance is written for `value` in a w x h box.
Written write(const std::string& widget, std::string_view value, double w = 100, double h = 20,
              const std::string& acroform = "<< /DA (/Helv 0 Tf 0 g) >>") {
  // The widget is passed as a reference to object 3 and object 3 is also the target, so the AP
  // entry lands in the widget itself. Object 2 is the form dictionary. Each call starts with an
  // empty font list, so nothing embedded for one document is reused in another.
  Written out;
  out.doc = testing::document_from({{1, "<< /Type /Catalog /AcroForm 2 0 R >>"}, {2, acroform}, {3, widget}});
  WidgetTextContext ctx{{}, liberation_assets(), "fillForm", false};
  auto r = write_widget_text(out.doc, PDFObject::reference(3), 3, value, w, h, ctx);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : testing::describe_error(r.error()));
  // The failure is already recorded by the expectation above; returning here keeps value() from
  // being called on an error.
  if (!r.ok()) return out;
  out.outcome = r.value();
  const PDFObject& ap = dict_get(out.doc.objects, *out.doc.get(3)->entries(), "AP");
  if (ap.entries()) {
    const PDFObject& n = dict_get(out.doc.objects, *ap.entries(), "N");
    if (n.is_stream()) {
      ByteView b = n.stream_value().data.bytes();
      out.content.assign(b.begin(), b.end());
      out.dict = testing::object_text(PDFObject::dictionary(n.stream_value().dict));
    }
  }
  return out;
}

TEST(WidgetText, EmptyValueHasNoTextBlockButEmbedsTheFont) {
  NEED_FONTS();
  Written w = write("<< /Type /Annot /Subtype /Widget /FT /Tx /DA (/Helv 0 Tf 0 g) >>", "");
  // The clip is the box less one point on each side: 100 x 20 becomes 98 x 18 at 1 1. The two
  // spaces before Q are where the text operators would go, and they are part of the exact match.
  EXPECT_EQ(w.content, "/Tx BMC q 1 1 98 18 re W n  Q EMC");
  EXPECT_NE(w.dict.find("/BBox [0 0 100 20]"), std::string::npos) << w.dict;
  EXPECT_NE(w.dict.find("/Resources <</Font <</F0 "), std::string::npos) << w.dict;
}

TEST(WidgetText, AutomaticSizeBaselineAndOperators) {
  NEED_FONTS();
  Written w = write("<< /FT /Tx /DA (/Helv 0 Tf 0 g) >>", "Hi");
  // Size 0 in the DA asks for automatic sizing, which gives 12 here. The baseline 6.64 lies 3.36
  // points below the middle of the 20-point box, or 0.28 of the font size; the text starts at x 2.
  EXPECT_NE(w.content.find("BT /F0 12 Tf 0 g 1 0 0 1 2 6.64 Tm <"), std::string::npos) << w.content;
  EXPECT_NE(w.content.find("> Tj ET Q EMC"), std::string::npos) << w.content;
}

TEST(WidgetText, DefaultAppearanceParsing) {
  struct Case {
    const char* da;
    const char* font;  // "" for none
    double size;
    const char* colour;
  } cases[] = {
      {"0 0 1 rg /Helv 12 Tf", "Helv", 12, "0 0 1 rg"},
      {"/Helv 12 Tf", "Helv", 12, "0 g"},
      {"-1 0 0 rg /Helv 12 Tf", "Helv", 12, "-1 0 0 rg"},
      {"/Helv 12Tf", "", 0, "0 g"},
      {"/Helv -12 Tf", "Helv", 0, "0 g"},
      {"/Helv 1.2.3 Tf", "Helv", 0, "0 g"},
      {"/ /F1 9 Tf 0.5 g", "F1", 9, "0.5 g"},
      {"/a/b 7 Tf 1 0 rg 0.2 g", "a/b", 7, "0.2 g"},
      {"/Cour 10 Tf 0 0 0 1 k", "Cour", 10, "0 0 0 1 k"},
      {"g /X 3 Tf", "X", 3, "0 g"},
  };
  // A number glued to its operator (12Tf) is no font setting, so the font stays unset. A negative
  // or malformed size keeps the name but falls back to 0, automatic. A lone slash is passed over
  // for the next name, and a colour operator with too few operands is ignored: "1 0 rg 0.2 g"
  // yields "0.2 g".
  for (const Case& c : cases) {
    DefaultAppearance da = parse_default_appearance(c.da);
    EXPECT_EQ(da.font.value_or(""), c.font) << c.da;
    EXPECT_EQ(da.size, c.size) << c.da;
    EXPECT_EQ(da.colour, c.colour) << c.da;
  }
  // Two trailing spaces: one stood before the font name, the other remains in place of the removed
  // font part.
  EXPECT_EQ(parse_default_appearance("0 g /Helv 12 Tf").rest, "0 g  ");
}

// Four million bytes with no white space and no Tf. A scan that ran to the end from each slash
// would take about 4e12 steps, so a quadratic parser shows up as a test that does not finish in
// reasonable time; no time limit is asserted.
TEST(WidgetText, DefaultAppearanceScanIsLinearOnSlashRuns) {
  std::string da;
  for (int i = 0; i < 2'000'000; ++i) da += "/a";
  DefaultAppearance out = parse_default_appearance(da);
  EXPECT_FALSE(out.font.has_value());
  EXPECT_EQ(out.colour, "0 g");
}

TEST(WidgetText, StreamNumbers) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{6.64, "6.64"},
               {10, "10"},
               {2.0004, "2"},
               {0.0625, "0.062"},
               {-3.5, "-3.5"},
               {1e-9, "0"},
               {2.5e21, "2500000000000000000000"}};
  // 0.0625 is exact in binary and so a true tie between 0.062 and 0.063, and the even digit wins.
  // 1e-9 must come out as a plain 0, and 2.5e21 must be written out in full because PDF numbers
  // have no exponent form.
  for (const Case& c : cases) EXPECT_EQ(format_stream_number(c.v), c.text) << c.v;
}

TEST(WidgetText, BordersBackgroundsAndRotation) {
  NEED_FONTS();
  // The background is painted first, then the border, then the clipped text. A stroke is centred
  // on its path, so the rectangle is inset by half the line width: W 2 gives 1 1 98 18, and the
  // default width of 1 in the next case gives 0.5 0.5 99 19.
  Written dashed = write("<< /FT /Tx /MK << /BC [1 0 0] /BG [0.5] >> /BS << /W 2 /S /D >> >>", "");
  EXPECT_EQ(dashed.content,
            "q 0.5 g 0 0 100 20 re f Q q 1 0 0 RG 2 w [3] 0 d 1 1 98 18 re S Q /Tx BMC q 1 1 98 18 re W n  Q EMC");
  // The style name has to be D; /Dashed is not recognised and draws a solid line with no dash
  // operator.
  Written named = write("<< /FT /Tx /MK << /BC [0] >> /BS << /S /Dashed >> >>", "");
  EXPECT_EQ(named.content, "q 0 G 1 w 0.5 0.5 99 19 re S Q /Tx BMC q 1 1 98 18 re W n  Q EMC");
  // With no BS, the third number of Border is the width, and zero suppresses the stroke even
  // though a border colour is set.
  Written none = write("<< /FT /Tx /MK << /BC [0] >> /Border [0 0 0] >>", "");
  EXPECT_EQ(none.content, "/Tx BMC q 1 1 98 18 re W n  Q EMC");
  Written under = write("<< /FT /Tx /MK << /BC [0 0 0 1] >> /BS << /S /U >> >>", "");
  EXPECT_EQ(under.content, "q 0 0 0 1 K 1 w 0 0.5 m 100 0.5 l S Q /Tx BMC q 1 1 98 18 re W n  Q EMC");
  // R is brought into one turn: 450 acts as 90, -90 as 270, and 90.7 as 90. The translation brings
  // the turned box back to the origin: for 90, a point x y goes to 100 - y, x, so a 20 x 100
  // drawing fills 100 x 20.
  for (auto [r, matrix] :
       {std::pair{"450", "/Matrix [0 1 -1 0 100 0]"}, std::pair{"-90", "/Matrix [0 -1 1 0 0 20]"},
        std::pair{"90.7", "/Matrix [0 1 -1 0 100 0]"}, std::pair{"180", "/Matrix [-1 0 0 -1 100 20]"}}) {
    Written w = write(std::string("<< /FT /Tx /MK << /R ") + r + " >> >>", "");
    EXPECT_NE(w.dict.find(matrix), std::string::npos) << r << " " << w.dict;
  }
  // At a quarter turn the drawing happens in swapped dimensions, 20 x 100, so the clip is 18 x 98.
  Written rotated = write("<< /FT /Tx /MK << /R 90 >> >>", "");
  EXPECT_EQ(rotated.content, "/Tx BMC q 1 1 18 98 re W n  Q EMC");
}

TEST(WidgetText, CombPasswordAndMultiline) {
  NEED_FONTS();
  // Ff 16777216 is the comb flag, bit 25. Three cells over 90 points are 30 wide, which puts
  // dividers at 30 and 60, between cells and not at the outer edges.
  Written comb = write("<< /FT /Tx /Ff 16777216 /MaxLen 3 /MK << /BC [0] >> >>", "", 90, 20);
  EXPECT_NE(comb.content.find("q 0 G 1 w 30 0 m 30 20 l 60 0 m 60 20 l S Q "), std::string::npos) << comb.content;
  Written one = write("<< /FT /Tx /Ff 16777216 /MaxLen 1 /MK << /BC [0] >> >>", "", 90, 20);
  // One cell has no inner edge. The border is drawn with re, so any m operator would have to come
  // from a divider.
  EXPECT_EQ(one.content.find(" m "), std::string::npos) << one.content;
  Written cells = write("<< /FT /Tx /Ff 16777216 /MaxLen 4 /DA (/Cour 10 Tf 0 g) >>", "WWWW", 80, 20);
  // Courier advances are 0.6 em: centres 10, 30, 50, 70 less 3.
  EXPECT_NE(cells.content.find("1 0 0 1 7 "), std::string::npos) << cells.content;
  EXPECT_NE(cells.content.find("1 0 0 1 67 "), std::string::npos) << cells.content;
  // A huge MaxLen must not produce work or output for each cell. Getting a stream back at all is
  // the check; its content is not pinned down.
  Written huge = write("<< /FT /Tx /Ff 16777216 /MaxLen 1000000000000 /MK << /BC [0] >> >>", "ab", 90, 20);
  EXPECT_FALSE(huge.content.empty());

  // Ff 8192 is the password flag: each character is drawn as an asterisk, so the stream equals
  // that of a plain field holding "***".
  Written pw = write("<< /FT /Tx /Ff 8192 /DA (/Cour 10 Tf 0 g) >>", "abc");
  Written stars = write("<< /FT /Tx /DA (/Cour 10 Tf 0 g) >>", "***");
  EXPECT_EQ(pw.content, stars.content);

  // Ff 4096 is the multiline flag. CR LF counts as one break, so the text has four lines, 11.5
  // points apart: 38.5, 27, 15.5 and 4. The blank third line keeps its place but emits no text.
  Written lines = write("<< /FT /Tx /Ff 4096 /DA (/Helv 10 Tf 0 g) >>", "a\r\nb\n\nc", 100, 50);
  for (const char* y : {" 38.5 Tm", " 27 Tm", " 4 Tm"}) EXPECT_NE(lines.content.find(y), std::string::npos) << y;
  EXPECT_EQ(lines.content.find(" 15.5 Tm"), std::string::npos) << "the empty line shows nothing";

  // Without the multiline flag, a line break together with the spaces around it collapses to a
  // single space.
  Written single = write("<< /FT /Tx /DA (/Helv 10 Tf 0 g) >>", "a \n b");
  Written spaced = write("<< /FT /Tx /DA (/Helv 10 Tf 0 g) >>", "a b");
  EXPECT_EQ(single.content, spaced.content);
}

TEST(WidgetText, ALineTallerThanItsBoxComesDownToTheSizeThatFits) {
  NEED_FONTS();
  // The size chosen (from DA or automatic) stays unless its line would overrun the box: the
  // line then fills the box inside the padding, or the whole box when that leaves less than
  // four points. Helvetica's line runs 0.487 em below its single-line baseline (the larger
  // half), Times-Roman's 0.497 em; a first wrapped line needs 1.157 em under h - 2.
  struct Case {
    const char* what;
    const char* widget;
    double h;
    const char* size;
    const char* clip;
  } cases[] = {
      {"DA size that fits", "<< /FT /Tx /DA (/Helv 11 Tf 0 g) >>", 20, "11", "q 1 1 98 18 re W n"},
      {"automatic size that fits", "<< /FT /Tx /DA (/Helv 0 Tf 0 g) >>", 20, "12", "q 1 1 98 18 re W n"},
      {"DA size too tall", "<< /FT /Tx /DA (/Helv 11 Tf 0 g) >>", 7.75, "5.903", "q 1 1 98 5.75 re W n"},
      {"Times-Roman", "<< /FT /Tx /DA (/TiRo 11 Tf 0 g) >>", 7.75, "5.785", "q 1 1 98 5.75 re W n"},
      {"a box under four points of room", "<< /FT /Tx /DA (/Helv 11 Tf 0 g) >>", 3.85, "3.953",
       "q 0 0 100 3.85 re W n"},
      {"automatic size there", "<< /FT /Tx /DA (/Helv 0 Tf 0 g) >>", 3.85, "3.953", "q 0 0 100 3.85 re W n"},
      {"combo box", "<< /FT /Ch /Ff 131072 /DA (/Helv 11 Tf 0 g) >>", 7.75, "5.903", "q 1 1 98 5.75 re W n"},
      {"multiline", "<< /FT /Tx /Ff 4096 /DA (/Helv 11 Tf 0 g) >>", 8.45, "4.71", "q 1 1 98 6.45 re W n"},
      {"comb cells keep their size", "<< /FT /Tx /Ff 16777216 /MaxLen 4 /DA (/Helv 11 Tf 0 g) >>", 7.75, "11",
       "q 1 1 98 5.75 re W n"},
  };
  // Worked sizes: a height of 7.75 leaves 5.75 after padding, and 5.75 / 2 / 0.487 gives 5.903. At
  // 3.85 only 1.85 would be left, so the full height is used: 3.85 / 2 / 0.487 gives 3.953. For
  // multiline, 8.45 - 2 less one point of bottom padding is 5.45, and 5.45 / 1.157 gives 4.71.
  for (const Case& c : cases) {
    Written w = write(c.widget, "Smith", 100, c.h);
    EXPECT_NE(w.content.find(std::string("BT /F0 ") + c.size + " Tf "), std::string::npos)
        << c.what << ": " << w.content;
    EXPECT_NE(w.content.find(c.clip), std::string::npos) << c.what << ": " << w.content;
  }
}

TEST(WidgetText, WrappingBreaksLongWords) {
  NEED_FONTS();
  PDFDocument doc = new_document();
  WidgetTextContext ctx{{}, liberation_assets(), "fillForm", false};
  // The result is an index into ctx.fonts, not an object number.
  size_t i = find_or_embed_font(doc, ctx, "Courier").value();
  GlyphMap glyphs;
  // Wrapping measures characters through the glyph map, so the text has to be registered first.
  ASSERT_TRUE(register_text_glyphs(ctx.fonts[i], "abcdefgh ij", glyphs));
  // 0.6 em each: three characters fit in 2 em.
  auto lines = wrap_widget_lines("abcdefgh ij", 2.0, glyphs, ctx.fonts[i]);
  // Three characters take 1.8 em and a fourth would make 2.4. The leftover "gh" stays open for the
  // next word, but "gh ij" would be 3 em, so "ij" starts a new line.
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "gh", "ij"}));
  auto fits = wrap_widget_lines("abcdefg i", 2.0, glyphs, ctx.fonts[i]);
  // Here the leftover is "g", and "g i" is 1.8 em, so the tail of a broken word shares its line
  // with the next word.
  EXPECT_EQ(fits, (std::vector<std::string>{"abc", "def", "g i"}));
  std::string big(10'000'000, 'a');
  // Words of 100 characters are 60 em wide, exactly the limit used below, giving about 99,000
  // lines. The bound of 90,000 leaves slack, while the ten million characters expose any wrapping
  // whose cost grows faster than the text.
  for (size_t k = 100; k < big.size(); k += 101) big[k] = ' ';
  GlyphMap g2;
  ASSERT_TRUE(register_text_glyphs(ctx.fonts[i], "a ", g2));
  EXPECT_GT(wrap_widget_lines(big, 60.0, g2, ctx.fonts[i]).size(), 90'000u);
}

TEST(WidgetText, ListBoxRowsAndHighlights) {
  NEED_FONTS();
  // The selection comes from V, matched against the options. The highlight spans 26.5 to 38, which
  // is one 11.5-point row below the two-point top margin. Row f has its baseline at 28.5 and g at
  // 17; the third slot, at 5.5, has no option left to show.
  Written w = write("<< /FT /Ch /Opt [(a) (b) (c) (d) (e) (f) (g)] /V (f) /DA (/Helv 10 Tf 0 g) >>", "", 100, 40);
  // Three rows fit; the top index moves to the selection (5): f and g drawn.
  EXPECT_NE(w.content.find("q 0.6 0.75 0.95 rg 1 26.5 98 11.5 re f Q "), std::string::npos) << w.content;
  EXPECT_NE(w.content.find(" 28.5 Tm"), std::string::npos);
  EXPECT_NE(w.content.find(" 17 Tm"), std::string::npos);
  EXPECT_EQ(w.content.find(" 5.5 Tm"), std::string::npos) << w.content;
  // A full row would reach from 10 down to -1.5 in this 12-point box, so the highlight is cut off
  // at 1 and is 9 high.
  Written small = write("<< /FT /Ch /Opt [(a) (b)] /I [0] /DA (/Helv 10 Tf 0 g) >>", "", 100, 12);
  EXPECT_NE(small.content.find("1 1 98 9 re"), std::string::npos) << small.content;
  // Ff 131072 marks a combo box. The stored value is "x", but the paired label "Apple" is what
  // gets drawn.
  Written combo = write("<< /FT /Ch /Ff 131072 /Opt [[(x) (Apple)]] /DA (/Helv 10 Tf 0 g) >>", "x");
  Written apple = write("<< /FT /Tx /DA (/Helv 10 Tf 0 g) >>", "Apple");
  EXPECT_EQ(combo.content, apple.content);
}

TEST(WidgetText, UnsupportedCharacterRemovesTheAppearance) {
  NEED_FONTS();
  // The explicit length keeps the zero byte in the string; a plain literal would end at "a". That
  // byte has no glyph, which triggers the fallback.
  Written w = write("<< /FT /Tx /AP << /N 9 0 R >> >>", std::string("a\0b", 3));
  EXPECT_TRUE(w.outcome.unsupported_glyph);
  EXPECT_EQ(w.doc.get(3)->entries()->size(), 1u);  // only FT left
  const PDFObject& na = dict_get(w.doc.objects, *w.doc.get(2)->entries(), "NeedAppearances");
  EXPECT_TRUE(na.is_bool() && na.bool_value());
  Written cjk = write("<< /FT /Tx >>", "\xe4\xb8\xad");
  EXPECT_TRUE(cjk.outcome.unsupported_glyph);
  // Accented Latin, the euro sign and Greek omega are covered by the face. The trailing newline
  // needs no glyph and must not count as unsupported.
  Written ok = write("<< /FT /Tx >>", "\xc3\xa9\xc3\x9f\xe2\x82\xac\xce\xa9\n");
  EXPECT_FALSE(ok.outcome.unsupported_glyph);
}

TEST(FieldFonts, StandardFaceChoice) {
  struct Case {
    const char* base;
    const char* name;
  } cases[] = {{"Helv", "Helvetica"},
               {"TiRo", "Times-Roman"},
               {"HeBo", "Helvetica-Bold"},
               {"Cour", "Courier"},
               {"CoBo", "Helvetica-Bold"},
               {"ArialMT", "Helvetica"},
               {"Courier-Bold", "Courier-Bold"},
               {"Times New Roman,Bold", "Times-Bold"},
               {"Georgia-Italic", "Times-Italic"},
               {"Menlo", "Courier"},
               {"CoOb", "Helvetica-Oblique"},
               {"HeBO", "Helvetica-Bold"},
               {"Arial-BoldItalicMT", "Helvetica-BoldOblique"}};
  // The match is on the whole name as well as the family: Cour gives Courier, yet CoBo and CoOb
  // keep their style and go to Helvetica. Unknown families get the nearest kind of face, such as
  // Georgia to Times and Menlo to Courier, with bold and italic read from the suffix.
  for (const Case& c : cases) EXPECT_EQ(choose_standard_font(c.base), c.name) << c.base;
}

TEST(FieldFonts, OneFontPerFaceAndAssetErrors) {
  NEED_FONTS();
  PDFDocument doc = new_document();
  WidgetTextContext ctx{{}, liberation_assets(), "fillForm", false};
  uint32_t before = doc.next_object_number;
  EXPECT_EQ(find_or_embed_font(doc, ctx, choose_standard_font("Helv")).value(), 0u);
  // Arial resolves to the same face as Helv, so the existing entry is returned. The difference of
  // five objects below therefore belongs to a single embedding.
  EXPECT_EQ(find_or_embed_font(doc, ctx, choose_standard_font("Arial")).value(), 0u);
  EXPECT_EQ(doc.next_object_number - before, 5u);
  // Relies on the descriptor being numbered directly after the font file, so changing the order in
  // which objects are allocated breaks this lookup.
  const Dict& desc = *doc.get(ctx.fonts[0].font_file_number + 1)->entries();
  // The comparison is cut at 80 characters, in the middle of the last FontBBox number, so the rest
  // of the dictionary is not checked here.
  EXPECT_EQ(testing::object_text(PDFObject::dictionary(desc)).substr(0, 80),
            "<</Type /FontDescriptor/FontName /Helvetica/Flags 32/FontBBox [-544 -303 1302 98");
  EXPECT_EQ(dict_get_integer(doc.objects, desc, "Ascent"), 931);
  EXPECT_EQ(dict_get_integer(doc.objects, desc, "CapHeight"), 652);

  // Works on a copy so that the cached set stays intact for other tests. One face is removed and
  // another replaced by bytes that are no usable TrueType program; both must be reported as
  // missing.
  AssetMap partial = *liberation_assets();
  partial.erase("fonts/standard/LiberationSans-Regular.ttf");
  partial["fonts/standard/LiberationSans-Bold.ttf"] = testing::to_bytes("OTTO and more bytes");
  WidgetTextContext missing{{}, &partial, "fillForm", true};
  // The error names the file, which is what the page fetches before it runs again.
  for (auto [face, file] :
       {std::pair{"Helvetica", "LiberationSans-Regular.ttf"}, std::pair{"Helvetica-Bold", "LiberationSans-Bold.ttf"}}) {
    // The document already holds Helvetica from the first context, but reuse goes by the context's
    // own font list, so the empty one still needs the asset and fails.
    auto r = find_or_embed_font(doc, missing, face);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, JobErrorCode::ASSET_MISSING);
    EXPECT_EQ(r.error().message, std::string("Required PDF engine asset is missing (font: ") + file + ").");
    EXPECT_EQ(r.error().details.find("assetName")->as_string(), file);
  }
  // A failed embedding must leave no half-filled entry behind, or a later lookup could return its
  // index.
  EXPECT_TRUE(missing.fonts.empty());
}

// Builds a format 4 cmap subtable with one real segment and the closing 0xFFFF segment. Length and
// search fields are left at zero, so the reader has to manage without them.
Bytes format4(uint16_t start, uint16_t end, uint16_t delta) {
  Bytes b;
  put16(b, 4);
  put16(b, 0);
  put16(b, 0);
  put16(b, 4);  // two segments
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  put16(b, end);
  put16(b, 0xFFFF);
  put16(b, 0);
  put16(b, start);
  put16(b, 0xFFFF);
  put16(b, delta);
  // The closing segment maps 0xFFFF to 0xFFFF + 1, which wraps to glyph 0, meaning no glyph.
  put16(b, 1);
  // Zero range offsets select plain arithmetic: glyph is code plus delta, so 0x41 with delta 10
  // gives 0x4B.
  put16(b, 0);
  put16(b, 0);
  return b;
}

TEST(FieldFonts, CmapFormatsAndPreference) {
  Bytes f0;
  put16(f0, 0);
  put16(f0, 262);
  put16(f0, 0);
  // Every code but 'A' points to glyph 0, and the expected map holds 'A' alone: glyph 0 must not
  // be recorded as a mapping.
  for (int i = 0; i < 256; ++i) f0.push_back(i == 'A' ? 7 : 0);
  Bytes f6;
  put16(f6, 6);
  put16(f6, 0);
  put16(f6, 0);
  put16(f6, 0x41);
  // Two codes from 0x41, with glyphs 3 and 0; the second must be dropped.
  put16(f6, 2);
  put16(f6, 3);
  put16(f6, 0);
  Bytes f12;
  put16(f12, 12);
  put16(f12, 0);
  put32(f12, 0);
  put32(f12, 0);
  put32(f12, 2);
  put32(f12, 0x1F600);
  put32(f12, 0x1F601);
  put32(f12, 9);
  // This group starts just past U+10FFFF, the last Unicode code point, and must be ignored without
  // spoiling the valid group before it.
  put32(f12, 0x110000);
  put32(f12, 0x110001);
  put32(f12, 1);
  auto cmap_of = [](const std::vector<std::tuple<uint16_t, uint16_t, Bytes>>& subs) {
    testing::SfntBuilder b;
    b.cmap(subs);
    return read_field_font_cmap(b.tables["cmap"]);
  };
  auto m0 = cmap_of({{1, 0, f0}, {0, 0, f0}});
  EXPECT_EQ(m0, (std::map<uint32_t, uint16_t>{{'A', 7}}));
  auto m4 = cmap_of({{3, 1, format4(0x41, 0x43, 10)}});
  EXPECT_EQ(m4, (std::map<uint32_t, uint16_t>{{0x41, 0x4B}, {0x42, 0x4C}, {0x43, 0x4D}}));
  auto m6 = cmap_of({{0, 3, f6}});
  EXPECT_EQ(m6, (std::map<uint32_t, uint16_t>{{0x41, 3}}));
  // The (3,10) table wins although it is listed second, and the tables are not merged: 0x41 from
  // the (3,1) table is absent.
  auto m12 = cmap_of({{3, 1, format4(0x41, 0x41, 1)}, {3, 10, f12}});
  EXPECT_EQ(m12, (std::map<uint32_t, uint16_t>{{0x1F600, 9}, {0x1F601, 10}}));
  // A (3,10) record that maps nothing falls through to (3,1).
  Bytes empty12;
  put16(empty12, 12);
  put16(empty12, 0);
  put32(empty12, 0);
  put32(empty12, 0);
  put32(empty12, 0);
  auto fall = cmap_of({{3, 10, empty12}, {3, 1, format4(0x41, 0x41, 1)}});
  EXPECT_EQ(fall, (std::map<uint32_t, uint16_t>{{0x41, 0x42}}));
}

TEST(FieldFonts, GlyphRegistrationKeepsFirstCharacter) {
  EmbeddedFont font;
  // 'A' and Greek capital alpha share glyph 5, as they look alike. A glyph has one to_unicode
  // entry, and the character registered first keeps it, so text copied from the field reads as
  // 'A'.
  font.cmap = {{'A', 5}, {0x391, 5}, {'B', 6}};
  GlyphMap glyphs;
  EXPECT_TRUE(register_text_glyphs(font, "A\xce\x91\nB", glyphs));
  EXPECT_EQ(font.to_unicode.at(5), static_cast<uint32_t>('A'));
  EXPECT_EQ(font.used_glyphs, (std::set<uint16_t>{5, 6}));
  // 'C' is not in the cmap, so registration reports failure.
  EXPECT_FALSE(register_text_glyphs(font, "BCA", glyphs));
  // Looking up glyph ids is lenient where registration is not: the unmapped Z is simply skipped.
  EXPECT_EQ(text_glyph_ids("ABZ", glyphs), (std::vector<uint16_t>{5, 6}));
}

}  // namespace
}  // namespace tarvik
