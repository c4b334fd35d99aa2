/*
 * Checks the platform layer's inflate and deflate calls against each other on generated data. A
 * test builds a good zlib stream with deflate_zlib_stream, derives cut, corrupted or extended
 * copies from it, and runs them through a table of cases whose names are printed on a mismatch.
 * inflate_head is held against the source bytes and listed results, while the buffer-reusing
 * inflate and inflate_size are held against plain inflate, so their tables list no results. The
 * last test repeats whole calls under failing allocations and ends by asking whether memory
 * leaked.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>

#include "testing/failing_allocations.h"

namespace tarvik {
namespace {

using platform::InflateFormat;

// Repeatable bytes that do not merely cycle: i * 7 alone would repeat every 256 bytes, and the i /
// 251 term shifts the pattern by one every 251. Byte 1 is 7; byte 251 is 1757 + 1, which the cast
// cuts to 222.
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

TEST(InflateHead, StopsAtTheCapAndFailsOnlyOnDataBrokenBeforeIt) {
  const Bytes data = counting(100000);
  const Bytes zlib = platform::deflate_zlib_stream(data, 6);
  Bytes cut = zlib;
  cut.resize(zlib.size() / 2);  // breaks off about half way through the output
  Bytes broken = zlib;
  // Flips all bits of one byte in the middle, so a cap of 10 is reached long before the damage.
  broken[zlib.size() / 2] ^= 0xFF;
  // size counts only where ok is true; otherwise the loop moves on before reading it.
  struct Case {
    const char* name;
    Bytes input;
    InflateFormat format;
    size_t cap;
    bool ok;
    size_t size;
  } cases[] = {
      {"head of a longer stream", zlib, InflateFormat::Zlib, 1000, true, 1000},
      {"exactly the stream", zlib, InflateFormat::Zlib, 100000, true, 100000},
      {"a shorter stream", zlib, InflateFormat::Zlib, 1 << 20, true, 100000},
      {"broken off after the head", cut, InflateFormat::Zlib, 1000, true, 1000},
      {"broken off before the cap", cut, InflateFormat::Zlib, 100000, false, 0},
      {"corrupt after the head", broken, InflateFormat::Zlib, 10, true, 10},
      {"raw data", Bytes(zlib.begin() + 2, zlib.end()), InflateFormat::Raw, 500, true, 500},
      {"not zlib", Bytes{1, 2, 3, 4}, InflateFormat::Zlib, 10, false, 0},
  };
  for (const Case& c : cases) {
    auto r = platform::inflate_head(c.input, c.format, c.cap);
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(r.value().size(), c.size) << c.name;
    // The outputs expected here are leading parts of data, the raw case included, so one source
    // serves all the comparisons.
    EXPECT_TRUE(std::equal(r.value().begin(), r.value().end(), data.begin())) << c.name;
  }
}

// A kept buffer changes nothing but where the output grows: each answer (success, failure
// message, bytes) is the plain call's, with the buffer left larger or smaller by the one
// before, and the output comes back at its exact size.
TEST(InflateWithWork, SameAnswersWhateverTheBufferHolds) {
  const Bytes data = counting(100000);
  const Bytes zlib = platform::deflate_zlib_stream(data, 6);
  const Bytes small = platform::deflate_zlib_stream(counting(300), 6);
  Bytes cut = zlib;
  cut.resize(zlib.size() / 2);
  Bytes broken = zlib;
  broken[zlib.size() / 2] ^= 0xFF;
  // The small stream stays whole, Adler-32 included; the added bytes lie after its end.
  Bytes trailing = small;
  trailing.insert(trailing.end(), {'\n', 'x', 'y'});
  struct Case {
    const char* name;
    Bytes input;
    InflateFormat format;
    size_t cap;
  } cases[] = {
      {"a stream growing its buffer", zlib, InflateFormat::Zlib, 1 << 20},
      {"a short stream after it", small, InflateFormat::Zlib, 1 << 20},
      {"bytes after the end", trailing, InflateFormat::Zlib, 1 << 20},
      {"exactly at the cap", zlib, InflateFormat::Zlib, 100000},
      {"one byte over the cap", zlib, InflateFormat::Zlib, 99999},
      {"a cap below the first room", small, InflateFormat::Zlib, 10},
      {"no room at all", small, InflateFormat::Zlib, 0},
      {"broken off", cut, InflateFormat::Zlib, 1 << 20},
      {"corrupt", broken, InflateFormat::Zlib, 1 << 20},
      {"raw data", Bytes(zlib.begin() + 2, zlib.end()), InflateFormat::Raw, 1 << 20},
      {"zlib read as raw", small, InflateFormat::Raw, 1 << 20},
      {"not zlib", Bytes{1, 2, 3, 4}, InflateFormat::Zlib, 10},
      {"empty", Bytes(), InflateFormat::Zlib, 10},
  };
  for (int pass = 0; pass < 2; ++pass) {
    Bytes work(pass == 0 ? 0 : 300000, 0xAB);  // empty, then larger than any output
    for (const Case& c : cases) {
      auto plain = platform::inflate(c.input, c.format, c.cap);
      auto kept = platform::inflate(c.input, c.format, c.cap, work);
      ASSERT_EQ(kept.ok(), plain.ok()) << c.name << " pass " << pass;
      // A failure has no bytes to compare, so only its message is checked and neither value is
      // touched.
      if (!plain.ok()) {
        EXPECT_EQ(kept.error(), plain.error()) << c.name;
        continue;
      }
      EXPECT_EQ(*kept, *plain) << c.name;
      // Equal capacity and size show that no slack from the working buffer went out with the
      // result.
      EXPECT_EQ(kept->capacity(), kept->size()) << c.name;
    }
  }
}

TEST(InflateSize, AnswersAsInflateDoes) {
  const Bytes data = counting(2500000);  // over two of its windows
  const Bytes zlib = platform::deflate_zlib_stream(data, 6);
  // Drops the 2 header bytes and the 4 bytes of Adler-32, leaving bare DEFLATE data.
  const Bytes raw(zlib.begin() + 2, zlib.end() - 4);
  Bytes cut = zlib;
  cut.resize(zlib.size() / 2);
  Bytes broken = zlib;
  broken[zlib.size() / 2] ^= 0xFF;
  // Built piecewise: g++ 12 takes back() of a copy for a write past an empty vector.
  Bytes bad_adler(zlib.begin(), zlib.end() - 1);
  // One changed bit in the last checksum byte leaves the DEFLATE data intact, so only the checksum
  // can tell that this stream is bad.
  bad_adler.push_back(static_cast<uint8_t>(zlib.back() ^ 1));
  Bytes trailing = zlib;
  trailing.push_back('x');
  trailing.push_back('y');
  // Pairs with the "no room" case: the cap is 0 in both, but this stream has nothing to put out.
  const Bytes empty_stream = platform::deflate_zlib_stream(Bytes(), 6);
  struct Case {
    const char* name;
    Bytes input;
    InflateFormat format;
    size_t cap;
  } cases[] = {
      {"whole", zlib, InflateFormat::Zlib, 1 << 22},
      {"exactly the cap", zlib, InflateFormat::Zlib, 2500000},
      {"a byte over", zlib, InflateFormat::Zlib, 2499999},
      {"over a window", zlib, InflateFormat::Zlib, 1100000},
      {"no room", zlib, InflateFormat::Zlib, 0},
      {"empty stream, no room", empty_stream, InflateFormat::Zlib, 0},
      {"cut", cut, InflateFormat::Zlib, 1 << 22},
      {"cut, raw", cut, InflateFormat::Raw, 1 << 22},
      {"corrupt", broken, InflateFormat::Zlib, 1 << 22},
      {"wrong Adler-32", bad_adler, InflateFormat::Zlib, 1 << 22},
      {"bytes after", trailing, InflateFormat::Zlib, 1 << 22},
      {"raw", raw, InflateFormat::Raw, 1 << 22},
      {"zlib read raw", zlib, InflateFormat::Raw, 1 << 22},
      {"no bytes", Bytes(), InflateFormat::Zlib, 10},
      {"not zlib", Bytes{1, 2, 3, 4}, InflateFormat::Zlib, 10},
  };
  for (const Case& c : cases) {
    auto whole = platform::inflate(c.input, c.format, c.cap);
    auto size = platform::inflate_size(c.input, c.format, c.cap);
    // Ends the test on a disagreement, since the lines below read a value or an error according to
    // whole alone.
    ASSERT_EQ(size.ok(), whole.ok()) << c.name;
    if (whole.ok())
      EXPECT_EQ(*size, whole->size()) << c.name;
    else
      EXPECT_EQ(size.error(), whole.error()) << c.name;
  }
}

// Each allocation of an inflation or a deflation failing in turn, up to the first run that
// needs none to fail: every one unwinds as std::bad_alloc and leaves no zlib stream open.
TEST(PlatformOutOfMemory, EveryFailedAllocationEndsTheStream) {
  Bytes noise(200000);  // incompressible: the deflate output outgrows its first guess
  uint32_t x = 1;
  // Takes the top byte of a 32-bit generator that wraps on overflow; its low bits repeat after
  // short periods. The fixed seed gives the same noise in each run, beginning with 60.
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  const Bytes zlib = platform::deflate_zlib_stream(counting(100000), 6);  // inflates past twice its size
  const Bytes raw(zlib.begin() + 2, zlib.end() - 4);
  struct Case {
    const char* name;
    std::function<Bytes()> run;
  } cases[] = {
      {"deflate", [&] { return platform::deflate_zlib_stream(noise, 6); }},
      {"inflate", [&] { return *platform::inflate(zlib, platform::InflateFormat::Zlib, 1 << 20); }},
      {"inflate raw", [&] { return *platform::inflate(raw, platform::InflateFormat::Raw, 1 << 20); }},
      {"inflate head", [&] { return *platform::inflate_head(zlib, platform::InflateFormat::Zlib, 60000); }},
      {"inflate prefix", [&] { return platform::inflate_prefix(zlib, platform::InflateFormat::Zlib, 1 << 20); }},
      {"deflate in pieces",
       [&] {
         Bytes out;
         // Fed six pieces of 30000 bytes and a last one of 20000. The output is complete only
         // after finish().
         platform::DeflateWriter writer(6, out);
         for (size_t at = 0; at < noise.size(); at += 30000)
           writer.add(ByteView(noise.data() + at, std::min<size_t>(30000, noise.size() - at)));
         writer.finish();
         return out;
       }},
  };
  for (const Case& c : cases) {
    // Taken before an allocation is made to fail, as the reference for the run that gets through.
    const Bytes expected = c.run();
    int failed = 0;
    // No upper bound: the loop ends at the first run that completes, and n moves the failure
    // further along with each round.
    for (long n = 0;; ++n) {
      testing::fail_allocation_after(n);
      try {
        Bytes got = c.run();
        // Switched off before the comparison, because gtest may allocate when it reports.
        testing::stop_failing_allocations();
        EXPECT_EQ(got, expected) << c.name;
        break;
      } catch (const std::bad_alloc&) {
        testing::stop_failing_allocations();
        ++failed;
      }
    }
    EXPECT_GE(failed, 2) << c.name;  // the first buffer and at least one growth
  }
  // Asked once, after the runs of all cases, so it does not tell which case leaked.
  EXPECT_FALSE(testing::memory_leaked_now());
}

}  // namespace
}  // namespace tarvik
