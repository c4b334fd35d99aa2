// Coded engine errors: what a job returns instead of a result when the caller should see why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace tarvik {

enum class JobErrorCode : uint8_t {
  INVALID_INPUT = 0,
  UNSUPPORTED = 1,
  DAMAGED = 2,
  PASSWORD_REQUIRED = 3,
  WRONG_PASSWORD = 4,
  PERMISSION_DENIED = 5,
  ASSET_MISSING = 6,
  LIMIT_EXCEEDED = 7,
  CANCELLED = 8,
  INTERNAL = 9,
};

// The upper-case name used in answers ("INVALID_INPUT", ...).
const char* job_error_code_name(JobErrorCode code);
std::optional<JobErrorCode> job_error_code_from_name(std::string_view name);

struct EngineError {
  std::string message;
  JsonValue details = JsonValue::object();  // keys in insertion order
  std::optional<JsonValue> extra_details;   // put at the top level of a failure answer
  bool retryable = false;
  JobErrorCode code = JobErrorCode::INTERNAL;
};

EngineError job_error(JobErrorCode code, std::string_view job, std::string message, bool password_provided);
EngineError simple_job_error(JobErrorCode code, std::string_view job, std::string&& message);
EngineError simple_job_error(JobErrorCode code, std::string_view job, const std::string& message);
EngineError organise_error(std::string reason);
EngineError compress_error(std::string message, bool password_provided);
EngineError engine_error_with_details(JobErrorCode code, std::string message, bool retryable, JsonValue details);

template <class T>
using EngineResult = Result<T, EngineError>;

}  // namespace tarvik
