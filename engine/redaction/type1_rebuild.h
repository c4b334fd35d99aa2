// A Type 1 program rebuilt with only the glyphs still shown: the clear text without its
// comments and descriptive names, a built-in encoding of the retained codes, CharStrings
// holding .notdef, the retained glyphs and their accent components, the subroutines they
// reach renumbered, the standard OtherSubrs, all encrypted again as hex. Whatever the
// rebuild cannot vouch for is refused with a sentence.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/bytes.h"
#include "lib/failure.h"
#include "redaction/scrub_fonts.h"

namespace tarvik::redaction {

inline constexpr uint64_t kType1WorkLimit = 16777216;  // charstring operators over a whole rebuild

struct Type1Rebuild {
  Bytes program;
  size_t length1 = 0, length2 = 0, length3 = 0;  // clear text, encrypted part, trailer
  std::string font_name;                         // the FontName the program carries
  std::string identity;                          // the glyph identity a subset tag is derived from
  std::array<double, 4> bbox{};                  // kept outlines, in glyph space units (1/1000 em)
  uint32_t glyphs = 0;
};

// `codes`: each retained code and the glyph name it shows. `name`: the new FontName (none:
// the program's own); FullName, FamilyName, Weight and version lose their values unless
// they carry the old subset tag and `name` carries a new one.
CodedResult<Type1Rebuild> rebuild_type1(ByteView program, const std::map<uint32_t, std::string>& codes,
                                        const std::optional<std::string>& name);

// The program's FontName, when it has one that can be read.
std::optional<std::string> type1_font_name(ByteView program);

// Every FontFile program of the Type1 and MMType1 fonts in `usage`, rebuilt in place with
// Length1, Length2, Length3 and the users' FontBBox, renamed when a name repeats removed
// text (and the users allow it), else given a digest-derived subset tag.
CodedStatus rebuild_type1_programs(PDFDocument& doc, const std::map<uint32_t, FontUsage>& usage,
                                   const RemovedText& record, NeutralNames& names);

}  // namespace tarvik::redaction
