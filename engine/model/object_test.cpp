/*
 * Checks the object model on small dictionaries, documents and byte strings built in memory,
 * comparing each result with a literal value. Helpers build the input, among them raw bytes given
 * as numbers and dictionaries whose values record insertion order. Tests that need references to
 * lead somewhere insert objects into their own PDFDocument and hand its object table to the
 * lookup, so no document is shared between tests. The allocation test does touch state outside
 * itself: it switches failures on and has to switch them off again before its checks run.
 */
#include "model/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/document.h"
#include "model/names.h"
#include "testing/failing_allocations.h"

namespace tarvik {
namespace {

// Takes ints so that bytes such as 0xFE can be written without a narrowing error. Zero bytes
// survive because each one is pushed singly, where a C string literal would end at the first.
std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Each value is the key's position, so duplicates can be told apart: {"A", "B", "A", "C"} gives
// A=0 B=1 A=2 C=3. Entries are pushed directly because dict_set would replace the first A instead
// of adding a second.
Dict keys_of(std::initializer_list<const char*> keys) {
  Dict d;
  int i = 0;
  for (const char* k : keys) d.push_back({k, PDFObject::integer(i++)});
  return d;
}

// Prints entries in stored order, so one string comparison checks positions as well as values.
// Every value must be an integer, and each entry leaves a trailing space.
std::string key_list(const Dict& d) {
  std::string s;
  for (const auto& e : d) s += e.key + "=" + std::to_string(e.value.int_value()) + " ";
  return s;
}

TEST(Dict, SetRemoveAndLookup) {
  Dict d = keys_of({"A", "B", "A", "C"});
  dict_set(d, "A", PDFObject());  // Null removes every entry of the key
  EXPECT_EQ(key_list(d), "B=1 C=3 ");
  dict_set(d, "Z", PDFObject());  // absent key: nothing added
  EXPECT_EQ(key_list(d), "B=1 C=3 ");
  dict_set(d, "B", PDFObject::integer(9));  // keeps its position
  dict_set(d, "D", PDFObject::integer(4));  // new keys go last
  EXPECT_EQ(key_list(d), "B=9 C=3 D=4 ");
  dict_remove(d, "C");
  EXPECT_EQ(key_list(d), "B=9 D=4 ");
  ASSERT_NE(dict_lookup(d, "D"), nullptr);
  EXPECT_EQ(dict_lookup(d, "d"), nullptr);  // byte-for-byte keys
}

// A document whose objects 1..n each refer to the next; object n+1 is the integer 7.
PDFDocument reference_chain(uint32_t n) {
  PDFDocument doc;
  for (uint32_t i = 1; i <= n; ++i) insert_object(doc, i, PDFObject::reference(i + 1, 0));
  insert_object(doc, n + 1, PDFObject::integer(7));
  return doc;
}

TEST(Resolve, ChainLimitsAndMissingObjects) {
  // A reference to object 1 makes one lookup, then one per link of the chain.
  PDFDocument ok = reference_chain(64);  // 65 lookups end on the integer
  EXPECT_TRUE(resolve(ok.objects, PDFObject::reference(1)).is_integer());
  // Objects 1 to 65 are all references here and the integer sits at 66, one lookup past the limit.
  PDFDocument too_long = reference_chain(65);  // the 65th lookup still yields a reference
  EXPECT_TRUE(resolve(too_long.objects, PDFObject::reference(1)).is_null());
  // Compares addresses: a failed lookup returns the one shared null object, so the returned
  // reference does not depend on the table. That is also why the empty temporary table further
  // down can be used.
  EXPECT_EQ(&resolve(too_long.objects, PDFObject::reference(1)), &NULL_PDF_OBJECT);

  PDFDocument cycle;
  insert_object(cycle, 1, PDFObject::reference(2));
  insert_object(cycle, 2, PDFObject::reference(1));
  EXPECT_TRUE(resolve(cycle.objects, PDFObject::reference(1)).is_null());
  EXPECT_TRUE(resolve(cycle.objects, PDFObject::reference(9, 5)).is_null());
  EXPECT_TRUE(resolve(ObjectTable(), PDFObject::reference(1)).is_null());
  // The generation is never compared.
  EXPECT_TRUE(resolve(ok.objects, PDFObject::reference(65, 3)).is_integer());
  EXPECT_TRUE(resolve_owned(cycle.objects, PDFObject::reference(1)).is_null());
}

// Reals are cut toward zero, NaN becomes 0 and values outside int64_t stop at its limits. A plain
// cast of NaN or 1e300 would be undefined behaviour. A value of the wrong type gives nullopt, not
// 0, so callers can tell it from a real zero.
TEST(TypedLookups, IntegersNumbersNames) {
  PDFDocument doc;
  insert_object(doc, 5, PDFObject::name("Foo"));
  Dict d;
  d.push_back({"R1", PDFObject::real(3.9)});
  d.push_back({"R2", PDFObject::real(-3.9)});
  d.push_back({"R3", PDFObject::real(std::nan(""))});
  d.push_back({"R4", PDFObject::real(1e300)});
  d.push_back({"R5", PDFObject::real(-1e300)});
  d.push_back({"I", PDFObject::integer(-12)});
  d.push_back({"N", PDFObject::reference(5)});
  d.push_back({"S", PDFObject::string("x")});
  const auto& o = doc.objects;
  EXPECT_EQ(dict_get_integer(o, d, "R1"), 3);
  EXPECT_EQ(dict_get_integer(o, d, "R2"), -3);
  EXPECT_EQ(dict_get_integer(o, d, "R3"), 0);
  EXPECT_EQ(dict_get_integer(o, d, "R4"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(dict_get_integer(o, d, "R5"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(dict_get_integer(o, d, "I"), -12);
  EXPECT_EQ(dict_get_integer(o, d, "S"), std::nullopt);
  EXPECT_EQ(dict_get_number(o, d, "I"), -12.0);
  EXPECT_EQ(dict_get_number(o, d, "N"), std::nullopt);
  EXPECT_EQ(dict_get_name(o, d, "N"), "Foo");
  EXPECT_EQ(dict_get_name(o, d, "S"), std::nullopt);
  EXPECT_TRUE(dict_get(o, d, "missing").is_null());
  PDFObject holder = PDFObject::dictionary(d);
  EXPECT_EQ(object_get(o, holder, "N").name_bytes(), "Foo");
  EXPECT_TRUE(object_get(o, PDFObject::integer(1), "N").is_null());
  // A null pointer is accepted, so the result of dict_lookup can be passed on without a check for
  // an absent key.
  EXPECT_EQ(as_number(o, nullptr), std::nullopt);
}

TEST(Text, PdfStringDecoding) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {bytes_of({0xFE, 0xFF, 0x00, 0x41, 0x00}), "A"},         // odd last byte ignored
      {bytes_of({0xFE, 0xFF, 0xD8, 0x00}), "\xEF\xBF\xBD"},    // unpaired surrogate
      {bytes_of({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "😀"},  // surrogate pair
      {bytes_of({0xFE}), "\xC3\xBE"},                          // U+00FE
      {bytes_of({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), "é"},         // UTF-8 with its mark
      {bytes_of({0xEF, 0xBB, 0xBF, 0xFF}), "\xEF\xBF\xBD"},
      {bytes_of({0xEF, 0xBB}), "\xC3\xAF\xC2\xBB"},            // too short for the mark
      // PDFDocEncoding as published.
      {bytes_of({0x80, 0x8D, 0x92}), "\u2022\u201C\u2122"},
      {bytes_of({0x93, 0x94, 0x95, 0x96, 0x9E}), "\uFB01\uFB02\u0141\u0152\u017E"},
      {bytes_of({0x18, 0x1F}), "\u02D8\u02DC"},
      {bytes_of({0xA0}), "\u20AC"},
      {bytes_of({0x7F, 0x9F, 0xAD}), "\uFFFD\uFFFD\uFFFD"},
      {bytes_of({0x41, 0x09, 0xE9, 0xFF}), "A\t\u00E9\u00FF"},
  };
  // Both functions must agree on strings. They part only on names, which are checked after the
  // loop.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_string(PDFObject::string(c.bytes)), c.utf8);
    EXPECT_EQ(text_object_to_utf8(PDFObject::string(c.bytes)), c.utf8);
  }
  // The same two bytes read differently in a name: text_object_to_utf8 turns each byte into a
  // character of its own, while decode_text_string reads the pair as UTF-8 and gives one.
  PDFObject name = PDFObject::name(bytes_of({0xC3, 0xA9}));
  EXPECT_EQ(text_object_to_utf8(name), "\u00C3\u00A9");
  EXPECT_EQ(decode_text_string(name), "\u00E9");
  EXPECT_EQ(text_object_to_utf8(PDFObject::integer(3)), "");

  // This decoder also takes the little-endian mark, and without a mark it maps each byte to the
  // same code point. Byte 0x95 is therefore U+0095 here, but U+0141 under the encoding in the
  // table above.
  EXPECT_EQ(decode_utf16_or_latin1(as_bytes(bytes_of({0xFF, 0xFE, 0x41, 0x00}))), "A");
  EXPECT_EQ(decode_utf16_or_latin1(as_bytes(bytes_of({0xFE, 0xFF, 0x00, 0x41}))), "A");
  EXPECT_EQ(decode_utf16_or_latin1(as_bytes(bytes_of({0x95}))), "\u0095");
  // Yields code points, not bytes: the four UTF-8 bytes of the last character make the single
  // element 0x1F600.
  EXPECT_EQ(collect_chars("aé😀"), (std::vector<uint32_t>{'a', 0xE9, 0x1F600}));
}

TEST(Text, NewTextString) {
  struct Case {
    std::string text;
    // Asks for hexadecimal form only if the text ends up as UTF-16. The second case passes true
    // but stays a literal string, because its text fits in single bytes.
    bool hex_for_utf16;
    std::string bytes;
    bool hex;
  };
  const Case cases[] = {
      {"", true, "", false},
      {"caf\u00E9", true, "caf\xE9", false},
      {"a\tb\n", false, "a\tb\n", false},
      {"\u20AC", true, bytes_of({0xFE, 0xFF, 0x20, 0xAC}), true},
      {"\u20AC", false, bytes_of({0xFE, 0xFF, 0x20, 0xAC}), false},
      {"\U0001F600", false, bytes_of({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), false},
      // Characters PDFDocEncoding does not map to themselves go to UTF-16.
      {"\u00A0", false, bytes_of({0xFE, 0xFF, 0x00, 0xA0}), false},
      {"\u00AD", false, bytes_of({0xFE, 0xFF, 0x00, 0xAD}), false},
      {"\u0095", false, bytes_of({0xFE, 0xFF, 0x00, 0x95}), false},
      {"\x01", false, bytes_of({0xFE, 0xFF, 0x00, 0x01}), false},
      {"\x7f", false, bytes_of({0xFE, 0xFF, 0x00, 0x7F}), false},
  };
  // The euro sign shows the rule for choosing a form: it has a single-byte code, 0xA0, yet is
  // written as UTF-16, because only characters whose code equals their byte use the short form.
  for (const auto& c : cases) {
    PDFObject s = new_text_string(c.text, c.hex_for_utf16);
    ASSERT_TRUE(s.is_string());
    EXPECT_EQ(s.string_bytes(), c.bytes) << c.text;
    EXPECT_EQ(s.hex(), c.hex) << c.text;
    // Whatever form is chosen reads back as the same text.
    EXPECT_EQ(decode_text_string(s), c.text);
  }
}

TEST(Building, NumberArrayAndFilterNames) {
  // Whole numbers are stored as integers, so -0.0 becomes one too and its sign is lost. 1e16 is
  // whole but stays real, as does NaN, which has no integer value.
  PDFObject a = number_array_object({1.0, 2.5, 1e16, std::nan(""), -0.0, -7.0});
  const auto& items = a.array_items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_TRUE(items[0].is_integer());
  EXPECT_EQ(items[0].int_value(), 1);
  EXPECT_TRUE(items[1].is_real());
  EXPECT_TRUE(items[2].is_real());
  EXPECT_TRUE(items[3].is_real());
  EXPECT_TRUE(std::isnan(items[3].real_value()));
  EXPECT_TRUE(items[4].is_integer());
  EXPECT_EQ(items[5].int_value(), -7);

  // Matching is case-sensitive, and a name that is not an abbreviation comes back unchanged, as
  // "fl" and the full name at the end show.
  const std::pair<const char*, const char*> names[] = {
      {"Fl", "FlateDecode"}, {"RL", "RunLengthDecode"}, {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},
      {"LZW", "LZWDecode"},  {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"},      {"fl", "fl"},
      {"JBIG2Decode", "JBIG2Decode"},
  };
  for (auto [in, out] : names) EXPECT_EQ(expand_filter_abbreviation(in), out);
}

TEST(Queries, ContainsReferenceIsIterative) {
  EXPECT_FALSE(contains_reference(PDFObject::integer(1)));
  Dict d;
  // The reference lies in an array inside a stream's dictionary, so the search has to descend
  // through both kinds of container.
  d.push_back({"A", PDFObject::array({PDFObject::integer(1), PDFObject::reference(3)})});
  EXPECT_TRUE(contains_reference(PDFObject::stream(d, StreamData())));
  // Deep nesting built programmatically must not exhaust the stack.
  PDFObject deep = PDFObject::integer(1);
  for (int i = 0; i < 100000; ++i) {
    Array wrap;
    wrap.push_back(std::move(deep));
    deep = PDFObject::array(std::move(wrap));
  }
  EXPECT_FALSE(contains_reference(deep));
  // Tear down iteratively too, by unwrapping.
  while (deep.is_array()) {
    // The inner object goes into a local first, because assigning to deep releases the array that
    // still holds it.
    PDFObject inner = std::move(deep.array_items()[0]);
    deep = std::move(inner);
  }
}

TEST(Rects, ArrayToRectAndReadRect) {
  ObjectTable none;
  // The string counts as 0 in array_to_rect, giving corners (10, 20) and (0, 5), which are then
  // sorted into 0 5 10 20. read_rect is stricter and refuses an array with an element that is not
  // a number.
  PDFObject mixed = PDFObject::array(
      {PDFObject::integer(10), PDFObject::integer(20), PDFObject::string("x"), PDFObject::integer(5)});
  auto r = array_to_rect(none, mixed);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->x0, 0);
  EXPECT_EQ(r->y0, 5);
  EXPECT_EQ(r->x1, 10);
  EXPECT_EQ(r->y1, 20);
  EXPECT_FALSE(read_rect(none, mixed).has_value());

  PDFObject inf = number_array_object({0, 0, std::numeric_limits<double>::infinity(), 1});
  EXPECT_FALSE(array_to_rect(none, inf).has_value());
  EXPECT_FALSE(array_to_rect(none, number_array_object({1, 2, 3})).has_value());

  PDFObject nan = number_array_object({std::nan(""), 1, 4, 3});
  auto rr = read_rect(none, nan);
  ASSERT_TRUE(rr.has_value());  // a NaN operand yields the other
  EXPECT_EQ(rr->x0, 4);
  EXPECT_EQ(rr->x1, 4);

  // read_rect resolves the array itself; array_to_rect does not.
  PDFDocument doc;
  insert_object(doc, 1, number_array_object({5, 6, 1, 2}));
  EXPECT_TRUE(read_rect(doc.objects, PDFObject::reference(1)).has_value());
  EXPECT_FALSE(array_to_rect(doc.objects, PDFObject::reference(1)).has_value());

  // This matrix is a quarter turn taking (x, y) to (-y, x). Corner (10, 20) lands on (-20, 10), so
  // the result has to be sorted again to keep x0 below x1.
  const double rot[6] = {0, 1, -1, 0, 0, 0};
  Rect t = transform_rect(Rect{0, 0, 10, 20}, rot);
  EXPECT_EQ(t.x0, -20);
  EXPECT_EQ(t.y0, 0);
  EXPECT_EQ(t.x1, 0);
  EXPECT_EQ(t.y1, 10);
}

TEST(Spans, ClampToTheBuffer) {
  auto buf = std::make_shared<const Bytes>(Bytes{1, 2, 3, 4});
  // An end past the buffer is cut back to 4, leaving bytes 2 and 3. The cases below would wrap to
  // a huge unsigned size if the start were simply subtracted from the end.
  EXPECT_EQ((SourceSpan{buf, 2, 100}.size()), 2u);
  EXPECT_EQ((SourceSpan{buf, 9, 12}.size()), 0u);
  EXPECT_EQ((SourceSpan{buf, 3, 1}.size()), 0u);
  EXPECT_EQ((SourceSpan{nullptr, 0, 5}.size()), 0u);
  // Copies of a stream share the buffer and keep it alive.
  PDFObject s = PDFObject::stream({}, StreamData(SourceSpan{buf, 1, 3}));
  PDFObject copy = s;
  buf.reset();
  EXPECT_EQ(copy.stream_value().data.bytes()[0], 2);
  EXPECT_TRUE(copy.stream_value().data.is_shared());
}

// Each allocation of a table's first names failing in turn: a block made for a name whose
// table entry could not be made goes with the failure.
TEST(NameTable, AFailedAllocationLeavesNoBlockBehind) {
  int failed = 0;
  // Each round lets the failure come one allocation later, until a round gets through all the
  // names and breaks out. The table is made before failures are armed, so only work on names can
  // fail.
  for (long n = 0;; ++n) {
    NameTable table;
    testing::fail_allocation_after(n);
    try {
      std::vector<PDFObject> names;
      // "Type" appears twice to cover a name already in the table, and the last name is long
      // enough to need heap memory for its own text.
      for (const char* name : {"Type", "Page", "Type", "AName.Longer.Than.The.Short.String.Buffer"})
        names.push_back(table.name(name));
      // Switched off before the check, which may allocate for its own use. The handler does the
      // same before counting.
      testing::stop_failing_allocations();
      EXPECT_TRUE(names[2].is_name("Type"));
      break;
    } catch (const std::bad_alloc&) {
      testing::stop_failing_allocations();
      ++failed;
    }
  }
  EXPECT_GE(failed, 6);
  // Asked after the loop, when the tables and vectors of every round have been destroyed.
  EXPECT_FALSE(testing::memory_leaked_now());
}

}  // namespace
}  // namespace tarvik
