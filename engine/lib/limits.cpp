/*
 * Builds the EngineError values for passed size and page limits and for failures with details
 * supplied by the caller. Each function fills a fresh error and puts job first in its details, so
 * the order of the calls below is the order of the keys in the serialized text.
 */
#include "lib/limits.h"

namespace tarvik {

EngineError byte_limit_error(std::string_view job, std::string_view limit_key, uint64_t limit, uint64_t actual) {
  EngineError e;
  e.code = JobErrorCode::LIMIT_EXCEEDED;
  // The match is exact, case included: "maxoutputbytes" reads as "Input".
  e.message = limit_key == "maxOutputBytes" ? "Output" : "Input";
  e.message += " PDF size (" + std::to_string(actual) + " bytes) exceeds the limit of " + std::to_string(limit) +
               " bytes.";
  e.details.append("job", JsonValue(job));
  // With limit_key "limit", the set below would replace this name with the number, leaving one
  // entry.
  e.details.append("limit", JsonValue(limit_key));
  // The key may equal "job" or "limit" only through a caller's mistake; set keeps the
  // object free of repeated keys even then.
  e.details.set(limit_key, JsonValue(limit));
  e.details.set("actualBytes", JsonValue(actual));
  return e;
}

EngineError page_limit_error(std::string_view job, uint64_t limit, uint64_t actual_pages) {
  EngineError e;
  e.code = JobErrorCode::LIMIT_EXCEEDED;
  e.message = "PDF page count (" + std::to_string(actual_pages) + ") exceeds the limit of " + std::to_string(limit) +
              " pages.";
  e.details.append("job", JsonValue(job));
  e.details.append("limit", JsonValue("maxPages"));
  e.details.append("maxPages", JsonValue(limit));
  e.details.append("actualPages", JsonValue(actual_pages));
  return e;
}

EngineError job_error_with_details(JobErrorCode code, std::string_view job, std::string message,
                                   const std::optional<JsonValue>& further, bool retryable) {
  EngineError e;
  e.code = code;
  e.message = std::move(message);
  e.retryable = retryable;
  e.details.append("job", JsonValue(job));
  if (further && further->is_object())
    for (const auto& [key, value] : further->members()) e.details.set(key, value);
  return e;
}

}  // namespace tarvik
