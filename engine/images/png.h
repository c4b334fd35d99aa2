// The PNG writer: 8-bit RGB or RGBA pixels as the smallest file of one fixed shape
// (IHDR, one IDAT, IEND; filter byte 0 on every row). The data is compressed by the
// engine's own zlib compressor at level 6, so both builds write the same bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/bytes.h"

namespace tarvik {

// Channels 4 writes RGBA (colour type 6), anything else RGB (colour type 2). Rows are
// taken from `pixels` as far as it reaches and padded with zero bytes; width and height
// are written as their low 32 bits.
Bytes write_png(uint64_t width, uint64_t height, unsigned channels, ByteView pixels);

// The same file in two steps, for callers that write the pixels in place:
// png_image_data gives the uncompressed image data, zero-filled (each row a filter byte 0
// and width x channels bytes, at png_row_offset), and png_from_image_data compresses it
// and lays out the file.
Bytes png_image_data(uint64_t width, uint64_t height, unsigned channels);
inline size_t png_row_offset(uint64_t width, unsigned channels, uint64_t y) {
  return static_cast<size_t>(y * (width * (channels == 4 ? 4 : 3) + 1) + 1);
}
Bytes png_from_image_data(uint64_t width, uint64_t height, unsigned channels, const Bytes& data);

// Appends one chunk: length, type, data, CRC-32 of type and data.
void png_chunk(Bytes& out, std::string_view type, ByteView data);

// The CRC-32 that PNG prescribes (reflected, polynomial 0xEDB88320), continued from
// `crc` (start with 0).
uint32_t png_crc32(ByteView data, uint32_t crc = 0);

}  // namespace tarvik
