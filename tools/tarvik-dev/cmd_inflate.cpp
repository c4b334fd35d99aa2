// tarvik-dev inflate [--raw] [--prefix] [--max N] < in > out
//
// platform::inflate of standard input (zlib unless --raw) with the output cap N
// (default 104857600); on failure the inflater's message on standard error, exit 1.
// --prefix: platform::inflate_prefix instead (what inflates before a break; never fails).
// The page build's twin is tests/wasm/wasm_tool.mjs inflate.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "platform/platform.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "inflate [--raw] [--prefix] [--max N]  (< in > out)";

int run(const Args& args) {
  bool raw = false, prefix = false;
  size_t max_output = 104857600;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--raw") {
      raw = true;
    } else if (args[i] == "--prefix") {
      prefix = true;
    } else if (args[i] == "--max" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      char* end = nullptr;
      unsigned long long n = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || v[0] == '-' || *end) return usage_error(kUsage);
      max_output = static_cast<size_t>(n);
    } else {
      return usage_error(kUsage);
    }
  }
  std::vector<uint8_t> data;
  if (!read_stdin(data)) {
    std::fprintf(stderr, "cannot read standard input\n");
    return 1;
  }
  auto format = raw ? platform::InflateFormat::Raw : platform::InflateFormat::Zlib;
  if (prefix) {
    Bytes out = platform::inflate_prefix(data, format, max_output);
    return write_stdout(out.data(), out.size()) ? 0 : 1;
  }
  auto out = platform::inflate(data, format, max_output);
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  return write_stdout(out->data(), out->size()) ? 0 : 1;
}

const DevCommand kInflate("inflate", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
