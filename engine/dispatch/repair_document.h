// The repairDocument job: the router's arm around the repair module (engine/repair), which
// runs the whole job: its checks, the rebuild, the assessments and the report.
#pragma once

#include "job/job.h"
#include "lib/errors.h"

namespace tarvik {

EngineResult<JobOutput> repair_document_arm(JobContext& context);

}  // namespace tarvik
