// The JPEG decoder on arbitrary bytes: the frame at its own size and at a second size
// taken from the last bytes, gray and forced to RGB, under a small frame cap so that each
// input stays quick.
#include <cstddef>
#include <cstdint>

#include "jpeg_decode/jpeg_decode.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JpegOptions options;
  options.max_pixels = 1 << 20;
  options.colour_transform = size ? static_cast<int32_t>(data[size - 1] % 3) - 1 : -1;
  auto image = decode_jpeg(ByteView(data, size), options);
  if (!image.ok()) {
    (void)jpeg_error_text(image.error());
    return 0;
  }
  (void)jpeg_get_data(*image, image->width, image->height, false);
  uint64_t w = size >= 2 ? 1 + data[size - 2] % 300 : 17;
  uint64_t h = size >= 3 ? 1 + data[size - 3] % 300 : 9;
  (void)jpeg_get_data(*image, w, h, true);
  return 0;
}
