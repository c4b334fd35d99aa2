// tarvik-dev structure IN [--password PW]: the structure-tree census and model of a file
// as one line of JSON (see structure_report_json); exit 0. A file that does not open
// prints {"error": ...} and exits 1.
#include <memory>
#include <string>

#include "command.h"
#include "inspect/structure_open.h"
#include "lib/json.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "structure IN [--password PW]";

int print(const JsonValue& value, int status) {
  std::string line = value.serialize() + "\n";
  write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return status;
}

int run(const Args& args) {
  std::optional<std::string> password;
  if (args.size() == 3 && args[1] == "--password")
    password = args[2];
  else if (args.size() != 1)
    return usage_error(kUsage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) {
    JsonValue out = JsonValue::object();
    out.append("error", JsonValue(error));
    return print(out, 1);
  }
  bool ok = false;
  JsonValue report = open_structure_report(std::make_shared<const Bytes>(std::move(data)), password, ok);
  return print(report, ok ? 0 : 1);
}

const DevCommand kStructure("structure", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
