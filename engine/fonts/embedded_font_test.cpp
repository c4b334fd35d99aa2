/*
 * Checks the glyph string and what finish_embedded_font writes into a document. Each finishing
 * test builds a small program with program_of, puts it into a Fixture with the three objects the
 * font refers to, records glyphs with use() and then reads the objects back. The dirty flags show
 * whether a run rewrote an object, so tests about repeated or refused work clear them first with
 * mark_clean.
 */
#include "fonts/embedded_font.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fontdata/truetype.h"
#include "fonts/subset.h"
#include "testing/sfnt_builder.h"

namespace tarvik {
namespace {

using testing::put16;

// A TrueType program of `glyphs` glyphs, each a 2-byte stub of data (short loca).
Bytes program_of(uint16_t glyphs, uint32_t magic = 0x00010000) {
  testing::SfntBuilder b;
  // Only three advances are stored, whatever the glyph count, so glyph 3 and later take the last
  // one, 1500.
  b.head(2048).maxp(glyphs).metrics(3, {1000, 1229, 1500});
  Bytes glyf, loca;
  // Short loca entries count 2-byte units, so the value g places glyph g at byte 2 * g. The loop
  // runs one past the last glyph for the closing entry, which has no data. A 2-byte stub is too
  // short for a glyph header, so the subsetter does not look for components in it.
  for (uint16_t g = 0; g <= glyphs; ++g) {
    put16(loca, g);
    if (g < glyphs) put16(glyf, g);
  }
  b.tables["glyf"] = glyf;
  b.tables["loca"] = loca;
  return b.build(magic);
}

// A document with a font file stream, a CID font dictionary and a ToUnicode stream. They start
// with stale content, such as zero lengths, a Filter and an empty W, so a test can tell that
// finishing replaced it.
struct Fixture {
  PDFDocument doc = new_document();
  EmbeddedFont font;

  explicit Fixture(Bytes program) {
    Dict file;
    dict_set(file, "Length1", PDFObject::integer(0));
    dict_set(file, "Length", PDFObject::integer(0));
    dict_set(file, "Filter", PDFObject::name("FlateDecode"));
    dict_set(file, "DecodeParms", PDFObject::dictionary());
    font.font_file_number = add_object(doc, PDFObject::stream(file, StreamData(Bytes{1, 2, 3}))).ref().num;
    Dict cid;
    dict_set(cid, "Type", PDFObject::name("Font"));
    dict_set(cid, "W", PDFObject::array());
    dict_set(cid, "DW", PDFObject::integer(1000));
    font.cid_font_number = add_object(doc, PDFObject::dictionary(cid)).ref().num;
    Dict tu;
    dict_set(tu, "Length", PDFObject::integer(0));
    font.to_unicode_number = add_object(doc, PDFObject::stream(tu, StreamData(Bytes{}))).ref().num;
    font.program = std::move(program);
    font.advances = {1000, 1229, 1500};
    font.units_per_em = 2048;
  }

  // emplace keeps the first character given for a glyph; a second use with another character
  // changes nothing.
  void use(uint16_t glyph, uint32_t cp) {
    font.used_glyphs.insert(glyph);
    font.to_unicode.emplace(glyph, cp);
  }
  const StreamObject& stream(uint32_t n) const { return doc.get(n)->stream_value(); }
  std::string text(uint32_t n) const { return std::string(as_chars(stream(n).data.bytes())); }
  // Usable only while the CID font object exists and has a W, as both are dereferenced unchecked.
  const PDFObject& w() const { return *dict_lookup(*doc.get(font.cid_font_number)->entries(), "W"); }
  void mark_clean() {
    for (uint32_t n : {font.font_file_number, font.cid_font_number, font.to_unicode_number}) doc.objects[n].dirty = false;
  }
  bool dirty(uint32_t n) const { return doc.objects.at(n).dirty; }
};

// The complete expected CMap with the given bfchar blocks in the middle. Comparing whole texts
// also catches changes in the fixed lines around them.
std::string cmap_text(const std::string& blocks) {
  return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
         "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
         "endcodespacerange\n" +
         blocks + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
}

// Keys come in stored order, so comparing the lists checks the order of the entries as well as
// which ones are left.
std::vector<std::string> keys(const Dict& d) {
  std::vector<std::string> out;
  for (const DictEntry& e : d) out.push_back(e.key);
  return out;
}

TEST(HexGlyphString, LowerCaseFourDigits) {
  // 0x2A3 has three digits and so shows the leading zero as well as the lower case.
  std::vector<uint16_t> glyphs{1, 0x2A3};
  EXPECT_EQ(hex_glyph_string(glyphs), "<000102a3>");
  EXPECT_EQ(hex_glyph_string({}), "<>");
  std::vector<uint16_t> edge{0, 0xFFFF};
  EXPECT_EQ(hex_glyph_string(edge), "<0000ffff>");
}

TEST(FinishEmbeddedFont, WidthsAndToUnicode) {
  Fixture f(program_of(70));
  // Glyph 0 is recorded too. It appears in neither W nor the CMap, yet it counts towards
  // finished_glyph_count, which is why 3 is expected below.
  f.use(0, 0);
  f.use(36, 'A');
  f.use(68, 'a');
  finish_embedded_font(f.font, f.doc);

  // Glyphs past the three advances take the last: 1500 / 2048 = 0.732 em.
  const Array& w = f.w().array_items();
  // Two listed glyphs with two items each: the glyph ID and an array holding its width.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].int_value(), 36);
  EXPECT_EQ(w[1].array_items().at(0).int_value(), 732);
  EXPECT_EQ(w[2].int_value(), 68);
  EXPECT_EQ(w[3].array_items().at(0).int_value(), 732);
  // Glyph 36 is 0x24 and glyph 68 is 0x44; both stand in one block.
  EXPECT_EQ(f.text(f.font.to_unicode_number), cmap_text("2 beginbfchar\n<0024> <0041>\n<0044> <0061>\nendbfchar\n"));
  EXPECT_EQ(keys(f.stream(f.font.to_unicode_number).dict), (std::vector<std::string>{"Length"}));
  EXPECT_EQ(dict_lookup(f.stream(f.font.to_unicode_number).dict, "Length")->int_value(),
            static_cast<int64_t>(f.text(f.font.to_unicode_number).size()));

  // The font file: the subset, Filter and DecodeParms gone, lengths in place.
  const StreamObject& file = f.stream(f.font.font_file_number);
  // Length1 stays in front of Length as the Fixture stored them: setting a key that exists keeps
  // its place.
  EXPECT_EQ(keys(file.dict), (std::vector<std::string>{"Length1", "Length"}));
  Bytes expected = *subset_truetype(f.font.program, f.font.used_glyphs);
  EXPECT_EQ(Bytes(file.data.bytes().begin(), file.data.bytes().end()), expected);
  EXPECT_EQ(dict_lookup(file.dict, "Length")->int_value(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(dict_lookup(file.dict, "Length1")->int_value(), static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(f.font.finished);
  EXPECT_EQ(f.font.finished_glyph_count, 3u);
}

TEST(FinishEmbeddedFont, WidthRounding) {
  // 1229 / 2048 em = 600.09 / 1000; glyph 2 (1500) 732.4; glyph 0 never listed.
  Fixture f(program_of(4));
  f.use(1, 'x');
  f.use(2, 'y');
  finish_embedded_font(f.font, f.doc);
  const Array& w = f.w().array_items();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[1].array_items().at(0).int_value(), 600);
  EXPECT_EQ(w[3].array_items().at(0).int_value(), 732);
  // Halves go away from zero: 1 / 2000 em is 0.5 / 1000.
  f.font.advances = {0, 1};
  f.font.units_per_em = 2000;
  // One more glyph raises the count from 2 to 3. Without it the second call would return early and
  // the new advances would not be seen.
  f.font.used_glyphs.insert(3);
  finish_embedded_font(f.font, f.doc);
  // Item 1 is the width of glyph 1, whose advance is now 1.
  EXPECT_EQ(f.w().array_items()[1].array_items().at(0).int_value(), 1);
}

TEST(FinishEmbeddedFont, CharactersBeyondTheBasicPlane) {
  Fixture f(program_of(8));
  f.use(1, 0x1F600);
  // 0x1D400 less 0x10000 is 0xD400: the upper ten bits are 0x35 and the lower ten 0, so the pair
  // is D835 DC00.
  f.use(2, 0x1D400);
  f.use(3, 0xE9);
  f.use(4, 0xD800);    // no UTF-16 form: no line
  f.use(5, 0x110000);  // likewise
  f.font.used_glyphs.insert(6);  // shown without a character
  finish_embedded_font(f.font, f.doc);
  EXPECT_EQ(f.text(f.font.to_unicode_number),
            cmap_text("3 beginbfchar\n<0001> <D83DDE00>\n<0002> <D835DC00>\n<0003> <00E9>\nendbfchar\n"));
  // Six glyphs with two items each; lacking a usable character takes a glyph out of the CMap only.
  EXPECT_EQ(f.w().array_items().size(), 12u);  // every glyph gets its width
}

TEST(FinishEmbeddedFont, BfcharBlocksOfAHundred) {
  Fixture f(program_of(200));
  // Characters run in step with the glyphs, so the first entry of the second block, glyph 101
  // (0x65), maps to 4E65.
  for (uint16_t g = 1; g <= 150; ++g) f.use(g, 0x4E00 + g);
  finish_embedded_font(f.font, f.doc);
  std::string text = f.text(f.font.to_unicode_number);
  size_t first = text.find("100 beginbfchar\n<0001> <4E01>\n");
  // Matching the end of one block together with the start of the next shows that they adjoin.
  size_t second = text.find("endbfchar\n50 beginbfchar\n<0065> <4E65>\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(text.find("<0096> <4E96>\nendbfchar\nendcmap"), std::string::npos);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Nine lines up to endcodespacerange, 150 entries, a begin and an end line for each of two
  // blocks, and three closing lines. The last "end" has no line break and is not counted.
  EXPECT_EQ(lines, 9u + 150u + 4u + 3u);
}

TEST(FinishEmbeddedFont, FinishingAgainOnlyWhenGlyphsWereAdded) {
  Fixture f(program_of(10));
  f.use(3, 'c');
  finish_embedded_font(f.font, f.doc);
  f.mark_clean();
  // The bytes are copied out because the next rewrite replaces the stream's data.
  Bytes first_file(f.stream(f.font.font_file_number).data.bytes().begin(), f.stream(f.font.font_file_number).data.bytes().end());

  finish_embedded_font(f.font, f.doc);
  // The glyph count is still 1, so the second call must touch none of the three objects.
  for (uint32_t n : {f.font.font_file_number, f.font.cid_font_number, f.font.to_unicode_number}) EXPECT_FALSE(f.dirty(n));

  f.use(5, 'e');
  finish_embedded_font(f.font, f.doc);
  for (uint32_t n : {f.font.font_file_number, f.font.cid_font_number, f.font.to_unicode_number}) EXPECT_TRUE(f.dirty(n));
  EXPECT_EQ(f.w().array_items().size(), 4u);
  EXPECT_NE(f.text(f.font.to_unicode_number).find("<0005> <0065>"), std::string::npos);
  Bytes second_file(f.stream(f.font.font_file_number).data.bytes().begin(), f.stream(f.font.font_file_number).data.bytes().end());
  // The second subset also holds the data of glyph 5, which the first one left empty.
  EXPECT_NE(first_file, second_file);
  EXPECT_EQ(f.font.finished_glyph_count, 2u);
}

TEST(FinishEmbeddedFont, ProgramsEmbeddedWhole) {
  // An OpenType program with CFF outlines, and a TrueType font before any glyph is used.
  struct Case {
    const char* what;
    Bytes program;
    bool use_glyph;
  };
  // subset_truetype declines both, the first for its version tag and the second for its empty
  // glyph set, so the program must arrive byte for byte.
  for (const Case& c : {Case{"OTTO", program_of(4, 0x4F54544F), true}, Case{"no glyph used", program_of(4), false}}) {
    SCOPED_TRACE(c.what);
    Fixture f(c.program);
    if (c.use_glyph) f.use(1, 'a');
    finish_embedded_font(f.font, f.doc);
    const StreamObject& file = f.stream(f.font.font_file_number);
    EXPECT_EQ(Bytes(file.data.bytes().begin(), file.data.bytes().end()), c.program);
    EXPECT_EQ(dict_lookup(file.dict, "Length1")->int_value(), static_cast<int64_t>(c.program.size()));
    EXPECT_EQ(dict_lookup(file.dict, "Length")->int_value(), static_cast<int64_t>(c.program.size()));
    EXPECT_EQ(keys(file.dict), (std::vector<std::string>{"Length1", "Length"}));
    EXPECT_TRUE(f.font.finished);
  }
  // With no glyph: W stays empty and the CMap has no bfchar block.
  Fixture empty(program_of(4));
  finish_embedded_font(empty.font, empty.doc);
  EXPECT_TRUE(empty.w().array_items().empty());
  EXPECT_EQ(empty.text(empty.font.to_unicode_number), cmap_text(""));
  // Finished for zero glyphs: finishing again changes nothing.
  empty.mark_clean();
  // The counts are 0 and 0 here, as they were before the first run; the finished flag tells the
  // two states apart.
  finish_embedded_font(empty.font, empty.doc);
  EXPECT_FALSE(empty.dirty(empty.font.font_file_number));
}

TEST(FinishEmbeddedFont, ObjectsOfOtherKindsAreLeftAlone) {
  Fixture f(program_of(4));
  f.use(1, 'a');
  // The font file is a dictionary, the CID font a stream, the ToUnicode object missing.
  Dict d;
  dict_set(d, "Length1", PDFObject::integer(0));
  f.doc.objects[f.font.font_file_number].object = PDFObject::dictionary(d);
  Dict s;
  dict_set(s, "Subtype", PDFObject::name("CIDFontType2"));
  // A stream is accepted as the CID font because it has dictionary entries too, so W is still
  // added to it.
  f.doc.objects[f.font.cid_font_number].object = PDFObject::stream(s, StreamData(Bytes{}));
  // mark_clean indexes all three object numbers, so it runs before one of them is deleted.
  f.mark_clean();
  delete_object(f.doc, f.font.to_unicode_number);

  finish_embedded_font(f.font, f.doc);
  EXPECT_FALSE(f.dirty(f.font.font_file_number));
  EXPECT_EQ(keys(*f.doc.get(f.font.font_file_number)->entries()), (std::vector<std::string>{"Length1"}));
  EXPECT_EQ(keys(*f.doc.get(f.font.cid_font_number)->entries()), (std::vector<std::string>{"Subtype", "W"}));
  EXPECT_EQ(f.doc.get(f.font.to_unicode_number), nullptr);
  // The font counts as finished even though two of its three objects could not be written.
  EXPECT_TRUE(f.font.finished);
}

}  // namespace
}  // namespace tarvik
