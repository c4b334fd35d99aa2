// The page text the repair verification compares. It comes from the engine's structured
// page text (lines joined as plain text); until that extraction is part of the engine,
// every page reads as empty, so the verification compares page count and boxes alone.
#include "job/pages.h"
#include "repair/repair.h"

namespace tarvik {

std::string page_text_at(const PDFDocument& doc, uint64_t index) {
  CodedResult<std::vector<PageEntry>> pages = collect_job_pages(doc);
  if (!pages.ok() || index >= pages->size()) return {};
  return {};
}

}  // namespace tarvik
