#include "parser/parser.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace tarvik {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r = a + b;
  return r < a ? std::numeric_limits<uint64_t>::max() : r;
}

// A non-negative float truncated to an unsigned 64-bit value, saturating.
uint64_t truncate_to_u64(double v) {
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// Scratch buffers keep their room for the next container, up to this many elements.
constexpr size_t kScratchKeep = 4096;

template <class T>
void release(std::vector<T>& scratch) {
  if (scratch.capacity() > kScratchKeep)
    std::vector<T>().swap(scratch);
  else
    scratch.clear();
}

// The elements gathered in a scratch buffer, moved into a vector of their exact size.
template <class T>
std::vector<T> take_exact(std::vector<T>& scratch) {
  std::vector<T> out(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
  release(scratch);
  return out;
}

class Parser {
 public:
  Parser(Lexer& lex, ParseSource& source, const PDFDocument& doc) : lex_(lex), source_(source), doc_(doc) {}

  std::optional<ParsedObject> parse(int depth) {
    if (depth > kMaxParseDepth) return std::nullopt;
    if (depth < 0) depth = 0;  // depths index the scratch buffers
    Token t;
    lex_.next_token(t);
    return parse_from(t, depth);
  }

  // A top-level container or string is read through without being built: every token
  // is taken exactly as parse() takes it, so the end and the success are parse()'s. A
  // stream anywhere inside needs its dictionary (its Length): that object is parsed.
  // With `held`, the references met are recorded there (a count, then each packed) in
  // the order the built object would hold them, unless a dictionary repeats a key (the
  // object then holds them in another order) or has too many keys to compare.
  std::optional<ParsedObject> check_deferred(std::vector<uint64_t>* held) {
    const size_t start = lex_.pos();
    Token t;
    lex_.next_token(t);
    bool deferrable = t.kind == TokenKind::ArrayOpen || t.kind == TokenKind::DictOpen || t.kind == TokenKind::String ||
                      t.kind == TokenKind::HexString;
    if (!deferrable) return parse_from(t, 0);
    const size_t held_at = held ? held->size() : 0;
    if (held) held->push_back(0);
    held_ = held;
    held_ok_ = true;
    skim_ = true;
    lex_.set_skip_bytes(true);  // a check needs no name's or string's bytes
    auto r = parse_from(t, 0);
    lex_.set_skip_bytes(false);
    skim_ = false;
    held_ = nullptr;
    if (met_stream_) {
      met_stream_ = false;
      if (held) held->resize(held_at);
      lex_.set_pos(start);
      return parse(0);
    }
    if (held) {
      if (r && held_ok_) {
        (*held)[held_at] = held->size() - held_at - 1;
        r->held_references = static_cast<uint32_t>(held_at);
      } else {
        held->resize(held_at);
      }
    }
    if (r) r->deferred = true;
    return r;
  }

 private:
  // `t` was read at `depth`; nothing else is consumed before the object's own tokens.
  std::optional<ParsedObject> parse_from(Token& t, int depth) {
    switch (t.kind) {
      case TokenKind::End:
      case TokenKind::DictClose:
      case TokenKind::ArrayClose: return std::nullopt;
      case TokenKind::Keyword:
        if (t.text == "true") return ParsedObject{PDFObject::boolean(true), t.end};
        if (t.text == "false") return ParsedObject{PDFObject::boolean(false), t.end};
        if (t.text == "null") return ParsedObject{PDFObject::null(), t.end};
        return std::nullopt;
      case TokenKind::Name:
        if (skim_) return ParsedObject{PDFObject(), t.end};
        return ParsedObject{source_.names().name(t.bytes), t.end};
      case TokenKind::String:
        if (skim_) return ParsedObject{PDFObject(), t.end};
        return ParsedObject{PDFObject::string(std::move(t.bytes), false), t.end};
      case TokenKind::HexString:
        if (skim_) return ParsedObject{PDFObject(), t.end};
        return ParsedObject{PDFObject::string(std::move(t.bytes), true), t.end};
      case TokenKind::Number: return number(t);
      case TokenKind::ArrayOpen: return array(t, depth);
      case TokenKind::DictOpen: return dictionary(t, depth);
    }
    return std::nullopt;
  }

  // Peeks past white space and comments at the next byte, leaving the position as it was:
  // an integer not followed by another number and R is no reference, and most are not.
  uint8_t peek_byte() {
    const size_t at = lex_.pos();
    lex_.skip_whitespace_and_comments();
    uint8_t c = lex_.pos() < lex_.size() ? lex_.data()[lex_.pos()] : 0;
    lex_.set_pos(at);
    return c;
  }
  bool next_may_start_number() {
    uint8_t c = peek_byte();
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  }
  bool next_byte_is(uint8_t want) { return peek_byte() == want; }

  ParsedObject number(const Token& t) {
    if (!t.integer) return ParsedObject{PDFObject::real(t.number), t.end};
    if (t.number >= 0 && next_may_start_number()) {
      const size_t after = lex_.pos();
      Token gen, r;
      lex_.next_token(gen);
      if (gen.kind == TokenKind::Number && gen.integer && gen.number >= 0 && next_byte_is('R')) {
        lex_.next_token(r);
        if (r.is_keyword("R")) {
          uint32_t num = t.number >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(t.number);
          uint16_t g = gen.number >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(gen.number);
          return ParsedObject{PDFObject::reference(num, g), r.end};
        }
      }
      lex_.set_pos(after);
    }
    return ParsedObject{PDFObject::integer(truncate_to_i64(t.number)), t.end};
  }

  ParsedObject array(const Token& open, int depth) {
    if (skim_) return skim_array(open, depth);
    Array& items = source_.array_scratch(depth);
    size_t end = open.end;
    Token t;
    for (;;) {
      const size_t save = lex_.pos();
      lex_.next_token(t);
      if (t.kind == TokenKind::End) break;
      if (t.kind == TokenKind::ArrayClose) {
        end = t.end;
        break;
      }
      if (t.is_keyword("endobj") || depth + 1 > kMaxParseDepth) {
        lex_.set_pos(save);  // left for the caller; an element too deep reads nothing
        break;
      }
      auto element = parse_from(t, depth + 1);
      if (!element) break;  // the token that could not start an object stays consumed
      items.push_back(std::move(element->object));
      end = element->end;
    }
    return ParsedObject{PDFObject::array(take_exact(items)), end};
  }

  // array() without the elements: the same tokens, the same stops.
  ParsedObject skim_array(const Token& open, int depth) {
    size_t end = open.end;
    Token t;
    for (;;) {
      const size_t save = lex_.pos();
      lex_.next_token(t);
      if (t.kind == TokenKind::End) break;
      if (t.kind == TokenKind::ArrayClose) {
        end = t.end;
        break;
      }
      if (t.is_keyword("endobj") || depth + 1 > kMaxParseDepth) {
        lex_.set_pos(save);
        break;
      }
      auto element = parse_from(t, depth + 1);
      if (!element) break;
      if (element->object.is_ref()) hold(element->object.ref(), true);
      end = element->end;
    }
    return ParsedObject{PDFObject(), end};
  }

  void hold(ObjectRef r, bool in_array) {
    if (held_ && held_ok_) held_->push_back(ObjectTable::pack_reference(HeldReference{r.num, r.gen, in_array}));
  }

  // Entries of a dictionary being read, with dict_set's rules (a repeated key keeps its
  // place and takes the new value; a Null value removes the key). Past a few entries the
  // keys are indexed, so a hostile dictionary with many keys costs linear time.
  class DictBuilder {
   public:
    explicit DictBuilder(Dict& scratch) : entries_(scratch) {}
    void set(std::string&& key, PDFObject&& value) {
      if (!index_ && entries_.size() >= kIndexFrom) build_index();
      if (!index_) {
        if (value.is_null()) {
          dict_remove(entries_, key);
          return;
        }
        for (auto& e : entries_) {
          if (e.key == key) {
            e.value = std::move(value);
            return;
          }
        }
        entries_.push_back(DictEntry{std::move(key), std::move(value)});
        return;
      }
      auto it = index_->find(key);
      if (value.is_null()) {
        if (it != index_->end()) {
          live_[it->second] = false;
          index_->erase(it);
        }
        return;
      }
      if (it != index_->end()) {
        entries_[it->second].value = std::move(value);
        return;
      }
      index_->emplace(key, entries_.size());
      entries_.push_back(DictEntry{std::move(key), std::move(value)});
      live_.push_back(true);
    }
    Dict take() {
      if (!index_) return take_exact(entries_);
      Dict out;
      out.reserve(index_->size());
      for (size_t i = 0; i < entries_.size(); ++i)
        if (live_[i]) out.push_back(std::move(entries_[i]));
      release(entries_);
      return out;
    }

   private:
    static constexpr size_t kIndexFrom = 32;
    void build_index() {
      index_ = std::make_unique<std::unordered_map<std::string, size_t>>();
      for (size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].key, i);
      live_.assign(entries_.size(), true);
    }
    Dict& entries_;
    std::vector<bool> live_;
    std::unique_ptr<std::unordered_map<std::string, size_t>> index_;
  };

  ParsedObject dictionary(const Token& open, int depth) {
    if (skim_) return skim_dictionary(open, depth);
    DictBuilder entries(source_.dict_scratch(depth));
    size_t end = open.end;
    Token key, value;
    for (;;) {
      const size_t save = lex_.pos();
      lex_.next_token(key);
      if (key.kind == TokenKind::End) break;
      if (key.kind == TokenKind::DictClose) {
        end = key.end;
        break;
      }
      if (key.is_keyword("endobj")) {
        lex_.set_pos(save);
        break;
      }
      if (key.kind != TokenKind::Name) continue;  // stray tokens between entries
      const size_t before_value = lex_.pos();
      lex_.next_token(value);
      if (value.kind == TokenKind::End) break;
      if (value.kind == TokenKind::DictClose) {
        end = value.end;
        break;
      }
      if (depth + 1 > kMaxParseDepth) {
        lex_.set_pos(before_value);
        break;
      }
      auto v = parse_from(value, depth + 1);
      if (!v) break;
      entries.set(std::move(key.bytes), std::move(v->object));
      end = v->end;
    }

    const size_t after = lex_.pos();
    if (next_byte_is('s')) {
      Token kw;
      lex_.next_token(kw);
      if (kw.is_keyword("stream")) return stream(entries.take(), kw.end);
      lex_.set_pos(after);
    }
    return ParsedObject{PDFObject::dictionary(entries.take()), end};
  }

  // dictionary() without the entries. A stream keyword after it ends the check: the
  // stream's extent depends on the dictionary.
  ParsedObject skim_dictionary(const Token& open, int depth) {
    size_t end = open.end;
    Token key, value;
    // The keys met, as written, to find a repeated one.
    constexpr size_t kKeysCompared = 32;
    std::string_view keys[kKeysCompared];
    size_t key_count = 0;
    for (;;) {
      const size_t save = lex_.pos();
      lex_.next_token(key);
      if (key.kind == TokenKind::End) break;
      if (key.kind == TokenKind::DictClose) {
        end = key.end;
        break;
      }
      if (key.is_keyword("endobj")) {
        lex_.set_pos(save);
        break;
      }
      if (key.kind != TokenKind::Name) continue;
      const size_t before_value = lex_.pos();
      lex_.next_token(value);
      if (value.kind == TokenKind::End) break;
      if (value.kind == TokenKind::DictClose) {
        end = value.end;
        break;
      }
      if (depth + 1 > kMaxParseDepth) {
        lex_.set_pos(before_value);
        break;
      }
      auto v = parse_from(value, depth + 1);
      if (!v) break;
      if (held_ && held_ok_) note_key(key, keys, key_count, kKeysCompared);
      if (v->object.is_ref()) hold(v->object.ref(), false);
      end = v->end;
    }
    const size_t after = lex_.pos();
    if (next_byte_is('s')) {
      Token kw;
      lex_.next_token(kw);
      if (kw.is_keyword("stream")) {
        met_stream_ = true;
        return ParsedObject{PDFObject(), kw.end};
      }
      lex_.set_pos(after);
    }
    return ParsedObject{PDFObject(), end};
  }

  // A key whose value was read: a repeated key (or one that may be, written with #
  // escapes or past the compared ones) stops the record of references.
  void note_key(const Token& key, std::string_view* keys, size_t& count, size_t capacity) {
    std::string_view raw(reinterpret_cast<const char*>(lex_.data()) + key.start + 1, key.end - key.start - 1);
    if (count == capacity || raw.find('#') != std::string_view::npos) {
      held_ok_ = false;
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      if (keys[i] == raw) {
        held_ok_ = false;
        return;
      }
    }
    keys[count++] = raw;
  }

  ParsedObject stream(Dict entries, size_t keyword_end) {
    ByteView file = source_.bytes();
    size_t start = keyword_end;
    if (start < file.size() && file[start] == '\r') ++start;
    if (start < file.size() && file[start] == '\n') ++start;
    std::optional<uint64_t> length = declared_stream_length(entries, doc_, file);
    StreamEnd e = find_stream_end(file, start, length, &source_.endstreams());
    SourceSpan span{source_.buffer(), start, e.data_end};
    lex_.set_pos(e.resume);
    return ParsedObject{PDFObject::stream(std::move(entries), StreamData(std::move(span))), e.resume};
  }

  Lexer& lex_;
  ParseSource& source_;
  const PDFDocument& doc_;
  bool skim_ = false;                      // checking an object without building it
  bool met_stream_ = false;                // the check met a stream keyword
  std::vector<uint64_t>* held_ = nullptr;  // the check's record of references
  bool held_ok_ = true;
};

}  // namespace

// ---- sources ---------------------------------------------------------------------

ParseSource::ParseSource(SharedBuffer buffer, NameTable* names)
    : buffer_(buffer ? std::move(buffer) : std::make_shared<const Bytes>()),
      names_(names),
      bytes_(*buffer_),
      endstreams_(bytes_, "endstream") {}

void ParseSource::rebind(SharedBuffer buffer) {
  buffer_ = buffer ? std::move(buffer) : std::make_shared<const Bytes>();
  bytes_ = ByteView(*buffer_);
  endstreams_ = KeywordIndex(bytes_, "endstream");
}

NameTable& ParseSource::names() {
  if (!names_) {
    own_names_ = std::make_unique<NameTable>();
    names_ = own_names_.get();
  }
  return *names_;
}

Array& ParseSource::array_scratch(int depth) {
  if (array_scratch_.empty()) array_scratch_.resize(kMaxParseDepth + 1);
  return array_scratch_[static_cast<size_t>(depth)];
}

Dict& ParseSource::dict_scratch(int depth) {
  if (dict_scratch_.empty()) dict_scratch_.resize(kMaxParseDepth + 1);
  return dict_scratch_[static_cast<size_t>(depth)];
}

Lexer ParseSource::lexer(size_t pos) const {
  return Lexer(bytes_.data(), bytes_.size(), pos < bytes_.size() ? pos : bytes_.size());
}

std::optional<ParsedObject> parse_object_deferred(Lexer& lex, ParseSource& source, const PDFDocument& doc,
                                                  std::vector<uint64_t>* held) {
  assert(lex.data() == source.bytes().data() && lex.size() <= source.bytes().size());
  Parser p(lex, source, doc);
  return p.check_deferred(held);
}

// ---- reading deferred objects -------------------------------------------------------

namespace {

class SpanReader final : public DeferredReader {
 public:
  PDFObject read(const SourceSpan& span) override {
    if (!span.buffer) return PDFObject();
    if (!source_)
      source_ = std::make_unique<ParseSource>(span.buffer, &names_);
    else if (source_->buffer() != span.buffer)
      source_->rebind(span.buffer);
    const size_t len = span.buffer->size();
    const size_t end = static_cast<size_t>(std::min<uint64_t>(span.end, len));
    const size_t start = static_cast<size_t>(std::min<uint64_t>(span.start, end));
    // The check read the object up to its end; tokens past it were never part of it.
    Lexer lex(span.buffer->data(), end, start);
    auto parsed = parse_object(lex, *source_, empty_, 0);
    return parsed ? std::move(parsed->object) : PDFObject();
  }
  std::unique_ptr<DeferredReader> clone() const override { return std::make_unique<SpanReader>(); }
  NameTable* names() { return &names_; }

 private:
  NameTable names_;
  std::unique_ptr<ParseSource> source_;
  PDFDocument empty_;  // deferred objects hold no stream, whose Length could need one
};

}  // namespace

bool span_reader_names(DeferredReader* reader, NameTable** names) {
  auto* r = dynamic_cast<SpanReader*>(reader);
  if (!r) return false;
  *names = r->names();
  return true;
}

std::unique_ptr<DeferredReader> new_span_reader(NameTable** names) {
  auto reader = std::make_unique<SpanReader>();
  if (names) *names = reader->names();
  return reader;
}

std::optional<ParsedObject> parse_object(Lexer& lex, ParseSource& source, const PDFDocument& doc, int depth) {
  // The lexer reads the source's bytes, or a prefix of them: a caller may bound how far
  // tokens are read (stream data is still located in the whole source).
  assert(lex.data() == source.bytes().data() && lex.size() <= source.bytes().size());
  Parser p(lex, source, doc);
  return p.parse(depth);
}

// ---- stream data -------------------------------------------------------------------

std::optional<uint64_t> declared_stream_length(const Dict& stream_dict, const PDFDocument& doc, ByteView file) {
  const PDFObject* length = dict_lookup(stream_dict, "Length");
  if (!length) return std::nullopt;
  if (length->is_integer()) {
    if (length->int_value() < 0) return std::nullopt;
    return static_cast<uint64_t>(length->int_value());
  }
  if (length->is_real()) {
    double v = length->real_value();
    if (!(v >= 0)) return std::nullopt;
    return truncate_to_u64(v);
  }
  if (!length->is_ref()) return std::nullopt;
  const uint32_t num = length->ref().num;
  if (const PDFObject* held = doc.get(num); held && held->is_integer() && held->int_value() >= 0)
    return static_cast<uint64_t>(held->int_value());
  auto at = doc.xref_offsets.find(num);
  if (at == doc.xref_offsets.end()) return std::nullopt;
  size_t pos = at->second < file.size() ? static_cast<size_t>(at->second) : file.size();
  Lexer lex(file.data(), file.size(), pos);
  Token t;
  lex.next_token(t);
  if (t.kind != TokenKind::Number || !t.integer) return std::nullopt;
  lex.next_token(t);
  if (t.kind != TokenKind::Number || !t.integer) return std::nullopt;
  lex.next_token(t);
  if (!t.is_keyword("obj")) return std::nullopt;
  lex.next_token(t);
  if (t.kind != TokenKind::Number || !(t.number >= 0)) return std::nullopt;
  return truncate_to_u64(t.number);
}

StreamEnd find_stream_end(ByteView file, size_t data_start, std::optional<uint64_t> declared_length,
                          KeywordIndex* endstreams) {
  static constexpr std::string_view kEndstream = "endstream";
  const size_t n = file.size();
  if (declared_length) {
    uint64_t e = saturating_add(data_start, *declared_length);
    if (e <= n) {
      size_t p = static_cast<size_t>(e);
      while (p < n && is_pdf_whitespace(file[p])) ++p;
      if (n - p >= kEndstream.size() && std::memcmp(file.data() + p, kEndstream.data(), kEndstream.size()) == 0)
        return StreamEnd{static_cast<size_t>(e), p + kEndstream.size()};
    }
  }
  std::optional<size_t> k = endstreams ? endstreams->find(data_start) : find_bytes(file, kEndstream, data_start);
  if (!k) return StreamEnd{n, n};
  size_t end = *k;
  if (end > data_start && file[end - 1] == '\n') {
    --end;
    if (end > data_start && file[end - 1] == '\r') --end;
  } else if (end > data_start && file[end - 1] == '\r') {
    --end;
  }
  return StreamEnd{end, *k + kEndstream.size()};
}

}  // namespace tarvik
