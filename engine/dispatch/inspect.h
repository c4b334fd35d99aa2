// The inspect job's arm: the whole job is the inspect module's; the router hands it the
// input, the options and the two limits it reads, and lends it run_job for the readForm
// run it makes on its own input.
#pragma once

#include "job/job.h"
#include "lib/errors.h"

namespace tarvik {

EngineResult<JobOutput> inspect_arm(JobContext& context);

}  // namespace tarvik
