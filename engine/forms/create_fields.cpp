/*
 * Adds text and check box fields to a PDF's form from JSON entries, and returns nothing on success
 * or a message for the user on refusal. A first pass settles every entry's name, then the form
 * dictionary is found or made, and a last pass places the fields one by one. That last pass reads
 * names without testing them, so it must stay behind the first. Page, rectangle and value are
 * checked entry by entry while the fields are being added.
 */
#include <cmath>
#include <set>

#include "annotations/records.h"
#include "forms/field_access.h"
#include "forms/fill_form.h"
#include "job/options.h"
#include "lib/utf8.h"
#include "page/page.h"

namespace tarvik {

namespace {

// The font name must match the Helv key in the DR resources of a form made below. The string
// selects that font at size 10 with black fill, and goes into both a new form and each new widget.
constexpr const char* kDa = "/Helv 10 Tf 0 g";

// Appends `ref` to the array under `key` of object `number` (inline or by reference);
// a missing array becomes a one-element one.
void append_to_array(PDFDocument& doc, uint32_t number, const char* key, const PDFObject& ref) {
  const PDFObject* holder = doc.get(number);
  if (!holder || !holder->is_dict()) return;
  const PDFObject* stored = dict_lookup(holder->dict_entries(), key);
  // An array held by reference is extended in its own object, so the holder keeps its reference
  // and anything else pointing to that array sees the new item too.
  if (stored && stored->is_ref() && doc.resolve(*stored).is_array()) {
    uint32_t n = stored->ref().num;
    if (PDFObject* a = get_object_mut(doc, n); a && a->is_array()) {
      a->array_items().push_back(ref);
      return;
    }
  }
  PDFObject* o = get_object_mut(doc, number);
  PDFObject* inline_array = dict_lookup_mut(o->dict_entries(), key);
  if (inline_array && inline_array->is_array())
    inline_array->array_items().push_back(ref);
  else
    dict_set(o->dict_entries(), key, PDFObject::array(Array{ref}));
}

}  // namespace

std::optional<std::string> create_form_fields(PDFDocument& doc, uint64_t page_count,
                                              const std::vector<PageEntry>& pages, const FieldValues& values,
                                              const std::vector<JsonValue>& create, bool inline_new_form) {
  if (create.empty()) return std::nullopt;
  if (create.size() > 1000) return "Create no more than 1,000 fields at a time.";
  std::set<std::string> names;
  // The loop stops at the smaller of the two counts, so a page list shorter than page_count is not
  // read past its end.
  for (uint64_t i = 0; i < page_count && i < pages.size(); ++i)
    for (const WidgetRef& ref : page_widgets(doc, pages[i]))
      if (auto w = widget_dict(doc, ref)) names.insert(field_full_name(doc, *w, ref.indirect, ref.object_number));
  for (const JsonValue& entry : create) {
    const JsonValue* name = entry.is_object() ? entry.find("name") : nullptr;
    bool ok = name && name->is_string() && !trim_unicode_white_space(name->as_string()).empty();
    if (ok) {
      const std::string& n = name->as_string();
      // The insert comes last in the chain so that a refused word does not enter the set. Because
      // names already holds the document's fields, one insert catches both a clash with an
      // existing field and the same name given twice in the request. The three words have a
      // meaning of their own on JavaScript objects.
      ok = n != "__proto__" && n != "prototype" && n != "constructor" && names.insert(n).second;
    }
    if (!ok) return "Choose a unique, non-empty form field name.";
  }
  auto root = root_object_number(doc.trailer);
  if (!root) return "Invalid PDF: missing Root catalog";

  // The form: an inline one becomes an object of its own; none gets a new one (inline in
  // the catalog when asked), its Fields array made before the first new field.
  uint32_t form_number = 0;
  bool form_inline = false;
  const PDFObject* catalog = doc.get(*root);
  const PDFObject* stored = catalog && catalog->entries() ? dict_lookup(*catalog->entries(), "AcroForm") : nullptr;
  auto set_catalog_form = [&](PDFObject form) {
    PDFObject* c = get_object_mut(doc, *root);
    if (c && c->is_dict()) dict_set(c->dict_entries(), "AcroForm", std::move(form));
  };
  // Moving an inline form into its own object gives it a number, which lets append_to_array reach
  // its Fields. The catalog is then pointed at the copy, so later changes land in the form that
  // readers find.
  if (stored && stored->is_dict()) {
    form_number = add_object(doc, *stored).ref().num;
    set_catalog_form(PDFObject::reference(form_number));
  } else if (stored && stored->is_ref() && doc.get(stored->ref().num) && doc.get(stored->ref().num)->entries()) {
    // A reference is kept only when its target exists and has entries; a dangling one falls
    // through and is replaced by a new form.
    form_number = stored->ref().num;
  } else {
    PDFObject font = add_object(doc, PDFObject::dictionary(Dict{{"Type", PDFObject::name("Font")},
                                                                {"Subtype", PDFObject::name("Type1")},
                                                                {"BaseFont", PDFObject::name("Helvetica")}}));
    // NeedAppearances asks the viewer to draw the fields, since the widgets built below carry no
    // AP entry of their own.
    PDFObject form = PDFObject::dictionary(Dict{
        {"Fields", PDFObject::array()},
        {"NeedAppearances", PDFObject::boolean(true)},
        {"DR", PDFObject::dictionary(Dict{{"Font", PDFObject::dictionary(Dict{{"Helv", font}})}})},
        {"DA", PDFObject::string(kDa)},
    });
    if (inline_new_form && catalog && catalog->is_dict()) {
      form_inline = true;
      set_catalog_form(std::move(form));
    } else {
      form_number = add_object(doc, std::move(form)).ref().num;
      set_catalog_form(PDFObject::reference(form_number));
    }
  }
  // An inline form has no object number, and form_number stays 0 for it. Each call therefore finds
  // Fields again from the catalog instead of holding a pointer while objects are being added.
  auto add_to_fields = [&](const PDFObject& ref) {
    if (!form_inline) return append_to_array(doc, form_number, "Fields", ref);
    PDFObject* c = get_object_mut(doc, *root);
    PDFObject* form = c && c->is_dict() ? dict_lookup_mut(c->dict_entries(), "AcroForm") : nullptr;
    PDFObject* fields = form && form->is_dict() ? dict_lookup_mut(form->dict_entries(), "Fields") : nullptr;
    if (fields && fields->is_array()) fields->array_items().push_back(ref);
  };

  for (const JsonValue& entry : create) {
    double page_index = 0;
    // Pages are counted from 1 in the request and from 0 here. A missing or non-numeric page
    // leaves 0, the first page.
    if (const JsonValue* p = entry.find("page"); p && p->is_number()) page_index = p->as_double() - 1;
    // The test is written as a negated whole so that NaN is refused as well. Page 0 becomes -1 and
    // fails the range, and page 1.5 becomes 0.5 and fails the truncation test.
    if (!(page_index >= 0 && page_index == std::trunc(page_index) && page_index < static_cast<double>(page_count) &&
          page_index < static_cast<double>(pages.size())))
      return "Choose a page inside this PDF.";
    const PageEntry& page = pages[static_cast<size_t>(page_index)];
    PageBox box = page_geometry(doc.objects, page.entries);
    double vw = box.box.x1 - box.box.x0, vh = box.box.y1 - box.box.y0;
    // The rectangle is given for the page as shown, so a 612 by 792 page turned by 90 degrees has
    // limits of 792 across and 612 down.
    if (box.rotation == 90 || box.rotation == 270) std::swap(vw, vh);
    const JsonValue* rect = entry.find("rect");
    bool rect_ok = rect && rect->is_array() && rect->size() == 4;
    double r[4] = {0, 0, 0, 0};
    for (size_t i = 0; rect_ok && i < 4; ++i) {
      rect_ok = (*rect)[i].is_number() && std::isfinite((*rect)[i].as_double());
      if (rect_ok) r[i] = (*rect)[i].as_double();
    }
    // Strict comparisons between opposite edges refuse empty and reversed rectangles, while
    // touching the page edge is allowed.
    rect_ok = rect_ok && 0 <= r[0] && r[0] < r[2] && r[2] <= vw && 0 <= r[1] && r[1] < r[3] && r[3] <= vh;
    if (!rect_ok) return "Keep the form field inside the visible page.";
    int64_t rotation = box.rotation == 90 || box.rotation == 180 || box.rotation == 270 ? box.rotation : 0;
    Matrix inverse = invert_matrix(page_view_matrix(PageGeometry{box.box, rotation, 0}));
    // All four corners are mapped back to page space, because after a turn or flip the first
    // corner need not be the one with the smallest coordinates. The minimum and maximum below
    // restore the order for Rect.
    ViewPoint c[4] = {apply_matrix(inverse, {r[0], r[1]}), apply_matrix(inverse, {r[2], r[1]}),
                      apply_matrix(inverse, {r[0], r[3]}), apply_matrix(inverse, {r[2], r[3]})};
    double x0 = c[0].x, y0 = c[0].y, x1 = c[0].x, y1 = c[0].y;
    for (const ViewPoint& p : c) {
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }

    const std::string& name = entry.find("name")->as_string();
    const JsonValue* type = entry.find("type");
    bool checkbox = type && type->is_string() && type->as_string() == "checkbox";
    const JsonValue* value = nullptr;
    // A value supplied under the field's name wins over the entry's own defaultValue.
    if (auto v = values.find(name); v != values.end())
      value = v->second;
    else
      value = entry.find("defaultValue");
    Dict w;
    dict_set(w, "Type", PDFObject::name("Annot"));
    dict_set(w, "Subtype", PDFObject::name("Widget"));
    dict_set(w, "FT", PDFObject::name(checkbox ? "Btn" : "Tx"));
    dict_set(w, "T", new_text_string(name, false));
    if (const JsonValue* label = entry.find("label"); label && json_truthy(*label))
      dict_set(w, "TU", new_text_string(json_value_to_text(*label), false));
    // Flag value 4 is the Print bit, so the field appears on paper as well as on screen.
    dict_set(w, "F", PDFObject::integer(4));
    dict_set(w, "P", PDFObject::reference(page.object_number, 0));
    dict_set(w, "DA", PDFObject::string(kDa));
    dict_set(w, "Rect", form_number_array({x0, y0, x1, y1}));
    if (checkbox) {
      if (value && !value->is_bool()) return kCheckboxValueMessage;
      // V and AS must name the same state, or the stored value and the shown one would differ. A
      // missing value means Off.
      const char* state = value && value->as_bool() ? "Yes" : "Off";
      dict_set(w, "V", PDFObject::name(state));
      dict_set(w, "AS", PDFObject::name(state));
    } else {
      dict_set(w, "V", new_text_string(value ? json_value_to_text(*value) : std::string(), false));
    }
    // Field and widget share one dictionary, so the same reference goes into both the page's
    // Annots and the form's Fields.
    PDFObject ref = add_object(doc, PDFObject::dictionary(std::move(w)));
    if (page.object_number) append_to_array(doc, page.object_number, "Annots", ref);
    add_to_fields(ref);
  }
  return std::nullopt;
}

}  // namespace tarvik
