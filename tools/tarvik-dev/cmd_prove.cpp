// tarvik-dev prove ORIGINAL REDACTED MARKS.json [--rasterised N,M,...] [--date YYYY-MM-DD]
// [--html OUT.html] [--time-limit-ms N] [--fonts DIR]: reads the redacted copy back against
// its original and prints one JSON line (verdict, summary, reasons, durationMs, checks).
// MARKS.json is the regions array ({page, rect}); the Liberation files of DIR stand for the
// standard fonts. Exit 0 whatever the verdict, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "lib/json.h"
#include "redaction_proof/redaction_proof.h"
#include "render/font_face.h"

namespace tarvik::dev {
namespace {

// Checks a redacted copy against its original and reports the outcome as JSON, with an optional
// HTML report. Arguments are parsed in full before any file is opened; then both documents and the
// marks are read, fonts are loaded if asked for, and prove_redaction does the checking. The exit
// status tells whether the command ran, not what the proof found: 2 for arguments, unreadable
// inputs or bad marks, 1 when the HTML cannot be written.
const char* kUsage =
    "prove ORIGINAL REDACTED MARKS.json [--rasterised N,M,...] [--date YYYY-MM-DD] [--html OUT.html] "
    "[--time-limit-ms N] [--fonts DIR]";

int run(const Args& args) {
  std::vector<std::string> files;
  std::string html_out, fonts_dir;
  ProofOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    // The reference stays on the flag itself even after ++i has moved on to its value.
    const std::string& a = args[i];
    bool has = i + 1 < args.size();
    if (a == "--rasterised" && has) {
      std::string list = args[++i];
      size_t pos = 0;
      // With <= a trailing comma still gets a last pass: "3," yields "3", then an empty part,
      // which is refused. "3,7" yields 3 and 7 and leaves through the break.
      while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string part = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        char* end = nullptr;
        long long v = std::strtoll(part.c_str(), &end, 10);
        if (part.empty() || *end != 0 || v < 1) return usage_error(kUsage);
        options.rasterised_pages.push_back(v);
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (a == "--date" && has) {
      options.date = args[++i];
    } else if (a == "--html" && has) {
      html_out = args[++i];
    } else if (a == "--time-limit-ms" && has) {
      char* end = nullptr;
      double v = std::strtod(args[++i].c_str(), &end);
      // Written as !(v >= 0) so that NaN, which strtod accepts as text, is refused along with
      // negatives.
      if (*end != 0 || !(v >= 0)) return usage_error(kUsage);
      options.time_limit_ms = v;
    } else if (a == "--fonts" && has) {
      fonts_dir = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      // Catches unknown flags and known ones lacking a value, which would otherwise be taken for
      // file names.
      return usage_error(kUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 3) return usage_error(kUsage);
  std::vector<uint8_t> original, redacted, marks_text;
  std::string error;
  // Reading stops at the first failure, so error describes that file.
  if (!read_file(files[0], original, error) || !read_file(files[1], redacted, error) ||
      !read_file(files[2], marks_text, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto marks = json_parse(std::string_view(reinterpret_cast<const char*>(marks_text.data()), marks_text.size()));
  if (!marks.ok()) {
    std::fprintf(stderr, "MARKS.json: %s\n", marks.error().c_str());
    return 2;
  }
  StandardFonts fonts;
  if (!fonts_dir.empty()) {
    for (std::string_view name : kStandardFontFiles) {
      std::vector<uint8_t> bytes;
      std::string ignored;
      // A font file that cannot be read is skipped and its message dropped; the proof runs with
      // those that were found.
      if (read_file(fonts_dir + "/" + std::string(name), bytes, ignored))
        fonts.put(standard_font_asset_name(name), Bytes(bytes.begin(), bytes.end()));
    }
  }
  // Options keeps only a pointer, so fonts must outlive the call below. Without --fonts it points
  // to a set to which nothing was added.
  options.fonts = &fonts;
  ProofResult result = prove_redaction(original, redacted, *marks, options);
  if (!html_out.empty()) {
    FILE* f = std::fopen(html_out.c_str(), "wb");
    bool ok = f && std::fwrite(result.html.data(), 1, result.html.size(), f) == result.html.size();
    // Closing flushes buffered data and can fail, so its result counts too. fclose stands first in
    // the && so that the file is closed even after a short write.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", html_out.c_str());
      // The HTML is written before the JSON line, so this failure prints no verdict.
      return 1;
    }
  }
  std::string line = proof_result_json(result).serialize() + "\n";
  (void)write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return 0;
}

const DevCommand kProve("prove", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
