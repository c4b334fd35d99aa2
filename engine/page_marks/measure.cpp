#include "page_marks/measure.h"

namespace tarvik {

EngineResult<void> write_pdf_measure(MarkDocument&, const JsonValue&) {
  return fail(mark_error("This feature is not available yet."));
}

bool valid_measure_scale(const JsonValue&) { return false; }

}  // namespace tarvik
