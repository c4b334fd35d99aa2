// The engine as a job library: tarvik_run_pdf_job runs one job through the engine's job
// router on a blocking worker and answers the report, or a uniform failure object.
#pragma once

#include <string_view>

#include "lib/json.h"
#include "main/commands.h"

namespace tarvik::app {

// Options text that is not valid JSON counts as an empty object.
JsonValue parse_job_options(std::string_view options_json);

shell::Reply run_pdf_job_command(const CommandContext& context, CallArgs& args);

}  // namespace tarvik::app
