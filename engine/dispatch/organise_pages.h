// The organisePages job: the request as the router reads it from the options, before any
// document is opened. Its body (organise_pages) is not part of this build yet: the
// router reads the request, refusing a malformed plan, and answers not_built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/job.h"

namespace tarvik {

struct PlanPageSpec {
  std::optional<double> width;
  std::optional<double> height;
  std::string source;       // "primary", "blank", or an extra source's key
  uint64_t page_index = 0;  // 0-based page of the source
  int32_t rotation = 0;     // added to the page's own
};

struct OrganiseRequest {
  std::optional<int64_t> rotation;
  std::vector<uint8_t> primary;
  std::vector<ExtraSource> extra_sources;
  std::optional<std::string> password;
  std::vector<PlanPageSpec> plan;
  std::optional<std::string> action;
  std::optional<std::vector<int64_t>> page_numbers;
  std::optional<std::vector<int64_t>> order;
};

// Absent or not an array: nothing. An array of integers that fit 64 signed bits: those
// numbers. Any other element turns the whole list into [-1], which the consumer refuses
// as a page number.
std::optional<std::vector<int64_t>> parse_page_numbers(const JsonValue* value);

// Reads the options into a request; plan errors are INVALID_INPUT. The input and the
// extra sources are moved in.
EngineResult<OrganiseRequest> read_organise_request(const JsonValue& options, std::vector<uint8_t> primary,
                                                    std::vector<ExtraSource> extra_sources,
                                                    std::optional<std::string> password);

// The request read from the router's context (its input, extra sources and password
// moved in), for the router's check of the job that is not built yet.
EngineResult<void> check_organise_request(JobContext& context);

}  // namespace tarvik
