/*
 * Splits a PDF content stream into operands, operators and closing brackets, one token per call,
 * and turns operands into PDF objects or debug text. lex_step looks at the first byte after white
 * space and hands over to a reader; the array and dictionary readers call it again one level
 * deeper, sharing one element count. The position in the lexer is what carries over from one token
 * to the next. Functions return null on success or a fixed message, and messages arise from size
 * and depth limits alone: malformed syntax is skipped or closed quietly.
 */
#include "content_lexer/content_lexer.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "lib/numfmt.h"
#include "lib/utf8.h"

namespace tarvik {
namespace {

// Compared with >, so an array or dictionary opening at depth 64 is still read and one at 65 is
// refused.
constexpr uint32_t kMaxDepth = 64;
constexpr size_t kMaxArray = 100000;
constexpr size_t kMaxString = 2000000;
// Two limits apply to a run of regular bytes: above kMaxOperator it becomes an operator token with
// an empty op, and above this one it is an error. Names and strings have limits of their own.
constexpr size_t kMaxRun = 2000000;
constexpr size_t kMaxOperator = 256;
constexpr size_t kMaxName = 256;

const char kTooDeep[] = "This PDF has content nested too deeply.";
const char kArrayTooLong[] = "This PDF has an oversized content array.";
const char kTooMuchText[] = "This page has too much text to process safely.";
const char kBadOperator[] = "This page has an invalid content operator.";

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Byte classes: 0 regular, 1 white space, 2 delimiter.
struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (uint8_t c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) of[c] = 1;
    for (char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) of[static_cast<uint8_t>(c)] = 2;
  }
};
constexpr ByteClasses kClasses;

bool is_regular(uint8_t c) { return kClasses.of[c] == 0; }

// Clears a token for reuse without giving up the storage it holds.
void reset_token(ContentToken& t) {
  t.kind = ContentTokenKind::End;
  t.op = {};
  t.nodes = 0;
  ContentOperand& o = t.operand;
  o.kind = OperandKind::Null;
  o.boolean = false;
  o.num = 0;
  if (!o.bytes.empty()) o.bytes.clear();
  if (!o.array.empty()) o.array.clear();
  if (!o.dict.empty()) o.dict.clear();
}

// At the byte after '('.
const char* read_literal(ContentLexer& lx, std::string& out) {
  const uint8_t* d = lx.data;
  size_t n = lx.size;
  size_t p = lx.pos;
  // Fast path: a string without escapes or inner parentheses is copied in one go. Otherwise the
  // part before the first special byte is kept and the loop below continues from there.
  size_t run = p;
  while (run < n && d[run] != '(' && d[run] != ')' && d[run] != '\\') ++run;
  if (run - p > kMaxString) return kTooMuchText;
  out.assign(reinterpret_cast<const char*>(d + p), run - p);
  p = run;
  if (p < n && d[p] == ')') {
    lx.pos = p + 1;
    return nullptr;
  }
  // The opening parenthesis is already consumed, hence 1. Balanced inner pairs belong to the text:
  // a(b)c) gives a(b)c, and the last one ends the string. Input that stops early ends it without
  // an error.
  int depth = 1;
  auto push = [&](uint8_t b) -> bool {
    if (out.size() >= kMaxString) return false;
    out.push_back(static_cast<char>(b));
    return true;
  };
  while (p < n) {
    uint8_t c = d[p++];
    if (c == '(') {
      ++depth;
      if (!push(c)) return kTooMuchText;
    } else if (c == ')') {
      if (--depth == 0) break;
      if (!push(c)) return kTooMuchText;
    } else if (c == '\\') {
      if (p >= n) break;
      uint8_t e = d[p++];
      // Stays -1 when the escape adds no byte: a backslash before a line end joins the two lines,
      // with CR LF taken as one line end.
      int value = -1;
      switch (e) {
        case 'n': value = '\n'; break;
        case 'r': value = '\r'; break;
        case 't': value = '\t'; break;
        case 'b': value = 0x08; break;
        case 'f': value = 0x0C; break;
        case '\n': break;
        case '\r':
          if (p < n && d[p] == '\n') ++p;
          break;
        default:
          if (e >= '0' && e <= '7') {
            value = e - '0';
            // Up to three octal digits: \101 gives 65, the letter A. Higher values keep their low
            // eight bits, so \777, which is 511, gives 255.
            for (int k = 0; k < 2 && p < n && d[p] >= '0' && d[p] <= '7'; ++k) value = value * 8 + (d[p++] - '0');
            value &= 0xFF;
          } else {
            value = e;
          }
      }
      if (value >= 0 && !push(static_cast<uint8_t>(value))) return kTooMuchText;
    } else if (!push(c)) {
      return kTooMuchText;
    }
  }
  lx.pos = p;
  return nullptr;
}

// At the byte after '<'.
const char* read_hex(ContentLexer& lx, std::string& out) {
  // Holds the first digit of a pair until the second arrives, or -1. Bytes that are not hex digits
  // are skipped, even inside a pair. A last digit on its own is completed with 0, so 48 6 gives
  // 0x48 and 0x60.
  int high = -1;
  size_t p = lx.pos;
  for (; p < lx.size; ++p) {
    uint8_t c = lx.data[p];
    if (c == '>') {
      ++p;
      break;
    }
    int v = hex_value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      if (out.size() >= kMaxString) return kTooMuchText;
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<char>(high << 4));
  lx.pos = p;
  return nullptr;
}

// At the byte after '/'.
void read_name(ContentLexer& lx, std::string& out) {
  size_t p = lx.pos;
  const uint8_t* d = lx.data;
  // The class test is made on the raw bytes, so an escaped delimiter or space stays in the name:
  // A#20B is read as A, space, B. A # without two hex digits after it is kept as it stands.
  while (p < lx.size && is_regular(d[p])) {
    uint8_t c = d[p];
    int h1, h2;
    if (c == '#' && p + 2 < lx.size && (h1 = hex_value(d[p + 1])) >= 0 && (h2 = hex_value(d[p + 2])) >= 0) {
      c = static_cast<uint8_t>(h1 << 4 | h2);
      p += 3;
    } else {
      ++p;
    }
    // Bytes beyond the limit are dropped but still consumed, so that the rest of a long name is
    // not read as a new token.
    if (out.size() < kMaxName) out.push_back(static_cast<char>(c));
  }
  lx.pos = p;
}

const char* lex_step(ContentLexer& lx, uint32_t depth, size_t& nodes, ContentToken& t);

// Counts one more element of the token being read. Each element costs a whole operand in
// memory, so a token of many small elements would cost far more than its bytes.
bool add_node(size_t& nodes) { return ++nodes <= kMaxContentTokenNodes; }

// At the byte after '['.
const char* read_array(ContentLexer& lx, uint32_t depth, size_t& nodes, OperandArray& items) {
  // One token serves the whole loop; its operand is moved into items and lex_step resets it before
  // the next element.
  ContentToken t;
  for (;;) {
    if (const char* e = lex_step(lx, depth + 1, nodes, t)) return e;
    if (t.kind == ContentTokenKind::ArrayEnd || t.kind == ContentTokenKind::End) break;
    // Operators and stray dictionary ends inside an array are dropped: [1 foo 2] gives 1 and 2.
    // The end of the input closes the array like a bracket.
    if (t.kind != ContentTokenKind::Operand) continue;
    items.push_back(std::move(t.operand));
    if (items.size() > kMaxArray || !add_node(nodes)) return kArrayTooLong;
  }
  return nullptr;
}

// Dictionaries with more entries than this find their keys through an index, so that
// one with very many keys stays linear; smaller ones search their entries.
constexpr size_t kIndexedEntries = 32;

// At the byte after "<<".
const char* read_dict(ContentLexer& lx, uint32_t depth, size_t& nodes, OperandDict& entries) {
  std::unordered_map<std::string, size_t> index;
  ContentToken key, value;
  for (;;) {
    if (const char* e = lex_step(lx, depth + 1, nodes, key)) return e;
    if (key.kind == ContentTokenKind::DictEnd || key.kind == ContentTokenKind::End) break;
    // What is not a name cannot be a key; it is dropped by itself, and the next token is tried as
    // the key.
    if (key.kind != ContentTokenKind::Operand || !key.operand.is_name()) continue;
    if (const char* e = lex_step(lx, depth + 1, nodes, value)) return e;
    if (value.kind == ContentTokenKind::DictEnd || value.kind == ContentTokenKind::End) break;
    // An operator or a stray array end in the place of a value counts as Null, so the key is still
    // recorded and the pairs after it stay aligned.
    ContentOperand v = value.kind == ContentTokenKind::Operand ? std::move(value.operand) : ContentOperand::null();
    std::string& name = key.operand.bytes;
    // Built once, when a further pair arrives after 33 entries, and kept up to date from then on.
    // It stores positions, not pointers, because entries may move in memory as it grows.
    if (entries.size() > kIndexedEntries && index.empty()) {
      for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
    }
    OperandDictEntry* existing = nullptr;
    if (!index.empty()) {
      auto it = index.find(name);
      if (it != index.end()) existing = &entries[it->second];
    } else {
      for (auto& e : entries) {
        if (e.key == name) {
          existing = &e;
          break;
        }
      }
    }
    if (existing) {
      // The last value of a repeated key wins but keeps the place of the first, and it is not
      // counted as a new element.
      existing->value = std::move(v);
      continue;
    }
    if (!add_node(nodes)) return kArrayTooLong;
    // Must come before the push: name is moved from there, and the size at this moment is the
    // position the new entry will get.
    if (!index.empty()) index.emplace(name, entries.size());
    entries.push_back({std::move(name), std::move(v)});
  }
  return nullptr;
}

// Reads one token at lx.pos. After the reset the kind is End and the operand Null, so the paths
// for the end of input and for null have little to set. On an error the token and the position are
// not fit for further use.
const char* lex_step(ContentLexer& lx, uint32_t depth, size_t& nodes, ContentToken& t) {
  reset_token(t);
  ContentOperand& o = t.operand;
  for (;;) {
    skip_content_whitespace(lx);
    size_t start = lx.pos;
    t.start = start;
    if (lx.pos >= lx.size) {
      t.end = lx.pos;
      return nullptr;
    }
    uint8_t c = lx.data[lx.pos];
    switch (c) {
      case '(':
        ++lx.pos;
        if (const char* e = read_literal(lx, o.bytes)) return e;
        o.kind = OperandKind::Str;
        t.kind = ContentTokenKind::Operand;
        t.end = lx.pos;
        return nullptr;
      case '/':
        ++lx.pos;
        read_name(lx, o.bytes);
        o.kind = OperandKind::Name;
        t.kind = ContentTokenKind::Operand;
        t.end = lx.pos;
        return nullptr;
      case '<':
        if (lx.pos + 1 < lx.size && lx.data[lx.pos + 1] == '<') {
          // Tested before the recursion, which bounds the stack used by nested brackets.
          if (depth > kMaxDepth) return kTooDeep;
          lx.pos += 2;
          if (const char* e = read_dict(lx, depth, nodes, o.dict)) return e;
          o.kind = OperandKind::Dict;
        } else {
          ++lx.pos;
          if (const char* e = read_hex(lx, o.bytes)) return e;
          o.kind = OperandKind::Str;
        }
        t.kind = ContentTokenKind::Operand;
        t.end = lx.pos;
        return nullptr;
      case '>':
        if (lx.pos + 1 < lx.size && lx.data[lx.pos + 1] == '>') {
          lx.pos += 2;
          t.kind = ContentTokenKind::DictEnd;
          t.end = lx.pos;
          return nullptr;
        }
        ++lx.pos;
        continue;
      case '[':
        if (depth > kMaxDepth) return kTooDeep;
        ++lx.pos;
        if (const char* e = read_array(lx, depth, nodes, o.array)) return e;
        o.kind = OperandKind::Array;
        t.kind = ContentTokenKind::Operand;
        t.end = lx.pos;
        return nullptr;
      case ']':
        ++lx.pos;
        t.kind = ContentTokenKind::ArrayEnd;
        t.end = lx.pos;
        return nullptr;
      case ')':
      case '{':
      // Stray bytes of this kind are skipped and the loop starts again, which also moves t.start
      // to the real token.
      case '}': ++lx.pos; continue;
      default: break;
    }

    // The delimiters are handled above and white space and comments are skipped, so c is a regular
    // byte here. The run has at least one byte, and each call moves forward.
    size_t p = lx.pos;
    while (p < lx.size && kClasses.of[lx.data[p]] == 0) ++p;
    size_t len = p - start;
    if (len > kMaxRun) return kBadOperator;
    lx.pos = p;
    t.end = p;
    if (len > kMaxOperator) {
      t.kind = ContentTokenKind::Operator;
      return nullptr;
    }
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
      // A run that only starts like a number, such as 1abc or a lone minus sign, falls through and
      // becomes an operator.
      if (auto v = parse_content_number(lx.data, start, p)) {
        t.kind = ContentTokenKind::Operand;
        o.kind = OperandKind::Num;
        o.num = *v;
        return nullptr;
      }
    }
    std::string_view text(reinterpret_cast<const char*>(lx.data + start), len);
    if (text == "true" || text == "false") {
      t.kind = ContentTokenKind::Operand;
      o.kind = OperandKind::Bool;
      o.boolean = text == "true";
    } else if (text == "null") {
      t.kind = ContentTokenKind::Operand;
    } else {
      t.kind = ContentTokenKind::Operator;
      // A view into the lexer's data, not a copy, so the buffer must outlive the token's use.
      t.op = text;
    }
    return nullptr;
  }
}

void append_debug_quoted(std::string& out, std::string_view latin1) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : latin1) {
    auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += "\\u{";
          if (c >= 16) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          out.push_back('}');
        } else {
          append_utf8(out, c);
        }
    }
  }
  out.push_back('"');
}

// Shortest round-trip digits with at least one fraction digit; exponent form for very
// large or very small magnitudes (1e16, 1e-5).
void append_debug_number(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::signbit(x)) out.push_back('-');
  double a = std::fabs(x);
  if (std::isinf(a)) {
    out += "inf";
    return;
  }
  if (a == 0) {
    out += "0.0";
    return;
  }
  // The value is 0.digits times ten to the power of point. 12.5 is 125 with point 2 and is split
  // after two digits; 0.05 is 5 with point -1 and gets one zero after 0. first; 1500 is 15 with
  // point 4, gets two zeros and then .0.
  std::string digits;
  int point;
  shortest_digits(a, digits, point);
  int k = static_cast<int>(digits.size());
  if (a >= 1e16 || a < 1e-4) {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= k) {
    out += digits;
    out.append(static_cast<size_t>(point - k), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
}

void append_debug(std::string& out, const ContentOperand& op) {
  switch (op.kind) {
    case OperandKind::Null: out += "Null"; return;
    case OperandKind::Bool: out += op.boolean ? "Bool(true)" : "Bool(false)"; return;
    case OperandKind::Num:
      out += "Num(";
      append_debug_number(out, op.num);
      out += ")";
      return;
    case OperandKind::Name:
      out += "Name(";
      append_debug_quoted(out, op.bytes);
      out += ")";
      return;
    case OperandKind::Str:
      out += "Str([";
      // The cast makes bytes from 0x80 up print as 128 to 255, also where char is signed.
      for (size_t i = 0; i < op.bytes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(static_cast<uint8_t>(op.bytes[i]));
      }
      out += "])";
      return;
    case OperandKind::Array:
      out += "Array([";
      for (size_t i = 0; i < op.array.size(); ++i) {
        if (i) out += ", ";
        append_debug(out, op.array[i]);
      }
      out += "])";
      return;
    case OperandKind::Dict:
      out += "Dict([";
      for (size_t i = 0; i < op.dict.size(); ++i) {
        if (i) out += ", ";
        out += "(";
        append_debug_quoted(out, op.dict[i].key);
        out += ", ";
        append_debug(out, op.dict[i].value);
        out += ")";
      }
      out += "])";
      return;
  }
}

}  // namespace

ContentOperand ContentOperand::make_bool(bool b) {
  ContentOperand o;
  o.kind = OperandKind::Bool;
  o.boolean = b;
  return o;
}
ContentOperand ContentOperand::number(double v) {
  ContentOperand o;
  o.kind = OperandKind::Num;
  o.num = v;
  return o;
}
ContentOperand ContentOperand::name(std::string bytes) {
  ContentOperand o;
  o.kind = OperandKind::Name;
  o.bytes = std::move(bytes);
  return o;
}
ContentOperand ContentOperand::string(std::string bytes) {
  ContentOperand o;
  o.kind = OperandKind::Str;
  o.bytes = std::move(bytes);
  return o;
}
ContentOperand ContentOperand::make_array(OperandArray items) {
  ContentOperand o;
  o.kind = OperandKind::Array;
  o.array = std::move(items);
  return o;
}
ContentOperand ContentOperand::make_dict(OperandDict entries) {
  ContentOperand o;
  o.kind = OperandKind::Dict;
  o.dict = std::move(entries);
  return o;
}

bool is_content_whitespace(uint8_t c) { return kClasses.of[c] == 1; }

bool is_content_delimiter(uint8_t c) { return kClasses.of[c] == 2; }

void skip_content_whitespace(ContentLexer& lx) {
  const uint8_t* p = lx.data + lx.pos;
  const uint8_t* end = lx.data + lx.size;
  // A comment runs up to its line end, which the next round takes as white space, so any mix of
  // comments and blanks is passed in one call.
  while (p != end) {
    uint8_t c = *p;
    if (kClasses.of[c] == 1) {
      ++p;
    } else if (c == '%') {
      while (p != end && *p != '\n' && *p != '\r') ++p;
    } else {
      break;
    }
  }
  lx.pos = static_cast<size_t>(p - lx.data);
}

const char* lex_content_token_into(ContentLexer& lexer, uint32_t depth, ContentToken& token) {
  // Each outermost token starts its own count, shared by everything nested in it. The total is
  // stored after success, as lex_step resets the token first.
  size_t nodes = 0;
  if (const char* e = lex_step(lexer, depth, nodes, token)) return e;
  token.nodes = nodes;
  return nullptr;
}

Result<ContentToken> lex_content_token(ContentLexer& lexer, uint32_t depth) {
  ContentToken token;
  if (const char* e = lex_content_token_into(lexer, depth, token)) return fail(e);
  return token;
}

// Reads a number leniently: --5 gives -5, and both 5. and .5 are accepted. At least one digit is
// needed, so a lone sign or point gives nullopt.
std::optional<double> parse_content_number(const uint8_t* b, size_t start, size_t end) {
  size_t p = start;
  bool negative = false;
  if (p < end && b[p] == '+') {
    ++p;
  } else if (p < end && b[p] == '-') {
    negative = true;
    while (p < end && b[p] == '-') ++p;
  }
  double value = 0;
  bool digits = false;
  while (p < end && b[p] >= '0' && b[p] <= '9') {
    value = value * 10 + (b[p] - '0');
    digits = true;
    ++p;
  }
  if (p < end && b[p] == '.') {
    ++p;
    double f = 0.1;
    while (p < end && b[p] >= '0' && b[p] <= '9') {
      value += (b[p] - '0') * f;
      f /= 10;
      digits = true;
      ++p;
    }
  }
  if (!digits) return std::nullopt;
  // A later minus sign or point ends the number and the rest is ignored: 12-3 gives 12 and 1.2.3
  // gives 1.2. Any other byte refuses the run, so 1e5 is not a number.
  if (p < end && b[p] != '-' && b[p] != '.') return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> dict_operand_number(const OperandDict& entries, std::string_view short_key,
                                          std::string_view long_key) {
  for (std::string_view key : {short_key, long_key}) {
    for (const auto& e : entries) {
      if (e.key == key) {
        // The first key found decides. If the short key is present with something other than a
        // number, the result is nullopt and the long key is not tried.
        if (e.value.is_num()) return e.value.num;
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::string operand_debug_text(const ContentOperand& operand) {
  std::string out;
  append_debug(out, operand);
  return out;
}

PDFObject operand_to_pdf_object(const ContentOperand& op) {
  switch (op.kind) {
    case OperandKind::Null: return PDFObject::null();
    case OperandKind::Bool: return PDFObject::boolean(op.boolean);
    case OperandKind::Num:
      // Whole values become integers, 3.0 as 3, while 2.5 stays real. Below 1e15 a double holds
      // whole numbers exactly and the cast cannot overflow.
      if (std::isfinite(op.num) && op.num == std::trunc(op.num) && std::fabs(op.num) < 1e15) {
        return PDFObject::integer(static_cast<int64_t>(op.num));
      }
      return PDFObject::real(op.num);
    case OperandKind::Name: return PDFObject::name(op.bytes);
    case OperandKind::Str: return PDFObject::string(op.bytes, false);
    case OperandKind::Array: {
      Array items;
      items.reserve(op.array.size());
      for (const auto& e : op.array) items.push_back(operand_to_pdf_object(e));
      return PDFObject::array(std::move(items));
    }
    case OperandKind::Dict: {
      // As dict_set entry by entry. The lexer gives each key once, so in a large
      // dictionary a key not seen before is appended (or dropped when Null) without a
      // search through the entries so far.
      Dict entries;
      entries.reserve(op.dict.size());
      if (op.dict.size() <= kIndexedEntries) {
        for (const auto& e : op.dict) dict_set(entries, e.key, operand_to_pdf_object(e.value));
        return PDFObject::dictionary(std::move(entries));
      }
      // Holds views of the keys in op.dict, which stays unchanged through the loop. A key met
      // again goes through dict_set, so it replaces the earlier value.
      std::unordered_set<std::string_view> seen;
      for (const auto& e : op.dict) {
        PDFObject value = operand_to_pdf_object(e.value);
        if (!seen.insert(e.key).second) {
          dict_set(entries, e.key, std::move(value));
        } else if (!value.is_null()) {
          entries.push_back({e.key, std::move(value)});
        }
      }
      return PDFObject::dictionary(std::move(entries));
    }
  }
  return PDFObject::null();
}

}  // namespace tarvik
