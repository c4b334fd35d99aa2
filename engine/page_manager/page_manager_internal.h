// What the inspection and the edit share: a document opened for the page manager.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/bytes.h"
#include "lib/result.h"
#include "model/document.h"
#include "page_manager/page_manager.h"

namespace tarvik {

struct PagesDocument {
  PDFDocument doc;
  uint64_t length = 0;
  bool encrypted = false;  // the file carries encryption (opened or not)
  bool locked = false;     // no password given opens it
};

bool page_manager_size_ok(uint64_t length);
// Fails only for bytes the loader cannot read as a PDF.
Result<PagesDocument> open_pages_document(Bytes bytes, const std::optional<std::string>& password);
Result<PageInspection> inspect_pages_document(const PagesDocument& opened);

}  // namespace tarvik
