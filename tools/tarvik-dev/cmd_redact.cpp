// tarvik-dev apply-redactions IN MARKS.json -o OUT [--modes IMAGE,LINEART,TEXT] [--no-scrub]
// [--fonts DIR]: one Redact annotation per mark, the page's redaction applied to each
// marked page in order, the file written with garbage collection, compression and the
// page engine's serialisation. Prints one JSON line; on a refusal writes nothing, exit 1.
// --rounds N (for the benchmark) runs the call N times in this process and prints the best
// call's milliseconds on stderr as {"bestMs":X}; the output is the last run's.
// tarvik-dev offpage-text IN -o OUT: the off-page text clean-up on every page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "redaction/redaction.h"

namespace tarvik::dev {
namespace {

const char* kApplyUsage =
    "apply-redactions IN MARKS.json -o OUT [--modes IMAGE,LINEART,TEXT] [--no-scrub] [--fonts DIR] [--rounds N] "
    "[--leak-checks]";
const char* kOffPageUsage = "offpage-text IN -o OUT";

bool parse_modes(const std::string& text, redaction::DevRedactOptions& options) {
  int values[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t comma = text.find(',', pos);
    if ((i < 2) != (comma != std::string::npos)) return false;
    std::string part = text.substr(pos, i < 2 ? comma - pos : std::string::npos);
    if (part.size() != 1 || part[0] < '0' || part[0] > '2') return false;
    values[i] = part[0] - '0';
    pos = comma + 1;
  }
  if (values[2] > 1) return false;
  options.image_mode = values[0];
  options.line_art_mode = values[1];
  options.text_mode = values[2];
  return true;
}

int finish(const redaction::DevOutput& result, const std::string& out_path) {
  if (result.ok) {
    FILE* f = std::fopen(out_path.c_str(), "wb");
    bool written = f && std::fwrite(result.pdf.data(), 1, result.pdf.size(), f) == result.pdf.size();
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

int apply(const Args& args) {
  std::vector<std::string> files;
  std::string out_path;
  redaction::DevRedactOptions options;
  std::string fonts_dir;
  long rounds = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has = i + 1 < args.size();
    if (a == "-o" && has) {
      out_path = args[++i];
    } else if (a == "--modes" && has) {
      if (!parse_modes(args[++i], options)) return usage_error(kApplyUsage);
    } else if (a == "--no-scrub") {
      options.scrub = false;
    } else if (a == "--leak-checks") {
      options.leak_checks = true;
    } else if (a == "--fonts" && has) {
      fonts_dir = args[++i];
    } else if (a == "--rounds" && has) {
      char* end = nullptr;
      rounds = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || rounds < 1 || rounds > 1000) return usage_error(kApplyUsage);
    } else if (!a.empty() && a[0] == '-') {
      return usage_error(kApplyUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2 || out_path.empty()) return usage_error(kApplyUsage);
  std::vector<uint8_t> pdf, marks;
  std::string error;
  if (!read_file(files[0], pdf, error) || !read_file(files[1], marks, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // The Liberation files of DIR stand for the standard fonts, as for render and prove.
  StandardFonts fonts;
  if (!fonts_dir.empty()) {
    for (std::string_view name : kStandardFontFiles) {
      std::vector<uint8_t> bytes;
      std::string ignored;
      if (read_file(fonts_dir + "/" + std::string(name), bytes, ignored))
        fonts.put(standard_font_asset_name(name), Bytes(bytes.begin(), bytes.end()));
    }
  }
  options.fonts = &fonts;
  if (rounds == 0) return finish(redaction::dev_apply_redactions(ByteView(pdf), ByteView(marks), options), out_path);
  redaction::DevOutput result;
  double best = 0;
  for (long r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    result = redaction::dev_apply_redactions(ByteView(pdf), ByteView(marks), options);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (r == 0 || ms < best) best = ms;
  }
  std::fprintf(stderr, "{\"bestMs\":%.3f}\n", best);
  return finish(result, out_path);
}

int off_page(const Args& args) {
  std::vector<std::string> files;
  std::string out_path;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out_path = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage_error(kOffPageUsage);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 1 || out_path.empty()) return usage_error(kOffPageUsage);
  std::vector<uint8_t> pdf;
  std::string error;
  if (!read_file(files[0], pdf, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  return finish(redaction::dev_off_page_text(ByteView(pdf)), out_path);
}

const DevCommand kApply("apply-redactions", kApplyUsage, apply);
const DevCommand kOffPage("offpage-text", kOffPageUsage, off_page);

}  // namespace
}  // namespace tarvik::dev
