// tarvik-dev digest md5|sha256|sha384|sha512 FILE: the digest in lower-case hex
// ("-" reads standard input).
#include <cstdio>
#include <string>

#include "command.h"
#include "crypto/md5.h"
#include "crypto/sha2.h"
#include "hex.h"

namespace tarvik::dev {
namespace {

// Checks the algorithm name before the input is opened, then reads the whole input into memory,
// hashes it in one call and writes the hex digest and a newline in one go.
const char* kUsage = "digest md5|sha256|sha384|sha512 FILE";

int run(const Args& args) {
  if (args.size() != 2) return usage_error(kUsage);
  const std::string& algo = args[0];
  if (algo != "md5" && algo != "sha256" && algo != "sha384" && algo != "sha512") return usage_error(kUsage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[1], data, error)) {
    // read_file can fail and leave the message empty; the fallback text then keeps the error line
    // from being blank.
    std::fprintf(stderr, "%s\n", error.empty() ? "cannot read standard input" : error.c_str());
    return 1;
  }
  std::string hex;
  if (algo == "md5") {
    auto d = md5(data);
    hex = to_hex(d.data(), d.size());
  } else if (algo == "sha256") {
    auto d = sha256(data);
    hex = to_hex(d.data(), d.size());
  } else {
    // Only sha384 and sha512 get this far, because the check at the top refused every other name.
    Bytes d = algo == "sha384" ? sha384(data) : sha512(data);
    hex = to_hex(d.data(), d.size());
  }
  hex.push_back('\n');
  return write_stdout(reinterpret_cast<const uint8_t*>(hex.data()), hex.size()) ? 0 : 1;
}

const DevCommand kDigest("digest", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
