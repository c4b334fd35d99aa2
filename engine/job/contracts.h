// The contracts of the jobs that declare one: a schema of the options they accept and a
// schema of the report they return, built in code on each call.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace tarvik {

struct JobContract {
  JsonValue input;
  JsonValue result;
};

// The contract of a job, or nothing; names are matched exactly (letter case matters).
std::optional<JobContract> job_contract(std::string_view job);

// The names that have a contract, in a fixed order (for tools and tests).
const std::vector<std::string_view>& contracted_job_names();

}  // namespace tarvik
