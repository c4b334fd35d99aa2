// tarvik-dev aes-encrypt|aes-decrypt KEYHEX IVHEX [--nopad] < in > out: AES-CBC over
// standard input, with PKCS#7 padding unless --nopad. The key length picks the schedule.
#include <cstdio>
#include <string>

#include "command.h"
#include "crypto/aes.h"
#include "hex.h"

namespace tarvik::dev {
namespace {

// Both commands share this function, and the flag passed by their lambdas picks the direction.
// Arguments, key and IV are checked before standard input is read whole, so a malformed call never
// waits for input. Bad hex or a short key gives 2, a failed read or write 1.
int run(const Args& args, bool encrypt, const char* usage) {
  if (args.size() != 2 && args.size() != 3) return usage_error(usage);
  bool pad = true;
  if (args.size() == 3) {
    if (args[2] != "--nopad") return usage_error(usage);
    pad = false;
  }
  std::vector<uint8_t> key, iv;
  if (!parse_hex(args[0], key) || !parse_hex(args[1], iv) || iv.size() != 16) {
    std::fprintf(stderr, "KEYHEX must be hex, IVHEX 32 hex digits\n");
    return 2;
  }
  // A KEYHEX of 6 digits parses to 3 bytes and stops here.
  if (key.size() < 4) {
    std::fprintf(stderr, "the key needs at least 4 bytes\n");
    return 2;
  }
  std::vector<uint8_t> data;
  if (!read_stdin(data)) {
    std::fprintf(stderr, "cannot read standard input\n");
    return 1;
  }
  Bytes out = encrypt ? aes_cbc_encrypt(key, iv, data, pad) : aes_cbc_decrypt(key, iv, data, pad);
  return write_stdout(out.data(), out.size()) ? 0 : 1;
}

const char* kEncryptUsage = "aes-encrypt KEYHEX IVHEX [--nopad] < in > out";
const char* kDecryptUsage = "aes-decrypt KEYHEX IVHEX [--nopad] < in > out";

// The lambda captures nothing: it only binds the direction and usage text that a plain argument
// list lacks.
const DevCommand kEncrypt("aes-encrypt", kEncryptUsage, [](const Args& a) { return run(a, true, kEncryptUsage); });
const DevCommand kDecrypt("aes-decrypt", kDecryptUsage, [](const Args& a) { return run(a, false, kDecryptUsage); });

}  // namespace
}  // namespace tarvik::dev
