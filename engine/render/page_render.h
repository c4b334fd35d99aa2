// Rendering a page: its content and annotations into a Pixmap through the content walk,
// or into any Device. Callers that must not lose content refuse a render whose skipped
// list is not empty.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "render/draw_device.h"
#include "render/font_face.h"
#include "render/render_cache.h"

namespace tarvik {

struct RenderOptions {
  Matrix matrix = kIdentityMatrix;  // after the page transform (view space: y down)
  PixmapSpace space = PixmapSpace::Rgb;
  bool alpha = false;
  bool annotations = true;
  std::set<std::string> exclude_annotations;  // annotation ids (NM, else "{number}R")
  bool antialias = true;
  StandardFonts* fonts = nullptr;  // the standard programs; missing ones fail when needed
  RenderCache* cache = nullptr;    // the document's, when several pages are drawn
};

struct RenderedPage {
  Pixmap pixmap;
  std::vector<SkipRecord> skipped;
};

// The page's visible box and rotation, its bounds [0 0 w h] and the page transform from
// PDF space to view space.
struct PageView {
  Rect box;
  int rotation = 0;
  double width = 0, height = 0;
  Matrix transform = kIdentityMatrix;
};
PageView page_view(const PDFDocument& doc, const Dict& page);

// toPixmap: the page (an object number) rendered with its annotations.
RenderResult<RenderedPage> render_page(const PDFDocument& doc, uint32_t page, const RenderOptions& options);
// runPageContents: the page content into a device, from the page transform times matrix.
RenderResult<void> run_page_contents(const PDFDocument& doc, uint32_t page, Device& device, const Matrix& matrix,
                                     StandardFonts* fonts, RenderCache* cache = nullptr);
// runPageAnnotations: the visible annotations' normal appearances.
RenderResult<void> run_page_annotations(const PDFDocument& doc, uint32_t page, Device& device, const Matrix& matrix,
                                        const std::set<std::string>& excluded, StandardFonts* fonts,
                                        RenderCache* cache = nullptr);

}  // namespace tarvik
