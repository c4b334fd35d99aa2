// The annotation jobs through the job router on arbitrary bytes: readAnnotations runs the
// load, the open step, the page list, every page's annotations as records with their
// replies, and the report's contract check.
#include <cstddef>
#include <cstdint>

#include "dispatch/router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvik::JobRequest request;
  request.job = "readAnnotations";
  request.input.assign(data, data + size);
  (void)tarvik::run_job(std::move(request));
  return 0;
}
