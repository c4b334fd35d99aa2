// Rectangles of device pixels with 8-bit samples: the renderer's target and its layers.
#pragma once

#include <cstdint>
#include <string>

#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/result.h"

namespace tarvik {

// How a render fails: the job code and the sentence.
struct RenderError {
  JobErrorCode code = JobErrorCode::INTERNAL;
  std::string message;
};
template <class T>
using RenderResult = Result<T, RenderError>;

inline constexpr uint64_t kMaxPixmapPixels = 150000000;

enum class PixmapSpace : uint8_t { Gray, Rgb, Cmyk };
inline int space_components(PixmapSpace s) { return s == PixmapSpace::Gray ? 1 : s == PixmapSpace::Rgb ? 3 : 4; }

class Pixmap {
 public:
  Pixmap() = default;
  // Covers [floor x0, ceil x1) x [floor y0, ceil y1); every sample `fill` (written once).
  // More than 150,000,000 pixels fails with LIMIT_EXCEEDED.
  static RenderResult<Pixmap> make(PixmapSpace space, double x0, double y0, double x1, double y1, bool alpha,
                                   uint8_t fill = 0);
  // The same with whole-pixel bounds.
  static RenderResult<Pixmap> make_pixels(PixmapSpace space, int64_t x, int64_t y, int64_t width, int64_t height,
                                          bool alpha, uint8_t fill = 0);

  PixmapSpace space() const { return space_; }
  int x() const { return x_; }
  int y() const { return y_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int colour_components() const { return c_; }
  int components() const { return n_; }  // with the alpha sample
  bool has_alpha() const { return alpha_; }
  size_t stride() const { return static_cast<size_t>(width_) * n_; }
  Bytes& pixels() { return pixels_; }
  const Bytes& pixels() const { return pixels_; }
  uint8_t* row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride(); }
  const uint8_t* row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride(); }

  // Every sample set to value & 255.
  void clear(int value = 0);
  // 0 outside the pixmap; x and y are device coordinates.
  uint8_t sample(int x, int y, int component) const;
  // Resampled to round(w) x round(h) pixels (at least 1 each): a copy at the same size,
  // area means when shrinking on both axes, bilinear at pixel centres otherwise.
  Pixmap warp(double w, double h) const;
  // Samples converted to another space; dropping the alpha composites over white first.
  Pixmap convert(PixmapSpace target, bool keep_alpha = true) const;

 private:
  PixmapSpace space_ = PixmapSpace::Rgb;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0, c_ = 3, n_ = 3;
  bool alpha_ = false;
  Bytes pixels_;
};

// A sample from 0..255 (clamped), halves rounded upwards.
inline uint8_t clamp_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(static_cast<int>(v + 0.5));
}

}  // namespace tarvik
