#include "fontdata/cmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "lib/utf8.h"

namespace tarvik {
namespace {

Result<CMap> parse(std::string_view text) { return parse_cmap(as_bytes(text)); }

std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) append_utf8(s, c);
  return s;
}

// Code lookups as a pass over the ranges in map order: what the lookup index must answer.
bool linear_codespace_holds(const CMap& m, uint8_t bytes, uint64_t value) {
  for (const CodespaceRange& r : m.codespace_ranges) {
    if (r.bytes == bytes && r.low <= value && value <= r.high) return true;
  }
  return false;
}

std::optional<uint32_t> linear_range_cid(const CMap& m, uint64_t code, size_t length) {
  for (const CidRange& r : m.cid_ranges) {
    if ((r.bytes == length || r.bytes == 0) && r.low <= code && code <= r.high) {
      return r.first_cid + static_cast<uint32_t>(code - r.low);
    }
  }
  return std::nullopt;
}

std::string bfranges(int count, int span) {
  std::string s = "beginbfrange\n";
  char buf[64];
  for (int i = 0; i < count; ++i) {
    uint32_t low = static_cast<uint32_t>(i) * 0x20000;
    std::snprintf(buf, sizeof buf, "<%06X> <%06X> <0041>\n", low, low + static_cast<uint32_t>(span) - 1);
    s += buf;
  }
  return s + "endbfrange\n";
}

TEST(CMap, ToUnicodeEntries) {
  auto m = parse(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "4 beginbfchar\n<20> <0020>\n<41> <41>\n<42> <D835>\n<43><D835DC00> <44> /f_i <45> /a10\n"
      "<46>\n<0066>\nendbfchar\n"
      "2 beginbfrange\n<0061> <0063> <0061>\n<70> <72> [<0050> <0051>]\nendbfrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n");
  ASSERT_TRUE(m.ok()) << m.error();
  struct Case {
    uint64_t code;
    std::optional<std::string> want;
  } cases[] = {
      {0x20, " "},
      {0x41, "A"},  // one destination byte is a Latin-1 character
      {0x42, u8({0xFFFD})},
      {0x43, u8({0x1D400})},
      {0x44, "fi"},
      {0x45, ""},  // a dingbat name gives no text
      {0x46, "f"},
      {0x61, "a"},
      {0x62, "b"},
      {0x63, "c"},
      {0x64, std::nullopt},
      {0x70, "P"},
      {0x71, "Q"},
      {0x72, std::nullopt},  // the array ran out
  };
  for (const auto& c : cases) EXPECT_EQ(cmap_unicode_for_code(*m, c.code), c.want) << c.code;
  ASSERT_EQ(m->codespace_ranges.size(), 1u);
  EXPECT_EQ(m->codespace_ranges[0].bytes, 1);
  EXPECT_EQ(m->codespace_ranges[0].high, 0xFFu);
  // <0061> <0063> is one Unicode range, not three singles.
  ASSERT_EQ(m->unicode_ranges.size(), 1u);
  auto all = m->unicode_mappings();
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all.front().first, 0x20u);
  EXPECT_EQ(all.back(), (std::pair<uint64_t, std::string>{0x71, "Q"}));
}

TEST(CMap, RangeRules) {
  // A whole-space range followed by an array maps codes 0 and 1 only.
  auto arr = parse("beginbfrange <0000> <FFFF> [<0041> <0042>] endbfrange");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(cmap_unicode_for_code(*arr, 0), "A");
  EXPECT_EQ(cmap_unicode_for_code(*arr, 1), "B");
  EXPECT_EQ(cmap_unicode_for_code(*arr, 2), std::nullopt);

  // low = high with no range yet is a single mapping; after a range it is a range.
  auto singles = parse("beginbfrange <05> <05> <0058> <10> <11> <0030> <06> <06> <0059> endbfrange");
  ASSERT_TRUE(singles.ok());
  EXPECT_EQ(singles->unicode_singles.size(), 1u);
  EXPECT_EQ(singles->unicode_ranges.size(), 2u);
  EXPECT_EQ(cmap_unicode_for_code(*singles, 6), "Y");
  EXPECT_EQ(cmap_unicode_for_code(*singles, 0x11), "1");

  // The same low and high again replaces the last range's text; a later range wins its codes.
  auto replace = parse("beginbfrange <10> <12> <0041> <10> <12> <0061> <12> <13> <0030> endbfrange");
  ASSERT_TRUE(replace.ok());
  EXPECT_EQ(replace->unicode_ranges.size(), 2u);
  EXPECT_EQ(cmap_unicode_for_code(*replace, 0x10), "a");
  EXPECT_EQ(cmap_unicode_for_code(*replace, 0x12), "0");
  EXPECT_EQ(cmap_unicode_for_code(*replace, 0x13), "1");

  // The last UTF-16 unit counts up, wrapping at 16 bits; an empty destination maps to empty text.
  auto wrap = parse("beginbfrange <00> <02> <0066FFFF> <20> <21> <> endbfrange");
  ASSERT_TRUE(wrap.ok());
  EXPECT_EQ(cmap_unicode_for_code(*wrap, 0), u8({0x66, 0xFFFF}));
  EXPECT_EQ(cmap_unicode_for_code(*wrap, 1), u8({0x66, 0}));
  EXPECT_EQ(cmap_unicode_for_code(*wrap, 2), u8({0x66, 1}));
  EXPECT_EQ(cmap_unicode_for_code(*wrap, 0x21), "");

  // A single mapping wins over a range.
  auto both = parse("beginbfchar <41> <0058> endbfchar beginbfrange <40> <42> <0061> endbfrange");
  EXPECT_EQ(cmap_unicode_for_code(*both, 0x41), "X");
  EXPECT_EQ(cmap_unicode_for_code(*both, 0x42), "c");
}

// Overlapping, nested and adjacent Unicode ranges with singles among them: each code has
// its single mapping, else the text of the last range that holds it.
TEST(CMap, OverlappingUnicodeRangesTakeTheLastRange) {
  uint32_t seed = 99;
  auto next = [&](uint32_t mod) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % mod;
  };
  std::string text = "beginbfchar\n";
  char buf[96];
  for (int i = 0; i < 40; ++i) {
    std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", next(320), 0x4E00 + next(100));
    text += buf;
  }
  text += "endbfchar\nbeginbfrange\n";
  const char* dests[] = {"<0041>", "<D83DDE00>", "<>", "<00660066>", "<FFFE>"};
  for (int i = 0; i < 150; ++i) {
    uint32_t low = next(300), high = low + next(i % 4 == 0 ? 80 : 6);
    std::snprintf(buf, sizeof buf, "<%04X> <%04X> %s\n", low, high, dests[next(5)]);
    text += buf;
  }
  text += "endbfrange\n";
  auto m = parse(text);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_GT(m->unicode_ranges.size(), 100u);

  // The ranges expanded in order, a later one replacing an earlier one's codes.
  std::map<uint64_t, std::string> want;
  for (const UnicodeRange& r : m->unicode_ranges) {
    std::string be;  // the text as UTF-16BE
    for (size_t pos = 0; pos < r.text.size();) append_utf16be(be, next_utf8(r.text, pos));
    for (uint64_t c = r.low; c <= r.high; ++c) {
      std::vector<uint8_t> bytes(be.begin(), be.end());
      if (!bytes.empty()) {
        uint16_t last = static_cast<uint16_t>((bytes[bytes.size() - 2] << 8 | bytes.back()) + (c - r.low));
        bytes[bytes.size() - 2] = static_cast<uint8_t>(last >> 8);
        bytes.back() = static_cast<uint8_t>(last);
      }
      want[c] = bytes.empty() ? std::string() : utf16_to_utf8(bytes.data(), bytes.size(), true);
    }
  }
  for (const auto& [code, t] : m->unicode_singles) want[code] = t;
  for (uint64_t code = 0; code < 400; ++code) {
    auto it = want.find(code);
    EXPECT_EQ(cmap_unicode_for_code(*m, code), it == want.end() ? std::nullopt : std::optional<std::string>(it->second))
        << code;
  }
  EXPECT_EQ(m->unicode_mappings(), (std::vector<std::pair<uint64_t, std::string>>(want.begin(), want.end())));
}

TEST(CMap, RangeLimits) {
  // high - low above 70,000, or high below low, is dropped silently.
  auto dropped = parse("beginbfrange <000000> <011171> <0041> <20> <10> <0041> endbfrange");
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped->unicode_ranges.empty());
  EXPECT_TRUE(dropped->unicode_singles.empty());
  auto kept = parse("beginbfrange <000000> <011170> <0041> endbfrange");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->unicode_ranges.size(), 1u);

  EXPECT_TRUE(parse(bfranges(14, 70000)).ok());
  auto too_many = parse(bfranges(15, 70000));
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "This PDF has an unsupported character map.");
  // The array form counts toward the same total.
  std::string arrays = bfranges(14, 70000) + "beginbfrange <F00000> <F11170> [<41>] endbfrange";
  EXPECT_EQ(parse(arrays).error(), "This PDF has an unsupported character map.");

  std::string big(16777217, ' ');
  EXPECT_EQ(parse(big).error(), "This PDF has an oversized character map.");
  EXPECT_TRUE(parse(std::string(16777216, ' ')).ok());
}

TEST(CMap, CidMaps) {
  auto m = parse(
      "/WMode 1 def\n"
      "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
      "1 begincodespacerange <A0A0> endcodespacerange\n"
      "begincidrange <8140> <817E> 633 <20> <7E> 1 <A0> broken <30> endcidrange\n"
      "begincidchar <8180> 99999999999 <41> 7 endcidchar\n");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->writing_mode, 1);
  ASSERT_EQ(m->codespace_ranges.size(), 2u);  // the odd last token is ignored
  EXPECT_EQ(m->codespace_ranges[1].low, 0x8140u);
  EXPECT_EQ(m->codespace_ranges[1].bytes, 2);
  ASSERT_EQ(m->cid_ranges.size(), 2u);
  EXPECT_EQ(m->cid_ranges[0].first_cid, 633u);
  EXPECT_EQ(m->cid_ranges[1].low, 0x20u);
  EXPECT_EQ(m->cid_ranges[1].bytes, 1);
  EXPECT_EQ(m->single_cids.at({2, 0x8180}), 4294967295u);
  EXPECT_EQ(m->single_cids.at({1, 0x41}), 7u);

  auto letter = parse("/WMode x");
  EXPECT_EQ(letter->writing_mode, 0);
}

// Maps with many ranges answer code lookups through an index; the answers must be those
// of the first range in map order, as with few ranges.
TEST(CMap, ManyRangesAnswerAsTheFirstRangeInOrder) {
  std::string text = "begincodespacerange\n";
  std::string cids = "begincidrange\n";
  char buf[96];
  uint32_t seed = 12345;
  auto next = [&](uint32_t mod) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % mod;
  };
  for (int i = 0; i < 300; ++i) {
    int bytes = 1 + static_cast<int>(next(3));
    uint32_t limit = bytes == 1 ? 0x100 : bytes == 2 ? 0x10000 : 0x1000000;
    uint32_t low = next(limit), high = std::min(limit - 1, low + next(limit / 8));
    if (i % 17 == 0) std::swap(low, high);  // reversed: holds nothing
    std::snprintf(buf, sizeof buf, "<%0*X> <%0*X>\n", bytes * 2, low, bytes * 2, high);
    text += buf;
    std::snprintf(buf, sizeof buf, "<%0*X> <%0*X> %u\n", bytes * 2, low, bytes * 2, high, next(60000));
    cids += buf;
  }
  text += "endcodespacerange\n" + cids + "endcidrange\n";
  auto m = parse(text);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->codespace_ranges.size(), 300u);
  ASSERT_EQ(m->cid_ranges.size(), 300u);
  EXPECT_EQ(m->smallest_codespace_bytes(), 1);

  for (int probe = 0; probe < 20000; ++probe) {
    uint8_t bytes = static_cast<uint8_t>(1 + next(3));
    uint64_t code = next(bytes == 1 ? 0x100 : bytes == 2 ? 0x10000 : 0x1000000);
    EXPECT_EQ(m->codespace_holds(bytes, code), linear_codespace_holds(*m, bytes, code)) << int(bytes) << " " << code;
    EXPECT_EQ(m->range_cid(code, bytes), linear_range_cid(*m, code, bytes)) << int(bytes) << " " << code;
  }
  // Every range's edges and their neighbours.
  for (const CidRange& r : m->cid_ranges) {
    for (uint64_t code : {r.low - 1, r.low, r.low + 1, r.high - 1, r.high, r.high + 1}) {
      EXPECT_EQ(m->codespace_holds(r.bytes, code), linear_codespace_holds(*m, r.bytes, code)) << int(r.bytes) << " " << code;
      EXPECT_EQ(m->range_cid(code, r.bytes), linear_range_cid(*m, code, r.bytes)) << int(r.bytes) << " " << code;
    }
  }
  EXPECT_FALSE(m->codespace_holds(5, 0));
  EXPECT_EQ(m->range_cid(0, 7), std::nullopt);
}

// Nested, overlapping, adjacent and repeated ranges on a small code space, ranges of byte
// count 0 (they serve every code length) among them, and ranges at the top of the 64-bit
// codes: every code and length answers as the pass over the ranges does.
TEST(CMap, IndexedLookupsKeepTheFirstRangeOverOverlaps) {
  CMap m;
  uint32_t seed = 7;
  auto next = [&](uint32_t mod) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % mod;
  };
  const uint64_t top = UINT64_MAX;
  m.cid_ranges = {{10, 20, 1000, 1}, {15, 30, 2000, 1}, {21, 25, 3000, 1}, {0, 255, 4000, 0},
                  {12, 12, 5000, 1}, {31, 40, 6000, 1}, {10, 20, 7000, 1},  {top - 5, top, 8000, 1},
                  {top, top, 9000, 2}, {0, top, 10000, 0}, {30, 10, 11000, 1}};
  m.codespace_ranges = {{10, 20, 1}, {21, 30, 1}, {25, 26, 1}, {top - 1, top, 2}, {40, 30, 2}, {0, 0, 3}};
  for (int i = 0; i < 120; ++i) {
    uint8_t bytes = static_cast<uint8_t>(next(4));  // 0 to 3
    uint64_t low = next(200), high = low + next(i % 3 == 0 ? 60 : 8);
    if (i % 11 == 0) std::swap(low, high);
    m.cid_ranges.push_back({low, high, next(100000), bytes});
    m.codespace_ranges.push_back({low, high, static_cast<uint8_t>(1 + next(4))});
  }
  ASSERT_GT(m.cid_ranges.size(), 64u);
  ASSERT_GT(m.codespace_ranges.size(), 64u);
  std::vector<uint64_t> codes;
  for (uint64_t c = 0; c <= 270; ++c) codes.push_back(c);
  for (uint64_t c = top - 8; c != 0; ++c) codes.push_back(c);
  for (uint64_t code : codes) {
    for (size_t length = 0; length <= 5; ++length) {
      EXPECT_EQ(m.range_cid(code, length), linear_range_cid(m, code, length)) << length << " " << code;
      EXPECT_EQ(m.codespace_holds(static_cast<uint8_t>(length), code),
                linear_codespace_holds(m, static_cast<uint8_t>(length), code))
          << length << " " << code;
    }
  }
  EXPECT_EQ(m.range_cid(12, 1), 1002u);  // the first range holding 12, not the later single one
  EXPECT_EQ(m.range_cid(top, 2), 9000u);
  EXPECT_EQ(m.range_cid(top, 3), 10000u + static_cast<uint32_t>(top));  // wraps as the pass does
  EXPECT_EQ(m.smallest_codespace_bytes(), 1);
}

TEST(CMap, TokensAndComments) {
  // A comment holding an end keyword does not end the section; white space may split digits.
  auto m = parse(
      "beginbfchar % endbfchar <99> <0058>\n<4 1> <00\n42>\n<43> <00 4X>\n<44> <0044>\nendbfchar");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(cmap_unicode_for_code(*m, 0x41), "B");
  EXPECT_EQ(cmap_unicode_for_code(*m, 0x44), "D");
  EXPECT_EQ(cmap_unicode_for_code(*m, 0x99), std::nullopt);
  EXPECT_EQ(cmap_unicode_for_code(*m, 0x43), std::nullopt);

  // Code values keep the last 16 digits; byte counts come from the digit count.
  auto wide = parse("begincodespacerange <0102030405060708090A> <FF> <> <0F> <123> <456> endcodespacerange");
  ASSERT_TRUE(wide.ok());
  ASSERT_EQ(wide->codespace_ranges.size(), 3u);
  EXPECT_EQ(wide->codespace_ranges[0].low, 0x030405060708090Au);
  EXPECT_EQ(wide->codespace_ranges[0].bytes, 10);
  EXPECT_EQ(wide->codespace_ranges[1].low, 0u);
  EXPECT_EQ(wide->codespace_ranges[1].bytes, 1);
  EXPECT_EQ(wide->codespace_ranges[2].bytes, 1);
  std::string long_token = "begincodespacerange <" + std::string(600, '0') + "> <00> endcodespacerange";
  EXPECT_EQ(parse(long_token)->codespace_ranges[0].bytes, 255);

  // A begin keyword without its end ends the search for that pair.
  auto open = parse("beginbfchar <41> <0041> endbfchar beginbfchar <42> <0042>");
  EXPECT_EQ(cmap_unicode_for_code(*open, 0x42), std::nullopt);
  EXPECT_EQ(cmap_unicode_for_code(*open, 0x41), "A");

  // Invalid UTF-8 elsewhere in the data does not stop the parse.
  auto bytes = parse("\xff\xfe beginbfchar <41> <0041> endbfchar");
  EXPECT_EQ(cmap_unicode_for_code(*bytes, 0x41), "A");
  auto bad_name = parse("beginbfchar <41> /A\xff endbfchar");
  EXPECT_EQ(cmap_unicode_for_code(*bad_name, 0x41), "");
}

TEST(CMap, UseCMapAndPredefined) {
  auto used = parse("/Identity-H usecmap\nbeginbfchar <0041> <0061> endbfchar");
  ASSERT_TRUE(used.ok());
  ASSERT_EQ(used->codespace_ranges.size(), 1u);
  EXPECT_EQ(used->codespace_ranges[0].bytes, 2);
  EXPECT_EQ(used->cid_ranges.size(), 1u);
  auto vertical = parse("/Identity-V   usecmap");
  EXPECT_EQ(vertical->writing_mode, 1);
  auto overridden = parse("/Identity-V usecmap /WMode 0 def");
  EXPECT_EQ(overridden->writing_mode, 0);

  EXPECT_EQ(parse("/90ms-RKSJ-H usecmap").error(), "This PDF uses a character map that is not available.");
  EXPECT_EQ(parse("/Bad.Name usecmap").error(), "This PDF uses an unsupported character map.");
  EXPECT_EQ(parse("/B\xff usecmap").error(), "This PDF uses an unsupported character map.");
  EXPECT_TRUE(parse("usecmap").ok());
  EXPECT_TRUE(parse("/A B usecmap").ok());  // white space between: no usable name

  struct Case {
    const char* name;
    const char* error;
  } cases[] = {{"UniJIS-UCS2-H", "This PDF uses a character map that is not available."},
               {"", "This PDF uses a character map that is not available."},
               {"Adobe_Japan1", "This PDF uses a character map that is not available."},
               {"GBK EUC", "This PDF uses an unsupported character map."}};
  for (const auto& c : cases) EXPECT_EQ(predefined_cmap(c.name).error(), c.error) << c.name;
  auto h = predefined_cmap("Identity-H");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->writing_mode, 0);
  EXPECT_EQ(h->cid_ranges[0].high, 0xFFFFu);
  EXPECT_EQ(predefined_cmap("Identity-V")->writing_mode, 1);
  EXPECT_TRUE(identity_cmap().unicode_mappings().empty());
}

}  // namespace
}  // namespace tarvik
