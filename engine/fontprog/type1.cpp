// Type 1 programs: PFB segments, or a clear-text part followed by "eexec" and the
// encrypted part (binary or hex); FontMatrix and Encoding from the clear text, Subrs and
// CharStrings from the decrypted part.
#include <cstdlib>

#include "fontdata/tables.h"
#include "fontprog/charstrings.h"

namespace tarvik::fontprog {
namespace {

constexpr const char* kDamagedType1 = "This font has a damaged Type 1 program.";
// Bounds both the Subrs count and the number of glyphs. The two loops in read_private stop after
// four times as many tokens.
constexpr size_t kMaxType1Entries = 65536;

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool is_delimiter(uint8_t c) {
  return c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '(' || c == ')' || c == '<' || c == '>' ||
         c == '%';
}
int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each plain byte is the cipher byte XOR the high byte of r. The skipped lead bytes still have to
// be decrypted, because r advances with every cipher byte. With r = 4330 (0x10EA) a first byte of
// 0x10 comes out as 0.
Bytes decrypt(ByteView data, uint16_t r, size_t skip) {
  Bytes out;
  out.reserve(data.size());
  for (uint8_t c : data) {
    out.push_back(static_cast<uint8_t>(c ^ (r >> 8)));
    // The u suffix makes the product unsigned: (255 + 65535) * 52845 is about 3.48e9, too much for
    // a 32-bit int. The cast then keeps the low 16 bits.
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  if (skip >= out.size()) return Bytes();
  out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(skip));
  return out;
}

// A reader of PostScript-like text with binary runs inside.
struct Scanner {
  // A copied Scanner serves as lookahead: tokens read from the copy leave the original's position
  // alone until the copy is assigned back.
  ByteView d;
  size_t pos = 0;

  void skip_space() {
    while (pos < d.size()) {
      if (is_space(d[pos])) {
        ++pos;
      } else if (d[pos] == '%') {
        while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
  }
  // The next token: a name with its slash, a delimiter, or a run up to one.
  std::string_view token() {
    skip_space();
    // An empty token means the end of the data. Every other path takes at least one byte, so loops
    // that call token() move on.
    if (pos >= d.size()) return {};
    size_t start = pos;
    if (d[pos] == '/') ++pos;
    // A slash has already moved pos, so names take the other branch: "/A[" gives "/A" and then
    // "[".
    if (pos < d.size() && is_delimiter(d[pos]) && pos == start) {
      ++pos;
    } else {
      while (pos < d.size() && !is_space(d[pos]) && !is_delimiter(d[pos])) ++pos;
    }
    return as_chars(d.subspan(start, pos - start));
  }
  // The token is consumed even when it is not a number. The view has no terminating zero, so
  // strtol gets a copy; trailing characters, as in "12x", make it fail.
  bool integer(long& out) {
    std::string_view t = token();
    if (t.empty() || t.size() > 18) return false;
    std::string text(t);
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return *end == 0;
  }
  // Finds the next occurrence of `word` as a whole token from here.
  bool seek(std::string_view word) {
    while (pos < d.size()) {
      size_t at = as_chars(d.subspan(pos)).find(word);
      if (at == std::string_view::npos) return false;
      size_t start = pos + at, end = start + word.size();
      bool before = start == 0 || is_space(d[start - 1]) || is_delimiter(d[start - 1]) || word[0] == '/';
      bool after = end >= d.size() || is_space(d[end]) || is_delimiter(d[end]);
      pos = end;
      if (before && after) return true;
    }
    return false;
  }
  // `len` bytes after the RD token and the single space that follows it.
  std::optional<ByteView> binary(long len) {
    token();  // RD or -|
    // Exactly one byte is skipped, not a run of white space, since the data itself may begin with
    // a byte that looks like a space.
    if (pos < d.size()) ++pos;
    // The sign is tested before the cast, and min keeps the subtraction from wrapping when pos is
    // at the end.
    if (len < 0 || static_cast<size_t>(len) > d.size() - std::min(pos, d.size())) return std::nullopt;
    ByteView out = d.subspan(pos, static_cast<size_t>(len));
    pos += static_cast<size_t>(len);
    return out;
  }
};

void read_clear_text(ByteView clear, Type1Font& font) {
  Scanner s{clear};
  if (s.seek("/FontMatrix")) {
    Scanner m = s;
    if (m.token() == "[") {
      // The numbers are gathered in a local, so font.matrix keeps its earlier value unless all six
      // parse and "]" follows.
      FontMatrix matrix{};
      bool ok = true;
      for (int i = 0; i < 6 && ok; ++i) {
        std::string t(m.token());
        char* end = nullptr;
        matrix[i] = std::strtod(t.c_str(), &end);
        ok = !t.empty() && *end == 0;
      }
      if (ok && m.token() == "]") font.matrix = matrix;
    }
  }
  // This scan starts again at the beginning, so Encoding may stand before or after FontMatrix.
  Scanner e{clear};
  if (!e.seek("/Encoding")) return;
  Scanner look = e;
  if (look.token() == "StandardEncoding") {
    for (int c = 0; c < 256; ++c)
      if (fontdata::kStandardEncoding[c]) font.encoding[c] = fontdata::kStandardEncoding[c];
    return;
  }
  // dup <code> /<name> put, until the definition ends.
  size_t guard = 0;
  // "dup 65 /A put" sets encoding[65] to "A"; the "put" is then passed over like any other token
  // that is not "dup". An entry in this form takes two rounds, so 256 of them use 512 of the 4096.
  while (e.pos < clear.size() && guard++ < 4096) {
    std::string_view t = e.token();
    if (t.empty() || t == "def" || t == "readonly") break;
    if (t != "dup") continue;
    long code;
    if (!e.integer(code)) continue;
    std::string_view name = e.token();
    if (name.size() < 2 || name[0] != '/') continue;
    if (code >= 0 && code < 256) font.encoding[code] = std::string(name.substr(1));
  }
}

// Each part is searched from the start of the data, so their order does not matter. Subrs may be
// absent; CharStrings must be there and give at least one glyph.
Status read_private(ByteView priv, Type1Font& font) {
  // The number of lead bytes to drop from each charstring, 4 unless lenIV says otherwise. It is
  // settled first because Subrs and CharStrings both depend on it; -1 means that charstrings are
  // not encrypted.
  long len_iv = 4;
  {
    Scanner s{priv};
    if (s.seek("/lenIV")) {
      long v;
      if (s.integer(v) && v >= -1 && v < 256) len_iv = v;
    }
  }
  auto charstring = [&](ByteView encrypted) -> Bytes {
    if (len_iv < 0) return Bytes(encrypted.begin(), encrypted.end());
    return decrypt(encrypted, 4330, static_cast<size_t>(len_iv));
  };
  {
    Scanner s{priv};
    if (s.seek("/Subrs")) {
      long count;
      if (s.integer(count) && count > 0 && static_cast<size_t>(count) <= kMaxType1Entries) {
        // Slots that no entry fills stay empty, so a subroutine's number remains its index.
        font.subrs.resize(static_cast<size_t>(count));
        s.token();  // array
        for (size_t guard = 0; guard < kMaxType1Entries * 4; ++guard) {
          Scanner look = s;
          std::string_view t = look.token();
          if (t == "NP" || t == "|" || t == "noaccess" || t == "put") {
            s = look;  // what closes an entry
            continue;
          }
          // Any other token ends the list. For "dup 5 9 RD", nine bytes and "NP", the index is 5,
          // binary() takes RD, one space and the nine bytes, and the next round passes over NP.
          if (t != "dup") break;
          s = look;
          long index, len;
          if (!s.integer(index) || !s.integer(len)) break;
          auto data = s.binary(len);
          if (!data) return fail(kDamagedType1);
          // The data of an index out of range has been read past by now and is dropped; a repeated
          // index overwrites the earlier entry.
          if (index >= 0 && index < count) font.subrs[static_cast<size_t>(index)] = charstring(*data);
        }
      }
    }
  }
  Scanner s{priv};
  if (!s.seek("/CharStrings")) return fail(kDamagedType1);
  long count;
  if (!s.integer(count)) return fail(kDamagedType1);
  size_t guard = 0;
  // The declared count has to be a number but does not steer this loop, which runs to "end", the
  // end of the data or the guard.
  while (s.pos < priv.size() && guard++ < kMaxType1Entries * 4) {
    std::string_view t = s.token();
    if (t.empty() || t == "end") break;
    if (t.size() < 2 || t[0] != '/') continue;
    std::string name(t.substr(1));
    long len;
    // When no integer follows the name, s has not moved, so in "/A /B 10" the token "/B" is still
    // read as a name of its own.
    Scanner look = s;
    if (!look.integer(len)) continue;
    s = look;
    auto data = s.binary(len);
    if (!data) return fail(kDamagedType1);
    if (font.charstrings.size() >= kMaxType1Entries) return fail(kDamagedType1);
    if (auto known = font.by_name.find(name); known != font.by_name.end()) {
      font.charstrings[known->second] = charstring(*data);  // a later definition replaces it
      continue;
    }
    // names, charstrings and by_name share one glyph index. It is the size of names before the
    // push, and the name is moved only after the map has its copy.
    font.by_name.emplace(name, static_cast<uint32_t>(font.names.size()));
    font.names.push_back(std::move(name));
    font.charstrings.push_back(charstring(*data));
  }
  if (font.charstrings.empty()) return fail(kDamagedType1);
  return {};
}

}  // namespace

Result<Type1Font> read_type1(ByteView bytes) {
  Bytes clear, encrypted;
  if (bytes.size() >= 6 && bytes[0] == 0x80 && (bytes[1] == 1 || bytes[1] == 2)) {
    size_t pos = 0;
    while (pos + 6 <= bytes.size() && bytes[pos] == 0x80 && bytes[pos + 1] != 3) {
      uint8_t type = bytes[pos + 1];
      // The length is little-endian: 10 02 00 00 is 0x210, or 528 bytes. A length past the end of
      // the input is cut to what is left.
      uint64_t len = uint64_t{bytes[pos + 2]} | uint64_t{bytes[pos + 3]} << 8 | uint64_t{bytes[pos + 4]} << 16 |
                     uint64_t{bytes[pos + 5]} << 24;
      pos += 6;
      len = std::min<uint64_t>(len, bytes.size() - pos);
      // Segments of the same type are joined in file order.
      Bytes& to = type == 1 ? clear : encrypted;
      to.insert(to.end(), bytes.begin() + static_cast<ptrdiff_t>(pos),
                bytes.begin() + static_cast<ptrdiff_t>(pos + len));
      pos += static_cast<size_t>(len);
    }
  } else {
    size_t at = as_chars(bytes).find("eexec");
    if (at == std::string_view::npos) return fail(kDamagedType1);
    clear.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at));
    size_t pos = at + 5;
    while (pos < bytes.size() && (bytes[pos] == '\r' || bytes[pos] == '\n' || bytes[pos] == ' ' || bytes[pos] == '\t'))
      ++pos;
    encrypted.assign(bytes.begin() + static_cast<ptrdiff_t>(pos), bytes.end());
  }
  // A hex encrypted part: its first four bytes are hex digits.
  bool hex = encrypted.size() >= 4;
  for (size_t i = 0; i < 4 && i < encrypted.size(); ++i) hex = hex && hex_value(encrypted[i]) >= 0;
  if (hex) {
    Bytes binary;
    binary.reserve(encrypted.size() / 2);
    // The first digit of a pair waits here. White space may split a pair, any other non-digit ends
    // the data, and a last digit without a partner is dropped.
    int high = -1;
    for (uint8_t c : encrypted) {
      int v = hex_value(c);
      if (v < 0) {
        if (is_space(c)) continue;
        break;
      }
      if (high < 0) {
        high = v;
      } else {
        binary.push_back(static_cast<uint8_t>(high << 4 | v));
        high = -1;
      }
    }
    encrypted = std::move(binary);
  }
  Type1Font font;
  read_clear_text(ByteView(clear), font);
  Bytes priv = decrypt(ByteView(encrypted), 55665, 4);
  TARVIK_TRY(read_private(ByteView(priv), font));
  return font;
}

// A glyph index out of range gives an empty outline, not an error.
Result<GlyphOutline> type1_outline(const Type1Font& font, uint32_t glyph) {
  if (glyph >= font.charstrings.size()) return GlyphOutline();
  Type1Context context;
  context.subrs = &font.subrs;
  // The lambda is stored in the context it refers to, so both serve only within this call. A code
  // with no name, or a name the font lacks, adds an empty outline.
  context.accent = [&font, &context](int code, uint32_t level) -> Result<GlyphOutline> {
    std::string_view name = standard_encoding_name(code);
    auto it = name.empty() ? font.by_name.end() : font.by_name.find(std::string(name));
    if (it == font.by_name.end()) return GlyphOutline();
    return run_type1(ByteView(font.charstrings[it->second]), context, level);
  };
  return run_type1(ByteView(font.charstrings[glyph]), context, 0);
}

}  // namespace tarvik::fontprog
