// tarvik-dev leak-test TEXT|--numbers N,... --removed RUN,... [--mode text|name|long|byte]:
// the redaction's leak tests on one value against a record of the given runs. Prints
// {"hit":BOOL,"mode":M}.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "lib/json.h"
#include "redaction/leak_driver.h"

namespace tarvik::dev {
namespace {

const char* kLeakUsage = "leak-test TEXT|--numbers N,... --removed RUN,... [--mode text|name|long|byte]";

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t comma = s.find(',', pos);
    out.push_back(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) return out;
    pos = comma + 1;
  }
}

int leak_test(const Args& args) {
  JsonValue request = JsonValue::object();
  JsonValue removed = JsonValue::array();
  bool have_value = false, have_removed = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has = i + 1 < args.size();
    if (a == "--numbers" && has && !have_value) {
      JsonValue numbers = JsonValue::array();
      for (const std::string& n : split(args[++i])) {
        char* end = nullptr;
        double v = std::strtod(n.c_str(), &end);
        if (n.empty() || !end || *end) return usage_error(kLeakUsage);
        numbers.push_back(v);
      }
      request.append("numbers", std::move(numbers));
      have_value = true;
    } else if (a == "--removed" && has) {
      for (const std::string& r : split(args[++i])) removed.push_back(r);
      have_removed = true;
    } else if (a == "--mode" && has) {
      request.append("mode", args[++i]);
    } else if (!have_value && (a.empty() || a[0] != '-' || a.size() == 1)) {
      request.append("text", a);
      have_value = true;
    } else {
      return usage_error(kLeakUsage);
    }
  }
  if (!have_value || !have_removed) return usage_error(kLeakUsage);
  request.append("removed", std::move(removed));
  std::string json = request.serialize();
  auto result = redaction::dev_leak_test(ByteView(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  std::string line = result.json + "\n";
  (void)write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return result.ok ? 0 : 1;
}

const DevCommand kLeakTest("leak-test", kLeakUsage, leak_test);

}  // namespace
}  // namespace tarvik::dev
