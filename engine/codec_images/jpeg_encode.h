// The baseline JPEG encoder: 8-bit gray or RGB pixels to a JFIF file with the standard
// quantisation tables scaled by quality, the typical Huffman tables, no restart markers
// and no optimisation passes. Its transform is a plain matrix product over a committed
// basis table, so the native and the page build write the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik {

struct JpegEncodeOptions {
  // "4:2:0" or "4:4:4" for colour input; anything else lets the quality decide (4:2:0
  // below 90, 4:4:4 from 90).
  std::string subsampling;
  // Pixels per inch for the JFIF header; not a positive finite number: no units, 1:1.
  double dpi = 0;
  // 1 to 100; values outside are clamped for the tables.
  int32_t quality = 75;
};

// samples_per_pixel: 1 (gray) or 3 (RGB, interleaved); rows top to bottom, packed.
// Fails with "Invalid JPEG dimensions: {w}x{h}" outside 1..65535, "Insufficient pixel
// data for JPEG encoding." when the buffer is short.
Result<Bytes> encode_jpeg(uint64_t width, uint64_t height, uint32_t samples_per_pixel, ByteView pixels,
                          const JpegEncodeOptions& options);

// ---- the steps, for tests ----------------------------------------------------------

// The base table (natural order) scaled for quality, in zigzag order.
std::array<uint8_t, 64> jpeg_quant_table(const std::array<uint8_t, 64>& base, int32_t quality);
extern const std::array<uint8_t, 64> kJpegLuminanceQuant;    // natural order
extern const std::array<uint8_t, 64> kJpegChrominanceQuant;  // natural order
extern const std::array<uint8_t, 64> kJpegZigzag;            // zigzag position -> natural index

struct JpegHuffmanSpec {
  uint8_t counts[16];
  const uint8_t* symbols;
  size_t symbol_count;
};
extern const JpegHuffmanSpec kJpegDcLuminance, kJpegDcChrominance, kJpegAcLuminance, kJpegAcChrominance;

struct JpegHuffmanCodes {
  std::array<uint16_t, 256> code{};
  std::array<uint8_t, 256> length{};  // 0 for a symbol the table does not hold
};
JpegHuffmanCodes jpeg_huffman_codes(const JpegHuffmanSpec& spec);

// One 8 x 8 block of level-shifted samples (64, row-major) to quantised coefficients in
// zigzag order; `table` in zigzag order.
std::array<int32_t, 64> jpeg_fdct_quantize(const double* block, const std::array<uint8_t, 64>& table);

}  // namespace tarvik
