// The JBIG2 (MMR) decoder on arbitrary segments: the page size from the first four bytes
// (at most 2,048 x 2,048), then the length of an optional globals part (two bytes), the
// globals and the image data.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ccitt/ccitt.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  uint64_t w = 1 + ((uint64_t{data[0]} << 8) | data[1]) % 2048;
  uint64_t h = 1 + ((uint64_t{data[2]} << 8) | data[3]) % 2048;
  size_t glen = (size_t{data[4]} << 8) | data[5];
  ByteView rest(data + 6, size - 6);
  std::optional<ByteView> globals;
  if (glen) {
    glen = glen < rest.size() ? glen : rest.size();
    globals = rest.first(glen);
    rest = rest.subspan(glen);
  }
  MemoryBudget budget(64 << 20);
  (void)decode_jbig2_mmr(rest, globals, w, h, &budget);
  return 0;
}
