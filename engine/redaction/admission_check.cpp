// The admission check's steps in their order. The opening, the clean-up passes and the
// font maps run elsewhere: step 1's shared-contents test and step 11's map planning are
// theirs to add here.
#include <cmath>
#include <set>

#include "redaction/admission.h"
#include "redaction/field_planner.h"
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

// One appearance form's characters outside its BBox: the form read as a page whose box is
// the BBox, hidden and clipped characters kept.
void form_hidden_text(const PDFDocument& doc, uint32_t form, std::vector<std::string>& out) {
  const PDFObject* stream = doc.get(form);
  if (!stream || !stream->is_stream()) return;
  const Dict& d = stream->stream_value().dict;
  const PDFObject& bbox = dict_get(doc.objects, d, "BBox");
  if (!bbox.is_array() || bbox.array_items().size() != 4) return;
  double r[4];
  for (size_t i = 0; i < 4; ++i) {
    const PDFObject& v = doc.resolve(bbox.array_items()[i]);
    if (!v.is_number() || !std::isfinite(v.number())) return;
    r[i] = v.number();
  }
  Array box;
  box.push_back(PDFObject::real(std::fmin(r[0], r[2])));
  box.push_back(PDFObject::real(std::fmin(r[1], r[3])));
  box.push_back(PDFObject::real(std::fmax(r[0], r[2])));
  box.push_back(PDFObject::real(std::fmax(r[1], r[3])));
  Dict page;
  dict_set(page, "Type", PDFObject::name("Page"));
  dict_set(page, "MediaBox", PDFObject::array(std::move(box)));
  dict_set(page, "Contents", PDFObject::reference(form, 0));
  if (const PDFObject* resources = dict_lookup(d, "Resources")) dict_set(page, "Resources", *resources);
  StructuredTextOptions options;
  options.include_hidden = true;
  auto text = StructuredTextReader(doc, options).read(page);
  if (!text.ok()) return;
  double width = std::fabs(r[2] - r[0]), height = std::fabs(r[3] - r[1]);
  for (const TextLine& line : text->lines) {
    std::string hidden;
    for (size_t i = 0; i < line.chars.size(); ++i) {
      auto quad = line_char_quad(line, i);
      bool inside = true;
      for (size_t k = 0; k < 8; k += 2)
        inside = inside && quad[k] >= -0.01 && quad[k] <= width + 0.01 && quad[k + 1] >= -0.01 &&
                 quad[k + 1] <= height + 0.01;
      if (!inside) hidden += line.chars[i];
    }
    if (!hidden.empty()) out.push_back(std::move(hidden));
  }
}

}  // namespace

std::vector<std::string> hidden_form_text(const PDFDocument& doc) {
  std::vector<std::string> out;
  std::set<uint32_t> forms;
  auto add = [&](const PDFObject& value) {
    if (value.is_ref()) {
      const PDFObject& v = doc.resolve(value);
      if (v.is_stream()) forms.insert(value.ref().num);
      if (const Dict* states = v.entries())
        for (const DictEntry& e : *states)
          if (e.value.is_ref() && doc.resolve(e.value).is_stream()) forms.insert(e.value.ref().num);
    } else if (const Dict* states = value.entries()) {
      for (const DictEntry& e : *states)
        if (e.value.is_ref() && doc.resolve(e.value).is_stream()) forms.insert(e.value.ref().num);
    }
  };
  for (uint32_t number : collect_page_refs(doc)) {
    const PDFObject* page = doc.get(number);
    if (!page || !page->entries()) continue;
    const PDFObject& annots = dict_get(doc.objects, *page->entries(), "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& a : annots.array_items()) {
      const Dict* annot = resolve_dict(doc, a);
      if (!annot) continue;
      if (const Dict* ap = resolve_dict(doc, dict_get(doc.objects, *annot, "AP")))
        for (const DictEntry& e : *ap) add(e.value);
      if (const Dict* mk = resolve_dict(doc, dict_get(doc.objects, *annot, "MK")))
        for (const char* key : {"I", "RI", "IX"})
          if (const PDFObject* v = dict_lookup(*mk, key)) add(*v);
    }
  }
  for (uint32_t form : forms) form_hidden_text(doc, form, out);
  return out;
}

CodedResult<AdmissionResult> admit_for_redaction(PDFDocument& doc, std::span<const uint32_t> pages,
                                                 const std::map<uint32_t, std::vector<Rect>>& marks,
                                                 RedactionSession& session) {
  AdmissionResult result;
  // Step 6 first: what the planner removes is not retained data.
  TARVIK_ASSIGN(FieldPlan plan, plan_form_fields(doc, pages, marks));
  TARVIK_ASSIGN(std::vector<std::string> form_notices, apply_field_plan(doc, pages, plan, &session.removed));
  result.removed_fields = plan.removed_fields;
  result.notices = std::move(form_notices);

  // Steps 2 to 5, 7, 8 and 10.
  RetainedDataOptions options;
  options.retained_widgets = plan.retained_widgets;
  options.form_validated = plan.applies && !plan.remove_form;
  TARVIK_TRY(validate_retained_data(doc, pages, options));

  // Step 10's hidden text, for the final leak scan.
  session.hidden_texts = hidden_form_text(doc);

  // Step 9: forms drawn more than once are recorded as shared (the rewriter leaves them).
  session.form_uses = count_form_uses(doc);
  for (const auto& [form, uses] : *session.form_uses)
    if (uses > 1) ++result.shared_forms;

  // Step 12: off-page and clipped text.
  std::vector<std::pair<size_t, OffPagePlan>> plans;
  for (size_t i = 0; i < pages.size(); ++i) {
    TARVIK_ASSIGN(OffPagePlan off, plan_off_page_text(doc, pages[i], session));
    if (off.changed) plans.emplace_back(i, std::move(off));
  }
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
