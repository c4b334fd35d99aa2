// The single entry into the PDF engine: run a named job on PDF bytes with JSON options.
// Callers (the desktop's engine bridge, the page's workers, tarvik-job) include only this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik {

// A further named PDF; only organisePages reads these.
struct ExtraSource {
  std::string key;
  std::vector<uint8_t> bytes;
};

struct JobRequest {
  std::string job;  // compared byte for byte, case-sensitive
  std::vector<uint8_t> input;  // may be empty; each job decides what that means
  std::vector<ExtraSource> extra_sources;
  JsonValue options = JsonValue::object();  // a non-object behaves as {}
};

struct JobOutput {
  JsonValue report;  // an object beginning with ok = true and job
  std::optional<std::vector<uint8_t>> bytes;  // the new PDF, for jobs that produce one
};

struct JobLimits {
  uint64_t max_input_bytes = 268435456;
  uint64_t max_output_bytes = 268435456;
  uint64_t max_pages = 10000;
  uint64_t max_output_chars = 50000000;
  uint64_t max_render_pixels = 64000000;
};

// Runs the job to its end on the calling thread. Bad input is always an EngineError,
// never a crash; the request is consumed.
EngineResult<JobOutput> run_job(JobRequest request);

// The five shared limits, read only from the options' `limits` object: a value counts
// only when it is a whole number (no fraction, no exponent) above zero.
JobLimits read_job_limits(const JsonValue& options);

// The top-level `password` when it is a string (the empty string counts).
std::optional<std::string> read_job_password(const JsonValue& options);

}  // namespace tarvik
