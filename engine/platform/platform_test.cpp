#include "platform/platform.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

using platform::InflateFormat;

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
  broken[zlib.size() / 2] ^= 0xFF;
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
    EXPECT_TRUE(std::equal(r.value().begin(), r.value().end(), data.begin())) << c.name;
  }
}

}  // namespace
}  // namespace tarvik
