// Hex helpers shared by this module's tests.
#pragma once

#include <string>
#include <string_view>

#include "lib/bytes.h"

namespace tarvik::crypto_test {

// Setting bit 0x20 lowers capitals, so 'F' and 'f' both give 15. A last odd digit is dropped, and
// characters are not checked, so callers must pass hex digits only.
inline Bytes unhex(std::string_view hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(digit(hex[i]) << 4 | digit(hex[i + 1])));
  return out;
}

template <class Container>
std::string hex(const Container& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

}  // namespace tarvik::crypto_test
