#include "lib/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik {
namespace {

// The bytes one by one through append_utf8, as the converter's reference.
std::string reference(const std::string& bytes, bool big_endian) {
  std::string out;
  size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) -> uint32_t {
    auto b = [&](size_t k) { return uint32_t(static_cast<uint8_t>(bytes[k])); };
    return big_endian ? (b(2 * i) << 8) | b(2 * i + 1) : (b(2 * i + 1) << 8) | b(2 * i);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
      continue;
    }
    append_utf8(out, u);
  }
  return out;
}

TEST(Utf8, Utf16ToUtf8) {
  const std::string cases[] = {
      std::string(),
      std::string("\0A\0b", 4),
      std::string("\x00\xE9\x07\xFF\x08\x00\x4E\x00\xFF\xFD", 10),  // two and three bytes
      std::string("\xD8\x3D\xDE\x00", 4),                           // a pair
      std::string("\xD8\x3D\x00\x41", 4),                           // a lone high surrogate
      std::string("\xDE\x00\xD8\x3D", 4),                           // low then high
      std::string("\xDB\xFF\xDF\xFF\x00", 5),                       // the last pair, an odd byte
      std::string("\xD8\x00", 2),                                   // high at the end
  };
  for (const std::string& c : cases)
    for (bool be : {true, false}) {
      const auto* data = reinterpret_cast<const uint8_t*>(c.data());
      std::string got = utf16_to_utf8(data, c.size(), be);
      EXPECT_EQ(got, reference(c, be));
      EXPECT_TRUE(is_valid_utf8(got));
    }
  EXPECT_EQ(utf16_to_utf8(reinterpret_cast<const uint8_t*>("\xD8\x3D\xDE\x00"), 4, true), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tarvik
