// The admission check's steps in their order, after the opening and the clean-up passes.
#include <cmath>
#include <set>

#include "content_lexer/content_walker.h"
#include "filters/filters.h"
#include "page/page.h"
#include "redaction/admission.h"
#include "redaction/ancillary.h"
#include "redaction/field_planner.h"
#include "redaction/font_maps.h"
#include "structured_text/structured_text.h"

namespace tarvik::redaction {
namespace {

CodedFailure refuse(const char* sentence) { return CodedFailure(FailureCode::Unsupported, sentence); }

// Every character of the page (hidden ones included) has a finite box that overlaps the
// page and lies inside it within 0.01.
CodedStatus check_page_characters(const PDFDocument& doc, const Dict& page) {
  StructuredTextOptions options;
  options.include_hidden = true;
  auto text = StructuredTextReader(doc, options).read(page);
  if (!text.ok()) return fail(refuse(kOffPageText));
  DisplaySpace display = display_space(page_geometry(doc.objects, page));
  for (const TextLine& line : text->lines) {
    for (size_t i = 0; i < line.chars.size(); ++i) {
      auto quad = line_char_quad(line, i);
      double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
      for (size_t k = 0; k < 8; k += 2) {
        if (!std::isfinite(quad[k]) || !std::isfinite(quad[k + 1])) return fail(refuse(kOffPageText));
        x0 = std::fmin(x0, quad[k]);
        x1 = std::fmax(x1, quad[k]);
        y0 = std::fmin(y0, quad[k + 1]);
        y1 = std::fmax(y1, quad[k + 1]);
      }
      bool overlaps = x0 < display.width && x1 > 0 && y0 < display.height && y1 > 0;
      bool inside = x0 >= -0.01 && y0 >= -0.01 && x1 <= display.width + 0.01 && y1 <= display.height + 0.01;
      if (!overlaps || !inside) return fail(refuse(kOffPageText));
    }
  }
  return {};
}

// Whether any font keeps a ToUnicode stream: those maps are rebuilt after the pages.
bool has_unicode_maps(const PDFDocument& doc) {
  for (const auto& entry : doc.objects) {
    const Dict* d = entry.second.object.entries();
    if (d && dict_get(doc.objects, *d, "Type").is_name("Font") && dict_get(doc.objects, *d, "ToUnicode").is_stream())
      return true;
  }
  return false;
}

// The glyphs of a form drawn in an appearance, in form space: each box must be finite and
// come from a font that was read; text outside the form's box is collected.
class FormTextVisitor : public ContentVisitor {
 public:
  FormTextVisitor(const WalkState& walk, const double (&bbox)[4]) : walk_(walk), bbox_(bbox) {}

  Status on_image(const ImageEvent&) override { return {}; }
  Status on_inline_image(const InlineImageEvent&) override { return {}; }
  void on_glyph(const GlyphEvent& glyph) override {
    if (failure_) return;
    if (walk_.default_font && glyph.font == walk_.default_font) {
      failure_ = kUnmeasuredFormText;
      return;
    }
    const Matrix& c = glyph.ctm;
    const Matrix& m = glyph.matrix;
    double bx = c[0] * m[0] + c[2] * m[1], by = c[1] * m[0] + c[3] * m[1];
    double ux = c[0] * m[2] + c[2] * m[3], uy = c[1] * m[2] + c[3] * m[3];
    double ox = c[0] * m[4] + c[2] * m[5] + c[4], oy = c[1] * m[4] + c[3] * m[5] + c[5];
    double asc = glyph.font->ascent, desc = glyph.font->descent, advance = glyph.advance;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (double along : {0.0, advance}) {
      for (double up : {desc, asc}) {
        double x = ox + bx * along + ux * up, y = oy + by * along + uy * up;
        if (!std::isfinite(x) || !std::isfinite(y)) {
          failure_ = kUnmeasuredFormGlyph;
          return;
        }
        x0 = std::fmin(x0, x);
        x1 = std::fmax(x1, x);
        y0 = std::fmin(y0, y);
        y1 = std::fmax(y1, y);
      }
    }
    bool inside = x0 >= bbox_[0] - 0.01 && y0 >= bbox_[1] - 0.01 && x1 <= bbox_[2] + 0.01 && y1 <= bbox_[3] + 0.01;
    if (!inside && glyph.text) hidden_ += *glyph.text;
  }

  const char* failure() const { return failure_; }
  std::string& hidden() { return hidden_; }

 private:
  const WalkState& walk_;
  const double (&bbox_)[4];
  const char* failure_ = nullptr;
  std::string hidden_;
};

// The appearance streams of the pages' annotations, each once, in page and Annots order.
std::vector<uint32_t> appearance_forms(const PDFDocument& doc, std::span<const uint32_t> pages) {
  std::vector<uint32_t> forms;
  std::set<uint32_t> seen;
  auto take = [&](const PDFObject& stored) {
    if (!stored.is_ref() || !doc.resolve(stored).is_stream()) return;
    if (seen.insert(stored.ref().num).second) forms.push_back(stored.ref().num);
  };
  for (uint32_t number : pages) {
    const PDFObject* page = doc.get(number);
    if (!page || !page->entries()) continue;
    const PDFObject& annots = dict_get(doc.objects, *page->entries(), "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& a : annots.array_items()) {
      const Dict* annot = doc.resolve(a).entries();
      const Dict* ap = annot ? doc.resolve(dict_get(doc.objects, *annot, "AP")).entries() : nullptr;
      if (!ap) continue;
      for (const char* key : {"N", "R", "D"}) {
        const PDFObject* entry = dict_lookup(*ap, key);
        if (!entry) continue;
        const PDFObject& value = doc.resolve(*entry);
        if (value.is_stream()) {
          take(*entry);
        } else if (const Dict* states = value.is_dict() ? value.entries() : nullptr) {
          for (const DictEntry& e : *states) take(e.value);
        }
      }
    }
  }
  return forms;
}

}  // namespace

CodedStatus interpret_appearance_forms(const PDFDocument& doc, std::span<const uint32_t> pages,
                                       std::vector<std::string>& hidden_texts) {
  for (uint32_t number : appearance_forms(doc, pages)) {
    const PDFObject* form = doc.get(number);
    const Dict& d = form->stream_value().dict;
    const PDFObject& box = dict_get(doc.objects, d, "BBox");
    double bbox[4];
    bool valid = box.is_array() && box.array_items().size() == 4;
    for (size_t i = 0; valid && i < 4; ++i) {
      const PDFObject& v = doc.resolve(box.array_items()[i]);
      valid = v.is_number() && std::isfinite(v.number());
      if (valid) bbox[i] = v.number();
    }
    if (!valid || !(bbox[0] < bbox[2]) || !(bbox[1] < bbox[3])) return fail(refuse(kFormBounds));
    auto content = decoded_stream_data(doc, *form);
    if (!content.ok()) return fail(refuse(kUnmeasuredFormGlyph));
    const Dict* resources = resolve_dict(doc, dict_get(doc.objects, d, "Resources"));
    WalkState walk(doc, true);
    FormTextVisitor visitor(walk, bbox);
    Status walked = walk_content(walk, ByteView(*content), resources, kIdentityMatrix, visitor);
    if (visitor.failure()) return fail(refuse(visitor.failure()));
    if (!walked.ok()) return fail(refuse(kUnmeasuredFormGlyph));
    if (!visitor.hidden().empty()) hidden_texts.push_back(std::move(visitor.hidden()));
  }
  return {};
}

CodedStatus check_contents_unshared(const PDFDocument& doc, std::span<const uint32_t> pages) {
  std::vector<RemovalEdge> edges;
  for (uint32_t number : pages) {
    const PDFObject* page = doc.get(number);
    if (!page || !page->entries() || !dict_lookup(*page->entries(), "Contents")) continue;
    RemovalEdge edge;
    edge.parent = page;
    edge.key = "Contents";
    edges.push_back(std::move(edge));
  }
  if (edges.empty()) return {};
  // Content never reaches a page; one that does is shared by definition.
  auto boundary = [](std::string_view, const PDFObject&, const PDFObject&) { return false; };
  CodedStatus checked = check_ancillary_removal(doc, edges, boundary);
  if (!checked.ok() && checked.error().message != kAncillaryHierarchy) return fail(refuse(kSharedContents));
  return checked;
}

std::vector<std::string> hidden_form_text(const PDFDocument& doc) {
  std::vector<std::string> out;
  std::vector<uint32_t> pages = collect_page_refs(doc);
  (void)interpret_appearance_forms(doc, pages, out);  // what it measured before a refusal
  return out;
}

CodedResult<AdmissionResult> admit_for_redaction(PDFDocument& doc, std::span<const uint32_t> pages,
                                                 const std::map<uint32_t, std::vector<Rect>>& marks,
                                                 RedactionSession& session) {
  AdmissionResult result;
  // Step 1: rewriting a page's content must not change what retained data shows.
  TARVIK_TRY(check_contents_unshared(doc, pages));
  // Step 6 next: what the planner removes is not retained data.
  TARVIK_ASSIGN(FieldPlan plan, plan_form_fields(doc, pages, marks));
  TARVIK_ASSIGN(std::vector<std::string> form_notices, apply_field_plan(doc, pages, plan, &session.removed));
  result.removed_fields = plan.removed_fields;
  result.notices = std::move(form_notices);

  // Steps 2 to 5, 7, 8 and 10.
  RetainedDataOptions options;
  options.retained_widgets = plan.retained_widgets;
  options.form_validated = plan.applies && !plan.remove_form;
  TARVIK_TRY(validate_retained_data(doc, pages, options));

  // Step 10's reading of the forms drawn in appearances.
  TARVIK_TRY(interpret_appearance_forms(doc, pages, result.hidden_texts));
  session.hidden_texts = result.hidden_texts;

  // Step 9: forms drawn more than once are recorded as shared (the rewriter leaves them).
  session.form_uses = count_form_uses(doc);
  for (const auto& [form, uses] : *session.form_uses)
    if (uses > 1) ++result.shared_forms;

  // Step 11: every retained Unicode and CID-to-glyph map parses before anything changes
  // on the pages; the Unicode maps are rebuilt after them.
  TARVIK_TRY(check_font_maps(doc));
  if (has_unicode_maps(doc)) {
    result.maps_planned = true;
    result.notices.push_back(kMapsRebuiltNotice);
  }

  // Step 12: off-page and clipped text.
  std::vector<std::pair<size_t, OffPagePlan>> plans;
  for (size_t i = 0; i < pages.size(); ++i) {
    TARVIK_ASSIGN(OffPagePlan off, plan_off_page_text(doc, pages[i], session));
    if (off.changed) plans.emplace_back(i, std::move(off));
  }
  std::vector<uint32_t> changed;
  for (const auto& plan : plans) changed.push_back(pages[plan.first]);
  TARVIK_TRY(check_contents_unshared(doc, changed));
  for (auto& [index, off] : plans) {
    TARVIK_TRY(off.apply());
    const PDFObject* page = doc.get(pages[index]);
    if (!page || !page->entries()) return fail(refuse(kOffPageText));
    TARVIK_TRY(check_page_characters(doc, *page->entries()));
    result.off_page_pages.push_back(index + 1);
  }
  if (!plans.empty()) result.notices.push_back(kOffPageNotice);
  return result;
}

}  // namespace tarvik::redaction
