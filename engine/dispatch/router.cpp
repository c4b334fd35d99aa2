#include "dispatch/router.h"

#include <string_view>

#include "dispatch/arms.h"

namespace tarvik {
namespace {

struct JobEntry {
  std::string_view name;
  // Null while the job's body is not part of this build: the job answers not_built.
  JobArm arm;
};

// The offered jobs. Each null arm notes the work it will call.
constexpr JobEntry kJobs[] = {
    {"search", nullptr},            // run_search
    {"inspect", nullptr},           // inspect_document
    {"protect", protect_arm},
    {"compress", compress_arm},
    {"readForm", nullptr},          // open_document_for_job, run_read_form
    {"fillForm", nullptr},          // run_fill_form
    {"unprotect", unprotect_arm},
    {"readOutline", nullptr},       // contract checks, read_outline
    {"editOutline", nullptr},       // edit_outline
    {"extractText", nullptr},       // run_extract_text
    {"organisePages", organise_pages_arm},
    {"extractImages", nullptr},     // contract checks, the content walker, the extraction visitor
    {"duplicatePages", nullptr},    // contract checks, duplicate_pages, write_document
    {"repairDocument", nullptr},    // contract checks, recover_document, assess_repair
    {"compressImages", nullptr},    // compress_images
    {"readAnnotations", nullptr},   // contract checks, run_read_annotations
    {"writeAnnotations", nullptr},  // write_annotations
    {"detectFormFields", nullptr},  // contract checks, run_read_form, run_detect_form_fields
};

// Jobs that only the page's engine offers; refused here with a fixed reason.
constexpr std::string_view kNotPorted[] = {
    "renderPage", "recogniseText", "searchablePdf", "redact", "replaceText", "exportDocument", "signWithCertificate",
};

const JobEntry* find_job(std::string_view name) {
  for (const JobEntry& e : kJobs)
    if (e.name == name) return &e;
  return nullptr;
}

EngineError refuse(std::string_view name) {
  for (std::string_view np : kNotPorted) {
    if (np == name) {
      JsonValue details = JsonValue::object();
      details.append("job", JsonValue(name));
      details.append("reason", JsonValue("not_ported"));
      std::string message(name);
      message += " is not available in the tarvikpdf engine.";
      return engine_error_with_details(JobErrorCode::UNSUPPORTED, std::move(message), false, std::move(details));
    }
  }
  std::string message = "Unsupported job \"";
  message += name;
  message += "\".";
  return simple_job_error(JobErrorCode::UNSUPPORTED, name, std::move(message));
}

}  // namespace

JobLimits read_job_limits(const JsonValue& options) {
  JobLimits limits;
  const JsonValue* obj = options.find("limits");
  if (!obj || !obj->is_object()) return limits;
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

std::optional<std::string> read_job_password(const JsonValue& options) {
  const JsonValue* v = options.find("password");
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

EngineError not_built_error(std::string_view job) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(job));
  details.append("reason", JsonValue("not_built"));
  std::string message(job);
  message += " is not built yet.";
  return engine_error_with_details(JobErrorCode::UNSUPPORTED, std::move(message), false, std::move(details));
}

EngineResult<JobOutput> run_job(JobRequest request) {
  // Read before the name is looked at, for every request.
  JobContext context{request, read_job_limits(request.options), read_job_password(request.options)};
  const JobEntry* entry = find_job(request.job);
  if (!entry) return fail(refuse(request.job));
  if (!entry->arm) return fail(not_built_error(entry->name));
  return entry->arm(context);
}

}  // namespace tarvik
