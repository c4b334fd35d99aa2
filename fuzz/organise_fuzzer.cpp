// organisePages on arbitrary bytes with a few fixed requests: reverse, delete page 1,
// merge with itself, rotate every page by 90. Every source gate, the plan, the executor
// with its annotation, link and action remapping, and the final write run on whatever the
// loader accepts.
#include <cstddef>
#include <cstdint>

#include "organise/organise_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvik;
  static const char* const kOptions[] = {
      R"({"action":"reverse"})",
      R"({"action":"delete","pageNumbers":[1]})",
      R"({"action":"merge"})",
      R"({"action":"rotate","rotation":90})",
  };
  JobLimits limits;
  limits.max_pages = 64;
  for (const char* options : kOptions) {
    auto parsed = json_parse(options);
    if (!parsed.ok()) return 0;
    Bytes input(data, data + size);
    std::vector<ExtraSource> extra;
    if (options == kOptions[2]) extra.push_back(ExtraSource{"again", input});
    auto request = read_organise_request(*parsed, std::move(input), std::move(extra), std::nullopt);
    if (!request.ok()) continue;
    (void)organise_pages(std::move(request).value(), limits);
  }
  return 0;
}
