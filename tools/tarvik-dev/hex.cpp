/*
 * Converts between bytes and hex text, high digit first in both directions; decoding takes either
 * case and encoding writes lowercase.
 */
#include "hex.h"

namespace tarvik::dev {
namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parse_hex(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    // On false, out keeps the pairs decoded so far, so callers should use it only after true.
    if (hi < 0 || lo < 0) return false;
    // "4f" gives hi 4 and lo 15, so 4 << 4 | 15 = 79.
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

std::string to_hex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    s.push_back(digits[data[i] >> 4]);
    s.push_back(digits[data[i] & 15]);
  }
  return s;
}

}  // namespace tarvik::dev
