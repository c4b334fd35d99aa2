/*
 * Feeds short in-memory contents to the content lexer and checks what comes out: token text,
 * decoded bytes, byte spans, node counts and the conversion to PDFObject. The tokens() helper
 * lexes until End or the first failure and turns each token into text, so one comparison covers a
 * whole content, failures included. Tests that need the position, the spans or the operand's
 * fields call lex_content_token themselves. A lexer only borrows its bytes, so the content has to
 * outlive the last token read.
 */
#include "content_lexer/content_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik {
namespace {

// Every token of the content as debug text ("Op(name)", "ArrayEnd", "DictEnd"), or the
// failure message.
std::vector<std::string> tokens(std::string_view content) {
  ContentLexer lx(content);
  std::vector<std::string> out;
  for (;;) {
    auto t = lex_content_token(lx, 0);
    if (!t.ok()) {
      // A failure ends the list, and tokens read before it stay in front of the message.
      out.push_back("error: " + t.error());
      return out;
    }
    switch (t->kind) {
      case ContentTokenKind::End: return out;
      case ContentTokenKind::Operand: out.push_back(operand_debug_text(t->operand)); break;
      case ContentTokenKind::Operator: out.push_back(std::string("Op(").append(t->op) + ")"); break;
      case ContentTokenKind::ArrayEnd: out.push_back("ArrayEnd"); break;
      case ContentTokenKind::DictEnd: out.push_back("DictEnd"); break;
    }
  }
}

using Tokens = std::vector<std::string>;

// Pins the recovery rules. Inside an array, operators and a stray >> are dropped. In a dictionary
// a non-name in key position is skipped (the 5 before /K), an operator or ] in value position
// gives Null, and a key directly before >> is dropped, as /C is. At the top level ] and >> are
// tokens of their own, while ) { } and a lone > yield nothing.
TEST(ContentLexer, TokenKinds) {
  struct Case {
    const char* content;
    Tokens want;
  } cases[] = {
      {"", {}},
      {"  % only a comment\r\n\t%another", {}},
      {"[1 2 3]", {"Array([Num(1.0), Num(2.0), Num(3.0)])"}},
      {"[1 2", {"Array([Num(1.0), Num(2.0)])"}},
      {"[1 Tj 2]", {"Array([Num(1.0), Num(2.0)])"}},
      {"[1 >> 2]", {"Array([Num(1.0), Num(2.0)])"}},
      {"<< /A 1 /B foo /C >>", {"Dict([(\"A\", Num(1.0)), (\"B\", Null)])"}},
      {"<</A 1 /A 2 /B 3>>", {"Dict([(\"A\", Num(2.0)), (\"B\", Num(3.0))])"}},
      {"<< 5 /K (v) >>", {"Dict([(\"K\", Str([118]))])"}},
      {"<< /K ] /L 1 >>", {"Dict([(\"K\", Null), (\"L\", Num(1.0))])"}},
      {"<< /K [1] ", {"Dict([(\"K\", Array([Num(1.0)]))])"}},
      {"] >> ) { } > q", {"ArrayEnd", "DictEnd", "Op(q)"}},
      {"true false null True", {"Bool(true)", "Bool(false)", "Null", "Op(True)"}},
      {"BT/F1 12 Tf(Hi)Tj ET", {"Op(BT)", "Name(\"F1\")", "Num(12.0)", "Op(Tf)", "Str([72, 105])", "Op(Tj)", "Op(ET)"}},
      {"<", {"Str([])"}},
      {"'\"", {"Op('\")"}},
      {"\x80\xff", {"Op(\x80\xff)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.content), c.want) << c.content;
}

// An octal escape takes at most three digits and keeps the low byte: \777 is 511, stored as 0xff,
// and \0053 is byte 5 followed by the character 3. A backslash before a line break removes both,
// with \r\n as one break; before an unknown letter only the backslash goes. In hex strings other
// characters are skipped, so <48 6 9> pairs up as 48 69, and a last single digit is the high half:
// <4> is 0x40.
TEST(ContentLexer, Strings) {
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"(a(b)c)", "a(b)c"},
      {"(a\\)b)", "a)b"},
      {"(\\101\\060)", "A0"},
      {"(\\777)", "\xff"},
      {"(\\0053)",
       "\x05"
       "3"},
      {"(a\\\nb)", "ab"},
      {"(a\\\r\nb)", "ab"},
      {"(a\\\rb)", "ab"},
      {"(\\n\\r\\t\\b\\f\\x\\\\)", "\n\r\t\b\fx\\"},
      {"(line\r\nbreak)", "line\r\nbreak"},
      {"(unterminated (nested", "unterminated (nested"},
      {"(ends in backslash\\", "ends in backslash"},
      {"<48 6 9>", "Hi"},
      {"<4>", "\x40"},
      {"<4G8>", "\x48"},
      {"<48 69", "Hi"},
      {"<>", ""},
  };
  for (const auto& c : cases) {
    ContentLexer lx(c.content);
    auto t = lex_content_token(lx, 0);
    ASSERT_TRUE(t.ok()) << c.content;
    ASSERT_EQ(t->kind, ContentTokenKind::Operand) << c.content;
    EXPECT_EQ(t->operand.kind, OperandKind::Str) << c.content;
    EXPECT_EQ(t->operand.bytes, c.want) << c.content;
    // The closing delimiter is consumed with the string, and an unterminated string runs to the
    // end of the content; either way nothing is left over.
    EXPECT_EQ(lx.pos, c.content.size()) << c.content;
  }
}

// An escape needs two hex digits after the #, otherwise the # stays as an ordinary character.
// Names are cut at 256 bytes.
TEST(ContentLexer, Names) {
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"/A#42", "AB"},
      {"/A#4", "A#4"},
      {"/A#4G", "A#4G"},
      {"/#20x", " x"},
      {"/", ""},
      {"/a/b", "a"},
      {std::string(1, '/').append(300, 'n'), std::string(256, 'n')},
  };
  for (const auto& c : cases) {
    ContentLexer lx(c.content);
    auto t = lex_content_token(lx, 0);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->operand.kind, OperandKind::Name) << c.content;
    EXPECT_EQ(t->operand.bytes, c.want) << c.content;
  }
  // The 44 bytes past the cut must be consumed with the name; left in place they would come out as
  // an operator before Tj.
  std::string long_name = std::string(1, '/').append(300, 'n').append(" Tj");
  ContentLexer lx(long_name);
  ASSERT_TRUE(lex_content_token(lx, 0).ok());
  EXPECT_TRUE(lex_content_token(lx, 0)->is_operator("Tj"));
}

// Reading stops at a second dot or an inner minus and keeps the value so far, so 1.5.3 is 1.5 and
// 12-3 is 12. A letter anywhere, or no digit at all, rejects the whole text.
TEST(ContentLexer, Numbers) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"-.5", -0.5},         {"+3", 3},
      {"--2", -2},           {"5.", 5},
      {"1.5.3", 1.5},        {"12-3", 12},
      {"0.25", 0.25},        {".", std::nullopt},
      {"-", std::nullopt},   {"1e3", std::nullopt},
      {"12x", std::nullopt}, {"+-5", std::nullopt},
      {"-0", -0.0},          {"007", 7},
  };
  for (const auto& c : cases) {
    std::string_view s(c.text);
    auto got = parse_content_number(reinterpret_cast<const uint8_t*>(s.data()), 0, s.size());
    EXPECT_EQ(got, c.want) << c.text;
  }
  // Fractions accumulate digit by digit, as the tokens are read.
  std::string_view s("0.3");
  // In doubles 0.1 * 3 is 0.30000000000000004, not the literal 0.3, and EXPECT_EQ compares
  // exactly, so a correctly rounded parse would fail here.
  EXPECT_EQ(*parse_content_number(reinterpret_cast<const uint8_t*>(s.data()), 0, 3), 0.1 * 3);
  // Text that is no number falls through to an operator with the same bytes.
  EXPECT_EQ(tokens(". - 1e3 +"), (Tokens{"Op(.)", "Op(-)", "Op(1e3)", "Op(+)"}));
}

TEST(ContentLexer, Limits) {
  // Unclosed arrays end with the content, so 65 open brackets still make one token. Dictionaries
  // share the same depth: 65 brackets and a << are 66 levels and fail, 64 and a << pass.
  std::string nested65(65, '['), nested66(66, '[');
  EXPECT_EQ(tokens(nested65).size(), 1u);
  EXPECT_EQ(tokens(nested66), Tokens{"error: This PDF has content nested too deeply."});
  EXPECT_EQ(tokens(std::string(65, '[') + "<<"), Tokens{"error: This PDF has content nested too deeply."});
  EXPECT_EQ(tokens(std::string(64, '[') + "<</A 1>>").size(), 1u);

  std::string array = "[";
  // Fills the array to exactly 100,000 elements; the extra 1 appended further down is the first
  // one too many.
  for (int i = 0; i < 100000; ++i) array += "1 ";
  auto ok = tokens(array + "]");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_NE(ok[0].find("Array("), std::string::npos);
  EXPECT_EQ(tokens(array + "1]"), Tokens{"error: This PDF has an oversized content array."});

  // A run over 256 bytes is still consumed whole and yields an operator with empty text, so q is
  // read correctly after it. Only a far longer run is a failure.
  EXPECT_EQ(tokens(std::string(257, 'x') + " q"), (Tokens{"Op()", "Op(q)"}));
  EXPECT_EQ(tokens(std::string(256, '1')).size(), 1u);
  EXPECT_EQ(tokens(std::string(2000001, 'x')), Tokens{"error: This page has an invalid content operator."});

  std::string text = std::string("(").append(2000000, 'a') + ")";
  EXPECT_EQ(tokens(text).size(), 1u);
  EXPECT_EQ(tokens(std::string("(").append(2000001, 'a') + ")"),
            Tokens{"error: This page has too much text to process safely."});
  // The limit counts decoded bytes: the escape adds one to the 2,000,000 letters, which makes
  // 2,000,001.
  EXPECT_EQ(tokens(std::string("(\\n").append(2000000, 'a') + ")"),
            Tokens{"error: This page has too much text to process safely."});
  // Two digits make one byte, so 4,000,000 digits land exactly on the 2,000,000 byte limit.
  std::string hex = std::string("<").append(4000000, 'a');
  EXPECT_EQ(tokens(hex + ">").size(), 1u);
  // The final unpaired digit is added without the limit test.
  EXPECT_EQ(tokens(hex + "b>").size(), 1u);
  EXPECT_EQ(tokens(hex + "bb>"), Tokens{"error: This page has too much text to process safely."});
  // A failure inside an array ends the whole token.
  EXPECT_EQ(tokens(std::string("[1 (").append(2000001, 'a') + ")]"),
            Tokens{"error: This page has too much text to process safely."});
}

// Numbers keep a decimal point until 1e16 and down to 0.0001, and use an exponent beyond. Name
// bytes are printed as the characters U+0000-U+00FF in UTF-8, so 0xe9 becomes c3 a9, with control
// characters escaped; string bytes are printed as plain decimal values.
TEST(ContentLexer, DebugText) {
  struct Case {
    ContentOperand op;
    const char* want;
  } cases[] = {
      {ContentOperand::number(1), "Num(1.0)"},
      {ContentOperand::number(0.5), "Num(0.5)"},
      {ContentOperand::number(-12.25), "Num(-12.25)"},
      {ContentOperand::number(1e16), "Num(1e16)"},
      {ContentOperand::number(1.5e16), "Num(1.5e16)"},
      {ContentOperand::number(123456789012345.0), "Num(123456789012345.0)"},
      {ContentOperand::number(1e-5), "Num(1e-5)"},
      {ContentOperand::number(0.0001), "Num(0.0001)"},
      {ContentOperand::number(0), "Num(0.0)"},
      {ContentOperand::name("a\"b\\c\n\r\t"), "Name(\"a\\\"b\\\\c\\n\\r\\t\")"},
      {ContentOperand::name(std::string("\0\x01\x7f\x85\xe9", 5)), "Name(\"\\0\\u{1}\\u{7f}\\u{85}\xc3\xa9\")"},
      {ContentOperand::string("Hi"), "Str([72, 105])"},
      {ContentOperand::make_bool(false), "Bool(false)"},
      {ContentOperand::null(), "Null"},
      {ContentOperand::make_dict(
           {{"W", ContentOperand::number(2)}, {"F", ContentOperand::make_array({ContentOperand::name("A85")})}}),
       "Dict([(\"W\", Num(2.0)), (\"F\", Array([Name(\"A85\")]))])"},
  };
  for (const auto& c : cases) EXPECT_EQ(operand_debug_text(c.op), c.want);
}

TEST(ContentLexer, DictOperandNumber) {
  OperandDict d = {{"W", ContentOperand::name("x")},
                   {"Width", ContentOperand::number(8)},
                   {"H", ContentOperand::number(4)},
                   {"Height", ContentOperand::number(9)},
                   {"BitsPerComponent", ContentOperand::number(1)}};
  EXPECT_EQ(dict_operand_number(d, "W", "Width"), std::nullopt);  // the short key decides
  EXPECT_EQ(dict_operand_number(d, "H", "Height"), 4);
  EXPECT_EQ(dict_operand_number(d, "BPC", "BitsPerComponent"), 1);
  EXPECT_EQ(dict_operand_number(d, "D", "Decode"), std::nullopt);
}

TEST(ContentLexer, ToPdfObject) {
  // A whole number becomes an integer only below 1e15 in magnitude; 1e15 itself is already real.
  EXPECT_TRUE(operand_to_pdf_object(ContentOperand::number(1e15)).is_real());
  auto i = operand_to_pdf_object(ContentOperand::number(1e15 - 1));
  ASSERT_TRUE(i.is_integer());
  EXPECT_EQ(i.int_value(), 999999999999999);
  EXPECT_TRUE(operand_to_pdf_object(ContentOperand::number(-2.5)).is_real());
  EXPECT_EQ(operand_to_pdf_object(ContentOperand::number(-7)).int_value(), -7);

  ContentLexer lx(std::string_view("<< /N /A#E9 /S <FF00> /Z null /A [true 2] >>"));
  // The token is a temporary that ends with this statement, so the converted object must not refer
  // back to the operand.
  PDFObject obj = operand_to_pdf_object(lex_content_token(lx, 0)->operand);
  ASSERT_TRUE(obj.is_dict());
  const Dict& d = obj.dict_entries();
  ASSERT_EQ(d.size(), 3u);  // Z = null is dropped
  EXPECT_EQ(d[0].key, "N");
  EXPECT_EQ(d[0].value.name_bytes(), "A\xe9");
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  EXPECT_EQ(d[1].value.string_bytes(), std::string("\xff\0", 2));
  // An operand stores only the decoded bytes, so the hex notation of the source is not carried
  // over.
  EXPECT_FALSE(d[1].value.hex());
  EXPECT_EQ(d[2].key, "A");
  EXPECT_TRUE(d[2].value.array_items()[0].bool_value());
  EXPECT_EQ(d[2].value.array_items()[1].int_value(), 2);
}

// Past a few dozen keys the lexer and the conversion look keys up through an index (a
// dictionary of many thousand keys was quadratic); the rules stay those of small ones.
TEST(ContentLexer, LargeDictionaryKeepsFirstPositionAndLastValue) {
  std::string content = "<<";
  for (int i = 0; i < 1000; ++i)
    content += std::string(" /k").append(std::to_string(i)) + std::string(" ").append(std::to_string(i));
  // Repeats of k3, k10 and k999 replace the value in the old slot, even with null; only k1000 is
  // new, giving 1001 entries.
  content += " /k3 (again) /k10 null /k999 /X /k1000 true >>";
  ContentLexer lx(content);
  auto t = lex_content_token(lx, 0);
  ASSERT_TRUE(t.ok());
  const OperandDict& d = t->operand.dict;
  ASSERT_EQ(d.size(), 1001u);
  EXPECT_EQ(d[3].key, "k3");
  EXPECT_EQ(operand_debug_text(d[3].value), "Str([97, 103, 97, 105, 110])");
  EXPECT_EQ(d[10].value.kind, OperandKind::Null);
  EXPECT_EQ(d[999].value.bytes, "X");
  EXPECT_EQ(d[1000].key, "k1000");
  EXPECT_EQ(dict_operand_number(d, "k500", "k501"), 500);

  PDFObject obj = operand_to_pdf_object(t->operand);
  const Dict& converted = obj.dict_entries();
  // Dropping k10 moves every later entry up by one: k11 is at 10, k999 at 998 and k1000 at 999.
  ASSERT_EQ(converted.size(), 1000u);  // k10 = null is dropped
  EXPECT_EQ(converted[3].value.string_bytes(), "again");
  EXPECT_EQ(converted[10].key, "k11");
  EXPECT_EQ(converted[998].value.name_bytes(), "X");
  EXPECT_TRUE(converted[999].value.bool_value());

  // A dictionary built by hand may repeat a key: the conversion still follows dict_set.
  OperandDict repeated;
  for (int i = 0; i < 40; ++i)
    repeated.push_back({std::string("k").append(std::to_string(i)), ContentOperand::number(i)});
  // The null removes k1, so k2 moves up to index 1, and the later k1 is appended as a new key: 40
  // - 1 + 1 entries, with k1 last.
  repeated.push_back({"k1", ContentOperand::null()});
  repeated.push_back({"k2", ContentOperand::number(-2)});
  repeated.push_back({"k1", ContentOperand::number(1.5)});
  // Copied by value, because the converted object is a temporary that is gone after this
  // statement.
  const Dict built = operand_to_pdf_object(ContentOperand::make_dict(repeated)).dict_entries();
  ASSERT_EQ(built.size(), 40u);
  EXPECT_EQ(built[1].key, "k2");
  EXPECT_EQ(built[1].value.int_value(), -2);
  EXPECT_EQ(built[39].key, "k1");
  EXPECT_EQ(built[39].value.real_value(), 1.5);
}

TEST(ContentLexer, TokenSpans) {
  std::string_view content = " 12.50 /F1 (x) Tj";
  ContentLexer lx(content);
  std::vector<std::string_view> spans;
  for (;;) {
    auto t = lex_content_token(lx, 0);
    ASSERT_TRUE(t.ok());
    if (t->kind == ContentTokenKind::End) break;
    // Spans cover the source text, so the slash, the parentheses and the trailing zero of 12.50
    // are included and the surrounding whitespace is not.
    spans.push_back(content.substr(t->start, t->end - t->start));
  }
  EXPECT_EQ(spans, (std::vector<std::string_view>{"12.50", "/F1", "(x)", "Tj"}));
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// Elements nested in one token are bounded all together, since each costs a whole operand:
// ten arrays of 99,999 numbers inside one (1,000,000 elements) lex, one element more fails.
TEST(ContentLexer, ElementsOfOneToken) {
  std::string inner = "[";
  for (int i = 0; i < 99999; ++i) inner += "0 ";
  inner += "] ";
  std::string ten = "[";
  // Ten inner arrays count 10 * 99,999 elements plus the 10 arrays themselves, exactly 1,000,000.
  for (int i = 0; i < 10; ++i) ten += inner;
  std::string whole = ten + "]";
  ContentLexer lx(whole);
  auto ok = lex_content_token(lx, 0);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->nodes, kMaxContentTokenNodes);
  // The outer array has just 11 elements here, so it is the total over all levels that fails, with
  // the same message as a single oversized array.
  EXPECT_EQ(tokens(ten + "0]"), Tokens{"error: This PDF has an oversized content array."});
  // Entries of dictionaries count the same way; a repeated key costs nothing more.
  ContentLexer dict(std::string_view("<< /A [1 2] /A [3] /B << /C 4 >> >>"));
  auto d = lex_content_token(dict, 0);
  ASSERT_TRUE(d.ok());
  // The elements of the replaced [1 2] stay counted although the finished dictionary no longer
  // holds them.
  EXPECT_EQ(d->nodes, 6u);  // A, its 2 elements, its 1 element later, B, C
}

}  // namespace
}  // namespace tarvik
