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

// The row entries by key: open addressing over a power-of-two table at most half full
// (for the row cache at most 2 kGlyphRowEntries slots, 1.5 MiB), so a lookup is a mask
// and, mostly, one slot.
template <class Value>
class GlyphRowIndex {
 public:
  Value* find(const GlyphRowKey& key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  // key must not be held.
  void insert(const GlyphRowKey& key, Value value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    size_t i = home(key);
    while (slots_[i].used) i = (i + 1) & mask_;
    slots_[i] = Slot{key, std::move(value), true};
    ++size_;
  }
  void erase(const GlyphRowKey& key) {
    if (slots_.empty()) return;
    size_t i = home(key);
    while (true) {
      if (!slots_[i].used) return;
      if (slots_[i].key == key) break;
      i = (i + 1) & mask_;
    }
    // Backward shift: every later entry of the run that may sit at i moves there.
    for (size_t j = (i + 1) & mask_; slots_[j].used; j = (j + 1) & mask_) {
      size_t k = home(slots_[j].key);
      bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      slots_[i] = std::move(slots_[j]);
      i = j;
    }
    slots_[i].used = false;
    --size_;
  }
  void clear() {
    slots_.clear();
    mask_ = 0;
    size_ = 0;
  }
  size_t size() const { return size_; }

 private:
  struct Slot {
    GlyphRowKey key;
    Value value{};
    bool used = false;
  };
  size_t home(const GlyphRowKey& key) const {
    uint64_t h = GlyphRowKeyHash{}(key);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<size_t>(h) & mask_;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 256 : 2 * old.size(), Slot{});
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (Slot& s : old)
      if (s.used) insert(s.key, std::move(s.value));
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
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
  GlyphRowIndex<decltype(row_lru)::iterator> row_index;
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
