/*
 * Holds the zlib encoders to exact bytes and to a round trip. Fixed vectors pin the smallest
 * streams, inflating the output back covers larger inputs, and the piecewise writer is compared
 * with the one-call function. The generated inputs come from std::mt19937 with fixed seeds, whose
 * sequence the C++ standard defines, so a failing case repeats with the same bytes.
 */
#include "filters/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/platform.h"

namespace tarvik {
namespace {

Bytes bytes_of(std::initializer_list<uint8_t> b) { return Bytes(b); }

// Text-like data that both levels compress, but differently.
Bytes text_like(size_t n, uint32_t seed) {
  static const char* words[] = {"stream ", "endobj ", "/Type ", "/Page ", "0 0 612 792 ",
                                "BT ",     "ET ",     "Tj\n",   "q ",     "Q\n"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    // The modulus is the number of entries in words, so the two change together.
    const char* w = words[rng() % 10];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    if (rng() % 4 == 0) out.push_back(uint8_t('0' + rng() % 10));
  }
  // The loop can run past n by part of a word and a digit; the cut makes the length exact.
  out.resize(n);
  return out;
}

Bytes random_bytes_of(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// A failed ASSERT here returns from this helper only, so the caller goes on to its next case.
void expect_inflates_to(const Bytes& stream, const Bytes& input, const std::string& what) {
  ASSERT_GE(stream.size(), 2u) << what;
  EXPECT_EQ(stream[0], 0x78) << what;
  // A zlib header read as a big-endian number is a multiple of 31: 0x789c is 30876, or 31 * 996.
  EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0) << what;
  // One byte of room beyond the input lets an output that is too long by one reach the comparison
  // below, and keeps the cap above zero for empty input.
  auto back = platform::inflate(stream, platform::InflateFormat::Zlib, input.size() + 1);
  ASSERT_TRUE(back.ok()) << what << ": " << back.error();
  EXPECT_TRUE(*back == input) << what;
}

TEST(DeflateZlib, EdgeVectors) {
  EXPECT_EQ(deflate_zlib(ByteView(), 6), bytes_of({0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(deflate_zlib(ByteView(), 1), bytes_of({0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  // The last four bytes are the Adler-32 checksum: the low half is 1 + 97 + 98 + 99 = 295 =
  // 0x0127, the high half 98 + 196 + 295 = 589 = 0x024d.
  EXPECT_EQ(deflate_zlib(as_bytes("abc"), 6),
            bytes_of({0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27}));
}

TEST(DeflateZlib, EveryOutputInflatesBack) {
  struct Case {
    std::string what;
    Bytes input;
  };
  const Case cases[] = {
      {"empty", Bytes()},
      {"one byte", Bytes{0}},
      {"text", text_like(100000, 1)},
      {"one repeated byte", Bytes(300000, 'x')},
      // Incompressible: the output outgrows its first buffer of half the input.
      {"random", random_bytes_of(200000, 2)},
      {"random, tiny", random_bytes_of(100, 3)},
  };
  for (const Case& c : cases) {
    expect_inflates_to(deflate_zlib(c.input, 1), c.input, c.what + " at level 1");
    expect_inflates_to(deflate_zlib(c.input, 6), c.input, c.what + " at level 6");
    expect_inflates_to(zlib_compress(c.input), c.input, c.what + " by default");
    expect_inflates_to(zlib_compress(c.input, DeflateChoice::Parity), c.input, c.what + " under parity");
  }
}

TEST(ZlibCompress, ParityRuleSwitchesLevelAboveLimit) {
  struct Case {
    size_t size;
    int level;
    // The second header byte shows the level used: 0x9c for 6, 0x01 for 1.
    uint8_t header2;
  };
  const Case cases[] = {
      {0, 6, 0x9c},
      {1000, 6, 0x9c},
      {kParityLevel6Limit, 6, 0x9c},
      {kParityLevel6Limit + 1, 1, 0x01},
      {3 * kParityLevel6Limit, 1, 0x01},
  };
  for (const Case& c : cases) {
    Bytes input = text_like(c.size, uint32_t(c.size));
    Bytes out = zlib_compress(input, DeflateChoice::Parity);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1], c.header2) << c.size;
    EXPECT_EQ(out, deflate_zlib(input, c.level)) << c.size;
  }
  // The two levels really differ on this data, so the checks above see the switch.
  Bytes big = text_like(kParityLevel6Limit + 1, 7);
  EXPECT_NE(deflate_zlib(big, 1), deflate_zlib(big, 6));
}

// Compressed as it arrives, in pieces of any size, the stream is the one call's, byte
// for byte, at both levels: the PNG writer relies on it.
TEST(DeflateZlibWriter, PiecesGiveTheOneCallsBytes) {
  Bytes runs;  // long runs and repeated rows, as blank and flat images give
  // The first 40,000 bytes of each 120,000 are 255. The rest is zeros, except for the first five
  // bytes of each 3,001-byte row, which take the low byte of i: i = 42014 starts a row and gives
  // 30.
  for (size_t i = 0; i < 3000000; ++i) runs.push_back(uint8_t((i / 40000) % 3 == 0 ? 255 : (i % 3001) < 5 ? i : 0));
  Bytes mixed = text_like(700000, 3);
  const Bytes noise = random_bytes_of(300000, 4);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  const struct {
    const char* what;
    Bytes input;
  } inputs[] = {{"empty", Bytes()}, {"short", Bytes{'a', 'b', 'c'}}, {"runs", runs}, {"text then noise", mixed}};
  const size_t steps[] = {1, 4093, 65536, 262144 + 7, 0};  // 0: random sizes
  std::mt19937 rng(11);
  for (const auto& in : inputs) {
    for (int level : {1, 6}) {
      const Bytes one = deflate_zlib(in.input, level);
      for (size_t step : steps) {
        // Single-byte pieces are left to the empty and short inputs, to keep the number of add
        // calls small.
        if (step == 1 && in.input.size() > 100000) continue;
        Bytes out = {7, 7};  // appended after what is there
        DeflateZlibWriter writer(level, out);
        // Empty input never enters this loop, so finish alone has to write a whole stream.
        for (size_t at = 0; at < in.input.size();) {
          const size_t n = std::min(in.input.size() - at, step ? step : 1 + rng() % 200000);
          writer.add(ByteView(in.input.data() + at, n));
          at += n;
        }
        writer.finish();
        ASSERT_GE(out.size(), 2u);
        EXPECT_TRUE(Bytes(out.begin() + 2, out.end()) == one) << in.what << " level " << level << " step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace tarvik
