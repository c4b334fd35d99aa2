// Errors for the limits every job shares (input and output size, page count) and for
// failures whose details the caller assembles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik {

// LIMIT_EXCEEDED: "Output PDF size ..." for the key maxOutputBytes, "Input PDF size ..."
// for any other key; details job, limit (the key), the key itself with the limit,
// actualBytes.
EngineError byte_limit_error(std::string_view job, std::string_view limit_key, uint64_t limit, uint64_t actual);

// LIMIT_EXCEEDED: details job, limit "maxPages", maxPages, actualPages.
EngineError page_limit_error(std::string_view job, uint64_t limit, uint64_t actual_pages);

// Details are job followed by the entries of `further` (when it is an object) in their
// order; a `job` entry there replaces the value in first place rather than repeating the key.
EngineError job_error_with_details(JobErrorCode code, std::string_view job, std::string message,
                                   const std::optional<JsonValue>& further, bool retryable);

}  // namespace tarvik
