/*
 * Copies the data and XORs the copy with the RC4 key stream, so a second pass with the same key
 * restores it.
 */
#include "crypto/rc4.h"

namespace tarvik {

Bytes rc4(ByteView key, ByteView data) {
  Bytes out(data.begin(), data.end());
  // The key setup below reads key[0], so it needs at least one byte.
  if (key.empty()) return out;
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  uint8_t j = 0;
  size_t k = 0;
  for (int i = 0; i < 256; ++i) {
    j = uint8_t(j + s[i] + key[k]);
    if (++k == key.size()) k = 0;
    uint8_t t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  uint8_t x = 0, y = 0;
  for (uint8_t& b : out) {
    x = uint8_t(x + 1);
    uint8_t sx = s[x];
    y = uint8_t(y + sx);
    uint8_t sy = s[y];
    s[x] = sy;
    s[y] = sx;
    b ^= s[uint8_t(sx + sy)];
  }
  return out;
}

}  // namespace tarvik
