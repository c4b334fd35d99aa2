// Turning failures into job errors: a lower layer's coded failure by its code, and a
// failure message (the page engine's runtime errors, outside text, prefixed messages) by
// the phrases it contains.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors.h"
#include "lib/failure.h"

namespace tarvik {

// A lower layer's failure as the job's error, its message kept: Damaged, Limit,
// Unsupported and Internal give DAMAGED, LIMIT_EXCEEDED, UNSUPPORTED and INTERNAL
// (job_error: details job, reason, passwordProvided); Password gives the fixed
// PASSWORD_REQUIRED answer, or WRONG_PASSWORD once a password was given.
EngineError job_error_from_failure(std::string_view job, const CodedFailure& failure, bool password_provided);

// A failure message as a job error: "PDF_UNSUPPORTED:" (exact case) gives UNSUPPORTED with
// the rest; anything else is cleaned (strip_failure_prefix) and classified by its wording.
EngineError job_error_from_failure(std::string_view job, std::string_view message, bool password_provided);

// Classification order: limit phrases (LIMIT_EXCEEDED), password-needed phrases
// (PASSWORD_REQUIRED, only when no password was given), "password is incorrect"
// (WRONG_PASSWORD), unsupported phrases and "page ... is out of range" (UNSUPPORTED),
// else DAMAGED. Matching ignores ASCII letter case only.
EngineError job_error_from_message(std::string_view job, std::string_view message, bool password_provided);

// UNSUPPORTED with the cleaned text as message and reason.
EngineError unsupported_failure_error(std::string_view job, std::string_view text, bool password_provided);

// Drops one leading "PDF_PASSWORD:", "PDF_DAMAGED:" or "PDF_UNSUPPORTED:" with its code
// word, trims; an empty result reads "PDF operation failed.".
std::string strip_failure_prefix(std::string_view message);

}  // namespace tarvik
