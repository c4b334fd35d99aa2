/*
 * Holds small independent helpers that the engine's tests share: locating and reading fixtures,
 * making compressed input, and turning JSON and errors into easily compared values.
 */
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/zlib_stream.h"

namespace tarvik::testing {

std::string source_dir() { return TARVIK_SOURCE_DIR; }

std::string corpus_dir() {
  std::string dir = source_dir() + "/../shared/corpus";
  struct stat st;
  // A plain file of that name counts as absent too.
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return std::string();
}

Bytes read_file_bytes(const std::string& path) {
  // A file that cannot be opened gives empty bytes, not a test failure.
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes zlib_zeros(size_t zeros) {
  platform::DeflateStream stream(9);
  EXPECT_TRUE(stream.ok());
  z_stream& zs = *stream;
  // One block of 1 MiB is fed again and again: 2.5 MiB of zeros take three rounds, and zero bytes
  // take one round that only finishes the stream.
  Bytes chunk(1 << 20, 0), out;
  uint8_t buf[1 << 16];
  size_t left = zeros;
  int flush;
  do {
    size_t n = std::min(left, chunk.size());
    left -= n;
    zs.next_in = chunk.data();
    zs.avail_in = static_cast<uInt>(n);
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  return out;
}

JsonValue parse_json(std::string_view text) {
  Result<JsonValue> r = json_parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : JsonValue();
}

std::string describe_error(const EngineError& error) {
  return std::string(job_error_code_name(error.code)) + " " + error.message + " " + error.details.serialize() +
         (error.retryable ? " retryable" : "");
}

}  // namespace tarvik::testing
