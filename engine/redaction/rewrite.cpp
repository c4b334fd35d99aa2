/*
 * Rewrites a page's content stream, and the forms it draws, so that the text, paths, images and
 * shadings chosen by the marks and options are gone. rewrite_content walks the page and then each
 * form as a Unit under one shared walk state; during a walk a Unit only records operators, glyphs
 * and edits, which are byte ranges of the unchanged input. The units are then finished with the
 * drawn before the drawing, because a changed form becomes a new object whose name its caller must
 * write. Finishing checks and cuts the text, drops state operators that served only removed text,
 * collects the resource names still in use and applies the edits in one pass. pruned_resources
 * uses those names to narrow a resource dictionary.
 */
#include "redaction/rewrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include "content_lexer/content_lexer.h"
#include "content_lexer/content_parse.h"
#include "filters/filters.h"
#include "fontdata/std14.h"
#include "fontprog/font_program.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "redaction/image_blank.h"

namespace tarvik::redaction {

// Only the number of removed glyphs is kept here, neither their text nor their font, so
// numbers_spell_removed_text below has nothing to compare with and answers false.
void RemovedTextRecord::add(const SharedFont&, const std::vector<RemovedGlyph>& glyphs) {
  for (const RemovedGlyph& g : glyphs) glyphs_ += g.retained ? 0 : 1;
}
bool RemovedTextRecord::numbers_spell_removed_text(const std::vector<double>&) const { return false; }
void RemovedTextRecord::add_text(std::string_view) {}

// The overlap must exceed the tolerance in both directions. With 0.001, boxes spanning 0 to 10 and
// 9.9995 to 20 overlap by 0.0005 and do not touch; a shared edge does not count either.
bool rect_touches(const Rect& a, const Rect& b, double tolerance) {
  return std::fmin(a.x1, b.x1) - std::fmax(a.x0, b.x0) > tolerance &&
         std::fmin(a.y1, b.y1) - std::fmax(a.y0, b.y0) > tolerance;
}

// Here the tolerance loosens the test: the inner box may stick out by that much on each side. In
// rect_touches it makes the test stricter.
bool rect_contains(const Rect& outer, const Rect& inner, double tolerance) {
  return inner.x0 >= outer.x0 - tolerance && inner.y0 >= outer.y0 - tolerance && inner.x1 <= outer.x1 + tolerance &&
         inner.y1 <= outer.y1 + tolerance;
}

// Writes at most six decimals without trailing zeros: 12.5 goes through "12.500000" to "12.5", and
// 3 through "3." to "3". NaN and infinity give nothing, so callers must check the result before
// using it.
std::optional<std::string> format_number6(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double rounded = std::round(value * 1e6) / 1e6;
  // A value near the top of the double range overflows when multiplied by 1e6; it has no decimals
  // to round, so it is used as it is.
  if (!std::isfinite(rounded)) rounded = value;
  // The largest double has 309 digits before the point; with a sign, the point and six decimals it
  // still fits.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.6f", rounded);
  std::string text(buffer);
  size_t point = text.find('.');
  // Zeros are stripped only behind a point, since otherwise "100" would shrink to "1".
  if (point != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A tiny negative such as -0.0000001 rounds to negative zero and would come out as "-0".
  if (text == "-0" || text.empty()) text = "0";
  return text;
}

namespace {

// kTouch is the overlap a box needs before it counts as touched, and kContain the slack allowed
// when a box has to lie inside another.
constexpr double kTouch = 0.001;
constexpr double kContain = 0.01;

bool is_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// normalise deletes operators that the parser reports as Other and that are missing from this
// list, so dropping an entry such as "sh" would delete valid drawing.
bool is_standard_operator(std::string_view op) {
  static constexpr std::string_view kOps[] = {
      "q",   "Q",  "cm", "w",  "J",  "j",  "M",  "d",  "ri", "i",  "gs", "m",  "l",   "c",   "v",   "y",  "h",   "re",
      "S",   "s",  "f",  "F",  "f*", "B",  "B*", "b",  "b*", "n",  "W",  "W*", "BT",  "ET",  "Tc",  "Tw", "Tz",  "TL",
      "Tf",  "Tr", "Ts", "Td", "TD", "Tm", "T*", "Tj", "TJ", "'",  "\"", "d0", "d1",  "CS",  "cs",  "SC", "SCN", "sc",
      "scn", "G",  "g",  "RG", "rg", "K",  "k",  "sh", "BI", "Do", "MP", "DP", "BMC", "BDC", "EMC", "BX", "EX"};
  for (std::string_view known : kOps)
    if (known == op) return true;
  return false;
}

// Finds a string at any depth, for example inside a dictionary within an array. Names and
// dictionary keys do not count as strings.
bool operand_has_string(const ContentOperand& o) {
  // Operands nest at most 65 levels (the lexer's bound); walked with a stack all the same.
  std::vector<const ContentOperand*> stack{&o};
  while (!stack.empty()) {
    const ContentOperand* at = stack.back();
    stack.pop_back();
    if (at->is_str()) return true;
    for (const ContentOperand& item : at->array) stack.push_back(&item);
    for (const OperandDictEntry& entry : at->dict) stack.push_back(&entry.value);
  }
  return false;
}

// ---- writing operands -------------------------------------------------------------------

void append_hex(std::string& out, std::string_view bytes) {
  // The hex form needs no escapes: the bytes "A)" become <4129>, whatever brackets or backslashes
  // they hold.
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('<');
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  out.push_back('>');
}

// Delimiters, '#', white space and bytes outside printable ASCII are written as '#' and two hex
// digits, so "A B" becomes /A#20B and reads back as the same name.
void append_name(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('/');
  for (char c : name) {
    uint8_t b = static_cast<uint8_t>(c);
    bool plain = b > 0x20 && b < 0x7f && b != '#' &&
                 !(b == '%' || b == '(' || b == ')' || b == '/' || b == '<' || b == '>' || b == '[' || b == ']' ||
                   b == '{' || b == '}');
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('#');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
}

// An operand written back; containers through an explicit stack of what is left to write.
Status append_operand(std::string& out, const ContentOperand& operand) {
  // Exactly one of the three pointers is set in a step. They point into the operand being written,
  // which must stay unchanged until the loop ends.
  struct Step {
    const ContentOperand* operand = nullptr;
    const char* text = nullptr;        // a closing bracket
    const std::string* key = nullptr;  // a dictionary key before its value
  };
  std::vector<Step> stack;
  stack.push_back(Step{&operand, nullptr, nullptr});
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    if (step.text) {
      out += step.text;
      continue;
    }
    if (step.key) {
      append_name(out, *step.key);
      out.push_back(' ');
      continue;
    }
    const ContentOperand& o = *step.operand;
    switch (o.kind) {
      case OperandKind::Null: out += "null"; break;
      case OperandKind::Bool: out += o.boolean ? "true" : "false"; break;
      case OperandKind::Num: {
        // PDF syntax has no way to write NaN or infinity, so such an operand fails the whole
        // operation.
        if (!std::isfinite(o.num)) return fail(kInvalidNumber);
        out += format_json_number(o.num);
        break;
      }
      case OperandKind::Name: append_name(out, o.bytes); break;
      case OperandKind::Str: append_hex(out, o.bytes); break;
      case OperandKind::Array:
        out.push_back('[');
        // The stack is last in, first out, so the closing bracket goes in first and the items in
        // reverse. For [1 2] the pushes are "]", 2, " ", 1, which pop as 1, " ", 2, "]".
        stack.push_back(Step{nullptr, "]", nullptr});
        for (size_t i = o.array.size(); i-- > 0;) {
          stack.push_back(Step{&o.array[i], nullptr, nullptr});
          if (i > 0) stack.push_back(Step{nullptr, " ", nullptr});
        }
        break;
      case OperandKind::Dict:
        out += "<<";
        stack.push_back(Step{nullptr, ">>", nullptr});
        for (size_t i = o.dict.size(); i-- > 0;) {
          // The value is pushed before its key so that the key is written first; the key step adds
          // the space between the two.
          stack.push_back(Step{&o.dict[i].value, nullptr, nullptr});
          stack.push_back(Step{nullptr, nullptr, &o.dict[i].key});
          if (i > 0) stack.push_back(Step{nullptr, " ", nullptr});
        }
        break;
    }
  }
  return {};
}

// Each operand is followed by one space and the operator comes last, as in "1 0 0 rg". Without
// operands the result is the bare operator.
Result<std::string> operation_text(std::span<const ContentOperand> operands, std::string_view op) {
  std::string out;
  for (const ContentOperand& o : operands) {
    TARVIK_TRY(append_operand(out, o));
    out.push_back(' ');
  }
  out += op;
  return out;
}

// Whether the operator's own bytes hold a comment (outside strings).
bool has_comment(ByteView content, size_t start, size_t end) {
  // A '%' inside a string is text, so strings are followed: brackets nest, and a backslash skips
  // the next byte so that "\)" does not close one.
  int depth = 0;  // literal string nesting
  bool hex = false;
  for (size_t i = start; i < end && i < content.size(); ++i) {
    uint8_t c = content[i];
    if (depth > 0) {
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
    } else if (hex) {
      if (c == '>') hex = false;
    } else if (c == '(') {
      depth = 1;
    } else if (c == '<') {
      // "<<" opens a dictionary and a single '<' a hex string. Taking the first for the second
      // would hide a comment up to the next '>'.
      if (i + 1 < end && content[i + 1] == '<') {
        ++i;
      } else {
        hex = true;
      }
    } else if (c == '%') {
      return true;
    }
  }
  return false;
}

bool is_regular(uint8_t c) {
  return !is_white(c) && !(c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
                           c == ']' || c == '{' || c == '}');
}

// The texts of the numbers directly inside the first array of the bytes, in order, as the
// lexer reads them; none when the scan cannot follow the bytes.
std::optional<std::vector<std::string>> array_number_texts(ByteView content, size_t start, size_t end) {
  // Keeps the source spelling of TJ numbers so that cut_form can write them back unchanged: [(a)
  // -120.50 (b)] gives "-120.50". The entries must line up with the array's number items, because
  // cut_form looks them up by counting numbers.
  std::vector<std::string> out;
  size_t i = start;
  while (i < end && content[i] != '[') {
    // A comment ahead of the array could itself hold a '[', so the scan gives up and the numbers
    // are formatted from their values instead.
    if (content[i] == '%') return std::nullopt;
    ++i;
  }
  if (i >= end) return std::nullopt;
  ++i;
  int depth = 1;
  while (i < end && depth > 0) {
    uint8_t c = content[i];
    if (is_white(c)) {
      ++i;
    } else if (c == '%') {
      while (i < end && content[i] != '\n' && content[i] != '\r') ++i;
    } else if (c == '(') {
      // Strings are skipped as a whole, since digits or brackets inside them are not array items.
      int nest = 1;
      ++i;
      while (i < end && nest > 0) {
        if (content[i] == '\\') {
          i += 2;
          continue;
        }
        if (content[i] == '(') ++nest;
        if (content[i] == ')') --nest;
        ++i;
      }
    } else if (c == '<') {
      if (i + 1 < end && content[i + 1] == '<') {
        ++depth;
        i += 2;
      } else {
        while (i < end && content[i] != '>') ++i;
        ++i;
      }
    } else if (c == '>') {
      if (i + 1 < end && content[i + 1] == '>') {
        --depth;
        i += 2;
      } else {
        ++i;
      }
    } else if (c == '[') {
      ++depth;
      ++i;
    } else if (c == ']') {
      --depth;
      ++i;
    } else if (c == '/') {
      ++i;
      while (i < end && is_regular(content[i])) ++i;
    } else if (c == ')' || c == '{' || c == '}') {
      ++i;
    } else {
      size_t s = i;
      while (i < end && is_regular(content[i])) ++i;
      // Only tokens directly in the array that start like a number are candidates; numbers in
      // nested arrays or dictionaries are not items of their own.
      if (depth == 1 && i - s <= 256 &&
          (content[s] == '+' || content[s] == '-' || content[s] == '.' || (content[s] >= '0' && content[s] <= '9'))) {
        // A token that the lexer's own number parser does not accept is left out, as it would
        // shift the texts after it.
        if (parse_content_number(content.data(), s, i))
          out.emplace_back(reinterpret_cast<const char*>(content.data()) + s, i - s);
      }
    }
  }
  return out;
}

// The first `count` regular tokens of the bytes (operands written as plain numbers).
std::vector<std::string> leading_tokens(ByteView content, size_t start, size_t end, size_t count) {
  // Stops at the first delimiter, so it can return fewer than `count` tokens; the caller must
  // check the size before it indexes the result.
  std::vector<std::string> out;
  size_t i = start;
  while (i < end && out.size() < count) {
    if (is_white(content[i])) {
      ++i;
      continue;
    }
    if (!is_regular(content[i])) break;
    size_t s = i;
    while (i < end && is_regular(content[i])) ++i;
    out.emplace_back(reinterpret_cast<const char*>(content.data()) + s, i - s);
  }
  return out;
}

// Blocks of combining marks, which are often drawn with no advance. on_glyph uses this to give
// such a mark a box with some width.
bool is_combining_mark(uint32_t cp) {
  return (cp >= 0x300 && cp <= 0x36f) || (cp >= 0x1ab0 && cp <= 0x1aff) || (cp >= 0x1dc0 && cp <= 0x1dff) ||
         (cp >= 0x20d0 && cp <= 0x20ff) || (cp >= 0xfe20 && cp <= 0xfe2f);
}

bool only_combining(std::string_view text) {
  std::vector<uint32_t> cps = collect_chars(text);
  // Empty text is not a combining mark, but only_white_space below answers true for empty text. A
  // glyph without known text therefore counts as white.
  if (cps.empty()) return false;
  for (uint32_t cp : cps)
    if (!is_combining_mark(cp)) return false;
  return true;
}

bool only_white_space(std::string_view text) {
  for (uint32_t cp : collect_chars(text))
    if (!is_engine_white_space(cp)) return false;
  return true;
}

// w, w/1000 and w x 0.001 agree in single precision.
bool exact_width(double w) {
  // Negative widths and NaN fail. 500 passes, as a float holds it exactly; 333.3 fails, because it
  // changes when stored in single precision, and readers that work that way would move the pen by
  // a slightly different amount.
  if (!(w >= 0) || !std::isfinite(w)) return false;
  return static_cast<double>(static_cast<float>(w)) == w &&
         static_cast<float>(w / 1000.0) == static_cast<float>(w * 0.001);
}

double largest_singular_value(const Matrix& m) {
  double a = m[0], b = m[1], c = m[2], d = m[3];
  // s1 is the sum of the squared singular values and the determinant their product up to sign. For
  // scales 2 and 3, s1 is 13 and det 6, root is 5, and the result is sqrt(9) = 3. The fmax keeps
  // rounding from putting a negative number under the root.
  double s1 = a * a + b * b + c * c + d * d;
  double det = a * d - b * c;
  double root = std::sqrt(std::fmax(0.0, s1 * s1 - 4 * det * det));
  return std::sqrt((s1 + root) / 2);
}

// Boxes that do not meet give an inverted result, with x1 below x0; is_empty_bound reports such a
// box as empty.
Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::fmax(a.x0, b.x0), std::fmax(a.y0, b.y0), std::fmin(a.x1, b.x1), std::fmin(a.y1, b.y1)};
}

// Written as a negated comparison so that a NaN side counts as empty too.
bool is_empty_bound(const Rect& r) { return !(r.x1 - r.x0 > kTouch) || !(r.y1 - r.y0 > kTouch); }

// fmin and fmax pass over a NaN when the other value is a number, so a rectangle that starts as
// four NaNs takes on the first point it is given.
void widen(Rect& r, double x, double y) {
  r.x0 = std::fmin(r.x0, x);
  r.x1 = std::fmax(r.x1, x);
  r.y0 = std::fmin(r.y0, y);
  r.y1 = std::fmax(r.y1, y);
}

// ---- records of one stream -------------------------------------------------------------

struct Edit {
  // Offsets into the original content, the end exclusive. The text replaces the range, and an
  // empty text deletes it.
  size_t start = 0, end = 0;
  std::string text;
  int priority = 0;  // on the same range the higher one stands: normalisation 0, removal 1
};

struct GlyphRecord {
  // Bytes that the glyph's code takes up in its string; cut_form steps through the strings by
  // this.
  uint32_t length = 1;
  bool removed = false;
  double width = 0;  // thousandths of an em
  bool word_space = false;
  bool white = false;  // its text is white space (or empty)
  // Set when horizontal scaling is zero, or when size and both spacings are zero. text_checks lets
  // such a glyph follow a removed one whose advance is uncertain.
  bool exempt = false;
  bool unreliable = false;  // removed, and its advance cannot be reproduced exactly
  uint64_t code = 0;
  uint32_t cid = 0;
  std::string text;
  Rect box;
};

// The text state is copied from the moment of showing, because the cut is made after the walk,
// when the state has long moved on.
struct TextRecord {
  size_t op_index = 0;
  ContentOp code = ContentOp::Tj;
  size_t start = 0, end = 0;
  // What is shown: the elements of a TJ array, or the one string of the other operators.
  std::vector<ContentOperand> items;
  std::optional<std::vector<std::string>> number_texts;
  std::vector<GlyphRecord> glyphs;
  SharedFont font;
  std::string font_name;
  double size = 0, tc = 0, tw = 0;
  std::string dquote_aw, dquote_ac;
  // How far the glyph widths can be relied on: from the file's own font, or from the metrics of a
  // standard font. The checks before a partial cut rest on these.
  bool embedded = false, standard_exact = false, vertical = false;
};

// Slots of the state that text-state and colour operators define.
enum Slot : uint8_t {
  kFont,
  kTc,
  kTw,
  kTz,
  kTs,
  kTr,
  kTL,
  kFillSpace,
  kFillColour,
  kStrokeSpace,
  kStrokeColour,
  // A font set through an ExtGState has its own slot beside kFont, so a Tf before it still counts
  // as in force. The tracking leans towards keeping an operator.
  kGsFont,
  kGsCA,
  kGsca,
  kGsBM,
  kGsSMask,
  kGsLW,
  kGsLC,
  kGsLJ,
  kGsML,
  kGsD,
  kSlotCount
};
// One bit for each slot in a 32-bit mask, so the enum must stay below 32 entries.
constexpr uint32_t kAllSlots = (1u << kSlotCount) - 1;
constexpr uint32_t kTextOnlySlots =
    (1u << kFont) | (1u << kTc) | (1u << kTw) | (1u << kTz) | (1u << kTs) | (1u << kTr) | (1u << kTL) | (1u << kGsFont);
// What painting a path, shading or inline image can depend on. Do is treated as needing the text
// slots too, since a form inherits the text state.
constexpr uint32_t kNonTextSlots = kAllSlots & ~kTextOnlySlots;

struct OpRecord {
  size_t start = 0, end = 0;
  ContentOp code = ContentOp::Other;
  uint32_t defines = 0;  // slots this deletable operator sets
  uint32_t sets = 0;     // slots it sets without being deletable (TD, ")
  int32_t text = -1;     // its TextRecord
  bool shading = false;  // sh
};

struct FormJob {
  size_t op_index = 0;
  const PDFObject* form = nullptr;
  std::optional<uint32_t> number;
  // A copy of the caller's state, since the form is walked only after its caller's walk has ended.
  GraphicsState state;
  const Dict* resources = nullptr;  // the form's own, else the caller's
  bool own_resources = false;
  // Filled in by rewrite_content once it has found or made the unit; it indexes the list of units.
  size_t unit = 0;      // the unit that rewrites it
  bool repeat = false;  // that unit serves an earlier draw too
};

// What a form's rewrite depends on besides its own content: where and how it is drawn.
std::string form_key(const FormJob& job) {
  const GraphicsState& gs = job.state;
  // The values are compared as raw bytes, so two draws share a unit only when they agree bit for
  // bit. A small difference costs a second unit and does no harm.
  std::vector<double> values(gs.ctm.begin(), gs.ctm.end());
  if (gs.clip_box) {
    values.insert(values.end(), {1, gs.clip_box->x0, gs.clip_box->y0, gs.clip_box->x1, gs.clip_box->y1});
  } else {
    values.push_back(0);
  }
  values.insert(values.end(),
                {gs.clip_unverified ? 1.0 : 0.0, gs.font_size, gs.char_spacing, gs.word_spacing, gs.horizontal_scaling,
                 gs.leading, gs.rise, double(gs.render_mode), gs.fill_is_pattern ? 1.0 : 0.0,
                 gs.stroke_is_pattern ? 1.0 : 0.0, gs.stroke.line_width, double(gs.stroke.line_cap),
                 double(gs.stroke.line_join), gs.stroke.miter_limit, gs.fill_alpha});
  std::string key(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  // Font and resources are compared by address. The queued jobs hold on to their fonts, so an
  // address is not reused while keys are being compared. The object number is dereferenced, so the
  // caller must have checked that it is present.
  uint64_t pointers[3] = {uint64_t(reinterpret_cast<uintptr_t>(gs.font.get())),
                          uint64_t(reinterpret_cast<uintptr_t>(job.resources)), *job.number};
  key.append(reinterpret_cast<const char*>(pointers), sizeof pointers);
  return key;
}

struct PathRecord {
  bool open = false;
  size_t first = 0;  // op index of its first construction operator
  // `clip` means a W or W* was seen, `broken` that another operator stood inside the path. Either
  // one prevents deleting the path's whole byte range.
  bool clip = false, broken = false;
  bool axis_lines = true;  // only axis-parallel lines
  std::vector<Rect> subpaths;
  // The current point in user space. The subpath boxes are already transformed, so the two must
  // not be mixed.
  double cx = 0, cy = 0;
};

// One content stream being rewritten: the page's, or one form's.
class Unit : public ContentVisitor, public ContentRewriting {
 public:
  // Keeps a view of the content and a reference to the input, so both must outlive the unit; a
  // form's bytes are held alive by `owned`.
  Unit(PDFDocument& doc, ByteView content, const Dict* resources, const RewriteInput& input, uint32_t depth)
      : doc_(doc), content_(content), resources_(resources), input_(input), options_(input.options), depth_(depth) {}

  ByteView content() const { return content_; }
  const Dict* resources() const { return resources_; }
  uint32_t depth() const { return depth_; }
  std::vector<FormJob>& forms() { return forms_; }
  RewriteResult& result() { return result_; }
  std::vector<std::optional<uint32_t>> chain;   // the forms being drawn around this one
  std::optional<uint32_t> number;               // the form object this unit rewrites
  GraphicsState initial;                        // a form's starting state
  std::unique_ptr<Bytes> owned;                 // a form's decoded content
  // Needed to tell whether a font is the walk's default one; see the check in on_operation.
  const WalkState* walk_ = nullptr;             // the walk running this unit
  bool placed = false, placed_changed = false;  // its copy placed by a caller
  uint64_t own_operations = 0;

  void set_open_states(uint32_t saves, uint32_t stray) {
    result_.saves = saves;
    result_.stray_restores = stray;
  }

  Status on_operation(const OperationEvent& e) override {
    const ContentOperation& op = e.operation;
    const GraphicsState& gs = e.state;
    // The operator's index before it is pushed. Helpers called from here use ops_.size() for the
    // same operator, while the form, image and glyph callbacks come after the push and use
    // ops_.size() - 1.
    size_t index = ops_.size();
    OpRecord rec;
    rec.start = op.start;
    rec.end = op.end;
    rec.code = op.code;
    // Reset for each operator, so that glyphs cannot be added to an earlier text record.
    pending_text_ = -1;
    // normalise looks at the gap between prev_end_ and this operator, so it must run before
    // prev_end_ moves on.
    if (options_.scrub) TARVIK_TRY(normalise(op));
    prev_end_ = op.end;

    switch (op.code) {
      // The resource name of the font is followed through q and Q here. A Q without a matching q
      // leaves it as it is.
      case ContentOp::q: names_.push_back(cur_names_); break;
      case ContentOp::Q:
        if (!names_.empty()) {
          cur_names_ = names_.back();
          names_.pop_back();
        }
        break;
      case ContentOp::Tf:
        rec.defines = 1u << kFont;
        if (!op.operands.empty() && op.operands[0].is_name()) {
          cur_names_.font = op.operands[0].bytes;
          // Remembered by operator index, so that used_names keeps the name for as long as this Tf
          // stays in the content.
          tf_names_.emplace_back(index, cur_names_.font);
        }
        break;
      case ContentOp::Tc: rec.defines = 1u << kTc; break;
      case ContentOp::Tw: rec.defines = 1u << kTw; break;
      case ContentOp::Tz: rec.defines = 1u << kTz; break;
      case ContentOp::Ts: rec.defines = 1u << kTs; break;
      case ContentOp::Tr: rec.defines = 1u << kTr; break;
      case ContentOp::TL: rec.defines = 1u << kTL; break;
      // TD also moves the text line, so it may not be deleted as a mere state operator; it goes
      // into `sets` and not into `defines`.
      case ContentOp::TD: rec.sets = 1u << kTL; break;
      case ContentOp::g:
      case ContentOp::rg:
      case ContentOp::k:
      // These choose the colour space along with the colour, while sc and scn below change only
      // the colour and still rely on the cs before them.
      case ContentOp::cs: rec.defines = (1u << kFillSpace) | (1u << kFillColour); break;
      case ContentOp::sc:
      case ContentOp::scn:
        rec.defines = 1u << kFillColour;
        note_pattern(op);
        break;
      case ContentOp::G:
      case ContentOp::RG:
      case ContentOp::K:
      case ContentOp::CS: rec.defines = (1u << kStrokeSpace) | (1u << kStrokeColour); break;
      case ContentOp::SC:
      case ContentOp::SCN:
        rec.defines = 1u << kStrokeColour;
        note_pattern(op);
        break;
      case ContentOp::gs: rec.defines = gs_slots(op); break;
      case ContentOp::Tj:
      case ContentOp::TJ:
      case ContentOp::quote:
      case ContentOp::dquote: {
        if (op.code == ContentOp::dquote) rec.sets = (1u << kTw) | (1u << kTc);
        rec.text = static_cast<int32_t>(texts_.size());
        pending_text_ = rec.text;
        TextRecord t;
        t.op_index = index;
        t.code = op.code;
        t.start = op.start;
        t.end = op.end;
        t.font = gs.font;
        t.font_name = cur_names_.font;
        t.size = gs.font_size;
        t.tc = gs.char_spacing;
        t.tw = gs.word_spacing;
        if (op.code == ContentOp::TJ) {
          if (!op.operands.empty() && op.operands[0].is_array()) {
            t.items = op.operands[0].array;
            // The operands lie between the operator's start and the start of its keyword, so the
            // keyword itself is not scanned.
            t.number_texts = array_number_texts(content_, op.start, op.op_start);
          }
        } else if (op.code == ContentOp::dquote) {
          if (op.operands.size() >= 3) {
            t.items.push_back(op.operands[2]);
            // The operands are word spacing, character spacing and string, in that order. The
            // glyphs are shown with these spacings, so they replace the ones copied from the
            // state.
            t.tw = op.operands[0].is_num() ? op.operands[0].num : 0;
            t.tc = op.operands[1].is_num() ? op.operands[1].num : 0;
            // The spacings stay in force after the operator: written as they were.
            std::vector<std::string> texts = leading_tokens(content_, op.start, op.op_start, 2);
            auto aw = format_number6(t.tw);
            auto ac = format_number6(t.tc);
            if (!aw || !ac) return fail(kInvalidNumber);
            bool numbers = texts.size() == 2 && op.operands[0].is_num() && op.operands[1].is_num();
            t.dquote_aw = numbers ? texts[0] : *aw;
            t.dquote_ac = numbers ? texts[1] : *ac;
          }
        } else if (!op.operands.empty()) {
          t.items.push_back(op.operands[0]);
        }
        // The walk stands its default font in for one it could not read.
        if (options_.scrub && gs.font && walk_ && gs.font == walk_->default_font) {
          // An operator without a string, such as [-200] TJ, shows nothing, so it passes even with
          // an unreadable font.
          for (const ContentOperand& o : op.operands)
            if (operand_has_string(o)) return fail(kUnreadableFont);
        }
        if (gs.font) {
          const PdfFont& font = *gs.font;
          // Type 3 glyphs are drawn by the file's own procedures, with the file's widths.
          t.embedded = font.is_type3 || font.program.has_value();
          t.standard_exact = !font.is_composite && standard_font_metrics(font.base_font) != nullptr;
          t.vertical = font.vertical;
          // A simple font with no source of widths at all leaves its glyph boxes unknown, and then
          // it cannot be decided which glyphs a mark covers.
          if (options_.scrub && !font.is_composite && !font.is_type3 && !font.has_widths && !font.standard_metrics &&
              !font.substitute_metrics && !font.program)
            return fail(kUnmeasurableText);
        }
        // Only the address is kept. on_glyph reads the state through it while the same operator is
        // being shown; it must not be used after that.
        text_state_ = &gs;
        texts_.push_back(std::move(t));
        break;
      }
      default: break;
    }
    TARVIK_TRY(track_path(op, gs, index));
    if (op.code == ContentOp::Other && op.op == "sh") {
      rec.shading = true;
      TARVIK_TRY(shading(op, gs));
    }
    ops_.push_back(rec);
    return {};
  }

  Status on_form(const FormEvent& e) override {
    FormJob job;
    // The Do operator was pushed just before this call, so it is the last record.
    job.op_index = ops_.size() - 1;
    job.form = &e.form;
    job.number = e.object_number;
    job.state = e.state;
    const Dict& dict = *e.form.entries();
    job.resources = e.resources;
    if (const PDFObject* r = dict_lookup(dict, "Resources")) {
      const PDFObject& value = doc_.resolve(*r);
      // A Resources entry that resolves to null counts as absent, and the form then draws with the
      // caller's resources.
      if (!value.is_null()) {
        job.resources = value.entries();
        job.own_resources = true;
      }
    }
    forms_.push_back(std::move(job));
    return {};
  }

  Status on_image(const ImageEvent& e) override {
    // PDF draws an image into the unit square, so the transformed square is the area it covers.
    Rect bounds = transform_rect_bounds(Rect{0, 0, 1, 1}, e.ctm);
    size_t index = ops_.size() - 1;
    if (options_.image_mode == 0 || !touched_by_marks(bounds, kTouch)) return {};
    const OpRecord& rec = ops_[index];
    if (options_.image_mode == 1) {
      add_edit(rec.start, rec.end, "", 1);
      // deleted_do_ keeps the image's name out of the used resources, and removed_paint_ keeps
      // this Do from counting as a user of the graphics state.
      deleted_do_.insert(index);
      removed_paint_.insert(index);
      return {};
    }
    const Dict& dict = *e.xobject.entries();
    auto smask_in_data = dict_get_number(doc_.objects, dict, "SMaskInData");
    bool masked =
        dict_get(doc_.objects, dict, "ImageMask").is_bool() && dict_get(doc_.objects, dict, "ImageMask").bool_value();
    // An image with any kind of mask, or one that is itself a stencil, is removed whole instead of
    // having its pixels blanked; the extra loss is reported.
    if (masked || dict_lookup(dict, "SMask") || dict_lookup(dict, "Mask") || (smask_in_data && *smask_in_data > 0)) {
      add_edit(rec.start, rec.end, "", 1);
      deleted_do_.insert(index);
      removed_paint_.insert(index);
      over_removal("image", bounds, kMaskedImageRemoved);
      return {};
    }
    auto blanked = blank_image(doc_, e.xobject, e.ctm, input_.marks);
    if (!blanked.ok()) {
      // An Unsupported error ends the rewrite. Other errors fall back to deleting the image and
      // reporting why.
      if (blanked.error().code == FailureCode::Unsupported) return fail(blanked.error().message);
      add_edit(rec.start, rec.end, "", 1);
      deleted_do_.insert(index);
      removed_paint_.insert(index);
      std::string reason = "An image that could not be rewritten was removed whole (";
      reason += blanked.error().message;
      reason += ").";
      over_removal("image", bounds, reason);
      return {};
    }
    // The copy becomes an object only in finish, which also names it. The Do goes on painting, so
    // it is not put into removed_paint_.
    image_copies_.push_back(ImageCopy{index, std::move(blanked).value()});
    return {};
  }

  Status on_inline_image(const InlineImageEvent& e) override {
    Rect bounds = transform_rect_bounds(Rect{0, 0, 1, 1}, e.ctm);
    if (options_.image_mode == 0 || !touched_by_marks(bounds, kTouch)) return {};
    const OpRecord& rec = ops_.back();
    // Inline images have no pixel blanking: in either non-zero mode the whole operator is deleted.
    // There is no resource name to drop.
    add_edit(rec.start, rec.end, "", 1);
    removed_paint_.insert(ops_.size() - 1);
    return {};
  }

  void on_begin_glyph_run(const GlyphRunStart&) override {}

  void on_glyph(const GlyphEvent& g) override {
    if (pending_text_ < 0 || failed_) return;
    TextRecord& t = texts_[static_cast<size_t>(pending_text_)];
    const PdfFont& font = *g.font;
    GlyphRecord rec;
    rec.length = g.code_length;
    rec.code = g.code;
    rec.cid = g.cid;
    rec.word_space = g.word_space;
    if (g.text) rec.text = std::string(*g.text);
    rec.white = only_white_space(rec.text);
    // Widths are kept in thousandths of an em. A composite font looks them up by cid and a simple
    // one by code; a Type 3 glyph takes the advance the walk measured.
    rec.width = font.is_type3 ? g.advance * 1000 : font_code_width(font, font.is_composite ? g.cid : g.code);
    if (font.vertical) rec.width = font_vertical_metrics(font, g.cid, rec.width).w1y;

    double advance = g.advance;
    // A combining mark without advance would have a box of no width, so it is judged as if it were
    // 0.3 em wide.
    if (advance == 0 && only_combining(rec.text)) advance = 0.3;
    Matrix m = concat_matrix(g.matrix, g.ctm);
    Rect box = transform_rect_bounds(Rect{0, font.descent, advance, font.ascent}, m);
    // A filled, opaque space of a bare CFF program is judged by what it draws: a blank
    // one at the edge of a mark stays, an inked one under a mark goes.
    if (rec.white && text_state_->render_mode == 0 && text_state_->fill_alpha == 1) {
      if (auto ink = cff_ink_box(g.font, g.code)) box = transform_rect_bounds(*ink, m);
    }
    double tolerance = kTouch;
    // A box thinner than 0.01 could slip past the touch test. It is grown by 0.01 on each side, so
    // a single point becomes 0.02 by 0.02, and then any overlap at all counts.
    if (box.x1 - box.x0 < 0.01 || box.y1 - box.y0 < 0.01) {
      box = Rect{box.x0 - 0.01, box.y0 - 0.01, box.x1 + 0.01, box.y1 + 0.01};
      tolerance = 0;
    }
    rec.box = box;

    const GraphicsState& gs = *text_state_;
    double th = gs.horizontal_scaling;
    double spacing = t.tc + (g.word_space ? t.tw : 0);
    rec.exempt = th == 0 || (t.size == 0 && t.tc == 0 && t.tw == 0);

    if (options_.off_page) {
      bool finite = std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) && std::isfinite(box.y1);
      if (!finite) return set_failure(kOffPageText);
      // The box must touch the page and also lie inside it, give or take 0.01, so a glyph that
      // straddles the page edge is removed as well.
      bool inside_page =
          rect_touches(box, input_.page_bounds, tolerance) && rect_contains(input_.page_bounds, box, kContain);
      bool inside_clip = !gs.clip_box || gs.clip_unverified || rect_touches(box, *gs.clip_box, tolerance);
      rec.removed = !inside_page || !inside_clip;
      if (rec.removed) {
        bool thin = box.x1 - box.x0 <= kTouch || box.y1 - box.y0 <= kTouch;
        bool zero_size_ok = t.size == 0 && (gs.render_mode == 0 || gs.render_mode == 3);
        // Render modes from 4 up add the glyphs to the clipping path, so removing them would
        // change how later content is cut off. A glyph with no real area is refused too, unless
        // its font size is zero and it is filled or invisible.
        if (gs.render_mode >= 4 || (thin && !zero_size_ok)) return set_failure(kOffPageText);
      }
    } else if (options_.text_mode == 0) {
      rec.removed = touched_by_marks(box, tolerance);
    }

    if (rec.removed) {
      // TJ numbers are scaled by the font size, so at size zero no number can stand in for the
      // spacing that is lost.
      if (t.size == 0 && th != 0 && spacing != 0) return set_failure(kUnmeasurableText);
      bool known = (t.embedded || t.standard_exact) && exact_width(rec.width);
      // The TJ number that moves the pen as the glyph did. Width 500, size 10 and character
      // spacing 0.2 give -500 - 20 = -520; a negative number moves forward.
      double displacement = t.size != 0 ? -rec.width - spacing * 1000 / t.size : 0;
      auto written = format_number6(displacement);
      // Reads the written text back: a value that needs more than six decimals would put the
      // following glyphs slightly off.
      bool survives = written && std::strtod(written->c_str(), nullptr) == displacement;
      bool patterned = gs.fill_is_pattern || gs.stroke_is_pattern;
      // Embedded fonts are exempt from this doubt except when off-page text is being removed. For
      // the others, spacing, pattern paint or an inexact width makes the advance unreliable, and
      // text_checks then refuses retained glyphs that rely on it.
      if ((!t.embedded || options_.off_page) && !rec.exempt &&
          (t.tc != 0 || (g.word_space && t.tw != 0) || patterned || !known || !survives))
        rec.unreliable = true;
    }
    t.glyphs.push_back(std::move(rec));
  }

  // The ink box in em of a simple font's glyph drawn from a bare CFF program: the
  // outline's bounds (control points included), a point at the origin for an empty
  // glyph; nothing when the font has no such program or the glyph cannot be found.
  std::optional<Rect> cff_ink_box(const SharedFont& font, uint64_t code) {
    if (!font || font->is_composite || font->is_type3 || font->program_kind != FontProgramKind::Compact ||
        !font->program)
      return std::nullopt;
    const FontProgram* program = nullptr;
    bool seen = false;
    // The cache compares fonts by address and holds a reference to each, so an address cannot come
    // to mean another font.
    for (const auto& entry : cff_programs_) {
      if (entry.first.get() != font.get()) continue;
      program = entry.second.get();
      seen = true;
      break;
    }
    if (!seen) {
      std::shared_ptr<const FontProgram> read;
      auto parsed = FontProgram::read(ByteView(*font->program));
      if (parsed.ok() && parsed->format() == FontProgramFormat::Cff && !parsed->is_cid_keyed())
        read = std::make_shared<const FontProgram>(std::move(parsed).value());
      program = read.get();
      // A failed read is stored as a null program, so the same font is not parsed again for its
      // next space. `program` stays valid because only the shared pointer is moved.
      cff_programs_.emplace_back(font, std::move(read));
    }
    if (!program) return std::nullopt;
    std::optional<uint32_t> glyph;
    // The font's encoding decides first; the program's built-in encoding is asked only when the
    // name is absent or not found.
    const std::optional<std::string>& name = font->encoding[code & 0xFF];
    if (name) glyph = program->glyph_by_name(*name);
    if (!glyph) glyph = program->builtin_glyph(static_cast<uint8_t>(code & 0xFF));
    if (!glyph || *glyph >= program->glyph_count()) return std::nullopt;
    auto outline = program->outline(*glyph);
    if (!outline.ok()) return std::nullopt;
    if (outline->empty()) return Rect{0, 0, 0, 0};
    FontMatrix fm = program->glyph_matrix(*glyph);
    Rect ink{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    const std::vector<double>& c = outline->coords;
    for (size_t i = 0; i + 1 < c.size(); i += 2) {
      double x = fm[0] * c[i] + fm[2] * c[i + 1] + fm[4];
      double y = fm[1] * c[i] + fm[3] * c[i + 1] + fm[5];
      if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
      widen(ink, x, y);
    }
    // An outline without coordinate pairs leaves the box inverted; the caller then keeps the box
    // it made from the font's ascent and descent.
    if (!(ink.x0 <= ink.x1)) return std::nullopt;
    return ink;
  }

  // After the walk: the refusals that need the whole stream, the cut forms, the dead
  // state operators, and the edits applied. The units of the forms this one draws are
  // finished before it.
  CodedStatus finish(std::vector<std::unique_ptr<Unit>>& units, uint32_t& counter) {
    // on_glyph cannot return an error, so the failure it stored is reported here, before anything
    // is placed or cut.
    if (failed_) return fail(CodedFailure(FailureCode::Unsupported, *failed_));
    if (options_.scrub) {
      // After the last operator too: a comment, or operands no operator takes.
      for (size_t i = prev_end_; i < content_.size(); ++i) {
        if (is_white(content_[i])) continue;
        // The whole tail is replaced by one line feed: in "Q % note" everything behind the Q goes.
        add_edit(prev_end_, content_.size(), "\n", 0);
        break;
      }
    }
    for (const FormJob& job : forms_) TARVIK_TRY(place_form(job, *units[job.unit], counter));
    // Each blanked image becomes a new object under a fresh name, and its Do is rewritten to draw
    // that name. The original object is not altered.
    for (ImageCopy& copy : image_copies_) {
      std::string name = next_name(counter);
      PDFObject ref = add_object(doc_, std::move(copy.image));
      const OpRecord& rec = ops_[copy.op_index];
      add_edit(rec.start, rec.end, std::string("/") + name + " Do", 1);
      result_.new_xobjects.emplace_back(name, ref);
      deleted_do_.insert(copy.op_index);
    }
    // The order matters. text_checks may still mark glyphs as removed, cut_text works from those
    // marks and stores which pen positions are needed, the deleted ranges must be known before
    // dead operators are looked for, and used_names needs to know which operators died.
    TARVIK_TRY(coded(text_checks()));
    TARVIK_TRY(coded(cut_text()));
    note_deleted_ranges();
    dead_state_operators();
    used_names();
    return coded(apply_edits());
  }

 private:
  struct Names {
    std::string font;
  };
  struct ImageCopy {
    size_t op_index;
    PDFObject image;
  };

  static CodedStatus coded(Status s) {
    if (s.ok()) return {};
    return fail(CodedFailure(FailureCode::Unsupported, s.error()));
  }

  void set_failure(const char* message) {
    // The first failure stands, later ones do not replace it.
    if (!failed_) failed_ = message;
  }

  bool touched_by_marks(const Rect& box, double tolerance) const {
    for (const Rect& m : input_.marks)
      if (rect_touches(box, m, tolerance)) return true;
    return false;
  }
  bool contained_by_a_mark(const Rect& box) const {
    // One mark has to hold the whole box; two marks that cover it only together do not count.
    for (const Rect& m : input_.marks)
      if (rect_contains(m, box, kContain)) return true;
    return false;
  }

  void over_removal(const char* kind, const Rect& bounds, std::string reason) {
    // When a single mark covers the whole object, nothing outside the marked area was lost and
    // there is nothing to report.
    if (contained_by_a_mark(bounds)) return;
    result_.over_removals.push_back(OverRemoval{kind, bounds, std::move(reason)});
  }

  void add_edit(size_t start, size_t end, std::string text, int priority) {
    edits_.push_back(Edit{start, end, std::move(text), priority});
  }

  void note_pattern(const ContentOperation& op) {
    // A pattern is named by the last operand, behind any colour values, as in "0.5 0.2 /P1 scn".
    // Plain numeric colours are not recorded.
    if (!op.operands.empty() && op.operands.back().is_name())
      pattern_ops_.emplace_back(ops_.size(), op.operands.back().bytes);
  }

  uint32_t gs_slots(const ContentOperation& op) const {
    // Zero leaves the operator without slots, and dead_state_operators deletes only operators that
    // have some.
    if (op.operands.empty() || !op.operands[0].is_name()) return 0;
    const Dict* dict = lookup_resource(doc_, resources_, "ExtGState", op.operands[0].bytes).entries();
    if (!dict) return 0;
    static constexpr std::pair<std::string_view, Slot> kKeys[] = {
        {"Font", kGsFont}, {"CA", kGsCA}, {"ca", kGsca}, {"BM", kGsBM}, {"SMask", kGsSMask},
        {"LW", kGsLW},     {"LC", kGsLC}, {"LJ", kGsLJ}, {"ML", kGsML}, {"D", kGsD}};
    uint32_t slots = 0;
    for (const DictEntry& e : *dict)
      for (const auto& [key, slot] : kKeys)
        if (e.key == key) slots |= 1u << slot;
    return slots;
  }

  // Bytes between operators that are not white space become one line feed; operators
  // outside the standard set go; strings only where text and properties may hold them.
  Status normalise(const ContentOperation& op) {
    bool gap_dirty = false;
    for (size_t i = prev_end_; i < op.start && i < content_.size(); ++i)
      if (!is_white(content_[i])) gap_dirty = true;
    // A line feed and not nothing, so that the tokens on either side of the gap stay apart.
    if (gap_dirty) add_edit(prev_end_, op.start, "\n", 0);
    if (op.code == ContentOp::Other && !is_standard_operator(op.op)) {
      add_edit(op.start, op.end, "", 0);
      return {};
    }
    bool strings_allowed = op.code == ContentOp::Tj || op.code == ContentOp::TJ || op.code == ContentOp::quote ||
                           op.code == ContentOp::dquote || op.code == ContentOp::BDC || op.code == ContentOp::DP ||
                           op.code == ContentOp::BI;
    if (!strings_allowed) {
      // A string given to an operator that takes none, as in "(abc) 1 Tc", fails the rewrite,
      // since text could otherwise remain there unseen.
      for (const ContentOperand& o : op.operands)
        if (operand_has_string(o)) return fail(kMalformedContent);
    }
    if (op.code == ContentOp::BI) return {};
    // A comment between the operands can only be dropped by writing the operator anew; without
    // one, the original bytes are left alone.
    bool rewrite = has_comment(content_, op.start, op.op_start);
    std::vector<ContentOperand> operands(op.operands.begin(), op.operands.end());
    if (op.code == ContentOp::BDC || op.code == ContentOp::DP) {
      for (ContentOperand& o : operands) {
        if (!o.is_dict()) continue;
        size_t before = o.dict.size();
        // Drops property entries that hold a string at any depth: /Span <</ActualText (Smith)
        // /MCID 3>> BDC keeps only /MCID, so the marked content still links to its structure.
        o.dict.erase(std::remove_if(o.dict.begin(), o.dict.end(),
                                    [](const OperandDictEntry& e) { return operand_has_string(e.value); }),
                     o.dict.end());
        if (o.dict.size() != before) rewrite = true;
      }
    }
    if (rewrite) {
      TARVIK_ASSIGN(std::string text, operation_text(operands, op.op));
      add_edit(op.start, op.end, std::move(text), 0);
    }
    return {};
  }

  // ---- paths ----

  Status track_path(const ContentOperation& op, const GraphicsState& gs, size_t index) {
    auto args = op.operands;
    // Missing or non-numeric operands read as zero.
    auto num = [&](size_t i) { return i < args.size() && args[i].is_num() ? args[i].num : 0.0; };
    auto point = [&](double x, double y) {
      const Matrix& m = gs.ctm;
      // Points are transformed as they arrive. A segment without a preceding m still gets a
      // subpath to widen.
      if (path_.subpaths.empty()) path_.subpaths.push_back(Rect{NAN, NAN, NAN, NAN});
      widen(path_.subpaths.back(), m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
    };
    auto open = [&]() {
      // A new record starts only if no path is open; `first` then marks where the deletable range
      // begins.
      if (!path_.open) {
        path_ = PathRecord();
        path_.open = true;
        path_.first = index;
      }
    };
    switch (op.code) {
      case ContentOp::m:
        open();
        path_.subpaths.push_back(Rect{NAN, NAN, NAN, NAN});
        point(num(0), num(1));
        path_.cx = num(0);
        path_.cy = num(1);
        return {};
      case ContentOp::l:
        open();
        // A line is axis-parallel when at least one coordinate stays the same. A single slanted
        // one clears the flag for the whole path.
        if (num(0) != path_.cx && num(1) != path_.cy) path_.axis_lines = false;
        point(path_.cx, path_.cy);
        point(num(0), num(1));
        path_.cx = num(0);
        path_.cy = num(1);
        return {};
      case ContentOp::c:
      case ContentOp::v:
      case ContentOp::y:
        open();
        path_.axis_lines = false;
        point(path_.cx, path_.cy);
        // Control points are included. A Bézier curve lies within the hull of its points, so the
        // box may be too large but not too small.
        for (size_t i = 0; i + 1 < args.size(); i += 2) point(num(i), num(i + 1));
        if (args.size() >= 2) {
          path_.cx = num(args.size() - 2);
          path_.cy = num(args.size() - 1);
        }
        return {};
      case ContentOp::re: {
        open();
        double x = num(0), y = num(1), w = num(2), h = num(3);
        path_.subpaths.push_back(Rect{NAN, NAN, NAN, NAN});
        // All four corners are needed: under a rotating matrix, two opposite ones do not give the
        // bounds.
        point(x, y);
        point(x + w, y);
        point(x + w, y + h);
        point(x, y + h);
        path_.cx = x;
        path_.cy = y;
        return {};
      }
      case ContentOp::h: open(); return {};
      case ContentOp::W:
      case ContentOp::Wstar:
        if (path_.open) path_.clip = true;
        return {};
      case ContentOp::S:
      case ContentOp::s:
      case ContentOp::f:
      case ContentOp::F:
      case ContentOp::fstar:
      case ContentOp::B:
      case ContentOp::Bstar:
      case ContentOp::b:
      case ContentOp::bstar: {
        if (!path_.open) return {};
        // Taken out before the reset, so the next construction operator starts a fresh record
        // whatever paint_path decides.
        PathRecord path = std::move(path_);
        path_ = PathRecord();
        return paint_path(op, gs, index, path);
      }
      // n paints nothing, so the path is forgotten and its operators stay, along with a clip it
      // may define.
      case ContentOp::n: path_ = PathRecord(); return {};
      default:
        // Deleting the range from the first construction operator to the paint operator would take
        // this other operator with it.
        if (path_.open) path_.broken = true;
        return {};
    }
  }

  Status paint_path(const ContentOperation& op, const GraphicsState& gs, size_t index, const PathRecord& path) {
    if (options_.line_art_mode == 0) return {};
    bool stroke = op.code == ContentOp::S || op.code == ContentOp::s || op.code == ContentOp::B ||
                  op.code == ContentOp::Bstar || op.code == ContentOp::b || op.code == ContentOp::bstar;
    // A stroke is judged by each subpath's own box. Painting that fills uses one box for the whole
    // path, since the subpaths together decide what is inside.
    bool per_subpath = op.code == ContentOp::S || op.code == ContentOp::s;
    double grow = 0;
    if (stroke) {
      const Matrix& m = gs.ctm;
      bool shear = m[1] != 0 || m[2] != 0;
      // The corner of a projecting square cap lies sqrt(2) half widths from the end of the line.
      double cap = gs.stroke.line_cap == 2 ? std::sqrt(2.0) : 1.0;
      double miter = 1;
      if (gs.stroke.line_join == 0) {
        double limit = std::fmax(1.0, gs.stroke.miter_limit);
        // Lines parallel to the axes meet at right angles, where a miter reaches sqrt(2) half
        // widths; otherwise the miter limit is the bound.
        miter = path.axis_lines && !shear ? std::fmin(std::sqrt(2.0), limit) : limit;
      }
      // Half the line width at the matrix's largest scale, times the longer of cap and join. Width
      // 2 under scale 3 with right-angled miters grows the box by 1 x 3 x 1.414, about 4.24.
      grow = std::fabs(gs.stroke.line_width) / 2 * largest_singular_value(m) * std::fmax(cap, miter);
    }
    std::vector<Rect> bounds;
    Rect all{NAN, NAN, NAN, NAN};
    for (const Rect& r : path.subpaths) {
      if (std::isnan(r.x0)) continue;
      Rect b{r.x0 - grow, r.y0 - grow, r.x1 + grow, r.y1 + grow};
      if (per_subpath) {
        bounds.push_back(b);
      } else {
        widen(all, b.x0, b.y0);
        widen(all, b.x1, b.y1);
      }
    }
    if (!per_subpath && !std::isnan(all.x0)) bounds.push_back(all);
    std::vector<Rect> kept;
    for (Rect b : bounds) {
      // An unverified clip may be larger or smaller than its box says, so the box is used only
      // when it can be relied on.
      if (gs.clip_box && !gs.clip_unverified) b = intersect(b, *gs.clip_box);
      if (is_empty_bound(b)) continue;
      kept.push_back(b);
    }
    if (kept.empty()) return {};
    bool remove = false;
    if (options_.line_art_mode == 2) {
      // Mode 2 removes the path when one of its boxes touches a mark. The other modes need every
      // remaining box to lie inside a mark.
      for (const Rect& b : kept)
        if (touched_by_marks(b, kTouch)) remove = true;
    } else {
      remove = true;
      for (const Rect& b : kept)
        if (!contained_by_a_mark(b)) remove = false;
    }
    if (!remove) return {};
    Rect whole{NAN, NAN, NAN, NAN};
    for (const Rect& b : kept) {
      widen(whole, b.x0, b.y0);
      widen(whole, b.x1, b.y1);
    }
    removed_paint_.insert(index);
    if (!path.clip && !path.broken) {
      // The deletion runs from the first construction operator through the paint operator; the
      // operators between are noted, so that they do not count as painting later.
      add_edit(ops_[path.first].start, op.end, "", 1);
      deleted_range_.emplace_back(path.first, index);
      over_removal("path", whole, kPathRemoved);
    } else {
      // n ends the path without painting, and a pending W still takes effect there, so later
      // content is clipped as before.
      add_edit(op.start, op.end, "n", 1);
      over_removal("clip-path", whole,
                   "The paint of a clipping path that the mark touches was removed; its outline, which clips later "
                   "content, was kept.");
    }
    return {};
  }

  Status shading(const ContentOperation& op, const GraphicsState& gs) {
    if (op.operands.empty() || !op.operands[0].is_name()) return {};
    const std::string& name = op.operands[0].bytes;
    if (!options_.scrub || options_.line_art_mode == 0) {
      // The shading stays, so its name must survive resource pruning.
      shadings_.push_back(name);
      return {};
    }
    const PDFObject& shading = lookup_resource(doc_, resources_, "Shading", name);
    std::optional<Rect> bounds;
    // sh paints the whole clip area, so its reach is known only from a reliable clip or from the
    // shading's own BBox; with neither, the rewrite fails below.
    if (gs.clip_box && !gs.clip_unverified) bounds = intersect(input_.page_bounds, *gs.clip_box);
    if (const Dict* dict = shading.entries()) {
      auto box = read_rect(doc_.objects, dict_get(doc_.objects, *dict, "BBox"));
      if (box) {
        Rect b = transform_rect_bounds(*box, gs.ctm);
        bounds = intersect(bounds ? *bounds : input_.page_bounds, b);
      }
    }
    if (!bounds) return fail(kNoShadingBounds);
    bool remove = !is_empty_bound(*bounds) &&
                  (options_.line_art_mode == 2 ? touched_by_marks(*bounds, kTouch) : contained_by_a_mark(*bounds));
    if (!remove) {
      shadings_.push_back(name);
      return {};
    }
    add_edit(op.start, op.end, "", 1);
    // This operator has not been pushed yet, so ops_.size() is its index.
    removed_paint_.insert(ops_.size());
    over_removal("shading", *bounds, "Shaded artwork that the mark touches was removed whole.");
    return {};
  }

  // ---- forms ----

  CodedStatus place_form(const FormJob& job, Unit& child, uint32_t& counter) {
    RewriteResult& r = child.result();
    if (job.repeat || child.placed) {
      // A unit shared by several draws is acceptable only while its content stays the same. Its
      // notices and removals were merged at the first placing and are not added twice.
      if (r.content || child.placed_changed) return fail(CodedFailure(FailureCode::Unsupported, kReusedForm));
      if (!job.own_resources) {
        result_.xobjects_used.insert(r.xobjects_used.begin(), r.xobjects_used.end());
        result_.patterns_used.insert(r.patterns_used.begin(), r.patterns_used.end());
        result_.shadings_used.insert(r.shadings_used.begin(), r.shadings_used.end());
        result_.prune_fonts = false;
      }
      return {};
    }
    child.placed = true;
    child.placed_changed = r.content.has_value();
    for (OverRemoval& o : r.over_removals) result_.over_removals.push_back(o);
    for (std::string& n : r.notices) result_.notices.push_back(n);
    for (auto& [font, codes] : r.code_usage) result_.code_usage[font].insert(codes.begin(), codes.end());
    if (r.glyphs_removed) result_.glyphs_removed = true;
    if (!job.own_resources) {
      // The form draws with this stream's resources: what it uses stays.
      result_.xobjects_used.insert(r.xobjects_used.begin(), r.xobjects_used.end());
      result_.patterns_used.insert(r.patterns_used.begin(), r.patterns_used.end());
      result_.shadings_used.insert(r.shadings_used.begin(), r.shadings_used.end());
      result_.prune_fonts = false;
      // New objects drawn by the form must be findable in the resources it draws with, which are
      // this stream's.
      for (auto& x : r.new_xobjects) result_.new_xobjects.push_back(x);
    }
    // An unchanged form keeps its original object and its original Do.
    if (!r.content) return {};
    if (job.number && input_.form_uses) {
      auto it = input_.form_uses->find(*job.number);
      // The form is drawn from more than one place in the document, so a changed copy for this
      // draw alone is refused.
      if (it != input_.form_uses->end() && it->second > 1)
        return fail(CodedFailure(FailureCode::Unsupported, kReusedForm));
    }
    const Dict& dict = *job.form->entries();
    Dict entries;
    // Length, Filter and DecodeParms describe the old encoded bytes, while the new stream holds
    // plain content. Resources is added back below.
    for (const DictEntry& e : dict)
      if (e.key != "Length" && e.key != "Filter" && e.key != "DecodeParms" && e.key != "Resources")
        entries.push_back(e);
    if (job.own_resources) {
      Dict pruned = pruned_resources(doc_, job.resources, r, options_.scrub);
      entries.push_back(DictEntry{"Resources", PDFObject::dictionary(std::move(pruned))});
    } else if (const PDFObject* res = dict_lookup(dict, "Resources")) {
      entries.push_back(DictEntry{"Resources", *res});
    }
    PDFObject ref = add_object(doc_, PDFObject::stream(std::move(entries), StreamData(std::move(*r.content))));
    std::string name = next_name(counter);
    const OpRecord& rec = ops_[job.op_index];
    // The Do now draws the new object, which is added to new_xobjects under the same name.
    add_edit(rec.start, rec.end, std::string("/") + name + " Do", 1);
    deleted_do_.insert(job.op_index);
    result_.new_xobjects.emplace_back(name, ref);
    return {};
  }

  std::string next_name(uint32_t& counter) const {
    const Dict* xobjects = resources_ ? dict_get(doc_.objects, *resources_, "XObject").entries() : nullptr;
    for (;;) {
      // The counter runs on across all units, and names already taken in this stream's resources
      // are skipped: if QnwRedact1 exists, QnwRedact2 is tried.
      std::string name = "QnwRedact" + std::to_string(counter++);
      if (!xobjects || !dict_lookup(*xobjects, name)) return name;
    }
  }

  // ---- text ----

  Status text_checks() {
    // True while the pen follows a removed glyph whose advance cannot be written exactly. The
    // operators listed below place the pen from the line start, so the doubt ends there.
    bool unreliable = false;
    for (const OpRecord& op : ops_) {
      switch (op.code) {
        case ContentOp::BT:
        case ContentOp::Tm:
        case ContentOp::Td:
        case ContentOp::TD:
        case ContentOp::Tstar:
        case ContentOp::quote:
        case ContentOp::dquote: unreliable = false; break;
        default: break;
      }
      if (op.text < 0) continue;
      TextRecord& t = texts_[static_cast<size_t>(op.text)];
      size_t removed = 0;
      for (const GlyphRecord& g : t.glyphs) removed += g.removed ? 1 : 0;
      if (removed > 0 && t.vertical) return fail(kVerticalText);
      bool partial = removed > 0 && removed < t.glyphs.size();
      // With a font that is not embedded, retained glyphs that are all white space are removed
      // too. In "Smith " with only the space outside the mark, this avoids a partial cut that
      // might be refused.
      if (partial && !t.embedded) {
        bool all_white = true;
        for (const GlyphRecord& g : t.glyphs)
          if (!g.removed && !g.white) all_white = false;
        if (all_white) {
          for (GlyphRecord& g : t.glyphs) g.removed = true;
          removed = t.glyphs.size();
          partial = false;
        }
      }
      if (partial && !t.embedded && (t.font->is_composite || !t.standard_exact)) return fail(kUnembeddedNonstandard);
      for (const GlyphRecord& g : t.glyphs) {
        // The test comes before the update, so a glyph is judged by those in front of it. In one
        // string, an unreliable removed glyph followed by a retained one is refused, while the
        // reverse order passes.
        if (!g.removed && unreliable && !g.exempt) return fail(kPenDependency);
        if (g.removed && g.unreliable) unreliable = true;
      }
      if (input_.removed && !t.glyphs.empty()) {
        // Every operator: a retained glyph ends the removed runs carried from before.
        std::vector<RemovedGlyph> list;
        for (const GlyphRecord& g : t.glyphs) list.push_back(RemovedGlyph{g.text, g.code, g.length, g.box, !g.removed});
        input_.removed->add(t.font, list);
      }
      if (removed > 0) {
        result_.glyphs_removed = true;
        if (input_.removed) {
          std::vector<double> numbers;
          for (const ContentOperand& item : t.items)
            if (item.is_num() && item.num != 0) numbers.push_back(item.num);
          if (!numbers.empty() && input_.removed->numbers_spell_removed_text(numbers)) {
            // When all glyphs go, cut_text can drop the numbers with them; in a partial cut the
            // numbers would stay, so the rewrite fails.
            if (partial) return fail(kNumericLeak);
            numeric_leak_.insert(op.text);
          }
        }
      }
      if (t.font) {
        // Records which codes of each font are still shown. The key is the font's address.
        auto& codes = result_.code_usage[t.font.get()];
        for (const GlyphRecord& g : t.glyphs)
          if (!g.removed) codes.insert(CodeUse{g.code, g.length, g.cid});
      }
    }
    return {};
  }

  // Whether a retained glyph comes after each operator before the pen is set again.
  std::vector<bool> pen_used_after() const {
    std::vector<bool> used(ops_.size(), false);
    bool flag = false;
    // Goes backwards and stores the flag before looking at the operator itself, so the answer is
    // about what follows. In "(A) Tj (B) Tj" with B retained, the first operator's pen is needed;
    // with a T* between them it is not.
    for (size_t i = ops_.size(); i-- > 0;) {
      used[i] = flag;
      const OpRecord& op = ops_[i];
      switch (op.code) {
        case ContentOp::BT:
        case ContentOp::ET:
        case ContentOp::Tm:
        case ContentOp::Td:
        case ContentOp::TD:
        case ContentOp::Tstar:
        case ContentOp::quote:
        case ContentOp::dquote: flag = false; break;
        default: break;
      }
      if (op.text >= 0 && op.code != ContentOp::quote && op.code != ContentOp::dquote) {
        const TextRecord& t = texts_[static_cast<size_t>(op.text)];
        for (const GlyphRecord& g : t.glyphs)
          if (!g.removed) flag = true;
      }
      if (op.text >= 0 && (op.code == ContentOp::quote || op.code == ContentOp::dquote)) {
        // Sets the pen, then shows: a retained glyph of its own uses the pen it set.
      }
    }
    return used;
  }

  Status cut_text() {
    // Kept as a member because dead_state_operators asks the same question.
    used_after_ = pen_used_after();
    const std::vector<bool>& used_after = used_after_;
    for (size_t ti = 0; ti < texts_.size(); ++ti) {
      TextRecord& t = texts_[ti];
      bool any_removed = false, any_retained = false;
      for (const GlyphRecord& g : t.glyphs) (g.removed ? any_removed : any_retained) = true;
      if (numeric_leak_.count(static_cast<int32_t>(ti))) {
        // An empty array shows nothing and moves nothing, and the numbers that spelled removed
        // text go with the rest.
        add_edit(t.start, t.end, "[] TJ", 1);
        continue;
      }
      if (!any_removed) continue;
      TARVIK_ASSIGN(std::string text, cut_form(t, used_after[t.op_index], any_retained));
      add_edit(t.start, t.end, std::move(text), 1);
    }
    return {};
  }

  // Writes the operator as a TJ in which each removed run is replaced by one number that moves the
  // pen as far as the run did. With "m" (778) and "i" (278) removed, [(Sm) -20 (ith)] TJ becomes
  // [<53> -1076 <7468>] TJ, as 778 + 20 + 278 = 1076.
  Result<std::string> cut_form(const TextRecord& t, bool pen_used, bool any_retained) {
    std::string array;
    bool entries = false;
    auto put = [&](const std::string& text) {
      if (entries) array.push_back(' ');
      array += text;
      entries = true;
    };
    std::string hex;
    bool run_active = false;
    double run = 0;
    std::vector<std::pair<double, std::string>> pending;  // numbers after a run
    auto flush_hex = [&]() {
      if (hex.empty()) return;
      std::string h;
      append_hex(h, hex);
      put(h);
      hex.clear();
    };
    auto run_text = [&]() -> Result<std::string> {
      if (t.size == 0) return std::string("0");
      auto text = format_number6(run);
      if (!text) return fail(kInvalidNumber);
      return *text;
    };
    auto number_text = [&](double value, size_t number_index) -> Result<std::string> {
      // The source spelling is preferred. The value is formatted only when the scan gave no texts
      // or too few.
      if (t.number_texts && number_index < t.number_texts->size()) return (*t.number_texts)[number_index];
      auto text = format_number6(value);
      if (!text) return fail(kInvalidNumber);
      return *text;
    };
    size_t glyph = 0, number_index = 0;
    for (const ContentOperand& item : t.items) {
      if (item.is_num()) {
        size_t here = number_index++;
        // A number behind a removed glyph waits in `pending`: it joins the run if another removed
        // glyph follows, and is written out by itself if a retained one does.
        if (run_active) {
          TARVIK_ASSIGN(std::string text, number_text(item.num, here));
          pending.emplace_back(item.num, std::move(text));
        } else if (!(options_.scrub && item.num == 0)) {
          flush_hex();
          TARVIK_ASSIGN(std::string text, number_text(item.num, here));
          put(text);
        }
        continue;
      }
      if (!item.is_str()) continue;
      size_t pos = 0;
      while (pos < item.bytes.size() && glyph < t.glyphs.size()) {
        const GlyphRecord& g = t.glyphs[glyph++];
        // A code cut short by the end of its string takes only the bytes that are left.
        size_t length = std::min<size_t>(g.length, item.bytes.size() - pos);
        if (!g.removed) {
          if (run_active) {
            TARVIK_ASSIGN(std::string text, run_text());
            put(text);
            for (auto& [value, original] : pending)
              if (!(options_.scrub && value == 0)) put(original);
            pending.clear();
            run_active = false;
          }
          hex.append(item.bytes, pos, length);
        } else {
          flush_hex();
          if (!run_active) {
            run_active = true;
            run = 0;
          }
          // The waiting numbers turn out to lie inside the run, so their values go into its sum
          // and their texts are dropped.
          for (auto& [value, original] : pending) run += value;
          pending.clear();
          double spacing = t.tc + (g.word_space ? t.tw : 0);
          if (t.size != 0) run += -g.width - spacing * 1000 / t.size;
        }
        pos += length;
      }
    }
    flush_hex();
    // A run at the end is written only if a later retained glyph starts from this pen position.
    if (run_active && pen_used) {
      TARVIK_ASSIGN(std::string text, run_text());
      put(text);
      for (auto& [value, original] : pending)
        if (!(options_.scrub && value == 0)) put(original);
    }
    std::string prefix;
    // TJ neither moves to the next line nor sets spacing, so what ' and " do besides showing text
    // is written out in front of it.
    if (t.code == ContentOp::quote) prefix = "T* ";
    if (t.code == ContentOp::dquote) prefix = t.dquote_aw + " Tw " + t.dquote_ac + " Tc T* ";
    // Nothing is left to show and nobody needs the pen, but the line move and the spacings of '
    // and " stay in force for later text. For Tj and TJ the empty result deletes the operator.
    if (!any_retained && !pen_used) {
      if (t.code == ContentOp::quote) return std::string("T*");
      if (t.code == ContentOp::dquote) return t.dquote_aw + " Tw " + t.dquote_ac + " Tc T*";
      return std::string();
    }
    if (!entries) array = "0";
    return prefix + "[" + array + "] TJ";
  }

  // ---- dead state operators ----

  void dead_state_operators() {
    // Two flags: removed text used the operator (1), or something retained did (2). A value of 3
    // means both.
    std::vector<uint8_t> served(ops_.size(), 0);  // 1 removed text, 2 retained use
    // For each slot, the index of the operator whose value is in force, or -1 if there is none
    // that could be deleted.
    std::array<int64_t, kSlotCount> current;
    current.fill(-1);
    std::vector<std::array<int64_t, kSlotCount>> saved;
    auto mark = [&](uint32_t slots, uint8_t how) {
      for (uint32_t s = 0; s < kSlotCount; ++s)
        if ((slots >> s & 1) && current[s] >= 0) served[static_cast<size_t>(current[s])] |= how;
    };
    for (size_t i = 0; i < ops_.size(); ++i) {
      const OpRecord& op = ops_[i];
      if (op.code == ContentOp::q) {
        if (saved.size() < kMaxSavedStates) saved.push_back(current);
        continue;
      }
      if (op.code == ContentOp::Q) {
        if (!saved.empty()) {
          current = saved.back();
          saved.pop_back();
        }
        continue;
      }
      if (op.code == ContentOp::Tstar || op.code == ContentOp::quote || op.code == ContentOp::dquote)
        mark(1u << kTL, 2);
      if (op.text >= 0) {
        const TextRecord& t = texts_[static_cast<size_t>(op.text)];
        bool removed = false, retained = false;
        for (const GlyphRecord& g : t.glyphs) (g.removed ? removed : retained) = true;
        if (retained) mark(kAllSlots, 2);
        if (removed) mark(kAllSlots, 1);
        // A cut that keeps the removed run's number still moves the pen by the font size
        // and horizontal scaling in force.
        if (removed && !retained && i < used_after_.size() && used_after_[i])
          mark((1u << kFont) | (1u << kTz) | (1u << kGsFont), 2);
      }
      // Paint that was removed needs nothing; what still paints needs what it paints with.
      bool removed_paint = removed_paint_.count(i) > 0 || in_deleted_range(i);
      switch (op.code) {
        case ContentOp::S:
        case ContentOp::s:
        case ContentOp::f:
        case ContentOp::F:
        case ContentOp::fstar:
        case ContentOp::B:
        case ContentOp::Bstar:
        case ContentOp::b:
        case ContentOp::bstar:
        case ContentOp::BI:
          if (!removed_paint) mark(kNonTextSlots, 2);
          break;
        case ContentOp::Do:
          // A form can inherit any part of the state, text settings included.
          if (!removed_paint) mark(kAllSlots, 2);
          break;
        case ContentOp::Other:
          if (op.shading && !removed_paint) mark(kNonTextSlots, 2);
          break;
        default: break;
      }
      // Comes after the marking, because an operator's setting applies to what follows it. An
      // operator in `sets` cannot be deleted, so its slot is cleared to -1.
      for (uint32_t s = 0; s < kSlotCount; ++s) {
        if (op.defines >> s & 1) current[s] = static_cast<int64_t>(i);
        if (op.sets >> s & 1) current[s] = -1;
      }
    }
    for (size_t i = 0; i < ops_.size(); ++i) {
      // Only operators used by removed text and nothing else go. A "1 0 0 rg" that also colours a
      // retained box has the value 3 and stays; one that nothing used has 0 and stays too.
      if (result_.glyphs_removed && served[i] == 1 && ops_[i].defines) {
        add_edit(ops_[i].start, ops_[i].end, "", 1);
        dead_.insert(i);
      }
    }
    // Pattern selections that no retained paint uses.
    for (auto& [index, name] : pattern_ops_) {
      // Pattern selections are treated more strictly: one that nothing used is deleted as well, so
      // that its pattern can leave the resources.
      if ((served[index] & 2) || dead_.count(index) || in_deleted_range(index)) continue;
      add_edit(ops_[index].start, ops_[index].end, "", 1);
      dead_.insert(index);
    }
  }

  void used_names() {
    // A Tf that stays needs its font name in the resources even if no glyph is shown with it any
    // more.
    for (auto& [index, name] : tf_names_)
      if (!dead_.count(index)) result_.fonts_used.insert(name);
    for (const TextRecord& t : texts_) {
      for (const GlyphRecord& g : t.glyphs)
        if (!g.removed && !t.font_name.empty()) {
          result_.fonts_used.insert(t.font_name);
          break;
        }
    }
    for (size_t i = 0; i < ops_.size(); ++i) {
      if (ops_[i].code != ContentOp::Do || deleted_do_.count(i) || in_deleted_range(i)) continue;
      xobject_names_.push_back(i);
    }
    for (auto& [index, name] : pattern_ops_) {
      if (dead_.count(index)) continue;
      result_.patterns_used.insert(name);
      const PDFObject& pattern = lookup_resource(doc_, resources_, "Pattern", name);
      // A pattern without its own resources may use fonts from this stream that were not seen
      // here, so the font list is not narrowed.
      if (pattern.is_stream() && !dict_lookup(*pattern.entries(), "Resources")) result_.prune_fonts = false;
    }
    result_.shadings_used.insert(shadings_.begin(), shadings_.end());
  }

  // Answers false until note_deleted_ranges has sized the vector, so it is of use only from then
  // on.
  bool in_deleted_range(size_t index) const { return index < in_deleted_.size() && in_deleted_[index]; }

  // The operators inside paths deleted whole.
  void note_deleted_ranges() {
    in_deleted_.assign(ops_.size(), false);
    for (auto& [first, last] : deleted_range_)
      for (size_t i = first; i <= last && i < ops_.size(); ++i) in_deleted_[i] = true;
  }

  Status apply_edits() {
    // The names drawn by Do operators that stay.
    for (size_t i : xobject_names_) {
      // OpRecord holds no operands, so the name is parsed again from the operator's bytes.
      auto parsed = do_name(ops_[i]);
      if (parsed) result_.xobjects_used.insert(*parsed);
    }
    // Without edits `content` stays unset, which place_form takes to mean that the stream is
    // unchanged.
    if (edits_.empty()) return {};
    // Sorts by start, with the longer range first and then the higher priority, so the edit that
    // should win is met before those it replaces.
    std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
      if (a.start != b.start) return a.start < b.start;
      if (a.end != b.end) return a.end > b.end;
      return a.priority > b.priority;
    });
    std::vector<Edit> kept;
    for (Edit& e : edits_) {
      if (!kept.empty()) {
        const Edit& last = kept.back();
        if (e.start == last.start) continue;  // the longest (then the removal) stands
        // Inside a range that is deleted whole: nothing of it is written anyway.
        if (e.end <= last.end && last.text.empty() && last.priority == 1) continue;
        // A deletion of 100 to 180 swallows an edit of 120 to 130, but ranges that partly overlap,
        // or an edit inside replaced text, have no clear result and fail.
        if (e.start < last.end) return fail(kOverlappingEdits);
      }
      kept.push_back(std::move(e));
    }
    Bytes out;
    out.reserve(content_.size());
    // Copies the stretches between edits unchanged. This relies on the kept edits being sorted and
    // free of overlap.
    size_t at = 0;
    for (const Edit& e : kept) {
      out.insert(out.end(), content_.begin() + static_cast<std::ptrdiff_t>(at),
                 content_.begin() + static_cast<std::ptrdiff_t>(e.start));
      out.insert(out.end(), e.text.begin(), e.text.end());
      at = e.end;
    }
    out.insert(out.end(), content_.begin() + static_cast<std::ptrdiff_t>(at), content_.end());
    result_.content = std::move(out);
    return {};
  }

  std::optional<std::string> do_name(const OpRecord& op) const {
    ContentParser parser(content_.subspan(op.start, op.end - op.start));
    if (parser.next() != ContentParser::Step::Operation) return std::nullopt;
    const ContentOperation& parsed = parser.operation();
    if (parsed.operands.empty() || !parsed.operands[0].is_name()) return std::nullopt;
    return parsed.operands[0].bytes;
  }

  PDFDocument& doc_;
  ByteView content_;
  const Dict* resources_;
  const RewriteInput& input_;
  RewriteOptions options_;
  uint32_t depth_;

  std::vector<OpRecord> ops_;
  std::vector<TextRecord> texts_;
  std::vector<Edit> edits_;
  std::vector<FormJob> forms_;
  std::vector<ImageCopy> image_copies_;
  std::vector<std::pair<size_t, std::string>> tf_names_, pattern_ops_;
  std::vector<std::string> shadings_;
  // Operator indices of the Do operators that stay, not names; apply_edits turns them into names.
  std::vector<size_t> xobject_names_;
  std::vector<std::pair<size_t, size_t>> deleted_range_;
  std::vector<bool> in_deleted_;
  std::vector<bool> used_after_;  // per operator: a retained glyph uses the pen after it
  std::set<size_t> deleted_do_, dead_, removed_paint_;
  std::set<int32_t> numeric_leak_;
  Names cur_names_;
  std::vector<Names> names_;
  PathRecord path_;
  int32_t pending_text_ = -1;
  // Points into the event of the operator being shown; on_glyph uses it only while pending_text_
  // is set.
  const GraphicsState* text_state_ = nullptr;
  // Bare CFF programs of simple fonts, read on their first white-space glyph (nullptr:
  // no such program, or it does not read).
  std::vector<std::pair<SharedFont, std::shared_ptr<const FontProgram>>> cff_programs_;
  size_t prev_end_ = 0;
  std::optional<const char*> failed_;
  RewriteResult result_;
};

// The state a form's content starts from: the caller's, under the form's matrix and box.
GraphicsState form_state(const PDFDocument& doc, const FormJob& job, const Rect& page_bounds) {
  GraphicsState gs = job.state;
  const Dict& dict = *job.form->entries();
  Matrix matrix = kIdentityMatrix;
  const PDFObject& value = dict_get(doc.objects, dict, "Matrix");
  // Fewer than six entries or a single non-finite one leave the identity matrix in place; an entry
  // that is not a number reads as zero.
  if (value.is_array() && value.array_items().size() >= 6) {
    bool finite = true;
    Matrix m{};
    for (size_t i = 0; i < 6; ++i) {
      const PDFObject& n = doc.resolve(value.array_items()[i]);
      m[i] = n.is_number() ? n.number() : 0;
      if (!std::isfinite(m[i])) finite = false;
    }
    if (finite) matrix = m;
  }
  // The form's matrix applies first, then the matrix in force at the draw.
  gs.ctm = concat_matrix(matrix, job.state.ctm);
  Rect clip = page_bounds;
  if (job.state.clip_box) clip = intersect(clip, *job.state.clip_box);
  if (auto box = read_rect(doc.objects, dict_get(doc.objects, dict, "BBox"))) {
    clip = intersect(clip, transform_rect_bounds(*box, gs.ctm));
    // Under rotation or skew, the upright box around BBox is larger than the true clip, so it is
    // marked as unverified and not used to rule content out.
    if (gs.ctm[1] != 0 || gs.ctm[2] != 0) gs.clip_unverified = true;
  }
  gs.clip_box = clip;
  gs.clips = 0;
  gs.own_masks = 0;
  return gs;
}

}  // namespace

CodedResult<RewriteResult> rewrite_content(PDFDocument& doc, const RewriteInput& input) {
  auto unsupported = [](std::string message) {
    return fail(CodedFailure(FailureCode::Unsupported, std::move(message)));
  };
  // The list grows while it is being walked; holding the units by pointer keeps references to them
  // valid.
  std::vector<std::unique_ptr<Unit>> units;
  units.push_back(std::make_unique<Unit>(doc, input.content, input.resources, input, 0));

  std::map<std::string, size_t> memo;
  uint64_t operations_before = 0;
  // One walk state for the page and every form it draws: the limits count for them all.
  WalkState walk(doc, false);
  walk.max_glyphs = kMaxRewriteGlyphs;
  // Each pass may append the forms that this stream draws, so the loop runs until no new ones turn
  // up.
  for (size_t i = 0; i < units.size(); ++i) {
    Unit& unit = *units[i];
    walk.rewriting = &unit;
    unit.walk_ = &walk;
    walk.open_states = 0;
    walk.unmatched_restores = 0;
    Status walked = i == 0 ? walk_content(walk, unit.content(), unit.resources(), input.ctm, unit)
                           : interpret_content_with(walk, unit.content(), unit.resources(), unit.initial, unit, 0);
    if (!walked.ok()) return unsupported(walked.error());
    unit.set_open_states(walk.open_states, walk.unmatched_restores);
    // The shared counter only grows, so the difference is what this stream alone executed.
    unit.own_operations = walk.operations_executed - operations_before;
    operations_before = walk.operations_executed;
    for (FormJob& job : unit.forms()) {
      // A form drawn again in the same state rewrites the same way: its unit serves both
      // (a changed form drawn twice is refused anyway).
      // A form that draws itself, directly or through others.
      if (job.number && (unit.number == job.number ||
                         std::find(unit.chain.begin(), unit.chain.end(), job.number) != unit.chain.end()))
        return unsupported(kFormsTooDeep);
      std::string key;
      if (job.number) {
        // Only forms with an object number can be recognised again. Others get a unit for each
        // draw.
        key = form_key(job);
        auto hit = memo.find(key);
        if (hit != memo.end()) {
          job.unit = hit->second;
          job.repeat = true;
          continue;
        }
      }
      uint32_t depth = unit.depth() + 1;
      if (depth > kMaxContentNesting) return unsupported(kFormsTooDeep);
      auto decoded = decoded_stream_data(doc, *job.form);
      // A form that cannot be decoded is walked as empty content.
      auto bytes = std::make_unique<Bytes>(decoded.ok() ? std::move(decoded).value() : Bytes());
      walk.content_bytes += bytes->size();
      if (walk.content_bytes > kMaxWalkContentBytes) return unsupported(kWalkTooMuchContent);
      // The view is made before the buffer's owner is moved into the child. The bytes stay where
      // they are on the heap, so the view remains valid.
      auto child = std::make_unique<Unit>(doc, ByteView(*bytes), job.resources, input, depth);
      child->owned = std::move(bytes);
      child->chain = unit.chain;
      child->chain.push_back(unit.number);
      child->number = job.number;
      child->initial = form_state(doc, job, input.page_bounds);
      job.unit = units.size();
      if (job.number) memo.emplace(std::move(key), job.unit);
      units.push_back(std::move(child));
    }
  }
  walk.rewriting = nullptr;
  // Units serving several draws make a graph: ordered with the drawn before the drawing;
  // a cycle is a form that draws itself.
  std::vector<size_t> order;
  {
    // 0 is not visited, 1 is on the current path, 2 is done. Reaching a 1 again means a cycle.
    std::vector<uint8_t> mark(units.size(), 0);
    std::vector<std::pair<size_t, size_t>> stack{{0, 0}};
    mark[0] = 1;
    while (!stack.empty()) {
      auto& [u, k] = stack.back();
      const std::vector<FormJob>& jobs = units[u]->forms();
      if (k < jobs.size()) {
        // k is advanced before the push below, because the push may move the stack and leave u and
        // k dangling; the loop then goes straight on.
        size_t v = jobs[k++].unit;
        if (mark[v] == 1) return unsupported(kFormsTooDeep);
        if (mark[v] == 0) {
          mark[v] = 1;
          stack.emplace_back(v, 0);
        }
        continue;
      }
      mark[u] = 2;
      order.push_back(u);
      stack.pop_back();
    }
  }
  // The work counts as if each draw had been walked, within the walk's limits, and the
  // nesting as the deepest chain of draws.
  std::vector<uint64_t> runs(units.size(), 0), operations(units.size(), 0);
  for (size_t u : order) {
    uint64_t r = 0, o = units[u]->own_operations;
    for (const FormJob& job : units[u]->forms()) {
      // Adds one for the draw plus the draws inside it: a page drawing a form twice that itself
      // draws another twice counts 2 x (1 + 2) = 6. Stopping just above the limit keeps the sum
      // from overflowing.
      r = std::min<uint64_t>(r + 1 + runs[job.unit], kMaxFormRuns + 1);
      o = std::min<uint64_t>(o + operations[job.unit], kMaxExecutedOperations + 1);
    }
    runs[u] = r;
    operations[u] = o;
  }
  if (runs[0] > kMaxFormRuns || operations[0] > kMaxExecutedOperations) return unsupported(kWalkTooMuchContent);
  std::vector<uint32_t> nesting(units.size(), 0);
  // Backwards, so a unit's own nesting is final before it is passed to the forms it draws; the
  // largest value over all callers wins.
  for (size_t i = order.size(); i-- > 0;) {
    size_t u = order[i];
    for (const FormJob& job : units[u]->forms()) {
      nesting[job.unit] = std::max(nesting[job.unit], nesting[u] + 1);
      if (nesting[job.unit] > kMaxContentNesting) return unsupported(kFormsTooDeep);
    }
  }
  // Shared by all units, so the new names stay distinct even when a form's objects move up into
  // its caller's resources.
  uint32_t counter = 1;
  for (size_t u : order) TARVIK_TRY(units[u]->finish(units, counter));
  return std::move(units[0]->result());
}

Dict pruned_resources(const PDFDocument& doc, const Dict* resources, const RewriteResult& result, bool scrub) {
  Dict out;
  // Returns nothing if the category is missing or is not a dictionary; the callers below turn that
  // into an empty one.
  auto narrowed = [&](std::string_view category, const std::set<std::string>& used) -> std::optional<Dict> {
    const PDFObject* entry = resources ? dict_lookup(*resources, category) : nullptr;
    const Dict* names = entry ? resolve_dict(doc, *entry) : nullptr;
    if (!names) return std::nullopt;
    Dict kept;
    for (const DictEntry& e : *names)
      if (used.count(e.key)) kept.push_back(e);
    return kept;
  };
  if (resources) {
    for (const DictEntry& e : *resources) {
      if (e.key == "XObject") {
        Dict kept = narrowed("XObject", result.xobjects_used).value_or(Dict{});
        // Only the names still drawn are kept, then the rewritten copies are added beside them.
        for (const auto& [name, ref] : result.new_xobjects) dict_set(kept, name, ref);
        out.push_back(DictEntry{e.key, PDFObject::dictionary(std::move(kept))});
      } else if (e.key == "Pattern") {
        out.push_back(
            DictEntry{e.key, PDFObject::dictionary(narrowed("Pattern", result.patterns_used).value_or(Dict{}))});
      } else if (e.key == "Shading") {
        out.push_back(
            DictEntry{e.key, PDFObject::dictionary(narrowed("Shading", result.shadings_used).value_or(Dict{}))});
      } else if (e.key == "Font" && scrub && result.prune_fonts) {
        // Fonts are narrowed only when scrubbing, and only if no form or pattern might use fonts
        // that are not in fonts_used.
        out.push_back(DictEntry{e.key, PDFObject::dictionary(narrowed("Font", result.fonts_used).value_or(Dict{}))});
      } else {
        out.push_back(e);
      }
    }
  }
  // Resources that were absent or had no XObject category still need one, or the rewritten Do
  // operators would name nothing.
  if (!result.new_xobjects.empty() && !dict_lookup(out, "XObject")) {
    Dict added;
    for (const auto& [name, ref] : result.new_xobjects) dict_set(added, name, ref);
    out.push_back(DictEntry{"XObject", PDFObject::dictionary(std::move(added))});
  }
  return out;
}

}  // namespace tarvik::redaction
