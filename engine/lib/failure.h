// Failures of the lower layers that carry their kind from where they happen, so that a
// job's error code never depends on how a message is worded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "lib/result.h"

namespace tarvik {

// What kind of failure a lower layer met. The job layer turns it into the code of the
// job's error (job_error_from_failure): DAMAGED, LIMIT_EXCEEDED, UNSUPPORTED, INTERNAL;
// Password is PASSWORD_REQUIRED, or WRONG_PASSWORD once a password was given.
enum class FailureCode : uint8_t { Damaged, Limit, Unsupported, Password, Internal };

struct CodedFailure {
  CodedFailure() = default;
  CodedFailure(FailureCode code, std::string message) : code(code), message(std::move(message)) {}

  // Passed on as its message where a caller keeps only the text (a Result<T> failure).
  explicit operator std::string() const& { return message; }
  explicit operator std::string() && { return std::move(message); }

  FailureCode code = FailureCode::Damaged;
  std::string message;
};

template <class T>
using CodedResult = Result<T, CodedFailure>;
using CodedStatus = CodedResult<void>;

}  // namespace tarvik
