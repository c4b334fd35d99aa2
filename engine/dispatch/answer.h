// The answer shape of a finished job as the desktop's engine bridge (and tarvik-job) gives it.
#pragma once

#include <string>

#include "dispatch/router.h"

namespace tarvik {

// ok false, code (its name), message, retryable, details (a copy), then each entry of
// the extra details when they are an object: a key already there keeps its place and
// takes the new value, any other is appended.
JsonValue job_failure_answer(const EngineError& error);

// The report as JSON text, with `bytes` (an array of byte values) as its last key when the
// job produced a document and the report is an object; bytes beside any other report are
// dropped. Written as text because a JSON value per byte would cost many times the document.
std::string job_success_answer_text(const JobOutput& output);

}  // namespace tarvik
