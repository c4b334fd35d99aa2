/*
 * Reads a TrueType or OpenType program into plain values: the em size, glyph count, advance
 * widths, one character map and the glyph names. The table directory is walked first, each table
 * becomes a bounds-checked view of the program's bytes, and the readers for cmap and post fill the
 * result from their view. A table that is absent or not understood leaves its part of the result
 * unset, while a directory that is cut short gives no result at all. The lookups afterwards rely
 * on the character map being sorted by code, which the subtable readers ensure.
 */
#include "fontdata/truetype.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "fontdata/glyph_names.h"
#include "fontdata/tables.h"

namespace tarvik {
namespace {

// A table's bytes; reads are readable only inside the table.
struct Table {
  const uint8_t* data = nullptr;
  size_t size = 0;

  // Subtracts after testing pos <= size, because pos + n could wrap around. The readers below
  // leave out untouched on failure, so a caller must test the result, check the range first or set
  // a default.
  bool has(size_t pos, size_t n) const { return pos <= size && n <= size - pos; }
  bool u16(size_t pos, uint32_t& out) const {
    if (!has(pos, 2)) return false;
    out = static_cast<uint32_t>(data[pos]) << 8 | data[pos + 1];
    return true;
  }
  bool u32(size_t pos, uint32_t& out) const {
    if (!has(pos, 4)) return false;
    out = static_cast<uint32_t>(data[pos]) << 24 | static_cast<uint32_t>(data[pos + 1]) << 16 |
          static_cast<uint32_t>(data[pos + 2]) << 8 | data[pos + 3];
    return true;
  }
};

uint32_t tag(const char* t) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint8_t>(t[3]);
}

using CharMap = std::vector<std::pair<uint32_t, uint32_t>>;

// Overlapping or repeated codes keep the glyph of the later entry.
void sort_later_wins(CharMap& map) {
  // The sort must be stable so that equal codes stay in file order and the last one wins: (65,3),
  // (66,4), (65,9) sorts to (65,3), (65,9), (66,4) and shrinks to (65,9), (66,4).
  std::stable_sort(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < map.size(); ++i) {
    if (out > 0 && map[out - 1].first == map[i].first) {
      map[out - 1] = map[i];
    } else {
      map[out++] = map[i];
    }
  }
  map.resize(out);
}

bool read_format0(const Table& t, size_t base, CharMap& map) {
  if (!t.has(base + 6, 256)) return false;
  for (uint32_t code = 0; code < 256; ++code) {
    uint32_t glyph = t.data[base + 6 + code];
    // Glyph 0 is left out, since map_lookup gives 0 for a missing code anyway.
    if (glyph) map.emplace_back(code, glyph);
  }
  return true;
}

// Sane fonts have disjoint segments, so at most 65,536 codes; overlapping segments of a
// hostile font are cut off once this many codes have been visited.
constexpr size_t kFormat4CodeBudget = 1 << 20;

bool read_format4(const Table& t, size_t base, CharMap& map) {
  uint32_t seg_x2;
  if (!t.u16(base + 6, seg_x2)) return false;
  if (seg_x2 < 2) return true;
  size_t segs = seg_x2 / 2;
  size_t end_at = base + 14, start_at = base + 16 + seg_x2, delta_at = base + 16 + 2 * size_t{seg_x2},
         range_at = base + 16 + 3 * size_t{seg_x2};
  // One slot per code lets a later segment replace an earlier one and yields the map in code
  // order, so no sort is needed.
  std::vector<uint32_t> glyph_of(0x10000, 0);
  size_t budget = kFormat4CodeBudget;
  for (size_t i = 0; i < segs; ++i) {
    uint32_t end, start, delta, range_offset;
    if (!t.u16(end_at + 2 * i, end) || !t.u16(start_at + 2 * i, start) || !t.u16(delta_at + 2 * i, delta) ||
        !t.u16(range_at + 2 * i, range_offset)) {
      return false;
    }
    if (end < start) continue;
    for (uint32_t c = start; c <= end && c != 0xFFFF; ++c) {
      if (budget == 0) break;
      --budget;
      uint32_t glyph = 0;
      if (range_offset == 0) {
        // The sum is taken modulo 65,536, which lets delta act as a negative step: code 65 with
        // delta 65,507 gives 65,572, masked to glyph 36.
        glyph = (c + delta) & 0xFFFF;
      } else {
        uint32_t v;
        // A range offset counts from its own place in the array, not from the start of the
        // subtable. For i = 2, offset 6 and the segment's second code, the value is at range_at +
        // 4 + 6 + 2.
        size_t at = range_at + 2 * i + range_offset + 2 * size_t{c - start};
        if (t.u16(at, v) && v != 0) glyph = (v + delta) & 0xFFFF;
      }
      if (glyph) glyph_of[c] = glyph;
    }
  }
  for (uint32_t c = 0; c < 0x10000; ++c) {
    if (glyph_of[c]) map.emplace_back(c, glyph_of[c]);
  }
  return true;
}

bool read_format6(const Table& t, size_t base, CharMap& map) {
  uint32_t first, count;
  if (!t.u16(base + 6, first) || !t.u16(base + 8, count)) return false;
  if (!t.has(base + 10, 2 * size_t{count})) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t glyph = 0;
    t.u16(base + 10 + 2 * size_t{i}, glyph);
    if (glyph) map.emplace_back(first + i, glyph);
  }
  return true;
}

bool read_format12(const Table& t, size_t base, CharMap& map) {
  uint32_t groups;
  if (!t.u32(base + 12, groups) || groups > 100000) return false;
  if (!t.has(base + 16, 12 * size_t{groups})) return false;
  uint64_t total = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t start = 0, end = 0, glyph = 0;
    size_t at = base + 16 + 12 * size_t{g};
    t.u32(at, start);
    t.u32(at + 4, end);
    t.u32(at + 8, glyph);
    if (end < start || end > 0x10FFFF) return false;
    total += uint64_t{end} - start + 1;
    // One group over all of Unicode is 1,114,112 codes and passes, but two such groups exceed the
    // limit. Returning false drops the subtable as a whole, and read_cmap goes on to its next
    // choice.
    if (total > 2097152) return false;
    for (uint32_t c = start; c <= end; ++c) {
      uint32_t g_id = glyph + (c - start);
      if (g_id) map.emplace_back(c, g_id);
    }
  }
  sort_later_wins(map);
  return true;
}

void read_cmap(const Table& t, TrueTypeInfo& info) {
  uint32_t count;
  if (t.size < 4 || !t.u16(2, count)) return;
  struct Record {
    uint32_t platform, encoding, offset;
  };
  std::vector<Record> records;
  for (uint32_t j = 0; j < count; ++j) {
    Record r;
    size_t at = 4 + 8 * size_t{j};
    if (!t.u16(at, r.platform) || !t.u16(at + 2, r.encoding) || !t.u32(at + 4, r.offset)) continue;
    if (r.platform == 3) info.has_microsoft_records = true;
    if (r.platform == 1 && r.encoding == 0) info.has_mac_roman_record = true;
    records.push_back(r);
  }
  // Runs from the full Unicode subtables down to the symbol and Mac Roman ones. The first that
  // gives at least one glyph wins; one that is missing, unreadable or empty only passes the turn
  // on.
  static const uint16_t kPreferences[][2] = {{3, 10}, {0, 6}, {0, 4}, {3, 1}, {0, 3},
                                             {0, 2},  {0, 1}, {0, 0}, {3, 0}, {1, 0}};
  for (const auto& pref : kPreferences) {
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const Record& r) { return r.platform == pref[0] && r.encoding == pref[1]; });
    if (it == records.end() || !t.has(it->offset, 2)) continue;
    uint32_t format;
    t.u16(it->offset, format);
    CharMap map;
    bool ok = false;
    switch (format) {
      case 0: ok = read_format0(t, it->offset, map); break;
      case 4: ok = read_format4(t, it->offset, map); break;
      case 6: ok = read_format6(t, it->offset, map); break;
      case 12: ok = read_format12(t, it->offset, map); break;
      default: break;
    }
    if (ok && !map.empty()) {
      info.char_map = std::move(map);
      info.cmap_platform = pref[0];
      info.cmap_encoding = pref[1];
      return;
    }
  }
}

void read_post(const Table& t, TrueTypeInfo& info) {
  uint32_t version;
  if (!t.u32(0, version)) return;
  if (version == 0x00010000) {
    std::vector<std::optional<std::string>> names;
    for (const char* n : fontdata::kMacGlyphNames) names.emplace_back(n);
    info.glyph_names = std::move(names);
    return;
  }
  if (version != 0x00020000 || t.size < 34) return;
  uint32_t count;
  t.u16(32, count);
  if (!t.has(34, 2 * size_t{count})) return;
  std::vector<std::string> custom;
  // The strings stand one after another, each behind a length byte. An empty one is still stored,
  // since the indices refer to positions; one that runs past the table ends the list and keeps
  // those before it.
  for (size_t at = 34 + 2 * size_t{count}; at < t.size;) {
    size_t len = t.data[at];
    if (!t.has(at + 1, len)) break;
    custom.push_back(sanitize_utf8(std::string_view(reinterpret_cast<const char*>(t.data + at + 1), len)));
    at += 1 + len;
  }
  std::vector<std::optional<std::string>> names(count);
  for (uint32_t g = 0; g < count; ++g) {
    uint32_t index = 0;
    t.u16(34 + 2 * size_t{g}, index);
    // Indices below 258 mean the standard Macintosh names, and 260 means custom[2]. An index past
    // the stored strings leaves the glyph without a name.
    if (index < 258) {
      names[g] = fontdata::kMacGlyphNames[index];
    } else if (index - 258 < custom.size()) {
      names[g] = custom[index - 258];
    }
  }
  info.glyph_names = std::move(names);
}

}  // namespace

uint32_t TrueTypeInfo::map_lookup(uint32_t code) const {
  auto it = std::lower_bound(char_map.begin(), char_map.end(), code,
                             [](const std::pair<uint32_t, uint32_t>& e, uint32_t c) { return e.first < c; });
  return it != char_map.end() && it->first == code ? it->second : 0;
}

std::optional<TrueTypeInfo> read_truetype(ByteView program) {
  if (program.size() < 13) return std::nullopt;
  uint32_t magic = read_u32_be(program, 0);
  size_t font = 0;
  if (magic == 0x00010000 || magic == tag("OTTO") || magic == tag("true")) {
    font = 0;
  } else if (magic == tag("ttcf")) {
    // A collection can hold several fonts; the offset of the first is at byte 12, and only that
    // font is read.
    font = read_u32_be(program, 12);
  } else {
    return std::nullopt;
  }
  Table whole{program.data(), program.size()};
  uint32_t num_tables;
  if (!whole.u16(font + 4, num_tables)) return std::nullopt;
  std::map<uint32_t, Table> tables;
  for (uint32_t j = 0; j < num_tables; ++j) {
    size_t at = font + 12 + 16 * size_t{j};
    if (!whole.has(at, 16)) return std::nullopt;
    uint32_t t = 0, offset = 0, length = 0;
    whole.u32(at, t);
    whole.u32(at + 8, offset);
    whole.u32(at + 12, length);
    if (offset > program.size()) continue;
    // A table that runs past the end is cut, not refused: offset 900 and length 200 in a 1000-byte
    // program leave 100 bytes. Offsets count from the start of the program, also for a font in a
    // collection.
    size_t size = std::min<size_t>(length, program.size() - offset);
    tables[t] = Table{program.data() + offset, size};
  }
  auto find = [&](const char* name) -> const Table* {
    auto it = tables.find(tag(name));
    return it == tables.end() ? nullptr : &it->second;
  };

  TrueTypeInfo info;
  uint32_t v;
  if (const Table* head = find("head"); head && head->size >= 20 && head->u16(18, v)) info.units_per_em = v;
  if (const Table* maxp = find("maxp"); maxp && maxp->size >= 6 && maxp->u16(4, v))
    info.glyph_count = static_cast<uint16_t>(v);
  const Table* hhea = find("hhea");
  const Table* hmtx = find("hmtx");
  uint32_t metrics_count = 0;
  if (hhea && hhea->size >= 36 && hhea->u16(34, metrics_count) && metrics_count && hmtx) {
    for (uint32_t k = 0; k < metrics_count && hmtx->u16(4 * size_t{k}, v); ++k) {
      info.advances.push_back(static_cast<uint16_t>(v));
    }
  }
  if (const Table* cmap = find("cmap")) read_cmap(*cmap, info);
  if (const Table* post = find("post")) read_post(*post, info);
  return info;
}

uint32_t truetype_glyph_for(const TrueTypeInfo& info, uint32_t code_point) {
  if (info.cmap_platform == 1 && info.cmap_encoding == 0 && code_point > 127) {
    // A Mac Roman map is keyed by Mac codes, so U+00E9 is turned into 142 before the lookup. Codes
    // up to 127 are looked up as they are.
    const auto& mac = build_unicode_to_code_map();
    auto it = mac.find(code_point);
    if (it == mac.end()) return 0;
    code_point = it->second;
  }
  return info.map_lookup(code_point);
}

double glyph_advance(std::span<const uint16_t> advances, uint16_t units_per_em, uint32_t glyph) {
  if (glyph == 0) return 0;
  double a = 0;
  if (glyph < advances.size()) {
    a = advances[glyph];
  } else if (!advances.empty()) {
    // Fonts may leave out trailing advances that repeat, so the last one stands for the glyphs
    // after it.
    a = advances.back();
  }
  double u = units_per_em ? units_per_em : 1000;
  // Gives ems rounded to three decimals: 1229 units of 2048 are 600.1 thousandths, so 0.6.
  return std::round(a * 1000 / u) / 1000;
}

uint32_t read_u32_be(ByteView bytes, size_t pos) {
  auto byte = [&](size_t i) -> uint32_t { return i < bytes.size() ? bytes[i] : 0; };
  return byte(pos) << 24 | byte(pos + 1) << 16 | byte(pos + 2) << 8 | byte(pos + 3);
}

std::map<std::string, ByteView, std::less<>> read_table_directory(ByteView program) {
  std::map<std::string, ByteView, std::less<>> tables;
  if (program.size() < 12) return tables;
  // The count is the upper half of the four bytes at 4, limited to the records that fit: a 60-byte
  // program has room for (60 - 12) / 16 = 3.
  size_t count = std::min<size_t>(read_u32_be(program, 4) >> 16, (program.size() - 12) / 16);
  for (size_t i = 0; i < count; ++i) {
    size_t at = 12 + 16 * i;
    uint64_t offset = read_u32_be(program, at + 8);
    uint64_t length = read_u32_be(program, at + 12);
    size_t begin = static_cast<size_t>(std::min<uint64_t>(offset, program.size()));
    // The sum is taken in 64 bits, since in 32 bits it could wrap and put end before begin. The
    // views point into the program's bytes, which must outlive the map.
    size_t end = static_cast<size_t>(std::min<uint64_t>(offset + length, program.size()));
    tables.insert_or_assign(std::string(as_chars(program.subspan(at, 4))), program.subspan(begin, end - begin));
  }
  return tables;
}

}  // namespace tarvik
