// The appearance of a signature stamp: its PNG as an image XObject stretched over the
// annotation's rectangle, turned with the page.
#pragma once

#include <cstdint>

#include "lib/errors.h"
#include "model/document.h"
#include "page/page.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

// Reads the PNG held by `image` (a stream, decoded through its own filters), adds its
// image (and soft mask) and a Form XObject drawing it over `rect` for the page `rotation`
// (90, 180 and 270 turn it; any other value draws it unturned), and sets AP of object
// `number` to << /N form >>. An unreadable picture fails with UNSUPPORTED "The signature
// image must be a PNG." and one of no pixels or more than `max_pixels` with LIMIT_EXCEEDED
// "Signature image exceeds the pixel limit.", both before anything is added.
EngineResult<void> build_signature_appearance(PDFDocument& doc, uint32_t number, const Rect& rect, int64_t rotation,
                                              const PDFObject& image, const WidgetTextContext& context,
                                              uint64_t max_pixels);

}  // namespace tarvik
