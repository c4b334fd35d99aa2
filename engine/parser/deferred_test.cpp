// Objects the load checks without building: the check agrees with the parser on where an
// object ends and whether it parses, reading one later from its span gives what parsing
// it in place gives, the references recorded for it are those the object holds, and every
// way of reaching an entry reads it.
#include <gtest/gtest.h>

#include <filesystem>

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
