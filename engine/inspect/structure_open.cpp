/*
 * Opens the bytes with the default size and page limits of JobLimits and returns either the
 * document's structure report or an object holding only the open step's message.
 */
#include "inspect/structure_open.h"

#include "job/job.h"
#include "job/open.h"
#include "organise_tags/structure_report.h"

namespace tarvik {

JsonValue open_structure_report(SharedBuffer bytes, const std::optional<std::string>& password, bool& ok) {
  JobLimits limits;
  EngineResult<JobDocument> opened = open_document_for_job(
      std::move(bytes), password, "inspect", limits.max_input_bytes, limits.max_pages, password.has_value());
  // Set on both paths, so the caller need not initialise it.
  ok = opened.ok();
  if (!ok) {
    JsonValue out = JsonValue::object();
    out.append("error", JsonValue(opened.error().message));
    return out;
  }
  return structure_report_json(opened->document);
}

}  // namespace tarvik
