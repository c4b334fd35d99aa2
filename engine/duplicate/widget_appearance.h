// The appearances page copies draw for form widgets: the one a widget shows now with the
// matrix that places it on the widget's rectangle, appearances generated for widgets that
// have none (a check mark for check boxes, the field text for text and choice fields),
// and the pass that gives every widget of a form asking for appearances an explicit one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

inline constexpr const char* kXfaAppearanceMessage = "Dynamic XFA widget appearances cannot be flattened safely.";
inline constexpr const char* kRetainAppearanceMessage = "A form widget has no appearance that can be retained safely.";

struct PinnedAppearance {
  // The appearance stream as stored in AP (usually a reference).
  PDFObject appearance;
  // a b c d e f, mapping the appearance's box onto the widget's Rect.
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

// The normal appearance `widget` (the Annots element as stored) shows now, N itself or
// N's entry for AS (Off without one), placed on Rect; none when there is no stream, Rect
// or BBox, or the box is empty. Changes nothing.
std::optional<PinnedAppearance> pin_widget_appearance(const PDFDocument& doc, const PDFObject& widget);

// Gives a widget held by reference a normal appearance when it has none and its kind has
// one to make: a check mark for check boxes (not radio buttons or pushbuttons), the field
// text for text, choice and untyped fields; signatures get none. A check box with a state
// dictionary but no appearance for its state gets one that draws nothing for that state.
EngineResult<void> generate_widget_appearance(PDFDocument& doc, const PDFObject& widget, WidgetTextContext& context);

// With NeedAppearances true in the form: every widget of every page pinned, generated
// first when it has no appearance and drawn again when it is a text or choice widget with
// a value (its stored appearance may predate the value), then NeedAppearances false, or
// left on when a value could not be drawn. The change record, none when the form does
// not ask for appearances.
EngineResult<std::optional<JsonValue>> pin_document_widget_appearances(PDFDocument& doc, const PDFObject& acroform,
                                                                       const std::vector<uint32_t>& pages,
                                                                       WidgetTextContext& context);

}  // namespace tarvik
