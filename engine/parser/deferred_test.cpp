// Objects the load checks without building: the check agrees with the parser on where an
// object ends and whether it parses, reading one later from its span gives what parsing
// it in place gives, the references recorded for it are those the object holds, and every
// way of reaching an entry reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "parser/load.h"
#include "parser/parser.h"
#include "testing/pdf_builder.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::PdfBuilder;

bool same(const PDFObject& a, const PDFObject& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ObjKind::Null: return true;
    case ObjKind::Bool: return a.bool_value() == b.bool_value();
    case ObjKind::Integer: return a.int_value() == b.int_value();
    case ObjKind::Real: return a.real_value() == b.real_value() || (a.real_value() != a.real_value());
    case ObjKind::Name: return a.name_bytes() == b.name_bytes();
    case ObjKind::String: return a.string_bytes() == b.string_bytes() && a.hex() == b.hex();
    case ObjKind::Reference: return a.ref().num == b.ref().num && a.ref().gen == b.ref().gen;
    case ObjKind::Array: {
      const Array &x = a.array_items(), &y = b.array_items();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i])) return false;
      return true;
    }
    case ObjKind::Dictionary:
    case ObjKind::Stream: {
      const Dict &x = *a.entries(), &y = *b.entries();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (x[i].key != y[i].key || !same(x[i].value, y[i].value)) return false;
      if (a.is_stream()) {
        ByteView p = a.stream_value().data.bytes(), q = b.stream_value().data.bytes();
        return std::equal(p.begin(), p.end(), q.begin(), q.end());
      }
      return true;
    }
  }
  return false;
}

// References in the order a depth-first walk of the object meets them.
std::vector<HeldReference> references_of(const PDFObject& o, bool in_array = false) {
  std::vector<HeldReference> out;
  switch (o.kind()) {
    case ObjKind::Reference: out.push_back({o.ref().num, o.ref().gen, in_array}); break;
    case ObjKind::Array:
      for (const PDFObject& item : o.array_items()) {
        auto inner = references_of(item, true);
        out.insert(out.end(), inner.begin(), inner.end());
      }
      break;
    case ObjKind::Dictionary:
    case ObjKind::Stream:
      for (const DictEntry& e : *o.entries()) {
        auto inner = references_of(e.value, false);
        out.insert(out.end(), inner.begin(), inner.end());
      }
      break;
    default: break;
  }
  return out;
}

bool same_references(const std::vector<HeldReference>& a, const std::vector<HeldReference>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].number != b[i].number || a[i].generation != b[i].generation || a[i].in_array != b[i].in_array)
      return false;
  return true;
}

struct Checked {
  std::optional<ParsedObject> full, deferred;
  std::optional<PDFObject> read;                   // the deferred object read from its span
  std::optional<std::vector<HeldReference>> held;  // what the check recorded
};

// Parses `text` (from `at`) both ways, over a buffer that holds more after it.
Checked check(const std::string& text, size_t at = 0) {
  auto buffer = std::make_shared<const Bytes>(text.begin(), text.end());
  PDFDocument doc;
  Checked c;
  {
    ParseSource source(buffer);
    Lexer lex(buffer->data(), buffer->size(), at);
    c.full = parse_object(lex, source, doc, 0);
  }
  ParseSource source(buffer);
  Lexer lex(buffer->data(), buffer->size(), at);
  lex.skip_whitespace_and_comments();
  const size_t start = lex.pos();
  ObjectTable table;
  c.deferred = parse_object_deferred(lex, source, doc, &table.held_pool());
  if (c.deferred && c.deferred->deferred) {
    NameTable* names = nullptr;
    auto reader = new_span_reader(&names);
    c.read = reader->read(SourceSpan{buffer, start, c.deferred->end});
    if (c.deferred->held_references != UINT32_MAX) {
      ObjectEntry e;
      e.pending = true;
      e.held_references = c.deferred->held_references;
      std::vector<HeldReference> held;
      table.for_each_held_reference(e, [&](const HeldReference& r) { held.push_back(r); });
      c.held = held;
    }
  }
  return c;
}

TEST(DeferredParse, AgreesWithTheParser) {
  struct Case {
    std::string text;
    bool deferred;         // the check leaves the object unbuilt
    bool references_held;  // the check records its references
  };
  const Case cases[] = {
      {"<< /Type /Annot /Rect [1 2 3.5 4] /A << /S /GoTo /D (x) >> /P 7 0 R >> endobj", true, true},
      {"[1 0 R 2 0 R [3 1 R] << /K 4 0 R >> 5 6] endobj", true, true},
      {"<< /A 1 0 R /B 2 0 R /A 3 0 R >>", true, false},  // a repeated key reorders
      {"<< /A 1 0 R /A null /B 2 0 R >>", true, false},   // null removes it
      {"<< /A#20B 1 0 R >>", true, false},                // escapes are not compared
      {"<< /A null /B 2 0 R >>", true, true},
      {"<< /A 1 0 R /B [ 2 0 R", true, true},             // cut short
      {"<< /A 1 /B ) /C 2 0 R >>", true, true},           // a value that cannot start an object
      {"<< /A 1 junk /B 2 0 R >> trailing", true, true},  // stray tokens between entries
      {"<< /A [1 2 endobj >> ]", true, true},
      {"[1 2 3 0 R 4 5", true, true},
      {"(a \\(nested\\) string) 5 0 R", true, true},
      {"<48656C6C6F> rest", true, true},
      {"<< /S /X >> startxref", true, true},  // 's' after, but no stream
      {"<< /Length 5 >> stream\nhello\nendstream", false, false},
      {"[<< /Length 3 >> stream\nabc\nendstream 1 0 R]", false, false},
      {"12 0 R", false, false},
      {"/Name", false, false},
      {"3.25", false, false},
      {"true", false, false},
      {"null", false, false},
      {"endobj", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Checked r = check(c.text);
    ASSERT_EQ(r.full.has_value(), r.deferred.has_value());
    if (!r.full) continue;
    EXPECT_EQ(r.full->end, r.deferred->end);
    EXPECT_EQ(r.deferred->deferred, c.deferred);
    if (!r.deferred->deferred) {
      EXPECT_TRUE(same(r.full->object, r.deferred->object));
      continue;
    }
    ASSERT_TRUE(r.read.has_value());
    EXPECT_TRUE(same(r.full->object, *r.read));
    EXPECT_EQ(r.held.has_value(), c.references_held);
    if (r.held) {
      EXPECT_TRUE(same_references(*r.held, references_of(r.full->object)));
    }
  }
  // Nesting past 64 levels is cut where the parser cuts it.
  std::string deep(80, '[');
  deep += "1 0 R";
  deep += std::string(80, ']');
  Checked r = check(deep);
  ASSERT_TRUE(r.full && r.deferred && r.read);
  EXPECT_EQ(r.full->end, r.deferred->end);
  EXPECT_TRUE(same(r.full->object, *r.read));
}

PDFDocument loaded(const std::string& text) {
  auto r = load_document(as_bytes(text));
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

std::string small_file() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [4 0 R 5 0 R] >>")
      .object(4, "<< /Subtype /Link /Rect [1 2 3 4] >>")
      .object(5, "[4 0 R (five)]")
      .object(6, "42")
      .object(7, "<< /Type /Page >>");
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

TEST(DeferredObjects, EveryWayToAnEntryReadsIt) {
  PDFDocument doc = loaded(small_file());
  auto pending = [&](uint32_t n) { return doc.objects.stored().at(n).pending; };
  // The load itself read the catalog and the root of the page tree; scalars are stored.
  EXPECT_FALSE(pending(1));
  EXPECT_FALSE(pending(6));
  EXPECT_EQ(doc.objects.stored().at(6).object.int_value(), 42);
  EXPECT_TRUE(pending(3));
  EXPECT_TRUE(pending(4));
  EXPECT_TRUE(pending(5));
  EXPECT_EQ(count_objects(doc), 8u);  // counted without reading

  // A look for a walk reads the object and leaves the entry pending.
  PDFObject scratch;
  EXPECT_TRUE(doc.objects.peek(doc.objects.stored().at(5), scratch).is_array());
  EXPECT_TRUE(pending(5));
  // Reachability follows recorded references without reading.
  std::vector<const PDFObject*> starts{dict_lookup(doc.trailer, "Root")};
  EXPECT_EQ(collect_reachable(doc, starts), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(pending(3));

  EXPECT_TRUE(doc.objects.find(3)->second.object.is_dict());
  EXPECT_FALSE(pending(3));
  EXPECT_EQ(doc.objects.at(4).object.dict_entries().size(), 2u);
  EXPECT_FALSE(pending(4));
  EXPECT_EQ(doc.objects[5].object.array_items()[1].string_bytes(), "five");
  EXPECT_FALSE(pending(5));

  PDFDocument again = loaded(small_file());
  EXPECT_TRUE(again.get(4)->is_dict());
  EXPECT_EQ(std::next(again.objects.rbegin())->second.object.int_value(), 42);
  for (const auto& [num, entry] : again.objects) EXPECT_FALSE(entry.object.is_null()) << num;
  for (const auto& [num, entry] : again.objects.stored()) EXPECT_FALSE(entry.pending) << num;

  // Taken for change: read first, then the span goes.
  PDFDocument third = loaded(small_file());
  PDFObject* o = get_object_mut(third, 5);
  ASSERT_TRUE(o && o->is_array());
  EXPECT_EQ(o->array_items().size(), 2u);
  EXPECT_FALSE(third.objects.stored().at(5).source.has_value());

  // A copy of the document reads its own entries.
  PDFDocument fourth = loaded(small_file());
  PDFDocument copy = fourth;
  EXPECT_TRUE(copy.objects.stored().at(4).pending);
  fourth = PDFDocument();
  EXPECT_EQ(copy.get(4)->dict_entries()[0].value.name_bytes(), "Link");
  EXPECT_TRUE(resolve(copy.objects, PDFObject::reference(5)).is_array());
}

TEST(DeferredObjects, NamesAreSharedAndStringsOwned) {
  PDFDocument doc = loaded(small_file());
  // Every occurrence of a name in one load shares its bytes, also in objects read later.
  const PDFObject& page = *dict_lookup(doc.get(3)->dict_entries(), "Type");
  const PDFObject& spare = *dict_lookup(doc.get(7)->dict_entries(), "Type");
  ASSERT_TRUE(page.is_name("Page"));
  ASSERT_TRUE(spare.is_name("Page"));
  EXPECT_EQ(&page.name_bytes(), &spare.name_bytes());
  PDFObject copy = page;
  EXPECT_EQ(&copy.name_bytes(), &page.name_bytes());
  // Changing a name's bytes copies them first.
  copy.string_bytes_mut() = "Changed";
  EXPECT_EQ(page.name_bytes(), "Page");
  // A string is its object's own.
  PDFObject s = doc.get(5)->array_items()[1];
  s.string_bytes_mut() += "!";
  EXPECT_EQ(doc.get(5)->array_items()[1].string_bytes(), "five");
  EXPECT_EQ(s.string_bytes(), "five!");
}

// Over the corpus: every object the load left pending reads from its span as a parse of
// the file at the same place reads it, and its recorded references are its own.
TEST(DeferredObjects, CorpusObjectsReadAsTheParserReadsThem) {
  const std::string dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "the shared corpus is absent";
  size_t files = 0, objects = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
    if (f.path().extension() != ".pdf") continue;
    auto data = std::make_shared<const Bytes>(testing::read_file_bytes(f.path().string()));
    auto r = load_document(data);
    if (!r.ok()) continue;
    ++files;
    PDFDocument& doc = *r;
    PDFDocument none;
    size_t seen = 0;
    for (const auto& [num, entry] : doc.objects.stored()) {
      if (!entry.pending || ++seen > 2000) continue;
      ++objects;
      const SourceSpan& span = *entry.source;
      ParseSource source(span.buffer);
      Lexer lex(span.buffer->data(), span.buffer->size(), span.start);
      auto parsed = parse_object(lex, source, none, 0);
      ASSERT_TRUE(parsed) << f.path() << " object " << num;
      EXPECT_EQ(parsed->end, span.end) << f.path() << " object " << num;
      PDFObject scratch;
      const PDFObject& read = doc.objects.peek(entry, scratch);
      EXPECT_TRUE(same(parsed->object, read)) << f.path() << " object " << num;
      std::vector<HeldReference> held;
      if (doc.objects.for_each_held_reference(entry, [&](const HeldReference& h) { held.push_back(h); })) {
        EXPECT_TRUE(same_references(held, references_of(read))) << f.path() << " object " << num;
      }
    }
  }
  EXPECT_GT(files, 0u);
  EXPECT_GT(objects, 0u);
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

using testing::PdfBuilder;

// An object stream `num` holding the members given (number, body) in header order.
void add_object_stream(PdfBuilder& b, uint32_t num, const std::vector<std::pair<uint32_t, std::string>>& members,
                       const std::string& extra_entries = "", bool list = true) {
  std::string header, body;
  for (const auto& [n, text] : members) {
    header += std::to_string(n) + " " + std::to_string(body.size()) + " ";
    body += text + " ";
  }
  b.stream(
      num,
      "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(header.size()) + extra_entries,
      header + body);
  if (list)
    for (uint32_t k = 0; k < members.size(); ++k) b.compressed(members[k].first, num, k);
}

std::vector<HeldReference> held_of(const ObjectTable& t, const ObjectEntry& e) {
  std::vector<HeldReference> out;
  if (!t.for_each_held_reference(e, [&](const HeldReference& r) { out.push_back(r); })) out.push_back({~0u, 0, true});
  return out;
}

// Everything a document's state is made of, entry by entry as kept (pending or not).
void expect_same_document(const PDFDocument& lazy, const PDFDocument& eager, const std::string& what) {
  EXPECT_EQ(lazy.next_object_number, eager.next_object_number) << what;
  EXPECT_EQ(lazy.xref_stream_numbers, eager.xref_stream_numbers) << what;
  EXPECT_EQ(lazy.objstm_locations.size(), eager.objstm_locations.size()) << what;
  EXPECT_EQ(lazy.xref_offsets, eager.xref_offsets) << what;
  EXPECT_TRUE(same(PDFObject::dictionary(lazy.trailer), PDFObject::dictionary(eager.trailer))) << what;
  const auto& a = lazy.objects.stored();
  const auto& b = eager.objects.stored();
  ASSERT_EQ(a.size(), b.size()) << what;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    const std::string at = what + ", object " + std::to_string(j->first);
    ASSERT_EQ(i->first, j->first) << at;
    EXPECT_EQ(i->second.pending, j->second.pending) << at;
    EXPECT_EQ(i->second.generation, j->second.generation) << at;
    EXPECT_EQ(i->second.dirty, j->second.dirty) << at;
    ASSERT_EQ(i->second.source.has_value(), j->second.source.has_value()) << at;
    if (i->second.source) {
      ByteView x = i->second.source->bytes(), y = j->second.source->bytes();
      EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << at;
    }
    EXPECT_TRUE(same_references(held_of(lazy.objects, i->second), held_of(eager.objects, j->second))) << at;
    PDFObject s1, s2;
    EXPECT_TRUE(same(lazy.objects.peek(i->second, s1), eager.objects.peek(j->second, s2))) << at;
  }
}

// A document whose object streams are expanded on first use equals the one the load
// expands in full, however it is first touched: one number at a time (members, plain
// objects, numbers nothing holds, in descending order), by iteration, through a copy
// made before anything was expanded, by an insertion under a member's number. Files the
// load must expand at once (a member the cross-reference data does not place, a member
// that could be a stream, whose /Length could need another object, a count given by
// reference) are expanded at once and still equal.
TEST(DeferredObjects, ObjectStreamsExpandedOnFirstUseEqualTheLoadsExpansion) {
  auto two_streams = [](const std::function<void(PdfBuilder&)>& more, const std::string& objstm_entries = "") {
    PdfBuilder b;
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [21 0 R] >>");
    // Catalog and Pages in 10, the page's annotation (pointing into 10) and more in 20.
    add_object_stream(
        b, 10,
        {{1, "<< /Type /Catalog /Pages 2 0 R /Extra 22 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}});
    add_object_stream(b, 20,
                      {{21, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /P 3 0 R /Parent 2 0 R >>"},
                       {22, "[1 0 R 21 0 R (text) /Name 4.5]"},
                       {23, "42"}},
                      objstm_entries);
    more(b);
    b.finish_xref_stream(30, "/Root 1 0 R");
    return b.text();
  };
  struct Case {
    const char* label;
    std::string text;
    bool lazy;  // the load leaves some object stream unexpanded
  };
  const Case cases[] = {
      {"two object streams, references across them", two_streams([](PdfBuilder&) {}), true},
      {"a listed member that is also a plain object", two_streams([](PdfBuilder& b) {
         b.object(40, "(plain)");
         add_object_stream(b, 41, {{42, "(member)"}, {40, "(listed here too)"}}, "", false);
         b.compressed(42, 41, 0);
       }),
       true},
      {"a damaged object stream", two_streams([](PdfBuilder& b) {
         // /N past the pairs, an offset past the data, a member that does not parse.
         b.stream(50, "/Type /ObjStm /N 9 /First 16", "51 0 52 99 53 3 (ok) ) >> 54 ");
         b.compressed(51, 50, 0).compressed(52, 50, 1).compressed(53, 50, 2).compressed(57, 50, 5);
       }),
       true},
      {"a member listed twice and one out of place", two_streams([](PdfBuilder& b) {
         add_object_stream(b, 60, {{61, "(first)"}, {61, "(second)"}, {23, "(not here)"}}, "", false);
         b.compressed(61, 60, 1);
       }),
       true},
      {"two numbers placed at one place", two_streams([](PdfBuilder& b) {
         add_object_stream(b, 62, {{63, "(a)"}, {64, "(b)"}}, "", false);
         b.compressed(63, 62, 0).compressed(64, 62, 1).compressed(65, 62, 0);
       }),
       true},
      {"a member the cross-reference data does not place", two_streams([](PdfBuilder& b) {
         add_object_stream(b, 70, {{71, "(placed)"}, {72, "(unplaced)"}}, "", false);
         b.compressed(71, 70, 0);
       }),
       false},
      {"a member under the cross-reference stream's number", two_streams([](PdfBuilder& b) {
         add_object_stream(b, 80, {{30, "(member)"}});
       }),
       true},
      {"a member holding the word stream", two_streams([](PdfBuilder& b) {
         add_object_stream(b, 90, {{91, "(a stream of words)"}});
       }),
       true},
      {"a member that is a stream", two_streams([](PdfBuilder& b) {
         add_object_stream(b, 92, {{93, "<< /Length 94 0 R >> stream\nabc\nendstream"}, {94, "3"}});
       }),
       false},
      {"a stream keyword after a comment", two_streams([](PdfBuilder& b) {
         add_object_stream(b, 92, {{93, "<< /Length 3 >> % a comment\nstream\nabc\nendstream"}});
       }),
       false},
      {"an empty filter list", two_streams([](PdfBuilder&) {}, " /Filter []"), true},
      {"the count of members by reference", two_streams([](PdfBuilder& b) {
         b.object(96, "1");
         b.stream(95, "/Type /ObjStm /N 96 0 R /First 5", "97 0 (by reference)");
         b.compressed(97, 95, 0);
       }),
       false},
  };
  for (const auto& c : cases) {
    auto eager = load_document_expanded(as_bytes(c.text));
    ASSERT_TRUE(eager.ok()) << c.label;
    ASSERT_FALSE(eager->objects.has_unexpanded()) << c.label;
    const uint32_t top = eager->objects.stored().rbegin()->first + 3;
    for (int way = 0; way < 4; ++way) {
      const std::string what = std::string(c.label) + ", touched " +
                               (way == 0   ? "by number"
                                : way == 1 ? "by iteration"
                                : way == 2 ? "in a copy"
                                           : "by an insertion");
      auto lazy = load_document(as_bytes(c.text));
      ASSERT_TRUE(lazy.ok()) << what;
      EXPECT_EQ(lazy->objects.has_unexpanded(), c.lazy) << what;
      if (way == 0) {
        for (uint32_t n = top; n-- > 0;) {
          EXPECT_EQ(lazy->objects.contains(n), eager->objects.contains(n)) << what << ", object " << n;
          const PDFObject* x = lazy->get(n);
          const PDFObject* y = eager->get(n);
          ASSERT_EQ(x != nullptr, y != nullptr) << what << ", object " << n;
          if (x) {
            EXPECT_TRUE(same(*x, *y)) << what << ", object " << n;
          }
        }
        // Reads made the entries they reached differ in being read only.
        eager->objects.read_all();
        lazy->objects.read_all();
        expect_same_document(*lazy, *eager, what);
        eager = load_document_expanded(as_bytes(c.text));
      } else if (way == 1) {
        size_t n = 0;
        for (auto it = lazy->objects.begin(); it != lazy->objects.end(); ++it) ++n;
        EXPECT_EQ(n, eager->objects.size()) << what;
        expect_same_document(*lazy, *eager, what);
      } else if (way == 2) {
        PDFDocument copy = *lazy;
        lazy->objects.clear();
        expect_same_document(copy, *eager, what);
      } else {
        // An insertion under a member's number stands: the expansion comes first.
        insert_object(*lazy, 22, PDFObject::integer(7));
        PDFDocument expected = *eager;
        insert_object(expected, 22, PDFObject::integer(7));
        expect_same_document(*lazy, expected, what);
      }
    }
  }
}

}  // namespace
}  // namespace tarvik
