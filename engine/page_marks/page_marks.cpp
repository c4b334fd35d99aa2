#include "page_marks/page_marks.h"

#include "page_marks/measure.h"

namespace tarvik {

namespace {
EngineError not_built() {
  return simple_job_error(JobErrorCode::UNSUPPORTED, "pageMarks", std::string("This feature is not available yet."));
}
}  // namespace

EngineResult<Bytes> add_pdf_underlines(Bytes, const JsonValue&, std::string_view, const JsonValue&, const AssetMap&,
                                       int64_t) {
  return fail(not_built());
}

EngineResult<JsonValue> read_pdf_page_markup(Bytes, std::string_view) { return fail(not_built()); }

EngineResult<JsonValue> read_pdf_measures(Bytes input, std::string_view password, int64_t now_ms) {
  return read_measures_from_bytes(std::move(input), password, now_ms);
}

}  // namespace tarvik
