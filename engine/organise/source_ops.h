// Small operations on a loaded document that page organisation uses: a private copy,
// pushing inherited page attributes down to the pages, dropping XFA form data and folding
// a rotation into a quarter turn. None fails: what they cannot use they leave alone.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "model/document.h"

namespace tarvik {

// A full copy; only the loaded file bytes are shared. Changes never reach the original.
PDFDocument clone_document(const PDFDocument& document);

// Every page gets its own MediaBox, CropBox, Rotate and Resources (values as stored, so a
// shared Resources reference stays shared) and the intermediate nodes lose theirs.
// Nothing happens without a catalog whose Pages is stored as a reference.
void flatten_document_pages(PDFDocument& document);

// Values as stored in the page-tree nodes above the current one.
struct InheritedPageAttributes {
  std::optional<PDFObject> media_box, crop_box, rotate, resources;
};

// The walk of flatten_document_pages from one node: nodes already in `visited` are not
// entered again. Runs on an explicit stack, so a page tree nested a million levels deep
// is flattened without exhausting the call stack.
void flatten_page_attributes(PDFDocument& document, uint32_t node, const InheritedPageAttributes& inherited,
                             std::set<uint32_t>& visited);

// Removes XFA from the catalog's AcroForm (inline or by reference).
void remove_acroform_xfa(PDFDocument& document);

// The degrees as 0, 90, 180 or 270: taken modulo 360, anything between quarter turns
// rounded to the nearest one (halves upward).
int32_t normalise_rotation(int32_t degrees);

}  // namespace tarvik
