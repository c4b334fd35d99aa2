#include "dispatch/inspect.h"

#include <utility>

#include "dispatch/router.h"
#include "inspect/inspect.h"

namespace tarvik {

// No contract and no output limits: the report comes back as inspect_document made it.
EngineResult<JobOutput> inspect_arm(JobContext& context) {
  JobRequest& request = context.request;
  TARVIK_ASSIGN(JsonValue report, inspect_document(std::move(request.input), request.options,
                                                   context.limits.max_input_bytes, context.limits.max_pages, run_job));
  JobOutput out;
  out.report = std::move(report);
  return out;
}

}  // namespace tarvik
