#include "repair/recovering_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace tarvik::repair {
namespace {

struct Parsed {
  std::optional<PDFObject> object;
  bool damaged = false;
  size_t pos = 0;  // where the reader stands after the parse
};

Parsed parse(const std::string& text, const std::vector<size_t>& boundaries = {}, const ScannedMap* scanned = nullptr) {
  auto buffer = std::make_shared<const Bytes>(text.begin(), text.end());
  RecoveryContext context;
  context.bytes = ByteView(*buffer);
  context.buffer = buffer;
  context.boundaries = &boundaries;
  context.scanned = scanned;
  Lexer reader(buffer->data(), buffer->size(), 0);
  Parsed out;
  out.object = parse_object_recovering(reader, context, 0);
  out.damaged = context.damaged;
  out.pos = reader.pos();
  return out;
}

std::string data_of(const PDFObject& stream) { return std::string(as_chars(stream.stream_value().data.bytes())); }

TEST(RecoveringParser, DictionariesKeepWhatReads) {
  struct Case {
    const char* text;
    const char* keys;  // the keys, in order, space separated
    bool damaged;
  };
  const Case cases[] = {
      {"<< /A 1 /B 2 >>", "A B", false},
      {"<< /A 1 /B >>", "A", true},           // last key without value
      {"<< /A 1 /A 2 >>", "A", true},         // repeated key
      {"<< /A 1 /B 2 /A 3 >>", "B A", true},  // the repeat moves to the end
      {"<< /A 1 /B", "A", true},              // bytes end after a key
      {"<< /A 1 ", "A", true},                // bytes end where a key belongs
      {"<< /A 1 foo /B 2 >>", "A B", true},   // a stray token is dropped
      {"<< /A null /B 2 >>", "B", false},     // null values are no entries
      {"<< /A [1 2 >> /B 3 >>", "A", true},   // an unclosed array ends at the dictionary's end
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    ASSERT_TRUE(p.object && p.object->is_dict()) << c.text;
    std::string keys;
    for (const DictEntry& e : p.object->dict_entries()) keys += (keys.empty() ? "" : " ") + e.key;
    EXPECT_EQ(keys, c.keys) << c.text;
    EXPECT_EQ(p.damaged, c.damaged) << c.text;
  }
  Parsed repeat = parse("<< /A 1 /A 2 >>");
  EXPECT_EQ(dict_lookup(repeat.object->dict_entries(), "A")->int_value(), 2);
}

TEST(RecoveringParser, KeywordsEndADictionaryBeforeThem) {
  for (const char* keyword : {"endobj", "obj", "endstream", "xref", "trailer"}) {
    std::string text = std::string("<< /A 1 /B (x) ") + keyword + " rest";
    Parsed p = parse(text);
    ASSERT_TRUE(p.object) << keyword;
    EXPECT_TRUE(p.damaged) << keyword;
    EXPECT_EQ(text.substr(p.pos, std::strlen(keyword)), keyword) << keyword;
  }
  // A dictionary that stops at "stream" still opens the stream's data.
  Parsed s = parse("<< /Length 3 stream\nabc\nendstream");
  ASSERT_TRUE(s.object && s.object->is_stream());
  EXPECT_TRUE(s.damaged);
  EXPECT_EQ(data_of(*s.object), "abc");

  // Only the object itself becomes a stream, never a dictionary inside it.
  Parsed nested = parse("<< /A [ << /Length 3 >> stream\nabc\nendstream");
  ASSERT_TRUE(nested.object && nested.object->is_stream());
  const PDFObject* a = dict_lookup(nested.object->stream_value().dict, "A");
  ASSERT_TRUE(a && a->is_array() && a->array_items().size() == 1);
  EXPECT_TRUE(a->array_items()[0].is_dict());
}

TEST(RecoveringParser, StreamDataByLengthOrByEndMarker) {
  Parsed exact = parse("<< /Length 5 >>stream\r\nHELLOendstream");
  ASSERT_TRUE(exact.object && exact.object->is_stream());
  EXPECT_EQ(data_of(*exact.object), "HELLO");
  EXPECT_FALSE(exact.damaged);

  Parsed wrong = parse("<< /Length 99 >>stream\r\nHELLOendstream");
  ASSERT_TRUE(wrong.object && wrong.object->is_stream());
  EXPECT_EQ(data_of(*wrong.object), "HELLO");
  EXPECT_EQ(dict_lookup(wrong.object->stream_value().dict, "Length")->int_value(), 99);  // a wrong direct Length stays

  Parsed eol = parse("<< >>stream\nHELLO\r\nendstream");
  EXPECT_EQ(data_of(*eol.object), "HELLO");
  EXPECT_EQ(dict_lookup(eol.object->stream_value().dict, "Length")->int_value(), 5);  // a missing Length is set

  // No end marker: the data runs to the next boundary, else to the end.
  std::string cut = "<< /Length 400 >>stream\nDATA DATA\nendobj\n2 0 obj";
  Parsed to_boundary = parse(cut, {cut.find("endobj"), cut.find("2 0 obj")});
  EXPECT_EQ(data_of(*to_boundary.object), "DATA DATA\n");
  EXPECT_EQ(to_boundary.pos, cut.find("endobj"));
  Parsed to_end = parse("<< >>stream\nDATA");
  EXPECT_EQ(data_of(*to_end.object), "DATA");
  EXPECT_TRUE(to_end.damaged);
}

TEST(RecoveringParser, IndirectLengthIsReadFromTheFile) {
  std::string text = "<< /Length 9 0 R >>stream\nHELLO WORLD\nendstream 9 0 obj 5 endobj";
  ScannedMap scanned{{9, ScannedObject{0, text.find("9 0 obj")}}};
  Parsed p = parse(text, {}, &scanned);
  ASSERT_TRUE(p.object && p.object->is_stream());
  EXPECT_EQ(data_of(*p.object), "HELLO WORLD");  // Length 5 is not followed by endstream: searched
  EXPECT_TRUE(dict_lookup(p.object->stream_value().dict, "Length")->is_ref());

  std::string exact = "<< /Length 9 0 R >>stream\nHELLOendstream 9 0 obj 5 endobj";
  ScannedMap scanned2{{9, ScannedObject{0, exact.find("9 0 obj")}}};
  EXPECT_EQ(data_of(*parse(exact, {}, &scanned2).object), "HELLO");
  // A reference to an object the scan did not find is replaced by the data's length.
  Parsed unknown = parse("<< /Length 8 0 R >>stream\nABC\nendstream", {}, &scanned);
  EXPECT_EQ(dict_lookup(unknown.object->stream_value().dict, "Length")->int_value(), 3);
}

TEST(RecoveringParser, ReferencesAndNumbers) {
  Parsed ref = parse("12 0 R");
  ASSERT_TRUE(ref.object && ref.object->is_ref());
  EXPECT_EQ(ref.object->ref().num, 12u);

  Parsed run_on = parse("12 0 Rx");
  ASSERT_TRUE(run_on.object && run_on.object->is_integer());
  EXPECT_EQ(run_on.object->int_value(), 12);

  Parsed negative = parse("-12 0 R");
  ASSERT_TRUE(negative.object && negative.object->is_integer());

  Parsed gen = parse("[7 99999 R 4.5 (s) <414243> /N true false null]");
  ASSERT_TRUE(gen.object && gen.object->is_array());
  const Array& a = gen.object->array_items();
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a[0].ref().gen, 65535);
  EXPECT_TRUE(a[1].is_real());
  EXPECT_FALSE(a[2].hex());
  EXPECT_TRUE(a[3].hex());
  EXPECT_EQ(a[3].string_bytes(), "ABC");
  EXPECT_TRUE(a[4].is_name("N"));
  EXPECT_TRUE(a[7].is_null());

  uint16_t g = 0;
  Lexer tail(std::string_view(" -0 R"));
  EXPECT_TRUE(read_reference_tail(tail, g));
  Lexer bad(std::string_view(" -1 R"));
  EXPECT_FALSE(read_reference_tail(bad, g));
  EXPECT_EQ(bad.pos(), 0u);
}

TEST(RecoveringParser, NestingDeeperThan128GivesNothingInside) {
  std::string deep(200, '[');
  deep += "1";
  deep += std::string(200, ']');
  Parsed p = parse(deep);
  ASSERT_TRUE(p.object && p.object->is_array());
  EXPECT_TRUE(p.damaged);
  int depth = 0;
  const PDFObject* cur = &*p.object;
  while (cur->is_array() && !cur->array_items().empty()) {
    cur = &cur->array_items()[0];
    ++depth;
  }
  EXPECT_LE(depth, 129);

  std::string dicts;
  for (int i = 0; i < 300; ++i) dicts += "<< /A ";
  EXPECT_TRUE(parse(dicts).object);  // ends, without running out of stack
}

TEST(RecoveringParser, TokensThatCannotStartAnObject) {
  for (const char* text : {">>", "]", "endobj", ""}) EXPECT_FALSE(parse(text).object) << text;
  Parsed arr = parse("[1 2 endobj");
  ASSERT_TRUE(arr.object && arr.object->is_array());
  EXPECT_EQ(arr.object->array_items().size(), 2u);
  EXPECT_TRUE(arr.damaged);
}

TEST(RecoveringParser, ManyStreamsWithoutEndShareOneSearch) {
  // Thousands of stream headers and no endstream: each cut at the next boundary, found
  // by bisection; the whole parse stays linear.
  std::string text;
  std::vector<size_t> boundaries;
  for (int i = 0; i < 20000; ++i) {
    boundaries.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj << >>stream\nxx\n";
  }
  auto buffer = std::make_shared<const Bytes>(text.begin(), text.end());
  EndstreamIndex index{ByteView(*buffer)};
  RecoveryContext context;
  context.bytes = ByteView(*buffer);
  context.buffer = buffer;
  context.boundaries = &boundaries;
  context.endstreams = &index;
  for (size_t b : boundaries) {
    Lexer reader(buffer->data(), buffer->size(), b);
    reader.next_token();
    reader.next_token();
    reader.next_token();
    auto o = parse_object_recovering(reader, context, 0);
    ASSERT_TRUE(o && o->is_stream());
  }
}

}  // namespace
}  // namespace tarvik::repair
