/*
 * Checks the writer against independent references: files are split back into chunks, each CRC is
 * recomputed one bit at a time, and the image data is compared with a single compression of the
 * expected raw rows. The cases cover the one-call function, the table-driven CRC and the row
 * writer, with short, long and empty input and rows that cross batches.
 */
#include "images/png.h"

#include <gtest/gtest.h>

#include <string>

#include "filters/encode.h"
#include "platform/platform.h"

namespace tarvik {
namespace {

uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Chunk {
  std::string type;
  Bytes data;
  uint32_t crc = 0;
};

// The chunks after the signature, in order; fails the test on a broken layout.
std::vector<Chunk> chunks(const Bytes& png) {
  std::vector<Chunk> out;
  size_t at = 8;
  // Length, type and CRC take 12 bytes, the size of a chunk without data.
  while (at + 12 <= png.size()) {
    const uint32_t length = be32(png, at);
    EXPECT_LE(at + 12 + length, png.size());
    // A fatal assertion can't be used in a function that returns a value, so the check above only
    // records the failure and this break stops the reads below from running past the end.
    if (at + 12 + length > png.size()) break;
    Chunk c;
    c.type.assign(png.begin() + at + 4, png.begin() + at + 8);
    c.data.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
    c.crc = be32(png, at + 8 + length);
    out.push_back(std::move(c));
    at += 12 + length;
  }
  // Fewer than 12 stray bytes at the end stop the loop without an error; this catches them.
  EXPECT_EQ(at, png.size());
  return out;
}

// The CRC computed bit by bit, as the format defines it.
uint32_t bitwise_crc(const std::string& type, const Bytes& data) {
  uint32_t c = 0xFFFFFFFF;
  auto feed = [&](uint8_t byte) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  };
  for (char ch : type) feed(static_cast<uint8_t>(ch));
  for (uint8_t b : data) feed(b);
  return ~c;
}

Bytes inflated(const Bytes& z) {
  auto r = platform::inflate(z, platform::InflateFormat::Zlib, 1 << 24);
  EXPECT_TRUE(r.ok());
  // On failure the test is already marked failed, and the empty result lets the caller go on to
  // its own comparisons.
  return r.ok() ? std::move(r).value() : Bytes();
}

TEST(Png, OnePixelRgb) {
  const Bytes png = write_png(1, 1, 3, Bytes{255, 0, 0});
  const Bytes signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), signature);
  auto c = chunks(png);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].type, "IHDR");
  EXPECT_EQ(c[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  EXPECT_EQ(c[1].type, "IDAT");
  EXPECT_EQ(inflated(c[1].data), (Bytes{0, 255, 0, 0}));
  EXPECT_EQ(c[1].data, deflate_zlib(Bytes{0, 255, 0, 0}, 6));
  // Signature 8, IHDR 12 + 13 = 25, IEND 12, then the IDAT chunk around its data.
  EXPECT_EQ(png.size(), 8 + 25 + 12 + (12 + c[1].data.size()));
  // IEND is always the same 12 bytes.
  EXPECT_EQ(Bytes(png.end() - 12, png.end()), (Bytes{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
  for (const Chunk& k : c) EXPECT_EQ(k.crc, bitwise_crc(k.type, k.data)) << k.type;
}

TEST(Png, ColourTypeAndRows) {
  // Here pixels is the packed input and raw the bytes expected after inflating, with a filter byte
  // 0 before each row. In the short RGB case a row is 6 bytes, so four input bytes leave two zeros
  // in row 0 and the whole of row 1 zero.
  struct Case {
    const char* what;
    uint64_t w, h;
    unsigned channels;
    Bytes pixels;
    uint8_t colour_type;
    Bytes raw;
  };
  const Case cases[] = {
      {"RGBA sets colour type 6", 1, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 6, {0, 1, 2, 3, 4, 0, 5, 6, 7, 8}},
      {"RGB sets colour type 2", 2, 1, 3, {1, 2, 3, 4, 5, 6}, 2, {0, 1, 2, 3, 4, 5, 6}},
      {"short slice padded with zeros row by row",
       2,
       2,
       3,
       {1, 2, 3, 4},
       2,
       {0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"long slice cut at the last row", 1, 1, 3, {9, 8, 7, 6, 5}, 2, {0, 9, 8, 7}},
      {"short RGBA slice: transparent black", 2, 1, 4, {1, 2, 3, 4, 5}, 6, {0, 1, 2, 3, 4, 5, 0, 0, 0}},
      {"height 0 compresses empty data", 3, 0, 3, {1, 2, 3}, 2, {}},
  };
  for (const Case& k : cases) {
    const Bytes png = write_png(k.w, k.h, k.channels, k.pixels);
    auto c = chunks(png);
    ASSERT_EQ(c.size(), 3u) << k.what;
    EXPECT_EQ(be32(c[0].data, 0), k.w) << k.what;
    EXPECT_EQ(be32(c[0].data, 4), k.h) << k.what;
    EXPECT_EQ(c[0].data[8], 8) << k.what;
    EXPECT_EQ(c[0].data[9], k.colour_type) << k.what;
    EXPECT_EQ(inflated(c[1].data), k.raw) << k.what;
    // Equal compressed bytes, not just equal contents: feeding the compressor in parts must not
    // change its output.
    EXPECT_EQ(c[1].data, deflate_zlib(k.raw, 6)) << k.what;
    for (const Chunk& ch : c) EXPECT_EQ(ch.crc, bitwise_crc(ch.type, ch.data)) << k.what << " " << ch.type;
  }
}

TEST(Png, CrcTableMatchesBitwise) {
  Bytes data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
  EXPECT_EQ(png_crc32(data), bitwise_crc("", data));
  // Continued over two parts.
  const Bytes a(data.begin(), data.begin() + 333), b(data.begin() + 333, data.end());
  // Neither part is a multiple of eight (333 = 41 * 8 + 5, 667 = 83 * 8 + 3), so both go through
  // the byte-at-a-time tail.
  EXPECT_EQ(png_crc32(b, png_crc32(a)), png_crc32(data));
  EXPECT_EQ(png_crc32(as_bytes("IEND")), 0xAE426082u);
  // Every length and start around the eight-byte steps.
  for (size_t from = 0; from < 9; ++from)
    for (size_t n = 0; n < 40; ++n) {
      // Lengths 0 to 39 give zero to four full steps, each with tails of 0 to 7 bytes.
      const Bytes part(data.begin() + from, data.begin() + from + n);
      EXPECT_EQ(png_crc32(part), bitwise_crc("", part)) << from << " " << n;
    }
}

// Rows written one at a time across the writer's batches (some left to finish, which
// zeroes them) give the file of the whole image data compressed in one call.
TEST(Png, RowWriterMatchesTheWholeImageData) {
  struct Case {
    const char* what;
    uint64_t w, h;
    unsigned channels;
    uint64_t rows_filled;
  };
  // At 1000 RGBA pixels a row is 4001 bytes and a batch 65 rows, so 300 rows need five batches. At
  // 100000 RGB pixels a row is 300001 bytes, over the batch size, so each batch holds one row. At
  // width 0 a row is its filter byte alone.
  const Case cases[] = {
      {"RGBA rows over several batches", 1000, 300, 4, 300},
      {"RGB, the last rows left zero", 777, 500, 3, 321},
      {"one row longer than a batch", 100000, 3, 3, 3},
      {"no row asked for", 40, 40, 3, 0},
      {"width 0", 0, 5, 3, 5},
  };
  for (const Case& k : cases) {
    const size_t row = static_cast<size_t>(k.w) * k.channels;
    Bytes raw(static_cast<size_t>(k.h) * (row + 1), 0);
    PngWriter png(k.w, k.h, k.channels);
    for (uint64_t y = 0; y < k.rows_filled; ++y) {
      uint8_t* r = png.next_row();
      ASSERT_NE(r, nullptr) << k.what;
      for (size_t x = 0; x < row; ++x) {
        // Mixes stretches of a constant 200 with changing values, so the data has both repeats and
        // variety.
        const uint8_t v = static_cast<uint8_t>((x * 7 + y * 13) % 251 < 60 ? x ^ y : 200);
        r[x] = v;
        // The + 1 steps over the row's filter byte, which stays 0 in raw.
        raw[y * (row + 1) + 1 + x] = v;
      }
    }
    if (k.rows_filled == k.h) {
      EXPECT_EQ(png.next_row(), nullptr) << k.what;
    }
    const Bytes file = png.finish();
    auto c = chunks(file);
    ASSERT_EQ(c.size(), 3u) << k.what;
    EXPECT_EQ(be32(c[0].data, 0), k.w) << k.what;
    EXPECT_EQ(be32(c[0].data, 4), k.h) << k.what;
    // A plain truth check keeps a failure from printing both large buffers.
    EXPECT_TRUE(c[1].data == deflate_zlib(raw, 6)) << k.what;
    for (const Chunk& ch : c) EXPECT_EQ(ch.crc, bitwise_crc(ch.type, ch.data)) << k.what << " " << ch.type;
  }
}

}  // namespace
}  // namespace tarvik
