/*
 * Plans which interactive form fields must go because a mark touches one of their widgets, and
 * then carries the plan out. Planning reads the whole form strictly and refuses any structure it
 * cannot account for; it changes nothing and returns the numbers to remove with a fingerprint of
 * the form. Applying plans again without marks, compares the fingerprints, and only then records
 * the removed text, cuts the links and erases the objects. Both steps therefore need the same page
 * list and an unchanged form in between.
 */
#include "redaction/field_planner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "content_lexer/content_parse.h"
#include "page/page.h"
#include "redaction/ancillary.h"

namespace tarvik::redaction {
namespace {

CodedFailure refuse(const char* sentence) { return CodedFailure(FailureCode::Unsupported, sentence); }

// An empty dictionary passes; one key outside the list fails it.
bool only_keys(const Dict& d, std::initializer_list<std::string_view> allowed) {
  for (const DictEntry& e : d)
    if (std::find(allowed.begin(), allowed.end(), std::string_view(e.key)) == allowed.end()) return false;
  return true;
}

const Dict* catalog_of(const PDFDocument& doc) {
  const PDFObject* root = dict_lookup(doc.trailer, "Root");
  return root ? doc.resolve(*root).entries() : nullptr;
}

// Four finite numbers; normalised.
std::optional<Rect> read_rect(const PDFDocument& doc, const PDFObject& stored) {
  const PDFObject& v = doc.resolve(stored);
  if (!v.is_array() || v.array_items().size() != 4) return std::nullopt;
  double n[4];
  for (size_t i = 0; i < 4; ++i) {
    const PDFObject& x = doc.resolve(v.array_items()[i]);
    // Besides being finite, each coordinate must lie within 1,000,000 of zero.
    if (!x.is_number() || !std::isfinite(x.number()) || std::fabs(x.number()) > 1e6) return std::nullopt;
    n[i] = x.number();
  }
  // Corners may be stored in any order: [100 50 20 10] becomes x 20 to 100 and y 10 to 50.
  return Rect{std::fmin(n[0], n[2]), std::fmin(n[1], n[3]), std::fmax(n[0], n[2]), std::fmax(n[1], n[3])};
}

// Shared edges count as touching. With a tolerance of 0.001, a widget ending at x 100 touches a
// mark starting at 100.0005 but not one starting at 100.002.
bool touches(const Rect& a, const Rect& b, double tolerance) {
  return a.x0 <= b.x1 + tolerance && b.x0 <= a.x1 + tolerance && a.y0 <= b.y1 + tolerance && b.y0 <= a.y1 + tolerance;
}

// The direct structure of a value as text (references as numbers, streams by their
// dictionary, length and a digest of their bytes): what the re-check compares.
void describe(const PDFObject& root, std::string& out) {
  // An explicit stack replaces recursion, so deep nesting does not use up the call stack. A null
  // pointer on it stands for the closing bracket of a container.
  std::vector<const PDFObject*> stack{&root};
  while (!stack.empty()) {
    const PDFObject* v = stack.back();
    stack.pop_back();
    if (!v) {
      out += ']';
      continue;
    }
    char buf[64];
    if (v->is_ref()) {
      // References are written and not followed, so cyclic objects cannot make this loop. Whatever
      // must be compared behind a reference needs its own call.
      std::snprintf(buf, sizeof buf, "R%u.%u ", v->ref().num, static_cast<unsigned>(v->ref().gen));
      out += buf;
    } else if (v->is_bool()) {
      out += v->bool_value() ? "t " : "f ";
    } else if (v->is_integer()) {
      out += 'i';
      out += std::to_string(v->int_value());
      out += ' ';
    } else if (v->is_real()) {
      // Seventeen significant digits tell any two different doubles apart.
      std::snprintf(buf, sizeof buf, "r%.17g ", v->real_value());
      out += buf;
    } else if (v->is_name() || v->is_string()) {
      out += v->is_name() ? 'n' : 's';
      // The length in front keeps bytes from passing for structure: the name ab gives n2:ab, the
      // string ab gives s2:ab.
      out += std::to_string(v->string_bytes().size());
      out += ':';
      out += v->string_bytes();
    } else if (v->is_array()) {
      out += '[';
      // Pushed before the items, so it is popped after them; the items go on in reverse to come
      // off in order. The array [1 2] gives "[i1 i2 ]".
      stack.push_back(nullptr);
      for (size_t i = v->array_items().size(); i-- > 0;) stack.push_back(&v->array_items()[i]);
    } else if (v->is_dict() || v->is_stream()) {
      if (v->is_stream()) {
        ByteView data = v->stream_value().data.bytes();
        uint64_t h = 1469598103934665603ull;
        // Each byte is mixed in by XOR and a multiplication that wraps at 64 bits, so both the
        // values and their order count.
        for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
        std::snprintf(buf, sizeof buf, "S%zu.%llx", data.size(), static_cast<unsigned long long>(h));
        out += buf;
      }
      out += '[';
      stack.push_back(nullptr);
      const Dict& d = *v->entries();
      for (size_t i = d.size(); i-- > 0;) {
        stack.push_back(&d[i].value);
        // The key is written before its value: keys go straight out in reverse order below.
      }
      // All keys go out in dictionary order ahead of the values, which are popped later in the
      // same order. A dictionary with A 1 and B true gives "[A/B/i1 t ]", and reordered keys give
      // a different text.
      std::string keys;
      for (const DictEntry& e : d) {
        keys += e.key;
        keys += '/';
      }
      out += keys;
    } else {
      out += "z ";
    }
  }
}

// A DA string: only "/{name} {size} Tf" and colour settings with numeric operands.
bool valid_da(const PDFObject& da) {
  if (!da.is_string()) return false;
  const std::string& bytes = da.string_bytes();
  ContentParser parser{ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())};
  for (;;) {
    ContentParser::Step step = parser.next();
    if (step == ContentParser::Step::End) return true;
    if (step == ContentParser::Step::Failed) return false;
    ContentOperation op = parser.operation();
    if (op.op == "Tf") {
      if (op.operands.size() != 2 || !op.operands[0].is_name() || !op.operands[1].is_num() ||
          !std::isfinite(op.operands[1].num))
        return false;
      continue;
    }
    // The operand count each colour operator needs; "0.2 0.4 0 rg" has its three. Any other
    // operator gets 0 and is refused on the next line.
    size_t want = op.op == "g" || op.op == "G"     ? 1
                  : op.op == "rg" || op.op == "RG" ? 3
                  : op.op == "k" || op.op == "K"   ? 4
                                                   : 0;
    if (!want || op.operands.size() != want) return false;
    for (const ContentOperand& o : op.operands)
      if (!o.is_num() || !std::isfinite(o.num)) return false;
  }
}

bool is_widget(const PDFDocument& doc, const Dict& d) { return dict_get(doc.objects, d, "Subtype").is_name("Widget"); }

// A field still to be visited, with what it takes from its ancestors: the full name so far and the
// type. Its number is not yet known to lead to a usable object.
struct Node {
  uint32_t number;
  uint32_t parent;  // 0 for a top-level field
  uint32_t depth;
  std::string name;  // full name
  std::string type;  // inherited FT
};

// A visited field. A terminal field has widgets and no field kids, a branch the reverse.
struct Field {
  uint32_t number;
  uint32_t parent;
  // For a field merged with its widget this holds the field's own number.
  std::vector<uint32_t> widgets;
  std::vector<uint32_t> kids;  // field kids of a branch
  bool terminal = false;
};

}  // namespace

std::string removed_fields_notice(size_t n) {
  std::string out = std::to_string(n);
  out += n == 1 ? " interactive form field was removed" : " interactive form fields were removed";
  out += " with all linked widgets and values, including other pages.";
  return out;
}

// Returns a plan with applies false when there is no form or its Fields list is missing or empty.
// Otherwise it goes through the form entries, the annotation lists, the field tree, the widgets,
// the branches, the actions and the links into what goes; the first irregularity refuses the whole
// form. The marks are keyed by page object number and may be empty, in which case the checks still
// run and no field is removed.
CodedResult<FieldPlan> plan_form_fields(const PDFDocument& doc, std::span<const uint32_t> pages,
                                        const std::map<uint32_t, std::vector<Rect>>& marks) {
  FieldPlan plan;
  const Dict* catalog = catalog_of(doc);
  if (!catalog) return plan;
  const PDFObject* form_entry = dict_lookup(*catalog, "AcroForm");
  if (!form_entry) return plan;
  const PDFObject& form_value = doc.resolve(*form_entry);
  const Dict* form = form_value.is_dict() ? form_value.entries() : nullptr;
  if (!form) return fail(refuse(kFormStructure));
  const PDFObject& fields = dict_get(doc.objects, *form, "Fields");
  // Checked before the stricter rules, so a form without fields is passed over instead of refused.
  if (!fields.is_array() || fields.array_items().empty()) return plan;
  plan.applies = true;

  if (!only_keys(*form, {"Fields", "NeedAppearances", "SigFlags", "CO", "DR", "DA", "Q", "XFA"}))
    return fail(refuse(kFormStructure));
  const PDFObject& need = dict_get(doc.objects, *form, "NeedAppearances");
  if (!need.is_null() && !need.is_bool()) return fail(refuse(kFormStructure));
  const PDFObject& sig = dict_get(doc.objects, *form, "SigFlags");
  // Only an absent or zero SigFlags goes on; any other value refuses the form.
  if (!sig.is_null() && !(sig.is_integer() && sig.int_value() == 0)) return fail(refuse(kSignatureControls));
  auto q = dict_get_integer(doc.objects, *form, "Q");
  // Q is the text alignment, 0 to 2. The separate lookup tells an absent Q, which is fine, from
  // one that is present but not an integer.
  if (dict_lookup(*form, "Q") && (!q || *q < 0 || *q > 2)) return fail(refuse(kFormStructure));
  if (const PDFObject* da = dict_lookup(*form, "DA"); da && !valid_da(doc.resolve(*da)))
    return fail(refuse(kFormAppearance));
  if (pages.empty() || pages.size() > 2000 || doc.objects.size() > 100000) return fail(refuse(kFormStructure));
  for (const auto& [page, rects] : marks)
    for (const Rect& r : rects)
      if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1) || r.x0 > r.x1 ||
          r.y0 > r.y1)
        return fail(refuse(kFormMarkInvalid));
  plan.xfa = dict_lookup(*form, "XFA") != nullptr;

  // Where every annotation is listed.
  std::map<uint32_t, std::vector<uint32_t>> listed;  // annotation -> pages listing it
  std::set<uint32_t> page_set(pages.begin(), pages.end());
  for (uint32_t page : pages) {
    const PDFObject* object = doc.get(page);
    const Dict* pd = object ? object->entries() : nullptr;
    if (!pd) return fail(refuse(kFormStructure));
    const PDFObject& annots = dict_get(doc.objects, *pd, "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& a : annots.array_items()) {
      // A direct annotation has no object number, so a widget stored this way cannot be matched
      // with the tree. Direct annotations of other kinds are left alone.
      if (!a.is_ref()) {
        const Dict* ad = a.entries();
        if (ad && is_widget(doc, *ad)) return fail(refuse(kWidgetOrphan));
        continue;
      }
      // A page that lists the same annotation twice is entered twice, so the test for exactly one
      // entry below also catches that.
      listed[a.ref().num].push_back(page);
    }
  }

  // The field tree, strictly, in the order of Fields and Kids.
  uint64_t visits = 0, text = 0;
  auto count_text = [&](const Dict& d) {
    for (const char* key : {"T", "TU", "TM", "V", "DV", "DA"}) {
      const PDFObject& v = dict_get(doc.objects, d, key);
      if (v.is_string()) text += v.string_bytes().size();
    }
  };
  std::vector<Node> stack;
  // Pushed in reverse so that the first entry of Fields is popped first. Kids are pushed the same
  // way, which puts each parent in order ahead of its descendants.
  for (size_t i = fields.array_items().size(); i-- > 0;) {
    const PDFObject& f = fields.array_items()[i];
    if (!f.is_ref()) return fail(refuse(kFieldTreeCyclic));
    stack.push_back({f.ref().num, 0, 1, "", ""});
  }
  std::map<uint32_t, Field> nodes;
  std::vector<uint32_t> order;
  std::set<std::string> names;
  // Holds only the widgets that are separate kids. A merged field is found in nodes instead, so
  // membership tests look in both.
  std::set<uint32_t> widgets;
  uint64_t name_total = 0;
  while (!stack.empty()) {
    Node node = stack.back();
    stack.pop_back();
    if (++visits > 500000) return fail(refuse(kFormTooMuchData));
    if (nodes.size() >= kMaxFieldNodes || node.depth > 64) return fail(refuse(kFieldTreeCyclic));
    // A second arrival by any route ends here. This stops cycles too, since a kid that points back
    // to an ancestor finds it in nodes.
    if (nodes.count(node.number) || widgets.count(node.number)) return fail(refuse(kFieldTreeShared));
    const PDFObject* object = doc.get(node.number);
    const Dict* d = object && object->is_dict() ? object->entries() : nullptr;
    if (!d) return fail(refuse(kFieldTreeCyclic));
    const PDFObject* parent = dict_lookup(*d, "Parent");
    // The links must agree both ways: a kid's Parent must be a reference to the field that led
    // here, and a top-level field must have no Parent at all.
    if (node.parent ? !(parent && parent->is_ref() && parent->ref().num == node.parent) : parent != nullptr)
      return fail(refuse(kFieldParents));
    count_text(*d);
    if (text > 10000000) return fail(refuse(kFormTooMuchText));
    if (const PDFObject* da = dict_lookup(*d, "DA"); da && !valid_da(doc.resolve(*da)))
      return fail(refuse(kFormAppearance));
    const PDFObject& t = dict_get(doc.objects, *d, "T");
    if (!t.is_string()) return fail(refuse(kFieldNamesAmbiguous));
    std::string partial = text_object_to_utf8(t);
    // A dot separates the levels of a full name, so a field named a.b could not be told from the
    // kid b of a field a. Control characters and empty names are refused as well.
    if (partial.empty() || std::any_of(partial.begin(), partial.end(),
                                       [](char c) { return c == '.' || static_cast<uint8_t>(c) < 0x20 || c == 0x7F; }))
      return fail(refuse(kFieldNamesAmbiguous));
    // The kid street of the field address becomes address.street.
    std::string full = node.name.empty() ? partial : node.name + "." + partial;
    name_total += full.size();
    if (full.size() > 4096 || name_total > 5000000) return fail(refuse(kFieldNamespace));
    std::string type = node.type;
    const PDFObject& ft = dict_get(doc.objects, *d, "FT");
    // A field's own FT replaces the inherited one, and without it the parent's type stays. An
    // empty type is still allowed here, because a branch may leave it to its kids.
    if (!ft.is_null()) {
      if (!ft.is_name()) return fail(refuse(kFieldType));
      type = ft.name_bytes();
    }
    if (!type.empty() && type != "Tx" && type != "Btn" && type != "Ch") return fail(refuse(kFieldType));

    Field field{node.number, node.parent, {}, {}, false};
    const PDFObject& kids = dict_get(doc.objects, *d, "Kids");
    // A merged field is its own widget, with both roles in one dictionary, so it may not have Kids
    // as well.
    bool merged = is_widget(doc, *d);
    if (merged && !kids.is_null()) return fail(refuse(kMixedKids));
    if (!kids.is_null() && !kids.is_array()) return fail(refuse(kFormStructure));
    size_t widget_kids = 0, field_kids = 0;
    if (kids.is_array()) {
      for (const PDFObject& k : kids.array_items()) {
        if (!k.is_ref()) return fail(refuse(kFieldTreeCyclic));
        const PDFObject* kid = doc.get(k.ref().num);
        const Dict* kd = kid && kid->is_dict() ? kid->entries() : nullptr;
        if (!kd) return fail(refuse(kFieldTreeCyclic));
        // A widget without T is only a view of this field. A widget with T is a field of its own
        // that happens to be merged, so it counts as a field kid.
        if (is_widget(doc, *kd) && !dict_lookup(*kd, "T"))
          ++widget_kids;
        else
          ++field_kids;
      }
      if (widget_kids && field_kids) return fail(refuse(kMixedKids));
    }
    if (field_kids) {
      // Values on a branch pass down to its kids. Removing a kid would leave the data above it in
      // place, so such a form is refused.
      for (const char* key : {"V", "DV", "Opt", "TI", "I"})
        if (dict_lookup(*d, key)) return fail(refuse(kInheritedValues));
      for (size_t i = kids.array_items().size(); i-- > 0;) {
        uint32_t kid = kids.array_items()[i].ref().num;
        // The loop runs backwards for the stack, so inserting at the front restores the order of
        // Kids here.
        field.kids.insert(field.kids.begin(), kid);
        stack.push_back({kid, node.number, node.depth + 1, full, type});
      }
    } else {
      field.terminal = true;
      if (type.empty()) return fail(refuse(kFieldWithoutType));
      // Only terminal fields are entered, so two branches may have the same full name but two
      // fields with values may not.
      if (!names.insert(full).second) return fail(refuse(kFieldNamesDuplicate));
      if (merged) field.widgets.push_back(node.number);
      if (kids.is_array())
        for (const PDFObject& k : kids.array_items()) {
          uint32_t w = k.ref().num;
          if (widgets.count(w) || nodes.count(w)) return fail(refuse(kFieldTreeShared));
          // The dereference relies on the classification above, which has already shown that every
          // kid is a dictionary.
          const Dict& wd = *doc.get(w)->entries();
          const PDFObject* wp = dict_lookup(wd, "Parent");
          if (!wp || !wp->is_ref() || wp->ref().num != node.number) return fail(refuse(kFieldParents));
          count_text(wd);
          field.widgets.push_back(w);
          widgets.insert(w);
        }
      // An empty Kids array, or none on a field that is not merged, ends here: without a widget
      // there is no place to test against the marks.
      if (field.widgets.empty()) return fail(refuse(kFieldWithoutWidget));
    }
    nodes.emplace(node.number, std::move(field));
    order.push_back(node.number);
  }
  // Widget text is counted after the test inside the loop, so the last field's widgets need this
  // one.
  if (text > 10000000) return fail(refuse(kFormTooMuchText));

  // Widgets: their rectangles, appearances, flags and pages.
  for (uint32_t number : order) {
    Field& field = nodes.at(number);
    bool marked = false;
    for (uint32_t w : field.widgets) {
      const Dict& wd = *doc.get(w)->entries();
      auto rect = read_rect(doc, dict_get(doc.objects, wd, "Rect"));
      if (!rect) return fail(refuse(kWidgetRect));
      const PDFObject& ap = dict_get(doc.objects, wd, "AP");
      const Dict* apd = ap.is_dict() ? ap.entries() : nullptr;
      const PDFObject& normal = apd ? dict_get(doc.objects, *apd, "N") : NULL_PDF_OBJECT;
      // A widget without AP also gives null here, so apd is not null past this point.
      if (normal.is_null()) return fail(refuse(kWidgetNoAppearance));
      // Every appearance stream of N, R and D, and of their states.
      std::vector<const PDFObject*> streams;
      // The other states count as well as the visible one: each must be a stream with a usable
      // box, or a dictionary holding only such streams.
      for (const DictEntry& e : *apd) {
        const PDFObject& v = doc.resolve(e.value);
        if (v.is_stream()) {
          streams.push_back(&v);
        } else if (v.is_dict()) {
          for (const DictEntry& s : v.dict_entries()) {
            const PDFObject& sv = doc.resolve(s.value);
            if (!sv.is_stream()) return fail(refuse(kWidgetUnbounded));
            streams.push_back(&sv);
          }
        } else {
          return fail(refuse(kWidgetUnbounded));
        }
      }
      for (const PDFObject* s : streams) {
        auto bbox = read_rect(doc, dict_get(doc.objects, *s->entries(), "BBox"));
        // Written as negated comparisons, so a box of zero width or height is refused.
        if (!bbox || !(bbox->x1 > bbox->x0) || !(bbox->y1 > bbox->y0)) return fail(refuse(kWidgetUnbounded));
        const PDFObject& matrix = dict_get(doc.objects, *s->entries(), "Matrix");
        if (!matrix.is_null()) {
          if (!matrix.is_array() || matrix.array_items().size() != 6) return fail(refuse(kWidgetTransform));
          double m[6];
          for (size_t i = 0; i < 6; ++i) {
            const PDFObject& x = doc.resolve(matrix.array_items()[i]);
            if (!x.is_number() || !std::isfinite(x.number())) return fail(refuse(kWidgetTransform));
            m[i] = x.number();
          }
          // The matrix must be invertible: [2 0 0 3 5 5] has the determinant 6, while [1 2 2 4 0
          // 0] has 0 and would flatten the box to a line. The negated test refuses NaN too.
          double det = m[0] * m[3] - m[1] * m[2];
          if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return fail(refuse(kWidgetTransform));
          // The box's corners through the matrix stay finite.
          for (double x : {bbox->x0, bbox->x1})
            for (double y : {bbox->y0, bbox->y1})
              if (!std::isfinite(m[0] * x + m[2] * y + m[4]) || !std::isfinite(m[1] * x + m[3] * y + m[5]))
                return fail(refuse(kWidgetTransform));
        }
      }
      auto flags = dict_get_integer(doc.objects, wd, "F");
      // The PDF flags NoZoom (8) and NoRotate (16) make the drawn area depend on the view, so Rect
      // would no longer say what the widget covers.
      if (flags && (*flags & (8 | 16))) return fail(refuse(kWidgetFixed));
      auto at = listed.find(w);
      if (at == listed.end()) return fail(refuse(kWidgetAbsent));
      // More than one listing, on one page or several, leaves no single page to compare with the
      // marks.
      if (at->second.size() != 1) return fail(refuse(kWidgetOrphan));
      uint32_t page = at->second[0];
      const PDFObject* p = dict_lookup(wd, "P");
      // P is optional, but when present it must name the page that lists the widget.
      if (p && !(p->is_ref() && p->ref().num == page)) return fail(refuse(kWidgetPageLink));
      Rect bounds = page_geometry(doc.objects, *doc.get(page)->entries()).box;
      // Rounding of up to 0.01 past the page box is allowed. A widget further out is refused.
      if (rect->x0 < bounds.x0 - 0.01 || rect->y0 < bounds.y0 - 0.01 || rect->x1 > bounds.x1 + 0.01 ||
          rect->y1 > bounds.y1 + 0.01)
        return fail(refuse(kWidgetOffPage));
      auto page_marks = marks.find(page);
      if (page_marks != marks.end())
        for (const Rect& m : page_marks->second)
          if (touches(*rect, m, 0.001)) marked = true;
    }
    if (field.terminal && marked) {
      plan.removed_nodes.insert(number);
      // Counts terminal fields only. Branches and separate widgets enter removed_nodes later
      // without changing the number in the notice.
      ++plan.removed_fields;
    }
  }
  // Every widget listed on a page belongs to the tree.
  for (const auto& [number, on_pages] : listed) {
    const PDFObject* a = doc.get(number);
    const Dict* ad = a ? a->entries() : nullptr;
    if (ad && is_widget(doc, *ad) && !widgets.count(number) && !nodes.count(number)) return fail(refuse(kWidgetOrphan));
  }

  // Branches: removed when all their children are; a retained one with a removed child
  // refuses. Children come after their parents in `order`.
  for (size_t i = order.size(); i-- > 0;) {
    Field& field = nodes.at(order[i]);
    if (field.terminal) continue;
    size_t removed = 0;
    for (uint32_t kid : field.kids) removed += plan.removed_nodes.count(kid);
    if (removed == field.kids.size())
      plan.removed_nodes.insert(field.number);
    else if (removed)
      return fail(refuse(kSharedBranch));
  }
  for (uint32_t number : order) {
    const Field& field = nodes.at(number);
    bool removed = plan.removed_nodes.count(number) > 0;
    for (uint32_t w : field.widgets) (removed ? plan.removed_widgets : plan.retained_widgets).insert(w);
    const Dict& d = *doc.get(number)->entries();
    // Set for retained fields too, because applying the plan strips the actions from all of them.
    if (dict_lookup(d, "A") || dict_lookup(d, "AA")) plan.actions = true;
    for (uint32_t w : field.widgets) {
      const Dict& wd = *doc.get(w)->entries();
      if (dict_lookup(wd, "A") || dict_lookup(wd, "AA")) plan.actions = true;
    }
  }
  // From here on removed_nodes covers fields and widgets alike, so a single set serves for
  // filtering Kids, Annots, Fields and CO and for erasing the objects.
  for (uint32_t w : plan.removed_widgets) plan.removed_nodes.insert(w);
  plan.remove_form = true;
  // The form goes only when every top-level field does. Fields is not empty here, so a plan
  // without marks keeps the form.
  for (const PDFObject& f : fields.array_items())
    if (!plan.removed_nodes.count(f.ref().num)) plan.remove_form = false;

  // CO: terminal fields, once each.
  const PDFObject& co = dict_get(doc.objects, *form, "CO");
  if (!co.is_null()) {
    if (!co.is_array()) return fail(refuse(kCalculationOrder));
    std::set<uint32_t> seen;
    for (const PDFObject& c : co.array_items()) {
      // Each entry must refer to a terminal field of this tree, and a repeated one refuses the
      // form.
      if (!c.is_ref() || !nodes.count(c.ref().num) || !nodes.at(c.ref().num).terminal ||
          !seen.insert(c.ref().num).second)
        return fail(refuse(kCalculationOrder));
    }
  }

  // Action chains must be within the removal's reach. A ResetForm whose Fields names only
  // fields of this form may name removed ones: every action goes, and that list is no data.
  std::vector<const PDFObject*> reset_actions;  // in the order met
  std::set<const PDFObject*> reset_lists;       // their Fields
  // False for a missing list too; such an action gets no special treatment and is walked like the
  // others.
  auto known_fields = [&](const PDFObject& list) {
    if (!list.is_array()) return false;
    for (const PDFObject& f : list.array_items())
      if (!f.is_ref() || !nodes.count(f.ref().num)) return false;
    return true;
  };
  for (uint32_t number : order) {
    std::vector<uint32_t> owners{number};
    for (uint32_t w : nodes.at(number).widgets) owners.push_back(w);
    for (uint32_t owner : owners) {
      const Dict& d = *doc.get(owner)->entries();
      std::vector<std::pair<const PDFObject*, uint32_t>> actions;
      if (const PDFObject* a = dict_lookup(d, "A")) actions.push_back({a, 0});
      if (const PDFObject* aa = dict_lookup(d, "AA")) {
        const PDFObject& aad = doc.resolve(*aa);
        if (!aad.is_dict()) return fail(refuse(kFormActions));
        for (const DictEntry& e : aad.dict_entries()) actions.push_back({&e.value, 0});
      }
      while (!actions.empty()) {
        auto [a, depth] = actions.back();
        actions.pop_back();
        // No visited set is kept. A Next chain that loops back is stopped when its depth passes
        // 64, and wide branching by the shared visit count.
        if (depth > 64 || ++visits > 500000) return fail(refuse(kFormActions));
        const PDFObject& av = doc.resolve(*a);
        if (!av.is_dict()) return fail(refuse(kFormActions));
        if (dict_get(doc.objects, av.dict_entries(), "S").is_name("ResetForm")) {
          const PDFObject& list = dict_get(doc.objects, av.dict_entries(), "Fields");
          // Lists are told apart by address, so several actions sharing one Fields object add it
          // once.
          if (known_fields(list) && reset_lists.insert(&list).second) reset_actions.push_back(&av);
        }
        const PDFObject& next = dict_get(doc.objects, av.dict_entries(), "Next");
        if (next.is_dict())
          actions.push_back({&next, depth + 1});
        else if (next.is_array())
          for (const PDFObject& n : next.array_items()) actions.push_back({&n, depth + 1});
      }
    }
  }

  // What goes must not be reached from what stays (the tree's own upward links, the page
  // links and shared resources aside).
  std::vector<RemovalEdge> edges;
  const PDFObject* form_stored = doc.get(form_entry->is_ref() ? form_entry->ref().num : 0);
  // An indirect form is represented by its stored object, a direct one by the value itself.
  const PDFObject& form_holder = form_stored ? *form_stored : form_value;
  if (plan.remove_form) {
    const PDFObject* root = dict_lookup(doc.trailer, "Root");
    // With the whole form going, the catalog's link to it stands for all the fields below.
    if (root && root->is_ref()) edges.push_back({doc.get(root->ref().num), "AcroForm", 0, false});
  } else {
    const PDFObject* fields_entry = dict_lookup(*form, "Fields");
    // Fields may itself be an indirect array; the edge then names the stored array, as the index
    // counts inside it.
    const PDFObject* fields_holder = fields_entry->is_ref() ? doc.get(fields_entry->ref().num) : fields_entry;
    for (size_t i = 0; i < fields.array_items().size(); ++i)
      if (plan.removed_nodes.count(fields.array_items()[i].ref().num)) edges.push_back({fields_holder, "", i, true});
    // XFA is removed even from a form that stays, so its link is among those being cut.
    if (plan.xfa) edges.push_back({&form_holder, "XFA", 0, false});
  }
  // The ResetForm lists: their fields are named, not owned.
  for (const PDFObject* action : reset_actions) edges.push_back({action, "Fields", 0, false});
  for (uint32_t page : pages) {
    const PDFObject* object = doc.get(page);
    const PDFObject* annots = dict_lookup(*object->entries(), "Annots");
    if (!annots) continue;
    const PDFObject& holder = annots->is_ref() ? *doc.get(annots->ref().num) : *annots;
    if (!holder.is_array()) continue;
    for (size_t i = 0; i < holder.array_items().size(); ++i) {
      const PDFObject& a = holder.array_items()[i];
      // The page's listing of a removed widget is cut as well, so it must not count as a use by
      // something that stays.
      if (a.is_ref() && plan.removed_nodes.count(a.ref().num)) edges.push_back({&holder, "", i, true});
    }
  }
  if (!edges.empty()) {
    // Names the links that do not count as ownership. Fields is let through only for the collected
    // ResetForm lists, recognised by address, so the form's own Fields array gets no such
    // exception.
    auto boundary = [&](std::string_view key, const PDFObject&, const PDFObject& value) {
      return key == "Parent" || key == "P" || key == "Resources" || key == "DR" ||
             (key == "Fields" && reset_lists.count(&value) > 0);
    };
    CodedStatus shared = check_ancillary_removal(doc, edges, boundary);
    if (!shared.ok())
      return fail(refuse(shared.error().message == kAncillaryHierarchy ? kFormOwnership : kRemovedFieldShares));
  }

  // The fingerprint: the form and every node as planned.
  describe(form_value, plan.fingerprint);
  for (uint32_t number : order) {
    plan.fingerprint += '|';
    describe(*doc.get(number), plan.fingerprint);
    for (uint32_t w : nodes.at(number).widgets) {
      // A merged widget is the field object already written above.
      if (w == number) continue;
      plan.fingerprint += ',';
      describe(*doc.get(w), plan.fingerprint);
    }
  }
  return plan;
}

// Expects the same pages the plan was made with. The order matters: text is read and the tree
// listed while everything is still linked, then the links are cut, and the objects are erased
// last. A plan that does not apply returns no notices and changes nothing.
CodedResult<std::vector<std::string>> apply_field_plan(PDFDocument& doc, std::span<const uint32_t> pages,
                                                       const FieldPlan& plan, RemovedTextRecord* removed) {
  std::vector<std::string> notices;
  if (!plan.applies) return notices;
  // Planning again repeats every structural check on the current document, which the unchecked
  // dereferences below rely on.
  auto again = plan_form_fields(doc, pages, {});
  // The same form gives the same fingerprint whatever the marks.
  if (!again.ok() || again->fingerprint != plan.fingerprint) return fail(refuse(kFormChanged));

  // The removed fields' text.
  if (removed) {
    // The set includes separate widgets, so their own text is recorded too.
    for (uint32_t number : plan.removed_nodes) {
      const PDFObject* object = doc.get(number);
      const Dict* d = object ? object->entries() : nullptr;
      if (!d) continue;
      for (const char* key : {"T", "TU", "TM", "V", "DV"}) {
        const PDFObject& v = dict_get(doc.objects, *d, key);
        if (v.is_string()) removed->add_text(text_object_to_utf8(v));
      }
      const PDFObject& opt = dict_get(doc.objects, *d, "Opt");
      // An Opt entry is either a string or an array such as an export value with its label; the
      // strings of both forms are recorded.
      if (opt.is_array())
        for (const PDFObject& o : opt.array_items()) {
          const PDFObject& ov = doc.resolve(o);
          if (ov.is_string())
            removed->add_text(text_object_to_utf8(ov));
          else if (ov.is_array())
            for (const PDFObject& p : ov.array_items())
              if (doc.resolve(p).is_string()) removed->add_text(text_object_to_utf8(doc.resolve(p)));
        }
    }
  }

  auto mutable_object = [&](uint32_t number) -> PDFObject* {
    auto it = doc.objects.find(number);
    return it == doc.objects.end() ? nullptr : &it->second.object;
  };
  // Follows one reference, so an edit lands in the stored object and not in the link to it. A
  // missing key gives null, which drop_removed accepts.
  auto holder_of = [&](Dict& d, std::string_view key) -> PDFObject* {
    PDFObject* v = dict_lookup_mut(d, key);
    if (v && v->is_ref()) return mutable_object(v->ref().num);
    return v;
  };
  auto drop_removed = [&](PDFObject* array) {
    if (!array || !array->is_array()) return;
    Array& items = array->array_items();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const PDFObject& a) { return a.is_ref() && plan.removed_nodes.count(a.ref().num); }),
                items.end());
  };

  // Actions of every field and widget.
  std::set<uint32_t> owners(plan.retained_widgets.begin(), plan.retained_widgets.end());
  std::vector<uint32_t> tree;
  {
    const Dict* catalog = catalog_of(doc);
    const PDFObject& form = doc.resolve(*dict_lookup(*catalog, "AcroForm"));
    const PDFObject& fields = dict_get(doc.objects, *form.entries(), "Fields");
    for (const PDFObject& f : fields.array_items()) tree.push_back(f.ref().num);
    // The list grows while it is read, so it is walked by index. It ends because the new plan has
    // shown a tree without cycles, and it picks up widgets as well as fields, since both stand in
    // Kids.
    for (size_t i = 0; i < tree.size(); ++i) {
      owners.insert(tree[i]);
      const PDFObject& kids = dict_get(doc.objects, *doc.get(tree[i])->entries(), "Kids");
      if (kids.is_array())
        for (const PDFObject& k : kids.array_items()) tree.push_back(k.ref().num);
    }
  }
  // Retained fields lose their actions too, as an action may name a field that is about to go.
  for (uint32_t owner : owners) {
    if (PDFObject* o = mutable_object(owner); o && o->entries()) {
      dict_remove(*o->entries(), "A");
      dict_remove(*o->entries(), "AA");
    }
  }
  // Kids of retained branches, page Annots, then the form itself.
  for (uint32_t number : tree) {
    // Removed nodes are erased below, so editing their Kids would serve nothing.
    if (plan.removed_nodes.count(number)) continue;
    if (PDFObject* o = mutable_object(number); o && o->entries()) drop_removed(holder_of(*o->entries(), "Kids"));
  }
  for (uint32_t page : pages) {
    PDFObject* o = mutable_object(page);
    if (!o || !o->entries()) continue;
    PDFObject* annots = holder_of(*o->entries(), "Annots");
    drop_removed(annots);
    // A page whose list is now empty loses the key instead of keeping an empty array.
    if (annots && annots->is_array() && annots->array_items().empty()) dict_remove(*o->entries(), "Annots");
  }
  const PDFObject* root = dict_lookup(doc.trailer, "Root");
  PDFObject* catalog = root && root->is_ref() ? mutable_object(root->ref().num) : nullptr;
  if (!catalog || !catalog->entries()) return fail(refuse(kFormStructure));
  if (plan.remove_form) {
    dict_remove(*catalog->entries(), "AcroForm");
  } else {
    PDFObject* form = holder_of(*catalog->entries(), "AcroForm");
    drop_removed(holder_of(*form->entries(), "Fields"));
    // The calculation order is filtered with the same set, or it would still point at erased
    // objects.
    drop_removed(holder_of(*form->entries(), "CO"));
    dict_remove(*form->entries(), "XFA");
  }
  // Comes after every lookup through the tree and after the links were cut, so no list edited
  // above still refers to an erased number.
  for (uint32_t number : plan.removed_nodes) doc.objects.erase(number);

  // The notices keep this fixed order, and a plan that removed no field can still report actions
  // or XFA.
  if (plan.removed_fields) notices.push_back(removed_fields_notice(plan.removed_fields));
  if (plan.actions) notices.push_back(kFieldActionsRemoved);
  if (plan.xfa) notices.push_back(kXfaRemoved);
  return notices;
}

}  // namespace tarvik::redaction
