// tarvik-dev leak-test TEXT|--numbers N,... --removed RUN,... [--mode text|name|long|byte]:
// the redaction's leak tests on one value against a record of the given runs. Prints
// {"hit":BOOL,"mode":M}.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "lib/json.h"
#include "redaction/leak_driver.h"

namespace tarvik::dev {
namespace {

// Connects two commands to the redaction code's developer entry points. One packs its arguments
// into a JSON request for dev_leak_test; the other reads a font file and hands its bytes to
// dev_font_rebuild with a list of codes. Both cut their comma lists with split, print the json
// text of the result as one line, and take the exit status from its ok flag.
const char* kLeakUsage = "leak-test TEXT|--numbers N,... --removed RUN,... [--mode text|name|long|byte]";

// Empty pieces are kept, so "a,,b" gives "a", "" and "b", and an empty string gives one empty
// piece. The callers decide what an empty piece means.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t comma = s.find(',', pos);
    out.push_back(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) return out;
    pos = comma + 1;
  }
}

int leak_test(const Args& args) {
  JsonValue request = JsonValue::object();
  JsonValue removed = JsonValue::array();
  bool have_value = false, have_removed = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has = i + 1 < args.size();
    // The value comes either from here or from TEXT, never both: once one is set, a second
    // --numbers falls through to the usage error.
    if (a == "--numbers" && has && !have_value) {
      JsonValue numbers = JsonValue::array();
      for (const std::string& n : split(args[++i])) {
        char* end = nullptr;
        double v = std::strtod(n.c_str(), &end);
        // The whole piece must be a number: "12x" stops at the x and is refused, as is the empty
        // piece left by a stray comma.
        if (n.empty() || !end || *end) return usage_error(kLeakUsage);
        numbers.push_back(v);
      }
      request.append("numbers", std::move(numbers));
      have_value = true;
    } else if (a == "--removed" && has) {
      // Repeating --removed adds to the same list, and an empty piece is passed on as an empty
      // run.
      for (const std::string& r : split(args[++i])) removed.push_back(r);
      have_removed = true;
    } else if (a == "--mode" && has) {
      // The mode is not checked here; the text goes into the request as given.
      request.append("mode", args[++i]);
    } else if (!have_value && (a.empty() || a[0] != '-' || a.size() == 1)) {
      // TEXT may be empty or a lone "-", but a longer argument with a leading dash is taken for a
      // mistyped option.
      request.append("text", a);
      have_value = true;
    } else {
      return usage_error(kLeakUsage);
    }
  }
  if (!have_value || !have_removed) return usage_error(kLeakUsage);
  request.append("removed", std::move(removed));
  std::string json = request.serialize();
  auto result = redaction::dev_leak_test(ByteView(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  std::string line = result.json + "\n";
  (void)write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return result.ok ? 0 : 1;
}

const char* kRebuildUsage = "font-rebuild truetype|type1|cff|otf FONTFILE --codes N,M,... [--cids] [-o OUT]";

// tarvik-dev font-rebuild KIND FONTFILE --codes N,M,... [--cids] [-o OUT]: one program
// rebuilt with the glyphs of those codes (the Unicode map) or CIDs; prints the JSON line.
int font_rebuild(const Args& args) {
  std::vector<std::string> files;
  std::string out_path;
  std::vector<uint32_t> codes;
  bool cids = false, have_codes = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has = i + 1 < args.size();
    if (a == "--codes" && has) {
      for (const std::string& n : split(args[++i])) {
        // Unlike the leak test's numbers, empty pieces are skipped, so "65,,66" gives two codes
        // and an empty list gives none while still counting as given.
        if (n.empty()) continue;
        char* end = nullptr;
        unsigned long v = std::strtoul(n.c_str(), &end, 10);
        // 0x10FFFF is the last Unicode code point, and CIDs get the same bound. Overflow is caught
        // too: "-1" wraps to the largest unsigned long and fails this test.
        if (!end || *end || v > 0x10FFFF) return usage_error(kRebuildUsage);
        codes.push_back(uint32_t(v));
      }
      have_codes = true;
    } else if (a == "--cids") {
      cids = true;
    } else if (a == "-o" && has) {
      out_path = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage_error(kRebuildUsage);
    } else {
      files.push_back(a);
    }
  }
  // The two plain arguments are read by position: files[0] is the kind, files[1] the font path.
  if (files.size() != 2 || !have_codes) return usage_error(kRebuildUsage);
  std::vector<uint8_t> program;
  std::string error;
  if (!read_file(files[1], program, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto result = redaction::dev_font_rebuild(files[0], ByteView(program), codes, cids);
  if (result.ok && !out_path.empty()) {
    FILE* f = std::fopen(out_path.c_str(), "wb");
    bool written = f && std::fwrite(result.pdf.data(), 1, result.pdf.size(), f) == result.pdf.size();
    // The close comes first in the condition so that it runs even after a short write. Its result
    // counts because buffered bytes may only fail to reach the disk at this point.
    if (f) written = std::fclose(f) == 0 && written;
    if (!written) {
      std::fprintf(stderr, "cannot write %s\n", out_path.c_str());
      return 1;
    }
  }
  std::string line = result.json + "\n";
  (void)write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return result.ok ? 0 : 1;
}

const DevCommand kLeakTest("leak-test", kLeakUsage, leak_test);
const DevCommand kFontRebuild("font-rebuild", kRebuildUsage, font_rebuild);

}  // namespace
}  // namespace tarvik::dev
