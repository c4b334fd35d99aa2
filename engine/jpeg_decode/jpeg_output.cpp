// The JPEG decoder's output stage: dequantization and the integer inverse DCT of every
// block, then sampling at the requested size with the colour transforms.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "jpeg_decode/jpeg_decode.h"
#include "jpeg_decode/jpeg_internal.h"

namespace tarvik {

using namespace jpeg_detail;

namespace {

// Signed 32-bit arithmetic that wraps: values are held as uint32_t, shifted as int32_t.
inline uint32_t asr(uint32_t v, int n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> n); }
inline int32_t sgn(uint32_t v) { return static_cast<int32_t>(v); }

constexpr uint32_t kCos1 = 4017, kSin1 = 799, kCos3 = 3406, kSin3 = 2276, kCos6 = 1567, kSin6 = 3784,
                   kSqrt2 = 5793, kSqrt1d2 = 2896;

inline uint8_t column_sample(uint32_t t) {
  int32_t v = sgn(t);
  if (v < 16) return 0;
  if (v >= 4080) return 255;
  return static_cast<uint8_t>(v >> 4);
}

// One block: coefficients in natural order, the table, and where the 8 x 8 samples go.
void inverse_dct(const int16_t* z, const uint16_t* q, uint8_t* out, size_t stride) {
  int16_t rows[64];
  for (int i = 0; i < 64; i += 8) {
    uint32_t p0 = static_cast<uint32_t>(int32_t{z[i]}) * q[i];
    uint32_t p1 = static_cast<uint32_t>(int32_t{z[i + 1]}) * q[i + 1];
    uint32_t p2 = static_cast<uint32_t>(int32_t{z[i + 2]}) * q[i + 2];
    uint32_t p3 = static_cast<uint32_t>(int32_t{z[i + 3]}) * q[i + 3];
    uint32_t p4 = static_cast<uint32_t>(int32_t{z[i + 4]}) * q[i + 4];
    uint32_t p5 = static_cast<uint32_t>(int32_t{z[i + 5]}) * q[i + 5];
    uint32_t p6 = static_cast<uint32_t>(int32_t{z[i + 6]}) * q[i + 6];
    uint32_t p7 = static_cast<uint32_t>(int32_t{z[i + 7]}) * q[i + 7];
    if ((p1 | p2 | p3 | p4 | p5 | p6 | p7) == 0) {
      int16_t t = static_cast<int16_t>(asr(kSqrt2 * p0 + 512, 10));
      for (int k = 0; k < 8; ++k) rows[i + k] = t;
      continue;
    }
    uint32_t w0 = asr(kSqrt2 * p0 + 128, 8);
    uint32_t w1 = asr(kSqrt2 * p4 + 128, 8);
    uint32_t w2 = p2;
    uint32_t w3 = p6;
    uint32_t w4 = asr(kSqrt1d2 * (p1 - p7) + 128, 8);
    uint32_t w7 = asr(kSqrt1d2 * (p1 + p7) + 128, 8);
    uint32_t w5 = p3 << 4;
    uint32_t w6 = p5 << 4;
    // stage 3
    w0 = asr(w0 + w1 + 1, 1);
    w1 = w0 - w1;
    uint32_t t = asr(w2 * kSin6 + w3 * kCos6 + 128, 8);
    w2 = asr(w2 * kCos6 - w3 * kSin6 + 128, 8);
    w3 = t;
    w4 = asr(w4 + w6 + 1, 1);
    w6 = w4 - w6;
    w7 = asr(w7 + w5 + 1, 1);
    w5 = w7 - w5;
    // stage 2
    w0 = asr(w0 + w3 + 1, 1);
    w3 = w0 - w3;
    w1 = asr(w1 + w2 + 1, 1);
    w2 = w1 - w2;
    t = asr(w4 * kSin3 + w7 * kCos3 + 2048, 12);
    w4 = asr(w4 * kCos3 - w7 * kSin3 + 2048, 12);
    w7 = t;
    t = asr(w5 * kSin1 + w6 * kCos1 + 2048, 12);
    w5 = asr(w5 * kCos1 - w6 * kSin1 + 2048, 12);
    w6 = t;
    rows[i] = static_cast<int16_t>(w0 + w7);
    rows[i + 7] = static_cast<int16_t>(w0 - w7);
    rows[i + 1] = static_cast<int16_t>(w1 + w6);
    rows[i + 6] = static_cast<int16_t>(w1 - w6);
    rows[i + 2] = static_cast<int16_t>(w2 + w5);
    rows[i + 5] = static_cast<int16_t>(w2 - w5);
    rows[i + 3] = static_cast<int16_t>(w3 + w4);
    rows[i + 4] = static_cast<int16_t>(w3 - w4);
  }
  for (int j = 0; j < 8; ++j) {
    uint32_t p0 = static_cast<uint32_t>(int32_t{rows[j]});
    uint32_t p1 = static_cast<uint32_t>(int32_t{rows[j + 8]});
    uint32_t p2 = static_cast<uint32_t>(int32_t{rows[j + 16]});
    uint32_t p3 = static_cast<uint32_t>(int32_t{rows[j + 24]});
    uint32_t p4 = static_cast<uint32_t>(int32_t{rows[j + 32]});
    uint32_t p5 = static_cast<uint32_t>(int32_t{rows[j + 40]});
    uint32_t p6 = static_cast<uint32_t>(int32_t{rows[j + 48]});
    uint32_t p7 = static_cast<uint32_t>(int32_t{rows[j + 56]});
    if ((p1 | p2 | p3 | p4 | p5 | p6 | p7) == 0) {
      int32_t t = sgn(asr(kSqrt2 * p0 + 8192, 14));
      uint8_t s = t < -2040 ? 0 : t >= 2024 ? 255 : static_cast<uint8_t>((t + 2056) >> 4);
      for (int k = 0; k < 8; ++k) out[k * stride + j] = s;
      continue;
    }
    uint32_t w0 = asr(kSqrt2 * p0 + 2048, 12);
    uint32_t w1 = asr(kSqrt2 * p4 + 2048, 12);
    uint32_t w2 = p2;
    uint32_t w3 = p6;
    uint32_t w4 = asr(kSqrt1d2 * (p1 - p7) + 2048, 12);
    uint32_t w7 = asr(kSqrt1d2 * (p1 + p7) + 2048, 12);
    uint32_t w5 = p3;
    uint32_t w6 = p5;
    // stage 3
    w0 = asr(w0 + w1 + 1, 1) + 4112;
    w1 = w0 - w1;
    uint32_t t = asr(w2 * kSin6 + w3 * kCos6 + 2048, 12);
    w2 = asr(w2 * kCos6 - w3 * kSin6 + 2048, 12);
    w3 = t;
    w4 = asr(w4 + w6 + 1, 1);
    w6 = w4 - w6;
    w7 = asr(w7 + w5 + 1, 1);
    w5 = w7 - w5;
    // stage 2
    w0 = asr(w0 + w3 + 1, 1);
    w3 = w0 - w3;
    w1 = asr(w1 + w2 + 1, 1);
    w2 = w1 - w2;
    t = asr(w4 * kSin3 + w7 * kCos3 + 2048, 12);
    w4 = asr(w4 * kCos3 - w7 * kSin3 + 2048, 12);
    w7 = t;
    t = asr(w5 * kSin1 + w6 * kCos1 + 2048, 12);
    w5 = asr(w5 * kCos1 - w6 * kSin1 + 2048, 12);
    w6 = t;
    out[0 * stride + j] = column_sample(w0 + w7);
    out[7 * stride + j] = column_sample(w0 - w7);
    out[1 * stride + j] = column_sample(w1 + w6);
    out[6 * stride + j] = column_sample(w1 - w6);
    out[2 * stride + j] = column_sample(w2 + w5);
    out[5 * stride + j] = column_sample(w2 - w5);
    out[3 * stride + j] = column_sample(w3 + w4);
    out[4 * stride + j] = column_sample(w3 - w4);
  }
}

// The clamped byte of a converted value: NaN and values at or below 0 give 0, at or
// above 255 give 255, others the nearest integer with ties to even.
inline uint8_t clamp_even(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  double f = v + 0.5;
  int r = static_cast<int>(f);
  if (static_cast<double>(r) == f && (r & 1)) --r;
  return static_cast<uint8_t>(r);
}

}  // namespace

namespace jpeg_detail {

Result<JpegComponent, JpegError> build_component(FrameComponent& c, const QuantTable* table, uint32_t max_h,
                                                 uint32_t max_v, MemoryBudget& budget, BudgetHold& hold) {
  JpegComponent out;
  out.scale_x = static_cast<double>(c.h) / max_h;
  out.scale_y = static_cast<double>(c.v) / max_v;
  out.blocks_per_line = c.blocks_per_line;
  out.blocks_per_column = c.blocks_per_column;
  out.id = c.id;
  uint64_t stride = uint64_t{c.blocks_per_line} * 8;
  uint64_t size = stride * c.blocks_per_column * 8;
  if (!hold.add(budget, size)) return fail(JpegError::text(kImageTooLarge));
  out.samples.assign(static_cast<size_t>(size), 0);
  for (uint64_t r = 0; r < c.blocks_per_column; ++r) {
    for (uint64_t col = 0; col < c.blocks_per_line; ++col) {
      if (!table) return fail(JpegError::text("missing required Quantization Table."));
      uint64_t offset = 64 * ((uint64_t{c.blocks_per_line} + 1) * r + col);
      if (offset + 64 > c.blocks.size()) return fail(JpegError::text("block offset out of range"));
      inverse_dct(c.blocks.data() + offset, table->data(), out.samples.data() + r * 8 * stride + col * 8,
                  static_cast<size_t>(stride));
    }
  }
  return out;
}

}  // namespace jpeg_detail

bool colour_conversion_needed(const JpegImage& image) {
  if (image.adobe) return image.adobe_transform != 0;
  if (image.num_components == 3) {
    if (image.colour_transform == 0) return false;
    if (image.components.size() == 3 && image.components[0].id == 'R' && image.components[1].id == 'G' &&
        image.components[2].id == 'B')
      return false;
    return true;
  }
  return image.colour_transform == 1;
}

uint8_t byte_rule(double x) {
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  return static_cast<uint8_t>(std::floor(x + 0.5));
}

void cmyk_to_rgb(double c, double m, double y, double k, uint8_t rgb[3]) {
  rgb[0] = byte_rule(255 * (1 - std::min(1.0, c * (1 - k) + k)));
  rgb[1] = byte_rule(255 * (1 - std::min(1.0, m * (1 - k) + k)));
  rgb[2] = byte_rule(255 * (1 - std::min(1.0, y * (1 - k) + k)));
}

Result<Bytes> jpeg_get_data(const JpegImage& image, uint64_t width, uint64_t height, bool force_rgb) {
  const uint64_t n = image.num_components;
  if (n > 4 || image.components.size() != n) return fail("Unsupported color mode");
  const uint64_t out_n = force_rgb && (n == 1 || n == 4) ? 3 : n;
  const uint64_t pixels = saturating_mul(width, height);
  MemoryBudget local(kDecodeBudgetBytes);
  MemoryBudget& budget = image.budget ? *image.budget : local;
  BudgetHold hold;
  uint64_t bytes = saturating_mul(pixels, std::max(n, out_n));
  uint64_t table_bytes = saturating_mul(width, sizeof(uint32_t));
  if (bytes > SIZE_MAX || table_bytes > SIZE_MAX || !hold.add(budget, saturating_add(bytes, table_bytes)))
    return fail(kImageTooLarge);

  const size_t W = static_cast<size_t>(width), H = static_cast<size_t>(height);
  Bytes out(static_cast<size_t>(saturating_mul(pixels, n)), 0);
  std::vector<uint32_t> cols(W);
  double last_sx = -1;
  size_t valid_cols = 0;  // columns whose sample lies inside the component
  const double ratio_x = static_cast<double>(image.width) / static_cast<double>(width);
  const double ratio_y = static_cast<double>(image.height) / static_cast<double>(height);
  for (size_t ci = 0; ci < n; ++ci) {
    const JpegComponent& comp = image.components[ci];
    const uint64_t stride = uint64_t{comp.blocks_per_line} * 8;
    const uint64_t rows = uint64_t{comp.blocks_per_column} * 8;
    double sx = ratio_x * comp.scale_x;
    if (sx != last_sx) {
      valid_cols = 0;
      for (size_t x = 0; x < W; ++x) {
        double d = static_cast<double>(x) * sx;
        uint64_t di = d > 0 ? (d >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(d)) : 0;
        cols[x] = di < stride ? static_cast<uint32_t>(di) : 0;
        if (di < stride) valid_cols = x + 1;
      }
      last_sx = sx;
    }
    // Columns past the component (never for real frames) keep 0.
    size_t usable = 0;
    while (usable < valid_cols && static_cast<uint64_t>(cols[usable]) < stride) ++usable;
    const double sy = ratio_y * comp.scale_y;
    for (size_t y = 0; y < H; ++y) {
      double d = static_cast<double>(y) * sy;
      uint64_t dy = d > 0 ? (d >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(d)) : 0;
      if (dy >= rows) continue;
      const uint8_t* src = comp.samples.data() + dy * stride;
      uint8_t* dst = out.data() + (y * W) * n + ci;
      if (n == 1) {
        for (size_t x = 0; x < usable; ++x) dst[x] = src[cols[x]];
      } else {
        for (size_t x = 0; x < usable; ++x) dst[x * n] = src[cols[x]];
      }
    }
  }
  std::vector<uint32_t>().swap(cols);

  const size_t count = W * H;
  if (n == 1 && force_rgb) {
    Bytes rgb(count * 3);
    for (size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = out[i];
    return rgb;
  }
  bool convert = colour_conversion_needed(image);
  if (n == 3 && convert) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t* p = out.data() + 3 * i;
      double Y = p[0], Cb = p[1], Cr = p[2];
      p[0] = clamp_even(Y - 179.456 + 1.402 * Cr);
      p[1] = clamp_even(Y + 135.459 - 0.344 * Cb - 0.714 * Cr);
      p[2] = clamp_even(Y - 226.816 + 1.772 * Cb);
    }
  } else if (n == 4) {
    if (convert) {
      for (size_t i = 0; i < count; ++i) {
        uint8_t* p = out.data() + 4 * i;
        double Y = p[0], Cb = p[1], Cr = p[2];
        p[0] = clamp_even(434.456 - Y - 1.402 * Cr);
        p[1] = clamp_even(119.541 - Y + 0.344 * Cb + 0.714 * Cr);
        p[2] = clamp_even(481.816 - Y - 1.772 * Cb);
      }
    }
    if (force_rgb) {
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = out.data() + 4 * i;
        uint8_t rgb[3];
        cmyk_to_rgb(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0, rgb);
        std::memcpy(out.data() + 3 * i, rgb, 3);
      }
      out.resize(count * 3);
    }
  }
  return out;
}

}  // namespace tarvik
