// Record lists the router's reports share: extracted images as report records, and
// detected field candidates minus those lying on an existing field's widget.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "model/object.h"

namespace tarvik {

// One extracted image as the image extraction hands it over.
struct ExtractedImage {
  JsonValue record;             // the descriptive keys of the report record
  Bytes bytes;                  // the encoded image (JPEG or PNG)
  std::vector<uint64_t> pages;  // 1-based, in the extraction's order
  std::vector<JsonValue> occurrences;
};

// Each record with `pages`, `occurrences` and `bytes` (a binary value) set, in that order.
std::vector<JsonValue> image_records_json(std::vector<ExtractedImage>&& images);

// The first four elements of an array of at least four numbers, as x1, y1, x2, y2
// (in Rect's x0, y0, x1, y1, not re-ordered).
std::optional<Rect> json_bbox(const JsonValue& value);

// Overlap of more than this many units in both directions puts a candidate on a widget.
constexpr double kWidgetOverlapUnits = 0.75;

// Drops every candidate ({page, rect}) that overlaps a widget ({page, rect}) of an
// existing field ({widgets: [...]}) on the same page; the rest keep their order.
std::vector<JsonValue> drop_records_over_widgets(std::vector<JsonValue>&& candidates,
                                                 const std::vector<JsonValue>& fields);

}  // namespace tarvik
