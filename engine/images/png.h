// The PNG writer: 8-bit RGB or RGBA pixels as the smallest file of one fixed shape
// (IHDR, one IDAT, IEND; filter byte 0 on every row). The data is compressed by the
// engine's own zlib compressor at level 6, so both builds write the same bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "filters/encode.h"
#include "lib/bytes.h"

namespace tarvik {

// Channels 4 writes RGBA (colour type 6), anything else RGB (colour type 2). Rows are
// taken from `pixels` as far as it reaches and padded with zero bytes; width and height
// are written as their low 32 bits.
Bytes write_png(uint64_t width, uint64_t height, unsigned channels, ByteView pixels);

// The same file written a row at a time, compressed as the rows come (so the image data
// is never held whole): next_row gives each row's width x channels bytes, zero, to fill in
// (valid until the next call; nullptr past the last row), and finish lays out the file,
// any rows not asked for zero.
class PngWriter {
 public:
  PngWriter(uint64_t width, uint64_t height, unsigned channels);
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  uint8_t* next_row();
  Bytes finish();

 private:
  // Hands the batch to the compressor; unless it is the last, zeroes it for the next rows.
  void flush(bool last = false);

  uint64_t height_;
  size_t row_;  // a row's bytes with its filter byte
  uint64_t rows_given_ = 0;
  Bytes batch_;  // whole rows, filter bytes 0, handed to the compressor together
  size_t batch_used_ = 0;
  Bytes out_;  // the file so far: signature, IHDR, the IDAT chunk's head and data
  size_t idat_at_;
  DeflateZlibWriter deflate_;
};

// Appends one chunk: length, type, data, CRC-32 of type and data.
void png_chunk(Bytes& out, std::string_view type, ByteView data);

// The CRC-32 that PNG prescribes (reflected, polynomial 0xEDB88320), continued from
// `crc` (start with 0).
uint32_t png_crc32(ByteView data, uint32_t crc = 0);

}  // namespace tarvik
