/*
 * Builds the coded errors that jobs return and converts error codes to and from their names.
 * Builders start from a default EngineError, so fields they leave alone keep the header's
 * defaults, such as retryable being false. The order in which details are appended is the order in
 * which they are serialised.
 */
#include "lib/errors.h"

namespace tarvik {

namespace {
// Indexed by the numeric value of JobErrorCode, so the order here must follow the enum.
const char* const kCodeNames[] = {
    "INVALID_INPUT",   "UNSUPPORTED",   "DAMAGED",        "PASSWORD_REQUIRED", "WRONG_PASSWORD",
    "PERMISSION_DENIED", "ASSET_MISSING", "LIMIT_EXCEEDED", "CANCELLED",         "INTERNAL",
};
}  // namespace

const char* job_error_code_name(JobErrorCode code) {
  auto i = static_cast<size_t>(code);
  return i < std::size(kCodeNames) ? kCodeNames[i] : "INTERNAL";
}

// Exact, case-sensitive match; an unknown name gives nullopt rather than INTERNAL.
std::optional<JobErrorCode> job_error_code_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kCodeNames); ++i)
    if (name == kCodeNames[i]) return static_cast<JobErrorCode>(i);
  return std::nullopt;
}

EngineError job_error(JobErrorCode code, std::string_view job, std::string message, bool password_provided) {
  EngineError e;
  e.code = code;
  e.details.append("job", JsonValue(job));
  e.details.append("reason", JsonValue(message));
  e.details.append("passwordProvided", JsonValue(password_provided));
  // Moved last, because the details above still had to copy the text.
  e.message = std::move(message);
  return e;
}

EngineError simple_job_error(JobErrorCode code, std::string_view job, std::string&& message) {
  EngineError e;
  e.code = code;
  e.message = std::move(message);
  e.details.append("job", JsonValue(job));
  return e;
}

EngineError simple_job_error(JobErrorCode code, std::string_view job, const std::string& message) {
  // The temporary copy is an rvalue, so this picks the moving overload and does not call itself.
  return simple_job_error(code, job, std::string(message));
}

EngineError organise_error(std::string reason) {
  EngineError e;
  e.code = JobErrorCode::UNSUPPORTED;
  e.details.append("job", JsonValue("organisePages"));
  e.details.append("reason", JsonValue(reason));
  e.message = std::move(reason);
  return e;
}

EngineError compress_error(std::string message, bool password_provided) {
  return job_error(JobErrorCode::DAMAGED, "compress", std::move(message), password_provided);
}

EngineError engine_error_with_details(JobErrorCode code, std::string message, bool retryable, JsonValue details) {
  EngineError e;
  e.code = code;
  e.message = std::move(message);
  e.retryable = retryable;
  e.details = std::move(details);
  return e;
}

}  // namespace tarvik
