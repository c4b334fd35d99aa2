// DrawDevice's transparency: blend modes at compositing, transparency groups and soft
// masks drawn into layers.
#include <algorithm>
#include <cmath>

#include "content_lexer/content_walker.h"
#include "render/blend.h"
#include "render/clip.h"
#include "render/colour_rules.h"
#include "render/draw_device.h"

namespace tarvik {

using render::Clip;
using render::ClipPart;

namespace {

// Redirects drawing into temporary pixmaps and brings the result back. Beginning a group or mask
// saves the target, clip and blend mode in a Layer on layers_ and points target_ at the layer's
// pixmap; ending it takes the top layer, restores that state, and composites the pixels or turns
// them into a clip. Begin and end calls must therefore nest. Pixmap memory is reserved before it
// is made and released at the end, and a layer that cannot be had is replaced by a pixmap of no
// pixels so that the nesting still holds.
constexpr const char* kLayerTooLarge = "transparency layer too large to draw safely";

// The device rectangle of a view-space box under the top matrix, rounded outwards and
// cut to the pixmap; the whole pixmap when the box is not finite or empty.
void layer_rect(const Rect& box, const Matrix& top, const Pixmap& target, int r[4]) {
  int px0 = target.x(), py0 = target.y(), px1 = px0 + target.width(), py1 = py0 + target.height();
  bool usable = std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) && std::isfinite(box.y1) &&
                box.x1 > box.x0 && box.y1 > box.y0;
  if (!usable) {
    r[0] = px0;
    r[1] = py0;
    r[2] = px1;
    r[3] = py1;
    return;
  }
  Rect d = transform_rect_bounds(box, top);
  // The comparisons come before the cast, so huge values go to a bound and NaN goes to lo instead
  // of being converted, which would be undefined.
  auto cut = [](double v, int lo, int hi) {
    if (!(v > lo)) return lo;
    if (!(v < hi)) return hi;
    return static_cast<int>(v);
  };
  r[0] = cut(std::floor(d.x0), px0, px1);
  r[1] = cut(std::floor(d.y0), py0, py1);
  r[2] = cut(std::ceil(d.x1), px0, px1);
  r[3] = cut(std::ceil(d.y1), py0, py1);
}

}  // namespace

// Replaces src with the blended colour and leaves the pixel at p untouched. Colours are 0 to 255
// on both entry and return, and 0 to 1 for blend_colour.
void DrawDevice::blend_pixel(uint8_t* p, int x, int y, double src[3]) {
  const Pixmap& t = *target_;
  int c = t.colour_components();
  bool alpha = t.has_alpha();
  double ab = alpha ? p[c] / 255.0 : 1;
  double cb[3];
  // Pixels with alpha hold colour already multiplied by it, so it is divided out first: a byte of
  // 64 at alpha 128 stands for 127.5.
  for (int i = 0; i < 3; ++i) cb[i] = alpha ? (ab > 0 ? p[i] / ab : 0) : p[i];
  // Inside a non-isolated group the parent's pixel shows where the layer is not opaque.
  if (!layers_.empty() && alpha && ab < 1) {
    const Layer& layer = *layers_.back();
    if (layer.kind == Layer::Kind::Group && !layer.isolated && layer.parent_target) {
      const Pixmap& parent = *layer.parent_target;
      // Each pixmap has its own origin, so the device position is looked up afresh in the parent.
      int px = x - parent.x(), py = y - parent.y();
      if (px >= 0 && py >= 0 && px < parent.width() && py < parent.height()) {
        const uint8_t* q = parent.row(py) + static_cast<size_t>(px) * parent.components();
        int pc = parent.colour_components();
        double ap = parent.has_alpha() ? q[pc] / 255.0 : 1;
        double cp[3];
        for (int i = 0; i < 3; ++i) {
          double v = pc == 1 ? q[0] : q[i];
          cp[i] = parent.has_alpha() ? (ap > 0 ? v / ap : 0) : v;
        }
        // f is the part of the parent seen through the layer. With a half-opaque layer over an
        // opaque parent, f is 0.5, abn is 1 and the backdrop is the average of the two colours.
        double f = ap * (1 - ab), abn = ab + f;
        if (abn > 0)
          for (int i = 0; i < 3; ++i) cb[i] = (cb[i] * ab + cp[i] * f) / abn;
        ab = abn;
      }
    }
  }
  // With nothing behind the pixel there is nothing to blend with, and src stays as it came.
  if (!(ab > 0)) return;
  double b[3], s[3], out[3];
  for (int i = 0; i < 3; ++i) {
    b[i] = std::clamp(cb[i] / 255, 0.0, 1.0);
    s[i] = std::clamp(src[i] / 255, 0.0, 1.0);
  }
  render::blend_colour(blend_, b, s, out);
  // The blend counts as far as the backdrop is opaque. At ab = 0.5, a source of 200 whose blend
  // result is 100 becomes 150.
  for (int i = 0; i < 3; ++i) src[i] = ((1 - ab) * s[i] + ab * std::clamp(out[i], 0.0, 1.0)) * 255;
}

void DrawDevice::begin_group(const Rect& box, bool isolated, bool knockout, std::string_view blend_mode, double alpha) {
  auto layer = std::make_unique<Layer>();
  layer->kind = Layer::Kind::Group;
  layer->isolated = isolated;
  layer->knockout = knockout;
  layer->alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1;
  layer->blend = blend_mode.empty() ? "Normal" : std::string(blend_mode);
  layer->parent_blend = blend_name_;
  // An isolated group gets its own layer even at alpha 1 and Normal: a blend mode inside it
  // must not reach what lies behind the group.
  if (layer->alpha >= 1 && render::blend_mode_id(layer->blend) == 0 && !isolated) {
    // Nothing is redirected, but an entry is still pushed so that the matching end_group has one
    // to pop.
    layer->kind = Layer::Kind::Through;
    layers_.push_back(std::move(layer));
    return;
  }
  int r[4];
  layer_rect(box, top_, *target_, r);
  // Pixels outside the clip's box could not show when the group is composited, so no memory is
  // spent on them.
  if (clip_) {
    r[0] = std::max(r[0], clip_->x0);
    r[1] = std::max(r[1], clip_->y0);
    r[2] = std::min(r[2], clip_->x1);
    r[3] = std::min(r[3], clip_->y1);
  }
  layer->parent_target = target_;
  layer->parent_clip = clip_;
  if (r[2] <= r[0] || r[3] <= r[1]) {
    // The content draws into the parent under its clip, without a blend.
    layer->empty = true;
    // The pixmap stays null, which is how end_group tells this case and leaves the target and clip
    // alone.
    layers_.push_back(std::move(layer));
    set_blend_mode("Normal");
    return;
  }
  // Widened before multiplying: 40000 by 40000 pixels need 6,400,000,000 bytes, more than 32 bits
  // hold.
  uint64_t bytes = uint64_t{4} * static_cast<uint64_t>(r[2] - r[0]) * static_cast<uint64_t>(r[3] - r[1]);
  bool reserved = reserve_layer(bytes);
  auto made = reserved ? Pixmap::make_pixels(PixmapSpace::Rgb, r[0], r[1], r[2] - r[0], r[3] - r[1], true)
                       : RenderResult<Pixmap>(fail(RenderError{}));
  if (!made.ok()) {
    // The pixmap could not be made after its bytes were reserved, so they are given back here;
    // end_group will release 0 for this layer.
    if (reserved) release_layer(bytes);
    skip("group", kLayerTooLarge);
    // Not drawn: the content goes into a pixmap of no pixels.
    made = Pixmap::make_pixels(PixmapSpace::Rgb, 0, 0, 0, 0, true);
    bytes = 0;
    layer->empty = true;
    layer->kind = Layer::Kind::Group;
    layer->alpha = 0;
  }
  layer->bytes = bytes;
  layer->pixmap = std::make_unique<Pixmap>(std::move(made).value());
  // The content starts without a clip, since the parent's is applied once in end_group. Applied in
  // both places, an edge pixel of coverage 0.5 would come out at 0.25.
  layer->parent_stack = std::move(clip_stack_);
  clip_stack_.clear();
  clip_.reset();
  // The layer owns the pixmap through a pointer, so this address survives the move into layers_
  // below.
  target_ = layer->pixmap.get();
  layer->empty = layer->empty && layer->pixmap->width() == 0;
  layers_.push_back(std::move(layer));
  // The group's own mode waits in layer->blend until the finished group is composited.
  set_blend_mode("Normal");
}

void DrawDevice::end_group() {
  if (layers_.empty()) return;
  // Taken off the stack before compositing, so that blend_pixel finds the enclosing layer at the
  // back and not the one being drawn.
  std::unique_ptr<Layer> layer = std::move(layers_.back());
  layers_.pop_back();
  if (layer->kind == Layer::Kind::Through) return;
  if (!layer->pixmap) {
    // An empty rectangle: the content was drawn into the parent.
    set_blend_mode(layer->parent_blend);
    return;
  }
  target_ = layer->parent_target;
  clip_stack_ = std::move(layer->parent_stack);
  clip_ = layer->parent_clip;
  const Pixmap& pm = *layer->pixmap;
  // Set after the parent's target and clip are back, as the loop below composites the group as one
  // object with its own mode.
  set_blend_mode(layer->blend);
  std::vector<float> clip(static_cast<size_t>(std::max(1, pm.width())));
  for (int y = 0; y < pm.height() && layer->alpha > 0; ++y) {
    int dy = pm.y() + y;
    if (!clip_row(dy, pm.x(), pm.x() + pm.width(), clip.data())) continue;
    const uint8_t* row = pm.row(y);
    for (int x = 0; x < pm.width(); ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      double m = p[3];
      if (m <= 0) continue;
      // Divides the alpha out of the stored colour; the skip of transparent pixels above keeps m
      // from being 0.
      double rgb[3] = {p[0] * 255.0 / m, p[1] * 255.0 / m, p[2] * 255.0 / m};
      composite(pm.x() + x, dy, rgb, m / 255 * layer->alpha * clip[x]);
    }
  }
  release_layer(layer->bytes);
  set_blend_mode(layer->parent_blend);
}

void DrawDevice::begin_mask(const MaskCall& mask) {
  auto layer = std::make_unique<Layer>();
  layer->kind = Layer::Kind::Mask;
  layer->luminosity = mask.luminosity;
  layer->parent_blend = blend_name_;
  double g = 0;
  if (mask.luminosity) {
    // Black stands in when no backdrop is given or its colour cannot be worked out.
    double rgb[3] = {0, 0, 0};
    bool done = false;
    if (mask.colour_space && mask.document && !mask.backdrop.empty()) {
      if (auto c = lock_colour_of(*mask.document, *mask.colour_space, mask.backdrop, mask.resources)) {
        rgb[0] = (*c)[0];
        rgb[1] = (*c)[1];
        rgb[2] = (*c)[2];
        done = true;
      }
    }
    if (!done && !mask.backdrop.empty()) device_rgb(DeviceColour{"", mask.backdrop}, rgb);
    // The weights add up to 1, so g lies between 0 and 1 for colours of 0 to 255: pure red gives
    // 0.3.
    g = (0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2]) / 255;
  }
  layer->backdrop = g;
  if (mask.transfer && mask.document) {
    auto function = render::compile_function(*mask.document, *mask.transfer);
    if (function && function->inputs() == 1 && function->outputs() >= 1) {
      // The function is captured by value and so outlives this call. If it fails, the sample
      // passes unchanged, and just its first output is used.
      layer->transfer = [function](double v) {
        double out[32];
        if (!function->eval(&v, out)) return v;
        return out[0];
      };
    }
  }
  Rect box = mask.box;
  if (mask.bbox && std::isfinite(mask.bbox->x0) && std::isfinite(mask.bbox->x1) && std::isfinite(mask.bbox->y0) &&
      std::isfinite(mask.bbox->y1) && mask.bbox->x1 > mask.bbox->x0 && mask.bbox->y1 > mask.bbox->y0)
    box = *mask.bbox;
  int r[4];
  layer_rect(box, top_, *target_, r);
  layer->parent_target = target_;
  layer->parent_clip = clip_;
  layer->parent_stack = std::move(clip_stack_);
  clip_stack_.clear();
  clip_.reset();
  if (r[2] <= r[0] || r[3] <= r[1]) {
    // Even an empty mask gets a pixmap, so that target_ stays valid for the content and end_mask.
    layer->empty = true;
    layer->pixmap = std::make_unique<Pixmap>(Pixmap::make_pixels(PixmapSpace::Rgb, 0, 0, 0, 0, true).value());
  } else {
    // A luminosity layer needs no alpha, as it starts filled with the backdrop; an alpha mask
    // needs the fourth byte, which is its result.
    uint64_t bytes =
        uint64_t{mask.luminosity ? 3u : 4u} * static_cast<uint64_t>(r[2] - r[0]) * static_cast<uint64_t>(r[3] - r[1]);
    bool reserved = reserve_layer(bytes);
    auto made = reserved ? Pixmap::make_pixels(PixmapSpace::Rgb, r[0], r[1], r[2] - r[0], r[3] - r[1], !mask.luminosity)
                         : RenderResult<Pixmap>(fail(RenderError{}));
    if (!made.ok()) {
      if (reserved) release_layer(bytes);
      skip("group", kLayerTooLarge);
      made = Pixmap::make_pixels(PixmapSpace::Rgb, 0, 0, 0, 0, true);
      bytes = 0;
      layer->empty = true;
    }
    layer->bytes = bytes;
    layer->pixmap = std::make_unique<Pixmap>(std::move(made).value());
    // Places the content leaves unpainted must read as the backdrop's luminosity; g = 0.5 fills
    // with 128.
    if (mask.luminosity) layer->pixmap->clear(static_cast<int>(std::floor(g * 255 + 0.5)));
  }
  target_ = layer->pixmap.get();
  layers_.push_back(std::move(layer));
  set_blend_mode("Normal");
}

// Turns the finished layer into a clip part on the parent. A call whose top layer is not a mask
// changes nothing.
void DrawDevice::end_mask() {
  if (layers_.empty() || layers_.back()->kind != Layer::Kind::Mask) return;
  std::unique_ptr<Layer> layer = std::move(layers_.back());
  layers_.pop_back();
  target_ = layer->parent_target;
  clip_stack_ = std::move(layer->parent_stack);
  clip_ = layer->parent_clip;
  set_blend_mode(layer->parent_blend);
  // A transfer result that is not finite falls back to the plain sample, so values in the clip
  // stay within 0 to 1.
  auto transfer = [&](double v) {
    double t = layer->transfer ? layer->transfer(v) : v;
    return std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : std::clamp(v, 0.0, 1.0);
  };
  // The value where the layer has no pixels: the backdrop's for luminosity, and nothing for alpha.
  double outside = layer->luminosity ? transfer(layer->backdrop) : 0;
  auto part = std::make_shared<ClipPart>();
  part->kind = ClipPart::Kind::Mask;
  part->outside = static_cast<float>(outside);
  const Pixmap& pm = *layer->pixmap;
  int px0 = target_->x(), py0 = target_->y(), px1 = px0 + target_->width(), py1 = py0 + target_->height();
  if (layer->empty || pm.width() == 0 || pm.height() == 0) {
    part->x0 = px0;
    part->y0 = py0;
    part->x1 = px1;
    part->y1 = py1;
    // The inner box is empty, so there are no stored values to look up and outside holds over the
    // whole target.
    part->ix0 = part->ix1 = px0;
    part->iy0 = part->iy1 = py0;
    if (outside <= 1.0 / 512) part->x1 = part->x0, part->y1 = part->y0;
  } else {
    part->ix0 = pm.x();
    part->iy0 = pm.y();
    part->ix1 = pm.x() + pm.width();
    part->iy1 = pm.y() + pm.height();
    part->values.resize(static_cast<size_t>(pm.width()) * pm.height());
    // Transfer results by sample value: 256 of them for 8-bit luminosity or alpha.
    std::vector<float> lut(256);
    for (int v = 0; v < 256; ++v) lut[v] = static_cast<float>(transfer(v / 255.0));
    for (int y = 0; y < pm.height(); ++y) {
      const uint8_t* row = pm.row(y);
      float* out = part->values.data() + static_cast<size_t>(y) * pm.width();
      for (int x = 0; x < pm.width(); ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * pm.components();
        if (layer->luminosity) {
          double l = (0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]) / 255;
          out[x] = layer->transfer ? static_cast<float>(transfer(l)) : static_cast<float>(std::clamp(l, 0.0, 1.0));
        } else {
          out[x] = lut[p[3]];
        }
      }
    }
    // If nothing shows outside the layer, the clip's box can shrink to it. Otherwise it must span
    // the target, or the area around the layer would be cut away.
    if (outside <= 1.0 / 512) {
      part->x0 = part->ix0;
      part->y0 = part->iy0;
      part->x1 = part->ix1;
      part->y1 = part->iy1;
    } else {
      part->x0 = px0;
      part->y0 = py0;
      part->x1 = px1;
      part->y1 = py1;
    }
  }
  release_layer(layer->bytes);
  // Pushed after the parent's clip is restored, so it joins that clip and limits what is drawn
  // next.
  push_clip_part(part, true);
}

}  // namespace tarvik
