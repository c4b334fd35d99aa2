/*
 * Finds keywords, startxref offsets and object headers in a PDF held in memory. The keyword
 * searches give positions counted from the start of the buffer, and an empty optional when no
 * occurrence fits wholly inside the range. KeywordIndex answers the same questions for one fixed
 * keyword from a sorted list of positions, which it extends through find_bytes as queries reach
 * further. check_pdf_frame builds on the rest: it follows the last well-formed startxref to an
 * xref table or, through the Lexer, to an object header.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "parser/parser.h"

namespace tarvik {
namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(uint8_t c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space_or_tab(uint8_t c) { return c == ' ' || c == '\t'; }

bool starts_with_at(ByteView bytes, size_t pos, std::string_view s) {
  // Comparing the bytes left with the length, rather than adding to `pos`, cannot wrap for a huge
  // position.
  return pos <= bytes.size() && bytes.size() - pos >= s.size() &&
         std::memcmp(bytes.data() + pos, s.data(), s.size()) == 0;
}

// How far the index reads ahead of a query at a time.
constexpr size_t kScanChunk = 1 << 16;

}  // namespace

// ---- plain searches ------------------------------------------------------------------

const uint8_t* find_byte_by_words(const uint8_t* data, size_t size, uint8_t byte) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  // The product copies the byte into all eight places: 0x25 becomes 0x2525252525252525. XOR with
  // it turns each matching byte of a word into zero.
  const uint64_t want = kOnes * byte;
  // 0x80 in exactly the bytes of `v` that are zero: no carry crosses a byte, so the lowest
  // flag is the first match whatever the byte order.
  auto zero_bytes = [](uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
  auto matches = [&](size_t at) {
    uint64_t v;
    std::memcpy(&v, data + at, sizeof v);
    return zero_bytes(v ^ want);
  };
  size_t pos = 0;
  // Four words a round, one branch for all of them.
  for (; size - pos >= 32; pos += 32) {
    // A round only tells that some match lies in these 32 bytes; the loop below starts again at
    // `pos` to find the word.
    if ((matches(pos) | matches(pos + 8) | matches(pos + 16) | matches(pos + 24)) == 0) continue;
    break;
  }
  for (; size - pos >= 8; pos += 8) {
    const uint64_t m = matches(pos);
    if (m == 0) continue;
    // In a little-endian word the first byte in memory is the lowest: a flag word of 0x800000 has
    // 23 trailing zeros, and 23 / 8 gives byte 2. Otherwise the bytes are tested in turn, and as
    // `m` is not zero that loop ends within the word.
    if constexpr (std::endian::native == std::endian::little) return data + pos + std::countr_zero(m) / 8;
    for (size_t i = 0;; ++i)
      if (data[pos + i] == byte) return data + pos + i;
  }
  for (; pos < size; ++pos)
    if (data[pos] == byte) return data + pos;
  return nullptr;
}

std::optional<size_t> find_bytes(ByteView bytes, std::string_view needle, size_t from, size_t to) {
  const size_t limit = std::min(to, bytes.size());
  const size_t k = needle.size();
  // Testing `from` first keeps the subtraction from wrapping, and the length test does the same
  // for `last_start` below.
  if (from > limit || limit - from < k) return std::nullopt;
  if (k == 0) return from;
  const uint8_t first = static_cast<uint8_t>(needle[0]);
  const uint8_t* base = bytes.data();
  size_t pos = from;
  const size_t last_start = limit - k;
  while (pos <= last_start) {
    // The page build's C library reads four bytes a step; the word search reads 32.
#ifdef __EMSCRIPTEN__
    const uint8_t* hit = find_byte_by_words(base + pos, last_start - pos + 1, first);
#else
    const void* hit = std::memchr(base + pos, first, last_start - pos + 1);
#endif
    if (!hit) return std::nullopt;
    pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
    if (std::memcmp(base + pos + 1, needle.data() + 1, k - 1) == 0) return pos;
    // One byte on, not `k`: in "trailetrailer" the try at 0 fails, and a step of 7 would jump over
    // the match at 6.
    ++pos;
  }
  return std::nullopt;
}

std::optional<size_t> rfind_bytes(ByteView bytes, size_t end, std::string_view needle) {
  const size_t limit = std::min(end, bytes.size());
  const size_t k = needle.size();
  if (limit < k) return std::nullopt;
  for (size_t pos = limit - k + 1; pos-- > 0;) {
    if (bytes[pos] == static_cast<uint8_t>(needle[0]) && std::memcmp(bytes.data() + pos, needle.data(), k) == 0)
      return pos;
  }
  return std::nullopt;
}

// ---- keyword index -------------------------------------------------------------------

KeywordIndex::KeywordIndex(ByteView bytes, std::string_view keyword) : bytes_(bytes), keyword_(keyword) {}

// Records the occurrences that start in [scanned_, limit). Each scan begins where the last one
// stopped, so positions_ stays sorted and free of duplicates, which the binary searches in find
// and rfind depend on.
void KeywordIndex::scan_to(size_t limit) {
  const size_t n = bytes_.size();
  limit = std::min(limit, n);
  if (limit <= scanned_) return;
  const size_t k = keyword_.size();
  // With k = 9 and limit = 65536 the window ends at 65544: a start at 65535 is recorded now, one
  // at 65536 is left to the next scan.
  if (k > 0) {
    // Occurrences starting below `limit` end up to k - 1 bytes past it.
    const size_t window_end = n - limit < k - 1 ? n : limit + (k - 1);
    size_t from = scanned_;
    while (auto p = find_bytes(bytes_, keyword_, from, window_end)) {
      positions_.push_back(*p);
      from = *p + 1;
    }
  }
  scanned_ = limit;
}

std::optional<size_t> KeywordIndex::find(size_t from, size_t to) {
  const size_t n = bytes_.size();
  const size_t limit = std::min(to, n);
  const size_t k = keyword_.size();
  for (;;) {
    auto it = std::lower_bound(positions_.begin(), positions_.end(), from);
    if (it != positions_.end()) {
      // Later occurrences end later still: the first one decides.
      if (*it <= limit && limit - *it >= k) return *it;
      return std::nullopt;
    }
    // Everything below `limit` has been scanned and no start at or after `from` was recorded, so
    // the range holds none.
    if (scanned_ >= limit) return std::nullopt;
    // scan_to begins at scanned_ even when `from` is far ahead, so the gap is indexed too and
    // positions_ has no holes. Each pass raises scanned_, which ends the loop.
    const size_t base = std::min(std::max(scanned_, from), n);
    scan_to(n - base < kScanChunk ? n : base + kScanChunk);
  }
}

std::optional<size_t> KeywordIndex::rfind(size_t end) {
  const size_t limit = std::min(end, bytes_.size());
  const size_t k = keyword_.size();
  if (limit < k) return std::nullopt;
  // The last occurrence is known only once everything below `limit` has been indexed.
  scan_to(limit);
  // The last occurrence starting at or before limit - k.
  auto it = std::upper_bound(positions_.begin(), positions_.end(), limit - k);
  if (it == positions_.begin()) return std::nullopt;
  return *(it - 1);
}

// ---- startxref and object headers ----------------------------------------------------

std::optional<uint64_t> find_startxref(ByteView bytes) {
  static constexpr std::string_view kKeyword = "startxref";
  const size_t n = bytes.size();
  // Holds the value of the last occurrence that passed all the tests; a malformed one after it
  // leaves it as it is.
  std::optional<uint64_t> result;
  size_t from = 0;
  while (auto p = find_bytes(bytes, kKeyword, from)) {
    from = *p + kKeyword.size();
    size_t i = from;
    if (i >= n || !is_pdf_whitespace(bytes[i])) continue;
    while (i < n && is_pdf_whitespace(bytes[i])) ++i;
    const size_t digits = i;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < n && is_digit(bytes[i]); ++i) {
      uint64_t d = bytes[i] - '0';
      // Tested before multiplying. For a next digit of 6 the bound is 1844674407370955160, so
      // 1844674407370955161 is marked as overflow instead of wrapping unnoticed.
      if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
      value = value * 10 + d;
    }
    if (i == digits || overflow) continue;
    if (i >= n || !is_pdf_whitespace(bytes[i])) continue;
    while (i < n && is_pdf_whitespace(bytes[i])) ++i;
    if (!starts_with_at(bytes, i, "%%EOF")) continue;
    result = value;
  }
  return result;
}

std::vector<ObjectHeader> scan_object_headers(ByteView bytes) {
  std::vector<ObjectHeader> headers;
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (!is_digit(bytes[i]) || (i > 0 && !is_pdf_whitespace(bytes[i - 1]))) {
      ++i;
      continue;
    }
    const size_t start = i;
    uint64_t number = 0;
    bool overflow = false;
    for (; i < n && is_digit(bytes[i]); ++i) {
      number = number * 10 + (bytes[i] - '0');
      if (number > std::numeric_limits<uint32_t>::max()) {
        overflow = true;
        // Holding the number at the 32-bit maximum keeps the next multiplication inside 64 bits,
        // however many digits follow.
        number = std::numeric_limits<uint32_t>::max();
      }
    }
    const size_t after_number = i;
    size_t j = i;
    auto run = [&](auto pred) {
      size_t s = j;
      while (j < n && pred(bytes[j])) ++j;
      return j > s;
    };
    // Each run must take at least one byte, and the chain stops at the first part that fails. Line
    // breaks are not accepted between the parts, so a header has to stand on one line.
    bool ok = run(is_space_or_tab) && run(is_digit) && run(is_space_or_tab) && starts_with_at(bytes, j, "obj");
    if (ok) {
      j += 3;
      if (j < n) {
        uint8_t c = bytes[j];
        ok = is_pdf_whitespace(c) || c == '%' || c == '(' || c == '/' || c == '<' || c == '[';
      }
    }
    // A failed try passes over its first number only: in "7 8 9 obj" the try at 7 fails on the 9,
    // and the next one, at 8, gives a header at offset 2.
    if (ok && !overflow) {
      headers.push_back(ObjectHeader{static_cast<uint32_t>(number), start});
      i = j;
    } else {
      // A header cannot start inside the digits just read, so the next candidate is past them.
      i = after_number;
    }
  }
  return headers;
}

bool is_object_header_at(ByteView file, size_t offset, std::optional<uint32_t> number) {
  Lexer lex(file.data(), file.size(), std::min(offset, file.size()));
  lex.skip_whitespace_and_comments();
  // A number starts with a regular byte; anything else would be lexed (a string may run to
  // the end of the file) only to be refused.
  if (lex.pos() >= file.size() || !is_pdf_regular(file[lex.pos()])) return false;
  Token num, gen, kw;
  lex.next_token(num);
  if (num.kind != TokenKind::Number || !num.integer) return false;
  lex.next_token(gen);
  if (gen.kind != TokenKind::Number || !gen.integer) return false;
  lex.next_token(kw);
  if (!kw.is_keyword("obj")) return false;
  if (!number) return true;
  double v = num.number;
  // Clamped before the cast, because converting a double outside the target's range is undefined.
  // So -4 compares as 0 and 4294967296 as 4294967295.
  uint32_t n = v <= 0 ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
  return n == *number;
}

bool check_pdf_frame(ByteView file) {
  const size_t n = file.size();
  if (n <= 4 || !starts_with_at(file, 0, "%PDF-")) return false;
  ByteView tail = file.subspan(n > 4096 ? n - 4096 : 0);
  size_t t = tail.size();
  while (t > 0 && is_pdf_whitespace(tail[t - 1])) --t;
  if (t < 5 || std::memcmp(tail.data() + t - 5, "%%EOF", 5) != 0) return false;
  std::optional<uint64_t> x = find_startxref(tail);
  if (!x || *x >= n) return false;
  // The value counts from the start of the file, not of the tail it was read from. It is below
  // `n`, so the cast loses nothing.
  size_t p = static_cast<size_t>(*x);
  while (p < n && is_pdf_whitespace(file[p])) ++p;
  if (starts_with_at(file, p, "xref") && (p + 4 == n || !is_ascii_alnum(file[p + 4]))) return true;
  return is_object_header_at(file, p, std::nullopt);
}

}  // namespace tarvik
