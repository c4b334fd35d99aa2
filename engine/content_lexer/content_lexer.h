// Tokens of page and form content streams. Tolerant of stray and unterminated syntax; fails
// only when a size or nesting limit is crossed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "model/object.h"

namespace tarvik {

enum class OperandKind : uint8_t { Null, Bool, Num, Name, Str, Array, Dict };

struct ContentOperand;
struct OperandDictEntry;
using OperandArray = std::vector<ContentOperand>;
// One entry per key, in the order each key first appeared.
using OperandDict = std::vector<OperandDictEntry>;

struct ContentOperand {
  OperandKind kind = OperandKind::Null;
  bool boolean = false;
  double num = 0;
  // Name: one byte per character (codes U+0000-U+00FF), escapes resolved. Str: the bytes.
  std::string bytes;
  OperandArray array;
  OperandDict dict;

  static ContentOperand null();
  static ContentOperand make_bool(bool b);
  static ContentOperand number(double v);
  static ContentOperand name(std::string bytes);
  static ContentOperand string(std::string bytes);
  static ContentOperand make_array(OperandArray items);
  static ContentOperand make_dict(OperandDict entries);

  bool is_num() const { return kind == OperandKind::Num; }
  bool is_name() const { return kind == OperandKind::Name; }
  bool is_str() const { return kind == OperandKind::Str; }
  bool is_array() const { return kind == OperandKind::Array; }
  bool is_dict() const { return kind == OperandKind::Dict; }
};

struct OperandDictEntry {
  std::string key;  // one byte per character, as names
  ContentOperand value;
};

// Out of the class: clang needs OperandDictEntry complete to build a ContentOperand.
inline ContentOperand ContentOperand::null() { return ContentOperand(); }

enum class ContentTokenKind : uint8_t { Operand, Operator, ArrayEnd, DictEnd, End };

struct ContentToken {
  ContentTokenKind kind = ContentTokenKind::End;
  ContentOperand operand;     // Operand
  std::string_view op;        // Operator: its bytes in the content (empty for overlong runs)
  size_t start = 0, end = 0;  // the token's bytes in the content
  size_t nodes = 0;           // Operand: the elements and entries nested in it, all levels

  bool is_operator(std::string_view name) const { return kind == ContentTokenKind::Operator && op == name; }
};

// Borrows the content bytes for its whole life.
struct ContentLexer {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;

  ContentLexer() = default;
  explicit ContentLexer(ByteView bytes) : data(bytes.data()), size(bytes.size()) {}
  explicit ContentLexer(std::string_view bytes)
      : data(reinterpret_cast<const uint8_t*>(bytes.data())), size(bytes.size()) {}
};

// At most this many elements and entries, all levels together, in one array or dictionary
// token; more fail like an oversized array. Real content stays orders of magnitude below.
inline constexpr size_t kMaxContentTokenNodes = 1000000;

// The next token; depth counts the arrays and dictionaries around it (the walker passes 0).
Result<ContentToken> lex_content_token(ContentLexer& lexer, uint32_t depth);
// The same into a token the caller keeps, reusing what it holds (the walker's loop): null
// on success, else the failure message (one of the four above, a static text).
const char* lex_content_token_into(ContentLexer& lexer, uint32_t depth, ContentToken& token);
void skip_content_whitespace(ContentLexer& lexer);
bool is_content_delimiter(uint8_t byte);
bool is_content_whitespace(uint8_t byte);
// A number token: sign, digits, fraction; trailing '-' or '.' tolerated, no exponent.
std::optional<double> parse_content_number(const uint8_t* bytes, size_t start, size_t end);
// The short key's Num if the key is present (another kind gives nothing), else the long key's.
std::optional<double> dict_operand_number(const OperandDict& entries, std::string_view short_key,
                                          std::string_view long_key);
std::string operand_debug_text(const ContentOperand& operand);
PDFObject operand_to_pdf_object(const ContentOperand& operand);

}  // namespace tarvik
