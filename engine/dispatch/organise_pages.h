// The organisePages job: the router's arm around the page organiser (engine/organise),
// which reads the request, builds the new PDF and says what it changed and dropped.
#pragma once

#include "job/job.h"
#include "lib/errors.h"

namespace tarvik {

// The options become an OrganiseRequest before anything is opened, so a malformed plan is
// refused without touching the documents; the report is ok, job, pageCount, changed and
// dropped, with the new PDF.
EngineResult<JobOutput> organise_pages_arm(JobContext& context);

}  // namespace tarvik
