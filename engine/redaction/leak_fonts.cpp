// The final scan's reading of embedded font programs: what a font can carry besides its
// outlines (comments, strings, glyph and font names, number payloads, stray tables) is
// tested against the removed text.
#include <algorithm>
#include <cstring>

#include "crypto/sha2.h"
#include "fontdata/truetype.h"
#include "lib/utf8.h"
#include "redaction/leak_scan.h"
#include "redaction/othersubrs_digests.h"

namespace tarvik::redaction {
namespace {

// Searches three kinds of embedded font program for removed text and refuses at the first hit, or
// when a Type 1 program cannot be taken apart. The Type 1 scan tokenizes the clear part, then
// decrypts and tokenizes the private part. The CFF scan walks a chain of INDEX structures, and the
// SFNT scan goes table by table and hands a CFF table to the CFF scan. Strings and names go to
// text_test, raw bytes to byte_test, while many standard words and glyph names are let through
// untested. A program that the CFF or SFNT scan cannot parse is tested whole as bytes.
std::string latin1(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) append_utf8(out, b);
  return out;
}
std::string latin1(std::string_view s) {
  return latin1(ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Cuts a range down to what exists instead of failing: of a 10-byte view, start 8 and size 5 give
// the last 2 bytes, and a start past the end gives an empty view.
ByteView sub(ByteView b, size_t start, size_t size) {
  if (start > b.size()) return ByteView();
  return b.subspan(start, std::min(size, b.size() - start));
}

// Reads up to 4 bytes, highest first. Bytes past the end count as 0, so a two-byte read at a last
// byte of 0x12 gives 0x1200 and never leaves the view.
uint32_t be(ByteView b, size_t pos, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | (pos + i < b.size() ? b[pos + i] : 0);
  return v;
}

CodedStatus refuse(std::string detail) { return fail(leak_refusal(detail)); }

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view x : list)
    if (s == x) return true;
  return false;
}

bool is_number_token(std::string_view t) {
  if (t.empty()) return false;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  bool digit = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.' && c != '#' && c != 'e' && c != 'E' && c != '-')
      return false;
  }
  return digit;
}

// ---- PostScript tokens of a Type 1 program -----------------------------------------

struct PsToken {
  enum Kind { Word, Name, String, HexString, Comment, Open, Close, Binary } kind = Word;
  std::string text;
  size_t start = 0, end = 0;
};

bool ps_delimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
bool ps_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

// Tokens of `text`; after a number and RD / -| the binary string of that length is one
// token. False when a string or binary string runs past the end.
bool ps_tokens(ByteView text, std::vector<PsToken>& out, bool binary_strings) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t c = text[i];
    if (ps_space(c)) {
      ++i;
      continue;
    }
    PsToken t;
    t.start = i;
    if (c == '%') {
      size_t s = ++i;
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      t.kind = PsToken::Comment;
      t.text.assign(reinterpret_cast<const char*>(text.data()) + s, i - s);
    } else if (c == '(') {
      int depth = 1;
      ++i;
      while (i < text.size() && depth > 0) {
        // An escape is taken as a pair, so an escaped parenthesis does not change the depth. With
        // a backslash as the last byte, i steps past the end and the string is rejected as
        // unclosed.
        if (text[i] == '\\') {
          t.text.push_back(char(text[i]));
          if (i + 1 < text.size()) t.text.push_back(char(text[i + 1]));
          i += 2;
          continue;
        }
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) break;
        t.text.push_back(char(text[i++]));
      }
      if (depth > 0) return false;
      ++i;
      t.kind = PsToken::String;
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] != '<') {
      ++i;
      while (i < text.size() && text[i] != '>') t.text.push_back(char(text[i++]));
      ++i;
      t.kind = PsToken::HexString;
    } else if (c == '[' || c == '{' || (c == '<' && i + 1 < text.size())) {
      i += c == '<' ? 2 : 1;
      t.kind = PsToken::Open;
      t.text = c == '<' ? "<<" : std::string(1, char(c));
    } else if (c == ']' || c == '}' || c == '>') {
      i += (c == '>' && i + 1 < text.size() && text[i + 1] == '>') ? 2 : 1;
      t.kind = PsToken::Close;
      t.text = c == '>' ? ">>" : std::string(1, char(c));
    } else {
      if (c == '/') {
        t.kind = PsToken::Name;
        ++i;
        if (i < text.size() && text[i] == '/') ++i;
      }
      size_t s = i;
      while (i < text.size() && !ps_space(text[i]) && !ps_delimiter(text[i])) ++i;
      // Reached by a lone closing parenthesis or a less-than sign as the last byte, at which the
      // loop above does not move. Without this step i would stay put and the outer loop would
      // never end.
      if (t.kind == PsToken::Word && i == s) ++i;  // a stray delimiter
      t.text.assign(reinterpret_cast<const char*>(text.data()) + s, i - s);
      // Binary data may hold parentheses and percent signs, so it has to be taken whole by its
      // length and not tokenized. Without a number before it, RD is an ordinary word.
      if (binary_strings && t.kind == PsToken::Word && (t.text == "RD" || t.text == "-|") && !out.empty() &&
          out.back().kind == PsToken::Word && is_number_token(out.back().text)) {
        long n = std::strtol(out.back().text.c_str(), nullptr, 10);
        out.push_back(t);
        // One separator byte follows RD. With "5 RD " at offsets 0 to 4, i is 4, the data is at 5
        // to 9, and scanning goes on at 10.
        if (n < 0 || i + 1 + size_t(n) > text.size()) return false;
        PsToken bin;
        bin.kind = PsToken::Binary;
        bin.start = i + 1;
        bin.end = i + 1 + size_t(n);
        bin.text.assign(reinterpret_cast<const char*>(text.data()) + i + 1, size_t(n));
        i = bin.end;
        out.push_back(std::move(bin));
        continue;
      }
    }
    t.end = i;
    out.push_back(std::move(t));
  }
  return true;
}

// The cipher of Type 1 eexec sections and charstrings. The state r moves on with the cipher byte,
// not the plain one, and wraps at 16 bits, so the skipped lead bytes still have to be run through
// it. With key 55665 (0xD971) a first byte of 0 decrypts to 0xD9. Data no longer than skip gives
// an empty result.
Bytes decrypt(ByteView data, uint16_t key, size_t skip) {
  Bytes out;
  out.reserve(data.size());
  uint16_t r = key;
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t c = data[i];
    uint8_t p = uint8_t(c ^ (r >> 8));
    r = uint16_t((c + r) * 52845u + 22719u);
    if (i >= skip) out.push_back(p);
  }
  return out;
}

// Words the clear part may use untested. The match is exact and case counts. Adding an entry takes
// that word out of the search, both as a name and as a bare word.
bool clear_word(std::string_view w) {
  return in_list(w, {"FontName",
                     "FontInfo",
                     "Notice",
                     "Copyright",
                     "FullName",
                     "FamilyName",
                     "Weight",
                     "version",
                     "ItalicAngle",
                     "isFixedPitch",
                     "UnderlinePosition",
                     "UnderlineThickness",
                     "Encoding",
                     "PaintType",
                     "FontType",
                     "FontMatrix",
                     "FontBBox",
                     "UniqueID",
                     "XUID",
                     "StrokeWidth",
                     "Private",
                     "CharStrings",
                     ".notdef",
                     "StandardEncoding",
                     "FontDirectory",
                     "dict",
                     "begin",
                     "end",
                     "def",
                     "readonly",
                     "put",
                     "for",
                     "index",
                     "exch",
                     "array",
                     "currentdict",
                     "currentfile",
                     "eexec",
                     "dup",
                     "known",
                     "pop",
                     "if",
                     "ifelse",
                     "where",
                     "true",
                     "false",
                     "mark",
                     "cleartomark",
                     "closefile",
                     "noaccess",
                     "executeonly",
                     "definefont",
                     "userdict",
                     "systemdict",
                     "findfont",
                     "load",
                     "get",
                     "ne",
                     "eq",
                     "and",
                     "or",
                     "not",
                     "string",
                     "cvs",
                     "cvx",
                     "exec",
                     "stop",
                     "stopped",
                     "count",
                     "roll",
                     "copy",
                     "setcachedevice",
                     "setcharwidth",
                     "Subrs",
                     "OtherSubrs"});
}

// The two lists differ by role: BlueValues is exempt after a slash but tested as a bare word, and
// dict the other way round.
bool private_word(std::string_view w, bool name) {
  if (name)
    return in_list(w, {"Private",
                       "RD",
                       "ND",
                       "NP",
                       "MinFeature",
                       "password",
                       "UniqueID",
                       "lenIV",
                       "BlueValues",
                       "OtherBlues",
                       "FamilyBlues",
                       "FamilyOtherBlues",
                       "BlueScale",
                       "BlueShift",
                       "BlueFuzz",
                       "StdHW",
                       "StdVW",
                       "StemSnapH",
                       "StemSnapV",
                       "ForceBold",
                       "LanguageGroup",
                       "RndStemUp",
                       "ExpansionFactor",
                       "initialRandomSeed",
                       "Erode",
                       "OtherSubrs",
                       "Subrs",
                       "CharStrings",
                       "FontName"});
  return in_list(w, {"dup",         "dict",       "begin",     "end",        "def",  "readonly", "noaccess",
                     "executeonly", "put",        "get",       "exch",       "pop",  "index",    "string",
                     "currentfile", "readstring", "closefile", "definefont", "mark", "array",    "true",
                     "false",       "RD",         "ND",        "NP",         "-|",   "|-",       "|"});
}

// Accepts the letter a and one to three digits with a value from 1 to 206: a12 and a206 pass,
// while a0, a207 and a1234 do not.
bool dingbat_name(std::string_view n) {
  if (n.size() < 2 || n[0] != 'a') return false;
  int v = 0;
  for (size_t i = 1; i < n.size(); ++i) {
    if (n[i] < '0' || n[i] > '9' || i > 3) return false;
    v = v * 10 + (n[i] - '0');
  }
  return v >= 1 && v <= 206;
}

// The standard comment headers of the OtherSubrs procedures.
bool standard_comment_block(const std::vector<std::string>& lines) {
  static const std::vector<std::vector<std::string>> kHeaders = {
      {" Copyright (c) 1987-1990 Adobe Systems Incorporated.", " All Rights Reserved.",
       " This code to be used for Flex and hint replacement.", " Version 1.1"},
      {" Copyright (c) 1987-1990 Adobe Systems Incorporated.", " All Rights Reserved.",
       " This code to be used for hint replacement only"},
  };
  for (const auto& h : kHeaders) {
    if (h.size() != lines.size()) continue;
    bool same = true;
    for (size_t i = 0; i < h.size(); ++i) {
      std::string_view a = h[i], b = lines[i];
      while (!b.empty() && (b.back() == ' ' || b.back() == '\t')) b.remove_suffix(1);
      // The header lines begin with a space; substr(1) also accepts a line written straight after
      // the percent sign. Trailing blanks were cut from b above.
      if (a != b && a.substr(1) != b) same = false;
    }
    if (same) return true;
  }
  return false;
}

std::string hex_digest(ByteView bytes) {
  Sha256Digest d = sha256(bytes);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Type 1 charstring: the payloads of its 32-bit numbers.
std::string type1_number_payloads(ByteView cs) {
  // The payloads are joined, so text spread over several numbers shows up in one piece. Raw bytes
  // cannot show it: ABCDEFGH stored as 255 ABCD 255 EFGH has a 255 in the middle, while the result
  // here is ABCDEFGH.
  std::string out;
  for (size_t i = 0; i < cs.size();) {
    uint8_t v = cs[i];
    if (v == 255) {
      for (size_t k = 1; k <= 4 && i + k < cs.size(); ++k) out.push_back(char(cs[i + k]));
      i += 5;
    } else if (v >= 247) {
      i += 2;
    } else if (v == 12) {
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

// ---- Type 1 --------------------------------------------------------------------------

CodedStatus scan_type1_program(ByteView program, const RemovedText& record) {
  Bytes joined;
  ByteView data = program;
  // In a segmented program each piece has the marker 0x80, a type byte and a little-endian length
  // in front: 80 01 10 00 00 00 announces 16 bytes of type 1 and moves pos by 22. The pieces are
  // joined first, so that the encrypted part may run across a boundary.
  if (!program.empty() && program[0] == 0x80) {
    size_t pos = 0;
    for (;;) {
      if (pos + 2 > program.size() || program[pos] != 0x80) return refuse("type1 segments");
      uint8_t type = program[pos + 1];
      if (type == 3) break;
      if (pos + 6 > program.size() || (type != 1 && type != 2)) return refuse("type1 segments");
      uint32_t len = uint32_t(program[pos + 2]) | uint32_t(program[pos + 3]) << 8 | uint32_t(program[pos + 4]) << 16 |
                     uint32_t(program[pos + 5]) << 24;
      if (len > program.size() - pos - 6) return refuse("type1 segments");
      joined.insert(joined.end(), program.begin() + long(pos + 6), program.begin() + long(pos + 6 + len));
      pos += 6 + len;
      if (pos == program.size()) break;
    }
    data = ByteView(joined);
  }
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  size_t eexec = text.find("eexec");
  if (eexec == std::string_view::npos) return refuse("type1 eexec");

  // The clear text.
  std::vector<PsToken> tokens;
  if (!ps_tokens(data.first(eexec), tokens, false)) return refuse("font program string");
  std::set<std::string> encoding_names;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const PsToken& t = tokens[i];
    switch (t.kind) {
      case PsToken::Comment:
        // The false argument leaves the short needles out. Comments, names and words are tested
        // that way; strings below get the short needles too.
        if (record.text_test(latin1(t.text), false)) return refuse("font program comment");
        break;
      case PsToken::String:
      case PsToken::HexString:
        if (record.text_test(latin1(t.text))) return refuse("font program string");
        break;
      case PsToken::Name:
      case PsToken::Word:
        // Picks the names out of entries such as dup 65 /A put. They go through the checks just
        // below as well, so the private part can accept the same glyph name without a second test.
        if (t.kind == PsToken::Name && i >= 2 && tokens[i - 1].kind == PsToken::Word &&
            is_number_token(tokens[i - 1].text) && tokens[i - 2].text == "dup")
          encoding_names.insert(t.text);
        if (is_number_token(t.text) || clear_word(t.text) || known_glyph_name(t.text)) break;
        if (record.text_test(latin1(t.text), false))
          return refuse((t.kind == PsToken::Name ? "font program name " : "font program token ") + latin1(t.text));
        break;
      default: break;
    }
  }

  // The private part.
  size_t start = eexec + 5;
  while (start < data.size() && ps_space(data[start])) ++start;
  ByteView cipher = data.subspan(start);
  Bytes binary;
  auto hex = [](uint8_t c) { return std::isxdigit(c) != 0; };
  // Four hex digits at the front mean the hex form; anything else is taken as binary. In hex form
  // white space is passed over and the first other character ends the data.
  if (cipher.size() >= 4 && hex(cipher[0]) && hex(cipher[1]) && hex(cipher[2]) && hex(cipher[3])) {
    int high = -1;
    for (uint8_t c : cipher) {
      if (ps_space(c)) continue;
      if (!hex(c)) break;
      int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      if (high < 0) {
        high = v;
      } else {
        binary.push_back(uint8_t(high * 16 + v));
        high = -1;
      }
    }
    cipher = ByteView(binary);
  }
  if (cipher.size() < 4) return refuse("type1 eexec");
  Bytes plain = decrypt(cipher, 55665, 4);
  std::string_view ptext(reinterpret_cast<const char*>(plain.data()), plain.size());
  size_t close = ptext.find("closefile");
  // The data can run on into the trailer after closefile, which decrypts to noise, and an unpaired
  // parenthesis there would make ps_tokens fail. The 9 is the length of closefile, so that word is
  // kept.
  if (close != std::string_view::npos) plain.resize(close + 9);

  std::vector<PsToken> priv;
  if (!ps_tokens(ByteView(plain), priv, true)) return refuse("type1 string");
  // Looked up before the main pass, since the charstrings are decrypted with it. Without an entry
  // it is 4, the last entry wins, and -1 means that charstrings are not encrypted.
  int lenIV = 4;
  for (size_t i = 0; i + 1 < priv.size(); ++i) {
    if (priv[i].kind == PsToken::Name && priv[i].text == "lenIV") {
      if (!is_number_token(priv[i + 1].text)) return refuse("type1 lenIV");
      long v = std::strtol(priv[i + 1].text.c_str(), nullptr, 10);
      if (v < -1) return refuse("type1 lenIV");
      lenIV = int(v);
    }
  }
  std::vector<std::string> block;
  // Comment lines gather in block until another token comes. A block that is not a standard header
  // is tested line by line and then as one text, with a newline after each line.
  auto end_block = [&]() -> CodedStatus {
    if (block.empty()) return {};
    std::vector<std::string> lines = std::move(block);
    block.clear();
    if (standard_comment_block(lines)) return {};
    for (const std::string& l : lines)
      if (record.text_test(latin1(l), false)) return refuse("type1 comment");
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    if (record.text_test(latin1(all), false)) return refuse("type1 comment");
    return {};
  };
  bool in_charstrings = false;
  for (size_t i = 0; i < priv.size(); ++i) {
    const PsToken& t = priv[i];
    if (t.kind == PsToken::Comment) {
      block.push_back(t.text);
      continue;
    }
    TARVIK_TRY(end_block());
    if (t.kind == PsToken::Name && t.text == "CharStrings") in_charstrings = true;
    if (t.kind == PsToken::Name && t.text == "OtherSubrs") {
      // The procedure set, normalised: exempt when it is one of the standard ones.
      std::vector<std::string> words;
      // The tokens up to the closing def, ND or |- are spelled out again with single spaces and
      // without comments, so that layout does not affect the digest: [{}{}] becomes [ { } { } ]. A
      // def inside a procedure has a depth above 0 and does not end the set.
      int depth = 0;
      size_t j = i + 1;
      for (; j < priv.size(); ++j) {
        const PsToken& p = priv[j];
        if (p.kind == PsToken::Comment) continue;
        if (p.kind == PsToken::Open) ++depth;
        if (p.kind == PsToken::Close) --depth;
        if (depth == 0 && p.kind == PsToken::Word && (p.text == "def" || p.text == "ND" || p.text == "|-")) break;
        std::string w = p.kind == PsToken::Name        ? "/" + p.text
                        : p.kind == PsToken::String    ? "(" + p.text + ")"
                        : p.kind == PsToken::HexString ? "<" + p.text + ">"
                                                       : p.text;
        words.push_back(std::move(w));
      }
      if (j >= priv.size()) return refuse("type1 OtherSubrs");
      while (!words.empty() && (words.back() == "noaccess" || words.back() == "readonly")) words.pop_back();
      std::string joined_words;
      for (size_t k = 0; k < words.size(); ++k) {
        if (k) joined_words.push_back(' ');
        joined_words += words[k];
      }
      std::string digest =
          hex_digest(ByteView(reinterpret_cast<const uint8_t*>(joined_words.data()), joined_words.size()));
      bool standard = false;
      for (const char* ref : kOtherSubrsDigests)
        if (digest == ref) standard = true;
      if (standard) {
        // Goes on after the closing word. A set with another digest is not skipped: i stays on its
        // name, and its tokens go through the tests below one at a time.
        i = j;
        continue;
      }
    }
    switch (t.kind) {
      case PsToken::String:
      case PsToken::HexString:
        if (record.text_test(latin1(t.text))) return refuse("type1 string");
        break;
      case PsToken::Binary: {
        ByteView enc(reinterpret_cast<const uint8_t*>(t.text.data()), t.text.size());
        Bytes cs = lenIV < 0 ? Bytes(enc.begin(), enc.end()) : decrypt(enc, 4330, size_t(lenIV));
        if (record.byte_test(ByteView(cs))) return refuse("type1 charstring bytes");
        std::string payloads = type1_number_payloads(ByteView(cs));
        if (!payloads.empty() && record.text_test(latin1(payloads), false))
          return refuse("type1 charstring number bytes");
        break;
      }
      case PsToken::Name: {
        bool glyph = in_charstrings && i + 2 < priv.size() && priv[i + 2].kind == PsToken::Word &&
                     (priv[i + 2].text == "RD" || priv[i + 2].text == "-|");
        if (glyph) {
          if (t.text == ".notdef" || known_glyph_name(t.text) || dingbat_name(t.text) || encoding_names.count(t.text))
            break;
          if (record.text_test(latin1(t.text), false)) return refuse("type1 glyph name");
          break;
        }
        if (private_word(t.text, true) || is_number_token(t.text)) break;
        if (record.text_test(latin1(t.text), false)) return refuse("type1 token");
        break;
      }
      case PsToken::Word:
        if (private_word(t.text, false) || is_number_token(t.text)) break;
        if (record.text_test(latin1(t.text), false)) return refuse("type1 token");
        break;
      default: break;
    }
  }
  // Comments at the very end have no token after them to close their block.
  TARVIK_TRY(end_block());
  return {};
}

// ---- CFF -----------------------------------------------------------------------------

namespace {

// The items are views into the program, which must outlive them. The end offset is just past the
// INDEX, where the next one begins. When ok is false neither is to be used, though items may be
// partly filled.
struct CffIndex {
  std::vector<ByteView> items;
  size_t end = 0;
  bool ok = false;
};

CffIndex read_index(ByteView b, size_t pos) {
  CffIndex idx;
  if (pos + 2 > b.size()) return idx;
  uint32_t count = be(b, pos, 2);
  if (count == 0) {
    idx.end = pos + 2;
    idx.ok = true;
    return idx;
  }
  if (pos + 3 > b.size()) return idx;
  uint8_t off_size = b[pos + 2];
  if (off_size < 1 || off_size > 4) return idx;
  size_t offsets = pos + 3;
  if (offsets + size_t(count + 1) * off_size > b.size()) return idx;
  // Offsets count from 1, so data points one byte before the first item. With pos 4, two items and
  // one-byte offsets 1, 4 and 6, offsets is 7 and data is 9; the items are at 10 to 12 and 13 to
  // 14, and end is 15.
  size_t data = offsets + size_t(count + 1) * off_size - 1;
  uint32_t prev = be(b, offsets, off_size);
  if (prev != 1) return idx;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t next = be(b, offsets + size_t(i + 1) * off_size, off_size);
    if (next < prev || data + next > b.size()) return idx;
    idx.items.push_back(b.subspan(data + prev, next - prev));
    prev = next;
  }
  idx.end = data + prev;
  idx.ok = true;
  return idx;
}

// Operands of a DICT's operators (integers only are needed: offsets and sizes).
std::map<int, std::vector<double>> read_dict(ByteView d) {
  std::map<int, std::vector<double>> out;
  std::vector<double> operands;
  for (size_t i = 0; i < d.size();) {
    uint8_t b = d[i];
    // Operands come before their operator, so they are gathered until one is met. The escape 12
    // gives 1200 plus the next byte, 12 7 being 1207, which keeps it apart from the one-byte
    // operators. If an operator is repeated, the last one counts.
    if (b <= 21) {
      int op = b;
      if (b == 12 && i + 1 < d.size()) op = 1200 + d[++i];
      ++i;
      out[op] = operands;
      operands.clear();
    } else if (b == 28) {
      operands.push_back(int16_t(be(d, i + 1, 2)));
      i += 3;
    } else if (b == 29) {
      operands.push_back(int32_t(be(d, i + 1, 4)));
      i += 5;
    } else if (b == 30) {
      ++i;
      while (i < d.size()) {
        uint8_t n = d[i++];
        if ((n & 15) == 15 || (n >> 4) == 15) break;
      }
      // The value of a real number is not needed, but its place is: the 0 keeps the operand count
      // right for a caller that expects exactly two.
      operands.push_back(0);
    } else if (b >= 32 && b <= 246) {
      operands.push_back(int(b) - 139);
      ++i;
    } else if (b >= 247 && b <= 250) {
      operands.push_back((int(b) - 247) * 256 + (i + 1 < d.size() ? d[i + 1] : 0) + 108);
      i += 2;
    } else if (b >= 251 && b <= 254) {
      operands.push_back(-(int(b) - 251) * 256 - (i + 1 < d.size() ? d[i + 1] : 0) - 108);
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

// The fixed-point payloads and hint-mask bytes of a Type 2 charstring, as bytes.
std::string type2_payloads(ByteView cs) {
  std::string out;
  // The length of a hint mask is not stored but follows from the number of stems, so stack counts
  // the operands and stems the pairs declared so far.
  size_t stack = 0, stems = 0;
  for (size_t i = 0; i < cs.size();) {
    uint8_t v = cs[i];
    if (v == 255) {
      for (size_t k = 1; k <= 4 && i + k < cs.size(); ++k) out.push_back(char(cs[i + k]));
      i += 5;
      ++stack;
    } else if (v == 28) {
      i += 3;
      ++stack;
    } else if (v >= 32) {
      i += v >= 247 ? 2 : 1;
      ++stack;
    } else if (v == 19 || v == 20) {
      // Operands left before a mask operator are stems as well. Nine operands at code 18 make 4
      // stems, the odd one being the width; 8 more before code 19 bring that to 8, hence a mask of
      // (8 + 7) / 8 = 1 byte. A wrong length would put the reading out of step with the codes.
      stems += stack / 2;
      stack = 0;
      size_t n = (stems + 7) / 8;
      for (size_t k = 1; k <= n && i + k < cs.size(); ++k) out.push_back(char(cs[i + k]));
      i += 1 + n;
    } else {
      if (v == 1 || v == 3 || v == 18 || v == 23) stems += stack / 2;
      // The two subroutine calls take just the subroutine number off the stack; the operands
      // beneath stay for a later stem or mask operator.
      if (v == 10 || v == 29) {
        if (stack) --stack;
      } else {
        stack = 0;
      }
      i += v == 12 ? 2 : 1;
    }
  }
  return out;
}

}  // namespace

CodedStatus scan_cff_program(ByteView program, const RemovedText& record) {
  if (program.size() < 4) {
    if (record.byte_test(program)) return refuse("font program bytes");
    return {};
  }
  size_t header = program[2];
  // Each INDEX starts where the one before it ends, the first at the header size in the third
  // byte: names, Top DICTs, strings, then global subroutines. If one of the first three fails, the
  // later ones are not read and the whole program is tested as bytes.
  CffIndex names = read_index(program, header);
  CffIndex tops = names.ok ? read_index(program, names.end) : CffIndex();
  CffIndex strings = tops.ok ? read_index(program, tops.end) : CffIndex();
  if (!strings.ok) {
    if (record.byte_test(program)) return refuse("font program bytes");
    return {};
  }
  for (ByteView n : names.items) {
    std::string name = latin1(n);
    // A subset tag is cut off before the test: ABCDEF+Serif is tested as Serif.
    if (name.size() > 7 && name[6] == '+') name = name.substr(7);
    if (record.text_test(name, false)) return refuse("font program name");
  }
  for (ByteView s : strings.items) {
    std::string str = latin1(s);
    if (known_glyph_name(str)) continue;
    if (record.text_test(str, false)) return refuse("font program string");
  }
  if (record.byte_test(program.subspan(strings.end))) return refuse("font program bytes");
  // Charstrings, local and global subroutines: their number payloads and hint masks.
  std::vector<ByteView> charstrings;
  CffIndex global = read_index(program, strings.end);
  if (global.ok) charstrings.insert(charstrings.end(), global.items.begin(), global.items.end());
  for (ByteView top : tops.items) {
    auto dict = read_dict(top);
    // Operator 17 gives the offset of the charstrings, 18 the size and offset of the Private DICT,
    // and 19 the offset of the local subroutines from the start of that DICT: 2000 and 40 lead to
    // 2040. The sign is checked before the casts, as a negative double has no defined size_t
    // value.
    if (dict.count(17) && !dict[17].empty() && dict[17][0] >= 0) {
      CffIndex cs = read_index(program, size_t(dict[17][0]));
      if (cs.ok) charstrings.insert(charstrings.end(), cs.items.begin(), cs.items.end());
    }
    if (dict.count(18) && dict[18].size() == 2 && dict[18][0] >= 0 && dict[18][1] >= 0) {
      size_t size = size_t(dict[18][0]), offset = size_t(dict[18][1]);
      auto priv = read_dict(sub(program, offset, size));
      if (priv.count(19) && !priv[19].empty() && priv[19][0] >= 0) {
        CffIndex subrs = read_index(program, offset + size_t(priv[19][0]));
        if (subrs.ok) charstrings.insert(charstrings.end(), subrs.items.begin(), subrs.items.end());
      }
    }
  }
  for (ByteView cs : charstrings) {
    std::string payloads = type2_payloads(cs);
    if (payloads.size() >= 3 && record.text_test(latin1(payloads), false)) return refuse("font program number bytes");
  }
  return {};
}

// ---- SFNT ----------------------------------------------------------------------------

CodedStatus scan_sfnt_program(ByteView program, const RemovedText& record) {
  auto tables = read_table_directory(program);
  if (tables.empty()) {
    if (record.byte_test(program)) return refuse("font program bytes");
    return {};
  }
  // Bytes outside the tables (and the directory).
  std::vector<bool> covered(program.size(), false);
  // The header takes 12 bytes and each table entry 16, so 10 tables mark 172 bytes. The count is
  // the file's own claim, hence the cap at the program's size.
  size_t directory_end = std::min(program.size(), size_t(12 + 16 * be(program, 4, 2)));
  std::fill(covered.begin(), covered.begin() + long(directory_end), true);
  for (const auto& [tag, bytes] : tables) {
    // Relies on the table views pointing into program itself; with copies this pointer difference
    // would mean nothing.
    size_t start = size_t(bytes.data() - program.data());
    std::fill(covered.begin() + long(start), covered.begin() + long(start + bytes.size()), true);
  }
  Bytes outside;
  for (size_t i = 0; i < program.size(); ++i)
    if (!covered[i]) outside.push_back(program[i]);
  if (record.byte_test(ByteView(outside))) return refuse("font program bytes");

  struct Span {
    size_t from, to;
    std::string_view tag;
  };
  std::vector<Span> others;
  for (const auto& [tag, bytes] : tables) {
    if (tag == "name") {
      uint32_t count = be(bytes, 2, 2), storage = be(bytes, 4, 2);
      // Records whose strings overlap are read as their union, once: a hostile table can
      // point thousands of records into the same bytes.
      std::vector<std::pair<size_t, size_t>> spans;
      for (uint32_t i = 0; i < count; ++i) {
        size_t rec = 6 + size_t(i) * 12;
        if (rec + 12 > bytes.size()) break;
        // The record has the length at 8 and the offset at 10, counted from storage: storage 30,
        // offset 20 and length 10 give bytes 50 to 59. A string that runs past the table is cut.
        ByteView s = sub(bytes, storage + be(bytes, rec + 10, 2), be(bytes, rec + 8, 2));
        if (s.empty()) continue;
        size_t at = size_t(s.data() - bytes.data());
        spans.emplace_back(at, at + s.size());
      }
      std::sort(spans.begin(), spans.end());
      std::vector<std::pair<size_t, size_t>> merged;
      for (const auto& span : spans) {
        // Strings that merely touch stay apart: 30-50, 40-60 and 60-70 become 30-60 and 60-70.
        if (!merged.empty() && span.first < merged.back().second)
          merged.back().second = std::max(merged.back().second, span.second);
        else
          merged.push_back(span);
      }
      for (const auto& [from, to] : merged) {
        ByteView s = bytes.subspan(from, to - from);
        if (record.text_test(latin1(s), false)) return refuse("font name table");
        // A string inside a merged span may begin an odd number of bytes from its start, so both
        // alignments are decoded as UTF-16. The mask drops an odd last byte.
        for (size_t off = 0; off < 2 && off < s.size(); ++off) {
          ByteView u = s.subspan(off);
          if (record.text_test(utf16_to_utf8(u.data(), u.size() & ~size_t(1), true), false))
            return refuse("font name table");
        }
      }
      if (record.byte_test(bytes)) return refuse("font name table");
    } else if (tag == "CFF ") {
      TARVIK_TRY(scan_cff_program(bytes, record));
    } else if (tag == "post" && be(bytes, 0, 4) == 0x00020000) {
      // Version 2 has a glyph count at 32, a two-byte index per glyph, then names with a length
      // byte in front; 3 glyphs put the first name at 40. Since pos moves by at least 1 each time,
      // a zero length cannot stall the loop.
      uint32_t glyphs = be(bytes, 32, 2);
      size_t pos = 34 + size_t(glyphs) * 2;
      while (pos < bytes.size()) {
        size_t len = bytes[pos];
        std::string name = latin1(sub(bytes, pos + 1, len));
        pos += 1 + len;
        if (known_glyph_name(name)) continue;
        if (record.text_test(name, false)) return refuse("post glyph name " + name);
      }
      if (record.byte_test(bytes)) return refuse("font table post");
    } else if (!bytes.empty()) {
      size_t at = size_t(bytes.data() - program.data());
      others.push_back({at, at + bytes.size(), tag});
    }
  }
  // Every other table's bytes; tables that overlap are read as their union, once (a hostile
  // directory can point thousands of tables at the same bytes).
  std::sort(others.begin(), others.end(),
            [](const Span& a, const Span& b) { return a.from != b.from ? a.from < b.from : a.to > b.to; });
  for (size_t i = 0; i < others.size();) {
    // The sort puts lower starts first and, at the same start, the longer table. Tables at
    // 100-200, 150-260 and 260-300 are read as 100-260 and 260-300, and a hit in a union is
    // reported under the tag of its first table.
    size_t to = others[i].to, j = i + 1;
    while (j < others.size() && others[j].from < to) to = std::max(to, others[j++].to);
    if (record.byte_test(program.subspan(others[i].from, to - others[i].from)))
      return refuse("font table " + latin1(others[i].tag));
    i = j;
  }
  return {};
}

}  // namespace tarvik::redaction
