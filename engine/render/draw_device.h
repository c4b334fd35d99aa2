// The software rasteriser: a Device that draws into a Pixmap. Fills are anti-aliased by
// sub-scanlines, strokes are round-capped capsules (dashes applied), clips are a stack of
// rectangle, edge and mask parts, and every pixel is composited with the blend mode in
// force. Groups and soft masks draw into layers; glyph rows are cached per size and
// vertical phase. A device serves one render; what it did not draw is in skipped().
#pragma once

#include <array>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/device.h"
#include "render/glyph_cache.h"
#include "render/raster.h"

namespace tarvik {

namespace render {
struct ClipPart;
struct Clip;
class ColourRules;
}  // namespace render

struct SkipRecord {
  std::string kind;
  std::string reason;
};
inline constexpr size_t kMaxSkipRecords = 256;
// Group layers, mask layers and pattern cells alive at once, beyond the target.
inline constexpr uint64_t kMaxLayerBytes = uint64_t{1} << 30;

struct DrawOptions {
  bool antialias = true;
};

struct PatternCellSpec {
  Rect bbox;  // pattern space
  double x_step = 0, y_step = 0;
  Matrix matrix = kIdentityMatrix;  // pattern space to view space
};

class DrawDevice;

// A tiling pattern's cell: a device of its own over a transparent RGBA pixmap.
struct PatternCell {
  std::unique_ptr<Pixmap> pixmap;
  std::unique_ptr<DrawDevice> device;
  Matrix cell_matrix = kIdentityMatrix;     // pattern space to cell pixels
  Matrix pattern_matrix = kIdentityMatrix;  // pattern space to device pixels
  Rect bbox;
  double x_step = 0, y_step = 0;
  int x_tiles = 1, y_tiles = 1;  // the most tiles of each axis that can cover one point
  uint64_t bytes = 0;
};

class DrawDevice : public Device {
 public:
  DrawDevice(const Matrix& top, Pixmap& target, DrawOptions options = {});
  ~DrawDevice() override;
  DrawDevice(const DrawDevice&) = delete;
  DrawDevice& operator=(const DrawDevice&) = delete;

  void fill_path(const Path& path, bool even_odd, const Matrix& ctm, const DeviceColour& colour, double alpha) override;
  void stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm, const DeviceColour& colour,
                   double alpha) override;
  void clip_path(const Path& path, bool even_odd, const Matrix& ctm) override;
  void clip_stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm) override;
  void fill_text(const Text& text, const Matrix& ctm, const DeviceColour& colour, double alpha) override;
  void clip_text(const Text& text, const Matrix& ctm) override;
  void clip_stroke_text(const Text& text, const StrokeState& stroke, const Matrix& ctm) override;
  void fill_shade(const ShadeCall& shade, const Matrix& ctm, double alpha) override;
  void fill_image(const Image& image, const Matrix& ctm, double alpha) override;
  void fill_image_mask(const Image& image, const Matrix& ctm, const DeviceColour& colour, double alpha) override;
  void clip_image_mask(const Image& image, const Matrix& ctm) override;
  void pop_clip() override;
  void begin_mask(const MaskCall& mask) override;
  void end_mask() override;
  void begin_group(const Rect& box, bool isolated, bool knockout, std::string_view blend_mode, double alpha) override;
  void end_group() override;
  void destroy() override;
  // Draws glyphs through a document's cache instead of the device's own, until destroy().
  void share_glyphs(render::GlyphCache* cache) { glyphs_ = cache ? cache : &own_glyphs_; }

  // Stroked text (the decision): glyph outlines stroked as capsules.
  void stroke_text(const Text& text, const StrokeState& stroke, const Matrix& ctm, const DeviceColour& colour,
                   double alpha) override;

  void skip(std::string_view kind, std::string_view reason);
  const std::vector<SkipRecord>& skipped() const { return skipped_; }
  void set_blend_mode(std::string_view name);
  const std::string& blend_mode() const { return blend_name_; }
  // Removes the latest mask entry of the clip stack; false when there is none.
  bool remove_mask();
  // The current clip's pixel rectangle (the pixmap's without a clip) in view space.
  Rect clip_box_device() const;
  // A colour space's colour as RGB 0..255 by the shading colour rules; nothing on failure.
  std::optional<std::array<double, 3>> lock_colour_of(const PDFDocument& doc, const PDFObject& space,
                                                      std::span<const double> values, const Dict* resources);
  std::unique_ptr<PatternCell> begin_pattern_cell(const PatternCellSpec& spec);
  void end_pattern_cell(std::unique_ptr<PatternCell> cell, double alpha);

  // A failure that must end the render (a missing font asset); the interpreter stops on it.
  const std::optional<RenderError>& fatal() const { return fatal_; }
  void set_fatal(RenderError error);
  size_t clip_depth() const { return clip_stack_.size(); }
  uint64_t next_pointer() { return ++pointer_counter_; }
  const Matrix& top() const { return top_; }
  Pixmap& target() { return *target_; }

  // ---- internals shared by the device's own files -----------------------------------
  struct ClipEntry {
    std::shared_ptr<const render::Clip> clip;      // the combined clip at this level
    std::shared_ptr<const render::ClipPart> part;  // its own part, for mask entries
    bool mask = false;
  };
  struct Layer;

  Matrix device_matrix(const Matrix& ctm) const;
  // Coverage of the clip for pixels [xa, xb) of device row y into out; false when the row
  // is hidden. Without a clip every value is 1.
  bool clip_row(int y, int xa, int xb, float* out);
  bool has_clip() const { return static_cast<bool>(clip_); }
  bool opaque_target() const;
  // Fills an edge list: coverage rows painted with the colour (0..255) and alpha.
  void fill_edges(const render::EdgeList& edges, bool even_odd, const double rgb[3], double alpha);
  // Paints one resolved coverage row (columns relative to the target's x) of device row y.
  void paint_row(int y, render::CoverageRow& row, const double rgb[3], double alpha);
  // Resolves row_, paints it as device row y and clears it.
  void paint_and_clear_row(int y, const double rgb[3], double alpha);
  // Composites one pixel of the target (device coordinates).
  void composite(int x, int y, const double rgb[3], double a);
  void push_clip_part(std::shared_ptr<render::ClipPart> part, bool mask);
  void push_empty_clip();
  bool reserve_layer(uint64_t bytes);
  void release_layer(uint64_t bytes);
  render::ColourRules& colour_rules();

 private:
  void fill_glyph(const TextGlyph& glyph, const Matrix& ctm, const double rgb[3], double alpha);
  void glyph_edges(const Text& text, const Matrix& ctm, render::EdgeList& out);
  std::shared_ptr<const render::GlyphPath> glyph_path(const TextGlyph& glyph);
  void placeholder(const TextGlyph& glyph, const Matrix& ctm, const double rgb[3], double alpha,
                   render::EdgeList* clip);
  void blend_pixel(uint8_t* px, int x, int y, double rgb[3]);

  Matrix top_;
  bool top_identity_;
  Pixmap* target_;
  DrawOptions options_;
  std::vector<ClipEntry> clip_stack_;
  std::shared_ptr<const render::Clip> clip_;
  std::string blend_name_ = "Normal";
  int blend_ = 0;  // 0: no blend function
  std::vector<std::unique_ptr<Layer>> layers_;
  std::vector<SkipRecord> skipped_;
  std::optional<RenderError> fatal_;
  uint64_t layer_bytes_ = 0;
  uint64_t clip_cache_bytes_ = 0;
  uint64_t pointer_counter_ = 5000;
  render::CoverageRow row_;
  render::ScanScratch scratch_;
  std::vector<render::GlyphSpans::Row> span_rows_;  // a glyph row entry being made
  std::vector<double> span_xs_;
  render::ScanScratch clip_scan_;  // clip coverage is computed while a fill is scanning
  std::vector<float> clip_scratch_;
  std::vector<float> paint_clip_;
  std::unique_ptr<render::ColourRules> colours_;

  // Decoded pictures by pointer (16 at most, 4 MiB), least recently used first out.
  struct CachedPicture {
    uint64_t pointer;
    std::shared_ptr<const Picture> picture;
    uint64_t bytes;
  };
  std::list<CachedPicture> pictures_;
  uint64_t picture_bytes_ = 0;
  // Reductions of pictures (two per picture), keyed by the picture and the factors.
  std::map<std::tuple<const Picture*, int, int>, std::shared_ptr<const Picture>> reductions_;
  std::map<const Picture*, std::vector<std::pair<int, int>>> reduction_order_;
  std::map<const Picture*, std::shared_ptr<const std::vector<uint32_t>>> summed_areas_;

  // Glyph outlines and rows: the device's own, or a document's render cache's.
  render::GlyphCache own_glyphs_;
  render::GlyphCache* glyphs_ = &own_glyphs_;

  friend struct DrawDeviceAccess;
  std::shared_ptr<const Picture> cached_picture(const Image& image, std::string* failure);
  std::shared_ptr<const Picture> reduced(const std::shared_ptr<const Picture>& picture, int fx, int fy);
  std::shared_ptr<const std::vector<uint32_t>> summed_area(const Picture& mask);
  void draw_picture(const Picture& picture, const Matrix& m, double alpha);
  std::shared_ptr<render::ClipPart> mask_coverage(const Picture& mask, const Matrix& m);
  void paint_coverage_part(const render::ClipPart& part, const double rgb[3], double alpha);
  void fill_mask_picture(const std::shared_ptr<const Picture>& picture, const Matrix& m, const DeviceColour& colour,
                         double alpha);
  void reductions_erase(const Picture* picture);
  // Shadings: `colours` is the shading's compiled colour description.
  void shade_pixels(const PDFDocument& doc, const Dict& dict, int type, const void* colours, const Matrix& m,
                    double alpha, int64_t background);
  void shade_mesh(const PDFDocument& doc, const PDFObject& shading, int type, const void* colours, const Matrix& m,
                  double alpha, int64_t background);
};

using render::kGlyphRowBytes;
using render::kGlyphRowEntries;

}  // namespace tarvik
