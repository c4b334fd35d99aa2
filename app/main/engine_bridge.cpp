/*
 * Turns one command call into an engine job: the job name, input bytes and parsed options form a
 * request for run_job, and either outcome goes back as a JSON reply.
 */
#include "main/engine_bridge.h"

#include "dispatch/answer.h"
#include "dispatch/router.h"

namespace tarvik::app {

JsonValue parse_job_options(std::string_view options_json) {
  auto parsed = json_parse(options_json);
  if (!parsed.ok()) return JsonValue::object();
  return std::move(parsed).value();
}

shell::Reply run_pdf_job_command(const CommandContext&, CallArgs& args) {
  JobRequest request;
  request.job = args.text("job");
  request.input = args.take_bytes("bytes");
  request.options = parse_job_options(args.text("optionsJson"));
  auto result = run_job(std::move(request));
  // A failed job is a successful call whose answer says ok false.
  if (!result.ok()) return shell::Reply::json(job_failure_answer(result.error()));
  // The success report is already JSON text, so it is passed on without being parsed again.
  return shell::Reply::json_text(job_success_answer_text(*result));
}

}  // namespace tarvik::app
