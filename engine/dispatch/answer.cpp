/*
 * Turns a job's outcome into its answer, a JSON value for a failure and finished JSON text for a
 * success.
 */
#include "dispatch/answer.h"

namespace tarvik {

JsonValue job_failure_answer(const EngineError& error) {
  JsonValue answer = JsonValue::object();
  answer.append("ok", JsonValue(false));
  answer.append("code", JsonValue(job_error_code_name(error.code)));
  answer.append("message", JsonValue(error.message));
  answer.append("retryable", JsonValue(error.retryable));
  answer.append("details", error.details);
  if (error.extra_details && error.extra_details->is_object())
    for (const auto& [key, value] : error.extra_details->members()) answer.set(key, value);
  return answer;
}

std::string job_success_answer_text(const JobOutput& output) {
  std::string out;
  if (!output.bytes || !output.report.is_object()) return output.report.serialize();
  const std::vector<uint8_t>& bytes = *output.bytes;
  // A byte takes at most four characters, three digits and a comma; the 16 covers the key and the
  // closing brackets.
  out.reserve(output.report.serialized_size() + 16 + bytes.size() * 4);
  output.report.serialize_to(out);
  out.pop_back();  // the closing brace
  // An empty report is just "{" by now, and a comma there would break the JSON.
  if (output.report.size() != 0) out.push_back(',');
  // No job's report has a `bytes` key of its own, so appending cannot repeat a key.
  out += "\"bytes\":[";
  append_byte_numbers(out, bytes);
  out += "]}";
  return out;
}

}  // namespace tarvik
