// Measurement marks: distances, perimeters and areas stored as annotations.
#pragma once

#include "lib/errors.h"
#include "lib/json.h"
#include "page_marks/mark_document.h"

namespace tarvik {

// Adds, updates or removes the annotation of a `measure` mark.
EngineResult<void> write_pdf_measure(MarkDocument& md, const JsonValue& mark);

// True for a measuring scale the catalog may store.
bool valid_measure_scale(const JsonValue& scale);

}  // namespace tarvik
