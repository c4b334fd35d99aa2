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

constexpr uint32_t kCos1 = 4017, kSin1 = 799, kCos3 = 3406, kSin3 = 2276, kCos6 = 1567, kSin6 = 3784, kSqrt2 = 5793,
                   kSqrt1d2 = 2896;

// Four lanes of the same wrapping arithmetic (vector extensions of both compilers; the
// WebAssembly build without SIMD runs them lane by lane).
typedef uint32_t V4 __attribute__((vector_size(16)));
typedef int32_t V4s __attribute__((vector_size(16)));
typedef int16_t V4h __attribute__((vector_size(8)));
typedef uint8_t V4b __attribute__((vector_size(4)));
inline V4s as_s(V4 v) { return (V4s)v; }
inline V4 as_u(V4s v) { return (V4)v; }
inline V4 vasr(V4 v, int n) { return as_u(as_s(v) >> n); }
inline V4s select(V4s mask, V4s a, V4s b) { return (mask & a) | (~mask & b); }

// The 4 x 4 transpose of rows a, b, c, d.
inline void transpose4(V4& a, V4& b, V4& c, V4& d) {
  V4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  V4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  V4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  V4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

inline V4 load4(const int16_t* p) {
  V4h h;
  std::memcpy(&h, p, sizeof h);
  return as_u(__builtin_convertvector(h, V4s));
}
inline V4 load4(const uint16_t* p) {
  typedef uint16_t V4uh __attribute__((vector_size(8)));
  V4uh h;
  std::memcpy(&h, p, sizeof h);
  return __builtin_convertvector(h, V4);
}
// What holding a value as a signed 16-bit number leaves of it.
inline V4 to_int16(V4 v) { return as_u(as_s(v << 16) >> 16); }

// One block. The coefficients and the table are stored transposed (entry 8 x column +
// row), so that a row's values sit in one lane across the loads; the samples go row by
// row to `out`. Both passes run four rows (or columns) per lane group, each lane with
// its own all-zero test, exactly as one row or column at a time would.
void inverse_dct(const int16_t* z, const uint16_t* q, uint8_t* out, size_t stride) {
  // A block with no AC coefficient comes out uniform: row 0 gives t everywhere, the
  // other rows 0, and every column takes the DC-only path.
  bool ac = false;
  for (int i = 1; i < 64 && !ac; ++i) ac = z[i] != 0;
  if (!ac) {
    uint32_t p0 = static_cast<uint32_t>(int32_t{z[0]}) * q[0];
    uint32_t t0 = static_cast<uint32_t>(int32_t{static_cast<int16_t>(asr(kSqrt2 * p0 + 512, 10))});
    int32_t t = sgn(asr(kSqrt2 * t0 + 8192, 14));
    uint8_t v = t < -2040 ? 0 : t >= 2024 ? 255 : static_cast<uint8_t>((t + 2056) >> 4);
    for (int k = 0; k < 8; ++k) std::memset(out + k * stride, v, 8);
    return;
  }
  // Rows: lane r of group g is row 4g + r; R[k][g] its result at column k.
  V4 R[8][2];
  for (int g = 0; g < 2; ++g) {
    V4 p[8];
    for (int k = 0; k < 8; ++k) p[k] = load4(z + 8 * k + 4 * g) * load4(q + 8 * k + 4 * g);
    V4s ac_zero = as_s(p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0;
    V4 dc = vasr(p[0] * kSqrt2 + 512, 10);
    V4 w0 = vasr(p[0] * kSqrt2 + 128, 8);
    V4 w1 = vasr(p[4] * kSqrt2 + 128, 8);
    V4 w2 = p[2];
    V4 w3 = p[6];
    V4 w4 = vasr((p[1] - p[7]) * kSqrt1d2 + 128, 8);
    V4 w7 = vasr((p[1] + p[7]) * kSqrt1d2 + 128, 8);
    V4 w5 = p[3] << 4;
    V4 w6 = p[5] << 4;
    // stage 3
    w0 = vasr(w0 + w1 + 1, 1);
    w1 = w0 - w1;
    V4 t = vasr(w2 * kSin6 + w3 * kCos6 + 128, 8);
    w2 = vasr(w2 * kCos6 - w3 * kSin6 + 128, 8);
    w3 = t;
    w4 = vasr(w4 + w6 + 1, 1);
    w6 = w4 - w6;
    w7 = vasr(w7 + w5 + 1, 1);
    w5 = w7 - w5;
    // stage 2
    w0 = vasr(w0 + w3 + 1, 1);
    w3 = w0 - w3;
    w1 = vasr(w1 + w2 + 1, 1);
    w2 = w1 - w2;
    t = vasr(w4 * kSin3 + w7 * kCos3 + 2048, 12);
    w4 = vasr(w4 * kCos3 - w7 * kSin3 + 2048, 12);
    w7 = t;
    t = vasr(w5 * kSin1 + w6 * kCos1 + 2048, 12);
    w5 = vasr(w5 * kCos1 - w6 * kSin1 + 2048, 12);
    w6 = t;
    const V4 r[8] = {w0 + w7, w1 + w6, w2 + w5, w3 + w4, w3 - w4, w2 - w5, w1 - w6, w0 - w7};
    for (int k = 0; k < 8; ++k) R[k][g] = to_int16(as_u(select(ac_zero, as_s(dc), as_s(r[k]))));
  }
  // Columns: lane c of group h is column 4h + c; P[k][h] the row results of row k.
  V4 P[8][2];
  for (int h = 0; h < 2; ++h)
    for (int g = 0; g < 2; ++g) {
      V4 a = R[4 * h][g], b = R[4 * h + 1][g], c = R[4 * h + 2][g], d = R[4 * h + 3][g];
      transpose4(a, b, c, d);
      P[4 * g][h] = a;
      P[4 * g + 1][h] = b;
      P[4 * g + 2][h] = c;
      P[4 * g + 3][h] = d;
    }
  for (int h = 0; h < 2; ++h) {
    V4 p[8];
    for (int k = 0; k < 8; ++k) p[k] = P[k][h];
    V4 any = p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7];
    V4s ac_zero = as_s(any) == 0;  // -1 in lanes whose column is DC only
    // DC-only lanes: one sample for the whole column.
    V4s t = as_s(vasr(p[0] * kSqrt2 + 8192, 14));
    V4s dc = (t + 2056) >> 4;
    dc = select(t < -2040, V4s{} + 0, dc);
    dc = select(t >= 2024, V4s{} + 255, dc);
    // The full transform.
    V4 w0 = vasr(p[0] * kSqrt2 + 2048, 12);
    V4 w1 = vasr(p[4] * kSqrt2 + 2048, 12);
    V4 w2 = p[2];
    V4 w3 = p[6];
    V4 w4 = vasr((p[1] - p[7]) * kSqrt1d2 + 2048, 12);
    V4 w7 = vasr((p[1] + p[7]) * kSqrt1d2 + 2048, 12);
    V4 w5 = p[3];
    V4 w6 = p[5];
    // stage 3
    w0 = vasr(w0 + w1 + 1, 1) + 4112;
    w1 = w0 - w1;
    V4 tt = vasr(w2 * kSin6 + w3 * kCos6 + 2048, 12);
    w2 = vasr(w2 * kCos6 - w3 * kSin6 + 2048, 12);
    w3 = tt;
    w4 = vasr(w4 + w6 + 1, 1);
    w6 = w4 - w6;
    w7 = vasr(w7 + w5 + 1, 1);
    w5 = w7 - w5;
    // stage 2
    w0 = vasr(w0 + w3 + 1, 1);
    w3 = w0 - w3;
    w1 = vasr(w1 + w2 + 1, 1);
    w2 = w1 - w2;
    tt = vasr(w4 * kSin3 + w7 * kCos3 + 2048, 12);
    w4 = vasr(w4 * kCos3 - w7 * kSin3 + 2048, 12);
    w7 = tt;
    tt = vasr(w5 * kSin1 + w6 * kCos1 + 2048, 12);
    w5 = vasr(w5 * kCos1 - w6 * kSin1 + 2048, 12);
    w6 = tt;
    const V4 r[8] = {w0 + w7, w1 + w6, w2 + w5, w3 + w4, w3 - w4, w2 - w5, w1 - w6, w0 - w7};
    for (int k = 0; k < 8; ++k) {
      V4s v = as_s(r[k]);
      V4s sample = v >> 4;
      sample = select(v < 16, V4s{} + 0, sample);
      sample = select(v >= 4080, V4s{} + 255, sample);
      sample = select(ac_zero, dc, sample);
      V4b bytes = __builtin_convertvector(sample, V4b);
      std::memcpy(out + k * stride + 4 * h, &bytes, sizeof bytes);
    }
  }
}

}  // namespace

namespace jpeg_detail {

Result<JpegComponent, JpegError> build_component(FrameComponent& c, const QuantTable* table, uint32_t max_h,
                                                 uint32_t max_v, MemoryBudget& budget, BudgetHold& hold, bool samples) {
  JpegComponent out;
  out.scale_x = static_cast<double>(c.h) / max_h;
  out.scale_y = static_cast<double>(c.v) / max_v;
  out.blocks_per_line = c.blocks_per_line;
  out.blocks_per_column = c.blocks_per_column;
  out.id = c.id;
  uint64_t stride = uint64_t{c.blocks_per_line} * 8;
  uint64_t size = stride * c.blocks_per_column * 8;
  if (!hold.add(budget, size)) return fail(JpegError::text(kImageTooLarge));
  if (samples) {
    // Every byte is written below (each block of the plane is transformed).
    out.samples = HeapArray<uint8_t>::uninitialised(static_cast<size_t>(size));
    if (!out.samples.allocated(static_cast<size_t>(size))) return fail(JpegError::text(kImageTooLarge));
  }
  // The table transposed, as the coefficients are stored.
  uint16_t qt[64] = {};
  if (table)
    for (int i = 0; i < 64; ++i) qt[(i % 8) * 8 + i / 8] = (*table)[i];
  for (uint64_t r = 0; r < c.blocks_per_column; ++r) {
    for (uint64_t col = 0; col < c.blocks_per_line; ++col) {
      if (!table) return fail(JpegError::text("missing required Quantization Table."));
      uint64_t offset = 64 * ((uint64_t{c.blocks_per_line} + 1) * r + col);
      if (offset + 64 > c.blocks.size()) return fail(JpegError::text("block offset out of range"));
      if (!samples) continue;
      inverse_dct(c.blocks.data() + offset, qt, out.samples.data() + r * 8 * stride + col * 8,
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

namespace {

// Rounds to the nearest integer, ties to even, by the binary64 addition itself (exact
// for |x| < 2^51, which converted samples always are): the integer lands in the low bits.
// Clamping the integer afterwards is the clamped byte rule, branch-free.
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 x 2^52
inline uint8_t clamp_even_fast(double v) {
  double shifted = v + kRoundMagic;
  uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  int32_t r = static_cast<int32_t>(static_cast<uint32_t>(bits));
  r = r < 0 ? 0 : r;
  r = r > 255 ? 255 : r;
  return static_cast<uint8_t>(r);
}

// Every converted value is an integer sample plus an offset that depends on the other
// samples and is a multiple of 0.001 (three-decimal constants). Its clamped rounding is
// the sample plus the offset rounded, clamped, except when the offset ends in exactly
// .5: there the binary64 formula itself decides. Offsets are kept rounded, with kTie
// for those halves.
constexpr int16_t kTie = 0x7FFF;
inline int16_t round_offset(int32_t thousandths) {
  int32_t s = thousandths + 500;
  int32_t q = s >= 0 ? s / 1000 : -((-s + 999) / 1000);  // floor
  if (q * 1000 == s) return kTie;
  return static_cast<int16_t>(q);
}
inline uint8_t clamp_int(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Rounded offsets of one conversion: a and c depend on one sample, b on two.
struct OffsetTables {
  int16_t a[256], c[256];
  std::vector<int16_t> b;  // b[s1 * 256 + s2]; empty for small images (computed per pixel)
};

}  // namespace

Result<Bytes> jpeg_get_data(const JpegImage& image, uint64_t width, uint64_t height, bool force_rgb) {
  const uint64_t n = image.num_components;
  if (n > 4 || image.components.size() != n) return fail("Unsupported color mode");
  const uint64_t out_n = force_rgb && (n == 1 || n == 4) ? 3 : n;
  const uint64_t pixels = saturating_mul(width, height);
  MemoryBudget local(kDecodeBudgetBytes);
  MemoryBudget& budget = image.budget ? *image.budget : local;
  BudgetHold hold;
  // The output, one row of each component, and a column table per component.
  uint64_t bytes = saturating_add(saturating_mul(pixels, out_n), saturating_mul(width, n * (1 + sizeof(uint32_t))));
  if (bytes > SIZE_MAX || !hold.add(budget, bytes)) return fail(kImageTooLarge);

  const size_t W = static_cast<size_t>(width), H = static_cast<size_t>(height), N = static_cast<size_t>(n);
  Bytes out(static_cast<size_t>(pixels * out_n), 0);
  if (W == 0 || H == 0) return out;

  // Column tables: the sample column of each output column, per component (shared when
  // two components have the same horizontal scale). Columns past a component (never
  // for real frames) stay 0; the tables are monotonic, so the usable ones lead.
  const double ratio_x = static_cast<double>(image.width) / static_cast<double>(width);
  const double ratio_y = static_cast<double>(image.height) / static_cast<double>(height);
  std::vector<std::vector<uint32_t>> tables;
  std::vector<double> table_scale;
  std::vector<size_t> table_of(N), usable(N);
  std::vector<bool> identity(N), halved(N);
  for (size_t ci = 0; ci < N; ++ci) {
    const JpegComponent& comp = image.components[ci];
    const uint64_t stride = uint64_t{comp.blocks_per_line} * 8;
    double sx = ratio_x * comp.scale_x;
    size_t t = 0;
    while (t < tables.size() && !(table_scale[t] == sx)) ++t;
    if (t == tables.size()) {
      tables.emplace_back(W);
      table_scale.push_back(sx);
      for (size_t x = 0; x < W; ++x) {
        double d = static_cast<double>(x) * sx;
        tables[t][x] = d > 0 ? (d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d)) : 0;
      }
    }
    table_of[ci] = t;
    size_t u = 0;
    while (u < W && tables[t][u] < stride) ++u;
    usable[ci] = u;
    bool ident = true, half = true;
    for (size_t x = 0; x < u && (ident || half); ++x) {
      ident = ident && tables[t][x] == x;
      half = half && tables[t][x] == x / 2;
    }
    identity[ci] = ident;
    halved[ci] = half && !ident;
  }

  Bytes rows(N * W);
  const bool convert = colour_conversion_needed(image);
  OffsetTables tables_ready;
  if (convert && (n == 3 || n == 4)) {
    const bool ycc = n == 3;
    for (int32_t v = 0; v < 256; ++v) {
      tables_ready.a[v] = round_offset(ycc ? -179456 + 1402 * v : 434456 - 1402 * v);
      tables_ready.c[v] = round_offset(ycc ? -226816 + 1772 * v : 481816 - 1772 * v);
    }
    if (pixels >= 65536) {
      tables_ready.b.resize(65536);
      for (int32_t cb = 0; cb < 256; ++cb)
        for (int32_t cr = 0; cr < 256; ++cr)
          tables_ready.b[static_cast<size_t>(cb * 256 + cr)] =
              round_offset(ycc ? 135459 - 344 * cb - 714 * cr : 119541 + 344 * cb + 714 * cr);
    }
  }
  for (size_t y = 0; y < H; ++y) {
    for (size_t ci = 0; ci < N; ++ci) {
      const JpegComponent& comp = image.components[ci];
      const uint64_t stride = uint64_t{comp.blocks_per_line} * 8;
      uint8_t* dst = rows.data() + ci * W;
      double d = static_cast<double>(y) * (ratio_y * comp.scale_y);
      uint64_t dy = d > 0 ? (d >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(d)) : 0;
      size_t u = usable[ci];
      if (dy >= uint64_t{comp.blocks_per_column} * 8) u = 0;
      if (u) {
        const uint8_t* src = comp.samples.data() + dy * stride;
        if (identity[ci]) {
          std::memcpy(dst, src, u);
        } else if (halved[ci]) {
          for (size_t x = 0; x + 1 < u; x += 2) dst[x] = dst[x + 1] = src[x / 2];
          if (u & 1) dst[u - 1] = src[(u - 1) / 2];
        } else {
          const uint32_t* cols = tables[table_of[ci]].data();
          for (size_t x = 0; x < u; ++x) dst[x] = src[cols[x]];
        }
      }
      if (u < W) std::memset(dst + u, 0, W - u);
    }
    uint8_t* o = out.data() + y * W * out_n;
    const uint8_t* r0 = rows.data();
    if (n == 1) {
      if (force_rgb) {
        for (size_t x = 0; x < W; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = r0[x];
      } else {
        std::memcpy(o, r0, W);
      }
    } else if (n == 3 && convert) {
      const uint8_t *ys = r0, *cb = r0 + W, *cr = r0 + 2 * W;
      for (size_t x = 0; x < W; ++x) {
        const int32_t yi = ys[x], cbi = cb[x], cri = cr[x];
        uint8_t* px = o + 3 * x;
        int16_t r = tables_ready.a[cri], b = tables_ready.c[cbi];
        int16_t g = tables_ready.b.empty() ? round_offset(135459 - 344 * cbi - 714 * cri)
                                           : tables_ready.b[static_cast<size_t>(cbi * 256 + cri)];
        px[0] = clamp_int(yi + r);
        px[1] = clamp_int(yi + g);
        px[2] = clamp_int(yi + b);
        if (__builtin_expect(r == kTie || g == kTie || b == kTie, 0)) {
          const double Y = yi, Cb = cbi, Cr = cri;
          if (r == kTie) px[0] = clamp_even_fast(Y - 179.456 + 1.402 * Cr);
          if (g == kTie) px[1] = clamp_even_fast(Y + 135.459 - 0.344 * Cb - 0.714 * Cr);
          if (b == kTie) px[2] = clamp_even_fast(Y - 226.816 + 1.772 * Cb);
        }
      }
    } else if (n == 4) {
      const uint8_t *c0 = r0, *c1 = r0 + W, *c2 = r0 + 2 * W, *c3 = r0 + 3 * W;
      for (size_t x = 0; x < W; ++x) {
        uint8_t p[4] = {c0[x], c1[x], c2[x], c3[x]};
        if (convert) {
          const int32_t yi = p[0], cbi = p[1], cri = p[2];
          int16_t cc = tables_ready.a[cri], yy = tables_ready.c[cbi];
          int16_t mm = tables_ready.b.empty() ? round_offset(119541 + 344 * cbi + 714 * cri)
                                              : tables_ready.b[static_cast<size_t>(cbi * 256 + cri)];
          p[0] = clamp_int(cc - yi);
          p[1] = clamp_int(mm - yi);
          p[2] = clamp_int(yy - yi);
          if (__builtin_expect(cc == kTie || mm == kTie || yy == kTie, 0)) {
            const double Y = yi, Cb = cbi, Cr = cri;
            if (cc == kTie) p[0] = clamp_even_fast(434.456 - Y - 1.402 * Cr);
            if (mm == kTie) p[1] = clamp_even_fast(119.541 - Y + 0.344 * Cb + 0.714 * Cr);
            if (yy == kTie) p[2] = clamp_even_fast(481.816 - Y - 1.772 * Cb);
          }
        }
        if (force_rgb)
          cmyk_to_rgb(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0, o + 3 * x);
        else
          std::memcpy(o + 4 * x, p, 4);
      }
    } else {
      for (size_t x = 0; x < W; ++x)
        for (size_t ci = 0; ci < N; ++ci) o[x * N + ci] = rows[ci * W + x];
    }
  }
  return out;
}

}  // namespace tarvik
