// Turns a lower-level failure message into a coded job error by the phrases it contains.
#pragma once

#include <string_view>

#include "lib/errors.h"

namespace tarvik {

// Classification order: limit phrases (LIMIT_EXCEEDED), password-needed phrases
// (PASSWORD_REQUIRED, only when no password was given), "password is incorrect"
// (WRONG_PASSWORD), unsupported phrases and "page ... is out of range" (UNSUPPORTED),
// else DAMAGED. Matching ignores ASCII letter case only.
EngineError job_error_from_message(std::string_view job, std::string_view message, bool password_provided);

}  // namespace tarvik
