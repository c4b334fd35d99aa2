#include "parser/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/numfmt.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

// A compact text form of an object: 1, ~1.5 (Real), /N, (lit), <hex>, [..], <<K=V ..>>,
// 3 0 R, and streams as stream<<..>>'data'.
std::string show(const PDFObject& o) {
  switch (o.kind()) {
    case ObjKind::Null: return "null";
    case ObjKind::Bool: return o.bool_value() ? "true" : "false";
    case ObjKind::Integer: return std::to_string(o.int_value());
    case ObjKind::Real: return "~" + format_js_number(o.real_value());
    case ObjKind::Name: return "/" + o.name_bytes();
    case ObjKind::String: return o.hex() ? "<" + o.string_bytes() + ">" : "(" + o.string_bytes() + ")";
    case ObjKind::Reference: return std::to_string(o.ref().num) + " " + std::to_string(o.ref().gen) + " R";
    case ObjKind::Array: {
      std::string s = "[";
      for (const PDFObject& e : o.array_items()) s += (s.size() > 1 ? " " : "") + show(e);
      return s + "]";
    }
    case ObjKind::Dictionary:
    case ObjKind::Stream: {
      std::string s = "<<";
      for (const DictEntry& e : *o.entries()) s += (s.size() > 2 ? " " : "") + e.key + "=" + show(e.value);
      s += ">>";
      if (o.is_stream()) s = "stream" + s + "'" + std::string(as_chars(o.stream_value().data.bytes())) + "'";
      return s;
    }
  }
  return "?";
}

struct Parse {
  std::optional<ParsedObject> result;
  size_t pos = 0;  // the lexer's position afterwards
};

Parse parse_text(const std::string& text, const PDFDocument& doc = PDFDocument(), int depth = 0) {
  ParseSource source(std::make_shared<const Bytes>(testing::to_bytes(text)));
  Lexer lex = source.lexer();
  Parse p;
  p.result = parse_object(lex, source, doc, depth);
  p.pos = lex.pos();
  return p;
}

TEST(ParseObject, Scalars) {
  struct Case {
    std::string input;
    std::string shown;  // empty: no object
    size_t end;
    size_t pos;
  };
  const Case cases[] = {
      {"1 0 R", "1 0 R", 5, 5},
      {"1 0 obj", "1", 1, 1},  // the position stays before the 0
      {"-1 0 R", "-1", 2, 2},
      {"1.0 0 R", "~1", 3, 3},
      {"5000000000 0 R", "4294967295 0 R", 14, 14},
      {"7 70000 R", "7 65535 R", 9, 9},
      {"7 -1 R", "7", 1, 1},
      {"7 1.5 R", "7", 1, 1},
      {"-0 0 R", "0 0 R", 6, 6},
      {"12345678901234567890123", "9223372036854775807", 23, 23},
      {"  true", "true", 6, 6},
      {"false null", "false", 5, 5},
      {"null", "null", 4, 4},
      {"/Na#6De", "/Name", 7, 7},
      {"(lit)", "(lit)", 5, 5},
      {"<6869>", "<hi>", 6, 6},
      {"% comment\n42", "42", 12, 12},
      {"endobj", "", 0, 6},
      {"R", "", 0, 1},
      {">>", "", 0, 2},
      {"]", "", 0, 1},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    Parse p = parse_text(c.input);
    if (c.shown.empty()) {
      EXPECT_FALSE(p.result.has_value()) << c.input;
    } else {
      ASSERT_TRUE(p.result.has_value()) << c.input;
      EXPECT_EQ(show(p.result->object), c.shown) << c.input;
      EXPECT_EQ(p.result->end, c.end) << c.input;
    }
    EXPECT_EQ(p.pos, c.pos) << c.input;
  }
}

TEST(ParseObject, Containers) {
  struct Case {
    std::string input;
    std::string shown;
    size_t end;
    size_t pos;
  };
  const Case cases[] = {
      {"[1 2 0 R /A]", "[1 2 0 R /A]", 12, 12},
      {"[1 [2 [3]] <<>>]", "[1 [2 [3]] <<>>]", 16, 16},
      {"<</A 1 2 /B 3>>", "<<A=1 B=3>>", 15, 15},  // the stray 2 is skipped
      {"<</A 1 /A 2>>", "<<A=2>>", 13, 13},
      {"<</A 1 /B 2 /A 3>>", "<<A=3 B=2>>", 18, 18},  // the first A keeps its place
      {"<</A null>>", "<<>>", 11, 11},
      {"<</A 1 /B>>", "<<A=1>>", 11, 11},  // a key without value is dropped
      {"[1 2 endobj", "[1 2]", 4, 4},      // endobj is left for the caller
      {"<</A 1 endobj", "<<A=1>>", 6, 6},
      {"[1 2", "[1 2]", 4, 4},
      {"[", "[]", 1, 1},
      {"<</A [1 2", "<<A=[1 2]>>", 9, 9},
      {"[1 R 2]", "[1]", 2, 4},          // R cannot start an object: it stays consumed
      {"[1 ) 2]", "[1]", 2, 4},
      {"<</A )>> 5", "<<>>", 2, 6},      // a value that is no object ends the dictionary
      {"<<1 /A 2 [/B] /C 3>>", "<<A=2>>", 8, 13},  // [ is skipped as a key; ] is no value
      {"<</K<</L[/M]>>>>", "<<K=<<L=[/M]>>>>", 16, 16},
  };
  for (const Case& c : cases) {
    Parse p = parse_text(c.input);
    ASSERT_TRUE(p.result.has_value()) << c.input;
    EXPECT_EQ(show(p.result->object), c.shown) << c.input;
    EXPECT_EQ(p.result->end, c.end) << c.input;
    EXPECT_EQ(p.pos, c.pos) << c.input;
  }
}

int nesting(const PDFObject& o) {
  int deepest = 0;
  if (o.is_array())
    for (const PDFObject& e : o.array_items()) deepest = std::max(deepest, nesting(e));
  if (o.is_dict())
    for (const DictEntry& e : o.dict_entries()) deepest = std::max(deepest, nesting(e.value));
  return deepest + (o.is_array() || o.is_dict());
}

// Large dictionaries keep dict_set's rules (they are indexed past a few keys, so hostile
// ones stay linear): a repeated key keeps its place, a null removes it, and a key added
// again after its removal goes last.
TEST(ParseObject, LargeDictionariesKeepSetRules) {
  for (int n : {5, 100}) {
    std::string text = "<<";
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i) text += " /K" + std::to_string(i) + " " + std::to_string(i);
    text += " /K2 (again) /K3 null /K3 (back) >>";
    Parse p = parse_text(text);
    ASSERT_TRUE(p.result.has_value());
    const Dict& d = p.result->object.dict_entries();
    ASSERT_EQ(d.size(), static_cast<size_t>(n)) << n;
    EXPECT_EQ(d[2].key, "K2");
    EXPECT_EQ(show(d[2].value), "(again)");
    EXPECT_EQ(d.back().key, "K3");
    EXPECT_EQ(show(d.back().value), "(back)");
    EXPECT_EQ(d[3].key, "K4");
  }
}

TEST(ParseObject, NestingLimit) {
  auto nested = [](int levels) {
    return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
  };
  Parse p65 = parse_text(nested(65));
  ASSERT_TRUE(p65.result.has_value());
  EXPECT_EQ(show(p65.result->object), nested(65));
  EXPECT_EQ(p65.pos, 130u);

  // The 66th level reads nothing and its parent ends there, unclosed; the level above
  // then takes the 66th bracket as a new element, closed by the first ].
  Parse p66 = parse_text(nested(66));
  ASSERT_TRUE(p66.result.has_value());
  EXPECT_EQ(show(p66.result->object), std::string(63, '[') + "[[] []]" + std::string(63, ']'));
  EXPECT_EQ(p66.pos, 131u);

  Parse deep = parse_text("[1]", PDFDocument(), 65);
  EXPECT_FALSE(deep.result.has_value());
  EXPECT_EQ(deep.pos, 0u);  // consumes no token
  Parse at64 = parse_text("[1 [2]]", PDFDocument(), 64);
  ASSERT_TRUE(at64.result.has_value());
  EXPECT_EQ(show(at64.result->object), "[]");  // its elements would be at depth 65
  EXPECT_EQ(at64.pos, 1u);

  // However deep the input, no parsed object nests more than 65 levels.
  std::string dicts, mixed;
  for (int i = 0; i < 5000; ++i) {
    dicts += "<</K";
    mixed += i % 2 ? "<</K" : "[";
  }
  for (const std::string& text : {dicts, mixed, std::string(100000, '[')}) {
    Parse p = parse_text(text);
    ASSERT_TRUE(p.result.has_value());
    EXPECT_EQ(nesting(p.result->object), 65);
  }
}

TEST(ParseObject, Streams) {
  PDFDocument doc;
  doc.xref_offsets[9] = 0;  // "9 0 obj 4" stands at the start of the last inputs below
  doc.xref_offsets[7] = 0;
  insert_object(doc, 8, PDFObject::integer(3));
  insert_object(doc, 7, PDFObject::real(3.0));  // not an Integer: read through the offsets

  struct Case {
    const char* what;
    std::string input;
    std::string shown;
    size_t end;
  };
  const Case cases[] = {
      {"CR LF after the keyword", "<</Length 3>>stream\r\nabc\nendstream", "stream<<Length=3>>'abc'", 34},
      {"LF alone", "<</Length 3>>stream\nabc endstream", "stream<<Length=3>>'abc'", 33},
      {"CR alone", "<</Length 3>>stream\rabc endstream", "stream<<Length=3>>'abc'", 33},
      {"a space is data, so the length misses", "<</Length 3>>stream abc endstream", "stream<<Length=3>>' abc '", 33},
      {"right length, endstream at once", "<</Length 3>>stream\nabcendstream", "stream<<Length=3>>'abc'", 32},
      {"too short: search, one LF cut", "<</Length 1>>stream\nabc\nendstream", "stream<<Length=1>>'abc'", 33},
      {"too long: search, CR LF cut", "<</Length 99>>stream\nabc\r\n\nendstream",
       "stream<<Length=99>>'abc\r\n'", 36},
      {"search cuts a lone CR", "<<>>stream\nab\r\rendstream", "stream<<>>'ab\r'", 24},
      {"negative length searches", "<</Length -3>>stream\nabc\nendstream", "stream<<Length=-3>>'abc'", 34},
      {"real length truncated", "<</Length 3.9>>stream\nabc\nendstream", "stream<<Length=~3.9>>'abc'", 35},
      {"no endstream: the rest of the file", "<</Length 50>>stream\nabc", "stream<<Length=50>>'abc'", 24},
      {"empty data before endstream", "<<>>stream\nendstream", "stream<<>>''", 20},
      {"indirect length held as an object", "<</Length 8 0 R>>stream\nabcendstream",
       "stream<<Length=8 0 R>>'abc'", 36},
      {"streamX is no stream", "<</Length 3>>streamX", "<<Length=3>>", 13},
  };
  for (const Case& c : cases) {
    Parse p = parse_text(c.input, doc);
    ASSERT_TRUE(p.result.has_value()) << c.what;
    EXPECT_EQ(show(p.result->object), c.shown) << c.what;
    EXPECT_EQ(p.result->end, c.end) << c.what;
    EXPECT_EQ(p.pos, c.end) << c.what;
  }

  // An indirect Length found through the cross-reference offsets: "9 0 obj 4" stands at
  // offset 0 of the bytes, and the object number before obj is not compared.
  for (const char* ref : {"9 0 R", "7 0 R"}) {
    std::string text = std::string("9 0 obj 4 endobj <</Length ") + ref + ">>stream\nabcd\nendstream";
    ParseSource source(std::make_shared<const Bytes>(testing::to_bytes(text)));
    Lexer lex = source.lexer(text.find("<<"));
    auto r = parse_object(lex, source, doc, 0);
    ASSERT_TRUE(r && r->object.is_stream()) << ref;
    EXPECT_EQ(std::string(as_chars(r->object.stream_value().data.bytes())), "abcd") << ref;
    EXPECT_EQ(declared_stream_length(r->object.stream_value().dict, doc, source.bytes()), 4u) << ref;
  }
}

TEST(ParseObject, StreamDataSharesTheBuffer) {
  auto buf = std::make_shared<const Bytes>(testing::to_bytes("<</Length 5>>stream\nhello\nendstream"));
  ParseSource source(buf);
  Lexer lex = source.lexer();
  auto r = parse_object(lex, source, PDFDocument(), 0);
  ASSERT_TRUE(r && r->object.is_stream());
  const StreamData& data = r->object.stream_value().data;
  ASSERT_TRUE(data.is_shared());
  EXPECT_EQ(data.span().buffer, buf);
  EXPECT_EQ(data.span().start, 20u);
  EXPECT_EQ(data.span().end, 25u);
}

TEST(DeclaredStreamLength, Forms) {
  PDFDocument doc;
  insert_object(doc, 2, PDFObject::integer(10));
  insert_object(doc, 3, PDFObject::integer(-10));
  const std::string file = "4 0 obj 12 endobj 5 0 obj -1 endobj 6 0 obj (x) endobj 7 0 obj 9.7";
  doc.xref_offsets[3] = 0;  // object 3 is in the table but negative: the offset is used
  doc.xref_offsets[5] = file.find("5 0 obj");
  doc.xref_offsets[6] = file.find("6 0 obj");
  doc.xref_offsets[7] = file.find("7 0 obj");
  doc.xref_offsets[8] = 1u << 30;  // beyond the file
  struct Case {
    PDFObject length;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {PDFObject::integer(5), 5},
      {PDFObject::integer(-1), std::nullopt},
      {PDFObject::real(5.9), 5},
      {PDFObject::real(-0.5), std::nullopt},
      {PDFObject::real(1e300), UINT64_MAX},
      {PDFObject::reference(2), 10},
      {PDFObject::reference(3), 12},
      {PDFObject::reference(5), std::nullopt},
      {PDFObject::reference(6), std::nullopt},
      {PDFObject::reference(7), 9},
      {PDFObject::reference(8), std::nullopt},
      {PDFObject::reference(99), std::nullopt},
      {PDFObject::name("Length"), std::nullopt},
  };
  for (const Case& c : cases) {
    Dict d;
    dict_set(d, "Length", c.length);
    EXPECT_EQ(declared_stream_length(d, doc, testing::to_bytes(file)), c.expected) << show(c.length);
  }
  EXPECT_EQ(declared_stream_length(Dict(), doc, testing::to_bytes(file)), std::nullopt);
}

}  // namespace
}  // namespace tarvik
