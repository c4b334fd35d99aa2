// How the form jobs see an interactive form: widgets found page by page through Annots,
// field attributes looked up along the Parent chain (bounded, cycles ending the walk),
// widget dictionaries written back, and the small converters the form jobs share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/pages.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

struct WidgetRef {
  bool indirect = false;       // the Annots entry is a reference
  uint32_t object_number = 0;  // meaningful only when indirect
  uint64_t annots_index = 0;   // position among all Annots entries
  uint32_t page_object_number = 0;
};

enum class FieldKind : uint8_t { Text, Checkbox, RadioButton, PushButton, Choice, Signature };

struct FieldNode {
  Dict entries;
  bool indirect = false;
  uint32_t number = 0;
};

std::vector<WidgetRef> page_widgets(const PDFDocument& doc, const PageEntry& page);
std::optional<Dict> widget_dict(const PDFDocument& doc, const WidgetRef& widget);
void store_widget_dict(PDFDocument& doc, const WidgetRef& widget, Dict entries);
void set_widget_entry(PDFDocument& doc, const WidgetRef& widget, std::string key, PDFObject value);

// The walks start at the widget's entries (with its indirect flag and number).
std::string field_full_name(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number);
PDFObject inherited_field_attribute(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number,
                                    std::string_view key);
FieldNode terminal_field(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number);
// Ff as a signed 32-bit value (ToInt32).
int32_t field_flags(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number);
FieldKind field_kind(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number);
// V's text, else the widget's own AS name; empty when neither.
std::string field_state_text(const PDFDocument& doc, const Dict& widget, bool indirect, uint32_t number);
// Non-empty and neither "Off" nor "No".
bool checkbox_state_on(std::string_view state);

// V on the widget's field (and on the widget too when it carries its own V).
void set_field_value(PDFDocument& doc, const WidgetRef& widget, PDFObject value);
// The first key of AP N other than Off; "Yes" when there is none.
std::string widget_on_state(const PDFDocument& doc, const WidgetRef& widget);

// Whether the form's NeedAppearances is the boolean true.
bool form_needs_appearances(const PDFDocument& doc);
// Sets NeedAppearances on the catalog's form, where it is stored (its own object or inline
// in the catalog); nothing without a catalog reference or a form.
void set_form_need_appearances(PDFDocument& doc, bool value);

PDFObject add_form_xobject(PDFDocument& doc, double width, double height, std::string_view content);
PDFObject form_number_array(const std::vector<double>& values);
std::string latin1_bytes(std::string_view utf8);
std::string json_value_to_text(const JsonValue& value);

// The text without Unicode White_Space at either end.
std::string_view trim_unicode_white_space(std::string_view utf8);

// ToInt32 of a number.
int32_t to_int32(double v);

}  // namespace tarvik
