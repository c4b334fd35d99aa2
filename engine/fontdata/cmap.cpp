/*
 * Scans the text of a character map into the range and single tables of a CMap, and answers code
 * lookups against them. parse_cmap reads the usecmap name and writing mode from the raw bytes,
 * then strips comments and goes over the text once per kind of section, with a Scanner reading the
 * tokens. Unicode lookups search disjoint segments painted from the ranges on first use; codespace
 * and CID lookups scan short lists directly and turn to an index for long ones. Both caches hold
 * what the tables were when built, so the tables must be complete before the first lookup.
 */
#include "fontdata/cmap.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "fontdata/glyph_names.h"
#include "lib/utf8.h"

namespace tarvik {
namespace {

constexpr size_t kMaxCMapBytes = 16777216;
// Compared with high minus low, so a kept range may hold 70,001 codes. A wider one is dropped
// without failing the parse.
constexpr uint64_t kMaxRangeSpan = 70000;
// Summed over the kept entries of the bfrange sections; passing it fails the parse. 14 ranges of
// 70,000 codes (980,000) pass, a 15th does not.
constexpr uint64_t kMaxRangeCodes = 1000000;

const char kOversized[] = "This PDF has an oversized character map.";
const char kUnsupported[] = "This PDF has an unsupported character map.";
const char kNotAvailable[] = "This PDF uses a character map that is not available.";
const char kUnsupportedName[] = "This PDF uses an unsupported character map.";

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// The -1 is how Scanner::hex tells digits from other characters. HexToken decodes without
// checking, because its digits have passed this test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct HexToken {
  std::string digits;
  size_t end = 0;  // position after the '>'

  // Keeps the last 16 digits, what 64 bits can hold: <0102030405060708090A> gives
  // 0x030405060708090A. An empty token gives 0.
  uint64_t value() const {
    uint64_t v = 0;
    size_t from = digits.size() > 16 ? digits.size() - 16 : 0;
    for (size_t i = from; i < digits.size(); ++i) v = v << 4 | static_cast<uint64_t>(hex_value(digits[i]));
    return v;
  }
  // Taken from the digits as written, so leading zeros count: <0041> is 2 bytes. An odd digit is
  // dropped (<123> is 1 byte), <> counts as 1, and the cap of 255 keeps the cast from wrapping.
  uint8_t byte_count() const { return static_cast<uint8_t>(std::clamp<size_t>(digits.size() / 2, 1, 255)); }
  // Destination bytes as text: one byte is a Latin-1 character, more are UTF-16BE.
  std::string text() const {
    std::vector<uint8_t> bytes;
    // Takes digits in pairs; an odd last digit is ignored, so <414> is the single byte 0x41. With
    // no pair the text stays empty.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1])));
    }
    std::string out;
    if (bytes.size() == 1) {
      append_utf8(out, bytes[0]);
    } else if (!bytes.empty()) {
      out = utf16_to_utf8(bytes.data(), bytes.size(), true);
    }
    return out;
  }
};

// One section's text with the scanning helpers of its entries.
struct Scanner {
  std::string_view s;

  size_t skip_space(size_t p) const {
    while (p < s.size() && is_space(s[p])) ++p;
    return p;
  }

  // Reads a token that starts exactly at p. A stray character or a lacking '>' gives nullopt, and
  // callers then move on one character, so <<41> fails at the first '<' and is read at the second.
  std::optional<HexToken> hex(size_t p) const {
    if (p >= s.size() || s[p] != '<') return std::nullopt;
    HexToken t;
    for (++p; p < s.size(); ++p) {
      char c = s[p];
      if (c == '>') {
        t.end = p + 1;
        return t;
      }
      if (hex_value(c) >= 0) {
        t.digits.push_back(c);
      } else if (!is_space(c)) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Decimal CID, capped at the largest 32-bit value.
  std::optional<uint32_t> decimal(size_t p, size_t& end) const {
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return std::nullopt;
    uint64_t v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Capping at every digit keeps v * 10 + 9 far inside 64 bits however long the number is;
      // once at the cap, v stays there. 99999999999 ends as 4294967295.
      v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(s[p] - '0'), 4294967295ull);
      ++p;
    }
    // Written on success alone; on nullopt the caller's end is left as it was.
    end = p;
    return static_cast<uint32_t>(v);
  }
};

// Calls fn(section text) for every stretch between a begin keyword and its end keyword.
template <class Fn>
void for_each_section(std::string_view text, std::string_view begin, std::string_view end, Fn&& fn) {
  size_t pos = 0;
  for (;;) {
    size_t b = text.find(begin, pos);
    if (b == std::string_view::npos) return;
    size_t start = b + begin.size();
    size_t e = text.find(end, start);
    // A begin keyword without its end stops the search for this pair; sections already passed to
    // fn stand.
    if (e == std::string_view::npos) return;
    fn(text.substr(start, e - start));
    pos = e + end.size();
  }
}

// Drops text from '%' up to the line break but keeps the break, so tokens on both sides stay
// apart. Runs before the sections are searched, so that an end keyword inside a comment does not
// close one.
std::string strip_comments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    if (in[i] == '%') {
      while (i < in.size() && in[i] != '\n' && in[i] != '\r') ++i;
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

// The name before "usecmap": the run between the last '/' and the white space before the
// keyword.
std::optional<std::string> usecmap_name(std::string_view text) {
  size_t kw = text.find("usecmap");
  if (kw == std::string_view::npos) return std::nullopt;
  size_t end = kw;
  while (end > 0 && is_space(text[end - 1])) --end;
  // Starts at the last character of the name, after the white space before the keyword was
  // skipped, so "/Identity-V   usecmap" still gives Identity-V.
  size_t slash = text.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string_view::npos || slash >= end) return std::nullopt;
  std::string_view name = text.substr(slash + 1, end - slash - 1);
  for (char c : name) {
    // White space inside the run means the '/' belongs to something earlier: "/A B usecmap" gives
    // no name, and the parse goes on without a base map.
    if (is_space(c)) return std::nullopt;
  }
  return std::string(name);
}

// Code points above 0xFFFF become surrogate pairs: 0x1D400 less 0x10000 is 0xD400, giving 0xD835
// and 0xDC00.
std::vector<uint16_t> utf16_units(std::string_view utf8) {
  std::vector<uint16_t> units;
  for (size_t pos = 0; pos < utf8.size();) {
    uint32_t cp = next_utf8(utf8, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  return units;
}

}  // namespace

CMap identity_cmap() {
  CMap m;
  m.codespace_ranges.push_back({0, 0xFFFF, 2});
  m.cid_ranges.push_back({0, 0xFFFF, 0, 2});
  return m;
}

Result<CMap> predefined_cmap(std::string_view name) {
  if (name == "Identity-H") return identity_cmap();
  if (name == "Identity-V") {
    CMap m = identity_cmap();
    m.writing_mode = 1;
    return m;
  }
  // Chooses between the two errors: a character outside letters, digits, '-' and '_' makes the
  // name unsupported, otherwise it is just not available. An empty name passes the loop and gets
  // the second.
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return fail(kUnsupportedName);
  }
  return fail(kNotAvailable);
}

Result<CMap> parse_cmap(ByteView data) {
  if (data.size() > kMaxCMapBytes) return fail(kOversized);
  // Invalid UTF-8 only ever stands in names, where it makes the name unusable; the raw
  // bytes are scanned and names are checked where they are used.
  std::string_view raw = as_chars(data);

  CMap m;
  if (auto used = usecmap_name(raw)) {
    // A name that is not valid UTF-8 is swapped for U+FFFD, whose bytes predefined_cmap refuses as
    // not plain, so it fails as an unsupported name.
    TARVIK_ASSIGN(CMap base, predefined_cmap(is_valid_utf8(*used) ? std::string_view(*used) : std::string_view("\xEF\xBF\xBD")));
    m.codespace_ranges = std::move(base.codespace_ranges);
    m.cid_ranges = std::move(base.cid_ranges);
    m.single_cids = std::move(base.single_cids);
    m.writing_mode = base.writing_mode;
  }
  // Read after the base map is taken over, so a WMode here overrides its writing mode. One digit
  // is read; without a digit the mode is left alone.
  if (size_t w = raw.find("/WMode"); w != std::string_view::npos) {
    size_t p = w + 6;
    while (p < raw.size() && is_space(raw[p])) ++p;
    if (p < raw.size() && raw[p] >= '0' && raw[p] <= '9') m.writing_mode = static_cast<uint8_t>(raw[p] - '0');
  }

  // The sections handed out below are views into this string, so it has to live until the last of
  // them is scanned.
  std::string text = strip_comments(raw);

  for_each_section(text, "begincodespacerange", "endcodespacerange", [&](std::string_view sec) {
    Scanner sc{sec};
    std::vector<HexToken> tokens;
    for (size_t p = 0; p < sec.size();) {
      if (auto t = sc.hex(p)) {
        p = t->end;
        tokens.push_back(std::move(*t));
      } else {
        ++p;
      }
    }
    // Tokens pair up in order across whatever stood between them, and an odd last one is ignored.
    // The byte count comes from the low end.
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
      m.codespace_ranges.push_back({tokens[i].value(), tokens[i + 1].value(), tokens[i].byte_count()});
    }
  });

  for_each_section(text, "begincidrange", "endcidrange", [&](std::string_view sec) {
    Scanner sc{sec};
    for (size_t p = 0; p < sec.size();) {
      auto low = sc.hex(p);
      std::optional<HexToken> high;
      std::optional<uint32_t> cid;
      size_t end = 0;
      // Each part is tried only when the one before it was read, so cid is set just for a complete
      // entry.
      if (low) high = sc.hex(sc.skip_space(low->end));
      if (high) cid = sc.decimal(sc.skip_space(high->end), end);
      if (!cid) {
        // Moving one character instead of past the token lets a later token start an entry: in
        // <A0> <20> <7E> 1 the try at <A0> fails, and <20> <7E> 1 is then read.
        ++p;
        continue;
      }
      m.cid_ranges.push_back({low->value(), high->value(), *cid, low->byte_count()});
      p = end;
    }
  });

  for_each_section(text, "begincidchar", "endcidchar", [&](std::string_view sec) {
    Scanner sc{sec};
    for (size_t p = 0; p < sec.size();) {
      auto code = sc.hex(p);
      std::optional<uint32_t> cid;
      size_t end = 0;
      if (code) cid = sc.decimal(sc.skip_space(code->end), end);
      if (!cid) {
        ++p;
        continue;
      }
      // The byte count is part of the key, so <41> and <0041> are separate entries. A repeated
      // code takes the later CID.
      m.single_cids[{code->byte_count(), code->value()}] = *cid;
      p = end;
    }
  });

  for_each_section(text, "beginbfchar", "endbfchar", [&](std::string_view sec) {
    Scanner sc{sec};
    for (size_t p = 0; p < sec.size();) {
      auto src = sc.hex(p);
      if (!src) {
        ++p;
        continue;
      }
      size_t q = sc.skip_space(src->end);
      if (auto dst = sc.hex(q)) {
        // Keyed by value without the byte count, so <41> and <0041> share one entry and the later
        // text replaces the earlier.
        m.unicode_singles[src->value()] = dst->text();
        p = dst->end;
      } else if (q < sec.size() && sec[q] == '/') {
        size_t e = q + 1;
        while (e < sec.size() && !is_space(sec[e]) && sec[e] != '/' && sec[e] != '<' && sec[e] != '>' && sec[e] != '[' &&
               sec[e] != ']') {
          ++e;
        }
        std::string_view name = sec.substr(q + 1, e - q - 1);
        // A name that is not valid UTF-8 still maps the code, to empty text, which a lookup
        // reports differently from no mapping at all.
        m.unicode_singles[src->value()] = is_valid_utf8(name) ? glyph_name_to_unicode(name) : std::string();
        p = e;
      } else {
        ++p;
      }
    }
  });

  // Kept outside the callback so that the limit covers the sections together, not one at a time.
  uint64_t total = 0;
  bool too_many = false;
  for_each_section(text, "beginbfrange", "endbfrange", [&](std::string_view sec) {
    Scanner sc{sec};
    // The next ']' at or after a position, remembered so that many unclosed arrays cost
    // one search, not one each.
    size_t close_at = 0;
    bool close_known = false;
    auto next_close = [&](size_t from) {
      // The remembered place can be reused because the scan asks with rising positions: a ']'
      // still ahead is still the next one, and npos holds to the end of the section.
      if (!close_known || (close_at != std::string_view::npos && close_at < from)) {
        close_at = sec.find(']', from);
        close_known = true;
      }
      return close_at;
    };
    // The break on too_many leaves just this loop; testing the flag here makes later sections end
    // at once.
    for (size_t p = 0; p < sec.size() && !too_many;) {
      auto low = sc.hex(p);
      std::optional<HexToken> high;
      if (low) high = sc.hex(sc.skip_space(low->end));
      if (!high) {
        ++p;
        continue;
      }
      uint64_t lo = low->value(), hi = high->value();
      size_t q = sc.skip_space(high->end);
      // hi >= lo is tested first, since the unsigned difference would wrap for a reversed range. 0
      // to 0x11170 (70,000 apart) is kept, 0 to 0x11171 is not.
      bool counted = hi >= lo && hi - lo <= kMaxRangeSpan;
      if (auto dst = sc.hex(q)) {
        // Moves on before the continue below; otherwise a dropped range would be read again
        // forever.
        p = dst->end;
        if (!counted) continue;
        total += hi - lo + 1;
        if (total > kMaxRangeCodes) {
          too_many = true;
          break;
        }
        std::string t = dst->text();
        // Singles beat ranges in lookups, whatever their order. Once a range exists, a one-code
        // entry is stored as a range too, so that it wins over earlier ranges and yields to later
        // ones.
        if (lo == hi && m.unicode_ranges.empty()) {
          m.unicode_singles[lo] = std::move(t);
        } else if (!m.unicode_ranges.empty() && m.unicode_ranges.back().low == lo && m.unicode_ranges.back().high == hi) {
          // The same codes as the last range: the new text would win anyway, so it is replaced in
          // place. The codes have still been counted again.
          m.unicode_ranges.back().text = std::move(t);
        } else {
          m.unicode_ranges.push_back({std::move(t), lo, hi});
        }
      } else if (q < sec.size() && sec[q] == '[') {
        size_t close = next_close(q + 1);
        if (close == std::string_view::npos) {
          ++p;
          continue;
        }
        p = close + 1;
        if (!counted) continue;
        // Counts the whole range even when the array is shorter.
        total += hi - lo + 1;
        if (total > kMaxRangeCodes) {
          too_many = true;
          break;
        }
        // Cut at the ']' so that a token cannot run past it, but started at 0 so that positions in
        // sec still fit.
        Scanner inner{sec.substr(0, close)};
        uint64_t code = lo;
        // Ends with the array or the range, whichever is shorter: <70> <72> with two texts maps
        // 0x70 and 0x71 and leaves 0x72 unmapped; surplus texts are ignored.
        for (size_t r = q + 1; r < close && code <= hi;) {
          if (auto t = inner.hex(r)) {
            m.unicode_singles[code++] = t->text();
            r = t->end;
          } else {
            ++r;
          }
        }
      } else {
        ++p;
      }
    }
  });
  if (too_many) return fail(kUnsupported);
  return m;
}

// ---- ranges as disjoint segments --------------------------------------------------

namespace {

// A run of codes with both ends included. range is an index into the list the segment was made
// from; the merged codespace lists leave it at 0.
struct Segment {
  uint64_t low = 0, high = 0;
  uint32_t range = 0;
};

// Of segments ascending and disjoint, the one that holds a value: the last one at or below it.
const Segment* segment_at(const std::vector<Segment>& segments, uint64_t value) {
  auto it = std::upper_bound(segments.begin(), segments.end(), value,
                             [](uint64_t v, const Segment& s) { return v < s.low; });
  if (it == segments.begin()) return nullptr;
  --it;
  // The value may fall in a gap: with 10-20 and 30-40, 25 finds 10-20 but lies past its end.
  return value <= it->high ? &*it : nullptr;
}

// Disjoint segments of the ranges, each code taking the first range (in the given order)
// that holds it: painted from the last range to the first over a map of segments.
template <class Range>
std::vector<Segment> first_range_segments(const std::vector<Range>& ranges, const std::vector<uint32_t>& order) {
  // Needs low <= high for the ranges named in order. With 10-20 as range 0 and 15-30 as range 1,
  // 15-30 is painted first, then 10-20 over it, leaving 10-20 for range 0 and 21-30 for range 1.
  std::map<uint64_t, Segment> painted;  // by low
  for (auto r = order.rbegin(); r != order.rend(); ++r) {
    uint64_t lo = ranges[*r].low, hi = ranges[*r].high;
    auto it = painted.lower_bound(lo);
    // As the segments are disjoint, only the nearest one starting below lo can reach into the new
    // range.
    if (it != painted.begin()) {
      auto before = std::prev(it);
      if (before->second.high >= lo) {
        Segment cut = before->second;
        before->second.high = lo - 1;  // before starts below lo
        // The old segment surrounds the new one, so its far part lives on: 40-50 over 0-100 leaves
        // 0-39 and 51-100. hi + 1 cannot overflow, as cut.high is greater than hi.
        if (cut.high > hi) painted[hi + 1] = Segment{hi + 1, cut.high, cut.range};
      }
    }
    it = painted.lower_bound(lo);
    // Clears what starts within lo to hi. A segment wholly inside goes; one running past hi keeps
    // its tail, and being disjoint from the others it is the last to look at.
    while (it != painted.end() && it->first <= hi) {
      if (it->second.high > hi) {
        Segment tail{hi + 1, it->second.high, it->second.range};
        painted.erase(it);
        painted[hi + 1] = tail;
        break;
      }
      it = painted.erase(it);
    }
    painted[lo] = Segment{lo, hi, *r};
  }
  std::vector<Segment> out;
  out.reserve(painted.size());
  // The map yields segments by rising low, the order segment_at's binary search relies on.
  for (const auto& [low, seg] : painted) out.push_back(seg);
  return out;
}

}  // namespace

struct CMap::RangeTable {
  std::vector<Segment> segments;  // ascending; each code with the range that gives its text
};

const CMap::RangeTable& CMap::range_table() const {
  if (!range_table_) {
    // A later range replaces the codes of an earlier one: the first from the end wins.
    std::vector<uint32_t> order;
    // The test uses r before the decrement, so the unsigned index runs from the last range down to
    // 0 and an empty list is skipped.
    for (uint32_t r = static_cast<uint32_t>(unicode_ranges.size()); r-- > 0;) {
      if (unicode_ranges[r].low <= unicode_ranges[r].high) order.push_back(r);
    }
    auto table = std::make_shared<RangeTable>();
    table->segments = first_range_segments(unicode_ranges, order);
    // Kept from here on. The segments hold indexes into unicode_ranges, so changing that list
    // afterwards would make them point at the wrong text.
    range_table_ = std::move(table);
  }
  return *range_table_;
}

std::string CMap::range_text(uint32_t range, uint64_t code) const {
  const UnicodeRange& r = unicode_ranges[range];
  // Also guards units.back() below, which needs at least one unit.
  if (r.text.empty()) return std::string();
  std::vector<uint16_t> units = utf16_units(r.text);
  // Adds the code's offset modulo 65,536 without carrying into the unit before: a range from 0
  // with text <0066FFFF> gives 0066 0000 for code 1. The code must lie in the range.
  units.back() = static_cast<uint16_t>(units.back() + static_cast<uint16_t>(code - r.low));
  std::vector<uint8_t> bytes;
  for (uint16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u >> 8));
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
  }
  return utf16_to_utf8(bytes.data(), bytes.size(), true);
}

// ---- code lookups ----------------------------------------------------------------

namespace {
// Maps with at most this many ranges are searched range by range.
constexpr size_t kIndexedRanges = 64;
}  // namespace

// Filled in two stages: the codespace lists and smallest when the index is made, the CID lists by
// range_cid as each length is first asked for.
struct CMap::LookupIndex {
  // Codespace ranges of 1 to 4 bytes, merged: ascending and disjoint.
  std::array<std::vector<Segment>, 5> codespace;
  uint8_t smallest = 255;
  // By code length: the CID ranges of that byte count and of byte count 0, painted.
  std::map<size_t, std::vector<Segment>> cids;
};

CMap::LookupIndex& CMap::lookup_index() const {
  if (!lookup_index_) {
    auto index = std::make_shared<LookupIndex>();
    // Counts reversed ranges and those longer than 4 bytes too, to match the direct pass in
    // smallest_codespace_bytes.
    for (const CodespaceRange& r : codespace_ranges) index->smallest = std::min(index->smallest, r.bytes);
    for (uint8_t n = 1; n <= 4; ++n) {
      std::vector<Segment> list;
      for (const CodespaceRange& r : codespace_ranges) {
        if (r.bytes == n && r.low <= r.high) list.push_back({r.low, r.high, 0});
      }
      // Sorted by low, a range can overlap the merged ones only at the last of them, so one
      // comparison is enough.
      std::sort(list.begin(), list.end(), [](const Segment& a, const Segment& b) { return a.low < b.low; });
      std::vector<Segment>& merged = index->codespace[n];
      for (const Segment& s : list) {
        if (!merged.empty() && s.low <= merged.back().high) {
          // The larger end is kept because a nested range may stop earlier: 15-20 after 10-30 must
          // not shorten it.
          merged.back().high = std::max(merged.back().high, s.high);
        } else {
          merged.push_back(s);
        }
      }
    }
    lookup_index_ = std::move(index);
  }
  return *lookup_index_;
}

bool CMap::codespace_holds(uint8_t bytes, uint64_t value) const {
  // The index has lists for 1 to 4 bytes alone; other lengths take the direct pass, which also
  // keeps the array access in bounds.
  if (codespace_ranges.size() <= kIndexedRanges || bytes == 0 || bytes > 4) {
    for (const CodespaceRange& r : codespace_ranges) {
      if (r.bytes == bytes && r.low <= value && value <= r.high) return true;
    }
    return false;
  }
  return segment_at(lookup_index().codespace[bytes], value) != nullptr;
}

uint8_t CMap::smallest_codespace_bytes() const {
  if (codespace_ranges.size() > kIndexedRanges) return lookup_index().smallest;
  uint8_t m = 255;
  for (const CodespaceRange& r : codespace_ranges) m = std::min(m, r.bytes);
  return m;
}

std::optional<uint32_t> CMap::range_cid(uint64_t code, size_t length) const {
  // The offset is cut to 32 bits and the sum wraps. For 8140-817E starting at CID 633, code 0x8150
  // gives 633 + 16 = 649.
  auto cid_of = [&](const CidRange& r) { return r.first_cid + static_cast<uint32_t>(code - r.low); };
  if (cid_ranges.size() <= kIndexedRanges) {
    for (const CidRange& r : cid_ranges) {
      if ((r.bytes == length || r.bytes == 0) && r.low <= code && code <= r.high) return cid_of(r);
    }
    return std::nullopt;
  }
  auto& cids = lookup_index().cids;
  auto it = cids.find(length);
  if (it == cids.end()) {
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < cid_ranges.size(); ++i) {
      const CidRange& r = cid_ranges[i];
      // Indexes go in by rising position, so the first range in map order wins, as in the direct
      // pass. Reversed ranges hold no code and would break the painting.
      if ((r.bytes == length || r.bytes == 0) && r.low <= r.high) order.push_back(i);
    }
    // Stored even when no range fits the length, so that an unused length is worked out once.
    it = cids.emplace(length, first_range_segments(cid_ranges, order)).first;
  }
  const Segment* s = segment_at(it->second, code);
  if (!s) return std::nullopt;
  return cid_of(cid_ranges[s->range]);
}

std::optional<std::string> CMap::unicode_for_code(uint64_t code) const {
  // A single mapped to empty text is returned as such and does not fall through to the ranges.
  if (auto it = unicode_singles.find(code); it != unicode_singles.end()) return it->second;
  if (unicode_ranges.empty()) return std::nullopt;
  const Segment* s = segment_at(range_table().segments, code);
  if (!s) return std::nullopt;
  return range_text(s->range, code);
}

// Merges singles and range segments, both ascending. Singles 5 and 12 with a range 10-13 give 5,
// 10, 11, 12, 13, with 12 taking the single's text. Each code of a range becomes its own string,
// so large ranges make a large result.
std::vector<std::pair<uint64_t, std::string>> CMap::unicode_mappings() const {
  std::vector<std::pair<uint64_t, std::string>> out;
  auto singles = unicode_singles.begin();
  if (!unicode_ranges.empty()) {
    for (const Segment& s : range_table().segments) {
      for (uint64_t c = s.low;; ++c) {
        while (singles != unicode_singles.end() && singles->first < c) out.emplace_back(*singles++);
        if (singles != unicode_singles.end() && singles->first == c) {
          out.emplace_back(*singles++);
        } else {
          out.emplace_back(c, range_text(s.range, c));
        }
        // Tested after the code is handled, not as a loop condition, so a segment ending at the
        // largest 64-bit value still ends the loop.
        if (c == s.high) break;
      }
    }
  }
  // The singles above the last segment, or the whole set when there are no ranges.
  out.insert(out.end(), singles, unicode_singles.end());
  return out;
}

}  // namespace tarvik
