// The drawing side of the content walk: the walker's events become device calls (paths,
// colours, clips, shadings, images, text by render mode, Type 3 glyph procedures,
// tiling and shading patterns, transparency groups and soft masks). Internal to render.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "content_lexer/content_walker.h"
#include "render/colour_rules.h"
#include "render/draw_device.h"
#include "render/font_face.h"
#include "render/render_cache.h"

namespace tarvik::render {

inline constexpr uint32_t kMaxPatternLevels = 24;  // content levels a pattern may sit at
inline constexpr uint32_t kMaxNestedTilings = 4;   // tiling patterns inside one another
inline constexpr uint32_t kMaxType3Levels = 24;    // content levels a Type 3 glyph may sit at
inline constexpr uint32_t kMaxNestedType3 = 4;     // Type 3 glyphs inside one another
inline constexpr uint64_t kMaxPatternCellPixels = 4000000;
inline constexpr uint32_t kMaxDirectTiles = 256;

// A walk failure as a render error: its code by what it is.
RenderError walk_error(std::string message);

class PageDrawing final : public ContentVisitor, public ContentDrawing {
 public:
  PageDrawing(const PDFDocument& doc, Device& device, StandardFonts* fonts, RenderCache* cache = nullptr);
  // Runs content with its resources from `ctm`; the walk's counters are this drawing's.
  RenderResult<void> run(ByteView content, const Dict* resources, const Matrix& ctm);

  // ContentVisitor.
  Status on_image(const ImageEvent& event) override;
  Status on_inline_image(const InlineImageEvent& event) override;
  void on_glyph(const GlyphEvent& glyph) override;

  // ContentDrawing.
  void paint(const Path& path, bool fill, bool stroke, bool even_odd, const DrawContext& context) override;
  uint32_t clip(const Path& path, bool even_odd, const DrawContext& context) override;
  void restore(uint32_t entries) override;
  void shade(std::string_view name, const DrawContext& context) override;
  void begin_text(const DrawContext& context) override;
  void end_text_operation(const DrawContext& context) override;
  uint32_t end_text(const DrawContext& context) override;
  void begin_nested(NestedKind kind, const Dict& stream, const Dict* mask, GraphicsState& state,
                    const DrawContext& parent) override;
  uint32_t end_nested(NestedKind kind) override;
  bool remove_soft_mask() override;
  Status failure() override;

 private:
  struct Colour {
    std::string space;
    std::vector<double> values;
    DeviceColour view() const { return DeviceColour{space, values}; }
  };
  Colour colour_of(const GraphicsState& gs, bool stroke, const Dict* resources);
  void sync_blend(const GraphicsState& gs);
  void skip(std::string_view kind, std::string_view reason);
  void draw_text(const DrawContext& context);
  void run_type3(const DrawContext& context);
  // The pattern of a fill (or stroke) drawn through the clip in force; `area` bounds what
  // is painted, in view space.
  void draw_pattern(const DrawContext& context, bool stroke, const Rect& area);
  void draw_tiling(const PDFObject& pattern, const DrawContext& context, bool stroke, const Matrix& matrix,
                   const Rect& area);
  std::shared_ptr<const FontFace> face_for(const SharedFont& font, const Dict* dict);
  void fail_with(RenderError error);
  Status nested_status(Status status, std::string_view kind);

  const PDFDocument& doc_;
  Device* device_;
  DrawDevice* draw_;  // the device when it is a DrawDevice
  StandardFonts* fonts_;
  RenderCache* cache_;
  WalkState walk_;
  ColourRules rules_;
  std::optional<RenderError> pending_;
  std::optional<std::array<double, 3>> locked_;  // 0..1, for uncoloured patterns and d1 glyphs

  struct Nested {
    NestedKind kind;
    bool clip = false, group = false;
  };
  std::vector<Nested> nested_;
  // The text operation being shown, and the glyphs set to clip at ET.
  Text text_;
  Text clip_text_;
  bool text_active_ = false;
  uint32_t tilings_ = 0, type3s_ = 0;
  std::map<const PdfFont*, std::shared_ptr<const FontFace>> faces_;
  std::vector<SharedFont> kept_fonts_;
  std::map<std::pair<const Dict*, std::string>, std::shared_ptr<const Bytes>> char_procs_;
};

}  // namespace tarvik::render
