// The extractText job: the text of the selected pages, page by page, with the boxes of
// their lines and words, paginated by a page cursor and an optional character budget.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "job/job.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "structured_text/structured_text.h"

namespace tarvik {

// The router's arm.
EngineResult<JobOutput> extract_text_arm(JobContext& context);

// The router's arm for a caller with a sink: the report written as the pages are read.
EngineResult<void> extract_text_streamed_arm(JobContext& context, ReportSink& sink);

// The report of extractText over the input with these options and limits.
EngineResult<JsonValue> run_extract_text(SharedBuffer input, const JsonValue& options, const JobLimits& limits);
// The same report's text, written into the sink a page at a time (the same failures; a
// failed run may have written part of a report).
EngineResult<void> write_extract_text(SharedBuffer input, const JsonValue& options, const JobLimits& limits,
                                      ReportSink& sink);

// One word record from the line's characters at `indices` (in reading order), appended as
// JSON text to both lists (each "[" and its records so far); nothing for no indices.
// Empties `indices`.
void page_words_json(const TextLine& line, std::vector<size_t>& indices, std::string& line_words,
                     std::string& page_words);

}  // namespace tarvik
