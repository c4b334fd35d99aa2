// tarvik-dev structure IN [--password PW]: the structure-tree census and model of a file
// as one line of JSON (see structure_report_json); exit 0. A file that does not open
// prints {"error": ...} and exits 1.
#include <string>

#include "command.h"
#include "job/job.h"
#include "job/open.h"
#include "lib/json.h"
#include "organise_tags/structure_report.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "structure IN [--password PW]";

int print(const JsonValue& value, int status) {
  std::string line = value.serialize() + "\n";
  write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return status;
}

int failure(const std::string& message) {
  JsonValue out = JsonValue::object();
  out.append("error", JsonValue(message));
  return print(out, 1);
}

int run(const Args& args) {
  std::optional<std::string> password;
  if (args.size() == 3 && args[1] == "--password")
    password = args[2];
  else if (args.size() != 1)
    return usage_error(kUsage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) return failure(error);
  JobLimits limits = read_job_limits(JsonValue::object());
  EngineResult<JobDocument> opened =
      open_document_for_job(std::make_shared<const Bytes>(std::move(data)), password, "inspect", limits.max_input_bytes,
                            limits.max_pages, password.has_value());
  if (!opened.ok()) return failure(opened.error().message);
  return print(structure_report_json(opened->document), 0);
}

const DevCommand kStructure("structure", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
