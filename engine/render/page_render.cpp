/*
 * Draws a PDF page into a pixmap or another device by running content streams through PageDrawing.
 * The bitmap is sized from the turned page box, then the page contents and, if asked for, the
 * annotations go to the same device in that order, so annotations land on top. Both runs start
 * from the same page view, which keeps them aligned. An annotation is drawn by writing a short
 * content stream that places its appearance and invokes it with Do. A failed run ends the render
 * with its error, while items recorded as skipped come back beside the pixels.
 */
#include "render/page_render.h"

#include <algorithm>
#include <cmath>

#include "lib/numfmt.h"
#include "page/page.h"
#include "render/interpreter.h"

namespace tarvik {
namespace {

// Null means the object is absent or has no dictionary. The content run reports that as damage,
// but the annotation run treats it as nothing to draw.
const Dict* page_dict(const PDFDocument& doc, uint32_t page) {
  const PDFObject* object = doc.get(page);
  return object ? object->entries() : nullptr;
}

std::string number_text(double v) { return format_js_number(v); }

// Content with one XObject (and graphics state) resource, run from the page transform.
RenderResult<void> run_with_resources(const PDFDocument& doc, Device& device, const Matrix& ctm, std::string content,
                                      Dict resources, StandardFonts* fonts, RenderCache* cache) {
  // A new PageDrawing for each call gives every appearance its own walk counters and graphics
  // state; only the fonts and the cache carry over.
  render::PageDrawing drawing(doc, device, fonts, cache);
  return drawing.run(as_bytes(content), &resources, ctm);
}

}  // namespace

// The transform moves the box corner to the origin and turns y downwards. With /Rotate 90 and a
// box [0 0 612 792], a point (x, y) goes to (y, x), so the view is 792 wide and 612 high.
PageView page_view(const PDFDocument& doc, const Dict& page) {
  PageBox geometry = page_geometry(doc.objects, page);
  PageView v;
  v.box = geometry.box;
  v.rotation = static_cast<int>(geometry.rotation);
  const Rect& b = v.box;
  double w = b.x1 - b.x0, h = b.y1 - b.y0;
  switch (v.rotation) {
    case 90:
      v.transform = {0, 1, 1, 0, -b.y0, -b.x0};
      v.width = h;
      v.height = w;
      break;
    case 180:
      v.transform = {-1, 0, 0, 1, b.x1, -b.y0};
      v.width = w;
      v.height = h;
      break;
    case 270:
      v.transform = {0, -1, -1, 0, b.y1, b.x1};
      v.width = h;
      v.height = w;
      break;
    // A rotation other than 90, 180 or 270 is drawn unturned: the top edge y1 becomes view row 0.
    default:
      v.transform = {1, 0, 0, -1, -b.x0, b.y1};
      v.width = w;
      v.height = h;
      break;
  }
  return v;
}

RenderResult<void> run_page_contents(const PDFDocument& doc, uint32_t page, Device& device, const Matrix& matrix,
                                     StandardFonts* fonts, RenderCache* cache) {
  const Dict* dict = page_dict(doc, page);
  if (!dict) return fail(RenderError{JobErrorCode::DAMAGED, "This PDF has a page that cannot be read."});
  PageView view = page_view(doc, *dict);
  std::optional<Dict> resources = page_resources(doc.objects, *dict);
  auto content = page_contents(doc, *dict);
  // Whatever stopped the contents from being read is reported as a limit, with its own message
  // kept.
  if (!content.ok()) return fail(RenderError{JobErrorCode::LIMIT_EXCEEDED, content.error()});
  render::PageDrawing drawing(doc, device, fonts, cache);
  // The page transform applies first and the caller's matrix second. The resources are passed by
  // pointer, so the local optional must live until the run returns.
  return drawing.run(ByteView(*content), resources ? &*resources : nullptr, concat_matrix(view.transform, matrix));
}

// Annotations are drawn in array order, later ones over earlier ones. An entry lacking something
// needed to place it is passed over without an error or a skip record.
RenderResult<void> run_page_annotations(const PDFDocument& doc, uint32_t page, Device& device, const Matrix& matrix,
                                        const std::set<std::string>& excluded, StandardFonts* fonts,
                                        RenderCache* cache) {
  const Dict* dict = page_dict(doc, page);
  if (!dict) return {};
  PageView view = page_view(doc, *dict);
  Matrix ctm = concat_matrix(view.transform, matrix);
  const PDFObject& annots = dict_get(doc.objects, *dict, "Annots");
  if (!annots.is_array()) return {};
  for (const PDFObject& entry : annots.array_items()) {
    const Dict* annot = doc.resolve(entry).entries();
    if (!annot) continue;
    auto flags = dict_get_number(doc.objects, *annot, "F");
    int64_t f = flags && std::isfinite(*flags) ? static_cast<int64_t>(*flags) : 0;
    // The PDF flags Invisible (1), Hidden (2) and NoView (32) suppress drawing. Flags of 28 (4 + 8
    // + 16) contain none of them, so that annotation is drawn.
    if (f & (1 | 2 | 32)) continue;
    std::string id = decode_text_string(dict_get(doc.objects, *annot, "NM"));
    // An unnamed annotation referenced as 10 0 R gets the id "10R"; one written directly in the
    // array gets "0R". Callers must build their excluded ids the same way.
    if (id.empty()) id = std::to_string(entry.is_ref() ? entry.ref().num : 0) + "R";
    if (excluded.count(id)) continue;
    // The normal appearance, or the state AS names (Off without AS).
    const Dict* ap = dict_get(doc.objects, *annot, "AP").entries();
    if (!ap) continue;
    const PDFObject* normal = dict_lookup(*ap, "N");
    if (!normal) continue;
    // Kept unresolved, since this same object is later placed in the XObject resources that Do
    // looks up.
    const PDFObject* appearance_ref = normal;
    const PDFObject& n = doc.resolve(*normal);
    if (!n.is_stream()) {
      const Dict* states = n.entries();
      if (!states) continue;
      const PDFObject& as = dict_get(doc.objects, *annot, "AS");
      std::string state = as.is_name() ? as.name_bytes() : "Off";
      appearance_ref = dict_lookup(*states, state);
      // A state without an entry, commonly Off, means the annotation shows nothing.
      if (!appearance_ref) continue;
    }
    const PDFObject& appearance = doc.resolve(*appearance_ref);
    if (!appearance.is_stream()) continue;
    const Dict& form = *appearance.entries();
    auto numbers = [&](const Dict& d, std::string_view key, size_t count, double* out) {
      const PDFObject& v = dict_get(doc.objects, d, key);
      if (!v.is_array() || v.array_items().size() < count) return false;
      for (size_t i = 0; i < count; ++i) {
        const PDFObject& x = doc.resolve(v.array_items()[i]);
        if (!x.is_number() || !std::isfinite(x.number())) return false;
        out[i] = x.number();
      }
      return true;
    };
    double bbox[4], rect[4], fm[6] = {1, 0, 0, 1, 0, 0};
    if (!numbers(form, "BBox", 4, bbox) || !numbers(*annot, "Rect", 4, rect)) continue;
    // Matrix is optional, so the result is ignored: without one, fm stays the identity. BBox and
    // Rect are required.
    numbers(form, "Matrix", 6, fm);
    Rect a = transform_rect_bounds(Rect{bbox[0], bbox[1], bbox[2], bbox[3]},
                                   Matrix{fm[0], fm[1], fm[2], fm[3], fm[4], fm[5]});
    // Rect may name its corners in either order, so they are sorted before a size is taken.
    Rect r{std::min(rect[0], rect[2]), std::min(rect[1], rect[3]), std::max(rect[0], rect[2]),
           std::max(rect[1], rect[3])};
    // An appearance with no width or height would make the scale below divide by zero.
    if (!(a.x1 - a.x0 != 0) || !(a.y1 - a.y0 != 0)) continue;
    // Scales and shifts the transformed box a onto r. If a spans x 10 to 20 and r spans 0 to 20,
    // sx is 2 and the shift is 0 - 10 * 2 = -20, so 10 lands on 0 and 20 on 20. The form's own
    // Matrix is left out because Do applies it.
    double sx = (r.x1 - r.x0) / (a.x1 - a.x0), sy = (r.y1 - r.y0) / (a.y1 - a.y0);
    double mapping[6] = {sx, 0, 0, sy, r.x0 - a.x0 * sx, r.y0 - a.y0 * sy};
    if (auto upright = upright_annotation_matrix(doc.objects, *annot, view.rotation)) {
      const Matrix turned =
          concat_matrix({mapping[0], mapping[1], mapping[2], mapping[3], mapping[4], mapping[5]}, *upright);
      std::copy(turned.begin(), turned.end(), mapping);
      // r becomes the BBox of the opacity group below, so it must turn with the appearance or the
      // group would clip it.
      r = transform_rect_bounds(r, *upright);
    }
    std::string cm;
    for (int i = 0; i < 6; ++i) {
      if (i) cm += ' ';
      cm += number_text(mapping[i]);
    }
    const PDFObject& ca_value = dict_get(doc.objects, *annot, "CA");
    // A missing or unusable CA means opaque.
    double ca = ca_value.is_number() && std::isfinite(ca_value.number()) ? std::clamp(ca_value.number(), 0.0, 1.0) : 1;
    bool ink = false;
    std::string kind = decode_text_string(dict_get(doc.objects, *annot, "QuenlowKind"));
    // A non-empty kind outranks Subtype, which is consulted only when no kind is given.
    if (kind == "ink" || (kind.empty() && dict_get(doc.objects, *annot, "Subtype").is_name("Ink"))) {
      auto opacity = dict_get_number(doc.objects, form, "QuenlowInkOpacity");
      // When the ink form states the same opacity as the clamped CA, the group is bypassed and CA
      // is not applied on top. With CA 0.5, a stated 0.5 draws directly; 0.4 or no entry goes
      // through the group.
      ink = opacity && *opacity == ca;
    }
    Dict xobjects;
    xobjects.push_back(DictEntry{"Appearance", *appearance_ref});
    RenderResult<void> ran;
    if (ca < 1 && !ink) {
      // Drawn through a transparency group carrying the opacity.
      Dict group_entries;
      group_entries.push_back(DictEntry{"Type", PDFObject::name("XObject")});
      group_entries.push_back(DictEntry{"Subtype", PDFObject::name("Form")});
      // The box is r in page space, because the wrapper has no Matrix and its content applies cm
      // itself.
      Array box = {PDFObject::real(r.x0), PDFObject::real(r.y0), PDFObject::real(r.x1), PDFObject::real(r.y1)};
      group_entries.push_back(DictEntry{"BBox", PDFObject::array(box)});
      Dict group_dict;
      group_dict.push_back(DictEntry{"S", PDFObject::name("Transparency")});
      group_entries.push_back(DictEntry{"Group", PDFObject::dictionary(group_dict)});
      Dict inner_resources;
      inner_resources.push_back(DictEntry{"XObject", PDFObject::dictionary(xobjects)});
      group_entries.push_back(DictEntry{"Resources", PDFObject::dictionary(inner_resources)});
      std::string inner = "q " + cm + " cm /Appearance Do Q";
      PDFObject wrapper = PDFObject::stream(group_entries, StreamData(Bytes(inner.begin(), inner.end())));
      Dict gs;
      // The alpha is set outside the group, so the finished appearance fades as a whole and its
      // overlapping shapes do not show through one another. Blue at 0.5 over white gives 8080FF.
      gs.push_back(DictEntry{"ca", PDFObject::real(ca)});
      gs.push_back(DictEntry{"CA", PDFObject::real(ca)});
      Dict ext;
      ext.push_back(DictEntry{"AnnotationAlpha", PDFObject::dictionary(gs)});
      Dict outer_x;
      outer_x.push_back(DictEntry{"AppearanceGroup", std::move(wrapper)});
      Dict resources;
      resources.push_back(DictEntry{"XObject", PDFObject::dictionary(outer_x)});
      resources.push_back(DictEntry{"ExtGState", PDFObject::dictionary(ext)});
      ran = run_with_resources(doc, device, ctm, "q /AnnotationAlpha gs /AppearanceGroup Do Q", std::move(resources),
                               fonts, cache);
    } else {
      Dict resources;
      resources.push_back(DictEntry{"XObject", PDFObject::dictionary(xobjects)});
      ran =
          run_with_resources(doc, device, ctm, "q " + cm + " cm /Appearance Do Q", std::move(resources), fonts, cache);
    }
    // The first failure stops the loop; annotations already drawn stay on the device.
    if (!ran.ok()) return ran;
  }
  return {};
}

RenderResult<RenderedPage> render_page(const PDFDocument& doc, uint32_t page, const RenderOptions& options) {
  const Dict* dict = page_dict(doc, page);
  if (!dict) return fail(RenderError{JobErrorCode::DAMAGED, "This PDF has a page that cannot be read."});
  PageView view = page_view(doc, *dict);
  Rect bounds = transform_rect_bounds(Rect{0, 0, view.width, view.height}, options.matrix);
  // A bound a rounding error away from a whole pixel (216 points at 150/72 is
  // 450.00000000000006) is that pixel: no column of white past the page.
  auto snap = [](double v) {
    double r = std::round(v);
    return std::abs(v - r) < 1e-6 ? r : v;
  };
  // Rounding outwards keeps partly covered pixels: a 612-point page shifted by 0.4 spans 0.4 to
  // 612.4 and gets columns 0 to 613. The max below guarantees at least one pixel each way.
  double x0 = std::floor(snap(bounds.x0)), y0 = std::floor(snap(bounds.y0));
  double x1 = std::max(x0 + 1, std::ceil(snap(bounds.x1))), y1 = std::max(y0 + 1, std::ceil(snap(bounds.y1)));
  // White (and opaque) from the start: one pass over the new page.
  auto made = Pixmap::make(options.space, x0, y0, x1, y1, options.alpha, 255);
  if (!made.ok()) return std::move(made).failure();
  RenderedPage out;
  out.pixmap = std::move(made).value();
  // The device already carries options.matrix, so both runs are given the identity; passing the
  // matrix again would apply it twice.
  DrawDevice device(options.matrix, out.pixmap, DrawOptions{options.antialias});
  RenderResult<void> ran = run_page_contents(doc, page, device, kIdentityMatrix, options.fonts, options.cache);
  if (ran.ok() && options.annotations)
    ran = run_page_annotations(doc, page, device, kIdentityMatrix, options.exclude_annotations, options.fonts,
                               options.cache);
  if (!ran.ok()) return std::move(ran).failure();
  device.close();
  // Read before destroy, while the device still holds its list. A non-empty list does not make the
  // render fail, so the caller has to check it.
  out.skipped = device.skipped();
  device.destroy();
  return out;
}

}  // namespace tarvik
