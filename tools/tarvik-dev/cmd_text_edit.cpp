// tarvik-dev text-inspect IN PAGE [--password PW]: the text editor's inspection of a page
// as one JSON line. tarvik-dev text-replace IN PAGE ID EXPECTED NEW [--no-fit]
// [--password PW] [--fonts DIR] -o OUT: one replacement; prints the result without its
// bytes (byteLength instead) and writes OUT. A failure prints {"error":"..."}, exits 1
// and writes nothing. DIR holds the Liberation programs of the standard substitute.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "lib/json.h"
#include "text_edit/text_edit.h"

namespace tarvik::dev {
namespace {

const char kInspectUsage[] = "text-inspect IN PAGE [--password PW]";
const char kReplaceUsage[] = "text-replace IN PAGE ID EXPECTED NEW [--no-fit] [--password PW] [--fonts DIR] -o OUT";

// Reports on stdout, not stderr, so a caller reading the JSON line finds the failure there too.
// Returning 1 lets a command end with return failed(...).
int failed(const std::string& message) {
  JsonValue answer = JsonValue::object();
  answer.append("error", JsonValue(message));
  std::printf("%s\n", answer.serialize().c_str());
  return 1;
}

bool page_number(const std::string& text, uint64_t& page) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // strtoull stops at the first character it cannot use, so "12a" leaves end at the a and is
  // refused. An empty text would leave end on the terminator and pass as 0, hence its own test.
  // page is set only on success.
  if (text.empty() || *end) return false;
  page = v;
  return true;
}

int inspect(const Args& args) {
  std::string password;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    // A --password with no value after it falls through to rest, where the count or page test
    // below turns it into a usage error.
    if (args[i] == "--password" && i + 1 < args.size())
      password = args[++i];
    else
      rest.push_back(args[i]);
  }
  uint64_t page = 0;
  if (rest.size() != 2 || !page_number(rest[1], page)) return usage_error(kInspectUsage);
  Bytes input;
  std::string error;
  if (!read_file(rest[0], input, error)) return failed(error);
  auto inspected = inspect_pdf_text(ByteView(input), page, password);
  if (!inspected.ok()) return failed(inspected.error());
  std::printf("%s\n", text_inspection_json(*inspected).serialize().c_str());
  return 0;
}

int replace(const Args& args) {
  std::string password, fonts, out;
  bool fit = true;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--password" && i + 1 < args.size())
      password = args[++i];
    else if (args[i] == "--fonts" && i + 1 < args.size())
      fonts = args[++i];
    else if (args[i] == "-o" && i + 1 < args.size())
      out = args[++i];
    else if (args[i] == "--no-fit")
      fit = false;
    else
      rest.push_back(args[i]);
  }
  uint64_t page = 0;
  // Whatever is not matched as an option counts as positional, so a misspelt flag beside the five
  // expected values makes six and is refused before any file is read.
  if (rest.size() != 5 || out.empty() || !page_number(rest[1], page)) return usage_error(kReplaceUsage);
  Bytes input;
  std::string error;
  if (!read_file(rest[0], input, error)) return failed(error);
  AssetMap assets;
  if (!fonts.empty())
    for (std::string_view f : kStandardFontFiles) {
      Bytes program;
      // A font file that cannot be read is skipped, and the replacement runs without that asset.
      if (read_file(fonts + "/" + std::string(f), program, error)) assets[standard_font_asset_name(f)] = program;
    }
  TextReplaceOptions options;
  options.fit_to_original_width = fit;
  options.password = password;
  auto replaced = replace_pdf_text(ByteView(input), page, rest[2], rest[3], rest[4], options, &assets);
  if (!replaced.ok()) return failed(replaced.error());
  // OUT is opened only once the replacement has succeeded, so a refused edit leaves an existing
  // file there as it was.
  FILE* f = std::fopen(out.c_str(), "wb");
  const Bytes& written = replaced->bytes;
  bool saved = f && std::fwrite(written.data(), 1, written.size(), f) == written.size();
  // Buffered bytes can fail to reach the disk as late as the close, so its result counts too. The
  // file is closed even after a short write.
  if (f && std::fclose(f) != 0) saved = false;
  if (!saved) {
    std::remove(out.c_str());
    return failed("cannot write " + out);
  }
  std::printf("%s\n", text_replace_json(*replaced).serialize().c_str());
  return 0;
}

const DevCommand kTextInspect("text-inspect", kInspectUsage, inspect);
const DevCommand kTextReplace("text-replace", kReplaceUsage, replace);

}  // namespace
}  // namespace tarvik::dev
