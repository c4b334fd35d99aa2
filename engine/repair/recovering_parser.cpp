/*
 * Parses PDF objects out of damaged bytes, returning what can be read and setting context.damaged
 * when it has to read around something. parse_object_recovering runs a Lexer over an explicit
 * stack of open containers. An outermost dictionary passes through finish_dictionary, which goes
 * on to read_stream when the stream keyword follows. The RecoveryContext carries what the file
 * scan found and remembers failed searches, and the reader's position on return is where the
 * caller goes on.
 */
#include "repair/recovering_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "parser/parser.h"

namespace tarvik::repair {

namespace {

constexpr std::string_view kEndstream = "endstream";

// Sticks at the maximum instead of wrapping. With v at 1844674407370955161 the digit 5 still gives
// 18446744073709551615, and the digit 6 saturates; further digits then leave it at the maximum.
uint64_t saturating_mul_add(uint64_t v, unsigned digit) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (v > (kMax - digit) / 10) return kMax;
  return v * 10 + digit;
}

uint64_t to_unsigned(double v) {
  // Written as a negation so that NaN gives 0 as well.
  if (!(v > 0)) return 0;
  // As a double this limit rounds up to 2 to the power 64, so whatever passes it fits the cast
  // below, which would be undefined for a larger value.
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

// Keywords that end a dictionary when met where a key belongs; the reader is put back
// before them so that the caller sees them.
bool ends_dictionary(const Token& t) {
  if (t.kind != TokenKind::Keyword) return false;
  return t.text == "obj" || t.text == "endobj" || t.text == "stream" || t.text == "endstream" || t.text == "xref" ||
         t.text == "trailer";
}

// A container being read. Dictionaries index their keys, so that a repeated key is found
// and moved to the end in constant time whatever the size of the dictionary.
struct Frame {
  bool is_dict = false;
  Array items;
  std::vector<DictEntry> entries;  // entries with an empty key and a Null value are removed ones
  std::vector<bool> removed;
  std::unordered_map<std::string, size_t> index;
  std::string key;
  bool have_key = false;

  bool has_key(const std::string& k) const { return index.count(k) != 0; }
  void remove_key(const std::string& k) {
    auto it = index.find(k);
    if (it == index.end()) return;
    // The entry stays in its slot and is just marked, because erasing it would shift the positions
    // that index holds for later keys.
    removed[it->second] = true;
    index.erase(it);
  }
  void put(std::string k, PDFObject v) {
    remove_key(k);
    // A null value means the same as no entry in PDF, so /A 1 followed by /A null leaves no /A.
    if (v.is_null()) return;
    index.emplace(k, entries.size());
    entries.push_back({std::move(k), std::move(v)});
    removed.push_back(false);
  }
  Dict finish_dict() {
    Dict out;
    out.reserve(index.size());
    for (size_t i = 0; i < entries.size(); ++i)
      if (!removed[i]) out.push_back(std::move(entries[i]));
    return out;
  }
};

// Data of a stream whose keyword the reader has just passed.
PDFObject read_stream(Lexer& reader, RecoveryContext& context, Dict dict) {
  const uint8_t* data = reader.data();
  const size_t n = reader.size();
  size_t w = reader.pos();
  // One line end after the keyword is not part of the data: CR LF, LF or a lone CR. Further line
  // ends are data and stay.
  if (w < n && data[w] == '\r') {
    ++w;
    if (w < n && data[w] == '\n') ++w;
  } else if (w < n && data[w] == '\n') {
    ++w;
  }

  std::optional<size_t> end;
  size_t resume = 0;
  std::optional<uint64_t> length;
  if (const PDFObject* l = dict_lookup(dict, "Length")) {
    if (l->is_integer() && l->int_value() >= 0)
      length = static_cast<uint64_t>(l->int_value());
    else if (l->is_ref())
      length = length_from_object_header(context, l->ref().num);
  }
  // Comparing with n - w avoids the overflow that adding a huge length to w could cause. A length
  // that fits is still believed only if endstream is the next token after it.
  if (length && *length <= n - w) {
    Lexer after(data, n, w + static_cast<size_t>(*length));
    Token t = after.next_token();
    if (t.is_keyword(kEndstream)) {
      end = w + static_cast<size_t>(*length);
      resume = t.end;
    }
  }
  if (!end) {
    std::optional<size_t> found;
    if (context.endstreams) {
      found = context.endstreams->first_at_or_after(w);
    } else if (!context.endstream_memo || w < *context.endstream_memo) {
      found = find_bytes(ByteView(data, n), kEndstream, w);
      if (!found) context.endstream_memo = context.endstream_memo ? std::min(*context.endstream_memo, w) : w;
    }
    if (found && *found + kEndstream.size() > n) found.reset();
    // An end marker past the next object or section belongs to another stream: this
    // one's own was lost.
    static const std::vector<size_t> kNoBoundaries;
    // Without a boundary list next_boundary_after answers n.
    const std::vector<size_t>& boundaries = context.boundaries ? *context.boundaries : kNoBoundaries;
    if (found && *found > next_boundary_after(boundaries, w, n)) context.damaged = true;
    if (found) {
      size_t e = *found;
      // One line end before the marker is dropped, so "q Q", CR, LF and endstream give the three
      // bytes of q Q. The tests against w keep the end from moving before the start of empty data.
      if (e > w && data[e - 1] == '\n') {
        --e;
        if (e > w && data[e - 1] == '\r') --e;
      } else if (e > w && data[e - 1] == '\r') {
        --e;
      }
      end = e;
      resume = *found + kEndstream.size();
    } else {
      // No end marker: the data runs to where the next object or section begins.
      end = std::max(w, next_boundary_after(boundaries, w, n));
      // Nothing is skipped here, so the caller finds the next object right at the reader's
      // position.
      resume = *end;
      context.damaged = true;
    }
  }
  reader.set_pos(resume);

  const size_t start = std::min(w, n);
  const size_t stop = std::min(*end, n);
  StreamData stream_data;
  const Bytes* buf = context.buffer.get();
  // When the reader works on the shared file buffer, the stream refers to a span of it and copies
  // nothing. Other bytes, such as inflated ones, have no such owner and are copied.
  if (buf && data >= buf->data() && data + n <= buf->data() + buf->size()) {
    uint64_t base = static_cast<uint64_t>(data - buf->data());
    stream_data = StreamData(SourceSpan{context.buffer, base + start, base + stop});
  } else {
    stream_data = StreamData(Bytes(data + start, data + stop));
  }
  const size_t size = stop - start;

  const PDFObject* l = dict_lookup(dict, "Length");
  // A /Length that refers to an object the scan did not find would dangle, so it is replaced by
  // the size found here.
  bool keep_length = l && (l->is_number() || (l->is_ref() && context.scanned && context.scanned->count(l->ref().num)));
  if (!keep_length) dict_set(dict, "Length", PDFObject::integer(static_cast<int64_t>(size)));
  return PDFObject::stream(std::move(dict), std::move(stream_data));
}

// A finished dictionary, turned into a stream when the keyword follows it. Only the
// object itself can be a stream: a stream inside another object is no PDF, and a nested
// dictionary before the keyword is the damage of a dictionary that lost its end.
PDFObject finish_dictionary(Lexer& reader, RecoveryContext& context, Dict dict, bool outermost) {
  reader.skip_whitespace_and_comments();
  if (!outermost) return PDFObject::dictionary(std::move(dict));
  size_t at = reader.pos();
  // Looking at one byte first avoids reading a token after dictionaries that are plainly not
  // streams. Any other word is put back for the caller.
  if (at < reader.size() && reader.data()[at] == 's') {
    Token t = reader.next_token();
    if (t.is_keyword("stream")) return read_stream(reader, context, std::move(dict));
    reader.set_pos(at);
  }
  return PDFObject::dictionary(std::move(dict));
}

}  // namespace

EndstreamIndex::EndstreamIndex(ByteView bytes) {
  size_t from = 0;
  while (auto p = find_bytes(bytes, kEndstream, from)) {
    positions_.push_back(*p);
    // The positions come out in ascending order, which the binary search in first_at_or_after
    // needs.
    from = *p + 1;
  }
}

std::optional<size_t> EndstreamIndex::first_at_or_after(size_t pos) const {
  auto it = std::lower_bound(positions_.begin(), positions_.end(), pos);
  if (it == positions_.end()) return std::nullopt;
  return *it;
}

bool is_regular_char(uint8_t byte) { return is_pdf_regular(byte); }

size_t next_boundary_after(const std::vector<size_t>& boundaries, size_t position, size_t file_length) {
  // The list must be sorted. The boundary returned lies strictly after the position: with
  // boundaries 0, 40 and 90, position 40 gives 90 and position 90 gives the file length.
  auto it = std::upper_bound(boundaries.begin(), boundaries.end(), position);
  return it == boundaries.end() ? file_length : *it;
}

// Called after a number has been read, to see whether a generation and R follow. In [1 2 3] the 1
// is followed by 2 and then by 3, so the reader goes back to just after the 1 and 2 is read again
// as a value of its own.
bool read_reference_tail(Lexer& reader, uint16_t& generation) {
  const size_t save = reader.pos();
  const uint8_t* data = reader.data();
  const size_t n = reader.size();
  reader.skip_whitespace_and_comments();
  size_t p = reader.pos();
  bool negative = false;
  if (p < n && (data[p] == '+' || data[p] == '-')) negative = data[p++] == '-';
  size_t digits = p;
  uint64_t value = 0;
  while (p < n && data[p] >= '0' && data[p] <= '9') value = saturating_mul_add(value, data[p++] - '0');
  // Refuses a missing number, digits that run into other characters as in 0R, and a negative
  // generation; -0 passes as 0.
  if (p == digits || (p < n && is_regular_char(data[p])) || (negative && value != 0)) {
    reader.set_pos(save);
    return false;
  }
  reader.set_pos(p);
  reader.skip_whitespace_and_comments();
  p = reader.pos();
  // R must stand alone, so that 1 0 RG is not taken for a reference.
  if (p < n && data[p] == 'R' && (p + 1 >= n || !is_regular_char(data[p + 1]))) {
    reader.set_pos(p + 1);
    generation = static_cast<uint16_t>(std::min<uint64_t>(value, 65535));
    return true;
  }
  reader.set_pos(save);
  return false;
}

// Reads the number straight from the file bytes at the scanned offset, so it also works for a
// length object that has not been parsed yet. An object like "6 0 obj 6" gives 6.
std::optional<uint64_t> length_from_object_header(const RecoveryContext& context, uint32_t object_number) {
  if (!context.scanned) return std::nullopt;
  auto it = context.scanned->find(object_number);
  if (it == context.scanned->end() || it->second.offset >= context.bytes.size()) return std::nullopt;
  Lexer lex(context.bytes.data(), context.bytes.size(), static_cast<size_t>(it->second.offset));
  Token a = lex.next_token();
  Token b = lex.next_token();
  Token c = lex.next_token();
  Token d = lex.next_token();
  if (a.kind != TokenKind::Number || b.kind != TokenKind::Number || !c.is_keyword("obj") ||
      d.kind != TokenKind::Number || !(d.number >= 0))
    return std::nullopt;
  return to_unsigned(d.number);
}

// Open containers live in the stack vector and not in recursive calls, so deep nesting in the
// input does not use up the call stack. Each round reads one key or one value and then hands
// finished values outward. An empty result means that nothing at this position could start an
// object.
std::optional<PDFObject> parse_object_recovering(Lexer& reader, RecoveryContext& context, int depth) {
  std::vector<Frame> stack;
  Token t;
  for (;;) {
    std::optional<PDFObject> value;  // nothing: the value position gave no object
    bool have_result = false;        // a value (or nothing) is to be handed to the container

    if (!stack.empty() && stack.back().is_dict && !stack.back().have_key) {
      Frame& top = stack.back();
      reader.skip_whitespace_and_comments();
      const size_t at = reader.pos();
      reader.next_token(t);
      bool close = false;
      if (t.kind == TokenKind::End) {
        context.damaged = true;
        close = true;
      } else if (t.kind == TokenKind::DictClose) {
        close = true;
      } else if (t.kind == TokenKind::Name) {
        std::string key = std::move(t.bytes);
        // A repeated key counts as damage; its later value replaces the earlier one in put.
        if (top.has_key(key)) context.damaged = true;
        reader.skip_whitespace_and_comments();
        const size_t p = reader.pos();
        if (p >= reader.size()) {
          context.damaged = true;
          top.remove_key(key);
          close = true;
        } else if (p + 1 < reader.size() && reader.data()[p] == '>' && reader.data()[p + 1] == '>') {
          context.damaged = true;
          // A key without a value is dropped, and an earlier entry of the same name goes with it.
          top.remove_key(key);
          reader.set_pos(p + 2);
          close = true;
        } else {
          top.key = std::move(key);
          top.have_key = true;
          continue;
        }
      } else {
        context.damaged = true;
        if (ends_dictionary(t)) {
          reader.set_pos(at);
          close = true;
        } else {
          continue;  // dropped; every token moves the reader on
        }
      }
      if (!close) continue;
      Dict dict = top.finish_dict();
      stack.pop_back();
      // The frame is already popped, so an empty stack here means that this was the outermost
      // dictionary.
      value = finish_dictionary(reader, context, std::move(dict), stack.empty() && depth == 0);
      have_result = true;
    } else {
      // The depth counts the caller's nesting as well as the containers open here.
      const int value_depth = depth + static_cast<int>(stack.size());
      reader.skip_whitespace_and_comments();
      const size_t at = reader.pos();
      reader.next_token(t);
      if (!stack.empty() && !stack.back().is_dict && (t.kind == TokenKind::ArrayClose || t.kind == TokenKind::End)) {
        // The array's end, or the end of the bytes inside it.
        if (t.kind == TokenKind::End) context.damaged = true;
        value = PDFObject::array(std::move(stack.back().items));
        stack.pop_back();
        have_result = true;
      } else if (value_depth > kMaxRecoveryDepth) {
        have_result = true;  // nothing; the token is consumed so that reading moves on
      } else {
        switch (t.kind) {
          case TokenKind::Number:
            if (t.integer && t.number >= 0) {
              uint16_t gen = 0;
              // On failure the reader is back behind the number, which then becomes a plain
              // integer.
              if (read_reference_tail(reader, gen)) {
                value = PDFObject::reference(clamp_u32(t.number), gen);
                break;
              }
            }
            value = t.integer ? PDFObject::integer(truncate_to_i64(t.number)) : PDFObject::real(t.number);
            break;
          case TokenKind::Name: value = PDFObject::name(std::move(t.bytes)); break;
          case TokenKind::String: value = PDFObject::string(std::move(t.bytes), false); break;
          case TokenKind::HexString: value = PDFObject::string(std::move(t.bytes), true); break;
          case TokenKind::Keyword:
            if (t.text == "true") {
              value = PDFObject::boolean(true);
            } else if (t.text == "false") {
              value = PDFObject::boolean(false);
            } else if (t.text == "null") {
              value = PDFObject::null();
            } else {
              // A word such as endobj is left for the caller. The missing value closes the
              // innermost container: [1 2 endobj gives the array [1 2], marked as damaged.
              reader.set_pos(at);
            }
            break;
          case TokenKind::ArrayOpen: stack.emplace_back(); continue;
          case TokenKind::DictOpen:
            stack.emplace_back();
            stack.back().is_dict = true;
            continue;
          case TokenKind::End: break;
          default: reader.set_pos(at); break;  // ">>" or "]" cannot start an object
        }
        have_result = true;
      }
    }

    // Hand the value (or nothing) to the innermost container; a finished container is
    // handed on to its own in turn.
    while (have_result) {
      have_result = false;
      if (stack.empty()) return value;
      Frame& top = stack.back();
      if (!top.is_dict) {
        if (!value) {
          context.damaged = true;
          value = PDFObject::array(std::move(top.items));
          stack.pop_back();
          // The closed array is now a value itself, so the loop runs again to place it in the
          // container around it or to return it.
          have_result = true;
        } else {
          top.items.push_back(std::move(*value));
        }
      } else {
        if (!value) {
          context.damaged = true;
          // A key left without a value ends the dictionary: << /A 1 /B endobj gives a dictionary
          // with /A alone.
          top.remove_key(top.key);
          Dict dict = top.finish_dict();
          stack.pop_back();
          value = finish_dictionary(reader, context, std::move(dict), stack.empty() && depth == 0);
          have_result = true;
        } else {
          top.put(std::move(top.key), std::move(*value));
          top.key.clear();
          top.have_key = false;
        }
      }
    }
  }
}

std::optional<PDFObject> parse_dictionary_at(ByteView bytes, size_t position, const ScannedMap* scanned) {
  RecoveryContext context;
  // No shared buffer is set, so a stream read here gets a copy of its data and does not depend on
  // bytes afterwards.
  context.bytes = bytes;
  context.scanned = scanned;
  // A position past the end is moved to the end, where the parser finds nothing and the result is
  // empty.
  Lexer reader(bytes.data(), bytes.size(), std::min(position, bytes.size()));
  std::optional<PDFObject> o = parse_object_recovering(reader, context, 0);
  if (!o || !o->is_dict_or_stream()) return std::nullopt;
  return o;
}

}  // namespace tarvik::repair
