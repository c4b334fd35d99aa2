// tarvik-dev redact-clean IN -o OUT [--allow-signature-removal] [--final]
// [--rasterised N,M,... --removed-text TEXT]: IN opened as the exact redaction path opens
// it, the document clean-up passes run, the file written with garbage collection,
// compression and the page engine's serialisation. Prints one JSON line; on a refusal
// writes nothing, exit 1. With --rasterised the listed pages are left as the rasterise path
// leaves them and its clean-up runs, --removed-text standing for the text under the marks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "redaction/cleanup.h"

namespace tarvik::dev {
namespace {

const char* kUsage =
    "redact-clean IN -o OUT [--allow-signature-removal] [--final] [--rasterised N,M,... --removed-text TEXT] "
    "[--rounds N]";

bool parse_pages(const std::string& text, std::vector<uint32_t>& pages) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    pages.push_back(uint32_t(std::stoul(part)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return !pages.empty();
}

int redact_clean(const Args& args) {
  std::vector<std::string> files;
  std::string out_path;
  redaction::DevCleanOptions options;
  long rounds = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" && i + 1 < args.size()) {
      out_path = args[++i];
    } else if (a == "--allow-signature-removal") {
      options.allow_signature_removal = true;
    } else if (a == "--final") {
      options.final_metadata = true;
    } else if (a == "--rasterised" && i + 1 < args.size()) {
      if (!parse_pages(args[++i], options.rasterised)) return usage_error(kUsage);
    } else if (a == "--removed-text" && i + 1 < args.size()) {
      options.removed_text = args[++i];
    } else if (a == "--rounds" && i + 1 < args.size()) {
      char* end = nullptr;
      rounds = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || rounds < 1 || rounds > 1000) return usage_error(kUsage);
    } else if (!a.empty() && a[0] == '-') {
      return usage_error(kUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 1 || out_path.empty()) return usage_error(kUsage);
  std::vector<uint8_t> pdf;
  std::string error;
  if (!read_file(files[0], pdf, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // --rounds N (for the benchmark): N calls, the best call's milliseconds on stderr.
  redaction::DevOutput result;
  double best = 0;
  for (long r = 0; r < std::max(rounds, 1L); ++r) {
    auto start = std::chrono::steady_clock::now();
    result = redaction::dev_redact_clean(ByteView(pdf), options);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (r == 0 || ms < best) best = ms;
  }
  if (rounds) std::fprintf(stderr, "{\"bestMs\":%.3f}\n", best);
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

const DevCommand kRedactClean("redact-clean", kUsage, redact_clean);

}  // namespace
}  // namespace tarvik::dev
