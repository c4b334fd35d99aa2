// Hostile images: sizes that claim far more than their data, decoded in a child process
// under a 1 GiB address-space limit (under AddressSanitizer, whose shadow memory rules such
// a limit out, the child tracks its peak heap instead). Each case must end, in bounded
// memory, with the result given; a watchdog ends a child that hangs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "images/images.h"
#include "testing/jpeg_builder.h"
#include "testing/testing.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_ASAN 1
#endif
#endif

#ifdef TARVIK_ASAN
extern "C" {
// Declared by hand because the hooks belong to the sanitizer runtime; installing returns 0 on
// failure, which run_limited turns into exit code 3.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_current_allocated_bytes(void);
}
#endif

namespace tarvik {
namespace {

constexpr uint64_t kMemoryLimit = uint64_t{3} << 29;  // 1.5 GiB: the decode budget and the process
constexpr unsigned kWatchdogSeconds = 300;  // a hang, not a slow machine

#ifdef TARVIK_ASAN
// Atomic because allocations on different threads may run the hook at the same time.
std::atomic<size_t> peak_heap{0};
// Runs inside the allocator, so it must not allocate. A failed exchange reloads seen, and the loop
// stops once the stored peak is at least now, so the peak can only rise.
void on_malloc(const volatile void*, size_t) {
  size_t now = __sanitizer_get_current_allocated_bytes();
  size_t seen = peak_heap.load(std::memory_order_relaxed);
  while (now > seen && !peak_heap.compare_exchange_weak(seen, now)) {
  }
}
// Empty because a free cannot raise the peak, while the installer takes a pair of hooks.
void on_free(const volatile void*) {}
#endif

// Runs one case in a forked child, so that its limits and a possible crash stay out of the test
// process. The body returns an empty string for success. The child exits with 0 for success, 1 for
// a reported problem and 3 when its limit could not be set up.
void run_limited(const char* what, const std::function<std::string()>& body) {
  // The child inherits a copy of unflushed stdio buffers; without this flush its own fflush would
  // print the parent's pending text a second time.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set in the child because a pending alarm is not inherited across fork. SIGALRM ends the
    // process by default, so the parent sees a death by signal.
    alarm(kWatchdogSeconds);
#ifdef TARVIK_ASAN
    if (!__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free)) _exit(3);
#else
    rlimit lim{kMemoryLimit, kMemoryLimit};
    // Caps virtual address space, so an allocation past the limit fails at once even if its pages
    // would never be touched.
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
#endif
    auto start = std::chrono::steady_clock::now();
    std::string problem = body();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#ifdef TARVIK_ASAN
    if (problem.empty() && peak_heap.load() > kMemoryLimit)
      problem = "peak heap " + std::to_string(peak_heap.load()) + " bytes";
#endif
    std::printf("%s: %.2f s\n", what, seconds);
    std::fflush(stdout);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", what, problem.c_str());
      _exit(1);
    }
    // _exit skips static destructors and exit handlers, so the child never acts as a second copy
    // of the test runner; stdout was flushed by hand for the same reason.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << what << ": the child died (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << what;
}

PDFObject nm(const char* n) { return PDFObject::name(n); }
PDFObject num(int64_t v) { return PDFObject::integer(v); }
Dict dict(std::vector<std::pair<const char*, PDFObject>> entries) {
  Dict d;
  for (auto& [k, v] : entries) dict_set(d, k, std::move(v));
  return d;
}

// Decodes object 1 of a document of the given objects with the jobs' default cap.
std::string expect_decode(std::vector<std::pair<uint32_t, PDFObject>> objects, const std::string& failure) {
  PDFDocument doc;
  for (auto& [n, o] : objects) insert_object(doc, n, std::move(o));
  auto r = decode_image(doc, *doc.get(1), 0, 25000000);
  std::string got = r.ok() ? "ok" : r.error();
  // An empty string means the outcome matched; otherwise the text says what came instead. Success
  // is compared as the word ok.
  return got == failure ? std::string() : "got: " + got;
}

PDFObject stream(std::vector<std::pair<const char*, PDFObject>> entries, Bytes data) {
  return PDFObject::stream(dict(std::move(entries)), StreamData(std::move(data)));
}

TEST(HostileImages, EndInBoundedMemory) {
  const std::string too_large = "This PDF has an image too large to draw safely.";
  run_limited("JPEG whose SOF claims 16376 x 16376 x 4 under a 10 x 10 image", [&] {
    testing::Jpeg j;
    // The frame would need 16376 x 16376 x 4 = 1,072,693,504 bytes. The dictionary's 10 x 10
    // passes the cap, so it is the frame's own size that must be refused.
    j.sof(0xC0, 16376, 16376, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}});
    j.eoi();
    return expect_decode({{1, stream({{"Width", num(10)}, {"Height", num(10)}, {"ColorSpace", nm("DeviceCMYK")}},
                                     Bytes(j.b.begin(), j.b.end()))}},
                         "Invalid typed array length");
  });
  run_limited("JPEG with an SOF of 255 components", [&] {
    testing::Jpeg j;
    j.marker(0xC0);
    // The segment length counts itself: 8 fixed bytes plus 3 for each component, 773 here.
    j.u16(8 + 3 * 255);
    j.u8(8);
    j.u16(16376);
    j.u16(16376);
    j.u8(255);
    for (int i = 0; i < 255; ++i) {
      j.u8(static_cast<uint32_t>(i));
      j.u8(0x11);
      j.u8(0);
    }
    return expect_decode({{1, stream({{"Width", num(10)}, {"Height", num(10)}}, Bytes(j.b.begin(), j.b.end()))}},
                         "Unsupported color mode");
  });
  run_limited("CCITT Width 1, Height 25,000,000, Columns 1,048,576", [&] {
    // One column by 25,000,000 rows meets the cap exactly, and the packed rows take one byte each,
    // so this case has to succeed.
    return expect_decode(
        {{1, stream({{"Width", num(1)},
                     {"Height", num(25000000)},
                     {"Filter", nm("CCITTFaxDecode")},
                     {"DecodeParms", PDFObject::dictionary(dict({{"K", num(-1)}, {"Columns", num(1048576)}}))}},
                    Bytes(4096, 0x80))}},
        "ok");
  });
  run_limited("mask chain whose third level declares 50,000 x 50,000", [&] {
    return expect_decode(
        {{1, stream({{"Width", num(10)}, {"Height", num(10)}, {"SMask", PDFObject::reference(2)}}, Bytes(300, 1))},
         {2, stream({{"Width", num(10)}, {"Height", num(10)}, {"Mask", PDFObject::reference(3)}}, Bytes(100, 1))},
         {3, stream({{"Width", num(50000)}, {"Height", num(50000)}}, Bytes(10, 1))}},
        too_large);
  });
  run_limited("Width and Height 2^40, unfiltered", [&] {
    // The true product is 2^80, which would wrap to 0 in 64 bits and slip under the cap if the
    // multiplication did not saturate.
    return expect_decode(
        {{1, stream({{"Width", num(int64_t{1} << 40)}, {"Height", num(int64_t{1} << 40)}}, Bytes(10, 1))}}, too_large);
  });
  run_limited("JBIG2 segment with the long referred-to form", [&] {
    Bytes seg = {0, 0, 0, 0, 38, 0xFF, 0xFF, 0xFF, 0xFF};
    seg.resize(4096, 0);
    // 5000 x 5000 is exactly 25,000,000, so the size is accepted and the refusal has to come from
    // the segment data.
    return expect_decode(
        {{1, stream({{"Width", num(5000)}, {"Height", num(5000)}, {"Filter", nm("JBIG2Decode")}}, seg)}},
        "PDF_UNSUPPORTED:This image format cannot be redacted safely.");
  });
  run_limited("Flate bomb as image data", [&] {
    // The stream inflates to 268,435,456 zeros, far more than the image's size calls for, and the
    // failure must come from the inflating step.
    return expect_decode({{1, stream({{"Width", num(5000)}, {"Height", num(5000)}, {"Filter", nm("FlateDecode")}},
                                     testing::zlib_zeros(size_t{1} << 28))}},
                         "Failed to decompress Flate stream");
  });
}

}  // namespace
}  // namespace tarvik
