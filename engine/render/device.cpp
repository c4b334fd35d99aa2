/*
 * Supplies the value types handed to drawing devices, along with a base Device whose callbacks do
 * nothing. An Image wraps a loader that runs on the first call to picture and keeps its result;
 * images made from bytes, a picture or a pixmap go through from_picture, whose loader just returns
 * the ready Picture. Encoded bytes are recognised by their leading signature and decoded as PNG or
 * JPEG, with a white pixel as the substitute. device_rgb turns component lists into RGB from 0 to
 * 255.
 */
#include "render/device.h"

#include <algorithm>
#include <cmath>

#include "jpeg_decode/jpeg_decode.h"
#include "platform/platform.h"

namespace tarvik {
namespace {

uint32_t be32(ByteView d, size_t p) {
  // Gives 0 when fewer than four bytes remain at p, so a short buffer is not read past its end.
  return p + 4 <= d.size() ? uint32_t{d[p]} << 24 | uint32_t{d[p + 1]} << 16 | uint32_t{d[p + 2]} << 8 | d[p + 3] : 0;
}

std::shared_ptr<const Picture> white_pixel() {
  auto p = std::make_shared<Picture>();
  p->width = p->height = 1;
  p->n = 3;
  p->kind = Picture::Kind::Rgb;
  p->pixels = {255, 255, 255};
  return p;
}

// PNG's Paeth predictor: picks the neighbour closest to a + b - c, with ties going to a, then b.
// For 100, 120 and 110 the estimate is 110, so c is returned.
int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// 8-bit (and 16-bit, high bytes kept) non-interlaced grey, RGB, grey-alpha and RGBA PNGs.
std::shared_ptr<const Picture> read_png(ByteView d) {
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 of length, 4 of tag, 13 of data
  // and 4 of checksum. The fixed offsets below rely on this.
  if (d.size() < 33 || as_chars(d.subspan(12, 4)) != "IHDR") return nullptr;
  uint32_t width = be32(d, 16), height = be32(d, 20);
  uint8_t depth = d[24], type = d[25], interlace = d[28];
  // Palette images and unknown types map to 0 and are refused on the next line.
  int channels = type == 0 ? 1 : type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 0;
  if (!channels || (depth != 8 && depth != 16) || interlace != 0 || width == 0 || height == 0) return nullptr;
  // Multiplied in 64 bits so that large dimensions cannot wrap, and checked before buffers are
  // sized from them.
  if (uint64_t{width} * height > kMaxPixmapPixels) return nullptr;
  Bytes compressed;
  for (size_t pos = 8; pos + 12 <= d.size();) {
    uint32_t len = be32(d, pos);
    std::string_view tag = as_chars(d.subspan(pos + 4, 4));
    // The loop condition guarantees 12 bytes after pos, so the subtraction cannot wrap. A chunk
    // that runs past the end stops the scan, and the size check after inflation decides whether
    // enough data was found.
    if (len > d.size() - pos - 12) break;
    // The IDAT chunks hold pieces of one zlib stream, so they are joined before inflating.
    if (tag == "IDAT") compressed.insert(compressed.end(), d.begin() + pos + 8, d.begin() + pos + 8 + len);
    if (tag == "IEND") break;
    pos += 12 + len;
  }
  size_t bpp = static_cast<size_t>(channels) * depth / 8;
  size_t row_bytes = bpp * width;
  // Each row has one filter byte ahead of its samples: 10 RGB pixels of 8 bits take 31 bytes. The
  // total is passed as the limit, and a shorter result is refused.
  auto raw = platform::inflate(ByteView(compressed), platform::InflateFormat::Zlib, (row_bytes + 1) * height);
  if (!raw.ok() || raw->size() < (row_bytes + 1) * height) return nullptr;
  Bytes& data = raw.value();
  // The row above the first one counts as zeros, which the filters need for b and c.
  std::vector<uint8_t> prev(row_bytes, 0), cur(row_bytes);
  auto pic = std::make_shared<Picture>();
  pic->width = width;
  pic->height = height;
  pic->n = static_cast<uint32_t>(channels);
  pic->kind = channels == 1   ? Picture::Kind::Gray
              : channels == 2 ? Picture::Kind::GrayAlpha
              : channels == 3 ? Picture::Kind::Rgb
                              : Picture::Kind::RgbAlpha;
  pic->pixels.resize(static_cast<size_t>(width) * height * channels);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = data.data() + y * (row_bytes + 1);
    uint8_t filter = in[0];
    for (size_t i = 0; i < row_bytes; ++i) {
      // Neighbours are the same byte one pixel to the left, one row up, and both; left of the
      // first pixel they are 0. They must come from unfiltered rows, so rows are undone from top
      // to bottom and bytes from left to right.
      int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int x = in[i + 1];
      switch (filter) {
        case 1: x += a; break;
        case 2: x += b; break;
        case 3: x += (a + b) / 2; break;
        case 4: x += paeth(a, b, c); break;
        default: break;
      }
      // Filter sums wrap at 256, so 200 + 100 is stored as 44.
      cur[i] = static_cast<uint8_t>(x);
    }
    uint8_t* out = pic->pixels.data() + static_cast<size_t>(y) * width * channels;
    // At 16 bits the samples are big-endian, so byte 2 * i is the high one; at 8 bits the index is
    // i itself.
    for (size_t i = 0; i < static_cast<size_t>(width) * channels; ++i) out[i] = cur[i * depth / 8];
    std::swap(prev, cur);
  }
  return pic;
}

std::shared_ptr<const Picture> read_jpeg(ByteView d) {
  auto image = decode_jpeg(d);
  if (!image.ok()) return nullptr;
  uint32_t n = image->num_components;
  // Only counts that map to a Picture kind below are accepted.
  if (n != 1 && n != 3 && n != 4) return nullptr;
  auto samples = jpeg_get_data(*image, image->width, image->height, false);
  if (!samples.ok()) return nullptr;
  auto pic = std::make_shared<Picture>();
  pic->width = image->width;
  pic->height = image->height;
  pic->n = n;
  pic->kind = n == 1 ? Picture::Kind::Gray : n == 3 ? Picture::Kind::Rgb : Picture::Kind::Cmyk;
  pic->pixels = std::move(samples).value();
  return pic;
}

}  // namespace

// ---- value types -------------------------------------------------------------------------

Rect Text::bounds(const Matrix& ctm) const {
  // Starts inside out so that the first corner sets all four sides. fmin and fmax also pass over a
  // NaN corner when the other value is a number.
  Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const TextGlyph& g : glyphs) {
    Matrix m = {g.trm[0] * ctm[0] + g.trm[1] * ctm[2],          g.trm[0] * ctm[1] + g.trm[1] * ctm[3],
                g.trm[2] * ctm[0] + g.trm[3] * ctm[2],          g.trm[2] * ctm[1] + g.trm[3] * ctm[3],
                g.trm[4] * ctm[0] + g.trm[5] * ctm[2] + ctm[4], g.trm[4] * ctm[1] + g.trm[5] * ctm[3] + ctm[5]};
    // Uses a nominal box from 0.2 below the baseline to 0.8 above it and as wide as the advance,
    // not the glyph's outline. All four corners are mapped because rotation or skew can make any
    // of them the extreme.
    double corners[4][2] = {{0, -0.2}, {g.advance, -0.2}, {0, 0.8}, {g.advance, 0.8}};
    for (auto& c : corners) {
      double x = m[0] * c[0] + m[2] * c[1] + m[4], y = m[1] * c[0] + m[3] * c[1] + m[5];
      box.x0 = std::fmin(box.x0, x);
      box.y0 = std::fmin(box.y0, y);
      box.x1 = std::fmax(box.x1, x);
      box.y1 = std::fmax(box.y1, y);
    }
  }
  // Without this, text with no glyphs would return the infinite starting box.
  if (glyphs.empty()) return Rect{0, 0, 0, 0};
  return box;
}

uint64_t Picture::bytes() const { return pixels.size(); }

Image::Image(uint64_t pointer, uint32_t width, uint32_t height, bool is_mask, Loader loader)
    : pointer_(pointer), width_(width), height_(height), is_mask_(is_mask), loader_(std::move(loader)) {}

Image Image::from_picture(uint64_t pointer, std::shared_ptr<const Picture> picture) {
  uint32_t w = picture ? picture->width : 0, h = picture ? picture->height : 0;
  bool mask = picture && picture->is_mask;
  // The capture shares ownership, so the picture lives as long as the loader does. A null picture
  // is accepted: the size is 0 and the loader succeeds with a null pointer.
  return Image(pointer, w, h, mask, [picture]() -> Result<std::shared_ptr<const Picture>> { return picture; });
}

Image Image::from_bytes(uint64_t pointer, ByteView bytes) {
  std::shared_ptr<const Picture> pic;
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47) {
    pic = read_png(bytes);
  } else if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    pic = read_jpeg(bytes);
  }
  // Unknown or undecodable data becomes one white pixel, so the caller gets a drawable image and
  // no sign of the failure.
  return from_picture(pointer, pic ? pic : white_pixel());
}

Image Image::from_pixmap(uint64_t pointer, const Pixmap& pixmap) {
  auto pic = std::make_shared<Picture>();
  pic->width = static_cast<uint32_t>(pixmap.width());
  pic->height = static_cast<uint32_t>(pixmap.height());
  pic->n = static_cast<uint32_t>(pixmap.components());
  int c = pixmap.colour_components();
  bool a = pixmap.has_alpha();
  pic->kind = c == 1   ? (a ? Picture::Kind::GrayAlpha : Picture::Kind::Gray)
              : c == 3 ? (a ? Picture::Kind::RgbAlpha : Picture::Kind::Rgb)
                       : Picture::Kind::Cmyk;
  pic->pixels = pixmap.pixels();
  return from_picture(pointer, pic);
}

const Result<std::shared_ptr<const Picture>>& Image::picture() const {
  // The loader runs at most once per stored result: a failure is kept like a success and is not
  // retried. The returned reference points into this object.
  if (!decoded_) decoded_ = loader_ ? loader_() : Result<std::shared_ptr<const Picture>>(fail("no picture"));
  return *decoded_;
}

Pixmap Image::to_pixmap() const {
  const auto& pic = picture();
  // Both tests are needed, since a loader can succeed and still hand back a null picture.
  if (!pic.ok() || !*pic) return Pixmap();
  const Picture& p = **pic;
  bool alpha = p.kind == Picture::Kind::GrayAlpha || p.kind == Picture::Kind::RgbAlpha;
  PixmapSpace space = p.kind == Picture::Kind::Gray || p.kind == Picture::Kind::GrayAlpha ? PixmapSpace::Gray
                      : p.kind == Picture::Kind::Cmyk                                     ? PixmapSpace::Cmyk
                                                                                          : PixmapSpace::Rgb;
  auto made = Pixmap::make_pixels(space, 0, 0, p.width, p.height, alpha);
  if (!made.ok()) return Pixmap();
  Pixmap out = std::move(made).value();
  // Copies no more than the shorter buffer holds, in case the pixel data does not match the stated
  // size.
  size_t n = std::min(out.pixels().size(), p.pixels.size());
  std::copy(p.pixels.begin(), p.pixels.begin() + static_cast<ptrdiff_t>(n), out.pixels().begin());
  return out;
}

void device_rgb(const DeviceColour& colour, double rgb[3]) {
  auto v = [&](size_t i) {
    // Missing values count as 0, so an empty list gives black through the last branch.
    double x = i < colour.values.size() ? colour.values[i] : 0;
    return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0;
  };
  size_t n = colour.values.size();
  if (n == 1) {
    rgb[0] = rgb[1] = rgb[2] = std::floor(v(0) * 255 + 0.5);
  } else if (n == 4) {
    double k = v(3);
    // For (0.2, 0, 0, 0.5) the inks become 0.6, 0.5 and 0.5, giving 102, 128 and 128 after
    // rounding.
    for (int i = 0; i < 3; ++i) rgb[i] = std::floor((1 - std::min(1.0, v(i) * (1 - k) + k)) * 255 + 0.5);
  } else {
    for (int i = 0; i < 3; ++i) rgb[i] = std::floor(v(i) * 255 + 0.5);
  }
}

// ---- the base device: every callback empty ---------------------------------------------

void Device::fill_path(const Path&, bool, const Matrix&, const DeviceColour&, double) {}
// Parameters are unnamed because nothing is read from them; a call that ends here has no effect.
void Device::stroke_path(const Path&, const StrokeState&, const Matrix&, const DeviceColour&, double) {}
void Device::paint_pattern_path(const Path&, bool, const Matrix&) {}
void Device::clip_path(const Path&, bool, const Matrix&) {}
void Device::clip_stroke_path(const Path&, const StrokeState&, const Matrix&) {}
void Device::fill_text(const Text&, const Matrix&, const DeviceColour&, double) {}
void Device::stroke_text(const Text&, const StrokeState&, const Matrix&, const DeviceColour&, double) {}
void Device::clip_text(const Text&, const Matrix&) {}
void Device::clip_stroke_text(const Text&, const StrokeState&, const Matrix&) {}
void Device::ignore_text(const Text&, const Matrix&) {}
void Device::fill_shade(const ShadeCall&, const Matrix&, double) {}
void Device::fill_image(const Image&, const Matrix&, double) {}
void Device::fill_image_mask(const Image&, const Matrix&, const DeviceColour&, double) {}
void Device::clip_image_mask(const Image&, const Matrix&) {}
// No clip, mask or group stack is kept here, so begins and ends are not checked for balance.
void Device::pop_clip() {}
void Device::begin_mask(const MaskCall&) {}
void Device::end_mask() {}
void Device::begin_group(const Rect&, bool, bool, std::string_view, double) {}
void Device::end_group() {}
// Neither this nor destroy releases anything or records that it was called.
void Device::close() {}
void Device::destroy() {}

}  // namespace tarvik
