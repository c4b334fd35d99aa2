// AES (FIPS 197) in CBC mode with optional PKCS#7 padding.
#pragma once

#include "lib/bytes.h"

namespace tarvik {

// The key schedule follows the key's length: length / 4 words (rounded down) and that
// number plus 6 rounds, so 16-byte keys give AES-128 and 32-byte keys AES-256; other
// lengths are expanded the same way (short AESV2 object keys need this). A key of fewer
// than 4 bytes has no schedule and gives an empty result. The IV is its first 16 bytes
// (zeros where it is shorter).

// With pad, 1 to 16 bytes of the pad length are appended first; without it, a trailing
// partial block is dropped.
Bytes aes_cbc_encrypt(ByteView key, ByteView iv, ByteView data, bool pad);

// Data that is shorter than one block or not whole blocks gives an empty result. With
// unpad, a valid PKCS#7 pad is removed and an invalid one left in place.
Bytes aes_cbc_decrypt(ByteView key, ByteView iv, ByteView data, bool unpad);

}  // namespace tarvik
