// tarvik-dev printcopy IN.pdf OPTIONS_JSON -o OUT.pdf [--fonts DIR]: builds a print copy.
// With `pages` in the options they are built as given (paperSize included); otherwise the
// pages are chosen as the page's print worker chooses them (total, by default the
// document's page count; mode, range, currentPage, parity, reverse) and built with the
// layout keys. Prints {"pages":[...],"sheets":N,"paper":[w,h],"landscape":B,"scale":S}
// and writes OUT; a failure prints {"error":"..."} and exits 1. DIR holds the Liberation
// programs generated field appearances use. OPTIONS_JSON may be @FILE.
#include <cstdio>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "lib/json.h"
#include "print_copy/print_copy.h"

namespace tarvik::dev {
namespace {

const char kUsage[] = "printcopy IN.pdf OPTIONS_JSON -o OUT.pdf [--fonts DIR]";

int failed(const std::string& message) {
  JsonValue answer = JsonValue::object();
  answer.append("error", JsonValue(message));
  std::printf("%s\n", answer.serialize().c_str());
  return 1;
}

int run(const Args& args) {
  std::string options_text, out, fonts;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      out = args[++i];
    else if (args[i] == "--fonts" && i + 1 < args.size())
      fonts = args[++i];
    else
      rest.push_back(args[i]);
  }
  if (rest.size() != 2 || out.empty()) return usage_error(kUsage);
  const std::string& in = rest[0];
  options_text = rest[1];
  std::string error;
  if (!options_text.empty() && options_text[0] == '@') {
    Bytes text;
    if (!read_file(options_text.substr(1), text, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    options_text.assign(text.begin(), text.end());
  }
  auto parsed = json_parse(options_text);
  if (!parsed.ok() || !parsed->is_object()) {
    std::fprintf(stderr, "OPTIONS_JSON must be a JSON object\n");
    return 2;
  }
  const JsonValue& options = *parsed;
  auto input = std::make_shared<Bytes>();
  if (!read_file(in, *input, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  AssetMap assets;
  if (!fonts.empty())
    for (std::string_view f : kStandardFontFiles) {
      Bytes program;
      if (read_file(fonts + "/" + std::string(f), program, error)) assets[standard_font_asset_name(f)] = program;
    }
  SharedBuffer bytes = input;

  JsonValue pages;
  JsonValue build_options;
  if (const JsonValue* given = options.find("pages")) {
    pages = *given;
    build_options = options;
  } else {
    JsonValue choice = options;
    if (!choice.find("total")) {
      auto count = print_page_count(bytes);
      if (!count.ok()) return failed(count.error());
      choice.append("total", JsonValue(*count));
    }
    auto chosen = selectPrintPages(choice);
    if (!chosen.ok()) return failed(chosen.error());
    build_options = print_worker_build_options(options, *chosen);
    pages = build_options.get("pages");
  }
  auto built = buildPrintCopy(bytes, build_options, &assets);
  if (!built.ok()) return failed(built.error());
  FILE* f = std::fopen(out.c_str(), "wb");
  const Bytes& written = built->bytes;
  bool saved = f && std::fwrite(written.data(), 1, written.size(), f) == written.size();
  if (f && std::fclose(f) != 0) saved = false;
  if (!saved) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s\n", print_copy_report(pages, *built).serialize().c_str());
  return 0;
}

const DevCommand kPrintCopy("printcopy", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
