// tarvik-dev contentscan [--text] FILE...: lexes decoded content streams to the end.
// Prints "ok N" (N operators) or "error MESSAGE" per file; exits 1 when any file fails.
// With --text it prints instead, in order, the operations that decide which font shows
// which bytes: "q", "Q", "Tf NAME" and one "S BYTES" per string shown by Tj, ', " and TJ
// (NAME and BYTES in hex), after a line "F FILE" when several files are given.
//
// Inline image data is skipped by searching for its EI, without the walker's
// expected-length rule; a token scan needs no more.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "inline_image.h"
#include "content_lexer/content_lexer.h"

namespace tarvik::dev {
namespace {

const char kUnterminatedImage[] = "This page has an unterminated inline image.";

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<uint8_t>(ch);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Returns the failure message, or empty on success.
std::string scan(ByteView content, bool text, std::string& out, size_t& operators) {
  ContentLexer lx(content);
  std::vector<ContentOperand> operands;
  operators = 0;
  for (;;) {
    auto t = lex_content_token(lx, 0);
    if (!t.ok()) return t.error();
    if (t->kind == ContentTokenKind::End) return std::string();
    if (t->kind == ContentTokenKind::Operand) {
      operands.push_back(std::move(t->operand));
      continue;
    }
    if (t->kind != ContentTokenKind::Operator) continue;
    ++operators;
    std::string_view op = t->op;
    if (op == "BI") {
      for (;;) {
        auto k = lex_content_token(lx, 0);
        if (!k.ok()) return k.error();
        if (k->kind == ContentTokenKind::End) return kUnterminatedImage;
        if (k->is_operator("ID")) break;
        if (k->kind != ContentTokenKind::Operand || !k->operand.is_name()) continue;
        auto v = lex_content_token(lx, 0);
        if (!v.ok()) return v.error();
        if (v->kind == ContentTokenKind::End) return kUnterminatedImage;
        if (v->is_operator("ID")) break;
      }
      if (!skip_inline_image(lx)) return kUnterminatedImage;
    } else if (text) {
      if (op == "q" || op == "Q") {
        out += std::string(op) + "\n";
      } else if (op == "Tf" && !operands.empty() && operands[0].is_name()) {
        out += "Tf " + hex(operands[0].bytes) + "\n";
      } else if ((op == "Tj" || op == "'") && !operands.empty() && operands[0].is_str()) {
        out += "S " + hex(operands[0].bytes) + "\n";
      } else if (op == "\"" && operands.size() >= 3 && operands[2].is_str()) {
        out += "S " + hex(operands[2].bytes) + "\n";
      } else if (op == "TJ" && !operands.empty() && operands[0].is_array()) {
        for (const auto& item : operands[0].array) {
          if (item.is_str()) out += "S " + hex(item.bytes) + "\n";
        }
      }
    }
    operands.clear();
  }
}

int run(const Args& args) {
  bool text = false;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a == "--text") {
      text = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage_error("contentscan [--text] FILE...");
  bool failed = false;
  for (const std::string& path : files) {
    std::vector<uint8_t> data;
    std::string error;
    std::string out;
    size_t operators = 0;
    if (!read_file(path, data, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    if (text && files.size() > 1) out += "F " + path + "\n";
    std::string message = scan(data, text, out, operators);
    if (!message.empty()) {
      failed = true;
      out += "error " + message + "\n";
    } else if (!text) {
      out += "ok " + std::to_string(operators) + "\n";
    }
    if (!write_stdout(reinterpret_cast<const uint8_t*>(out.data()), out.size())) return 1;
  }
  return failed ? 1 : 0;
}

const DevCommand kContentScan("contentscan", "contentscan [--text] FILE...", run);

}  // namespace
}  // namespace tarvik::dev
