#include "filters/encode.h"

#include "platform/platform.h"

namespace tarvik {

// Both back ends sit behind the platform seam: natively the system zlib, whose output
// at these settings equals the page's library byte for byte (the pako parity test guards
// this); in the page build, that library itself.
Bytes deflate_zlib(ByteView input, int level) { return platform::deflate_zlib_stream(input, level == 1 ? 1 : 6); }

Bytes zlib_compress(ByteView input, DeflateChoice choice) {
  if (choice == DeflateChoice::Platform) return platform::deflate_zlib_stream(input, 6);
  return deflate_zlib(input, input.size() > kParityLevel6Limit ? 1 : 6);
}

}  // namespace tarvik
