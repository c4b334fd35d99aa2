// The parse phase of the content walk: a content stream grouped into operations, inline
// images read with their data. A stream is parsed whole before any of it runs, so that a
// limit failure stops it before the visitor hears of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content_lexer/content_walker.h"

namespace tarvik {

// Reads one operation at a time, each operator counted against the stream's limit.
class ContentParser {
 public:
  explicit ContentParser(ByteView content) : content_(content), lexer_(content), sink_(&own_) {}

  // Operands go to the end of `sink` and stay there, instead of into the parser's own
  // list, which each operation starts afresh; null goes back to the parser's own.
  void set_sink(std::vector<ContentOperand>* sink) { sink_ = sink ? sink : &own_; }

  enum class Step : uint8_t { Operation, End, Failed };
  // The next operation into the fields below; at the end of the content, operands still
  // pending are dropped; a failure leaves its message in error().
  Step next();
  const char* error() const { return error_; }

  ContentOp code = ContentOp::Other;
  std::string_view op;  // into the content
  size_t start = 0, op_start = 0, end = 0;
  size_t first = 0, count = 0;  // the operands in the sink
  size_t nodes = 0;             // operands plus everything nested in them
  bool has_image = false;
  InlineImage image;

  // The operation just read, borrowing the parser (and its sink, which must not grow).
  ContentOperation operation() const;

 private:
  const char* read_inline_image();
  const char* error_ = nullptr;

  ByteView content_;
  ContentLexer lexer_;
  ContentToken token_;
  std::vector<ContentOperand> own_;
  std::vector<ContentOperand>* sink_;
  uint64_t operators_ = 0;
};

// A whole stream's operations, owning everything they borrow (operator texts included,
// so the content bytes need not outlive it).
struct ParsedContent {
  std::vector<ContentOperation> operations;
  std::vector<ContentOperand> operands;
  std::deque<InlineImage> images;
  std::string operator_text;  // texts of operators the walk does not know
  size_t footprint = 0;       // bytes held, roughly
};

struct ParseOutcome {
  std::shared_ptr<ParsedContent> parsed;  // null when the stream was too large to hold
};

// Parses the whole stream. While the parsed form stays within `max_footprint` bytes it is
// kept; a larger stream is still parsed to its end (so every limit is checked) but not
// kept, and runs later through a ContentParser of its own.
Result<ParseOutcome> parse_content(ByteView content, size_t max_footprint);

}  // namespace tarvik
