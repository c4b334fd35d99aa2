// Throughput of the engine's digests and ciphers on 16 KiB buffers, the block size
// `openssl speed -bytes 16384` uses. Prints "NAME MB/s" lines (MB = 10^6 bytes).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/aes.h"
#include "crypto/md5.h"
#include "crypto/sha2.h"

using namespace tarvik;

namespace {

// Receives a byte of each result; a volatile write has to be carried out, so the compiler cannot
// discard the result as unused.
volatile uint8_t g_sink;

template <class F>
double measure(const char* name, double seconds, size_t chunk, F&& f) {
  using clock = std::chrono::steady_clock;
  f();  // warm up (AES tables, caches)
  size_t bytes = 0;
  auto start = clock::now();
  double elapsed = 0;
  // The clock is read once per 16 calls, so its cost spreads over 16 * 16384 = 262144 bytes. A
  // started batch is finished, and at least one runs.
  do {
    for (int i = 0; i < 16; ++i) f();
    bytes += 16 * chunk;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds);
  double mbs = bytes / elapsed / 1e6;
  std::printf("%s %.1f\n", name, mbs);
  return mbs;
}

}  // namespace

int main(int argc, char** argv) {
  // Time for each algorithm, not the total. Text that is not a number gives 0, which still
  // measures one batch.
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const size_t n = 16384;
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 131 + 7);
  Bytes key16(16, 0x2b), key32(32, 0x60), iv(16, 0);
  // Prepared outside the timing, so that the decrypt run measures decryption alone.
  Bytes cipher = aes_cbc_encrypt(key32, iv, data, false);

  measure("md5", seconds, n, [&] { g_sink = md5(data)[0]; });
  measure("sha256", seconds, n, [&] { g_sink = sha256(data)[0]; });
  measure("sha512", seconds, n, [&] { g_sink = sha512(data)[0]; });
  measure("aes-128-cbc-encrypt", seconds, n, [&] { g_sink = aes_cbc_encrypt(key16, iv, data, false)[0]; });
  measure("aes-256-cbc-encrypt", seconds, n, [&] { g_sink = aes_cbc_encrypt(key32, iv, data, false)[0]; });
  measure("aes-256-cbc-decrypt", seconds, n, [&] { g_sink = aes_cbc_decrypt(key32, iv, cipher, false)[0]; });
  return 0;
}
