// The text lines of a page as the form jobs see them: each line's characters in reading
// order, trimmed, with its box in view space (the structured text's display space).
#pragma once

#include <vector>

#include "forms/read_form.h"
#include "lib/failure.h"
#include "model/document.h"
#include "structured_text/structured_text.h"

namespace tarvik {

// Appends the page's non-blank lines; a line over 10,000 UTF-16 code units fails. The
// reader keeps loaded fonts from page to page of one document.
CodedStatus read_page_text_lines(StructuredTextReader& reader, const Dict& page, std::vector<TextLineBox>& lines);

}  // namespace tarvik
