// The checks around a contracted job: options and sizes before anything is parsed, and
// the report's size and shape at the end. Between them the job opens its document
// (open_job_document) and reads its `pages` option (read_pages_option).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik {

struct JobInputCheck {
  // The options' `password` when it is a text (also when empty); never `currentPassword`.
  std::optional<std::string> password;
  // By PasswordRule::Contract.
  bool password_provided = false;
};

// Validates the options (without `assets` and `bytesPath`, with `bytes` standing for the
// PDF) against the job's input schema, then the input's size against maxInputBytes.
EngineResult<JobInputCheck> check_job_input(std::string_view job, uint64_t input_bytes, const JsonValue& options,
                                            uint64_t max_input_bytes);

// Measures the report (plus the written document, when there is one) against the output
// limits, then validates it against the job's result schema with `bytes` standing for
// the document.
EngineResult<void> check_job_output(std::string_view job, const JsonValue& report,
                                    std::optional<ByteView> output_document, uint64_t max_output_bytes,
                                    uint64_t max_output_chars, bool password_provided);

}  // namespace tarvik
