// Images as the renderer draws them: decoded by the image decoders, then put into the
// colours the device composites (Separation and Lab samples through the colour rules).
#pragma once

#include <memory>

#include "images/images.h"
#include "render/colour_rules.h"
#include "render/device.h"

namespace tarvik::render {

// The pixel cap of one picture: the pixmap bound.
inline constexpr uint64_t kMaxImagePixels = 150000000;

// An image XObject's picture with its mask chain; a failure is the sentence to record.
Result<std::shared_ptr<const Picture>> load_xobject_picture(const PDFDocument& doc, const PDFObject& image,
                                                            const Dict* resources, ColourRules& rules);
Result<std::shared_ptr<const Picture>> load_inline_picture(const PDFDocument& doc, const OperandDict& params,
                                                           ByteView data, const Dict* resources, ColourRules& rules);

}  // namespace tarvik::render
