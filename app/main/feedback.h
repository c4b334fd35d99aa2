// Feedback: each sending is appended to feedback.jsonl in the data folder first, then
// delivered to the maker's feedback service, one address after the other.
#pragma once

#include <optional>
#include <string>

#include "lib/json.h"
#include "main/commands.h"

namespace tarvik::app {

// The record in its key order; `context` is null when the text is absent or not JSON.
JsonValue feedback_record(const std::string& kind, const std::string& message, const std::optional<std::string>& email,
                          const std::optional<std::string>& context_json, const std::string& source);

// Appends the line (a line feed added) to the file, created 0600, with one write so
// that two sendings at once never interleave. Failures are ignored.
void append_feedback_line(const std::string& path, const std::string& line);

shell::Reply send_feedback_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
