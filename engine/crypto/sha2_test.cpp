/*
 * Compares digests with published values and the code paths with one another. The fixed vectors
 * pin down all three hashes; the later tests use sha256 as the reference for the portable rounds
 * and for the stream. Lengths are chosen around the points where padding spills into another
 * block. Digests are mostly compared as lower-case hex so that a failure prints readably.
 */
#include "crypto/sha2.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "crypto/test_util.h"

namespace tarvik {
namespace {

using crypto_test::hex;

// 56 bytes, or 448 bits: the shortest length at which SHA-256 padding needs a second block. k896
// does the same for SHA-512 with 112 bytes, since 112 + 1 + 16 is 129.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// The published FIPS 180-4 example messages.
TEST(Sha2, PublishedVectors) {
  struct Case {
    std::string input;
    const char* sha256;
    const char* sha384;
    const char* sha512;
  };
  // The empty input hashes a block of nothing but padding, and "abc" fits one block in each hash.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
       "7a81a538327af927da3e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
       "e80e2a9ac94fa54ca49f"},
      {k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71d"
       "d70354ec631238ca3445"},
      {k896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd"
       "26545e96e55b874be909"},
  };
  for (const Case& c : cases) {
    ByteView in = as_bytes(c.input);
    EXPECT_EQ(hex(sha256(in)), c.sha256) << '"' << c.input << '"';
    EXPECT_EQ(hex(sha384(in)), c.sha384) << '"' << c.input << '"';
    EXPECT_EQ(hex(sha512(in)), c.sha512) << '"' << c.input << '"';
  }
}

TEST(Sha2, MillionA) {
  // A million bytes are exactly 15625 SHA-256 blocks, so the tail there is padding alone. For
  // SHA-512 64 bytes are left over.
  std::string a(1000000, 'a');
  EXPECT_EQ(hex(sha256(as_bytes(a))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(hex(sha512(as_bytes(a))),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49"
            "aa2e4eadb217ad8cc09b");
}

// The processor's SHA instructions, where this machine has them, agree with the portable
// rounds on every length around the block size and on long inputs.
TEST(Sha2, BothPathsAgree) {
  std::string data;
  // The (i >> 7) term changes every 128 bytes, so the data does not simply repeat every 256 bytes
  // and mixed-up blocks would show.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  for (size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 300000u}) {
    ByteView in = as_bytes(std::string_view(data).substr(0, n));
    EXPECT_EQ(hex(sha256(in)), hex(sha256_portable(in))) << n;
  }
  // Agreement alone proves little where the processor has no SHA instructions, as both calls then
  // run the same rounds. A known digest ties the portable path down by itself.
  EXPECT_EQ(hex(sha256_portable(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Pieces of every length around the block size give the one-shot digest.
TEST(Sha2, StreamEqualsOneShot) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 37 + 11));
  // 119 and 120 repeat the 55 and 56 padding step after one full block.
  for (size_t total : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    ByteView all = as_bytes(std::string_view(data).substr(0, total));
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
      Sha256Stream s;
      // A total of 0 makes no update call at all, so finish is also tested on a fresh stream.
      // Pieces of 1 and 3 fill the pending block slowly, while 65 and 200 mix pending bytes with
      // whole blocks.
      for (size_t at = 0; at < total; at += piece) s.update(all.subspan(at, std::min(piece, total - at)));
      EXPECT_EQ(hex(s.finish()), hex(sha256(all))) << total << " in pieces of " << piece;
    }
  }
}

// The output length only cuts the final state; it never changes what is hashed.
TEST(Sha2, OutputLengthCutsTheState) {
  ByteView in = as_bytes("abc");
  Bytes full = sha512_digest(in, kSha512Init, 64);
  EXPECT_EQ(sha512_digest(in, kSha512Init, 32), Bytes(full.begin(), full.begin() + 32));
  // A request beyond 64 bytes is cut to the full state and is not an error.
  EXPECT_EQ(sha512_digest(in, kSha512Init, 100), full);
  EXPECT_TRUE(sha512_digest(in, kSha512Init, 0).empty());
  // SHA-384 is the SHA-384 initial value with 48 bytes kept, not a cut SHA-512.
  EXPECT_NE(Bytes(full.begin(), full.begin() + 48), sha384(in));
}

}  // namespace
}  // namespace tarvik
