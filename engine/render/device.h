// What page content becomes for a device: paths, text, images, shadings, clips, masks and
// groups, in view space. `Device` is the base every device subclasses: each callback is
// empty unless a device gives it a body. The renderer's own device is DrawDevice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content_lexer/content_path.h"
#include "model/document.h"
#include "pdffont/pdffont.h"
#include "render/pixmap.h"

namespace tarvik {

namespace render {
class FontFace;
}

// A colour as content gives it: a device space name and its components. One component is
// grey, four are CMYK, otherwise the first three are RGB.
struct DeviceColour {
  std::string_view space = "DeviceGray";
  std::span<const double> values;
};

// One shown glyph.
struct TextGlyph {
  SharedFont font;
  std::shared_ptr<const render::FontFace> face;  // how the renderer draws the font
  Matrix trm = kIdentityMatrix;                  // glyph space (em) to user space
  uint64_t code = 0;
  uint32_t code_length = 1;
  uint32_t cid = 0;
  std::string text;    // the font's Unicode text for the code
  double advance = 0;  // em
  bool space = false;  // a one-byte code 32
  bool vertical = false;
  double size = 0;
};

struct Text {
  std::vector<TextGlyph> glyphs;
  // The box (0, -0.2) to (advance, 0.8) of every glyph in glyph space, under trm x ctm.
  Rect bounds(const Matrix& ctm) const;
};

// A decoded picture: 8-bit samples, rows from the top.
struct Picture {
  enum class Kind : uint8_t { Gray, GrayAlpha, Rgb, RgbAlpha, Cmyk };
  uint32_t width = 0, height = 0, n = 0;
  Kind kind = Kind::Gray;
  Bytes pixels;
  // A stencil (a sample other than 0 hides the pixel); `coverage` when reduced, its samples
  // then being painted fractions x 255.
  bool is_mask = false;
  bool coverage = false;
  std::shared_ptr<const Picture> mask;  // soft (grey opacities) or stencil
  uint64_t bytes() const;
};

// A picture to draw, decoded on first use. `pointer` identifies it within a page run (an
// image object's number, else a number from the device's counter).
class Image {
 public:
  using Loader = std::function<Result<std::shared_ptr<const Picture>>()>;
  Image(uint64_t pointer, uint32_t width, uint32_t height, bool is_mask, Loader loader);
  static Image from_picture(uint64_t pointer, std::shared_ptr<const Picture> picture);
  // PNG (grey or RGB, with alpha for two and four components) or JPEG (1, 3 or 4
  // components); anything else is a single white pixel.
  static Image from_bytes(uint64_t pointer, ByteView bytes);
  static Image from_pixmap(uint64_t pointer, const Pixmap& pixmap);

  uint64_t pointer() const { return pointer_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool is_mask() const { return is_mask_; }
  // Decoded once; a failure is kept and given again.
  const Result<std::shared_ptr<const Picture>>& picture() const;
  Pixmap to_pixmap() const;

 private:
  uint64_t pointer_;
  uint32_t width_, height_;
  bool is_mask_;
  Loader loader_;
  mutable std::optional<Result<std::shared_ptr<const Picture>>> decoded_;
};

// fillShade's arguments beyond the matrix and alpha.
struct ShadeCall {
  const PDFDocument* document = nullptr;
  const PDFObject* shading = nullptr;  // the shading dictionary or stream
  const Dict* resources = nullptr;
  bool pattern = false;  // from a shading pattern: Background counts
  std::optional<Rect> clip, bbox;
};

// beginMask's arguments.
struct MaskCall {
  const PDFDocument* document = nullptr;
  Rect box;  // view space
  bool luminosity = true;
  const PDFObject* colour_space = nullptr;  // the group's colour space, when it has one
  std::vector<double> backdrop;             // BC
  const PDFObject* transfer = nullptr;      // TR
  std::optional<Rect> bbox;
  const Dict* resources = nullptr;
};

class Device {
 public:
  virtual ~Device() = default;

  virtual void fill_path(const Path& path, bool even_odd, const Matrix& ctm, const DeviceColour& colour, double alpha);
  virtual void stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm, const DeviceColour& colour,
                           double alpha);
  virtual void paint_pattern_path(const Path& path, bool even_odd, const Matrix& ctm);
  virtual void clip_path(const Path& path, bool even_odd, const Matrix& ctm);
  virtual void clip_stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm);
  virtual void fill_text(const Text& text, const Matrix& ctm, const DeviceColour& colour, double alpha);
  virtual void stroke_text(const Text& text, const StrokeState& stroke, const Matrix& ctm, const DeviceColour& colour,
                           double alpha);
  virtual void clip_text(const Text& text, const Matrix& ctm);
  virtual void clip_stroke_text(const Text& text, const StrokeState& stroke, const Matrix& ctm);
  virtual void ignore_text(const Text& text, const Matrix& ctm);
  virtual void fill_shade(const ShadeCall& shade, const Matrix& ctm, double alpha);
  virtual void fill_image(const Image& image, const Matrix& ctm, double alpha);
  virtual void fill_image_mask(const Image& image, const Matrix& ctm, const DeviceColour& colour, double alpha);
  virtual void clip_image_mask(const Image& image, const Matrix& ctm);
  virtual void pop_clip();
  virtual void begin_mask(const MaskCall& mask);
  virtual void end_mask();
  virtual void begin_group(const Rect& box, bool isolated, bool knockout, std::string_view blend_mode, double alpha);
  virtual void end_group();
  virtual void close();
  virtual void destroy();
};

// Samples of a colour on the device's rule, as 0..255: grey, CMYK or the first three.
void device_rgb(const DeviceColour& colour, double rgb[3]);

}  // namespace tarvik
