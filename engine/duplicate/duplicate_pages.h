// The duplicatePages job: copies of chosen pages, each directly after its source page,
// with their annotations copied and their form widgets drawn as flattened appearances.
#pragma once

#include "job/job.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

// A copy of the catalog's resolved AcroForm; Null without a catalog or a form.
PDFObject clone_acroform(const PDFDocument& doc);

// The whole job, contract checks included. `rewrite_every_copy` reads and writes the
// whole page tree after every copy instead of keeping the order in memory (the same
// bytes, slower; for comparing the two).
EngineResult<JobOutput> run_duplicate_pages(Bytes input, const JsonValue& options, const JobLimits& limits,
                                            bool rewrite_every_copy = false);

// The router's arm.
EngineResult<JobOutput> duplicate_pages_arm(JobContext& context);

}  // namespace tarvik
