/*
 * Corrects a wrong Size or startxref number in a PDF with a classic cross-reference table, and
 * returns nothing for any file it cannot fully account for. repair_index finds the lines that
 * begin with "xref" and has read_section parse each one strictly through to the end of the file.
 * If exactly one section has wrong numbers, body_is_sound walks the objects from the header up to
 * that section and checks them against its entries. Both use Reader, a forward-only tokenizer with
 * limits on size, nesting and work. Only after all of this are the two numbers replaced, with the
 * other bytes copied unchanged.
 */
#include "redaction/index_repair.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::redaction {
namespace {

constexpr size_t kMaxCandidates = 16;
constexpr uint64_t kMaxObjects = 100000;
// The highest number an entry can have: a subsection's first + count may not exceed kMaxObjects,
// so the last object is at most 99999.
constexpr uint64_t kMaxReference = 99999;
constexpr size_t kMaxNameLength = 1024;
constexpr size_t kMaxStringNesting = 64;
constexpr size_t kMaxEntries = 100000;
constexpr size_t kMaxNesting = 64;
constexpr uint64_t kMaxStreamLength = 104857600;
// Limit on tokens read by one Reader, including those read again after a failed lookahead. It
// bounds the total work, not only the size of a single value.
constexpr uint64_t kMaxTokens = 1000000;

// The six white-space characters of PDF, NUL among them.
bool is_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_delimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
// Regular characters make up names, numbers and keywords. The readers below check that no regular
// character follows a token, so "xref" does not match the start of "xrefs".
bool is_regular(uint8_t c) { return !is_white(c) && !is_delimiter(c); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line of the cross-reference table. For a free entry the offset field is no file position, so
// it is used only when in_use is set.
struct Entry {
  uint64_t offset = 0;
  uint32_t generation = 0;
  bool in_use = false;
};

// What read_section gathers from one table and its trailer. The at and end pairs are byte ranges
// in the file, end exclusive, which repair_index uses to splice in new digits.
struct Section {
  size_t position = 0;  // of "xref"
  std::map<uint64_t, Entry> entries;
  uint64_t size = 0;
  size_t size_at = 0, size_end = 0;  // the Size value's digits
  uint64_t startxref = 0;
  size_t startxref_at = 0, startxref_end = 0;             // the startxref value's digits
  std::vector<std::pair<uint64_t, uint32_t>> references;  // in the trailer
};

// A strict reader over the file's bytes.
class Reader {
 public:
  explicit Reader(ByteView b) : b_(b) {}

  size_t pos = 0;
  uint64_t tokens = 0;
  // References met by value(), in file order. The list only grows here; callers note its length
  // beforehand to pick out the new ones.
  std::vector<std::pair<uint64_t, uint32_t>> references;

  bool at_end() const { return pos >= b_.size(); }
  // Gives 0 past the end, the same as a real NUL byte, so lookahead needs no bounds check;
  // at_end() tells the two apart.
  uint8_t peek(size_t k = 0) const { return pos + k < b_.size() ? b_[pos + k] : 0; }

  void skip_white_and_comments() {
    while (pos < b_.size()) {
      if (is_white(b_[pos])) {
        ++pos;
      } else if (b_[pos] == '%') {
        while (pos < b_.size() && b_[pos] != '\n' && b_[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
  }
  // Unlike the function above, this leaves a comment in place, so a '%' where only white space is
  // accepted makes the next read fail. It also keeps "%%EOF" from being skipped as a comment.
  void skip_white() {
    while (pos < b_.size() && is_white(b_[pos])) ++pos;
  }
  // Takes one line end at most, counting CR LF as one.
  bool line_end() {
    if (peek() == '\r' && peek(1) == '\n') {
      pos += 2;
      return true;
    }
    if (peek() == '\n' || peek() == '\r') {
      ++pos;
      return true;
    }
    return false;
  }
  // Matches a whole word only. A mismatch leaves pos where it was, so callers can try one word
  // after another.
  bool keyword(std::string_view word) {
    if (pos + word.size() > b_.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(b_.data()) + pos, word.size()) != word) return false;
    if (pos + word.size() < b_.size() && is_regular(b_[pos + word.size()])) return false;
    pos += word.size();
    return ++tokens <= kMaxTokens;
  }
  // An unsigned integer token; its digits' range in `from`, `to`.
  bool unsigned_integer(uint64_t& value, size_t* from = nullptr, size_t* to = nullptr) {
    size_t start = pos;
    value = 0;
    while (pos < b_.size() && is_digit(b_[pos])) {
      // Checked before multiplying, so the value stays below about 10^13 and cannot overflow. Sums
      // such as first + count are therefore in range too.
      if (value > 1000000000000ULL) return false;
      value = value * 10 + (b_[pos] - '0');
      ++pos;
    }
    // Rejects an empty number and one that runs into other characters: "12.5" stops at the dot and
    // fails. pos may have moved by then, so a caller that wants another reading must restore it.
    if (pos == start || (pos < b_.size() && is_regular(b_[pos]))) return false;
    if (from) *from = start;
    if (to) *to = pos;
    return ++tokens <= kMaxTokens;
  }

  // One value: numbers, names, strings, arrays, dictionaries, booleans, null and
  // references, within the nesting and size limits. At depth 0 inside a dictionary,
  // `Length` and `Type` are noted for a stream that follows.
  bool value(std::string* type, bool* length_direct, uint64_t* length, std::pair<uint64_t, uint32_t>* length_ref) {
    // Open arrays and dictionaries are kept on an explicit stack, so nested input cannot exhaust
    // the call stack. In a dictionary, want_key alternates between key and value, and key holds
    // the name whose value comes next.
    struct Frame {
      bool dict = false;
      size_t entries = 0;
      bool want_key = true;
      std::string key;
    };
    std::vector<Frame> stack;
    bool first = true;
    // The first flag lets the loop start with an empty stack. A plain value ends it after one
    // pass; a container ends it when its closing bracket pops the last frame.
    while (first || !stack.empty()) {
      first = false;
      skip_white_and_comments();
      if (at_end()) return false;
      if (++tokens > kMaxTokens) return false;
      uint8_t c = peek();
      Frame* top = stack.empty() ? nullptr : &stack.back();
      std::string key_of_value;
      bool top_level_dict_value = false;
      if (top && top->dict) {
        if (c == '>' && peek(1) == '>') {
          // A dictionary may close only where a key is expected, so "<< /A >>" fails for want of a
          // value.
          if (!top->want_key) return false;
          pos += 2;
          stack.pop_back();
          continue;
        }
        if (top->want_key) {
          if (c != '/') return false;
          std::string key;
          if (!name(key)) return false;
          if (++top->entries > kMaxEntries) return false;
          top->key = std::move(key);
          top->want_key = false;
          first = false;
          if (stack.empty()) return false;
          continue;
        }
        key_of_value = top->key;
        top->want_key = true;
        // Only keys of the outermost dictionary count. A Length or Type in a nested dictionary
        // says nothing about the stream that may follow.
        top_level_dict_value = stack.size() == 1;
      } else if (top) {
        if (c == ']') {
          ++pos;
          stack.pop_back();
          continue;
        }
        if (++top->entries > kMaxEntries) return false;
      }
      if (c == '[' || (c == '<' && peek(1) == '<')) {
        if (stack.size() >= kMaxNesting) return false;
        pos += c == '[' ? 1 : 2;
        Frame frame;
        frame.dict = c != '[';
        stack.push_back(std::move(frame));
        continue;
      }
      if (c == '/') {
        std::string n;
        if (!name(n)) return false;
        if (top_level_dict_value && key_of_value == "Type" && type) *type = n;
        continue;
      }
      if (c == '(') {
        if (!literal_string()) return false;
        continue;
      }
      if (c == '<') {
        if (!hex_string()) return false;
        continue;
      }
      if (is_digit(c) || c == '+' || c == '-' || c == '.') {
        // A reference is two unsigned integers and R.
        size_t save = pos;
        uint64_t number = 0, generation = 0;
        if (is_digit(c) && unsigned_integer(number)) {
          size_t after = pos;
          skip_white_and_comments();
          size_t g = pos;
          if (is_digit(peek()) && unsigned_integer(generation)) {
            skip_white_and_comments();
            if (keyword("R")) {
              // A reference out of range fails the whole value instead of being read as three
              // separate tokens.
              if (number < 1 || number > kMaxReference || generation > 65535) return false;
              references.emplace_back(number, uint32_t(generation));
              if (top_level_dict_value && key_of_value == "Length" && length_ref) {
                *length_ref = {number, uint32_t(generation)};
                if (length_direct) *length_direct = false;
              }
              continue;
            }
          }
          pos = after;
          (void)g;
          if (top_level_dict_value && key_of_value == "Length" && length) {
            *length = number;
            if (length_direct) *length_direct = true;
          }
          continue;
        }
        // Reached for signed or fractional numbers. "12.5" was given up at the dot, so it is read
        // again from its first digit.
        pos = save;
        if (!real_number()) return false;
        continue;
      }
      if (keyword("true") || keyword("false") || keyword("null")) continue;
      return false;
    }
    return true;
  }

 private:
  // Decodes #xx escapes, so /Len#67th is noted as Length. The length limit counts bytes as
  // written, with three for each escape. A '#' without two hex digits after it fails.
  bool name(std::string& out) {
    ++pos;  // the slash
    size_t start = pos;
    while (pos < b_.size() && is_regular(b_[pos])) {
      if (b_[pos] == '#') {
        if (hex_value(peek(1)) < 0 || hex_value(peek(2)) < 0) return false;
        out += char(hex_value(peek(1)) * 16 + hex_value(peek(2)));
        pos += 3;
      } else {
        out += char(b_[pos]);
        ++pos;
      }
      if (pos - start > kMaxNameLength) return false;
    }
    return true;
  }
  // Starts on the opening parenthesis, so the first pass raises depth to 1 and the decrement
  // cannot go below zero. A backslash skips the character after it, which keeps "\)" from closing
  // the string.
  bool literal_string() {
    size_t depth = 0;
    while (pos < b_.size()) {
      uint8_t c = b_[pos++];
      if (c == '\\') {
        if (pos >= b_.size()) return false;
        ++pos;
      } else if (c == '(') {
        if (++depth > kMaxStringNesting) return false;
      } else if (c == ')') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }
  bool hex_string() {
    ++pos;
    while (pos < b_.size()) {
      uint8_t c = b_[pos++];
      if (c == '>') return true;
      if (!is_white(c) && hex_value(c) < 0) return false;
    }
    return false;
  }
  // Accepts one optional sign and one dot with at least one digit, such as "-.5" or "4."; "." and
  // "1.2.3" fail and pos is put back.
  bool real_number() {
    size_t start = pos;
    if (peek() == '+' || peek() == '-') ++pos;
    bool digits = false, dot = false;
    while (pos < b_.size() && (is_digit(b_[pos]) || (b_[pos] == '.' && !dot))) {
      if (b_[pos] == '.') {
        dot = true;
      } else {
        digits = true;
      }
      ++pos;
    }
    if (!digits || (pos < b_.size() && is_regular(b_[pos]))) {
      pos = start;
      return false;
    }
    return true;
  }

  ByteView b_;
};

bool at_line_start(ByteView b, size_t i) { return i == 0 || b[i - 1] == '\n' || b[i - 1] == '\r'; }

// The classic section at `at`, its trailer, startxref and %%EOF, read strictly.
std::optional<Section> read_section(ByteView b, size_t at) {
  // Any departure from the expected layout gives none, and repair_index then leaves the file
  // alone. Wrong Size and startxref values are still accepted here, since they are what may be
  // repaired.
  Section s;
  s.position = at;
  Reader r(b);
  r.pos = at;
  if (!r.keyword("xref")) return std::nullopt;
  r.skip_white();
  // One pass for each subsection. A header "0 3" announces entries for objects 0, 1 and 2.
  while (is_digit(r.peek())) {
    uint64_t first = 0, count = 0;
    if (!r.unsigned_integer(first)) return std::nullopt;
    if (r.peek() != ' ') return std::nullopt;
    r.skip_white();
    if (!r.unsigned_integer(count) || count < 1 || first + count > kMaxObjects) return std::nullopt;
    r.skip_white();
    for (uint64_t k = 0; k < count; ++k) {
      // Entries are exactly 20 bytes, so this one check covers all the direct reads from e below.
      if (r.pos + 20 > b.size()) return std::nullopt;
      const uint8_t* e = b.data() + r.pos;
      uint64_t offset = 0, generation = 0;
      for (int i = 0; i < 10; ++i) {
        if (!is_digit(e[i])) return std::nullopt;
        offset = offset * 10 + (e[i] - '0');
      }
      if (e[10] != ' ') return std::nullopt;
      for (int i = 11; i < 16; ++i) {
        if (!is_digit(e[i])) return std::nullopt;
        generation = generation * 10 + (e[i] - '0');
      }
      if (e[16] != ' ' || (e[17] != 'n' && e[17] != 'f')) return std::nullopt;
      // The two-byte ending may be space and LF, space and CR, or CR and LF, each of which keeps
      // the entry at 20 bytes.
      bool eol = (e[18] == ' ' && (e[19] == '\n' || e[19] == '\r')) || (e[18] == '\r' && e[19] == '\n');
      if (!eol || generation > 65535) return std::nullopt;
      uint64_t number = first + k;
      Entry entry{offset, uint32_t(generation), e[17] == 'n'};
      // An object in use must lie before the table and have generation 0. Number 0 is never in
      // use.
      if (entry.in_use && (number < 1 || offset < 1 || offset >= at || generation != 0)) return std::nullopt;
      // An object listed twice would leave it unclear which offset counts, so the section is
      // rejected.
      if (!s.entries.emplace(number, entry).second) return std::nullopt;
      r.pos += 20;
    }
    r.skip_white();
  }
  auto zero = s.entries.find(0);
  // Object 0 must be free with offset 0 and generation 65535, the usual head of a free list that
  // has no other members. It also means the entry map is never empty once a section is accepted.
  if (zero == s.entries.end() || zero->second.in_use || zero->second.generation != 65535 || zero->second.offset != 0)
    return std::nullopt;
  if (!r.keyword("trailer")) return std::nullopt;
  r.skip_white_and_comments();
  if (r.peek() != '<' || r.peek(1) != '<') return std::nullopt;
  r.pos += 2;
  std::set<std::string> keys;
  bool root = false;
  for (;;) {
    r.skip_white_and_comments();
    if (r.peek() == '>' && r.peek(1) == '>') {
      r.pos += 2;
      break;
    }
    if (r.peek() != '/') return std::nullopt;
    // Trailer keys are compared as written, without decoding #xx escapes, so an escaped spelling
    // of Size matches no known key and is rejected below.
    size_t key_start = ++r.pos;
    while (!r.at_end() && is_regular(r.peek())) ++r.pos;
    std::string key(reinterpret_cast<const char*>(b.data()) + key_start, r.pos - key_start);
    if (!keys.insert(key).second) return std::nullopt;
    r.skip_white_and_comments();
    if (key == "Size") {
      if (!r.unsigned_integer(s.size, &s.size_at, &s.size_end) || s.size < 1 || s.size > kMaxObjects)
        return std::nullopt;
    } else if (key == "Root") {
      uint64_t number = 0, generation = 0;
      if (!r.unsigned_integer(number)) return std::nullopt;
      r.skip_white();
      if (!r.unsigned_integer(generation)) return std::nullopt;
      r.skip_white();
      if (!r.keyword("R")) return std::nullopt;
      s.references.emplace_back(number, uint32_t(generation));
      root = true;
    } else if (key == "Info" || key == "ID") {
      // value() adds to the Reader's list, so only the references found in this entry are copied.
      size_t before = r.references.size();
      if (!r.value(nullptr, nullptr, nullptr, nullptr)) return std::nullopt;
      for (size_t i = before; i < r.references.size(); ++i) s.references.push_back(r.references[i]);
    } else {
      // Only Size, Root, Info and ID are allowed. A trailer with Prev depends on another section
      // and one with Encrypt on an encrypted body, and neither is handled here.
      return std::nullopt;
    }
  }
  if (!root || !keys.count("Size")) return std::nullopt;
  r.skip_white_and_comments();
  if (!r.keyword("startxref")) return std::nullopt;
  r.skip_white();
  if (!r.unsigned_integer(s.startxref, &s.startxref_at, &s.startxref_end)) return std::nullopt;
  r.skip_white();
  if (r.pos + 5 > b.size() || std::string_view(reinterpret_cast<const char*>(b.data()) + r.pos, 5) != "%%EOF")
    return std::nullopt;
  r.pos += 5;
  r.skip_white();
  // Nothing but white space may follow %%EOF. A table that a later update has been appended to
  // fails here, and with it the whole repair.
  if (!r.at_end()) return std::nullopt;
  return s;
}

// A Length object: "N G obj <integer> endobj" at its offset.
std::optional<uint64_t> length_object(ByteView b, const Section& s, std::pair<uint64_t, uint32_t> ref) {
  // Uses a Reader of its own, so the walk in body_is_sound keeps its position. The object's number
  // and generation must match the reference, and its whole content must be a single unsigned
  // integer.
  auto it = s.entries.find(ref.first);
  if (it == s.entries.end() || !it->second.in_use || it->second.generation != ref.second) return std::nullopt;
  Reader r(b);
  r.pos = it->second.offset;
  uint64_t number = 0, generation = 0, value = 0;
  if (!r.unsigned_integer(number) || number != ref.first) return std::nullopt;
  r.skip_white();
  if (!r.unsigned_integer(generation) || generation != ref.second) return std::nullopt;
  r.skip_white();
  if (!r.keyword("obj")) return std::nullopt;
  r.skip_white_and_comments();
  if (!r.unsigned_integer(value)) return std::nullopt;
  r.skip_white_and_comments();
  if (!r.keyword("endobj")) return std::nullopt;
  return value;
}

// The body from the header to the section: every in-use object at its offset, once, well
// formed, and every reference naming an in-use entry of its generation.
bool body_is_sound(ByteView b, const Section& s, size_t body_start) {
  // Sorting by offset allows one pass from front to back. Each object must start where the one
  // before it ended, apart from white space and comments, so two entries that share an offset or
  // an object missing from the table make the check fail.
  std::vector<std::pair<uint64_t, uint64_t>> by_offset;  // offset, number
  for (const auto& [number, e] : s.entries)
    if (e.in_use) by_offset.emplace_back(e.offset, number);
  std::sort(by_offset.begin(), by_offset.end());
  Reader r(b);
  r.pos = body_start;
  // Starts with the references from the trailer, so Root, Info and ID are checked along with those
  // in the body.
  std::vector<std::pair<uint64_t, uint32_t>> references = s.references;
  for (const auto& [offset, number] : by_offset) {
    r.skip_white_and_comments();
    if (r.pos != offset) return false;
    uint64_t n = 0, g = 0;
    if (!r.unsigned_integer(n) || n != number) return false;
    if (r.peek() != ' ') return false;
    r.skip_white();
    if (!r.unsigned_integer(g) || g != s.entries.at(number).generation) return false;
    r.skip_white();
    if (!r.keyword("obj")) return false;
    std::string type;
    bool direct = false;
    uint64_t length = 0;
    std::pair<uint64_t, uint32_t> length_ref{0, 0};
    bool has_length = false;
    size_t before = r.references.size();
    r.skip_white_and_comments();
    bool is_dict = r.peek() == '<' && r.peek(1) == '<';
    if (!r.value(&type, &direct, &length, &length_ref)) return false;
    // References start at object 1, so a zero here means that none was seen.
    has_length = direct || length_ref.first != 0;
    r.skip_white_and_comments();
    if (r.keyword("stream")) {
      // An object stream holds objects that this walk does not read, and an XRef stream is a
      // second kind of index, so a file with either is given up.
      if (!is_dict || type == "ObjStm" || type == "XRef" || !has_length) return false;
      if (!direct) {
        auto resolved = length_object(b, s, length_ref);
        if (!resolved) return false;
        length = *resolved;
      }
      // The limit comes before the addition to pos below, which keeps that sum from overflowing.
      if (length > kMaxStreamLength) return false;
      // The stream keyword must be followed by CR LF or LF. A lone CR is not accepted, since it
      // would be unclear whether a following LF belongs to the data.
      if (r.peek() == '\r' && r.peek(1) == '\n') {
        r.pos += 2;
      } else if (r.peek() == '\n') {
        r.pos += 1;
      } else {
        return false;
      }
      if (r.pos + length > b.size()) return false;
      // Jumps over the data by its declared length. The endstream keyword must then follow, after
      // at most one line end, which confirms the length without searching the data.
      r.pos += size_t(length);
      r.line_end();
      if (!r.keyword("endstream")) return false;
      r.skip_white_and_comments();
    }
    if (!r.keyword("endobj")) return false;
    for (size_t i = before; i < r.references.size(); ++i) references.push_back(r.references[i]);
    r.references.resize(before);
    if (r.tokens > kMaxTokens) return false;
  }
  r.skip_white_and_comments();
  // The walk must end exactly at the "xref" keyword, so no stray content can sit between the last
  // object and the table.
  if (r.pos != s.position) return false;
  // Checked after the walk because the list is complete only then. PDF readers treat a reference
  // to a missing object as null, but here it counts as a sign that the table does not describe
  // this body.
  for (const auto& [number, generation] : references) {
    auto it = s.entries.find(number);
    if (it == s.entries.end() || !it->second.in_use || it->second.generation != generation) return false;
  }
  return true;
}

}  // namespace

// Returns nothing both for a file that cannot be repaired and for one whose numbers are already
// right, so a result always means a changed copy.
std::optional<Bytes> repair_index(ByteView b) {
  // "%PDF-" and a version digit pair followed by a line end.
  if (b.size() < 9 || std::string_view(reinterpret_cast<const char*>(b.data()), 5) != "%PDF-" || !is_digit(b[5]) ||
      b[6] != '.' || !is_digit(b[7]) || (b[8] != '\n' && b[8] != '\r'))
    return std::nullopt;
  // The body starts after the version line: at 10 when it ends with CR LF, otherwise at 9. A
  // comment line after the header is passed over by the body walk.
  size_t body_start = b[8] == '\r' && b.size() > 9 && b[9] == '\n' ? 10 : 9;
  std::vector<size_t> candidates;
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    // The line-start test keeps the "xref" inside "startxref" from counting. A match inside stream
    // data does count, and since it will not read as a section, the repair is given up.
    if (b[i] != 'x' || !at_line_start(b, i)) continue;
    if (std::string_view(reinterpret_cast<const char*>(b.data()) + i, 4) != "xref") continue;
    if (i + 4 < b.size() && is_regular(b[i + 4])) continue;
    candidates.push_back(i);
    if (candidates.size() > kMaxCandidates) return std::nullopt;
  }
  std::vector<Section> wrong;
  for (size_t at : candidates) {
    auto section = read_section(b, at);
    if (!section) return std::nullopt;
    // Size must be one more than the highest object number: entries 0 to 11 need Size 12.
    // startxref must be the position of the "xref" keyword.
    uint64_t highest = section->entries.empty() ? 0 : section->entries.rbegin()->first;
    bool right = section->size == highest + 1 && section->startxref == at;
    if (!right) wrong.push_back(std::move(*section));
  }
  if (wrong.size() != 1) return std::nullopt;
  const Section& s = wrong.front();
  if (!body_is_sound(b, s, body_start)) return std::nullopt;
  uint64_t highest = s.entries.rbegin()->first;
  std::string size_text = std::to_string(highest + 1);
  std::string startxref_text = std::to_string(s.position);
  Bytes out;
  out.reserve(b.size() + 16);
  // Size and startxref both lie after the table, and every object in use lies before it. New
  // digits of a different length therefore shift neither the objects nor the table, and the
  // recorded offsets stay valid.
  out.insert(out.end(), b.begin(), b.begin() + long(s.size_at));
  out.insert(out.end(), size_text.begin(), size_text.end());
  out.insert(out.end(), b.begin() + long(s.size_end), b.begin() + long(s.startxref_at));
  out.insert(out.end(), startxref_text.begin(), startxref_text.end());
  out.insert(out.end(), b.begin() + long(s.startxref_end), b.end());
  return out;
}

}  // namespace tarvik::redaction
