// The page text the repair verification compares: the engine's structured page text of
// the page at a position in the lenient page list, its lines joined as plain text.
#include "job/pages.h"
#include "repair/page_texts.h"
#include "repair/repair.h"
#include "structured_text/structured_text.h"

namespace tarvik {

std::string page_text_at(const PDFDocument& doc, uint64_t index) {
  CodedResult<std::vector<PageEntry>> pages = collect_job_pages(doc);
  if (!pages.ok() || index >= pages->size()) return {};
  Result<StructuredText> text = page_structured_text(doc, (*pages)[index].entries);
  return text.ok() ? lines_to_text(*text) : std::string();
}

namespace repair {

// The same texts for every page in turn, the page list collected and the fonts loaded once
// for the whole document.
DocumentPageTexts::DocumentPageTexts(const PDFDocument& doc) : doc_(doc) {
  CodedResult<std::vector<PageEntry>> pages = collect_job_pages(doc);
  if (pages.ok()) pages_ = std::move(pages).value();
}

DocumentPageTexts::~DocumentPageTexts() = default;

std::string DocumentPageTexts::at(uint64_t index) {
  if (index >= pages_.size()) return {};
  if (!reader_) reader_ = std::make_unique<StructuredTextReader>(doc_);
  Result<StructuredText> text = reader_->read(pages_[index].entries);
  return text.ok() ? lines_to_text(*text) : std::string();
}

}  // namespace repair

}  // namespace tarvik
