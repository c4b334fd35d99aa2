// CMaps: codes to CIDs (a composite font's Encoding) and codes to Unicode (ToUnicode).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik {

struct CodespaceRange {
  uint64_t low = 0, high = 0;
  uint8_t bytes = 1;
};

struct CidRange {
  uint64_t low = 0, high = 0;
  uint32_t first_cid = 0;
  uint8_t bytes = 1;
};

struct UnicodeRange {
  std::string text;  // UTF-8; the last UTF-16 unit counts up through the range
  uint64_t low = 0, high = 0;
};

class CMap {
 public:
  std::vector<CodespaceRange> codespace_ranges;
  std::vector<CidRange> cid_ranges;
  std::map<std::pair<uint8_t, uint64_t>, uint32_t> single_cids;  // (byte count, code) -> CID
  std::map<uint64_t, std::string> unicode_singles;
  std::vector<UnicodeRange> unicode_ranges;
  uint8_t writing_mode = 0;

  // The text a code maps to: its single mapping, else the expanded ranges (a later range
  // wins). The range table is built on the first lookup that needs it.
  std::optional<std::string> unicode_for_code(uint64_t code) const;
  // Every Unicode mapping, ascending by code (for tools and tests).
  std::vector<std::pair<uint64_t, std::string>> unicode_mappings() const;

  // Whether a codespace range of `bytes` bytes holds the value.
  bool codespace_holds(uint8_t bytes, uint64_t value) const;
  // The smallest byte count of the codespace ranges (255 when there are none).
  uint8_t smallest_codespace_bytes() const;
  // The CID the first CID range (in map order) of the code's length (or of byte count 0)
  // gives the code, if one holds it.
  std::optional<uint32_t> range_cid(uint64_t code, size_t length) const;

 private:
  struct RangeTable;
  struct LookupIndex;
  std::string range_text(uint32_t range, uint64_t code) const;
  const RangeTable& range_table() const;
  LookupIndex& lookup_index() const;
  // The Unicode ranges as disjoint segments of codes, each with the range that gives its
  // text: a search per code, and no table of a million codes for a small stream.
  mutable std::shared_ptr<const RangeTable> range_table_;
  // Built on the first code lookup of a map with many ranges (a CMap may hold a million),
  // so that each code costs a search, not a pass over the ranges.
  mutable std::shared_ptr<LookupIndex> lookup_index_;
};

// Parses embedded CMap stream data; fails only on the limits and on an unavailable usecmap.
Result<CMap> parse_cmap(ByteView data);
// Identity-H and Identity-V; every other name fails.
Result<CMap> predefined_cmap(std::string_view name);
// Two-byte codes 0000-FFFF, each its own CID.
CMap identity_cmap();

inline std::optional<std::string> cmap_unicode_for_code(const CMap& cmap, uint64_t code) {
  return cmap.unicode_for_code(code);
}

}  // namespace tarvik
