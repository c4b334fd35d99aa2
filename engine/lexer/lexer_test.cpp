/*
 * Checks the lexer by running short PDF fragments through it and comparing kinds, decoded bytes,
 * values and offsets. Most tests go through lex_all, which reads up to and including the End
 * token, or first, which keeps the front token of that list. Tables hold the cases for strings,
 * names and numbers, and each check prints its input on failure. The last test drives a Lexer
 * directly, because it moves the read position between calls.
 */
#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarvik {
namespace {

// The result is never empty, since End is stored before the loop returns. Token text points into
// s, so it may be read only while the caller's buffer lives.
std::vector<Token> lex_all(std::string_view s) {
  Lexer lex(s);
  std::vector<Token> out;
  for (;;) {
    out.push_back(lex.next_token());
    if (out.back().kind == TokenKind::End) return out;
  }
}

// Lexes the whole input, so each use also checks that the lexer reaches End after the first token.
Token first(std::string_view s) { return lex_all(s).front(); }

TEST(Lexer, LiteralStrings) {
  struct Case {
    std::string input;
    std::string bytes;
  };
  // C++ halves the backslashes: "(a\\)b)" is the input (a\)b), where the escaped parenthesis does
  // not close the string.
  const Case cases[] = {
      {"(a\\)b)", "a)b"},
      {"(a(b)c)", "a(b)c"},
      {"(x\\101)", "xA"},
      {"(\\0053)", std::string("\x05") + "3"},
      {"(\\q)", "q"},
      {"(a\\\r\nb)", "ab"},
      {"(a\\\rb)", "ab"},
      {"(a\\\nb)", "ab"},
      {"(a\r\nb)", "a\nb"},
      {"(a\rb)", "a\nb"},
      {"(a\nb)", "a\nb"},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "\n\r\t\b\f()\\"},
      {"(\\777)", "\xFF"},         // modulo 256
      {"(\\1234)", "S4"},          // a fourth digit is an ordinary character
      {"(unterminated", "unterminated"},
      {"(ends with \\", "ends with "},
      {"()", ""},
  };
  for (const auto& c : cases) {
    Token t = first(c.input);
    EXPECT_EQ(t.kind, TokenKind::String) << c.input;
    EXPECT_EQ(t.bytes, c.bytes) << c.input;
    // The token must cover the whole input, including the closing parenthesis, or reach the end of
    // the buffer when there is none.
    EXPECT_EQ(t.end, c.input.size()) << c.input;
  }
}

TEST(Lexer, NamesAndHexStrings) {
  struct Case {
    std::string input;
    TokenKind kind;
    std::string bytes;
  };
  // In <4g1> the stray g is ignored, so 4 and 1 still pair up as 0x41. In /A#4 the second digit is
  // absent and the # stays.
  const Case cases[] = {
      {"/A#42", TokenKind::Name, "AB"},
      {"/A#4", TokenKind::Name, "A#4"},
      {"/A#zz", TokenKind::Name, "A#zz"},
      {"/a#2f", TokenKind::Name, "a/"},
      {"/", TokenKind::Name, ""},
      {"/[", TokenKind::Name, ""},
      {"/Type/Page", TokenKind::Name, "Type"},
      {"<48 65 6c6C 6f>", TokenKind::HexString, "Hello"},
      {"<414>", TokenKind::HexString, "A@"},
      {"<4g1>", TokenKind::HexString, "A"},
      {"<", TokenKind::HexString, ""},
      {"<41", TokenKind::HexString, "A"},
      {"<>", TokenKind::HexString, ""},
  };
  for (const auto& c : cases) {
    Token t = first(c.input);
    EXPECT_EQ(t.kind, c.kind) << c.input;
    EXPECT_EQ(t.bytes, c.bytes) << c.input;
  }
}

// Strings are read in runs: the token after one starts right behind its delimiter, and
// a long string keeps every byte.
TEST(Lexer, StringsEndWhereTheirDelimiterIs) {
  // The tokens touch each other, so an end that is off by one would spoil the next token. The
  // fifth token is End.
  auto toks = lex_all("<41 4>(ab(c)\\\\d)<>/N");
  ASSERT_EQ(toks.size(), 5u);
  EXPECT_EQ(toks[0].bytes, "A@");
  EXPECT_EQ(toks[0].end, 6u);
  EXPECT_EQ(toks[1].bytes, "ab(c)\\d");
  EXPECT_EQ(toks[2].kind, TokenKind::HexString);
  EXPECT_EQ(toks[2].bytes, "");
  EXPECT_EQ(toks[3].bytes, "N");
  std::string big(200000, 'x');
  // The CR splits the string into two runs and must come out as LF, with the length unchanged.
  big[123456] = '\r';
  Token t = first("(" + big + ")");
  big[123456] = '\n';
  EXPECT_EQ(t.bytes, big);
  // 100001 digits make 50000 full bytes of 0xAA, and the odd last digit becomes 0xA0.
  std::string hex = "<" + std::string(100001, 'a') + ">";
  t = first(hex);
  EXPECT_EQ(t.bytes, std::string(50000, '\xAA') + "\xA0");
}

TEST(Lexer, NumbersAndKeywords) {
  struct Case {
    const char* input;
    TokenKind kind;
    double value;
    bool integer;
  };
  // The inputs cover short numbers, padded zeros, and digit runs too long for the exact path. A
  // sign or a point without digits, or a second point, must give a keyword.
  const Case cases[] = {
      {"1.", TokenKind::Number, 1.0, false},
      {".5", TokenKind::Number, 0.5, false},
      {"5.0", TokenKind::Number, 5.0, false},
      {"-5", TokenKind::Number, -5, true},
      {"+7", TokenKind::Number, 7, true},
      {"-0", TokenKind::Number, 0, true},
      {"-.002", TokenKind::Number, -0.002, false},
      {"0.1", TokenKind::Number, 0.1, false},
      {"123456789012345678901234567890", TokenKind::Number, 1.2345678901234568e29, true},
      {"999999999999999", TokenKind::Number, 999999999999999.0, true},  // the longest exact run
      {"-9007199254740993", TokenKind::Number, -9007199254740992.0, true},  // rounded to even
      {"0000000000000000001", TokenKind::Number, 1, true},
      {"+000", TokenKind::Number, 0, true},
      {"3.14159265358979323846", TokenKind::Number, 3.141592653589793, false},
      {".", TokenKind::Keyword, 0, false},
      {"+", TokenKind::Keyword, 0, false},
      {"-", TokenKind::Keyword, 0, false},
      {"1.2.3", TokenKind::Keyword, 0, false},
      {"12abc", TokenKind::Keyword, 0, false},
      {"--5", TokenKind::Keyword, 0, false},
      {"true", TokenKind::Keyword, 0, false},
      {"R", TokenKind::Keyword, 0, false},
      {")", TokenKind::Keyword, 0, false},
      {"{", TokenKind::Keyword, 0, false},
      {">", TokenKind::Keyword, 0, false},
      {"\x0b", TokenKind::Keyword, 0, false},  // vertical tab is not white space
  };
  for (const auto& c : cases) {
    Token t = first(c.input);
    EXPECT_EQ(t.kind, c.kind) << c.input;
    if (c.kind == TokenKind::Number) {
      // Compared without tolerance on purpose: each value has to be the correctly rounded double.
      EXPECT_EQ(t.number, c.value) << c.input;
      EXPECT_EQ(t.integer, c.integer) << c.input;
    }
    EXPECT_EQ(t.text, c.input) << c.input;
  }
  // A run of digits too long for a finite float is a keyword.
  EXPECT_EQ(first(std::string(400, '9')).kind, TokenKind::Keyword);
  // Negative zero compares equal to zero, so the table above cannot see the sign.
  EXPECT_TRUE(std::signbit(first("-0").number));
}

TEST(Lexer, WhiteSpaceCommentsAndDelimiters) {
  // The first comment ends at a bare CR and the second at an LF. The input is 27 bytes long, which
  // is where End starts.
  auto toks = lex_all("%comment\rtrue 1%x\n2/N[]<<>>");
  ASSERT_EQ(toks.size(), 9u);
  EXPECT_TRUE(toks[0].is_keyword("true"));
  EXPECT_EQ(toks[0].start, 9u);
  EXPECT_EQ(toks[1].text, "1");  // a percent sign ends the token
  EXPECT_EQ(toks[2].text, "2");
  EXPECT_EQ(toks[3].kind, TokenKind::Name);
  EXPECT_EQ(toks[4].kind, TokenKind::ArrayOpen);
  EXPECT_EQ(toks[5].kind, TokenKind::ArrayClose);
  EXPECT_EQ(toks[6].kind, TokenKind::DictOpen);
  EXPECT_EQ(toks[7].kind, TokenKind::DictClose);
  EXPECT_EQ(toks[8].kind, TokenKind::End);
  EXPECT_EQ(toks[8].start, 27u);

  // The length is given because the NUL in front would otherwise end the string at once. The last
  // comment has no line end and runs to the end of the buffer.
  auto only_ws = lex_all(std::string("\0\t\n\f\r %c", 8));
  ASSERT_EQ(only_ws.size(), 1u);
  EXPECT_EQ(only_ws[0].end, 8u);
  // The literal is split so that C++ does not take the second b as part of the hex escape.
  auto vt = lex_all("a\x0b" "b");  // 0x0B joins the run of regular bytes
  EXPECT_EQ(vt[0].text, "a\x0b" "b");
}

TEST(Lexer, TokenEquality) {
  // 0x73 is the letter s, so tokens 5 and 6 hold the same bytes and differ in kind alone.
  auto a = lex_all("1 1.0 1 /N /N (s) <73> true true");
  EXPECT_TRUE(token_equals(a[0], a[2]));
  EXPECT_FALSE(token_equals(a[0], a[1]));  // same value, different text and flag
  EXPECT_TRUE(token_equals(a[3], a[4]));
  EXPECT_FALSE(token_equals(a[5], a[6]));  // String and HexString differ in kind
  EXPECT_TRUE(token_equals(a[7], a[8]));
}

TEST(Lexer, PositionsCanBeSavedAndRestored) {
  Lexer lex(std::string_view("1 0 obj"));
  size_t save = lex.pos();
  EXPECT_EQ(lex.next_token().number, 1);
  // The position is all the state to restore: the same token comes out again.
  lex.set_pos(save);
  EXPECT_EQ(lex.next_token().number, 1);
  EXPECT_EQ(lex.next_token().number, 0);
  EXPECT_TRUE(lex.next_token().is_keyword("obj"));
  EXPECT_EQ(lex.next_token().kind, TokenKind::End);
  // End can be read repeatedly without moving on.
  EXPECT_EQ(lex.next_token().kind, TokenKind::End);
  // A position far beyond the 7 bytes gives End and is pulled back to the buffer size.
  lex.set_pos(1000);
  EXPECT_EQ(lex.next_token().kind, TokenKind::End);
  EXPECT_EQ(lex.pos(), 7u);
}

}  // namespace
}  // namespace tarvik
