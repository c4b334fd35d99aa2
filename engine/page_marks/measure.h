// Measurement marks: distances, perimeters and areas stored as annotations.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "page_marks/mark_document.h"

namespace tarvik {

// Adds, updates or removes the annotation of a `measure` mark.
EngineResult<void> write_pdf_measure(MarkDocument& md, const JsonValue& mark);

// True for a measuring scale the catalog may store.
bool valid_measure_scale(const JsonValue& scale);

// {marks, pages, measureScale?} of the document's measurements.
EngineResult<JsonValue> read_measures_from_bytes(Bytes input, std::string_view password, int64_t now_ms);

}  // namespace tarvik
