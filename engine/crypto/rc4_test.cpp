#include "crypto/rc4.h"

#include <gtest/gtest.h>

#include "crypto/test_util.h"

namespace tarvik {
namespace {

using crypto_test::hex;
using crypto_test::unhex;

TEST(Rc4, KnownKeyStreams) {
  struct Case {
    const char* key_hex;
    std::string plain;
    const char* cipher_hex;
  };
  const Case cases[] = {
      // RFC 6229, offset 0: a 40-bit key (the oldest PDF handlers) and a 128-bit key.
      {"0102030405", std::string(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405060708090a0b0c0d0e0f10", std::string(16, '\0'), "9ac7cc9a609d1ef7b2932899cde41b97"},
      // The classic ARCFOUR examples: the stream starts at the first byte.
      {"4b6579", "Plaintext", "bbf316e8d940af0ad3"},
      {"57696b69", "pedia", "1021bf0420"},
      {"536563726574", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
  };
  for (const Case& c : cases) {
    Bytes key = unhex(c.key_hex);
    Bytes out = rc4(key, as_bytes(c.plain));
    EXPECT_EQ(hex(out), c.cipher_hex) << c.key_hex;
    EXPECT_EQ(rc4(key, out), Bytes(c.plain.begin(), c.plain.end())) << "second pass restores " << c.key_hex;
  }
}

TEST(Rc4, EmptyKeyOrDataIsUnchanged) {
  Bytes data = {1, 2, 3, 250};
  EXPECT_EQ(rc4(ByteView(), data), data);
  EXPECT_TRUE(rc4(unhex("0102030405"), ByteView()).empty());
}

}  // namespace
}  // namespace tarvik
