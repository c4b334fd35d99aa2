// tarvik-dev searchable IN PAGES_JSON -o OUT [--fonts DIR [--no-arabic]]: writes the
// recognised words of PAGES_JSON (the OCR page records, or @FILE) into IN as its invisible
// text layer. DIR holds NotoSans.ttf and NotoSansArabic.ttf and brings the worker's font
// policy (Arabic up front when the records call for it, else Latin and one retry with
// Arabic after UNSUPPORTED_GLYPH); --no-arabic gives the Latin program alone. Without
// --fonts the standard Helvetica metrics serve. Prints
// {"ok":true,"byteLength":N,"unchanged":B,"retriedWithArabic":B} and writes OUT, or
// {"ok":false,"code":...,"error":...} and exits 1.
#include <cstdio>
#include <optional>
#include <string>

#include "command.h"
#include "lib/json.h"
#include "searchable/searchable.h"

namespace tarvik::dev {
namespace {

const char kUsage[] = "searchable IN PAGES_JSON -o OUT [--fonts DIR [--no-arabic]]";

int run(const Args& args) {
  std::string out, fonts;
  bool no_arabic = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      out = args[++i];
    else if (args[i] == "--fonts" && i + 1 < args.size())
      fonts = args[++i];
    else if (args[i] == "--no-arabic")
      no_arabic = true;
    else
      rest.push_back(args[i]);
  }
  if (rest.size() != 2 || out.empty()) return usage_error(kUsage);
  std::string error;
  std::string pages_text = rest[1];
  if (!pages_text.empty() && pages_text[0] == '@') {
    Bytes text;
    if (!read_file(pages_text.substr(1), text, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    pages_text.assign(text.begin(), text.end());
  }
  auto parsed = json_parse(pages_text);
  if (!parsed.ok()) {
    std::fprintf(stderr, "PAGES_JSON must be JSON\n");
    return 2;
  }
  auto input = std::make_shared<Bytes>();
  if (!read_file(rest[0], *input, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::optional<Bytes> latin, arabic;
  if (!fonts.empty()) {
    Bytes program;
    if (!read_file(fonts + "/NotoSans.ttf", program, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    latin = std::move(program);
    Bytes second;
    if (!no_arabic) {
      if (!read_file(fonts + "/NotoSansArabic.ttf", second, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      arabic = std::move(second);
    }
  }
  Bytes written;
  JsonValue answer = dev_searchable_pdf(input, *parsed, latin, arabic, !no_arabic, written);
  std::printf("%s\n", answer.serialize().c_str());
  if (!answer.get("ok").as_bool()) return 1;
  FILE* f = std::fopen(out.c_str(), "wb");
  bool saved = f && std::fwrite(written.data(), 1, written.size(), f) == written.size();
  if (f && std::fclose(f) != 0) saved = false;
  if (!saved) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

const DevCommand kSearchable("searchable", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
