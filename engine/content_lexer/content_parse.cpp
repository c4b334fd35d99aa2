/*
 * Groups a content stream's tokens into operations and, through parse_content, holds a whole
 * stream in a form that no longer needs its bytes. ContentParser::next gathers operands into a
 * sink until an operator arrives, then fills its public fields; a BI operator sends it on to
 * read_inline_image, which takes the image data from the raw bytes. parse_content calls next until
 * the end, records positions in one shared operand list, and sets the operations' spans and texts
 * once that list has stopped growing. The fields describe the latest operation alone, so use them
 * before the following call to next.
 */
#include "content_lexer/content_parse.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarvik {
namespace {

const OperandDictEntry* find_entry(const OperandDict& dict, std::string_view key) {
  for (const auto& e : dict)
    if (e.key == key) return &e;
  return nullptr;
}

// The entry under the short key when present, else under the long key.
const ContentOperand* entry_either(const OperandDict& dict, std::string_view short_key, std::string_view long_key) {
  if (const auto* e = find_entry(dict, short_key)) return &e->value;
  if (const auto* e = find_entry(dict, long_key)) return &e->value;
  return nullptr;
}

// A filter that is null or an empty array counts as no filter: the data is raw and its length can
// be worked out.
bool has_filter(const OperandDict& dict) {
  const ContentOperand* f = entry_either(dict, "F", "Filter");
  if (!f || f->kind == OperandKind::Null) return false;
  return !(f->is_array() && f->array.empty());
}

// 0 means unknown and makes expected_length give up. An array counts as one component whatever it
// holds; a name outside these lists, such as one defined in the resources, gives 0.
uint32_t inline_components(const OperandDict& dict) {
  const ContentOperand* cs = entry_either(dict, "CS", "ColorSpace");
  if (!cs) return 0;
  if (cs->is_array()) return 1;
  if (!cs->is_name()) return 0;
  const std::string& n = cs->bytes;
  if (n == "G" || n == "I" || n == "DeviceGray" || n == "Indexed") return 1;
  if (n == "RGB" || n == "DeviceRGB") return 3;
  if (n == "CMYK" || n == "DeviceCMYK") return 4;
  return 0;
}

bool is_texty(uint8_t c) { return c < 0x80 && (c >= 0x20 || c == 0 || c == 9 || c == 10 || c == 12 || c == 13); }

// The data length the dictionary promises for unfiltered data, when it promises one.
std::optional<uint64_t> expected_length(const OperandDict& dict) {
  if (has_filter(dict)) return std::nullopt;
  auto width = dict_operand_number(dict, "W", "Width");
  auto height = dict_operand_number(dict, "H", "Height");
  double bits = 1, components = 1;
  const ContentOperand* mask = entry_either(dict, "IM", "ImageMask");
  // An image mask has one bit per pixel and one component, whatever BPC or CS say.
  if (!(mask && mask->kind == OperandKind::Bool && mask->boolean)) {
    bits = dict_operand_number(dict, "BPC", "BitsPerComponent").value_or(8);
    components = inline_components(dict);
  }
  if (!width || !height || *width != std::trunc(*width) || *height != std::trunc(*height) || components == 0) {
    return std::nullopt;
  }
  // Each row is padded to a whole byte: 10 pixels of RGB at 8 bits over 4 rows give 30 * 4 = 120
  // bytes, and a mask 10 wide and 4 high gives ceil(10 / 8) * 4 = 8.
  double length = std::ceil(*width * components * bits / 8) * *height;
  if (!std::isfinite(length) || length < 0) return std::nullopt;
  // The bound is 2^64 as a double; casting a value that large to uint64_t would be undefined.
  if (length >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(length);
}

}  // namespace

ContentOperation ContentParser::operation() const {
  ContentOperation out;
  out.code = code;
  out.op = op;
  out.operands = std::span<const ContentOperand>(sink_->data() + first, count);
  out.image = has_image ? &image : nullptr;
  out.start = start;
  out.op_start = op_start;
  out.end = end;
  return out;
}

ContentParser::Step ContentParser::next() {
  std::vector<ContentOperand>& operands = *sink_;
  // Only the parser's own list starts afresh; a caller's sink keeps the earlier operands, so first
  // is wherever that list ends now.
  if (sink_ == &own_) own_.clear();
  first = operands.size();
  count = 0;
  nodes = 0;
  has_image = false;
  ContentToken& token = token_;
  for (;;) {
    if ((error_ = lex_content_token_into(lexer_, 0, token))) return Step::Failed;
    switch (token.kind) {
      case ContentTokenKind::End:
        // Operands with no operator after them are taken back out, leaving the sink as it was
        // before this call.
        operands.resize(first);
        count = 0;
        return Step::End;
      case ContentTokenKind::ArrayEnd:
      case ContentTokenKind::DictEnd: continue;
      case ContentTokenKind::Operand:
        // One for the operand itself plus what is nested in it; the sum is checked before the
        // operand is stored.
        nodes += 1 + token.nodes;
        if (count == kMaxOperationOperands || nodes > kMaxContentTokenNodes) {
          error_ = kOversizedOperation;
          return Step::Failed;
        }
        if (count == 0) start = token.start;
        operands.push_back(std::move(token.operand));
        ++count;
        continue;
      case ContentTokenKind::Operator:
        // Counted over the parser's whole life, not per operation, so the limit holds for the
        // stream.
        if (++operators_ > kMaxStreamOperators) {
          error_ = kStreamTooMuchContent;
          return Step::Failed;
        }
        op = token.op;
        code = content_op_code(op);
        op_start = token.start;
        if (count == 0) start = token.start;
        end = token.end;
        if (code == ContentOp::BI) {
          if ((error_ = read_inline_image())) return Step::Failed;
          has_image = true;
          // The lexer now stands just past EI, so start to end covers the dictionary and the data
          // too.
          end = lexer_.pos;
        }
        return Step::Operation;
    }
  }
}

// Returns null on success, else the error message. The dictionary is read as tokens, but the data
// may be binary, so its end is looked for in the raw bytes and the lexer is then moved there by
// hand.
const char* ContentParser::read_inline_image() {
  image.dict.clear();
  image.data.clear();
  OperandDict& dict = image.dict;
  // 1. The dictionary, up to ID.
  ContentToken key, value;
  for (;;) {
    if (const char* e = lex_content_token_into(lexer_, 0, key)) return e;
    if (key.kind == ContentTokenKind::End) return kUnterminatedInlineImage;
    if (key.is_operator("ID")) break;
    if (key.kind != ContentTokenKind::Operand || !key.operand.is_name()) continue;
    if (const char* e = lex_content_token_into(lexer_, 0, value)) return e;
    if (value.kind == ContentTokenKind::End) return kUnterminatedInlineImage;
    // A value that turns out to be an operator or a stray closing bracket is stored as null.
    ContentOperand v = value.kind == ContentTokenKind::Operand ? std::move(value.operand) : ContentOperand::null();
    nodes += 1 + value.nodes;
    if (nodes > kMaxContentTokenNodes) return kOversizedOperation;
    bool replaced = false;
    // A repeated key keeps its first place and takes the last value, so find_entry meets each key
    // once.
    for (auto& e : dict) {
      if (e.key == key.operand.bytes) {
        e.value = std::move(v);
        replaced = true;
        break;
      }
    }
    if (!replaced) dict.push_back({std::move(key.operand.bytes), std::move(v)});
  }

  const uint8_t* d = content_.data();
  const size_t size = content_.size();
  // 2. One white-space byte after ID (CR with its LF).
  size_t p = lexer_.pos;
  if (p < size && d[p] == '\r') {
    ++p;
    if (p < size && d[p] == '\n') ++p;
  } else if (p < size && (d[p] == 0 || d[p] == 9 || d[p] == 10 || d[p] == 12 || d[p] == 32)) {
    ++p;
  }
  const size_t data_start = p;

  // 3. The promised length, when EI follows it.
  std::optional<size_t> data_end;
  // A length that runs past the content is ignored, and the search in step 4 decides.
  if (auto length = expected_length(dict); length && *length <= size - data_start) {
    size_t q = data_start + static_cast<size_t>(*length);
    size_t after = q;
    while (after < size && is_content_whitespace(d[after])) ++after;
    if (after + 1 < size && d[after] == 'E' && d[after + 1] == 'I') data_end = q;
  }
  // 4. Otherwise the first EI that stands alone and is followed by text-like bytes.
  if (!data_end) {
    if (data_start + 1 >= size) return kUnterminatedInlineImage;
    size_t q = data_start;
    while (q + 1 < size) {
      // The last byte is left out of the search so that d[q + 1] can be read at every hit.
      const void* hit = std::memchr(d + q, 'E', size - 1 - q);
      if (!hit) break;
      q = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
      bool ok = d[q + 1] == 'I' && (q == data_start || is_content_whitespace(d[q - 1])) &&
                (q + 2 == size || is_content_whitespace(d[q + 2]) || is_content_delimiter(d[q + 2]));
      // Up to ten bytes after EI must look like text; otherwise the letters EI between white space
      // inside binary data would end the image early.
      for (size_t k = q + 2; ok && k < size && k < q + 12; ++k) ok = is_texty(d[k]);
      if (ok) {
        // One white-space byte before EI is taken as a separator and kept out of the data.
        data_end = q > data_start && is_content_whitespace(d[q - 1]) ? q - 1 : q;
        break;
      }
      ++q;
    }
    if (!data_end) return kUnterminatedInlineImage;
  }

  // 5. EI after the data, past white space and comments.
  lexer_.pos = *data_end;
  skip_content_whitespace(lexer_);
  if (lexer_.pos + 1 >= size || d[lexer_.pos] != 'E' || d[lexer_.pos + 1] != 'I') {
    return kUnterminatedInlineImage;
  }
  lexer_.pos += 2;
  image.data.assign(d + data_start, d + *data_end);
  return nullptr;
}

Result<ParseOutcome> parse_content(ByteView content, size_t max_footprint) {
  auto parsed = std::make_shared<ParsedContent>();
  ContentParser parser(content);
  parser.set_sink(&parsed->operands);
  // Positions rather than pointers: operands and operator_text may reallocate while they grow,
  // which would leave spans and views into them dangling.
  struct Pending {
    size_t first, count;
    size_t text_at, text_size;  // for operators without a known text
  };
  std::vector<Pending> pending;
  bool keep = true;
  size_t footprint = sizeof(ParsedContent);
  for (;;) {
    ContentParser::Step step = parser.next();
    if (step == ContentParser::Step::Failed) return fail(parser.error());
    if (step == ContentParser::Step::End) break;
    if (!keep) continue;
    footprint += sizeof(ContentOperation) + sizeof(Pending) + parser.nodes * sizeof(ContentOperand) +
                 (parser.end - parser.start);
    if (footprint > max_footprint) {
      // Too large to hold: check the rest, keep nothing.
      keep = false;
      // The parser must leave the list before parsed is freed, or the next operand would go into a
      // destroyed vector.
      parser.set_sink(nullptr);
      parsed.reset();
      pending = std::vector<Pending>();
      continue;
    }
    ContentOperation op = parser.operation();
    Pending where{parser.first, parser.count, 0, 0};
    if (op.code == ContentOp::Other && !op.op.empty()) {
      where.text_at = parsed->operator_text.size();
      where.text_size = op.op.size();
      parsed->operator_text.append(op.op);
    }
    if (parser.has_image) {
      parsed->images.push_back(std::move(parser.image));
      parser.image = InlineImage();
      // A deque keeps its elements in place on push_back, so this pointer lasts, unlike the
      // operand span.
      op.image = &parsed->images.back();
    }
    parsed->operations.push_back(op);
    pending.push_back(where);
  }
  if (!keep) return ParseOutcome{};
  // The operands and texts no longer move: point the operations at them.
  for (size_t i = 0; i < parsed->operations.size(); ++i) {
    ContentOperation& op = parsed->operations[i];
    const Pending& where = pending[i];
    op.operands = std::span<const ContentOperand>(parsed->operands.data() + where.first, where.count);
    if (op.code != ContentOp::Other) {
      // Known operators take the fixed text for their code and the others view operator_text, so
      // neither points into content any more.
      op.op = content_op_text(op.code);
    } else {
      op.op = std::string_view(parsed->operator_text).substr(where.text_at, where.text_size);
    }
  }
  parsed->footprint = footprint;
  return ParseOutcome{std::move(parsed)};
}

}  // namespace tarvik
