// The bookmark and inspect jobs through the job router on arbitrary bytes: readOutline
// (the skeleton walk, destinations through the page list and the name tree), inspect (the
// page-management and text-editing checks, the signature scan, the nested readForm run)
// and editOutline (the edit guard, the outline rewritten and written, read back from the
// saved bytes), with no options and with one fixed edit; duplicatePages (the appearance
// pass, annotation trees copied, widgets flattened, the page tree rewritten) with [1] and
// [1,1].
#include <cstddef>
#include <cstdint>

#include "dispatch/router.h"
#include "lib/json.h"

namespace {

void run(const char* job, const uint8_t* data, size_t size, const char* options) {
  tarvik::JobRequest request;
  request.job = job;
  request.input.assign(data, data + size);
  if (auto parsed = tarvik::json_parse(options); parsed.ok()) request.options = std::move(parsed).value();
  (void)tarvik::run_job(std::move(request));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run("readOutline", data, size, "{}");
  run("inspect", data, size, "{}");
  run("editOutline", data, size, "{}");
  run("editOutline", data, size, R"({"add":[{"title":"Fuzzed \u00e9","pageNumber":1}]})");
  run("duplicatePages", data, size, R"({"pageNumbers":[1]})");
  run("duplicatePages", data, size, R"({"pageNumbers":[1,1]})");
  return 0;
}
