/*
 * Checks AES-CBC encryption and decryption against fixed ciphertexts, then against the rules for
 * padding, odd keys, short IVs and unusable input. The fixed values matter because a round trip
 * alone would also pass for a cipher that is wrong in the same way in both directions. The padding
 * tests decrypt without unpadding to see the pad bytes, and the unpadding tests encrypt hand-made
 * pads without adding another. The last test runs the same round trip on several threads at once.
 */
#include "crypto/aes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "crypto/test_util.h"

namespace tarvik {
namespace {

using crypto_test::hex;
using crypto_test::unhex;

const Bytes kZeroIv(16, 0);

// Padding is off in both directions: the plaintexts are whole blocks, and a pad would add a block
// that the expected ciphertexts do not have.
TEST(Aes, PublishedVectors) {
  struct Case {
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
  };
  // 64 bytes shared by the 128-bit and 256-bit chained cases. From the second block on, a match
  // also proves that the previous ciphertext block is mixed in.
  const char* sp_plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
      "ad2b417be66c3710";
  const Case cases[] = {
      // FIPS 197 appendix C: one block (CBC with a zero IV is the bare cipher).
      {"000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00000000000000000000000000000000",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00000000000000000000000000000000",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // SP 800-38A F.2.1 and F.2.5: four chained blocks.
      {"2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", sp_plain,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac"
       "09120eca307586e1a7"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f", sp_plain,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9"
       "fcda6c19078c6a9d1b"},
  };
  for (const Case& c : cases) {
    Bytes key = unhex(c.key), iv = unhex(c.iv), plain = unhex(c.plain);
    EXPECT_EQ(hex(aes_cbc_encrypt(key, iv, plain, false)), c.cipher) << c.key;
    EXPECT_EQ(hex(aes_cbc_decrypt(key, iv, unhex(c.cipher), false)), c.plain) << c.key;
  }
}

// Keys of other lengths: length / 4 words and that plus 6 rounds, the round constants
// continued as powers of x. Recorded with tests/crypto/aes_reference.py --vectors, an
// independent textbook implementation (OpenSSL refuses these key lengths).
TEST(Aes, OddKeyLengthsMatchReference) {
  struct Case {
    size_t key_length;
    const char* cipher;
  };
  // Lengths 4 to 7 give 1 key word and 7 rounds, 8 to 11 give 2 and 8, 12 to 15 give 3 and 9, 20
  // gives 5 and 11, 36 gives 9 and 15, and 64 gives 16 and 22.
  const Case cases[] = {
      {4, "e1f85acad6ee9d68665f3dd888abf28ea29ec8fbdc5e72fa5137d7fa79b540aec23e4adfd85ca0a1644144e825715a0b"},
      {5, "4b6f2833dd73ce60823918c699a5ff3743af39b9201c3888aa5009814444484de6eed5556cf3ef8f5186e91587df4212"},
      {6, "5abbd7fad5566993dadaa32bd323a3a80fb0d4fcaa1146be051bb8bd786cd8c19493c852b44561b5cd71fc8592af407a"},
      {7, "407aadce982b505b5783b2e96e8534e3e3a771f785b1c155cd4651695729416ea40d2a7bbca42084bc3e34ad19b81f1e"},
      {8, "32e903b6589fb5c75da8c215f0dcd525575a077d4ac4923c7479c8e3fa21c3769d6e7a6ad6df9ffef3a45ce0e7da1779"},
      {9, "126b7fc4913dab60356f45d55336389f653b5cd43a7aebbce8b181ced8b75bcf43932fc6f25c324a0e0b1f010be3aa7c"},
      {10, "0515196188081016fe1601655995acd62a37485714d7af19cc8bb9a650cd0565a87422f33c3f77982eface6769e870a6"},
      {11, "ca8074d6d0fbd1840288999573a52e22c0ee45d43b2339b73d74df70fca647e8a00b9ba1c7b6863d7616cc7e0d4801b0"},
      {12, "3a8ecb0d8cc08e2228ff89a6fe3d1baa01d6ea97d8712591dd1f3b4a5317b5ce957f6f16b8d0c5d42aceb3d6d6bf6f04"},
      {13, "31280c8e92b82c115c4c20e0e44ab730ae6b1f00d57ed7619768c1a4a869888eaadb7e7d6507e5bdf53a79396ad523e5"},
      {14, "2688825931f2270c7899e7ddff4d571788f589fae0964ff999ac354f63674112fe34445cf189fff4566b7a5fc59780f2"},
      {15, "70fd17e725cf64c6ba89a4b44ba1d9a5dc4b7e90dc34acde8bfe98e32f8ecd661965e5a54c4a50b049725b23673cd9b1"},
      {20, "63f42002f67b65e65f1f0540e1bc9aad78efeb88046b4df20546ba706219d0aa466bd72f1e40b6c8d01298a3c4435b73"},
      {36, "979b1ebd8f98d84c46afeea1bdb5745acabb87906b7448b6d26d815d082ce4035a188f8d0c6cc5d8f9838c5a74ff0f7a"},
      {64, "626257a9edf95972082c46ebda81c2d31c944ec69aa5ef64d82993f04749749e40fc5cfe70fc112e40341576c70dfcbe"},
  };
  Bytes iv;
  for (int i = 0xa0; i < 0xb0; ++i) iv.push_back(uint8_t(i));
  // 39 bytes, so the pad is 9 bytes and each ciphertext is 48 bytes, or 96 hex digits.
  std::string text = "Odd-length AES keys: one schedule rule.";
  for (const Case& c : cases) {
    Bytes key;
    // The length is part of each byte, so keys with the same word count still differ in their
    // first word: length 4 starts 4, 41, 78, 115 and length 5 starts 5, 42, 79, 116.
    for (size_t i = 0; i < c.key_length; ++i) key.push_back(uint8_t(i * 37 + c.key_length));
    Bytes cipher = aes_cbc_encrypt(key, iv, as_bytes(text), true);
    EXPECT_EQ(hex(cipher), c.cipher) << "key length " << c.key_length;
    EXPECT_EQ(as_chars(aes_cbc_decrypt(key, iv, cipher, true)), text) << "key length " << c.key_length;
  }
  // Only whole words of the key count: 4..7 bytes all give one word of key.
  Bytes seven = {1, 2, 3, 4, 5, 6, 7}, four = {1, 2, 3, 4};
  EXPECT_EQ(aes_cbc_encrypt(seven, iv, as_bytes(text), true), aes_cbc_encrypt(four, iv, as_bytes(text), true));
}

TEST(Aes, PaddingOnEncrypt) {
  Bytes key(16, 0x42), iv = unhex("0f0e0d0c0b0a09080706050403020100");
  struct Case {
    size_t in_length;
    bool pad;
    size_t out_length;
  };
  // 16 bytes with padding grow to 32, because whole blocks still get a full block of pad. 47 bytes
  // without padding give 32, because the last 15 are dropped.
  const Case cases[] = {
      {0, true, 16}, {1, true, 16},  {15, true, 16},  {16, true, 32},  {17, true, 32},
      {0, false, 0}, {15, false, 0}, {16, false, 16}, {20, false, 16}, {47, false, 32},
  };
  for (const Case& c : cases) {
    Bytes data(c.in_length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
    Bytes out = aes_cbc_encrypt(key, iv, data, c.pad);
    ASSERT_EQ(out.size(), c.out_length) << c.in_length << (c.pad ? " padded" : " unpadded");
    // Unpadding is off so that the pad bytes stay in the result and can be compared.
    Bytes plain = aes_cbc_decrypt(key, iv, out, false);
    // What was encrypted: the whole blocks of the input, then the pad bytes.
    Bytes expect(data.begin(), data.begin() + (c.pad ? data.size() : c.out_length));
    // The pad's length is also its byte value: 17 bytes of input get 15 bytes of 15, and 16 bytes
    // get 16 bytes of 16.
    if (c.pad) expect.insert(expect.end(), c.out_length - c.in_length, uint8_t(c.out_length - c.in_length));
    EXPECT_EQ(plain, expect) << c.in_length << (c.pad ? " padded" : " unpadded");
  }
}

TEST(Aes, UnpadOnDecrypt) {
  Bytes key(32, 7);
  // Two blocks of 0x41 with the end overwritten by tail. 0x41 is 65, above the largest pad length
  // of 16, so the filler can't be taken for part of a pad.
  auto block_of = [](std::initializer_list<uint8_t> tail) {
    Bytes b(32, 0x41);
    std::copy(tail.begin(), tail.end(), b.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return b;
  };
  struct Case {
    const char* what;
    Bytes plain;
    // Length expected after unpadding; 32 means that the pad is invalid and nothing is removed.
    size_t kept;
  };
  // In {2, 3, 3} the last byte claims three pad bytes but the first of them is 2, so all 32 bytes
  // stay. The last case puts the odd byte at the far end of a 16-byte pad, which a check of only
  // the nearer bytes would miss.
  const Case cases[] = {
      {"one pad byte", block_of({1}), 31},
      {"a full block of pad", block_of({16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}), 16},
      {"three pad bytes", block_of({3, 3, 3}), 29},
      {"last byte 0", block_of({0}), 32},
      {"last byte above 16", block_of({17}), 32},
      {"pad bytes that disagree", block_of({2, 3, 3}), 32},
      {"a pad of 16 with one odd byte", block_of({15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}), 32},
  };
  for (const Case& c : cases) {
    // Encrypted without padding, so the hand-made tail is the real end of the data.
    Bytes cipher = aes_cbc_encrypt(key, kZeroIv, c.plain, false);
    ASSERT_EQ(cipher.size(), 32u);
    Bytes out = aes_cbc_decrypt(key, kZeroIv, cipher, true);
    EXPECT_EQ(out, Bytes(c.plain.begin(), c.plain.begin() + c.kept)) << c.what;
    // The same ciphertext with unpadding off must keep even a valid pad.
    EXPECT_EQ(aes_cbc_decrypt(key, kZeroIv, cipher, false), c.plain) << c.what;
  }
  // A single block that is all pad unpads to nothing.
  Bytes only_pad(16, 16);
  EXPECT_TRUE(aes_cbc_decrypt(key, kZeroIv, aes_cbc_encrypt(key, kZeroIv, only_pad, false), true).empty());
}

TEST(Aes, UnusableInputGivesEmptyResult) {
  Bytes key(16, 1);
  // The lengths sit just beside one and two blocks, plus 0 and 1. Both unpad settings must reject
  // them, so the length check can't depend on unpadding.
  for (size_t n : {0, 1, 15, 17, 31, 33}) {
    Bytes data(n, 0x55);
    EXPECT_TRUE(aes_cbc_decrypt(key, kZeroIv, data, true).empty()) << n << " bytes";
    EXPECT_TRUE(aes_cbc_decrypt(key, kZeroIv, data, false).empty()) << n << " bytes";
  }
  // Fewer than 4 key bytes leave no key word to expand.
  Bytes data(32, 0x55);
  // 3 / 4 rounds down to 0 words. The 32 bytes of data are valid in both directions, so only the
  // key can cause the empty result.
  for (size_t k : {0, 1, 3}) {
    Bytes short_key(k, 9);
    EXPECT_TRUE(aes_cbc_encrypt(short_key, kZeroIv, data, true).empty()) << k << "-byte key";
    EXPECT_TRUE(aes_cbc_decrypt(short_key, kZeroIv, data, true).empty()) << k << "-byte key";
  }
  // A short IV counts as zero-filled.
  Bytes iv_head = {1, 2, 3}, iv_full(16, 0);
  iv_full[0] = 1, iv_full[1] = 2, iv_full[2] = 3;
  EXPECT_EQ(aes_cbc_encrypt(key, iv_head, data, true), aes_cbc_encrypt(key, iv_full, data, true));
}

TEST(Aes, RoundTripsEveryLength) {
  // The standard key sizes and one odd one: 10 bytes make 2 key words.
  for (size_t key_length : {16, 24, 32, 10}) {
    Bytes key(key_length);
    for (size_t i = 0; i < key_length; ++i) key[i] = uint8_t(0xc3 ^ (i * 29));
    Bytes iv(16);
    for (size_t i = 0; i < 16; ++i) iv[i] = uint8_t(i * 71);
    // 0 to 70 covers every remainder modulo 16 several times, and lengths from no whole block to
    // four.
    for (size_t n = 0; n <= 70; ++n) {
      Bytes data(n);
      for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 7 + n);
      Bytes cipher = aes_cbc_encrypt(key, iv, data, true);
      // There is always a pad, so the size is the next multiple of 16 above n: 15 gives 16, 16
      // gives 32 and 70 gives 80.
      ASSERT_EQ(cipher.size(), n / 16 * 16 + 16);
      EXPECT_EQ(aes_cbc_decrypt(key, iv, cipher, true), data) << key_length << "-byte key, " << n << " bytes";
    }
  }
}

// The tables are built on first use; threads racing to be first must all see them
// complete. (Each test runs in a process of its own, so this one starts cold.)
TEST(Aes, FirstUseFromManyThreads) {
  Bytes key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Bytes data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131);
  // Sized before the threads start: each thread writes to its own element, and the vector must not
  // reallocate while they hold references into it.
  std::vector<Bytes> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&] { r = aes_cbc_decrypt(key, kZeroIv, aes_cbc_encrypt(key, kZeroIv, data, true), true); });
  // Results may be read only after every join, which makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const Bytes& r : results) EXPECT_EQ(r, data);
}

}  // namespace
}  // namespace tarvik
