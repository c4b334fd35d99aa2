// PNG pictures as image XObjects: a reader that gives 8-bit samples (every depth, grey,
// RGB, palette with its transparency, alpha, Adam7) and the objects that show them.
// Inflation is bounded by the size the header implies, so a small file cannot demand
// more memory than its declared picture needs.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/bytes.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

struct PngPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 1;          // 1 grey, 3 RGB
  Bytes colour;                // width × height × components bytes
  std::optional<Bytes> alpha;  // width × height bytes when the picture has transparency
};

enum class PngFailure {
  NotPng,         // signature, header, depth and colour type, or image data unusable
  NoPixels,       // the header declares a width or height of 0
  TooManyPixels,  // width × height above the caller's limit
};

// Decodes PNG bytes. The header is the first chunk, which must be an IHDR; later IHDRs
// are ignored. Chunk CRCs are not checked, and data that ends early is read as far as it
// goes (missing samples are 0). Only the first four signature bytes are checked.
Result<PngPicture, PngFailure> read_png_picture(ByteView png, uint64_t max_pixels);

// Adds the picture as an 8-bit image XObject with FlateDecode data (its soft mask first,
// when it has alpha, referenced by a last SMask entry) and returns the image's reference.
PDFObject add_png_image(PDFDocument& doc, const PngPicture& picture);

}  // namespace tarvik
