// What the router hands each job arm, and the arms it holds itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dispatch/router.h"

namespace tarvik {

struct JobContext {
  // The arm may move the input and the extra sources out; nothing reads them afterwards.
  JobRequest& request;
  JobLimits limits;
  std::optional<std::string> password;  // the top-level `password`, when a string
};

using JobArm = EngineResult<JobOutput> (*)(JobContext& context);

// UNSUPPORTED "{job} is not built yet.", details job and reason "not_built": the answer of
// an offered job whose body this build does not have yet.
EngineError not_built_error(std::string_view job);

EngineResult<JobOutput> organise_pages_arm(JobContext& context);
EngineResult<JobOutput> protect_arm(JobContext& context);
EngineResult<JobOutput> unprotect_arm(JobContext& context);
EngineResult<JobOutput> compress_arm(JobContext& context);

}  // namespace tarvik
