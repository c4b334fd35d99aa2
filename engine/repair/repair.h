// Rebuilding a damaged PDF from its raw bytes, judging whether the result may be written,
// and the repairDocument job that writes it, reads it back and proves the two agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "job/job.h"
#include "lib/errors.h"
#include "lib/failure.h"
#include "lib/json.h"
#include "lib/utf8.h"
#include "model/document.h"

namespace tarvik {

namespace repair {
class DecodedSizes;
}

// ---- records ------------------------------------------------------------------------------

// A list of repair records: JSON objects {kind, detail[, objectNumber[, pageNumber]]}, each
// (kind, objectNumber, detail) at most once.
struct RepairLossList {
  std::vector<JsonValue> records;
  std::unordered_set<std::string> seen;

  bool empty() const { return records.empty(); }
  size_t size() const { return records.size(); }
};

// Appends {kind, detail, ...extra} unless an equal record is listed already. `extra` is an
// object whose entries follow detail in their order.
void add_repair_loss(RepairLossList& list, std::string_view kind, std::string detail,
                     const JsonValue& extra = JsonValue::object());
// Shorthand for the records that name an object.
void add_repair_loss(RepairLossList& list, std::string_view kind, std::string detail, uint32_t object_number);

// The `kind` (resp. `detail`) of each record in order; null where a record lacks it.
JsonValue collect_kinds(const std::vector<JsonValue>& records);
JsonValue collect_details(const std::vector<JsonValue>& records);

// The job's own refusal: the code and message given, details {job "repairDocument",
// reason, passwordProvided false}, not retryable.
EngineError repair_error(std::string_view reason, std::string message, JobErrorCode code);

// ---- recovery -----------------------------------------------------------------------------

struct RecoveredDocument {
  PDFDocument document;
  RepairLossList repaired;
  RepairLossList lost;
  // True when a list holds a record or the file's cross-reference data was unusable.
  bool input_repaired = false;
  // The rebuilt page list, in order.
  std::vector<uint32_t> pages;
};

// Scans the bytes for every object and rebuilds the document without trusting the file's
// structure. The bytes are never empty. Stream data stay spans of the buffer.
// With `sizes`, the streams' decoded sizes are kept there and taken from there.
EngineResult<RecoveredDocument> recover_document(SharedBuffer bytes, repair::DecodedSizes* sizes = nullptr);
EngineResult<RecoveredDocument> recover_document(ByteView bytes);

// ---- assessment ---------------------------------------------------------------------------

struct RepairCensus {
  uint64_t pages = 0;
  uint64_t annotations = 0;
  uint64_t widgets = 0;
  uint64_t form_fields = 0;
  uint64_t structure_elements = 0;
  uint64_t embedded_files = 0;
  bool tagged = false;
  bool metadata = false;
};

struct RepairPageRecord {
  double x0 = 0;
  double y0 = 0;
  double width = 0;  // displayed, in points, rounded to thousandths
  double height = 0;
  std::string text;  // normalised page text
};

struct RepairAssessment {
  std::vector<RepairPageRecord> pages;
  RepairCensus census;
  uint64_t text_units = 0;  // UTF-16 code units of all normalised page texts
};

// The plain text of the page at a 0-based index of the lenient page list (the structured
// page text's lines); empty when the list, the page or its text cannot be had.
using PageTextSource = std::string (*)(const PDFDocument& doc, uint64_t index);
std::string page_text_at(const PDFDocument& doc, uint64_t index);

// The document another was written from, and its assessment (with page_text_at's texts).
struct RepairEarlier {
  const PDFDocument& doc;
  const RepairAssessment& assessment;
};

// Refuses what repair must not rewrite (encrypted, signed, XFA, scripted, too large to
// check) and measures the rest. `encrypted` is the document's encrypted mark. The page
// texts are page_text_at's unless another source is given. With `earlier`, a page whose
// values are the same as the earlier document's page at its position (objects renumbered)
// takes its text and its string count from there, read from the same values.
EngineResult<RepairAssessment> assess_repair(const PDFDocument& doc, bool encrypted, PageTextSource page_text = nullptr,
                                             repair::DecodedSizes* sizes = nullptr,
                                             const RepairEarlier* earlier = nullptr);

// The page counts, then each page's text and box, must agree.
EngineResult<void> compare_repair_assessments(const RepairAssessment& rebuilt, const RepairAssessment& reopened);

JsonValue census_json(const RepairCensus& census);

// An estimate of the characters a content stream's string operands show, walking no
// further than needed to pass 2,000,000.
uint64_t count_string_chars(ByteView content);

// UTF-16 code units of a UTF-8 text: 1 per character below U+10000, 2 above.
inline uint64_t utf16_length(std::string_view text) { return utf16_units_of_utf8(text); }

// Page text with every run of white space turned into one space, without leading or
// trailing space.
std::string normalise_page_text(std::string_view text);

// ---- the job ------------------------------------------------------------------------------

// The rebuilt document as the job writes it: every object renumbered 1..n in ascending
// order, unfiltered streams compressed, no encryption.
CodedResult<Bytes> write_repaired_document(const PDFDocument& doc);

// The whole repairDocument job: input check, refusals, recovery, assessment, write,
// reopening, comparison, choice of output and report.
EngineResult<JobOutput> run_repair_document(std::string_view job, SharedBuffer input, const JsonValue& options,
                                            const JobLimits& limits);

}  // namespace tarvik
