// Deleting objects that an edit has taken out of a document, so that what was removed
// is not carried into the written file.
#pragma once

#include <cstdint>
#include <vector>

#include "model/document.h"

namespace tarvik {

// Deletes each of `candidates` that nothing outside them refers to (the trailer counts;
// references among the candidates and an object's references to itself do not), then
// every object that was referred to only from deleted ones, on to the end. One reference
// count over the document; objects nothing referred to before are left alone. Returns
// how many objects were deleted.
uint64_t delete_unreferenced_objects(PDFDocument& doc, const std::vector<uint32_t>& candidates);

}  // namespace tarvik
