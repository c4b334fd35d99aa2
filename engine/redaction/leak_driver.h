// The leak checks of a redaction's exact path after its pages (annotation rounds, final
// scan), and their developer driver.
#pragma once

#include <vector>

#include "lib/failure.h"
#include "redaction/redaction.h"

namespace tarvik::redaction {

// What the steps after the pages report.
struct LeakCheckReport {
  std::vector<OverRemoval> beyond;  // the annotation leak rounds' removals
  std::vector<std::string> notices;
  JsonValue fonts = JsonValue::array();  // {object, kind, glyphsBefore, glyphsAfter, baseFont, renamed}
};

// The admission's parse of the font maps, before anything changes.
CodedStatus check_leak_admission(const PDFDocument& doc);
// After the pages: scrubRedactedFonts with the planned maps, the annotation leak rounds and
// the final leak scan.
CodedStatus run_leak_checks(PDFDocument& doc, RedactionSession& session, LeakCheckReport& report);

// REQUEST: {"text": T} or {"numbers": [N, ...]}, "removed": [RUN, ...], "mode": "text" (the
// default), "name" (long needles only), "long" or "byte". Prints {"hit":BOOL,"mode":M}.
DevOutput dev_leak_test(ByteView request_json);

// font-rebuild: KIND (truetype; the other kinds are not built yet) and the program kept to
// `codes` (Unicode code points through its Unicode map) or `cids` (glyph numbers, as an
// Identity CID-to-glyph map gives them). Prints {"ok":true,"glyphs":N,"bbox":[...]}; the
// rebuilt program is the output's bytes.
DevOutput dev_font_rebuild(std::string_view kind, ByteView program, const std::vector<uint32_t>& codes, bool cids);
// The cff (codes through the program's own Encoding) and otf (codes through its Unicode map)
// kinds; CIDs through a CID-keyed program's charset, else glyph numbers.
DevOutput dev_cff_font_rebuild(bool opentype, ByteView program, const std::vector<uint32_t>& codes, bool cids);

}  // namespace tarvik::redaction
