// PNG files written for the tests: chunks by hand (CRCs left 0, the reader ignores them),
// rows with filter type 0 unless a test writes its own, optional Adam7 interlacing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filters/encode.h"
#include "lib/bytes.h"

namespace tarvik::png_test {

inline void put_be32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

inline Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  out.reserve(12 + data.size());
  put_be32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, 0);
  return out;
}

inline Bytes ihdr(uint32_t width, uint32_t height, int depth, int type, int interlace = 0) {
  Bytes d;
  put_be32(d, width);
  put_be32(d, height);
  d.push_back(static_cast<uint8_t>(depth));
  d.push_back(static_cast<uint8_t>(type));
  d.push_back(0);
  d.push_back(0);
  d.push_back(static_cast<uint8_t>(interlace));
  return chunk("IHDR", d);
}

inline Bytes signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// The signature and the chunks in order.
inline Bytes file(const std::vector<Bytes>& chunks) {
  Bytes out = signature();
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Packs one row of samples (each below 2^depth) at the depth, big-endian for 16 bits.
inline Bytes pack_row(const std::vector<uint32_t>& samples, int depth) {
  Bytes out;
  if (depth >= 8) {
    for (uint32_t s : samples) {
      if (depth == 16) out.push_back(static_cast<uint8_t>(s >> 8));
      out.push_back(static_cast<uint8_t>(s));
    }
    return out;
  }
  uint32_t acc = 0;
  int bits = 0;
  for (uint32_t s : samples) {
    acc = (acc << depth) | s;
    bits += depth;
    if (bits == 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      bits = 0;
    }
  }
  if (bits) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  return out;
}

// Filter-0 image data for samples[y][x * channels + k], interlaced or not.
inline Bytes raw_data(const std::vector<std::vector<uint32_t>>& samples, uint32_t width, int channels, int depth,
                      bool interlaced) {
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = interlaced
                                       ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                       : std::vector<Pass>{{0, 0, 1, 1}};
  const uint32_t height = static_cast<uint32_t>(samples.size());
  Bytes out;
  for (const Pass& p : passes) {
    if (p.x0 >= width || p.y0 >= height) continue;
    for (uint32_t y = p.y0; y < height; y += p.dy) {
      std::vector<uint32_t> row;
      for (uint32_t x = p.x0; x < width; x += p.dx)
        for (int k = 0; k < channels; ++k) row.push_back(samples[y][x * channels + k]);
      out.push_back(0);
      Bytes packed = pack_row(row, depth);
      out.insert(out.end(), packed.begin(), packed.end());
    }
  }
  return out;
}

// A whole PNG of the samples: header, optional extra chunks (PLTE, tRNS) and one IDAT.
inline Bytes image(const std::vector<std::vector<uint32_t>>& samples, uint32_t width, int depth, int type,
                   bool interlaced = false, const std::vector<Bytes>& before_data = {}) {
  const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  std::vector<Bytes> chunks{ihdr(width, static_cast<uint32_t>(samples.size()), depth, type, interlaced ? 1 : 0)};
  chunks.insert(chunks.end(), before_data.begin(), before_data.end());
  chunks.push_back(chunk("IDAT", zlib_compress(raw_data(samples, width, channels, depth, interlaced))));
  chunks.push_back(chunk("IEND", {}));
  return file(chunks);
}

}  // namespace tarvik::png_test
