/*
 * Cuts a TrueType program down to the glyphs in use without renumbering them. subset_truetype
 * first marks the used glyphs and the components they are built from, then writes a new glyf and
 * loca in which unmarked glyphs are empty. It hands these, with a patched head, a minimal post and
 * some tables copied as they are, to assemble_sfnt, which lays out the file. An empty optional
 * means that no subset was made and the caller has to use the whole program.
 */
#include "fonts/subset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fontdata/truetype.h"

namespace tarvik {
namespace {

// Reads four bytes and keeps the upper two, so near the end of the data it relies on read_u32_be
// giving 0 for bytes past it.
uint32_t u16_at(ByteView bytes, size_t pos) { return read_u32_be(bytes, pos) >> 16; }

void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
void set32(Bytes& out, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[pos + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Composite glyph component flags.
constexpr uint32_t kArgsAreWords = 0x0001;
constexpr uint32_t kHaveScale = 0x0008;
constexpr uint32_t kMoreComponents = 0x0020;
constexpr uint32_t kHaveXYScale = 0x0040;
constexpr uint32_t kHaveTwoByTwo = 0x0080;

struct GlyphLocations {
  ByteView loca;
  bool long_format = false;

  // Short entries hold half the offset, so a stored 50 means byte 100. A glyph ends where the next
  // one starts, hence callers also ask for glyph + 1.
  uint64_t offset(uint32_t glyph) const {
    return long_format ? uint64_t{read_u32_be(loca, 4 * size_t{glyph})} : 2 * uint64_t{u16_at(loca, 2 * size_t{glyph})};
  }
};

}  // namespace

// Adds big-endian 32-bit words and wraps on overflow. A last word of fewer than four bytes counts
// as if filled up with zeros, matching the padding in the file.
uint32_t sfnt_checksum(ByteView data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) sum += read_u32_be(data, i);
  return sum;
}

Bytes assemble_sfnt(std::vector<SfntTable> tables) {
  // The sfnt directory has to be in ascending tag order, since readers may search it by halves.
  std::sort(tables.begin(), tables.end(), [](const SfntTable& a, const SfntTable& b) { return a.tag < b.tag; });
  auto n = static_cast<uint32_t>(tables.size());
  // Finds the largest power of two not above n. Ten tables give selector 3, a search range of 16 *
  // 8 = 128 and a range shift of 160 - 128 = 32.
  uint32_t selector = 0;
  while ((2u << selector) <= n) ++selector;
  uint32_t search_range = n ? 16u << selector : 0;
  size_t total = 12 + 16 * size_t{n};
  for (const SfntTable& t : tables) total += (t.data.size() + 3) & ~size_t{3};

  Bytes out;
  out.reserve(total);
  put32(out, 0x00010000);
  put16(out, n);
  put16(out, search_range);
  put16(out, n ? selector : 0);
  put16(out, 16 * n - search_range);
  size_t offset = 12 + 16 * size_t{n};
  for (const SfntTable& t : tables) {
    for (size_t i = 0; i < 4; ++i) out.push_back(i < t.tag.size() ? static_cast<uint8_t>(t.tag[i]) : ' ');
    put32(out, sfnt_checksum(t.data));
    put32(out, static_cast<uint32_t>(offset));
    // The directory holds the length without padding while the offset moves on by the padded one:
    // a table of 5 bytes is listed as 5 and takes up 8.
    put32(out, static_cast<uint32_t>(t.data.size()));
    offset += (t.data.size() + 3) & ~size_t{3};
  }
  for (const SfntTable& t : tables) {
    out.insert(out.end(), t.data.begin(), t.data.end());
    out.resize((out.size() + 3) & ~size_t{3}, 0);
  }
  return out;
}

std::optional<Bytes> subset_truetype(ByteView program, const std::set<uint16_t>& used_glyphs) {
  if (program.size() <= 11 || read_u32_be(program, 0) != 0x00010000 || used_glyphs.empty()) return std::nullopt;
  auto tables = read_table_directory(program);
  auto find = [&](std::string_view tag) -> const ByteView* {
    auto it = tables.find(tag);
    return it == tables.end() ? nullptr : &it->second;
  };
  const ByteView *head = find("head"), *maxp = find("maxp"), *loca_table = find("loca"), *glyf = find("glyf"),
                 *hhea = find("hhea"), *hmtx = find("hmtx");
  if (!head || !maxp || !loca_table || !glyf || !hhea || !hmtx) return std::nullopt;
  // A head without indexToLocFormat could not say that the new loca is long, and a maxp
  // without numGlyphs would leave the subset's glyph count to chance.
  if (head->size() < 52 || maxp->size() < 6) return std::nullopt;
  uint32_t num_glyphs = u16_at(*maxp, 4);
  GlyphLocations loca{*loca_table, u16_at(*head, 50) != 0};
  // loca needs one entry more than there are glyphs: ten glyphs in the short format take 22 bytes.
  // Later calls of offset(g + 1) depend on this check.
  if (loca.loca.size() < (loca.long_format ? 4 : 2) * (size_t{num_glyphs} + 1)) return std::nullopt;
  ByteView glyphs = *glyf;

  // Glyph 0, the used glyphs and, through composites, what they are built from. Sane
  // programs keep each glyph's data apart, so the component records read in all stay
  // below one per six bytes of glyf; more means overlapping data, and the walk stops.
  std::vector<bool> keep(0x10000, false);
  std::vector<uint16_t> work;
  keep[0] = true;
  work.push_back(0);
  for (uint16_t g : used_glyphs) {
    if (!keep[g]) {
      keep[g] = true;
      work.push_back(g);
    }
  }
  size_t component_budget = glyphs.size() / 6 + 64;
  while (!work.empty()) {
    // A glyph is pushed only when it is first marked, so composites that refer to each other
    // cannot keep the walk going.
    uint32_t g = work.back();
    work.pop_back();
    if (g >= num_glyphs) continue;
    uint64_t start = loca.offset(g), end = loca.offset(g + 1);
    // A composite needs its 10-byte header and at least the 4 bytes of flags and glyph index of
    // one component.
    if (start >= end || glyphs.size() < start + 10 || end < start + 14) continue;
    // A contour count of zero or more means a simple glyph, which has no components to follow.
    if (static_cast<int16_t>(u16_at(glyphs, static_cast<size_t>(start))) >= 0) continue;
    // Bytes past glyf read as 0, which ends the component list.
    for (uint64_t at = start + 10;;) {
      if (component_budget-- == 0) return std::nullopt;
      uint32_t flags = u16_at(glyphs, static_cast<size_t>(at)) & 0xFF;
      auto component = static_cast<uint16_t>(u16_at(glyphs, static_cast<size_t>(at + 2)));
      if (!keep[component]) {
        keep[component] = true;
        work.push_back(component);
      }
      // A record has flags, glyph index and two byte arguments, 6 bytes in all. With word
      // arguments and a single scale it is 6 + 2 + 2 = 10.
      uint64_t next = at + 6 + (flags & kArgsAreWords ? 2 : 0);
      if (flags & kHaveScale) {
        next += 2;
      } else if (flags & kHaveXYScale) {
        next += 4;
      } else if (flags & kHaveTwoByTwo) {
        next += 8;
      }
      if (!(flags & kMoreComponents) || next + 4 > end) break;
      at = next;
    }
  }

  // Sane programs give a glyf no larger than their own plus padding; overlapping glyph
  // data could multiply it, and then the program is embedded whole.
  const uint64_t glyf_limit = uint64_t{glyphs.size()} + 4 * (uint64_t{num_glyphs} + 1);
  Bytes new_glyf;
  Bytes new_loca;
  new_loca.reserve(4 * (size_t{num_glyphs} + 1));
  for (uint32_t g = 0; g < num_glyphs; ++g) {
    // The offset is written before a glyph can be skipped, so a dropped glyph starts where the
    // next one does and is empty. With glyph 0 of 10 bytes, glyph 1 dropped and glyph 2 of 6
    // bytes, loca is 0, 12, 12, 20.
    put32(new_loca, static_cast<uint32_t>(new_glyf.size()));
    if (!keep[g]) continue;
    uint64_t start = loca.offset(g), end = loca.offset(g + 1);
    if (start >= end || end > glyphs.size()) continue;
    if (new_glyf.size() + (end - start) + 3 > glyf_limit) return std::nullopt;
    new_glyf.insert(new_glyf.end(), glyphs.begin() + static_cast<ptrdiff_t>(start),
                    glyphs.begin() + static_cast<ptrdiff_t>(end));
    new_glyf.resize((new_glyf.size() + 3) & ~size_t{3}, 0);
  }
  put32(new_loca, static_cast<uint32_t>(new_glyf.size()));

  Bytes new_head(head->begin(), head->end());
  // The copied checkSumAdjustment belongs to the old file, so it is cleared.
  set32(new_head, 8, 0);
  // Sets indexToLocFormat to 1, because the new loca is written with 32-bit offsets even if the
  // old one was short.
  new_head[50] = 0;
  new_head[51] = 1;
  Bytes new_post(32, 0);
  // Version 3.0 of post is a bare 32-byte header without glyph names.
  new_post[1] = 3;

  std::vector<SfntTable> out;
  auto copy = [&](std::string_view tag) {
    // An absent cmap, name or OS/2 is simply left out. hhea, hmtx and maxp were checked above and
    // still fit, as glyph IDs and the glyph count are unchanged.
    if (const ByteView* t = find(tag)) out.push_back({tag, *t});
  };
  copy("cmap");
  out.push_back({"glyf", new_glyf});
  out.push_back({"head", new_head});
  copy("hhea");
  copy("hmtx");
  out.push_back({"loca", new_loca});
  copy("maxp");
  copy("name");
  copy("OS/2");
  out.push_back({"post", new_post});
  return assemble_sfnt(std::move(out));
}

}  // namespace tarvik
