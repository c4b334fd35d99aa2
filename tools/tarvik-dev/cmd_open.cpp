// tarvik-dev open FILE OPTIONS_JSON [--job NAME]: the open step of a page-reading job.
// The options give the password (`password`, with `currentPassword` counting as provided)
// and `limits`, as for a job. Prints one line of JSON: on success ok, encrypted,
// authenticated (a password opened an encrypted file), the handler's description, the
// page count and the page objects in page order (exit 0); otherwise the coded error in
// the engine bridge's failure shape (exit 1). OPTIONS_JSON may be @FILE.
#include <cstdio>
#include <string>

#include "command.h"
#include "dispatch/answer.h"
#include "dispatch/router.h"
#include "job/open.h"
#include "job/options.h"
#include "job/pages.h"
#include "lib/json.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "open FILE OPTIONS_JSON [--job NAME]";

bool print_line(const std::string& text) {
  std::string line = text + "\n";
  return write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

int run(const Args& args) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--job")) return usage_error(kUsage);
  std::string job = args.size() == 4 ? args[3] : "extractText";
  std::string error;
  std::string options_text = args[1];
  if (!options_text.empty() && options_text[0] == '@') {
    std::vector<uint8_t> data;
    if (!read_file(options_text.substr(1), data, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    options_text.assign(data.begin(), data.end());
  }
  Result<JsonValue> options = json_parse(options_text);
  if (!options.ok()) {
    std::fprintf(stderr, "OPTIONS_JSON: %s\n", options.error().c_str());
    return 2;
  }
  std::vector<uint8_t> data;
  if (!read_file(args[0], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  JobLimits limits = read_job_limits(*options);
  bool provided = has_job_password(*options);
  EngineResult<JobDocument> opened =
      open_document_for_job(std::make_shared<const Bytes>(std::move(data)), job_password_option(*options), job,
                            limits.max_input_bytes, limits.max_pages, provided);
  if (!opened.ok()) {
    print_line(job_failure_answer(opened.error()).serialize());
    return 1;
  }
  JsonValue out = JsonValue::object();
  out.append("ok", JsonValue(true));
  out.append("encrypted", JsonValue(opened->encrypted));
  out.append("authenticated", JsonValue(opened->encrypted));
  out.append("security", JsonValue(opened->security));
  out.append("pageCount", JsonValue(opened->page_count));
  CodedResult<std::vector<PageEntry>> pages = collect_job_pages(opened->document);
  if (pages.ok()) {
    JsonValue list = JsonValue::array();
    for (const PageEntry& p : *pages) list.push_back(JsonValue(uint64_t{p.object_number}));
    out.append("pages", std::move(list));
  } else {
    out.append("pages", JsonValue(pages.error().message));
  }
  return print_line(out.serialize()) ? 0 : 1;
}

const DevCommand kOpen("open", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
