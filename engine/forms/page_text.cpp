#include "forms/page_text.h"

namespace tarvik {

CodedStatus read_page_text_lines(const PDFDocument& doc, const Dict& page, std::vector<TextLineBox>& lines) {
  (void)doc;
  (void)page;
  (void)lines;
  return {};
}

}  // namespace tarvik
