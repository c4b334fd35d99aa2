// extractText and search through the job router on arbitrary bytes, with options drawn
// from the input's last four bytes (a PDF reader ignores what follows %%EOF, so the seeds
// stay whole documents): words on or off, page selections, chunk sizes, character budgets,
// cursors, queries and match windows; few pages, so that a unit stays short. extractText
// also runs written into a sink, which must give run_job's report text or its failure.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dispatch/answer.h"
#include "dispatch/router.h"

namespace {

const char* const kQueries[] = {"e",  "the",      "a b",          "\xC4\xB0", "\xCF\x82", "  x",
                                "aa", "\xD7\x90", "\xEF\xBF\xBD", "fi",       " ",        "1"};

std::string options_for(std::string_view job, const uint8_t* b) {
  std::string o = "{\"limits\":{\"maxPages\":16,\"maxOutputChars\":" + std::to_string(1000 + b[2] * 4000) + "}";
  if (b[0] & 1) o += ",\"includeWords\":false";
  if (b[0] & 2) o += ",\"chunkSize\":" + std::to_string(1 + b[1] % 4);
  if (b[0] & 4) o += ",\"maxChars\":" + std::to_string(1 + b[2] * 8);
  if (b[0] & 8)
    o += job == "search" ? ",\"cursor\":\"match:" + std::to_string(b[1] >> 4) + "\""
                         : ",\"cursor\":" + std::to_string((b[1] >> 4) % 4);
  switch ((b[0] >> 4) & 3) {
    case 1: o += ",\"pages\":[1,1]"; break;
    case 2: o += ",\"startPage\":1,\"endPage\":2"; break;
    case 3: o += ",\"pages\":[" + std::to_string(b[2] % 5) + "]"; break;
    default: break;
  }
  if (b[0] & 64) o += ",\"maxMatches\":" + std::to_string(1 + b[2] % 3);
  o += ",\"query\":\"";
  o += kQueries[b[3] % (sizeof kQueries / sizeof kQueries[0])];
  o += "\"}";
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t tail[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < size; ++i) tail[i] = data[size - 1 - i];
  for (std::string_view job : {"extractText", "search"}) {
    tarvik::JobRequest request;
    request.job = std::string(job);
    request.input.assign(data, data + size);
    auto options = tarvik::json_parse(options_for(job, tail));
    if (!options.ok()) __builtin_trap();
    request.options = std::move(options).value();
    if (job != "extractText") {
      (void)tarvik::run_job(std::move(request));
      continue;
    }
    tarvik::JobRequest copy = request;
    auto whole = tarvik::run_job(std::move(request));
    tarvik::StringReportSink sink;
    auto streamed = tarvik::run_job_streamed(std::move(copy), sink);
    if (whole.ok() != streamed.ok()) __builtin_trap();
    if (whole.ok() && (!streamed->report.is_null() || sink.take() != whole->report.serialize())) __builtin_trap();
    if (!whole.ok() && tarvik::job_failure_answer(whole.error()).serialize() !=
                           tarvik::job_failure_answer(streamed.error()).serialize())
      __builtin_trap();
  }
  return 0;
}
