// Compression of PDF stream data into zlib streams.
#pragma once

#include <cstddef>

#include "model/object.h"

namespace tarvik {

// Above this many bytes the parity rule compresses at level 1 instead of 6.
constexpr size_t kParityLevel6Limit = 262144;

// The zlib stream of input. Normally the platform compressor at level 6 (any valid
// stream will do); under parity_deflate, deflate_zlib at level 6, or level 1 for
// inputs longer than kParityLevel6Limit.
Bytes zlib_compress(ByteView input);

// The exact bytes the page's DEFLATE library produces at level 1 or 6 (window bits 15,
// memory level 8, default strategy, one finish call). Any other level is taken as 6.
Bytes deflate_zlib(ByteView input, int level);

// Per-thread switch, off by default: byte parity with the page's output for the writes
// that need it.
bool parity_deflate();
void set_parity_deflate(bool on);

// Sets parity_deflate for a scope and restores the previous value after it.
class ParityDeflateScope {
 public:
  explicit ParityDeflateScope(bool on = true) : previous_(parity_deflate()) { set_parity_deflate(on); }
  ~ParityDeflateScope() { set_parity_deflate(previous_); }
  ParityDeflateScope(const ParityDeflateScope&) = delete;
  ParityDeflateScope& operator=(const ParityDeflateScope&) = delete;

 private:
  bool previous_;
};

}  // namespace tarvik
