// The clean-up of the rasterise path: after the marked pages became images, whatever could
// repeat the text under the marks (form fields, annotations, document data, alternate texts)
// leaves the document, and nothing may still reach the pages' original content.
#pragma once

#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/removed_text.h"

namespace tarvik::redaction {

inline constexpr const char* kRasterFields =
    "Interactive form fields that repeated marked text or belonged to a page image were removed.";
inline constexpr const char* kRasterAnnotations =
    "Annotations containing marked text or embedded files were removed from other pages.";
inline constexpr const char* kRasterShared =
    "Original content from a page image is still shared with retained PDF data.";
inline constexpr const char* kRasterGraph = "This PDF has a damaged or excessively deep retained object graph.";

struct RasterCleanup {
  std::vector<uint32_t> pages;             // the rasterised pages' objects
  std::vector<uint32_t> detached;          // their annotations, as they were
  std::vector<uint32_t> original_content;  // their content streams, as they were
  std::string removed_text;                // the text under the marks
  std::vector<std::string> removed_runs;   // or its runs, one by one
  const RemovedText* record = nullptr;     // the redaction's record of them, for its tests
  bool remove_signatures = false;
};

CodedResult<std::vector<std::string>> rasterise_cleanup(PDFDocument& doc, const RasterCleanup& input);

}  // namespace tarvik::redaction
