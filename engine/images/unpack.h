// Sample unpacking of image XObjects: packed samples of 1 to 16 bits to 8-bit samples,
// palettes expanded, and colour-key masks.
#pragma once

#include <cstdint>
#include <vector>

#include "images/images.h"

namespace tarvik::images_detail {

// Fills img.pixels (already sized, all 0) from `data`; bytes past the data read as 0.
void unpack_samples(ByteView data, DecodedImage& img, int64_t bpc, const Bytes* palette, bool inverted);

// 255 where every component's raw value lies in its range of `ranges` (min, max pairs).
void colour_key_mask(ByteView data, uint64_t width, uint64_t height, int64_t bpc, uint64_t n,
                     const std::vector<ListedNumber>& ranges, Bytes& out);

}  // namespace tarvik::images_detail
