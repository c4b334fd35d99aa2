// tarvik-dev redact-clean IN -o OUT [--allow-signature-removal] [--final]: IN opened as the
// exact redaction path opens it, the document clean-up passes run, the file written with
// garbage collection, compression and the page engine's serialisation. Prints one JSON
// line; on a refusal writes nothing, exit 1.
#include <cstdio>
#include <string>

#include "command.h"
#include "redaction/cleanup.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "redact-clean IN -o OUT [--allow-signature-removal] [--final]";

int redact_clean(const Args& args) {
  std::vector<std::string> files;
  std::string out_path;
  redaction::DevCleanOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" && i + 1 < args.size()) {
      out_path = args[++i];
    } else if (a == "--allow-signature-removal") {
      options.allow_signature_removal = true;
    } else if (a == "--final") {
      options.final_metadata = true;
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
  redaction::DevOutput result = redaction::dev_redact_clean(ByteView(pdf), options);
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
