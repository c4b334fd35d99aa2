// The editOutline job: adds, removes and renames bookmarks, writes the document once, and
// reports what changed and the outline as it reads back from the saved bytes.
#pragma once

#include "job/job.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik {

// The whole job, contract checks included: the options hold `add` ({title, pageNumber,
// parentId?}), `remove` (ids) and `rename` ({id, title}), each optional. Refuses signed
// and certified documents. Removed bookmarks (every item of each removed subtree) leave
// the document; an added one goes to the end of its level and points at its whole page.
// When anything was added or removed, every remaining bookmark's Parent, Prev, Next,
// First, Last and Count are written again from the First/Next skeleton. The report's ids
// are the saved document's, except those of removed records, which name the input's.
EngineResult<JobOutput> edit_outline(Bytes input, const JsonValue& options, const JobLimits& limits);

// The router's arm: edit_outline with the request's input, options and limits.
EngineResult<JobOutput> edit_outline_arm(JobContext& context);

}  // namespace tarvik
