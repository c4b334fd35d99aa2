// The page engine's form operations, natively, as the twins of the page build's:
//   tarvik-dev forms-inspect IN.pdf
//       one line: {"ok":true,"pageCount","fields","pagesTextItems"} or {"ok":false,"code","message"}
//   tarvik-dev forms-apply IN.pdf CHANGES_JSON -o OUT.pdf [--fonts DIR]
//       writes OUT, prints {"ok":true,"size":N} or the failure; CHANGES_JSON may be @FILE
//   tarvik-dev forms-detect ITEMS_JSON_FILE
//       prints the proposals for the pages' text items, or the failure
// Exit 0 on success, 1 on a failure answer, 2 on bad arguments.
#include <cstdio>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "forms/page_forms.h"
#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik::dev {
namespace {

// Three subcommands that read their input, pass it to one engine call and print the answer as a
// single JSON line. print_json returns 0 and print_failure returns 1, so the run functions can
// return either call directly as the exit code. Input that cannot be read or parsed gives 2 with a
// message on standard error, which leaves standard output to the JSON answers.
int print_json(const JsonValue& value) {
  std::string text = value.serialize();
  std::printf("%s\n", text.c_str());
  return 0;
}

int print_failure(const EngineError& error) {
  JsonValue out = JsonValue::object();
  out.append("ok", JsonValue(false));
  out.append("code", JsonValue(std::string(job_error_code_name(error.code))));
  out.append("message", JsonValue(error.message));
  print_json(out);
  return 1;
}

// Prints its own message on failure, so callers just return. text is assigned only after a
// successful read and otherwise keeps its old value.
bool read_text(const std::string& path, std::string& text) {
  Bytes data;
  std::string error;
  if (!read_file(path, data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  text.assign(data.begin(), data.end());
  return true;
}

const char kInspectUsage[] = "forms-inspect IN.pdf";

int run_inspect(const Args& args) {
  if (args.size() != 1) return usage_error(kInspectUsage);
  Bytes input;
  std::string error;
  if (!read_file(args[0], input, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto result = inspect_pdf_forms(std::move(input));
  if (!result.ok()) return print_failure(result.error());
  JsonValue out = JsonValue::object();
  out.append("ok", JsonValue(true));
  // The members are moved out of the result, after "ok", which is therefore the first key of the
  // line.
  for (JsonMember& m : result.value().members()) out.append(m.first, std::move(m.second));
  return print_json(out);
}

const char kApplyUsage[] = "forms-apply IN.pdf CHANGES_JSON -o OUT.pdf [--fonts DIR]";

int run_apply(const Args& args) {
  std::string in, changes_text, out_path, fonts_dir;
  size_t positional = 0;
  // Options may stand before, between or after the two positional arguments. A repeated option
  // replaces the earlier value, while a third positional argument is an error.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out_path = args[++i];
    } else if (args[i] == "--fonts" && i + 1 < args.size()) {
      fonts_dir = args[++i];
    } else if (positional == 0) {
      in = args[i];
      ++positional;
    } else if (positional == 1) {
      changes_text = args[i];
      ++positional;
    } else {
      return usage_error(kApplyUsage);
    }
  }
  if (positional != 2 || out_path.empty()) return usage_error(kApplyUsage);
  // For "@changes.json" substr makes a separate string for the path, so changes_text can be both
  // the source of the name and the target of the content.
  if (!changes_text.empty() && changes_text[0] == '@' && !read_text(changes_text.substr(1), changes_text)) return 2;
  auto changes = json_parse(changes_text);
  if (!changes.ok()) {
    std::fprintf(stderr, "CHANGES_JSON is not JSON: %s\n", changes.error().c_str());
    return 2;
  }
  Bytes input;
  std::string error;
  if (!read_file(in, input, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  AssetMap assets;
  if (!fonts_dir.empty()) {
    for (std::string_view f : kStandardFontFiles) {
      Bytes program;
      // A font file that cannot be read is skipped without a message, and the engine call gets the
      // assets that were found. The text left in error is not used after this.
      if (read_file(fonts_dir + "/" + std::string(f), program, error)) assets[standard_font_asset_name(f)] = program;
    }
  }
  auto result = apply_pdf_forms(std::move(input), changes.value(), assets);
  if (!result.ok()) return print_failure(result.error());
  const Bytes& bytes = result.value();
  FILE* f = std::fopen(out_path.c_str(), "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closes the file even after a short write. A failing close also counts as not written, so the
  // "ok" line below is printed only when the output was completely handed over.
  if (f) written = std::fclose(f) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "cannot write %s\n", out_path.c_str());
    return 1;
  }
  JsonValue out = JsonValue::object();
  out.append("ok", JsonValue(true));
  out.append("size", JsonValue(static_cast<uint64_t>(bytes.size())));
  return print_json(out);
}

const char kDetectUsage[] = "forms-detect ITEMS_JSON_FILE";

int run_detect(const Args& args) {
  if (args.size() != 1) return usage_error(kDetectUsage);
  std::string text;
  // read_text has already reported the reason.
  if (!read_text(args[0], text)) return 2;
  auto items = json_parse(text);
  if (!items.ok()) {
    std::fprintf(stderr, "%s is not JSON: %s\n", args[0].c_str(), items.error().c_str());
    return 2;
  }
  // As in the other two commands, a refusal by the engine becomes a JSON answer with exit 1,
  // unlike the unreadable or malformed input above, which exits with 2.
  auto result = detect_flat_form_fields(items.value());
  if (!result.ok()) return print_failure(result.error());
  return print_json(result.value());
}

const DevCommand kFormsInspect("forms-inspect", kInspectUsage, run_inspect);
const DevCommand kFormsApply("forms-apply", kApplyUsage, run_apply);
const DevCommand kFormsDetect("forms-detect", kDetectUsage, run_detect);

}  // namespace
}  // namespace tarvik::dev
