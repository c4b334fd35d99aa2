/*
 * Turns a PDF annotation dictionary into plain values such as kind, colour, opacity, border width,
 * id and position. Entries are fetched through dict_get, and a missing or mistyped one mostly
 * becomes a default instead of an error. Positions go from page space (y upward) to view space (y
 * downward) through page_view_matrix; upright_icon_rect goes back through its inverse. The
 * functions keep no state between calls.
 */
#include "annotations/records.h"

#include <algorithm>
#include <cmath>

#include "lib/utf8.h"

namespace tarvik {

namespace {

struct SubtypeKind {
  std::string_view subtype;
  std::string_view kind;
};

// Line, Square and Circle share "mark", so a kind does not lead back to one subtype. No subtype
// gives "signature"; that kind comes from QuenlowKind alone.
constexpr SubtypeKind kSubtypeKinds[] = {
    {"Highlight", "highlight"}, {"Underline", "underline"}, {"StrikeOut", "strikeout"}, {"Ink", "ink"},
    {"Text", "comment"},        {"FreeText", "freeText"},   {"Line", "mark"},           {"Square", "mark"},
    {"Circle", "mark"},
};

constexpr std::string_view kRecordKinds[] = {"highlight", "underline", "strikeout", "ink",
                                             "comment",   "freeText",  "mark",      "signature"};

double number_or_zero(const PDFObject& o) { return o.is_number() ? o.number() : 0.0; }

// A colour channel from 0..1 as two lower-case hex digits; NaN counts as 0.
void append_channel(std::string& out, double v) {
  // The negated test also catches NaN, for which v > 0 is false. Both clamps must come before the
  // cast: converting NaN or an out-of-range value to unsigned is undefined, and byte >> 4 has to
  // stay below 16 to index kHex.
  if (!(v > 0)) v = 0;
  if (v > 1) v = 1;
  auto byte = static_cast<unsigned>(std::round(v * 255));
  static const char kHex[] = "0123456789abcdef";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

double zero_for_negative_zero(double v) { return v == 0 ? 0.0 : v; }

}  // namespace

// ---- kinds -----------------------------------------------------------------------------

std::optional<std::string_view> kind_for_subtype(std::string_view subtype) {
  for (const SubtypeKind& k : kSubtypeKinds)
    if (k.subtype == subtype) return k.kind;
  return std::nullopt;
}

bool is_record_kind(std::string_view kind) {
  for (std::string_view k : kRecordKinds)
    if (k == kind) return true;
  return false;
}

std::optional<std::string> annotation_kind(const PDFDocument& doc, const Dict& annotation) {
  std::string kind = annotation_text(doc, annotation, kQuenlowKind);
  if (kind == "freetext") return std::string("freeText");
  // A stored kind is returned unchecked, so "sticker" gets through; is_record_kind tells whether a
  // kind is a known one.
  if (!kind.empty()) return kind;
  if (auto k = kind_for_subtype(annotation_subtype(doc, annotation))) return std::string(*k);
  return std::nullopt;
}

// ---- dictionary readers -------------------------------------------------------------

std::string annotation_subtype(const PDFDocument& doc, const Dict& annotation) {
  const PDFObject& v = dict_get(doc.objects, annotation, "Subtype");
  if (!v.is_name() || v.name_bytes().empty()) return "Text";
  return sanitize_utf8(v.name_bytes());
}

std::vector<double> annotation_colour_numbers(const PDFDocument& doc, const Dict& annotation) {
  std::vector<double> out;
  const PDFObject& c = dict_get(doc.objects, annotation, "C");
  if (!c.is_array()) return out;
  out.reserve(c.array_items().size());
  // Elements may be references, so each is resolved. A non-number keeps its place as 0 because the
  // count selects the colour model: [/x 1 0] stays RGB and gives #00ff00.
  for (const PDFObject& e : c.array_items()) out.push_back(number_or_zero(doc.resolve(e)));
  return out;
}

std::string annotation_colour_text(const std::vector<double>& n) {
  double r = 1, g = 0.85, b = 0.2;
  if (n.size() == 4) {
    // Black is added to each ink before the cap: c 0.25 and k 0.125 give red 0.625, which is
    // 159.375 of 255 and becomes 9f.
    r = 1 - std::min(1.0, n[0] + n[3]);
    g = 1 - std::min(1.0, n[1] + n[3]);
    b = 1 - std::min(1.0, n[2] + n[3]);
  } else if (n.size() == 3) {
    r = n[0];
    g = n[1];
    b = n[2];
  } else if (n.size() == 1) {
    r = g = b = n[0];
  }
  std::string out = "#";
  append_channel(out, r);
  append_channel(out, g);
  append_channel(out, b);
  return out;
}

double annotation_opacity(const PDFDocument& doc, const Dict& annotation) {
  const PDFObject& v = dict_get(doc.objects, annotation, "CA");
  if (v.is_null()) return 1;
  return number_or_zero(v);
}

double annotation_border_width(const PDFDocument& doc, const Dict& annotation) {
  const PDFObject& border = dict_get(doc.objects, annotation, "Border");
  if (border.is_array() && border.array_items().size() > 2) return number_or_zero(doc.resolve(border.array_items()[2]));
  const PDFObject& bs = dict_get(doc.objects, annotation, "BS");
  const Dict* style = bs.entries();
  if (!style) return 1;
  const PDFObject& w = dict_get(doc.objects, *style, "W");
  if (w.is_null()) return 1;
  return number_or_zero(w);
}

std::string annotation_contents(const PDFDocument& doc, const Dict& annotation) {
  return annotation_text(doc, annotation, "Contents");
}

const PDFObject& annotation_entry_value(const PDFDocument& doc, const Dict& annotation, std::string_view key) {
  return dict_get(doc.objects, annotation, key);
}

std::string annotation_text(const PDFDocument& doc, const Dict& annotation, std::string_view key) {
  return decode_text_string(dict_get(doc.objects, annotation, key));
}

std::array<double, 4> annotation_view_box(const PDFDocument& doc, const Dict& annotation, const PageGeometry& page) {
  Rect rect = read_rect(doc.objects, dict_get(doc.objects, annotation, "Rect")).value_or(Rect{});
  Matrix m = page_view_matrix(page);
  Rect v = transform_rect(rect, m.data());
  return {v.x0, v.y0, v.x1, v.y1};
}

std::array<double, 4> comment_view_box(const PDFDocument& doc, const Dict& annotation, const PageGeometry& page) {
  if (!upright_annotation_matrix(doc.objects, annotation, page.rotation))
    return annotation_view_box(doc, annotation, page);
  Rect rect = read_rect(doc.objects, dict_get(doc.objects, annotation, "Rect")).value_or(Rect{});
  // The smaller x and larger y pick the top-left corner in page space even for an unordered Rect.
  // Width and height are not swapped on a turned page: at rotation 90 with box origin 0 0, an
  // upright Rect 100 600 200 700 has its corner at (700, 100) and the box 700 100 800 200.
  const ViewPoint corner =
      apply_matrix(page_view_matrix(page), {std::min(rect.x0, rect.x1), std::max(rect.y0, rect.y1)});
  return {corner.x, corner.y, corner.x + std::fabs(rect.x1 - rect.x0), corner.y + std::fabs(rect.y1 - rect.y0)};
}

std::array<double, 4> upright_icon_rect(const PageGeometry& page, ViewPoint corner, double width, double height) {
  // This reverses the upright case of comment_view_box. In page space the icon extends right and
  // down from the corner, hence p.y - height: at rotation 90 with box origin 0 0, corner (700,
  // 100) and size 100 x 100 give 100 600 200 700.
  const ViewPoint p = apply_matrix(invert_matrix(page_view_matrix(page)), corner);
  return {p.x, p.y - height, p.x + width, p.y};
}

std::string annotation_id(const PDFDocument& doc, const Dict& annotation, uint32_t object_number) {
  std::string nm = annotation_text(doc, annotation, "NM");
  if (!nm.empty()) return nm;
  return std::to_string(object_number) + "R";
}

std::string annotation_entry_id(const PDFDocument& doc, const AnnotationEntry& entry, uint64_t page_number) {
  // With a non-zero ordinal NM is not read at all, so whoever fills the entry must number just
  // those without NM text.
  if (entry.direct_ordinal == 0) return annotation_id(doc, entry.entries, entry.object_number);
  return "0R-" + std::to_string(page_number) + "-" + std::to_string(entry.direct_ordinal);
}

// ---- view space ----------------------------------------------------------------------

Matrix page_view_matrix(const PageGeometry& page) {
  const Rect& b = page.box;
  // Rotations match exactly, so 45, 359 or 450 takes the unrotated case. Each matrix sends the
  // displayed top-left corner of the box to 0 0 and has determinant -1, because view space flips
  // y; invert_matrix can therefore invert it.
  switch (page.rotation) {
    case 90: return {0, 1, 1, 0, -b.y0, -b.x0};
    case 180: return {-1, 0, 0, 1, b.x1, -b.y0};
    case 270: return {0, -1, -1, 0, b.y1, b.x1};
    default: return {1, 0, 0, -1, -b.x0, b.y1};
  }
}

Matrix invert_matrix(const Matrix& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const double det = a * d - b * c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-18) return {1, 0, 0, 1, 0, 0};
  Matrix out = {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  // With b at 0 and a positive determinant, -b / det is -0.0; this makes it a plain 0.
  for (double& v : out) v = zero_for_negative_zero(v);
  return out;
}

ViewPoint apply_matrix(const Matrix& m, ViewPoint p) {
  return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
}

// ---- JSON numbers --------------------------------------------------------------------

std::optional<ViewPoint> json_number_pair(const JsonValue& value) {
  if (!value.is_array() || value.size() < 2) return std::nullopt;
  // NaN keeps a bad entry in its place, so a caller has to test the coordinates as well as the
  // optional.
  auto at = [&](size_t i) { return value[i].is_number() ? value[i].as_double() : std::nan(""); };
  return ViewPoint{at(0), at(1)};
}

std::vector<double> json_number_array(const JsonValue& value) {
  std::vector<double> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (const JsonValue& v : value.items()) out.push_back(v.is_number() ? v.as_double() : std::nan(""));
  return out;
}

JsonValue json_number_list(const std::vector<double>& numbers) {
  std::vector<JsonValue> items;
  items.reserve(numbers.size());
  for (double v : numbers) items.push_back(f64_to_json_number(v));
  return JsonValue::array(std::move(items));
}

}  // namespace tarvik
