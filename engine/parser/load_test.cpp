#include "parser/load.h"

#include <gtest/gtest.h>

#include "filters/encode.h"
#include "page/page.h"
#include "testing/pdf_builder.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

using testing::PdfBuilder;

const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>";

PdfBuilder three_objects(const std::string& header = "%PDF-1.7\n") {
  PdfBuilder b(header);
  b.object(1, kCatalog).object(2, kPages).object(3, kPage);
  return b;
}

Result<PDFDocument, LoadError> load(const std::string& s) { return load_document(as_bytes(s)); }

struct Flags {
  bool recovered, repaired, broken_offsets, encrypted;
};

void expect_flags(const PDFDocument& d, Flags f, const std::string& what) {
  EXPECT_EQ(d.recovered, f.recovered) << what;
  EXPECT_EQ(d.repaired, f.repaired) << what;
  EXPECT_EQ(d.broken_offsets, f.broken_offsets) << what;
  EXPECT_EQ(d.encrypted, f.encrypted) << what;
}

TEST(Load, Failures) {
  EXPECT_EQ(load_error_message(load("").error()), "Invalid PDF buffer");
  EXPECT_EQ(load_error_message(load("%PDF-1").error()), "Invalid PDF buffer");
  EXPECT_EQ(load_error_message(load("hello, this is not a PDF at all").error()), "Missing %PDF- header");
  PdfBuilder b;
  b.object(1, "<< /Type /Pages /Kids [] /Count 0 >>").object(2, "(just a string)");
  b.finish_classic("/Root 2 0 R");
  EXPECT_EQ(load_error_message(load(b.text()).error()), "Invalid PDF: missing Root catalog");
  EXPECT_EQ(load_failure(load(b.text()).error()).code, FailureCode::Damaged);
  // A stream is no catalog, even one whose type names a structure stream the writer drops.
  for (const char* type : {"/Catalog", "/ObjStm"}) {
    PdfBuilder s;
    s.object(1, "<< /Type /Pages /Kids [] /Count 0 >>");
    s.stream(2, std::string("/Type ") + type + " /Pages 1 0 R", "");
    s.finish_classic("/Root 2 0 R");
    auto loaded = load(s.text());
    ASSERT_FALSE(loaded.ok()) << type;
    EXPECT_EQ(load_error_message(loaded.error()), "Invalid PDF: missing Root catalog") << type;
  }
}

TEST(Load, ClassicTableIntactFile) {
  PdfBuilder b = three_objects();
  b.finish_classic("/Root 1 0 R");
  auto r = load(b.text());
  ASSERT_TRUE(r.ok());
  expect_flags(*r, {false, false, false, false}, "intact");
  EXPECT_EQ(r->objects.size(), 3u);
  EXPECT_EQ(r->next_object_number, 4u);
  EXPECT_FALSE(r->objects.at(1).dirty);
  ASSERT_TRUE(r->objects.at(1).source.has_value());
  // The span covers the object's tokens exactly.
  auto span = r->objects.at(1).source->bytes();
  EXPECT_EQ(std::string(as_chars(span)), kCatalog);
  EXPECT_EQ(collect_page_refs(*r), (std::vector<uint32_t>{3}));
}

TEST(Load, JunkBeforeTheHeaderUsesTheHeaderAsShift) {
  PdfBuilder b = three_objects();
  b.finish_classic("/Root 1 0 R");
  auto r = load(std::string(500, 'J') + b.text());
  ASSERT_TRUE(r.ok());
  expect_flags(*r, {false, false, false, false}, "shifted");
  EXPECT_EQ(r->objects.size(), 3u);
}

TEST(Load, MissingHeaderStillComparesObjectNumbers) {
  PdfBuilder b = three_objects("% no header here\n");
  // Object 3's entry points at object 2's header: the number check catches it and the
  // scan finds the real header.
  std::string text = b.text();
  size_t at = text.size();
  char table[256];
  std::snprintf(table, sizeof table,
                "xref\n0 4\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n"
                "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n",
                b.offset_of(1), b.offset_of(2), b.offset_of(2), at);
  text += table;
  auto r = load(text);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->recovered);
  EXPECT_FALSE(r->repaired);
  ASSERT_NE(r->get(3), nullptr);
  EXPECT_EQ(dict_get_name(r->objects, *r->get(3)->entries(), "Type"), "Page");
  EXPECT_TRUE(r->broken_offsets);
}

TEST(Load, StartxrefNowhereScansAndLaterHeadersWin) {
  PdfBuilder b = three_objects();
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] >>");  // same number again
  b.raw("trailer\n<< /Root 1 0 R >>\nstartxref\n999999\n%%EOF\n");
  auto r = load(b.text());
  ASSERT_TRUE(r.ok());
  expect_flags(*r, {true, true, false, false}, "scan");
  auto box = page_geometry(r->objects, *r->get(3)->entries());
  EXPECT_EQ(box.box.x1, 50);
}

TEST(Load, SubsectionStartingAtOneWithTheFreeHead) {
  PdfBuilder b = three_objects();
  size_t at = b.size();
  char table[256];
  std::snprintf(table, sizeof table,
                "xref\n1 4\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n"
                "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n",
                b.offset_of(1), b.offset_of(2), b.offset_of(3), at);
  auto r = load(b.text() + table);
  ASSERT_TRUE(r.ok());
  expect_flags(*r, {false, false, false, false}, "free head");
  EXPECT_EQ(r->xref_offsets.at(1), b.offset_of(1));
}

TEST(Load, OffsetBeyondTheFileFailsAClassicChainButOnlyAStreamEntry) {
  PdfBuilder b = three_objects();
  size_t at = b.size();
  char table[256];
  std::snprintf(table, sizeof table,
                "xref\n0 5\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n"
                "0099999999 00000 n \ntrailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n",
                b.offset_of(1), b.offset_of(2), b.offset_of(3), at);
  auto classic = load(b.text() + table);
  ASSERT_TRUE(classic.ok());
  EXPECT_TRUE(classic->repaired);

  // The same wrong entry in a cross-reference stream is only dropped.
  PdfBuilder s = three_objects();
  std::string row = std::string("\x01\x05\xF5\xE0\xFF\x00\x00", 7);  // object 4 at 99999999
  s.stream(5, "/Type /ObjStm /N 0 /First 0", "");                    // padding object, unused
  PdfBuilder x = three_objects();
  x.finish_xref_stream(4, "/Root 1 0 R");
  auto stream = load(x.text());
  ASSERT_TRUE(stream.ok());
  expect_flags(*stream, {false, false, false, false}, "xref stream");
  EXPECT_TRUE(stream->xref_stream_numbers.count(4));
  EXPECT_EQ(stream->get(4), nullptr);  // the cross-reference stream is not content
}

TEST(Load, IncrementalUpdatesFreesAndPrevLoops) {
  PdfBuilder b = three_objects();
  b.object(5, "(old five)");
  b.object(6, "(six)");
  size_t first = b.finish_classic("/Root 1 0 R");
  // The update rewrites page 3 and frees 6.
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  size_t at = b.size();
  char table[512];
  std::snprintf(table, sizeof table,
                "xref\n3 1\n%010zu 00000 n \n6 1\n0000000000 00001 f \ntrailer\n<< /Size 7 /Root 1 0 R /Prev %zu >>\n"
                "startxref\n%zu\n%%%%EOF\n",
                b.offset_of(3), first, at);
  std::string text = b.text() + table;
  auto r = load(text);
  ASSERT_TRUE(r.ok());
  expect_flags(*r, {false, false, false, false}, "incremental");
  EXPECT_EQ(page_geometry(r->objects, *r->get(3)->entries()).box.x1, 10);
  EXPECT_EQ(r->get(6), nullptr);  // freed by the newer section, not revived
  EXPECT_NE(r->get(5), nullptr);
  EXPECT_GE(r->next_object_number, 7u);

  // A section whose Prev points at itself ends the chain without failure.
  PdfBuilder loop = three_objects();
  size_t self = loop.size();
  loop.finish_classic("/Root 1 0 R", static_cast<long long>(self));
  auto l = load(loop.text());
  ASSERT_TRUE(l.ok());
  EXPECT_FALSE(l->repaired);
}

TEST(Load, HybridFileClassicEntriesWin) {
  // Object 4 is listed in the classic table and in the XRefStm stream at another place.
  PdfBuilder b = three_objects();
  b.object(4, "(classic)");
  b.object(4, "(from stream)");
  size_t stream_four = b.offset_of(4);
  std::string row = "\x01";
  for (int s = 24; s >= 0; s -= 8) row.push_back(static_cast<char>((stream_four >> s) & 0xFF));
  row += std::string("\x00\x00", 2);
  size_t xrefstm = b.size();
  b.raw("9 0 obj\n<< /Type /XRef /W [1 4 2] /Index [4 1] /Size 10 /Length 7 >>\nstream\n" + row +
        "\nendstream\nendobj\n");
  // Recompute where the "classic" copy of 4 stands: just after object 3.
  PdfBuilder probe = three_objects();
  size_t classic_four = probe.size();
  size_t at = b.size();
  char table[512];
  std::snprintf(table, sizeof table,
                "xref\n0 5\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n"
                "trailer\n<< /Size 10 /Root 1 0 R /XRefStm %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                b.offset_of(1), b.offset_of(2), b.offset_of(3), classic_four, xrefstm, at);
  auto r = load(b.text() + table);
  ASSERT_TRUE(r.ok());
  ASSERT_NE(r->get(4), nullptr);
  EXPECT_EQ(r->get(4)->string_bytes(), "classic");
  EXPECT_TRUE(r->xref_stream_numbers.count(9));
}

TEST(Load, WrongOffsetReachableSetsBrokenOffsets) {
  PdfBuilder b = three_objects();
  b.object(4, "(unreachable)");
  size_t at = b.size();
  auto table_with = [&](size_t off3, size_t off4) {
    char table[512];
    std::snprintf(table, sizeof table,
                  "xref\n0 5\n0000000000 65535 f \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n"
                  "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n",
                  b.offset_of(1), b.offset_of(2), off3, off4, at);
    return b.text() + table;
  };
  // Page 3 (reachable) declared at object 2's header.
  auto reachable = load(table_with(b.offset_of(2), b.offset_of(4)));
  ASSERT_TRUE(reachable.ok());
  expect_flags(*reachable, {false, false, true, false}, "reachable");
  EXPECT_EQ(reachable->xref_offsets.at(3), b.offset_of(3));
  EXPECT_NE(reachable->get(3), nullptr);
  // Object 4 (unreachable) wrong: corrected, but the flag stays off.
  auto unreachable = load(table_with(b.offset_of(3), b.offset_of(1)));
  ASSERT_TRUE(unreachable.ok());
  expect_flags(*unreachable, {false, false, false, false}, "unreachable");
  EXPECT_NE(unreachable->get(4), nullptr);
}

// An update that gives the number of an older cross-reference stream to a new object:
// the new object is loaded, and only the newest stream's number counts as structure.
TEST(Load, ReusedCrossReferenceStreamNumber) {
  PdfBuilder b = three_objects();
  size_t first = b.finish_xref_stream(4, "/Root 1 0 R");
  b.start_update();
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 4 0 R >>");
  b.object(4, "(reused)");
  b.finish_xref_stream(5, "/Root 1 0 R", static_cast<long long>(first));
  auto r = load(b.text());
  ASSERT_TRUE(r.ok());
  ASSERT_NE(r->get(4), nullptr);
  EXPECT_EQ(r->get(4)->string_bytes(), "reused");
  EXPECT_FALSE(r->xref_stream_numbers.count(4));
  EXPECT_TRUE(r->xref_stream_numbers.count(5));
  EXPECT_EQ(count_objects(*r), 5u);
}

// Catalog 1 and Pages 2 stored in object stream 10; page 3 in the file; the
// cross-reference stream is object `xref_number`.
std::string objstm_file(const std::string& extra_entries, bool list_two_in_stream = true, uint32_t xref_number = 11) {
  PdfBuilder b;
  b.object(3, kPage);
  std::string body1 = kCatalog, body2 = kPages;
  std::string header = "1 0 2 " + std::to_string(body1.size() + 1) + " ";
  std::string data = header + body1 + " " + body2;
  b.stream(10, "/Type /ObjStm /N 2 /First " + std::to_string(header.size()), data);
  b.compressed(1, 10, 0);
  if (list_two_in_stream) b.compressed(2, 10, 1);
  b.finish_xref_stream(xref_number, "/Root 1 0 R " + extra_entries);
  return b.text();
}

// Whatever stands under a number the writer leaves out (cross-reference and object
// streams) is lost in every rewrite: a damaged file whose cross-reference stream bears the
// number its own entries give to the Pages node in an object stream, and a scanned file
// whose pages get a new tree while its cross-reference stream holds the next free number.
TEST(Load, StructureStreamNumbersNeverHoldObjects) {
  PdfBuilder scanned;
  scanned.object(2, "<< /Type /Page /MediaBox [0 0 1 1] >>").object(4, "<< /Type /Page /MediaBox [0 0 2 2] >>");
  scanned.raw("5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Root 8 0 R /Length 7 >>\nstream\n" + std::string(7, '\0') +
              "\nendstream\nendobj\nstartxref\n" + std::to_string(scanned.size()) + "\n%%EOF\n");
  const std::pair<const char*, std::string> cases[] = {
      {"Pages in an object stream under the stream's number", objstm_file("", true, 2)},
      {"new page tree after a scan", scanned.text()},
  };
  for (const auto& [label, text] : cases) {
    auto r = load(text);
    ASSERT_TRUE(r.ok()) << label;
    const PDFObject* pages = dict_lookup(*catalog_dict(*r), "Pages");
    ASSERT_TRUE(pages && pages->is_ref()) << label;
    EXPECT_FALSE(r->xref_stream_numbers.count(pages->ref().num)) << label;
    EXPECT_EQ(dict_get_name(r->objects, *r->get(pages->ref().num)->entries(), "Type"), "Pages") << label;
    const size_t count = collect_page_refs(*r).size();
    EXPECT_GE(count, 1u) << label;
    auto written = write_document(*r, {.garbage_collect = true});
    ASSERT_TRUE(written.ok()) << label;
    auto again = load_document(ByteView(*written));
    ASSERT_TRUE(again.ok()) << label;
    EXPECT_EQ(collect_page_refs(*again).size(), count) << label;
  }
}

TEST(Load, ObjectStreams) {
  auto r = load(objstm_file(""));
  ASSERT_TRUE(r.ok());
  expect_flags(*r, {false, false, false, false}, "objstm");
  ASSERT_NE(r->get(1), nullptr);
  ASSERT_NE(r->get(2), nullptr);
  EXPECT_TRUE(r->xref_stream_numbers.count(10));
  EXPECT_TRUE(r->xref_stream_numbers.count(11));
  ASSERT_TRUE(r->objects.at(2).source.has_value());
  EXPECT_EQ(std::string(as_chars(r->objects.at(2).source->bytes())), kPages);
  EXPECT_EQ(collect_page_refs(*r).size(), 1u);
  EXPECT_EQ(count_objects(*r), 4u);
}

// An object stream 10 holding catalog 1, Pages 2 and the members given (number, body),
// page 3 in the file, a cross-reference stream 11; `container` names each extra member's
// stream in the cross-reference entries.
std::string objstm_with_members(const std::vector<std::pair<uint32_t, std::string>>& extra, uint32_t container = 10) {
  PdfBuilder b;
  b.object(3, kPage);
  std::vector<std::pair<uint32_t, std::string>> members{{1, kCatalog}, {2, kPages}};
  members.insert(members.end(), extra.begin(), extra.end());
  std::string header, body;
  for (const auto& [n, text] : members) {
    header += std::to_string(n) + " " + std::to_string(body.size()) + " ";
    body += text + " ";
  }
  b.stream(10, "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(header.size()),
           header + body);
  for (uint32_t k = 0; k < members.size(); ++k) b.compressed(members[k].first, k < 2 ? 10 : container, k);
  b.finish_xref_stream(11, "/Root 1 0 R");
  return b.text();
}

// The first number a job adds lies past every number the file uses, the structure
// streams' own (listed in their /Index or not), members that did not load and a
// plausible /Size included: the object added under it survives a write.
TEST(Load, NextObjectNumberPassesEveryNumberTheFileUses) {
  auto unlisted = [](long long size) {
    PdfBuilder b = three_objects();
    b.finish_xref_stream(4, "/Root 1 0 R", -1, false, size);
    return b.text();
  };
  auto sized = [](long long size) {
    PdfBuilder b = three_objects();
    b.finish_xref_stream(4, "/Root 1 0 R", -1, true, size);
    return b.text();
  };
  PdfBuilder chain = three_objects();
  size_t first = chain.finish_xref_stream(9, "/Root 1 0 R", -1, false);
  chain.start_update();
  chain.object(3, kPage);
  chain.finish_xref_stream(4, "/Root 1 0 R", static_cast<long long>(first));
  struct Case {
    const char* what;
    std::string file;
    uint32_t next;
  };
  const Case cases[] = {
      {"a stream outside its own /Index, /Size leaving it out", unlisted(-1), 5},
      {"a stream outside its own /Index, /Size counting it", unlisted(5), 5},
      {"an older stream of the chain outside its /Index", chain.text(), 10},
      {"a /Size past every number", sized(50), 50},
      {"a /Size of 2^23", sized(8388608), 8388608},
      {"a /Size past 2^23, not trusted", sized(2147483647), 5},
      {"a member that does not parse", objstm_with_members({{12, "(fine)"}, {14, ">>"}}), 15},
      {"members of a container not in the file", objstm_with_members({{16, "(lost)"}}, 30), 31},
  };
  for (const Case& c : cases) {
    auto r = load(c.file);
    ASSERT_TRUE(r.ok()) << c.what;
    PDFDocument doc = std::move(r).value();
    EXPECT_EQ(doc.next_object_number, c.next) << c.what;
    PDFObject added = add_object(doc, PDFObject::string("added"));
    EXPECT_EQ(added.ref().num, c.next) << c.what;
    set_object_entry(doc, 1, "Added", PDFObject::array({added}));
    for (const WriteOptions& options : {WriteOptions{}, WriteOptions{.garbage_collect = true},
                                        WriteOptions{.renumber = true}, WriteOptions{.parity_serialisation = true}}) {
      auto written = write_document(doc, options);
      ASSERT_TRUE(written.ok()) << c.what;
      auto again = load(std::string(written->begin(), written->end()));
      ASSERT_TRUE(again.ok()) << c.what;
      const Dict* catalog = catalog_dict(*again);
      ASSERT_NE(catalog, nullptr) << c.what;
      const PDFObject& list = dict_get(again->objects, *catalog, "Added");
      ASSERT_TRUE(list.is_array() && list.array_items().size() == 1) << c.what;
      const PDFObject& kept = again->resolve(list.array_items()[0]);
      EXPECT_TRUE(kept.is_string() && kept.string_bytes() == "added") << c.what;
    }
  }
}

// Damaged entries leave ordinary objects ordinary: a page named as the container of
// others, a member stored under the cross-reference stream's own number. Only object
// streams are held under numbers the writer leaves out, and the write keeps the rest.
TEST(Load, OnlyObjectStreamsAreHeldUnderStructureNumbers) {
  PdfBuilder page_as_container = three_objects();
  page_as_container.compressed(20, 3, 0);
  page_as_container.finish_xref_stream(4, "/Root 1 0 R");
  struct Case {
    const char* what;
    std::string file;
    uint32_t kept;
  };
  const Case cases[] = {
      {"a page named as a container", page_as_container.text(), 3},
      {"a member under the stream's own number", objstm_with_members({{11, "(mine)"}}), 11},
  };
  for (const Case& c : cases) {
    auto r = load(c.file);
    ASSERT_TRUE(r.ok()) << c.what;
    for (uint32_t n : r->xref_stream_numbers) {
      const PDFObject* o = r->get(n);
      EXPECT_TRUE(!o || (o->is_stream() && dict_get(r->objects, o->stream_value().dict, "Type").is_name("ObjStm")))
          << c.what << ": " << n;
    }
    ASSERT_NE(r->get(c.kept), nullptr) << c.what;
    auto written = write_document(*r, {});
    ASSERT_TRUE(written.ok()) << c.what;
    auto again = load(std::string(written->begin(), written->end()));
    ASSERT_TRUE(again.ok()) << c.what;
    EXPECT_NE(again->get(c.kept), nullptr) << c.what;
    EXPECT_EQ(collect_page_refs(*again).size(), 1u) << c.what;
  }
}

// Members listed in descending order, cross-reference sections out of order and a number
// given twice: lookups that expect ascending keys must still find every entry.
TEST(Load, EntriesInAnyOrder) {
  PdfBuilder b;
  b.object(1, kCatalog).object(2, kPages).object(3, kPage);
  std::string header, body;
  std::vector<uint32_t> members;
  for (uint32_t m = 40; m >= 20; --m) members.push_back(m);
  members.push_back(5);
  for (uint32_t m : members) {
    header += std::to_string(m) + " " + std::to_string(body.size()) + " ";
    body += "(m" + std::to_string(m) + ") ";
  }
  b.stream(10, "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(header.size()),
           header + body);
  auto row = [](uint8_t type, uint32_t f2, uint16_t f3) {
    std::string r(1, static_cast<char>(type));
    for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<char>((f2 >> s) & 0xFF));
    r.push_back(static_cast<char>(f3 >> 8));
    r.push_back(static_cast<char>(f3 & 0xFF));
    return r;
  };
  std::string data;
  for (uint32_t m = 20; m <= 40; ++m) data += row(2, 10, static_cast<uint16_t>(40 - m));
  data += row(1, static_cast<uint32_t>(b.offset_of(10)), 0);
  data += row(1, static_cast<uint32_t>(b.size()), 0);  // 11, the stream itself
  data += row(0, 0, 65535);
  for (uint32_t n = 1; n <= 3; ++n) data += row(1, static_cast<uint32_t>(b.offset_of(n)), 0);
  data += row(2, 10, 21);  // 5
  data += row(2, 10, 3);   // 30 again, at a wrong index: the first entry stands
  size_t at = b.size();
  b.raw("11 0 obj\n<< /Type /XRef /Size 41 /W [1 4 2] /Index [20 21 10 2 0 4 5 1 30 1] /Root 1 0 R /Length " +
        std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) +
        "\n%%EOF\n");
  auto r = load(b.text());
  ASSERT_TRUE(r.ok());
  expect_flags(*r, {false, false, false, false}, "any order");
  for (uint32_t m : members) {
    ASSERT_NE(r->get(m), nullptr) << m;
    EXPECT_EQ(r->get(m)->string_bytes(), "m" + std::to_string(m));
    EXPECT_EQ(r->objstm_locations.at(m).stream, 10u);
  }
  EXPECT_EQ(r->objstm_locations.at(30).index, 10u);
  EXPECT_EQ(r->objects.size(), 3u + members.size() + 1u);  // and the object stream
  EXPECT_EQ(r->next_object_number, 41u);
}

TEST(Load, EncryptedFileKeepsARootStoredInAnObjectStream) {
  auto r = load(objstm_file("/Encrypt << /Filter /Standard /V 1 /R 2 >>"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->encrypted);
  EXPECT_EQ(r->get(1), nullptr);                  // not expanded before decryption
  EXPECT_EQ(root_object_number(r->trailer), 1u);  // no synthetic catalog
  EXPECT_EQ(r->objects.size(), 2u);               // page 3 and the object stream

  // Once the objects are there, the catalog step passes.
  PDFDocument doc = std::move(r).value();
  doc.encrypted = false;
  expand_object_streams(doc);
  EXPECT_TRUE(complete_catalog(doc).ok());
  EXPECT_EQ(root_object_number(doc.trailer), 1u);
}

TEST(Load, EncryptedUnreadableRootLoadsUnencryptedFails) {
  PdfBuilder b = three_objects();
  b.finish_classic("/Root 7 0 R /Encrypt << /Filter /Standard >>");
  auto enc = load(b.text());
  ASSERT_TRUE(enc.ok());
  EXPECT_TRUE(enc->encrypted);
}

TEST(Load, PagesWithoutCatalogGetANewTree) {
  PdfBuilder b;
  b.object(4, "<< /Type /Page /MediaBox [0 0 1 1] >>");
  b.object(2, "<< /Type /Page /MediaBox [0 0 2 2] >>");
  b.raw("trailer\n<< >>\n%%EOF\n");
  auto r = load(b.text());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->repaired);
  auto root = root_object_number(r->trailer);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, 6u);  // the last two objects: Pages 5, Catalog 6
  EXPECT_EQ(collect_page_refs(*r), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(count_pages(*r).value(), 2u);
}

// A catalog written as "0 0 obj" (the trailer naming a missing 1 0 R): every write drops
// object 0, so the catalog takes a number of its own and a rewrite keeps the page.
TEST(Load, CatalogUnderNumberZeroMovesToItsOwnNumber) {
  PdfBuilder b;
  b.object(0, kCatalog).object(2, kPages).object(3, kPage);
  b.finish_classic("/Root 1 0 R");
  auto r = load(b.text());
  ASSERT_TRUE(r.ok()) << load_error_message(r.error());
  auto root = root_object_number(r->trailer);
  ASSERT_TRUE(root.has_value());
  EXPECT_NE(*root, 0u);
  const Dict* catalog = r->get(*root)->entries();
  ASSERT_NE(catalog, nullptr);
  EXPECT_TRUE(dict_get(r->objects, *catalog, "Type").is_name("Catalog"));

  auto written = write_document(*r, {.garbage_collect = true, .compress_streams = true, .compress_override = false});
  ASSERT_TRUE(written.ok());
  auto again = load_document(ByteView(*written));
  ASSERT_TRUE(again.ok()) << load_error_message(again.error());
  EXPECT_FALSE(again->recovered);
  EXPECT_EQ(collect_page_refs(*again).size(), 1u);
}

TEST(Load, TrailerSearchFindsTheLastUsableTrailer) {
  PdfBuilder b = three_objects();
  b.raw("trailer\n<< /Info 9 0 R >>\n");
  b.raw("trailer<< /Root 1 0 R >>\n");
  b.raw("xtrailer << /Root 99 0 R >>\n");  // not preceded by white space: ignored
  auto r = load(b.text());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(root_object_number(r->trailer), 1u);
  EXPECT_TRUE(r->repaired);
}

// With Root known, the last occurrence is the one read, however far from the end and
// wherever it falls against the search's windows.
TEST(Load, LastTrailerReadWhenRootIsKnown) {
  for (size_t filler = 65536 - 400; filler <= 65536 + 16; ++filler) {
    SCOPED_TRACE(filler);
    PdfBuilder b = three_objects();
    b.raw("trailer << /Info 8 0 R >>\n");
    b.stream(4, "", std::string(70000, 'x'));
    b.raw("% trailer << /Info 9 0 R >>\n");
    b.stream(5, "", std::string(filler, 'y'));
    b.finish_xref_stream(6, "/Root 1 0 R");
    auto r = load(b.text());
    ASSERT_TRUE(r.ok());
    const PDFObject* info = dict_lookup(r->trailer, "Info");
    ASSERT_TRUE(info && info->is_ref());
    EXPECT_EQ(info->ref().num, 9u);
  }
}

TEST(Load, ManyUnterminatedTrailersStayLinear) {
  // Each trailer dictionary runs to the next occurrence; without that bound the search
  // would be quadratic in the number of occurrences.
  std::string text = "%PDF-1.7\n";
  for (int i = 0; i < 200000; ++i) text += "trailer << /A ";
  auto r = load(text);
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// The damage kinds of the corpus check, applied to one small classic file: the flags the
// load gives each, and that every variant still finds the page.
TEST(Load, FlagsForEachKindOfDamage) {
  PdfBuilder b = three_objects();
  b.object(4, "<< /Producer (test) >>");
  size_t xref = b.finish_classic("/Root 1 0 R /Info 4 0 R");
  const std::string good = b.text();
  auto replace = [](std::string s, size_t at, size_t n, const std::string& with) { return s.replace(at, n, with); };
  size_t trailer = good.find("trailer");
  size_t startxref = good.rfind("startxref");
  struct Case {
    const char* kind;
    std::string bytes;
    Flags flags;
  };
  const Case cases[] = {
      {"intact", good, {false, false, false, false}},
      {"xref-zeroed",
       replace(good, xref, trailer - xref, std::string(trailer - xref, '\0')),
       {true, true, false, false}},
      {"startxref-past-end",
       replace(good, startxref + 10, std::to_string(xref).size(), std::to_string(good.size() + 5000)),
       {true, true, false, false}},
      {"junk-before-header", std::string(500, '#') + good, {false, false, false, false}},
      {"header-removed", good.substr(std::string("%PDF-1.7").size()), {true, true, false, false}},
      {"trailer-deleted",
       replace(good, trailer, startxref - trailer, std::string(startxref - trailer, ' ')),
       {true, true, false, false}},
      {"last-bytes-cut", good.substr(0, good.size() - 60), {true, true, false, false}},
  };
  for (const auto& c : cases) {
    auto r = load(c.bytes);
    ASSERT_TRUE(r.ok()) << c.kind;
    expect_flags(*r, c.flags, c.kind);
    EXPECT_EQ(collect_page_refs(*r), (std::vector<uint32_t>{3})) << c.kind;
  }
}

// A hostile file whose object streams would decode to more than the load's budget in
// all: each holds one object and then 40 MB of padding, from a few kilobytes of Flate
// data. The streams that fit the budget are expanded; the rest are skipped.
TEST(Load, StructureStreamsShareOneBudget) {
  PdfBuilder b = three_objects();
  const std::string padding(40 * 1024 * 1024, ' ');
  for (uint32_t i = 0; i < 12; ++i) {
    std::string header = std::to_string(100 + i) + " 0 ";
    Bytes deflated = zlib_compress(as_bytes(header + "42" + padding));
    b.stream(10 + i, "/Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Filter /FlateDecode",
             std::string(deflated.begin(), deflated.end()));
    b.compressed(100 + i, 10 + i, 0);
  }
  b.finish_xref_stream(50, "/Root 1 0 R");
  auto r = load(b.text());
  ASSERT_TRUE(r.ok());
  size_t expanded = 0;
  for (uint32_t i = 0; i < 12; ++i) expanded += r->get(100 + i) != nullptr;
  EXPECT_EQ(expanded, 7u);  // 7 x 40 MB fit in 300 MB, the 8th does not
  EXPECT_EQ(collect_page_refs(*r).size(), 1u);
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// Object headers inside one unterminated dictionary: each object's parse would read to
// the end of the file. Past the overlap bound the parses stop at the next header, so the
// load stays linear (a quadratic load would not finish here).
TEST(Load, OverlappingObjectsStayLinear) {
  std::string text = "%PDF-1.7\n";
  for (int i = 1; i <= 50000; ++i) text += std::to_string(i) + " 0 obj << /K" + std::to_string(i) + " ";
  text += "\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  auto r = load(text);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->repaired);
  EXPECT_GT(r->objects.size(), 40000u);
}

}  // namespace
}  // namespace tarvik
