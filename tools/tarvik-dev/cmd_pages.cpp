// tarvik-dev pages inspect IN [OPTIONS_JSON]
// tarvik-dev pages edit IN PLAN_JSON [--source ID=FILE ...] [-o OUT]
// The page manager as the page's pdfPages tool runs it: the inspection as one line of
// JSON; the edit inspects IN, adds each source in order and edits with the plan, printing
// {byteLength, notices, notice}. A failure prints {"error": ...} and exits 1.
#include <cstdio>
#include <string>

#include "command.h"
#include "lib/json.h"
#include "page_manager/page_manager.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "pages inspect IN [OPTIONS_JSON] | pages edit IN PLAN_JSON [--source ID=FILE ...] [-o OUT]";

int print(const JsonValue& value, int status) {
  std::string line = value.serialize() + "\n";
  write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return status;
}

int inspect(const Args& args) {
  if (args.size() < 2 || args.size() > 3) return usage_error(kUsage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[1], data, error)) return print(page_manager_failure_json(error), 1);
  std::optional<std::string> password;
  if (args.size() == 3) {
    auto options = json_parse(args[2]);
    if (!options.ok()) return usage_error(kUsage);
    if (const JsonValue* p = options->find("password"); p && p->is_string()) password = p->as_string();
  }
  auto result = inspect_pdf_pages(data, password);
  if (!result.ok()) return print(page_manager_failure_json(result.error()), 1);
  return print(page_inspection_json(*result), 0);
}

int edit(const Args& args) {
  if (args.size() < 3) return usage_error(kUsage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[1], data, error)) return print(page_manager_failure_json(error), 1);
  auto plan = json_parse(args[2]);
  if (!plan.ok()) return usage_error(kUsage);
  std::vector<PageEditSource> sources;
  std::string out_path;
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out_path = args[++i];
    } else if (args[i] == "--source" && i + 1 < args.size()) {
      const std::string& spec = args[++i];
      size_t eq = spec.find('=');
      if (eq == std::string::npos) return usage_error(kUsage);
      PageEditSource s;
      s.id = spec.substr(0, eq);
      if (!read_file(spec.substr(eq + 1), s.data, error)) return print(page_manager_failure_json(error), 1);
      sources.push_back(std::move(s));
    } else {
      return usage_error(kUsage);
    }
  }
  auto edited = edit_pdf_pages(std::move(data), std::move(sources), *plan);
  if (!edited.ok()) return print(page_manager_failure_json(edited.error()), 1);
  if (!out_path.empty()) {
    FILE* f = std::fopen(out_path.c_str(), "wb");
    bool ok = f && std::fwrite(edited->bytes.data(), 1, edited->bytes.size(), f) == edited->bytes.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) return print(page_manager_failure_json("cannot write " + out_path), 1);
  }
  return print(edited_pdf_json(*edited), 0);
}

int run(const Args& args) {
  if (args.empty()) return usage_error(kUsage);
  if (args[0] == "inspect") return inspect(args);
  if (args[0] == "edit") return edit(args);
  return usage_error(kUsage);
}

const DevCommand command("pages", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
