#include "images/png.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "filters/encode.h"

namespace tarvik {
namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

void put_u32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

uint32_t png_crc32(ByteView data, uint32_t crc) {
  uint32_t c = ~crc;
  for (uint8_t b : data) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

void png_chunk(Bytes& out, std::string_view type, ByteView data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, png_crc32(ByteView(out.data() + type_at, out.size() - type_at)));
}

Bytes png_image_data(uint64_t width, uint64_t height, unsigned channels) {
  const size_t row = static_cast<size_t>(width) * (channels == 4 ? 4 : 3);
  return Bytes(static_cast<size_t>(height) * (row + 1), 0);
}

Bytes png_from_image_data(uint64_t width, uint64_t height, unsigned channels, const Bytes& data) {
  const Bytes compressed = deflate_zlib(data, 6);
  static constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes out(kSignature, kSignature + 8);
  out.reserve(8 + 25 + 12 + compressed.size() + 12);
  Bytes ihdr;
  put_u32(ihdr, static_cast<uint32_t>(width));
  put_u32(ihdr, static_cast<uint32_t>(height));
  ihdr.push_back(8);                      // bit depth
  ihdr.push_back(channels == 4 ? 6 : 2);  // RGBA or RGB
  ihdr.insert(ihdr.end(), {0, 0, 0});     // compression, filter, interlace
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", compressed);
  png_chunk(out, "IEND", {});
  return out;
}

Bytes write_png(uint64_t width, uint64_t height, unsigned channels, ByteView pixels) {
  const size_t row = static_cast<size_t>(width) * (channels == 4 ? 4 : 3);
  Bytes data = png_image_data(width, height, channels);
  for (size_t y = 0; y < height; ++y) {
    const size_t from = y * row;
    if (from >= pixels.size()) break;  // the rest stays zero
    const size_t n = std::min(row, pixels.size() - from);
    std::memcpy(data.data() + png_row_offset(width, channels, y), pixels.data() + from, n);
  }
  return png_from_image_data(width, height, channels, data);
}

}  // namespace tarvik
