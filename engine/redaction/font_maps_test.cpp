/*
 * Exercises the map readers and writers on hand-written CMap text, and the font scrubbing around
 * them on small PDFs built in memory. The parser and writer tests wrap a body in a fixed prologue
 * and epilogue and compare pairs or output text. Two of the document tests run
 * scrub_redacted_fonts and then rebuild_planned_maps on the same document and inspect what is
 * left. Expected values depend on object numbers and on the order in which codes are shown, so a
 * fixture and its expectations change together.
 */
#include "redaction/font_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "parser/load.h"
#include "redaction/scrub_fonts.h"
#include "testing/pdf_builder.h"

namespace tarvik::redaction {
namespace {

// The view does not own its bytes. A temporary string works with parse_unicode_map because it
// lasts until the full expression ends, and the resulting map holds its own strings.
ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Uses only operators the parser accepts, so a refused case is refused because of its body.
const char* kPrologue =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n";
const char* kEpilogue = "endcmap CMapName currentdict /CMap defineresource pop end end\n";

std::string cmap(const std::string& body) { return std::string(kPrologue) + body + kEpilogue; }

// Some cases sit right at a limit: 0186A0 is 100000, one more than the largest accepted
// difference, and 10001 is one above the section count. The unterminated section is refused when
// the epilogue's endcmap turns up inside it. In the first case codes 41 and 42 and the range 61 to
// 63 make five pairs; the overlapping ranges cover codes 1 to 8.
TEST(UnicodeMapParser, StrictRules) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    size_t pairs;
  } cases[] = {
      {"chars and ranges",
       "1 begincodespacerange <00> <FF> endcodespacerange\n2 beginbfchar <41> <0041> <42> <D835DC00> "
       "endbfchar\n1 beginbfrange <61> <63> <0061> endbfrange\n",
       true, 5},
      {"a range with an array", "1 beginbfrange <01> <02> [<0078> <0079>] endbfrange\n", true, 2},
      {"cid and notdef sections are checked and skipped",
       "1 begincidrange <00> <10> 3 endcidrange 1 beginnotdefchar <00> 1 endnotdefchar\n", true, 0},
      {"WMode 1", "/WMode 1 def\n", true, 0},
      {"overlapping multi-code ranges", "2 beginbfrange <01> <05> <0041> <03> <08> <0061> endbfrange\n", true, 8},
      {"usecmap", "/Other usecmap\n", false, 0},
      {"UseCMap", "/UseCMap /Other def\n", false, 0},
      {"a code mapped twice", "2 beginbfchar <41> <0041> <41> <0042> endbfchar\n", false, 0},
      {"a range over a char", "1 beginbfchar <02> <0041> endbfchar 1 beginbfrange <01> <03> <0061> endbfrange\n", false,
       0},
      {"one code in two lengths", "2 beginbfchar <41> <0041> <0041> <0042> endbfchar\n", false, 0},
      {"a five-byte code", "1 beginbfchar <0102030405> <0041> endbfchar\n", false, 0},
      {"an odd destination", "1 beginbfchar <41> <004142> endbfchar\n", false, 0},
      {"a lone surrogate", "1 beginbfchar <41> <D835> endbfchar\n", false, 0},
      {"a name destination", "1 beginbfchar <41> /A endbfchar\n", false, 0},
      {"a range too long", "1 beginbfrange <000000> <0186A0> <0041> endbfrange\n", false, 0},
      {"a count past the bound", "10001 beginbfchar endbfchar\n", false, 0},
      {"WMode 2", "/WMode 2 def\n", false, 0},
      {"an unknown operator", "1 1 add\n", false, 0},
      {"an unterminated section", "1 beginbfchar <41> <0041>\n", false, 0},
  };
  for (const Case& c : cases) {
    auto parsed = parse_unicode_map(view(cmap(c.body)));
    EXPECT_EQ(parsed.ok(), c.ok) << c.name;
    if (parsed.ok()) {
      EXPECT_EQ(parsed->pairs.size(), c.pairs) << c.name;
    } else {
      // Refusals share one message, so a failing case does not show which rule fired.
      EXPECT_EQ(parsed.error().message, kUnicodeMapUnsafe) << c.name;
    }
  }
  // Thirty-three codespace ranges are too many.
  std::string ranges = "33 begincodespacerange\n";
  // The ranges are identical, which the parser allows, and 33 is a valid section count, so only
  // the limit of 32 stored ranges can refuse this.
  for (int i = 0; i < 33; ++i) ranges += "<00> <FF>\n";
  EXPECT_FALSE(parse_unicode_map(view(cmap(ranges + "endcodespacerange\n"))).ok());
}

TEST(UnicodeMapWriter, PlannedAndPlainForms) {
  auto map = parse_unicode_map(view(
      cmap("1 begincodespacerange <0000> <FFFF> endcodespacerange\n3 beginbfchar <0003> <00e9> <0001> <0041> <00ff> "
           "<D835DC00> endbfchar\n")));
  ASSERT_TRUE(map.ok());
  // Code 7 has no mapping and code 3 is mapped but not used, so both must be missing from the
  // output, which leaves two entries.
  std::set<MapCode> used = {{2, 1}, {2, 255}, {2, 7}};
  // The planned form has a WMode line and lower-case hex, and takes its range from the length of
  // the kept codes.
  EXPECT_EQ(write_unicode_map(*map, used, true, true),
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /QuenlowUnicodeMap def\n/CMapType 2 def\n/WMode 0 def\n"
            "1 begincodespacerange\n<0000> <ffff>\nendcodespacerange\n"
            "2 beginbfchar\n<0001> <0041>\n<00ff> <d835dc00>\nendbfchar\n"
            "endcmap\nCMapName currentdict /CMap defineresource pop\nend end\n");
  // In the plain form the two-byte range follows from composite being true, not from the parsed
  // map.
  std::string plain = write_unicode_map(*map, used, true, false);
  EXPECT_NE(plain.find("<0000> <FFFF>\nendcodespacerange\n2 beginbfchar\n<0001> <0041>\n<00FF> <D835DC00>\n"),
            std::string::npos)
      << plain;
  // Both read back alike.
  auto a = parse_unicode_map(view(write_unicode_map(*map, used, true, true)));
  auto b = parse_unicode_map(view(plain));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->pairs, b->pairs);
  // Groups of at most 100 lines.
  std::string many = "1 beginbfrange <00> <FF> <0100> endbfrange\n";
  // The destination counts up from 0100 to 01FF, so all 256 codes are mapped and the writer needs
  // sections of 100, 100 and 56.
  auto wide = parse_unicode_map(view(cmap(many)));
  ASSERT_TRUE(wide.ok());
  std::set<MapCode> all;
  for (uint32_t c = 0; c < 256; ++c) all.insert({1, c});
  std::string text = write_unicode_map(*wide, all, false, true);
  EXPECT_NE(text.find("100 beginbfchar"), std::string::npos);
  EXPECT_NE(text.find("56 beginbfchar"), std::string::npos);
  // A simple font's codes take the map's single code length.
  EXPECT_EQ(adapt_simple_codes(*map, {65}), (std::set<MapCode>{{2, 65}}));
}

TEST(UnicodeMapWriter, RetainedPairRepeatingRemovedText) {
  auto map = parse_unicode_map(view(cmap("2 beginbfchar <01> <00530065006300720065> <02> <0041> endbfchar\n")));
  ASSERT_TRUE(map.ok());
  RemovedText record;
  record.add_run("Secre");
  EXPECT_FALSE(check_retained_pairs(*map, {{1, 1}, {1, 2}}, record).ok());  // a ligature glyph "Secre"
  // The map still holds the pair for code 1, but that code is not among the used ones, so it does
  // not count.
  EXPECT_TRUE(check_retained_pairs(*map, {{1, 2}}, record).ok());
}

TEST(CidToGlyphMap, ChecksAndRebuild) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  // The explicit length is needed because the data contains zero bytes, at which a plain literal
  // would end. As big-endian pairs it maps CIDs 0 to 3 to glyphs 0, 5, 3 and 9.
  b.stream(2, "", std::string("\x00\x00\x00\x05\x00\x03\x00\x09", 8));
  // Four zero bytes would be a valid map, so the refusal comes from the DecodeParms key alone,
  // even though its dictionary is empty.
  b.stream(3, "/DecodeParms << >>", std::string(4, '\0'));
  b.stream(4, "", std::string(3, '\0'));
  b.finish_classic("/Root 1 0 R");
  auto loaded = load_document(view(b.text()));
  ASSERT_TRUE(loaded.ok());
  const PDFDocument& doc = *loaded;
  auto map = read_cid_to_gid_map(doc, *doc.get(2), 10);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(*map, (std::vector<uint16_t>{0, 5, 3, 9}));
  EXPECT_FALSE(read_cid_to_gid_map(doc, *doc.get(2), 9).ok());  // glyph 9 of nine
  EXPECT_FALSE(read_cid_to_gid_map(doc, *doc.get(3), 10).ok());
  EXPECT_FALSE(read_cid_to_gid_map(doc, *doc.get(4), 10).ok());  // odd size
  // Zero is what check_font_maps passes on for a font without a readable program.
  EXPECT_FALSE(read_cid_to_gid_map(doc, *doc.get(2), 0).ok());
  // Three CIDs of two bytes each are written: 0 and 1 as zero, although CID 1 had glyph 5, and CID
  // 2 as glyph 3.
  Bytes rebuilt = write_cid_to_gid_map(*map, {2});
  EXPECT_EQ(rebuilt, (Bytes{0, 0, 0, 0, 0, 3}));
}

TEST(ScrubRedactedFonts, KeepsOnlyWhatIsStillShown) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> "
           "/Contents 4 0 R >>");
  // Only codes 67 and 65 are shown. Code 66 lies between them, so the test covers a gap inside the
  // kept range as well as the unused codes behind it.
  b.stream(4, "", "BT /F1 12 Tf 100 700 Td (CA) Tj ET");
  b.object(5,
           "<< /Type /Font /Subtype /Type1 /BaseFont /Kept /FirstChar 65 /LastChar 70 /Widths [1 2 3 4 5 6] "
           "/Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [65 /A /B /C 69 /E] >> "
           "/FontDescriptor 6 0 R /ToUnicode 7 0 R >>");
  b.object(6, "<< /Type /FontDescriptor /FontName /Kept /CharSet (/A/B/C/E) /MissingWidth 9 /Flags 32 >>");
  std::string map = cmap("3 beginbfchar <41> <0041> <42> <0042> <43> <0043> endbfchar\n");
  b.stream(7, "", map);
  b.finish_classic("/Root 1 0 R");
  auto loaded = load_document(view(b.text()));
  ASSERT_TRUE(loaded.ok());
  PDFDocument doc = std::move(loaded).value();
  ASSERT_TRUE(check_font_maps(doc).ok());
  auto usage = glyphs_still_shown(doc);
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->at(5).codes, (std::set<MapCode>{{1, 65}, {1, 67}}));

  RemovedText nothing;
  NeutralNames names;
  std::set<uint32_t> rebuilt_cid_fonts;
  auto scrubbed = scrub_redacted_fonts(doc, true, nothing, names, rebuilt_cid_fonts);
  ASSERT_TRUE(scrubbed.ok()) << scrubbed.error().message;
  const Dict& font = *doc.get(5)->entries();
  EXPECT_EQ(dict_get_number(doc.objects, font, "FirstChar"), 65);
  EXPECT_EQ(dict_get_number(doc.objects, font, "LastChar"), 67);
  const PDFObject& widths = dict_get(doc.objects, font, "Widths");
  // Codes 65 to 67 leave three of the six widths. The unused code 66 keeps its place with width 0,
  // because a width is found by its distance from FirstChar; code 67 keeps its 3.
  ASSERT_EQ(widths.array_items().size(), 3u);
  EXPECT_EQ(widths.array_items()[1].number(), 0);
  EXPECT_EQ(widths.array_items()[2].number(), 3);
  const Dict* encoding = dict_get(doc.objects, font, "Encoding").entries();
  ASSERT_TRUE(encoding);
  const PDFObject& diffs = dict_get(doc.objects, *encoding, "Differences");
  ASSERT_EQ(diffs.array_items().size(), 4u);  // 65 /A 67 /C
  EXPECT_TRUE(diffs.array_items()[3].is_name("C"));
  const Dict& fd = *doc.get(6)->entries();
  EXPECT_FALSE(dict_lookup(fd, "CharSet"));
  EXPECT_FALSE(dict_lookup(fd, "MissingWidth"));

  std::vector<std::string> notices;
  RemovedText record;
  record.add_run("Secret");
  ASSERT_TRUE(rebuild_planned_maps(doc, record, notices).ok());
  EXPECT_EQ(notices, (std::vector<std::string>{kMapsRebuiltNotice, kUnusedMappingNotice}));
  const PDFObject& rebuilt = *doc.get(7);
  ASSERT_TRUE(rebuilt.is_stream());
  std::string text(rebuilt.stream_value().data.bytes().begin(), rebuilt.stream_value().data.bytes().end());
  // The pair for 42 is gone, and the section count has dropped from 3 to 2.
  EXPECT_NE(text.find("2 beginbfchar\n<41> <0041>\n<43> <0043>\nendbfchar"), std::string::npos) << text;
  EXPECT_TRUE(dict_get(doc.objects, rebuilt.stream_value().dict, "CMapName").is_name("QuenlowUnicodeMap"));
}

// The exact path's Type 3 fonts: procedures renamed g1, g2, … in the order their codes are
// first met, CharProcs and Differences cut to them, and a Unicode map of the font's own;
// file data that names no procedure gives .notdef.
TEST(ScrubRedactedFonts, Type3FontsRebuiltNeutrally) {
  // Starts at code 0 and gives 300000 names, all /o, so codes 65 and 66 name the same procedure
  // and must share g1.
  std::string huge = "[0";
  for (int i = 0; i < 300000; ++i) huge += " /o";
  huge += "]";
  struct Case {
    const char* what;
    std::string char_procs;
    std::string differences;
    std::vector<std::string> names;  // the Differences from code 65
    std::vector<std::string> procs;  // CharProcs' keys, sorted
    const char* map_block;           // the new map's pairs: the loaded font's text (A for an unknown name)
  } cases[] = {
      {"procedures",
       "<< /Smithy 8 0 R /o 9 0 R /unused 10 0 R /.notdef 11 0 R >>",
       "[65 /Smithy /o /unused]",
       {"g2", "g1"},
       {".notdef", "g1", "g2"},
       "2 beginbfchar\n<41> <0041>\n<42> <006f>\nendbfchar"},
      {"CharProcs no dictionary",
       "5",
       "[65 /Smithy /o]",
       {".notdef", ".notdef"},
       {},
       "2 beginbfchar\n<41> <0041>\n<42> <006f>\nendbfchar"},
      {"procedure no stream",
       "<< /Smithy 8 0 R /o (no stream) >>",
       "[65 /Smithy /o]",
       {"g1", ".notdef"},
       {"g1"},
       "2 beginbfchar\n<41> <0041>\n<42> <006f>\nendbfchar"},
      {"huge Differences",
       "<< /o 9 0 R >>",
       huge,
       {"g1", "g1"},
       {"g1"},
       "2 beginbfchar\n<41> <006f>\n<42> <006f>\nendbfchar"},
  };
  for (const Case& c : cases) {
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R >>");
    // B comes first, so its procedure o becomes g1, and Smithy, met second at code 65, becomes g2.
    // Differences goes by code, which is why the first case expects g2 before g1. Code 67 is not
    // shown, and its procedure is dropped.
    b.stream(4, "", "BT /F1 12 Tf 100 700 Td (BAB) Tj ET");
    b.object(5,
             "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
             "/FirstChar 65 /LastChar 67 /Widths [500 600 700] /CharProcs " +
                 c.char_procs + " /Encoding << /Type /Encoding /Differences " + c.differences + " >> >>");
    // Objects 8 to 11 exist in every case, so a missing procedure comes from the CharProcs entry
    // and not from a dangling reference.
    for (uint32_t n = 8; n <= 11; ++n) b.stream(n, "", "1000 0 0 0 900 900 d1 0 0 900 900 re f");
    b.finish_classic("/Root 1 0 R");
    auto loaded = load_document(view(b.text()));
    ASSERT_TRUE(loaded.ok()) << c.what;
    PDFDocument doc = std::move(loaded).value();
    RemovedText record;
    record.add_run("Smithy");
    NeutralNames names;
    std::set<uint32_t> rebuilt_cid_fonts;
    auto scrubbed = scrub_redacted_fonts(doc, true, record, names, rebuilt_cid_fonts);
    ASSERT_TRUE(scrubbed.ok()) << c.what << ": " << scrubbed.error().message;
    std::vector<std::string> notices;
    ASSERT_TRUE(rebuild_planned_maps(doc, record, notices).ok()) << c.what;
    const Dict& font = *doc.get(5)->entries();
    const Dict* encoding = dict_get(doc.objects, font, "Encoding").entries();
    ASSERT_TRUE(encoding) << c.what;
    const Array& diffs = dict_get(doc.objects, *encoding, "Differences").array_items();
    // One number and then one name per code; codes 65 and 66 are adjacent, so no second number is
    // expected.
    ASSERT_EQ(diffs.size(), c.names.size() + 1) << c.what;
    EXPECT_EQ(diffs[0].number(), 65) << c.what;
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_TRUE(diffs[i + 1].is_name(c.names[i])) << c.what << " " << i;
    const Dict* procs = dict_get(doc.objects, font, "CharProcs").entries();
    ASSERT_TRUE(procs) << c.what;
    std::vector<std::string> keys;
    for (const DictEntry& e : *procs) keys.push_back(e.key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.procs) << c.what;
    // g1 stays the procedure of code 66 (o) where both exist.
    if (c.what == std::string("procedures")) {
      // Object 9 is the stream that /o named, so the renamed key must still carry the old
      // reference.
      EXPECT_EQ(dict_lookup(*procs, "g1")->ref().num, 9u);
    }
    EXPECT_EQ(dict_get(doc.objects, font, "FirstChar").number(), 65) << c.what;
    EXPECT_EQ(dict_get(doc.objects, font, "LastChar").number(), 66) << c.what;
    const PDFObject& map = dict_get(doc.objects, font, "ToUnicode");
    ASSERT_TRUE(map.is_stream()) << c.what;
    std::string text(map.stream_value().data.bytes().begin(), map.stream_value().data.bytes().end());
    // The fixture font has no ToUnicode, so this map is new; its one-byte codes give the full
    // range 00 to ff.
    EXPECT_NE(text.find("1 begincodespacerange\n<00> <ff>\n"), std::string::npos) << c.what << text;
    EXPECT_NE(text.find(c.map_block), std::string::npos) << c.what << text;
    // Nothing of the removed procedure's name stays.
    EXPECT_TRUE(final_leak_scan(doc, record, names).ok()) << c.what;
  }
}

// Form fields keep the glyphs their values, defaults and options need: in the font DA names,
// or in every font of the default resources when DA names none.
TEST(ScrubRedactedFonts, FieldTextInItsDefaultFont) {
  testing::PdfBuilder b;
  b.object(1,
           "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R 8 0 R] /DR << /Font << /Helv 5 0 R /Cour 6 0 R "
           ">> >> >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>");
  // The page shows no text, so the glyph use found below comes from the form fields alone.
  b.stream(4, "", "0 0 m 10 10 l S");
  b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
  // DA names Helv, so the value and options count for object 5. An option may be a pair of export
  // value and shown text, and the characters of both x and Cd are expected.
  b.object(7, "<< /FT /Ch /T (a) /DA (/Helv 9 Tf 0 g) /V (Kept) /Opt [(Ab) [(x) (Cd)]] >>");
  // DA sets no font here. The default value is UTF-16 with a byte order mark, FEFF 0051, the
  // letter Q, and is expected in both fonts of the default resources.
  b.object(8, "<< /FT /Tx /T (b) /DA (0 g) /DV <FEFF0051> /Kids [9 0 R] >>");
  b.object(9, "<< /Parent 8 0 R /Kids [8 0 R] >>");  // a cycle back to its parent
  b.finish_classic("/Root 1 0 R");
  auto loaded = load_document(view(b.text()));
  ASSERT_TRUE(loaded.ok());
  auto usage = glyphs_still_shown(*loaded);
  ASSERT_TRUE(usage.ok());
  std::set<MapCode> helvetica, courier{{1, 'Q'}};
  for (char c : std::string("KeptAbxCdQ")) helvetica.insert(MapCode{1, uint8_t(c)});
  // Checked first because at() throws when the key is missing.
  ASSERT_TRUE(usage->count(5) && usage->count(6));
  EXPECT_EQ(usage->at(5).codes, helvetica);
  EXPECT_EQ(usage->at(6).codes, courier);
}

}  // namespace
}  // namespace tarvik::redaction
