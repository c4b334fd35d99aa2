// Decompression bombs: every decode step stops at its output cap and fails, within a
// bounded amount of memory. Each case runs in a child process under a 1 GiB address-space
// limit (under AddressSanitizer, whose shadow memory rules such a limit out, the child
// tracks its peak heap instead), so a decoder that tried to allocate its way through a
// bomb fails the test the same way on every machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "filters/filters.h"
#include "testing/testing.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_ASAN 1
#endif
#endif

#ifdef TARVIK_ASAN
// From the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_current_allocated_bytes(void);
}
#endif

namespace tarvik {
namespace {

constexpr size_t kCap = kMaxDecodedStepBytes;
constexpr uint64_t kMemoryLimit = uint64_t{1} << 30;

#ifdef TARVIK_ASAN
std::atomic<size_t> peak_heap{0};
void on_malloc(const volatile void*, size_t) {
  size_t now = __sanitizer_get_current_allocated_bytes();  // already counts this allocation
  size_t seen = peak_heap.load(std::memory_order_relaxed);
  while (now > seen && !peak_heap.compare_exchange_weak(seen, now)) {
  }
}
void on_free(const volatile void*) {}  // the runtime installs hooks only in pairs
#endif

// Runs `body` in a child under the memory limit. The body returns an empty string on
// success or what went wrong; the child's exit status carries the verdict.
void run_limited(const char* what, const std::function<std::string()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
#ifdef TARVIK_ASAN
    if (!__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free)) _exit(3);
#else
    rlimit lim{kMemoryLimit, kMemoryLimit};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
#endif
    std::string problem = body();
#ifdef TARVIK_ASAN
    if (problem.empty() && peak_heap.load() > kMemoryLimit)
      problem = "peak heap " + std::to_string(peak_heap.load()) + " bytes";
#endif
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", what, problem.c_str());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << what << ": the child died (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << what;
}

// LZW codes that grow the table to its 4,096 entries with ever longer runs of one byte,
// then repeat the longest entry; `total` bytes of output exactly.
Bytes lzw_bomb(size_t total) {
  Bytes out;
  uint32_t acc = 0;
  int held = 0;
  int width = 9;
  uint32_t size = 258;
  bool first = true;
  auto put = [&](uint32_t code) {
    acc = (acc << width) | code;
    held += width;
    while (held >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (held - 8)));
      held -= 8;
    }
    if (!first && size < 4096) ++size;
    if (!first && width < 12 && size >= (1u << width) - 1) ++width;
    first = false;
  };
  size_t produced = 0;
  put('Z');
  produced = 1;
  size_t run = 1;  // length of the newest entry
  while (size < 4096 && produced + run + 1 <= total) {
    put(size);  // the entry being defined: previous run plus one byte
    ++run;
    produced += run;
  }
  // The table is full: the last code names the longest run; literals make up the rest.
  const uint32_t longest = size - 1;
  while (produced + run <= total) {
    put(longest);
    produced += run;
  }
  while (produced < total) {
    put('Z');
    ++produced;
  }
  put(257);
  if (held > 0) out.push_back(static_cast<uint8_t>(acc << (8 - held)));
  return out;
}

// Run-length data of `total` bytes of output: repeats of 128, then one literal run.
Bytes run_length_bomb(size_t total) {
  Bytes out;
  for (size_t n = total / 128; n > 0; --n) {
    out.push_back(0x81);
    out.push_back(0x55);
  }
  if (total % 128) {
    out.push_back(static_cast<uint8_t>(total % 128 - 1));
    out.insert(out.end(), total % 128, 0x55);
  }
  out.push_back(0x80);
  return out;
}

std::string expect_size(const Result<Bytes>& r, size_t size) {
  if (!r.ok()) return "failed: " + r.error();
  if (r->size() != size) return "decoded " + std::to_string(r->size()) + " bytes, not " + std::to_string(size);
  return "";
}

std::string expect_failure(const Result<Bytes>& r, const std::string& message) {
  if (r.ok()) return "decoded " + std::to_string(r->size()) + " bytes instead of failing";
  if (r.error() != message) return "failed with \"" + r.error() + "\"";
  return "";
}

TEST(DecodeCap, EveryFilterStopsAtTheCap) {
  struct Case {
    const char* what;
    std::function<Bytes(size_t)> make;  // input that decodes to exactly n bytes
    std::function<Result<Bytes>(ByteView)> decode;
    const char* message;
  };
  const Case cases[] = {
      {"Flate", testing::zlib_zeros, [](ByteView b) { return flate_decode(b); }, "Failed to decompress Flate stream"},
      {"LZW", lzw_bomb, [](ByteView b) { return lzw_decode(b, 1); }, "Failed to decompress LZW stream"},
      {"RunLength", run_length_bomb, [](ByteView b) { return run_length_decode(b); },
       "Failed to decompress RunLength stream"},
      {"ASCII85", [](size_t n) { return Bytes(n / 4, 'z'); }, [](ByteView b) { return ascii85_decode(b); },
       "Failed to decode ASCII85 stream"},
  };
  for (const Case& c : cases) {
    run_limited(c.what, [&]() -> std::string {
      Bytes at_cap = c.make(kCap);
      if (std::string p = expect_size(c.decode(at_cap), kCap); !p.empty()) return "at the cap: " + p;
      at_cap = Bytes();
      Bytes over = c.make(kCap + 4);
      return expect_failure(c.decode(over), c.message);
    });
  }
}

TEST(DecodeCap, ChainedStepsEachHaveTheCap) {
  PDFDocument doc;
  auto chain = [](std::initializer_list<const char*> names) {
    Array a;
    for (const char* n : names) a.push_back(PDFObject::name(n));
    Dict d;
    dict_set(d, "Filter", PDFObject::array(std::move(a)));
    return d;
  };
  run_limited("Flate then RunLength", [&]() -> std::string {
    // Flate gives 1.6 MB, RunLength 100 MB from them: over the cap in all, but not per step.
    Bytes inner = run_length_bomb(kCap);
    Bytes packed(compressBound(static_cast<uLong>(inner.size())));
    uLongf len = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &len, inner.data(), static_cast<uLong>(inner.size()), 9);
    packed.resize(len);
    auto r = decode_stream(packed, chain({"FlateDecode", "RunLengthDecode"}), doc);
    if (std::string p = expect_size(r, kCap); !p.empty()) return p;
    // A RunLength step that would pass the cap fails the chain after a good Flate step.
    inner = run_length_bomb(kCap + 1);
    packed.assign(compressBound(static_cast<uLong>(inner.size())), 0);
    len = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &len, inner.data(), static_cast<uLong>(inner.size()), 9);
    packed.resize(len);
    return expect_failure(decode_stream(packed, chain({"Fl", "RL"}), doc), "Failed to decompress RunLength stream");
  });
  run_limited("a 100 MB zero-filled Flate bomb inside a chain", [&]() -> std::string {
    Bytes bomb = testing::zlib_zeros(kCap + 1);
    return expect_failure(decode_stream(bomb, chain({"FlateDecode", "DCTDecode"}), doc),
                          "Failed to decompress Flate stream");
  });
}

}  // namespace
}  // namespace tarvik
