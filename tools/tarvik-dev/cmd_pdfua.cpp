// tarvik-dev pdfua inspect IN [OPTIONS_JSON] | pdfua prepare IN [OPTIONS_JSON] -o OUT [--now ISO]:
// the PDF/UA audit as one JSON line, or the preparation's result with byteLength in place
// of its bytes (the copy written to OUT). A refusal prints {"error", "code"} and exits 1.
#include <cstdio>
#include <string>

#include "command.h"
#include "lib/json.h"
#include "pdfua/pdfua.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "pdfua inspect IN [OPTIONS_JSON] | pdfua prepare IN [OPTIONS_JSON] -o OUT [--now ISO]";
// The drivers' fixed date: the same bytes on every run.
const char* kDefaultNow = "2024-05-01T09:30:00Z";

int print(const JsonValue& value, int status) {
  std::string line = value.serialize() + "\n";
  write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return status;
}

int run(const Args& args) {
  if (args.size() < 2 || (args[0] != "inspect" && args[0] != "prepare")) return usage_error(kUsage);
  bool prepare = args[0] == "prepare";
  std::string input = args[1];
  std::optional<std::string> options_text, out, now;
  for (size_t i = 2; i < args.size(); ++i) {
    if (prepare && args[i] == "-o" && i + 1 < args.size())
      out = args[++i];
    else if (prepare && args[i] == "--now" && i + 1 < args.size())
      now = args[++i];
    else if (!options_text)
      options_text = args[i];
    else
      return usage_error(kUsage);
  }
  if (prepare && !out) return usage_error(kUsage);
  JsonValue options = JsonValue::object();
  if (options_text) {
    auto parsed = json_parse(*options_text);
    if (!parsed.ok()) return usage_error(kUsage);
    options = std::move(parsed).value();
  }
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(input, data, error)) {
    JsonValue failure = JsonValue::object();
    failure.append("error", JsonValue(error));
    return print(failure, 1);
  }
  if (!prepare) {
    auto report = inspectPdfUa(ByteView(data), options);
    if (!report.ok()) return print(pdfua_error_json(report.error()), 1);
    return print(*report, 0);
  }
  auto prepared = preparePdfUa(ByteView(data), options, now ? *now : kDefaultNow);
  if (!prepared.ok()) return print(pdfua_error_json(prepared.error()), 1);
  FILE* f = std::fopen(out->c_str(), "wb");
  if (!f || std::fwrite(prepared->bytes.data(), 1, prepared->bytes.size(), f) != prepared->bytes.size()) {
    if (f) std::fclose(f);
    JsonValue failure = JsonValue::object();
    failure.append("error", JsonValue("cannot write " + *out));
    return print(failure, 1);
  }
  std::fclose(f);
  JsonValue result = JsonValue::object();
  result.append("byteLength", JsonValue(static_cast<unsigned long long>(prepared->bytes.size())));
  for (const JsonMember& m : prepared->report.members()) result.append(m.first, m.second);
  return print(result, 0);
}

const DevCommand kPdfUa("pdfua", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
