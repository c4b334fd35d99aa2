#include "dispatch/router.h"

#include <new>
#include <stdexcept>
#include <string_view>

#include "annotations/read_annotations.h"
#include "annotations/write_annotations.h"
#include "codec_images/compress_images.h"
#include "dispatch/compress.h"
#include "dispatch/inspect.h"
#include "dispatch/organise_pages.h"
#include "dispatch/protect.h"
#include "dispatch/repair_document.h"
#include "duplicate/duplicate_pages.h"
#include "forms/detect_fields.h"
#include "forms/fill_form.h"
#include "forms/read_form.h"
#include "images/extract_images.h"
#include "job/failure.h"
#include "job/options.h"
#include "outline/edit_outline.h"
#include "outline/read_outline.h"
#include "text/extract_text.h"
#include "text/search.h"

namespace tarvik {
namespace {

// What a job not built yet checks of its request before it answers not_built, as the
// finished job will: a malformed request is refused for what it is.
using JobPrecheck = EngineResult<void> (*)(JobContext& context);

struct JobEntry {
  std::string_view name;
  JobArm arm;                         // the job, when this build has it
  JobPrecheck precheck;               // a job not built yet: the checks of its request that exist
  StreamedJobArm streamed = nullptr;  // the job writing its report into a sink, when it can
};

constexpr JobEntry built(std::string_view name, JobArm arm) { return JobEntry{name, arm, nullptr}; }
constexpr JobEntry built(std::string_view name, JobArm arm, StreamedJobArm streamed) {
  return JobEntry{name, arm, nullptr, streamed};
}
// Every offered job is built now; a new one is listed with it until its body lands.
[[maybe_unused]] constexpr JobEntry not_built(std::string_view name, JobPrecheck precheck = nullptr) {
  return JobEntry{name, nullptr, precheck};
}

// The offered jobs. Each one not built notes the work it will call.
constexpr JobEntry kJobs[] = {
    built("search", search_arm),
    built("inspect", inspect_arm),
    built("protect", protect_arm),
    built("compress", compress_arm),
    built("readForm", read_form_arm),
    built("fillForm", fill_form_arm),
    built("unprotect", unprotect_arm),
    built("readOutline", read_outline_arm),
    built("editOutline", edit_outline_arm),
    built("extractText", extract_text_arm, extract_text_streamed_arm),
    built("organisePages", organise_pages_arm),
    built("extractImages", extract_images_arm),
    built("duplicatePages", duplicate_pages_arm),
    built("repairDocument", repair_document_arm),
    built("compressImages", compress_images_arm),
    built("readAnnotations", read_annotations_arm),
    built("writeAnnotations", write_annotations_arm),
    built("detectFormFields", detect_form_fields_arm),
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

// UNSUPPORTED "{job} is not built yet.", details job and reason "not_built".
EngineError not_built_error(std::string_view job) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(job));
  details.append("reason", JsonValue("not_built"));
  std::string message(job);
  message += " is not built yet.";
  return engine_error_with_details(JobErrorCode::UNSUPPORTED, std::move(message), false, std::move(details));
}

// With a sink, a job that can write its report there does, and answers a null report.
EngineResult<JobOutput> run_unguarded(JobRequest& request, ReportSink* sink) {
  // Read before the name is looked at, for every request.
  JobContext context{request, read_job_limits(request.options), job_password_option(request.options)};
  const JobEntry* entry = find_job(request.job);
  if (!entry) return fail(refuse(request.job));
  if (sink && entry->streamed) {
    TARVIK_TRY(entry->streamed(context, *sink));
    return JobOutput{JsonValue(), std::nullopt};
  }
  if (entry->arm) return entry->arm(context);
  if (entry->precheck) TARVIK_TRY(entry->precheck(context));
  return fail(not_built_error(entry->name));
}

EngineResult<JobOutput> run_guarded(JobRequest& request, ReportSink* sink) {
  // An allocation that fails anywhere below ends the job, not the program: unwinding
  // frees what the job held, and the failure is reported like any other.
  try {
    return run_unguarded(request, sink);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  request.input = Bytes();
  request.extra_sources.clear();
  return fail(out_of_memory_error(request.job, has_job_password(request.options)));
}

}  // namespace

EngineResult<JobOutput> run_job(JobRequest request) { return run_guarded(request, nullptr); }

EngineResult<JobOutput> run_job_streamed(JobRequest request, ReportSink& sink) { return run_guarded(request, &sink); }

}  // namespace tarvik
