// Proposing fields for a flat form from its text lines: check boxes drawn as "( )", "[ ]"
// or a ballot box, labels followed by underscores, and labels ending in a colon. The
// detectFormFields job.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "forms/read_form.h"
#include "job/job.h"
#include "lib/json.h"

namespace tarvik {

EngineResult<JobOutput> detect_form_fields_arm(JobContext& context);

// The proposals, in page and line order, at most one per line.
std::vector<JsonValue> run_detect_form_fields(const std::vector<PageTextLines>& pages);

// A name made from the label that is not yet in `used` (and is then added).
std::string unique_field_name(std::set<std::string>& used, std::string_view label, uint64_t page);

}  // namespace tarvik
