// What every job receives and returns, the limits every job shares, and what the router
// hands a job's arm. A job body includes this (and the frame's other headers); callers of
// the engine include dispatch/router.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  std::string job;             // compared byte for byte, case-sensitive
  std::vector<uint8_t> input;  // may be empty; each job decides what that means
  std::vector<ExtraSource> extra_sources;
  JsonValue options = JsonValue::object();  // a non-object behaves as {}
  // Where protect draws its keys, salts and initialisation vectors: the system random
  // source unless a test sets one (a fixed draw makes every run the same).
  bool (*random)(uint8_t* out, size_t size) = nullptr;
};

struct JobOutput {
  JsonValue report;                           // an object beginning with ok = true and job
  std::optional<std::vector<uint8_t>> bytes;  // the new PDF, for jobs that produce one
};

struct JobLimits {
  uint64_t max_input_bytes = 268435456;
  uint64_t max_output_bytes = 268435456;
  uint64_t max_pages = 10000;
  uint64_t max_output_chars = 50000000;
  uint64_t max_render_pixels = 64000000;
};

// The five shared limits, read only from the options' `limits` object: a value counts
// only when it is a whole number (no fraction, no exponent) above zero.
JobLimits read_job_limits(const JsonValue& options);

// What the router hands a job's arm: the request, the limits and the router's password
// (the options' top-level `password` when it is a text), read before the name was looked
// at. The arm may move the input and the extra sources out.
struct JobContext {
  JobRequest& request;
  JobLimits limits;
  std::optional<std::string> password;
};

using JobArm = EngineResult<JobOutput> (*)(JobContext& context);

// Where a job that writes its report as it goes puts the report's text: pieces in two
// parts, the report being all of the first part, then all of the second (a report may name
// what it gathered over its pages before the pages' own records). A failed job may have
// written pieces; its answer is the failure alone, so a caller keeps them apart until the
// job has ended.
class ReportSink {
 public:
  enum class Part : uint8_t { Head, Tail };
  virtual ~ReportSink() = default;
  // False when the piece could not be kept: the job stops.
  virtual bool write(Part part, std::string_view piece) = 0;
};

// A sink that keeps both parts in memory.
class StringReportSink : public ReportSink {
 public:
  bool write(Part part, std::string_view piece) override {
    (part == Part::Head ? head_ : tail_).append(piece);
    return true;
  }
  // The report: the head then the tail; the sink is left empty.
  std::string take() {
    std::string report = std::move(head_);
    report += tail_;
    head_.clear();
    tail_ = std::string();
    return report;
  }

 private:
  std::string head_, tail_;
};

// A job that writes its report into the caller's sink as it goes instead of answering it.
using StreamedJobArm = EngineResult<void> (*)(JobContext& context, ReportSink& sink);

// A report's first two keys: ok true, then the job's name.
JsonValue job_report(std::string_view job);

// A JSON array of the names, in their order (the reports' `changed`, `dropped`).
JsonValue name_list(std::initializer_list<const char*> names);

}  // namespace tarvik
