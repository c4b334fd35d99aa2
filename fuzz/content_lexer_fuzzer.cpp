// The content lexer on arbitrary bytes, as the walker drives it: tokens at depth 0 until
// the end or a limit failure, each operand's debug text and document form, and the
// inline-image key lookups on dictionaries. Every token must lie inside the data and the
// lexer must move forward on each one. Then the bytes are walked as a page's content with
// a small fixed set of resources: fonts, a form that draws itself, a tiling pattern, an
// ExtGState with a soft mask and a font, an image, a colour space and a property list. The
// same bytes are then rewritten as redacted content with a mark over the middle of the
// page, and what the rewrite gives is walked again.
// Last, the bytes become the content of a one-page PDF whose text the text editor
// inspects and whose first editable line it replaces by "x"; a replacement it writes must
// open and inspect again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "content_lexer/content_lexer.h"
#include "content_lexer/content_walker.h"
#include "redaction/rewrite.h"
#include "text_edit/text_edit.h"
#include "walk_visitor.h"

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

PDFObject stream(Dict dict, std::string_view data) {
  return PDFObject::stream(std::move(dict), StreamData(Bytes(data.begin(), data.end())));
}

Dict dict(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
  Dict out;
  for (const auto& [key, value] : entries) out.push_back({key, value});
  return out;
}

PDFObject name(const char* n) { return PDFObject::name(n); }
PDFObject ref(uint32_t n) { return PDFObject::reference(n); }
PDFObject numbers(std::initializer_list<double> values) { return number_array_object(values); }

// The walk's document, built once; the walk only reads it.
struct Resources {
  PDFDocument doc = new_document();
  Dict resources;

  Resources() {
    insert_object(doc, 1, PDFObject::dictionary(dict({{"Subtype", name("Type1")}, {"BaseFont", name("Courier")}})));
    insert_object(doc, 2,
                  PDFObject::dictionary(dict({{"Subtype", name("Type0")},
                                              {"Encoding", name("Identity-V")},
                                              {"DescendantFonts", PDFObject::array({PDFObject::dictionary(
                                                                      dict({{"DW", PDFObject::integer(500)}}))})}})));
    // A form that draws itself, the pattern and the image, and shows text.
    insert_object(doc, 3,
                  stream(dict({{"Subtype", name("Form")},
                               {"BBox", numbers({0, 0, 100, 100})},
                               {"Matrix", numbers({1, 0, 0, 1, 5, 5})}}),
                         "q /X Do /Im Do /Pattern cs /P scn 0 0 10 10 re f BT /F1 9 Tf (form) Tj ET Q"));
    insert_object(doc, 4,
                  stream(dict({{"PatternType", PDFObject::integer(1)}, {"Matrix", numbers({2, 0, 0, 2, 0, 0})}}),
                         "/X Do BT /F2 5 Tf <00410042> Tj ET /P scn 0 0 1 1 re f"));
    insert_object(doc, 5, stream(dict({{"Subtype", name("Form")}}), "/GS gs BT /F1 1 Tf (mask) Tj ET /X Do"));
    insert_object(doc, 6,
                  PDFObject::dictionary(dict({{"SMask", PDFObject::dictionary(dict({{"G", ref(5)}}))},
                                              {"ca", PDFObject::real(0.5)},
                                              {"Font", PDFObject::array({ref(1), PDFObject::integer(12)})}})));
    insert_object(doc, 7, stream(dict({{"Subtype", name("Image")}, {"Width", PDFObject::integer(1)}}), "x"));
    insert_object(doc, 8, stream(dict({{"N", PDFObject::integer(4)}}), ""));
    resources = dict({
        {"Font", PDFObject::dictionary(dict({{"F1", ref(1)}, {"F2", ref(2)}}))},
        {"XObject", PDFObject::dictionary(dict({{"X", ref(3)}, {"Im", ref(7)}}))},
        {"Pattern", PDFObject::dictionary(dict({{"P", ref(4)}}))},
        {"ExtGState", PDFObject::dictionary(dict({{"GS", ref(6)}}))},
        {"ColorSpace", PDFObject::dictionary(dict({{"CS", PDFObject::array({name("ICCBased"), ref(8)})}}))},
        {"Properties",
         PDFObject::dictionary(dict({{"MC", PDFObject::dictionary(dict({{"ActualText", PDFObject::string("x")}}))}}))},
    });
  }
};

void walk(const uint8_t* data, size_t size) {
  static const Resources fixed;
  fuzz::TouchingVisitor visitor;
  WalkState state(fixed.doc, true);
  (void)walk_content(state, ByteView(data, size), &fixed.resources, Matrix{1, 0, 0, -1, 0, 792}, visitor);
  check(state.active_forms.empty());
}

void rewrite(const uint8_t* data, size_t size) {
  static const Resources fixed;
  PDFDocument doc = fixed.doc;  // the rewrite adds its copies to the document
  redaction::RemovedTextRecord removed;
  std::map<uint32_t, uint32_t> uses;
  redaction::RewriteInput input;
  input.content = ByteView(data, size);
  input.resources = &fixed.resources;
  input.ctm = Matrix{1, 0, 0, -1, 0, 792};
  input.page_bounds = Rect{0, 0, 612, 792};
  input.marks = {Rect{200, 300, 400, 500}};
  input.removed = &removed;
  input.form_uses = &uses;
  auto result = redaction::rewrite_content(doc, input);
  if (!result.ok() || !result->content) return;
  check(result->content->size() <= size * 16 + 4096);
  fuzz::TouchingVisitor visitor;
  (void)walk_content(doc, ByteView(*result->content), &fixed.resources, input.ctm, visitor);
}

// The content on a page with one simple font, as a file.
Bytes page_file(const uint8_t* data, size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < 5; ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1);
    out += " 0 obj\n";
    out += objects[i];
    out += "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string number = std::to_string(offset);
    out += std::string(10 - number.size(), '0');
    out += number;
    out += " 00000 n \n";
  }
  out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n";
  out += std::to_string(xref);
  out += "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

void edit_text(const uint8_t* data, size_t size) {
  if (size > 65536) return;
  Bytes file = page_file(data, size);
  auto inspected = inspect_pdf_text(ByteView(file), 1, "");
  if (!inspected.ok()) return;
  for (const TextEditParagraph& p : inspected->paragraphs) {
    if (!p.editable) continue;
    auto replaced = replace_pdf_text(ByteView(file), 1, p.line_ids.front(), p.text.substr(0, p.text.find('\n')), "x",
                                     TextReplaceOptions{}, nullptr);
    if (replaced.ok()) check(inspect_pdf_text(ByteView(replaced->bytes), 1, "").ok());
    break;
  }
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
  walk(data, size);
  rewrite(data, size);
  edit_text(data, size);
  return 0;
}
