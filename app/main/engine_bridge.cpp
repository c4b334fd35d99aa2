#include "main/engine_bridge.h"

namespace tarvik::app {

JsonValue parse_job_options(std::string_view options_json) {
  auto parsed = json_parse(options_json);
  if (!parsed.ok()) return JsonValue::object();
  return std::move(parsed).value();
}

shell::Reply run_pdf_job_command(const CommandContext&, CallArgs& args) {
  JsonValue options = parse_job_options(args.text("optionsJson"));
  (void)options;
  return shell::Reply::error(std::string(kNotAvailableYet));
}

}  // namespace tarvik::app
