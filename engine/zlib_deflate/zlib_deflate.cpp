#include "zlib_deflate/zlib_deflate.h"

#include "platform/platform.h"

namespace tarvik {
namespace {

thread_local bool t_parity_deflate = false;

}  // namespace

bool parity_deflate() { return t_parity_deflate; }
void set_parity_deflate(bool on) { t_parity_deflate = on; }

// Both back ends sit behind the platform seam: natively the system zlib, whose output
// at these settings equals the page's library byte for byte (the parity test guards
// this); in the page build, that library itself.
Bytes deflate_zlib(ByteView input, int level) { return platform::deflate_zlib_stream(input, level == 1 ? 1 : 6); }

Bytes zlib_compress(ByteView input) {
  if (!t_parity_deflate) return platform::deflate_zlib_stream(input, 6);
  return deflate_zlib(input, input.size() > kParityLevel6Limit ? 1 : 6);
}

}  // namespace tarvik
