// Normal appearances of annotations, built from the annotation dictionary alone (never
// from a record), so that any caller that has just changed an annotation can redraw it.
#pragma once

#include <cstdint>
#include <string>

#include "lib/errors.h"
#include "model/document.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

// The job context's default pixel limit for pictures.
inline constexpr uint64_t kDefaultMaxRenderPixels = 64000000;

// Gives object `number` a new normal appearance for its subtype (free text through the
// field text writer with the context's fonts, a signature stamp from its PNG of at most
// `max_render_pixels` pixels) and sets AP to << /N ... >> alone. Subtypes without a
// drawing rule keep their appearance; the call still succeeds.
EngineResult<void> build_annotation_appearance(PDFDocument& doc, uint32_t number, int64_t rotation,
                                               WidgetTextContext& context,
                                               uint64_t max_render_pixels = kDefaultMaxRenderPixels);

// A number for content syntax: JavaScript digits, but a magnitude below 1e-6 is 0 and one
// of 1e21 or more is written in plain digits (content has no exponent form); a value that
// is not finite is 0.
std::string content_number(double value);

inline constexpr const char* kFreeTextGlyphMessage =
    "This free text contains a glyph that is not supported by the available fonts.";

}  // namespace tarvik
