// Cuts PDF file bytes into tokens. Never fails: stray bytes become keywords, and the
// end of the buffer is a token of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

enum class TokenKind : uint8_t {
  Number = 0,
  Name = 1,
  String = 2,
  HexString = 3,
  DictOpen = 4,
  DictClose = 5,
  ArrayOpen = 6,
  ArrayClose = 7,
  Keyword = 8,
  End = 255,
};

struct Token {
  TokenKind kind = TokenKind::End;
  double number = 0;      // Number
  bool integer = false;   // Number without a decimal point
  std::string bytes;      // Name, String, HexString (escapes resolved)
  std::string_view text;  // Number and Keyword: the token's bytes in the buffer
  size_t start = 0;       // offset of the first byte
  size_t end = 0;         // offset after the last byte

  bool is_keyword(std::string_view k) const { return kind == TokenKind::Keyword && text == k; }
};

bool token_equals(const Token& a, const Token& b);

// Byte classes by table: the lexer tests every byte of the file against them.
namespace lexer_detail {
inline constexpr uint8_t kWhite = 1, kDelim = 2;
struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (uint8_t c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) of[c] = kWhite;
    for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) of[static_cast<uint8_t>(c)] = kDelim;
  }
};
inline constexpr ByteClasses kByteClasses{};
}  // namespace lexer_detail

inline bool is_pdf_whitespace(uint8_t c) { return lexer_detail::kByteClasses.of[c] == lexer_detail::kWhite; }
inline bool is_pdf_regular(uint8_t c) { return lexer_detail::kByteClasses.of[c] == 0; }

// Reads a decimal number text (optional sign, digits, at most one point, at least one
// digit). Returns false when the text has another form or its value is not finite.
bool parse_pdf_number(std::string_view text, double& value, bool& integer);

class Lexer {
 public:
  Lexer(const uint8_t* data, size_t size, size_t pos = 0) : data_(data), size_(size), pos_(pos) {}
  Lexer(std::string_view s, size_t pos = 0)
      : data_(reinterpret_cast<const uint8_t*>(s.data())), size_(s.size()), pos_(pos) {}

  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }
  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }

  void skip_whitespace_and_comments();
  Token next_token();
  // Reads into an existing token, reusing its byte storage.
  void next_token(Token& out);

 private:
  void read_literal_string(Token& t);
  void read_name(Token& t);
  void read_hex_string(Token& t);

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
};

}  // namespace tarvik
