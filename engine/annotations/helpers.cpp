/*
 * Converts between view-space input and the page-space entries stored in annotation dictionaries,
 * and reads widget values back out. Ink and rectangle writers share one route: invert the page's
 * view matrix, transform the positions, then set the entry on the numbered object. The rest are
 * small readers and builders that resolve references through the document and answer unusable
 * input with a default.
 */
#include "annotations/helpers.h"

#include <cmath>
#include <limits>

namespace tarvik {

namespace {

// Minimum and maximum that ignore NaN.
void widen(double v, double& lo, double& hi) {
  // Both bounds start as NaN, and any comparison with NaN is false. Without the isnan test on the
  // bound itself, the first number would never be taken.
  if (std::isnan(v)) return;
  if (std::isnan(lo) || v < lo) lo = v;
  if (std::isnan(hi) || v > hi) hi = v;
}

}  // namespace

std::vector<ViewPath> json_paths(const std::vector<JsonValue>& elements) {
  std::vector<ViewPath> out;
  out.reserve(elements.size());
  for (const JsonValue& element : elements) {
    // The path is added before the element is checked, so the result keeps one path per element
    // and the indexes still match.
    ViewPath& path = out.emplace_back();
    if (!element.is_array()) continue;
    path.reserve(element.size());
    for (const JsonValue& point : element.items())
      if (std::optional<ViewPoint> p = json_number_pair(point)) path.push_back(*p);
  }
  return out;
}

void write_ink_list(PDFDocument& doc, uint32_t number, const PageGeometry& page, const std::vector<ViewPath>& paths) {
  // The view's y axis runs downwards. On an unrotated 612 by 792 page, view point (10, 10) becomes
  // page point (10, 782).
  const Matrix to_page = invert_matrix(page_view_matrix(page));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double min_x = nan, max_x = nan, min_y = nan, max_y = nan;
  Array ink;
  ink.reserve(paths.size());
  for (const ViewPath& path : paths) {
    std::vector<double> numbers;
    numbers.reserve(path.size() * 2);
    for (ViewPoint p : path) {
      ViewPoint q = apply_matrix(to_page, p);
      widen(q.x, min_x, max_x);
      widen(q.y, min_y, max_y);
      numbers.push_back(q.x);
      numbers.push_back(q.y);
    }
    ink.push_back(number_array_object(numbers));
  }
  set_object_entry(doc, number, "InkList", PDFObject::array(std::move(ink)));
  // min_x is still NaN when no point supplied a number; the old Rect then stays, although InkList
  // has been replaced.
  if (std::isfinite(min_x))
    set_object_entry(doc, number, "Rect", number_array_object({min_x - 2, min_y - 2, max_x + 2, max_y + 2}));
}

void set_rect_from_view_box(PDFDocument& doc, uint32_t number, const PageGeometry& page,
                            const std::vector<double>& box) {
  if (box.size() < 4) return;
  const Matrix to_page = invert_matrix(page_view_matrix(page));
  // The corners are put in order again after the transform, since the flip turns the view's top
  // edge into the larger y.
  Rect r = transform_rect(Rect{box[0], box[1], box[2], box[3]}, to_page.data());
  set_object_entry(doc, number, "Rect", number_array_object({r.x0, r.y0, r.x1, r.y1}));
}

PDFObject object_entry(const PDFDocument& doc, uint32_t number, std::string_view key) {
  return object_get(doc.objects, PDFObject::reference(number), key);
}

PDFObject dictionary_from_pairs(std::vector<std::pair<std::string, PDFObject>> pairs) {
  Dict d;
  d.reserve(pairs.size());
  for (auto& [key, value] : pairs) dict_set(d, std::move(key), std::move(value));
  return PDFObject::dictionary(std::move(d));
}

WidgetSize widget_size(const PDFDocument& doc, const Dict& widget) {
  std::optional<Rect> r = read_rect(doc.objects, dict_get(doc.objects, widget, "Rect"));
  if (!r) return {};
  auto side = [](double v) { return v >= 1 ? v : 1.0; };  // NaN becomes 1 too
  return {side(r->x1 - r->x0), side(r->y1 - r->y0)};
}

std::string field_value_text(const PDFDocument& doc, const Dict& field) {
  PDFObject value = get_inheritable_owned(doc.objects, field, "V");
  // A null V counts as unset, so the appearance state answers instead; a V that is present wins
  // over AS.
  if (value.is_null()) return decode_text_string(dict_get(doc.objects, field, "AS"));
  // Viewers store a combo box's choice as an array of one.
  if (value.is_array())
    return value.array_items().empty() ? std::string() : decode_text_string(doc.resolve(value.array_items()[0]));
  return decode_text_string(value);
}

uint32_t read_be_u32(ByteView bytes, size_t offset) {
  // Each byte is widened to unsigned 32 bits first, because a value such as 0x89 shifted by 24
  // does not fit a signed int.
  return (static_cast<uint32_t>(bytes[offset]) << 24) | (static_cast<uint32_t>(bytes[offset + 1]) << 16) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 8) | static_cast<uint32_t>(bytes[offset + 3]);
}

Bytes rgba_to_rgb(ByteView rgba) {
  Bytes out;
  out.reserve(rgba.size() / 4 * 3);
  // Comparing i + 4 with the size avoids size - 4, which would wrap around for inputs under four
  // bytes.
  for (size_t i = 0; i + 4 <= rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return out;
}

PDFObject add_plain_stream(PDFDocument& doc, Bytes data, Dict dict) {
  // The data is stored as given, so a Filter left in a reused dictionary would make readers decode
  // bytes that were never encoded.
  dict_remove(dict, "Filter");
  dict_remove(dict, "DecodeParms");
  // The size has to be read before the data is moved into the stream below.
  dict_set(dict, "Length", PDFObject::integer(static_cast<int64_t>(data.size())));
  return add_object(doc, PDFObject::stream(std::move(dict), StreamData(std::move(data))));
}

std::vector<double> array_numbers(const PDFDocument& doc, const Array& elements) {
  std::vector<double> out;
  out.reserve(elements.size());
  for (const PDFObject& e : elements) {
    const PDFObject& v = doc.resolve(e);
    // Writing 0 for a non-number, instead of skipping it, keeps each later value at its own index.
    out.push_back(v.is_number() ? v.number() : 0.0);
  }
  return out;
}

}  // namespace tarvik
