// Measurement marks: the scale model, the measured value and its text, the record the page
// keeps, the scale read from a PDF measure dictionary, and the reading of a document's
// measurements (the program's own and those other programs wrote).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"
#include "page_marks/mark_document.h"

namespace tarvik {

inline constexpr const char* kMeasureNamePrefix = "QuenlowPDF-measure:";
inline constexpr const char* kMeasureColor = "#bd3826";
inline constexpr const char* kInvalidMeasurement = "Invalid measurement.";
inline constexpr const char* kInvalidMeasurementAnnotation = "Invalid measurement annotation.";
inline constexpr const char* kMeasurePasswordRequired = "The PDF password is required to read measurements.";
inline constexpr size_t kMaxMeasurePoints = 10000;
inline constexpr size_t kMaxMeasureMarks = 10000;

enum class MeasureKind { Distance, Perimeter, Area };

std::optional<MeasureKind> measure_kind_from_name(std::string_view name);
const char* measure_kind_name(MeasureKind kind);

// Points of the unit (mm, cm, m, km, in, ft, yd, pt); none for any other text.
std::optional<double> points_per_unit(std::string_view unit);

// Adds, updates or removes the annotation of a `measure` mark.
EngineResult<void> write_pdf_measure(MarkDocument& md, const JsonValue& mark);

// {factor, yFactor?, unit, decimals, ratio} with every rule of the model holding.
bool valid_measure_scale(const JsonValue& scale);
// The scale of a page without one of its own: 1 pt = 1 pt at the page's user unit.
JsonValue default_measure_scale(double user_unit);

// [[x, y], ...] of finite coordinates of magnitude at most 1,000,000, as many as the kind
// needs (2 for a distance, at least 2 or 3 otherwise, at most 10,000).
bool valid_measure_points(MeasureKind kind, const JsonValue& points);

// The measured value over valid points and a valid scale (lengths between consecutive
// points, an open perimeter; the shoelace area).
double measure_value(MeasureKind kind, const JsonValue& points, const JsonValue& scale);
// The value with the scale's decimals, a space and the unit ("²" after an area).
std::string measure_text(MeasureKind kind, double value, const JsonValue& scale);
// The same from names and JSON, for callers that have not checked them: none when the
// kind, the points or the scale are invalid.
std::optional<double> measure_value_of(std::string_view kind, const JsonValue& points, const JsonValue& scale);
std::optional<std::string> measure_text_of(std::string_view kind, const JsonValue& points, const JsonValue& scale);

// The mark of a new measurement: {id, type, page, text, note, color, createdAt, data {kind,
// points, scale, rect}}. `page` must be an integer of at least 0; without an id a random
// UUID is drawn. Invalid input gives "Invalid measurement.".
EngineResult<JsonValue> make_measure_record(const JsonValue& page, std::string_view kind, const JsonValue& points,
                                            const JsonValue& scale, const std::optional<std::string>& id,
                                            int64_t now_ms);

// A version 4 UUID from the platform random source; none when the source fails.
std::optional<std::string> random_uuid();

// The scale a measure dictionary gives for the kind, or none (not a ruler measure, units
// that cannot be related, an invalid result).
std::optional<JsonValue> measure_scale_from_dict(const PDFDocument& doc, const PDFObject& measure, MeasureKind kind);

// The catalog's document scale when its text is short enough and parses to a valid scale.
std::optional<JsonValue> catalog_measure_scale(const PDFDocument& doc);

// {marks, pages, measureScale?} of an opened, decrypted document.
JsonValue read_document_measures(const PDFDocument& doc, const std::vector<uint32_t>& pages, int64_t now_ms);

// readPdfMeasures over PDF bytes: the password sentence when the document stays locked,
// the damaged sentence when it does not load.
EngineResult<JsonValue> read_measures_from_bytes(Bytes input, std::string_view password, int64_t now_ms);

// Where the label of a measurement goes inside the page box B (x0, y0, x1, y1 as the page
// gives them), for a text of n characters, and the annotation's Rect, which holds both the
// points and the label.
struct MeasureLabelPlace {
  double x = 0, y = 0;
  double rect[4] = {0, 0, 0, 0};
};
MeasureLabelPlace measure_label_place(const JsonValue& points, size_t n, const Rect& box);

// The label as a PDF string body: printable ASCII and "²" kept (as \262), the rest dropped.
std::string measure_label(std::string_view text);

// The normal appearance's content: the path in the mark's colour, a white box under the
// label, the label in Helvetica 10.
std::string measure_appearance_content(MeasureKind kind, const JsonValue& points, std::string_view text,
                                       const MeasureLabelPlace& place);

}  // namespace tarvik
