/*
 * Fills a PDF form from JSON values, draws the appearances that show them and can flatten the
 * result into the pages. run_fill_form opens and checks the document, edit_form makes the changes
 * and write_filled_form serialises it. Each edit passes form_guard_failure first, and widgets are
 * then visited page by page: value first, appearance second, flattening after that. Replaced
 * appearance objects are noted on the way and deleted at the end, when nothing refers to them.
 * refresh_form_appearances shares the drawing steps but changes no field value. Fonts gather in
 * the WidgetTextContext, and the caller must finish them before writing.
 */
#include "forms/fill_form.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <unordered_set>

#include "annotations/records.h"
#include "assets/assets.h"
#include "forms/field_access.h"
#include "forms/read_form.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "lib/limits.h"
#include "lib/numfmt.h"
#include "page/page.h"
#include "widget_text/widget_text.h"
#include "writer/writer.h"

namespace tarvik {

namespace {

constexpr std::string_view kJob = "fillForm";
constexpr const char* kComplexity = "This PDF needs repair or exceeds the safe form complexity limit.";
constexpr const char* kSignedOrCertified = "Changing this signed or certified PDF would invalidate its signature.";
constexpr const char* kSigned = "Changing this signed PDF would invalidate its signature.";
constexpr const char* kTooComplex = "This PDF form structure is too complex.";

using EditResult = Result<void, FormEditFailure>;

// A FormEditFailure holds either a message or a complete engine error. With a message, the caller
// still has to pick the job error; an engine error is passed on as it is.
Failure<FormEditFailure> edit_failure(std::string message) {
  return fail(FormEditFailure{std::move(message), std::nullopt});
}
Failure<FormEditFailure> edit_error(EngineError error) { return fail(FormEditFailure{std::nullopt, std::move(error)}); }

// Whether a Fields entry holds a signed signature field; a tree above 20,000 nodes or
// 64 levels is refused.
Result<bool, std::string> find_signed_signature(const PDFDocument& doc, const Array& fields) {
  // An explicit stack replaces recursion. Each entry carries the FT of its ancestors, because a
  // signature field may inherit its type.
  struct Item {
    const PDFObject* entry;
    std::optional<std::string> type;
    int depth;
  };
  std::set<uint32_t> visited;
  uint64_t count = 0;
  std::vector<Item> stack;
  // Pushed backwards so that entries are taken off in document order.
  for (size_t i = fields.size(); i-- > 0;) stack.push_back({&fields[i], std::nullopt, 0});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    // Counted before the repeat check, so repeated references use up the limit as well.
    if (++count > 20000 || item.depth > 64) return fail(std::string(kTooComplex));
    if (item.entry->is_ref() && item.entry->ref().num != 0 && !visited.insert(item.entry->ref().num).second) continue;
    const Dict* d = doc.resolve(*item.entry).entries();
    if (!d) continue;
    std::optional<std::string> type = dict_get_name(doc.objects, *d, "FT");
    if (!type) type = item.type;
    // A signature field counts as signed once it has a value; an empty one does not stop the edit.
    if (type && *type == "Sig" && !dict_get(doc.objects, *d, "V").is_null()) return true;
    const PDFObject& kids = dict_get(doc.objects, *d, "Kids");
    if (kids.is_array())
      for (size_t i = kids.array_items().size(); i-- > 0;)
        stack.push_back({&kids.array_items()[i], type, item.depth + 1});
  }
  return false;
}

// The size used when a widget has no readable Rect.
struct WidgetSizeBox {
  double width = 100, height = 20;
};

WidgetSizeBox widget_box(const PDFDocument& doc, const Dict& w) {
  const PDFObject* r = dict_lookup(w, "Rect");
  auto rect = r ? array_to_rect(doc.objects, doc.resolve(*r)) : std::nullopt;
  if (!rect) return {};
  // Each side is at least 1, so a Rect of no width still gives a drawable box.
  return {std::max(rect->x1 - rect->x0, 1.0), std::max(rect->y1 - rect->y0, 1.0)};
}

// The object numbers of a widget's normal appearance as stored (AP and N references).
void note_appearance_objects(const Dict& w, const PDFDocument& doc, std::vector<uint32_t>& out) {
  // Must run before the new AP is stored, as the old numbers are gone afterwards. The AP number is
  // added before that of its N, an order drop_replaced_appearances relies on.
  const PDFObject* ap = dict_lookup(w, "AP");
  if (!ap) return;
  if (ap->is_ref()) out.push_back(ap->ref().num);
  const Dict* apd = doc.resolve(*ap).entries();
  if (!apd) return;
  if (const PDFObject* n = dict_lookup(*apd, "N"); n && n->is_ref()) out.push_back(n->ref().num);
}

// How often each object number is referred to, over every object and the trailer.
std::unordered_map<uint32_t, uint64_t> reference_counts(const PDFDocument& doc) {
  // Counts mentions, not reachable objects: references are not followed, and an object named twice
  // in one array counts twice. Loops between objects therefore cannot trap the walk.
  std::unordered_map<uint32_t, uint64_t> counts;
  std::vector<const PDFObject*> stack;
  auto walk = [&](const PDFObject& root) {
    stack.push_back(&root);
    while (!stack.empty()) {
      const PDFObject* o = stack.back();
      stack.pop_back();
      if (o->is_ref()) {
        ++counts[o->ref().num];
      } else if (o->is_array()) {
        for (const PDFObject& e : o->array_items()) stack.push_back(&e);
      } else if (const Dict* d = o->entries()) {
        for (const DictEntry& e : *d) stack.push_back(&e.value);
      }
    }
  };
  for (const auto& [n, entry] : doc.objects) walk(entry.object);
  for (const DictEntry& e : doc.trailer) walk(e.value);
  return counts;
}

// Radio groups: the value selects a widget by on-state (or by Opt index); every widget
// of the group shows that state where it has one, else Off.
void set_radio_value(PDFDocument& doc, const WidgetRef& ref, const Dict& w, const std::string& text) {
  FieldNode field = terminal_field(doc, w, ref.indirect, ref.object_number);
  // The group is made of the field's Kids that are references to existing dictionaries. Without
  // such kids the widget stands alone.
  std::vector<WidgetRef> widgets;
  const PDFObject& kids = dict_get(doc.objects, field.entries, "Kids");
  if (kids.is_array()) {
    for (const PDFObject& k : kids.array_items())
      if (k.is_ref() && doc.get(k.ref().num) && doc.get(k.ref().num)->is_dict())
        widgets.push_back(WidgetRef{true, k.ref().num, 0, 0});
  }
  if (widgets.empty()) widgets.push_back(ref);
  std::string state;
  if (!text.empty() && text != "Off") {
    // A direct match with an on-state name comes before any match through Opt.
    for (const WidgetRef& k : widgets)
      if (widget_on_state(doc, k) == text) {
        state = text;
        break;
      }
    PDFObject opt = inherited_field_attribute(doc, w, ref.indirect, ref.object_number, "Opt");
    // Opt lists texts in the order of the widgets. With Opt (Red) (Blue), the text Blue picks the
    // second widget and takes that widget's on-state as the value.
    if (state.empty() && opt.is_array()) {
      const Array& items = opt.array_items();
      for (size_t i = 0; i < items.size() && i < widgets.size(); ++i)
        if (text_object_to_utf8(doc.resolve(items[i])) == text) {
          state = widget_on_state(doc, widgets[i]);
          break;
        }
    }
    if (state.empty()) return;  // selects nothing: nothing changes
  } else {
    // An empty text and Off both clear the group.
    state = "Off";
  }
  std::string name = latin1_bytes(state);
  set_field_value(doc, ref, PDFObject::name(name));
  for (const WidgetRef& k : widgets) {
    auto kd = widget_dict(doc, k);
    if (!kd) continue;
    bool has = false;
    // A widget may be switched on only if its N has an entry for the chosen state. With the value
    // B, a widget that knows A and Off is set to Off.
    if (const Dict* ap = dict_get(doc.objects, *kd, "AP").entries()) {
      const PDFObject& n = dict_get(doc.objects, *ap, "N");
      has = n.entries() && !dict_get(doc.objects, *n.entries(), name).is_null();
    }
    set_widget_entry(doc, k, "AS", PDFObject::name(has && state != "Off" ? name : "Off"));
  }
}

// Choice values: a display text of an Opt pair is stored as its export value; a
// multi-select list box takes an array (V an array, I the sorted indexes).
void set_choice_value(PDFDocument& doc, const WidgetRef& ref, const Dict& w, const JsonValue& value) {
  // Opt and the flags may be inherited, so both are looked up from the widget upwards.
  PDFObject opt = inherited_field_attribute(doc, w, ref.indirect, ref.object_number, "Opt");
  int32_t flags = field_flags(doc, w, ref.indirect, ref.object_number);
  std::vector<std::pair<std::string, std::string>> pairs;  // export, display
  if (opt.is_array()) {
    for (const PDFObject& e : opt.array_items()) {
      const PDFObject& r = doc.resolve(e);
      // An entry that is a single text serves as both export value and display text.
      if (r.is_array() && r.array_items().size() >= 2)
        pairs.emplace_back(decode_text_string(doc.resolve(r.array_items()[0])),
                           decode_text_string(doc.resolve(r.array_items()[1])));
      else
        pairs.emplace_back(decode_text_string(r), decode_text_string(r));
    }
  }
  // Export values of the whole list are tried before display texts, so a text that is one entry's
  // export value and another's display text keeps its export meaning. A text found in neither is
  // stored as given.
  auto export_of = [&](const std::string& text) {
    for (const auto& p : pairs)
      if (p.first == text) return text;
    for (const auto& p : pairs)
      if (p.second == text) return p.first;
    return text;
  };
  auto index_of = [&](const std::string& text) -> std::optional<size_t> {
    for (size_t i = 0; i < pairs.size(); ++i)
      if (pairs[i].first == text) return i;
    return std::nullopt;
  };
  // An array is accepted when bit 0x200000 is set and bit 0x20000 is clear. In other cases an
  // array falls through to the single value path, where its elements are joined with commas.
  bool multi = (flags & 0x200000) && !(flags & 0x20000);
  Dict field_after;
  if (multi && value.is_array()) {
    Array texts;
    std::vector<int64_t> indexes;
    for (const JsonValue& item : value.items()) {
      std::string t = export_of(json_value_to_text(item));
      if (auto i = index_of(t)) indexes.push_back(static_cast<int64_t>(*i));
      texts.push_back(new_text_string(t, false));
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    set_field_value(doc, ref, PDFObject::array(std::move(texts)));
    Array idx;
    for (int64_t i : indexes) idx.push_back(PDFObject::integer(i));
    FieldNode field = terminal_field(doc, widget_dict(doc, ref).value_or(Dict{}), ref.indirect, ref.object_number);
    if (field.indirect && !(ref.indirect && field.number == ref.object_number))
      set_object_entry(doc, field.number, "I", PDFObject::array(std::move(idx)));
    else
      set_widget_entry(doc, ref, "I", PDFObject::array(std::move(idx)));
    return;
  }
  set_field_value(doc, ref, new_text_string(export_of(json_value_to_text(value)), false));
  FieldNode field = terminal_field(doc, widget_dict(doc, ref).value_or(Dict{}), ref.indirect, ref.object_number);
  if (field.indirect && !(ref.indirect && field.number == ref.object_number)) {
    if (dict_lookup(field.entries, "I")) remove_object_entry(doc, field.number, "I");
  }
  if (auto again = widget_dict(doc, ref); again && dict_lookup(*again, "I")) {
    dict_remove(*again, "I");
    store_widget_dict(doc, ref, std::move(*again));
  }
}

// The document guards every form edit passes first: size and soundness, then signatures.
std::optional<std::string> form_guard_failure(const PDFDocument& doc, uint64_t page_count) {
  // A document that had to be recovered or repaired is refused along with one that has no pages,
  // over 2000 pages or over 100000 objects.
  if (page_count < 1 || page_count > 2000 || doc.recovered || doc.repaired || count_objects(doc) > 100000)
    return std::string(kComplexity);
  if (const Dict* catalog = catalog_dict(doc)) {
    // Any Perms entry in the catalog is enough to refuse, before the fields are looked at.
    if (!dict_get(doc.objects, *catalog, "Perms").is_null()) return std::string(kSignedOrCertified);
    if (const Dict* form = dict_get(doc.objects, *catalog, "AcroForm").entries()) {
      const PDFObject& fields = dict_get(doc.objects, *form, "Fields");
      if (fields.is_array()) {
        auto signed_field = find_signed_signature(doc, fields.array_items());
        // A field tree that is too large or too deep is a refusal as well, with its own message.
        if (!signed_field.ok()) return signed_field.error();
        if (signed_field.value()) return std::string(kSigned);
      }
    }
  }
  return std::nullopt;
}

// Deletes the replaced appearance objects nothing refers to any more.
void drop_replaced_appearances(PDFDocument& doc, const std::vector<uint32_t>& replaced) {
  if (replaced.empty()) return;
  // An AP dictionary comes before its N stream: once it goes, so does its hold on N.
  auto counts = reference_counts(doc);
  // If AP object 10 refers to N object 11 and the widget no longer uses 10, then 10 has count 0
  // and is deleted, 11 drops from 1 to 0, and 11 goes in its turn.
  for (uint32_t n : replaced) {
    const PDFObject* o = doc.get(n);
    // An appearance another widget still shares has a count above 0 and is kept.
    if (!o || counts[n] != 0) continue;
    if (const Dict* d = o->entries())
      for (const DictEntry& e : *d)
        if (e.value.is_ref() && counts[e.value.ref().num] > 0) --counts[e.value.ref().num];
    delete_object(doc, n);
  }
}

}  // namespace

// Draws state into the widget's box and stores the result as its AP. The text writer works on a
// numbered object, so an inline widget is drawn by way of a temporary one. The parameter w
// supplies the Rect and, for an inline widget, the dictionary that is copied.
EngineResult<WidgetTextOutcome> write_text_appearance(PDFDocument& doc, const WidgetRef& ref, const Dict& w,
                                                      const std::string& state, WidgetTextContext& context) {
  WidgetSizeBox size = widget_box(doc, w);
  if (ref.indirect)
    return write_widget_text(doc, PDFObject::reference(ref.object_number), ref.object_number, state, size.width,
                             size.height, context);
  uint32_t temp = add_object(doc, PDFObject::dictionary(w)).ref().num;
  auto outcome = write_widget_text(doc, PDFObject::reference(temp), temp, state, size.width, size.height, context);
  // The new AP is copied out before the temporary object is deleted. The deletion comes before the
  // outcome is examined, so the object does not stay behind on failure.
  PDFObject ap;
  if (const PDFObject* t = doc.get(temp); t && t->entries())
    if (const PDFObject* a = dict_lookup(*t->entries(), "AP")) ap = *a;
  delete_object(doc, temp);
  if (!outcome.ok()) return outcome;
  // With a glyph that cannot be drawn, an inline widget loses its AP, so that an old appearance
  // does not show a value that is gone.
  if (outcome.value().unsupported_glyph) {
    if (auto again = widget_dict(doc, ref)) {
      dict_remove(*again, "AP");
      store_widget_dict(doc, ref, std::move(*again));
    }
  } else if (!ap.is_null()) {
    set_widget_entry(doc, ref, "AP", std::move(ap));
  }
  return outcome;
}

namespace {

// Declared ahead because edit_form calls it, while its body comes after the appearance helpers.
EditResult flatten_form(PDFDocument& doc, uint64_t page_count, WidgetTextContext& context);

}  // namespace

// Creates new fields, sets the given values, redraws the widgets concerned and flattens if asked.
// Values are matched by full field name, and a name no widget has is ignored. A failure can come
// after some fields have changed, so the document should not be written out then.
EditResult edit_form(PDFDocument& doc, uint64_t page_count, const FieldValues& values,
                     const std::vector<JsonValue>& create, bool flatten, WidgetTextContext& context,
                     bool inline_new_form) {
  if (auto refused = form_guard_failure(doc, page_count)) return edit_failure(*refused);
  {
    // This listing serves the creation step and ends with the block. Creating fields can add
    // widgets to pages, so the pages are listed again below.
    auto pages = collect_job_pages(doc);
    if (!pages.ok()) return edit_failure(pages.error().message);
    if (pages.value().size() < page_count) return edit_failure(kDamagedPageTree);
    if (auto failure = create_form_fields(doc, page_count, pages.value(), values, create, inline_new_form))
      return edit_failure(*failure);
  }
  auto listed = collect_job_pages(doc);
  if (!listed.ok()) return edit_failure(listed.error().message);
  const std::vector<PageEntry>& pages = listed.value();

  std::vector<uint32_t> replaced;  // appearance objects the new ones take the place of
  std::unordered_set<std::string> radios_done;
  for (uint64_t i = 0; i < page_count && i < pages.size(); ++i) {
    for (const WidgetRef& ref : page_widgets(doc, pages[i])) {
      // The dictionary is read at each turn, since setting an earlier widget may have changed this
      // one through their common field.
      auto w = widget_dict(doc, ref);
      if (!w) continue;
      std::string name = field_full_name(doc, *w, ref.indirect, ref.object_number);
      if (name.empty()) continue;
      auto found = values.find(name);
      if (found == values.end()) continue;
      // Flag bit 1 marks a read-only field, which keeps its value without an error.
      if (field_flags(doc, *w, ref.indirect, ref.object_number) & 1) continue;
      const JsonValue& value = *found->second;
      FieldKind kind = field_kind(doc, *w, ref.indirect, ref.object_number);
      if (kind == FieldKind::Text) {
        set_field_value(doc, ref, new_text_string(json_value_to_text(value), false));
      } else if (kind == FieldKind::Choice) {
        set_choice_value(doc, ref, *w, value);
      } else if (kind == FieldKind::Checkbox) {
        // A check box takes true or false; a text such as "Yes" ends the whole edit.
        if (!value.is_bool()) return edit_failure(kCheckboxValueMessage);
        bool on = checkbox_state_on(field_state_text(doc, *w, ref.indirect, ref.object_number));
        // A box already in the wanted state keeps its exact state name; writing it again could
        // replace one on-state by another.
        if (on != value.as_bool()) {
          std::string state = on ? "Off" : widget_on_state(doc, ref);
          std::string state_name = latin1_bytes(state);
          // V records the field's value and AS picks the appearance of this widget, so both get
          // the same name.
          set_field_value(doc, ref, PDFObject::name(state_name));
          set_widget_entry(doc, ref, "AS", PDFObject::name(state_name));
          auto now = widget_dict(doc, ref).value_or(Dict{});
          FieldNode field = terminal_field(doc, now, ref.indirect, ref.object_number);
          const PDFObject& kids = dict_get(doc.objects, field.entries, "Kids");
          if (kids.is_array()) {
            // The numbers are gathered before any kid is changed, so the loop that changes objects
            // does not depend on the Kids array.
            std::vector<uint32_t> others;
            for (const PDFObject& k : kids.array_items())
              if (k.is_ref() && !(ref.indirect && k.ref().num == ref.object_number)) others.push_back(k.ref().num);
            for (uint32_t k : others) {
              const PDFObject* kid = doc.get(k);
              if (!kid || !kid->is_dict()) continue;
              // Other widgets of the field turn on only if they have an appearance for the same
              // state; the rest show Off. Choosing state A therefore clears a sibling that knows
              // only B.
              bool has = false;
              if (const Dict* ap = dict_get(doc.objects, kid->dict_entries(), "AP").entries()) {
                const PDFObject& n = dict_get(doc.objects, *ap, "N");
                has = n.entries() && !dict_get(doc.objects, *n.entries(), state_name).is_null();
              }
              PDFObject* m = get_object_mut(doc, k);
              dict_set(m->dict_entries(), "AS", PDFObject::name(state != "Off" && has ? state_name : "Off"));
            }
          }
        }
      } else if (kind == FieldKind::RadioButton) {
        // One call settles the whole group, so it runs for the first widget met with this name and
        // is skipped for the others.
        if (radios_done.insert(name).second) set_radio_value(doc, ref, *w, json_value_to_text(value));
      }

      // Appearance.
      auto again = widget_dict(doc, ref);
      if (!again) continue;
      // Read after the change, so the text drawn below is the value now stored, with a choice
      // already turned into its export value.
      std::string state = field_state_text(doc, *again, ref.indirect, ref.object_number);
      if (kind == FieldKind::Checkbox) {
        const Dict* ap = dict_get(doc.objects, *again, "AP").entries();
        // A check box with a dictionary of states needs no drawing; the AS set above selects among
        // them.
        if (ap && dict_get(doc.objects, *ap, "N").is_dict()) continue;
        WidgetSizeBox size = widget_box(doc, *again);
        // A stroke through three points. In a box of 20 by 20 it runs from 2 10 down to 8 2 and up
        // to 18 18.
        std::string on_content = "q 0 0 0 RG 1 w 2 " + format_json_number(size.height * 0.5) + " m " +
                                 format_json_number(size.width * 0.4) + " 2 l " + format_json_number(size.width - 2) +
                                 ' ' + format_json_number(size.height - 2) + " l S Q";
        PDFObject on_ap = add_form_xobject(doc, size.width, size.height, on_content);
        PDFObject off_ap = add_form_xobject(doc, size.width, size.height, "q Q");
        // There is no N dictionary at this point, so the name is Yes, the same one the value step
        // used when turning the box on.
        std::string on_state = latin1_bytes(widget_on_state(doc, ref));
        note_appearance_objects(*again, doc, replaced);
        set_widget_entry(
            doc, ref, "AP",
            PDFObject::dictionary(Dict{{"N", PDFObject::dictionary(Dict{{on_state, on_ap}, {"Off", off_ap}})}}));
        auto after = widget_dict(doc, ref).value_or(Dict{});
        // An AS that is already there is kept; it is filled in only where absent, so that one of
        // the two new appearances is selected.
        if (dict_get(doc.objects, after, "AS").is_null())
          set_widget_entry(doc, ref, "AS", PDFObject::name(checkbox_state_on(state) ? on_state : "Off"));
      } else if (kind == FieldKind::Text || kind == FieldKind::Choice) {
        note_appearance_objects(*again, doc, replaced);
        auto outcome = write_text_appearance(doc, ref, *again, state, context);
        if (!outcome.ok()) return edit_error(outcome.error());
      }
    }
  }
  // Flattening comes before the clean-up, so references are counted on the final document and an
  // appearance that a page now draws is kept.
  if (flatten) TARVIK_TRY(flatten_form(doc, page_count, context));
  drop_replaced_appearances(doc, replaced);
  return {};
}

namespace {

bool has_normal_stream(const PDFDocument& doc, const Dict& w) {
  const Dict* ap = dict_get(doc.objects, w, "AP").entries();
  return ap && dict_get(doc.objects, *ap, "N").is_stream();
}

// The text a text or choice widget shows: V's text, or the first entry of a V array (the
// way viewers store a combo box's choice).
std::string shown_value_text(const PDFDocument& doc, const WidgetRef& ref, const Dict& w) {
  // An array shows its first entry, so a V of (b) (c) displays b; an empty array displays nothing.
  PDFObject v = inherited_field_attribute(doc, w, ref.indirect, ref.object_number, "V");
  if (v.is_array())
    return v.array_items().empty() ? std::string() : text_object_to_utf8(doc.resolve(v.array_items()[0]));
  return field_state_text(doc, w, ref.indirect, ref.object_number);
}

// A check box or radio button shows its field's value: AS is the value's state where this
// widget has an appearance for it, else Off. A check box without a state dictionary gets
// the check mark. False when the state shown has no appearance, so only readers that draw
// appearances themselves would show it.
bool settle_button_state(PDFDocument& doc, const WidgetRef& ref, const Dict& w, FieldKind kind,
                         std::vector<uint32_t>& replaced) {
  // The value is taken from the field and not from AS, as AS may be out of step with it.
  PDFObject value = inherited_field_attribute(doc, w, ref.indirect, ref.object_number, "V");
  const Dict* ap = dict_get(doc.objects, w, "AP").entries();
  const PDFObject& normal = ap ? dict_get(doc.objects, *ap, "N") : NULL_PDF_OBJECT;
  if (!normal.is_dict()) {
    // A radio button without a dictionary of states is left alone: the stream it may have is shown
    // whatever the value is.
    if (kind != FieldKind::Checkbox) return normal.is_stream();
    bool on = value.is_name() && checkbox_state_on(value.name_bytes());
    // The bytes of the name serve as the key directly, with no trip through text, so the new state
    // matches V exactly. An unset box gets Yes as its on-state.
    std::string on_state = on ? value.name_bytes() : "Yes";
    WidgetSizeBox size = widget_box(doc, w);
    std::string on_content = "q 0 0 0 RG 1 w 2 " + format_json_number(size.height * 0.5) + " m " +
                             format_json_number(size.width * 0.4) + " 2 l " + format_json_number(size.width - 2) + ' ' +
                             format_json_number(size.height - 2) + " l S Q";
    PDFObject on_ap = add_form_xobject(doc, size.width, size.height, on_content);
    PDFObject off_ap = add_form_xobject(doc, size.width, size.height, "q Q");
    note_appearance_objects(w, doc, replaced);
    set_widget_entry(
        doc, ref, "AP",
        PDFObject::dictionary(Dict{{"N", PDFObject::dictionary(Dict{{on_state, on_ap}, {"Off", off_ap}})}}));
    set_widget_entry(doc, ref, "AS", PDFObject::name(on ? on_state : "Off"));
    return true;
  }
  const Dict& states = normal.dict_entries();
  // A state counts as drawn only if its entry leads to a stream.
  auto drawn = [&](const std::string& state) { return doc.resolve(dict_get(doc.objects, states, state)).is_stream(); };
  std::optional<std::string> as = dict_get_name(doc.objects, w, "AS");
  std::optional<std::string> shown = as;
  if (value.is_name() && checkbox_state_on(value.name_bytes()) && !drawn(value.name_bytes()) &&
      kind == FieldKind::Checkbox) {
    // A check box of its own whose value has no appearance: only a reader could draw it.
    FieldNode field = terminal_field(doc, w, ref.indirect, ref.object_number);
    // A box that is its own field returns before AS is touched. A widget under a shared field goes
    // on and shows Off, because the value may belong to a sibling.
    if (ref.indirect && field.indirect && field.number == ref.object_number) return false;
  }
  // A name in V decides: with V of B, a widget that draws B shows B and one that draws only A
  // shows Off. If V is not a name, the present AS stays.
  if (value.is_name()) shown = value.name_bytes() != "Off" && drawn(value.name_bytes()) ? value.name_bytes() : "Off";
  // Off drawn as nothing is what readers show for an unset box anyway.
  bool shows = !shown || *shown == "Off" || drawn(*shown);
  // The two differ only when V was a name, and then shown holds a value, so reading it is valid.
  if (shown != as) set_widget_entry(doc, ref, "AS", PDFObject::name(*shown));
  return shows;
}

}  // namespace

// Redraws widgets from the values already stored. It handles those whose object numbers are in
// changed and, if the form has NeedAppearances set, the others on the visited pages too.
Result<void, FormEditFailure> refresh_form_appearances(PDFDocument& doc, uint64_t page_count,
                                                       const std::set<uint32_t>& changed, WidgetTextContext& context) {
  if (auto refused = form_guard_failure(doc, page_count)) return edit_failure(*refused);
  auto listed = collect_job_pages(doc);
  if (!listed.ok()) return edit_failure(listed.error().message);
  const std::vector<PageEntry>& pages = listed.value();
  const bool asked = form_needs_appearances(doc);
  // Set once a widget could not be given an appearance for its value, in which case the reader
  // must still be asked to draw.
  bool still_asked = false;
  std::vector<uint32_t> replaced;
  std::set<uint32_t> done;  // a widget listed on two pages is drawn once
  for (uint64_t i = 0; i < page_count && i < pages.size(); ++i) {
    for (const WidgetRef& ref : page_widgets(doc, pages[i])) {
      // An inline widget has no object number, so it cannot be named in changed and is reached
      // only through NeedAppearances.
      bool named = ref.indirect && changed.count(ref.object_number);
      if (!named && !asked) continue;
      if (ref.indirect && !done.insert(ref.object_number).second) continue;
      auto w = widget_dict(doc, ref);
      if (!w) continue;
      FieldKind kind = field_kind(doc, *w, ref.indirect, ref.object_number);
      if (kind == FieldKind::Text || kind == FieldKind::Choice) {
        std::string value = shown_value_text(doc, ref, *w);
        // Under NeedAppearances a stored appearance may predate the value; an empty field's
        // own appearance is kept.
        if (!named && value.empty() && has_normal_stream(doc, *w)) continue;
        // Noted before the writer stores the new AP over the old one.
        note_appearance_objects(*w, doc, replaced);
        auto outcome = write_text_appearance(doc, ref, *w, value, context);
        if (!outcome.ok()) return edit_error(outcome.error());
        // An unsupported glyph is no failure here; the reader is left to draw that field.
        if (outcome.value().unsupported_glyph) still_asked = true;
      } else if (kind == FieldKind::Checkbox || kind == FieldKind::RadioButton) {
        if (!settle_button_state(doc, ref, *w, kind, replaced)) still_asked = true;
      } else if (kind == FieldKind::PushButton) {
        // No appearance is made for a push button, so one without any keeps the request to the
        // reader alive.
        const Dict* ap = dict_get(doc.objects, *w, "AP").entries();
        if (!ap || !dict_get(doc.objects, *ap, "N").is_dict_or_stream()) still_asked = true;
      }
    }
  }
  // The request is withdrawn only if it was there and each widget visited has been settled; one
  // that was not keeps it for the whole form.
  if (asked && !still_asked) set_form_need_appearances(doc, false);
  drop_replaced_appearances(doc, replaced);
  return {};
}

namespace {

std::string flat_number(double v) { return format_stream_number(v); }

// Draws every visible widget's normal appearance into its page, then removes the widgets
// and the form.
EditResult flatten_form(PDFDocument& doc, uint64_t page_count, WidgetTextContext& context) {
  auto listed = collect_job_pages(doc);
  if (!listed.ok()) return edit_failure(listed.error().message);
  // A first pass over the pages makes missing appearances and a second one draws them, because
  // only what has an appearance can be carried into the page.
  std::vector<PageEntry> pages = std::move(listed).value();
  for (uint64_t i = 0; i < page_count && i < pages.size(); ++i) {
    // Text and choice widgets with a value but no appearance get one first.
    for (const WidgetRef& ref : page_widgets(doc, pages[i])) {
      auto w = widget_dict(doc, ref);
      if (!w) continue;
      FieldKind kind = field_kind(doc, *w, ref.indirect, ref.object_number);
      if (kind != FieldKind::Text && kind != FieldKind::Choice) continue;
      std::string state = field_state_text(doc, *w, ref.indirect, ref.object_number);
      const Dict* ap = dict_get(doc.objects, *w, "AP").entries();
      bool has_normal = ap && dict_get(doc.objects, *ap, "N").is_dict_or_stream();
      // Nothing is drawn for an empty value, and an appearance that exists is used as it is.
      if (state.empty() || has_normal) continue;
      auto outcome = write_text_appearance(doc, ref, *w, state, context);
      if (!outcome.ok()) return edit_error(outcome.error());
      // Flattening removes the field, so a value that cannot be drawn would vanish. The edit fails
      // instead.
      if (outcome.value().unsupported_glyph) return edit_failure(kFlattenUnsupportedMessage);
    }
  }
  // Pages listed again: the appearances above changed page objects.
  auto again = collect_job_pages(doc);
  if (!again.ok()) return edit_failure(again.error().message);
  pages = std::move(again).value();
  std::set<uint32_t> done_pages;
  for (uint64_t i = 0; i < page_count && i < pages.size(); ++i) {
    uint32_t page_number = pages[i].object_number;
    // A page listed twice is handled once, or its fields would be drawn twice. A page without an
    // object number cannot be stored back and is passed over.
    if (page_number == 0 || !done_pages.insert(page_number).second) continue;
    const Dict& page = pages[i].entries;
    // Starts from the XObjects the page already uses, so the old content keeps working and new
    // names can be checked against them.
    Dict xobjects;
    if (auto res = page_resources(doc.objects, page))
      if (const Dict* x = dict_get(doc.objects, *res, "XObject").entries()) xobjects = *x;
    std::string draws;
    uint64_t serial = 0;
    for (const WidgetRef& ref : page_widgets(doc, pages[i])) {
      auto w = widget_dict(doc, ref);
      if (!w) continue;
      auto flags = dict_get_number(doc.objects, *w, "F");
      int32_t f = flags ? to_int32(*flags) : 0;
      // Widgets with flag 2 or 32 are not drawn, but they are still removed from Annots below.
      if (f & 2 || f & 32) continue;
      const Dict* ap = dict_get(doc.objects, *w, "AP").entries();
      if (!ap) continue;
      // The entry is kept as stored, because the page's resources need the reference and not the
      // stream behind it.
      const PDFObject* n_stored = dict_lookup(*ap, "N");
      if (!n_stored) continue;
      const PDFObject& n = doc.resolve(*n_stored);
      PDFObject target;
      if (n.is_stream()) {
        target = *n_stored;
      } else if (n.is_dict()) {
        // With a dictionary of states, AS chooses the stream. A state without one, often Off,
        // draws nothing.
        auto as = dict_get_name(doc.objects, *w, "AS");
        const PDFObject* s = as ? dict_lookup(n.dict_entries(), *as) : nullptr;
        if (!s || !doc.resolve(*s).is_stream()) continue;
        target = *s;
      } else {
        continue;
      }
      if (!target.is_ref()) continue;  // a Form XObject must be an object of its own
      const Dict& form = doc.resolve(target).stream_value().dict;
      auto bbox = array_to_rect(doc.objects, dict_get(doc.objects, form, "BBox"));
      const PDFObject* r = dict_lookup(*w, "Rect");
      auto rect = r ? array_to_rect(doc.objects, doc.resolve(*r)) : std::nullopt;
      if (!bbox || !rect) continue;
      // The identity is used unless the form has a Matrix of six entries.
      Matrix m = {1, 0, 0, 1, 0, 0};
      const PDFObject& mo = dict_get(doc.objects, form, "Matrix");
      if (mo.is_array() && mo.array_items().size() == 6)
        for (size_t k = 0; k < 6; ++k) m[k] = doc.resolve(mo.array_items()[k]).number();
      // All four corners go through the matrix, since a rotation can make any of them the
      // outermost. The smallest and largest x and y then give the box the form covers.
      double xs[4] = {bbox->x0, bbox->x1, bbox->x0, bbox->x1}, ys[4] = {bbox->y0, bbox->y0, bbox->y1, bbox->y1};
      double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
      for (int k = 0; k < 4; ++k) {
        double x = m[0] * xs[k] + m[2] * ys[k] + m[4], y = m[1] * xs[k] + m[3] * ys[k] + m[5];
        if (k == 0) {
          bx0 = bx1 = x;
          by0 = by1 = y;
        }
        bx0 = std::min(bx0, x);
        bx1 = std::max(bx1, x);
        by0 = std::min(by0, y);
        by1 = std::max(by1, y);
      }
      double rx0 = std::min(rect->x0, rect->x1), rx1 = std::max(rect->x0, rect->x1);
      double ry0 = std::min(rect->y0, rect->y1), ry1 = std::max(rect->y0, rect->y1);
      // A box without width or height would mean dividing by zero in the next step.
      if (bx1 - bx0 <= 0 || by1 - by0 <= 0) continue;
      // Maps the transformed box onto Rect. A box of 0 0 100 20 and a Rect of 50 600 250 640 give
      // a scale of 2 by 2 and a shift of 50 600. If the box began at x 10, the shift would be 50 -
      // 10 * 2 = 30.
      double sx = (rx1 - rx0) / (bx1 - bx0), sy = (ry1 - ry0) / (by1 - by0);
      std::string name;
      // The serial number rises until the name is free, so an XObject from an earlier flattening
      // is not replaced.
      do {
        name = "TkFlat" + std::to_string(++serial);
      } while (dict_lookup(xobjects, name));
      dict_set(xobjects, name, target);
      draws += "q " + flat_number(sx) + " 0 0 " + flat_number(sy) + ' ' + flat_number(rx0 - bx0 * sx) + ' ' +
               flat_number(ry0 - by0 * sy) + " cm /" + name + " Do Q\n";
    }
    PDFObject* page_obj = get_object_mut(doc, page_number);
    if (!page_obj || !page_obj->is_dict()) continue;
    if (!draws.empty()) {
      // Inherited resources are copied onto the page itself, which leaves other pages that share
      // them unchanged.
      Dict resources = page_resources(doc.objects, page).value_or(Dict{});
      dict_set(resources, "XObject", PDFObject::dictionary(std::move(xobjects)));
      // The old content is enclosed between q and Q, so a matrix or colour it leaves set does not
      // affect the fields drawn after it.
      PDFObject open =
          add_object(doc, PDFObject::stream(Dict{{"Length", PDFObject::integer(2)}}, StreamData(Bytes{'q', '\n'})));
      std::string close = "Q\n" + draws;
      PDFObject shut =
          add_object(doc, PDFObject::stream(Dict{{"Length", PDFObject::integer(static_cast<int64_t>(close.size()))}},
                                            StreamData(Bytes(close.begin(), close.end()))));
      // The order is the opening q, the page's own streams, then the closing Q with the drawings,
      // which puts the fields on top.
      Array contents{open};
      const PDFObject& old = dict_get(doc.objects, page, "Contents");
      if (old.is_array()) {
        for (const PDFObject& c : old.array_items()) contents.push_back(c);
      } else if (const PDFObject* stored = dict_lookup(page, "Contents"); stored && old.is_stream()) {
        contents.push_back(*stored);
      }
      contents.push_back(shut);
      // Fetched again because two objects were added to the document since the pointer was taken.
      page_obj = get_object_mut(doc, page_number);
      dict_set(page_obj->dict_entries(), "Resources", PDFObject::dictionary(std::move(resources)));
      dict_set(page_obj->dict_entries(), "Contents", PDFObject::array(std::move(contents)));
    }
    // The widgets leave Annots.
    const PDFObject* annots_stored = dict_lookup(page_obj->dict_entries(), "Annots");
    if (!annots_stored) continue;
    const PDFObject& annots = doc.resolve(*annots_stored);
    if (!annots.is_array()) continue;
    // Other annotations such as links are kept in their order. This also runs for pages on which
    // nothing was drawn.
    Array kept;
    for (const PDFObject& a : annots.array_items()) {
      const Dict* d = doc.resolve(a).entries();
      auto subtype = d ? dict_get_name(doc.objects, *d, "Subtype") : std::nullopt;
      if (subtype && *subtype == "Widget") continue;
      kept.push_back(a);
    }
    page_obj = get_object_mut(doc, page_number);
    // An Annots array left without entries is removed instead of being stored empty.
    if (kept.empty())
      dict_remove(page_obj->dict_entries(), "Annots");
    else
      dict_set(page_obj->dict_entries(), "Annots", PDFObject::array(std::move(kept)));
  }
  // With the widgets gone the form has nothing to show, so the catalog drops its AcroForm entry
  // too.
  if (auto root = root_object_number(doc.trailer))
    if (doc.get(*root)) remove_object_entry(doc, *root, "AcroForm");
  return {};
}

}  // namespace

CodedResult<Bytes> write_filled_form(const PDFDocument& doc) {
  return write_document(doc, {.compress_streams = true,
                              .renumber = true,
                              .compress_override = false,
                              .parity_serialisation = true,
                              .parity_deflate = true});
}

// Opens the document, refuses encrypted and XFA files, applies the options, finishes the fonts and
// writes the result. The input is taken over by the call, and options must stay alive throughout,
// because the values are kept as pointers into it.
EngineResult<FillFormOutput> run_fill_form(Bytes input, const JsonValue& options, const JobLimits& limits) {
  bool provided = has_job_password(options);
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(std::make_shared<const Bytes>(std::move(input)), job_password_option(options),
                                      kJob, limits.max_input_bytes, limits.max_pages, provided));
  if (opened.encrypted) return fail(smart_forms_password_error(kJob));
  auto pages = collect_pages_checked(opened.document, opened.page_count);
  if (!pages.ok()) return fail(job_error_from_failure(kJob, pages.error().message, provided));
  if (has_xfa(opened.document)) {
    JsonValue details = JsonValue::object();
    details.append("job", JsonValue(kJob));
    details.append("reason", JsonValue(kXfaMessage));
    return fail(engine_error_with_details(JobErrorCode::UNSUPPORTED, kXfaMessage, false, std::move(details)));
  }
  FieldValues values;
  std::vector<JsonValue> create;
  bool flatten = false;
  if (options.is_object()) {
    // Options of the wrong type are passed over here as if absent; flatten accepts any value and
    // goes by its truthiness.
    if (const JsonValue* v = options.find("values"); v && v->is_object())
      for (const auto& [key, value] : v->members()) values[key] = &value;
    if (const JsonValue* c = options.find("createFields"); c && c->is_array()) create = c->items();
    if (const JsonValue* f = options.find("flatten")) flatten = json_truthy(*f);
  }
  AssetMap assets = read_assets_option(options);
  // The context points at assets, which therefore has to outlive it.
  WidgetTextContext context{{}, &assets, std::string(kJob), provided};
  PDFDocument& doc = opened.document;
  auto edited = edit_form(doc, opened.page_count, values, create, flatten, context);
  if (!edited.ok()) {
    const FormEditFailure& f = edited.error();
    // A complete engine error goes out unchanged. The message for text that cannot be flattened
    // becomes UNSUPPORTED, and other messages are mapped by job_error_from_failure.
    if (f.error) return fail(*f.error);
    if (f.message && *f.message == kFlattenUnsupportedMessage)
      return fail(job_error(JobErrorCode::UNSUPPORTED, kJob, *f.message, provided));
    return fail(job_error_from_failure(kJob, f.message.value_or(""), provided));
  }
  // Fonts are shared by the widgets, so they are finished after the last one is drawn and before
  // the document is written.
  for (EmbeddedFont& font : context.fonts) finish_embedded_font(font, doc);
  auto written = write_filled_form(doc);
  if (!written.ok()) return fail(job_error_from_failure(kJob, written.error(), provided));
  // The limit applies to the written size, which is not known until compression is done.
  if (written.value().size() > limits.max_output_bytes)
    return fail(byte_limit_error(kJob, "maxOutputBytes", limits.max_output_bytes, written.value().size()));
  return FillFormOutput{flatten, std::move(written).value()};
}

// Moves the input out of the request, so the request cannot be run a second time. The report names
// appearances as changed when fields stay, and lists the interactive fields as dropped when they
// were flattened.
EngineResult<JobOutput> fill_form_arm(JobContext& context) {
  TARVIK_ASSIGN(FillFormOutput filled,
                run_fill_form(std::move(context.request.input), context.request.options, context.limits));
  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("flatten", JsonValue(filled.flatten));
  if (filled.flatten) {
    out.report.append("changed", name_list({"form_values", "flattened_annotations"}));
    out.report.append("dropped", name_list({"interactive_form_fields"}));
  } else {
    out.report.append("changed", name_list({"form_values", "widget_appearances"}));
    out.report.append("dropped", JsonValue::array());
  }
  out.bytes = std::move(filled.bytes);
  return out;
}

}  // namespace tarvik
