/*
 * Turns raw PDF bytes into UTF-8 text, and turns words into the byte forms in which a file may
 * hold them. Content bytes go through a scanner that decodes each string, looks at the bytes
 * around it to decide whether it is shown, and converts the accepted ones. Unicode maps have their
 * own reader, which shares the hex decoder and is the one function here that can report failure.
 * No state is kept between calls, but the two string decoders move the caller's index past what
 * they read.
 */
#include "redaction_proof/proof_text.h"

#include <algorithm>

#include "lib/utf8.h"

namespace tarvik::proof {
namespace {

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A literal string from the byte after "(": its bytes with escapes resolved, and the
// position after its closing parenthesis (the end of the data when unterminated).
std::string literal_string(ByteView d, size_t& i) {
  std::string out;
  // Starts at 1 for the parenthesis the caller has already passed. Balanced inner pairs are kept
  // as text, so "(a(b)c)" yields "a(b)c".
  int depth = 1;
  while (i < d.size()) {
    uint8_t c = d[i++];
    if (c == '\\' && i < d.size()) {
      uint8_t e = d[i++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        // A backslash before a line end continues the string and adds nothing; CR LF counts as one
        // line end.
        case '\r':
          if (i < d.size() && d[i] == '\n') ++i;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            // Takes at most two more octal digits: "\101" gives 1*64 + 0*8 + 1 = 65, the letter A.
            // Three digits can exceed a byte, so the value is masked.
            for (int k = 0; k < 2 && i < d.size() && d[i] >= '0' && d[i] <= '7'; ++k) v = v * 8 + (d[i++] - '0');
            out += static_cast<char>(v & 0xFF);
          } else {
            // Other escapes just lose their backslash. Escaped parentheses land here and so leave
            // the depth unchanged.
            out += static_cast<char>(e);
          }
      }
    } else if (c == '(') {
      ++depth;
      out += '(';
    } else if (c == ')') {
      if (--depth == 0) break;
      out += ')';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A hex string from the byte after "<" to its ">".
std::string hex_string(ByteView d, size_t& i) {
  std::string out;
  int high = -1;
  while (i < d.size() && d[i] != '>') {
    int v = hex_value(d[i++]);
    // Spaces, line ends and other characters that are not hex digits are skipped without
    // disturbing the pairing.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  // An odd final digit counts as if followed by 0, so "<414>" gives the bytes 41 40.
  if (high >= 0) out += static_cast<char>(high * 16);
  if (i < d.size()) ++i;
  return out;
}

// Searches the next 60 bytes for a text-showing operator: Tj, TJ, or either quote character. It
// scans bytes and does not parse operands, so it can also accept a string that merely stands near
// one.
bool followed_by_show(ByteView d, size_t from) {
  size_t end = std::min(d.size(), from + 60);
  for (size_t i = from; i < end; ++i) {
    uint8_t c = d[i];
    if (c == '\'' || c == '"') return true;
    if (c == 'T' && i + 1 < end && (d[i + 1] == 'j' || d[i + 1] == 'J')) return true;
  }
  return false;
}

bool preceded_by_actual_text(ByteView d, size_t at) {
  static constexpr std::string_view kKey = "/ActualText";
  // The window holds the key plus up to 30 bytes between it and the string. Near the start of the
  // data it begins at 0, as the unsigned subtraction would otherwise wrap.
  size_t from = at >= 30 + kKey.size() ? at - 30 - kKey.size() : 0;
  std::string_view window(reinterpret_cast<const char*>(d.data()) + from, at - from);
  return window.find(kKey) != std::string_view::npos;
}

bool followed_by_tj_array(ByteView d, size_t from) {
  size_t end = std::min(d.size(), from + 60);
  for (size_t i = from; i + 1 < end; ++i)
    if (d[i] == 'T' && d[i + 1] == 'J') return true;
  return false;
}

}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
  // Two bytes at most per character, written here: files hold megabytes of such text.
  std::string out(bytes.size() * 2, '\0');
  size_t n = 0;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
    } else {
      // 0xE9 becomes C3 A9: the top two bits go in the first byte, the low six in the second.
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(n);
  return out;
}

std::string pdf_string_text(std::string_view bytes) {
  // A leading FE FF marks big-endian UTF-16 and is not part of the text. Without it each byte is
  // taken as one Latin-1 character.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF)
    return utf16_to_utf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2, true);
  return latin1_to_utf8(bytes);
}

// Gives nothing when a character has no single-byte form: U+00E9 becomes the byte E9, but U+20AC
// makes the whole word unavailable.
std::optional<std::string> word_latin1(std::string_view utf8) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = next_utf8(utf8, pos);
    if (cp > 0xFF) return std::nullopt;
    out += static_cast<char>(cp);
  }
  return out;
}

std::string word_utf16be(std::string_view utf8) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = next_utf8(utf8, pos);
    if (cp > 0xFFFF) cp = '?';
    out += static_cast<char>(cp >> 8);
    out += static_cast<char>(cp & 0xFF);
  }
  return out;
}

// Pieces of a TJ array can be returned singly and joined: "[(Sec)-20(ret)] TJ" yields "Sec", "ret"
// and "Secret". The joined form recovers words split for spacing. Each pass adds at most one
// entry, so max_strings is never exceeded.
std::vector<std::string> shown_strings(ByteView d, size_t max_strings) {
  std::vector<std::string> out;
  // Strings of the array being read (one level: TJ arrays do not nest).
  std::optional<std::string> array_text;
  size_t i = 0;
  while (i < d.size() && out.size() < max_strings) {
    uint8_t c = d[i];
    if (c == '(' || (c == '<' && (i + 1 >= d.size() || d[i + 1] != '<'))) {
      size_t start = i++;
      std::string bytes = c == '(' ? literal_string(d, i) : hex_string(d, i);
      if (array_text) *array_text += bytes;
      if (followed_by_show(d, i) || preceded_by_actual_text(d, start)) out.push_back(pdf_string_text(bytes));
    } else if (c == '<') {
      // Steps over both characters of a dictionary's "<<", or the second would be taken for the
      // start of a hex string.
      i += 2;
    } else if (c == '[') {
      array_text.emplace();
      ++i;
    } else if (c == ']') {
      ++i;
      if (array_text && !array_text->empty() && followed_by_tj_array(d, i)) out.push_back(pdf_string_text(*array_text));
      array_text.reset();
    } else {
      ++i;
    }
  }
  return out;
}

// Returns comments found inside the mapping sections, destinations longer than one character and,
// as the last entry, everything outside the sections.
Result<std::vector<std::string>> unicode_map_texts(ByteView d) {
  static constexpr const char* kTooLarge = "A Unicode map range is too large to check for hidden text.";
  std::vector<std::string> out;
  std::string outside;
  // A budget for the whole map, covering digits read and digits produced by expanding ranges. It
  // bounds the work a small map can demand.
  uint64_t hex_digits = 0;
  std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
  size_t pos = 0;
  auto destination = [&](const std::string& utf16) {
    std::string t = utf16_to_utf8(reinterpret_cast<const uint8_t*>(utf16.data()), utf16.size(), true);
    size_t p = 0, count = 0;
    while (p < t.size()) {
      (void)next_utf8(t, p);
      ++count;
    }
    // Counts characters, not bytes, so an ordinary mapping to one accented letter is still
    // dropped.
    if (count > 1) out.push_back(std::move(t));
  };
  while (pos < text.size()) {
    size_t bfchar = text.find("beginbfchar", pos), bfrange = text.find("beginbfrange", pos);
    // npos is the largest size_t, so the minimum picks the nearer section, or npos when neither is
    // left.
    size_t start = std::min(bfchar, bfrange);
    if (start == std::string_view::npos) {
      outside.append(text.substr(pos));
      break;
    }
    bool range = start == bfrange;
    outside.append(text.substr(pos, start - pos));
    size_t body = start + (range ? 12 : 11);
    size_t end = text.find(range ? "endbfrange" : "endbfchar", body);
    if (end == std::string_view::npos) end = text.size();
    // The section's tokens: hex strings, array brackets, comments.
    std::vector<std::string> strings;
    // Runs parallel to strings; brackets add an empty string there to keep the indexes aligned.
    std::vector<int> kinds;  // 0 string, 1 [, 2 ]
    size_t i = body;
    while (i < end) {
      char c = text[i];
      if (c == '%') {
        size_t eol = text.find_first_of("\r\n", i);
        if (eol == std::string_view::npos || eol > end) eol = end;
        out.push_back(latin1_to_utf8(text.substr(i + 1, eol - i - 1)));
        i = eol;
      } else if (c == '<') {
        size_t close = text.find('>', i);
        if (close == std::string_view::npos || close > end) close = end;
        hex_digits += close - i - 1;
        size_t k = i + 1;
        strings.push_back(hex_string(ByteView(d.data(), close < d.size() ? close + 1 : d.size()), k));
        kinds.push_back(0);
        i = close + 1;
      } else if (c == '[' || c == ']') {
        kinds.push_back(c == '[' ? 1 : 2);
        strings.emplace_back();
        ++i;
      } else {
        ++i;
      }
    }
    if (hex_digits > 2000000) return fail(kTooLarge);
    size_t k = 0;
    while (k < kinds.size()) {
      if (!range) {
        if (k + 1 < kinds.size() && kinds[k] == 0 && kinds[k + 1] == 0) destination(strings[k + 1]);
        k += 2;
        continue;
      }
      if (k + 2 >= kinds.size() || kinds[k] != 0 || kinds[k + 1] != 0) {
        // Moves on by a single token, so one malformed entry does not shift the reading of all
        // later ones.
        ++k;
        continue;
      }
      uint64_t lo = 0, hi = 0;
      for (unsigned char b : strings[k]) lo = (lo << 8 | b) & 0xFFFFFFFFull;
      for (unsigned char b : strings[k + 1]) hi = (hi << 8 | b) & 0xFFFFFFFFull;
      // Both ends are included, so 0041 to 0043 counts 3. A reversed range counts 0 and yields
      // nothing.
      uint64_t count = hi >= lo ? hi - lo + 1 : 0;
      if (count > 65536) return fail(kTooLarge);
      // In the array form each code has its own destination, so nothing is incremented.
      if (kinds[k + 2] == 1) {
        size_t j = k + 3;
        while (j < kinds.size() && kinds[j] == 0) destination(strings[j++]);
        k = j + 1;
        continue;
      }
      std::string dst = strings[k + 2];
      // Charged before the loop runs: a 4-byte destination over 100 codes costs 800 digits.
      hex_digits += dst.size() * 2 * count;
      if (hex_digits > 2000000) return fail(kTooLarge);
      for (uint64_t n = 0; n < count && !dst.empty(); ++n) {
        destination(dst);
        // The next code's destination: the last byte raised, carrying upwards.
        for (size_t b = dst.size(); b-- > 0;) {
          auto v = static_cast<uint8_t>(dst[b]);
          dst[b] = static_cast<char>(v + 1);
          if (v != 0xFF) break;
        }
      }
      k += 3;
    }
    pos = end == text.size() ? end : end + (range ? 10 : 9);
  }
  out.push_back(latin1_to_utf8(outside));
  return out;
}

std::string xmp_text(ByteView d) {
  std::string bytes(reinterpret_cast<const char*>(d.data()), d.size());
  bool in_tag = false;
  for (char& c : bytes) {
    if (c == '<') in_tag = true;
    // Remembered before ">" clears the flag, so the closing bracket is blanked too. Tags become
    // spaces, which keeps the words on either side apart.
    bool was = in_tag;
    if (c == '>') in_tag = false;
    if (was) c = ' ';
  }
  return sanitize_utf8(bytes);
}

bool looks_like_font_program(ByteView d) {
  auto starts = [&](std::string_view s) {
    return d.size() >= s.size() && std::equal(s.begin(), s.end(), reinterpret_cast<const char*>(d.data()));
  };
  // Must precede the tests below that read the first byte without checking the size.
  if (d.empty()) return false;
  if (d.size() >= 4 && d[0] == 0 && d[1] == 1 && d[2] == 0 && d[3] == 0) return true;
  if (starts("OTTO") || starts("true") || starts("ttcf") || starts("%!PS") || starts("%!Font")) return true;
  if (d[0] == 0) return true;
  return d.size() >= 2 && d[0] == 128 && d[1] <= 3;
}

}  // namespace tarvik::proof
