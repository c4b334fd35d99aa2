// The search job: every occurrence of a query in the selected pages, without regard to
// letter case, each with its page, the box to highlight and the text around it; the report
// holds a window of the matches, paginated by a match cursor.
#pragma once

#include <cstdint>

#include "job/job.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik {

// The router's arm.
EngineResult<JobOutput> search_arm(JobContext& context);

// The report of search over the input with these options and limits.
EngineResult<JsonValue> run_search(SharedBuffer input, const JsonValue& options, uint64_t max_input_bytes,
                                   uint64_t max_pages);

}  // namespace tarvik
