/*
 * Turns one JSON annotation record into the entries of an existing PDF annotation object and then
 * has its appearance built. build_annotation checks positions in view space before it changes any
 * entry, removes the owned entries, then writes common, quad and kind-specific ones. Later steps
 * overwrite earlier ones, as with F, Contents and Rect, so the order of the steps matters. The
 * closing appearance call receives the object number but not the record, so whatever it needs from
 * the record must already be in the document. The small helpers turn absent or malformed fields
 * into fixed fallbacks.
 */
#include "annotations/build_annotation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annotations/appearance.h"
#include "annotations/dates.h"
#include "annotations/helpers.h"
#include "annotations/records.h"
#include "assets/assets.h"

namespace tarvik {

namespace {

// The entries this builder owns, removed before the record writes them again.
constexpr std::string_view kOwnedKeys[] = {"AP",
                                           "QuadPoints",
                                           "InkList",
                                           "L",
                                           "DA",
                                           "QuenlowKind",
                                           "QuenlowMark",
                                           "QuenlowText",
                                           "QuenlowImage",
                                           "QuenlowNote",
                                           "QuenlowStatus",
                                           "QuenlowcreatedAt",
                                           "QuenlowmodifiedAt",
                                           "QuenlowQuotedText",
                                           "CreationDate",
                                           "M",
                                           "T",
                                           "Contents"};

// Whole values are stored as PDF integers, so an opacity of 1.0 is written as 1 while 0.5 stays
// real. The 9e15 bound lies below 2^53, where a double still holds each integer exactly, and NaN
// or infinity never reaches the cast.
PDFObject number_object(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return PDFObject::integer(static_cast<int64_t>(v));
  return PDFObject::real(v);
}

PDFObject text(std::string_view s) { return new_text_string(s, false); }

// A field that is absent or not a string reads as empty text, so callers cannot tell these cases
// from a real empty string. Where that matters, as for the note, build_annotation tests is_string
// itself.
std::string record_text(const JsonValue& record, std::string_view key) {
  const JsonValue& v = record.get(key);
  return v.is_string() ? v.as_string() : std::string();
}

// Returns -1 for a character that is not hexadecimal, which colour_numbers takes as a reason to
// use 0 for the whole pair.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" as three numbers 0..1; a pair that is missing or not hexadecimal is 0.
std::vector<double> colour_numbers(const std::string& colour) {
  // The result has exactly three numbers whatever the input, so build_annotation can index
  // colour[0] to colour[2] without a size check. The first character is skipped unread. "#ff8000"
  // gives 255/255 = 1, 128/255 = 0.50196 and 0.
  std::vector<double> out;
  for (size_t at = 1; at <= 5; at += 2) {
    int hi = at < colour.size() ? hex_digit(colour[at]) : -1;
    int lo = at + 1 < colour.size() ? hex_digit(colour[at + 1]) : -1;
    out.push_back(hi < 0 || lo < 0 ? 0.0 : (hi * 16 + lo) / 255.0);
  }
  return out;
}

// The NAN fallback is for validation: a missing coordinate fails the inside test, so the point [5]
// is refused.
double number_at(const std::vector<double>& n, size_t i) { return i < n.size() ? n[i] : NAN; }
// The zero fallback is for geometry after validation, where a record may lack the box or the point
// altogether.
double number_or_zero(const std::vector<double>& n, size_t i) { return i < n.size() ? n[i] : 0.0; }

// Takes a view point, with y growing downwards, to page space. On an unrotated 612 by 792 page,
// view (10, 10) becomes page (10, 782).
ViewPoint to_page(const Matrix& m, double x, double y) { return apply_matrix(m, {x, y}); }

}  // namespace

// Failures come at different stages. Bad positions are refused before the object changes, but an
// unsupported kind, an invalid date or a bad signature image is refused after entries have been
// removed or written.
EngineResult<void> build_annotation(PDFDocument& doc, const PageGeometry& page, const JsonValue& record,
                                    uint32_t number, WidgetTextContext& context, uint64_t max_render_pixels) {
  auto unsupported = [&](std::string message) {
    return fail(job_error(JobErrorCode::UNSUPPORTED, context.job, std::move(message), context.password_provided));
  };
  // 1. The view size.
  double view_w = page.box.x1 - page.box.x0, view_h = page.box.y1 - page.box.y0;
  // The box is measured before rotation, so a quarter turn swaps the sides: a 612 by 792 page
  // turned by 90 is 792 wide and 612 high in view space, and x = 700 is then inside.
  if (page.rotation == 90 || page.rotation == 270) std::swap(view_w, view_h);
  const Matrix m = invert_matrix(page_view_matrix(page));

  // 2. Everything the record places must lie on the visible page.
  if (record.is_object()) {
    // The page edges count as inside, so a box may reach exactly to view_w and view_h.
    auto inside = [&](double x, double y) {
      return std::isfinite(x) && std::isfinite(y) && x >= 0 && x <= view_w && y >= 0 && y <= view_h;
    };
    if (const JsonValue* box = record.find("box")) {
      std::vector<double> b = json_number_array(*box);
      // A box with fewer than four numbers skips both checks and does not fail here.
      if (b.size() >= 4) {
        // The comparison is negated so that a NaN coordinate is refused too, as well as equal or
        // reversed corners.
        if (!(b[2] > b[0] && b[3] > b[1])) return unsupported(kBoxDimensionsMessage);
        // Testing two opposite corners is enough, because the box and the visible page are both
        // axis-aligned rectangles.
        if (!inside(b[0], b[1]) || !inside(b[2], b[3])) return unsupported(kInsidePageMessage);
      }
    }
    if (const JsonValue* at = record.find("at")) {
      std::vector<double> p = json_number_array(*at);
      if (!inside(number_at(p, 0), number_at(p, 1))) return unsupported(kInsidePageMessage);
    }
    if (const JsonValue* quads = record.find("quads"); quads && quads->is_array()) {
      for (const JsonValue& quad : quads->items()) {
        std::vector<double> n = json_number_array(quad);
        // With an odd count the last number is paired with NAN and refused. Seven numbers
        // therefore fail even if each one lies within the page.
        for (size_t i = 0; i < n.size(); i += 2)
          if (!inside(n[i], number_at(n, i + 1))) return unsupported(kInsidePageMessage);
      }
    }
    if (const JsonValue* paths = record.find("paths"); paths && paths->is_array()) {
      for (const JsonValue& path : paths->items()) {
        // A path that is not an array is passed over rather than refused.
        if (!path.is_array()) continue;
        for (const JsonValue& point : path.items()) {
          std::vector<double> p = json_number_array(point);
          if (!inside(number_at(p, 0), number_at(p, 1))) return unsupported(kInsidePageMessage);
        }
      }
    }
  }

  // 3. The entries this builder owns.
  for (std::string_view key : kOwnedKeys) remove_object_entry(doc, number, key);

  // 4. The subtype.
  const std::string kind = record_text(record, "kind"), mark = record_text(record, "mark");
  // The kind is matched first and the mark only when no named kind fits. Cross and check marks
  // share the Ink subtype with real ink, so the private kind and mark keys are what tell them
  // apart.
  std::string subtype;
  if (kind == "highlight")
    subtype = "Highlight";
  else if (kind == "underline")
    subtype = "Underline";
  else if (kind == "strikeout")
    subtype = "StrikeOut";
  else if (kind == "ink")
    subtype = "Ink";
  else if (kind == "comment")
    subtype = "Text";
  else if (kind == "freeText")
    subtype = "FreeText";
  else if (kind == "signature")
    subtype = "Stamp";
  else if (mark == "dot")
    subtype = "Circle";
  else if (mark == "box")
    subtype = "Square";
  else if (mark == "cross" || mark == "check")
    subtype = "Ink";
  else if (mark == "text")
    subtype = "FreeText";
  else if (mark == "line")
    subtype = "Line";
  else
    return unsupported("Writing annotation kind " + kind + " is not supported.");

  // 5. Common entries.
  const JsonValue& colour_value = record.get("colour");
  // A missing colour means black.
  const std::vector<double> colour = colour_numbers(colour_value.is_string() ? colour_value.as_string() : "#000000");
  const JsonValue& note = record.get("note");
  set_object_entry(doc, number, "Subtype", PDFObject::name(subtype));
  set_object_entry(doc, number, "P", PDFObject::reference(page.page, 0));
  // Flag 4 is Print. Comments replace this value in step 10.
  set_object_entry(doc, number, "F", PDFObject::integer(4));
  set_object_entry(doc, number, "NM", text(record_text(record, "id")));
  set_object_entry(doc, number, "C", number_array_object(colour));
  set_object_entry(doc, number, kQuenlowKind, text(kind));
  // Written for either outcome, so a note that is an empty string can still be told from no note.
  set_object_entry(doc, number, kQuenlowNotePresent, PDFObject::boolean(note.is_string()));

  // 6. The note.
  if (note.is_string()) {
    set_object_entry(doc, number, "Contents", text(note.as_string()));
    // RC holds rich text that would contradict the new Contents. It is not among the owned keys,
    // so without a note an existing RC stays.
    remove_object_entry(doc, number, "RC");
    set_object_entry(doc, number, kQuenlowNote, text(note.as_string()));
  }

  // 7. Author and status.
  if (record.is_object()) {
    if (const JsonValue& author = record.get("author"); author.is_string())
      set_object_entry(doc, number, "T", text(author.as_string()));
    if (const JsonValue& status = record.get("status"); status.is_string()) {
      set_object_entry(doc, number, kQuenlowStatus, text(status.as_string()));
      set_object_entry(doc, number, "StateModel", text("Review"));
      // The match is exact and case-sensitive: "Resolved" gives None.
      set_object_entry(doc, number, "State", text(status.as_string() == "resolved" ? "Completed" : "None"));
    }
  }

  // 8. Dates: the PDF key in UTC seconds, the caller's text unchanged beside it.
  static constexpr std::pair<std::string_view, std::string_view> kDates[] = {{"createdAt", "CreationDate"},
                                                                             {"modifiedAt", "M"}};
  for (const auto& [key, pdf_key] : kDates) {
    const JsonValue& value = record.get(key);
    if (!value.is_string()) continue;
    std::optional<int64_t> ms = parse_iso_time(value.as_string());
    if (!ms) return unsupported("Invalid annotation " + std::string(key) + ".");
    set_object_entry(doc, number, pdf_key, text(format_pdf_date(*ms)));
    // The PDF date loses milliseconds and any zone offset, so the caller's text is kept under its
    // own key, such as QuenlowcreatedAt. agreed_record_date prefers that text while both dates
    // name the same second.
    set_object_entry(doc, number, "Quenlow" + std::string(key), text(value.as_string()));
  }

  // 9. Quads.
  if (const JsonValue& quads = record.get("quads"); quads.is_array()) {
    std::vector<double> points;
    // NAN means no point yet. std::fmin and std::fmax return the other argument when one is NaN,
    // so the first point sets all four bounds.
    double lo_x = NAN, lo_y = NAN, hi_x = NAN, hi_y = NAN;
    for (const JsonValue& quad : quads.items()) {
      std::vector<double> n = json_number_array(quad);
      if (n.size() < 2) continue;
      for (size_t i = 0; i + 1 < n.size(); i += 2) {
        ViewPoint p = to_page(m, n[i], n[i + 1]);
        points.push_back(p.x);
        points.push_back(p.y);
        lo_x = std::fmin(lo_x, p.x);
        hi_x = std::fmax(hi_x, p.x);
        lo_y = std::fmin(lo_y, p.y);
        hi_y = std::fmax(hi_y, p.y);
      }
    }
    set_object_entry(doc, number, "QuadPoints", number_array_object(points));
    // If no quad supplied a point the bounds are still NaN, and the Rect already in the object is
    // left alone.
    if (std::isfinite(lo_x)) set_object_entry(doc, number, "Rect", number_array_object({lo_x, lo_y, hi_x, hi_y}));
    // The job's contract requires an opacity; other callers without one get an opaque mark.
    const JsonValue& opacity = record.get("opacity");
    set_object_entry(doc, number, "CA", number_object(opacity.is_number() ? opacity.as_double() : 1.0));
    set_object_entry(doc, number, kQuenlowQuotedText, text(record_text(record, "quotedText")));
  }

  // 10. Kind-specific entries.
  const std::vector<double> box = json_number_array(record.get("box"));
  if (kind == "ink") {
    const JsonValue& paths = record.get("paths");
    // Ink points are handed over in view space together with the page, unlike quads, which this
    // function converts itself. Paths that are not an array become an empty list.
    write_ink_list(doc, number, page, json_paths(paths.is_array() ? paths.items() : std::vector<JsonValue>{}));
    const JsonValue& width = record.get("width");
    set_object_entry(doc, number, "Border", number_array_object({0, 0, width.is_number() ? width.as_double() : 1.0}));
    const JsonValue& opacity = record.get("opacity");
    set_object_entry(doc, number, "CA", number_object(opacity.is_number() ? opacity.as_double() : 1.0));
  } else if (kind == "comment") {
    std::vector<double> at = json_number_array(record.get("at"));
    // A comment without a position goes to the view's top-left corner.
    const double x = number_or_zero(at, 0), y = number_or_zero(at, 1);
    // Viewers keep the icon upright and one size (NoZoom, NoRotate): pinned at its corner.
    const std::array<double, 4> r = upright_icon_rect(page, {x, y}, 16, 16);
    set_object_entry(doc, number, "Rect", number_array_object({r[0], r[1], r[2], r[3]}));
    // 28 is 4 + 8 + 16: Print, NoZoom and NoRotate. It replaces the 4 from step 5.
    set_object_entry(doc, number, "F", PDFObject::integer(28));
    set_object_entry(doc, number, "Name", PDFObject::name("Comment"));
  }
  if (kind == "freeText" || (kind == "mark" && mark == "text")) {
    const std::string body = record_text(record, "text");
    double size = 12;
    if (const JsonValue& fs = record.get("fontSize"); fs.is_number()) {
      size = fs.as_double();
    } else {
      const double height = number_or_zero(box, 3) - number_or_zero(box, 1);
      // Without a font size, text takes 0.7 of the box height, at most 12: a height of 10 gives 7,
      // a height of 40 gives 12. The NaN test is needed because std::min would return a NaN first
      // argument, and the default of 12 would be lost.
      if (!std::isnan(height)) size = std::min(0.7 * height, 12.0);
    }
    set_object_entry(doc, number, kQuenlowText, text(body));
    // This overwrites the Contents written for a note in step 6. The note itself survives in its
    // private key.
    set_object_entry(doc, number, "Contents", text(body));
    remove_object_entry(doc, number, "RC");
    set_object_entry(doc, number, "DA",
                     text("/Helv " + content_number(size) + " Tf " + content_number(colour[0]) + ' ' +
                          content_number(colour[1]) + ' ' + content_number(colour[2]) + " rg"));
  }
  if (kind == "mark") {
    set_object_entry(doc, number, kQuenlowMark, text(mark));
    if (const JsonValue& t = record.get("text"); t.is_string())
      set_object_entry(doc, number, kQuenlowText, text(t.as_string()));
    set_object_entry(doc, number, "Border", number_array_object({0, 0, 1}));
    const double x0 = number_or_zero(box, 0), y0 = number_or_zero(box, 1), x1 = number_or_zero(box, 2),
                 y1 = number_or_zero(box, 3);
    const double w = x1 - x0, h = y1 - y0;
    // The inset is a tenth of the shorter side. For the box [100,100,200,140] it is 4, so a line
    // runs from x = 104 to 196 at the middle height, y = 120.
    const double i = 0.1 * (std::isnan(h) ? w : std::min(w, h));
    if (mark == "line") {
      ViewPoint a = to_page(m, x0 + i, (y0 + y1) / 2), b = to_page(m, x1 - i, (y0 + y1) / 2);
      set_object_entry(doc, number, "L", number_array_object({a.x, a.y, b.x, b.y}));
    } else if (mark == "cross") {
      // Two diagonal strokes: with the same box, (104,104) to (196,136) and (104,136) to
      // (196,104).
      write_ink_list(doc, number, page, {{{x0 + i, y0 + i}, {x1 - i, y1 - i}}, {{x0 + i, y1 - i}, {x1 - i, y0 + i}}});
    } else if (mark == "check") {
      // One stroke through three points, here (104,120), (140,136) and (196,104). As y grows
      // downwards in view space, the middle point is the lowest.
      write_ink_list(doc, number, page, {{{x0 + i, y0 + 0.5 * h}, {x0 + 0.4 * w, y1 - i}, {x1 - i, y0 + i}}});
    }
  }

  // 11. The box decides the rectangle of every kind that has one.
  if (record.is_object() && record.contains("box")) set_rect_from_view_box(doc, number, page, box);

  // 12. The signature image: a PNG whose first chunk is its header.
  if (kind == "signature") {
    const JsonValue& image = record.get("image");
    if (!is_binary_json(image)) return unsupported(kSignaturePngMessage);
    Bytes png = binary_json_bytes(image);
    static constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr uint8_t kHeader[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The size test comes first so that the comparisons and the reads at 16 and 20 stay within the
    // data: 8 signature bytes, 8 of chunk length and type, then 4 each for width and height.
    if (png.size() < 24 || !std::equal(kSignature, kSignature + 8, png.begin()) ||
        !std::equal(kHeader, kHeader + 8, png.begin() + 8))
      return unsupported(kSignaturePngMessage);
    // The 64-bit type matters: the product of two 32-bit sizes can exceed 32 bits but fits in 64.
    const uint64_t width = read_be_u32(png, 16), height = read_be_u32(png, 20);
    if (width == 0 || height == 0 || width * height > max_render_pixels)
      return fail(
          job_error(JobErrorCode::LIMIT_EXCEEDED, context.job, kSignaturePixelsMessage, context.password_provided));
    // The PNG bytes are moved away here, so the header must be read before this call.
    PDFObject image_ref = add_plain_stream(doc, std::move(png), Dict{});
    set_object_entry(doc, number, kQuenlowImage, image_ref);
  }

  // 13. The appearance.
  return build_annotation_appearance(doc, number, page.rotation, context, max_render_pixels);
}

}  // namespace tarvik
