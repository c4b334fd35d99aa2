// The frame of checks around a contracted job: options and sizes before anything is
// parsed, the `pages` option, and the report's size and shape at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.h"
#include "lib/json.h"
#include "model/object.h"

namespace tarvik {

struct JobInputCheck {
  // The options' `password` when it is a text (also when empty); never `currentPassword`.
  std::optional<std::string> password;
  bool password_provided = false;
};

// Validates the options (without `assets` and `bytesPath`, with `bytes` standing for the
// PDF) against the job's input schema, then the input's size against maxInputBytes.
EngineResult<JobInputCheck> check_job_input(std::string_view job, uint64_t input_bytes, const JsonValue& options,
                                            uint64_t max_input_bytes);

// The page numbers of a non-empty `pages` array (caller's order, repeats kept), or every
// page from 1 to page_count.
EngineResult<std::vector<uint64_t>> read_pages_option(const JsonValue& options, uint64_t page_count,
                                                      std::string_view job);

// Measures the report (plus the written document, when there is one) against the output
// limits, then validates it against the job's result schema with `bytes` standing for
// the document.
EngineResult<void> check_job_output(std::string_view job, const JsonValue& report,
                                    std::optional<ByteView> output_document, uint64_t max_output_bytes,
                                    uint64_t max_output_chars, bool password_provided);

}  // namespace tarvik
