#include "fontdata/truetype.h"

#include <gtest/gtest.h>

#include "testing/sfnt_builder.h"

namespace tarvik {
namespace {

using testing::cmap_format0;
using testing::cmap_format12;
using testing::cmap_format4;
using testing::put16;
using testing::put32;
using testing::SfntBuilder;

SfntBuilder basic() {
  SfntBuilder b;
  b.head(2048).maxp(5).metrics(3, {1229, 500, 700, 900, 1100});
  return b;
}

TEST(TrueType, BasicTables) {
  Bytes font = basic().cmap({{3, 1, cmap_format4({{0x41, 0x43, static_cast<uint16_t>(1 - 0x41)}})}}).build();
  auto info = read_truetype(font);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->units_per_em, 2048);
  EXPECT_EQ(info->glyph_count, 5);
  EXPECT_EQ(info->advances, (std::vector<uint16_t>{1229, 500, 700}));  // numberOfHMetrics 3 of 5
  EXPECT_EQ(info->cmap_platform, 3);
  EXPECT_EQ(info->cmap_encoding, 1);
  EXPECT_TRUE(info->has_microsoft_records);
  EXPECT_FALSE(info->has_mac_roman_record);
  // The FFFF terminator adds nothing.
  EXPECT_EQ(info->char_map, (std::vector<std::pair<uint32_t, uint32_t>>{{0x41, 1}, {0x42, 2}, {0x43, 3}}));
  EXPECT_EQ(truetype_glyph_for(*info, 0x42), 2u);
  EXPECT_EQ(truetype_glyph_for(*info, 0x44), 0u);
  EXPECT_FALSE(info->glyph_names);

  AdvanceMetrics m{info->advances, 2048};
  EXPECT_DOUBLE_EQ(glyph_advance(m, 0), 0);
  EXPECT_DOUBLE_EQ(glyph_advance(m, 1), 0.244);  // 500/2048 = 0.2441...
  EXPECT_DOUBLE_EQ(glyph_advance(m, 4), 0.342);  // past the list: the last advance (700)
  AdvanceMetrics em{{0, 1229}, 2048};
  EXPECT_DOUBLE_EQ(glyph_advance(em, 1), 0.6);
  AdvanceMetrics zero_units{{0, 500}, 0};
  EXPECT_DOUBLE_EQ(glyph_advance(zero_units, 1), 0.5);
  EXPECT_DOUBLE_EQ(glyph_advance(AdvanceMetrics{{}, 1000}, 3), 0);
  EXPECT_DOUBLE_EQ(glyphs_advance_width("ABz", [&](uint32_t c) { return truetype_glyph_for(*info, c); }, m),
                   0.244 + 0.342 + 0);
}

TEST(TrueType, Containers) {
  Bytes plain = basic().cmap({{3, 1, cmap_format4({{0x20, 0x20, static_cast<uint16_t>(1 - 0x20)}})}}).build();
  // A collection of one font: the header, then the font at offset 16 (its table offsets shift too).
  Bytes ttc;
  ttc.insert(ttc.end(), {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1});
  put32(ttc, 16);
  SfntBuilder shifted = basic();
  Bytes inner = shifted.cmap({{3, 1, cmap_format4({{0x20, 0x20, static_cast<uint16_t>(1 - 0x20)}})}}).build();
  for (size_t j = 0; j < shifted.tables.size(); ++j) {  // move each table offset by 16
    size_t at = 12 + 16 * j + 8;
    uint32_t off = uint32_t{inner[at]} << 24 | uint32_t{inner[at + 1]} << 16 | uint32_t{inner[at + 2]} << 8 | inner[at + 3];
    off += 16;
    for (int k = 0; k < 4; ++k) inner[at + k] = static_cast<uint8_t>(off >> (24 - 8 * k));
  }
  ttc.insert(ttc.end(), inner.begin(), inner.end());
  auto from_ttc = read_truetype(ttc);
  ASSERT_TRUE(from_ttc);
  EXPECT_EQ(from_ttc->units_per_em, 2048);
  EXPECT_EQ(truetype_glyph_for(*from_ttc, 0x20), 1u);

  for (uint32_t magic : {0x4F54544Fu /* OTTO */, 0x74727565u /* true */}) {
    EXPECT_TRUE(read_truetype(basic().build(magic))) << magic;
  }
  EXPECT_FALSE(read_truetype(basic().build(0x774F4646u /* wOFF */)));
  EXPECT_FALSE(read_truetype(Bytes(plain.begin(), plain.begin() + 12)));
  // A directory record cut off by the end of the data.
  EXPECT_FALSE(read_truetype(Bytes(plain.begin(), plain.begin() + 30)));
  // No tables at all: defaults.
  Bytes empty = SfntBuilder().build();
  empty.push_back(0);
  auto defaults = read_truetype(empty);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->units_per_em, 1000);
  EXPECT_EQ(defaults->glyph_count, 0);
  EXPECT_TRUE(defaults->char_map.empty());
  EXPECT_EQ(defaults->cmap_platform, 0);
}

TEST(TrueType, CmapPreferences) {
  Bytes win = cmap_format4({{0xE9, 0xE9, static_cast<uint16_t>(7 - 0xE9)}});
  Bytes mac = cmap_format0({{142, 9}, {0x41, 3}});
  // (3, 1) is preferred over (1, 0), whatever the record order.
  auto both = read_truetype(basic().cmap({{1, 0, mac}, {3, 1, win}}).build());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->cmap_platform, 3);
  EXPECT_TRUE(both->has_mac_roman_record);
  EXPECT_EQ(truetype_glyph_for(*both, 0xE9), 7u);

  // With only (1, 0), characters above 127 go through their Mac Roman code.
  auto only_mac = read_truetype(basic().cmap({{1, 0, mac}}).build());
  ASSERT_TRUE(only_mac);
  EXPECT_EQ(only_mac->cmap_platform, 1);
  EXPECT_FALSE(only_mac->has_microsoft_records);
  EXPECT_EQ(truetype_glyph_for(*only_mac, 0xE9), 9u);
  EXPECT_EQ(truetype_glyph_for(*only_mac, 0x41), 3u);
  EXPECT_EQ(truetype_glyph_for(*only_mac, 142), 0u);  // U+008E has no Mac Roman code
  EXPECT_EQ(only_mac->map_lookup(142), 9u);

  // A format 12 subtable with more than 100,000 groups fails; the next preference is used.
  Bytes huge;
  put16(huge, 12);
  put16(huge, 0);
  put32(huge, 0);
  put32(huge, 0);
  put32(huge, 100001);
  huge.resize(16 + 12 * 100001, 0);
  auto fallback = read_truetype(basic().cmap({{3, 10, huge}, {3, 1, win}}).build());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->cmap_platform, 3);
  EXPECT_EQ(fallback->cmap_encoding, 1);

  // Format 12 proper, and a subtable whose map is empty passes to the next preference.
  auto full = read_truetype(
      basic().cmap({{0, 3, cmap_format4({})}, {3, 10, cmap_format12({{0x1F600, 0x1F601, 4}, {0x41, 0x41, 0}})}}).build());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->cmap_encoding, 10);
  EXPECT_EQ(full->char_map, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1F600, 4}, {0x1F601, 5}}));

  // Unknown formats and bad format 12 groups fail the subtable.
  Bytes format2 = {0, 2, 0, 0, 0, 0};
  auto none = read_truetype(basic().cmap({{3, 1, format2}, {3, 10, cmap_format12({{0x50, 0x40, 1}})}}).build());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->char_map.empty());
  EXPECT_EQ(none->cmap_platform, 0);
  auto beyond = read_truetype(basic().cmap({{3, 10, cmap_format12({{0x10FFFF, 0x110000, 1}})}}).build());
  EXPECT_TRUE(beyond->char_map.empty());
}

TEST(TrueType, Format4RangeOffsets) {
  // One segment 0x30-0x32 through the glyph array (0 means no glyph), idDelta 2.
  Bytes t;
  put16(t, 4);
  put16(t, 0);
  put16(t, 0);
  put16(t, 4);  // two segments
  put16(t, 0);
  put16(t, 0);
  put16(t, 0);
  put16(t, 0x32);
  put16(t, 0xFFFF);
  put16(t, 0);
  put16(t, 0x30);
  put16(t, 0xFFFF);
  put16(t, 2);
  put16(t, 1);
  put16(t, 4);  // from this segment's idRangeOffset to the glyph array
  put16(t, 0);
  put16(t, 10);
  put16(t, 0);
  put16(t, 0xFFFF);  // (0xFFFF + 2) mod 65536 = 1
  auto info = read_truetype(basic().cmap({{3, 1, t}}).build());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->char_map, (std::vector<std::pair<uint32_t, uint32_t>>{{0x30, 12}, {0x32, 1}}));

  // A format 6 subtable.
  Bytes six;
  put16(six, 6);
  put16(six, 0);
  put16(six, 0);
  put16(six, 0x61);
  put16(six, 3);
  put16(six, 5);
  put16(six, 0);
  put16(six, 6);
  auto f6 = read_truetype(basic().cmap({{1, 0, six}}).build());
  EXPECT_EQ(f6->char_map, (std::vector<std::pair<uint32_t, uint32_t>>{{0x61, 5}, {0x63, 6}}));
}

TEST(TrueType, PostNames) {
  auto v2 = read_truetype(basic().post2({0, 3, 258, 259, 300}, {"alpha.alt", "b\xff"}).build());
  ASSERT_TRUE(v2 && v2->glyph_names);
  const auto& names = *v2->glyph_names;
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], ".notdef");
  EXPECT_EQ(names[1], "space");
  EXPECT_EQ(names[2], "alpha.alt");
  EXPECT_EQ(names[3], "b\xef\xbf\xbd");
  EXPECT_EQ(names[4], std::nullopt);

  // The index array cut short: no names at all.
  SfntBuilder cut = basic().post2({0, 3, 258}, {});
  cut.tables["post"].resize(36);
  auto none = read_truetype(cut.build());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->glyph_names);

  SfntBuilder v1 = basic();
  Bytes post(32, 0);
  post[1] = 1;
  v1.tables["post"] = post;
  auto standard = read_truetype(v1.build());
  ASSERT_TRUE(standard->glyph_names);
  EXPECT_EQ(standard->glyph_names->size(), 258u);
  EXPECT_EQ((*standard->glyph_names)[36], "A");

  SfntBuilder v3 = basic();
  post[1] = 3;
  v3.tables["post"] = post;
  EXPECT_FALSE(read_truetype(v3.build())->glyph_names);
}

TEST(TrueType, HostileFormat4StaysBounded) {
  // 32,000 segments that all cover every code: the work is capped, not the result's validity.
  Bytes t;
  uint32_t n = 32000;
  put16(t, 4);
  put16(t, 0);
  put16(t, 0);
  put16(t, 2 * n);
  put16(t, 0);
  put16(t, 0);
  put16(t, 0);
  for (uint32_t i = 0; i < n; ++i) put16(t, 0xFFFE);
  put16(t, 0);
  for (uint32_t i = 0; i < n; ++i) put16(t, 0);
  for (uint32_t i = 0; i < n; ++i) put16(t, 1);
  for (uint32_t i = 0; i < n; ++i) put16(t, 0);
  auto info = read_truetype(basic().cmap({{3, 1, t}}).build());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->char_map.size(), 0xFFFFu);
  EXPECT_EQ(truetype_glyph_for(*info, 0x41), 0x42u);
}

TEST(TrueType, ReadU32) {
  Bytes b = {1, 2, 3, 4, 5};
  EXPECT_EQ(read_u32_be(b, 0), 0x01020304u);
  EXPECT_EQ(read_u32_be(b, 3), 0x04050000u);
  EXPECT_EQ(read_u32_be(b, 9), 0u);
}

TEST(TrueType, TableDirectory) {
  // Records: two of "abcd" (the later wins), one cut at the program's end, one starting
  // past it; numTables says six, but only five records fit before the data.
  Bytes p;
  put32(p, 0x00010000);
  put16(p, 6);
  put16(p, 0);
  put16(p, 0);
  put16(p, 0);
  auto record = [&](const char* tag, uint32_t offset, uint32_t length) {
    p.insert(p.end(), tag, tag + 4);
    put32(p, 0);
    put32(p, offset);
    put32(p, length);
  };
  record("abcd", 92, 2);
  record("efgh", 94, 4);
  record("abcd", 96, 3);
  record("tail", 98, 100);
  record("past", 500, 4);
  for (uint8_t v = 0; v < 8; ++v) p.push_back(v);  // bytes 92..99
  auto tables = read_table_directory(p);
  ASSERT_EQ(tables.size(), 4u);
  EXPECT_EQ(Bytes(tables["abcd"].begin(), tables["abcd"].end()), (Bytes{4, 5, 6}));
  EXPECT_EQ(Bytes(tables["efgh"].begin(), tables["efgh"].end()), (Bytes{2, 3, 4, 5}));
  EXPECT_EQ(Bytes(tables["tail"].begin(), tables["tail"].end()), (Bytes{6, 7}));
  EXPECT_TRUE(tables["past"].empty());

  Bytes none(p.begin(), p.begin() + 12);
  none[5] = 0;
  EXPECT_TRUE(read_table_directory(none).empty());
  EXPECT_TRUE(read_table_directory(ByteView(p).first(11)).empty());
}

}  // namespace
}  // namespace tarvik
