// Images leaving a document as files: an image XObject as its own JPEG data when that
// can be handed out unchanged, otherwise its decoded pixels as an 8-bit RGB or RGBA PNG
// (soft masks, stencil masks and colour keys composited into alpha, stencils painted in
// the fill colour); inline images always as PNG.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "content_lexer/content_lexer.h"
#include "content_lexer/content_walker.h"
#include "images/images.h"
#include "lib/errors.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

// How an image step fails: an engine failure (a message the job layer classifies), or
// an image failure with its own code, reason and the option it exceeded.
struct ImageFailure {
  bool engine = true;
  std::string message;
  std::string reason;
  std::optional<std::string> limit;
  JobErrorCode code = JobErrorCode::DAMAGED;

  static ImageFailure engine_failure(std::string message) {
    ImageFailure f;
    f.message = std::move(message);
    return f;
  }
  static ImageFailure image(JobErrorCode code, std::string reason, std::string message,
                            std::optional<std::string> limit = std::nullopt) {
    ImageFailure f;
    f.engine = false;
    f.code = code;
    f.reason = std::move(reason);
    f.message = std::move(message);
    f.limit = std::move(limit);
    return f;
  }
};

template <class T>
using ImageResult = Result<T, ImageFailure>;

struct ImageOutput {
  std::string colour_space;
  std::string filter;
  Bytes bytes;
  std::string format;  // "png" or "jpeg"
  uint64_t width = 0, height = 0;
  int64_t bits_per_component = 0;
  uint64_t pixel_count = 0;  // counted against the job's total of decoded pixels
  bool has_alpha = false, masked = false, passthrough = false;
};

// The fill colour in force where an image is painted (the walk's, borrowed for the call).
using ImageFill = FillView;

using Rgba = std::array<uint8_t, 4>;

// The fill colour as red, green, blue and alpha bytes (stencil masks are painted in it).
Rgba stencil_fill_rgba(const PDFDocument& doc, const ImageFill& fill);

// RGBA PNG: the colour where a stencil sample is 0, transparent black elsewhere (and
// past the samples).
Bytes paint_stencil_png(ByteView samples, uint64_t width, uint64_t height, const Rgba& rgba);

// 3 x width x height bytes: gray repeated, CMYK converted, else the first three samples;
// samples past the data count as 0.
Bytes to_rgb(ByteView samples, uint64_t width, uint64_t height, uint64_t components, ColourModel model);
inline Bytes to_rgb(const DecodedImage& image) {
  return to_rgb(image.pixels, image.width, image.height, image.components, image.colour_model);
}

// A colour of n components as red, green and blue bytes (1 gray, 4 CMYK, else RGB).
std::array<uint8_t, 3> components_to_rgb(uint64_t n, std::span<const double> operands);
// The b entries of a palette at `index`, as fractions (0 past the lookup).
std::vector<double> palette_components(uint64_t index, uint64_t b, ByteView lookup);

// Decimal digits grouped by commas in threes (100,000,000).
std::string group_thousands(uint64_t value);

// LIMIT_EXCEEDED IMAGE_PIXEL_LIMIT_EXCEEDED (limit maxImagePixels): "{label} ({w}x{h})
// exceeds ..." when the size is given, else "{label} ({count} pixels) exceeds ...".
ImageFailure pixel_limit_error(uint64_t max_image_pixels, std::string_view label, uint64_t pixel_count,
                               std::optional<std::pair<uint64_t, uint64_t>> size = std::nullopt);

// One image XObject stream as a file.
ImageResult<ImageOutput> xobject_image_output(const PDFDocument& doc, uint64_t max_image_pixels, const PDFObject& image,
                                              const ImageFill& fill);

// One inline image as a PNG. `colour_spaces`: the ColorSpace resources in force, or null.
ImageResult<ImageOutput> inline_image_output(const PDFDocument& doc, uint64_t max_image_pixels,
                                             const OperandDict& params, ByteView data, const Dict* colour_spaces,
                                             const ImageFill& fill);

}  // namespace tarvik
