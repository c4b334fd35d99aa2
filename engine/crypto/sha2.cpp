/*
 * Hashes byte slices with SHA-256 and the SHA-512 family. A one-shot call runs a block function
 * over the whole blocks in place, then over one or two padded blocks that pad_tail builds on the
 * stack, and writes the state out big-endian. Sha256Stream does the same for data in pieces: it
 * keeps fewer than 64 leftover bytes between updates and does its own padding in finish. SHA-256
 * blocks go either to the x86 instructions or to the portable rounds, while SHA-512 has portable
 * rounds only. Block functions take whole blocks and carry nothing between calls except the
 * eight-word state.
 */
#include "crypto/sha2.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// The x86 path needs cpuid.h, the intrinsics and the target attribute, which GCC and Clang offer.
// Without this macro the portable rounds are the only path compiled.
#define TARVIK_SHA_X86 1
#endif

namespace tarvik {

const Sha512State kSha384Init = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                 0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const Sha512State kSha512Init = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                 0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

namespace {

inline uint32_t load_be32(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to int, and shifting 0x80 or more by
  // 24 would not fit a signed 32-bit value. Bytes 61 62 63 80 give 0x61626380 on any host byte
  // order.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t load_be64(const uint8_t* p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void store_be64(uint8_t* p, uint64_t v) {
  store_be32(p, uint32_t(v >> 32));
  store_be32(p + 4, uint32_t(v));
}
// n must lie between 1 and 31: with 0 the left shift would be by the full width, which is
// undefined. The same holds for rotr64 with 1 to 63.
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Padding shared by both sizes: the tail, 0x80, zeros, the bit length big-endian in
// the last len_bytes bytes. Returns the padded tail length (one or two blocks).
size_t pad_tail(uint8_t* tail, ByteView data, size_t block, size_t len_bytes) {
  size_t rest = data.size() % block;
  // The tail buffer must hold two blocks whatever the length. Clearing both supplies the zero
  // padding and the upper length bytes that are not written below.
  std::memset(tail, 0, 2 * block);
  // An empty slice may have a null data pointer, so memcpy is called only when there are bytes to
  // copy.
  if (rest > 0) std::memcpy(tail, data.data() + (data.size() - rest), rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the length must fit after the leftover bytes. With 64-byte blocks, a rest of
  // 55 gives 55 + 1 + 8 = 64 and one block, while 56 gives 65 and takes two. With 128-byte blocks
  // the step lies between 111 and 112.
  size_t n = rest + 1 + len_bytes <= block ? block : 2 * block;
  // The shift turns bytes into bits and drops the top three bits of the size; the next line
  // recovers them as the upper half of a 128-bit length.
  uint64_t bits = uint64_t(data.size()) << 3;
  uint64_t high = uint64_t(data.size()) >> 61;  // only SHA-512's 128-bit length reaches this
  store_be64(tail + n - 8, bits);
  if (len_bytes == 16) store_be64(tail + n - 16, high);
  return n;
}

// ---- SHA-256 ----

const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The capital S0 and S1 mix the working variables inside a round. The lower-case s0 and s1 serve
// the message schedule and end in a plain shift instead of a third rotation, so the two pairs are
// not interchangeable.
#define SHA256_S0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define SHA256_S1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define SHA256_s0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define SHA256_s1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
// Picks the bit of y where x is 1 and the bit of z where x is 0. Both this and SHA2_MAJ use only
// bitwise operators, so the 64-bit rounds share them. Arguments are evaluated more than once and
// must have no side effects.
#define SHA2_CH(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
#define SHA2_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

// One round; the eight working variables rotate by renaming instead of moving.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                            \
  {                                                                      \
    uint32_t t1 = h + SHA256_S1(e) + SHA2_CH(e, f, g) + K256[j + i] + w[i]; \
    d += t1;                                                             \
    h = t1 + SHA256_S0(a) + SHA2_MAJ(a, b, c);                           \
  }
// The message schedule kept as a ring of sixteen words.
#define SHA256_EXPAND(i) \
  w[i] += SHA256_s1(w[(i + 14) & 15]) + w[(i + 9) & 15] + SHA256_s0(w[(i + 1) & 15]);
// The names shift by one place per round and are back in their first order after eight, so after
// sixteen rounds a to h again match st[0] to st[7]. The macro relies on a to h, w and j being in
// scope under exactly these names.
#define SHA256_SIXTEEN()                         \
  SHA256_ROUND(a, b, c, d, e, f, g, h, 0)        \
  SHA256_ROUND(h, a, b, c, d, e, f, g, 1)        \
  SHA256_ROUND(g, h, a, b, c, d, e, f, 2)        \
  SHA256_ROUND(f, g, h, a, b, c, d, e, 3)        \
  SHA256_ROUND(e, f, g, h, a, b, c, d, 4)        \
  SHA256_ROUND(d, e, f, g, h, a, b, c, 5)        \
  SHA256_ROUND(c, d, e, f, g, h, a, b, 6)        \
  SHA256_ROUND(b, c, d, e, f, g, h, a, 7)        \
  SHA256_ROUND(a, b, c, d, e, f, g, h, 8)        \
  SHA256_ROUND(h, a, b, c, d, e, f, g, 9)        \
  SHA256_ROUND(g, h, a, b, c, d, e, f, 10)       \
  SHA256_ROUND(f, g, h, a, b, c, d, e, 11)       \
  SHA256_ROUND(e, f, g, h, a, b, c, d, 12)       \
  SHA256_ROUND(d, e, f, g, h, a, b, c, 13)       \
  SHA256_ROUND(c, d, e, f, g, h, a, b, 14)       \
  SHA256_ROUND(b, c, d, e, f, g, h, a, 15)
// The words must be renewed in ascending order. For word 16 (i = 0) the inputs are w[14], w[9],
// w[1] and the old w[0], that is words 14, 9, 1 and 0. From i = 2 on, w[i + 14] wraps to a word
// renewed earlier in this same pass, as the schedule wants.
#define SHA256_EXPAND_SIXTEEN()                                                            \
  SHA256_EXPAND(0) SHA256_EXPAND(1) SHA256_EXPAND(2) SHA256_EXPAND(3) SHA256_EXPAND(4)     \
  SHA256_EXPAND(5) SHA256_EXPAND(6) SHA256_EXPAND(7) SHA256_EXPAND(8) SHA256_EXPAND(9)     \
  SHA256_EXPAND(10) SHA256_EXPAND(11) SHA256_EXPAND(12) SHA256_EXPAND(13) SHA256_EXPAND(14) \
  SHA256_EXPAND(15)

// Each block is worked on in copies of the state, so st still holds the incoming value when the
// results are added at the end. With blocks at 0, p is not read and st stays as it is.
void sha256_blocks_portable(uint32_t st[8], const uint8_t* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    // j is the index of the first round in the current sixteen; the round macro reads K256[j + i]
    // with it.
    int j = 0;
    SHA256_SIXTEEN()
    for (j = 16; j < 64; j += 16) {
      // The first sixteen rounds use the message words as loaded. Later groups must expand before
      // their rounds, since the ring then still holds the previous sixteen words.
      SHA256_EXPAND_SIXTEEN()
      SHA256_SIXTEEN()
    }
    // Adding the incoming state chains this block to the ones before it.
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
    st[5] += f;
    st[6] += g;
    st[7] += h;
  }
}

#ifdef TARVIK_SHA_X86
// The processor's SHA extensions: two rounds per instruction, the message schedule in
// four-word groups. The state is held as ABEF and CDGH, the order the instructions use.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_x86(uint32_t st[8], const uint8_t* p,
                                                                   size_t blocks) {
  // Reverses the bytes within each 32-bit lane (3 2 1 0, 7 6 5 4 and so on), doing for four words
  // at once what load_be32 does for one.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[4]));
  // Vector names read from the highest lane to the lowest. The shuffles turn dcba into cdab and
  // hgfe into efgh, so that the halves can be joined: alignr takes ab and ef, and the blend takes
  // cd and gh.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abef_start = abef;
    const __m128i cdgh_start = cdgh;
    __m128i w[4];
    for (int g = 0; g < 16; ++g) {
      // Four groups of four words form the ring. Before it is overwritten, this slot holds the
      // words sixteen places back, which the new group is built from.
      __m128i& group = w[g & 3];
      if (g < 4) {
        group = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byte_swap);
      } else {
        // w[t-16] + s0(w[t-15]) + w[t-7], then s1(w[t-2]) within the group.
        __m128i x = _mm_sha256msg1_epu32(group, w[(g + 1) & 3]);
        // Joins the two latest groups and skips one word to get w[t-7] to w[t-4]. For g = 4, where
        // t is 16, that is words 9 to 12.
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        group = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
      }
      __m128i m = _mm_add_epi32(group, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K256[4 * g])));
      // Each instruction does two rounds with the lower two words of m and returns the new ABEF,
      // while the old ABEF becomes the new CDGH. So the two variables swap roles here and swap
      // back on the next line, where the shuffle brings down the upper two words of m.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(m, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }
  // Undoes the lane order from the start: feba and dchg are recombined into dcba and hgfe, so st
  // leaves in the same a to h order the portable rounds use.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[4]), _mm_alignr_epi8(dchg, feba, 8));
}

bool cpu_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // These flags must be read before the next query, which overwrites all four registers. All three
  // features are required because sha256_blocks_x86 is compiled for them; a processor without leaf
  // 7 reports false.
  bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && ((b >> 29) & 1);
}
#endif

// The processor's SHA instructions where it has them (decided once), else portable rounds.
void sha256_blocks(uint32_t st[8], const uint8_t* p, size_t blocks) {
#ifdef TARVIK_SHA_X86
  // C++ runs this initialiser a single time, even when several threads make the first call
  // together.
  static const bool has_sha = cpu_has_sha();
  if (has_sha) return sha256_blocks_x86(st, p, blocks);
#endif
  sha256_blocks_portable(st, p, blocks);
}

using BlockFunction = void (*)(uint32_t st[8], const uint8_t* p, size_t blocks);

// Taking the block function as a parameter gives both paths the same initial state, padding and
// output, so their digests can differ only through the rounds.
Sha256Digest sha256_by(BlockFunction blocks, ByteView data) {
  uint32_t st[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  blocks(st, data.data(), data.size() / 64);
  uint8_t tail[128];
  size_t n = pad_tail(tail, data, 64, 8);
  // For "abc" the first call had no whole block, and this one gets a single block: 61 62 63 80,
  // zeros, and 24 (0x18), the length in bits, in the last byte.
  blocks(st, tail, n / 64);
  Sha256Digest out;
  for (int i = 0; i < 8; ++i) store_be32(out.data() + 4 * i, st[i]);
  return out;
}

// ---- SHA-512 ----

const uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

#define SHA512_S0(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define SHA512_S1(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
#define SHA512_s0(x) (rotr64(x, 1) ^ rotr64(x, 8) ^ ((x) >> 7))
#define SHA512_s1(x) (rotr64(x, 19) ^ rotr64(x, 61) ^ ((x) >> 6))
// The SHA-256 round with 64-bit words, its own rotations and K512; it too relies on j and w from
// the enclosing function.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                            \
  {                                                                      \
    uint64_t t1 = h + SHA512_S1(e) + SHA2_CH(e, f, g) + K512[j + i] + w[i]; \
    d += t1;                                                             \
    h = t1 + SHA512_S0(a) + SHA2_MAJ(a, b, c);                           \
  }
// The same sixteen-word ring as for SHA-256, with the same need for ascending order.
#define SHA512_EXPAND(i) \
  w[i] += SHA512_s1(w[(i + 14) & 15]) + w[(i + 9) & 15] + SHA512_s0(w[(i + 1) & 15]);
#define SHA512_SIXTEEN()                         \
  SHA512_ROUND(a, b, c, d, e, f, g, h, 0)        \
  SHA512_ROUND(h, a, b, c, d, e, f, g, 1)        \
  SHA512_ROUND(g, h, a, b, c, d, e, f, 2)        \
  SHA512_ROUND(f, g, h, a, b, c, d, e, 3)        \
  SHA512_ROUND(e, f, g, h, a, b, c, d, 4)        \
  SHA512_ROUND(d, e, f, g, h, a, b, c, 5)        \
  SHA512_ROUND(c, d, e, f, g, h, a, b, 6)        \
  SHA512_ROUND(b, c, d, e, f, g, h, a, 7)        \
  SHA512_ROUND(a, b, c, d, e, f, g, h, 8)        \
  SHA512_ROUND(h, a, b, c, d, e, f, g, 9)        \
  SHA512_ROUND(g, h, a, b, c, d, e, f, 10)       \
  SHA512_ROUND(f, g, h, a, b, c, d, e, 11)       \
  SHA512_ROUND(e, f, g, h, a, b, c, d, 12)       \
  SHA512_ROUND(d, e, f, g, h, a, b, c, 13)       \
  SHA512_ROUND(c, d, e, f, g, h, a, b, 14)       \
  SHA512_ROUND(b, c, d, e, f, g, h, a, 15)
#define SHA512_EXPAND_SIXTEEN()                                                            \
  SHA512_EXPAND(0) SHA512_EXPAND(1) SHA512_EXPAND(2) SHA512_EXPAND(3) SHA512_EXPAND(4)     \
  SHA512_EXPAND(5) SHA512_EXPAND(6) SHA512_EXPAND(7) SHA512_EXPAND(8) SHA512_EXPAND(9)     \
  SHA512_EXPAND(10) SHA512_EXPAND(11) SHA512_EXPAND(12) SHA512_EXPAND(13) SHA512_EXPAND(14) \
  SHA512_EXPAND(15)

// Works as sha256_blocks_portable does, on 128-byte blocks and with eighty rounds: sixteen on the
// loaded words, then four expanded groups of sixteen.
void sha512_blocks(uint64_t st[8], const uint8_t* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be64(p + 8 * i);
    uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    int j = 0;
    SHA512_SIXTEEN()
    for (j = 16; j < 80; j += 16) {
      SHA512_EXPAND_SIXTEEN()
      SHA512_SIXTEEN()
    }
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
    st[5] += f;
    st[6] += g;
    st[7] += h;
  }
}

}  // namespace

Sha256Digest sha256(ByteView data) { return sha256_by(sha256_blocks, data); }

Sha256Digest sha256_portable(ByteView data) { return sha256_by(sha256_blocks_portable, data); }

// These words must match the ones in sha256_by, or streamed and one-shot digests would differ.
// pending_ is left unset, as pending_size_ says how much of it is valid.
Sha256Stream::Sha256Stream()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Between calls pending_size_ stays below 64, which finish relies on for its buffer. Leftover
// bytes are completed first, then whole blocks are hashed straight from the caller's memory, and
// the remainder is kept.
void Sha256Stream::update(ByteView data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  total_ += n;
  if (pending_size_ > 0) {
    // Takes what completes the block, or all of a shorter piece. With 60 bytes pending and 10 new
    // ones, 4 are taken, the block is hashed, and 6 end up as the new leftover.
    size_t take = n < 64 - pending_size_ ? n : 64 - pending_size_;
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    n -= take;
    // The piece was used up without filling the block. Going on would overwrite pending_size_ with
    // 0 and lose the bytes held.
    if (pending_size_ < 64) return;
    sha256_blocks(state_, pending_, 1);
    pending_size_ = 0;
  }
  sha256_blocks(state_, p, n / 64);
  size_t rest = n % 64;
  // p still points before the whole blocks just hashed, so the remainder is found by counting back
  // from the end.
  if (rest > 0) std::memcpy(pending_, p + (n - rest), rest);
  pending_size_ = rest;
}

// Pads by itself because pad_tail needs the whole message to know its length, while here only the
// leftover bytes and total_ remain. The padded blocks are hashed into state_ itself, which is why
// the stream cannot be continued.
Sha256Digest Sha256Stream::finish() {
  uint8_t tail[128] = {};
  std::memcpy(tail, pending_, pending_size_);
  tail[pending_size_] = 0x80;
  // The same rule as in pad_tail: up to 55 pending bytes fit one block, 56 to 63 need two.
  size_t n = pending_size_ + 1 + 8 <= 64 ? 64 : 128;
  store_be64(tail + n - 8, total_ << 3);
  sha256_blocks(state_, tail, n / 64);
  Sha256Digest out;
  for (int i = 0; i < 8; ++i) store_be32(out.data() + 4 * i, state_[i]);
  return out;
}

Bytes sha512_digest(ByteView data, const Sha512State& init, size_t out_len) {
  uint64_t st[8];
  // Works on a copy, so the shared initial values stay unchanged.
  for (int i = 0; i < 8; ++i) st[i] = init[i];
  sha512_blocks(st, data.data(), data.size() / 128);
  uint8_t tail[256];
  size_t n = pad_tail(tail, data, 128, 16);
  sha512_blocks(st, tail, n / 128);
  uint8_t full[64];
  for (int i = 0; i < 8; ++i) store_be64(full + 8 * i, st[i]);
  // full holds 64 bytes, so the length is capped before it is used as a range end. Asking for 100
  // gives 64 bytes, and 0 gives an empty result.
  if (out_len > 64) out_len = 64;
  return Bytes(full, full + out_len);
}

}  // namespace tarvik
