/*
 * Reads the shared limits out of a job's options and builds the first pieces of its JSON report.
 * Nothing here reports an error: an unusable limit is passed over and its default stays.
 */
#include "job/job.h"

namespace tarvik {

JobLimits read_job_limits(const JsonValue& options) {
  JobLimits limits;
  const JsonValue* obj = options.find("limits");
  if (!obj || !obj->is_object()) return limits;
  // The slot already holds its default, so a rejected value needs no handling and one bad key
  // leaves the other four limits untouched.
  auto read = [&](std::string_view key, uint64_t& slot) {
    const JsonValue* v = obj->find(key);
    // Only a number written as a non-negative integer counts: 5.0, "5", -1 and 0 do not.
    if (v && v->kind() == JsonValue::Kind::UInt && v->as_uint() != 0) slot = v->as_uint();
  };
  read("maxInputBytes", limits.max_input_bytes);
  read("maxOutputBytes", limits.max_output_bytes);
  read("maxPages", limits.max_pages);
  read("maxOutputChars", limits.max_output_chars);
  read("maxRenderPixels", limits.max_render_pixels);
  return limits;
}

JsonValue job_report(std::string_view job) {
  JsonValue report = JsonValue::object();
  report.append("ok", JsonValue(true));
  report.append("job", JsonValue(job));
  return report;
}

JsonValue name_list(std::initializer_list<const char*> names) {
  JsonValue list = JsonValue::array();
  for (const char* name : names) list.push_back(JsonValue(name));
  return list;
}

}  // namespace tarvik
