/*
 * Turns points and a scale into distances, perimeters and areas, and carries such marks between
 * JSON records and PDF dimension annotations. Reading walks the pages: each yields a scale entry,
 * and its annotations pass through MeasureReader, which takes kind, points and scale from the PDF,
 * lets make_measure_record compute the text, then lays the stored record's fields over the result.
 * Writing goes the other way in write_pdf_measure. The scale and point checks must pass before
 * measure_value, measure_text or y_factor run, since those read fields unchecked. Reader and
 * writer share key names, intent names, the name prefix and the layout of Contents, so a change to
 * one side needs the same change on the other.
 */
#include "page_marks/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "annotations/dates.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "platform/platform.h"

namespace tarvik {

namespace {

constexpr double kMaxFactor = 1e12;
constexpr double kMaxCoordinate = 1e6;
// Applied when a record is made, when a mark is read and when one is written, so an id the writer
// accepts is not too long for the reader.
constexpr size_t kMaxIdUnits = 1000;
constexpr size_t kMaxRatioUnits = 200;
constexpr size_t kMaxCatalogScaleUnits = 1000;
constexpr size_t kMaxNoteUnits = 100000;
constexpr size_t kMaxReplies = 1000;
constexpr double kMaxUserUnit = 75000;

// A null pointer stands for a missing field and fails, so callers can pass the result of find
// directly. Zero and negative factors fail too, which keeps lengths from collapsing or changing
// sign.
bool valid_factor(const JsonValue* v) {
  if (!v || !v->is_number()) return false;
  double f = v->as_double();
  return std::isfinite(f) && f > 0 && f < kMaxFactor;
}

// Without a yFactor both axes share factor. There is no type check here, so the scale must already
// have passed valid_measure_scale.
double y_factor(const JsonValue& scale) {
  const JsonValue* y = scale.find("yFactor");
  return y ? y->as_double() : scale.get("factor").as_double();
}

// Gives none for a non-number, NaN, an infinity or a magnitude above the limit; the limit itself
// is accepted on both sides of zero.
std::optional<double> coordinate(const JsonValue& v) {
  if (!v.is_number()) return std::nullopt;
  double c = v.as_double();
  if (!std::isfinite(c) || std::fabs(c) > kMaxCoordinate) return std::nullopt;
  return c;
}

// JSON text for an id or note is UTF-8; limits count UTF-16 code units.
size_t units(std::string_view s) { return utf16_units_of_utf8(s); }

// A missing entry and a non-finite one look the same to the caller. measure_scale_from_dict turns
// that none into NAN and lets it run through the arithmetic, relying on the final scale check to
// refuse it.
std::optional<double> number_of(const PDFDocument& doc, const Dict& dict, std::string_view key) {
  std::optional<double> n = dict_get_number(doc.objects, dict, key);
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

// The axis and unit entries of a Measure dictionary are arrays of number formats. Only the first
// element is used, so a format that continues in smaller units, such as feet followed by inches,
// is read in its first unit alone. The pointer returned refers into the document and is not owned
// by the caller.
const Dict* first_dict(const PDFDocument& doc, const Dict& measure, std::string_view key) {
  const PDFObject& array = dict_get(doc.objects, measure, key);
  if (!array.is_array() || array.array_items().empty()) return nullptr;
  const PDFObject& first = doc.resolve(array.array_items()[0]);
  return first.is_dict_or_stream() ? &first.dict_entries() : nullptr;
}

std::optional<std::string> text_of(const PDFDocument& doc, const Dict& dict, std::string_view key) {
  const PDFObject& v = dict_get(doc.objects, dict, key);
  if (!v.is_string()) return std::nullopt;
  return decode_text_string(v);
}

// "sq m", "SQ ft", "m²", "m^2": the unit of an area format.
std::string area_unit(std::string text) {
  // What remains must be a plain length unit, because that is what the scale check accepts and
  // measure_text adds the ² again for areas. "SQ ft" becomes "ft", and "m²" and "m^2" both become
  // "m".
  std::string_view t = trim_engine_white_space(text);
  if (starts_with_ascii_nocase(t, "sq")) {
    t.remove_prefix(2);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  }
  if (t.size() >= 2 && t.substr(t.size() - 2) == "\xC2\xB2")
    t.remove_suffix(2);
  else if (t.size() >= 2 && t.substr(t.size() - 2) == "^2")
    t.remove_suffix(2);
  return std::string(trim_engine_white_space(t));
}

// Points per unit as points / per, so that the ratio of two units is one rounding of an exact
// quotient (cm to mm exactly 10).
struct UnitFraction {
  double points;
  double per;
};

// This table also decides which units a scale may use at all: points_per_unit gives none for
// anything else, and valid_measure_scale then refuses the scale. Matching is exact, so "MM" or
// "inch" is not accepted. As an example of the fractions, cm over mm is (7200 * 254) / (254 *
// 720), which is exactly 10.
std::optional<UnitFraction> unit_fraction(std::string_view unit) {
  if (unit == "mm") return UnitFraction{720, 254};
  if (unit == "cm") return UnitFraction{7200, 254};
  if (unit == "m") return UnitFraction{720000, 254};
  if (unit == "km") return UnitFraction{720000000, 254};
  if (unit == "in") return UnitFraction{72, 1};
  if (unit == "ft") return UnitFraction{864, 1};
  if (unit == "yd") return UnitFraction{2592, 1};
  if (unit == "pt") return UnitFraction{1, 1};
  return std::nullopt;
}

// Halves go up, towards positive infinity, unlike std::round, which takes them away from zero:
// -2.5 gives -2 here and -3 there.
double js_round(double x) { return std::floor(x + 0.5); }

// Object 12 of generation 0 gives "12R", and of generation 3 gives "12R3".
std::string native_ref(uint32_t number, uint16_t generation) {
  std::string ref = std::to_string(number) + "R";
  if (generation != 0) ref += std::to_string(generation);
  return ref;
}

// One bad reply refuses the whole list, so a record gets either all of its stored replies or none.
// An empty array is valid.
bool valid_replies(const JsonValue& replies) {
  if (!replies.is_array() || replies.size() > kMaxReplies) return false;
  for (const JsonValue& reply : replies.items()) {
    if (!reply.is_object()) return false;
    const JsonValue& id = reply.get("id");
    const JsonValue& body = reply.get("body");
    if (!id.is_string() || units(id.as_string()) > kMaxIdUnits) return false;
    if (!body.is_string() || units(body.as_string()) > kMaxNoteUnits) return false;
    if (!reply.get("createdAt").is_number()) return false;
  }
  return true;
}

// Fields of the stored record that replace what the geometry gave.
void apply_stored_record(JsonValue& record, const PDFDocument& doc, const Dict& annotation) {
  // The stored JSON is taken field by field, and a field of the wrong type leaves the value
  // already in the record. Kind, points, scale and text are not taken from it, so if another
  // program moved the annotation, the geometry in the PDF wins over the stored copy.
  std::optional<std::string> stored = text_of(doc, annotation, "QuenlowMeasure");
  if (!stored) return;
  auto parsed = json_parse(*stored);
  if (!parsed.ok() || !parsed->is_object()) return;
  const JsonValue& mark = *parsed;
  const JsonValue& note = mark.get("note");
  if (note.is_string() && units(note.as_string()) < kMaxNoteUnits) record.set("note", note);
  const JsonValue& created = mark.get("createdAt");
  if (created.is_number() && valid_mark_date(created.as_double())) record.set("createdAt", created);
  const JsonValue& resolved = mark.get("resolved");
  if (resolved.is_bool()) record.set("resolved", resolved);
  const JsonValue& replies = mark.get("replies");
  if (valid_replies(replies)) record.set("replies", replies);
}

// The points of an annotation's L or Vertices, in pairs; none past the limit or for a value
// that is not a finite number.
std::optional<JsonValue> annotation_points(const PDFDocument& doc, const Dict& annotation) {
  // L is tried first whatever the intent, and Vertices only when L is absent or null; an L of
  // another type ends the search with none.
  const PDFObject* values = &dict_get(doc.objects, annotation, "L");
  if (values->is_null()) values = &dict_get(doc.objects, annotation, "Vertices");
  if (!values->is_array()) return std::nullopt;
  const Array& items = values->array_items();
  if (items.size() / 2 > kMaxMeasurePoints) return std::nullopt;
  JsonValue points = JsonValue::array();
  // The condition i + 1 < size drops an unpaired last number: five numbers give two points.
  // Whether the number of points suits the kind is left to valid_measure_points.
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const PDFObject& x = doc.resolve(items[i]);
    const PDFObject& y = doc.resolve(items[i + 1]);
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    points.push_back(JsonValue::array({f64_to_json_number(x.number()), f64_to_json_number(y.number())}));
  }
  return points;
}

// UserUnit is the size of one page coordinate unit in points. A missing, non-finite, non-positive
// or too large value counts as 1, so the result can go straight into a default scale as its
// factor.
double page_user_unit(const PDFDocument& doc, const PDFObject& page) {
  const PDFObject& unit = doc.resolve(get_inheritable(doc.objects, page, "UserUnit"));
  if (!unit.is_number()) return 1;
  double u = unit.number();
  return std::isfinite(u) && u > 0 && u <= kMaxUserUnit ? u : 1;
}

// The scale comes from the first viewport whose Measure dictionary gives a valid one; unusable
// viewports are passed over rather than ending the search. Asking for Distance means the area
// format is not looked at here. If no viewport helps, the entry holds the plain point scale and
// embedded is false, so the caller can tell the two apart.
JsonValue page_scale_entry(const PDFDocument& doc, const PDFObject& page) {
  double user_unit = page_user_unit(doc, page);
  std::optional<JsonValue> scale;
  if (page.is_dict_or_stream()) {
    const PDFObject& viewports = dict_get(doc.objects, page.dict_entries(), "VP");
    if (viewports.is_array())
      for (const PDFObject& item : viewports.array_items()) {
        const PDFObject& viewport = doc.resolve(item);
        if (!viewport.is_dict_or_stream()) continue;
        scale = measure_scale_from_dict(doc, dict_get(doc.objects, viewport.dict_entries(), "Measure"),
                                        MeasureKind::Distance);
        if (scale) break;
      }
  }
  JsonValue entry = JsonValue::object();
  bool embedded = scale.has_value();
  entry.append("scale", embedded ? std::move(*scale) : default_measure_scale(user_unit));
  entry.append("embedded", JsonValue(embedded));
  entry.append("userUnit", f64_to_json_number(user_unit));
  return entry;
}

// Collects marks over all pages of one read. The ids set spans the pages, so which of two marks
// with the same id keeps it depends on the order in which pages and annotations are visited.
struct MeasureReader {
  const PDFDocument& doc;
  int64_t now_ms;
  JsonValue marks = JsonValue::array();
  std::set<std::string> ids;

  void read_annotation(uint32_t page_index, const PDFObject& entry) {
    if (!entry.is_ref() || marks.size() >= kMaxMeasureMarks) return;  // found by its object number
    const PDFObject& annotation = doc.resolve(entry);
    if (!annotation.is_dict_or_stream()) return;
    const Dict& dict = annotation.dict_entries();
    std::optional<std::string> subtype = dict_get_name(doc.objects, dict, "Subtype");
    if (subtype && (*subtype == "Widget" || *subtype == "Link" || *subtype == "Popup")) return;
    std::optional<std::string> intent = dict_get_name(doc.objects, dict, "IT");
    if (!intent) return;
    // The kind follows the intent name, not the Subtype, and these three strings must stay equal
    // to those measure_intent writes. An annotation with another intent is no measurement and is
    // skipped without an error.
    MeasureKind kind;
    if (*intent == "LineDimension")
      kind = MeasureKind::Distance;
    else if (*intent == "PolyLineDimension")
      kind = MeasureKind::Perimeter;
    else if (*intent == "PolygonDimension")
      kind = MeasureKind::Area;
    else
      return;
    std::optional<JsonValue> points = annotation_points(doc, dict);
    if (!points || !valid_measure_points(kind, *points)) return;
    // An annotation without a usable scale of its own is dropped; the page's viewport scale is not
    // used in its place.
    std::optional<JsonValue> scale = measure_scale_from_dict(doc, dict_get(doc.objects, dict, "Measure"), kind);
    if (!scale) return;

    uint32_t number = entry.ref().num;
    uint16_t generation = entry.ref().gen;
    // A name with our prefix gives back the id that write_pdf_measure stored. Other annotations
    // get an id built from their place: object 17 on page index 0 becomes "pdf-measure:0:17".
    std::string id;
    std::optional<std::string> name = text_of(doc, dict, "NM");
    std::string_view prefix = kMeasureNamePrefix;
    if (name && name->compare(0, prefix.size(), prefix) == 0)
      id = name->substr(prefix.size());
    else
      id = "pdf-measure:" + std::to_string(page_index) + ":" + std::to_string(number);
    // A repeated id, as when an annotation was copied to another page, gets a suffix: a second
    // "m1" with object 15 on page index 2 becomes "m1:page:2:ref:15". The length check has to come
    // after this, since the suffix can push an id past the limit and the mark is then skipped.
    if (ids.count(id)) id += ":page:" + std::to_string(page_index) + ":ref:" + std::to_string(number);
    if (id.empty() || units(id) > kMaxIdUnits || marks.size() >= kMaxMeasureMarks) return;

    // The text is computed afresh from points and scale, so it can differ from what the
    // annotation's Contents says. now_ms only fills createdAt until the creation date replaces it
    // below.
    auto made = make_measure_record(JsonValue(page_index), measure_kind_name(kind), *points, *scale, id, now_ms);
    if (!made.ok()) return;
    JsonValue record = std::move(made).value();
    const std::string& text = record.get("text").as_string();
    std::string contents = text_of(doc, dict, "Contents").value_or("");
    // Contents is written as the text, a newline and the note. With text "12.00 mm", Contents
    // "12.00 mm\nwall" gives the note "wall". Contents that does not begin with the computed text
    // is kept whole as the note, and Contents equal to the text leaves the note empty.
    if (contents != text) {
      std::string lead = text + "\n";
      record.set("note",
                 JsonValue(contents.compare(0, lead.size(), lead) == 0 ? contents.substr(lead.size()) : contents));
    }
    const PDFObject& created = dict_get(doc.objects, dict, "CreationDate");
    record.set(
        "createdAt",
        JsonValue(static_cast<long long>(created.is_string() ? parse_pdf_date(decode_text_string(created)) : 0)));
    // Must follow the note and createdAt taken from the annotation, because a valid stored field
    // is meant to replace them.
    apply_stored_record(record, doc, dict);
    // make_measure_record always appends data and the stored record does not touch it, so find
    // cannot give null here. The native fields let a later save look up this same annotation by
    // object number.
    JsonValue& data = *record.find("data");
    data.append("nativeId", JsonValue(number));
    data.append("nativeRef", JsonValue(native_ref(number, generation)));
    ids.insert(id);
    marks.push_back(std::move(record));
  }
};

}  // namespace

std::optional<MeasureKind> measure_kind_from_name(std::string_view name) {
  if (name == "distance") return MeasureKind::Distance;
  if (name == "perimeter") return MeasureKind::Perimeter;
  if (name == "area") return MeasureKind::Area;
  return std::nullopt;
}

const char* measure_kind_name(MeasureKind kind) {
  switch (kind) {
    case MeasureKind::Distance: return "distance";
    case MeasureKind::Perimeter: return "perimeter";
    case MeasureKind::Area: return "area";
  }
  // Reached only if kind holds a value outside the three cases.
  return "distance";
}

std::optional<double> points_per_unit(std::string_view unit) {
  std::optional<UnitFraction> f = unit_fraction(unit);
  if (!f) return std::nullopt;
  return f->points / f->per;
}

// The gate for any scale from outside. After it passes, factor, unit, decimals and ratio can be
// read without further checks, which measure_value, measure_text and measure_dictionary depend on.
// yFactor may be absent, but if present it must be as valid as factor.
bool valid_measure_scale(const JsonValue& scale) {
  if (!scale.is_object()) return false;
  if (!valid_factor(scale.find("factor"))) return false;
  if (const JsonValue* y = scale.find("yFactor"); y && !valid_factor(y)) return false;
  const JsonValue& unit = scale.get("unit");
  if (!unit.is_string() || !points_per_unit(unit.as_string())) return false;
  const JsonValue& decimals = scale.get("decimals");
  if (!decimals.is_number()) return false;
  double d = decimals.as_double();
  // Written as a negated range so that NaN fails as well. Decimals must be whole because they are
  // later cast to int for to_fixed and used as a power of ten.
  if (!(d >= 0 && d <= 6) || d != std::floor(d)) return false;
  const JsonValue& ratio = scale.get("ratio");
  return ratio.is_string() && units(ratio.as_string()) <= kMaxRatioUnits;
}

JsonValue default_measure_scale(double user_unit) {
  JsonValue scale = JsonValue::object();
  scale.append("factor", f64_to_json_number(user_unit));
  scale.append("unit", JsonValue("pt"));
  scale.append("decimals", JsonValue(2));
  scale.append("ratio", JsonValue("1 pt = 1 pt"));
  return scale;
}

// An area needs three points, a perimeter two, and a distance exactly two. Since each point is
// checked to be a pair of bounded numbers, later code can index [0] and [1] freely and the
// bounding box loops see at least two points.
bool valid_measure_points(MeasureKind kind, const JsonValue& points) {
  if (!points.is_array()) return false;
  size_t n = points.size();
  size_t least = kind == MeasureKind::Area ? 3 : 2;
  if (n < least || n > kMaxMeasurePoints || (kind == MeasureKind::Distance && n != 2)) return false;
  for (const JsonValue& point : points.items()) {
    if (!point.is_array() || point.size() != 2) return false;
    if (!coordinate(point[0]) || !coordinate(point[1])) return false;
  }
  return true;
}

// Expects a scale and points that have already been checked; measure_value_of is the variant that
// checks them first.
double measure_value(MeasureKind kind, const JsonValue& points, const JsonValue& scale) {
  double factor = scale.get("factor").as_double();
  double fy = y_factor(scale);
  const auto& p = points.items();
  size_t n = p.size();
  if (kind == MeasureKind::Area) {
    // Shoelace sum; the modulo joins the last point to the first, so the outline need not repeat
    // its start. For the square (0,0), (100,0), (100,100), (0,100) the sum is 20000, half of it is
    // 10000, and a factor of 0.5 on both axes gives 2500. The sign depends on the drawing
    // direction, hence fabs.
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const JsonValue& a = p[i];
      const JsonValue& b = p[(i + 1) % n];
      sum += a[0].as_double() * b[1].as_double() - b[0].as_double() * a[1].as_double();
    }
    return std::fabs(sum) / 2 * factor * fy;
  }
  double total = 0;
  // Each axis is scaled before the hypotenuse is taken, because the two factors may differ. From
  // (0,0) to (30,40) the length is 50 with factor 1, but about 85.44 when yFactor is 2. The path
  // is left open: no segment runs from the last point to the first.
  for (size_t i = 0; i + 1 < n; ++i)
    total += std::hypot((p[i + 1][0].as_double() - p[i][0].as_double()) * factor,
                        (p[i + 1][1].as_double() - p[i][1].as_double()) * fy);
  return total;
}

// With two decimals and unit "mm", 12.5 gives "12.50 mm", or "12.50 mm²" for an area. The reader
// compares Contents with this exact text to split off the note, so a change of format makes old
// Contents land in the note.
std::string measure_text(MeasureKind kind, double value, const JsonValue& scale) {
  std::string text = to_fixed(value, static_cast<int>(scale.get("decimals").as_double()));
  text += ' ';
  text += scale.get("unit").as_string();
  if (kind == MeasureKind::Area) text += "\xC2\xB2";
  return text;
}

std::optional<double> measure_value_of(std::string_view kind_name, const JsonValue& points, const JsonValue& scale) {
  std::optional<MeasureKind> kind = measure_kind_from_name(kind_name);
  if (!kind || !valid_measure_scale(scale) || !valid_measure_points(*kind, points)) return std::nullopt;
  return measure_value(*kind, points, scale);
}

std::optional<std::string> measure_text_of(std::string_view kind_name, const JsonValue& points,
                                           const JsonValue& scale) {
  std::optional<double> value = measure_value_of(kind_name, points, scale);
  if (!value) return std::nullopt;
  // The kind name can be converted again without a check, since measure_value_of gives none for an
  // unknown name.
  return measure_text(*measure_kind_from_name(kind_name), *value, scale);
}

std::optional<std::string> random_uuid() {
  uint8_t b[16];
  if (!platform::random_bytes(b, sizeof b)) return std::nullopt;
  // These two lines set the bits that mark a version 4 UUID: the third group starts with 4 and the
  // fourth with 8, 9, a or b. The other bits stay random.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

// Builds the record both for new marks and for marks read from a PDF. All input is checked before
// anything is computed, and each failure returns the same error, including the case where no
// random bytes are available for a new id. A given id is used as it is, but must be neither empty
// nor too long.
EngineResult<JsonValue> make_measure_record(const JsonValue& page, std::string_view kind_name, const JsonValue& points,
                                            const JsonValue& scale, const std::optional<std::string>& given_id,
                                            int64_t now_ms) {
  auto invalid = [] { return fail(mark_error(kInvalidMeasurement)); };
  std::optional<MeasureKind> kind = measure_kind_from_name(kind_name);
  if (!kind || !valid_measure_scale(scale) || !valid_measure_points(*kind, points)) return invalid();
  if (!page.is_number()) return invalid();
  double page_index = page.as_double();
  // The negated comparison also refuses NaN. The upper bound is 2^53 - 1, the largest whole number
  // up to which a double holds every integer exactly.
  if (!(page_index >= 0) || page_index != std::floor(page_index) || page_index > 9007199254740991.0) return invalid();
  std::string id;
  if (given_id) {
    id = *given_id;
  } else {
    std::optional<std::string> uuid = random_uuid();
    if (!uuid) return invalid();
    id = *uuid;
  }
  if (id.empty() || units(id) > kMaxIdUnits) return invalid();

  double value = measure_value(*kind, points, scale);
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const JsonValue& point : points.items()) {
    double x = point[0].as_double(), y = point[1].as_double();
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  }
  JsonValue data = JsonValue::object();
  data.append("kind", JsonValue(measure_kind_name(*kind)));
  data.append("points", points);
  data.append("scale", scale);
  // The record's rect is the bounding box of the points with a margin of 4. It knows nothing of
  // the label; write_pdf_measure computes the annotation's own Rect through measure_label_place.
  data.append("rect", JsonValue::array({f64_to_json_number(min_x - 4), f64_to_json_number(min_y - 4),
                                        f64_to_json_number(max_x + 4), f64_to_json_number(max_y + 4)}));
  JsonValue record = JsonValue::object();
  record.append("id", JsonValue(id));
  record.append("type", JsonValue("measure"));
  record.append("page", f64_to_json_number(page_index));
  record.append("text", JsonValue(measure_text(*kind, value, scale)));
  record.append("note", JsonValue(""));
  record.append("color", JsonValue(kMeasureColor));
  record.append("createdAt", JsonValue(static_cast<long long>(now_ms)));
  record.append("data", std::move(data));
  return record;
}

// Reduces a Measure dictionary to one factor per axis and one unit. X turns coordinates into X
// units, and D, or A for areas, turns those into the displayed unit. Missing or broken numbers
// become NAN and are caught by the check at the end, so there is no separate exit for each of
// them.
std::optional<JsonValue> measure_scale_from_dict(const PDFDocument& doc, const PDFObject& measure_object,
                                                 MeasureKind kind) {
  const PDFObject& measure = doc.resolve(measure_object);
  if (!measure.is_dict_or_stream()) return std::nullopt;
  const Dict& m = measure.dict_entries();
  const PDFObject& subtype = dict_get(doc.objects, m, "Subtype");
  // A missing Subtype is accepted; only a name other than RL, the rectilinear kind, is refused.
  if (subtype.is_name() && subtype.name_bytes() != "RL") return std::nullopt;
  const Dict* x = first_dict(doc, m, "X");
  if (!x) return std::nullopt;
  const Dict* y = first_dict(doc, m, "Y");
  const Dict* d = first_dict(doc, m, "D");
  if (!d) d = x;

  std::string unit = text_of(doc, *d, "U").value_or("");
  // When D is absent, X supplies unit and precision, but its C must not be multiplied in twice,
  // hence 1. With X at 0.5 ft per unit and D at 12 in per ft, factor becomes 0.5 * 12 = 6 and the
  // unit is "in".
  double c = d == x ? 1.0 : number_of(doc, *d, "C").value_or(NAN);
  double den = number_of(doc, *d, "D").value_or(NAN);
  if (kind == MeasureKind::Area)
    if (const Dict* a = first_dict(doc, m, "A")) {
      unit = area_unit(text_of(doc, *a, "U").value_or(""));
      // A's C converts square units, while c is applied once to each axis, so its root is taken.
      // From feet to square yards C is 1/9 and c is 1/3; the product of both axes then carries the
      // full 1/9.
      c = std::sqrt(number_of(doc, *a, "C").value_or(NAN));
      den = number_of(doc, *a, "D").value_or(NAN);
    }

  double x_c = number_of(doc, *x, "C").value_or(NAN);
  // Converts Y units into X units so that one unit serves both axes. A positive CYX gives it
  // directly. Otherwise equal unit names need no conversion, and differing ones go through the
  // table: X in inches and Y in feet gives 864 / 72 = 12. If either unit is unknown there, the
  // scale cannot be used.
  double ratio = 1;
  if (y) {
    std::optional<double> cyx = number_of(doc, m, "CYX");
    if (cyx && *cyx > 0) {
      ratio = *cyx;
    } else {
      std::string x_unit = text_of(doc, *x, "U").value_or("");
      std::string y_unit = text_of(doc, *y, "U").value_or("");
      if (x_unit != y_unit) {
        std::optional<UnitFraction> px = unit_fraction(x_unit), py = unit_fraction(y_unit);
        if (!px || !py) return std::nullopt;
        ratio = (py->points * px->per) / (py->per * px->points);
      }
    }
  }
  double factor = x_c * c;
  double y_factor_value = (y ? number_of(doc, *y, "C").value_or(NAN) * ratio : x_c) * c;
  int decimals = 2;
  // The format's D is a precision denominator: 100 means two decimals and 1 means none. Values
  // between powers of ten are rounded on the logarithm, so 16 gives one decimal. A missing, zero
  // or negative D keeps the default of 2.
  if (den > 0) decimals = static_cast<int>(std::min(6.0, std::max(0.0, js_round(std::log10(den)))));

  JsonValue scale = JsonValue::object();
  scale.append("factor", f64_to_json_number(factor));
  // yFactor is written only when the axes differ, which is what y_factor expects. A NAN compares
  // unequal to everything, so it is appended too and then refused below.
  if (y_factor_value != factor) scale.append("yFactor", f64_to_json_number(y_factor_value));
  scale.append("unit", JsonValue(unit));
  scale.append("decimals", JsonValue(decimals));
  scale.append("ratio", JsonValue(text_of(doc, m, "R").value_or("")));
  if (!valid_measure_scale(scale)) return std::nullopt;
  return scale;
}

// The scale kept for the document as a whole, stored as JSON text in the catalog. It is
// independent of the page scales, and anything missing, too long, unparsable or invalid simply
// counts as no scale.
std::optional<JsonValue> catalog_measure_scale(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return std::nullopt;
  std::optional<std::string> text = text_of(doc, *catalog, "QuenlowPDFMeasureScale");
  if (!text || units(*text) > kMaxCatalogScaleUnits) return std::nullopt;
  auto parsed = json_parse(*text);
  if (!parsed.ok() || !valid_measure_scale(*parsed)) return std::nullopt;
  return std::move(parsed).value();
}

JsonValue read_document_measures(const PDFDocument& doc, const std::vector<uint32_t>& pages, int64_t now_ms) {
  MeasureReader reader{doc, now_ms, JsonValue::array(), {}};
  JsonValue page_entries = JsonValue::array();
  for (size_t index = 0; index < pages.size(); ++index) {
    const PDFObject* page = doc.get(pages[index]);
    // Static because node keeps a reference to it for the rest of the loop body; it stands in for
    // a page object that cannot be found.
    static const PDFObject kNone;
    const PDFObject& node = page ? *page : kNone;
    // Comes before the checks that skip a page, so the pages array keeps one entry per page and
    // its positions match the page indexes in the marks.
    page_entries.push_back(page_scale_entry(doc, node));
    if (!node.is_dict_or_stream()) continue;
    const PDFObject& annots = dict_get(doc.objects, node.dict_entries(), "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& entry : annots.array_items()) reader.read_annotation(static_cast<uint32_t>(index), entry);
  }
  JsonValue out = JsonValue::object();
  out.append("marks", std::move(reader.marks));
  out.append("pages", std::move(page_entries));
  if (std::optional<JsonValue> scale = catalog_measure_scale(doc)) out.append("measureScale", std::move(*scale));
  return out;
}

// Opens the document and reads it in one step. An open failure is passed on as it is, while
// annotations that cannot be read as measurements are left out without failing the call.
EngineResult<JsonValue> read_measures_from_bytes(Bytes input, std::string_view password, int64_t now_ms) {
  AssetMap no_fonts;
  auto opened = open_mark_document(std::move(input), password, kMeasurePasswordRequired, no_fonts, now_ms);
  if (!opened.ok()) return fail(opened.error());
  return read_document_measures(opened->doc, opened->pages, now_ms);
}

// Puts the label up and to the right of the last point, kept inside the page box. n is the label
// length, counted at 6 units of width per character. On a box from 0 to 612 with 8 characters and
// a last point at x 600, min(606, 612 - 48 - 3) places it at 561. If the box is too narrow, the
// outer max wins and the label starts at the left margin. points must not be empty.
MeasureLabelPlace measure_label_place(const JsonValue& points, size_t n, const Rect& box) {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const JsonValue& point : points.items()) {
    min_x = std::min(min_x, point[0].as_double());
    min_y = std::min(min_y, point[1].as_double());
    max_x = std::max(max_x, point[0].as_double());
    max_y = std::max(max_y, point[1].as_double());
  }
  const JsonValue& last = points[points.size() - 1];
  double width = 6.0 * static_cast<double>(n);
  MeasureLabelPlace place;
  place.x = std::max(box.x0 + 3, std::min(last[0].as_double() + 6, box.x1 - width - 3));
  place.y = std::max(box.y0 + 3, std::min(last[1].as_double() + 8, box.y1 - 12));
  // The label box starts 2 left of and below the label: a label pulled left or down at a
  // page edge stays inside the annotation too.
  place.rect[0] = std::min(min_x - 5, place.x - 2);
  place.rect[1] = std::min(min_y - 5, place.y - 2);
  place.rect[2] = std::max(max_x + 5, place.x + width + 2);
  place.rect[3] = std::max(max_y + 5, place.y + 12);
  return place;
}

// Produces the inside of a PDF literal string in WinAnsiEncoding, where octal 262 is the ² of area
// units. Backslash and parentheses are escaped, as they would otherwise end or distort the string.
// Other characters outside printable ASCII are dropped.
std::string measure_label(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t cp = next_utf8(text, pos);
    if (cp == 0xB2) {
      out += "\\262";
    } else if (cp >= 32 && cp <= 126) {
      if (cp == '\\' || cp == '(' || cp == ')') out += '\\';
      out += static_cast<char>(cp);
    }
  }
  return out;
}

// Draws in page coordinates: first the outline, closed with h for an area, then a white box, then
// the label over it. The order matters, because the box has to cover the lines under the text. Its
// width of 6n + 4 and its offset of 2 must agree with measure_label_place, or the box leaves the
// annotation's rectangle; 8 characters give a box 52 wide.
std::string measure_appearance_content(MeasureKind kind, const JsonValue& points, std::string_view text,
                                       const MeasureLabelPlace& place) {
  auto eight = [](double v) { return to_fixed(v, 8); };
  std::string out = "q .741 .22 .149 RG 1 w";
  bool first = true;
  for (const JsonValue& point : points.items()) {
    out += ' ' + eight(point[0].as_double()) + ' ' + eight(point[1].as_double()) + (first ? " m" : " l");
    first = false;
  }
  if (kind == MeasureKind::Area) out += " h";
  double n = static_cast<double>(utf16_units_of_utf8(text));
  out += " S 1 1 1 rg " + eight(place.x - 2) + ' ' + eight(place.y - 2) + ' ' + format_js_number(6 * n + 4) +
         " 13 re f .2 .1 .05 rg BT /F1 10 Tf " + eight(place.x) + ' ' + eight(place.y) + " Td (" + measure_label(text) +
         ") Tj ET Q";
  return out;
}

namespace {

// The page box the label is kept in: the inherited CropBox when it is four numbers, else
// the inherited MediaBox.
std::optional<Rect> label_box(const PDFDocument& doc, uint32_t page_number) {
  const PDFObject* page = doc.get(page_number);
  if (!page || !page->is_dict_or_stream()) return std::nullopt;
  for (const char* key : {"CropBox", "MediaBox"}) {
    const PDFObject& box = doc.resolve(get_inheritable(doc.objects, *page, key));
    if (!box.is_array() || box.array_items().size() != 4) continue;
    double v[4];
    bool numbers = true;
    for (int i = 0; i < 4; ++i) {
      const PDFObject& item = doc.resolve(box.array_items()[i]);
      numbers = numbers && item.is_number();
      v[i] = item.number();
    }
    if (numbers) return Rect{v[0], v[1], v[2], v[3]};
  }
  return std::nullopt;
}

// D holds ten to the power of the decimals, so 2 is stored as 100 and measure_scale_from_dict gets
// 2 back from its logarithm.
PDFObject number_format(const std::string& unit, double c, int decimals) {
  return PDFObject::dictionary({{"Type", PDFObject::name("NumberFormat")},
                                {"U", mark_text_string(unit)},
                                {"C", PDFObject::real(c)},
                                {"D", PDFObject::integer(static_cast<int64_t>(std::pow(10, decimals)))},
                                {"F", PDFObject::name("D")}});
}

// X and Y carry the whole conversion into the display unit, so D and A have C 1. Both axes name
// the same unit, so no CYX is needed and reading finds a ratio of 1. The ² on A's unit is removed
// again by area_unit.
PDFObject measure_dictionary(const JsonValue& scale) {
  const std::string& unit = scale.get("unit").as_string();
  int decimals = static_cast<int>(scale.get("decimals").as_double());
  auto one = [&](const std::string& u, double c) { return PDFObject::array({number_format(u, c, decimals)}); };
  return PDFObject::dictionary({{"Type", PDFObject::name("Measure")},
                                {"Subtype", PDFObject::name("RL")},
                                {"R", mark_text_string(scale.get("ratio").as_string())},
                                {"X", one(unit, scale.get("factor").as_double())},
                                {"Y", one(unit, y_factor(scale))},
                                {"D", one(unit, 1)},
                                {"A", one(unit + "\xC2\xB2", 1)}});
}

const char* measure_subtype(MeasureKind kind) {
  return kind == MeasureKind::Distance ? "Line" : kind == MeasureKind::Perimeter ? "PolyLine" : "Polygon";
}

// Must match the names read_annotation recognises; write_pdf_measure also compares against it
// before reusing an annotation.
const char* measure_intent(MeasureKind kind) {
  return kind == MeasureKind::Distance    ? "LineDimension"
         : kind == MeasureKind::Perimeter ? "PolyLineDimension"
                                          : "PolygonDimension";
}

}  // namespace

// Creates, updates or deletes the annotation of one mark. Kind, scale, points, id and page are all
// checked before the document is touched.
EngineResult<void> write_pdf_measure(MarkDocument& md, const JsonValue& mark) {
  auto invalid = [] { return fail(mark_error(kInvalidMeasurementAnnotation)); };
  const JsonValue& data = mark.get("data");
  const JsonValue& kind_name = data.get("kind");
  std::optional<MeasureKind> kind =
      kind_name.is_string() ? measure_kind_from_name(kind_name.as_string()) : std::nullopt;
  const JsonValue& scale = data.get("scale");
  const JsonValue& points = data.get("points");
  const JsonValue& id = mark.get("id");
  if (!kind || !valid_measure_scale(scale) || !valid_measure_points(*kind, points)) return invalid();
  if (!id.is_string() || units(id.as_string()) > kMaxIdUnits) return invalid();
  // The save checked the page; a direct caller gets the same sentence.
  const JsonValue& page_value = mark.get("page");
  double page_number = page_value.is_number() ? page_value.as_double() : -1;
  if (!(page_number >= 0) || page_number != std::floor(page_number) ||
      page_number >= static_cast<double>(md.pages.size()))
    return invalid();
  size_t page = static_cast<size_t>(page_number);

  const char* subtype = measure_subtype(*kind);
  const char* intent = measure_intent(*kind);
  std::string name = std::string(kMeasureNamePrefix) + id.as_string();
  uint32_t number = find_mark_annotation(md, page, subtype, name, data.find("nativeId"));
  // An annotation found by name or number but holding another intent is not this measurement.
  // Clearing the number leaves it alone: a save then creates a new annotation, and a delete does
  // nothing.
  if (number) {
    const PDFObject* found = md.doc.get(number);
    std::optional<std::string> found_intent =
        found && found->is_dict_or_stream() ? dict_get_name(md.doc.objects, found->dict_entries(), "IT") : std::nullopt;
    if (found_intent != intent) number = 0;
  }
  // Deleting a mark that has no annotation succeeds quietly. This comes before the page box is
  // looked up, so a mark can still be removed from a page without a usable box.
  const JsonValue& deleted = data.get("deleted");
  if (deleted.is_bool() && deleted.as_bool()) {
    if (number) remove_mark_annotation(md, page, number);
    return {};
  }
  // Looked up before the annotation is created, so that this failure leaves no half-filled
  // annotation on the page.
  std::optional<Rect> box = label_box(md.doc, md.pages[page]);
  if (!box) return fail(mark_error(kMarkDamagedMessage));
  if (!number) number = create_mark_annotation(md, page, subtype);
  note_mark_name(md, page, number, subtype, name);

  const JsonValue& text_value = mark.get("text");
  std::string text = text_value.is_string() ? text_value.as_string() : std::string();
  const JsonValue& note = mark.get("note");
  // The same layout the reader takes apart: text, then a newline and the note if there is one. The
  // text is taken from the mark as given, not recomputed.
  std::string contents = text;
  if (note.is_string() && !note.as_string().empty()) contents += "\n" + note.as_string();
  const JsonValue& created = mark.get("createdAt");

  PDFDocument& doc = md.doc;
  set_object_entry(doc, number, "NM", mark_text_string(name));
  set_object_entry(doc, number, "Contents", mark_text_string(contents));
  // RC is the rich text form of Contents; one left from an earlier state would disagree with the
  // new Contents.
  remove_object_entry(doc, number, "RC");
  set_object_entry(doc, number, "C",
                   PDFObject::array({PDFObject::real(0.741), PDFObject::real(0.22), PDFObject::real(0.149)}));
  set_object_entry(doc, number, "Border",
                   PDFObject::array({PDFObject::integer(0), PDFObject::integer(0), PDFObject::integer(1)}));
  // 4 is the Print flag alone, so the annotation is printed with the page and other flags set
  // before are cleared.
  set_object_entry(doc, number, "F", PDFObject::integer(4));
  set_object_entry(doc, number, "CreationDate",
                   PDFObject::string(mark_pdf_date(created.is_number() ? created.as_double() : NAN)));
  set_object_entry(doc, number, "M", PDFObject::string(mark_pdf_date(static_cast<double>(md.now_ms))));
  set_object_entry(doc, number, "IT", PDFObject::name(intent));
  Array coordinates;
  coordinates.reserve(points.size() * 2);
  for (const JsonValue& point : points.items()) {
    coordinates.push_back(PDFObject::real(point[0].as_double()));
    coordinates.push_back(PDFObject::real(point[1].as_double()));
  }
  // L belongs to Line annotations, Vertices to PolyLine and Polygon. The choice has to agree with
  // the Subtype picked above.
  set_object_entry(doc, number, *kind == MeasureKind::Distance ? "L" : "Vertices",
                   PDFObject::array(std::move(coordinates)));
  set_object_entry(doc, number, "Measure", measure_dictionary(scale));
  if (*kind == MeasureKind::Distance) {
    set_object_entry(doc, number, "LE", PDFObject::array({PDFObject::name("OpenArrow"), PDFObject::name("OpenArrow")}));
    set_object_entry(doc, number, "Cap", PDFObject::boolean(true));
    set_object_entry(doc, number, "CP", PDFObject::name("Inline"));
  }
  JsonValue stored = mark;
  if (JsonValue* stored_data = stored.find("data")) stored_data->erase("nativeId");
  set_object_entry(doc, number, "QuenlowMeasure", mark_text_string(stored.serialize()));

  MeasureLabelPlace place = measure_label_place(points, units(text), *box);
  // The same rectangle serves as the annotation's Rect and the form's BBox. With no Matrix in the
  // form, the appearance is shown without shift or scaling, which is why its content can use page
  // coordinates. It is copied for Rect first, since the stream dictionary then moves it away.
  Array rect;
  for (double v : place.rect) rect.push_back(PDFObject::real(v));
  set_object_entry(doc, number, "Rect", PDFObject::array(rect));
  std::string content = measure_appearance_content(*kind, points, text, place);
  // The resource name F1 must match the font selected in measure_appearance_content, and
  // WinAnsiEncoding is what gives the escaped ² its meaning.
  PDFObject font = PDFObject::dictionary({{"Type", PDFObject::name("Font")},
                                          {"Subtype", PDFObject::name("Type1")},
                                          {"BaseFont", PDFObject::name("Helvetica")},
                                          {"Encoding", PDFObject::name("WinAnsiEncoding")}});
  Dict stream_dict{{"Type", PDFObject::name("XObject")},
                   {"Subtype", PDFObject::name("Form")},
                   {"BBox", PDFObject::array(std::move(rect))},
                   {"Resources", PDFObject::dictionary({{"Font", PDFObject::dictionary({{"F1", std::move(font)}})}})}};
  PDFObject appearance =
      add_object(doc, PDFObject::stream(std::move(stream_dict), StreamData(Bytes(content.begin(), content.end()))));
  replace_mark_entry(md, number, "AP", PDFObject::dictionary({{"N", std::move(appearance)}}));
  return {};
}

}  // namespace tarvik
