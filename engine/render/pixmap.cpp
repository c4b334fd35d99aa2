/*
 * Allocates, reads, resamples and converts rectangles of interleaved 8-bit samples, with rows
 * packed and the alpha sample, if present, last in each pixel. Callers start from make or
 * make_pixels, which check the size before any memory is taken and report an oversized request as
 * a RenderError. Resampling and conversion leave the source untouched and return a new pixmap at
 * the same device origin. All indexing relies on the buffer holding width x height x n_ samples,
 * so those fields and the buffer must be set together.
 */
#include "render/pixmap.h"

#include <algorithm>
#include <cmath>

namespace tarvik {
namespace {

RenderError too_large(int64_t width, int64_t height) {
  return RenderError{JobErrorCode::LIMIT_EXCEEDED, "The page is too large to draw (" + std::to_string(width) + " x " +
                                                       std::to_string(height) + " pixels)."};
}

}  // namespace

RenderResult<Pixmap> Pixmap::make_pixels(PixmapSpace space, int64_t x, int64_t y, int64_t width, int64_t height,
                                         bool alpha, uint8_t fill) {
  width = std::max<int64_t>(0, width);
  height = std::max<int64_t>(0, height);
  if (width > 0 && height > 0 && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixmapPixels)
    return fail(too_large(width, height));
  // Catches an empty rectangle with one huge side: 0 x 200,000,000 has no pixels and passes the
  // test above, but is refused here. Past this point both sides fit in an int.
  if (static_cast<uint64_t>(width) > kMaxPixmapPixels || static_cast<uint64_t>(height) > kMaxPixmapPixels)
    return fail(too_large(width, height));
  Pixmap p;
  p.space_ = space;
  p.x_ = static_cast<int>(x);
  p.y_ = static_cast<int>(y);
  p.width_ = static_cast<int>(width);
  p.height_ = static_cast<int>(height);
  p.c_ = space_components(space);
  p.alpha_ = alpha;
  p.n_ = p.c_ + (alpha ? 1 : 0);
  p.pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * p.n_, fill);
  return p;
}

RenderResult<Pixmap> Pixmap::make(PixmapSpace space, double x0, double y0, double x1, double y1, bool alpha,
                                  uint8_t fill) {
  // NaN and infinities become 0 and the rest is held to ±1e9, so the casts to integers below stay
  // in range.
  auto whole = [](double v) { return std::isfinite(v) ? std::clamp(v, -1e9, 1e9) : 0.0; };
  double fx = std::floor(whole(x0)), fy = std::floor(whole(y0));
  // Measured from the floored origin, so partly covered pixels count: x0 = -0.2 and x1 = 2.1 give
  // fx = -1 and w = 3 - (-1) = 4. Reversed bounds give 0, an empty pixmap.
  double w = std::max(0.0, std::ceil(whole(x1)) - fx), h = std::max(0.0, std::ceil(whole(y1)) - fy);
  if (w * h > static_cast<double>(kMaxPixmapPixels) || w > 1e9 || h > 1e9)
    return fail(too_large(static_cast<int64_t>(w), static_cast<int64_t>(h)));
  return make_pixels(space, static_cast<int64_t>(fx), static_cast<int64_t>(fy), static_cast<int64_t>(w),
                     static_cast<int64_t>(h), alpha, fill);
}

void Pixmap::clear(int value) { std::fill(pixels_.begin(), pixels_.end(), static_cast<uint8_t>(value & 255)); }

uint8_t Pixmap::sample(int x, int y, int component) const {
  int px = x - x_, py = y - y_;
  if (px < 0 || py < 0 || px >= width_ || py >= height_ || component < 0 || component >= n_) return 0;
  return pixels_[static_cast<size_t>(py) * stride() + static_cast<size_t>(px) * n_ + component];
}

Pixmap Pixmap::warp(double w, double h) const {
  int tw = std::max(1, static_cast<int>(std::floor(w + 0.5))), th = std::max(1, static_cast<int>(std::floor(h + 0.5)));
  if (tw == width_ && th == height_) return *this;
  Pixmap out;
  out.space_ = space_;
  out.x_ = x_;
  out.y_ = y_;
  out.width_ = tw;
  out.height_ = th;
  out.c_ = c_;
  out.n_ = n_;
  out.alpha_ = alpha_;
  out.pixels_.assign(static_cast<size_t>(tw) * th * n_, 0);
  // An empty source has nothing to read, yet the result still has at least one pixel, left at 0.
  if (width_ == 0 || height_ == 0) return out;
  double rx = static_cast<double>(width_) / tw, ry = static_cast<double>(height_) / th;
  if (rx >= 1 && ry >= 1) {
    // Each target pixel: the area-weighted mean of the source pixels it covers.
    std::vector<double> sum(n_);
    for (int ty = 0; ty < th; ++ty) {
      double y0 = ty * ry, y1 = (ty + 1) * ry;
      for (int tx = 0; tx < tw; ++tx) {
        double x0 = tx * rx, x1 = (tx + 1) * rx;
        std::fill(sum.begin(), sum.end(), 0.0);
        double total = 0;
        // Starts at the source row containing y0 and weights each row by its overlap. The columns
        // work alike: shrinking 3 pixels to 2 gives rx = 1.5, so target 0 takes pixel 0 with
        // weight 1 and pixel 1 with 0.5; samples 30 and 60 give (30 + 30) / 1.5 = 40.
        for (int sy = static_cast<int>(y0); sy < height_ && sy < y1; ++sy) {
          double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
          if (wy <= 0) continue;
          for (int sx = static_cast<int>(x0); sx < width_ && sx < x1; ++sx) {
            double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
            if (wx <= 0) continue;
            const uint8_t* p = row(sy) + static_cast<size_t>(sx) * n_;
            for (int k = 0; k < n_; ++k) sum[k] += p[k] * wx * wy;
            total += wx * wy;
          }
        }
        uint8_t* o = out.row(ty) + static_cast<size_t>(tx) * n_;
        for (int k = 0; k < n_; ++k) o[k] = total > 0 ? clamp_byte(sum[k] / total) : 0;
      }
    }
    return out;
  }
  for (int ty = 0; ty < th; ++ty) {
    // Maps target centres to source centres. Enlarging 2 rows to 4 gives ry = 0.5, so row 1 lands
    // at 1.5 * 0.5 - 0.5 = 0.25, a 75/25 blend of rows 0 and 1; row 0 lands at -0.25 and is
    // clamped to 0.
    double sy = std::clamp((ty + 0.5) * ry - 0.5, 0.0, static_cast<double>(height_ - 1));
    // At the far edge the last row is its own neighbour, which keeps the read inside the buffer.
    int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, height_ - 1);
    double fy = sy - y0;
    for (int tx = 0; tx < tw; ++tx) {
      double sx = std::clamp((tx + 0.5) * rx - 0.5, 0.0, static_cast<double>(width_ - 1));
      int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, width_ - 1);
      double fx = sx - x0;
      uint8_t* o = out.row(ty) + static_cast<size_t>(tx) * n_;
      for (int k = 0; k < n_; ++k) {
        double a = row(y0)[x0 * n_ + k] * (1 - fx) + row(y0)[x1 * n_ + k] * fx;
        double b = row(y1)[x0 * n_ + k] * (1 - fx) + row(y1)[x1 * n_ + k] * fx;
        o[k] = clamp_byte(a * (1 - fy) + b * fy);
      }
    }
  }
  return out;
}

// Every pixel passes through RGB in 0..255, even when the space is unchanged. CMYK to CMYK
// therefore redistributes ink: 128, 128, 128, 0 comes back as 0, 0, 0, 128.
Pixmap Pixmap::convert(PixmapSpace target, bool keep_alpha) const {
  Pixmap out;
  out.space_ = target;
  out.x_ = x_;
  out.y_ = y_;
  out.width_ = width_;
  out.height_ = height_;
  out.c_ = space_components(target);
  out.alpha_ = alpha_ && keep_alpha;
  out.n_ = out.c_ + (out.alpha_ ? 1 : 0);
  size_t count = static_cast<size_t>(width_) * height_;
  out.pixels_.assign(count * out.n_, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels_.data() + i * n_;
    double r, g, b;
    if (c_ == 1) {
      r = g = b = p[0];
    } else if (c_ == 4) {
      double k = p[3] / 255.0;
      r = (1 - std::min(1.0, p[0] / 255.0 * (1 - k) + k)) * 255;
      g = (1 - std::min(1.0, p[1] / 255.0 * (1 - k) + k)) * 255;
      b = (1 - std::min(1.0, p[2] / 255.0 * (1 - k) + k)) * 255;
    } else {
      r = p[0];
      g = p[1];
      b = p[2];
    }
    double a = alpha_ ? p[c_] / 255.0 : 1;
    if (alpha_ && !keep_alpha) {
      // Colour is not premultiplied, so it is weighted here: a sample of 0 with alpha 51 becomes 0
      // * 0.2 + 255 * 0.8 = 204.
      r = r * a + 255 * (1 - a);
      g = g * a + 255 * (1 - a);
      b = b * a + 255 * (1 - a);
    }
    uint8_t* o = out.pixels_.data() + i * out.n_;
    if (out.c_ == 1) {
      o[0] = clamp_byte(0.299 * r + 0.587 * g + 0.114 * b);
    } else if (out.c_ == 3) {
      o[0] = clamp_byte(r);
      o[1] = clamp_byte(g);
      o[2] = clamp_byte(b);
    } else {
      double R = r / 255, G = g / 255, B = b / 255;
      double k = 1 - std::max({R, G, B});
      // Black is handled apart because 1 - k, the divisor below, would be zero or nearly so.
      if (k >= 1 - 1e-6) {
        o[0] = o[1] = o[2] = 0;
        o[3] = 255;
      } else {
        o[0] = clamp_byte((1 - R - k) / (1 - k) * 255);
        o[1] = clamp_byte((1 - G - k) / (1 - k) * 255);
        o[2] = clamp_byte((1 - B - k) / (1 - k) * 255);
        o[3] = clamp_byte(k * 255);
      }
    }
    // Source and target may have different colour counts, so alpha is read and written at
    // different offsets.
    if (out.alpha_) o[out.c_] = p[c_];
  }
  return out;
}

}  // namespace tarvik
