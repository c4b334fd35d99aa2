/*
 * Judges whether a document marked as recovered or repaired is well formed all the same; one with
 * neither mark passes at once. is_structurally_sound runs its tests in turn and stops at the first
 * failure: file frame, object headers, references, catalog, page tree and page contents. Some
 * tests read the source bytes again through a ParseSource, others look at the objects already
 * loaded. The page tree walk fills the list of page numbers on which the tests after it rely.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "filters/filters.h"
#include "parser/parser.h"

namespace tarvik {
namespace {

bool differs(double a, double b) { return a < b || a > b; }  // NaN differs from nothing

// Reads the first four items, each of which may be a reference. Opposite corners may come in
// either order, but neither side may be zero: [0 0 612 792] passes and [0 0 0 792] does not.
bool valid_media_box(const PDFDocument& doc, const PDFObject* box) {
  if (!box || !box->is_array() || box->array_items().size() < 4) return false;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const PDFObject& e = doc.resolve(box->array_items()[static_cast<size_t>(i)]);
    if (!e.is_number()) return false;
    v[i] = e.number();
  }
  return differs(v[0], v[2]) && differs(v[1], v[3]);
}

// In the last 1,024 bytes, the last startxref followed by white space must not point at 0.
bool startxref_points_at_zero(ByteView file) {
  ByteView tail = file.subspan(file.size() > 1024 ? file.size() - 1024 : 0);
  size_t end = tail.size();
  while (auto p = rfind_bytes(tail, end, "startxref")) {
    size_t i = *p + 9;
    // An occurrence without white space after it is passed over and the search goes on backwards;
    // the first one that has it decides. There the 0 must stand alone: "0" before a line feed
    // gives true, "09" gives false.
    if (i < tail.size() && is_pdf_whitespace(tail[i])) {
      while (i < tail.size() && is_pdf_whitespace(tail[i])) ++i;
      if (i >= tail.size() || tail[i] != '0') return false;
      if (i + 1 == tail.size()) return true;
      uint8_t c = tail[i + 1];
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      return !alnum;
    }
    if (*p == 0) break;
    end = *p + 8;  // the next occurrence ends before this one does
  }
  return false;
}

// Unlike check_pdf_frame, this does not follow the offset. It wants a well-formed startxref near
// the end, a closing %%EOF and an offset other than 0.
bool source_frame_ok(ByteView file) {
  const size_t n = file.size();
  if (n <= 4 || std::memcmp(file.data(), "%PDF-", 5) != 0) return false;
  if (!find_startxref(file.subspan(n > 4096 ? n - 4096 : 0))) return false;
  size_t t = n;
  while (t > 0 && is_pdf_whitespace(file[t - 1])) --t;
  if (t < 5 || std::memcmp(file.data() + t - 5, "%%EOF", 5) != 0) return false;
  return !startxref_points_at_zero(file);
}

// Every object header names a new number and holds one well-formed object, with a
// declared length that matches its stream data, closed by endobj.
//
// Objects of a well-formed file do not overlap, so together they span the file at most
// once. Headers inside an unterminated dictionary each parse on to the same distant
// endobj, and many of them would make this check quadratic in the file's length; past a
// few times the file's length in all the file is judged unsound (and so gets repaired).
bool headers_sound(const PDFDocument& doc, ParseSource& source) {
  ByteView file = source.bytes();
  // A file of 1,000,000 bytes may span 5,048,576 in all. The fixed part gives small files room.
  const uint64_t budget = 4 * static_cast<uint64_t>(file.size()) + (uint64_t{1} << 20);
  uint64_t spanned = 0;
  std::unordered_set<uint32_t> seen;
  for (const ObjectHeader& h : scan_object_headers(file)) {
    if (!seen.insert(h.number).second) return false;
    // The header is read again as tokens to bring the lexer just past `obj`. parse_object goes on
    // with that same lexer, so the next token after it has to be endobj.
    Lexer lex = source.lexer(h.offset);
    Token t;
    lex.next_token(t);
    if (t.kind != TokenKind::Number || !t.integer) return false;
    lex.next_token(t);
    if (t.kind != TokenKind::Number || !t.integer) return false;
    lex.next_token(t);
    if (!t.is_keyword("obj")) return false;
    auto parsed = parse_object(lex, source, doc, 0);
    if (!parsed) return false;
    if (parsed->object.is_stream()) {
      const StreamObject& s = parsed->object.stream_value();
      auto declared = declared_stream_length(s.dict, doc, file);
      // A stream that declares no usable length fails just like one whose length is wrong.
      if (!declared || *declared != s.data.size()) return false;
    }
    lex.next_token(t);
    if (!t.is_keyword("endobj")) return false;
    // Counted from the header to the end of endobj, so bytes covered by several overlapping
    // objects are added once for each.
    spanned += t.end - h.offset;
    if (spanned > budget) return false;
  }
  return true;
}

// A page without Contents passes. Otherwise Contents must be a stream or an array of streams, and
// each stream must decode and be either empty or hold at least one operator.
bool contents_sound(const PDFDocument& doc, const std::vector<uint32_t>& pages) {
  std::map<uint32_t, bool> verdicts;  // a stream shared by many pages is decoded once
  auto stream_ok = [&](const PDFObject& ref_or_stream) {
    std::optional<uint32_t> num;
    // Only a reference has a number to keep a verdict under; a direct object is judged afresh each
    // time.
    if (ref_or_stream.is_ref()) {
      num = ref_or_stream.ref().num;
      auto it = verdicts.find(*num);
      if (it != verdicts.end()) return it->second;
    }
    const PDFObject& s = doc.resolve(ref_or_stream);
    bool ok = false;
    if (s.is_stream()) {
      auto data = decoded_stream_data(doc, s);
      ok = data.ok() && (data->empty() || has_content_operator(*data));
    }
    if (num) verdicts[*num] = ok;
    return ok;
  };
  for (uint32_t n : pages) {
    const PDFObject* page = doc.get(n);
    if (!page || !page->is_dict_or_stream()) return false;
    const PDFObject* contents = dict_lookup(*page->entries(), "Contents");
    if (!contents) continue;
    const PDFObject& c = doc.resolve(*contents);
    if (c.is_stream()) {
      // The entry is passed unresolved, so that stream_ok still sees its object number.
      if (!stream_ok(*contents)) return false;
    } else if (c.is_array()) {
      for (const PDFObject& part : c.array_items())
        if (!stream_ok(part)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Walks nested values with its own stack, so deep nesting does not use up the call stack. A
// reference is looked up but its target is not entered, so cycles between objects cannot trap the
// walk. A target that is null counts as broken, just like one that is not found.
bool has_broken_reference(const PDFDocument& doc, const PDFObject& object) {
  std::vector<const PDFObject*> todo{&object};
  while (!todo.empty()) {
    const PDFObject* o = todo.back();
    todo.pop_back();
    switch (o->kind()) {
      case ObjKind::Reference: {
        const PDFObject* target = doc.get(o->ref().num);
        if (!target || target->is_null()) return true;
        break;
      }
      case ObjKind::Array:
        for (const PDFObject& e : o->array_items()) todo.push_back(&e);
        break;
      case ObjKind::Dictionary:
      case ObjKind::Stream:
        // Parent and Prev are left out, so a dead reference under either key does not count.
        for (const DictEntry& e : *o->entries())
          if (e.key != "Parent" && e.key != "Prev") todo.push_back(&e.value);
        break;
      default: break;
    }
  }
  return false;
}

// Lists the pages depth first, in the order of the Kids arrays. An object number may be entered
// once only, so a cycle fails, and so does a node shared by two parents. After a failure `visited`
// and `pages` keep what was gathered so far.
bool collect_pages_strict(const PDFDocument& doc, uint32_t number, std::set<uint32_t>& visited,
                          std::vector<uint32_t>& pages, const PDFObject* media_box) {
  // One open Pages node: `next` is the kid to enter next, and `pages_before` the length of the
  // page list when the node was entered, needed for its Count.
  struct Frame {
    const Dict* node;
    const Array* kids;
    size_t next;
    size_t pages_before;
    const PDFObject* media_box;
  };
  std::vector<Frame> stack;
  // Enters a node: false on failure; a Pages node is pushed, a Page appended.
  auto enter = [&](uint32_t n, const PDFObject* box) {
    if (!visited.insert(n).second) return false;
    const PDFObject* o = doc.get(n);
    if (!o || !o->is_dict_or_stream()) return false;
    const Dict& d = *o->entries();
    // A node's own MediaBox replaces the inherited one for everything below it. It is checked only
    // when a Page is reached.
    if (const PDFObject* mb = dict_lookup(d, "MediaBox")) box = &doc.resolve(*mb);
    std::optional<std::string> type = dict_get_name(doc.objects, d, "Type");
    if (type == "Pages") {
      const PDFObject& kids = dict_get(doc.objects, d, "Kids");
      if (!kids.is_array() || kids.array_items().empty()) return false;
      stack.push_back(Frame{&d, &kids.array_items(), 0, pages.size(), box});
      return true;
    }
    if (type == "Page") {
      if (!valid_media_box(doc, box)) return false;
      pages.push_back(n);
      return true;
    }
    return false;
  };
  if (!enter(number, media_box)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.kids->size()) {
      const PDFObject& kid = (*top.kids)[top.next++];
      if (!kid.is_ref()) return false;
      const PDFObject* box = top.media_box;
      if (!enter(kid.ref().num, box)) return false;  // may grow the stack: `top` is not used after
      continue;
    }
    // All kids are done. Count must equal the pages found at any depth below the node: entered
    // with 2 pages listed and left with 5, it has to be 3.
    std::optional<int64_t> count = dict_get_integer(doc.objects, *top.node, "Count");
    if (!count || *count < 0 || static_cast<uint64_t>(*count) != pages.size() - top.pages_before) return false;
    stack.pop_back();
  }
  return true;
}

bool has_content_operator(ByteView bytes) {
  static constexpr std::string_view kOperators[] = {
      "B",  "F",  "G",  "J",  "K",  "M",  "Q",  "S",  "W",  "b",  "c",  "d",  "f",   "g",   "h",   "i",   "j",
      "k",  "l",  "m",  "n",  "q",  "s",  "v",  "w",  "y",  "B*", "BI", "BT", "CS",  "DP",  "Do",  "EI",  "ET",
      "ID", "MP", "RG", "SC", "TD", "TJ", "Td", "Tf", "Tj", "Tm", "T*", "W*", "b*",  "f*",  "cm",  "cs",  "gs",
      "re", "rg", "ri", "sc", "sh", "BDC", "BMC", "EMC", "SCN", "scn"};
  Lexer lex(bytes.data(), bytes.size());
  Token t;
  for (;;) {
    lex.next_token(t);
    if (t.kind == TokenKind::End) return false;
    // No operator in the table is longer than three bytes, so longer keywords need no lookup.
    if (t.kind != TokenKind::Keyword || t.text.size() > 3) continue;
    for (std::string_view op : kOperators)
      if (t.text == op) return true;
  }
}

bool is_structurally_sound(const PDFDocument& doc) {
  if (!doc.recovered && !doc.repaired) return true;
  if (doc.broken_offsets) return false;
  ParseSource source(doc.source);
  if (!source_frame_ok(source.bytes())) return false;
  if (!headers_sound(doc, source)) return false;
  // Each loaded object is tested on its own, which is why has_broken_reference need not enter the
  // targets.
  for (const auto& [num, entry] : doc.objects)
    if (has_broken_reference(doc, entry.object)) return false;

  std::optional<uint32_t> root = root_object_number(doc.trailer);
  if (!root) return false;
  const PDFObject* catalog = doc.get(*root);
  if (!catalog || !catalog->is_dict_or_stream()) return false;
  if (dict_get_name(doc.objects, *catalog->entries(), "Type") != "Catalog") return false;
  const PDFObject* pages_ref = dict_lookup(*catalog->entries(), "Pages");
  if (!pages_ref || !pages_ref->is_ref()) return false;

  std::set<uint32_t> visited;
  std::vector<uint32_t> pages;
  // Nothing is inherited at the root, so each page needs a MediaBox of its own or from a node
  // above it.
  if (!collect_pages_strict(doc, pages_ref->ref().num, visited, pages, nullptr) || pages.empty()) return false;
  std::unordered_set<uint32_t> listed(pages.begin(), pages.end());
  // A Page object that the tree does not reach also fails: with pages 3 and 5 listed, an object 8
  // of type Page is enough.
  for (const auto& [num, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (d && dict_get_name(doc.objects, *d, "Type") == "Page" && !listed.count(num)) return false;
  }
  return contents_sound(doc, pages);
}

}  // namespace tarvik
