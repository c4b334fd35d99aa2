// Reading a document's annotations as records: the readAnnotations job, whose body the
// annotation writer also runs before and after its edits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotations/records.h"
#include "job/job.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"
#include "page/page.h"

namespace tarvik {

// The router's arm of the job.
EngineResult<JobOutput> read_annotations_arm(JobContext& context);

// The job's output limits. Pages that share one Annots array, or one page listed many
// times, can make a small file read as more records than memory holds; the read stops
// with the output limit's error once the records cannot fit in the report.
struct RecordLimits {
  uint64_t max_output_bytes = UINT64_MAX;
  uint64_t max_output_chars = UINT64_MAX;
};

// The records of the given 1-based pages, in that order (a page asked for twice is read
// twice), each with the replies that point to it through IRT. Any annotation the records
// cannot describe fails the whole read.
EngineResult<std::vector<JsonValue>> run_read_annotations(const PDFDocument& doc, const std::vector<uint64_t>& pages,
                                                          std::string_view job, bool password_provided,
                                                          const RecordLimits& limits = {});

// The page's annotations in Annots order, without links, popups and widgets, and without
// the page's own marks that the records cannot describe.
std::vector<AnnotationEntry> page_annotation_entries(const PDFDocument& doc, uint32_t page_object);

// One annotation as a record (replies are threaded by run_read_annotations).
EngineResult<JsonValue> read_annotations(const PDFDocument& doc, const AnnotationEntry& entry, const PageGeometry& page,
                                         uint64_t page_number, std::string_view job, bool password_provided);

// The font size text of the first "/Name size Tf" in a DA text; none when there is none.
std::optional<std::string> free_text_font_size_text(std::string_view da);
// The size as a record number: null when the text is not one decimal number.
JsonValue free_text_font_size(std::string_view size_text);

}  // namespace tarvik
