/*
 * Finds the widgets on a page, reads field attributes through the Parent chain and writes changed
 * dictionaries back. A WidgetRef is a position, not a pointer: callers read a copy of the
 * dictionary with widget_dict, change it and hand it to store_widget_dict. Lookups climb from the
 * widget towards the root and end at a repeated object or after 65 nodes, so a damaged tree cannot
 * loop. The rest converts numbers, text and JSON values for the form jobs.
 */
#include "forms/field_access.h"

#include <cmath>
#include <set>

#include "lib/numfmt.h"
#include "lib/utf8.h"

namespace tarvik {

namespace {

// As get_inheritable: the widget and at most 64 ancestors.
constexpr int kMaxFieldNodes = 65;

// Calls visit(node entries, indirect, number) for the widget and each ancestor until it
// returns false; a repeated indirect node ends the walk before it is visited.
template <class Visit>
void walk_up(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number, Visit&& visit) {
  // Holds object numbers, so it catches loops through references; a direct node has no number and
  // is bounded by the node count alone.
  std::set<uint32_t> visited;
  const Dict* node = &widget;
  for (int i = 0; i < kMaxFieldNodes && node; ++i) {
    if (indirect && !visited.insert(number).second) return;
    if (!visit(*node, indirect, number)) return;
    // The stored entry is read without resolving it, because the reference itself tells whether
    // the next node is indirect and under which number.
    const PDFObject* parent = dict_lookup(*node, "Parent");
    if (!parent) return;
    const Dict* next = doc.resolve(*parent).entries();
    if (!next) return;
    indirect = parent->is_ref();
    number = indirect ? parent->ref().num : 0;
    node = next;
  }
}

}  // namespace

// Works on whole code points at both ends and returns a view into the caller's text, which must
// outlive the result. Text of nothing but white space gives an empty view.
std::string_view trim_unicode_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t pos = start;
    if (!is_unicode_white_space(next_utf8(s, pos))) break;
    start = pos;
  }
  size_t end = s.size();
  while (end > start) {
    // Steps back over continuation bytes to the lead byte of the last character: a space stored as
    // E3 80 80 is entered at its last 80 and decoded from E3. The search does not go before start.
    size_t at = end - 1;
    while (at > start && (static_cast<uint8_t>(s[at]) & 0xC0) == 0x80) --at;
    size_t pos = at;
    if (!is_unicode_white_space(next_utf8(s, pos))) break;
    end = at;
  }
  return s.substr(start, end - start);
}

// Wraps modulo 2^32 into the signed range after dropping the fraction: 4294967295 becomes -1 and
// 2147483648 becomes -2147483648. NaN and the infinities give 0, which also keeps the final cast
// defined.
int32_t to_int32(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  double m = std::fmod(t, 4294967296.0);
  // fmod keeps the sign of its first argument, so a negative remainder is first moved into 0 to
  // 2^32.
  if (m < 0) m += 4294967296.0;
  if (m >= 2147483648.0) m -= 4294967296.0;
  return static_cast<int32_t>(m);
}

// Entries that are not widgets are skipped but still counted in annots_index, since that index is
// used later to find an inline widget in the same array. Adding or removing entries before it
// makes the index point elsewhere.
std::vector<WidgetRef> page_widgets(const PDFDocument& doc, const PageEntry& page) {
  std::vector<WidgetRef> out;
  const PDFObject& annots = dict_get(doc.objects, page.entries, "Annots");
  if (!annots.is_array()) return out;
  const Array& items = annots.array_items();
  for (size_t i = 0; i < items.size(); ++i) {
    const Dict* d = doc.resolve(items[i]).entries();
    if (!d) continue;
    auto subtype = dict_get_name(doc.objects, *d, "Subtype");
    if (!subtype || *subtype != "Widget") continue;
    WidgetRef ref;
    ref.indirect = items[i].is_ref();
    ref.object_number = ref.indirect ? items[i].ref().num : 0;
    ref.annots_index = i;
    ref.page_object_number = page.object_number;
    out.push_back(ref);
  }
  return out;
}

// Returns a copy, so changing it has no effect on the document until it is stored. An indirect
// widget is found by its own number; an inline one through its page's Annots and its index. The
// result is empty when the object, array or index is no longer there or the entry is no
// dictionary.
std::optional<Dict> widget_dict(const PDFDocument& doc, const WidgetRef& widget) {
  if (widget.indirect) {
    const PDFObject* o = doc.get(widget.object_number);
    if (!o || !o->entries()) return std::nullopt;
    return *o->entries();
  }
  const PDFObject* page = doc.get(widget.page_object_number);
  if (!page || !page->entries()) return std::nullopt;
  const PDFObject& annots = dict_get(doc.objects, *page->entries(), "Annots");
  if (!annots.is_array() || widget.annots_index >= annots.array_items().size()) return std::nullopt;
  const PDFObject& entry = annots.array_items()[widget.annots_index];
  if (!entry.entries()) return std::nullopt;
  return *entry.entries();
}

// Replaces the whole dictionary, so entries must hold what should be kept as well as what changed.
// If the place cannot be found, nothing is written and the caller is not told.
void store_widget_dict(PDFDocument& doc, const WidgetRef& widget, Dict entries) {
  if (widget.indirect) {
    if (PDFObject* o = get_object_mut(doc, widget.object_number)) *o = PDFObject::dictionary(std::move(entries));
    return;
  }
  if (!doc.get(widget.page_object_number)) return;
  PDFObject* page = get_object_mut(doc, widget.page_object_number);
  if (!page || !page->is_dict()) return;
  PDFObject* annots = dict_lookup_mut(page->dict_entries(), "Annots");
  if (!annots) return;
  // When Annots is a reference, the array lives in its own object, and that object has to be
  // changed instead of the page.
  if (annots->is_ref()) {
    uint32_t n = annots->ref().num;
    if (!doc.get(n)) return;
    annots = get_object_mut(doc, n);
  }
  if (!annots || !annots->is_array() || widget.annots_index >= annots->array_items().size()) return;
  annots->array_items()[widget.annots_index] = PDFObject::dictionary(std::move(entries));
}

// Reads, changes and stores again in one step. Copies a caller took earlier do not see the new
// entry and must be read again before they are stored, or they would undo it.
void set_widget_entry(PDFDocument& doc, const WidgetRef& widget, std::string key, PDFObject value) {
  Dict d = widget_dict(doc, widget).value_or(Dict{});
  dict_set(d, std::move(key), std::move(value));
  store_widget_dict(doc, widget, std::move(d));
}

std::string field_full_name(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number) {
  // Filled from the widget upwards and joined backwards, so partial names A then B give B.A. Nodes
  // without a T add neither a part nor a dot.
  std::vector<std::string> parts;
  walk_up(doc, widget, indirect, number, [&](const Dict& node, bool, uint32_t) {
    const PDFObject& t = dict_get(doc.objects, node, "T");
    if (!t.is_null()) parts.push_back(text_object_to_utf8(t));
    return true;
  });
  std::string out;
  for (size_t i = parts.size(); i-- > 0;) {
    out += parts[i];
    // Index 0 is the part nearest the widget, which ends the name and takes no dot.
    if (i) out += '.';
  }
  return out;
}

// The nearest node with a non-null value wins, the widget itself included. A copy is returned,
// null when no node has the key, so it stays valid while the document is changed.
PDFObject inherited_field_attribute(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number,
                                    std::string_view key) {
  PDFObject out;
  walk_up(doc, widget, indirect, number, [&](const Dict& node, bool, uint32_t) {
    const PDFObject& v = dict_get(doc.objects, node, key);
    if (v.is_null()) return true;
    out = v;
    return false;
  });
  return out;
}

// Climbs from the widget to the nearest node that has its own T or has no Parent. A widget without
// T under a field with T gives the field; a widget that has T is its own field. If the next step
// is broken or repeats, the node reached so far is returned.
FieldNode terminal_field(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number) {
  std::set<uint32_t> visited;
  const Dict* node = &widget;
  bool node_indirect = indirect;
  uint32_t node_number = number;
  for (int i = 0; i < kMaxFieldNodes; ++i) {
    if (!dict_get(doc.objects, *node, "T").is_null() || dict_get(doc.objects, *node, "Parent").is_null()) break;
    if (node_indirect && !visited.insert(node_number).second) break;
    const PDFObject* parent = dict_lookup(*node, "Parent");
    const Dict* next = parent ? doc.resolve(*parent).entries() : nullptr;
    if (!next) break;
    node_indirect = parent->is_ref();
    node_number = node_indirect ? parent->ref().num : 0;
    node = next;
  }
  return FieldNode{*node, node_indirect, node_number};
}

int32_t field_flags(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number) {
  // The fraction is dropped and large values wrap, so 3.9 reads as 3; anything but a number counts
  // as no flags.
  PDFObject ff = inherited_field_attribute(doc, widget, indirect, number, "Ff");
  if (!ff.is_number()) return 0;
  return to_int32(ff.number());
}

FieldKind field_kind(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number) {
  PDFObject ft = inherited_field_attribute(doc, widget, indirect, number, "FT");
  if (ft.is_name("Sig")) return FieldKind::Signature;
  if (ft.is_name("Ch")) return FieldKind::Choice;
  if (ft.is_name("Btn")) {
    // The push button bit is tested first, so flags of 98304, which hold both 65536 and 32768,
    // mean a push button. Neither bit means a check box.
    int32_t flags = field_flags(doc, widget, indirect, number);
    if (flags & 65536) return FieldKind::PushButton;
    if (flags & 32768) return FieldKind::RadioButton;
    return FieldKind::Checkbox;
  }
  // Text is the fallback: it also covers a missing FT and one that is not a name.
  return FieldKind::Text;
}

std::string field_state_text(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number) {
  PDFObject v = inherited_field_attribute(doc, widget, indirect, number, "V");
  if (!v.is_null()) return text_object_to_utf8(v);
  // V may come from an ancestor, but AS is taken from this widget alone.
  const PDFObject& as = dict_get(doc.objects, widget, "AS");
  if (as.is_name()) return text_object_to_utf8(as);
  return {};
}

bool checkbox_state_on(std::string_view state) { return !state.empty() && state != "Off" && state != "No"; }

// Writes V on the terminal field so that all its widgets share it. If that field is a direct
// dictionary or the widget itself, V goes on the widget.
void set_field_value(PDFDocument& doc, const WidgetRef& widget, PDFObject value) {
  Dict w = widget_dict(doc, widget).value_or(Dict{});
  FieldNode field = terminal_field(doc, w, widget.indirect, widget.object_number);
  if (!field.indirect || (widget.indirect && field.number == widget.object_number)) {
    set_widget_entry(doc, widget, "V", value);
  } else if (doc.get(field.number)) {
    PDFObject* o = get_object_mut(doc, field.number);
    if (o && o->is_dict()) dict_set(o->dict_entries(), "V", value);
  }
  // Lookups start at the widget, so an old V left there would hide the new one on the field. The
  // widget is read again because the write above may have changed it.
  auto again = widget_dict(doc, widget);
  if (again && dict_lookup(*again, "V")) set_widget_entry(doc, widget, "V", std::move(value));
}

// The name is returned as UTF-8 text; callers turn it back into name bytes with latin1_bytes
// before using it as a key. An N that is a plain stream has no states and so gives Yes.
std::string widget_on_state(const PDFDocument& doc, const WidgetRef& widget) {
  auto w = widget_dict(doc, widget);
  if (!w) return "Yes";
  const Dict* ap = dict_get(doc.objects, *w, "AP").entries();
  if (!ap) return "Yes";
  const PDFObject& n = dict_get(doc.objects, *ap, "N");
  if (!n.is_dict()) return "Yes";
  for (const DictEntry& e : n.dict_entries())
    if (e.key != "Off") return text_object_to_utf8(PDFObject::name(e.key));
  return "Yes";
}

bool form_needs_appearances(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  const Dict* form = catalog ? dict_get(doc.objects, *catalog, "AcroForm").entries() : nullptr;
  if (!form) return false;
  const PDFObject& need = dict_get(doc.objects, *form, "NeedAppearances");
  return need.is_bool() && need.bool_value();
}

// Changes the form in place: through its own object when the catalog refers to it, otherwise
// inside the catalog, whose entry must then be fetched as a mutable one.
void set_form_need_appearances(PDFDocument& doc, bool value) {
  std::optional<uint32_t> root = root_object_number(doc.trailer);
  const PDFObject* catalog = root ? doc.get(*root) : nullptr;
  const PDFObject* stored = catalog && catalog->is_dict() ? dict_lookup(catalog->dict_entries(), "AcroForm") : nullptr;
  if (stored && stored->is_ref()) {
    if (doc.get(stored->ref().num))
      set_object_entry(doc, stored->ref().num, "NeedAppearances", PDFObject::boolean(value));
  } else if (stored && stored->is_dict()) {
    PDFObject* form = dict_lookup_mut(get_object_mut(doc, *root)->dict_entries(), "AcroForm");
    dict_set(form->dict_entries(), "NeedAppearances", PDFObject::boolean(value));
  }
}

PDFObject form_number_array(const std::vector<double>& values) {
  Array items;
  items.reserve(values.size());
  for (double v : values) {
    // The size limit keeps the conversion to 64 bits in range and sends the infinities, which
    // equal their own truncation, to the real branch.
    if (v == std::trunc(v) && std::fabs(v) < 1e15)
      items.push_back(PDFObject::integer(truncate_to_i64(v)));
    else
      items.push_back(PDFObject::real(v));
  }
  return PDFObject::array(std::move(items));
}

// The new form's BBox runs from 0 0 to the given width and height, and content is stored without a
// filter, so Length is its byte count. The result is the reference of the added object.
PDFObject add_form_xobject(PDFDocument& doc, double width, double height, std::string_view content) {
  Dict d;
  dict_set(d, "Type", PDFObject::name("XObject"));
  dict_set(d, "Subtype", PDFObject::name("Form"));
  Array bbox{PDFObject::integer(0), PDFObject::integer(0)};
  PDFObject wh = form_number_array({width, height});
  for (PDFObject& o : wh.array_items()) bbox.push_back(o);
  dict_set(d, "BBox", PDFObject::array(std::move(bbox)));
  dict_set(d, "Length", PDFObject::integer(static_cast<int64_t>(content.size())));
  return add_object(doc, PDFObject::stream(std::move(d), StreamData(Bytes(content.begin(), content.end()))));
}

// Keeps the low 8 bits of each code point. U+00E9 becomes the byte E9, but U+20AC becomes AC, so
// text above U+00FF does not survive.
std::string latin1_bytes(std::string_view utf8) {
  std::string out;
  for (size_t pos = 0; pos < utf8.size();) out += static_cast<char>(next_utf8(utf8, pos) & 0xFF);
  return out;
}

std::string json_value_to_text(const JsonValue& value) {
  // Arrays join their elements' texts with ","; nesting is walked with a stack.
  std::string out;
  struct Frame {
    const JsonValue* array;
    size_t next;
  };
  std::vector<Frame> stack;
  auto scalar = [&](const JsonValue& v) {
    switch (v.kind()) {
      case JsonValue::Kind::Null: break;
      case JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
      case JsonValue::Kind::String: out += v.as_string(); break;
      case JsonValue::Kind::Object: out += "[object Object]"; break;
      // Bytes read as an array of numbers would: 1 and 2 give 1,2.
      case JsonValue::Kind::Bytes: {
        bool first = true;
        for (uint8_t b : v.byte_data()) {
          if (!first) out += ',';
          first = false;
          out += std::to_string(b);
        }
        break;
      }
      default: out += format_json_number(v.as_double());
    }
  };
  if (!value.is_array()) {
    scalar(value);
    return out;
  }
  stack.push_back({&value, 0});
  while (!stack.empty()) {
    // The reference is good only until the next push, which may move the stack's storage. That is
    // why next is advanced before a nested array is pushed.
    Frame& f = stack.back();
    if (f.next >= f.array->items().size()) {
      stack.pop_back();
      continue;
    }
    // The comma depends on position, not on whether text came before, so a null leaves an empty
    // place: [1, null, "x"] gives 1,,x.
    if (f.next > 0) out += ',';
    const JsonValue& item = f.array->items()[f.next++];
    if (item.is_array())
      stack.push_back({&item, 0});
    else
      scalar(item);
  }
  return out;
}

}  // namespace tarvik
