// Clip parts and combined clips of DrawDevice. Internal to render.
#pragma once

#include <memory>
#include <vector>

#include "render/draw_device.h"
#include "render/raster.h"

namespace tarvik::render {

struct ClipPart {
  enum class Kind : uint8_t { Rect, Edges, Mask };
  Kind kind = Kind::Rect;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixel rectangle, device coordinates, ends exclusive

  // Rect: each column's and row's coverage; empty when every value is 1.
  std::vector<float> cols, rows;

  // Edges: the outline, its rule and sample count; coverage computed in bands of rows on
  // first use (or row by row when the device's cache budget is spent).
  EdgeList edges;
  bool even_odd = false;
  int samples = 16;
  mutable std::vector<float> map;
  mutable std::vector<uint8_t> bands_done;

  // Mask: values over [ix0, ix1) x [iy0, iy1); `outside` elsewhere within the rectangle.
  int ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
  std::vector<float> values;
  float outside = 0;
};

struct Clip {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty = false;
  std::vector<std::shared_ptr<const ClipPart>> parts;
};

// A clip part from an outline in device pixels: a rectangle part for two vertical edges
// over one span of rows, else an edge part.
std::shared_ptr<ClipPart> clip_part_of(EdgeList&& edges, bool even_odd, const Pixmap& target);

inline constexpr int kClipBandRows = 32;
// Coverage maps of edge clips held by one device at most.
inline constexpr uint64_t kClipCacheBytes = uint64_t{256} << 20;

}  // namespace tarvik::render

namespace tarvik {

struct DrawDevice::Layer {
  enum class Kind : uint8_t { Group, Mask, Through };
  Kind kind = Kind::Through;
  Pixmap* parent_target = nullptr;
  std::unique_ptr<Pixmap> pixmap;
  std::shared_ptr<const render::Clip> parent_clip;
  std::vector<ClipEntry> parent_stack;
  std::string parent_blend;
  bool empty = false;
  // Groups.
  bool isolated = true, knockout = false;
  double alpha = 1;
  std::string blend;
  // Masks.
  bool luminosity = true;
  double backdrop = 0;
  std::function<double(double)> transfer;
  uint64_t bytes = 0;
};

}  // namespace tarvik
