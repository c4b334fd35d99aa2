/*
 * Converts text between UTF-8, UTF-16 bytes and code points, and trims and compares it. next_utf8
 * is the decoder beneath validation, sanitizing and trimming; append_utf8 is the matching encoder.
 * Malformed input becomes U+FFFD instead of an error, and the decoder moves forward on each call,
 * so loops over a text end. The functions share no state.
 */
#include "lib/utf8.h"

namespace tarvik {

void append_utf8(std::string& out, uint32_t cp) {
  // Replaced before the length is chosen, so the replacement goes out as ordinary three-byte text.
  // For the three-byte form, U+20AC gives E2 82 AC.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

uint32_t next_utf8(std::string_view s, size_t& pos) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
  // Needs pos < s.size(); the first byte is read without a check.
  uint8_t b0 = p[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  uint32_t cp, min;
  // C0 and C1 could only start overlong forms, F5 and above would pass U+10FFFF, and 80 to BF are
  // continuation bytes. All of these fall to the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacementChar;
  }
  if (pos + len > n) {
    ++pos;
    return kReplacementChar;
  }
  for (int i = 1; i < len; ++i) {
    uint8_t b = p[pos + i];
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded on its own:
      // E2 41 42 gives U+FFFD, A, B.
      ++pos;
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to the
  // surrogate D800, and F4 90 80 80 to 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacementChar;
  }
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t before = pos;
    uint32_t cp = next_utf8(s, pos);
    // A genuine U+FFFD takes three bytes; a replacement for bad input takes one.
    if (cp == kReplacementChar && pos - before == 1) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // A bad byte grows from one byte to three, so the spare 8 cover four of them; beyond that the
  // string grows by itself.
  out.reserve(s.size() + 8);
  size_t pos = 0;
  while (pos < s.size()) append_utf8(out, next_utf8(s, pos));
  return out;
}

std::string utf16_to_utf8(const uint8_t* data, size_t size, bool big_endian) {
  size_t units = size / 2;
  auto unit = [&](size_t i) -> uint32_t {
    return big_endian ? (uint32_t(data[2 * i]) << 8) | data[2 * i + 1] : (uint32_t(data[2 * i + 1]) << 8) | data[2 * i];
  };
  // Written in place: a unit gives at most three bytes, a pair four.
  std::string out(units * 3, '\0');
  char* at = out.data();
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit(i);
    if (u < 0x80) {
      *at++ = static_cast<char>(u);
      continue;
    }
    if (u < 0x800) {
      *at++ = static_cast<char>(0xC0 | (u >> 6));
      *at++ = static_cast<char>(0x80 | (u & 0x3F));
      continue;
    }
    uint32_t cp = u;
    // The bound keeps the look-ahead inside the data when a high surrogate is the last unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        cp = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        ++i;
      }
    }
    // What is still a surrogate here had no partner. Only that unit is replaced; the one after it
    // is decoded in its own right.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacementChar;
    if (cp < 0x10000) {
      *at++ = static_cast<char>(0xE0 | (cp >> 12));
      *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *at++ = static_cast<char>(0xF0 | (cp >> 18));
      *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Cuts off the part of the worst-case buffer that was not written.
  out.resize(size_t(at - out.data()));
  return out;
}

void append_utf16be(std::string& out, uint32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  if (cp >= 0x10000) {
    // The inverse of the pairing in utf16_to_utf8: U+1F600 leaves 0xF600, which splits into D83D
    // and DE00.
    cp -= 0x10000;
    put(0xD800 + (cp >> 10));
    put(0xDC00 + (cp & 0x3FF));
  } else {
    put(cp);
  }
}

// Lead bytes from F0 up stand for code points beyond U+FFFF, which take a surrogate pair and so
// count two. The text is not validated.
uint64_t utf16_units_of_utf8(std::string_view utf8) {
  uint64_t units = 0;
  for (char ch : utf8) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      units += 1;
    else if (c < 0xC0)
      continue;  // continuation byte
    else if (c < 0xF0)
      units += 1;
    else
      units += 2;
  }
  return units;
}

bool is_engine_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

std::string_view trim_engine_white_space(std::string_view s) {
  // begin == s.size() means that no other character has been found yet, and end follows the last
  // one. For "  a b " they become 2 and 5, so inner spaces stay. Invalid bytes decode to U+FFFD,
  // which is not white space, and are kept. The result is a view into s.
  size_t pos = 0, begin = s.size(), end = 0;
  while (pos < s.size()) {
    size_t at = pos;
    uint32_t cp = next_utf8(s, pos);
    if (!is_engine_white_space(cp)) {
      if (begin == s.size()) begin = at;
      end = pos;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

bool is_unicode_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

namespace {
// Independent of the locale, and bytes of multi-byte characters pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  // With equal sizes the prefix covers the whole text.
  return a.size() == b.size() && starts_with_ascii_nocase(a, b);
}

}  // namespace tarvik
