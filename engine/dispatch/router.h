// The single entry into the PDF engine: run a named job on PDF bytes with JSON options.
// Callers (the desktop's engine bridge, the page's workers, tarvik-job) include only this.
#pragma once

#include "job/job.h"
#include "lib/errors.h"

namespace tarvik {

// Runs the job to its end on the calling thread. Bad input is always an EngineError,
// never a crash; the request is consumed.
EngineResult<JobOutput> run_job(JobRequest request);

// run_job for a caller that takes a report as it is written: a job that can write its
// report as it goes (extractText) writes it into `sink`, the same text run_job's report
// serializes to, and answers a null report; any other job answers as run_job does and
// writes nothing. On failure the sink may hold part of a report, which is no answer.
EngineResult<JobOutput> run_job_streamed(JobRequest request, ReportSink& sink);

}  // namespace tarvik
