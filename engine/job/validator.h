// Validator of the job contracts' schema language: a small subset of JSON Schema plus
// `x-binary`. Its failure texts reach callers as job error messages, so they are fixed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tarvik {

// The first failure of a validation. `limit` is set only for the nesting failure.
struct SchemaFailure {
  bool limit = false;
  std::string message;
};

using SchemaResult = Result<void, SchemaFailure>;

// Deepest nested call allowed (the root call is depth 0).
constexpr unsigned kSchemaMaxDepth = 80;
// Length cap of every text under `type` "string" without its own `maxLength`.
constexpr uint64_t kSchemaDefaultMaxLength = 1000000;
// Largest magnitude a value under `type` "integer" may have (2^53 - 1).
constexpr double kSchemaMaxSafeInteger = 9007199254740991.0;

// Validates `instance` against `schema`; `path` names the instance in messages
// ("input", "output", then ".key" and "[index]" as it descends).
SchemaResult validate_schema(const JsonValue& instance, const JsonValue& schema, std::string_view path,
                             unsigned depth = 0);

// Deep equality: kinds must match, numbers also by representation (1 differs from 1.0),
// objects as key sets.
bool json_values_equal(const JsonValue& a, const JsonValue& b);

// The one pattern understood is "^#[0-9a-fA-F]{6}$"; any other pattern passes everything.
bool matches_colour_pattern(std::string_view pattern, std::string_view candidate);

// Size of a JSON value as the job limits count it: bytes (texts in UTF-8, numbers 8,
// Booleans 1, binary values one per byte, keys not at all) and characters (UTF-16 units
// of texts only).
struct JsonByteSize {
  uint64_t bytes = 0;
  uint64_t chars = 0;
};
JsonByteSize json_byte_size(const JsonValue& value);

// The job error a failed validation becomes: LIMIT_EXCEEDED for the nesting failure,
// UNSUPPORTED otherwise, with `job`, `reason` and `passwordProvided` details.
EngineError schema_error_to_job_error(std::string_view job, SchemaFailure&& failure, bool password_provided);

}  // namespace tarvik
