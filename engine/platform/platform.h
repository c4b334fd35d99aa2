// The only place where the native and the WebAssembly builds differ: DEFLATE, the
// system random source. Native: system zlib and getrandom(2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik::platform {

enum class InflateFormat { Zlib, Raw };

// Inflates one complete stream (zlib: header and Adler-32 checked; raw: RFC 1951).
// Bytes after the end of the compressed data are ignored. Fails on malformed or
// truncated data and when the output would exceed max_output bytes.
Result<Bytes> inflate(ByteView input, InflateFormat format, size_t max_output);
// inflate with `work` as the room the output grows in, kept from one call to the next
// (many streams in a row): the same answer, at its exact size.
Result<Bytes> inflate(ByteView input, InflateFormat format, size_t max_output, Bytes& work);

// What inflate gives the stream: its size or its failure, the output never kept whole.
Result<uint64_t> inflate_size(ByteView input, InflateFormat format, size_t max_output);

// The first max_output bytes of a stream, or all of it when it is shorter: the rest of
// the data is never inflated. Fails as inflate does on data that is malformed or
// truncated before that point.
Result<Bytes> inflate_head(ByteView input, InflateFormat format, size_t max_output);

// For rebuilding damaged files: the bytes a stream decodes to before it breaks off
// (truncated or corrupt data), at most max_output of them.
Bytes inflate_prefix(ByteView input, InflateFormat format, size_t max_output);

// zlib-wrapped DEFLATE at the given level: window bits 15, memory level 8, default
// strategy, the whole input compressed with one finish call. Both back ends of
// zlib_compress sit on this: at levels 1 and 6 its bytes must equal the page's DEFLATE
// library (the pako parity test checks it). Levels outside 0..9 mean the default.
Bytes deflate_zlib_stream(ByteView input, int level);

// deflate_zlib_stream of input that arrives in pieces, appended to `out` (which must
// outlive the writer and not change while it is open): the same bytes as one call on the
// whole input, without holding it. Natively each piece is compressed as it comes; the
// page engine keeps the pieces and compresses them at finish (its DEFLATE has one call).
class DeflateWriter {
 public:
  DeflateWriter(int level, Bytes& out);
  ~DeflateWriter();
  DeflateWriter(const DeflateWriter&) = delete;
  DeflateWriter& operator=(const DeflateWriter&) = delete;
  void add(ByteView input);
  // Ends the stream; nothing may be added after it.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Name and version of the DEFLATE library behind deflate_zlib_stream.
std::string deflate_library_version();

// Fills `out` from the system random source; false when the source fails.
bool random_bytes(uint8_t* out, size_t size);

// Milliseconds on a monotonic clock from an unspecified start (steady_clock natively,
// performance.now() in the page engine): for deadlines, never for dates.
double monotonic_ms();

}  // namespace tarvik::platform
