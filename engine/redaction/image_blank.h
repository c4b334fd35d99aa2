// Image blanking: a copy of an image XObject whose samples under the marks are cleared,
// carried as raw samples. DCT data is written back as 8-bit samples, CCITT and JBIG2 as
// their 1-bit rows; other images keep their own sample layout bit for bit.
#pragma once

#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "pdffont/text_show.h"

namespace tarvik::redaction {

inline constexpr const char* kImageSizeDisagrees = "This PDF has an image whose size disagrees with its data.";
inline constexpr const char* kImageCannotRedact = "This PDF has an image that cannot be redacted safely.";
inline constexpr const char* kImageMissingData = "This PDF has an image with missing data.";
inline constexpr const char* kImageSingular = "This PDF has an image placed with a singular transform.";
inline constexpr const char* kImageMaskInData =
    "A marked image uses a transparency mask that cannot safely be redacted yet.";

// The blanked copy (a stream not yet in the document). Refusals fail with Unsupported;
// other failures (data that does not decode) with Damaged, for the caller to remove the
// image whole instead.
CodedResult<PDFObject> blank_image(const PDFDocument& doc, const PDFObject& image, const Matrix& ctm,
                                   const std::vector<Rect>& marks);

// The samples themselves: rows of `row_bytes`, `bits` per sample, `components` per pixel,
// placed by `sample_to_device`; every sample whose unit square touches a mark cleared (set,
// when `set_bits`), padding bits cleared.
void blank_samples(Bytes& samples, uint64_t width, uint64_t height, uint32_t components, uint32_t bits,
                   const Matrix& sample_to_device, const std::vector<Rect>& marks, bool set_bits);

}  // namespace tarvik::redaction
