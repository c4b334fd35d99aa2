// The text lines of a page as the form jobs see them: each line's characters in reading
// order, trimmed, with its box in view space.
#pragma once

#include <vector>

#include "forms/read_form.h"
#include "lib/failure.h"
#include "model/document.h"

namespace tarvik {

// Appends the page's non-blank lines; a line over 10,000 UTF-16 code units fails.
CodedStatus read_page_text_lines(const PDFDocument& doc, const Dict& page, std::vector<TextLineBox>& lines);

}  // namespace tarvik
