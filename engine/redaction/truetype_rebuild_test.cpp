/*
 * Builds tiny TrueType programs in memory and checks what the rebuild keeps, renumbers and
 * refuses. Program writes each table byte by byte, with switches that spoil one property at a
 * time, and hands the tables to assemble_sfnt. The rebuild helper then looks up the glyph of 'A'
 * and feeds it to rebuild_truetype, turning either outcome into a string. One test compares those
 * strings across a table of programs; the other calls rebuild_truetype directly to inspect glyph
 * order, identity and the rewritten character map.
 */
#include "redaction/truetype_rebuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/subset.h"

namespace tarvik::redaction {
namespace {

// Appends big-endian, as sfnt tables are stored; bits above the low 16 are lost.
void put16(std::string& s, uint32_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v & 255));
}

// A program of three glyphs: 0 empty, 1 and 2 composites (1 uses 2; 2 uses `back`), with a
// format 4 map of 'A' to glyph 1 (or a map of `cmap_format`).
struct Program {
  uint32_t back = 0;  // glyph 2's component (1 makes a cycle)
  uint32_t units = 1000;
  uint32_t cmap_format = 4;
  std::vector<std::string> extra_tags;
  bool drop_hmtx = false;

  Bytes build() const {
    auto composite = [](uint32_t component) {
      std::string g;
      put16(g, 0xFFFF);  // -1 contours
      for (int i = 0; i < 4; ++i) put16(g, 0);
      // The flag for further components is clear, so this one record ends the glyph.
      put16(g, 0x0002);  // ARGS_ARE_XY_VALUES, byte arguments
      put16(g, component);
      g.push_back(0);
      g.push_back(0);
      // Short loca offsets are stored halved, so a glyph must have an even length. This one is
      // already 16 bytes.
      if (g.size() % 2) g.push_back(0);
      return g;
    };
    std::string glyf = composite(2) + composite(back);
    std::string loca;
    // Four offsets bound three glyphs: 0, 0, 8, 16 in halved units. The equal first pair makes
    // glyph 0 empty; glyph 1 takes bytes 0 to 16 and glyph 2 bytes 16 to 32.
    put16(loca, 0);
    put16(loca, 0);
    put16(loca, uint32_t(composite(2).size() / 2));
    put16(loca, uint32_t(glyf.size() / 2));
    // The zero fill also leaves indexToLocFormat at 0, which selects the short loca written above.
    std::string head(54, '\0');
    head[18] = char(units >> 8);
    head[19] = char(units & 255);
    std::string hhea(36, '\0');
    // Low byte of numberOfHMetrics; it must match the three advance and bearing pairs in hmtx.
    hhea[35] = 3;
    // The explicit length is needed because the literal starts with a NUL.
    std::string maxp("\x00\x00\x50\x00\x00\x03", 6);
    std::string hmtx;
    for (int i = 0; i < 3; ++i) {
      put16(hmtx, 500);
      put16(hmtx, 0);
    }
    std::string cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 1);
    put16(cmap, 0);
    put16(cmap, 12);
    if (cmap_format == 4) {
      put16(cmap, 4);
      put16(cmap, 32);
      put16(cmap, 0);
      put16(cmap, 4);  // two segments
      put16(cmap, 4);
      put16(cmap, 1);
      put16(cmap, 0);
      put16(cmap, 'A');
      put16(cmap, 0xFFFF);
      put16(cmap, 0);
      put16(cmap, 'A');
      put16(cmap, 0xFFFF);
      // The delta is added modulo 65536: 65 + 0xFFC0 = 0x10001, which leaves glyph 1. The closing
      // 0xFFFF segment has delta 1 and so wraps to glyph 0.
      put16(cmap, (1 - 'A') & 0xFFFF);
      put16(cmap, 1);
      put16(cmap, 0);
      put16(cmap, 0);
    } else {
      put16(cmap, cmap_format);
      put16(cmap, 6);
      put16(cmap, 0);
    }
    std::vector<std::pair<std::string, std::string>> tables = {{"head", head}, {"hhea", hhea}, {"maxp", maxp},
                                                               {"loca", loca}, {"glyf", glyf}, {"cmap", cmap}};
    if (!drop_hmtx) tables.emplace_back("hmtx", hmtx);
    for (const std::string& tag : extra_tags) tables.emplace_back(tag, std::string(8, '\0'));
    std::vector<SfntTable> list;
    // Bind by reference: the views point into the strings held by `tables`, which must stay alive
    // and unchanged until assemble_sfnt returns.
    for (const auto& [tag, data] : tables)
      list.push_back(SfntTable{tag, ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size())});
    return assemble_sfnt(list);
  }
};

// A refusal from the lookup or from the rebuild comes back as its message, so an expected sentence
// does not tell which of the two calls gave it.
std::string rebuild(const Program& p) {
  Bytes bytes = p.build();
  auto glyph = truetype_unicode_glyph(ByteView(bytes), 'A');
  if (!glyph.ok()) return glyph.error().message;
  auto r = rebuild_truetype(ByteView(bytes), {KeptGlyph{0, 'A', *glyph}}, {'A'}, std::nullopt);
  if (!r.ok()) return r.error().message;
  return "glyphs " + std::to_string(r->glyphs);
}

TEST(TrueTypeRebuild, RefusalsAndHostilePrograms) {
  Program ok;
  Program cycle;
  // Glyph 1 uses 2 and 2 uses 1 again.
  cycle.back = 1;
  Program self;
  // Glyph 2 names itself, and is reached through glyph 1.
  self.back = 2;
  Program bitmap;
  bitmap.extra_tags = {"EBDT"};
  Program colour;
  colour.extra_tags = {"COLR"};
  Program units;
  // Below 16, the smallest unitsPerEm the format allows.
  units.units = 8;
  Program format2;
  format2.cmap_format = 2;
  Program no_hmtx;
  no_hmtx.drop_hmtx = true;
  struct Case {
    const char* name;
    const Program& program;
    std::string answer;
  } cases[] = {
      {"glyph 0, the kept glyph and its component", ok, "glyphs 3"},
      {"a composite cycle", cycle,
       "An embedded TrueType font contains a composite cycle. No redacted copy was created."},
      {"a glyph made of itself", self,
       "An embedded TrueType font contains a composite cycle. No redacted copy was created."},
      {"a bitmap table", bitmap,
       "An embedded font contains an unsupported glyph table (EBDT). No redacted copy was created."},
      {"a colour table", colour,
       "An embedded font contains an unsupported glyph table (COLR). No redacted copy was created."},
      {"units per em", units, "An embedded font has an invalid unitsPerEm. No redacted copy was created."},
      {"a cmap format 2", format2,
       "An embedded font uses an unsupported cmap format (2) that cannot be scrubbed safely. No redacted copy was "
       "created."},
      {"no hmtx", no_hmtx,
       "An embedded TrueType font is missing required outline or metric tables. No redacted copy was created."},
  };
  for (const Case& c : cases) EXPECT_EQ(rebuild(c.program), c.answer) << c.name;
  // Shorter than the 12-byte sfnt header, so not even the table count and search fields fit.
  Bytes tiny(8, 0);
  EXPECT_EQ(rebuild_truetype(ByteView(tiny), {}, {}, std::nullopt).error().message,
            "An embedded TrueType font is truncated. No redacted copy was created.");
}

TEST(TrueTypeRebuild, OrderIdentityAndName) {
  Program p;
  Bytes bytes = p.build();
  auto r = rebuild_truetype(ByteView(bytes), {KeptGlyph{0, 'A', 1}}, {'A'}, std::string("R1"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Glyph 0 is kept although the kept list does not name it.
  EXPECT_EQ(r->new_glyph.at(0), 0u);
  EXPECT_EQ(r->new_glyph.at(1), 1u);  // the code's glyph before its component
  EXPECT_EQ(r->new_glyph.at(2), 2u);
  EXPECT_EQ(r->identity.substr(0, 7), "0:65:1\n");
  // The kept program reads back: the same map again.
  auto again = truetype_unicode_glyph(ByteView(r->program), 'A');
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 1u);
  // The program has glyphs 0 to 2, so 7 must be refused even though 'A' itself is mapped.
  auto out_of_range = rebuild_truetype(ByteView(bytes), {KeptGlyph{0, 'A', 7}}, {'A'}, std::nullopt);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error().message,
            "An embedded font has an invalid retained glyph index. No redacted copy was created.");
}

}  // namespace
}  // namespace tarvik::redaction
