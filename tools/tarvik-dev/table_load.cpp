/*
 * Builds a document in two phases: first a map from object number to file offset, then a parse of
 * the object at each offset. The map comes from the chain of cross-reference sections that
 * startxref points to. If that chain is malformed or lists no object in use, a scan for object
 * headers replaces it. After a scan, trailer dictionaries are searched from the end of the file
 * until one supplies Root.
 */
#include "table_load.h"

#include <set>

#include "filters/filters.h"
#include "parser/parser.h"

namespace tarvik::dev {
namespace {

// The first value seen for a key stays. Callers go from newest to oldest, so older sections only
// fill gaps.
void take_trailer_keys(Dict& trailer, const Dict& section) {
  for (const char* key : {"Root", "Info", "ID", "Encrypt", "Size"}) {
    if (dict_lookup(trailer, key)) continue;
    if (const PDFObject* v = dict_lookup(section, key)) dict_set(trailer, key, *v);
  }
}

// Reads the chain of classic sections from `offset`; false when any section is not one.
bool read_classic_chain(ParseSource& source, uint64_t offset, PDFDocument& doc) {
  ByteView file = source.bytes();
  std::set<uint64_t> visited;
  // Kept across sections: a number freed in a newer section must not come back through an older
  // section's "n" entry.
  std::set<uint32_t> freed;
  PDFDocument scratch;
  // A repeated offset ends the walk, so a loop of Prev links terminates with the entries gathered
  // so far.
  while (offset > 0 && offset < file.size() && visited.insert(offset).second) {
    Lexer lex = source.lexer(static_cast<size_t>(offset));
    Token t;
    lex.next_token(t);
    if (!t.is_keyword("xref")) return false;
    for (;;) {
      lex.next_token(t);
      if (t.is_keyword("trailer")) break;
      if (t.kind != TokenKind::Number || !t.integer) return false;
      double start = t.number;
      lex.next_token(t);
      if (t.kind != TokenKind::Number || !t.integer) return false;
      double count = t.number;
      // Keeps every object number within 32 bits.
      if (start < 0 || count < 0 || start + count > 4294967296.0) return false;
      for (uint64_t i = 0; i < static_cast<uint64_t>(count); ++i) {
        Token off, gen, kind;
        lex.next_token(off);
        lex.next_token(gen);
        lex.next_token(kind);
        if (off.kind != TokenKind::Number || gen.kind != TokenKind::Number ||
            !(kind.is_keyword("n") || kind.is_keyword("f")))
          return false;
        uint32_t num = static_cast<uint32_t>(start) + static_cast<uint32_t>(i);
        // For a subsection "1 3" opening with "0 65535 f", the entries become 0, 1, 2 instead of
        // 1, 2, 3.
        if (i == 0 && start == 1 && off.number == 0 && gen.number == 65535 && kind.is_keyword("f")) {
          start = 0;  // the free head listed under a subsection that claims to start at 1
          num = 0;
        }
        if (kind.is_keyword("f")) {
          freed.insert(num);
        } else if (off.number > 0 && !freed.count(num) && !doc.xref_offsets.count(num)) {
          // One offset past the end discredits the whole chain, and the caller falls back to
          // scanning.
          if (off.number >= static_cast<double>(file.size())) return false;
          doc.xref_offsets[num] = static_cast<uint64_t>(off.number);
        }
      }
    }
    auto trailer = parse_object(lex, source, scratch, 0);
    if (!trailer || !trailer->object.is_dict()) return false;
    take_trailer_keys(doc.trailer, trailer->object.dict_entries());
    auto prev = dict_get_integer(scratch.objects, trailer->object.dict_entries(), "Prev");
    offset = prev && *prev > 0 ? static_cast<uint64_t>(*prev) : 0;
  }
  return !doc.xref_offsets.empty();
}

}  // namespace

TableLoad load_from_tables(SharedBuffer file) {
  TableLoad out;
  PDFDocument& doc = out.doc;
  doc.source = file ? file : std::make_shared<const Bytes>();
  ParseSource source(doc.source);
  ByteView bytes = source.bytes();

  ByteView tail = bytes.subspan(bytes.size() > 4096 ? bytes.size() - 4096 : 0);
  if (auto x = find_startxref(tail)) out.from_table = read_classic_chain(source, *x, doc);
  if (!out.from_table) {
    // The chain may have failed midway, so its partial results are dropped first.
    doc.trailer.clear();
    doc.xref_offsets.clear();
    for (const ObjectHeader& h : scan_object_headers(bytes)) doc.xref_offsets[h.number] = h.offset;
    doc.recovered = doc.repaired = true;
  }

  for (const auto& [num, offset] : doc.xref_offsets) {
    if (offset >= bytes.size()) continue;
    // A table offset must land on the header of that very object; scanned offsets were taken from
    // headers already.
    if (!doc.recovered && !is_object_header_at(bytes, static_cast<size_t>(offset), num)) continue;
    Lexer lex = source.lexer(static_cast<size_t>(offset));
    Token n, g, kw;
    lex.next_token(n);
    lex.next_token(g);
    lex.next_token(kw);
    if (n.kind != TokenKind::Number || g.kind != TokenKind::Number || !kw.is_keyword("obj")) continue;
    lex.skip_whitespace_and_comments();
    // Taken after the header, so the recorded span covers just the object's value.
    size_t start = lex.pos();
    auto parsed = parse_object(lex, source, doc, 0);
    if (!parsed) continue;
    // Clamped before the cast, as converting an out-of-range double is undefined: 70000 gives
    // 65535.
    uint16_t gen = g.number <= 0 ? 0 : g.number >= 65535 ? 65535 : static_cast<uint16_t>(g.number);
    insert_parsed_object(doc, num, gen, std::move(parsed->object), SourceSpan{doc.source, start, parsed->end});
  }
  if (!out.from_table && !dict_lookup(doc.trailer, "Root")) {
    // Scanned files: the last trailer dictionary names the catalog.
    size_t end = bytes.size();
    while (auto p = rfind_bytes(bytes, end, "trailer")) {
      Lexer lex = source.lexer(*p + 7);
      PDFDocument scratch;
      auto t = parse_object(lex, source, scratch, 0);
      if (t && t->object.is_dict()) take_trailer_keys(doc.trailer, t->object.dict_entries());
      if (dict_lookup(doc.trailer, "Root") || *p == 0) break;
      // One byte short of this match's end, so the next search cannot find it again: a match at
      // 900 ends at 907, and the search resumes below 906.
      end = *p + 6;
    }
  }
  return out;
}

std::string filter_names(const PDFDocument& doc, const PDFObject& stream) {
  std::string out;
  if (!stream.is_stream()) return "-";
  for (const FilterStep& step : filter_chain(stream.stream_value().dict, doc.objects)) {
    if (!out.empty()) out.push_back(' ');
    for (char ch : step.name) {  // one word per name, whatever bytes it holds
      auto c = static_cast<unsigned char>(ch);
      // '#' is escaped too, which keeps the output unambiguous: "A B" becomes "A#20B" and "A#B"
      // becomes "A#23B".
      if (c > 0x20 && c < 0x7F && c != '#') {
        out.push_back(ch);
      } else {
        static const char* hex = "0123456789ABCDEF";
        out.push_back('#');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
    }
  }
  return out.empty() ? "-" : out;
}

}  // namespace tarvik::dev
