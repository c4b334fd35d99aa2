// The clean-up's later passes over every object (producer flags, font descriptors), the
// omissions notice, and the final metadata removal of the exact path.
#pragma once

#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"

namespace tarvik::redaction {

inline constexpr const char* kProducerFlags =
    "Producer graphics-state flags and halftone screens were removed from the redacted copy.";
inline constexpr const char* kFontFamilies =
    "Optional embedded-font family and character-set descriptions were removed from the redacted copy.";
inline constexpr const char* kCidSets = "Optional font CID-set metadata was removed from the redacted copy.";

// Pass 10: AAPL:AA flags and type 1 halftones of ExtGState dictionaries.
CodedStatus producer_flags_pass(PDFDocument& doc, std::vector<std::string>& notices);
// Pass 11: CIDSet, and FontFamily and CharSet of fonts that carry their own outlines.
CodedStatus font_descriptor_pass(PDFDocument& doc, std::vector<std::string>& notices);
inline constexpr const char* kSampledFunctions =
    "Sampled gradient functions were stored again as their exact sample tables in the redacted copy.";
// Pass 12: filtered one-input sampled functions stored again from their decoded samples.
CodedStatus sampled_functions_pass(PDFDocument& doc, std::vector<std::string>& notices);
// Pass 18: "The redacted copy omits {list}." for what the final removal will take.
CodedStatus omissions_pass(const PDFDocument& doc, std::vector<std::string>& notices);
// The P of every page label (a tree of at most 10,000 nodes, depth 64).
CodedStatus remove_page_label_prefixes(PDFDocument& doc);
// The final metadata removal: named destinations made explicit, then document
// information, outlines, names, page-label prefixes, thumbnails and private data removed.
CodedStatus remove_final_metadata(PDFDocument& doc);

}  // namespace tarvik::redaction
