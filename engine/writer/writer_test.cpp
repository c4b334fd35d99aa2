/*
 * Checks the PDF writer by building small documents in memory, writing them and reading the result
 * as text. The helpers at the top make objects, run the write, and cut one object's body, the
 * trailer or the cross-reference lines out of the output, so most expectations are exact strings.
 * Later tests work on shared fixtures: a document with source spans, a one-page text document
 * whose object numbers the tests count on, and a set of ready-made encryption handlers. Encrypted
 * output is also handed to qpdf and pdftotext where they are installed, and those tests skip
 * themselves or their last part otherwise.
 */
#include "writer/writer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "crypto/security.h"
#include "filters/encode.h"
#include "platform/platform.h"

namespace tarvik {
namespace {

// The entries go in through dict_set in the order listed, and the expected strings in the tests
// depend on that order, because the writer puts dictionary entries out as they stand.
PDFObject dict(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) dict_set(d, k, v);
  return PDFObject::dictionary(std::move(d));
}
PDFObject name(const char* n) { return PDFObject::name(n); }
PDFObject ref(uint32_t n) { return PDFObject::reference(n); }
PDFObject integer(int64_t v) { return PDFObject::integer(v); }
// The data is copied into bytes the stream owns, so a stream made here has no source span. Tests
// that need bytes shared with a source buffer build their StreamData from a SourceSpan instead.
PDFObject stream(Dict d, std::string data) {
  return PDFObject::stream(std::move(d), StreamData(Bytes(data.begin(), data.end())));
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A failed write is recorded as a test failure and gives an empty string, so the caller carries on
// and its own comparisons fail too. Tests that expect a write to fail call write_document
// directly.
std::string write(const PDFDocument& doc, const WriteOptions& options = {},
                  const WriteEncryption& enc = WriteEncryption::none()) {
  auto r = write_document(doc, options, enc);
  EXPECT_TRUE(r.ok());
  return r.ok() ? text(*r) : std::string();
}

// The body of object n in a written file ("n 0 obj\n" BODY "\nendobj").
std::string body_of(const std::string& pdf, uint32_t n) {
  // The leading newline makes the number match whole: without it a search for object 1 would also
  // hit the end of "11 0 obj". It works for the first object as well, because the file header ends
  // in a newline.
  std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  size_t at = pdf.find(head);
  if (at == std::string::npos) return "<missing>";
  at += head.size();
  // The body ends at the first "\nendobj\n" after the header, so stream data holding that sequence
  // would be cut short. The text between is returned exactly, with no trimming.
  return pdf.substr(at, pdf.find("\nendobj\n", at) - at);
}

std::string trailer_of(const std::string& pdf) {
  // The 8 is the length of "trailer\n". The search runs from the end, so the same word inside an
  // object's data earlier in the file does no harm.
  size_t at = pdf.rfind("trailer\n") + 8;
  return pdf.substr(at, pdf.find("\nstartxref", at) - at);
}

// Checks that every in-use line of the cross-reference table points at its object's
// header and that startxref points at the table; returns the table's lines.
std::vector<std::string> checked_xref(const std::string& pdf) {
  // The "0 " after the newline keeps this from matching the tail of "startxref", which is followed
  // by an offset. It also means the helper expects a table whose first subsection starts at object
  // 0.
  size_t xref = pdf.rfind("xref\n0 ");
  size_t sx = pdf.rfind("startxref\n");
  EXPECT_EQ(std::stoull(pdf.substr(sx + 10)), xref);
  // Skipping 7 characters passes "xref\n0 " and lands on the entry count. In the empty document's
  // "xref\n0 1\n" that reads 1.
  size_t count = std::stoul(pdf.substr(xref + 7));
  size_t lines_at = pdf.find('\n', xref + 5) + 1;
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    // An entry is 20 bytes: ten digits of offset, a space, five digits of generation, a space, the
    // letter, a space and a newline. The letter therefore sits at index 17, which is what the next
    // check looks at. The fixed width is what lets a reader jump straight to entry i.
    std::string line = pdf.substr(lines_at + 20 * i, 20);
    lines.push_back(line);
    if (line.substr(17, 3) == "n \n") {
      size_t off = std::stoull(line.substr(0, 10));
      // The compared length is the digits of the number plus the 7 characters of " 0 obj\n". For
      // object 12 that is 9 characters at the offset the table gives.
      EXPECT_EQ(pdf.compare(off, std::to_string(i).size() + 7, std::to_string(i) + " 0 obj\n"), 0) << i;
    }
  }
  // The trailer has to follow directly after the counted entries, so a table split into several
  // subsections fails here. SpreadNumbersGiveRunsOfEntries checks such a table by hand for that
  // reason.
  EXPECT_EQ(pdf.compare(lines_at + 20 * count, 8, "trailer\n"), 0);
  return lines;
}

// Even with no objects the table holds the free entry 0, which makes Size 1. The startxref value
// 19 is the header's length: 9 bytes for the version line, then 10 for the percent sign, eight
// bytes above 127 and a newline.
TEST(Writer, EmptyDocument) {
  PDFDocument doc;
  std::string pdf = write(doc);
  EXPECT_EQ(pdf, std::string("%PDF-1.7\n%\xC2\xAA\xC2\xBB\xC3\x8C\xC3\x9D\n") +
                     "xref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 1>>\nstartxref\n19\n%%EOF\n");
}

// Old numbers stay, so 3 and 4 become free entries between the objects in use. Object 6 is Null
// and is not written, which leaves 5 as the highest number and Size at 6.
TEST(Writer, NumbersKeptWithGaps) {
  PDFDocument doc;
  insert_object(doc, 1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  insert_object(doc, 2, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array()}, {"Count", integer(0)}}));
  insert_object(doc, 5, integer(42));
  insert_object(doc, 6, PDFObject());  // Null objects are never written
  dict_set(doc.trailer, "Root", ref(1));
  // Prev names the offset of an older table. The output has a single table, so the entry must not
  // reach the new trailer, where it would send readers to byte 99.
  dict_set(doc.trailer, "Prev", integer(99));
  std::string pdf = write(doc);
  auto lines = checked_xref(pdf);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "0000000000 00000 f \n");
  EXPECT_EQ(lines[4], "0000000000 00000 f \n");
  EXPECT_EQ(body_of(pdf, 1), "<</Type /Catalog /Pages 2 0 R>>");
  EXPECT_EQ(body_of(pdf, 5), "42");
  EXPECT_EQ(trailer_of(pdf), "<</Size 6 /Root 1 0 R>>");
}

// Numbers far apart: the table lists runs of numbers in use instead of billions of free
// entries; up to four free entries per object (and 65,536 more) stay one subsection.
TEST(Writer, SpreadNumbersGiveRunsOfEntries) {
  PDFDocument doc;
  insert_object(doc, 1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  insert_object(doc, 2, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array()}, {"Count", integer(0)}}));
  insert_object(doc, 70000, integer(7));
  insert_object(doc, 70001, integer(8));
  insert_object(doc, 2147483647, PDFObject::string("far"));
  dict_set(doc.trailer, "Root", ref(1));
  std::string pdf = write(doc);
  // The newline before "xref" rules out "startxref", and the added 1 steps over it to the table
  // itself.
  size_t xref = pdf.rfind("\nxref\n") + 1;
  EXPECT_EQ(std::stoull(pdf.substr(pdf.rfind("startxref\n") + 10)), xref);
  std::string table = pdf.substr(xref, pdf.find("trailer\n") - xref);
  // Builds the entry expected for object n from the place where its header really is in the
  // output. The buffer holds the 20 bytes of an entry and the terminating zero.
  auto at = [&](uint32_t n) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.find("\n" + std::to_string(n) + " 0 obj\n") + 1);
    return std::string(line);
  };
  // Four runs are expected: entry 0 alone, 1 and 2, 70000 and 70001, and the far number alone.
  // Each run starts with its first number and its length.
  EXPECT_EQ(table, "xref\n0 1\n0000000000 65535 f \n1 2\n" + at(1) + at(2) + "70000 2\n" + at(70000) + at(70001) +
                       "2147483647 1\n" + at(2147483647));
  // Size is the highest number plus one, not the count of entries, so it stays large although the
  // table is short.
  EXPECT_EQ(trailer_of(pdf), "<</Size 2147483648 /Root 1 0 R>>");
  EXPECT_LT(pdf.size(), 1000u);
  // The same objects a little closer: one subsection, the unused numbers free.
  PDFDocument near;
  // Two objects allow 4 * 2 + 65,536 = 65,544 free entries. Numbers 0 and 2 to 65537 make 65,537
  // free ones, just within that, so the table stays in one piece with 65,539 lines.
  insert_object(near, 1, integer(1));
  insert_object(near, 65538, integer(2));
  auto lines = checked_xref(write(near));
  ASSERT_EQ(lines.size(), 65539u);
  EXPECT_EQ(lines[65537], "0000000000 00000 f \n");
  // Renumbering closes every gap.
  EXPECT_EQ(trailer_of(write(doc, {.renumber = true})), "<</Size 6 /Root 1 0 R>>");
}

// The last object number: Info and Encrypt take the lowest number not written, and a
// load adding objects takes numbers that hold nothing.
TEST(Writer, LastObjectNumber) {
  // No number follows UINT32_MAX, so taking the next one would wrap round to 0. The test checks
  // that the document's counter stops there and that both add_object and the writer turn to unused
  // low numbers.
  PDFDocument doc;
  insert_object(doc, 1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  insert_object(doc, 2, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array()}, {"Count", integer(0)}}));
  insert_object(doc, UINT32_MAX, PDFObject::string("last"));
  EXPECT_EQ(doc.next_object_number, UINT32_MAX);
  PDFObject added = add_object(doc, integer(5));
  // Numbers 1, 2 and the last are taken, so the new object gets 3 and the object stored under the
  // last number stays as it was. Info then gets 4 in the write below.
  EXPECT_EQ(added.ref().num, 3u);
  EXPECT_EQ(doc.get(UINT32_MAX)->string_bytes(), "last");
  dict_set(doc.trailer, "Root", ref(1));
  dict_set(doc.trailer, "Info", dict({{"Title", PDFObject::string("t")}}));
  std::string pdf = write(doc);
  EXPECT_EQ(body_of(pdf, 4), "<</Title (t)>>");
  EXPECT_EQ(body_of(pdf, UINT32_MAX), "(last)");
  // Size is 2^32 here, one more than a 32-bit number can hold, so the writer has to compute it in
  // a wider type.
  EXPECT_EQ(trailer_of(pdf), "<</Size 4294967296 /Root 1 0 R /Info 4 0 R>>");
}

// Array references to missing objects: a null object under renumber, `null` otherwise;
// dictionary values referring to missing objects are dropped either way.
TEST(Writer, MissingReferences) {
  // Renumbering takes old numbers in ascending order, and a missing number that an array names
  // gets a place among them: 1, 4, 7, 8, 10 become 1, 2, 3, 4, 5. Number 9 is named only by a
  // dictionary entry and gets none.
  PDFDocument doc;
  insert_object(doc, 1, dict({{"A", PDFObject::array({ref(4), ref(7)})}, {"B", ref(7)}, {"C", ref(9)}}));
  insert_object(doc, 4, integer(4));
  insert_object(doc, 8, PDFObject());
  insert_object(doc, 10, PDFObject::array({PDFObject::array({ref(8)}), ref(0)}));
  dict_set(doc.trailer, "Root", ref(1));

  std::string renumbered = write(doc, {.renumber = true});
  checked_xref(renumbered);
  // B survives because the array in A already gave old 7 a null object, so the entry has something
  // to point at. C names old 9, which has no object in the output, and is dropped.
  EXPECT_EQ(body_of(renumbered, 1), "<</A [2 0 R 3 0 R] /B 3 0 R>>");
  EXPECT_EQ(body_of(renumbered, 3), "null");
  EXPECT_EQ(body_of(renumbered, 4), "null");  // old 8, a Null object named by an array
  // The reference inside the nested array is found and renumbered too. Object number 0 cannot be a
  // target, so it becomes a plain null rather than a new null object.
  EXPECT_EQ(body_of(renumbered, 5), "[[4 0 R] null]");
  EXPECT_EQ(trailer_of(renumbered), "<</Size 6 /Root 1 0 R>>");

  EXPECT_EQ(body_of(write(doc), 1), "<</A [4 0 R null]>>");
  // Collection numbers by reach: old 1 is first, and old 4, reached from its array, becomes 2.
  // Nothing is created for old 7, so the array item is a plain null as in a default write.
  EXPECT_EQ(body_of(write(doc, {.garbage_collect = true}), 1), "<</A [2 0 R null]>>");
  EXPECT_EQ(body_of(write(doc, {.parity_serialisation = true}), 1), "<</A [4 0 R null] /B null /C null>>");
}

// Root's tree is numbered before Info: old 3, 5 and 12 become 1, 2 and 3, and then old 7 becomes
// 4. A dictionary entry naming the structure stream disappears, while the array item for absent
// object 20 turns into null so that the other items keep their positions.
TEST(Writer, GarbageCollection) {
  PDFDocument doc;
  insert_object(doc, 3, dict({{"Type", name("Catalog")}, {"Pages", ref(5)}, {"X", ref(9)}}));
  insert_object(doc, 5, dict({{"Parent", ref(3)}, {"Kids", PDFObject::array({ref(12), ref(20)})}}));
  insert_object(doc, 12, integer(1));
  insert_object(doc, 7, dict({{"Producer", PDFObject::string("p")}}));
  insert_object(doc, 8, integer(8));                                            // unreachable
  insert_object(doc, 9, stream({{"Type", name("XRef")}, {"Q", ref(11)}}, ""));  // a structure stream
  // Being listed here is what keeps object 9 out of the output. The walk does not go through it
  // either, so object 11 is not written although the stream's dictionary names it.
  doc.xref_stream_numbers.insert(9);
  insert_object(doc, 11, integer(11));  // reachable only from the structure stream
  dict_set(doc.trailer, "Root", ref(3));
  dict_set(doc.trailer, "Info", ref(7));
  std::string pdf = write(doc, {.garbage_collect = true});
  checked_xref(pdf);
  EXPECT_EQ(body_of(pdf, 1), "<</Type /Catalog /Pages 2 0 R>>");
  EXPECT_EQ(body_of(pdf, 2), "<</Parent 1 0 R /Kids [3 0 R null]>>");
  EXPECT_EQ(body_of(pdf, 3), "1");
  EXPECT_EQ(body_of(pdf, 4), "<</Producer (p)>>");
  EXPECT_EQ(body_of(pdf, 5), "<missing>");
  EXPECT_EQ(trailer_of(pdf), "<</Size 5 /Root 1 0 R /Info 4 0 R>>");
}

// Numbers of cross-reference and object streams are left out of every write. An object
// stored under one after the load (here 6, beside the object stream 5) would lose its
// references to null or to nothing: wherever one is written from, the write fails
// instead. The load's own object stream, referenced, and an added object that nothing
// names still write as before.
TEST(Writer, ReferenceToAnObjectUnderAStructureNumberFailsTheWrite) {
  // Builds a document with the given value in one place: the trailer's Info, the trailer's Root,
  // or an entry of the catalog under the given key. A null at_six leaves number 6 empty.
  auto document = [](const char* key, PDFObject value, PDFObject at_six) {
    PDFDocument doc;
    insert_object(doc, 1, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
    insert_object(doc, 2, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array()}, {"Count", integer(0)}}));
    insert_object(doc, 5, stream({{"Type", name("ObjStm")}, {"N", integer(0)}, {"First", integer(0)}}, ""));
    // Both numbers count as structure numbers, though 6 holds nothing at this point. That sets up
    // the situation under test: an object put under such a number later on.
    doc.xref_stream_numbers = {5, 6};
    if (!at_six.is_null()) insert_object(doc, 6, std::move(at_six));
    dict_set(doc.trailer, "Root", ref(1));
    // The key is a C string, so it is wrapped in a string_view to compare characters. A bare ==
    // would compare pointers.
    if (std::string_view(key) == "Info")
      dict_set(doc.trailer, "Info", value);
    else if (std::string_view(key) == "Root")
      dict_set(doc.trailer, "Root", value);
    else
      set_object_entry(doc, 1, key, value);
    return doc;
  };
  const PDFObject annot = dict({{"Type", name("Annot")}, {"Subtype", name("Text")}});
  struct Case {
    const char* what;
    PDFDocument doc;
    bool fails;
  };
  Case cases[] = {
      {"an array item", document("Annots", PDFObject::array({ref(6)}), annot), true},
      {"a dictionary entry", document("Outlines", ref(6), annot), true},
      {"the trailer's Info", document("Info", ref(6), dict({{"Title", PDFObject::string("t")}})), true},
      {"the trailer's Root", document("Root", ref(6), dict({{"Type", name("Catalog")}})), true},
      {"the file's own object stream", document("Extends", PDFObject::array({ref(5)}), PDFObject()), false},
      {"an added object nothing names", document("Lang", PDFObject::string("en"), annot), false},
  };
  // One set for each way of choosing, numbering or copying objects, plus the parity serialisation.
  // The refusal must not depend on which of these paths meets the reference.
  const WriteOptions option_sets[] = {
      {}, {.garbage_collect = true}, {.renumber = true}, {.preserve_unchanged = true}, {.parity_serialisation = true}};
  for (const Case& c : cases) {
    for (const WriteOptions& options : option_sets) {
      // Called directly because write would count the expected failures as test failures. The
      // outcome has to be the same under all five option sets.
      auto r = write_document(c.doc, options);
      EXPECT_EQ(!r.ok(), c.fails) << c.what;
      if (r.ok()) continue;
      EXPECT_EQ(r.error().code, FailureCode::Internal) << c.what;
      EXPECT_EQ(r.error().message,
                "The written PDF would lose object 6, added under the number of a cross-reference or object stream.")
          << c.what;
    }
  }
}

// Each value is written as object 1 of its own document with no Root. Default options write
// objects whether or not anything refers to them, so the body can be read straight back.
TEST(Writer, ValueSerialisation) {
  struct Case {
    PDFObject value;
    const char* text;
  };
  std::string literal = std::string("\x28\x41\x0A\x09\xFF", 5);
  // The null entry is put in the list directly. The table expects it to vanish from the
  // dictionary, whereas a null in an array has to stay because it holds a position.
  Dict with_null;
  with_null.push_back({"A", PDFObject()});
  with_null.push_back({"B", PDFObject::boolean(true)});
  // In literal strings newline and carriage return get short escapes, while a tab and bytes from
  // 128 up become three octal digits, so the output stays plain ASCII. Reals have at most six
  // decimals without trailing zeros. Values beyond the 64-bit integer range end at its limits, NaN
  // becomes 0, and a value that rounds to zero loses its minus sign.
  const Case cases[] = {
      {name("A B#"), "/A#20B#23"},
      {name("\xC3\xA9"), "/#C3#A9"},
      {name("a(b)/[]{}<>%"), "/a#28b#29#2F#5B#5D#7B#7D#3C#3E#25"},
      {name(""), "/"},
      {PDFObject::string(literal), "(\\(A\\n\\011\\377)"},
      {PDFObject::string("\r\\)\x80"), "(\\r\\\\\\)\\200)"},
      {PDFObject::string("\x01\xAB", true), "<01ab>"},
      {PDFObject::string(""), "()"},
      {PDFObject::real(0.5), "0.5"},
      {PDFObject::real(2.0000000001), "2"},
      {PDFObject::real(0.0000001), "0"},
      {PDFObject::real(-0.0000001), "0"},
      {PDFObject::real(1e300), "9223372036854775807"},
      {PDFObject::real(-1e300), "-9223372036854775808"},
      {PDFObject::real(std::nan("")), "0"},
      {PDFObject::real(1.23456789), "1.234568"},
      {PDFObject::real(-2.5), "-2.5"},
      {PDFObject::real(0.1 + 0.2), "0.3"},
      {PDFObject::real(-0.0000015), "-0.000002"},
      {PDFObject::real(612.0), "612"},
      {integer(-5), "-5"},
      {PDFObject::boolean(false), "false"},
      {PDFObject::array({integer(1), PDFObject(), PDFObject::array()}), "[1 null []]"},
      {PDFObject::dictionary(with_null), "<</B true>>"},
      {PDFObject::dictionary(), "<<>>"},
  };
  for (const Case& c : cases) {
    PDFDocument doc;
    insert_object(doc, 1, c.value);
    EXPECT_EQ(body_of(write(doc), 1), c.text);
  }
  PDFDocument doc;
  // The same name gives upper-case escapes in a default write. Parity output differs only in the
  // case of the hex digits, which a reader treats alike but a byte comparison does not.
  insert_object(doc, 1, name("\xC3\xA9 "));
  EXPECT_EQ(body_of(write(doc, {.parity_serialisation = true}), 1), "/#c3#a9#20");
}

// Reals against printf's correctly rounded six decimals, over many magnitudes and the
// values just beside rounding boundaries.
TEST(Writer, RealsMatchPrintf) {
  // A second, independent statement of the number format, built on the C library. It has to be
  // changed together with the writer's rule for reals.
  auto expected = [](double v) {
    double r = std::round(v);
    // Values within 1e-9 of a whole number print as that integer, so 2.0000000001 gives "2". The
    // 9e18 bound keeps the cast inside int64_t, as converting a larger double would be undefined.
    if (std::fabs(v - r) <= 1e-9 && std::fabs(r) < 9e18) return std::to_string(int64_t(r));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    // "%.6f" puts in a decimal point, and that point stops the loop that strips zeros: 100.000000
    // shrinks to "100." and then to "100", not to "1".
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative such as -0.0000001 prints as "-0.000000" and shrinks to "-0", which the
    // writer is expected to put out as "0".
    return s == "-0" ? std::string("0") : s;
  };
  std::vector<double> values;
  // A fixed seed and unsigned arithmetic, which wraps modulo 2^64 by definition, give the same
  // values on each run, so a failure can be repeated.
  uint64_t seed = 12345;
  auto next = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL; };
  for (int i = 0; i < 20000; ++i) {
    // Shifting out 11 bits leaves 53, the precision of a double, so the quotient is exact and lies
    // in [0, 1). The power of ten below runs from -8 to 7 and covers both values that round to
    // zero and numbers with many digits before the point.
    double mantissa = double(next() >> 11) / double(1ULL << 53);
    double v = mantissa * std::pow(10.0, int(next() % 16) - 8);
    values.push_back(next() & 1 ? -v : v);
  }
  // Several of these sit at half a unit of the sixth decimal: 0.0000015 lies between 0.000001 and
  // 0.000002. The doubles on either side must round their own way, which a method that scales and
  // adds a half can get wrong. Rounding 9999999.9999995 up carries through all its digits.
  for (double base : {0.0000005, 0.0000015, 1.0000005, 2.5e-7, 123.4567895, 9999999.9999995, 0.1234565}) {
    values.push_back(base);
    values.push_back(std::nextafter(base, 0.0));
    values.push_back(std::nextafter(base, 1e300));
    values.push_back(-base);
  }
  PDFDocument doc;
  Array items;
  for (double v : values) items.push_back(PDFObject::real(v));
  insert_object(doc, 1, PDFObject::array(items));
  std::string body = body_of(write(doc), 1);
  std::string want = "[";
  for (size_t i = 0; i < values.size(); ++i) want += (i ? " " : "") + expected(values[i]);
  want += "]";
  // The size is checked first, and the contents through EXPECT_TRUE, so a mismatch among some
  // 20,000 numbers does not print both long strings.
  ASSERT_EQ(body.size(), want.size());
  EXPECT_TRUE(body == want);
}

// Takes the stream data out of object n and undoes the zlib compression. It works only for a
// stream that was compressed and not encrypted. The end is searched from the back because
// compressed bytes may happen to contain the closing keyword.
Bytes inflated(const std::string& pdf, uint32_t n) {
  std::string body = body_of(pdf, n);
  size_t at = body.find("\nstream\n") + 8;
  std::string data = body.substr(at, body.rfind("\nendstream") - at);
  auto r = platform::inflate(as_bytes(data), platform::InflateFormat::Zlib, 1 << 20);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : Bytes();
}

// Seven streams each stand for one rule of compression, and the cases then vary the options.
// Objects 1, 3, 5 and 6 must stay as they are even with compression on, because of their length,
// their lack of gain, their existing filter or their role as an object stream.
TEST(Writer, StreamCompression) {
  std::string runs(100, 'a');
  std::string noise;
  // 251 is prime and divides neither 7919 nor 31, so the 100 bytes are all different. With no
  // repeats to use, deflate's output is no shorter than the input, and the writer has to keep the
  // original.
  for (int i = 0; i < 100; ++i) noise.push_back(char((i * 7919 + 13) * 31 % 251));
  PDFDocument doc;
  insert_object(doc, 1, stream({}, std::string(32, 'a')));                    // too short
  insert_object(doc, 2, stream({{"DecodeParms", dict({})}}, runs));           // compressed
  insert_object(doc, 3, stream({}, noise));                                   // does not shrink
  insert_object(doc, 4, stream({{"Subtype", name("Image")}}, runs));          // image
  insert_object(doc, 5, stream({{"Filter", name("ASCIIHexDecode")}}, runs));  // filtered already
  insert_object(doc, 6, stream({{"Type", name("ObjStm")}}, runs));
  insert_object(doc, 7, stream({{"Length", ref(99)}, {"Filter", ref(98)}}, runs));  // Filter resolves to Null

  struct Case {
    WriteOptions options;
    std::optional<bool> override_images;
    bool image_compressed;
  };
  // The last column follows the image rule. Without an override images go along with
  // compress_streams, except that preserve_unchanged holds them back. An override wins both ways:
  // true compresses the image in the last case although compress_streams is off.
  const Case cases[] = {
      {{.compress_streams = true}, std::nullopt, true},
      {{.compress_streams = true, .preserve_unchanged = true}, std::nullopt, false},
      {{.compress_streams = true, .preserve_unchanged = true}, true, true},
      {{.compress_streams = true}, false, false},
      {{}, true, true},
  };
  for (const Case& c : cases) {
    WriteOptions options = c.options;
    options.compress_override = c.override_images;
    std::string pdf = write(doc, options);
    bool on = c.options.compress_streams;
    EXPECT_EQ(body_of(pdf, 1), "<</Length 32>>\nstream\n" + std::string(32, 'a') + "\nendstream");
    if (on) {
      // Object 2's DecodeParms belonged to no filter and must go when Flate is added, otherwise a
      // reader would apply them to the new filter. With compression off they stay, as the other
      // branch checks.
      EXPECT_EQ(body_of(pdf, 2).substr(0, 28), "<</Filter /FlateDecode /Leng");
      EXPECT_EQ(text(inflated(pdf, 2)), runs);
      EXPECT_EQ(body_of(pdf, 3).substr(0, 14), "<</Length 100>");
      // A Filter that resolves to null counts as no filter, so the stream is compressed. Length
      // keeps its first place in the dictionary and its dangling reference is replaced by the real
      // number.
      EXPECT_EQ(body_of(pdf, 7).substr(0, 9), "<</Length");
      EXPECT_NE(body_of(pdf, 7).find("/Filter /FlateDecode>>"), std::string::npos);
    } else {
      EXPECT_EQ(body_of(pdf, 2).substr(0, 28), "<</DecodeParms <<>> /Length ");
    }
    EXPECT_EQ(body_of(pdf, 4).find("FlateDecode") != std::string::npos, c.image_compressed);
    EXPECT_EQ(body_of(pdf, 5).find("FlateDecode"), std::string::npos);
    EXPECT_EQ(body_of(pdf, 6).find("FlateDecode"), std::string::npos);
  }
  // The page's compressor when asked for.
  std::string pdf = write(doc, {.compress_streams = true, .parity_deflate = true});
  // The expected bytes come from the engine's own compressor at level 6, so the writer has to use
  // that same level. Inflating alone would not show this, since different compressors give
  // different bytes for the same data.
  Bytes expected = deflate_zlib(as_bytes(runs), 6);
  EXPECT_NE(body_of(pdf, 2).find(text(expected)), std::string::npos);
}

// A document read "from a file": objects with spans into a source buffer.
PDFDocument parsed_document() {
  // The texts differ on purpose from what the writer would produce: two spaces before Odd's value,
  // and no newline before the stream keyword. Either one in the output shows that source bytes
  // were copied. The bars only separate the objects, so no object may contain one.
  std::string src = "<</Type /Catalog /Pages 2 0 R>>|<</Type /Pages /Kids [] /Count 0 /Odd  1>>|[3 0 R]|" +
                    std::string("<</Length 40>>stream\n") + std::string(40, 'z') + "\nendstream";
  auto buf = std::make_shared<const Bytes>(Bytes(src.begin(), src.end()));
  PDFDocument doc;
  doc.source = buf;
  // The three bars end the spans of objects 1 to 3. Spans include their start and exclude their
  // end, so the next one begins one past the bar.
  size_t a = src.find('|'), b = src.find('|', a + 1), c = src.find('|', b + 1);
  insert_parsed_object(doc, 1, 0, dict({{"Type", name("Catalog")}, {"Pages", ref(2)}}), SourceSpan{buf, 0, a});
  insert_parsed_object(
      doc, 2, 0,
      dict({{"Type", name("Pages")}, {"Kids", PDFObject::array()}, {"Count", integer(0)}, {"Odd", integer(1)}}),
      SourceSpan{buf, a + 1, b});
  insert_parsed_object(doc, 3, 0, PDFObject::array({ref(3)}), SourceSpan{buf, b + 1, c});
  // The data span covers just the 40 bytes after the keyword, inside the wider span of the whole
  // object. StreamData built from it points into the same buffer.
  size_t data = src.find("stream\n") + 7;
  insert_parsed_object(doc, 4, 0,
                       PDFObject::stream({{"Length", integer(40)}}, StreamData(SourceSpan{buf, data, data + 40})),
                       SourceSpan{buf, c + 1, src.size() + 100});  // span end clamped
  dict_set(doc.trailer, "Root", ref(1));
  return doc;
}

TEST(Writer, PreserveUnchangedCopiesSourceBytes) {
  PDFDocument doc = parsed_document();
  std::string pdf = write(doc, {.preserve_unchanged = true});
  EXPECT_EQ(body_of(pdf, 2), "<</Type /Pages /Kids [] /Count 0 /Odd  1>>");  // copied: two spaces
  EXPECT_EQ(body_of(pdf, 4), "<</Length 40>>stream\n" + std::string(40, 'z') + "\nendstream");
  checked_xref(pdf);

  // Not copied: without preserve_unchanged, when a stream needs compression, after a
  // change, when a reference changes its number, when encrypting.
  EXPECT_EQ(body_of(write(doc), 2), "<</Type /Pages /Kids [] /Count 0 /Odd 1>>");
  EXPECT_NE(body_of(write(doc, {.compress_streams = true, .preserve_unchanged = true}), 4).find("FlateDecode"),
            std::string::npos);
  // Compression rules out copying only for the stream it changes. Object 2 is no stream, so its
  // source bytes are still copied in the same write.
  EXPECT_EQ(body_of(write(doc, {.compress_streams = true, .preserve_unchanged = true}), 2),
            "<</Type /Pages /Kids [] /Count 0 /Odd  1>>");
  PDFDocument changed = parsed_document();
  // Nothing is altered through the returned object. Asking for mutable access is enough to end the
  // copying, since the writer cannot tell what a caller did with it.
  get_object_mut(changed, 2);
  EXPECT_EQ(body_of(write(changed, {.preserve_unchanged = true}), 2), "<</Type /Pages /Kids [] /Count 0 /Odd 1>>");
  PDFDocument gapped = parsed_document();
  delete_object(gapped, 1);
  insert_parsed_object(gapped, 1, 0, PDFObject::integer(0), std::nullopt);
  // With number 1 gone from the table, old 2, 3 and 4 move down to 1, 2 and 3. Copying old 3's
  // bytes would keep "[3 0 R]", which would now name a different object, so it has to be
  // serialised afresh.
  gapped.objects.erase(1);
  std::string renumbered = write(gapped, {.preserve_unchanged = true, .renumber = true});
  EXPECT_EQ(body_of(renumbered, 2), "[2 0 R]");  // old 3 refers to itself under a new number
  PDFDocument gen = parsed_document();
  gen.objects.at(3).object = PDFObject::array({PDFObject::reference(3, 1)});
  EXPECT_EQ(body_of(write(gen, {.preserve_unchanged = true}), 3), "[3 0 R]");

  auto setup = setup_aes256_encryption("u", "o", -4);
  ASSERT_TRUE(setup.ok());
  // Under encryption strings and streams are changed object by object, so source bytes cannot pass
  // through. The single space before Odd's value shows that object 2 was written anew.
  std::string enc = write(doc, {.preserve_unchanged = true}, WriteEncryption::new_handler(*setup));
  EXPECT_EQ(body_of(enc, 2), "<</Type /Pages /Kids [] /Count 0 /Odd 1>>");
}

// The new numbers of Info and Encrypt may equal old numbers of other objects: references
// to those (here the catalog, old 3, renumbered 2) keep their own targets.
TEST(Writer, NewObjectsDoNotCaptureOldNumbers) {
  // Renumbering turns old 1 and 3 into 1 and 2, so Info becomes 3, which is also the catalog's old
  // number. If that were looked up as an old number, or Root mapped after Info was added, Root
  // would point at the wrong object. Collection instead reaches the catalog first and makes it 1.
  PDFDocument doc;
  insert_object(doc, 1, dict({{"Type", name("Pages")}, {"Kids", PDFObject::array()}, {"Count", integer(0)}}));
  insert_object(doc, 3, dict({{"Type", name("Catalog")}, {"Pages", ref(1)}}));
  dict_set(doc.trailer, "Root", ref(3));
  dict_set(doc.trailer, "Info", dict({{"Title", PDFObject::string("T")}}));
  auto setup = setup_aes256_encryption("u", "o", -4);
  ASSERT_TRUE(setup.ok());
  std::string renumbered = write(doc, {.renumber = true}, WriteEncryption::new_handler(*setup));
  checked_xref(renumbered);
  // Only the first 44 characters are compared, up to the Encrypt number. The ID after them comes
  // from the handler's random data and differs from run to run.
  EXPECT_EQ(trailer_of(renumbered).substr(0, 44), "<</Size 5 /Root 2 0 R /Info 3 0 R /Encrypt 4");
  std::string collected = write(doc, {.garbage_collect = true}, WriteEncryption::new_handler(*setup));
  checked_xref(collected);
  EXPECT_EQ(trailer_of(collected).substr(0, 44), "<</Size 5 /Root 1 0 R /Info 3 0 R /Encrypt 4");
}

TEST(Writer, InfoAndTrailer) {
  PDFDocument doc;
  insert_object(doc, 1, dict({{"Type", name("Catalog")}}));
  insert_object(doc, 4, integer(4));
  dict_set(doc.trailer, "Root", ref(1));
  // An Info dictionary held directly in the trailer becomes an object of its own. It gets 5, one
  // past the highest number written, and the gaps 2 and 3 stay free.
  dict_set(doc.trailer, "Info", dict({{"Title", PDFObject::string("T")}, {"Ref", ref(4)}}));
  dict_set(doc.trailer, "ID", PDFObject::array({PDFObject::string("a", true), PDFObject::string("b", true)}));
  std::string pdf = write(doc);
  checked_xref(pdf);
  EXPECT_EQ(body_of(pdf, 5), "<</Title (T) /Ref 4 0 R>>");
  EXPECT_EQ(trailer_of(pdf), "<</Size 6 /Root 1 0 R /Info 5 0 R /ID [<61> <62>]>>");

  // An Info reference to an object that is not written, and an ID that is not an array,
  // are dropped; so is a Root that refers to nothing written.
  PDFDocument other;
  // The dropped entries leave only Size, which is 3 because object 2 is still written. Keeping an
  // entry that points nowhere would give readers a broken reference.
  insert_object(other, 2, integer(2));
  dict_set(other.trailer, "Root", ref(9));
  dict_set(other.trailer, "Info", ref(8));
  dict_set(other.trailer, "ID", ref(2));
  EXPECT_EQ(trailer_of(write(other)), "<</Size 3>>");
}

// A one-page document showing `words`, with a signature dictionary and Info.
PDFDocument text_document(const std::string& words) {
  // new_document supplies objects 1, the page tree root, and 2, the catalog. The calls below add
  // font 3, contents 4, page 5 and signature 6 in that order. Several tests use these numbers
  // directly, so a new object has to go after the existing ones.
  PDFDocument doc = new_document();
  PDFObject font =
      add_object(doc, dict({{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}}));
  // The words go into a PDF literal string unescaped, so callers must not pass unbalanced
  // parentheses or backslashes.
  std::string content = "BT /F1 14 Tf 30 100 Td (" + words + ") Tj ET\n";
  content += std::string(200, ' ');  // room to compress
  PDFObject contents = add_object(doc, stream({}, content));
  PDFObject page = add_object(doc, dict({{"Type", name("Page")},
                                         {"Parent", ref(1)},
                                         {"MediaBox", number_array_object({0, 0, 300, 200})},
                                         {"Resources", dict({{"Font", dict({{"F1", font}})}})},
                                         {"Contents", contents}}));
  set_object_entry(doc, 1, "Kids", PDFObject::array({page}));
  set_object_entry(doc, 1, "Count", integer(1));
  // The signature has both a string that must stay readable, Contents, and one that must be
  // encrypted, Reason. One write therefore shows the exception and the rule.
  PDFObject sig = add_object(doc, dict({{"Type", name("Sig")},
                                        {"ByteRange", number_array_object({0, 10, 20, 30})},
                                        {"Contents", PDFObject::string("SIGNATURE-BYTES", true)},
                                        {"Reason", PDFObject::string("REASON-TEXT")}}));
  // Hanging the signature on the catalog makes it reachable, otherwise a write with
  // garbage_collect would leave it out.
  set_object_entry(doc, 2, "Sig", sig);
  dict_set(doc.trailer, "Info", dict({{"Title", PDFObject::string("TITLE-TEXT")}}));
  return doc;
}

// Runs a command, returning its exit status and standard output.
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool have(const char* tool) { return run(std::string("command -v ") + tool).first == 0; }

// The process id in the name keeps runs going on at the same time apart. The stream is a
// temporary, destroyed at the end of its statement, so the file is flushed and closed before a
// tool reads it. Callers remove the file.
std::string save(const std::string& pdf, const std::string& label) {
  std::string path = ::testing::TempDir() + "tarvik-writer-" + std::to_string(getpid()) + "-" + label + ".pdf";
  std::ofstream(path, std::ios::binary) << pdf;
  return path;
}

// Checks the written handler from both sides: the bytes must not show the texts, and other PDF
// programs must be able to open the file and read them back.
TEST(Writer, NewEncryptionOpensInQpdfAndPoppler) {
  if (!have("qpdf") || !have("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  PDFDocument doc = text_document("Secret words");
  auto setup = setup_aes256_encryption("user pw", "owner pw", -3904);
  ASSERT_TRUE(setup.ok());
  WriteEncryption enc = WriteEncryption::new_handler(*setup);
  std::string pdf = write(doc, {.garbage_collect = true, .compress_streams = true, .compress_override = false}, enc);

  // Objects 1 to 6 in the order reached, Info 7, Encrypt 8.
  EXPECT_EQ(body_of(pdf, 8).substr(0, 107),
            "<</Filter /Standard /V 5 /R 6 /Length 256 /CF <</StdCF <</AuthEvent /DocOpen /CFM /AESV3 /Length 32>>>> "
            "/St");
  EXPECT_EQ(pdf.find("Secret words"), std::string::npos);
  EXPECT_EQ(pdf.find("REASON-TEXT"), std::string::npos);
  EXPECT_EQ(pdf.find("TITLE-TEXT"), std::string::npos);
  // The signature's contents stay as they were.
  EXPECT_NE(pdf.find("/Contents <5349474e41545552452d4259544553>"), std::string::npos);
  // No ID in the document: the first 16 bytes of O, twice.
  std::string id = "<";
  // Rebuilds the expected ID from the first 16 bytes of the handler's O value as lower-case hex,
  // the form the writer uses for hex strings.
  for (int i = 0; i < 16; ++i) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", setup->o[i]);
    id += h;
  }
  id += ">";
  EXPECT_NE(trailer_of(pdf).find("/Encrypt 8 0 R /ID [" + id + " " + id + "]"), std::string::npos);

  std::string path = save(pdf, "new");
  auto check = run("qpdf --check --password='user pw' " + path);
  EXPECT_EQ(check.first, 0) << check.second;
  EXPECT_EQ(check.second.find("WARNING"), std::string::npos) << check.second;
  auto shown = run("qpdf --show-encryption --password='owner pw' " + path);
  EXPECT_NE(shown.second.find("R = 6"), std::string::npos) << shown.second;
  EXPECT_NE(shown.second.find("P = -3904"), std::string::npos) << shown.second;
  EXPECT_NE(shown.second.find("print high resolution: not allowed"), std::string::npos) << shown.second;
  auto words = run("pdftotext -upw 'user pw' " + path + " -");
  EXPECT_NE(words.second.find("Secret words"), std::string::npos) << words.second;
  auto sig = run("qpdf --password='user pw' --show-object=6 " + path);
  EXPECT_NE(sig.second.find("REASON-TEXT"), std::string::npos) << sig.second;
  // qpdf shows the signature's Contents in plain form, so it too takes this string as stored in
  // the clear. Had the writer encrypted it, the bytes shown would be different.
  EXPECT_NE(sig.second.find("/Contents (SIGNATURE-BYTES)"), std::string::npos) << sig.second;
  auto info = run("qpdf --password='user pw' --show-object=7 " + path);
  EXPECT_NE(info.second.find("TITLE-TEXT"), std::string::npos) << info.second;

  // A second write draws fresh initialisation vectors: other bytes, same content.
  std::string again = write(doc, {.garbage_collect = true, .compress_streams = true, .compress_override = false}, enc);
  EXPECT_NE(again, pdf);
  // The length holds although the bytes change, because an initialisation vector takes 16 bytes
  // whatever its value and the padding depends only on the length of the data.
  EXPECT_EQ(again.size(), pdf.size());
  std::string path2 = save(again, "new2");
  EXPECT_EQ(run("pdftotext -upw 'user pw' " + path2 + " -").second, words.second);
  std::remove(path.c_str());
  std::remove(path2.c_str());
}

// Handlers made by qpdf (user "view", owner "master", first ID 0123...cdef) and the file
// keys that open them.
struct KeptHandler {
  const char* label;
  int v, r, length;
  const char* cfm;  // of StdCF, for V 4 and 5
  const char *o, *u, *oe, *ue;
  CryptKey::Kind kind;
  CryptCipher cipher;
  const char* file_key;
};

// Reads two digits at a time and ignores a single one left over, so "abc" gives the one byte ab. A
// pair that does not start with a hex digit makes std::stoi throw.
Bytes unhex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

PDFObject hexstr(std::string_view h) {
  Bytes b = unhex(h);
  return PDFObject::string(std::string(b.begin(), b.end()), true);
}

// Fills the two halves of a kept handler: the entries written into the Encrypt object, and the key
// the writer encrypts with. They have to describe the same method, because readers go by the
// entries alone. Tests that change one half for reading back with qpdf change the other as well.
RetainedEncryption retained(const KeptHandler& h, bool encrypt_metadata = true) {
  RetainedEncryption r;
  Dict& d = r.encrypt_entries;
  dict_set(d, "Filter", name("Standard"));
  dict_set(d, "Length", integer(h.length));
  // A handler without a crypt filter method, the RC4 one, gets no CF, StmF or StrF. Where CF is
  // present, its Length is in bytes while the outer one is in bits: 128 becomes 16.
  if (h.cfm) {
    dict_set(d, "CF",
             dict({{"StdCF",
                    dict({{"AuthEvent", name("DocOpen")}, {"CFM", name(h.cfm)}, {"Length", integer(h.length / 8)}})}}));
    dict_set(d, "StmF", name("StdCF"));
    dict_set(d, "StrF", name("StdCF"));
  }
  // Written only when false, because readers take a missing entry as true.
  if (!encrypt_metadata) dict_set(d, "EncryptMetadata", PDFObject::boolean(false));
  dict_set(d, "O", hexstr(h.o));
  dict_set(d, "U", hexstr(h.u));
  if (*h.oe) dict_set(d, "OE", hexstr(h.oe));
  if (*h.ue) dict_set(d, "UE", hexstr(h.ue));
  if (h.v == 5) dict_set(d, "Perms", hexstr("6eea3d828319a53fb56365c1e7308981"));
  dict_set(d, "P", integer(-4));
  dict_set(d, "R", integer(h.r));
  dict_set(d, "V", integer(h.v));
  r.key.kind = h.kind;
  r.key.file_key = unhex(h.file_key);
  r.key.strings = r.key.streams = h.cipher;
  r.key.encrypt_metadata = encrypt_metadata;
  PDFObject id = hexstr("0123456789abcdef0123456789abcdef");
  // The legacy handlers derive their file key from the first ID string among other things, so the
  // written file must carry this same ID or its passwords would stop working.
  r.id = PDFObject::array({id, id});
  return r;
}

// Tests pick entries by position, 0 for RC4 and 1 for AES-128, so the order matters. Those two
// share O, U and the file key and differ in version and cipher.
const KeptHandler kKept[] = {
    {"R3 RC4", 2, 3, 128, nullptr, "1d1ff7011663408661b4e24dcc3db7f376f0fb37e02315869a2bc769442d356a",
     "99b6f1671b313f1acb7ed454dc9f2f370122456a91bae5134273a6db134c87c4", "", "", CryptKey::Kind::Legacy,
     CryptCipher::RC4, "3f6d9d9fbffd7202ea21b22ab36809e5"},
    {"R4 AESV2", 4, 4, 128, "AESV2", "1d1ff7011663408661b4e24dcc3db7f376f0fb37e02315869a2bc769442d356a",
     "99b6f1671b313f1acb7ed454dc9f2f370122456a91bae5134273a6db134c87c4", "", "", CryptKey::Kind::Legacy,
     CryptCipher::AES128, "3f6d9d9fbffd7202ea21b22ab36809e5"},
    {"R6", 5, 6, 256, "AESV3",
     "4798467ebbc7d61a0ce68f663913c056751233c9540c81345922154dd63828eeda5cc651a9f0ab4b658b14fbeb1cc6ad",
     "b0a6ff950882f062974bbb846e00f3eb88fcbd72bc8e3605f9e54a44a66dc662be77f9cfcf8560b9ae2a8b75f9f4ab52",
     "1206f2c097fa8863d2305e24b12fa5fa0443b376f0fa84689a8f8acb5b11413a",
     "19864e8236ee4f0655027aafc5a4bf7bea54017362260db0d3ee11b47674dd43", CryptKey::Kind::Aes256, CryptCipher::AES256,
     "de7ae94401b6594e4db1a85f13eaef756a19d2ac3d09732d4fa6157f2981e31a"},
};

// Writes with renumbering on purpose. RC4 and AES-128 mix the object number into the key of each
// object, so the data has to be encrypted under the new number, the one a reader will use.
TEST(Writer, KeepEncryptionOpensInQpdfAndPoppler) {
  if (!have("qpdf") || !have("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext is not installed";
  for (const KeptHandler& h : kKept) {
    SCOPED_TRACE(h.label);
    RetainedEncryption r = retained(h);
    PDFDocument doc = text_document("Kept words");
    std::string pdf =
        write(doc, {.compress_streams = true, .preserve_unchanged = true, .renumber = true}, WriteEncryption::keep(r));
    EXPECT_EQ(pdf.find("Kept words"), std::string::npos);
    std::string path = save(pdf, "keep");
    for (const char* pw : {"view", "master"}) {
      auto check = run(std::string("qpdf --check --password=") + pw + " " + path);
      EXPECT_EQ(check.first, 0) << check.second;
      EXPECT_EQ(check.second.find("WARNING"), std::string::npos) << check.second;
    }
    auto words = run("pdftotext -upw view " + path + " -");
    EXPECT_NE(words.second.find("Kept words"), std::string::npos) << words.second;
    auto trailer = run("qpdf --password=view --show-object=trailer " + path);
    EXPECT_NE(trailer.second.find("/ID [ <0123456789abcdef0123456789abcdef>"), std::string::npos) << trailer.second;
    // After a failure the file is left in place so that it can be looked at. Each handler writes
    // to the same path, so a later one overwrites it.
    if (!HasFailure()) std::remove(path.c_str());
  }
}

TEST(Writer, KeepIdentityAndClearMetadata) {
  // StmF Identity, StrF Identity: nothing is encrypted, the Encrypt object is still written.
  RetainedEncryption r = retained(kKept[1], false);
  r.key.strings = r.key.streams = CryptCipher::Identity;
  PDFDocument doc = text_document("Plain words");
  // Nothing refers to this stream, but default options write it anyway. It takes number 7, which
  // makes Info 8 and Encrypt 9 in the checks below.
  add_object(doc, stream({{"Type", name("Metadata")}}, "<xmp>metadata</xmp>"));
  std::string pdf = write(doc, {}, WriteEncryption::keep(r));
  EXPECT_NE(pdf.find("Plain words"), std::string::npos);
  EXPECT_NE(pdf.find("/Encrypt 9 0 R"), std::string::npos);
  EXPECT_NE(body_of(pdf, 9).find("/Filter /Standard"), std::string::npos);
  EXPECT_NE(pdf.find("<xmp>metadata</xmp>"), std::string::npos);

  // AESV2 with EncryptMetadata false: the Metadata stream stays clear, the rest is not.
  r.key.strings = r.key.streams = CryptCipher::AES128;
  pdf = write(doc, {}, WriteEncryption::keep(r));
  EXPECT_EQ(pdf.find("Plain words"), std::string::npos);
  EXPECT_NE(pdf.find("<xmp>metadata</xmp>"), std::string::npos);

  // Strings and streams each with their own method.
  r.key.strings = CryptCipher::Identity;
  r.key.encrypt_metadata = true;
  pdf = write(doc, {}, WriteEncryption::keep(r));
  EXPECT_EQ(pdf.find("Plain words"), std::string::npos);
  EXPECT_EQ(pdf.find("<xmp>metadata</xmp>"), std::string::npos);
  // The title was made as a literal string and yet appears as hex. In an encrypted file strings
  // are written in hex, even when their own method is Identity and leaves the bytes unchanged.
  EXPECT_NE(pdf.find("<5449544c452d54455854>"), std::string::npos);  // TITLE-TEXT, in hex
}

// Streams with a Crypt step of their own: written in the clear, the step goes; kept under
// their handler, the step stays and picks the cipher (here StmF is Identity and only the
// stream naming StdCF is encrypted), and qpdf reads every stream back.
TEST(Writer, CryptStepsOfStreams) {
  std::string words = "BT /F1 14 Tf 30 100 Td (Stepped words) Tj ET";
  std::string xmp = "<xmp>clear metadata</xmp>";
  PDFDocument doc = text_document("Plain words");
  Dict identity_step;
  dict_set(identity_step, "Type", name("Metadata"));
  dict_set(identity_step, "Subtype", name("XML"));
  dict_set(identity_step, "Filter", PDFObject::array({name("Crypt")}));
  // DecodeParms runs parallel to Filter, one item per step. The second stream below needs a null
  // item for its Flate step for the same reason.
  dict_set(identity_step, "DecodeParms", PDFObject::array({dict({{"Name", name("Identity")}})}));
  PDFObject meta = add_object(doc, stream(identity_step, xmp));
  set_object_entry(doc, 2, "Metadata", meta);
  Dict named_step;
  dict_set(named_step, "Filter", PDFObject::array({name("Crypt"), name("FlateDecode")}));
  dict_set(named_step, "DecodeParms", PDFObject::array({dict({{"Name", name("StdCF")}}), PDFObject()}));
  // The data is compressed but not encrypted, although its filter list starts with Crypt. In
  // memory a stream is held decrypted, and the writer carries out the Crypt step when it keeps the
  // handler.
  Bytes packed = deflate_zlib(as_bytes(words), 6);
  PDFObject stepped = add_object(doc, stream(named_step, text(packed)));
  // The page now shows object 4 followed by the new stream, object 8, so both belong to the page's
  // content when qpdf checks the file.
  set_object_entry(doc, 5, "Contents", PDFObject::array({ref(4), stepped}));

  std::string clear = write(doc);
  EXPECT_EQ(body_of(clear, 7).substr(0, 44), "<</Type /Metadata /Subtype /XML /Length 25>>");
  // Removing the Crypt step takes one item from each array together. The null that belongs to
  // FlateDecode stays, so the two still match.
  EXPECT_EQ(body_of(clear, 8).substr(0, 49), "<</Filter [/FlateDecode] /DecodeParms [null] /Len");

  RetainedEncryption r = retained(kKept[1]);
  // Replaces the StdCF that retained put there, to agree with the key's stream method on the next
  // line. A reader would otherwise decrypt streams that were never encrypted.
  dict_set(r.encrypt_entries, "StmF", name("Identity"));
  r.key.streams = CryptCipher::Identity;
  r.key.crypt_filter_steps = true;
  // Maps the name used in a stream's Crypt step to its cipher. Object 8 names StdCF and is
  // encrypted with AES-128, while object 4 has no step and follows StmF, which is Identity.
  r.key.crypt_filters = {{"StdCF", CryptCipher::AES128}};
  std::string kept = write(doc, {}, WriteEncryption::keep(r));
  EXPECT_NE(body_of(kept, 7).find(xmp), std::string::npos);
  EXPECT_NE(body_of(kept, 7).find("/Filter [/Crypt]"), std::string::npos);
  EXPECT_NE(body_of(kept, 8).find("/Filter [/Crypt /FlateDecode]"), std::string::npos);
  EXPECT_EQ(body_of(kept, 8).find(text(packed)), std::string::npos);
  EXPECT_NE(body_of(kept, 4).find("Plain words"), std::string::npos);  // StmF Identity

  if (!have("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  std::string path = save(kept, "steps");
  auto check = run("qpdf --check --password=view " + path);
  EXPECT_EQ(check.first, 0) << check.second;
  EXPECT_EQ(run("qpdf --password=view --show-object=7 --filtered-stream-data " + path).second, xmp);
  EXPECT_EQ(run("qpdf --password=view --show-object=8 --filtered-stream-data " + path).second, words);
  std::string clear_path = save(clear, "steps-clear");
  check = run("qpdf --check " + clear_path);
  EXPECT_EQ(check.first, 0) << check.second;
  EXPECT_EQ(run("qpdf --show-object=8 --filtered-stream-data " + clear_path).second, words);
  if (!HasFailure()) {
    std::remove(path.c_str());
    std::remove(clear_path.c_str());
  }
}

TEST(Writer, EncryptedDataRoundTrips) {
  auto setup = setup_aes256_encryption("a", "b", -4);
  ASSERT_TRUE(setup.ok());
  RetainedEncryption rc4 = retained(kKept[0]), aes = retained(kKept[1]);
  // The setup is what the writer takes, but decrypt_data wants a CryptKey. This one carries the
  // same file key with AES-256 for both kinds, so it can undo what the new handler encrypts.
  CryptKey new_key;
  new_key.kind = CryptKey::Kind::Aes256;
  new_key.file_key = setup->file_key;
  new_key.strings = new_key.streams = CryptCipher::AES256;
  struct Case {
    WriteEncryption enc;
    const CryptKey* key;
    CryptCipher cipher;
  };
  const Case cases[] = {
      {WriteEncryption::new_handler(*setup), &new_key, CryptCipher::AES256},
      {WriteEncryption::keep(rc4), &rc4.key, CryptCipher::RC4},
      {WriteEncryption::keep(aes), &aes.key, CryptCipher::AES128},
  };
  IvSource ivs;
  for (const Case& c : cases) {
    // The lengths sit around the 16-byte AES block, where padding goes wrong most easily, and
    // include empty data.
    for (size_t len : {0, 1, 15, 16, 17, 100}) {
      Bytes plain(len, uint8_t(len + 1));
      auto e = encrypt_object_data(c.enc, ivs, plain, 12, CryptData::Stream);
      ASSERT_TRUE(e.ok());
      if (c.cipher != CryptCipher::RC4) {
        // The vector adds 16 bytes, and padding adds at least one, so a full block gains another
        // whole one. Length 15 gives 32, 16 gives 48, and even empty data gives 32.
        EXPECT_EQ(e->size(), 16 + (len / 16 + 1) * 16);
      }
      // Decrypting takes the same object number, 12, and generation 0 that the data was encrypted
      // for. The legacy methods build the key from both, so a different number would give garbage.
      EXPECT_EQ(decrypt_data(*c.key, c.cipher, *e, 12, 0), plain) << len;
      // Each AES output starts with its own fresh IV.
      auto again = encrypt_object_data(c.enc, ivs, plain, 12, CryptData::Stream);
      // RC4 output has no initialisation vector, so the same data under the same object number
      // gives the same bytes and the check would not hold.
      if (c.cipher != CryptCipher::RC4) {
        EXPECT_NE(*again, *e);
      }
    }
  }
}

// A write that cannot get random bytes has to fail as a whole, since going on would put
// predictable vectors into the file.
TEST(Writer, FailedRandomSourceFailsTheWrite) {
  auto setup = setup_aes256_encryption("a", "b", -4);
  ASSERT_TRUE(setup.ok());
  WriteEncryption enc = WriteEncryption::new_handler(*setup);
  // Reports failure without touching the buffer. Any use of the bytes after this result would be a
  // use of uninitialised memory.
  enc.random = [](uint8_t*, size_t) { return false; };
  PDFDocument doc = text_document("x");
  auto r = write_document(doc, {}, enc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, FailureCode::Internal);
  EXPECT_EQ(r.error().message, "The system random source failed.");
  // Without encryption the source is never asked.
  WriteEncryption clear = WriteEncryption::none();
  clear.random = enc.random;
  EXPECT_TRUE(write_document(doc, {}, clear).ok());
}

TEST(Writer, CloneStreamSharesFileBytes) {
  auto buf = std::make_shared<const Bytes>(Bytes(10, 'x'));
  // The span covers bytes 2 up to but not including 6 of the buffer. The copy's data pointer must
  // be that same address, which shows that no bytes were duplicated.
  StreamObject shared{{{"A", integer(1)}}, StreamData(SourceSpan{buf, 2, 6})};
  PDFObject copy = clone_stream(shared);
  EXPECT_TRUE(copy.stream_value().data.is_shared());
  EXPECT_EQ(copy.stream_value().data.bytes().data(), buf->data() + 2);
  EXPECT_EQ(copy.stream_value().dict.size(), 1u);
  // Owned data has no shared buffer behind it, so the copy needs bytes of its own. A different
  // address with the same size shows that the two streams do not depend on each other.
  StreamObject owned{{}, StreamData(Bytes{1, 2, 3})};
  PDFObject copy2 = clone_stream(owned);
  EXPECT_NE(copy2.stream_value().data.bytes().data(), owned.data.bytes().data());
  EXPECT_EQ(copy2.stream_value().data.size(), 3u);
}

}  // namespace
}  // namespace tarvik
