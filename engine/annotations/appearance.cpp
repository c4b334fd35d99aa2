/*
 * Draws an annotation as PDF content operators and stores the result as a form stream that becomes
 * its whole appearance entry. build_annotation_appearance fills in missing dictionary entries,
 * copies the dictionary, reads it into AppearanceValues with defaults, and picks a drawing
 * function by subtype. The drawing functions collect lines made with fill and end in
 * store_appearance, the one place here that writes AP. Free text and stamps with an image are
 * handed to other writers instead.
 */
#include "annotations/appearance.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "annotations/helpers.h"
#include "annotations/records.h"
#include "annotations/signature_appearance.h"
#include "lib/numfmt.h"
#include "widget_text/widget_text.h"

namespace tarvik {

namespace {

// The values the drawings read, from a copy of the dictionary with defaults.
struct AppearanceValues {
  Rect rect{0, 0, 16, 16};
  double w = 16, h = 16;
  std::string subtype;
  double r = 1, g = 0.85, b = 0.2;
  std::string kind;
  double opacity = 1;
  double border = 1;
  std::string icon = "Note";
};

// Whole values below 9e15 become integers: 1 is stored as 1 and 0.5 as a real. The bound keeps the
// cast within int64_t and in the range where a double holds whole numbers exactly; NaN and
// infinity fail the first test and never reach the cast.
PDFObject number_object(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return PDFObject::integer(static_cast<int64_t>(v));
  return PDFObject::real(v);
}

// NaN also gives 1, because it fails the comparison.
double at_least_one(double v) { return v >= 1 ? v : 1; }

AppearanceValues read_values(const PDFDocument& doc, const Dict& d) {
  AppearanceValues v;
  if (auto rect = read_rect(doc.objects, dict_get(doc.objects, d, "Rect"))) v.rect = *rect;
  v.w = at_least_one(v.rect.x1 - v.rect.x0);
  v.h = at_least_one(v.rect.y1 - v.rect.y0);
  const PDFObject& subtype = dict_get(doc.objects, d, "Subtype");
  v.subtype = subtype.is_name() ? subtype.name_bytes() : "Text";
  const PDFObject& c = dict_get(doc.objects, d, "C");
  if (c.is_array()) {
    // Components are taken by position and a short array keeps the remaining defaults: [0] gives 0
    // 0.85 0.2, and an empty array the full default colour.
    std::vector<double> n = array_numbers(doc, c.array_items());
    if (!n.empty()) v.r = n[0];
    if (n.size() > 1) v.g = n[1];
    if (n.size() > 2) v.b = n[2];
  }
  const PDFObject& kind = dict_get(doc.objects, d, kQuenlowKind);
  if (!kind.is_null()) v.kind = decode_text_string(kind);
  v.opacity = annotation_opacity(doc, d);
  v.border = annotation_border_width(doc, d);
  const PDFObject& icon = dict_get(doc.objects, d, "Name");
  if (!icon.is_null()) v.icon = decode_text_string(icon);
  return v;
}

std::vector<double> entry_numbers(const PDFDocument& doc, const Dict& d, std::string_view key) {
  const PDFObject& a = dict_get(doc.objects, d, key);
  if (!a.is_array()) return {};
  return array_numbers(doc, a.array_items());
}

// A template whose "{}" are filled in order from `args`.
std::string fill(std::string_view pattern, std::initializer_list<double> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Both braces are skipped even when the arguments have run out, so a surplus placeholder
    // leaves no text. Going through content_number keeps exponents out of the content.
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      if (next != args.end()) out += content_number(*next++);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

PDFObject rect_array(const Rect& r) { return number_array_object({r.x0, r.y0, r.x1, r.y1}); }

// AP is replaced as a whole, so earlier N, D and R entries go without being read.
void store_appearance(PDFDocument& doc, uint32_t number, const std::string& content, Dict form) {
  PDFObject ref = add_plain_stream(doc, Bytes(content.begin(), content.end()), std::move(form));
  set_object_entry(doc, number, "AP", PDFObject::dictionary(Dict{{"N", ref}}));
}

Dict form_head() { return Dict{{"Type", PDFObject::name("XObject")}, {"Subtype", PDFObject::name("Form")}}; }

PDFObject ext_gstate(const char* name, Dict state) {
  return PDFObject::dictionary(
      Dict{{"ExtGState", PDFObject::dictionary(Dict{{name, PDFObject::dictionary(std::move(state))}})}});
}

PDFObject identity_matrix() { return number_array_object({1, 0, 0, 1, 0, 0}); }

void text_markup(PDFDocument& doc, uint32_t number, const AppearanceValues& v, const std::vector<double>& q) {
  const bool highlight = v.subtype == "Highlight";
  std::vector<std::string> lines{fill("q /GS0 gs {} {} {} rg {} {} {} RG", {v.r, v.g, v.b, v.r, v.g, v.b})};
  for (size_t i = 0; i + 8 <= q.size(); i += 8) {
    const double* p = q.data() + i;
    if (highlight) {
      // The third and fourth points are swapped, since the quads list the upper pair and then the
      // lower pair. Joined in stored order the outline would cross itself like a bow tie.
      lines.push_back(fill("{} {} m {} {} l {} {} l {} {} l h f", {p[0], p[1], p[2], p[3], p[6], p[7], p[4], p[5]}));
    } else {
      // The distance between the first and third points is taken as the text height. The line is a
      // sixteenth of it, at least 0.5: height 32 gives 2, height 4 gives 0.25 and so 0.5.
      double len = std::sqrt((p[0] - p[4]) * (p[0] - p[4]) + (p[1] - p[5]) * (p[1] - p[5]));
      double w = len / 16 > 0.5 ? len / 16 : 0.5;
      lines.push_back(fill("{} w {} {} m {} {} l S",
                           {w, (p[0] + p[4]) / 2, (p[1] + p[5]) / 2, (p[2] + p[6]) / 2, (p[3] + p[7]) / 2}));
    }
  }
  lines.push_back("Q");
  Dict form = form_head();
  form.push_back({"BBox", rect_array(v.rect)});
  // ca applies to fills and CA to strokes, so one state serves both kinds of markup. Multiply lets
  // the text under a highlight show through.
  Dict gs{{"Type", PDFObject::name("ExtGState")},
          {"ca", number_object(v.opacity)},
          {"CA", number_object(v.opacity)},
          {"BM", PDFObject::name(highlight ? "Multiply" : "Normal")}};
  form.push_back({"Resources", ext_gstate("GS0", std::move(gs))});
  store_appearance(doc, number, join_lines(lines), std::move(form));
}

// The caller must pass at least one full quad. Without one the bounds stay NaN and so would the
// new Rect.
void underline(PDFDocument& doc, uint32_t number, const AppearanceValues& v, const std::vector<double>& q) {
  std::vector<std::string> parts{fill("{} {} {} RG", {v.r, v.g, v.b})};
  // NaN marks a bound that has no value yet; m is the margin, the widest line used but at least
  // 0.5.
  double lo_x = NAN, lo_y = NAN, hi_x = NAN, hi_y = NAN, m = 0.5;
  auto track = [](double value, double& lo, double& hi) {
    if (std::isnan(value)) return;
    if (std::isnan(lo) || value < lo) lo = value;
    if (std::isnan(hi) || value > hi) hi = value;
  };
  for (size_t i = 0; i + 8 <= q.size(); i += 8) {
    const double* p = q.data() + i;
    double len = std::sqrt((p[0] - p[4]) * (p[0] - p[4]) + (p[1] - p[5]) * (p[1] - p[5]));
    // Written as a negation so that NaN becomes 1 as well.
    if (!(len >= 1)) len = 1;
    const double w = len / 16;
    parts.push_back(fill("{} w", {w}));
    // Both ends lie a seventh of the way from the lower corners towards the upper ones: with
    // corners at y 0 and 14 the line runs at y 2.
    parts.push_back(fill("{} {} m", {p[4] + (p[0] - p[4]) / 7, p[5] + (p[1] - p[5]) / 7}));
    parts.push_back(fill("{} {} l", {p[6] + (p[2] - p[6]) / 7, p[7] + (p[3] - p[7]) / 7}));
    parts.push_back("S");
    for (int k = 0; k < 8; k += 2) {
      track(p[k], lo_x, hi_x);
      track(p[k + 1], lo_y, hi_y);
    }
    if (w > m) m = w;
  }
  const Rect grown{lo_x - m, lo_y - m, hi_x + m, hi_y + m};
  // Rect and BBox get the same numbers, so a viewer shows the form without scaling or shifting it
  // and the line stays inside the clip.
  set_object_entry(doc, number, "Rect", rect_array(grown));
  Dict form = form_head();
  form.push_back({"BBox", rect_array(grown)});
  form.push_back({"Matrix", identity_matrix()});
  store_appearance(doc, number, join_lines(parts) + "\n", std::move(form));
}

void stroked(PDFDocument& doc, uint32_t number, const AppearanceValues& v, const Dict& d) {
  const bool ink = v.subtype == "Ink";
  std::string first = "q ";
  if (ink) first += "/GSInk gs ";
  first += fill("{} {} {} RG {} {} {} rg {} w 1 J 1 j", {v.r, v.g, v.b, v.r, v.g, v.b, v.border});
  std::vector<std::string> lines{std::move(first)};
  const Rect& r = v.rect;
  if (ink) {
    const PDFObject& list = dict_get(doc.objects, d, "InkList");
    if (list.is_array()) {
      for (const PDFObject& element : list.array_items()) {
        const PDFObject& path = doc.resolve(element);
        if (path.is_array()) {
          std::vector<double> n = array_numbers(doc, path.array_items());
          for (size_t i = 0; i + 1 < n.size(); i += 2)
            lines.push_back(fill(i == 0 ? "{} {} m" : "{} {} l", {n[i], n[i + 1]}));
        }
        // Written for each list element, even one that is not an array, so such an entry adds a
        // lone S.
        lines.push_back("S");
      }
    }
  } else if (v.subtype == "Line") {
    std::vector<double> l = entry_numbers(doc, d, "L");
    // Missing coordinates become 0 and extra ones are cut, so the four reads below stay in range.
    l.resize(4, 0);
    lines.push_back(fill("{} {} m {} {} l S", {l[0], l[1], l[2], l[3]}));
  } else if (v.subtype == "Square") {
    // A stroke spreads half its width to each side, so the box is inset by b / 2: Rect 10 10 30 20
    // with border 2 gives 11 11 18 8.
    const double b = v.border;
    lines.push_back(fill("{} {} {} {} re S", {r.x0 + b / 2, r.y0 + b / 2, (r.x1 - r.x0) - b, (r.y1 - r.y0) - b}));
  } else {
    const double cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2, rx = (r.x1 - r.x0) / 2, ry = (r.y1 - r.y0) / 2;
    // The usual factor for drawing a quarter of an ellipse with one cubic curve. The four curves
    // run from the right end over the top, left and bottom back to the start.
    const double k = 0.5522847498;
    lines.push_back(fill("{} {} m", {cx + rx, cy}));
    lines.push_back(fill("{} {} {} {} {} {} c", {cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry}));
    lines.push_back(fill("{} {} {} {} {} {} c", {cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy}));
    lines.push_back(fill("{} {} {} {} {} {} c", {cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry}));
    lines.push_back(fill("{} {} {} {} {} {} c f", {cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy}));
  }
  lines.push_back("Q");
  Dict form = form_head();
  form.push_back({"BBox", rect_array(r)});
  if (ink) {
    form.push_back({std::string(kQuenlowInkOpacity), number_object(v.opacity)});
    Dict gs{{"Type", PDFObject::name("ExtGState")}, {"CA", number_object(v.opacity)}, {"ca", number_object(v.opacity)}};
    form.push_back({"Resources", ext_gstate("GSInk", std::move(gs))});
  } else {
    form.push_back({"Resources", PDFObject::dictionary()});
  }
  store_appearance(doc, number, join_lines(lines), std::move(form));
}

// The matrix turns y downwards from (4, 12), so the glyph is written top down: the bar at 0 6 ends
// up between y 5 and 6 of the icon.
constexpr std::string_view kFourBars[] = {"1 0 0 -1 4 12 cm", "0 g",        "0 0 8 1 re", "0 2 8 1 re",
                                          "0 4 8 1 re",       "0 6 8 1 re", "f"};
constexpr std::string_view kSpeechBubble[] = {"1 0 0 -1 4 12 cm",
                                              "0 g",
                                              ".09 0 m",
                                              ".03 0 0 .04 0 .09 c",
                                              "0 5.9 l",
                                              "0 5.95 .04 6 .09 6 c",
                                              "6 6 l",
                                              "8 8 l",
                                              "8 .08 l",
                                              "8 .02 7.96 -.01 7.91 -.01 c",
                                              ".1 -.01 l",
                                              "h",
                                              "f"};

// Draws in a fixed 16 by 16 box whatever the Rect is; the viewer fits the BBox to the Rect. The
// square starts at 0.5 so that its line of width 1 stays inside.
void note_icon(PDFDocument& doc, uint32_t number, const AppearanceValues& v) {
  std::string content = fill("{} {} {} rg", {v.r, v.g, v.b}) + "\n1 w\n0.5 0.5 15 15 re\nb\n";
  auto glyph = [&](auto& lines) {
    for (std::string_view line : lines) {
      content += line;
      content += '\n';
    }
  };
  if (v.icon == "Comment")
    glyph(kSpeechBubble);
  else
    glyph(kFourBars);
  Dict form = form_head();
  form.push_back({"BBox", number_array_object({0, 0, 16, 16})});
  form.push_back({"Matrix", identity_matrix()});
  form.push_back({"Resources", PDFObject::dictionary()});
  store_appearance(doc, number, content, std::move(form));
}

// Unlike the other drawings it leaves an existing AP alone. Its coordinates are relative to the
// Rect's corner.
void plain(PDFDocument& doc, uint32_t number, const AppearanceValues& v, bool box) {
  if (!object_entry(doc, number, "AP").is_null()) return;
  std::string content = box ? fill("q {} {} {} rg 0 0 {} {} re f Q", {v.r, v.g, v.b, v.w, v.h})
                            : fill("q {} {} {} RG 1 w 0 1 m {} 1 l S Q", {v.r, v.g, v.b, v.w});
  Dict form = form_head();
  form.push_back({"BBox", number_array_object({0, 0, v.w, v.h})});
  store_appearance(doc, number, content, std::move(form));
}

// Describes the annotation as a multiline text field in a dictionary made just for the calls
// below, so that the field text writer can draw it into object `number`.
EngineResult<void> free_text(PDFDocument& doc, uint32_t number, const Dict& d, const PDFObject* rect_before,
                             int64_t rotation, WidgetTextContext& context) {
  Dict widget;
  if (rect_before) widget.push_back({"Rect", *rect_before});
  widget.push_back({"FT", PDFObject::name("Tx")});
  widget.push_back({"Ff", PDFObject::integer(4096)});
  widget.push_back({"V", new_text_string(annotation_contents(doc, d), false)});
  const PDFObject& da = dict_get(doc.objects, d, "DA");
  if (!da.is_null()) widget.push_back({"DA", da});
  widget.push_back({"Border", number_array_object({0, 0, 0})});
  widget.push_back({"MK", PDFObject::dictionary(Dict{{"R", PDFObject::integer(rotation)}})});
  // Both reads must come before the call below, which moves the dictionary away.
  const WidgetSize size = widget_size(doc, widget);
  const std::string text = field_value_text(doc, widget);
  TARVIK_ASSIGN(WidgetTextOutcome outcome, write_widget_text(doc, PDFObject::dictionary(std::move(widget)), number,
                                                             text, size.width, size.height, context));
  if (outcome.unsupported_glyph)
    return fail(job_error(JobErrorCode::UNSUPPORTED, context.job, kFreeTextGlyphMessage, context.password_provided));
  return {};
}

}  // namespace

std::string content_number(double value) {
  // JavaScript digits turn to exponents below 1e-6 and from 1e21 on, so both ends are handled
  // first. This line also turns negative zero into 0.
  if (!std::isfinite(value) || std::fabs(value) < 1e-6) return "0";
  if (std::fabs(value) >= 1e21) return format_json_number(value);
  return format_js_number(value);
}

EngineResult<void> build_annotation_appearance(PDFDocument& doc, uint32_t number, int64_t rotation,
                                               WidgetTextContext& context, uint64_t max_render_pixels) {
  const PDFObject* object = doc.get(number);
  if (!object || !object->is_dict_or_stream()) return {};
  // Copied before the default is written, as free text must know whether a Rect was there.
  std::optional<PDFObject> rect_before;
  if (const PDFObject* r = dict_lookup(*object->entries(), "Rect")) rect_before = *r;
  if (!dict_lookup(*object->entries(), "Type")) set_object_entry(doc, number, "Type", PDFObject::name("Annot"));
  // The object is fetched again because the previous step may have changed its entries. Value 4 is
  // the Print flag.
  if (!dict_lookup(*doc.get(number)->entries(), "F")) set_object_entry(doc, number, "F", PDFObject::integer(4));
  if (!rect_before) set_object_entry(doc, number, "Rect", number_array_object({0, 0, 16, 16}));

  // A copy, because the drawing functions change the object's entries while d is still read.
  const Dict d = *doc.get(number)->entries();
  const AppearanceValues v = read_values(doc, d);
  const bool has_kind = dict_lookup(d, kQuenlowKind) != nullptr;
  const std::string& s = v.subtype;
  if (s == "FreeText") {
    if (!has_kind) return {};
    return free_text(doc, number, d, rect_before ? &*rect_before : nullptr, rotation, context);
  }
  if (s == "Stamp") {
    const PDFObject& image = dict_get(doc.objects, d, kQuenlowImage);
    if (image.is_stream())
      return build_signature_appearance(doc, number, v.rect, rotation, image, context, max_render_pixels);
    return {};
  }
  if (s == "Highlight" || s == "StrikeOut") {
    text_markup(doc, number, v, entry_numbers(doc, d, "QuadPoints"));
  } else if (s == "Underline") {
    std::vector<double> q = entry_numbers(doc, d, "QuadPoints");
    // With less than one full quad a plain line is drawn, and only if no AP exists yet.
    if (q.size() >= 8)
      underline(doc, number, v, q);
    else
      plain(doc, number, v, false);
  } else if (s == "Ink" || s == "Line" || s == "Circle" || (s == "Square" && v.kind == "mark")) {
    // A square is stroked only with the exact kind "mark"; another kind, such as "marker", gets
    // the filled box below.
    stroked(doc, number, v, d);
  } else if (s == "Square") {
    plain(doc, number, v, true);
  } else if (s == "Text") {
    note_icon(doc, number, v);
  }
  return {};
}

}  // namespace tarvik
