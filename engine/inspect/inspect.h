// The inspect job: what a document holds (pages with their displayed size and rotation,
// encryption, form, tags, signatures, bookmarks, document information) and, for each PDF
// tool of the application, whether it can work on the document. The document is never
// changed and no new one is produced.
#pragma once

#include <cstdint>

#include "job/job.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

// How inspect runs the readForm job on its own input: the router's run_job.
using NestedJobRunner = EngineResult<JobOutput> (*)(JobRequest request);

// The report, or the job's error: an empty input, an input over max_input_bytes, the
// open step's failures, a page that cannot be found by its position. Everything else the
// document holds becomes part of the report. The options' `password` opens the file when
// it is a text and counts as given when it is neither null nor the empty text; it is all
// the nested readForm run receives.
EngineResult<JsonValue> inspect_document(Bytes input, const JsonValue& options, uint64_t max_input_bytes,
                                         uint64_t max_pages, NestedJobRunner run_nested);

// `rotation` of a page entry: Rotate inherited and taken as a number, normalised; 90, 180
// or 270 when it is exactly that, else 0.
int64_t page_rotation(const PDFDocument& document, uint32_t page);

}  // namespace tarvik
