/*
 * Turns the options, input and extra sources into an OrganiseRequest, runs it under the context's
 * limits, and builds the report before moving the bytes out of the result.
 */
#include "dispatch/organise_pages.h"

#include "organise/organise_pages.h"

namespace tarvik {

EngineResult<JobOutput> organise_pages_arm(JobContext& context) {
  JobRequest& r = context.request;
  TARVIK_ASSIGN(OrganiseRequest request,
                read_organise_request(r.options, std::move(r.input), std::move(r.extra_sources), context.password));
  TARVIK_ASSIGN(OrganiseResult result, organise_pages(std::move(request), context.limits));
  JobOutput out;
  out.report = organise_report(result);
  out.bytes = std::move(result.bytes);
  return out;
}

}  // namespace tarvik
