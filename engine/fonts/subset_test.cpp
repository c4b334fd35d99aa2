#include "fonts/subset.h"

#include <gtest/gtest.h>

#include "fontdata/truetype.h"
#include "testing/sfnt_builder.h"

namespace tarvik {
namespace {

using testing::put16;
using testing::put32;

// A simple glyph of one contour with three points: 29 bytes, so copies need padding.
Bytes simple_glyph(uint8_t marker) {
  Bytes g;
  put16(g, 1);
  for (int i = 0; i < 4; ++i) put16(g, marker);
  put16(g, 2);  // endPtsOfContours
  put16(g, 0);  // no instructions
  for (int i = 0; i < 3; ++i) g.push_back(0x01);
  for (int i = 0; i < 6; ++i) put16(g, marker + i);
  return g;
}

struct Component {
  uint16_t flags;
  uint16_t glyph;
};

// A composite glyph; each component's arguments and transform take the room its flags say.
Bytes composite_glyph(const std::vector<Component>& components) {
  Bytes g;
  put16(g, 0xFFFF);
  for (int i = 0; i < 4; ++i) put16(g, 0);
  for (const Component& c : components) {
    put16(g, c.flags);
    put16(g, c.glyph);
    size_t extra = (c.flags & 0x0001 ? 4 : 2) + (c.flags & 0x0008 ? 2 : c.flags & 0x0040 ? 4 : c.flags & 0x0080 ? 8 : 0);
    g.insert(g.end(), extra, 0x11);
  }
  return g;
}

constexpr uint16_t kWords = 0x0001, kScale = 0x0008, kMore = 0x0020, kXYScale = 0x0040, kTwoByTwo = 0x0080;

struct Font {
  std::vector<Bytes> glyphs;  // by glyph ID
  bool long_loca = false;
  bool with_optional = true;  // cmap, name, OS/2

  Bytes build() const {
    testing::SfntBuilder b;
    b.head(1000).maxp(static_cast<uint16_t>(glyphs.size())).metrics(2, {500, 600});
    if (long_loca) b.tables["head"][51] = 1;
    b.tables["head"][8] = 0xAB;  // checkSumAdjustment, cleared in the subset
    Bytes glyf, loca;
    for (const Bytes& g : glyphs) {
      long_loca ? put32(loca, static_cast<uint32_t>(glyf.size())) : put16(loca, static_cast<uint32_t>(glyf.size() / 2));
      glyf.insert(glyf.end(), g.begin(), g.end());
      if (glyf.size() % 2) glyf.push_back(0);
    }
    long_loca ? put32(loca, static_cast<uint32_t>(glyf.size())) : put16(loca, static_cast<uint32_t>(glyf.size() / 2));
    b.tables["glyf"] = glyf;
    b.tables["loca"] = loca;
    b.tables["post"] = Bytes(32, 0);
    b.tables["post"][1] = 2;
    b.tables["cvt "] = Bytes(8, 1);
    b.tables["fpgm"] = Bytes(8, 2);
    if (with_optional) {
      b.cmap({{3, 1, testing::cmap_format4({{0x41, 0x45, static_cast<uint16_t>(1 - 0x41)}})}});
      b.tables["name"] = Bytes(6, 0);
      b.tables["OS/2"] = Bytes(78, 3);
    }
    return b.build();
  }
};

// Glyph g of a subset: its bytes between the long loca offsets.
ByteView glyph_of(const std::map<std::string, ByteView, std::less<>>& tables, uint32_t g) {
  ByteView loca = tables.at("loca");
  uint32_t start = read_u32_be(loca, 4 * g), end = read_u32_be(loca, 4 * g + 4);
  return tables.at("glyf").subspan(start, end - start);
}

Bytes padded(const Bytes& glyph) {
  Bytes p = glyph;
  p.resize((p.size() + 3) & ~size_t{3}, 0);
  return p;
}

std::vector<uint8_t> bytes_of(ByteView v) { return {v.begin(), v.end()}; }

// Glyphs: 0 notdef, 1 and 5 simple, 2 empty, 3 composite of 1 and 4, 4 composite of 5,
// 6 simple and unused, 7 composite of 6, unused.
Font sample_font() {
  Font f;
  f.glyphs = {simple_glyph(10),
              simple_glyph(11),
              {},
              composite_glyph({{kWords | kMore, 1}, {kScale, 4}}),
              composite_glyph({{kXYScale | kMore, 5}, {kTwoByTwo | kWords, 5}}),
              simple_glyph(15),
              simple_glyph(16),
              composite_glyph({{0, 6}})};
  return f;
}

TEST(Subset, CompositeClosureKeepsGlyphIds) {
  for (bool long_loca : {false, true}) {
    SCOPED_TRACE(long_loca ? "long loca" : "short loca");
    Font font = sample_font();
    font.long_loca = long_loca;
    Bytes program = font.build();
    auto subset = subset_truetype(program, {3});
    ASSERT_TRUE(subset);
    auto tables = read_table_directory(*subset);
    for (uint32_t g : {0u, 1u, 3u, 4u, 5u}) {
      EXPECT_EQ(bytes_of(glyph_of(tables, g)), padded(font.glyphs[g])) << "glyph " << g;
    }
    for (uint32_t g : {2u, 6u, 7u}) EXPECT_TRUE(glyph_of(tables, g).empty()) << "glyph " << g;
    EXPECT_EQ(tables.at("loca").size(), 4 * 9u);
    EXPECT_EQ(read_u32_be(tables.at("loca"), 32), tables.at("glyf").size());

    auto info = read_truetype(*subset);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->glyph_count, 8);
    EXPECT_EQ(info->advances, (std::vector<uint16_t>{500, 600}));
    EXPECT_EQ(info->map_lookup(0x43), 3u);
  }
}

TEST(Subset, TablesLayoutAndChecksums) {
  Bytes program = sample_font().build();
  auto source = read_table_directory(program);
  Bytes subset = *subset_truetype(program, {1});

  EXPECT_EQ(read_u32_be(subset, 0), 0x00010000u);
  EXPECT_EQ(read_u32_be(subset, 4), (10u << 16) | 128u);  // numTables 10, searchRange 128
  EXPECT_EQ(read_u32_be(subset, 8), (3u << 16) | 32u);    // entrySelector 3, rangeShift 32
  std::vector<std::string> tags;
  uint32_t expected_offset = 12 + 16 * 10;
  for (size_t i = 0; i < 10; ++i) {
    size_t at = 12 + 16 * i;
    tags.emplace_back(as_chars(ByteView(subset).subspan(at, 4)));
    uint32_t offset = read_u32_be(subset, at + 8), length = read_u32_be(subset, at + 12);
    EXPECT_EQ(offset, expected_offset) << tags.back();
    expected_offset += (length + 3) & ~3u;
    // The checksum covers the padded table, and the padding is zeros.
    EXPECT_EQ(read_u32_be(subset, at + 4), sfnt_checksum(ByteView(subset).subspan(offset, (length + 3) & ~3u)));
    for (uint32_t p = offset + length; p % 4; ++p) EXPECT_EQ(subset[p], 0) << tags.back();
  }
  EXPECT_EQ(expected_offset, subset.size());
  EXPECT_EQ(tags, (std::vector<std::string>{"OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"}));

  auto tables = read_table_directory(subset);
  for (const char* copied : {"OS/2", "cmap", "hhea", "hmtx", "maxp", "name"}) {
    EXPECT_EQ(bytes_of(tables.at(copied)), bytes_of(source.at(copied))) << copied;
  }
  ByteView head = tables.at("head");
  ASSERT_EQ(head.size(), 54u);
  EXPECT_EQ(read_u32_be(head, 8), 0u);
  EXPECT_EQ(read_u32_be(head, 48) & 0xFFFF, 1u);  // indexToLocFormat: long
  Bytes post(32, 0);
  post[1] = 3;
  EXPECT_EQ(bytes_of(tables.at("post")), post);

  // Without the optional tables: seven, in the same order.
  Font bare = sample_font();
  bare.with_optional = false;
  Bytes small = *subset_truetype(bare.build(), {1});
  EXPECT_EQ(read_u32_be(small, 4), (7u << 16) | 64u);
  EXPECT_EQ(read_u32_be(small, 8), (2u << 16) | 48u);
  tags.clear();
  for (auto& [tag, data] : read_table_directory(small)) tags.push_back(tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"glyf", "head", "hhea", "hmtx", "loca", "maxp", "post"}));
}

TEST(Subset, ComponentsEndWhereTheGlyphEnds) {
  // Glyph 1 says more components follow, but its data ends; the bytes after it (glyph
  // 2's, which would read as a component naming glyph 2) are not read.
  Font f;
  Bytes cut = composite_glyph({{kMore, 4}});
  f.glyphs = {simple_glyph(1), cut, simple_glyph(2), {}, simple_glyph(4)};
  Bytes program = f.build();
  auto subset = subset_truetype(program, {1});
  ASSERT_TRUE(subset);
  auto tables = read_table_directory(*subset);
  EXPECT_FALSE(glyph_of(tables, 4).empty());
  EXPECT_TRUE(glyph_of(tables, 2).empty());

  // A composite whose loca end lies beyond glyf: its own data is left out, and its
  // components are read only as far as glyf goes.
  testing::SfntBuilder b;
  b.head(1000).maxp(3).metrics(1, {500});
  Bytes glyf = simple_glyph(1);
  glyf.push_back(0);
  Bytes header(10, 0);
  header[0] = header[1] = 0xFF;
  glyf.insert(glyf.end(), header.begin(), header.end());
  Bytes loca;
  put16(loca, 0);
  put16(loca, 15);
  put16(loca, 30);  // glyph 1: bytes 30..60, of which glyf holds 40
  put16(loca, 30);
  b.tables["glyf"] = glyf;
  b.tables["loca"] = loca;
  auto partial = subset_truetype(b.build(), {1});
  ASSERT_TRUE(partial);
  auto t = read_table_directory(*partial);
  EXPECT_TRUE(glyph_of(t, 1).empty());
  EXPECT_FALSE(glyph_of(t, 0).empty());
}

TEST(Subset, ProgramsThatAreNotSubset) {
  Bytes good = sample_font().build();
  ASSERT_TRUE(subset_truetype(good, {1}));
  EXPECT_FALSE(subset_truetype(good, {}));
  EXPECT_FALSE(subset_truetype(ByteView(good).first(11), {1}));

  for (uint32_t magic : {0x4F54544Fu /* OTTO */, 0x74727565u /* true */, 0x74746366u /* ttcf */}) {
    Bytes other = good;
    other[0] = static_cast<uint8_t>(magic >> 24);
    other[1] = static_cast<uint8_t>(magic >> 16);
    other[2] = static_cast<uint8_t>(magic >> 8);
    other[3] = static_cast<uint8_t>(magic);
    EXPECT_FALSE(subset_truetype(other, {1})) << magic;
  }
  for (const char* tag : {"head", "maxp", "loca", "glyf", "hhea", "hmtx"}) {
    testing::SfntBuilder b;
    Font f = sample_font();
    Bytes program = f.build();
    for (auto& [t, data] : read_table_directory(program)) {
      if (t != tag) b.tables[t] = Bytes(data.begin(), data.end());
    }
    EXPECT_FALSE(subset_truetype(b.build(), {1})) << "without " << tag;
  }
  struct Cut {
    const char* tag;
    size_t size;
  };
  for (Cut cut : {Cut{"loca", 17}, Cut{"head", 51}, Cut{"maxp", 5}}) {
    testing::SfntBuilder b;
    for (auto& [t, data] : read_table_directory(good)) b.tables[t] = Bytes(data.begin(), data.end());
    b.tables[cut.tag].resize(cut.size);
    EXPECT_FALSE(subset_truetype(b.build(), {1})) << cut.tag << " cut to " << cut.size;
  }
}

// Loca entries that alternate between two offsets make every even glyph the same data.
Bytes overlapping_font(const Bytes& shared, uint32_t glyphs) {
  testing::SfntBuilder b;
  b.head(1000).maxp(static_cast<uint16_t>(glyphs)).metrics(1, {500});
  b.tables["head"][51] = 1;
  Bytes loca;
  for (uint32_t g = 0; g <= glyphs; ++g) put32(loca, g % 2 ? static_cast<uint32_t>(shared.size()) : 0);
  b.tables["glyf"] = shared;
  b.tables["loca"] = loca;
  return b.build();
}

TEST(Subset, OverlappingGlyphDataIsEmbeddedWhole) {
  // Each even glyph is a composite of every even glyph: read naively, the components
  // read and the glyphs copied grow with the square of the program.
  std::vector<Component> components;
  for (uint16_t g = 2; g < 4000; g += 2) components.push_back({kMore, g});
  components.back().flags = 0;
  EXPECT_FALSE(subset_truetype(overlapping_font(composite_glyph(components), 4001), {2}));

  // Simple glyph data shared by many used glyphs.
  std::set<uint16_t> used;
  for (uint16_t g = 0; g < 4000; g += 2) used.insert(g);
  EXPECT_FALSE(subset_truetype(overlapping_font(simple_glyph(7), 4001), used));
  EXPECT_TRUE(subset_truetype(overlapping_font(simple_glyph(7), 4001), {0}));
}

TEST(Subset, AssembleHeader) {
  Bytes one = assemble_sfnt({{"abcd", ByteView()}});
  EXPECT_EQ(read_u32_be(one, 4), (1u << 16) | 16u);
  EXPECT_EQ(read_u32_be(one, 8), 0u);
  Bytes data{1, 2, 3, 4, 5};
  EXPECT_EQ(sfnt_checksum(data), 0x01020304u + 0x05000000u);
}

}  // namespace
}  // namespace tarvik
