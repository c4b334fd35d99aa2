// The single entry into the PDF engine: run a named job on PDF bytes with JSON options.
// Callers (the desktop's engine bridge, the page's workers, tarvik-job) include only this.
#pragma once

#include "job/job.h"
#include "lib/errors.h"

namespace tarvik {

// Runs the job to its end on the calling thread. Bad input is always an EngineError,
// never a crash; the request is consumed.
EngineResult<JobOutput> run_job(JobRequest request);

}  // namespace tarvik
