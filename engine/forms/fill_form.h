// Filling forms: new text fields and checkboxes first, then values set by full field
// name, appearances regenerated for the widgets touched, optionally the whole form
// flattened into the pages; the fillForm job.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "forms/field_access.h"
#include "job/job.h"
#include "job/pages.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"
#include "widget_text/widget_text.h"

namespace tarvik {

EngineResult<JobOutput> fill_form_arm(JobContext& context);

struct FillFormOutput {
  bool flatten = false;
  Bytes bytes;
};
EngineResult<FillFormOutput> run_fill_form(Bytes input, const JsonValue& options, const JobLimits& limits);

// A form failure message, or an error of the field text writer.
struct FormEditFailure {
  std::optional<std::string> message;
  std::optional<EngineError> error;
};

using FieldValues = std::unordered_map<std::string, const JsonValue*>;

// The form edit on an opened document. `flatten` draws every widget into its page and
// removes the form afterwards. `inline_new_form`: a form made for new fields goes inline
// into the catalog (the page engine's way) rather than into an object of its own.
Result<void, FormEditFailure> edit_form(PDFDocument& doc, uint64_t page_count, const FieldValues& values,
                                        const std::vector<JsonValue>& create, bool flatten, WidgetTextContext& context,
                                        bool inline_new_form = false);

// The appearances a viewer's own filling leaves to readers, after it wrote the values:
// the widgets `changed` names (object numbers) drawn again for their values and states
// and, while the form has NeedAppearances, every widget that relies on it (text and choice
// widgets with a value or without an appearance, check boxes and radio buttons); the flag
// goes off once none is left relying on it. Guarded as the form edit is.
Result<void, FormEditFailure> refresh_form_appearances(PDFDocument& doc, uint64_t page_count,
                                                       const std::set<uint32_t>& changed, WidgetTextContext& context);

// Field creation (a step of the edit): nothing, or a form failure message.
std::optional<std::string> create_form_fields(PDFDocument& doc, uint64_t page_count,
                                              const std::vector<PageEntry>& pages, const FieldValues& values,
                                              const std::vector<JsonValue>& create, bool inline_new_form = false);

// The text appearance of one widget from its value text, its size from Rect; an inline
// widget is drawn through a temporary object of its own.
EngineResult<WidgetTextOutcome> write_text_appearance(PDFDocument& doc, const WidgetRef& ref, const Dict& widget,
                                                      const std::string& state, WidgetTextContext& context);

// The one write of a filled form: compressed streams but images, renumbered, in the page
// engine's serialisation and compression.
CodedResult<Bytes> write_filled_form(const PDFDocument& doc);

inline constexpr const char* kCheckboxValueMessage = "Checkbox values must be true or false.";
inline constexpr const char* kFlattenUnsupportedMessage =
    "This form cannot be flattened: a field holds characters the available fonts cannot show.";

}  // namespace tarvik
