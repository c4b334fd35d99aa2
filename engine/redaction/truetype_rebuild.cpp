/*
 * Cuts an embedded TrueType program down to the glyphs that retained text uses and writes it again
 * with new glyph numbers. rebuild_truetype reads the table directory, walks the components of the
 * kept glyphs, fixes the new order and writes the outlines; rebuild_sfnt_shared writes the tables
 * that do not depend on the outline format. One old-to-new glyph map and one order list tie the
 * tables together, so both must be final before any table is written. Tables are read as views
 * into the caller's program bytes, which must stay alive and unchanged meanwhile. A font that
 * fails a check yields a failure, not a partly rebuilt program. Two lookup functions share the
 * directory and cmap readers to find the glyphs of given codes.
 */
#include "redaction/truetype_rebuild.h"

#include <algorithm>
#include <cstring>

#include "fonts/subset.h"

namespace tarvik::redaction {
namespace {

constexpr const char* kTruncated = "An embedded TrueType font is truncated. No redacted copy was created.";
constexpr const char* kDirectory =
    "An embedded TrueType font has an invalid table directory. No redacted copy was created.";
constexpr const char* kOverlap =
    "An embedded TrueType font has overlapping or truncated tables. No redacted copy was created.";
constexpr const char* kMissing =
    "An embedded TrueType font is missing required outline or metric tables. No redacted copy was created.";
constexpr const char* kGlyphCount =
    "An embedded TrueType font has an invalid glyph count. No redacted copy was created.";
constexpr const char* kLoca =
    "An embedded TrueType font has an invalid or truncated loca table. No redacted copy was created.";
constexpr const char* kOffsets =
    "An embedded TrueType font has out-of-bounds glyph offsets. No redacted copy was created.";
constexpr const char* kUnitsPerEm = "An embedded font has an invalid unitsPerEm. No redacted copy was created.";
constexpr const char* kMetrics =
    "An embedded font has invalid or truncated horizontal metrics. No redacted copy was created.";
constexpr const char* kGlyphIndex =
    "An embedded font has an invalid retained glyph index. No redacted copy was created.";
constexpr const char* kMalformed =
    "An embedded TrueType font has a malformed retained glyph. No redacted copy was created.";
constexpr const char* kCycle = "An embedded TrueType font contains a composite cycle. No redacted copy was created.";
constexpr const char* kGeometry =
    "An embedded TrueType font has excessive composite geometry. No redacted copy was created.";
constexpr const char* kCmapHeader = "An embedded font has a truncated cmap header. No redacted copy was created.";
constexpr const char* kCmapSubtable = "An embedded font has a truncated cmap subtable. No redacted copy was created.";
constexpr const char* kFormat0 = "An embedded font has an invalid format 0 cmap. No redacted copy was created.";
constexpr const char* kFormat4 = "An embedded font has an invalid format 4 cmap. No redacted copy was created.";
constexpr const char* kSegment = "An embedded font has an invalid cmap segment range. No redacted copy was created.";
constexpr const char* kCmapOffset = "An embedded font has an out-of-bounds cmap offset. No redacted copy was created.";
constexpr const char* kFormat6 = "An embedded font has an invalid format 6 cmap. No redacted copy was created.";
constexpr const char* kFormat6Short = "An embedded font has a truncated format 6 cmap. No redacted copy was created.";
constexpr const char* kFormat12Short = "An embedded font has a truncated format 12 cmap. No redacted copy was created.";
constexpr const char* kFormat12 = "An embedded font has an invalid format 12 cmap. No redacted copy was created.";
constexpr const char* kFormat12Group =
    "An embedded font has an invalid format 12 cmap group. No redacted copy was created.";
constexpr const char* kFormat0Glyph =
    "An embedded font has a retained glyph that cannot be represented by its format 0 cmap. No redacted copy was "
    "created.";
constexpr const char* kSegments =
    "An embedded font has too many retained segments for its format 4 cmap. No redacted copy was created.";
constexpr const char* kPostShort =
    "An embedded font has a truncated format 2.0 post table. No redacted copy was created.";
constexpr const char* kPostInvalid =
    "An embedded font has an invalid format 2.0 post table. No redacted copy was created.";
constexpr const char* kPostFormat =
    "An embedded font uses an unsupported post table format. No redacted copy was created.";
constexpr const char* kOs2 = "An embedded font has a truncated OS/2 table. No redacted copy was created.";
constexpr const char* kNameShort = "An embedded font has a truncated name table. No redacted copy was created.";
constexpr const char* kNameFormat = "An embedded font has an unsupported name table. No redacted copy was created.";
constexpr const char* kNameBounds = "An embedded font has an out-of-bounds name string. No redacted copy was created.";
constexpr const char* kNameUtf16 = "An embedded font has a truncated UTF-16 name. No redacted copy was created.";
constexpr const char* kNameLarge = "An embedded font's rebuilt name table is too large. No redacted copy was created.";

// The fixed messages above all travel with the code Unsupported, so a caller can tell these
// refusals apart only by their text.
CodedFailure refusal(const char* message) { return CodedFailure(FailureCode::Unsupported, message); }

// Big-endian read that gives 0 when the two bytes are not both inside the view. A 0 can therefore
// mean "absent", so callers check sizes first wherever 0 would pass for a real value.
uint32_t u16(ByteView b, size_t p) { return p + 2 <= b.size() ? (uint32_t(b[p]) << 8) | b[p + 1] : 0; }
// Going through int16_t gives the sign: 0xFFFE reads as -2, not 65534.
int32_t s16(ByteView b, size_t p) { return int16_t(u16(b, p)); }
uint32_t u32(ByteView b, size_t p) { return (u16(b, p) << 16) | u16(b, p + 2); }
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
// Overwrites two bytes in place without a bounds check; the caller must know that p + 1 lies
// inside the buffer.
void set16(Bytes& b, size_t p, uint32_t v) {
  b[p] = uint8_t(v >> 8);
  b[p + 1] = uint8_t(v);
}

// Views keyed by the four-character tag, trailing spaces included ("cvt " and "SVG "). They own
// nothing and are valid only as long as the program bytes.
struct Tables {
  std::map<std::string, ByteView> by_tag;
};

// Reads the 12-byte header and the 16-byte records after it. Once this succeeds every view lies
// inside the program, no tag occurs twice and no two non-empty tables share bytes, so later code
// need only check sizes within a table.
CodedResult<Tables> directory(ByteView p) {
  if (p.size() < 12) return fail(refusal(kTruncated));
  uint32_t n = u16(p, 4);
  if (n == 0 || 12 + size_t(n) * 16 > p.size()) return fail(refusal(kDirectory));
  Tables t;
  std::vector<std::pair<size_t, size_t>> spans;
  for (uint32_t i = 0; i < n; ++i) {
    size_t r = 12 + size_t(i) * 16;
    std::string tag(reinterpret_cast<const char*>(p.data()) + r, 4);
    size_t offset = u32(p, r + 8), length = u32(p, r + 12);
    // Compares the length with what is left after the offset rather than adding the two, so the
    // sum cannot wrap where size_t is 32 bits wide.
    if (offset > p.size() || length > p.size() - offset) return fail(refusal(kOverlap));
    if (t.by_tag.count(tag)) return fail(refusal(kDirectory));
    t.by_tag[tag] = p.subspan(offset, length);
    // Empty tables take no bytes, so they are left out of the overlap check and may sit at any
    // offset within the program.
    if (length) spans.emplace_back(offset, offset + length);
  }
  // Sorted by start, any overlap also shows up between two neighbours. Spans (100, 200) and (150,
  // 180) refuse because 150 < 200; (100, 200) and (200, 260) merely touch and pass.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return fail(refusal(kOverlap));
  return t;
}

// The character-map subtables: each one's (platform, encoding, format) and its mappings.
struct Subtable {
  uint32_t platform = 0, encoding = 0, format = 0, language = 0;
  std::map<uint32_t, uint32_t> map;  // key to glyph
};

// Turns every subtable, whatever its format, into one key-to-glyph map, so filtering and lookup
// need not know the formats. The result keeps the order of the encoding records, and two records
// that point at the same subtable give two separate entries.
CodedResult<std::vector<Subtable>> read_cmaps(ByteView cmap, uint32_t glyph_count) {
  if (cmap.size() < 4) return fail(refusal(kCmapHeader));
  uint32_t n = u16(cmap, 2);
  if (4 + size_t(n) * 8 > cmap.size()) return fail(refusal(kCmapHeader));
  std::vector<Subtable> out;
  for (uint32_t i = 0; i < n; ++i) {
    Subtable s;
    s.platform = u16(cmap, 4 + i * 8);
    s.encoding = u16(cmap, 6 + i * 8);
    size_t off = u32(cmap, 8 + i * 8);
    if (off + 4 > cmap.size()) return fail(refusal(kCmapOffset));
    ByteView t = cmap.subspan(off);
    s.format = u16(t, 0);
    // Glyph 0 means "no glyph" and numbers from glyph_count up do not exist, so neither is stored.
    // A key missing from the map is thus the one sign of an unmapped character.
    auto keep = [&](uint32_t key, uint32_t glyph) {
      if (glyph != 0 && glyph < glyph_count) s.map[key] = glyph;
    };
    switch (s.format) {
      case 0: {
        if (t.size() < 6 + 256 || u16(t, 2) < 262) return fail(refusal(kFormat0));
        s.language = u16(t, 4);
        for (uint32_t c = 0; c < 256; ++c) keep(c, t[6 + c]);
        break;
      }
      case 4: {
        if (t.size() < 14) return fail(refusal(kCmapSubtable));
        size_t length = u16(t, 2);
        if (length > t.size() || length < 14) return fail(refusal(kFormat4));
        // Narrowed to the subtable's own length so that the glyph lookups below cannot read into
        // whatever follows it in the cmap.
        t = t.first(length);
        s.language = u16(t, 4);
        uint32_t seg2 = u16(t, 6);
        if (seg2 == 0 || seg2 % 2) return fail(refusal(kFormat4));
        uint32_t segs = seg2 / 2;
        if (16 + size_t(seg2) * 4 > t.size()) return fail(refusal(kCmapSubtable));
        // Four parallel arrays, with two padding bytes after the first, hence 16 and not 14 in the
        // second start. With two segments seg2 is 4: ends at 14, starts at 20, deltas at 24, range
        // offsets at 28, and glyph numbers from 32 on.
        size_t ends = 14, starts = 16 + seg2, deltas = starts + seg2, ranges = deltas + seg2;
        for (uint32_t k = 0; k < segs; ++k) {
          uint32_t end = u16(t, ends + 2 * k), start = u16(t, starts + 2 * k);
          uint32_t delta = u16(t, deltas + 2 * k), range = u16(t, ranges + 2 * k);
          if (start > end) return fail(refusal(kSegment));
          // The closing segment maps nothing of use. It is skipped before its range offset is
          // followed, since an offset there that points past the subtable would otherwise refuse
          // the whole font.
          if (start == 0xFFFF && end == 0xFFFF) continue;
          // The counter is 32 bits wide because end can be 0xFFFF; a 16-bit one would wrap to 0
          // and the loop would not end.
          for (uint32_t c = start; c <= end; ++c) {
            uint32_t g;
            if (range == 0) {
              // The delta works modulo 65536, which lets it act as a negative number: code 65 with
              // delta 0xFFE2 (-30) gives 0x10023, masked to glyph 35.
              g = (c + delta) & 0xFFFF;
            } else {
              // A range offset counts from its own position in the array, not from the start of
              // the subtable, so the address begins with ranges + 2 * k.
              size_t at = ranges + 2 * k + range + 2 * size_t(c - start);
              if (at + 2 > t.size()) return fail(refusal(kCmapOffset));
              g = u16(t, at);
              // A 0 in the glyph array stays "no glyph"; adding the delta to it would invent a
              // mapping.
              if (g) g = (g + delta) & 0xFFFF;
            }
            keep(c, g);
          }
        }
        break;
      }
      case 6: {
        if (t.size() < 10) return fail(refusal(kFormat6Short));
        s.language = u16(t, 4);
        uint32_t first = u16(t, 6), count = u16(t, 8);
        // Keys are 16-bit here, so the run may end at 0xFFFF but not beyond: first 0xFFF0 allows a
        // count of at most 16.
        if (first + count > 0x10000) return fail(refusal(kFormat6));
        if (10 + size_t(count) * 2 > t.size()) return fail(refusal(kFormat6Short));
        for (uint32_t k = 0; k < count; ++k) keep(first + k, u16(t, 10 + 2 * k));
        break;
      }
      case 12: {
        if (t.size() < 16) return fail(refusal(kFormat12Short));
        size_t length = u32(t, 4);
        if (length > t.size() || length < 16) return fail(refusal(kFormat12));
        s.language = u32(t, 8);
        uint32_t groups = u32(t, 12);
        if (16 + size_t(groups) * 12 > length) return fail(refusal(kFormat12Short));
        for (uint32_t k = 0; k < groups; ++k) {
          uint32_t a = u32(t, 16 + k * 12), b = u32(t, 20 + k * 12), g = u32(t, 24 + k * 12);
          if (a > b || b > 0x10FFFF || b - a >= 0x110000) return fail(refusal(kFormat12Group));
          // Glyph numbers rise with the codes: a group 65 to 67 starting at glyph 10 gives 10, 11
          // and 12. At most 65536 codes of one group are read, which bounds the work a single
          // group can ask for.
          for (uint32_t c = a; c <= b && c - a < 0x10000; ++c) keep(c, g + (c - a));
        }
        break;
      }
      // An unknown format refuses the whole font instead of dropping the subtable, since text
      // drawn through that subtable would lose its glyphs.
      default: {
        std::string m = "An embedded font uses an unsupported cmap format (";
        m += std::to_string(s.format);
        m += ") that cannot be scrubbed safely. No redacted copy was created.";
        return fail(CodedFailure(FailureCode::Unsupported, std::move(m)));
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Writes one subtable from `map`, which holds new glyph numbers; `s` supplies just the format and
// the language. Failures come back through the two flags, and the bytes must not be used when
// either is set. An empty map still gives a well-formed subtable.
Bytes write_subtable(const Subtable& s, const std::map<uint32_t, uint32_t>& map, bool& too_many, bool& format0) {
  Bytes b;
  if (s.format == 0) {
    put16(b, 0);
    put16(b, 262);
    put16(b, s.language);
    Bytes glyphs(256, 0);
    for (const auto& [c, g] : map) {
      if (c > 255) continue;
      // Format 0 has one byte per glyph number. Glyph 256 would be stored as 0, so the flag makes
      // the caller refuse.
      if (g > 255) format0 = true;
      glyphs[c] = uint8_t(g);
    }
    b.insert(b.end(), glyphs.begin(), glyphs.end());
    return b;
  }
  // Format 12 stays format 12, and any key above 0xFFFF needs it because format 4 holds 16-bit
  // codes. Format 6 has no writer of its own and comes out as format 4.
  if (s.format == 12 || (!map.empty() && map.rbegin()->first > 0xFFFF)) {
    std::vector<std::array<uint32_t, 3>> groups;
    // A group grows only while both code and glyph go up by one. The map {65: 1, 66: 2, 68: 3}
    // gives (65, 66, 1) and (68, 68, 3): 67 is missing, so the run breaks.
    for (const auto& [c, g] : map) {
      if (!groups.empty() && groups.back()[1] + 1 == c && groups.back()[2] + (c - groups.back()[0]) == g)
        groups.back()[1] = c;
      else
        groups.push_back({c, c, g});
    }
    put16(b, 12);
    put16(b, 0);
    put32(b, uint32_t(16 + groups.size() * 12));
    put32(b, s.language);
    put32(b, uint32_t(groups.size()));
    for (const auto& gr : groups) {
      put32(b, gr[0]);
      put32(b, gr[1]);
      put32(b, gr[2]);
    }
    return b;
  }
  // Format 4: one segment per run of consecutive codes and glyphs, then the end segment.
  std::vector<std::array<uint32_t, 3>> segs;
  for (const auto& [c, g] : map) {
    if (!segs.empty() && segs.back()[1] + 1 == c && segs.back()[2] + (c - segs.back()[0]) == g)
      segs.back()[1] = c;
    else
      segs.push_back({c, c, g});
  }
  segs.push_back({0xFFFF, 0xFFFF, 1});
  // The length field has 16 bits. 8000 segments take 16 + 8000 * 8 = 64016 bytes, which fits,
  // while 8190 would need 65536 and wrap to 0.
  if (segs.size() > 8000) {
    too_many = true;
    return b;
  }
  uint32_t n = uint32_t(segs.size());
  // Finds the largest power of two not above n for the header's binary search fields. With 5
  // segments, search is 4 and selector 2, so the fields written are 10, 8, 2 and 10 - 8 = 2.
  uint32_t search = 1, selector = 0;
  while (search * 2 <= n) {
    search *= 2;
    ++selector;
  }
  put16(b, 4);
  put16(b, 16 + n * 8);
  put16(b, s.language);
  put16(b, n * 2);
  put16(b, search * 2);
  put16(b, selector);
  put16(b, n * 2 - search * 2);
  for (const auto& sg : segs) put16(b, sg[1]);
  // The padding word between the end codes and the start codes; without it every array after it
  // would be read two bytes off.
  put16(b, 0);
  for (const auto& sg : segs) put16(b, sg[0]);
  // The delta that turns a code into its glyph modulo 65536: code 65 to glyph 3 stores 0xFFC2, and
  // 65 + 0xFFC2 = 0x10003 masks back to 3.
  for (const auto& sg : segs) put16(b, (sg[2] - sg[0]) & 0xFFFF);
  // Zero range offsets tell a reader to use the delta alone, so no glyph array follows and the
  // length above covers the whole subtable.
  for (size_t i = 0; i < segs.size(); ++i) put16(b, 0);
  return b;
}

// What the component walk and the glyf writer need to know of one glyph. `data` is a view into the
// old glyf table, and component_offsets count from its start, so they hold for a copy of the bytes
// as well. A glyph without an outline, such as a space, keeps all the defaults.
struct GlyphInfo {
  ByteView data;
  std::vector<uint32_t> components;
  std::vector<size_t> component_offsets;  // where each component's glyph index sits
  int32_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  uint32_t points = 0, contours = 0;
};

// Needs loca[g + 1] to exist and the offsets to be ascending and within glyf; rebuild_truetype
// checks this before the first call. It reads the header and the component list only, so a simple
// glyph's coordinates are not decoded.
CodedResult<GlyphInfo> glyph_info(ByteView glyf, const std::vector<uint32_t>& loca, uint32_t g) {
  GlyphInfo info;
  uint32_t a = loca[g], b = loca[g + 1];
  info.data = glyf.subspan(a, b - a);
  ByteView d = info.data;
  if (d.empty()) return info;
  if (d.size() < 10) return fail(refusal(kMalformed));
  int32_t contours = s16(d, 0);
  info.xmin = s16(d, 2);
  info.ymin = s16(d, 4);
  info.xmax = s16(d, 6);
  info.ymax = s16(d, 8);
  if (contours >= 0) {
    info.contours = uint32_t(contours);
    if (10 + size_t(contours) * 2 > d.size()) return fail(refusal(kMalformed));
    // The last contour's end point is the highest point index, so one more is the count: end
    // points 3 and 7 mean 8 points.
    info.points = contours ? u16(d, 10 + 2 * size_t(contours - 1)) + 1 : 0;
    return info;
  }
  size_t p = 10;
  // A negative contour count marks a composite. Each pass moves p on by at least six bytes and the
  // size is checked each time, so the loop ends even if the "more components" flag 0x20 is set on
  // every entry.
  for (int n = 0;; ++n) {
    if (p + 4 > d.size() || n > 65535) return fail(refusal(kMalformed));
    uint32_t flags = u16(d, p);
    info.component_offsets.push_back(p + 2);
    info.components.push_back(u16(d, p + 2));
    // The flags decide how long the entry is: 4 bytes of flags and glyph index, 2 or 4 of
    // arguments, then 0, 2, 4 or 8 of scaling. Flags 0x29 (wide arguments, one scale, more to
    // come) take 4 + 4 + 2 = 10 bytes, so the next entry starts at 20 when this one starts at 10.
    p += 4 + ((flags & 1) ? 4 : 2);
    if (flags & 8)
      p += 2;
    else if (flags & 0x40)
      p += 4;
    else if (flags & 0x80)
      p += 8;
    if (p > d.size()) return fail(refusal(kMalformed));
    if (!(flags & 0x20)) break;
  }
  return info;
}

// ASCII characters have the same byte values in Mac Roman, so the name is passed through; it must
// be plain ASCII for this to hold.
std::string mac_roman_name_bytes(std::string_view ascii) { return std::string(ascii); }

}  // namespace

// `order` lists old glyph numbers by new position and new_glyph is its inverse; each entry must be
// below `count`, and each kept glyph must be in new_glyph or the lookup for cmap throws. Finished
// tables are appended to `written`. new_hmtx also stays with the caller, which needs the bytes for
// the program's identity. On failure `written` may already hold some tables and must be dropped.
CodedStatus rebuild_sfnt_shared(const std::map<std::string, ByteView>& tables, uint32_t count,
                                const std::vector<uint32_t>& order, const std::map<uint32_t, uint32_t>& new_glyph,
                                const std::vector<KeptGlyph>& kept, const std::set<uint32_t>& cmap_keys,
                                const std::optional<std::string>& name, bool post3,
                                std::vector<std::pair<std::string, Bytes>>& written, Bytes& new_hmtx) {
  for (const char* tag : {"hhea", "maxp", "hmtx"})
    if (!tables.count(tag)) return fail(refusal(kMetrics));
  ByteView hhea = tables.at("hhea"), maxp = tables.at("maxp"), hmtx = tables.at("hmtx");
  if (hhea.size() < 36 || maxp.size() < 6) return fail(refusal(kMetrics));
  uint32_t metrics = u16(hhea, 34);
  if (metrics == 0 || metrics > count || hmtx.size() < size_t(metrics) * 4 + size_t(count - metrics) * 2)
    return fail(refusal(kMetrics));
  // Glyphs past the last full metric share its advance and store just a side bearing. With 3 full
  // metrics, glyph 5 takes its advance from entry 2 at byte 8 and its bearing from byte 4 * 3 + 2
  // * 2 = 16.
  auto advance = [&](uint32_t g) { return u16(hmtx, 4 * std::min(g, metrics - 1)); };
  auto lsb = [&](uint32_t g) {
    return g < metrics ? s16(hmtx, 4 * g + 2) : s16(hmtx, 4 * size_t(metrics) + 2 * size_t(g - metrics));
  };
  // hmtx and hhea.
  uint32_t max_advance = 0;
  for (uint32_t g : order) {
    put16(new_hmtx, advance(g));
    put16(new_hmtx, uint32_t(lsb(g)) & 0xFFFF);
    max_advance = std::max(max_advance, advance(g));
  }
  Bytes new_hhea(hhea.begin(), hhea.begin() + 36);
  set16(new_hhea, 10, max_advance);
  // Each new glyph got its own advance and bearing pair above, so the number of full metrics
  // equals the number of glyphs and no short tail is needed.
  set16(new_hhea, 34, uint32_t(order.size()));
  Bytes new_maxp(maxp.begin(), maxp.end());
  // Only the glyph count changes. The other limits in maxp are copied, since a limit that held for
  // the full font also holds for a subset.
  set16(new_maxp, 4, uint32_t(order.size()));
  written.emplace_back("hmtx", new_hmtx);
  written.emplace_back("hhea", std::move(new_hhea));
  written.emplace_back("maxp", std::move(new_maxp));

  // cmap: only mappings to kept glyphs that retained text uses.
  std::set<uint32_t> direct;
  // Holds just the glyphs that text reaches directly. If an accented letter is kept and its base
  // letter comes along as a component, the base letter's own character mapping must not survive,
  // since no retained text uses it.
  for (const KeptGlyph& k : kept) direct.insert(k.glyph);
  uint32_t first_char = 0xFFFF, last_char = 0;
  if (tables.count("cmap")) {
    auto subtables = read_cmaps(tables.at("cmap"), count);
    if (!subtables.ok()) return fail(subtables.error());
    std::vector<Bytes> bodies;
    for (const Subtable& s : *subtables) {
      // Both tests are needed: a retained code may lead to an unrelated glyph in another subtable,
      // and a kept glyph may have further characters that the text does not use.
      std::map<uint32_t, uint32_t> map;
      for (const auto& [key, g] : s.map)
        if (cmap_keys.count(key) && direct.count(g)) map[key] = new_glyph.at(g);
      if (s.platform == 3 || s.platform == 0)
        for (const auto& [key, g] : map) {
          uint32_t k = key >= 0xF000 && key <= 0xF0FF && s.encoding == 0 ? key : key;
          // The OS/2 fields filled from these are 16-bit, so characters above 0xFFFF count as
          // 0xFFFF.
          first_char = std::min(first_char, std::min<uint32_t>(k, 0xFFFF));
          last_char = std::max(last_char, std::min<uint32_t>(k, 0xFFFF));
        }
      bool too_many = false, format0 = false;
      bodies.push_back(write_subtable(s, map, too_many, format0));
      if (too_many) return fail(refusal(kSegments));
      if (format0) return fail(refusal(kFormat0Glyph));
    }
    Bytes cmap;
    put16(cmap, 0);
    put16(cmap, uint32_t(subtables->size()));
    // Bodies follow the 4-byte header and the 8-byte records. With two subtables the first body
    // starts at 20; if it is a 262-byte format 0 body, the second starts at 282. A subtable left
    // without mappings is still written, so the record count does not change.
    uint32_t offset = uint32_t(4 + subtables->size() * 8);
    for (size_t i = 0; i < subtables->size(); ++i) {
      put16(cmap, (*subtables)[i].platform);
      put16(cmap, (*subtables)[i].encoding);
      put32(cmap, offset);
      offset += uint32_t(bodies[i].size());
    }
    for (const Bytes& body : bodies) cmap.insert(cmap.end(), body.begin(), body.end());
    written.emplace_back("cmap", std::move(cmap));
  }
  // post: version 3, or version 2 names for the new glyph order.
  if (tables.count("post")) {
    ByteView post = tables.at("post");
    if (post.size() < 32) return fail(refusal(kPostShort));
    uint32_t version = u32(post, 0);
    Bytes np(post.begin(), post.begin() + 32);
    // Version 3 carries no glyph names, so the 32-byte header with a new version number is the
    // whole table.
    if (post3) {
      np[0] = 0, np[1] = 3, np[2] = 0, np[3] = 0;
      written.emplace_back("post", std::move(np));
    } else if (version == 0x00030000) {
      written.emplace_back("post", std::move(np));
    } else if (version == 0x00020000) {
      if (post.size() < 34) return fail(refusal(kPostShort));
      uint32_t n = u16(post, 32);
      // The names are found by old glyph number, so the list must cover exactly the font's glyphs.
      if (n != count) return fail(refusal(kPostInvalid));
      if (34 + size_t(n) * 2 > post.size()) return fail(refusal(kPostShort));
      std::vector<std::string> custom;
      // Custom names are stored as a length byte followed by that many characters, up to the end
      // of the table. They must all be read in turn, since there is no index to their positions.
      for (size_t p = 34 + size_t(n) * 2; p < post.size();) {
        size_t len = post[p];
        if (p + 1 + len > post.size()) return fail(refusal(kPostShort));
        custom.emplace_back(reinterpret_cast<const char*>(post.data()) + p + 1, len);
        p += 1 + len;
      }
      put16(np, uint32_t(order.size()));
      std::vector<std::string> names;
      for (uint32_t g : order) {
        // Below 258 the index means a standard name and stays as it is. Above, it points into the
        // custom list: index 260 is custom[2], and if that is the first custom name kept it
        // becomes 258. A name used by two glyphs is written twice, once for each.
        uint32_t index = u16(post, 34 + 2 * g);
        if (index < 258) {
          put16(np, index);
        } else {
          if (index - 258 >= custom.size()) return fail(refusal(kPostInvalid));
          put16(np, uint32_t(258 + names.size()));
          names.push_back(custom[index - 258]);
        }
      }
      for (const std::string& s : names) {
        // The length fits one byte because it was read from one.
        np.push_back(uint8_t(s.size()));
        np.insert(np.end(), s.begin(), s.end());
      }
      written.emplace_back("post", std::move(np));
    } else if (version == 0x00010000) {
      // The standard order's names, kept as version 2 indexes for the new order.
      np[1] = 2;
      put16(np, uint32_t(order.size()));
      // Old glyph numbers are themselves the standard indexes, so old glyph 36 in new position 1
      // stores 36 there. Numbers from 258 up have no standard name and get 0, the index of
      // .notdef.
      for (uint32_t g : order) put16(np, g < 258 ? g : 0);
      written.emplace_back("post", std::move(np));
    } else {
      return fail(refusal(kPostFormat));
    }
  }
  if (tables.count("OS/2")) {
    ByteView os2 = tables.at("OS/2");
    if (os2.size() < 68) return fail(refusal(kOs2));
    Bytes n(os2.begin(), os2.end());
    // first_char starts above last_char, so this holds only once a platform 0 or 3 subtable kept a
    // mapping.
    if (first_char <= last_char) {
      set16(n, 64, first_char);
      set16(n, 66, last_char);
    }
    written.emplace_back("OS/2", std::move(n));
  }
  if (tables.count("name")) {
    ByteView nt = tables.at("name");
    if (nt.size() < 6) return fail(refusal(kNameShort));
    uint32_t format = u16(nt, 0), n = u16(nt, 2), storage = u16(nt, 4);
    if (format > 1) return fail(refusal(kNameFormat));
    if (6 + size_t(n) * 12 > nt.size()) return fail(refusal(kNameShort));
    struct Record {
      uint32_t platform, encoding, language, id;
      std::string bytes;
    };
    std::vector<Record> records;
    for (uint32_t i = 0; i < n; ++i) {
      size_t r = 6 + size_t(i) * 12;
      Record rec{u16(nt, r), u16(nt, r + 2), u16(nt, r + 4), u16(nt, r + 6), {}};
      // The string offset counts from the storage area, whose own start counts from the beginning
      // of the table.
      size_t len = u16(nt, r + 8), off = storage + size_t(u16(nt, r + 10));
      if (off + len > nt.size()) return fail(refusal(kNameBounds));
      bool utf16 = rec.platform == 0 || rec.platform == 3;
      if (utf16 && len % 2) return fail(refusal(kNameUtf16));
      rec.bytes.assign(reinterpret_cast<const char*>(nt.data()) + off, len);
      // With a new name, IDs 1, 3, 4 and 6 take it and 16, 17, 18, 20 and 21 are dropped, as these
      // can all carry the old font name. Other IDs, such as the style name 2, keep their strings.
      // Without a name every record is copied.
      if (name && (rec.id == 1 || rec.id == 3 || rec.id == 4 || rec.id == 6 || rec.id == 16 || rec.id == 17 ||
                   rec.id == 18 || rec.id == 20 || rec.id == 21)) {
        if (rec.id != 1 && rec.id != 3 && rec.id != 4 && rec.id != 6) continue;
        if (utf16) {
          rec.bytes.clear();
          // Platforms 0 and 3 store big-endian UTF-16, and an ASCII character becomes a zero byte
          // and itself: "A" is 00 41.
          for (char c : *name) {
            rec.bytes.push_back('\0');
            rec.bytes.push_back(c);
          }
        } else {
          rec.bytes = mac_roman_name_bytes(*name);
        }
      }
      records.push_back(std::move(rec));
    }
    Bytes b;
    put16(b, 0);
    put16(b, uint32_t(records.size()));
    // Storage begins right after the records: 6 + 2 * 12 = 30 for two of them. The pool is built
    // from the kept records alone, so strings of dropped records and unreferenced bytes of the old
    // storage are not carried over.
    put16(b, uint32_t(6 + records.size() * 12));
    std::string pool;
    for (const Record& rec : records) {
      put16(b, rec.platform);
      put16(b, rec.encoding);
      put16(b, rec.language);
      put16(b, rec.id);
      put16(b, uint32_t(rec.bytes.size()));
      // Taken before the string is appended, so it is where this string will start. The check
      // after the append keeps the next offset within its 16 bits.
      put16(b, uint32_t(pool.size()));
      pool += rec.bytes;
      if (pool.size() > 0xFFFF) return fail(refusal(kNameLarge));
    }
    b.insert(b.end(), pool.begin(), pool.end());
    if (b.size() > 0xFFFF * 2) return fail(refusal(kNameLarge));
    written.emplace_back("name", std::move(b));
  }
  return {};
}

// Must run last, on the fully assembled program: the sum covers every byte, so any later change
// makes the stored value wrong. Without a head table, or if the field would lie past the end,
// nothing is changed.
void set_checksum_adjustment(Bytes& sfnt) {
  uint32_t n = u16(sfnt, 4);
  for (uint32_t i = 0; i < n && 12 + size_t(i + 1) * 16 <= sfnt.size(); ++i) {
    size_t r = 12 + size_t(i) * 16;
    if (std::memcmp(sfnt.data() + r, "head", 4) != 0) continue;
    size_t at = u32(sfnt, r + 8);
    if (at + 12 > sfnt.size()) return;
    // The field counts as zero while the sum is taken; an old value left there would go into its
    // own checksum.
    std::memset(sfnt.data() + at + 8, 0, 4);
    uint32_t v = 0xB1B0AFBAu - sfnt_checksum(ByteView(sfnt));
    for (int k = 0; k < 4; ++k) sfnt[at + 8 + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    return;
  }
}

// The directory with its checks, for callers that work on tables directly. The views point into
// `program`, so it must outlive the map.
CodedResult<std::map<std::string, ByteView>> sfnt_table_directory(ByteView program) {
  auto dir = directory(program);
  if (!dir.ok()) return fail(dir.error());
  return std::move(dir->by_tag);
}

// Looks the keys up in every subtable, so one key can appear several times, even with different
// glyphs. A font without cmap or maxp gives an empty list and not a failure; a malformed cmap
// fails.
CodedResult<std::vector<std::pair<uint32_t, uint32_t>>> truetype_key_glyphs(ByteView program,
                                                                            const std::set<uint32_t>& keys) {
  auto t = directory(program);
  if (!t.ok()) return fail(t.error());
  auto cmap = t->by_tag.find("cmap");
  auto maxp = t->by_tag.find("maxp");
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (cmap == t->by_tag.end() || maxp == t->by_tag.end()) return out;
  auto subtables = read_cmaps(cmap->second, u16(maxp->second, 4));
  if (!subtables.ok()) return fail(subtables.error());
  for (const Subtable& s : *subtables)
    for (uint32_t k : keys)
      if (auto it = s.map.find(k); it != s.map.end()) out.emplace_back(k, it->second);
  return out;
}

// Returns 0 when the character has no glyph or there is no cmap. Unicode subtables are tried first
// in file order, and symbol subtables only if none of them maps the character.
CodedResult<uint32_t> truetype_unicode_glyph(ByteView program, uint32_t code_point) {
  auto t = directory(program);
  if (!t.ok()) return fail(t.error());
  auto cmap = t->by_tag.find("cmap");
  auto maxp = t->by_tag.find("maxp");
  if (cmap == t->by_tag.end() || maxp == t->by_tag.end()) return uint32_t(0);
  auto subtables = read_cmaps(cmap->second, u16(maxp->second, 4));
  if (!subtables.ok()) return fail(subtables.error());
  for (int pass = 0; pass < 2; ++pass)
    for (const Subtable& s : *subtables) {
      bool unicode = (s.platform == 3 && (s.encoding == 1 || s.encoding == 10)) || s.platform == 0;
      if (pass == 0 && !unicode) continue;
      if (pass == 1 && !(s.platform == 3 && s.encoding == 0)) continue;
      // Symbol fonts keep their single-byte codes in the range from 0xF000, so 0x41 is looked up
      // as 0xF041. Larger code points are looked up unchanged.
      uint32_t key = pass == 1 && code_point < 256 ? 0xF000 + code_point : code_point;
      auto it = s.map.find(key);
      if (it != s.map.end()) return it->second;
    }
  return uint32_t(0);
}

// `kept` must name every glyph the retained text shows, by old number; components and glyph 0 are
// added here. `cmap_keys` are the character codes whose mappings may stay.
CodedResult<TrueTypeRebuild> rebuild_truetype(ByteView program, const std::vector<KeptGlyph>& kept,
                                              const std::set<uint32_t>& cmap_keys,
                                              const std::optional<std::string>& name) {
  auto dir = directory(program);
  if (!dir.ok()) return fail(dir.error());
  auto& tables = dir->by_tag;
  // Bitmap, colour and SVG glyph data is tied to the old glyph numbers and is not renumbered here,
  // so such a font refuses instead of losing part of its look.
  for (const char* tag : {"EBDT", "EBLC", "EBSC", "CBDT", "CBLC", "COLR", "CPAL", "SVG ", "sbix", "glyx", "locx"})
    if (tables.count(tag)) {
      std::string m = "An embedded font contains an unsupported glyph table (";
      m += tag;
      m += "). No redacted copy was created.";
      return fail(CodedFailure(FailureCode::Unsupported, std::move(m)));
    }
  for (const char* tag : {"head", "hhea", "maxp", "loca", "glyf", "hmtx"})
    if (!tables.count(tag)) return fail(refusal(kMissing));
  ByteView head = tables["head"], hhea = tables["hhea"], maxp = tables["maxp"];
  ByteView loca_t = tables["loca"], glyf = tables["glyf"], hmtx = tables["hmtx"];
  if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6) return fail(refusal(kMissing));
  uint32_t count = u16(maxp, 4);
  if (count == 0) return fail(refusal(kGlyphCount));
  uint32_t upem = u16(head, 18);
  if (upem < 16 || upem > 16384) return fail(refusal(kUnitsPerEm));
  int32_t loc_format = s16(head, 50);
  if (loc_format != 0 && loc_format != 1) return fail(refusal(kLoca));
  size_t entry = loc_format ? 4 : 2;
  if (loca_t.size() < (size_t(count) + 1) * entry) return fail(refusal(kLoca));
  // One entry more than there are glyphs, so that glyph g always spans loca[g] to loca[g + 1]. The
  // short format stores half the offset: an entry of 120 means byte 240. The ascending order
  // checked below is what lets glyph_info subtract two neighbours.
  std::vector<uint32_t> loca(count + 1);
  for (uint32_t i = 0; i <= count; ++i) {
    loca[i] = loc_format ? u32(loca_t, i * 4) : u16(loca_t, i * 2) * 2;
    if (loca[i] > glyf.size() || (i && loca[i] < loca[i - 1])) return fail(refusal(kOffsets));
  }
  uint32_t metrics = u16(hhea, 34);
  if (metrics == 0 || metrics > count || hmtx.size() < size_t(metrics) * 4 + size_t(count - metrics) * 2)
    return fail(refusal(kMetrics));

  // The kept glyphs and their components, without cycles, to bounded depth.
  std::map<uint32_t, GlyphInfo> infos;
  // Glyph 0 is the fallback for missing characters and has to stay at number 0, so it is kept even
  // when no text shows it.
  std::vector<uint32_t> roots = {0};
  for (const KeptGlyph& k : kept) {
    if (k.glyph >= count) return fail(refusal(kGlyphIndex));
    roots.push_back(k.glyph);
  }
  // The walk keeps its own stack instead of recursing, so nesting in the font cannot exhaust the
  // call stack. Meeting a glyph in state 1 means that it contains itself; one in state 2 was fully
  // walked before, as when two accented letters share a base letter.
  std::map<uint32_t, int> state;  // 1 on the path, 2 done
  for (uint32_t root : roots) {
    if (state[root] == 2) continue;
    struct Frame {
      uint32_t glyph;
      size_t next;
    };
    std::vector<Frame> stack = {{root, 0}};
    state[root] = 1;
    uint64_t points = 0;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (!infos.count(f.glyph)) {
        auto info = glyph_info(glyf, loca, f.glyph);
        if (!info.ok()) return fail(info.error());
        infos[f.glyph] = std::move(info).value();
      }
      const GlyphInfo& info = infos[f.glyph];
      // Counted only on the first visit to a frame, when next is still 0. The sum covers the
      // glyphs newly reached from this root and, with the depth limit of 64, bounds how much one
      // glyph may pull in.
      points += f.next == 0 ? info.points + info.contours : 0;
      if (points > 65535 * 2 || stack.size() > 64) return fail(refusal(kGeometry));
      if (f.next >= info.components.size()) {
        state[f.glyph] = 2;
        stack.pop_back();
        continue;
      }
      // next is advanced before the push below, because push_back may move the frames and leave f
      // dangling.
      uint32_t c = info.components[f.next++];
      if (c >= count) return fail(refusal(kMalformed));
      if (state[c] == 1) return fail(refusal(kCycle));
      if (state[c] == 2) continue;
      state[c] = 1;
      stack.push_back({c, 0});
    }
  }
  // New order: glyph 0, the glyphs by their smallest code or CID, then the rest by number.
  std::vector<KeptGlyph> sorted = kept;
  std::stable_sort(sorted.begin(), sorted.end(), [](const KeptGlyph& a, const KeptGlyph& b) {
    return a.key != b.key ? a.key < b.key : a.kind < b.kind;
  });
  TrueTypeRebuild out;
  std::vector<uint32_t> order = {0};
  out.new_glyph[0] = 0;
  // A glyph takes its place at its first, lowest key; later keys find it present. With key 66 for
  // glyph 9, key 65 for glyph 12 and component 5, the order is {0, 12, 9, 5}, so 12 becomes 1, 9
  // becomes 2 and 5 becomes 3.
  for (const KeptGlyph& k : sorted)
    if (out.new_glyph.emplace(k.glyph, uint32_t(order.size())).second) order.push_back(k.glyph);
  // infos holds every glyph the walk reached, so what is still new here are the components that no
  // text shows directly.
  for (const auto& [g, info] : infos)
    if (out.new_glyph.emplace(g, uint32_t(order.size())).second) order.push_back(g);

  // glyf and loca.
  Bytes new_glyf;
  std::vector<uint32_t> offsets;
  int32_t xmin = INT32_MAX, ymin = INT32_MAX, xmax = INT32_MIN, ymax = INT32_MIN;
  for (uint32_t g : order) {
    offsets.push_back(uint32_t(new_glyf.size()));
    const GlyphInfo& info = infos[g];
    // The outline is copied byte for byte and only the component references are rewritten. They
    // would otherwise still mean old glyph numbers and draw other shapes.
    Bytes data(info.data.begin(), info.data.end());
    for (size_t i = 0; i < info.components.size(); ++i)
      set16(data, info.component_offsets[i], out.new_glyph[info.components[i]]);
    // Padded to an even length because the short loca format stores offsets divided by two.
    if (data.size() % 2) data.push_back(0);
    new_glyf.insert(new_glyf.end(), data.begin(), data.end());
    if (!info.data.empty()) {
      xmin = std::min(xmin, info.xmin);
      ymin = std::min(ymin, info.ymin);
      xmax = std::max(xmax, info.xmax);
      ymax = std::max(ymax, info.ymax);
    }
  }
  // The closing offset gives the last glyph its end. An empty glyph has two equal offsets.
  offsets.push_back(uint32_t(new_glyf.size()));
  // With no outline at all the limits are still at their extreme start values, so the box becomes
  // zero.
  if (xmin > xmax) xmin = ymin = xmax = ymax = 0;
  // Short entries reach 65535 * 2 = 131070 bytes; a larger glyf table needs 32-bit ones, and head
  // records the choice at byte 50.
  bool short_loca = new_glyf.size() / 2 <= 0xFFFF;
  Bytes new_loca;
  for (uint32_t o : offsets) {
    if (short_loca)
      put16(new_loca, o / 2);
    else
      put32(new_loca, o);
  }
  std::vector<std::pair<std::string, Bytes>> written;
  Bytes new_hmtx;
  auto shared =
      rebuild_sfnt_shared(tables, count, order, out.new_glyph, kept, cmap_keys, name, false, written, new_hmtx);
  if (!shared.ok()) return fail(shared.error());
  Bytes new_head(head.begin(), head.end());
  set16(new_head, 36, uint32_t(xmin) & 0xFFFF);
  set16(new_head, 38, uint32_t(ymin) & 0xFFFF);
  set16(new_head, 40, uint32_t(xmax) & 0xFFFF);
  set16(new_head, 42, uint32_t(ymax) & 0xFFFF);
  set16(new_head, 50, short_loca ? 0 : 1);
  std::memset(new_head.data() + 8, 0, 4);  // checkSumAdjustment, set once assembled
  // Copied rather than moved, since the bytes are needed again for the identity below.
  written.emplace_back("glyf", new_glyf);
  written.emplace_back("loca", std::move(new_loca));
  written.emplace_back("head", std::move(new_head));
  std::vector<Bytes> copies;
  // Hinting programs, their values and the gasp table hold no glyph numbers and can be copied
  // unchanged. A table that is neither listed here nor rebuilt above, such as kern or GSUB, is
  // left out.
  for (const char* tag : {"cvt ", "fpgm", "gasp", "prep"})
    if (tables.count(tag)) written.emplace_back(tag, Bytes(tables[tag].begin(), tables[tag].end()));
  std::vector<SfntTable> list;
  // The list views the bytes held in `written`, so `written` must not change until the program is
  // assembled.
  for (const auto& [tag, bytes] : written) list.push_back(SfntTable{tag, ByteView(bytes)});
  out.program = assemble_sfnt(list);
  set_checksum_adjustment(out.program);

  // The identity describes the result: one line per kept glyph, such as "0:65:1" for kind 0, key
  // 65 and new glyph 1, then the new outlines and metrics. Sorting and removing repeats make it
  // independent of duplicates in `kept`. The old font name does not enter it.
  std::vector<std::string> lines;
  for (const KeptGlyph& k : kept) {
    std::string line = std::to_string(k.kind);
    line += ':';
    line += std::to_string(k.key);
    line += ':';
    line += std::to_string(out.new_glyph[k.glyph]);
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  for (const std::string& l : lines) {
    out.identity += l;
    out.identity += '\n';
  }
  out.identity.append(reinterpret_cast<const char*>(new_glyf.data()), new_glyf.size());
  out.identity.append(reinterpret_cast<const char*>(new_hmtx.data()), new_hmtx.size());
  // In font units; a caller that needs another scale divides by units_per_em.
  out.bbox = {double(xmin), double(ymin), double(xmax), double(ymax)};
  out.units_per_em = upem;
  out.glyphs = uint32_t(order.size());
  return out;
}

}  // namespace tarvik::redaction
