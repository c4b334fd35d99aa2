// The page texts of one document for the assessment, read in page order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/pages.h"
#include "model/document.h"

namespace tarvik {

class StructuredTextReader;

namespace repair {

// page_text_at for every page of a document, with the page list collected and the fonts
// loaded once rather than per page. The document must not change while it is used.
class DocumentPageTexts {
 public:
  explicit DocumentPageTexts(const PDFDocument& doc);
  ~DocumentPageTexts();
  std::string at(uint64_t index);
  // The page's own entries as the texts read them; nullptr past the list.
  const Dict* entries(uint64_t index) const { return index < pages_.size() ? &pages_[index].entries : nullptr; }

 private:
  const PDFDocument& doc_;
  std::vector<PageEntry> pages_;
  std::unique_ptr<StructuredTextReader> reader_;
};

}  // namespace repair
}  // namespace tarvik
