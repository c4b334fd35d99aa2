// Annotation records: the small readers of annotation dictionaries that the reading and
// writing jobs share, the colour and id rules, view space (the page as displayed: origin
// at the top-left of the visible box, y downward, rotation applied) and the JSON number
// helpers of record positions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "model/document.h"
#include "page/page.h"

namespace tarvik {

// [a b c d e f]: x' = a·x + c·y + e, y' = b·x + d·y + f.
using Matrix = std::array<double, 6>;

struct ViewPoint {
  double x = 0;
  double y = 0;
};

// One annotation of a page's Annots array.
struct AnnotationEntry {
  Dict entries;  // a copy, values as stored (references not followed)
  // The number the Annots element referred to; 0 for a dictionary written in Annots.
  uint32_t object_number = 0;
  // For a direct annotation without NM text: its place (from 1) among the page's
  // direct annotations without NM, in Annots order; 0 otherwise.
  uint32_t direct_ordinal = 0;
};

// ---- private keys ------------------------------------------------------------------
inline constexpr std::string_view kQuenlowKind = "QuenlowKind";
inline constexpr std::string_view kQuenlowMark = "QuenlowMark";
inline constexpr std::string_view kQuenlowText = "QuenlowText";
inline constexpr std::string_view kQuenlowImage = "QuenlowImage";
inline constexpr std::string_view kQuenlowNote = "QuenlowNote";
inline constexpr std::string_view kQuenlowNotePresent = "QuenlowNotePresent";
inline constexpr std::string_view kQuenlowStatus = "QuenlowStatus";
inline constexpr std::string_view kQuenlowCreatedAt = "QuenlowcreatedAt";
inline constexpr std::string_view kQuenlowModifiedAt = "QuenlowmodifiedAt";
inline constexpr std::string_view kQuenlowQuotedText = "QuenlowQuotedText";
inline constexpr std::string_view kQuenlowInkOpacity = "QuenlowInkOpacity";
// Written by the page's own mark and measurement tools.
inline constexpr std::string_view kQuenlowMarkup = "QuenlowMarkup";
inline constexpr std::string_view kQuenlowMeasure = "QuenlowMeasure";

// ---- kinds -----------------------------------------------------------------------------
// The record kind a PDF subtype reads as when QuenlowKind is empty; none for a subtype the
// records cannot describe.
std::optional<std::string_view> kind_for_subtype(std::string_view subtype);
// One of the eight kinds the record branches know.
bool is_record_kind(std::string_view kind);
// The kind an annotation reads as: a non-empty QuenlowKind (the page's free-text marks
// spell it "freetext"), else the subtype's kind; none when neither gives one.
std::optional<std::string> annotation_kind(const PDFDocument& doc, const Dict& annotation);

// ---- dictionary readers -------------------------------------------------------------
// The Subtype name as UTF-8; "Text" when absent, empty or not a name.
std::string annotation_subtype(const PDFDocument& doc, const Dict& annotation);
// Every element of C as a number (other kinds 0); empty when C is not an array.
std::vector<double> annotation_colour_numbers(const PDFDocument& doc, const Dict& annotation);
// "#rrggbb" from 4 (CMYK), 3 (RGB) or 1 (grey) numbers; any other count #ffd933.
std::string annotation_colour_text(const std::vector<double>& numbers);
// CA: absent 1, a number its value, anything else 0.
double annotation_opacity(const PDFDocument& doc, const Dict& annotation);
// Border's third element when Border has more than two, else BS W (absent 1).
double annotation_border_width(const PDFDocument& doc, const Dict& annotation);
std::string annotation_contents(const PDFDocument& doc, const Dict& annotation);
const PDFObject& annotation_entry_value(const PDFDocument& doc, const Dict& annotation, std::string_view key);
// The text of a key through decode_text_string (empty when absent or not text).
std::string annotation_text(const PDFDocument& doc, const Dict& annotation, std::string_view key);
// Rect (or 0 0 0 0 when unreadable) in view space: [left, top, right, bottom].
std::array<double, 4> annotation_view_box(const PDFDocument& doc, const Dict& annotation, const PageGeometry& page);
// Where a comment's icon stands in view space: for one flagged NoRotate on a turned page,
// upright and its Rect's size from the view image of the Rect's top-left corner (where
// viewers draw it); otherwise annotation_view_box.
std::array<double, 4> comment_view_box(const PDFDocument& doc, const Dict& annotation, const PageGeometry& page);
// The Rect (x0, y0, x1, y1) of an upright (NoRotate) icon `width` x `height` whose view
// area's top-left corner is `corner`.
std::array<double, 4> upright_icon_rect(const PageGeometry& page, ViewPoint corner, double width, double height);
// The NM text when not empty, else "{number}R".
std::string annotation_id(const PDFDocument& doc, const Dict& annotation, uint32_t object_number);
// annotation_id, except that a direct annotation without NM is "0R-{page}-{ordinal}":
// "0R" alone would repeat for every direct annotation of a file.
std::string annotation_entry_id(const PDFDocument& doc, const AnnotationEntry& entry, uint64_t page_number);

// ---- view space ----------------------------------------------------------------------
Matrix page_view_matrix(const PageGeometry& page);
// The inverse, or the identity when the determinant is not finite or below 1e-18.
Matrix invert_matrix(const Matrix& m);
ViewPoint apply_matrix(const Matrix& m, ViewPoint p);

// ---- JSON numbers --------------------------------------------------------------------
// The first two entries of an array of at least two (a non-number gives NaN).
std::optional<ViewPoint> json_number_pair(const JsonValue& value);
// One number per array entry (a non-number gives NaN); empty for a non-array.
std::vector<double> json_number_array(const JsonValue& value);
JsonValue json_number_list(const std::vector<double>& numbers);

}  // namespace tarvik
