#include "crypto/aes.h"

#include <cstring>
#include <vector>

namespace tarvik {
namespace {

// Substitution and round tables, computed once on first use (a function-local static,
// so the first concurrent callers wait for one initialisation).
struct AesTables {
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint32_t te[4][256];
  uint32_t td[4][256];

  AesTables() {
    // Powers and logarithms of the generator 3 of GF(2^8) give the inverses.
    uint8_t pow[256], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      pow[i] = x;
      log[x] = uint8_t(i);
      x = uint8_t(x ^ xtime(x));
    }
    for (int i = 0; i < 256; ++i) {
      uint8_t inv = i == 0 ? 0 : pow[(255 - log[i]) % 255];
      uint8_t s = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
      sbox[i] = s;
      inv_sbox[s] = uint8_t(i);
    }
    for (int i = 0; i < 256; ++i) {
      uint8_t s = sbox[i];
      uint32_t e = uint32_t(mul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | mul(s, 3);
      uint8_t v = inv_sbox[i];
      uint32_t d = uint32_t(mul(v, 14)) << 24 | uint32_t(mul(v, 9)) << 16 | uint32_t(mul(v, 13)) << 8 | mul(v, 11);
      for (int r = 0; r < 4; ++r) {
        te[r][i] = rotr(e, 8 * r);
        td[r][i] = rotr(d, 8 * r);
      }
    }
  }

  static uint8_t xtime(uint8_t v) { return uint8_t((v << 1) ^ ((v & 0x80) ? 0x1b : 0)); }
  static uint8_t rotl8(uint8_t v, int n) { return uint8_t((v << n) | (v >> (8 - n))); }
  static uint32_t rotr(uint32_t v, int n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }
  static uint8_t mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b; b >>= 1, a = xtime(a))
      if (b & 1) r ^= a;
    return r;
  }
};

const AesTables& tables() {
  static const AesTables t;
  return t;
}

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Round keys for up to a 32-byte key inline; longer keys spill to the heap.
struct KeySchedule {
  int rounds = 0;
  uint32_t inline_words[60];
  std::vector<uint32_t> heap_words;
  uint32_t* rk = inline_words;

  KeySchedule() = default;
  KeySchedule(const KeySchedule&) = delete;
  KeySchedule& operator=(const KeySchedule&) = delete;
  size_t words() const { return size_t(4) * (rounds + 1); }
};

inline uint32_t sub_word(const AesTables& t, uint32_t w) {
  return uint32_t(t.sbox[w >> 24]) << 24 | uint32_t(t.sbox[(w >> 16) & 255]) << 16 |
         uint32_t(t.sbox[(w >> 8) & 255]) << 8 | t.sbox[w & 255];
}

// FIPS 197 key expansion driven by the key length alone. The round constants are the
// successive powers of x, continued past the ten that standard key sizes use.
bool expand_key(const AesTables& t, ByteView key, KeySchedule& ks) {
  size_t nk = key.size() / 4;
  if (nk == 0) return false;
  ks.rounds = int(nk) + 6;
  size_t total = ks.words();
  if (total > sizeof ks.inline_words / sizeof ks.inline_words[0]) {
    ks.heap_words.resize(total);
    ks.rk = ks.heap_words.data();
  }
  uint32_t* w = ks.rk;
  for (size_t i = 0; i < nk; ++i) w[i] = load_be32(key.data() + 4 * i);
  uint8_t rcon = 1;
  for (size_t i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = sub_word(t, (temp << 8) | (temp >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = AesTables::xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      temp = sub_word(t, temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  return true;
}

// Turns an encryption schedule into the one of the equivalent inverse cipher: round
// keys in reverse order, InvMixColumns applied to all but the first and last.
void invert_schedule(const AesTables& t, KeySchedule& ks) {
  uint32_t* rk = ks.rk;
  for (int i = 0, j = 4 * ks.rounds; i < j; i += 4, j -= 4) {
    for (int k = 0; k < 4; ++k) {
      uint32_t tmp = rk[i + k];
      rk[i + k] = rk[j + k];
      rk[j + k] = tmp;
    }
  }
  for (int i = 4; i < 4 * ks.rounds; ++i) {
    uint32_t w = rk[i];
    rk[i] = t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 255]] ^ t.td[2][t.sbox[(w >> 8) & 255]] ^
            t.td[3][t.sbox[w & 255]];
  }
}

inline void encrypt_block(const AesTables& t, const KeySchedule& ks, uint32_t s[4]) {
  const uint32_t* rk = ks.rk;
  const uint32_t(*te)[256] = t.te;
  uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  for (int r = 1; r < ks.rounds; ++r) {
    rk += 4;
    uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 255] ^ te[2][(s2 >> 8) & 255] ^ te[3][s3 & 255] ^ rk[0];
    uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 255] ^ te[2][(s3 >> 8) & 255] ^ te[3][s0 & 255] ^ rk[1];
    uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 255] ^ te[2][(s0 >> 8) & 255] ^ te[3][s1 & 255] ^ rk[2];
    uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 255] ^ te[2][(s1 >> 8) & 255] ^ te[3][s2 & 255] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* sb = t.sbox;
  s[0] = (uint32_t(sb[s0 >> 24]) << 24 | uint32_t(sb[(s1 >> 16) & 255]) << 16 | uint32_t(sb[(s2 >> 8) & 255]) << 8 |
          sb[s3 & 255]) ^ rk[0];
  s[1] = (uint32_t(sb[s1 >> 24]) << 24 | uint32_t(sb[(s2 >> 16) & 255]) << 16 | uint32_t(sb[(s3 >> 8) & 255]) << 8 |
          sb[s0 & 255]) ^ rk[1];
  s[2] = (uint32_t(sb[s2 >> 24]) << 24 | uint32_t(sb[(s3 >> 16) & 255]) << 16 | uint32_t(sb[(s0 >> 8) & 255]) << 8 |
          sb[s1 & 255]) ^ rk[2];
  s[3] = (uint32_t(sb[s3 >> 24]) << 24 | uint32_t(sb[(s0 >> 16) & 255]) << 16 | uint32_t(sb[(s1 >> 8) & 255]) << 8 |
          sb[s2 & 255]) ^ rk[3];
}

inline void decrypt_block(const AesTables& t, const KeySchedule& ks, uint32_t s[4]) {
  const uint32_t* rk = ks.rk;
  const uint32_t(*td)[256] = t.td;
  uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
  for (int r = 1; r < ks.rounds; ++r) {
    rk += 4;
    uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 255] ^ td[2][(s2 >> 8) & 255] ^ td[3][s1 & 255] ^ rk[0];
    uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 255] ^ td[2][(s3 >> 8) & 255] ^ td[3][s2 & 255] ^ rk[1];
    uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 255] ^ td[2][(s0 >> 8) & 255] ^ td[3][s3 & 255] ^ rk[2];
    uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 255] ^ td[2][(s1 >> 8) & 255] ^ td[3][s0 & 255] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* ib = t.inv_sbox;
  s[0] = (uint32_t(ib[s0 >> 24]) << 24 | uint32_t(ib[(s3 >> 16) & 255]) << 16 | uint32_t(ib[(s2 >> 8) & 255]) << 8 |
          ib[s1 & 255]) ^ rk[0];
  s[1] = (uint32_t(ib[s1 >> 24]) << 24 | uint32_t(ib[(s0 >> 16) & 255]) << 16 | uint32_t(ib[(s3 >> 8) & 255]) << 8 |
          ib[s2 & 255]) ^ rk[1];
  s[2] = (uint32_t(ib[s2 >> 24]) << 24 | uint32_t(ib[(s1 >> 16) & 255]) << 16 | uint32_t(ib[(s0 >> 8) & 255]) << 8 |
          ib[s3 & 255]) ^ rk[2];
  s[3] = (uint32_t(ib[s3 >> 24]) << 24 | uint32_t(ib[(s2 >> 16) & 255]) << 16 | uint32_t(ib[(s1 >> 8) & 255]) << 8 |
          ib[s0 & 255]) ^ rk[3];
}

void load_iv(ByteView iv, uint32_t out[4]) {
  uint8_t buf[16] = {};
  if (!iv.empty()) std::memcpy(buf, iv.data(), iv.size() < 16 ? iv.size() : 16);
  for (int i = 0; i < 4; ++i) out[i] = load_be32(buf + 4 * i);
}

}  // namespace

Bytes aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data, bool pad) {
  const AesTables& t = tables();
  KeySchedule ks;
  if (!expand_key(t, key, ks)) return Bytes();
  size_t whole = data.size() / 16 * 16;
  Bytes out;
  out.reserve(pad ? whole + 16 : whole);
  out.assign(data.begin(), data.begin() + whole);
  if (pad) {
    uint8_t n = uint8_t(16 - (data.size() - whole));
    out.insert(out.end(), data.begin() + whole, data.end());
    out.insert(out.end(), n, n);
  }
  uint32_t chain[4];
  load_iv(iv, chain);
  for (uint8_t *p = out.data(), *end = out.data() + out.size(); p != end; p += 16) {
    for (int i = 0; i < 4; ++i) chain[i] ^= load_be32(p + 4 * i);
    encrypt_block(t, ks, chain);
    for (int i = 0; i < 4; ++i) store_be32(p + 4 * i, chain[i]);
  }
  return out;
}

Bytes aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data, bool unpad) {
  if (data.size() < 16 || data.size() % 16 != 0) return Bytes();
  const AesTables& t = tables();
  KeySchedule ks;
  if (!expand_key(t, key, ks)) return Bytes();
  invert_schedule(t, ks);
  Bytes out(data.begin(), data.end());
  uint32_t chain[4];
  load_iv(iv, chain);
  for (uint8_t *p = out.data(), *end = out.data() + out.size(); p != end; p += 16) {
    uint32_t c[4], s[4];
    for (int i = 0; i < 4; ++i) s[i] = c[i] = load_be32(p + 4 * i);
    decrypt_block(t, ks, s);
    for (int i = 0; i < 4; ++i) {
      store_be32(p + 4 * i, s[i] ^ chain[i]);
      chain[i] = c[i];
    }
  }
  if (unpad) {
    size_t v = out.back();
    bool valid = v >= 1 && v <= 16 && v <= out.size();
    for (size_t i = out.size() - v; valid && i < out.size(); ++i) valid = out[i] == v;
    if (valid) out.resize(out.size() - v);
  }
  return out;
}

}  // namespace tarvik
