// DrawDevice's pictures and stencil masks: decoded pictures cached per device, box
// reductions for pictures drawn small, nearest-sample drawing (a fast path for axis-aligned
// pictures on an opaque target), and stencil coverage maps painted or pushed as clips.
#include <algorithm>
#include <cmath>

#include "content_lexer/content_walker.h"
#include "render/clip.h"
#include "render/draw_device.h"

namespace tarvik {

using render::ClipPart;

namespace {

// Draws a decoded picture or stencil by mapping device pixels back into the unit square and
// reading the sample found there, with sample row 0 at the top, where v is 1. The public calls
// fetch the picture from a least-recently-used list and, when it is drawn at half size or less,
// swap it for a box-averaged copy. Colour pictures are then composited pixel by pixel, while
// stencils first become a map of coverage values that is either painted through row_ or pushed as
// a clip. Reductions and summed areas are keyed by a picture's address, so evicting a picture from
// the list also drops its entries there.
constexpr double kMinCoverage = 1.0 / 512;
constexpr size_t kCachedPictures = 16;
constexpr uint64_t kCachedPictureBytes = 4194304;
// Counted in source pixels, not bytes; a larger picture skips the reduction and is sampled at full
// size.
constexpr uint64_t kMaxReducedSource = 80000000;
constexpr uint64_t kMaxFastPixels = 20000000;
// A summed area holds a 32-bit count per sample, so this limit means about 160 MB for one table.
// It also keeps the largest count, 40,000,000, well inside 32 bits.
constexpr uint64_t kMaxSummedArea = 40000000;
constexpr const char* kMaskUnreadable = "the mask could not be decoded";

// A mask's chain length and bytes; nothing past nine masks.
std::optional<uint64_t> chain_bytes(const Picture& p) {
  uint64_t bytes = p.pixels.size();
  const Picture* m = p.mask.get();
  for (int i = 0; m; ++i, m = m->mask.get()) {
    // A tenth mask ends the walk, which also stops a chain that loops back on itself.
    // cached_picture then returns the picture without keeping it.
    if (i >= 9) return std::nullopt;
    bytes += m->pixels.size();
  }
  return bytes;
}

// The painted fraction of a mask sample.
inline double painted(const Picture& mask, uint8_t s) {
  // A coverage mask stores the painted share as 0 to 255, while a plain stencil paints where its
  // sample is 0.
  if (mask.coverage) return s / 255.0;
  return s == 0 ? 1.0 : 0.0;
}

// The pixel range of the unit square under m, cut to the pixmap and the clip rectangle.
bool unit_range(const Matrix& m, const Pixmap& t, const render::Clip* clip, int r[4]) {
  Rect b = transform_rect_bounds(Rect{0, 0, 1, 1}, m);
  // Tested before the casts below, because converting an infinite or NaN double to int is
  // undefined.
  if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1)) return false;
  double x0 = t.x(), y0 = t.y(), x1 = x0 + t.width(), y1 = y0 + t.height();
  if (clip) {
    x0 = std::max(x0, double(clip->x0));
    y0 = std::max(y0, double(clip->y0));
    x1 = std::min(x1, double(clip->x1));
    y1 = std::min(y1, double(clip->y1));
  }
  // The range is half open and rounded outwards: bounds of 3.2 to 7.1 give pixels 3 up to but not
  // including 8. Edge pixels whose centre lies outside the square are therefore in range, and the
  // drawing loops must reject them themselves.
  r[0] = static_cast<int>(std::clamp(std::floor(b.x0), x0, x1));
  r[1] = static_cast<int>(std::clamp(std::floor(b.y0), y0, y1));
  r[2] = static_cast<int>(std::clamp(std::ceil(b.x1), x0, x1));
  r[3] = static_cast<int>(std::clamp(std::ceil(b.y1), y0, y1));
  return r[2] > r[0] && r[3] > r[1];
}

}  // namespace

std::shared_ptr<const Picture> DrawDevice::cached_picture(const Image& image, std::string* failure) {
  // The list runs from least to most recently used. A hit is spliced to the back without copying,
  // so the byte total stays as it is and the front remains the next to evict.
  for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
    if (it->pointer == image.pointer()) {
      pictures_.splice(pictures_.end(), pictures_, it);
      return pictures_.back().picture;
    }
  }
  const auto& decoded = image.picture();
  if (!decoded.ok()) {
    if (failure) *failure = decoded.error();
    return nullptr;
  }
  std::shared_ptr<const Picture> picture = decoded.value();
  // No picture and no error leaves failure empty: fill_image then returns silently, and the mask
  // calls fall back to their own message.
  if (!picture) return nullptr;
  auto bytes = chain_bytes(*picture);
  // A picture too big for the whole budget is returned but not kept, so it does not empty the list
  // for nothing. A full 1200 by 1200 picture with 3 samples per pixel needs 4,320,000 bytes and
  // stays out.
  if (bytes && *bytes <= kCachedPictureBytes) {
    while (!pictures_.empty() &&
           (pictures_.size() >= kCachedPictures || picture_bytes_ + *bytes > kCachedPictureBytes)) {
      picture_bytes_ -= pictures_.front().bytes;
      // The derived entries go first, while the address is still held. Once the picture is freed,
      // a new one could be allocated at the same address and would find the old one's reductions.
      reductions_erase(pictures_.front().picture.get());
      pictures_.pop_front();
    }
    pictures_.push_back(CachedPicture{image.pointer(), picture, *bytes});
    picture_bytes_ += *bytes;
  }
  return picture;
}

void DrawDevice::reductions_erase(const Picture* picture) {
  auto order = reduction_order_.find(picture);
  if (order != reduction_order_.end()) {
    // reduction_order_ lists the factors in use for this picture, so its reductions are found
    // without a scan of the whole map.
    for (auto [fx, fy] : order->second) reductions_.erase(std::make_tuple(picture, fx, fy));
    reduction_order_.erase(order);
  }
  summed_areas_.erase(picture);
}

// The box reduction of a picture by whole factors; a stencil becomes a coverage mask. Its
// mask is reduced with factors from its own size.
std::shared_ptr<const Picture> DrawDevice::reduced(const std::shared_ptr<const Picture>& picture, int fx, int fy) {
  const Picture& p = *picture;
  auto key = std::make_tuple(picture.get(), fx, fy);
  auto hit = reductions_.find(key);
  if (hit != reductions_.end()) return hit->second;
  auto out = std::make_shared<Picture>();
  // Rounded up, so a partial box at the right or bottom edge still gets a sample: 10 columns by a
  // factor of 4 make 3.
  uint32_t w = (p.width + fx - 1) / fx, h = (p.height + fy - 1) / fy, n = p.n;
  out->width = w;
  out->height = h;
  out->n = n;
  out->kind = p.kind;
  out->is_mask = p.is_mask;
  // With coverage set, later readers take 255 as painted. Without it they would read the averages
  // as stencil samples, where 0 paints.
  out->coverage = p.is_mask;
  out->pixels.resize(static_cast<size_t>(w) * h * n);
  std::vector<uint64_t> sums(static_cast<size_t>(w) * n);
  for (uint32_t by = 0; by < h; ++by) {
    std::fill(sums.begin(), sums.end(), 0);
    uint32_t y0 = by * fy, y1 = std::min(p.height, y0 + fy);
    for (uint32_t y = y0; y < y1; ++y) {
      // Samples are read without a bounds check. The callers, and the recursive call for the mask
      // below, first test that pixels holds width * height * n bytes.
      const uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * p.width * n;
      for (uint32_t x = 0; x < p.width; ++x) {
        uint64_t* s = sums.data() + static_cast<size_t>(x / fx) * n;
        for (uint32_t k = 0; k < n; ++k) {
          uint8_t v = row[static_cast<size_t>(x) * n + k];
          // A stencil sample of 0 counts as 255, fully painted, and other values as 0. Colour
          // samples and existing coverage are summed as they are.
          s[k] += p.is_mask && !p.coverage ? (v == 0 ? 255 : 0) : v;
        }
      }
    }
    uint8_t* orow = out->pixels.data() + static_cast<size_t>(by) * w * n;
    for (uint32_t bx = 0; bx < w; ++bx) {
      // The last box may be narrower, so the divisor is its real number of samples: with 10
      // columns and a factor of 4 it spans columns 8 and 9.
      uint32_t x0 = bx * fx, x1 = std::min(p.width, x0 + fx);
      uint64_t count = uint64_t{x1 - x0} * (y1 - y0);
      for (uint32_t k = 0; k < n; ++k) {
        uint64_t s = sums[static_cast<size_t>(bx) * n + k];
        // Half the count is added to round to nearest. A 2 by 2 stencil box with one painted
        // sample sums to 255 and gives (255 + 2) / 4 = 64.
        orow[static_cast<size_t>(bx) * n + k] = static_cast<uint8_t>((s + count / 2) / count);
      }
    }
  }
  if (p.mask) {
    const Picture& m = *p.mask;
    // Scaled by the ratio of the two sizes, so that the mask shrinks about as much as the picture.
    // For a picture 1000 wide reduced by 4, a mask 500 wide gets 500 * 4 / 1000 = 2, and both end
    // up 250 wide.
    int mfx = std::clamp(static_cast<int>(std::floor(double(m.width) * fx / std::max(1u, p.width))), 1, 64);
    int mfy = std::clamp(static_cast<int>(std::floor(double(m.height) * fy / std::max(1u, p.height))), 1, 64);
    out->mask = (mfx >= 2 || mfy >= 2) && uint64_t{m.width} * m.height <= kMaxReducedSource &&
                        m.pixels.size() >= uint64_t{m.width} * m.height * m.n
                    ? reduced(p.mask, mfx, mfy)
                    : p.mask;
  }
  auto& order = reduction_order_[picture.get()];
  // Two reductions are kept per picture, and the one made first is dropped for a third; a hit
  // above does not renew its place. Holders of a dropped reduction keep it alive through their
  // shared pointer.
  if (order.size() >= 2) {
    reductions_.erase(std::make_tuple(picture.get(), order.front().first, order.front().second));
    order.erase(order.begin());
  }
  order.emplace_back(fx, fy);
  reductions_[key] = out;
  return out;
}

void DrawDevice::fill_image(const Image& image, const Matrix& ctm, double alpha) {
  std::string failure;
  std::shared_ptr<const Picture> picture = cached_picture(image, &failure);
  if (!picture) {
    if (!failure.empty()) skip("image", failure);
    return;
  }
  if (picture->width == 0 || picture->height == 0 || picture->pixels.empty()) return;
  Matrix m = device_matrix(ctm);
  if (picture->is_mask) {
    // A stencil drawn as an ordinary picture has no colour of its own and is painted black.
    static constexpr double kBlack[1] = {0};
    fill_mask_picture(picture, m, DeviceColour{"DeviceGray", kBlack}, alpha);
    return;
  }
  // The lengths in device pixels of the picture's two sides, which hold under rotation and skew
  // too.
  double sx = std::hypot(m[0], m[1]), sy = std::hypot(m[2], m[3]);
  // Rounded down, so that the copy keeps at least one sample per device pixel: 1000 columns over
  // 300 pixels give a factor of 3 and 334 columns. A side shorter than one pixel counts as one,
  // which also avoids dividing by zero.
  int fx = static_cast<int>(std::clamp(std::floor(picture->width / std::max(1.0, sx)), 1.0, 64.0));
  int fy = static_cast<int>(std::clamp(std::floor(picture->height / std::max(1.0, sy)), 1.0, 64.0));
  const Picture& src = *picture;
  if ((fx >= 2 || fy >= 2) && uint64_t{src.width} * src.height <= kMaxReducedSource &&
      src.pixels.size() >= uint64_t{src.width} * src.height * src.n) {
    // The temporary shared pointer lives until the call returns, so the reference passed on stays
    // valid.
    draw_picture(*reduced(picture, fx, fy), m, alpha);
  } else {
    draw_picture(src, m, alpha);
  }
}

void DrawDevice::draw_picture(const Picture& p, const Matrix& m, double alpha) {
  // Written as a negated test so that a NaN alpha also draws nothing.
  if (!(alpha > 0)) return;
  auto inv = inverse_matrix(m);
  if (!inv) return;
  int r[4];
  if (clip_ && clip_->empty) return;
  if (!unit_range(m, *target_, clip_.get(), r)) return;
  const Matrix& iv = *inv;
  const uint32_t w = p.width, h = p.height, n = p.n;
  // Multiplied in 64 bits, as width times height can exceed 32.
  const bool complete = p.pixels.size() >= uint64_t{w} * h * n;
  // The far edge u = 1 would give column w, one past the end, so it is pulled back to the last.
  auto column = [&](double u) { return std::min<int64_t>(w - 1, static_cast<int64_t>(std::floor(u * w))); };
  // v runs upwards and rows run downwards: with 4 rows, v = 0.3 reads row floor(0.7 * 4) = 2.
  auto row_of = [&](double v) { return std::min<int64_t>(h - 1, static_cast<int64_t>(std::floor((1 - v) * h))); };
  const bool axis = iv[1] == 0 && iv[2] == 0;
  Pixmap& t = *target_;
  // This path writes samples straight into three-byte pixels without clip_row or composite, so
  // whatever needs mixing goes to the general loop. Being axis-aligned, v depends on y alone, and
  // the source row is found once per line.
  if (opaque_target() && !p.mask && alpha >= 1 && (n == 1 || n == 3) && complete && uint64_t{w} * h <= kMaxFastPixels &&
      axis) {
    for (int y = r[1]; y < r[3]; ++y) {
      double v = iv[3] * (y + 0.5) + iv[5];
      if (v < 0 || v > 1) continue;
      int64_t sr = row_of(v);
      const uint8_t* srow = p.pixels.data() + static_cast<size_t>(sr) * w * n;
      uint8_t* line = t.row(y - t.y());
      for (int x = r[0]; x < r[2]; ++x) {
        double u = iv[0] * (x + 0.5) + iv[4];
        if (u < 0 || u > 1) continue;
        const uint8_t* s = srow + static_cast<size_t>(column(u)) * n;
        uint8_t* d = line + static_cast<size_t>(x - t.x()) * 3;
        if (n == 1) {
          d[0] = d[1] = d[2] = s[0];
        } else {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      }
    }
    return;
  }
  const Picture* mask = p.mask.get();
  std::vector<float> clip(static_cast<size_t>(r[2] - r[0]));
  for (int y = r[1]; y < r[3]; ++y) {
    if (!clip_row(y, r[0], r[2], clip.data())) continue;
    for (int x = r[0]; x < r[2]; ++x) {
      float c = clip[x - r[0]];
      if (!(c > 0)) continue;
      double px = x + 0.5, py = y + 0.5;
      double u = iv[0] * px + iv[2] * py + iv[4], v = iv[1] * px + iv[3] * py + iv[5];
      // A NaN coordinate fails the test as well and is skipped before it reaches an integer cast.
      if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) continue;
      size_t at = (static_cast<size_t>(row_of(v)) * w + static_cast<size_t>(column(u))) * n;
      // Pictures with fewer samples than their size promises reach this loop too; the pixels
      // without data stay undrawn.
      if (at + n > p.pixels.size()) continue;
      double a = alpha * c;
      if (mask && mask->width && mask->height) {
        // The mask has its own size, so the same u and v are scaled by that size instead of
        // reusing the picture's row and column.
        int64_t mc = std::min<int64_t>(mask->width - 1, static_cast<int64_t>(std::floor(u * mask->width)));
        int64_t mr = std::min<int64_t>(mask->height - 1, static_cast<int64_t>(std::floor((1 - v) * mask->height)));
        size_t mat = (static_cast<size_t>(mr) * mask->width + static_cast<size_t>(mc)) * std::max(1u, mask->n);
        uint8_t s = mat < mask->pixels.size() ? mask->pixels[mat] : 0;
        if (mask->is_mask && !mask->coverage) {
          // A stencil as mask is all or nothing: 0 shows the picture and other values hide it.
          if (s != 0) continue;
        } else {
          a *= s / 255.0;
        }
      }
      if (!(a > 0)) continue;
      const uint8_t* s = p.pixels.data() + at;
      double rgb[3];
      if (n == 1) {
        rgb[0] = rgb[1] = rgb[2] = s[0];
      } else if (n == 2) {
        // The second sample is opacity, and so is the fourth of a picture that is not Cmyk below.
        rgb[0] = rgb[1] = rgb[2] = s[0];
        a *= s[1] / 255.0;
      } else if (n == 3) {
        rgb[0] = s[0], rgb[1] = s[1], rgb[2] = s[2];
      } else if (p.kind == Picture::Kind::Cmyk) {
        // Black is folded into each ink before inverting. Samples 51, 0, 0, 51 are 0.2, 0, 0, 0.2,
        // so red is (1 - (0.2 * 0.8 + 0.2)) * 255 = 163.2 and green and blue are 204.
        double k = s[3] / 255.0;
        for (int i = 0; i < 3; ++i) rgb[i] = (1 - std::min(1.0, s[i] / 255.0 * (1 - k) + k)) * 255;
      } else {
        rgb[0] = s[0], rgb[1] = s[1], rgb[2] = s[2];
        a *= s[3] / 255.0;
      }
      if (a > 0) composite(x, y, rgb, a);
    }
  }
}

// ---- stencil masks ----------------------------------------------------------------------

std::shared_ptr<const std::vector<uint32_t>> DrawDevice::summed_area(const Picture& mask) {
  auto hit = summed_areas_.find(&mask);
  if (hit != summed_areas_.end()) return hit->second;
  const uint32_t w = mask.width, h = mask.height, n = std::max(1u, mask.n);
  auto table = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(w + 1) * (h + 1), 0);
  std::vector<uint32_t>& t = *table;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t run = 0;
    for (uint32_t x = 0; x < w; ++x) {
      size_t at = (static_cast<size_t>(y) * w + x) * n;
      // A sample missing from short data counts as unpainted.
      run += at < mask.pixels.size() && mask.pixels[at] == 0 ? 1 : 0;
      // The count above plus this row's running count. For rows 0 1 and 0 0, the second table row
      // ends in 1 and the third in 1 + 2 = 3.
      t[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = t[static_cast<size_t>(y) * (w + 1) + x + 1] + run;
    }
  }
  summed_areas_[&mask] = table;
  return table;
}

// Gives the painted share of each pixel under the mask. Axis-aligned stencils are measured by area
// from the summed table; others, and coverage masks, by averaging a grid of points in the pixel.
std::shared_ptr<ClipPart> DrawDevice::mask_coverage(const Picture& mask, const Matrix& m) {
  auto part = std::make_shared<ClipPart>();
  part->kind = ClipPart::Kind::Mask;
  int r[4];
  const uint32_t w = mask.width, h = mask.height, n = std::max(1u, mask.n);
  auto inv = inverse_matrix(m);
  if (!inv || !unit_range(m, *target_, clip_.get(), r) || w == 0 || h == 0) {
    // A mask that cannot be seen yields an empty box, not a null pointer, so callers can use the
    // part unchecked.
    part->x0 = part->x1 = target_->x();
    part->y0 = part->y1 = target_->y();
    return part;
  }
  part->x0 = part->ix0 = r[0];
  part->y0 = part->iy0 = r[1];
  part->x1 = part->ix1 = r[2];
  part->y1 = part->iy1 = r[3];
  int pw = r[2] - r[0], ph = r[3] - r[1];
  part->values.assign(static_cast<size_t>(pw) * ph, 0.0f);
  const bool axis = m[1] == 0 && m[2] == 0;
  // The table counts samples equal to 0, which would be meaningless for a coverage mask.
  if (axis && !mask.coverage && uint64_t{w} * h <= kMaxSummedArea) {
    auto table = summed_area(mask);
    const std::vector<uint32_t>& t = *table;
    // The table read bilinearly at a fractional corner.
    auto at = [&](double x, double y) {
      x = std::clamp(x, 0.0, double(w));
      y = std::clamp(y, 0.0, double(h));
      // Held to the last cell so that the + 1 reads stay in the table; at x = w the fraction is 1
      // and the last column is read exactly.
      uint32_t ix = std::min(w - 1, static_cast<uint32_t>(x)), iy = std::min(h - 1, static_cast<uint32_t>(y));
      double fx = x - ix, fy = y - iy;
      auto s = [&](uint32_t a, uint32_t b) { return double(t[static_cast<size_t>(b) * (w + 1) + a]); };
      return s(ix, iy) * (1 - fx) * (1 - fy) + s(ix + 1, iy) * fx * (1 - fy) + s(ix, iy + 1) * (1 - fx) * fy +
             s(ix + 1, iy + 1) * fx * fy;
    };
    // a and d are not zero here: the matrix has an inverse and no skew, so both divisions are
    // sound.
    const double a = m[0], d = m[3], e = m[4], f = m[5];
    for (int y = r[1]; y < r[3]; ++y) {
      // The pixel's edges in mask rows. With h = 10, d = 5 and f = 0, pixel 0 runs from row 10 to
      // row 8; a negative d swaps the order, hence the min and max.
      double ya = (1 - (y - f) / d) * h, yb = (1 - (y + 1 - f) / d) * h;
      double y0 = std::clamp(std::min(ya, yb), 0.0, double(h)), y1 = std::clamp(std::max(ya, yb), 0.0, double(h));
      float* out = part->values.data() + static_cast<size_t>(y - r[1]) * pw;
      for (int x = r[0]; x < r[2]; ++x) {
        double xa = (x - e) / a * w, xb = (x + 1 - e) / a * w;
        double x0 = std::clamp(std::min(xa, xb), 0.0, double(w)), x1 = std::clamp(std::max(xa, xb), 0.0, double(w));
        // A pixel that meets the mask only by a rounding error of its edge (a sliver of no
        // width) is outside it: the share of such a sliver is noise.
        if (!(x1 - x0 > 1e-6 * std::fabs(xb - xa)) || !(y1 - y0 > 1e-6 * std::fabs(yb - ya))) continue;
        // Measured after cutting to the mask, so the share refers to the part of the pixel inside
        // it. A pixel half off a fully painted mask still gets 1.
        double area = (x1 - x0) * (y1 - y0);
        if (!(area > 0)) continue;
        // Bottom right less the two neighbours, plus the top left that was taken away twice. A
        // pixel over 2 by 2 samples with 3 painted gets 3 / 4 = 0.75.
        double count = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
        out[x - r[0]] = static_cast<float>(std::clamp(count / area, 0.0, 1.0));
      }
    }
    return part;
  }
  const Matrix& iv = *inv;
  double c1 = std::hypot(m[0], m[1]), c2 = std::hypot(m[2], m[3]);
  // Points per pixel side, enough to meet each mask sample up to a limit of 6. A mask 300 wide
  // over 100 pixels takes 3, so 9 points of weight 1/9.
  int k = static_cast<int>(std::clamp(std::ceil(std::max(c1 > 0 ? w / c1 : 6, c2 > 0 ? h / c2 : 6)), 1.0, 6.0));
  double weight = 1.0 / (k * k);
  for (int y = r[1]; y < r[3]; ++y) {
    float* out = part->values.data() + static_cast<size_t>(y - r[1]) * pw;
    for (int x = r[0]; x < r[2]; ++x) {
      double sum = 0;
      for (int j = 0; j < k; ++j) {
        for (int i = 0; i < k; ++i) {
          double px = x + (i + 0.5) / k, py = y + (j + 0.5) / k;
          double u = iv[0] * px + iv[2] * py + iv[4], v = iv[1] * px + iv[3] * py + iv[5];
          if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
          size_t col = std::min<size_t>(w - 1, static_cast<size_t>(u * w));
          size_t row = std::min<size_t>(h - 1, static_cast<size_t>((1 - v) * h));
          size_t idx = (row * w + col) * n;
          if (idx < mask.pixels.size()) sum += painted(mask, mask.pixels[idx]) * weight;
        }
      }
      // Rounding in the repeated weight can carry a full pixel slightly past 1.
      out[x - r[0]] = static_cast<float>(std::min(1.0, sum));
    }
  }
  return part;
}

void DrawDevice::paint_coverage_part(const ClipPart& part, const double rgb[3], double alpha) {
  if (!(alpha > 0)) return;
  if (clip_ && clip_->empty) return;
  int pw = part.x1 - part.x0;
  if (pw <= 0) return;
  // row_ is shared with other drawing and must match the current target, whose width changes when
  // a layer is entered.
  if (row_.width() != target_->width()) row_.reset(target_->width());
  int ox = target_->x();
  for (int y = part.y0; y < part.y1; ++y) {
    const float* v = part.values.data() + static_cast<size_t>(y - part.y0) * pw;
    bool any = false;
    for (int i = 0; i < pw; ++i) {
      // Less than this adds under half a step of an 8-bit channel: 255 / 512 is about 0.498.
      if (v[i] >= kMinCoverage) {
        // One span per pixel of the map's value: the row writer then paints it.
        double x0 = part.x0 + i - ox;
        // Spans are counted from the target's left edge, while y is passed on in device
        // coordinates.
        row_.span(x0, x0 + 1, v[i]);
        any = true;
      }
    }
    if (any) paint_and_clear_row(y, rgb, alpha);
  }
}

void DrawDevice::fill_mask_picture(const std::shared_ptr<const Picture>& picture, const Matrix& m,
                                   const DeviceColour& colour, double alpha) {
  std::shared_ptr<const Picture> mask = picture;
  double sx = std::hypot(m[0], m[1]), sy = std::hypot(m[2], m[3]);
  int fx = static_cast<int>(std::clamp(std::floor(mask->width / std::max(1.0, sx)), 1.0, 64.0));
  int fy = static_cast<int>(std::clamp(std::floor(mask->height / std::max(1.0, sy)), 1.0, 64.0));
  // The reduced copy is a coverage mask, so mask_coverage takes its point grid. With 1000 columns
  // over 300 pixels, 334 remain and the grid is 2 by 2.
  if ((fx >= 2 || fy >= 2) && uint64_t{mask->width} * mask->height <= kMaxReducedSource &&
      mask->pixels.size() >= uint64_t{mask->width} * mask->height * mask->n)
    mask = reduced(mask, fx, fy);
  auto part = mask_coverage(*mask, m);
  double rgb[3];
  device_rgb(colour, rgb);
  paint_coverage_part(*part, rgb, alpha);
}

void DrawDevice::fill_image_mask(const Image& image, const Matrix& ctm, const DeviceColour& colour, double alpha) {
  std::string failure;
  std::shared_ptr<const Picture> picture = cached_picture(image, &failure);
  if (!picture || picture->pixels.empty() || picture->width == 0 || picture->height == 0) {
    skip("image mask", failure.empty() ? kMaskUnreadable : failure);
    return;
  }
  fill_mask_picture(picture, device_matrix(ctm), colour, alpha);
}

void DrawDevice::clip_image_mask(const Image& image, const Matrix& ctm) {
  std::string failure;
  std::shared_ptr<const Picture> picture = cached_picture(image, &failure);
  if (!picture || picture->pixels.empty() || picture->width == 0 || picture->height == 0) {
    skip("image mask", failure.empty() ? kMaskUnreadable : failure);
    // A clip is pushed here too, so a mask that fails hides what it should have clipped instead of
    // showing it whole.
    push_empty_clip();
    return;
  }
  Matrix m = device_matrix(ctm);
  std::shared_ptr<const Picture> mask = picture;
  double sx = std::hypot(m[0], m[1]), sy = std::hypot(m[2], m[3]);
  int fx = static_cast<int>(std::clamp(std::floor(mask->width / std::max(1.0, sx)), 1.0, 64.0));
  int fy = static_cast<int>(std::clamp(std::floor(mask->height / std::max(1.0, sy)), 1.0, 64.0));
  if ((fx >= 2 || fy >= 2) && uint64_t{mask->width} * mask->height <= kMaxReducedSource &&
      mask->pixels.size() >= uint64_t{mask->width} * mask->height * mask->n)
    mask = reduced(mask, fx, fy);
  push_clip_part(mask_coverage(*mask, m), true);
}

}  // namespace tarvik
