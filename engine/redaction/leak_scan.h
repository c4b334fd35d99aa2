// The leak checks that run after a redaction's pages are rewritten: the annotation rounds
// (annotations that repeat the removed text go whole) and the final scan of everything the
// copy retains, font programs included. A hit ends the redaction without output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/removed_text.h"
#include "redaction/rewrite.h"

namespace tarvik::redaction {

inline constexpr const char* kLinkRepeatsText =
    "A link whose text or address repeated the marked text was removed whole.";
inline constexpr const char* kAnnotationRepeatsText =
    "An annotation whose text or address repeated the marked text was removed whole.";

inline constexpr size_t kScanVisits = 500000;
inline constexpr size_t kScanDepth = 256;
inline constexpr uint64_t kScanStreamBytes = 536870912;
inline constexpr uint32_t kNeutralNameLimit = 100000;

// The document's neutral names ("R" and a counter) for fonts whose names repeat removed text.
struct NeutralNames {
  uint32_t counter = 0;
  // The next name that passes the text test; none past the bound.
  std::optional<std::string> next(const RemovedText& record);
};

// Rounds until nothing more is removed (at most `max_rounds`); the removed annotations join
// the record.
CodedResult<std::vector<OverRemoval>> annotation_leak_rounds(PDFDocument& doc, RemovedText& record,
                                                             size_t max_rounds = SIZE_MAX);

// The final leak scan. `hidden_texts` is the text of forms that lies outside their bounds.
// On success the record is emptied.
CodedStatus final_leak_scan(PDFDocument& doc, RemovedText& record, NeutralNames& names,
                            const std::vector<std::string>& hidden_texts = {});

// The scans of one embedded font program by its kind (0 Type 1, 1 CFF, 2 SFNT); the
// refusal names what was found.
CodedStatus scan_type1_program(ByteView program, const RemovedText& record);
CodedStatus scan_cff_program(ByteView program, const RemovedText& record);
CodedStatus scan_sfnt_program(ByteView program, const RemovedText& record);

// Whether a string value repeats removed text in any of its readings: as a text string,
// Latin-1, UTF-16BE and UTF-16LE.
bool string_hits(const RemovedText& record, const PDFObject& value, bool short_words);
// A name that is a standard glyph name (the glyph list, uniXXXX, uXXXX[XX]).
bool known_glyph_name(std::string_view name);

}  // namespace tarvik::redaction
