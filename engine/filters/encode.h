// The encode side of the stream filters: compression of PDF stream data into zlib streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/bytes.h"
#include "platform/platform.h"

namespace tarvik {

// Above this many bytes the parity rule compresses at level 1 instead of 6.
constexpr size_t kParityLevel6Limit = 262144;

// Which compressor zlib_compress uses.
enum class DeflateChoice : uint8_t {
  // The platform's compressor at level 6: any valid zlib stream will do.
  Platform,
  // deflate_zlib at level 6, or level 1 for inputs longer than kParityLevel6Limit: the
  // bytes the page's engine writes for the same stream.
  Parity,
};

// The zlib stream of input.
Bytes zlib_compress(ByteView input, DeflateChoice choice = DeflateChoice::Platform);

// The exact bytes the page's DEFLATE library produces at level 1 or 6 (window bits 15,
// memory level 8, default strategy, one finish call). Any other level is taken as 6.
Bytes deflate_zlib(ByteView input, int level);

// deflate_zlib of input given in pieces, appended to `out`: the same bytes as one call
// on the whole input.
class DeflateZlibWriter {
 public:
  DeflateZlibWriter(int level, Bytes& out) : stream_(level == 1 ? 1 : 6, out) {}
  void add(ByteView input) { stream_.add(input); }
  void finish() { stream_.finish(); }

 private:
  platform::DeflateWriter stream_;
};

}  // namespace tarvik
