// tarvik-dev redact IN MARKS.json -o OUT [--fallback none|rasterise] [--layout L] [--worker]
// [--allow-signature-removal] [--date YYYY-MM-DD] [--html PROOF.html] [--fonts DIR]: one
// redactPdfDetailed call, or with --worker the security worker's policy (the exact path, the
// proof, the rasterise path when needed; signature removal on). Writes with the page
// engine's serialisation and compressor. Prints one JSON line; a refusal prints
// {"ok":false,"code","message"}, writes nothing and exits 1. Progress goes to standard
// error as {"progress":{completed,total,page}}, the worker's phases as {"phase":P}.
// tarvik-dev inspect-security IN [--operation redact|protect]: the security inspection.
#include <cstdio>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "inspect/security_pages.h"
#include "redaction/redact_pdf.h"
#include "redaction_worker/redaction_worker.h"
#include "render/font_face.h"

namespace tarvik::dev {
namespace {

// Applies redaction marks to a PDF, and in a second command reports on a PDF's security. redact
// gathers its options, loads the PDF, the marks and the optional fonts, then takes one of two
// paths: the worker call with its hooks and proof, or a single redact_pdf_detailed call. Both
// paths write the output before they print the success line, so that line tells a caller that the
// file is there. Results and refusals go to standard output, progress and read errors to standard
// error. Status 2 marks input that could not be read or parsed, 1 a refusal or a failed write.
const char* kRedactUsage =
    "redact IN MARKS.json -o OUT [--fallback none|rasterise] [--layout L] [--worker] [--allow-signature-removal] "
    "[--date YYYY-MM-DD] [--html PROOF.html] [--fonts DIR]";
const char* kInspectUsage = "inspect-security IN [--operation redact|protect]";

void print_line(const std::string& json) {
  std::string line = json + "\n";
  (void)write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

// Returns the exit status itself, so a caller can end with "return refusal(...)". An empty code is
// written as a default JsonValue, not as an empty string.
int refusal(const std::string& code, const std::string& message) {
  JsonValue v = JsonValue::object();
  v.append("ok", false);
  v.append("code", code.empty() ? JsonValue() : JsonValue(code));
  v.append("message", message);
  print_line(v.serialize());
  return 1;
}

bool write_file(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands first in the condition so that the handle is closed even after a short write.
  // Its result counts too, because buffered bytes may fail only when they are flushed at the
  // close.
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

void progress_line(const redaction::RedactProgress& p) {
  std::fprintf(stderr, "{\"progress\":{\"completed\":%llu,\"total\":%llu,\"page\":%llu}}\n",
               static_cast<unsigned long long>(p.completed), static_cast<unsigned long long>(p.total),
               static_cast<unsigned long long>(p.page));
}

int redact(const Args& args) {
  std::vector<std::string> files;
  std::string out_path, html_out, fonts_dir, date;
  redaction::RedactRequest request;
  request.parity = true;
  bool worker = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value matches only when an argument follows. A trailing "-o"
    // therefore falls through to the branch for unknown options and gives the usage error.
    bool has = i + 1 < args.size();
    if (a == "-o" && has) {
      out_path = args[++i];
    } else if (a == "--fallback" && has) {
      request.fallback = args[++i];
    } else if (a == "--layout" && has) {
      request.layout = args[++i];
    } else if (a == "--worker") {
      worker = true;
    } else if (a == "--allow-signature-removal") {
      request.allow_signature_removal = true;
    } else if (a == "--date" && has) {
      date = args[++i];
    } else if (a == "--html" && has) {
      html_out = args[++i];
    } else if (a == "--fonts" && has) {
      fonts_dir = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage_error(kRedactUsage);
    } else {
      files.push_back(a);
    }
  }
  // Order matters among the plain arguments: the first is the PDF, the second the marks.
  if (files.size() != 2 || out_path.empty()) return usage_error(kRedactUsage);
  std::vector<uint8_t> pdf, marks_text;
  std::string error;
  if (!read_file(files[0], pdf, error) || !read_file(files[1], marks_text, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto marks = json_parse(std::string_view(reinterpret_cast<const char*>(marks_text.data()), marks_text.size()));
  if (!marks.ok()) {
    std::fprintf(stderr, "MARKS.json: %s\n", marks.error().c_str());
    return 2;
  }
  // The Liberation files of DIR stand for the standard fonts, as for render and prove.
  StandardFonts fonts;
  if (!fonts_dir.empty()) {
    for (std::string_view name : kStandardFontFiles) {
      std::vector<uint8_t> bytes;
      std::string ignored;
      // A font file that cannot be read is passed over without a message, so DIR may hold only
      // some of the names.
      if (read_file(fonts_dir + "/" + std::string(name), bytes, ignored))
        fonts.put(standard_font_asset_name(name), Bytes(bytes.begin(), bytes.end()));
    }
  }
  // Only the address is stored, here and in the worker options, so fonts has to outlive both calls
  // below.
  request.fonts = &fonts;

  // The worker path builds its own options and does not receive request, so --fallback, --layout
  // and --allow-signature-removal have no effect on it.
  if (worker) {
    WorkerRedactionOptions options;
    options.fonts = &fonts;
    options.date = date;
    options.parity = true;
    WorkerRedactionHooks hooks;
    hooks.on_phase = [](const char* phase) { std::fprintf(stderr, "{\"phase\":\"%s\"}\n", phase); };
    hooks.on_progress = progress_line;
    auto answer = run_worker_redaction(ByteView(pdf), *marks, options, std::move(hooks));
    if (!answer.ok()) return refusal(answer.error().code, answer.error().message);
    if (!write_file(out_path, answer->bytes)) return 1;
    // The proof is written after the PDF and before the answer is printed. If it fails, the PDF is
    // already on disk but no success line appears.
    if (!html_out.empty() && !write_file(html_out, Bytes(answer->proof.html.begin(), answer->proof.html.end())))
      return 1;
    print_line(worker_answer_json(*answer, true).serialize());
    return 0;
  }
  auto result = redaction::redact_pdf_detailed(ByteView(pdf), *marks, request, progress_line);
  if (!result.ok()) return refusal(result.error().code, result.error().message);
  if (!write_file(out_path, result->bytes)) return 1;
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  JsonValue body = redaction::redact_result_json(*result);
  // Only these keys of the result are copied into the printed line; a new key in
  // redact_result_json stays out of it until it is named here.
  for (const char* key : {"boxes", "layout", "fallback", "notices", "removedBeyondMarks", "rasterisedPages"})
    v.append(key, body.get(key));
  print_line(v.serialize());
  return 0;
}

int inspect(const Args& args) {
  std::vector<std::string> files;
  std::string operation = "redact";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--operation" && i + 1 < args.size()) {
      // The text is taken as given and handed to inspect_security_pdf, whose error comes back as a
      // refusal with status 1.
      operation = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage_error(kInspectUsage);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 1) return usage_error(kInspectUsage);
  std::vector<uint8_t> pdf;
  std::string error;
  if (!read_file(files[0], pdf, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto report = inspect_security_pdf(ByteView(pdf), operation);
  if (!report.ok()) return refusal(report.error().code, report.error().message);
  print_line(report->serialize());
  return 0;
}

const DevCommand kRedact("redact", kRedactUsage, redact);
const DevCommand kInspect("inspect-security", kInspectUsage, inspect);

}  // namespace
}  // namespace tarvik::dev
