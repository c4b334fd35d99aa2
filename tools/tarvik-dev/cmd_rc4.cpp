// tarvik-dev rc4 KEYHEX < in > out: standard input XOR the RC4 key stream.
#include <cstdio>

#include "command.h"
#include "crypto/rc4.h"
#include "hex.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "rc4 KEYHEX < in > out";

int run(const Args& args) {
  std::vector<uint8_t> key;
  if (args.size() != 1 || !parse_hex(args[0], key)) return usage_error(kUsage);
  std::vector<uint8_t> data;
  if (!read_stdin(data)) {
    std::fprintf(stderr, "cannot read standard input\n");
    return 1;
  }
  Bytes out = rc4(key, data);
  return write_stdout(out.data(), out.size()) ? 0 : 1;
}

const DevCommand kRc4("rc4", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
