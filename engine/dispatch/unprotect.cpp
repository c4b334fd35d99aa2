// unprotect: the document opened with its password and written in the clear, as the
// page's engine writes it.
#include <string_view>

#include "dispatch/protect.h"
#include "job/open.h"
#include "job/options.h"
#include "lib/limits.h"

namespace tarvik {

namespace {
constexpr std::string_view kJob = "unprotect";
}  // namespace

EngineResult<JobOutput> unprotect_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JsonValue& options = request.options;
  const bool provided = has_job_password(options);
  // `password` first here, the other way round from protect.
  std::string password = password_option_text(options, {"password", "currentPassword"});
  // The input is moved out of the request, so request.input must not be read after this. The
  // options stay in place, and whether a password was given is passed on separately from its text.
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(std::make_shared<const Bytes>(std::move(request.input)), password, kJob,
                                      context.limits.max_input_bytes, context.limits.max_pages, provided));

  CodedResult<Bytes> written = write_as_the_page_engine(opened.document, WriteEncryption::none());
  if (!written.ok()) return fail(simple_job_error(JobErrorCode::INTERNAL, kJob, written.error().message));
  // The size is known only once the whole document is written; output of exactly max_output_bytes
  // still passes.
  if (written->size() > context.limits.max_output_bytes)
    return fail(byte_limit_error(kJob, "maxOutputBytes", context.limits.max_output_bytes, written->size()));

  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("pageCount", JsonValue(opened.page_count));
  // A document that opened without being encrypted is still rewritten and returned, but with
  // "changed" and "dropped" both empty.
  out.report.append("changed", opened.encrypted ? name_list({"encryption_removed"}) : JsonValue::array());
  out.report.append("dropped", opened.encrypted ? name_list({"encryption_dictionary", "permissions_restrictions"})
                                                : JsonValue::array());
  // Moved last, since the size check above still needs the written bytes.
  out.bytes = std::move(written).value();
  return out;
}

}  // namespace tarvik
