// The page's mark save and markup read, natively, as the twins of the page build's:
//   tarvik-dev marks-save IN MARKS.json -o OUT --fonts DIR [--password PW] [--scale SCALE_JSON] [--now MS]
//       writes OUT, prints {"ok":true,"size":N}; or {"ok":false,"error"[,"code"]}, exit 1,
//       and writes nothing. MARKS.json holds the array of marks; SCALE_JSON is JSON text.
//   tarvik-dev marks-read IN [--password PW]
//       {"ok":true,"marks":[…]} or the failure.
// Exit 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "page_marks/mark_document.h"
#include "page_marks/page_marks.h"

namespace tarvik::dev {
namespace {

// Runs the page-mark functions on files and reports the outcome as one JSON line. Saving parses
// its arguments, loads the marks, the optional scale, the input and the fonts, calls
// add_pdf_underlines, and only then opens the output file. Reading passes the input and password
// to read_pdf_page_markup and wraps what it returns. Operation failures go through failed, which
// prints the answer and gives exit 1; bad arguments and unparsable JSON arguments go to standard
// error with exit 2.
int print(const JsonValue& value, int status) {
  std::string line = value.serialize() + "\n";
  write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return status;
}

// The code member appears only when the caller has one, so file errors from this tool carry a
// message alone.
int failed(const std::string& message, const std::optional<std::string>& code = std::nullopt) {
  JsonValue answer = JsonValue::object();
  answer.append("ok", JsonValue(false));
  answer.append("error", JsonValue(message));
  if (code) answer.append("code", JsonValue(*code));
  return print(answer, 1);
}

// Accepts text only when the number runs to its end: "1700x" stops at the x and is refused. The
// output is overwritten even when the answer is false, so callers must not use it then.
bool parse_ms(const std::string& text, int64_t& out) {
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0';
}

const char kSaveUsage[] = "marks-save IN MARKS.json -o OUT --fonts DIR [--password PW] [--scale SCALE_JSON] [--now MS]";

int run_save(const Args& args) {
  std::string in, marks_path, out_path, fonts_dir, password, scale_text;
  int64_t now_ms = 0;
  size_t positional = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "-o" && has_value) {
      out_path = args[++i];
    } else if (args[i] == "--fonts" && has_value) {
      fonts_dir = args[++i];
    } else if (args[i] == "--password" && has_value) {
      password = args[++i];
    } else if (args[i] == "--scale" && has_value) {
      scale_text = args[++i];
    } else if (args[i] == "--now" && has_value) {
      if (!parse_ms(args[++i], now_ms)) return usage_error(kSaveUsage);
    } else if (positional == 0 && args[i].rfind("--", 0) != 0) {
      in = args[i];
      ++positional;
    } else if (positional == 1 && args[i].rfind("--", 0) != 0) {
      // The first plain argument is IN and the second MARKS.json; options may stand between them.
      // A third matches no branch and is a usage error.
      marks_path = args[i];
      ++positional;
    } else {
      return usage_error(kSaveUsage);
    }
  }
  if (positional != 2 || out_path.empty()) return usage_error(kSaveUsage);
  Bytes marks_bytes;
  std::string error;
  if (!read_file(marks_path, marks_bytes, error)) {
    // An unreadable marks file counts as a bad argument, hence exit 2 and no JSON answer. An
    // unreadable IN, further down, is reported as a failed save.
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  JsonParseOptions options;
  options.pack_bytes = false;
  auto marks =
      json_parse(std::string_view(reinterpret_cast<const char*>(marks_bytes.data()), marks_bytes.size()), options);
  if (!marks.ok()) {
    std::fprintf(stderr, "MARKS.json is not JSON: %s\n", marks.error().c_str());
    return 2;
  }
  // Without --scale this default value is what the save receives.
  JsonValue scale;
  if (!scale_text.empty()) {
    auto parsed = json_parse(scale_text, options);
    if (!parsed.ok()) {
      std::fprintf(stderr, "SCALE_JSON is not JSON: %s\n", parsed.error().c_str());
      return 2;
    }
    scale = std::move(parsed).value();
  }
  Bytes input;
  if (!read_file(in, input, error)) return failed(error);
  AssetMap assets;
  // Fonts are optional here: with no directory the map stays empty, and a file that cannot be read
  // is left out without stopping the save.
  if (!fonts_dir.empty())
    for (std::string_view f : kStandardFontFiles) {
      Bytes program;
      if (read_file(fonts_dir + "/" + std::string(f), program, error)) assets[standard_font_asset_name(f)] = program;
    }
  // The input is moved in, so it must not be used after this call.
  auto result = add_pdf_underlines(std::move(input), marks.value(), password, scale, assets, now_ms);
  if (!result.ok()) return failed(result.error().message, mark_error_code(result.error()));
  // Refers into result, which has to stay alive until the bytes are written and counted.
  const Bytes& bytes = result.value();
  FILE* f = std::fopen(out_path.c_str(), "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes before the test of written so the handle is released after a short write as
  // well; a failed close also counts as a failed write.
  if (f) written = std::fclose(f) == 0 && written;
  if (!written) {
    // Removes a partly written file, so that a failed save does not leave a truncated document
    // behind.
    std::remove(out_path.c_str());
    return failed("cannot write " + out_path);
  }
  JsonValue answer = JsonValue::object();
  answer.append("ok", JsonValue(true));
  answer.append("size", JsonValue(static_cast<uint64_t>(bytes.size())));
  return print(answer, 0);
}

const char kReadUsage[] = "marks-read IN [--password PW]";

int run_read(const Args& args) {
  std::string in, password;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--password" && i + 1 < args.size()) {
      // An encrypted input may need this; without the option an empty password is passed.
      password = args[++i];
    } else if (in.empty() && args[i].rfind("--", 0) != 0) {
      in = args[i];
    } else {
      return usage_error(kReadUsage);
    }
  }
  // Also catches an empty string given as IN, since emptiness is what marks the path as not yet
  // seen.
  if (in.empty()) return usage_error(kReadUsage);
  Bytes input;
  std::string error;
  if (!read_file(in, input, error)) return failed(error);
  auto read = read_pdf_page_markup(std::move(input), password);
  if (!read.ok()) return failed(read.error().message, mark_error_code(read.error()));
  JsonValue answer = JsonValue::object();
  answer.append("ok", JsonValue(true));
  // Moves the marks out of the result, which is not used again.
  answer.append("marks", std::move(read).value());
  return print(answer, 0);
}

const DevCommand save_command("marks-save", kSaveUsage, run_save);
const DevCommand read_command("marks-read", kReadUsage, run_read);

}  // namespace
}  // namespace tarvik::dev
