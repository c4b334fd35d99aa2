// tarvik-dev redact-admit IN MARKS.json [--allow-signature-removal] [-o OUT]: the exact
// path's opening and clean-up passes, then the redaction admission check with the marks
// (the regions array, {page, rect} in user space); prints the check's JSON line and, with
// -o, writes the admitted document; --rounds N times N calls (the best on stderr). Exit 1
// when it refuses.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "redaction/admission.h"

namespace tarvik::dev {
namespace {

constexpr const char* kUsage = "redact-admit IN MARKS.json [--allow-signature-removal] [-o OUT] [--rounds N]";

int run(const Args& args) {
  std::vector<std::string> files;
  std::string out_path;
  bool allow_signature_removal = false;
  long rounds = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out_path = args[++i];
    } else if (args[i] == "--allow-signature-removal") {
      allow_signature_removal = true;
    } else if (args[i] == "--rounds" && i + 1 < args.size()) {
      char* end = nullptr;
      rounds = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || rounds < 1 || rounds > 1000) return usage_error(kUsage);
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage_error(kUsage);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) return usage_error(kUsage);
  std::vector<uint8_t> pdf, marks;
  std::string error;
  if (!read_file(files[0], pdf, error) || !read_file(files[1], marks, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // --rounds N (for the benchmark): N calls, the best call's milliseconds on stderr.
  redaction::DevOutput result;
  double best = 0;
  for (long r = 0; r < std::max(rounds, 1L); ++r) {
    auto start = std::chrono::steady_clock::now();
    result = redaction::dev_redact_admit(ByteView(pdf), ByteView(marks), !out_path.empty(), allow_signature_removal);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (r == 0 || ms < best) best = ms;
  }
  if (rounds) std::fprintf(stderr, "{\"bestMs\":%.3f}\n", best);
  if (result.ok && !out_path.empty()) {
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

const DevCommand kRedactAdmit("redact-admit", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
