/*
 * Turns packed image samples into 8-bit pixels and marks the pixels whose raw samples fall in
 * given ranges. unpack_samples picks one path from the bit depth, the palette and the component
 * count, then returns; the order of its tests matters, as later paths rely on earlier ones having
 * taken their cases. Reads are either bounded beforehand or go through Source, which gives 0 past
 * the end, so short data raises no error.
 */
#include "images/unpack.h"

#include <algorithm>
#include <cstring>

namespace tarvik::images_detail {
namespace {

struct Source {
  ByteView data;
  uint8_t at(uint64_t i) const { return i < data.size() ? data[static_cast<size_t>(i)] : 0; }
  // `bits` (1 to 8) bits from bit `offset` of the bytes from `base`, most significant first.
  uint32_t field(uint64_t base, uint64_t offset, int bits) const {
    // Two bytes are joined because a field may start in one and end in the next. For 3 bits at
    // offset 6 the shift is 16 - 6 - 3 = 7, which leaves bits 6, 7 and 8.
    uint64_t b = base + (offset >> 3);
    uint32_t pair = (uint32_t{at(b)} << 8) | at(b + 1);
    return (pair >> (16 - static_cast<int>(offset & 7) - bits)) & ((1u << bits) - 1);
  }
};

}  // namespace

void unpack_samples(ByteView data, DecodedImage& img, int64_t bpc, const Bytes* palette, bool inverted) {
  const Source src{data};
  const uint64_t w = img.width, h = img.height, comps = img.components;
  uint8_t* out = img.pixels.data();
  // Dereferences palette, so put_index may run only where palette is not null. With 3 components,
  // index 5 reads palette bytes 15 to 17.
  auto palette_at = [&](uint64_t i) -> uint8_t { return i < palette->size() ? (*palette)[static_cast<size_t>(i)] : 0; };
  auto put_index = [&](uint8_t* px, uint64_t index) {
    for (uint64_t c = 0; c < comps; ++c) px[c] = palette_at(index * comps + c);
  };

  if (bpc == 1 && !palette && comps == 1) {
    // Eight samples per byte through a table; the row's last bits one by one.
    uint8_t table[256][8];
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) table[b][k] = ((b >> (7 - k)) & 1) != (inverted ? 1 : 0) ? 255 : 0;
    // For w = 10 a row takes 2 bytes, of which 1 is full; samples 8 and 9 come from the second.
    const uint64_t row = (w + 7) / 8, full = w / 8;
    for (uint64_t y = 0; y < h; ++y) {
      uint8_t* dst = out + y * w;
      const uint64_t base = y * row;
      // When the row's full bytes all lie in the data they need no check one by one. The partial
      // byte after them may still be missing, so the tail loop keeps to src.at.
      if (base + full <= data.size()) {
        const uint8_t* bytes = data.data() + base;
        for (uint64_t i = 0; i < full; ++i) std::memcpy(dst + 8 * i, table[bytes[i]], 8);
      } else {
        for (uint64_t i = 0; i < full; ++i) std::memcpy(dst + 8 * i, table[src.at(base + i)], 8);
      }
      for (uint64_t x = full * 8; x < w; ++x) dst[x] = table[src.at(base + x / 8)][x % 8];
    }
    return;
  }
  if (bpc == 1) {
    const uint64_t row = (w + 7) / 8;
    const uint32_t inv = inverted ? 1 : 0;
    for (uint64_t y = 0; y < h; ++y) {
      for (uint64_t x = 0; x < w; ++x) {
        uint32_t bit = (src.at(y * row + x / 8) >> (7 - x % 8)) & 1;
        uint8_t* px = out + (y * w + x) * comps;
        if (palette) {
          put_index(px, bit ^ inv);
        } else {
          uint8_t v = bit != inv ? 255 : 0;
          for (uint64_t c = 0; c < comps; ++c) px[c] = v;
        }
      }
    }
    return;
  }
  if (!palette && (bpc == 2 || bpc == 4)) {
    const int bits = static_cast<int>(bpc);
    const uint32_t max = (1u << bits) - 1;
    uint8_t table[16];
    for (uint32_t v = 0; v <= max; ++v) {
      // For 2 bits max is 3, so v = 1 gives (510 + 3) / 6 = 85 and v = 3 gives 255.
      uint32_t s = (2 * v * 255 + max) / (2 * max);  // floor(v * 255 / max + 0.5)
      table[v] = static_cast<uint8_t>(std::min<uint32_t>(s, 255) ^ (inverted ? 0xFF : 0));
    }
    const uint64_t row = (w * static_cast<uint64_t>(bits) * comps + 7) / 8;
    for (uint64_t y = 0; y < h; ++y) {
      uint8_t* dst = out + y * w * comps;
      for (uint64_t i = 0; i < w * comps; ++i)
        dst[i] = table[src.field(y * row, i * static_cast<uint64_t>(bits), bits)];
    }
    return;
  }
  if (!palette && bpc == 16) {
    const uint64_t n = w * h * comps;
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t v = (uint32_t{src.at(2 * i)} << 8) | src.at(2 * i + 1);
      // The high byte came first; v = 128 still gives 0, while 129 gives 515 / 514 = 1.
      uint32_t s = std::min<uint32_t>((2 * v + 257) / 514, 255);  // floor(v / 257 + 0.5)
      out[i] = static_cast<uint8_t>(s ^ (inverted ? 0xFF : 0));
    }
    return;
  }
  if (!palette) {
    // The smaller size bounds both the read and the write, and memcpy is skipped for 0 bytes, when
    // either pointer may be null.
    size_t n = std::min(data.size(), img.pixels.size());
    if (n) std::memcpy(out, data.data(), n);
    if (inverted)
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    return;
  }
  if (bpc == 2 || bpc == 4) {
    const int bits = static_cast<int>(bpc);
    const uint64_t row = (w * static_cast<uint64_t>(bits) + 7) / 8;
    for (uint64_t y = 0; y < h; ++y)
      for (uint64_t x = 0; x < w; ++x)
        put_index(out + (y * w + x) * comps, src.field(y * row, x * static_cast<uint64_t>(bits), bits));
    return;
  }
  const uint64_t pixels = w * h;
  for (uint64_t i = 0; i < pixels; ++i) put_index(out + i * comps, src.at(i));
}

// `ranges` must hold 2 * n entries and `out` width * height; pixels that do not match keep what
// `out` held.
void colour_key_mask(ByteView data, uint64_t width, uint64_t height, int64_t bpc, uint64_t n,
                     const std::vector<ListedNumber>& ranges, Bytes& out) {
  const Source src{data};
  // Samples of 3, 5, 6 or 7 bits are fields that may cross a byte, most significant
  // bit first; a width of no bits reads 0.
  const int bits = bpc > 0 ? static_cast<int>(bpc) : 0;
  const uint64_t row = bpc == 8 ? width * n : (width * static_cast<uint64_t>(bits) * n + 7) / 8;
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      bool match = true;
      for (uint64_t c = 0; c < n && match; ++c) {
        uint32_t v;
        if (bpc == 8)
          v = src.at(y * row + x * n + c);
        else if (bits == 0)
          v = 0;
        else
          v = src.field(y * row, (x * n + c) * static_cast<uint64_t>(bits), bits);
        // Both ends of a range match, and the first component outside its range ends the pixel.
        match = ranges[2 * c].value <= v && v <= ranges[2 * c + 1].value;
      }
      if (match) out[static_cast<size_t>(y * width + x)] = 255;
    }
  }
}

}  // namespace tarvik::images_detail
