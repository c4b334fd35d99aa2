/*
 * Draws PDF content by answering the content walker's callbacks with calls on a Device. run()
 * starts the walk with this object as its listener; paths, shadings, images, text, forms and soft
 * masks then arrive as events carrying the current graphics state. Type3 glyphs and tiling
 * patterns interpret their own content through the same walk and the same object, so device_,
 * draw_, locked_ and the nesting counters are changed before such a run and put back after it.
 * Clips left open on the device are reported to the walker as counts and popped later by
 * restore(). The first fatal error is held in pending_ and decides the result of run().
 */
#include "render/interpreter.h"

#include <algorithm>
#include <cmath>

#include "content_lexer/content_parse.h"
#include "filters/filters.h"
#include "render/image_load.h"

namespace tarvik::render {
namespace {

constexpr const char* kType3TooDeep = "Type3 glyphs nested too deeply";
constexpr const char* kTilingTooDeep = "tiling pattern nested too deeply";
constexpr const char* kTilingWithoutBox = "tiling pattern without a usable BBox or step";
constexpr const char* kTilingUnreadable = "tiling pattern content unreadable";

// Accepts the corners in either order: [10 20 0 5] becomes x 0 to 10 and y 5 to 20. Elements past
// the fourth are ignored, and out is written only on success.
bool read_rect(const PDFDocument& doc, const Dict& dict, std::string_view key, Rect& out) {
  const PDFObject& v = dict_get(doc.objects, dict, key);
  if (!v.is_array() || v.array_items().size() < 4) return false;
  double n[4];
  for (int i = 0; i < 4; ++i) {
    const PDFObject& x = doc.resolve(v.array_items()[i]);
    if (!x.is_number() || !std::isfinite(x.number())) return false;
    n[i] = x.number();
  }
  out = Rect{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
  return true;
}

bool read_matrix(const PDFDocument& doc, const Dict& dict, std::string_view key, Matrix& out) {
  const PDFObject& v = dict_get(doc.objects, dict, key);
  if (!v.is_array() || v.array_items().size() < 6) return false;
  for (int i = 0; i < 6; ++i) {
    const PDFObject& x = doc.resolve(v.array_items()[i]);
    if (!x.is_number() || !std::isfinite(x.number())) return false;
    out[i] = x.number();
  }
  return true;
}

// Also takes the abbreviated names, and treats CalGray and CalRGB as their device counterparts. n
// and canonical are set only when the result is true.
bool device_space(std::string_view name, size_t& n, const char*& canonical) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") {
    n = 1;
    canonical = "DeviceGray";
    return true;
  }
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") {
    n = 3;
    canonical = "DeviceRGB";
    return true;
  }
  if (name == "DeviceCMYK" || name == "CMYK") {
    n = 4;
    canonical = "DeviceCMYK";
    return true;
  }
  return false;
}

// Errors arrive as text, so a limit is recognised by its message. The last two phrases are matched
// anywhere in it; rewording them where they are raised would turn those limits into ordinary
// damage.
bool is_walk_limit(const std::string& message) {
  return message == kWalkTooMuchContent || message == kStreamTooMuchContent || message == kFormsNestedTooDeeply ||
         message == kStatesNestedTooDeeply || message == kTooMuchShownText || message == kOversizedOperation ||
         message.find("oversized content array") != std::string::npos ||
         message.find("oversized character map") != std::string::npos;
}

// An image fills the unit square of its own space, so the transformed square bounds what it covers
// on the device.
Rect unit_square_bounds(const Matrix& m) { return transform_rect_bounds(Rect{0, 0, 1, 1}, m); }

}  // namespace

RenderError walk_error(std::string message) {
  JobErrorCode code = JobErrorCode::LIMIT_EXCEEDED;
  // This message also counts as a walk limit, so it has to be tested first to come out as
  // UNSUPPORTED and not LIMIT_EXCEEDED.
  if (message == kStatesNestedTooDeeply) {
    code = JobErrorCode::UNSUPPORTED;
  } else if (message == kUnterminatedInlineImage) {
    code = JobErrorCode::DAMAGED;
  } else if (!is_walk_limit(message)) {
    code = JobErrorCode::DAMAGED;
  }
  return RenderError{code, std::move(message)};
}

PageDrawing::PageDrawing(const PDFDocument& doc, Device& device, StandardFonts* fonts, RenderCache* cache)
    : doc_(doc),
      device_(&device),
      draw_(dynamic_cast<DrawDevice*>(&device)),
      fonts_(fonts),
      cache_(cache),
      walk_(doc, true) {
  // The walk keeps a pointer to this object, so the object has to stay where it was built for as
  // long as the walk is used.
  walk_.drawing = this;
  if (cache_) {
    cache_->bound();
    if (draw_) draw_->share_glyphs(&cache_->glyphs);
  }
}

RenderResult<void> PageDrawing::run(ByteView content, const Dict* resources, const Matrix& ctm) {
  // Clears clip glyphs that an earlier run may have left when it stopped inside a text object.
  clip_text_.glyphs.clear();
  // The document's loaded fonts serve this walk and keep what it loads.
  if (cache_) std::swap(walk_.font_cache, cache_->fonts);
  Status walked = walk_content(walk_, content, resources, ctm, *this);
  // Swapped back before any error is examined, so the cache recovers its fonts even after a failed
  // walk.
  if (cache_) std::swap(walk_.font_cache, cache_->fonts);
  // pending_ comes first because it still has its error code. The walk's status carries only a
  // message, and walk_error would have to classify that again from its text.
  if (pending_) return fail(*pending_);
  if (draw_ && draw_->fatal()) return fail(*draw_->fatal());
  if (!walked.ok()) return fail(walk_error(walked.error()));
  return {};
}

void PageDrawing::fail_with(RenderError error) {
  // The first error wins; later ones are often only its consequences.
  if (!pending_) pending_ = std::move(error);
}

Status PageDrawing::failure() {
  // Picks up an error the device met while drawing, so that the walk can stop on it. The code
  // stays in pending_ and the caller gets the message alone.
  if (!pending_ && draw_ && draw_->fatal()) pending_ = *draw_->fatal();
  if (pending_) return fail(pending_->message);
  return {};
}

void PageDrawing::skip(std::string_view kind, std::string_view reason) {
  if (draw_) draw_->skip(kind, reason);
}

void PageDrawing::sync_blend(const GraphicsState& gs) {
  // The device is told only when the mode differs from the one it already has.
  if (draw_ && draw_->blend_mode() != gs.blend_mode) draw_->set_blend_mode(gs.blend_mode);
}

// A failure inside a pattern or glyph procedure: limits end the render, anything else is
// recorded.
Status PageDrawing::nested_status(Status status, std::string_view kind) {
  if (status.ok()) return {};
  // The render is already ending, so the status passes up without being recorded as a skipped
  // item.
  if (pending_) return status;
  if (is_walk_limit(status.error())) {
    fail_with(walk_error(status.error()));
    return status;
  }
  // Once recorded, the failure becomes success for the caller, which carries on with the next
  // glyph or tile.
  skip(kind, status.error());
  return {};
}

PageDrawing::Colour PageDrawing::colour_of(const GraphicsState& gs, bool stroke, const Dict* resources) {
  Colour out;
  // While a colour is locked, by a d1 glyph or an uncoloured pattern, colour operators in the
  // content have no effect on what is painted.
  if (locked_) {
    out.space = "DeviceRGB";
    out.values = {(*locked_)[0], (*locked_)[1], (*locked_)[2]};
    return out;
  }
  const std::string& name = stroke ? gs.stroke_colour_space : gs.fill_colour_space;
  const NumberList& values = stroke ? gs.stroke_colour : gs.fill_colour;
  const PDFObject* object = stroke ? gs.stroke_colour_space_object : gs.fill_colour_space_object;
  size_t n = 0;
  const char* canonical = nullptr;
  if (device_space(name, n, canonical)) {
    out.space = canonical;
    // Missing components become 0 and extra ones are dropped: DeviceCMYK with 0.2 and 0.4 is
    // painted as 0.2 0.4 0 0.
    for (size_t i = 0; i < n; ++i) out.values.push_back(i < values.size() ? values[i] : 0);
    return out;
  }
  // Other spaces are drawn through the colour rules, as RGB.
  std::optional<std::array<double, 3>> rgb;
  // Without a resolved space object, the bare name is wrapped as one so that the rules can look it
  // up in the resources.
  if (object) {
    rgb = rules_.to_rgb(doc_, *object, values.view(), resources);
  } else {
    PDFObject named = PDFObject::name(name);
    rgb = rules_.to_rgb(doc_, named, values.view(), resources);
  }
  if (rgb) {
    out.space = "DeviceRGB";
    out.values = {(*rgb)[0], (*rgb)[1], (*rgb)[2]};
    return out;
  }
  // When the rules give no colour, the original name and values go to the device unchanged.
  out.space = name;
  out.values.assign(values.data(), values.data() + values.size());
  return out;
}

// ---- paths -------------------------------------------------------------------------------

void PageDrawing::paint(const Path& path, bool fill, bool stroke, bool even_odd, const DrawContext& ctx) {
  const GraphicsState& gs = ctx.state;
  sync_blend(gs);
  if (fill) {
    // A pattern is painted by clipping to the shape, drawing the pattern over its bounds and
    // popping the clip. The pop has to match the clip, or everything drawn later would stay
    // confined to this path.
    if (gs.fill_is_pattern) {
      device_->paint_pattern_path(path, even_odd, gs.ctm);
      device_->clip_path(path, even_odd, gs.ctm);
      draw_pattern(ctx, false, path.bounds(nullptr, gs.ctm));
      device_->pop_clip();
    } else {
      Colour c = colour_of(gs, false, ctx.resources);
      device_->fill_path(path, even_odd, gs.ctm, c.view(), gs.fill_alpha);
    }
  }
  // Stroking follows filling, so the line lies over the edge of the fill.
  if (stroke) {
    if (gs.stroke_is_pattern) {
      device_->clip_stroke_path(path, gs.stroke, gs.ctm);
      // The bounds are taken with the stroke settings, since a line reaches beyond the path it
      // follows.
      draw_pattern(ctx, true, path.bounds(&gs.stroke, gs.ctm));
      device_->pop_clip();
    } else {
      Colour c = colour_of(gs, true, ctx.resources);
      device_->stroke_path(path, gs.stroke, gs.ctm, c.view(), gs.stroke_alpha);
    }
  }
}

// The result is the number of clip entries pushed on the device, the unit in which restore() pops
// them.
uint32_t PageDrawing::clip(const Path& path, bool even_odd, const DrawContext& ctx) {
  device_->clip_path(path, even_odd, ctx.state.ctm);
  return 1;
}

void PageDrawing::restore(uint32_t entries) {
  for (uint32_t i = 0; i < entries; ++i) device_->pop_clip();
}

// ---- shadings ------------------------------------------------------------------------------

void PageDrawing::shade(std::string_view name, const DrawContext& ctx) {
  const GraphicsState& gs = ctx.state;
  const PDFObject& shading = lookup_resource(doc_, ctx.resources, "Shading", name);
  if (shading.is_null()) return;
  sync_blend(gs);
  ShadeCall call;
  call.document = &doc_;
  call.shading = &shading;
  call.resources = ctx.resources;
  if (draw_) call.clip = draw_->clip_box_device();
  if (const Dict* d = shading.entries()) {
    Rect box;
    // BBox is preferred as the bound. Without it, types 4 and up, the mesh shadings, can take one
    // from the coordinate ranges in Decode.
    if (read_rect(doc_, *d, "BBox", box)) {
      call.bbox = transform_rect_bounds(box, gs.ctm);
    } else {
      auto type = dict_get_number(doc_.objects, *d, "ShadingType");
      const PDFObject& decode = dict_get(doc_.objects, *d, "Decode");
      if (type && *type >= 4 && decode.is_array() && decode.array_items().size() >= 4) {
        double v[4];
        bool ok = true;
        for (int i = 0; i < 4; ++i) {
          const PDFObject& x = doc_.resolve(decode.array_items()[i]);
          ok = ok && x.is_number();
          v[i] = ok ? x.number() : 0;
        }
        // Decode lists xmin, xmax, ymin, ymax, hence the swapped indices: [0 100 0 50 ...] gives
        // the rectangle 0, 0, 100, 50.
        if (ok) call.bbox = transform_rect_bounds(Rect{v[0], v[2], v[1], v[3]}, gs.ctm);
      }
    }
  }
  device_->fill_shade(call, gs.ctm, gs.fill_alpha);
}

// ---- images -----------------------------------------------------------------------------------

Status PageDrawing::on_image(const ImageEvent& e) {
  if (!e.context) return {};
  const GraphicsState& gs = e.context->state;
  const Dict* dict = e.xobject.entries();
  if (!dict) return {};
  sync_blend(gs);
  bool mask =
      dict_get(doc_.objects, *dict, "ImageMask").is_bool() && dict_get(doc_.objects, *dict, "ImageMask").bool_value();
  auto w = dict_get_number(doc_.objects, *dict, "Width"), h = dict_get_number(doc_.objects, *dict, "Height");
  // An image with an object number has the same identifier each time it is drawn; one without
  // takes a fresh number from the device.
  uint64_t pointer = e.object_number ? *e.object_number : (draw_ ? draw_->next_pointer() : 0);
  const PDFObject* xobject = &e.xobject;
  const Dict* resources = e.resources;
  // The size comes from the dictionary, so nothing is decoded until the loader is called. A
  // missing or non-positive size counts as 1, and 4e9 still fits in 32 bits, which keeps the cast
  // defined. The loader holds plain pointers to the XObject and its resources, so it must not be
  // called after they are gone.
  Image image(pointer, w && *w > 0 ? static_cast<uint32_t>(std::min(*w, 4e9)) : 1,
              h && *h > 0 ? static_cast<uint32_t>(std::min(*h, 4e9)) : 1, mask,
              [this, xobject, resources]() { return load_xobject_picture(doc_, *xobject, resources, rules_); });
  if (mask) {
    // A stencil has no colour of its own. With a pattern as fill it serves as a clip through which
    // the pattern shows; otherwise it is painted in the fill colour.
    if (gs.fill_is_pattern) {
      device_->clip_image_mask(image, gs.ctm);
      draw_pattern(*e.context, false, unit_square_bounds(gs.ctm));
      device_->pop_clip();
    } else {
      Colour c = colour_of(gs, false, e.context->resources);
      device_->fill_image_mask(image, gs.ctm, c.view(), gs.fill_alpha);
    }
  } else {
    device_->fill_image(image, gs.ctm, gs.fill_alpha);
  }
  return {};
}

Status PageDrawing::on_inline_image(const InlineImageEvent& e) {
  if (!e.context) return {};
  const GraphicsState& gs = e.context->state;
  sync_blend(gs);
  // Decoded at once, unlike an XObject, because the size and the mask flag below are read from the
  // picture.
  auto picture = load_inline_picture(doc_, e.dict, e.data, e.resources, rules_);
  uint64_t pointer = draw_ ? draw_->next_pointer() : 0;
  // The dictionary says what it is, so an unreadable mask is recorded as one.
  const ContentOperand* im = inline_image_entry(e.dict, "IM", "ImageMask");
  bool mask = picture.ok() ? (*picture)->is_mask : im && im->kind == OperandKind::Bool && im->boolean;
  // The whole result is kept, error included, so the device learns of a failed decode when it asks
  // for the picture.
  Result<std::shared_ptr<const Picture>> held = picture;
  Image image(pointer, picture.ok() ? (*picture)->width : 1, picture.ok() ? (*picture)->height : 1, mask,
              [held]() { return held; });
  if (mask && gs.fill_is_pattern) {
    device_->clip_image_mask(image, gs.ctm);
    draw_pattern(*e.context, false, unit_square_bounds(gs.ctm));
    device_->pop_clip();
  } else if (mask) {
    Colour c = colour_of(gs, false, e.context->resources);
    device_->fill_image_mask(image, gs.ctm, c.view(), gs.fill_alpha);
  } else {
    device_->fill_image(image, gs.ctm, gs.fill_alpha);
  }
  return {};
}

// ---- text --------------------------------------------------------------------------------------

std::shared_ptr<const FontFace> PageDrawing::face_for(const SharedFont& font, const Dict* dict) {
  if (!font || font->is_type3) return nullptr;
  // With a shared cache, faces outlive this drawing and serve later ones; otherwise they belong to
  // this object alone.
  auto& faces = cache_ ? cache_->faces : faces_;
  auto hit = faces.find(font.get());
  if (hit != faces.end()) return hit->second;
  auto face = std::make_shared<FontFace>(font, doc_, dict, fonts_);
  faces.emplace(font.get(), face);
  (cache_ ? cache_->kept_fonts : kept_fonts_).push_back(font);  // the key stays valid while the face is cached
  return face;
}

// Opens the batch for one text operation. on_glyph adds to it, and end_text_operation draws it as
// a whole, so that fill, stroke and clip each see the complete run.
void PageDrawing::begin_text(const DrawContext&) {
  text_.glyphs.clear();
  text_active_ = true;
}

void PageDrawing::on_glyph(const GlyphEvent& g) {
  // Glyphs that arrive when no batch is open are dropped.
  if (!text_active_) return;
  TextGlyph glyph;
  glyph.font = g.font;
  glyph.trm = g.matrix;
  glyph.code = g.code;
  glyph.code_length = g.code_length;
  glyph.cid = g.cid;
  if (g.text) glyph.text = std::string(*g.text);
  glyph.advance = g.advance;
  glyph.space = g.word_space;
  glyph.vertical = g.font && g.font->vertical;
  glyph.size = g.font_size;
  text_.glyphs.push_back(std::move(glyph));
}

void PageDrawing::end_text_operation(const DrawContext& ctx) {
  text_active_ = false;
  if (text_.glyphs.empty()) return;
  draw_text(ctx);
  text_.glyphs.clear();
}

void PageDrawing::draw_text(const DrawContext& ctx) {
  const GraphicsState& gs = ctx.state;
  const SharedFont& font = gs.font;
  if (!font) return;
  int mode = gs.render_mode;
  sync_blend(gs);
  // Type3 glyphs are drawn by running their procedures, in any mode but 3 and 7. The return below
  // also keeps them out of the text clip.
  if (font->is_type3) {
    if (mode == 3) {
      device_->ignore_text(text_, gs.ctm);
    } else if (mode != 7) {
      run_type3(ctx);
    }
    return;
  }
  auto face = face_for(font, gs.font_dict);
  // One operation uses one font, so its glyphs share a single face.
  for (TextGlyph& g : text_.glyphs) g.face = face;
  // The low two bits say how to paint and modes 4 to 7 add clipping. Mode 6 gives r = 2, so it
  // fills, strokes and then joins the clip; mode 7 gives r = 3 and only joins the clip.
  int r = mode & 3;
  if (r == 0 || r == 2) {
    if (gs.fill_is_pattern) {
      device_->clip_text(text_, gs.ctm);
      draw_pattern(ctx, false, text_.bounds(gs.ctm));
      device_->pop_clip();
    } else {
      Colour c = colour_of(gs, false, ctx.resources);
      device_->fill_text(text_, gs.ctm, c.view(), gs.fill_alpha);
    }
  }
  if (r == 1 || r == 2) {
    if (gs.stroke_is_pattern) {
      device_->clip_stroke_text(text_, gs.stroke, gs.ctm);
      draw_pattern(ctx, true, text_.bounds(gs.ctm));
      device_->pop_clip();
    } else {
      Colour c = colour_of(gs, true, ctx.resources);
      device_->stroke_text(text_, gs.stroke, gs.ctm, c.view(), gs.stroke_alpha);
    }
  }
  // Tests mode and not r, because mode 7 also has r = 3 but is meant for the clip, not for
  // invisible text.
  if (mode == 3) device_->ignore_text(text_, gs.ctm);
  if (mode >= 4 && mode <= 7) {
    // Kept for ET, placed under the CTM of their own operation.
    for (const TextGlyph& g : text_.glyphs) {
      TextGlyph kept = g;
      kept.trm = concat_matrix(g.trm, gs.ctm);
      clip_text_.glyphs.push_back(std::move(kept));
    }
  }
}

uint32_t PageDrawing::end_text(const DrawContext&) {
  if (clip_text_.glyphs.empty()) return 0;
  // The kept glyph matrices already include their CTM, so identity is passed here; gs.ctm would be
  // applied a second time. The clip covers the glyphs of all clipping operations in the text
  // object together.
  device_->clip_text(clip_text_, kIdentityMatrix);
  clip_text_.glyphs.clear();
  return 1;
}

void PageDrawing::run_type3(const DrawContext& ctx) {
  const GraphicsState& gs = ctx.state;
  const PdfFont& font = *gs.font;
  const Dict* dict = gs.font_dict;
  if (!dict) return;
  // Two bounds apply: the number of Type3 runs in progress, and the overall content depth, which
  // forms and patterns share. A procedure that shows text in its own font ends here.
  if (type3s_ >= kMaxNestedType3 || ctx.depth + 1 > kMaxType3Levels) {
    skip("type3", kType3TooDeep);
    return;
  }
  const Dict* procs = dict_get(doc_.objects, *dict, "CharProcs").entries();
  if (!procs) return;
  // The font's own Resources win; a font without them uses those of the content that shows the
  // text.
  const Dict* resources = ctx.resources;
  const PDFObject& own = dict_get(doc_.objects, *dict, "Resources");
  if (own.entries()) resources = own.entries();
  Matrix font_matrix = {font.font_matrix[0], font.font_matrix[1], font.font_matrix[2],
                        font.font_matrix[3], font.font_matrix[4], font.font_matrix[5]};
  // Resolved once, against the resources of the text and not those of the font.
  Colour fill = colour_of(gs, false, ctx.resources);
  for (const TextGlyph& g : text_.glyphs) {
    if (pending_) return;
    // Only the low byte selects an entry, so the index stays within 256: code 0x141 reads entry
    // 0x41.
    const std::optional<std::string>& name = font.encoding[g.code & 0xFF];
    if (!name) continue;
    auto key = std::make_pair(dict, *name);
    auto hit = char_procs_.find(key);
    std::shared_ptr<const Bytes> content;
    if (hit != char_procs_.end()) {
      content = hit->second;
    } else {
      const PDFObject& proc = dict_get(doc_.objects, *procs, *name);
      if (proc.is_stream()) {
        auto decoded = decoded_stream_data(doc_, proc);
        if (!decoded.ok()) {
          skip("type3", decoded.error());
          // A failed decode is remembered as null, so the glyph is reported once and passed over
          // quietly from then on.
          char_procs_.emplace(key, nullptr);
          continue;
        }
        content = std::make_shared<const Bytes>(std::move(decoded).value());
      }
      // A missing or non-stream procedure is stored as null too and is not looked up again.
      char_procs_.emplace(key, content);
    }
    if (!content) continue;
    GraphicsState init;
    // Glyph space goes through the font matrix, then the text matrix, then the CTM. With a font
    // matrix of 0.001 and a text matrix that scales by 12, 1000 glyph units become 1 and then 12
    // user units.
    init.ctm = concat_matrix(concat_matrix(font_matrix, g.trm), gs.ctm);
    init.clip_box = gs.clip_box;
    init.fill_colour_space = gs.fill_colour_space;
    init.fill_colour = gs.fill_colour;
    init.fill_values = gs.fill_values;
    init.fill_colour_space_object = gs.fill_colour_space_object;
    init.fill_is_pattern = gs.fill_is_pattern;
    init.fill_pattern_name = gs.fill_pattern_name;
    // The glyph's strokes start with the text's fill colour and alpha, so an outline drawn by the
    // procedure matches its filled parts.
    init.stroke_colour_space = gs.fill_colour_space;
    init.stroke_colour = gs.fill_colour;
    init.stroke_colour_space_object = gs.fill_colour_space_object;
    init.fill_alpha = gs.fill_alpha;
    init.stroke_alpha = gs.fill_alpha;
    init.blend_mode = gs.blend_mode;
    init.soft_mask = gs.soft_mask;
    // A glyph that begins with d1 takes the text's colour whatever its colour operators say.
    ContentParser first{ByteView(*content)};
    // A separate parser looks at the first operation only; the run below reads the content again
    // from the start.
    bool d1 = first.next() == ContentParser::Step::Operation && first.operation().op == "d1";
    auto saved = locked_;
    // A lock from an enclosing glyph or pattern stays in force. Otherwise the fill colour is
    // locked, scaled from 0-255 down to the 0-1 that colour_of returns.
    if (d1 && !locked_) {
      double rgb[3];
      device_rgb(fill.view(), rgb);
      locked_ = std::array<double, 3>{rgb[0] / 255, rgb[1] / 255, rgb[2] / 255};
    }
    ++type3s_;
    Status ran = interpret_content_with(walk_, ByteView(*content), resources, init, *this, ctx.depth + 1);
    --type3s_;
    // Restored before the status is examined, so an early return cannot leave the colour locked
    // for what follows.
    locked_ = saved;
    if (!nested_status(std::move(ran), "type3").ok()) return;
  }
}

// ---- patterns --------------------------------------------------------------------------------

void PageDrawing::draw_pattern(const DrawContext& ctx, bool stroke, const Rect& area) {
  const GraphicsState& gs = ctx.state;
  const std::optional<std::string>& name = stroke ? gs.stroke_pattern_name : gs.fill_pattern_name;
  // A pattern that has no name or does not resolve to a dictionary paints nothing, and no skip is
  // recorded.
  if (!name) return;
  const PDFObject& pattern = lookup_resource(doc_, ctx.resources, "Pattern", *name);
  const Dict* dict = pattern.entries();
  if (!dict) return;
  Matrix matrix = kIdentityMatrix;
  read_matrix(doc_, *dict, "Matrix", matrix);
  // The pattern is placed by pattern_base and not by the current CTM, so moving the shape does not
  // move the pattern inside it.
  matrix = concat_matrix(matrix, ctx.pattern_base);
  auto type = dict_get_number(doc_.objects, *dict, "PatternType");
  double alpha = stroke ? gs.stroke_alpha : gs.fill_alpha;
  // A shading pattern needs no area of its own: the caller has already clipped to the shape, and
  // the device fills within that clip.
  if (type && *type == 2) {
    const PDFObject& shading = dict_get(doc_.objects, *dict, "Shading");
    if (shading.is_null()) return;
    ShadeCall call;
    call.document = &doc_;
    call.shading = &shading;
    call.resources = ctx.resources;
    call.pattern = true;
    if (draw_) call.clip = draw_->clip_box_device();
    device_->fill_shade(call, matrix, alpha);
    return;
  }
  if (type && *type == 1) draw_tiling(pattern, ctx, stroke, matrix, area);
}

void PageDrawing::draw_tiling(const PDFObject& pattern, const DrawContext& ctx, bool stroke, const Matrix& matrix,
                              const Rect& area) {
  const GraphicsState& gs = ctx.state;
  const Dict& dict = *pattern.entries();
  // Bounds both the overall content depth and the number of tilings in progress, which also stops
  // a pattern that paints with itself.
  if (ctx.depth + 1 > kMaxPatternLevels || tilings_ >= kMaxNestedTilings) {
    skip("pattern", kTilingTooDeep);
    return;
  }
  Rect bbox;
  bool has_box = read_rect(doc_, dict, "BBox", bbox);
  double xs = std::fabs(dict_get_number(doc_.objects, dict, "XStep").value_or(0));
  double ys = std::fabs(dict_get_number(doc_.objects, dict, "YStep").value_or(0));
  if (has_box) {
    // A negative step counts by its size, and a missing or zero one falls back to the size of the
    // box: BBox [0 0 10 20] without steps gives 10 and 20.
    if (!(xs > 0) || !std::isfinite(xs)) xs = bbox.x1 - bbox.x0;
    if (!(ys > 0) || !std::isfinite(ys)) ys = bbox.y1 - bbox.y0;
  }
  // From here on both steps are above zero, which the divisions in the tile range below rely on.
  if (!has_box || !(xs > 0) || !(ys > 0)) {
    skip("pattern", kTilingWithoutBox);
    return;
  }
  if (!pattern.is_stream()) {
    skip("pattern", kTilingUnreadable);
    return;
  }
  auto decoded = decoded_stream_data(doc_, pattern);
  if (!decoded.ok()) {
    skip("pattern", kTilingUnreadable);
    return;
  }
  Bytes content = std::move(decoded).value();
  const Dict* resources = ctx.resources;
  if (const PDFObject* r = dict_lookup(dict, "Resources")) {
    const PDFObject& v = doc_.resolve(*r);
    if (v.entries()) resources = v.entries();
  }
  // An uncoloured pattern takes the colour of the pattern colour space's base.
  auto saved = locked_;
  auto paint = dict_get_number(doc_.objects, dict, "PaintType");
  // The colour is settled once, before the content runs. If one is already locked from outside, it
  // is kept.
  if (paint && *paint == 2 && !locked_) {
    const PDFObject* space = stroke ? gs.stroke_colour_space_object : gs.fill_colour_space_object;
    std::span<const double> values = stroke ? gs.stroke_colour.view() : gs.fill_colour.view();
    // For fills, fill_values replaces fill_colour when it is present.
    if (!stroke && gs.fill_values) values = gs.fill_values->view();
    std::optional<std::array<double, 3>> rgb;
    if (space && space->is_array() && space->array_items().size() > 1)
      rgb = rules_.to_rgb(doc_, space->array_items()[1], values, ctx.resources);
    if (!rgb) {
      // Used when the base space gives no colour. The number of values decides: three or more are
      // read as RGB, one as gray, and anything else gives black.
      auto v = [&](size_t i) { return std::clamp(i < values.size() ? values[i] : 0.0, 0.0, 1.0); };
      if (values.size() >= 3) {
        rgb = std::array<double, 3>{v(0), v(1), v(2)};
      } else if (values.size() == 1) {
        rgb = std::array<double, 3>{v(0), v(0), v(0)};
      } else {
        rgb = std::array<double, 3>{0, 0, 0};
      }
    }
    locked_ = rgb;
  } else if (!paint || *paint != 2) {
    // A pattern with colours of its own runs unlocked, even inside content whose colour is locked;
    // saved brings the outer lock back at the end.
    locked_.reset();
  }
  double alpha = stroke ? gs.stroke_alpha : gs.fill_alpha;
  ++tilings_;
  std::unique_ptr<PatternCell> cell;
  if (draw_) cell = draw_->begin_pattern_cell(PatternCellSpec{bbox, xs, ys, matrix});
  if (cell) {
    Device* outer = device_;
    DrawDevice* outer_draw = draw_;
    // While the cell is open, every callback draws into the cell's device. Both pointers have to
    // change together, since some calls go through device_ and others through draw_.
    device_ = cell->device.get();
    draw_ = cell->device.get();
    GraphicsState init;  // pattern space, no clip box, alpha 1, Normal, no mask
    Status ran = interpret_content_with(walk_, ByteView(content), resources, init, *this, ctx.depth + 1);
    device_ = outer;
    draw_ = outer_draw;
    // The outer device is back in place before it takes the finished cell. A recorded failure
    // still paints what the cell holds; one that ends the render discards it.
    if (nested_status(std::move(ran), "pattern").ok()) draw_->end_pattern_cell(std::move(cell), alpha);
  } else {
    // Direct tiles over what is painted and visible.
    Rect visible = area;
    // Trims the area to the visible clip, so tiles that could not show are neither counted nor
    // drawn.
    if (draw_) {
      Rect c = draw_->clip_box_device();
      visible = Rect{std::max(visible.x0, c.x0), std::max(visible.y0, c.y0), std::min(visible.x1, c.x1),
                     std::min(visible.y1, c.y1)};
    }
    auto inverse = inverse_matrix(matrix);
    // A matrix without an inverse or an empty visible area draws nothing.
    if (inverse && visible.x1 > visible.x0 && visible.y1 > visible.y0) {
      Rect p = transform_rect_bounds(visible, *inverse);
      // Tile i covers bbox.x0 + i * xs to bbox.x1 + i * xs, and the range holds the tiles that
      // overlap the area by more than an edge. For a box and step of 10 and an area from 5 to 25,
      // i0 = floor(-0.5) + 1 = 0 and i1 = ceil(2.5) - 1 = 2, which makes three tiles.
      double i0 = std::floor((p.x0 - bbox.x1) / xs) + 1, i1 = std::ceil((p.x1 - bbox.x0) / xs) - 1;
      double j0 = std::floor((p.y0 - bbox.y1) / ys) + 1, j1 = std::ceil((p.y1 - bbox.y0) / ys) - 1;
      double count = std::max(0.0, i1 - i0 + 1) * std::max(0.0, j1 - j0 + 1);
      // The count is kept as a double, so a huge range cannot wrap. It is converted to an integer
      // for the message only below 1e15, where the conversion is defined.
      if (!std::isfinite(count) || count > kMaxDirectTiles) {
        skip("pattern", "tiling pattern with " +
                            (std::isfinite(count) && count < 1e15 ? std::to_string(static_cast<uint64_t>(count))
                                                                  : std::string("too many")) +
                            " tiles too large to draw directly");
      } else {
        // The break below leaves only the inner loop. A status that is not ok comes with pending_
        // set, and that ends the rows as well.
        for (double j = j0; j <= j1 && !pending_; ++j) {
          for (double i = i0; i <= i1 && !pending_; ++i) {
            Matrix tile = concat_matrix(Matrix{1, 0, 0, 1, i * xs, j * ys}, matrix);
            Path box;
            box.rect(bbox.x0, bbox.y0, bbox.x1 - bbox.x0, bbox.y1 - bbox.y0);
            // Each tile is clipped to its own box, and the clip is popped before the status is
            // examined, so the clip stack stays balanced on failure.
            device_->clip_path(box, false, tile);
            GraphicsState init;
            init.ctm = tile;
            Status ran = interpret_content_with(walk_, ByteView(content), resources, init, *this, ctx.depth + 1);
            device_->pop_clip();
            if (!nested_status(std::move(ran), "pattern").ok()) break;
          }
        }
      }
    }
  }
  --tilings_;
  locked_ = saved;
}

// ---- forms and soft masks ------------------------------------------------------------------

void PageDrawing::begin_nested(NestedKind kind, const Dict& stream, const Dict* mask, GraphicsState& state,
                               const DrawContext& parent) {
  Nested n{kind};
  Rect bbox;
  bool has_box = read_rect(doc_, stream, "BBox", bbox);
  if (kind == NestedKind::Form) {
    // The form's box becomes a clip that end_nested pops, as the record in nested_ remembers.
    if (has_box) {
      Path box;
      box.rect(bbox.x0, bbox.y0, bbox.x1 - bbox.x0, bbox.y1 - bbox.y0);
      device_->clip_path(box, false, state.ctm);
      n.clip = true;
    }
    const Dict* group = dict_get(doc_.objects, stream, "Group").entries();
    if (group && dict_get(doc_.objects, *group, "S").is_name("Transparency")) {
      const PDFObject& isolated = dict_get(doc_.objects, *group, "I");
      const PDFObject& knockout = dict_get(doc_.objects, *group, "K");
      // NaN coordinates stand for a box that is not known.
      Rect box = has_box ? transform_rect_bounds(bbox, state.ctm) : Rect{NAN, NAN, NAN, NAN};
      device_->begin_group(box, isolated.is_bool() && isolated.bool_value(),
                           knockout.is_bool() && knockout.bool_value(), parent.state.blend_mode,
                           parent.state.fill_alpha);
      n.group = true;
      // The parent's alpha and blend mode were just given to the group as a whole, so the content
      // starts at 1 and Normal. Otherwise they would count twice: an alpha of 0.5 would paint as
      // 0.25.
      state.fill_alpha = 1;
      state.stroke_alpha = 1;
      state.blend_mode = "Normal";
      state.soft_mask = false;
    }
  } else {
    MaskCall call;
    call.document = &doc_;
    call.box = has_box ? transform_rect_bounds(bbox, state.ctm) : Rect{NAN, NAN, NAN, NAN};
    call.resources = parent.resources;
    if (mask) {
      // Anything but Alpha counts as luminosity, a missing S included.
      call.luminosity = !dict_get(doc_.objects, *mask, "S").is_name("Alpha");
      const PDFObject& bc = dict_get(doc_.objects, *mask, "BC");
      if (bc.is_array()) {
        for (const PDFObject& v : bc.array_items()) {
          const PDFObject& x = doc_.resolve(v);
          // A non-number becomes 0 instead of being dropped, so later components keep their
          // positions.
          call.backdrop.push_back(x.is_number() ? x.number() : 0);
        }
      }
      if (const PDFObject* tr = dict_lookup(*mask, "TR")) {
        const PDFObject& t = doc_.resolve(*tr);
        // A transfer given as a name, such as Identity, is not passed on; only another kind of
        // object is.
        if (!t.is_name()) call.transfer = &t;
      }
    }
    const Dict* group = dict_get(doc_.objects, stream, "Group").entries();
    if (group) {
      const PDFObject& cs = dict_get(doc_.objects, *group, "CS");
      if (!cs.is_null()) call.colour_space = &cs;
    }
    device_->begin_mask(call);
  }
  // One record per nested stream, so inner forms and masks are closed before outer ones and each
  // undoes only what it opened.
  nested_.push_back(n);
}

uint32_t PageDrawing::end_nested(NestedKind kind) {
  if (nested_.empty()) return 0;
  Nested n = nested_.back();
  nested_.pop_back();
  // The kind comes from the record and not from the argument. The 1 returned for a soft mask
  // reports an entry still open on the device, counted like a clip.
  if (n.kind == NestedKind::SoftMask) {
    device_->end_mask();
    return 1;
  }
  // The group was begun inside the clip, so it has to end before the clip is popped.
  if (n.group) device_->end_group();
  if (n.clip) device_->pop_clip();
  (void)kind;
  return 0;
}

// Without a DrawDevice there is no mask to remove, and the answer is false.
bool PageDrawing::remove_soft_mask() { return draw_ ? draw_->remove_mask() : false; }

}  // namespace tarvik::render
