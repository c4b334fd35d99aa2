// tarvik-dev validate JOB input|result FILE.json: validates the JSON file against the
// job's contract and prints the first failure message (exit 1) or "ok" (exit 0).
#include <cstdio>
#include <optional>
#include <string>

#include "command.h"
#include "job/contracts.h"
#include "job/validator.h"
#include "lib/json.h"

namespace tarvik::dev {
namespace {

int run(const Args& args) {
  if (args.size() != 3 || (args[1] != "input" && args[1] != "result"))
    return usage_error("validate JOB input|result FILE.json");
  // Looked up before the file is read, so an unknown job is reported even when FILE.json does not
  // exist.
  std::optional<JobContract> contract = job_contract(args[0]);
  if (!contract) {
    std::fprintf(stderr, "no contract for job \"%s\"\n", args[0].c_str());
    return 1;
  }
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[2], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The view borrows data and carries its length, so a zero byte in the file does not end the text
  // early.
  Result<JsonValue> instance = json_parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!instance.ok()) {
    std::fprintf(stderr, "%s: %s\n", args[2].c_str(), instance.error().c_str());
    return 1;
  }
  bool input = args[1] == "input";
  // A result file is validated under the label "output", not the word given on the command line.
  SchemaResult r =
      validate_schema(*instance, input ? contract->input : contract->result, input ? "input" : "output", 0);
  // Pass or fail, the verdict goes to stdout; the earlier failures use stderr, which tells them
  // apart although both exit 1.
  std::string line = r.ok() ? "ok" : r.error().message;
  line.push_back('\n');
  if (!write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size())) return 1;
  return r.ok() ? 0 : 1;
}

const DevCommand kValidate("validate", "validate JOB input|result FILE.json", run);

}  // namespace
}  // namespace tarvik::dev
