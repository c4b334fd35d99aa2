#include "parser/load.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "filters/filters.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "platform/platform.h"

namespace tarvik {

namespace {

// All structure streams (cross-reference and object streams) decoded during one load
// share this budget, so a small hostile file cannot make the load hold gigabytes.
constexpr uint64_t kStructureBudget = 314572800;

// Objects of a sound file do not overlap, so their parses read the file about once. When
// the bytes read by object parses pass this multiple of the data, objects overlap (many
// headers inside one unterminated dictionary, say) and each later parse stops at the next
// object header, keeping the load linear on such input.
constexpr uint64_t kOverlapFactor = 4;
constexpr uint64_t kOverlapSlack = 1 << 20;

uint32_t to_object_number(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

uint16_t to_generation(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

uint64_t to_offset(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t s = a + b;
  return s < a ? std::numeric_limits<uint64_t>::max() : s;
}

bool is_integer_number(const Token& t) { return t.kind == TokenKind::Number && t.integer; }

// Lookups and insertions in a map whose keys mostly come in ascending order (table
// entries, members of an object stream): each starts where the previous one ended and
// steps forward a little before it falls back to a search from the root. Valid while no
// entry of the map is erased.
template <class Map>
class AscendingCursor {
 public:
  using Key = typename Map::key_type;
  using Iter = typename Map::iterator;
  explicit AscendingCursor(Map& map) : map_(map), at_(map.begin()) {}

  // The first entry whose key is not below `key` (lower_bound).
  Iter seek(Key key) {
    Iter it = at_;
    if (!map_.empty() && std::prev(map_.end())->first < key) {
      // Past the last key (a map filled in order): stepping off its last entry would climb
      // the whole tree.
      it = map_.end();
    } else if (it != map_.begin() && std::prev(it)->first >= key) {
      it = map_.lower_bound(key);
    } else {
      for (int step = 0; it != map_.end() && it->first < key; ++step) {
        if (step == kSteps) {
          it = map_.lower_bound(key);
          break;
        }
        ++it;
      }
    }
    at_ = it;
    return it;
  }
  bool contains(Key key) {
    Iter it = seek(key);
    return it != map_.end() && it->first == key;
  }
  // operator[] assignment: replaces the value of an existing entry.
  template <class V>
  Iter put(Key key, V&& value) {
    Iter it = seek(key);
    if (it != map_.end() && it->first == key)
      it->second = std::forward<V>(value);
    else
      it = map_.emplace_hint(it, key, std::forward<V>(value));
    at_ = it;
    return it;
  }
  // emplace: keeps an existing entry.
  template <class V>
  void add(Key key, V&& value) {
    Iter it = seek(key);
    if (it == map_.end() || it->first != key) at_ = map_.emplace_hint(it, key, std::forward<V>(value));
  }

 private:
  static constexpr int kSteps = 8;
  Map& map_;
  Iter at_;
};

using StoredObjects = std::map<uint32_t, ObjectEntry>;

// insert_parsed_object through a cursor over the document's stored objects; a deferred
// object is stored pending, to be read from its span when first used.
void insert_parsed_at(PDFDocument& doc, AscendingCursor<StoredObjects>& cursor, uint32_t number, uint16_t generation,
                      PDFObject object, std::optional<SourceSpan> span, bool deferred, uint32_t held) {
  cursor.put(number, ObjectEntry{std::move(object), std::move(span), generation, false, deferred, held});
  note_object_number(doc, number);
}

class Loader {
 public:
  // The document's table gets the reader of the objects the load leaves pending at once:
  // the load itself may look at one (a container number naming a dictionary, say).
  Loader(PDFDocument& doc)
      : doc_(doc),
        bytes_(*doc.source),
        size_(doc.source->size()),
        names_(install_reader(doc)),
        source_(doc.source, names_) {}

  bool read_xref_chain(uint64_t x, uint64_t shift);
  void offset_check();
  void complete_trailer();
  // Containers whose expansion cannot change what they store may be left to the table.
  void expand_object_streams(bool lazy = false);
  void scan_into_offsets();
  const std::vector<uint32_t>& wrong_offsets() const { return wrong_offsets_; }
  // The largest container number the placements name, when expand_object_streams read them.
  std::optional<uint32_t> largest_container() const { return largest_container_; }

 private:
  ByteView file() const { return ByteView(bytes_.data(), size_); }
  // Decodes a structure stream against the load's budget.
  Result<Bytes> decode_structure(const PDFObject& stream);
  Result<Bytes> decode_broken_object_stream(const PDFObject& stream);
  void read_xref_stream_entries(ByteView data, const Dict& dict, uint64_t shift, std::set<uint32_t>& free);
  // A cross-reference stream's number, once its entries are read: unless those place an
  // object under the same number in an object stream (a damaged file), which then stands.
  void note_xref_stream_number(uint32_t number) {
    if (!doc_.objstm_locations.count(number)) doc_.xref_stream_numbers.insert(number);
  }
  bool load_object_at(uint32_t number, uint64_t offset);
  // "N G obj" at an offset: the number and generation it gives and where the body starts.
  struct IndirectHeader {
    uint32_t number = 0;
    uint16_t generation = 0;
    size_t body_start = 0;
  };
  // Reads the header with the lexer ending at `limit`.
  std::optional<IndirectHeader> header_at(uint64_t offset, size_t limit);
  // load_object_at with the header at the offset read already, under the same limit.
  bool load_object_after(uint32_t number, uint64_t offset, size_t limit, const std::optional<IndirectHeader>& header);
  std::optional<ParsedObject> parse_body(size_t body_start, size_t limit, bool deferred);
  // Reads "N G obj" at the offset and parses the object after it.
  std::optional<ParsedObject> parse_indirect_at(uint64_t offset, uint32_t* number, uint16_t* generation,
                                                size_t* body_start, size_t limit, bool deferred = false);
  // Where a parse at `offset` may read tokens up to: the end of the file, or the next
  // object header once parses have read far more than the file holds.
  size_t parse_limit(size_t offset);
  const std::map<uint32_t, uint64_t>& last_headers();

  PDFDocument& doc_;
  const Bytes& bytes_;
  size_t size_;
  static NameTable* install_reader(PDFDocument& doc) {
    NameTable* names = nullptr;
    // Expanding object streams after decryption keeps the reader of the first pass.
    if (doc.objects.reader() && span_reader_names(doc.objects.reader(), &names)) return names;
    doc.objects.set_reader(new_span_reader(&names));
    return names;
  }

  NameTable* names_;  // the reader's: one block per distinct name, shared with its reads
  ParseSource source_;
  uint64_t structure_bytes_ = 0;
  Bytes inflate_work_;                         // where structure streams inflate, one after another
  std::optional<uint32_t> largest_container_;  // of the placements, once expand_object_streams has read them
  std::vector<uint32_t> wrong_offsets_;
  std::optional<std::map<uint32_t, uint64_t>> last_headers_;
  uint64_t parsed_bytes_ = 0;
  std::vector<size_t> header_offsets_;  // every header of the file, ascending; built on need
};

size_t Loader::parse_limit(size_t offset) {
  if (parsed_bytes_ <= kOverlapFactor * size_ + kOverlapSlack) return size_;
  if (header_offsets_.empty()) {
    for (const auto& h : scan_object_headers(file())) header_offsets_.push_back(h.offset);
    header_offsets_.push_back(size_);
  }
  auto next = std::upper_bound(header_offsets_.begin(), header_offsets_.end(), offset);
  return next == header_offsets_.end() ? size_ : *next;
}

Result<Bytes> Loader::decode_broken_object_stream(const PDFObject& stream) {
  // A file cut short or damaged inside an object stream: keep what inflates before the
  // break, so the objects stored ahead of it (often the catalog) are not lost.
  const StreamObject& s = stream.stream_value();
  auto chain = filter_chain(s.dict, doc_.objects);
  if (chain.size() != 1 || chain[0].params || (chain[0].name != "FlateDecode" && chain[0].name != "Fl"))
    return fail("object stream cannot be partly decoded");
  uint64_t room = kStructureBudget - std::min(structure_bytes_, kStructureBudget);
  size_t cap = static_cast<size_t>(std::min<uint64_t>(room, kMaxDecodedStepBytes));
  Bytes out = platform::inflate_prefix(s.data.bytes(), platform::InflateFormat::Zlib, cap);
  if (out.empty()) out = platform::inflate_prefix(s.data.bytes(), platform::InflateFormat::Raw, cap);
  if (out.empty()) return fail("object stream cannot be partly decoded");
  structure_bytes_ += out.size();
  return out;
}

Result<Bytes> Loader::decode_structure(const PDFObject& stream) {
  if (structure_bytes_ >= kStructureBudget) return fail("structure stream budget exhausted");
  const StreamObject& s = stream.stream_value();
  TARVIK_ASSIGN(Bytes decoded, decode_stream(s.data.bytes(), s.dict, doc_, inflate_work_));
  structure_bytes_ += decoded.size();
  if (structure_bytes_ > kStructureBudget) return fail("structure stream budget exhausted");
  return decoded;
}

std::optional<Loader::IndirectHeader> Loader::header_at(uint64_t offset, size_t limit) {
  if (offset >= size_) return std::nullopt;
  Lexer lex(bytes_.data(), limit, static_cast<size_t>(offset));
  // A number starts with a regular byte: anything else (a string may run to the end of
  // the file) is refused unread, as is_object_header_at refuses it.
  lex.skip_whitespace_and_comments();
  if (lex.pos() >= lex.size() || !is_pdf_regular(bytes_[lex.pos()])) return std::nullopt;
  Token a, b, c;
  lex.next_token(a);
  lex.next_token(b);
  lex.next_token(c);
  if (!is_integer_number(a) || !is_integer_number(b) || !c.is_keyword("obj")) return std::nullopt;
  lex.skip_whitespace_and_comments();
  return IndirectHeader{to_object_number(a.number), to_generation(b.number), lex.pos()};
}

std::optional<ParsedObject> Loader::parse_body(size_t body_start, size_t limit, bool deferred) {
  Lexer lex(bytes_.data(), limit, body_start);
  return deferred ? parse_object_deferred(lex, source_, doc_, &doc_.objects.held_pool())
                  : parse_object(lex, source_, doc_, 0);
}

std::optional<ParsedObject> Loader::parse_indirect_at(uint64_t offset, uint32_t* number, uint16_t* generation,
                                                      size_t* body_start, size_t limit, bool deferred) {
  auto header = header_at(offset, limit);
  if (!header) return std::nullopt;
  if (number) *number = header->number;
  if (generation) *generation = header->generation;
  if (body_start) *body_start = header->body_start;
  return parse_body(header->body_start, limit, deferred);
}

void Loader::read_xref_stream_entries(ByteView data, const Dict& dict, uint64_t shift, std::set<uint32_t>& free) {
  const PDFObject* w = dict_lookup(dict, "W");
  if (!w || !w->is_array() || w->array_items().size() < 3) return;
  uint64_t widths[3];
  for (int i = 0; i < 3; ++i) {
    auto v = as_integer_value(&w->array_items()[i]);
    widths[i] = v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
  }
  uint64_t entry_size = saturating_add(saturating_add(widths[0], widths[1]), widths[2]);
  if (entry_size == 0) return;
  auto size_value = as_integer_value(dict_lookup(dict, "Size"));
  uint64_t size = size_value && *size_value > 0 ? static_cast<uint64_t>(*size_value) : 0;
  std::vector<std::pair<uint64_t, uint64_t>> sections;
  const PDFObject* index = dict_lookup(dict, "Index");
  if (index && index->is_array() && index->array_items().size() >= 2) {
    const Array& items = index->array_items();
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      auto first = as_integer_value(&items[i]);
      auto count = as_integer_value(&items[i + 1]);
      sections.emplace_back(first && *first > 0 ? *first : 0, count && *count > 0 ? *count : 0);
    }
  } else {
    sections.emplace_back(0, size);
  }
  size_t pos = 0;
  auto field = [&](uint64_t width, uint64_t if_empty) {
    if (width == 0) return if_empty;
    uint64_t v = 0;
    for (uint64_t k = 0; k < width; ++k) v = (v << 8) | data[pos++];
    return v;
  };
  AscendingCursor<OffsetTable> offsets(doc_.xref_offsets);
  AscendingCursor<std::map<uint32_t, ObjStmLocation>> locations(doc_.objstm_locations);
  for (auto [first, count] : sections) {
    for (uint64_t i = 0; i < count; ++i) {
      if (data.size() - pos < entry_size) return;  // stops altogether
      uint64_t type = field(widths[0], 1);
      uint64_t f2 = field(widths[1], 0);
      uint64_t f3 = field(widths[2], 0);
      uint64_t wide = saturating_add(first, i);
      uint32_t n = wide > 4294967295u ? 4294967295u : static_cast<uint32_t>(wide);
      bool has_offset = offsets.contains(n);
      bool has_location = locations.contains(n);
      if (type == 0) {
        if (!has_offset && !has_location) free.insert(n);
      } else if (type == 1) {
        if (f2 == 0) continue;
        uint64_t offset = saturating_add(f2, shift);
        if (offset < size_ && !has_location && !free.count(n) && !has_offset) offsets.put(n, offset);
      } else if (type == 2) {
        uint32_t stream = static_cast<uint32_t>(f2);
        if (stream == 0 || has_offset || free.count(n) || has_location) continue;
        locations.put(n, ObjStmLocation{stream, static_cast<uint32_t>(f3)});
      }
    }
  }
}

bool Loader::read_xref_chain(uint64_t x, uint64_t shift) {
  uint64_t offset = saturating_add(x, shift);
  if (offset == 0 || offset >= size_) return false;
  std::set<uint64_t> visited;
  std::set<uint32_t> free;
  while (offset != 0 && offset < size_ && !visited.count(offset)) {
    visited.insert(offset);
    Lexer lex(bytes_.data(), size_, static_cast<size_t>(offset));
    Token t = lex.next_token();
    if (t.kind == TokenKind::End) return false;
    if (t.is_keyword("xref")) {
      std::vector<uint32_t> section_free;
      for (;;) {
        lex.skip_whitespace_and_comments();
        Token start = lex.next_token();
        if (start.is_keyword("trailer")) break;
        Token count = lex.next_token();
        if (!is_integer_number(start) || !is_integer_number(count)) return false;
        uint64_t first = to_offset(start.number);
        uint64_t n_entries = to_offset(count.number);
        AscendingCursor<OffsetTable> offsets(doc_.xref_offsets);
        AscendingCursor<std::map<uint32_t, ObjStmLocation>> locations(doc_.objstm_locations);
        Token off, gen, kind;
        const uint8_t* d = lex.data();
        auto digits = [d](size_t at, size_t n, uint64_t& v) {
          v = 0;
          for (size_t k = 0; k < n; ++k) {
            const uint8_t c = d[at + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
          }
          return true;
        };
        for (uint64_t i = 0; i < n_entries; ++i) {
          // The usual entry, "0000012345 00000 n", read as its three tokens would be read.
          lex.skip_whitespace_and_comments();
          const size_t p = lex.pos();
          uint64_t o = 0, g = 0;
          if (p + 18 < lex.size() && d[p + 10] == ' ' && d[p + 16] == ' ' && (d[p + 17] == 'n' || d[p + 17] == 'f') &&
              !is_pdf_regular(d[p + 18]) && digits(p, 10, o) && digits(p + 11, 5, g)) {
            off.kind = gen.kind = TokenKind::Number;
            off.number = static_cast<double>(o);
            gen.number = static_cast<double>(g);
            kind.kind = TokenKind::Keyword;
            kind.text = std::string_view(reinterpret_cast<const char*>(d + p + 17), 1);
            lex.set_pos(p + 18);
          } else {
            lex.next_token(off);
            lex.next_token(gen);
            lex.next_token(kind);
          }
          if (off.kind != TokenKind::Number || gen.kind != TokenKind::Number || kind.kind != TokenKind::Keyword ||
              (kind.text != "n" && kind.text != "f"))
            return false;
          // A table that starts at 1 with the free head first really starts at 0.
          if (i == 0 && first == 1 && off.number == 0 && gen.number == 65535 && kind.text == "f") first = 0;
          uint64_t wide = saturating_add(first, i);
          uint32_t num = wide > 4294967295u ? 4294967295u : static_cast<uint32_t>(wide);
          if (kind.text == "f") {
            section_free.push_back(num);
            continue;
          }
          if (!(off.number > 0)) continue;
          uint64_t at = saturating_add(to_offset(off.number), shift);
          if (at >= size_) return false;
          if (locations.contains(num) || free.count(num)) continue;
          offsets.add(num, at);  // the newest section read first wins
        }
      }
      auto trailer = parse_object(lex, source_, doc_, 0);
      if (!trailer || !trailer->object.is_dict()) return false;
      const Dict& tdict = trailer->object.dict_entries();
      auto xref_stm = as_integer_value(dict_lookup(tdict, "XRefStm"));
      if (xref_stm && *xref_stm > 0) {
        uint64_t at = saturating_add(static_cast<uint64_t>(*xref_stm), shift);
        if (at < size_ && !visited.count(at)) {
          visited.insert(at);
          uint32_t num = 0;
          if (is_object_header_at(file(), at, std::nullopt)) {
            auto parsed = parse_indirect_at(at, &num, nullptr, nullptr, size_);
            if (parsed && parsed->object.is_stream()) {
              auto decoded = decode_structure(parsed->object);
              if (decoded.ok()) read_xref_stream_entries(*decoded, parsed->object.stream_value().dict, shift, free);
            }
            note_xref_stream_number(num);
          }
        }
      }
      for (uint32_t num : section_free)
        if (!doc_.xref_offsets.count(num) && !doc_.objstm_locations.count(num)) free.insert(num);
      merge_trailer_keys(doc_, tdict);
      auto prev = as_integer_value(dict_lookup(tdict, "Prev"));
      if (prev && *prev > 0)
        offset = saturating_add(static_cast<uint64_t>(*prev), shift);
      else
        break;
    } else {
      // A cross-reference stream.
      Token gen = lex.next_token();
      Token obj = lex.next_token();
      if (t.kind != TokenKind::Number || gen.kind != TokenKind::Number || !obj.is_keyword("obj")) return false;
      // A newer section may have given this number to another object; that one stands.
      uint32_t own = to_object_number(t.number);
      const bool taken = doc_.xref_offsets.count(own) || doc_.objstm_locations.count(own);
      auto parsed = parse_object(lex, source_, doc_, 0);
      if (!parsed || !parsed->object.is_stream()) return false;
      const Dict& sdict = parsed->object.stream_value().dict;
      const PDFObject* type = dict_lookup(sdict, "Type");
      if (!type || !type->is_name("XRef")) return false;
      merge_trailer_keys(doc_, sdict);
      auto decoded = decode_structure(parsed->object);
      if (!decoded.ok()) return false;
      read_xref_stream_entries(*decoded, sdict, shift, free);
      if (!taken) note_xref_stream_number(own);
      const PDFObject* prev = dict_lookup(sdict, "Prev");
      std::optional<int64_t> p = prev && prev->is_number() ? as_integer_value(prev) : std::nullopt;
      if (p && *p >= 1)
        offset = saturating_add(static_cast<uint64_t>(*p), shift);
      else
        break;
    }
  }
  for (uint32_t num : free) {
    doc_.xref_offsets.erase(num);
    doc_.objstm_locations.erase(num);
    note_object_number(doc_, num);
  }
  return true;
}

bool Loader::load_object_at(uint32_t number, uint64_t offset) {
  if (offset >= size_) return false;
  const size_t limit = parse_limit(offset);
  return load_object_after(number, offset, limit, header_at(offset, limit));
}

bool Loader::load_object_after(uint32_t number, uint64_t offset, size_t limit,
                               const std::optional<IndirectHeader>& header) {
  std::optional<ParsedObject> parsed;
  if (header) parsed = parse_body(header->body_start, limit, true);
  if (parsed && parsed->end > offset) parsed_bytes_ += parsed->end - offset;
  // Object numbers are compared for every file, with or without a header: an object is
  // never stored under a number its own header does not give.
  if (!header || header->number != number || !parsed) return false;
  const uint16_t generation = header->generation;
  const size_t body_start = header->body_start;
  const PDFObject& o = parsed->object;
  if (o.is_stream()) {
    const PDFObject* type = dict_lookup(o.stream_value().dict, "Type");
    if (type && type->is_name("XRef")) {
      merge_trailer_keys(doc_, o.stream_value().dict);
      doc_.xref_stream_numbers.insert(number);
      return true;
    }
  }
  std::optional<SourceSpan> span;
  if (body_start <= parsed->end && parsed->end <= size_) span = SourceSpan{doc_.source, body_start, parsed->end};
  if (parsed->deferred) {
    if (span) {
      doc_.objects.put_pending(doc_.objects.end(), number, generation, std::move(*span), parsed->held_references);
      note_object_number(doc_, number);
      return true;
    }
    parsed = parse_body(body_start, limit, false);
  }
  insert_parsed_object(doc_, number, generation, std::move(parsed->object), std::move(span));
  return true;
}

const std::map<uint32_t, uint64_t>& Loader::last_headers() {
  if (!last_headers_) {
    last_headers_.emplace();
    for (const auto& h : scan_object_headers(file())) (*last_headers_)[h.number] = h.offset;
  }
  return *last_headers_;
}

void Loader::scan_into_offsets() {
  for (const auto& [num, off] : last_headers()) doc_.xref_offsets[num] = off;
}

void Loader::offset_check() {
  // Iterate over a copy: corrected offsets replace entries as we go.
  std::vector<std::pair<uint32_t, uint64_t>> entries(doc_.xref_offsets.begin(), doc_.xref_offsets.end());
  for (auto [num, off] : entries) {
    if (doc_.xref_stream_numbers.count(num)) continue;
    // No header lies at or past the end of the file. While a parse may read to the end of
    // the file, the check and the parse lex the same header: it is read once.
    if (off < size_) {
      const size_t limit = parse_limit(static_cast<size_t>(off));
      if (limit == size_) {
        auto header = header_at(off, limit);
        if (header && header->number == num) {
          load_object_after(num, off, limit, header);
          continue;
        }
      } else if (is_object_header_at(file(), off, num)) {
        load_object_at(num, off);
        continue;
      }
    }
    wrong_offsets_.push_back(num);
    auto it = last_headers().find(num);
    if (it != last_headers().end() && it->second != off && is_object_header_at(file(), it->second, num)) {
      doc_.xref_offsets[num] = it->second;
      load_object_at(num, it->second);
    }
  }
}

void Loader::complete_trailer() {
  if (dict_lookup(doc_.trailer, "Root") && dict_lookup(doc_.trailer, "Encrypt")) return;
  static const char kw[] = "trailer";
  const size_t kwlen = 7;
  const uint8_t* p = bytes_.data();
  auto whole_word = [&](size_t at) {
    bool before_ok = at == 0 || is_pdf_whitespace(p[at - 1]);
    size_t after = at + kwlen;
    return before_ok && after < size_ && (is_pdf_whitespace(p[after]) || p[after] == '<');
  };
  // The occurrences starting in [begin, end - kwlen], in file order.
  auto find_words = [&](size_t begin, size_t end, std::vector<size_t>& hits) {
    for (size_t pos = begin; pos + kwlen <= end;) {
      const std::optional<size_t> f = find_bytes(bytes_, std::string_view(kw, kwlen), pos, end);
      if (!f) break;
      const size_t at = *f;
      if (whole_word(at)) hits.push_back(at);
      pos = at + 1;
    }
  };
  std::vector<size_t> hits;
  PDFDocument scratch;
  if (dict_lookup(doc_.trailer, "Root")) {
    // With a catalog already, the walk below would read the last trailer alone: find it
    // from the end, a block at a time, instead of every occurrence of a large file.
    constexpr size_t kBlock = size_t{1} << 16;
    for (size_t end = size_; end >= kwlen && hits.empty();) {
      const size_t begin = end > kBlock ? end - kBlock : 0;
      find_words(begin, end, hits);
      if (begin == 0) break;
      end = begin + kwlen - 1;  // a word across the block boundary starts in the next block
    }
    if (hits.empty()) return;
    Lexer lex(bytes_.data(), size_, hits.back() + kwlen);
    auto parsed = parse_object(lex, source_, scratch, 0);
    if (parsed && parsed->object.is_dict()) merge_trailer_keys(doc_, parsed->object.dict_entries());
    return;
  }
  // Index the occurrences once; a backward search per occurrence would be quadratic.
  find_words(0, size_, hits);
  for (size_t i = hits.size(); i-- > 0;) {
    // Each dictionary is read only up to the next occurrence, which bounds the work on
    // files made of many unterminated trailers.
    size_t limit = i + 1 < hits.size() ? hits[i + 1] : size_;
    Lexer lex(bytes_.data(), limit, hits[i] + kwlen);
    auto parsed = parse_object(lex, source_, scratch, 0);
    if (parsed && parsed->object.is_dict()) merge_trailer_keys(doc_, parsed->object.dict_entries());
    if (dict_lookup(doc_.trailer, "Root")) break;
  }
}

// One object stream decoded, with the (number, offset) pairs of its header.
struct DecodedContainer {
  uint32_t number = 0;
  std::shared_ptr<const Bytes> buffer;
  std::vector<std::pair<uint32_t, uint64_t>> entries;
  uint64_t first = 0;
  // For a container left unexpanded: the header entries whose members it stores.
  std::vector<uint8_t> take;
};

// Parses the members of a decoded object stream in header order. `take(m, k)` says
// whether entry k is stored, `store(m, parsed, span)` stores it; the overlap bound
// depends on this container's members alone.
template <class Take, class Store>
void parse_members(const DecodedContainer& dc, NameTable* names, const PDFDocument& doc, std::vector<uint64_t>* held,
                   Take&& take, Store&& store) {
  const auto& buffer = dc.buffer;
  const auto& entries = dc.entries;
  const uint64_t first = dc.first;
  const size_t len = buffer->size();
  ParseSource member_source(buffer, names);
  uint64_t member_bytes = 0;
  std::vector<size_t> member_starts;
  for (size_t k = 0; k < entries.size(); ++k) {
    auto [m, rel] = entries[k];
    if (!take(m, k)) continue;
    uint64_t at = saturating_add(rel, first);
    if (at >= len) continue;
    size_t limit = len;
    if (member_bytes > kOverlapFactor * len + kOverlapSlack) {
      // Members overlap far beyond the data: stop each at the next member.
      if (member_starts.empty()) {
        for (const auto& e : entries) member_starts.push_back(static_cast<size_t>(saturating_add(e.second, first)));
        std::sort(member_starts.begin(), member_starts.end());
      }
      auto next = std::upper_bound(member_starts.begin(), member_starts.end(), static_cast<size_t>(at));
      if (next != member_starts.end()) limit = std::min(len, *next);
    }
    Lexer lex(buffer->data(), limit, static_cast<size_t>(at));
    lex.skip_whitespace_and_comments();
    size_t start = lex.pos();
    auto parsed = parse_object_deferred(lex, member_source, doc, held);
    if (parsed && parsed->end > at) member_bytes += parsed->end - at;
    if (!parsed) continue;
    std::optional<SourceSpan> span;
    if (start <= parsed->end && parsed->end <= len) span = SourceSpan{buffer, start, parsed->end};
    if (parsed->deferred && !span) {
      Lexer again(buffer->data(), limit, start);
      parsed = parse_object(again, member_source, doc, 0);
    }
    store(m, std::move(*parsed), std::move(span));
  }
}

// Expands, on first touch, the object streams the load left unexpanded: each stores
// exactly the members the load's own expansion would have stored.
class MemberExpander final : public ContainerExpander {
 public:
  explicit MemberExpander(std::shared_ptr<const std::vector<DecodedContainer>> containers)
      : containers_(std::move(containers)) {}
  void expand(uint32_t container, ObjectTable& objects) override {
    auto it = std::lower_bound(containers_->begin(), containers_->end(), container,
                               [](const DecodedContainer& d, uint32_t c) { return d.number < c; });
    if (it == containers_->end() || it->number != container) return;
    const DecodedContainer& dc = *it;
    AscendingCursor<StoredObjects> cursor(objects.raw());
    parse_members(
        dc, &names_, empty_, &objects.held_pool(), [&](uint32_t, size_t k) { return dc.take[k] != 0; },
        [&](uint32_t m, ParsedObject parsed, std::optional<SourceSpan> span) {
          cursor.put(m, ObjectEntry{std::move(parsed.object), std::move(span), 0, false, parsed.deferred,
                                    parsed.held_references});
        });
  }
  std::unique_ptr<ContainerExpander> clone() const override { return std::make_unique<MemberExpander>(containers_); }

 private:
  std::shared_ptr<const std::vector<DecodedContainer>> containers_;
  NameTable names_;
  PDFDocument empty_;  // members of these containers hold no stream, whose Length could need one
};

// Whether a parse of the data could take "stream" for the keyword after a dictionary,
// the one place a parse looks at other objects (an indirect /Length): the word after
// ">>" and white space, or after a line end where the data holds a comment.
bool may_hold_stream(const Bytes& data) {
  const bool comments = find_bytes(data, "%", 0).has_value();
  for (size_t from = 0; from < data.size();) {
    const std::optional<size_t> f = find_bytes(data, "stream", from);
    if (!f) return false;
    const size_t at = *f;
    size_t i = at;
    bool line_end = false;
    while (i > 0 && is_pdf_whitespace(data[i - 1])) {
      line_end = line_end || data[i - 1] == '\n' || data[i - 1] == '\r';
      --i;
    }
    if ((i >= 2 && data[i - 1] == '>' && data[i - 2] == '>') || (line_end && comments)) return true;
    from = at + 1;
  }
  return false;
}

bool direct_values(const Dict& d, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (const PDFObject* v = dict_lookup(d, key); v && contains_reference(*v)) return false;
  return true;
}

void Loader::expand_object_streams(bool lazy) {
  // The table's placements in member order, read once: the map is large and walking it
  // costs more than the copy.
  struct Placement {
    uint32_t member, stream, index;
  };
  std::vector<Placement> placements;
  placements.reserve(doc_.objstm_locations.size());
  for (const auto& [num, loc] : doc_.objstm_locations) placements.push_back({num, loc.stream, loc.index});
  // The containers in ascending order, each once.
  std::vector<uint32_t> containers;
  for (const Placement& p : placements)
    if (containers.empty() || containers.back() != p.stream) containers.push_back(p.stream);
  if (containers.empty() && doc_.recovered) {
    for (const auto& [num, entry] : doc_.objects.stored()) {
      if (entry.pending || !entry.object.is_stream()) continue;
      const PDFObject* type = dict_lookup(entry.object.stream_value().dict, "Type");
      if (type && type->is_name("ObjStm")) containers.push_back(num);
    }
  }
  std::sort(containers.begin(), containers.end());
  containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
  if (!placements.empty()) largest_container_ = containers.back();
  // Containers are left unexpanded only while what their members become cannot depend on
  // when they are expanded; at the first that could, those waiting are expanded in order
  // and the rest of the load expands as it goes.
  lazy = lazy && !doc_.recovered && !doc_.encrypted;
  // For the lazy pass, the (index, member) pairs the table places in each container,
  // grouped by container in the order of `containers`: matching a header against them
  // needs no lookup of each member in the whole table. Every placement's container is
  // one of `containers`.
  std::vector<uint32_t> slots;  // each placement's container, as its place in `containers`
  std::vector<size_t> placed_from;
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  if (lazy) {
    slots.reserve(placements.size());
    placed_from.assign(containers.size() + 1, 0);
    // Neighbouring members mostly share a container: its slot is searched for only anew.
    uint32_t last_stream = 0;
    size_t at = containers.size();
    for (const Placement& p : placements) {
      if (at == containers.size() || p.stream != last_stream) {
        at = static_cast<size_t>(std::lower_bound(containers.begin(), containers.end(), p.stream) - containers.begin());
        last_stream = p.stream;
      }
      slots.push_back(static_cast<uint32_t>(at));
      ++placed_from[at + 1];
    }
    for (size_t i = 1; i < placed_from.size(); ++i) placed_from[i] += placed_from[i - 1];
    std::vector<size_t> fill(placed_from.begin(), placed_from.end() - 1);
    placed.resize(placements.size());
    for (size_t i = 0; i < placements.size(); ++i)
      placed[fill[slots[i]]++] = {placements[i].index, placements[i].member};
  }
  // For each container slot, its place among those waiting, if it waits.
  std::vector<uint32_t> waiting_at(lazy ? containers.size() : 0, UINT32_MAX);
  auto waiting = std::make_shared<std::vector<DecodedContainer>>();
  auto eager_store = [this](AscendingCursor<StoredObjects>& objects) {
    return [this, cursor = &objects](uint32_t m, ParsedObject parsed, std::optional<SourceSpan> span) {
      insert_parsed_at(doc_, *cursor, m, 0, std::move(parsed.object), std::move(span), parsed.deferred,
                       parsed.held_references);
      // A member under a cross-reference stream's own number (entries that list the
      // stream as compressed) is what references to the number mean: the write keeps it.
      doc_.xref_stream_numbers.erase(m);
    };
  };
  auto expand_waiting = [&]() {
    for (const DecodedContainer& dc : *waiting) {
      AscendingCursor<StoredObjects> objects(doc_.objects.raw());
      parse_members(
          dc, names_, doc_, &doc_.objects.held_pool(), [&](uint32_t, size_t k) { return dc.take[k] != 0; },
          eager_store(objects));
    }
    waiting->clear();
    std::fill(waiting_at.begin(), waiting_at.end(), UINT32_MAX);
    lazy = false;
  };
  for (size_t ci = 0; ci < containers.size(); ++ci) {
    const uint32_t c = containers[ci];
    if (lazy && (!doc_.objects.raw().count(c) || doc_.objstm_locations.count(c))) expand_waiting();
    if (!doc_.objects.raw().count(c)) {
      auto off = doc_.xref_offsets.find(c);
      if (off != doc_.xref_offsets.end()) load_object_at(c, off->second);
    }
    const PDFObject* container = doc_.get(c);
    const PDFObject* type =
        container && container->is_stream() ? dict_lookup(container->stream_value().dict, "Type") : nullptr;
    const bool object_stream = type && type->is_name("ObjStm");
    // Only an object stream is structure the writer leaves out: an object that damaged
    // entries name as a container stays an object of its own.
    if (!container || object_stream) doc_.xref_stream_numbers.insert(c);
    if (!object_stream) continue;
    const Dict& sdict = container->stream_value().dict;
    if (lazy && !direct_values(sdict, {"N", "First", "Filter", "DecodeParms"})) expand_waiting();
    auto n_value = dict_get_integer(doc_.objects, sdict, "N");
    auto first_value = dict_get_integer(doc_.objects, sdict, "First");
    uint64_t n = n_value && *n_value > 0 ? static_cast<uint64_t>(*n_value) : 0;
    uint64_t first = first_value && *first_value > 0 ? static_cast<uint64_t>(*first_value) : 0;
    auto decoded = decode_structure(*container);
    if (!decoded.ok() && doc_.recovered) decoded = decode_broken_object_stream(*container);
    if (!decoded.ok() || decoded->size() < first) continue;
    // The members' spans keep the data for the document's life: drop the room inflate
    // left over.
    if (decoded->capacity() - decoded->size() > decoded->size() / 8) decoded->shrink_to_fit();
    DecodedContainer dc;
    dc.number = c;
    dc.first = first;
    dc.buffer = std::make_shared<const Bytes>(std::move(decoded).value());
    const size_t len = dc.buffer->size();
    // The header: up to N pairs of numbers. N is file-controlled, so reserve by size.
    dc.entries.reserve(std::min<uint64_t>(n, len / 4 + 1));
    Lexer header(dc.buffer->data(), len);
    Token a, b;
    for (uint64_t k = 0; k < n; ++k) {
      header.next_token(a);
      header.next_token(b);
      if (a.kind != TokenKind::Number || b.kind != TokenKind::Number) break;
      if (a.number >= 0 && b.number >= 0) dc.entries.emplace_back(to_object_number(a.number), to_offset(b.number));
    }
    if (lazy) {
      // Stored later only when it holds no member the file does not place in it, no
      // member under a structure stream's number, and no member that could be a stream,
      // whose /Length could need another object.
      bool deferable = !may_hold_stream(*dc.buffer);
      dc.take.assign(dc.entries.size(), 0);
      // Entry k is stored when the table places its number at (c, k): one pair of this
      // container's says so.
      for (size_t i = placed_from[ci]; i < placed_from[ci + 1] && deferable; ++i) {
        const auto [k, m] = placed[i];
        if (k >= dc.entries.size() || dc.entries[k].first != m) continue;
        if (doc_.xref_stream_numbers.count(m))
          deferable = false;
        else
          dc.take[k] = 1;
      }
      // Any other entry: placed elsewhere (left out), or not placed at all, which only
      // an object stored already lets wait.
      for (size_t k = 0; k < dc.entries.size() && deferable; ++k) {
        if (dc.take[k]) continue;
        const uint32_t m = dc.entries[k].first;
        if (!doc_.objstm_locations.count(m)) deferable = doc_.objects.raw().count(m) != 0;
      }
      if (deferable) {
        waiting_at[ci] = static_cast<uint32_t>(waiting->size());
        waiting->push_back(std::move(dc));
        continue;
      }
      expand_waiting();
    }
    AscendingCursor<std::map<uint32_t, ObjStmLocation>> locations(doc_.objstm_locations);
    AscendingCursor<StoredObjects> objects(doc_.objects.raw());
    parse_members(
        dc, names_, doc_, &doc_.objects.held_pool(),
        [&](uint32_t m, size_t k) {
          auto loc = locations.seek(m);
          if (loc != doc_.objstm_locations.end() && loc->first == m)
            return loc->second.stream == c && loc->second.index == k;
          return !objects.contains(m);
        },
        eager_store(objects));
  }
  if (waiting->empty()) return;
  // The members stored later, in ascending order: a member is taken only at the place the
  // table gives it, so each placement names at most one.
  std::vector<std::pair<uint32_t, uint32_t>> members;
  for (size_t i = 0; i < placements.size(); ++i) {
    const uint32_t w = waiting_at[slots[i]];
    if (w == UINT32_MAX) continue;
    const DecodedContainer& dc = (*waiting)[w];
    const Placement& p = placements[i];
    if (p.index < dc.take.size() && dc.take[p.index] && dc.entries[p.index].first == p.member)
      members.emplace_back(p.member, p.stream);
  }
  doc_.objects.defer_containers(std::move(members), std::make_unique<MemberExpander>(std::move(waiting)));
}

bool is_catalog_type(const PDFObject& o) {
  const Dict* d = o.entries();
  if (!d) return false;
  const PDFObject* type = dict_lookup(*d, "Type");
  return type && type->is_name("Catalog");
}

}  // namespace

std::string load_error_message(const LoadError& error) {
  switch (error.kind) {
    case LoadError::Kind::EmptyInput: return "Invalid PDF buffer";
    case LoadError::Kind::MissingHeader: return "Missing %PDF- header";
    case LoadError::Kind::Message: return error.message;
  }
  return error.message;
}

CodedFailure load_failure(const LoadError& error) { return CodedFailure(error.code, load_error_message(error)); }

std::optional<int64_t> as_integer_value(const PDFObject* object) {
  if (!object) return std::nullopt;
  if (object->is_integer()) return object->int_value();
  if (object->is_real()) return truncate_to_i64(object->real_value());
  return std::nullopt;
}

void merge_trailer_keys(PDFDocument& doc, const Dict& entries) {
  for (const char* key : {"Root", "Info", "ID", "Encrypt", "Size"}) {
    if (dict_lookup(doc.trailer, key)) continue;
    if (const PDFObject* v = dict_lookup(entries, key)) dict_set(doc.trailer, key, *v);
  }
}

namespace {

// A /Size past the most objects a reader must handle is damage, not a claim on the
// numbers below it: objects added under such numbers would put some readers off.
constexpr int64_t kLargestTrustedSize = 8388608;

}  // namespace

namespace {

// raise_next_object_number, given the largest container the placements name when known.
void raise_next_number(PDFDocument& doc, std::optional<uint32_t> largest_container) {
  // Members of unexpanded containers are all numbers objstm_locations gives.
  if (!doc.objects.raw().empty()) note_object_number(doc, doc.objects.raw().rbegin()->first);
  if (!doc.xref_offsets.empty()) note_object_number(doc, doc.xref_offsets.rbegin()->first);
  // The structure streams' numbers (which the writer leaves out, listed or not in their
  // own /Index) and those of members that did not load (which the file's references
  // still name) are used too.
  if (!doc.xref_stream_numbers.empty()) note_object_number(doc, *doc.xref_stream_numbers.rbegin());
  if (!doc.objstm_locations.empty()) note_object_number(doc, doc.objstm_locations.rbegin()->first);
  if (largest_container)
    note_object_number(doc, *largest_container);
  else
    for (const auto& [num, location] : doc.objstm_locations) note_object_number(doc, location.stream);
  auto size = as_integer_value(dict_lookup(doc.trailer, "Size"));
  if (size && *size > 1 && *size <= kLargestTrustedSize) note_object_number(doc, static_cast<uint32_t>(*size - 1));
}

}  // namespace

void raise_next_object_number(PDFDocument& doc) { raise_next_number(doc, std::nullopt); }

void expand_object_streams(PDFDocument& doc) {
  Loader loader(doc);
  loader.expand_object_streams();
}

CodedStatus complete_catalog(PDFDocument& doc) {
  auto root = root_object_number(doc.trailer);
  bool present = root && (doc.objects.count(*root) || (doc.encrypted && doc.objstm_locations.count(*root)));
  if (!present) {
    std::optional<uint32_t> chosen;
    for (const auto& [num, entry] : doc.objects) {
      if (is_catalog_type(entry.object)) {
        chosen = num;
        break;
      }
    }
    if (!chosen) {
      for (const auto& [num, entry] : doc.objects) {
        const Dict* d = entry.object.entries();
        if (!d) continue;
        const PDFObject* pages = dict_lookup(*d, "Pages");
        if (pages && pages->is_ref() && !dict_lookup(*d, "Parent") && !dict_lookup(*d, "MediaBox")) {
          chosen = num;
          break;
        }
      }
    }
    if (chosen) {
      dict_set(doc.trailer, "Root", PDFObject::reference(*chosen, 0));
    } else {
      std::vector<uint32_t> pages;
      std::optional<uint32_t> root_pages;
      for (const auto& [num, entry] : doc.objects) {
        const Dict* d = entry.object.entries();
        if (!d) continue;
        const PDFObject* type = dict_lookup(*d, "Type");
        if (!type) continue;
        if (type->is_name("Page")) pages.push_back(num);
        if (type->is_name("Pages") && !dict_lookup(*d, "Parent")) root_pages = num;
      }
      std::optional<PDFObject> pages_ref;
      if (root_pages) {
        pages_ref = PDFObject::reference(*root_pages, 0);
      } else if (!pages.empty()) {
        Array kids;
        for (uint32_t p : pages) kids.push_back(PDFObject::reference(p, 0));
        Dict node;
        node.push_back({"Type", PDFObject::name("Pages")});
        node.push_back({"Kids", PDFObject::array(std::move(kids))});
        node.push_back({"Count", PDFObject::integer(static_cast<int64_t>(pages.size()))});
        pages_ref = add_object(doc, PDFObject::dictionary(std::move(node)));
      }
      if (pages_ref) {
        Dict catalog;
        catalog.push_back({"Type", PDFObject::name("Catalog")});
        catalog.push_back({"Pages", *pages_ref});
        PDFObject root_ref = add_object(doc, PDFObject::dictionary(std::move(catalog)));
        dict_set(doc.trailer, "Root", root_ref);
      }
    }
  }
  if (!doc.encrypted) {
    // No cross-reference table can list object 0, so a catalog read under that number would
    // be dropped by every write: it moves to a number of its own. (An encrypted one moves
    // after decryption, its strings being keyed by the number.)
    root = root_object_number(doc.trailer);
    if (root && *root == 0 && doc.objects.count(0))
      dict_set(doc.trailer, "Root", add_object(doc, PDFObject(doc.objects.at(0).object)));
    // A stream is no catalog, whatever its dictionary says: every write would take it for
    // the structure stream its type may name and leave it out.
    const PDFObject* r = dict_lookup(doc.trailer, "Root");
    if (!r || !resolve(doc.objects, *r).is_dict())
      return fail(CodedFailure(FailureCode::Damaged, "Invalid PDF: missing Root catalog"));
  }
  return {};
}

namespace {

// Declared data that lost the catalog or the root of the page tree (a Prev chain cut
// short or looping, a section listing only a few objects) is unusable although it reads
// without error: the objects it lost are still in the file and the scan finds them.
bool declared_data_lost_catalog(const PDFDocument& doc) {
  if (doc.encrypted) return false;
  auto root = root_object_number(doc.trailer);
  if (!root || !doc.objects.count(*root)) return true;
  const PDFObject* object = doc.get(*root);
  if (!object->is_dict()) return true;
  const Dict* catalog = object->entries();
  const PDFObject* pages = dict_lookup(*catalog, "Pages");
  return pages && pages->is_ref() && !doc.objects.count(pages->ref().num) &&
         !doc.objstm_locations.count(pages->ref().num);
}

Result<PDFDocument, LoadError> load(SharedBuffer bytes, bool force_scan, bool lazy = true);

}  // namespace

Result<PDFDocument, LoadError> load_document(ByteView bytes) {
  // Too short to be a PDF: no copy is worth making.
  if (bytes.empty()) return fail(LoadError{LoadError::Kind::EmptyInput, {}});
  if (bytes.size() < 8) return fail(LoadError{LoadError::Kind::Message, "Invalid PDF buffer"});
  return load(std::make_shared<const Bytes>(bytes.begin(), bytes.end()), false);
}

Result<PDFDocument, LoadError> load_document_expanded(ByteView bytes) {
  if (bytes.empty()) return fail(LoadError{LoadError::Kind::EmptyInput, {}});
  if (bytes.size() < 8) return fail(LoadError{LoadError::Kind::Message, "Invalid PDF buffer"});
  return load(std::make_shared<const Bytes>(bytes.begin(), bytes.end()), false, false);
}

Result<PDFDocument, LoadError> load_document(SharedBuffer bytes) {
  if (!bytes) bytes = std::make_shared<const Bytes>();
  return load(std::move(bytes), false);
}

namespace {

Result<PDFDocument, LoadError> load(SharedBuffer buffer, bool force_scan, bool lazy) {
  const size_t len = buffer->size();
  if (len == 0) return fail(LoadError{LoadError::Kind::EmptyInput, {}});
  if (len < 8) return fail(LoadError{LoadError::Kind::Message, "Invalid PDF buffer"});
  PDFDocument doc;
  doc.source = buffer;
  const uint8_t* p = doc.source->data();

  std::optional<size_t> header;
  {
    size_t window = std::min<size_t>(len, 1024);
    const void* f = memmem(p, window, "%PDF-", 5);
    if (f) header = static_cast<const uint8_t*>(f) - p;
  }
  if (!header) {
    size_t window = std::min<size_t>(len, 65536);
    if (scan_object_headers(ByteView(p, window)).empty()) return fail(LoadError{LoadError::Kind::MissingHeader, {}});
    doc.recovered = true;
  }

  Loader loader(doc);
  bool declared = false;
  size_t tail = std::min<size_t>(len, 4096);
  if (auto x = find_startxref(ByteView(p + len - tail, tail))) {
    bool ok = loader.read_xref_chain(*x, 0);
    bool shifted_header = header && *header > 0;
    if (!ok || (shifted_header && !dict_lookup(doc.trailer, "Root"))) {
      ok = false;
      if (shifted_header) {
        // Bytes in front of the header, with offsets that count from the header.
        doc.trailer.clear();
        doc.xref_offsets.clear();
        doc.objstm_locations.clear();
        doc.xref_stream_numbers.clear();
        ok = loader.read_xref_chain(*x, *header);
      }
    }
    declared = ok && dict_lookup(doc.trailer, "Root") && (!doc.xref_offsets.empty() || !doc.objstm_locations.empty());
  }
  if (!declared || force_scan) {
    doc.recovered = true;
    doc.repaired = true;
    doc.xref_offsets.clear();
    doc.objstm_locations.clear();
    doc.xref_stream_numbers.clear();
    loader.scan_into_offsets();
  }
  loader.complete_trailer();
  auto set_encrypted = [&]() {
    const PDFObject* e = dict_lookup(doc.trailer, "Encrypt");
    doc.encrypted = e && !e->is_null();
  };
  set_encrypted();
  loader.offset_check();
  if (!doc.encrypted) loader.expand_object_streams(lazy);
  if (!loader.wrong_offsets().empty()) {
    std::vector<const PDFObject*> starts;
    for (const auto& e : doc.trailer) starts.push_back(&e.value);
    std::set<uint32_t> met;
    collect_reachable(doc, starts, &met);
    for (uint32_t n : loader.wrong_offsets())
      if (met.count(n)) doc.broken_offsets = true;
  }
  set_encrypted();
  if (!doc.repaired && declared_data_lost_catalog(doc)) return load(std::move(buffer), true, lazy);
  // Before the catalog step, which may add objects.
  raise_next_number(doc, loader.largest_container());
  if (auto st = complete_catalog(doc); !st.ok())
    return fail(LoadError{LoadError::Kind::Message, st.error().message, st.error().code});
  return doc;
}

}  // namespace

}  // namespace tarvik
