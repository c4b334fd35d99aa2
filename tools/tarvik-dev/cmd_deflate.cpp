// tarvik-dev deflate 1|6 < in > out         deflate_zlib at that level
// tarvik-dev deflate --parity < in > out    zlib_compress with the parity compressor
// tarvik-dev deflate 1|6 --digests LIST     for each path in LIST (one per line):
//                                           "SHA256-OF-OUTPUT PATH", for bulk comparisons
// tarvik-dev deflate --version              the DEFLATE library behind both
#include <cstdio>
#include <string>

#include "command.h"
#include "crypto/sha2.h"
#include "filters/encode.h"
#include "hex.h"
#include "platform/platform.h"

namespace tarvik::dev {
namespace {

// Three of the modes produce their output in one buffer and write it once, while the digest mode
// loops over a list of files and prints a line for each. The version request and the parity switch
// are recognised first, so whatever remains must start with a level. Compressed data comes from
// standard input except in digest mode, which never reads it.
const char* kUsage = "deflate 1|6 [--digests LIST] | deflate --parity | deflate --version  (< in > out)";

int digests(int level, const std::string& list_path) {
  std::vector<uint8_t> list;
  std::string error;
  if (!read_file(list_path, list, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::string text(list.begin(), list.end()), line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline still counts. For "a\nb" the first pass takes "a" and sets pos
    // to 2; the second finds no newline, uses 3 as the end, takes "b" and sets pos to 4, which
    // ends the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string path = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (path.empty()) continue;
    std::vector<uint8_t> data;
    // One unreadable path ends the whole run, though digests of earlier paths may already be out.
    if (!read_file(path, data, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    Bytes out = deflate_zlib(data, level);
    auto d = sha256(out);
    line = to_hex(d.data(), d.size()) + " " + path + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run(const Args& args) {
  if (args.size() == 1 && args[0] == "--version") {
    std::string v = platform::deflate_library_version() + "\n";
    return write_stdout(reinterpret_cast<const uint8_t*>(v.data()), v.size()) ? 0 : 1;
  }
  bool parity = args.size() == 1 && args[0] == "--parity";
  int level = 0;
  if (!parity) {
    if (args.empty() || (args[0] != "1" && args[0] != "6")) return usage_error(kUsage);
    level = args[0][0] - '0';
    // This must come before the size test below, which would reject its three arguments.
    if (args.size() == 3 && args[1] == "--digests") return digests(level, args[2]);
    if (args.size() != 1) return usage_error(kUsage);
  }
  std::vector<uint8_t> data;
  if (!read_stdin(data)) {
    std::fprintf(stderr, "cannot read standard input\n");
    return 1;
  }
  Bytes out;
  if (parity) {
    out = zlib_compress(data, DeflateChoice::Parity);
  } else {
    out = deflate_zlib(data, level);
  }
  return write_stdout(out.data(), out.size()) ? 0 : 1;
}

const DevCommand kDeflate("deflate", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
