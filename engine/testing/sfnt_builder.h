// Builds small sfnt programs for the font tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/bytes.h"

namespace tarvik::testing {

// Big-endian, as sfnt data is; bits above the low 16 are dropped, so 0x11234 is written as 12 34.
inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// Each setter fills one entry of `tables` and replaces an earlier one with the same tag; build()
// then lays them all out. The map keeps tags sorted, which is the order the table directory needs.
struct SfntBuilder {
  std::map<std::string, Bytes> tables;  // tag -> data

  SfntBuilder& head(uint16_t units_per_em) {
    Bytes t(54, 0);
    // unitsPerEm sits at byte 18 of head: 1000 is stored as 03 E8. The other fields stay zero.
    t[18] = static_cast<uint8_t>(units_per_em >> 8);
    t[19] = static_cast<uint8_t>(units_per_em);
    tables["head"] = t;
    return *this;
  }
  SfntBuilder& maxp(uint16_t glyphs) {
    Bytes t;
    // Version 0.5, the short form that ends after the glyph count.
    put32(t, 0x00005000);
    put16(t, glyphs);
    tables["maxp"] = t;
    return *this;
  }
  // hhea with numberOfHMetrics, and hmtx with these advances (lsb 0).
  SfntBuilder& metrics(uint16_t number_of_hmetrics, const std::vector<uint16_t>& advances) {
    Bytes h(36, 0);
    // The count is independent of how many advances follow, so a test can make hhea and hmtx
    // disagree.
    h[34] = static_cast<uint8_t>(number_of_hmetrics >> 8);
    h[35] = static_cast<uint8_t>(number_of_hmetrics);
    tables["hhea"] = h;
    Bytes m;
    for (uint16_t a : advances) {
      put16(m, a);
      put16(m, 0);
    }
    tables["hmtx"] = m;
    return *this;
  }
  // cmap from (platform, encoding, subtable bytes), in record order.
  SfntBuilder& cmap(const std::vector<std::tuple<uint16_t, uint16_t, Bytes>>& subtables) {
    Bytes t;
    put16(t, 0);
    put16(t, static_cast<uint32_t>(subtables.size()));
    // Offsets count from the start of cmap, past a 4-byte header and 8 bytes per record: with two
    // subtables, the first of 262 bytes, they are 20 and 282.
    uint32_t offset = 4 + 8 * static_cast<uint32_t>(subtables.size());
    for (const auto& [p, e, data] : subtables) {
      put16(t, p);
      put16(t, e);
      put32(t, offset);
      offset += static_cast<uint32_t>(data.size());
    }
    for (const auto& s : subtables) t.insert(t.end(), std::get<2>(s).begin(), std::get<2>(s).end());
    tables["cmap"] = t;
    return *this;
  }
  SfntBuilder& post2(const std::vector<uint16_t>& indexes, const std::vector<std::string>& names) {
    Bytes t(32, 0);
    t[1] = 2;  // version 2.0
    put16(t, static_cast<uint32_t>(indexes.size()));
    for (uint16_t i : indexes) put16(t, i);
    for (const auto& n : names) {
      // Names are stored with a length byte in front, so one may have at most 255 bytes. Glyph
      // index 258 refers to the first of them.
      t.push_back(static_cast<uint8_t>(n.size()));
      t.insert(t.end(), n.begin(), n.end());
    }
    tables["post"] = t;
    return *this;
  }

  Bytes build(uint32_t magic = 0x00010000) const {
    Bytes out;
    put32(out, magic);
    put16(out, static_cast<uint32_t>(tables.size()));
    // The three binary search fields are left zero, as is each table's checksum below.
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    uint32_t offset = 12 + 16 * static_cast<uint32_t>(tables.size());
    for (const auto& [tag, data] : tables) {
      // A tag must have four characters, or every later directory field would shift.
      out.insert(out.end(), tag.begin(), tag.end());
      put32(out, 0);
      put32(out, offset);
      put32(out, static_cast<uint32_t>(data.size()));
      // The directory holds the true length while the offset moves by the padded one: a 54-byte
      // head advances it by 56. The padding loop below must round the same way.
      offset += static_cast<uint32_t>((data.size() + 3) & ~size_t{3});
    }
    for (const auto& [tag, data] : tables) {
      out.insert(out.end(), data.begin(), data.end());
      while (out.size() % 4) out.push_back(0);
    }
    return out;
  }
};

// Format 4 subtable from segments (start, end, idDelta), idRangeOffset 0, plus the
// terminating FFFF segment.
inline Bytes cmap_format4(std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> segments) {
  // Maps FFFF to glyph 0, since 0xFFFF + 1 wraps to 0 in 16 bits. It goes last because segments
  // must ascend by end code, so callers pass theirs in that order.
  segments.emplace_back(0xFFFF, 0xFFFF, 1);
  uint32_t n = static_cast<uint32_t>(segments.size());
  Bytes t;
  put16(t, 4);
  // 14 header bytes, 2 of padding and four arrays of 2 bytes per segment: one caller segment makes
  // n 2 and the length 32.
  put16(t, 16 + 8 * n);
  put16(t, 0);
  put16(t, 2 * n);
  put16(t, 0);
  put16(t, 0);
  put16(t, 0);
  for (const auto& s : segments) put16(t, std::get<1>(s));
  put16(t, 0);
  for (const auto& s : segments) put16(t, std::get<0>(s));
  // The delta is added modulo 65536: to map 0x41 to glyph 3, pass 0xFFC2.
  for (const auto& s : segments) put16(t, std::get<2>(s));
  for (uint32_t i = 0; i < n; ++i) put16(t, 0);
  return t;
}

inline Bytes cmap_format0(const std::map<uint8_t, uint8_t>& map) {
  Bytes t;
  put16(t, 0);
  // 6 header bytes and one glyph byte for each of the 256 codes; codes not in the map get glyph 0.
  put16(t, 262);
  put16(t, 0);
  for (int c = 0; c < 256; ++c) {
    auto it = map.find(static_cast<uint8_t>(c));
    t.push_back(it == map.end() ? 0 : it->second);
  }
  return t;
}

// Format 12 from groups (start, end, first glyph).
inline Bytes cmap_format12(const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups) {
  Bytes t;
  put16(t, 12);
  put16(t, 0);
  // 16 header bytes and 12 per group, so two groups give 40.
  put32(t, 16 + 12 * static_cast<uint32_t>(groups.size()));
  put32(t, 0);
  put32(t, static_cast<uint32_t>(groups.size()));
  for (const auto& [s, e, g] : groups) {
    put32(t, s);
    put32(t, e);
    put32(t, g);
  }
  return t;
}

}  // namespace tarvik::testing
