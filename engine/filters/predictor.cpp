/*
 * Works out a row layout from the decode parameters and undoes the byte differences a PNG or TIFF
 * predictor left in the data. apply_predictor and predicted_size both take their numbers from
 * layout_of and must branch alike, because the size is given without touching the bytes. TIFF rows
 * are summed in place; PNG rows go to a second buffer, since each loses its leading type byte.
 */
#include <cstdlib>
#include <cstring>
#include <limits>

#include "filters/filters.h"

namespace tarvik {
namespace {

// Parameters are file-controlled 64-bit values: products saturate instead of wrapping.
uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  // Saturation makes an absurd row length come out enormous, so the row checks below hand the data
  // back unchanged; 2^40 colours of 2^40 bits give the maximum instead of a wrapped 0.
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<uint64_t>::max();
  return r;
}

// Adding 7 before dividing would wrap to a tiny result when sat_mul has returned the maximum.
uint64_t ceil_div8(uint64_t bits) { return bits / 8 + (bits % 8 != 0); }

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

struct Layout {
  int64_t predictor;
  int64_t bpc;
  uint64_t bpp64;  // bytes a pixel, at least 1
  uint64_t row64;  // bytes a row
};

Layout layout_of(const Dict& params, const PDFDocument& doc) {
  const ObjectTable& objects = doc.objects;
  int64_t predictor = dict_get_integer(objects, params, "Predictor").value_or(1);
  int64_t colors = dict_get_integer(objects, params, "Colors").value_or(1);
  int64_t bpc = dict_get_integer(objects, params, "BitsPerComponent").value_or(8);
  int64_t columns = dict_get_integer(objects, params, "Columns").value_or(1);
  if (colors < 1) colors = 1;
  if (bpc < 2) bpc = 1;
  if (columns < 1) columns = 1;
  const uint64_t pixel_bits = sat_mul(static_cast<uint64_t>(colors), static_cast<uint64_t>(bpc));
  uint64_t bpp64 = ceil_div8(pixel_bits);
  if (bpp64 < 1) bpp64 = 1;
  return {predictor, bpc, bpp64, ceil_div8(sat_mul(pixel_bits, static_cast<uint64_t>(columns)))};
}

}  // namespace

uint64_t predicted_size(uint64_t size, const Dict& params, const PDFDocument& doc) {
  const Layout l = layout_of(params, doc);
  // apply_predictor's cases: only PNG rows over more than one row's bytes change the size.
  if (l.predictor < 10 || l.row64 == 0 || l.row64 >= size) return size;
  // Dividing first discards a partial last row: 10 bytes with 3-byte rows give 10 / 4 * 3 = 6.
  return size / (l.row64 + 1) * l.row64;
}

Bytes apply_predictor(Bytes data, const Dict& params, const PDFDocument& doc) {
  const Layout layout = layout_of(params, doc);
  const int64_t predictor = layout.predictor, bpc = layout.bpc;
  const uint64_t bpp64 = layout.bpp64, row64 = layout.row64;

  if (predictor == 2) {
    if (bpc != 8) return data;
    if (row64 == 0 || row64 > data.size()) return data;
    const size_t row = static_cast<size_t>(row64), bpp = static_cast<size_t>(bpp64);
    const size_t rows = data.size() / row;
    for (size_t r = 0; r < rows; ++r) {
      uint8_t* p = data.data() + r * row;
      // Runs left to right because p[i - bpp] must already be decoded; the first pixel is stored
      // as is.
      for (size_t i = bpp; i < row; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - bpp]);
    }
    return data;
  }
  if (predictor < 10) return data;
  // Beyond this check the data holds at least one type byte and one full row, so both values fit
  // size_t and rows is at least 1.
  if (row64 == 0 || row64 >= data.size()) return data;

  const size_t row = static_cast<size_t>(row64), bpp = static_cast<size_t>(bpp64);
  const size_t rows = data.size() / (row + 1);
  Bytes out(rows * row);
  // The row above the first is zeros; the filter type is chosen once per row, so each
  // inner loop is a plain byte loop.
  const Bytes zeros(row, 0);
  const size_t lead = bpp < row ? bpp : row;
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* in = data.data() + r * (row + 1);
    const uint8_t type = in[0];
    ++in;
    uint8_t* cur = out.data() + r * row;
    // cur - row is the decoded row above, not its filtered form, so rows must be processed in
    // order from the top.
    const uint8_t* up = r > 0 ? cur - row : zeros.data();
    switch (type) {
      case 1:
        for (size_t i = 0; i < lead; ++i) cur[i] = in[i];
        for (size_t i = lead; i < row; ++i) cur[i] = static_cast<uint8_t>(in[i] + cur[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < row; ++i) cur[i] = static_cast<uint8_t>(in[i] + up[i]);
        break;
      case 3:
        for (size_t i = 0; i < lead; ++i) cur[i] = static_cast<uint8_t>(in[i] + (up[i] >> 1));
        for (size_t i = lead; i < row; ++i) cur[i] = static_cast<uint8_t>(in[i] + ((cur[i - bpp] + up[i]) >> 1));
        break;
      case 4:
        for (size_t i = 0; i < lead; ++i) cur[i] = static_cast<uint8_t>(in[i] + up[i]);  // paeth(0, b, 0) is b
        for (size_t i = lead; i < row; ++i)
          cur[i] = static_cast<uint8_t>(in[i] + paeth(cur[i - bpp], up[i], up[i - bpp]));
        break;
      default:  // 0 and unknown types: None
        std::memcpy(cur, in, row);
        break;
    }
  }
  return out;
}

}  // namespace tarvik
