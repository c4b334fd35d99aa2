#include "page_marks/measure.h"

namespace tarvik {

EngineResult<void> write_pdf_measure(MarkDocument&, const JsonValue&) {
  return fail(mark_error("This feature is not available yet."));
}

bool valid_measure_scale(const JsonValue&) { return false; }

EngineResult<JsonValue> read_measures_from_bytes(Bytes, std::string_view, int64_t) {
  return fail(mark_error("This feature is not available yet."));
}

}  // namespace tarvik
