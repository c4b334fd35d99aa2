// The engine's byte types: owned bytes, a read-only view of bytes, and a buffer shared by
// everything that points into it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tarvik {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
// The whole input file (or a decoded object stream), shared by every span into it.
using SharedBuffer = std::shared_ptr<const Bytes>;

inline ByteView as_bytes(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
inline std::string_view as_chars(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace tarvik
