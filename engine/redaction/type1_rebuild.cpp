// The Type 1 program rebuild. The program is read strictly (anything the rebuild cannot
// place is refused), every retained charstring is run through a stack model that follows
// where each subroutine number comes from, so calls can be renumbered, and the result is
// read back and its outlines compared with the original's.
#include "redaction/type1_rebuild.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "fontdata/tables.h"
#include "fontprog/font_program.h"
#include "redaction/othersubrs_digests.h"

namespace tarvik::redaction {
namespace {

// Caps the PFB segments, the declared subroutine count and the number of glyphs, so a hostile
// count cannot force a huge allocation or a long loop.
constexpr size_t kMaxEntries = 65536;
// The operand stack depth of the Type 1 format. A flex leaves 17 values waiting, so it still fits.
constexpr size_t kStackLimit = 24;
constexpr uint8_t kIv[4] = {0, 0, 0, 0};  // fixed: the same input gives the same program

std::string sentence(const char* what) {
  return std::string("An embedded Type 1 font ") + what + ". No redacted copy was created.";
}
CodedFailure refusal(const char* what) { return CodedFailure(FailureCode::Unsupported, sentence(what)); }
CodedFailure glyph_refusal(const char* what) {
  return CodedFailure(FailureCode::Unsupported,
                      std::string("An embedded Type 1 glyph ") + what + ". No redacted copy was created.");
}
constexpr const char* kCannotRebuild =
    "An embedded font in this PDF cannot be rebuilt without the removed glyphs. Convert the document's fonts or "
    "redact a copy made by another producer. No redacted copy was created.";

// ---- tokens ---------------------------------------------------------------------------

struct Token {
  // Binary comes out only when tokens_of is asked for it, and then directly after its RD or -|
  // word.
  enum Kind { Word, Name, String, Hex, Comment, Open, Close, Binary } kind = Word;
  // A view into the scanned bytes, not a copy: the Parts buffer must outlive the tokens.
  std::string_view text;  // without the slash, parentheses or angle brackets
  // Byte offsets of the whole token, delimiters included. emit copies the gaps between them, which
  // keeps the source's white space.
  size_t start = 0, end = 0;
};

bool space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool delimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// 64 bits in both builds (long is 32 in the page engine).
std::optional<int64_t> integer(std::string_view t) {
  // Ten characters at most, so the value cannot overflow 64 bits. A lone minus, a plus sign, a
  // fraction or a radix number such as 16#FF gives nullopt.
  if (t.empty() || t.size() > 10) return std::nullopt;
  size_t i = t[0] == '-' ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  return t[0] == '-' ? -v : v;
}

// Tokens of `text`. With `binary`, "N RD" and "N -|" are followed by a binary string of N
// bytes after one space. Fails with `bad_string` when a string never closes and with
// `bad_binary` when a binary string runs past the end.
CodedResult<std::vector<Token>> tokens_of(ByteView text, bool binary, const CodedFailure& bad_string,
                                          const CodedFailure& bad_binary) {
  // One pass from left to right, each branch leaving i just past its token. White space makes no
  // token; comments do, so that emit can drop them.
  std::vector<Token> out;
  std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = uint8_t(s[i]);
    if (space(c)) {
      ++i;
      continue;
    }
    Token t;
    t.start = i;
    if (c == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
      t.kind = Token::Comment;
      t.text = s.substr(t.start + 1, i - t.start - 1);
    } else if (c == '(') {
      int depth = 1;
      ++i;
      while (i < s.size() && depth > 0) {
        if (s[i] == '\\') {
          // Steps over the escaped character, so \) does not close the string. A backslash at the
          // very end pushes i past the text, which the check after the loop catches.
          i += 2;
          continue;
        }
        if (s[i] == '(') ++depth;
        if (s[i] == ')') --depth;
        ++i;
      }
      if (depth > 0 || i > s.size()) return fail(bad_string);
      t.kind = Token::String;
      // i is now past the closing parenthesis: for (ab) at 0 it is 4, and the text is the two
      // characters from 1.
      t.text = s.substr(t.start + 1, i - t.start - 2);
    } else if (c == '<' && i + 1 < s.size() && s[i + 1] != '<') {
      size_t close = s.find('>', i);
      if (close == std::string_view::npos) return fail(bad_string);
      t.kind = Token::Hex;
      t.text = s.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '[' || c == '{' || c == '<') {
      i += c == '<' ? 2 : 1;
      t.kind = Token::Open;
      t.text = s.substr(t.start, i - t.start);
    } else if (c == ']' || c == '}' || c == '>') {
      i += (c == '>' && i + 1 < s.size() && s[i + 1] == '>') ? 2 : 1;
      t.kind = Token::Close;
      t.text = s.substr(t.start, i - t.start);
    } else {
      if (c == '/') {
        t.kind = Token::Name;
        ++i;
      }
      size_t from = i;
      while (i < s.size() && !space(uint8_t(s[i])) && !delimiter(uint8_t(s[i]))) ++i;
      if (t.kind == Token::Word && i == from) ++i;  // a stray ')'
      t.text = s.substr(from, i - from);
      // The bytes after RD can hold anything, also percent signs and parentheses, so they have to
      // be taken by count and not scanned. In "3 RD xyz ND" the number 3 is the last token out,
      // one space is skipped and xyz becomes the Binary token.
      if (binary && t.kind == Token::Word && (t.text == "RD" || t.text == "-|") && !out.empty() &&
          out.back().kind == Token::Word) {
        if (auto n = integer(out.back().text)) {
          t.end = i;
          out.push_back(t);
          // Checked before the offsets are used; a string that ends exactly at the end of the text
          // is accepted.
          if (*n < 0 || i + 1 + size_t(*n) > s.size()) return fail(bad_binary);
          Token b;
          b.kind = Token::Binary;
          b.start = i + 1;
          b.end = i + 1 + size_t(*n);
          b.text = s.substr(b.start, size_t(*n));
          i = b.end;
          out.push_back(b);
          continue;
        }
      }
    }
    t.end = i;
    out.push_back(t);
  }
  return out;
}

bool is_word(const std::vector<Token>& t, size_t i, std::string_view w) {
  return i < t.size() && t[i].kind == Token::Word && t[i].text == w;
}
bool is_name(const std::vector<Token>& t, size_t i, std::string_view w) {
  return i < t.size() && t[i].kind == Token::Name && t[i].text == w;
}

// ---- encryption -------------------------------------------------------------------------

Bytes decrypt(ByteView data, uint16_t r, size_t skip) {
  // Each key depends on the cipher byte before it, so the skipped lead bytes still have to run
  // through r; they are just not written out.
  Bytes out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t c = data[i];
    if (i >= skip) out.push_back(uint8_t(c ^ (r >> 8)));
    r = uint16_t((c + r) * 52845u + 22719u);
  }
  return out;
}

// The inverse of decrypt when iv equals its skip. The output is iv bytes longer than the plain
// text, and the lengths written into the program must count them.
Bytes encrypt(ByteView plain, uint16_t r, size_t iv) {
  Bytes out;
  out.reserve(plain.size() + iv);
  auto put = [&](uint8_t p) {
    uint8_t c = uint8_t(p ^ (r >> 8));
    r = uint16_t((c + r) * 52845u + 22719u);
    out.push_back(c);
  };
  for (size_t i = 0; i < iv; ++i) put(kIv[i % 4]);
  for (uint8_t p : plain) put(p);
  return out;
}

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// ---- the program's parts --------------------------------------------------------------

struct Parts {
  Bytes clear;     // up to and including "eexec"
  Bytes private_;  // decrypted, cut after closefile
};

// Joins PFB segments if there are any, finds the eexec word, then deciphers what follows from
// binary or hex. The clear part ends right at eexec, so eexec is its last token; the Encoding scan
// in rebuild_type1 relies on that.
CodedResult<Parts> split(ByteView program) {
  Bytes joined;
  ByteView data = program;
  std::optional<size_t> binary_start;  // PFB: where the first binary segment begins
  if (!program.empty() && program[0] == 0x80) {
    const CodedFailure truncated(FailureCode::Unsupported,
                                 "An embedded Type 1 PFB font is truncated. No redacted copy was created.");
    size_t pos = 0;
    for (size_t guard = 0;; ++guard) {
      if (guard > kMaxEntries || pos + 2 > program.size() || program[pos] != 0x80) return fail(truncated);
      uint8_t type = program[pos + 1];
      if (type == 3) break;
      if (pos + 6 > program.size() || (type != 1 && type != 2)) return fail(truncated);
      // The segment length is little-endian: the bytes 00 02 00 00 mean 512.
      uint64_t len = uint64_t(program[pos + 2]) | uint64_t(program[pos + 3]) << 8 | uint64_t(program[pos + 4]) << 16 |
                     uint64_t(program[pos + 5]) << 24;
      // The header check above ensures pos + 6 is within the program, so this subtraction cannot
      // wrap, while adding len to pos might on a 32-bit build.
      if (len > program.size() - pos - 6) return fail(truncated);
      // An offset into the joined bytes, where the six-byte segment headers are gone.
      if (type == 2 && !binary_start) binary_start = joined.size();
      joined.insert(joined.end(), program.begin() + long(pos + 6), program.begin() + long(pos + 6 + len));
      pos += 6 + size_t(len);
      // A file that ends right after a segment, with no end marker of type 3, is accepted.
      if (pos == program.size()) break;
    }
    data = ByteView(joined);
  }
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // "currentfile eexec" as words.
  size_t at = 0;
  for (;;) {
    at = text.find("eexec", at);
    if (at == std::string_view::npos)
      return fail(CodedFailure(FailureCode::Unsupported,
                               "An embedded Type 1 font is missing its eexec section. No redacted copy was created."));
    // White space or an end is required on both sides, so eexec inside a longer word is passed
    // over and the search goes on.
    bool before = at > 0 && space(uint8_t(text[at - 1]));
    bool after = at + 5 >= text.size() || space(uint8_t(text[at + 5]));
    if (before && after) break;
    at += 5;
  }
  Parts parts;
  parts.clear.assign(data.begin(), data.begin() + long(at + 5));
  const CodedFailure truncated(FailureCode::Unsupported,
                               "An embedded Type 1 font has a truncated eexec section. No redacted copy was created.");
  size_t pos = at + 5;
  // Takes one line end or blank and no more: binary cipher text may itself begin with bytes that
  // look like white space.
  if (pos < data.size() && data[pos] == '\r') ++pos;
  if (pos < data.size() && (data[pos] == '\n' || data[pos] == ' ' || data[pos] == '\t')) ++pos;
  // A PFB states where its binary part begins, which is better evidence than the white space after
  // eexec.
  if (binary_start && *binary_start >= at + 5) pos = *binary_start;
  // Hex when the first four characters after white space are hex digits.
  size_t look = pos;
  while (look < data.size() && space(data[look])) ++look;
  // Type 1 requires binary cipher text to have a byte that is no hex digit among its first four,
  // so four digits mean hex.
  bool hex = look + 4 <= data.size();
  for (size_t i = 0; hex && i < 4; ++i) hex = hex_digit(data[look + i]) >= 0;
  Bytes cipher;
  if (hex) {
    // Holds the first digit of a pair until the second comes, across line breaks; -1 means none is
    // held. An odd digit at the end is dropped.
    int high = -1;
    for (size_t i = look; i < data.size(); ++i) {
      uint8_t c = data[i];
      if (space(c)) continue;
      int v = hex_digit(c);
      if (v < 0) break;
      if (high < 0) {
        high = v;
      } else {
        cipher.push_back(uint8_t(high << 4 | v));
        high = -1;
      }
    }
  } else {
    cipher.assign(data.begin() + long(pos), data.end());
  }
  if (cipher.size() < 4) return fail(truncated);
  // 55665 is the format's eexec key, and the first four deciphered bytes are filler.
  parts.private_ = decrypt(ByteView(cipher), 55665, 4);
  std::string_view plain(reinterpret_cast<const char*>(parts.private_.data()), parts.private_.size());
  // The zeros and cleartomark that follow the encrypted part were deciphered with it into noise.
  // Cutting at the first closefile, nine letters long, removes them.
  size_t close = plain.find("closefile");
  if (close == std::string_view::npos) return fail(truncated);
  parts.private_.resize(close + 9);
  return parts;
}

// ---- charstrings ------------------------------------------------------------------------

// A number written in a charstring: its value and bytes.
struct Number {
  int32_t value = 0;
  size_t size = 0;
};

// Needs pos inside cs and a first byte of 32 or more; lower bytes are operators.
CodedResult<Number> read_number(ByteView cs, size_t pos) {
  uint8_t b0 = cs[pos];
  if (b0 <= 246) return Number{int32_t(b0) - 139, 1};
  if (b0 <= 254) {
    if (pos + 1 >= cs.size()) return fail(refusal("has a truncated charstring number"));
    // The two-byte forms continue where one byte ends: 247 0 is 108 and 250 255 is 3 * 256 + 255 +
    // 108 = 1131; 251 0 is -108.
    int32_t v = (int32_t(b0) - (b0 <= 250 ? 247 : 251)) * 256 + cs[pos + 1] + 108;
    return Number{b0 <= 250 ? v : -v, 2};
  }
  if (pos + 4 >= cs.size()) return fail(refusal("has a truncated charstring number"));
  // First byte 255: four bytes follow, highest first, as a signed 32-bit integer.
  uint32_t u = uint32_t(cs[pos + 1]) << 24 | uint32_t(cs[pos + 2]) << 16 | uint32_t(cs[pos + 3]) << 8 | cs[pos + 4];
  return Number{int32_t(u), 5};
}

// Picks the shortest form, and read_number gets the same value back. 17 is the byte 156; 200 is
// 247 92; -200 is 251 92; 2000 is 255 0 0 7 208.
void write_number(Bytes& out, int32_t v) {
  if (v >= -107 && v <= 107) {
    out.push_back(uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    v -= 108;
    out.push_back(uint8_t(247 + v / 256));
    out.push_back(uint8_t(v % 256));
  } else if (v >= -1131 && v <= -108) {
    v = -v - 108;
    out.push_back(uint8_t(251 + v / 256));
    out.push_back(uint8_t(v % 256));
  } else {
    uint32_t u = uint32_t(v);
    out.push_back(255);
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(u >> s));
  }
}

// Where a number written in a charstring is used: as a subroutine number, or anything else.
enum Role : uint8_t { kOutline = 1, kSubr = 2 };

struct Value {
  // A double, because div can leave fractions on the stack.
  double v = 0;
  int64_t literal = -1;  // key of the written number it came from, or -1 when computed
};

// Charstring ids: glyph slots from 0, subroutines from kSubrBase.
constexpr uint32_t kSubrBase = 0x100000;
// The id is in the high 32 bits and the position in the low ones, so in an ordered map the numbers
// of one charstring lie together and in byte order, as renumbered needs. Glyph slots stay below
// 65536 and so cannot meet kSubrBase.
int64_t literal_key(uint32_t id, size_t pos) { return int64_t(uint64_t(id) << 32 | uint64_t(pos)); }

// Runs a charstring without drawing it. The references are shared by all walks of one rebuild, so
// roles, reached subroutines and work add up over the glyphs; seac_codes belongs to a single walk.
struct Walk {
  const std::vector<std::optional<Bytes>>& subrs;
  // Role bits by literal_key. A subroutine used by several glyphs gathers the uses from every one
  // of them.
  std::map<int64_t, uint8_t>& roles;
  std::vector<uint32_t>& subr_order;  // subroutines in the order first reached
  std::set<uint32_t>& reached;
  std::set<uint32_t>& entered;  // subroutines walked through a call
  // Counts steps over the whole rebuild, whereas operators in run starts from zero for each walk.
  uint64_t& work;
  std::vector<int> seac_codes;  // the components' standard codes

  // Adds a subroutine to the order once; its place there later decides its new number.
  void reach(uint32_t s) {
    if (reached.insert(s).second) subr_order.push_back(s);
  }

  // A glyph's charstring; with `subroutine`, a subroutine entered on its own (its return
  // ends the walk).
  CodedStatus run(ByteView glyph, uint32_t id, bool subroutine = false) {
    // One level of the call stack. The operand stack is separate and shared by all levels, so a
    // number pushed in a subroutine can be used by its caller.
    struct Frame {
      ByteView code;
      uint32_t id;
      size_t pos;
    };
    std::vector<Frame> frames{{glyph, id, 0}};
    std::vector<Value> stack;
    uint32_t operators = 0;
    size_t pending = 0;  // OtherSubr results still to be popped
    bool flexing = false, ended = false;
    // Records what a written number served as. The same bytes cannot be both renumbered and kept
    // as a coordinate: if a subroutine pushes 5 and one caller calls it while another draws with
    // it, the font is refused. Computed values have no bytes to change and are passed over.
    auto use = [&](const Value& v, uint8_t role) -> CodedStatus {
      if (v.literal < 0) return {};
      uint8_t& r = roles[v.literal];
      r |= role;
      if ((r & kSubr) && (r & kOutline)) return fail(refusal("has a subroutine operand shared with outline data"));
      return {};
    };
    // For operators that clear the stack: what is left on it counts as outline data, also values
    // beyond those the operator needs.
    auto consume_all = [&]() -> CodedStatus {
      for (const Value& v : stack) TARVIK_TRY(use(v, kOutline));
      stack.clear();
      return {};
    };
    auto need = [&](size_t n) -> CodedStatus {
      if (stack.size() < n) return fail(refusal("has a charstring stack underflow"));
      return {};
    };
    auto push = [&](Value v) -> CodedStatus {
      if (stack.size() >= kStackLimit) return fail(refusal("has an excessive charstring stack"));
      stack.push_back(v);
      return {};
    };
    while (!ended) {
      if (frames.empty()) return fail(refusal("has a malformed subroutine return"));
      // Taken afresh on each turn. Pushing or popping a frame makes this reference invalid, so the
      // cases that do so must not touch f afterwards.
      Frame& f = frames.back();
      // A charstring has to end by endchar, seac or return; running off its end is refused, in a
      // subroutine too.
      if (f.pos >= f.code.size())
        return fail(CodedFailure(FailureCode::Unsupported,
                                 "An embedded Type 1 font has a truncated charstring. No redacted copy was created."));
      if (++work > kType1WorkLimit || ++operators > kMaxGlyphOperators)
        return fail(refusal("has excessive charstring work"));
      uint8_t b0 = f.code[f.pos];
      if (b0 >= 32) {
        if (pending) return fail(refusal("has unconsumed OtherSubr results"));
        auto n = read_number(f.code, f.pos);
        if (!n.ok()) return fail(n.error());
        // The key points at where the number is written, possibly in a subroutine, and not at
        // where it is used.
        TARVIK_TRY(push(Value{double(n->value), literal_key(f.id, f.pos)}));
        f.pos += n->size;
        continue;
      }
      ++f.pos;
      int op = b0;
      if (b0 == 12) {
        if (f.pos >= f.code.size()) return fail(refusal("has a truncated escaped charstring operator"));
        // Escaped operators are numbered from 100, so 12 16 becomes 116 and cannot clash with a
        // one-byte operator.
        op = 100 + f.code[f.pos++];
      }
      // Between callothersubr and its last pop nothing else may come, neither a number nor another
      // operator.
      if (pending && op != 117) return fail(refusal("has unconsumed OtherSubr results"));
      switch (op) {
        // Two operands: hstem, vstem, rlineto, hsbw.
        case 1:
        case 3:
        case 5:
        case 13:
        case 133:  // setcurrentpoint
          TARVIK_TRY(need(2));
          TARVIK_TRY(consume_all());
          break;
        // One operand: hlineto and vlineto.
        case 6:
        case 7:
          TARVIK_TRY(need(1));
          TARVIK_TRY(consume_all());
          break;
        // Six operands: rrcurveto, vstem3, hstem3.
        case 8:
        case 101:
        case 102:
          TARVIK_TRY(need(6));
          TARVIK_TRY(consume_all());
          break;
        // Four operands: vhcurveto, hvcurveto, sbw.
        case 30:
        case 31:
        case 107:
          TARVIK_TRY(need(4));
          TARVIK_TRY(consume_all());
          break;
        // closepath and dotsection need no operands.
        case 9:
        case 100: TARVIK_TRY(consume_all()); break;
        case 4:   // vmoveto
        case 22:  // hmoveto
        case 21:  // rmoveto
          TARVIK_TRY(need(op == 21 ? 2 : 1));
          if (flexing) {
            // The flex points stay for OtherSubr 0, as the reader keeps them.
            if (op == 4) {
              Value y = stack.back();
              stack.back() = Value{0, -1};
              TARVIK_TRY(push(y));
            } else if (op == 22) {
              TARVIK_TRY(push(Value{0, -1}));
            }
            break;
          }
          TARVIK_TRY(consume_all());
          break;
        case 14:  // endchar
          TARVIK_TRY(consume_all());
          ended = true;
          break;
        case 106: {  // seac
          TARVIK_TRY(need(5));
          // The last two of the five operands are the codes of the base and the accent. They index
          // kStandardEncoding, so each must be a whole number from 0 to 255 with a name there.
          for (size_t k = 3; k < 5; ++k) {
            double c = stack[stack.size() - 5 + k].v;
            if (c != std::floor(c) || c < 0 || c > 255 || fontdata::kStandardEncoding[int(c)] == nullptr)
              return fail(glyph_refusal("has an invalid composite code"));
            seac_codes.push_back(int(c));
          }
          TARVIK_TRY(consume_all());
          ended = true;  // the components draw the rest
          break;
        }
        case 112: {  // div
          TARVIK_TRY(need(2));
          Value b = stack.back();
          stack.pop_back();
          Value a = stack.back();
          stack.pop_back();
          TARVIK_TRY(use(a, kOutline));
          TARVIK_TRY(use(b, kOutline));
          if (b.v == 0) return fail(refusal("has an invalid charstring division"));
          // 7 2 div leaves 3.5 with no literal: a quotient can serve as a coordinate but not as a
          // subroutine number.
          TARVIK_TRY(push(Value{a.v / b.v, -1}));
          break;
        }
        case 10: {  // callsubr
          TARVIK_TRY(need(1));
          Value n = stack.back();
          stack.pop_back();
          // Renumbering rewrites the bytes of a written number, so a computed one has nothing that
          // could be rewritten.
          if (n.literal < 0) return fail(refusal("has a computed subroutine call that cannot be verified"));
          TARVIK_TRY(use(n, kSubr));
          if (n.v != std::floor(n.v) || n.v < 0 || n.v >= double(subrs.size()) || !subrs[size_t(n.v)])
            return fail(refusal("calls a missing or invalid subroutine"));
          uint32_t s = uint32_t(n.v);
          // A subroutine already open on the call stack would be entered without end.
          for (const Frame& g : frames)
            if (g.id == kSubrBase + s) return fail(refusal("has a recursive subroutine"));
          if (frames.size() > kMaxSubroutineNesting) return fail(refusal("has excessive subroutine nesting"));
          // reached decides what is kept and numbered; entered tells that the body has been
          // walked, which reach(3) below does not.
          reach(s);
          entered.insert(s);
          frames.push_back(Frame{ByteView(*subrs[s]), kSubrBase + s, 0});
          break;
        }
        case 11:  // return
          // Ends the walk only at the outermost level; returns from subroutines called on the way
          // still pop their frame.
          if (frames.size() == 1 && subroutine) {
            ended = true;
            break;
          }
          if (frames.size() < 2) return fail(refusal("has a malformed subroutine return"));
          frames.pop_back();
          break;
        case 116: {  // callothersubr
          TARVIK_TRY(need(2));
          // The OtherSubr number is on top and its argument count below it. The arguments stay on
          // the stack until the cases below deal with them.
          Value index = stack.back();
          stack.pop_back();
          Value count = stack.back();
          stack.pop_back();
          TARVIK_TRY(use(index, kOutline));
          TARVIK_TRY(use(count, kOutline));
          // Arguments by OtherSubr number: 0 ends a flex and takes three, 1 begins one, 2 marks a
          // flex point, 3 replaces hints and takes one.
          static constexpr int kArgs[4] = {3, 0, 0, 1};
          if (index.v != std::floor(index.v) || index.v < 0 || index.v > 3)
            return fail(refusal("uses an unverified OtherSubr procedure"));
          int k = int(index.v);
          if (count.v != kArgs[k] || stack.size() < size_t(kArgs[k]))
            return fail(refusal("has a malformed flex or hint-replacement call"));
          if (k == 0) {
            // Seven moves of two values and the three arguments make 17.
            if (!flexing || stack.size() < 17) return fail(refusal("has a malformed flex or hint-replacement call"));
            flexing = false;
            TARVIK_TRY(consume_all());
            // Stand for the end point the program pops next. As pop changes just the count, they
            // have to be on the stack already.
            TARVIK_TRY(push(Value{0, -1}));
            TARVIK_TRY(push(Value{0, -1}));
            pending = 2;
          } else if (k == 1) {
            flexing = true;
          } else if (k == 3) {
            // Hint replacement gives back its subroutine number, or 3 where it is not
            // supported: both stay reachable.
            if (subrs.size() > 3 && subrs[3]) reach(3);
            // The argument stays on the stack with its literal. After "9 1 3 callothersubr pop
            // callsubr" the 9 is thus still tied to its bytes, and callsubr marks it for
            // renumbering.
            pending = 1;
          }
          break;
        }
        case 117:  // pop
          if (!pending) return fail(refusal("has an OtherSubr result stack underflow"));
          // The value itself was left on the stack by callothersubr.
          --pending;
          break;
        default: return fail(refusal("uses an unsupported charstring operator"));
      }
    }
    return {};
  }
};

// The charstring with each written subroutine number replaced by its new number.
Bytes renumbered(ByteView cs, uint32_t id, const std::map<int64_t, uint8_t>& roles,
                 const std::map<uint32_t, uint32_t>& new_subr) {
  // Copies the bytes between call numbers and splices in the new ones, as a new number may take
  // fewer or more bytes. With 17 mapped to 5, the byte 156 becomes 144. Needs the roles to be
  // complete, so it may not run before the last walk.
  Bytes out;
  size_t from = 0;
  auto it = roles.lower_bound(literal_key(id, 0));
  // Stops at the first key of the next id.
  for (; it != roles.end() && it->first < literal_key(id + 1, 0); ++it) {
    if (!(it->second & kSubr)) continue;
    size_t pos = size_t(it->first & 0xFFFFFFFF);
    auto n = read_number(cs, pos);
    if (!n.ok()) continue;
    out.insert(out.end(), cs.begin() + long(from), cs.begin() + long(pos));
    auto mapped = new_subr.find(uint32_t(n->value));
    write_number(out, mapped == new_subr.end() ? n->value : int32_t(mapped->second));
    from = pos + n->size;
  }
  out.insert(out.end(), cs.begin() + long(from), cs.end());
  return out;
}

bool has_tag(std::string_view name) {
  // Six capitals, a plus sign and at least one more character: ABCDEF+X passes, ABCDEF+ does not.
  return name.size() > 7 && name[6] == '+' &&
         std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Parentheses and backslashes get a backslash, so a(b is written as (a\(b) and the string closes
// where it should.
std::string string_literal(std::string_view s) {
  std::string out = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(')');
  return out;
}

// An absent FontName gives an empty string, which is no failure; a second one, or one not followed
// by a name, is refused.
CodedResult<std::string> clear_font_name(const std::vector<Token>& t) {
  std::optional<std::string> name;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!is_name(t, i, "FontName")) continue;
    if (name) return fail(refusal("has overlapping header definitions"));
    if (i + 1 >= t.size() || t[i + 1].kind != Token::Name)
      return fail(CodedFailure(FailureCode::Unsupported,
                               "An embedded Type 1 font has a malformed header string. No redacted copy was created."));
    name = std::string(t[i + 1].text);
  }
  return name.value_or(std::string());
}

}  // namespace

// Reads the clear part and changes nothing. A program that cannot be split or scanned and one
// without a name both give nullopt.
std::optional<std::string> type1_font_name(ByteView program) {
  auto parts = split(program);
  if (!parts.ok()) return std::nullopt;
  CodedFailure f;
  auto t = tokens_of(ByteView(parts->clear), false, f, f);
  if (!t.ok()) return std::nullopt;
  auto name = clear_font_name(*t);
  if (!name.ok() || name->empty()) return std::nullopt;
  return *name;
}

// Reads the program into tokens, subroutines and charstrings, walks what the codes need, writes
// both parts again by token edits and compares the outlines. codes maps a code to its glyph name;
// without a name the program keeps its own. The same input gives the same bytes.
CodedResult<Type1Rebuild> rebuild_type1(ByteView program, const std::map<uint32_t, std::string>& codes,
                                        const std::optional<std::string>& name) {
  if (program.size() > kMaxFontProgramBytes) return fail(CodedFailure(FailureCode::Unsupported, kCannotRebuild));
  auto parts = split(program);
  if (!parts.ok()) return fail(parts.error());
  const CodedFailure bad_header(FailureCode::Unsupported,
                                "An embedded Type 1 font has a malformed header string. No redacted copy was created.");
  auto clear_tokens = tokens_of(ByteView(parts->clear), false, bad_header, bad_header);
  if (!clear_tokens.ok()) return fail(clear_tokens.error());
  const std::vector<Token>& C = *clear_tokens;
  auto old_name = clear_font_name(C);
  if (!old_name.ok()) return fail(old_name.error());
  std::string font_name = name.value_or(*old_name);

  auto private_tokens = tokens_of(ByteView(parts->private_), true, refusal("has a malformed private string"),
                                  refusal("has a truncated private binary string"));
  if (!private_tokens.ok()) return fail(private_tokens.error());
  const std::vector<Token>& P = *private_tokens;

  // lenIV.
  int64_t len_iv = 4;
  bool len_iv_seen = false;
  for (size_t i = 0; i < P.size(); ++i) {
    if (!is_name(P, i, "lenIV")) continue;
    if (len_iv_seen) return fail(refusal("has an ambiguous lenIV definition"));
    len_iv_seen = true;
    auto v = i + 1 < P.size() && P[i + 1].kind == Token::Word ? integer(P[i + 1].text) : std::nullopt;
    // -1 means the charstrings are not encrypted at all.
    if (!v || *v < -1 || *v > 255) return fail(refusal("has an invalid lenIV"));
    len_iv = *v;
  }
  // Uses len_iv as the loop above left it, so no charstring may be read before that loop has
  // finished. A string shorter than its lead bytes is refused.
  auto plain = [&](const Token& b) -> CodedResult<Bytes> {
    ByteView enc(reinterpret_cast<const uint8_t*>(b.text.data()), b.text.size());
    if (len_iv < 0) return Bytes(enc.begin(), enc.end());
    if (enc.size() < size_t(len_iv)) return fail(refusal("has a truncated encrypted charstring"));
    return decrypt(enc, 4330, size_t(len_iv));
  };

  // OtherSubrs: the span from its name to the word that closes it.
  std::optional<std::pair<size_t, size_t>> other_span;
  for (size_t i = 0; i < P.size(); ++i) {
    if (!is_name(P, i, "OtherSubrs")) continue;
    if (other_span) return fail(refusal("has duplicate OtherSubrs definitions"));
    int depth = 0;
    size_t j = i + 1;
    for (; j < P.size(); ++j) {
      if (P[j].kind == Token::Open) ++depth;
      if (P[j].kind == Token::Close && --depth < 0) return fail(refusal("has malformed OtherSubrs"));
      // The procedures may contain def themselves, so a closing word counts only outside all
      // braces and brackets.
      if (depth == 0 && (is_word(P, j, "def") || is_word(P, j, "ND") || is_word(P, j, "|-"))) break;
    }
    if (j >= P.size()) return fail(refusal("has incomplete OtherSubrs"));
    other_span = std::make_pair(i, j);  // j: the closing word, kept
    i = j;
  }
  // Names within the OtherSubrs procedures are PostScript code; a /Subrs or /CharStrings there
  // must not be taken for the real section.
  auto inside_other = [&](size_t i) { return other_span && i > other_span->first && i < other_span->second; };

  // Subrs.
  std::vector<std::optional<Bytes>> subrs;
  std::optional<std::pair<size_t, size_t>> subr_span;  // [first, past the last entry)
  // The spelling last seen in the program is used again for writing, because the program itself
  // defines these short names.
  std::string rd = "RD", np = "NP";
  for (size_t i = 0; i < P.size(); ++i) {
    if (!is_name(P, i, "Subrs") || inside_other(i)) continue;
    if (subr_span) return fail(refusal("has duplicate subroutine arrays"));
    auto count = i + 1 < P.size() && P[i + 1].kind == Token::Word ? integer(P[i + 1].text) : std::nullopt;
    if (!count || *count < 0 || size_t(*count) > kMaxEntries) return fail(refusal("has an invalid subroutine count"));
    if (!is_word(P, i + 2, "array")) return fail(refusal("has a malformed subroutine entry"));
    subrs.assign(size_t(*count), std::nullopt);
    size_t j = i + 3;
    while (is_word(P, j, "dup")) {
      auto index = j + 1 < P.size() && P[j + 1].kind == Token::Word ? integer(P[j + 1].text) : std::nullopt;
      if (!index || *index < 0 || *index >= *count) return fail(refusal("has an invalid subroutine index"));
      // An entry is five tokens: dup, index, length, RD, bytes. The last test refuses a second
      // entry for the same index.
      if (j + 4 >= P.size() || P[j + 2].kind != Token::Word || !integer(P[j + 2].text) ||
          P[j + 4].kind != Token::Binary || subrs[size_t(*index)])
        return fail(refusal("has a malformed subroutine entry"));
      rd = std::string(P[j + 3].text);
      auto data = plain(P[j + 4]);
      if (!data.ok()) return fail(data.error());
      subrs[size_t(*index)] = std::move(data).value();
      j += 5;
      if (is_word(P, j, "NP") || is_word(P, j, "|")) {
        np = std::string(P[j].text);
        j += 1;
      } else if (is_word(P, j, "noaccess") && is_word(P, j + 1, "put")) {
        np = "noaccess put";
        j += 2;
      } else if (is_word(P, j, "put")) {
        np = "put";
        j += 1;
      } else {
        return fail(refusal("has an unrecognized subroutine terminator"));
      }
    }
    // Ends before the word that closes the array, which therefore stays as the source has it.
    subr_span = std::make_pair(i, j);
    // The loop adds one, so the next token looked at is the one at j.
    i = j - 1;
  }

  // CharStrings.
  std::vector<std::string> names;
  std::vector<Bytes> charstrings;
  std::map<std::string, uint32_t> by_name;
  std::optional<std::pair<size_t, size_t>> char_span;  // [name, the closing end)
  std::string nd = "ND";
  for (size_t i = 0; i < P.size(); ++i) {
    if (!is_name(P, i, "CharStrings") || inside_other(i)) continue;
    const CodedFailure unrecognized(
        FailureCode::Unsupported,
        "An embedded Type 1 font has an unrecognized /CharStrings section. No redacted copy was created.");
    if (char_span) return fail(unrecognized);
    // The declared size is checked to be a number but not compared with the entries found; the new
    // one is counted.
    if (!(i + 4 < P.size() && P[i + 1].kind == Token::Word && integer(P[i + 1].text) && is_word(P, i + 2, "dict") &&
          is_word(P, i + 3, "dup") && is_word(P, i + 4, "begin")))
      return fail(unrecognized);
    size_t j = i + 5;
    for (;;) {
      if (j >= P.size())
        return fail(CodedFailure(FailureCode::Unsupported,
                                 "An embedded Type 1 font ended inside /CharStrings. No redacted copy was created."));
      // The span leaves this end out, so the source's own end closes the new dictionary.
      if (is_word(P, j, "end")) break;
      if (P[j].kind != Token::Name)
        return fail(CodedFailure(
            FailureCode::Unsupported,
            "An embedded Type 1 font has an unexpected token in /CharStrings. No redacted copy was created."));
      const CodedFailure malformed(
          FailureCode::Unsupported,
          "An embedded Type 1 font has a malformed /CharStrings entry. No redacted copy was created.");
      // An entry has four tokens and at least one more as its terminator.
      if (j + 4 >= P.size())
        return fail(CodedFailure(FailureCode::Unsupported,
                                 "An embedded Type 1 font ended inside /CharStrings. No redacted copy was created."));
      if (P[j + 1].kind != Token::Word || !integer(P[j + 1].text) || P[j + 3].kind != Token::Binary)
        return fail(malformed);
      std::string glyph(P[j].text);
      if (by_name.count(glyph))
        return fail(CodedFailure(FailureCode::Unsupported,
                                 "An embedded Type 1 font has duplicate glyph names. No redacted copy was created."));
      if (names.size() >= kMaxEntries) return fail(malformed);
      rd = std::string(P[j + 2].text);
      auto data = plain(P[j + 3]);
      if (!data.ok()) return fail(data.error());
      by_name.emplace(glyph, uint32_t(names.size()));
      names.push_back(std::move(glyph));
      charstrings.push_back(std::move(data).value());
      j += 4;
      if (is_word(P, j, "ND") || is_word(P, j, "|-")) {
        nd = std::string(P[j].text);
        j += 1;
      } else if (is_word(P, j, "noaccess") && is_word(P, j + 1, "def")) {
        nd = "noaccess def";
        j += 2;
      } else if (is_word(P, j, "def")) {
        nd = "def";
        j += 1;
      } else {
        return fail(malformed);
      }
    }
    char_span = std::make_pair(i, j);
    i = j;
  }
  if (!char_span) return fail(refusal("has no /CharStrings section"));
  if (!by_name.count(".notdef"))
    return fail(CodedFailure(FailureCode::Unsupported,
                             "An embedded Type 1 font is missing its .notdef glyph. No redacted copy was created."));

  // The kept glyphs: .notdef, the retained codes' glyphs, their accent components.
  std::map<uint32_t, uint32_t> smallest_code;  // glyph to its smallest retained code
  // codes runs in ascending order and emplace keeps the first entry: with 65 and 97 both showing
  // A, the glyph gets 65. A code whose glyph the program lacks is passed over.
  for (const auto& [code, glyph_name] : codes) {
    auto it = by_name.find(glyph_name);
    if (it == by_name.end() || glyph_name == ".notdef") continue;
    smallest_code.emplace(it->second, code);
  }
  std::vector<uint32_t> kept{by_name.at(".notdef")};
  for (const auto& [g, c] : smallest_code) kept.push_back(g);
  std::map<int64_t, uint8_t> roles;
  std::vector<uint32_t> subr_order;
  std::set<uint32_t> reached, entered;
  uint64_t work = 0;
  std::set<uint32_t> kept_set(kept.begin(), kept.end());
  // By index, since kept grows inside the loop: accent components are added at the end and walked
  // in their turn, which would break a range loop.
  for (size_t k = 0; k < kept.size(); ++k) {
    Walk walk{subrs, roles, subr_order, reached, entered, work, {}};
    TARVIK_TRY(walk.run(ByteView(charstrings[kept[k]]), kept[k]));
    for (int code : walk.seac_codes) {
      auto it = by_name.find(fontdata::kStandardEncoding[code]);
      if (it == by_name.end()) return fail(glyph_refusal("has a missing composite component"));
      // The set keeps a component shared by several accents from being added twice, and ends the
      // loop even if composites name each other.
      if (kept_set.insert(it->second).second) kept.push_back(it->second);
    }
  }
  // Subroutine 3, which hint replacement can run in place of the one it names, is walked on
  // its own when nothing called it.
  if (reached.count(3) && !entered.count(3)) {
    // Subroutines it calls are added to subr_order as well, so this has to come before the
    // numbering.
    Walk walk{subrs, roles, subr_order, reached, entered, work, {}};
    entered.insert(3);
    TARVIK_TRY(walk.run(ByteView(*subrs[3]), kSubrBase + 3, true));
    if (!walk.seac_codes.empty()) return fail(refusal("has unverified composite dependencies"));
  }

  // The new order: .notdef, then by smallest code, then by name.
  std::sort(kept.begin() + 1, kept.end(), [&](uint32_t a, uint32_t b) {
    auto ca = smallest_code.find(a), cb = smallest_code.find(b);
    bool ha = ca != smallest_code.end(), hb = cb != smallest_code.end();
    // Glyphs with a code come before the components kept just for an accent. With codes 66 and 65
    // and one component, the order is .notdef, 65, 66, component.
    if (ha != hb) return ha;
    if (ha && ca->second != cb->second) return ca->second < cb->second;
    return names[a] < names[b];
  });
  // Subroutines 0 to 3 keep their numbers (flex and hint replacement name them); the others
  // reached are numbered from 4 in the order first met.
  std::map<uint32_t, uint32_t> new_subr;
  uint32_t next = 4;
  // If 9, 1 and 30 are reached in that order, they become 4, 1 and 5.
  for (uint32_t s : subr_order) new_subr[s] = s < 4 ? s : next++;
  uint32_t subr_count = 0;
  // One more than the highest new number: 6 in that case, though only three are in use. Zero when
  // nothing was reached.
  for (const auto& [old_number, n] : new_subr) subr_count = std::max(subr_count, n + 1);

  auto cipher = [&](ByteView cs) {
    if (len_iv < 0) return Bytes(cs.begin(), cs.end());
    return encrypt(cs, 4330, size_t(len_iv));
  };
  // The identity is these lines followed by the plain bodies of the new subroutines and
  // charstrings. The font name is not in it, so both passes of a renaming give the same identity.
  std::string identity_lines;
  Bytes identity_data;
  std::vector<std::string> lines;
  for (size_t k = 0; k < kept.size(); ++k)
    for (const auto& [code, glyph_name] : codes)
      if (glyph_name == names[kept[k]]) lines.push_back("0:" + std::to_string(code) + ":" + std::to_string(k));
  // A text sort, so 0:100:2 comes before 0:65:1; what matters is a fixed order.
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) {
    identity_lines += l;
    identity_lines.push_back('\n');
  }

  // The private part again.
  Bytes priv;
  // Copies src token by token with the gaps between, writing the given text in place of each
  // replaced range and leaving out comments. Each range must reach past its own index, or the loop
  // would not advance.
  auto emit = [&](const std::vector<Token>& toks, ByteView src, Bytes& out,
                  const std::map<size_t, std::pair<size_t, std::string>>& replace) {
    size_t prev = 0;
    for (size_t i = 0; i < toks.size();) {
      const Token& t = toks[i];
      out.insert(out.end(), src.begin() + long(prev), src.begin() + long(t.start));
      if (auto r = replace.find(i); r != replace.end()) {
        append(out, r->second.second);
        // Continues after the last token replaced, so the white space behind it is kept.
        prev = toks[r->second.first - 1].end;
        i = r->second.first;
        continue;
      }
      prev = t.end;
      if (t.kind == Token::Comment) {
        // The comment's line break goes with it.
        if (prev < src.size() && src[prev] == '\r') ++prev;
        if (prev < src.size() && src[prev] == '\n') ++prev;
      } else {
        out.insert(out.end(), src.begin() + long(t.start), src.begin() + long(t.end));
      }
      ++i;
    }
    out.insert(out.end(), src.begin() + long(prev), src.end());
  };
  // Replacements by token index: [index, past) and the text written instead.
  std::map<size_t, std::pair<size_t, std::string>> private_edits;
  if (other_span)
    private_edits[other_span->first] = {other_span->second, std::string("/OtherSubrs ") + kStandardOtherSubrs};
  if (subr_span) {
    std::string text = "/Subrs " + std::to_string(subr_count) + " array";
    for (uint32_t n = 0; n < subr_count; ++n) {
      // Stands in for a number from 0 to 3 that nothing reached: the array has no holes, and the
      // body does nothing.
      Bytes body{11};  // return
      for (const auto& [old_number, number] : new_subr)
        if (number == n) body = renumbered(ByteView(*subrs[old_number]), kSubrBase + old_number, roles, new_subr);
      // Taken before encryption, so the identity does not depend on lenIV.
      identity_data.insert(identity_data.end(), body.begin(), body.end());
      Bytes enc = cipher(ByteView(body));
      // The length counts the lead bytes: with a lenIV of 4, a lone return is written with length
      // 5.
      text += "\ndup " + std::to_string(n) + " " + std::to_string(enc.size()) + " " + rd + " ";
      // Appended with its size, because encrypted bytes can include zeros.
      text.append(reinterpret_cast<const char*>(enc.data()), enc.size());
      text += " " + np;
    }
    private_edits[subr_span->first] = {subr_span->second, text};
  }
  {
    std::string text = "/CharStrings " + std::to_string(kept.size()) + " dict dup begin";
    for (uint32_t g : kept) {
      Bytes body = renumbered(ByteView(charstrings[g]), g, roles, new_subr);
      identity_data.insert(identity_data.end(), body.begin(), body.end());
      Bytes enc = cipher(ByteView(body));
      text += "\n/" + names[g] + " " + std::to_string(enc.size()) + " " + rd + " ";
      text.append(reinterpret_cast<const char*>(enc.data()), enc.size());
      text += " " + nd;
    }
    private_edits[char_span->first] = {char_span->second, text};
  }
  // The private part can name the font as well. Ranges already being replaced are left alone, so
  // this cannot overwrite them.
  if (!old_name->empty())
    for (size_t i = 0; i < P.size(); ++i)
      if (P[i].kind == Token::Name && P[i].text == *old_name && !private_edits.count(i))
        private_edits[i] = {i + 1, "/" + font_name};
  // Spans must not overlap.
  {
    // The map is ordered by first token, so comparing each start with the previous end finds every
    // overlap. emit would otherwise jump over the inner edit without a word.
    size_t end = 0;
    for (const auto& [from, r] : private_edits) {
      if (from < end) return fail(refusal("has malformed private procedures"));
      end = r.first;
    }
  }
  emit(P, ByteView(parts->private_), priv, private_edits);

  // The clear text again.
  std::map<size_t, std::pair<size_t, std::string>> clear_edits;
  bool encoding_seen = false;
  std::set<std::string> info_seen;
  for (size_t i = 0; i < C.size(); ++i) {
    const Token& t = C[i];
    if (i == 0 && t.kind == Token::Comment && t.text.size() > 0 && t.text[0] == '!') {
      std::string_view line = t.text;
      // For "%!PS-AdobeFont-1.0: Sample 001.001" the part up to the colon stays, then the new
      // name; the rest of the line goes. Without a colon the line is cut at its first space. The
      // line break stays, as emit drops it just for comments it removes.
      size_t colon = line.find(':');
      std::string head = colon == std::string_view::npos ? std::string(line.substr(0, line.find(' ')))
                                                         : std::string(line.substr(0, colon + 1));
      std::string first = "%" + head;
      if (colon != std::string_view::npos && !font_name.empty()) first += " " + font_name;
      clear_edits[0] = {1, first};
      continue;
    }
    if (t.kind != Token::Name) continue;
    if (t.text == "FontName" || (!old_name->empty() && t.text == *old_name)) {
      // The token after FontName is the name itself. Skipping it keeps it from being matched again
      // as the old name.
      if (t.text == "FontName" && i + 1 < C.size()) {
        clear_edits[i + 1] = {i + 2, "/" + font_name};
        ++i;
      } else {
        clear_edits[i] = {i + 1, "/" + font_name};
      }
      continue;
    }
    if (t.text == "FullName" || t.text == "FamilyName" || t.text == "Weight" || t.text == "version") {
      if (!info_seen.insert(std::string(t.text)).second) return fail(refusal("has overlapping header definitions"));
      if (i + 1 >= C.size() || C[i + 1].kind != Token::String) return fail(bad_header);
      std::string_view value = C[i + 1].text;
      // Empty unless the old name, the new name and this value all have a tag and the value's tag
      // is the old name's. Then ABCDEF+Sample Bold with the new tag QRSTUV becomes QRSTUV+Sample
      // Bold.
      std::string written;
      if (name && has_tag(*name) && has_tag(value) && has_tag(*old_name) &&
          value.substr(0, 6) == old_name->substr(0, 6))
        written = name->substr(0, 6) + std::string(value.substr(6));
      clear_edits[i + 1] = {i + 2, string_literal(written)};
      ++i;
      continue;
    }
    if (t.text == "Encoding") {
      if (encoding_seen)
        return fail(
            CodedFailure(FailureCode::Unsupported,
                         "An embedded Type 1 font has multiple encoding definitions. No redacted copy was created."));
      encoding_seen = true;
      size_t j = i + 1;
      if (is_word(C, j, "StandardEncoding")) {
        if (!is_word(C, j + 1, "def"))
          return fail(CodedFailure(
              FailureCode::Unsupported,
              "An embedded Type 1 font has an incomplete builtin encoding. No redacted copy was created."));
        j += 2;
      } else if (j + 1 < C.size() && C[j].kind == Token::Word && integer(C[j].text) && is_word(C, j + 1, "array")) {
        int depth = 0;
        for (j += 2; j < C.size(); ++j) {
          if (C[j].kind == Token::Open) ++depth;
          if (C[j].kind == Token::Close) --depth;
          // A def inside a procedure does not end the array.
          if (depth == 0 && is_word(C, j, "def")) break;
          // The definition has run into what follows it. Going to the last token, which is eexec,
          // ends the loop with no def found, so the font is refused.
          if (is_word(C, j, "eexec") || is_word(C, j, "currentdict")) j = C.size() - 1;
        }
        if (j >= C.size() || !is_word(C, j, "def"))
          return fail(CodedFailure(
              FailureCode::Unsupported,
              "An embedded Type 1 font has an incomplete builtin encoding. No redacted copy was created."));
        ++j;
      } else {
        return fail(
            CodedFailure(FailureCode::Unsupported,
                         "An embedded Type 1 font has an unsupported builtin encoding. No redacted copy was created."));
      }
      // StandardEncoding is written out as an array too, so the program names just the retained
      // codes: each slot starts as .notdef and a retained 65 adds "dup 65 /A put".
      std::string text = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
      for (const auto& [code, glyph_name] : codes)
        if (glyph_name != ".notdef" && code < 256) text += "dup " + std::to_string(code) + " /" + glyph_name + " put\n";
      text += "readonly def";
      clear_edits[i] = {j, text};
      i = j - 1;
    }
  }
  if (!encoding_seen)
    return fail(
        CodedFailure(FailureCode::Unsupported,
                     "An embedded Type 1 font has an incomplete builtin encoding. No redacted copy was created."));
  {
    size_t end = 0;
    for (const auto& [from, r] : clear_edits) {
      if (from < end) return fail(refusal("has overlapping header definitions"));
      end = r.first;
    }
  }
  Bytes clear;
  emit(C, ByteView(parts->clear), clear, clear_edits);
  // Separates eexec from the hex digits and counts towards length1.
  clear.push_back('\n');

  // Encrypted and written as hex, 32 bytes a line; the trailer of zeros and cleartomark.
  priv.push_back('\n');
  // Needs the finished private part: the lengths, names and charstrings in it can no longer change
  // after this.
  Bytes enc = encrypt(ByteView(priv), 55665, 4);
  Type1Rebuild out;
  out.program = clear;
  out.length1 = clear.size();
  static const char* kHex = "0123456789abcdef";
  for (size_t i = 0; i < enc.size(); ++i) {
    out.program.push_back(uint8_t(kHex[enc[i] >> 4]));
    out.program.push_back(uint8_t(kHex[enc[i] & 15]));
    // 64 digits a line. The two conditions are joined, so a last line of exactly 32 bytes gets one
    // line break and not two.
    if (i % 32 == 31 || i + 1 == enc.size()) out.program.push_back('\n');
  }
  // Counts the hex digits and line breaks as written, not the bytes they stand for.
  out.length2 = out.program.size() - out.length1;
  for (int l = 0; l < 8; ++l) append(out.program, std::string(64, '0') + "\n");
  append(out.program, "cleartomark\n");
  out.length3 = out.program.size() - out.length1 - out.length2;
  out.font_name = font_name;
  out.identity = identity_lines;
  out.identity.append(reinterpret_cast<const char*>(identity_data.data()), identity_data.size());
  out.glyphs = uint32_t(kept.size());

  // Read back: every kept glyph draws as it did; the bounds of what is kept.
  auto before = FontProgram::read(program);
  // Parsed from the finished bytes, so a slip in the edits, the encryption or the renumbering
  // shows up here as a refusal.
  auto after = FontProgram::read(ByteView(out.program));
  if (!before.ok() || !after.ok() || after->glyph_count() != kept.size())
    return fail(CodedFailure(FailureCode::Unsupported, kCannotRebuild));
  bool any = false;
  std::array<double, 4> box{0, 0, 0, 0};
  for (uint32_t g : kept) {
    auto ob = before->glyph_by_name(names[g]);
    auto nb = after->glyph_by_name(names[g]);
    if (!ob || !nb) return fail(CodedFailure(FailureCode::Unsupported, kCannotRebuild));
    auto a = before->outline(*ob);
    auto b = after->outline(*nb);
    // Compared exactly, with no tolerance: subroutine numbers and stream layout may change, but
    // not one coordinate.
    if (!a.ok() || !b.ok() || a->ops != b->ops || a->coords != b->coords)
      return fail(CodedFailure(FailureCode::Unsupported, kCannotRebuild));
    FontMatrix m = after->glyph_matrix(*nb);
    for (size_t i = 0; i + 1 < b->coords.size(); i += 2) {
      // The font matrix leads to text space and 1000 to the units of FontBBox: with the usual
      // scale of 0.001, an x of 500 stays 500.
      double x = (m[0] * b->coords[i] + m[2] * b->coords[i + 1] + m[4]) * 1000;
      double y = (m[1] * b->coords[i] + m[3] * b->coords[i + 1] + m[5]) * 1000;
      // The first point starts the box. Starting from zeros would pull the origin into every box;
      // glyphs without any points leave it all zero.
      if (!any) box = {x, y, x, y};
      any = true;
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    }
  }
  // Three decimals, so 12.34567 becomes 12.346 and tiny arithmetic residues do not reach the file.
  for (double& v : box) v = std::round(v * 1000) / 1000;
  out.bbox = box;
  return out;
}

}  // namespace tarvik::redaction
