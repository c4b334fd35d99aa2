// tarvik-dev measures-read IN [--password PW] [--now MS]: the document's measurements as
// the page's measureRead tool answers them: {"ok":true,"marks","pages","measureScale"}
// (measureScale only when the catalog holds a valid one), or {"ok":false,"error"} and
// exit 1. MS stamps the createdAt of foreign marks without a date of their own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "lib/json.h"
#include "page_marks/page_marks.h"

namespace tarvik::dev {
namespace {

const char kUsage[] = "measures-read IN [--password PW] [--now MS]";

int print(const JsonValue& value, int status) {
  std::string line = value.serialize() + "\n";
  write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return status;
}

int failed(const std::string& message) {
  JsonValue answer = JsonValue::object();
  answer.append("ok", JsonValue(false));
  answer.append("error", JsonValue(message));
  return print(answer, 1);
}

int run(const Args& args) {
  std::string in, password;
  int64_t now_ms = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--password" && i + 1 < args.size()) {
      password = args[++i];
    } else if (args[i] == "--now" && i + 1 < args.size()) {
      char* end = nullptr;
      const std::string& text = args[++i];
      now_ms = std::strtoll(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') return usage_error(kUsage);
    } else if (in.empty() && args[i].rfind("--", 0) != 0) {
      in = args[i];
    } else {
      return usage_error(kUsage);
    }
  }
  if (in.empty()) return usage_error(kUsage);
  Bytes input;
  std::string error;
  if (!read_file(in, input, error)) return failed(error);
  auto read = read_pdf_measures(std::move(input), password, now_ms);
  if (!read.ok()) return failed(read.error().message);
  JsonValue answer = JsonValue::object();
  answer.append("ok", JsonValue(true));
  for (JsonMember& member : read->members()) answer.append(std::move(member.first), std::move(member.second));
  return print(answer, 0);
}

const DevCommand command("measures-read", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
