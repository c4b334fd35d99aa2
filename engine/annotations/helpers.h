// Small operations on annotation and widget dictionaries shared by the annotation writer,
// the appearance builders and page duplication: ink lists and rectangles from view-space
// positions, widget sizes and values, plain streams, and a few byte helpers. The date
// texts written into annotations (format_pdf_date) are in annotations/dates.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annotations/dates.h"
#include "annotations/records.h"
#include "lib/json.h"
#include "model/document.h"
#include "page/page.h"

namespace tarvik {

using ViewPath = std::vector<ViewPoint>;

// One path per element of a record's `paths` (a non-array element gives an empty path);
// entries that are not number pairs are skipped.
std::vector<ViewPath> json_paths(const std::vector<JsonValue>& elements);

// Sets InkList of object `number` from view-space paths and, when there is a point, Rect
// to their page-space bounds grown by 2.
void write_ink_list(PDFDocument& doc, uint32_t number, const PageGeometry& page, const std::vector<ViewPath>& paths);

// Sets Rect of object `number` to the page-space bounds of a view-space box (left, top,
// right, bottom); fewer than four numbers change nothing.
void set_rect_from_view_box(PDFDocument& doc, uint32_t number, const PageGeometry& page,
                            const std::vector<double>& box);

// A copy of the resolved value of `key` in object `number`; Null when absent.
PDFObject object_entry(const PDFDocument& doc, uint32_t number, std::string_view key);

// A dictionary built by dict_set in order: a repeated key keeps its first place and takes
// the later value; a Null value removes the key.
PDFObject dictionary_from_pairs(std::vector<std::pair<std::string, PDFObject>> pairs);

struct WidgetSize {
  double width = 100;
  double height = 20;
};
// From Rect, each side at least 1; 100 × 20 when Rect cannot be read.
WidgetSize widget_size(const PDFDocument& doc, const Dict& widget);

// V through the Parent chain (an array: its first entry), else the widget's AS, as text;
// empty when neither is set.
std::string field_value_text(const PDFDocument& doc, const Dict& field);

// The caller makes sure that offset + 4 is within the bytes.
uint32_t read_be_u32(ByteView bytes, size_t offset);
// The first three bytes of every whole group of four.
Bytes rgba_to_rgb(ByteView rgba);

// Adds an unfiltered stream (Filter and DecodeParms removed, Length set) as a new object.
PDFObject add_plain_stream(PDFDocument& doc, Bytes data, Dict dict);

// Each element resolved: a number its value, anything else 0.
std::vector<double> array_numbers(const PDFDocument& doc, const Array& elements);

}  // namespace tarvik
