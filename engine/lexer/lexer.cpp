/*
 * Turns a PDF byte buffer into tokens, one per call, moving a shared read position forward as it
 * goes. next_token skips white space and comments, picks a branch by the first byte and hands
 * strings, names and hex strings to the read functions, which expect the position on the opening
 * byte and leave it behind the token. Decoded bytes go into the token's own storage, while number
 * and keyword text is a view into the buffer, so the buffer must outlive the use of that text.
 * Malformed input still gives a token, and an unclosed string runs to the end of the buffer.
 */
#include "lexer/lexer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tarvik {
namespace {

// The bytes a literal string does not copy as they are.
bool is_string_special(uint8_t c) { return c == '\\' || c == '(' || c == ')' || c == '\r'; }

}  // namespace

// Compares content and ignores start and end, so equal tokens may come from different places.
// Kinds without content, such as brackets and End, are equal as soon as the kinds match.
bool token_equals(const Token& a, const Token& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    // The text counts too, so 1.0 and 1.00 differ although their values are the same.
    case TokenKind::Number: return a.number == b.number && a.integer == b.integer && a.text == b.text;
    case TokenKind::Name:
    case TokenKind::String:
    case TokenKind::HexString: return a.bytes == b.bytes;
    case TokenKind::Keyword: return a.text == b.text;
    default: return true;
  }
}

namespace {
// Indexed by the number of fraction digits. It stops at 1e22, the largest power of ten a double
// holds exactly; the divisions below rely on exact entries.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace

// Tries a short path, then a general scan from the same place after the sign, and strtod last.
// When it returns false, value is untouched but integer may already be written, so the caller has
// to reset it.
bool parse_pdf_number(std::string_view text, double& value, bool& integer) {
  size_t i = 0, n = text.size();
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // Up to 15 digits and one point, nearly every number of a file: the digits make an
  // integer below 2^53, and divided by an exact power of ten it is correctly rounded.
  if (n > i && n - i <= 16) {
    // At most 16 digits are added, so v cannot overflow. k runs ahead while i stays put, which
    // lets the general scan start over if this attempt fails.
    uint64_t v = 0;
    size_t k = i;
    for (; k < n && text[k] >= '0' && text[k] <= '9'; ++k) v = v * 10 + static_cast<uint64_t>(text[k] - '0');
    size_t digits = k - i, frac = 0;
    const bool point = k < n && text[k] == '.';
    if (point) {
      const size_t first = ++k;
      for (; k < n && text[k] >= '0' && text[k] <= '9'; ++k) v = v * 10 + static_cast<uint64_t>(text[k] - '0');
      frac = k - first;
      digits += frac;
    }
    if (k == n && digits > 0 && digits <= 15) {
      integer = !point;
      double d = static_cast<double>(v);
      // For "-.002" v is 2 and frac is 3, so d becomes 2 / 1000.
      if (frac > 0) d /= kPow10[frac];
      // The sign is applied to the double, so "-0" keeps its sign as negative zero.
      value = neg ? -d : d;
      return true;
    }
  }
  int digits = 0, points = 0, frac_digits = 0, significant = 0;
  uint64_t mantissa = 0;
  bool leading = true;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (points) ++frac_digits;
      // "0000000000000000001" has 19 digits but one significant digit, and so stays on the exact
      // path. Zeros after the point must be counted, since they set the divisor.
      if (leading && c == '0') {
        if (!points) continue;  // leading zeros of the integer part carry nothing
      }
      leading = false;
      // Nineteen digits fit in 64 bits, a twentieth might not. Dropping the rest is harmless,
      // because the mantissa is used for at most 15 significant digits.
      if (significant < 19) mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      ++significant;
    } else if (c == '.') {
      if (++points > 1) return false;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  integer = points == 0;
  // Exact fast path: a mantissa below 2^53 divided by an exact power of ten is
  // correctly rounded.
  if (significant <= 15 && frac_digits <= 22) {
    double v = static_cast<double>(mantissa);
    if (frac_digits) v /= kPow10[frac_digits];
    value = neg ? -v : v;
    return true;
  }
  // strtod needs a terminating NUL, which a view into the buffer does not provide.
  std::string copy(text);
  double v = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

// A comment stops before its CR or LF, which the next round of the loop then takes as white space.
void Lexer::skip_whitespace_and_comments() {
  while (pos_ < size_) {
    uint8_t c = data_[pos_];
    if (is_pdf_whitespace(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < size_ && data_[pos_] != '\r' && data_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
}

Token Lexer::next_token() {
  Token t;
  next_token(t);
  return t;
}

// Resets the fields first, as t may still hold an earlier token. Every token but End moves pos_ by
// at least one byte, so a loop that reads until End terminates.
void Lexer::next_token(Token& t) {
  skip_whitespace_and_comments();
  t.bytes.clear();
  t.text = std::string_view();
  t.number = 0;
  t.integer = false;
  t.start = pos_;
  if (pos_ >= size_) {
    t.kind = TokenKind::End;
    // set_pos may have put pos_ beyond the buffer. Pulling it back to size_ keeps the offsets in
    // range, and further calls return End again.
    t.start = t.end = pos_ = size_;
    return;
  }
  uint8_t c = data_[pos_];
  auto one_byte_keyword = [&]() {
    t.kind = TokenKind::Keyword;
    t.text = std::string_view(reinterpret_cast<const char*>(data_ + pos_), 1);
    ++pos_;
  };
  switch (c) {
    case '(': read_literal_string(t); break;
    case '/': read_name(t); break;
    case '<':
      // The pair has to be tested first, or a dictionary would be read as a hex string.
      if (pos_ + 1 < size_ && data_[pos_ + 1] == '<') {
        t.kind = TokenKind::DictOpen;
        pos_ += 2;
      } else {
        read_hex_string(t);
      }
      break;
    case '>':
      if (pos_ + 1 < size_ && data_[pos_ + 1] == '>') {
        t.kind = TokenKind::DictClose;
        pos_ += 2;
      } else {
        one_byte_keyword();
      }
      break;
    case '[':
      t.kind = TokenKind::ArrayOpen;
      ++pos_;
      break;
    case ']':
      t.kind = TokenKind::ArrayClose;
      ++pos_;
      break;
    case ')':
    case '{':
    case '}': one_byte_keyword(); break;
    default: {
      size_t start = pos_;
      // A plain number (digits, at most one point, up to 15 digits, no sign) is read in
      // the same pass that finds its end; anything else goes the general way below.
      if ((c >= '0' && c <= '9') || c == '.') {
        uint64_t v = 0;
        size_t p = pos_, digits = 0, frac = 0;
        bool point = false;
        for (; p < size_; ++p) {
          uint8_t d = data_[p];
          if (d >= '0' && d <= '9') {
            // v may wrap on a long run of digits; unsigned wrapping is defined, and the value is
            // dropped once digits exceeds 15.
            v = v * 10 + (d - '0');
            ++digits;
            if (point) ++frac;
          } else if (d == '.' && !point) {
            point = true;
          } else {
            break;
          }
        }
        // "12abc" and "1.2.3" stop the loop at a regular byte and fail here. pos_ has not moved
        // yet, so the general way rereads them from their first byte.
        if (digits > 0 && digits <= 15 && (p == size_ || !is_pdf_regular(data_[p]))) {
          double value = static_cast<double>(v);
          if (frac > 0) value /= kPow10[frac];
          t.kind = TokenKind::Number;
          t.number = value;
          t.integer = !point;
          t.text = std::string_view(reinterpret_cast<const char*>(data_ + start), p - start);
          pos_ = p;
          break;
        }
      }
      while (pos_ < size_ && is_pdf_regular(data_[pos_])) ++pos_;
      t.text = std::string_view(reinterpret_cast<const char*>(data_ + start), pos_ - start);
      // Only a sign, a digit or a point can start a number.
      const bool may_be_number = c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
      if (may_be_number && parse_pdf_number(t.text, t.number, t.integer)) {
        t.kind = TokenKind::Number;
      } else {
        t.kind = TokenKind::Keyword;
        // A failed parse can leave integer set, as with a run of digits too large for a double.
        t.number = 0;
        t.integer = false;
      }
      break;
    }
  }
  t.end = pos_;
}

void Lexer::read_literal_string(Token& t) {
  t.kind = TokenKind::String;
  ++pos_;  // (
  int depth = 1;
  if (skip_bytes_) {
    // The same end as below: a backslash takes the byte after it, parentheses nest.
    while (pos_ < size_) {
      uint8_t c = data_[pos_++];
      if (c == '\\') {
        if (pos_ >= size_) break;
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return;
      }
    }
    return;
  }
  std::string& out = t.bytes;
  while (pos_ < size_) {
    // Runs of plain bytes go in at once: a string may hold megabytes of image data.
    size_t run = pos_;
    while (run < size_ && !is_string_special(data_[run])) ++run;
    // Going back to the loop test after a run means the code below sees a special byte at pos_.
    if (run > pos_) {
      out.append(reinterpret_cast<const char*>(data_ + pos_), run - pos_);
      pos_ = run;
      continue;
    }
    uint8_t c = data_[pos_++];
    if (c == '\\') {
      if (pos_ >= size_) break;  // a trailing backslash ends the string
      uint8_t e = data_[pos_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case '(':
        case ')':
        case '\\': out.push_back(static_cast<char>(e)); break;
        case '\r':
          // A backslash before a line end joins the lines and adds nothing; CR LF counts as one
          // line end.
          if (pos_ < size_ && data_[pos_] == '\n') ++pos_;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            // Takes up to three octal digits and keeps the low eight bits: \101 gives 65, and \777
            // gives 511, stored as 255.
            unsigned v = e - '0';
            for (int k = 0; k < 2 && pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '7'; ++k)
              v = v * 8 + (data_[pos_++] - '0');
            out.push_back(static_cast<char>(v & 0xFF));
          } else {
            // Before any other byte the backslash is dropped, so \q gives q.
            out.push_back(static_cast<char>(e));
          }
      }
    } else if (c == '(') {
      ++depth;
      out.push_back('(');
    } else if (c == ')') {
      // The outermost parenthesis ends the string and is not stored, while nested ones are:
      // (a(b)c) gives a(b)c.
      if (--depth == 0) return;
      out.push_back(')');
    } else if (c == '\r') {
      // An unescaped CR or CR LF is stored as a single LF.
      if (pos_ < size_ && data_[pos_] == '\n') ++pos_;
      out.push_back('\n');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

namespace {
int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// A slash with no regular byte after it gives an empty name.
void Lexer::read_name(Token& t) {
  t.kind = TokenKind::Name;
  ++pos_;  // /
  if (skip_bytes_) {
    while (pos_ < size_ && is_pdf_regular(data_[pos_])) ++pos_;
    return;
  }
  std::string& out = t.bytes;
  // Names without # escapes are copied in one piece.
  size_t run = pos_;
  while (run < size_ && is_pdf_regular(data_[run]) && data_[run] != '#') ++run;
  out.append(reinterpret_cast<const char*>(data_ + pos_), run - pos_);
  pos_ = run;
  while (pos_ < size_ && is_pdf_regular(data_[pos_])) {
    uint8_t c = data_[pos_];
    // Both digits must lie inside the buffer. If either is absent or not hex, the # is kept as an
    // ordinary byte.
    if (c == '#' && pos_ + 2 < size_) {
      int hi = hex_digit(data_[pos_ + 1]);
      int lo = hex_digit(data_[pos_ + 2]);
      if (hi >= 0 && lo >= 0) {
        // A decoded byte is not tested for its class, so /a#2f holds a slash without ending there.
        out.push_back(static_cast<char>(hi * 16 + lo));
        pos_ += 3;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
    ++pos_;
  }
}

void Lexer::read_hex_string(Token& t) {
  t.kind = TokenKind::HexString;
  ++pos_;  // <
  if (skip_bytes_) {
    const void* close = std::memchr(data_ + pos_, '>', size_ - pos_);
    pos_ = close ? static_cast<size_t>(static_cast<const uint8_t*>(close) - data_) + 1 : size_;
    return;
  }
  std::string& out = t.bytes;
  // Decoded through a pointer into room for the whole string, trimmed after.
  const void* close = std::memchr(data_ + pos_, '>', size_ - pos_);
  size_t end = close ? static_cast<size_t>(static_cast<const uint8_t*>(close) - data_) : size_;
  size_t base = out.size();
  // Two digits make a byte and an odd last digit makes one more, so half the length rounded up is
  // enough room for the writes through w.
  out.resize(base + (end - pos_ + 1) / 2);
  char* w = out.data() + base;
  int pending = -1;
  for (; pos_ < end; ++pos_) {
    int h = hex_digit(data_[pos_]);
    if (h < 0) continue;  // white space and stray bytes are ignored
    if (pending < 0) {
      pending = h;
    } else {
      *w++ = static_cast<char>(pending * 16 + h);
      pending = -1;
    }
  }
  // An odd last digit is the high half of a byte with a zero low half: <414> gives 0x41 0x40.
  if (pending >= 0) *w++ = static_cast<char>(pending * 16);
  // White space and stray bytes leave room unused: 48 65 6c6C 6f has 13 characters, gets room for
  // 7 bytes and keeps 5.
  out.resize(static_cast<size_t>(w - out.data()));
  if (pos_ < size_) ++pos_;  // >
}

}  // namespace tarvik
