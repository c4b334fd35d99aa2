// tarvik-dev lex FILE: the lexer's tokens, one per line, ending with End.
#include <cstdio>
#include <string>

#include "command.h"
#include "lexer/lexer.h"

namespace tarvik::dev {
namespace {

// Prints the token stream of a file for inspection. The loop in run pulls tokens into one reused
// Token and writes each as kind, start offset and, for kinds that carry content, an escaped
// payload. Delimiters and End have just the first two fields.
const char* kind_name(TokenKind k) {
  switch (k) {
    case TokenKind::Number: return "Number";
    case TokenKind::Name: return "Name";
    case TokenKind::String: return "String";
    case TokenKind::HexString: return "HexString";
    case TokenKind::DictOpen: return "DictOpen";
    case TokenKind::DictClose: return "DictClose";
    case TokenKind::ArrayOpen: return "ArrayOpen";
    case TokenKind::ArrayClose: return "ArrayClose";
    case TokenKind::Keyword: return "Keyword";
    case TokenKind::End: return "End";
  }
  return "?";
}

// Printable form of token bytes: visible ASCII as is, everything else as \xNN.
void printable(std::string& out, std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // Space is outside this range and the backslash is excluded, so a payload never contains a
    // field separator and each escape is unambiguous: "a b" becomes a\x20b.
    if (c >= 0x21 && c <= 0x7E && c != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

int run(const Args& args) {
  if (args.size() != 1) return usage_error("lex FILE");
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Lexer lex(data.data(), data.size());
  Token t;
  std::string line;
  for (;;) {
    lex.next_token(t);
    line.clear();
    line += kind_name(t.kind);
    line.push_back(' ');
    line += std::to_string(t.start);
    // These two kinds show the token's text, while names and strings below show its bytes.
    if (t.kind == TokenKind::Number || t.kind == TokenKind::Keyword) {
      line.push_back(' ');
      printable(line, t.text);
    } else if (t.kind == TokenKind::Name || t.kind == TokenKind::String || t.kind == TokenKind::HexString) {
      line.push_back(' ');
      printable(line, t.bytes);
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Tested after the write, so End gets its own line.
    if (t.kind == TokenKind::End) break;
  }
  // The writes in the loop are buffered and unchecked; a failed final flush turns into exit 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const DevCommand kLex("lex", "lex FILE", run);

}  // namespace
}  // namespace tarvik::dev
