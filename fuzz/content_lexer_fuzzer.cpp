// The content lexer on arbitrary bytes, as the walker drives it: tokens at depth 0 until
// the end or a limit failure, each operand's debug text and document form, and the
// inline-image key lookups on dictionaries. Every token must lie inside the data and the
// lexer must move forward on each one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content_lexer/content_lexer.h"

namespace {

using namespace tarvik;

// Bounds the work per input on long runs of small tokens; each step is constant time
// or moves past its bytes.
constexpr size_t kMaxTokens = 200000;

void check(bool ok) {
  if (!ok) std::abort();
}

void use_operand(const ContentOperand& op) {
  (void)operand_debug_text(op);
  PDFObject obj = operand_to_pdf_object(op);
  if (op.is_dict()) {
    (void)dict_operand_number(op.dict, "W", "Width");
    (void)dict_operand_number(op.dict, "BPC", "BitsPerComponent");
    check(obj.is_dict());
  }
  if (op.is_array()) check(obj.is_array() && obj.array_items().size() == op.array.size());
  if (op.is_name()) check(op.bytes.size() <= 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ContentLexer lexer(ByteView(data, size));
  for (size_t n = 0; n < kMaxTokens; ++n) {
    size_t before = lexer.pos;
    auto token = lex_content_token(lexer, 0);
    if (!token.ok()) break;
    const ContentToken& t = *token;
    check(lexer.pos <= size);
    if (t.kind == ContentTokenKind::End) {
      check(lexer.pos == size);
      break;
    }
    check(lexer.pos > before && t.start >= before && t.start < t.end && t.end <= lexer.pos);
    if (t.kind == ContentTokenKind::Operand) {
      use_operand(t.operand);
    } else if (t.kind == ContentTokenKind::Operator) {
      check(t.op.size() <= 256);
      if (!t.op.empty()) {
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(t.op.data());
        check(begin >= data && begin + t.op.size() <= data + size);
      }
    }
  }
  // The walker's own calls while it reads an inline image.
  ContentLexer skipper(ByteView(data, size));
  skip_content_whitespace(skipper);
  check(skipper.pos <= size);
  (void)parse_content_number(data, 0, size);
  return 0;
}
