// MD5 (RFC 1321). Needed by the legacy PDF security handlers; not for new security.
#pragma once

#include <array>
#include <cstdint>

#include "lib/bytes.h"

namespace tarvik {

using Md5Digest = std::array<uint8_t, 16>;

Md5Digest md5(ByteView data);

}  // namespace tarvik
