/*
 * Checks glyph name decoding, the generated font tables and the font metrics lookups against fixed
 * values. The name rules run through one table of names and expected texts, including names that
 * must give nothing. The table tests walk the static data itself, because the lookups bisect it
 * and can miss entries if it is out of order. The rest covers the Mac Roman reverse map and the
 * lookup of fonts and glyph widths by name.
 */
#include "fontdata/glyph_names.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fontdata/std14.h"
#include "fontdata/tables.h"
#include "lib/utf8.h"

namespace tarvik {
namespace {

// Encodes expected text with the same append_utf8 that the resolver uses, so the cases compare
// code points and do not test the encoder itself.
std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) append_utf8(s, c);
  return s;
}

TEST(GlyphNames, Rules) {
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {"", ""},
      {".notdef", ""},
      {"A", "A"},
      {"Omega", u8({0x2126})},                 // the glyph list, not the code page
      {"dalethatafpatah", u8({0x05D3, 0x05B2})},  // a listed sequence
      {"A.sc", "A"},
      {"A_B.sc", "AB"},
      {"f_f_i", "ffi"},
      {"A__B", "AB"},
      {"_A", ""},
      {".A.sc", ""},
      {"uni00410042", "AB"},
      {"uni0041.sc", "A"},
      {"uni0041_uni0042", "A"},  // text after the hex run is ignored
      {"uni00410", "A"},         // extra digits are ignored
      {"uniD835DC00", u8({0x1D400})},
      {"uniD800", u8({0xFFFD})},
      {"uni004", ""},
      {"unia41", ""},
      {"u0041", "A"},
      {"u1F600", u8({0x1F600})},
      {"u10FFFF", u8({0x10FFFF})},
      {"uD800", ""},
      {"u110000", ""},
      {"u0041x", ""},
      {"u12", ""},
      {"a0", ""},
      {"a00", ""},
      {"a80", "P"},    // not a ZapfDingbats name
      {"a113", "q"},
      {"a055", "7"},
      {"a55296", ""},  // a surrogate
      {"a70000", ""},
      {"g123", ""},
      {"cid00037", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_name_to_unicode(c.name), c.want) << c.name;
}

TEST(GlyphNames, DingbatNamesAreNotCharacters) {
  // a10 would read as a line feed, a71 as G: ZapfDingbats names give no text at all.
  for (const char* name : {"a10", "a65", "a71", "a100", "a191", "a206"}) {
    EXPECT_EQ(glyph_name_to_unicode(name), "") << name;
  }
  const StandardFontMetrics* dingbats = standard_font_metrics("ZapfDingbats");
  ASSERT_NE(dingbats, nullptr);
  for (size_t i = 0; i < dingbats->width_count; ++i) {
    std::string_view name = dingbats->widths[i].name;
    // The glyph list gives space a character, and the list is asked before the dingbat rule, so
    // this name keeps its text.
    if (name != "space") {
      EXPECT_EQ(glyph_name_to_unicode(name), "") << name;
    }
  }
}

TEST(GlyphNames, TablesAreSortedAndComplete) {
  ASSERT_EQ(fontdata::kGlyphListSize, 4281u);
  size_t sequences = 0;
  for (size_t i = 0; i < fontdata::kGlyphListSize; ++i) {
    if (i) {
      // Strictly less also rules out duplicate names. strcmp compares bytes as unsigned, which is
      // the order std::string_view uses in the lookup.
      EXPECT_LT(std::strcmp(fontdata::kGlyphList[i - 1].name, fontdata::kGlyphList[i].name), 0);
    }
    if (fontdata::kGlyphList[i].count > 1) ++sequences;
    GlyphListCodes codes = glyph_list_lookup(fontdata::kGlyphList[i].name);
    // An entry that the bisection missed would give size 0 here and not its own count.
    EXPECT_EQ(codes.size, fontdata::kGlyphList[i].count);
  }
  EXPECT_EQ(sequences, 81u);
  EXPECT_EQ(glyph_list_lookup("nosuchglyph").data, nullptr);

  struct Count {
    const char* const* table;
    int want;
  } counts[] = {{fontdata::kStandardEncoding, 149}, {fontdata::kWinAnsiEncoding, 224},
                {fontdata::kMacRomanEncoding, 256}, {fontdata::kSymbolEncoding, 190},
                {fontdata::kZapfDingbatsEncoding, 202}, {fontdata::kExpertEncoding, 165}};
  for (const auto& c : counts) {
    int n = 0;
    // The comparison adds 1 for each code that has a name, so n is the number of filled slots.
    for (int i = 0; i < 256; ++i) n += c.table[i] != nullptr;
    EXPECT_EQ(n, c.want);
  }
  EXPECT_STREQ(fontdata::kWinAnsiEncoding[160], "space");
  EXPECT_STREQ(fontdata::kWinAnsiEncoding[173], "hyphen");
  EXPECT_STREQ(fontdata::kWinAnsiEncoding[157], "bullet");
  EXPECT_STREQ(fontdata::kSymbolEncoding[128], "apple");
  EXPECT_STREQ(fontdata::kSymbolEncoding[160], "Euro");
  EXPECT_STREQ(fontdata::kZapfDingbatsEncoding[254], "a191");
  EXPECT_STREQ(fontdata::kExpertEncoding[0x41], "asuperior");
  EXPECT_STREQ(fontdata::kMacGlyphNames[257], "dcroat");
  EXPECT_STREQ(fontdata::kCffStandardStrings[390], "Semibold");
}

TEST(GlyphNames, MacRomanReverseMap) {
  const auto& map = build_unicode_to_code_map();
  struct Case {
    uint32_t cp;
    // -1 marks a character that must be missing from the map.
    int code;
  } cases[] = {{0xD0, 1}, {0x2126, 189}, {0xA0, 202}, {0xF8FF, 240}, {0x41, 65}, {0xE9, 142},
               {0x09, -1}, {0x20AC, -1}};
  for (const auto& c : cases) {
    auto it = map.find(c.cp);
    if (c.code < 0) {
      EXPECT_EQ(it, map.end()) << c.cp;
    } else {
      ASSERT_NE(it, map.end()) << c.cp;
      EXPECT_EQ(it->second, c.code) << c.cp;
    }
  }
  // The same address on a second call shows that the map is built once and kept for the thread.
  EXPECT_EQ(&map, &build_unicode_to_code_map());
}

TEST(StandardMetrics, Lookup) {
  const StandardFontMetrics* helv = standard_font_metrics("Helvetica");
  ASSERT_NE(helv, nullptr);
  EXPECT_EQ(helv->width_count, 315u);
  EXPECT_EQ(helv->ascender, 718);
  EXPECT_EQ(helv->descender, -207);
  EXPECT_EQ(helv->font_bbox[3], 931);
  // An optional equals a plain number only when it holds that value, so a missing glyph would fail
  // here too.
  EXPECT_EQ(standard_glyph_width(*helv, "space"), 278);
  EXPECT_EQ(standard_glyph_width(*helv, "A"), 667);
  EXPECT_EQ(standard_glyph_width(*helv, "nosuch"), std::nullopt);
  EXPECT_EQ(standard_font_metrics("Symbol")->width_count, 190u);
  EXPECT_EQ(standard_font_metrics("Symbol")->ascender, 0);
  EXPECT_EQ(standard_font_metrics("ZapfDingbats")->width_count, 202u);
  EXPECT_EQ(standard_glyph_width(*standard_font_metrics("Courier-BoldOblique"), "W"), 600);
  EXPECT_EQ(standard_font_metrics("helvetica"), nullptr);
  EXPECT_EQ(standard_font_metrics("Arial"), nullptr);
  for (const auto& m : fontdata::kStandardFontMetrics) {
    // Compares addresses, so the lookup must return the table's own record and not a neighbour or
    // an equal copy.
    EXPECT_EQ(standard_font_metrics(m.name), &m);
    for (size_t i = 1; i < m.width_count; ++i) EXPECT_LT(std::strcmp(m.widths[i - 1].name, m.widths[i].name), 0);
  }
}

}  // namespace
}  // namespace tarvik
