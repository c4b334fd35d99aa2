// One annotation record written into an annotation dictionary: its entries (positions
// taken from view space to page space), the private keys that let it be read back
// exactly, and then its normal appearance.
#pragma once

#include <cstdint>

#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"
#include "page/page.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

// Fills object `number` (an annotation already in the page's Annots) from `record` on the
// page of `page`, removing the entries it owns first, and ends with
// build_annotation_appearance. Errors are the context's job's, not retryable; entries
// already changed stay changed (the job then fails without writing).
EngineResult<void> build_annotation(PDFDocument& doc, const PageGeometry& page, const JsonValue& record,
                                    uint32_t number, WidgetTextContext& context, uint64_t max_render_pixels);

inline constexpr const char* kBoxDimensionsMessage = "An annotation box must have positive dimensions.";
inline constexpr const char* kInsidePageMessage = "Keep annotations inside the visible page.";
inline constexpr const char* kSignaturePngMessage = "The signature image must be a PNG.";
inline constexpr const char* kSignaturePixelsMessage = "Signature image exceeds the pixel limit.";

}  // namespace tarvik
