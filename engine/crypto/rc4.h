// RC4 (ARCFOUR), needed to read and write the legacy PDF security handlers.
#pragma once

#include "lib/bytes.h"

namespace tarvik {

// data XOR the key stream of key, from its first byte. An empty key leaves the data
// unchanged.
Bytes rc4(ByteView key, ByteView data);

}  // namespace tarvik
