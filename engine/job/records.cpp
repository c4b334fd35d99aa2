/*
 * Turns extracted images into report records and filters field candidates against the widgets of
 * existing fields. Both list functions take their input by rvalue, move the elements out and clear
 * the source, so the caller's vector is empty afterwards. The filter reads a candidate's rectangle
 * with json_bbox and its page with record_page, then lies_on_widget scans the widgets until one on
 * that page overlaps. A candidate without a readable rectangle is kept without any scan.
 */
#include "job/records.h"

#include <algorithm>

namespace tarvik {

namespace {

// A page number as the records carry it: a non-negative integer, else 0.
uint64_t record_page(const JsonValue& record) {
  const JsonValue& page = record.get("page");
  return page.kind() == JsonValue::Kind::UInt ? page.as_uint() : 0;
}

bool overlaps(const Rect& a, const Rect& b) {
  // Strict in both axes, so a shared extent of exactly kWidgetOverlapUnits is no overlap.
  // Rectangles that lie apart, or whose corners are reversed, give a negative extent.
  return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > kWidgetOverlapUnits &&
         std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > kWidgetOverlapUnits;
}

bool lies_on_widget(uint64_t page, const Rect& rect, const std::vector<JsonValue>& fields) {
  for (const JsonValue& field : fields) {
    const JsonValue& widgets = field.get("widgets");
    if (!widgets.is_array()) continue;
    for (const JsonValue& widget : widgets.items()) {
      const JsonValue& wpage = widget.get("page");
      // The kind is tested before as_uint is called. A widget whose page is not a UInt matches no
      // candidate, not even one whose own page read as 0.
      if (wpage.kind() != JsonValue::Kind::UInt || wpage.as_uint() != page) continue;
      std::optional<Rect> wrect = json_bbox(widget.get("rect"));
      if (wrect && overlaps(rect, *wrect)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<JsonValue> image_records_json(std::vector<ExtractedImage>&& images) {
  std::vector<JsonValue> out;
  out.reserve(images.size());
  for (ExtractedImage& image : images) {
    JsonValue record = std::move(image.record);
    JsonValue pages = JsonValue::array();
    for (uint64_t p : image.pages) pages.push_back(JsonValue(p));
    record.set("pages", std::move(pages));
    record.set("occurrences", JsonValue::array(std::move(image.occurrences)));
    record.set("bytes", JsonValue::bytes(std::move(image.bytes)));
    out.push_back(std::move(record));
  }
  images.clear();
  return out;
}

std::optional<Rect> json_bbox(const JsonValue& value) {
  if (!value.is_array() || value.size() < 4) return std::nullopt;
  for (size_t i = 0; i < 4; ++i)
    if (!value[i].is_number()) return std::nullopt;
  return Rect{value[0].as_double(), value[1].as_double(), value[2].as_double(), value[3].as_double()};
}

std::vector<JsonValue> drop_records_over_widgets(std::vector<JsonValue>&& candidates,
                                                 const std::vector<JsonValue>& fields) {
  std::vector<JsonValue> kept;
  kept.reserve(candidates.size());
  for (JsonValue& candidate : candidates) {
    std::optional<Rect> rect = json_bbox(candidate.get("rect"));
    if (rect && lies_on_widget(record_page(candidate), *rect, fields)) continue;
    kept.push_back(std::move(candidate));
  }
  candidates.clear();
  return kept;
}

}  // namespace tarvik
