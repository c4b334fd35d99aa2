/*
 * Finds the stream that shows a widget in its current state, with the matrix that places it on the
 * page, and creates such a stream where there is none. Pinning only reads the document; generating
 * writes to it and may report success without having made anything, so callers pin, generate and
 * pin again. The pass over a whole document follows the same order when the form asks readers to
 * build appearances, and then sets that request anew according to whether each value could be
 * drawn.
 */
#include "duplicate/widget_appearance.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "annotations/helpers.h"
#include "forms/field_access.h"
#include "lib/numfmt.h"
#include "page/page.h"
#include "widget_text/widget_text.h"

namespace tarvik {
namespace {

constexpr int64_t kPushButtonFlag = 65536;
constexpr int64_t kRadioFlag = 32768;

// Ff as a whole number: a Real truncated toward zero, anything but a number 0.
int64_t field_flag_bits(const PDFDocument& doc, const PDFObject& widget) {
  // Looked up with inheritance, so a widget that is a kid of a field gets the field's flags.
  const PDFObject& ff = doc.resolve(get_inheritable(doc.objects, widget, "Ff"));
  if (ff.is_integer()) return ff.int_value();
  if (ff.is_real()) return truncate_to_i64(ff.real_value());
  return 0;
}

bool widget_subtype(const PDFDocument& doc, const PDFObject& element) {
  const PDFObject& w = doc.resolve(element);
  if (!w.is_dict_or_stream()) return false;
  std::optional<std::string> subtype = dict_get_name(doc.objects, *w.entries(), "Subtype");
  return subtype && *subtype == "Widget";
}

// A text or choice widget held by reference whose field has a value to show.
bool shows_text_value(const PDFDocument& doc, const PDFObject& widget) {
  // A direct widget has no object number, and generate_widget_appearance can only write to a
  // numbered one.
  if (!widget.is_ref()) return false;
  const PDFObject& ft = doc.resolve(get_inheritable(doc.objects, widget, "FT"));
  // Only Btn and Sig are ruled out, so a field without FT is treated as text.
  if (ft.is_name() && (ft.name_bytes() == "Btn" || ft.name_bytes() == "Sig")) return false;
  const PDFObject& resolved = doc.resolve(widget);
  return resolved.is_dict_or_stream() && !field_value_text(doc, *resolved.entries()).empty();
}

// A check box's on state: the field's value when it is a name other than Off and No, so
// that the next toggle keeps exporting that value; Yes otherwise.
std::string checkbox_on_state(const PDFDocument& doc, const PDFObject& widget) {
  const PDFObject& v = doc.resolve(get_inheritable(doc.objects, widget, "V"));
  if (v.is_name() && !v.name_bytes().empty() && v.name_bytes() != "Off" && v.name_bytes() != "No")
    return v.name_bytes();
  return "Yes";
}

// The state dictionary N of a widget's AP, for changing it where it is stored.
Dict* state_dictionary_mut(PDFDocument& doc, uint32_t widget) {
  PDFObject* object = get_object_mut(doc, widget);
  PDFObject* ap = object && object->entries() ? dict_lookup_mut(*object->entries(), "AP") : nullptr;
  // References are followed at both AP and N, so a change lands in the object that holds the
  // states, which other widgets may refer to as well. The result is nullptr when N is a single
  // stream.
  if (ap && ap->is_ref()) ap = get_object_mut(doc, ap->ref().num);
  PDFObject* n = ap && ap->entries() ? dict_lookup_mut(*ap->entries(), "N") : nullptr;
  if (n && n->is_ref()) n = get_object_mut(doc, n->ref().num);
  return n && n->is_dict() ? &n->dict_entries() : nullptr;
}

// A check box whose state dictionary has no appearance for its state shows nothing in a
// viewer; that state gets an appearance that draws nothing, the others are kept.
void fill_missing_state(PDFDocument& doc, uint32_t widget, double w, double h) {
  const PDFObject ref = PDFObject::reference(widget);
  const PDFObject& as = object_get(doc.objects, ref, "AS");
  // The fallback to Off has to match the one in pin_widget_appearance; otherwise the stream would
  // be stored under a state that is not looked up afterwards.
  std::string state = as.is_name() && !as.name_bytes().empty() ? as.name_bytes() : "Off";
  const PDFObject& states = object_get(doc.objects, object_get(doc.objects, ref, "AP"), "N");
  if (!states.is_dict() || doc.resolve(dict_get(doc.objects, states.dict_entries(), state)).is_stream()) return;
  // The form is added before the state dictionary is fetched, so that the pointer is not held
  // while the document gains an object.
  PDFObject made = add_form_xobject(doc, w, h, "q Q");
  if (Dict* target = state_dictionary_mut(doc, widget)) dict_set(*target, state, std::move(made));
}

}  // namespace

// Returns nullopt when the current state has no stream, when Rect or BBox cannot be read, or when
// the transformed box has no area. The appearance is returned as stored, so a reference stays one
// and the caller can tell a copy from the original by its number.
std::optional<PinnedAppearance> pin_widget_appearance(const PDFDocument& doc, const PDFObject& widget) {
  const PDFObject& ap = object_get(doc.objects, widget, "AP");
  PDFObject candidate;
  if (ap.is_dict_or_stream())
    if (const PDFObject* n = dict_lookup(*ap.entries(), "N")) candidate = *n;
  // N is either one stream or a dictionary of streams by state. For a dictionary, AS selects the
  // entry, and a state that is not listed leaves nothing to pin.
  if (const PDFObject& states = doc.resolve(candidate); states.is_dict()) {
    const PDFObject& as = object_get(doc.objects, widget, "AS");
    std::string state = as.is_name() && !as.name_bytes().empty() ? as.name_bytes() : "Off";
    const PDFObject* chosen = dict_lookup(states.dict_entries(), state);
    candidate = chosen ? *chosen : PDFObject();
  }
  const PDFObject& stream = doc.resolve(candidate);
  if (!stream.is_stream()) return std::nullopt;
  std::optional<Rect> rect = read_rect(doc.objects, object_get(doc.objects, widget, "Rect"));
  if (!rect) return std::nullopt;
  const Dict& sd = stream.stream_value().dict;
  std::optional<Rect> bbox = read_rect(doc.objects, dict_get(doc.objects, sd, "BBox"));
  if (!bbox) return std::nullopt;
  // The identity stays in place when Matrix is missing or has fewer than six elements; an element
  // that is not a number counts as 0.
  double m[6] = {1, 0, 0, 1, 0, 0};
  if (const PDFObject& matrix = dict_get(doc.objects, sd, "Matrix");
      matrix.is_array() && matrix.array_items().size() >= 6)
    for (size_t i = 0; i < 6; ++i) {
      const PDFObject& e = doc.resolve(matrix.array_items()[i]);
      m[i] = e.is_number() ? e.number() : 0;
    }
  Rect box = transform_rect(*bbox, m);
  double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
  // Guards the divisions below. Written as a negated comparison, it also turns away a size that is
  // not a number.
  if (!(bw > 0) || !(bh > 0)) return std::nullopt;
  PinnedAppearance pinned;
  pinned.appearance = candidate;
  // Scales the box to the size of Rect, then moves its corner there. For Rect 100 200 300 250 and
  // box 10 0 110 50, a = 200 / 100 = 2, d = 50 / 50 = 1, and the offsets are 100 - 10 * 2 = 80 and
  // 200. The stream's own Matrix is not included, because Do applies it.
  double a = (rect->x1 - rect->x0) / bw;
  double d = (rect->y1 - rect->y0) / bh;
  pinned.matrix = {a, 0, 0, d, rect->x0 - box.x0 * a, rect->y0 - box.y0 * d};
  return pinned;
}

// Direct widgets, signatures, push buttons and radio buttons return success with nothing made, so
// success alone does not mean that there is an appearance.
EngineResult<void> generate_widget_appearance(PDFDocument& doc, const PDFObject& widget, WidgetTextContext& context) {
  if (!widget.is_ref()) return {};
  const uint32_t number = widget.ref().num;
  const PDFObject& ft_value = doc.resolve(get_inheritable(doc.objects, widget, "FT"));
  std::string ft = ft_value.is_name() ? ft_value.name_bytes() : std::string();
  int64_t flags = field_flag_bits(doc, widget);
  const PDFObject& resolved = doc.resolve(widget);
  if (!resolved.is_dict_or_stream()) return {};
  // A copy, so that the values read below stay as they were while the document is changed.
  Dict entries = *resolved.entries();
  if (ft == "Sig") return {};
  if (ft == "Btn") {
    if (flags & (kPushButtonFlag | kRadioFlag)) return {};
    WidgetSize size = widget_size(doc, entries);
    double w = size.width, h = size.height;
    // A black tick scaled to the widget: for 20 by 20 it runs from 2 10 to 8 2 and on to 18 18.
    std::string on_content = "q 0 0 0 RG 1 w 2 " + format_js_number(0.5 * h) + " m " + format_js_number(0.4 * w) +
                             " 2 l " + format_js_number(w - 2) + " " + format_js_number(h - 2) + " l S Q";
    const PDFObject& ap = dict_get(doc.objects, entries, "AP");
    // Existing states are kept, since their names are the values the check box exports; just the
    // current state is filled if it has no stream.
    if (ap.is_dict_or_stream() && dict_get(doc.objects, *ap.entries(), "N").is_dict()) {
      fill_missing_state(doc, number, w, h);
      return {};
    }
    // Cannot be "Off", so the two entries set below do not overwrite each other.
    std::string on_state = checkbox_on_state(doc, widget);
    PDFObject on = add_form_xobject(doc, w, h, on_content);
    PDFObject off = add_form_xobject(doc, w, h, "q Q");
    Dict states;
    dict_set(states, on_state, std::move(on));
    dict_set(states, "Off", std::move(off));
    set_object_entry(doc, number, "AP", PDFObject::dictionary(Dict{{"N", PDFObject::dictionary(std::move(states))}}));
    // An AS that is already there is kept. Without one, a value that is empty, Off or No selects
    // Off, and any other value selects the on state.
    if (dict_get(doc.objects, entries, "AS").is_null()) {
      std::string value = field_value_text(doc, entries);
      bool off_value = value.empty() || value == "Off" || value == "No";
      set_object_entry(doc, number, "AS", PDFObject::name(off_value ? "Off" : on_state));
    }
    return {};
  }
  WidgetSize size = widget_size(doc, entries);
  std::string value = field_value_text(doc, entries);
  TARVIK_TRY(write_widget_text(doc, widget, number, value, size.width, size.height, context));
  return {};
}

// Returns an empty optional, with nothing changed, unless NeedAppearances is true. XFA is tested
// after that, so a form with XFA and the flag off passes through.
EngineResult<std::optional<JsonValue>> pin_document_widget_appearances(PDFDocument& doc, const PDFObject& acroform,
                                                                       const std::vector<uint32_t>& pages,
                                                                       WidgetTextContext& context) {
  const PDFObject& need = object_get(doc.objects, acroform, "NeedAppearances");
  if (!need.is_bool() || !need.bool_value()) return std::optional<JsonValue>();
  if (!object_get(doc.objects, acroform, "XFA").is_null())
    return fail(job_error(JobErrorCode::UNSUPPORTED, context.job, kXfaAppearanceMessage, context.password_provided));
  JsonValue generated = JsonValue::array();
  bool still_asked = false;
  for (uint32_t page : pages) {
    const PDFObject& annots = object_get(doc.objects, PDFObject::reference(page), "Annots");
    if (!annots.is_array()) continue;
    Array elements = annots.array_items();
    for (const PDFObject& element : elements) {
      if (!widget_subtype(doc, element)) continue;
      if (shows_text_value(doc, element)) {
        // Readers draw this value themselves while the flag is on: the stored appearance may
        // predate it. Drawn again, or, when the value cannot be drawn, kept with the flag on.
        PDFObject before;
        // Saved because generation may replace AP and still leave nothing that can be pinned; the
        // old entry is then put back.
        if (const PDFObject* stored = doc.get(element.ref().num); stored && stored->entries())
          if (const PDFObject* ap = dict_lookup(*stored->entries(), "AP")) before = *ap;
        TARVIK_TRY(generate_widget_appearance(doc, element, context));
        if (pin_widget_appearance(doc, element)) {
          generated.push_back(JsonValue(element.ref().num));
          continue;
        }
        if (!before.is_null()) set_object_entry(doc, element.ref().num, "AP", std::move(before));
        // Goes on to the checks below: the restored appearance still has to be usable, otherwise
        // generation is tried once more and a second miss ends the job.
        still_asked = true;
      }
      // Widgets without a text value, such as check boxes, keep a usable appearance as it is.
      if (pin_widget_appearance(doc, element)) continue;
      TARVIK_TRY(generate_widget_appearance(doc, element, context));
      if (!pin_widget_appearance(doc, element))
        return fail(
            job_error(JobErrorCode::UNSUPPORTED, context.job, kRetainAppearanceMessage, context.password_provided));
      generated.push_back(JsonValue(element.is_ref() ? element.ref().num : 0u));
    }
  }
  // Written after the loop, because one value that could not be drawn is enough to keep the flag
  // on for the whole form.
  set_form_need_appearances(doc, still_asked);
  JsonValue record = JsonValue::object();
  record.append("action", JsonValue("pinned_widget_appearances"));
  record.append("generated", std::move(generated));
  // A constant, as the function has already returned when the flag was not true.
  record.append("needAppearancesBefore", JsonValue(true));
  record.append("needAppearancesAfter", JsonValue(still_asked));
  return std::optional<JsonValue>(std::move(record));
}

}  // namespace tarvik
