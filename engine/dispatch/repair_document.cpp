/*
 * Moves the request's input into shared read-only bytes and passes it, with options and limits, to
 * run_repair_document.
 */
#include "dispatch/repair_document.h"

#include <memory>

#include "repair/repair.h"

namespace tarvik {

EngineResult<JobOutput> repair_document_arm(JobContext& context) {
  JobRequest& r = context.request;
  return run_repair_document(r.job, std::make_shared<const Bytes>(std::move(r.input)), r.options, context.limits);
}

}  // namespace tarvik
