// Font maps a redaction rebuilds: ToUnicode streams read strictly (every retained one is
// parsed before anything changes) and written again with only the codes still shown, and
// CID-to-glyph maps checked and cut to the CIDs still shown.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/removed_text.h"

namespace tarvik::redaction {

inline constexpr const char* kUnicodeMapUnsafe = "This PDF has a Unicode font map that cannot be rebuilt safely.";
inline constexpr const char* kCidMapUnsafe =
    "This PDF has a CID-to-glyph map that cannot be rebuilt safely. No redacted copy was created.";
inline constexpr const char* kMapsRebuiltNotice =
    "Font Unicode maps were rebuilt for characters still shown; unused mappings and ancillary descriptions were "
    "removed, and inheritance remains refused.";
inline constexpr const char* kUnusedMappingNotice = "Unused font mapping data was removed from the redacted copy.";
inline constexpr const char* kNeutralMapName = "QuenlowUnicodeMap";

inline constexpr size_t kMapRangeCodes = 100000;
inline constexpr size_t kMapCodespaceRanges = 32;
inline constexpr size_t kMapMappings = 100000;
inline constexpr size_t kMapOperators = 1000000;
inline constexpr size_t kMapSectionCount = 10000;
inline constexpr uint64_t kMapDecodedBytes = 16777216;
inline constexpr uint64_t kMapDecodedTotal = 33554432;
inline constexpr uint32_t kMapDocumentObjects = 100000;
inline constexpr size_t kCidMapBytes = 131072;

// A code of a map: its byte length and value.
using MapCode = std::pair<uint32_t, uint32_t>;

struct CodespaceRange {
  uint32_t length = 1;
  uint32_t low = 0, high = 0;
};

struct UnicodeMap {
  std::vector<CodespaceRange> codespace;
  std::map<MapCode, std::string> pairs;  // code to its UTF-16BE bytes
  int wmode = 0;
};

// The strict parse of a decoded ToUnicode stream; fails with kUnicodeMapUnsafe.
CodedResult<UnicodeMap> parse_unicode_map(ByteView text);

// A ToUnicode stream object's checks and parse; `decoded_total` counts across the document.
CodedResult<UnicodeMap> read_unicode_map_stream(const PDFDocument& doc, const PDFObject& stream,
                                                uint64_t& decoded_total);

// A map written again with only `used` codes: `planned` is the redaction's own rebuild (lower
// -case hex, codespace ranges as used or parsed); otherwise the plain rebuild (upper-case hex,
// one range by font kind). `composite` is the font kind.
std::string write_unicode_map(const UnicodeMap& map, const std::set<MapCode>& used, bool composite, bool planned);

// The plain rebuild's codes of a simple font's map: each used one-byte code, in the length
// the map uses for it (its single code length, else one byte).
std::set<MapCode> adapt_simple_codes(const UnicodeMap& map, const std::set<uint32_t>& codes);

// A retained pair whose text repeats removed text (long needles only).
CodedStatus check_retained_pairs(const UnicodeMap& map, const std::set<MapCode>& used, const RemovedText& record);

// A CIDToGIDMap stream's checks against the glyph count of its program; the map's glyph
// numbers per CID.
CodedResult<std::vector<uint16_t>> read_cid_to_gid_map(const PDFDocument& doc, const PDFObject& stream,
                                                       uint32_t glyph_count);
// Two bytes per CID up to the largest one kept, zero for the others.
Bytes write_cid_to_gid_map(const std::vector<uint16_t>& map, const std::set<uint32_t>& cids);

// The admission's parse of every ToUnicode and CIDToGIDMap stream of the document's fonts,
// before anything changes.
CodedStatus check_font_maps(const PDFDocument& doc);

}  // namespace tarvik::redaction
