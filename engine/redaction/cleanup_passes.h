// The clean-up passes that walk the form, the structure and every object: signatures (2),
// accessibility (6), page provenance (7) and metadata (9). Each adds its notices only when
// it removed something.
#pragma once

#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/rewrite.h"

namespace tarvik::redaction {

class DecodedStreamCache;  // cleanup_tools.h

inline constexpr const char* kSignaturesRemoved =
    "Digital signatures, their fields and the document's permission and security-store data were removed from the "
    "redacted copy at the caller's request; the copy is not signed.";
inline constexpr const char* kAccessibilityRemoved =
    "Accessibility tags and their alternate document text were removed from the redacted copy; page content remains "
    "subject to verification.";
inline constexpr const char* kPageProvenance =
    "Page modification dates, preferred zoom and source page-number metadata were removed from the redacted copy.";
inline constexpr const char* kTreeProvenance = "Page-tree producer metadata was removed from the redacted copy.";
inline constexpr const char* kCheckMarksRemoved =
    "Check marks of unticked checkboxes drawn without a named font were removed from the redacted copy.";
inline constexpr const char* kBrokenLinks =
    "Broken internal link actions targeting absent pages were removed from the redacted copy.";
inline constexpr const char* kImageFormProvenance =
    "Private image and form provenance, modification dates and metadata were removed from the redacted copy.";

// What a removed widget or field says (T, TU, TM, V, DV, Contents as text) and what its
// appearances draw, for the removed-text record; refused as the appearance walk refuses.
CodedStatus removed_widget_texts(const PDFDocument& doc, const Dict& widget, std::vector<std::string>& texts);

CodedStatus signatures_pass(PDFDocument& doc, RemovedTextRecord* removed, std::vector<std::string>& notices,
                            bool& signatures_removed);
CodedStatus accessibility_pass(PDFDocument& doc, std::vector<std::string>& notices);
CodedStatus provenance_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices);
inline constexpr const char* kOrphanWidgets =
    "Orphaned form widgets without a document form dictionary were removed from the redacted copy.";
// Pass 8's first half: with no AcroForm, widgets whose Parent is a page-tree node, page,
// XObject or font go with their pages' Annots. (An AcroForm without fields is the
// empty-form removal's.)
CodedStatus orphan_widgets_pass(PDFDocument& doc, RemovedTextRecord* removed, std::vector<std::string>& notices);
inline constexpr const char* kEmptyFormRemoved = "Empty interactive form data was removed from the redacted copy.";
inline constexpr const char* kXfaRemoved = "XFA form data was removed from the redacted copy.";
// Pass 8's second half: an AcroForm without fields goes, with its default resources where
// nothing retained shares them (fonts and simple drawn forms may be shared).
CodedStatus empty_form_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices);
CodedStatus metadata_pass(PDFDocument& doc, std::vector<std::string>& notices);

// The Yes appearance of an unticked checkbox without its check glyph: the text objects of
// the form BT [r g b rg] / size Tf 1 1 Td (4) Tj ET (or (l)) removed; none when nothing
// matched.
std::optional<Bytes> without_check_glyphs(ByteView content);

}  // namespace tarvik::redaction
