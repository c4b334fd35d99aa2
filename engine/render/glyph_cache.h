// Glyph outlines and rasterised glyph rows: kept by a draw device for one render (its
// pattern cells share it), or by a RenderCache for every page of a document. Bounded: at
// most kGlyphRowEntries rows in kGlyphRowBytes (least recently drawn out first), outlines
// up to kGlyphPathBytes (then the outlines start over).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/font_face.h"

namespace tarvik::render {

// One glyph's coverage at one size and vertical phase, as spans (x0, x1 pairs in `xs`)
// relative to the glyph origin, grouped by pixel row: `rows` holds each row that has any
// with the end of its spans in `xs` (in spans); `has` false when the glyph is too large
// to keep.
struct GlyphSpans {
  struct Row {
    int32_t row;
    uint32_t end;
  };
  bool has = false;
  int samples = 16;
  std::vector<Row> rows;
  std::vector<double> xs;
  size_t count() const { return xs.size() / 2; }
};

// A row entry's key: the outline, the exact horizontal and vertical scale, the phase.
struct GlyphRowKey {
  uint64_t glyph = 0;
  uint64_t sx = 0, sy = 0;  // the scales' bits
  int phase = 0;
  bool operator==(const GlyphRowKey& o) const {
    return glyph == o.glyph && sx == o.sx && sy == o.sy && phase == o.phase;
  }
};

struct GlyphRowKeyHash {
  size_t operator()(const GlyphRowKey& k) const {
    uint64_t h = k.glyph * 0x9E3779B97F4A7C15ull;
    h ^= k.sx + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= k.sy + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.phase) + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

struct GlyphPathKeyHash {
  size_t operator()(const std::pair<const void*, uint64_t>& k) const {
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(k.first)) * 0x9E3779B97F4A7C15ull;
    h ^= k.second + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct GlyphCache {
  // The entry holds its face, so the face's address is never reused while it is a key.
  struct PathEntry {
    std::shared_ptr<const FontFace> face;
    std::shared_ptr<const GlyphPath> path;
  };
  std::unordered_map<std::pair<const void*, uint64_t>, PathEntry, GlyphPathKeyHash> paths;
  uint64_t path_bytes = 0;
  uint64_t path_ids = 0;  // never reused, so rows of dropped outlines are never hit
  std::list<std::pair<GlyphRowKey, std::shared_ptr<const GlyphSpans>>> row_lru;
  std::unordered_map<GlyphRowKey, decltype(row_lru)::iterator, GlyphRowKeyHash> row_index;
  uint64_t row_bytes = 0;

  void clear() {
    paths.clear();
    path_bytes = 0;
    row_lru.clear();
    row_index.clear();
    row_bytes = 0;
  }
};

inline constexpr size_t kGlyphRowEntries = 16384;
inline constexpr uint64_t kGlyphRowBytes = uint64_t{32} << 20;
inline constexpr uint64_t kGlyphPathBytes = uint64_t{32} << 20;

}  // namespace tarvik::render
