/*
 * Writes shapes, stamps, strikeouts and text boxes, given as JSON marks, into PDF annotations, and
 * reads such marks back. Each writer validates the mark, finds, creates or removes its annotation
 * by the name kMarkupPrefix plus id, sets the entries and replaces the appearance. The mark's own
 * JSON is stored in the kQuenlowMarkup entry, and read_markup_marks rebuilds marks from that text,
 * not from the annotation's geometry. markup_reads_back ties the two sides together: the writers
 * refuse a mark that the reader would skip. All changes stay in the shared MarkDocument until
 * save_mark_document writes it.
 */
#include "page_marks/markup.h"

#include <algorithm>
#include <cmath>

#include "annotations/helpers.h"
#include "annotations/png_image.h"
#include "annotations/records.h"
#include "annotations/write_annotations.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

namespace {

constexpr double kMaxCoordinate = 1000000;
// The id and text limits count UTF-16 units, as the length of a JavaScript string does, not UTF-8
// bytes.
constexpr size_t kMaxId = 1000;
constexpr size_t kMaxText = 100000;
// Both stamp limits count base64 characters. A written stamp has to meet both, since
// checked_mark_text applies the read limit too: 190,000 characters pass the first and are refused
// by the second.
constexpr size_t kMaxStampWrite = 200000;
constexpr size_t kMaxStampRead = 180000;
constexpr uint64_t kMaxStampPixels = 64000000;

const JsonValue& data_of(const JsonValue& mark) { return mark.get("data"); }

// Both ends are included, and NaN fails the comparisons.
bool number_in(const JsonValue& v, double lo, double hi) {
  return v.is_number() && v.as_double() >= lo && v.as_double() <= hi;
}

// Infinite and NaN values are refused even without the magnitude limit.
bool coordinate(const JsonValue& v, bool bounded) {
  if (!v.is_number() || !std::isfinite(v.as_double())) return false;
  return !bounded || std::fabs(v.as_double()) <= kMaxCoordinate;
}

// Four numbers, ordered; `bounded` adds the magnitude limit.
std::optional<std::array<double, 4>> read_mark_rect(const JsonValue& rect, bool bounded, bool ordered) {
  if (!rect.is_array() || rect.size() != 4) return std::nullopt;
  std::array<double, 4> r{};
  for (size_t i = 0; i < 4; ++i) {
    if (!coordinate(rect[i], bounded)) return std::nullopt;
    r[i] = rect[i].as_double();
  }
  // Equal edges pass, so a rectangle of zero width or height is accepted, as around a vertical or
  // horizontal line.
  if (ordered && (r[0] > r[2] || r[1] > r[3])) return std::nullopt;
  return r;
}

// Flattens [[x1, y1], [x2, y2]] into x1, y1, x2, y2.
std::optional<std::array<double, 4>> read_points(const JsonValue& points) {
  if (!points.is_array() || points.size() != 2) return std::nullopt;
  std::array<double, 4> p{};
  for (size_t i = 0; i < 2; ++i) {
    const JsonValue& point = points[i];
    if (!point.is_array() || point.size() != 2 || !coordinate(point[0], true) || !coordinate(point[1], true))
      return std::nullopt;
    p[2 * i] = point[0].as_double();
    p[2 * i + 1] = point[1].as_double();
  }
  return p;
}

// Each quadrilateral takes eight numbers, so the upper limit is 10,000 of them; an empty list is
// refused.
bool valid_quad_points(const JsonValue& q) {
  if (!q.is_array() || q.size() < 8 || q.size() > 80000 || q.size() % 8 != 0) return false;
  for (const JsonValue& v : q.items())
    if (!coordinate(v, true)) return false;
  return true;
}

bool valid_id(const JsonValue& id) {
  return id.is_string() && !id.as_string().empty() && utf16_units_of_utf8(id.as_string()) <= kMaxId;
}

bool short_text(const JsonValue& v) { return v.is_string() && utf16_units_of_utf8(v.as_string()) <= kMaxText; }

std::string text_or_empty(const JsonValue& v) { return v.is_string() ? v.as_string() : std::string(); }

// The empty string is the way to say "no fill".
bool empty_or_colour(const JsonValue& v) { return v.is_string() && (v.as_string().empty() || valid_mark_color(v)); }

// Judges the text without decoding it: the length, the fixed start, then the base64 alphabet with
// at most two "=" at the end. A third "=" stays inside the scanned range and fails there.
bool stamp_image_reads(const JsonValue& image) {
  if (!image.is_string()) return false;
  const std::string& s = image.as_string();
  if (s.size() > kMaxStampRead || s.compare(0, 11, "iVBORw0KGgo") != 0) return false;
  size_t end = s.size(), pads = 0;
  while (end > 11 && s[end - 1] == '=' && pads < 2) --end, ++pads;
  for (size_t i = 11; i < end; ++i) {
    const char c = s[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
  }
  return true;
}

// Gathers six bits a character and emits a byte whenever eight are ready, so "TWFu" gives the
// three bytes of "Man". Trailing "=" are dropped first and leftover bits are discarded; a space, a
// line break or an inner "=" gives no result.
std::optional<Bytes> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    // Old bits are left to shift out at the top, which is well defined for an unsigned type; only
    // the byte just above the `bits` unused ones is read.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Content streams have no exponent notation, which to_fixed avoids for magnitudes below 1e21.
std::string fixed(double v) { return to_fixed(v, 6); }

std::string colour_part(const std::array<double, 3>& c, const char* op) {
  return fixed(c[0]) + " " + fixed(c[1]) + " " + fixed(c[2]) + " " + op;
}

PDFObject colour_array(const std::array<double, 3>& c) { return number_array_object({c[0], c[1], c[2]}); }

PDFObject rect_object(double x0, double y0, double x1, double y1) { return number_array_object({x0, y0, x1, y1}); }

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Finds the stored annotation; with `deleted` removes it. 0 when there is nothing (left)
// to write; otherwise the annotation, created when new (`created` says which).
uint32_t find_or_remove(MarkDocument& md, size_t page, std::string_view subtype, const std::string& name,
                        const JsonValue& data, bool remove, bool& created) {
  created = false;
  const uint32_t found = find_mark_annotation(md, page, subtype, name, data.find("nativeId"));
  // Removing a mark that has no annotation is not an error: the writer gets 0 and ends with
  // success.
  if (remove) {
    if (found) remove_mark_annotation(md, page, found);
    return 0;
  }
  if (found) return found;
  created = true;
  return create_mark_annotation(md, page, subtype);
}

// Only a JSON true counts; a missing key, null or the number 1 leaves the mark alive.
bool deleted(const JsonValue& data) {
  const JsonValue* d = data.find("deleted");
  return d && d->is_bool() && d->as_bool();
}

// Relies on the caller for a `page` that is a position in md.pages.
size_t page_of(const JsonValue& mark) { return static_cast<size_t>(mark.get("page").as_double()); }

// The characters JavaScript's trim() removes, so "blank" means the same here as it does in a
// script.
bool js_white_space(uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

void set_text(MarkDocument& md, uint32_t n, std::string_view key, std::string_view text) {
  set_object_entry(md.doc, n, key, mark_text_string(text));
}

void set_contents(MarkDocument& md, uint32_t n, std::string_view text) {
  set_text(md, n, "Contents", text);
  // RC is the rich text form of Contents; left behind, it could make a viewer show the old text.
  remove_object_entry(md.doc, n, "RC");
}

// The stored text, or the type's sentence when it would not be read back.
EngineResult<std::string> checked_mark_text(const JsonValue& mark, const char* message) {
  // Tests the mark with its native fields still in place, while the text made below leaves them
  // out; the reader's rules do not look at those fields.
  if (!markup_reads_back(mark)) return fail(mark_error(message));
  std::string text = stored_mark_text(mark);
  // read_markup_marks skips a longer text, so the same limit has to hold when writing.
  if (utf16_units_of_utf8(text) > kMaxMarkupText) return fail(mark_error(message));
  return text;
}

PDFObject ext_gstate_resources(double opacity, PDFObject extra_key_value = PDFObject::null()) {
  // CA applies to strokes and ca to fills and images, so both carry the opacity. The one-element
  // arrays serve only to get a single number object from number_array_object.
  Dict gs{{"Type", PDFObject::name("ExtGState")},
          {"CA", number_array_object({opacity}).array_items()[0]},
          {"ca", number_array_object({opacity}).array_items()[0]}};
  Dict resources;
  if (!extra_key_value.is_null()) resources.push_back({"XObject", std::move(extra_key_value)});
  resources.push_back({"ExtGState", PDFObject::dictionary(Dict{{"GS", PDFObject::dictionary(std::move(gs))}})});
  return PDFObject::dictionary(std::move(resources));
}

// `bbox` has to equal the annotation's Rect. The form sets no Matrix, so with equal boxes a
// viewer's fitting step changes nothing and the content can use page coordinates.
void set_appearance(MarkDocument& md, uint32_t n, const std::string& content, const std::array<double, 4>& bbox,
                    PDFObject resources) {
  Dict form{{"Type", PDFObject::name("XObject")},
            {"Subtype", PDFObject::name("Form")},
            {"BBox", rect_object(bbox[0], bbox[1], bbox[2], bbox[3])},
            {"Resources", std::move(resources)}};
  PDFObject stream = add_plain_stream(md.doc, to_bytes(content), std::move(form));
  // Goes through replace_mark_entry so that the previous appearance streams become candidates for
  // deletion.
  replace_mark_entry(md, n, "AP", PDFObject::dictionary(Dict{{"N", std::move(stream)}}));
}

std::string point(double x, double y) { return fixed(x) + " " + fixed(y); }

struct FreeTextFont {
  std::string family;
  std::string name;
};

// A missing or unknown family becomes sans. Bold adds 1 and italic adds 2 to pick the column:
// serif with both is row 1, column 3, "Times-BoldItalic". Handwriting has no upright face, so its
// italic flag makes no difference.
FreeTextFont free_text_font(const JsonValue& data) {
  const JsonValue& f = data.get("textFont");
  std::string family = "sans";
  if (f.is_string() && (f.as_string() == "serif" || f.as_string() == "mono" || f.as_string() == "handwriting"))
    family = f.as_string();
  const bool bold = data.get("textBold").is_bool() ? data.get("textBold").as_bool() : false;
  const bool italic = data.get("textItalic").is_bool() ? data.get("textItalic").as_bool() : false;
  // JavaScript truthiness of the two flags: only Booleans reach here on a read-back mark.
  const int style = (bold ? 1 : 0) + (italic ? 2 : 0);
  static constexpr const char* kNames[4][4] = {
      {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
      {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
      {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"},
      {"Times-Italic", "Times-BoldItalic", "Times-Italic", "Times-BoldItalic"}};
  const int row = family == "sans" ? 0 : family == "serif" ? 1 : family == "mono" ? 2 : 3;
  return {family, kNames[row][style]};
}

// Rounds halves up as JavaScript's Math.round does, then limits: 10.5 gives 11, 200 gives 96, and
// a value that is not a number gives 12.
double free_text_size(const JsonValue& data) {
  const JsonValue& s = data.get("fontSize");
  double size = s.is_number() ? std::floor(s.as_double() + 0.5) : 12;
  return std::clamp(size, 6.0, 96.0);
}

// "\r\n" counts as one break. A break at the end opens a last empty line, so "a\n" gives two
// lines, and the empty text gives one; the box height depends on this count.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back().push_back(text[i]);
    }
  }
  return lines;
}

}  // namespace

// The types write_pdf_page_markup takes; strikeout and freetext have writers of their own.
bool is_shape_type(std::string_view type) {
  return type == "rectangle" || type == "ellipse" || type == "line" || type == "arrow" || type == "stamp";
}

std::optional<std::string_view> markup_subtype(std::string_view type) {
  if (type == "rectangle") return "Square";
  if (type == "ellipse") return "Circle";
  // Both become the same subtype, so only the type in the stored JSON tells a line from an arrow
  // when it is read back.
  if (type == "line" || type == "arrow") return "Line";
  if (type == "stamp") return "Stamp";
  if (type == "strikeout") return "StrikeOut";
  if (type == "freetext") return "FreeText";
  return std::nullopt;
}

// The two native fields hold an object number that is valid only for one file, so they are left
// out and read_markup_marks sets them afresh.
std::string stored_mark_text(const JsonValue& mark) {
  JsonValue copy = mark;
  if (JsonValue* data = copy.find("data"); data && data->is_object()) {
    data->erase("nativeId");
    data->erase("nativeRef");
  }
  return copy.serialize();
}

// Used for writing, through checked_mark_text, and for reading. A stricter rule here therefore
// also hides marks that existing documents already contain.
bool markup_reads_back(const JsonValue& mark) {
  if (!mark.is_object()) return false;
  const JsonValue& type_value = mark.get("type");
  if (!type_value.is_string()) return false;
  const std::string& type = type_value.as_string();
  if (!markup_subtype(type)) return false;
  if (!valid_id(mark.get("id"))) return false;
  const JsonValue& data = data_of(mark);
  if (!data.is_object()) return false;
  // A strikeout's rect is free of the magnitude limit, though its quad points are not.
  if (!read_mark_rect(data.get("rect"), type != "strikeout", true)) return false;
  if (!valid_mark_color(mark.get("color"))) return false;
  if (!short_text(mark.get("text")) || !short_text(mark.get("note"))) return false;
  const JsonValue& created = mark.get("createdAt");
  // The writers read createdAt as a number without a test of their own; this check, which they
  // reach through checked_mark_text, covers them.
  if (!created.is_number() || !valid_mark_date(created.as_double())) return false;
  if (type == "strikeout") return valid_quad_points(data.get("quadPoints"));
  if (type == "freetext") {
    // The text box writer stores a size it has already limited to this range, so an odd input size
    // does not fail here.
    if (!number_in(data.get("fontSize"), 6, 96)) return false;
    const JsonValue* font = data.find("textFont");
    if (font && !(font->is_string() && (font->as_string() == "sans" || font->as_string() == "serif" ||
                                        font->as_string() == "mono" || font->as_string() == "handwriting")))
      return false;
    for (const char* key : {"textBold", "textItalic"})
      if (const JsonValue* v = data.find(key); v && !v->is_bool()) return false;
    return true;
  }
  // Required for rectangles, ellipses and stamps as well, although only lines and arrows are drawn
  // from the points.
  if (!read_points(data.get("points"))) return false;
  if (!number_in(data.get("width"), 0.5, 24) || !number_in(data.get("opacity"), 0.1, 1)) return false;
  // `dashed` has to be a Boolean and `fill` a string, empty for an unfilled shape.
  if (!data.get("dashed").is_bool() || !empty_or_colour(data.get("fill"))) return false;
  if (type == "stamp" && !stamp_image_reads(data.get("image"))) return false;
  return true;
}

// All five shape types share the steps up to the Rect entry. A stamp then places its picture and
// returns; the others go on to build a path.
EngineResult<void> write_pdf_page_markup(MarkDocument& md, const JsonValue& mark) {
  // 1. Validation.
  const JsonValue& data = data_of(mark);
  const std::string type = text_or_empty(mark.get("type"));
  if (!is_shape_type(type) || !data.is_object()) return fail(mark_error(kInvalidShapeMessage));
  const auto rect = read_mark_rect(data.get("rect"), true, true);
  const auto points = read_points(data.get("points"));
  if (!rect || !points || !valid_mark_color(mark.get("color")) || !valid_id(mark.get("id")))
    return fail(mark_error(kInvalidShapeMessage));
  const JsonValue& width = data.get("width");
  const JsonValue& opacity = data.get("opacity");
  const JsonValue* fill_value = data.find("fill");
  if (!number_in(width, 0.5, 24) || !number_in(opacity, 0.1, 1) ||
      (fill_value && !(fill_value->is_string() && empty_or_colour(*fill_value))))
    return fail(mark_error(kInvalidShapeStyleMessage));
  const double w = width.as_double(), o = opacity.as_double();
  const std::string fill = fill_value ? fill_value->as_string() : std::string();
  const bool dashed = data.get("dashed").is_bool() && data.get("dashed").as_bool();
  // The dereference relies on is_shape_type above: each of its five types has a subtype.
  const std::string subtype(*markup_subtype(type));
  const std::string name = std::string(kMarkupPrefix) + mark.get("id").as_string();

  std::optional<Bytes> png;
  // A deletion skips the image, so a stamp can be removed by a mark that carries no picture.
  if (type == "stamp" && !deleted(data)) {
    const JsonValue& image = data.get("image");
    if (!image.is_string() || image.as_string().size() > kMaxStampWrite) return fail(mark_error(kInvalidStampMessage));
    png = base64_decode(image.as_string());
    // These eight bytes open every PNG file. Testing them before find_or_remove refuses a wrong
    // file type before the page is changed; the picture itself is decoded only in the stamp step.
    static constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (!png || png->size() < 8 || !std::equal(kSignature, kSignature + 8, png->begin()))
      return fail(mark_error(kInvalidStampMessage));
  }

  // 2. Find, delete or create.
  const size_t page = page_of(mark);
  bool created = false;
  const uint32_t n = find_or_remove(md, page, subtype, name, data, deleted(data), created);
  if (!n) return {};
  // A deletion has already returned, so it does not need a mark that reads back.
  TARVIK_ASSIGN(std::string stored,
                checked_mark_text(mark, type == "stamp" ? kInvalidStampMessage : kInvalidShapeMessage));

  // 3–6. Entries.
  const std::array<double, 3> colour = mark_color(mark.get("color").as_string());
  set_text(md, n, "NM", name);
  // Follows the NM entry directly, so a later lookup in the same save finds the annotation under
  // its new name.
  note_mark_name(md, page, n, subtype, name);
  std::string contents = text_or_empty(mark.get("note"));
  // A stamp shows its label first and the note on the next line: "Approved" with the note "By
  // post" becomes "Approved\nBy post". Other shapes store the note alone.
  if (type == "stamp") {
    const std::string note = contents;
    contents = text_or_empty(mark.get("text"));
    if (!note.empty()) contents += "\n" + note;
  }
  set_contents(md, n, contents);
  set_object_entry(md.doc, n, "C", colour_array(colour));
  // Repeats the width for viewers that do not read BS.
  set_object_entry(md.doc, n, "Border", number_array_object({0, 0, w}));
  set_object_entry(md.doc, n, "CA", number_array_object({o}).array_items()[0]);
  // Resets a found annotation to Print alone, so that a flag such as Hidden does not survive the
  // update.
  set_object_entry(md.doc, n, "F", PDFObject::integer(4));
  set_text(md, n, "CreationDate", mark_pdf_date(mark.get("createdAt").as_double()));
  set_text(md, n, "M", mark_pdf_date(static_cast<double>(md.now_ms)));
  Dict bs{{"W", number_array_object({w}).array_items()[0]}};
  if (dashed) {
    bs.push_back({"S", PDFObject::name("D")});
    // Three widths on and two off: a width of 2 gives 6 and 4, the same pattern the drawn path
    // uses below.
    bs.push_back({"D", number_array_object({3 * w, 2 * w})});
  } else {
    bs.push_back({"S", PDFObject::name("S")});
  }
  set_object_entry(md.doc, n, "BS", PDFObject::dictionary(std::move(bs)));
  std::array<double, 3> fill_colour{};
  if (!fill.empty()) {
    fill_colour = mark_color(fill);
    set_object_entry(md.doc, n, "IC", colour_array(fill_colour));
  } else {
    // Without this, a mark whose fill was cleared would keep the interior colour of its earlier
    // version.
    remove_object_entry(md.doc, n, "IC");
  }
  const double x1 = (*points)[0], y1 = (*points)[1], x2 = (*points)[2], y2 = (*points)[3];
  if (type == "line" || type == "arrow") {
    set_object_entry(md.doc, n, "L", number_array_object({x1, y1, x2, y2}));
    // The head belongs to the second point, as in the drawn path. A plain line still gets LE, so
    // an arrow turned into a line loses its head.
    set_object_entry(
        md.doc, n, "LE",
        PDFObject::array(Array{PDFObject::name("None"), PDFObject::name(type == "arrow" ? "OpenArrow" : "None")}));
  }
  set_object_entry(md.doc, n, kQuenlowMarkup, mark_text_string(stored));
  const double rx0 = (*rect)[0], ry0 = (*rect)[1], rx1 = (*rect)[2], ry1 = (*rect)[3];
  // Room for half the stroke and for the arrow head, whose sides are 4 * w long; a tighter box
  // would clip them. A width of 2 adds 8 on each side, a width of 0.5 the minimum of 3.
  const double m = std::max(4 * w, 3.0);
  const std::array<double, 4> grown{rx0 - m, ry0 - m, rx1 + m, ry1 + m};
  set_object_entry(md.doc, n, "Rect", rect_object(grown[0], grown[1], grown[2], grown[3]));

  // 8. Stamps.
  if (type == "stamp") {
    // Decoding can still fail after the signature matched, for instance on damaged data.
    auto picture = read_png_picture(*png, kMaxStampPixels);
    if (!picture.ok()) return fail(mark_error(kInvalidStampMessage));
    PDFObject image = add_png_image(md.doc, picture.value());
    set_object_entry(md.doc, n, "Name", PDFObject::name("Custom"));
    // Replaces the grown rectangle set above: a picture has no stroke to make room for, and Rect
    // has to match the box handed to set_appearance.
    set_object_entry(md.doc, n, "Rect", rect_object(rx0, ry0, rx1, ry1));
    // The picture stands upright as the page is shown: on a turned page it is turned back
    // within the same rectangle (the page places it there with its sides swapped).
    const double w0 = rx1 - rx0, h0 = ry1 - ry0;
    std::string placed;
    // An image fills the unit square, and the six numbers a b c d e f send (0,0) to (e,f), with
    // its width along (a,b) and its height along (c,d). At 90 the bottom edge of the picture runs
    // up the right side of the rectangle, which is the lower side once the page is turned
    // clockwise.
    switch (mark_page_geometry(md, page).rotation) {
      case 90: placed = "0 " + fixed(h0) + " " + fixed(-w0) + " 0 " + fixed(rx1) + " " + fixed(ry0); break;
      case 180: placed = fixed(-w0) + " 0 0 " + fixed(-h0) + " " + fixed(rx1) + " " + fixed(ry1); break;
      case 270: placed = "0 " + fixed(-h0) + " " + fixed(w0) + " 0 " + fixed(rx0) + " " + fixed(ry1); break;
      default: placed = fixed(w0) + " 0 0 " + fixed(h0) + " " + fixed(rx0) + " " + fixed(ry0);
    }
    const std::string content = "q /GS gs " + placed + " cm /Im Do Q";
    set_appearance(md, n, content, *rect, ext_gstate_resources(o, PDFObject::dictionary(Dict{{"Im", image}})));
    return {};
  }

  // 9. Other shapes.
  std::string path;
  if (type == "rectangle") {
    path = point(rx0, ry0) + " " + point(rx1 - rx0, ry1 - ry0) + " re";
  } else if (type == "ellipse") {
    const double cx = (rx0 + rx1) / 2, cy = (ry0 + ry1) / 2, rx = (rx1 - rx0) / 2, ry = (ry1 - ry0) / 2;
    // 4/3 * (√2 - 1), the usual distance of Bézier control points for a quarter circle. With rx =
    // 50 they lie about 27.614 from the centre line.
    const double k = 0.552284749831;
    auto curve_to = [&](double ax, double ay, double bx, double by, double ex, double ey) {
      path += ' ' + point(ax, ay) + ' ' + point(bx, by) + ' ' + point(ex, ey) + " c";
    };
    // Starts at the rightmost point and runs over the top, the left and the bottom back to the
    // start, one curve for each quarter.
    path = point(cx + rx, cy) + " m";
    curve_to(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    curve_to(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    curve_to(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    curve_to(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    path += " h";
  } else {
    path = point(x1, y1) + " m " + point(x2, y2) + " l";
    if (type == "arrow") {
      // p(d) lies 4 * w back from the tip, swung by d radians. For a width of 2 and a line running
      // right to (100, 0), the ends are about (92.98, 3.84) and (92.98, -3.84). When both points
      // coincide, atan2 gives 0 and the head points right.
      const double a = std::atan2(y2 - y1, x2 - x1), len = 4 * w;
      const double ex = x2, ey = y2;
      auto p = [&](double d) { return point(ex - len * std::cos(a + d), ey - len * std::sin(a + d)); };
      path += " " + p(-0.5) + " m " + point(x2, y2) + " l " + p(0.5) + " l";
    }
  }
  // Lines and arrows may carry a fill colour, but their open paths are only stroked.
  const bool filled_area = !fill.empty() && (type == "rectangle" || type == "ellipse");
  std::string content = "q /GS gs " + colour_part(colour, "RG") + " ";
  content += fill.empty() ? std::string() : colour_part(fill_colour, "rg");
  content += " " + fixed(w) + " w ";
  content += dashed ? "[" + format_js_number(3 * w) + " " + format_js_number(2 * w) + "] 0 d" : std::string("[] 0 d");
  content += " " + path + (filled_area ? " B" : " S") + " Q";
  // Uses the same grown box as the Rect entry, as set_appearance needs.
  set_appearance(md, n, content, grown, ext_gstate_resources(o));
  return {};
}

EngineResult<void> write_pdf_strikeout(MarkDocument& md, const JsonValue& mark) {
  const JsonValue& data = data_of(mark);
  // The order of the rect's corners and the id are left to checked_mark_text, which a deletion
  // does not reach; a strikeout can therefore be removed without them being tested.
  if (!data.is_object() || !valid_quad_points(data.get("quadPoints")) ||
      !read_mark_rect(data.get("rect"), false, false) || !valid_mark_color(mark.get("color")))
    return fail(mark_error(kInvalidStrikeoutMessage));
  const auto rect = *read_mark_rect(data.get("rect"), false, false);
  const size_t page = page_of(mark);
  const std::string id = text_or_empty(mark.get("id"));
  const std::string name = std::string(kMarkupPrefix) + id;
  bool created = false;
  const uint32_t n = find_or_remove(md, page, "StrikeOut", name, data, deleted(data), created);
  if (!n) return {};
  TARVIK_ASSIGN(std::string stored, checked_mark_text(mark, kInvalidStrikeoutMessage));
  const std::array<double, 3> colour = mark_color(mark.get("color").as_string());
  set_text(md, n, "NM", name);
  note_mark_name(md, page, n, "StrikeOut", name);
  set_object_entry(md.doc, n, "C", colour_array(colour));
  set_contents(md, n, text_or_empty(mark.get("note")));
  // Print alone, so flags a found annotation had before are dropped.
  set_object_entry(md.doc, n, "F", PDFObject::integer(4));
  set_text(md, n, "CreationDate", mark_pdf_date(mark.get("createdAt").as_double()));
  std::vector<double> q;
  q.reserve(data.get("quadPoints").size());
  for (const JsonValue& v : data.get("quadPoints").items()) q.push_back(v.as_double());
  set_object_entry(md.doc, n, "QuadPoints", number_array_object(q));
  set_object_entry(md.doc, n, "Rect", rect_object(rect[0], rect[1], rect[2], rect[3]));
  set_object_entry(md.doc, n, kQuenlowMarkup, mark_text_string(stored));
  std::string content = "q " + colour_part(colour, "RG 1 w");
  // Joins the middle of points 1 and 3 to the middle of points 2 and 4. With a top edge from (10,
  // 20) to (50, 20) and a bottom edge from (10, 8) to (50, 8), the line runs from (10, 14) to (50,
  // 14).
  for (size_t i = 0; i + 8 <= q.size(); i += 8) {
    const double* p = q.data() + i;
    content +=
        " " + point((p[0] + p[4]) / 2, (p[1] + p[5]) / 2) + " m " + point((p[2] + p[6]) / 2, (p[3] + p[7]) / 2) + " l";
  }
  // One stroke operator paints the lines of all the quadrilaterals collected above.
  content += " S Q";
  // The content names no font, image or graphics state, so empty resources are enough.
  set_appearance(md, n, content, rect, PDFObject::dictionary());
  return {};
}

// The appearance is built from the annotation itself, so the entries have to be in place before
// update_mark_appearance is called. Before that, the font is loaded to measure the text, because
// the Rect entry depends on its width.
EngineResult<void> write_pdf_free_text(MarkDocument& md, const JsonValue& mark) {
  // 1. Validation.
  const JsonValue& data = data_of(mark);
  const JsonValue& text_value = mark.get("text");
  if (text_or_empty(mark.get("type")) != "freetext" || !data.is_object())
    return fail(mark_error(kInvalidTextBoxMessage));
  const auto rect = read_mark_rect(data.get("rect"), true, true);
  if (!rect || !valid_mark_color(mark.get("color")) || !valid_id(mark.get("id")) || !short_text(text_value))
    return fail(mark_error(kInvalidTextBoxMessage));
  const std::string& text = text_value.as_string();
  const std::string name = std::string(kMarkupPrefix) + mark.get("id").as_string();
  const size_t page = page_of(mark);

  // 2. Find; deleted or blank removes.
  const std::vector<uint32_t> chars = collect_chars(text);
  // all_of is true for an empty range, so an empty text removes the annotation just as one of
  // spaces does.
  const bool blank = std::all_of(chars.begin(), chars.end(), js_white_space);
  bool created = false;
  const uint32_t n = find_or_remove(md, page, "FreeText", name, data, deleted(data) || blank, created);
  if (!n) return {};

  // 3. Style.
  const FreeTextFont font = free_text_font(data);
  const double size = free_text_size(data);
  const std::array<double, 3> colour = mark_color(mark.get("color").as_string());

  // 6. The stored mark, checked before anything is drawn.
  JsonValue stored_mark = mark;
  JsonValue& stored_data = *stored_mark.find("data");
  JsonValue rgb = JsonValue::array();
  // Undoes the division in mark_color: 128/255 times 255 rounds back to 128.
  for (double c : colour) rgb.push_back(JsonValue(static_cast<int64_t>(std::lround(c * 255))));
  stored_data.set("annotationType", JsonValue(3));
  stored_data.set("color", std::move(rgb));
  stored_data.set("value", JsonValue(text));
  // The size in effect is stored, not the one given: 200 is stored as 96, which keeps it inside
  // the range markup_reads_back demands.
  stored_data.set("fontSize", f64_to_json_number(size));
  stored_data.set("textFont", JsonValue(font.family));
  stored_data.set("textBold", JsonValue(data.get("textBold").is_bool() && data.get("textBold").as_bool()));
  stored_data.set("textItalic", JsonValue(data.get("textItalic").is_bool() && data.get("textItalic").as_bool()));
  stored_data.set("pageIndex", JsonValue(static_cast<uint64_t>(page)));
  // The rectangle as given is stored, not the grown box, so growth is worked out afresh at each
  // save and does not add up.
  stored_data.set("rect", data.get("rect"));
  const JsonValue& rotation = data.get("rotation");
  stored_data.set("rotation", rotation.is_number() ? rotation : JsonValue(0));
  TARVIK_ASSIGN(std::string stored, checked_mark_text(stored_mark, kInvalidTextBoxMessage));

  // 4. Box growth, by the font's advances.
  auto embedded = find_or_embed_font(md.doc, md.fonts, font.name);
  if (!embedded.ok()) {
    // A missing font keeps its code: the page fetches the font and saves again.
    if (embedded.error().code == JobErrorCode::ASSET_MISSING) return fail(std::move(embedded).error());
    return fail(mark_error(embedded.error().message));
  }
  // Refers into the shared font list, so it is used only for the measuring below, before
  // update_mark_appearance receives the same context.
  const EmbeddedFont& ef = md.fonts.fonts[embedded.value()];
  double widest = 0;
  const std::vector<std::string> lines = split_lines(text);
  for (const std::string& line : lines) {
    double em = 0;
    for (uint32_t c : collect_chars(line)) {
      auto g = ef.cmap.find(c);
      // A character without a glyph is counted as 0.6 em. The test for zero units also protects
      // the division below.
      if (g == ef.cmap.end() || g->second == 0 || ef.units_per_em == 0) {
        em += 0.6;
        continue;
      }
      const uint16_t gid = g->second;
      // A glyph past the end of the table takes the last advance, as trailing glyphs of equal
      // width do in TrueType metrics.
      const uint16_t adv = ef.advances.empty() ? 0 : ef.advances[std::min<size_t>(gid, ef.advances.size() - 1)];
      // Rounded to thousandths of an em, the unit of PDF glyph widths: 1139 of 2048 units becomes
      // 556, so 0.556.
      em += std::round(static_cast<double>(adv) * 1000 / ef.units_per_em) / 1000;
    }
    widest = std::max(widest, em);
  }
  const auto& [x0, y0, x1, y1] = *rect;
  // The box can only grow. At size 12, a widest line of 10 em needs 128 across, and three lines
  // need 3 * 12 * 1.25 + 6 = 51 in height.
  const double W = std::max(x1 - x0, widest * size + 8);
  const double H = std::max(y1 - y0, static_cast<double>(lines.size()) * size * 1.25 + 6);

  // 5. Entries.
  set_text(md, n, "NM", name);
  note_mark_name(md, page, n, "FreeText", name);
  set_contents(md, n, text);
  set_object_entry(md.doc, n, "F", PDFObject::integer(4));
  set_text(md, n, "CreationDate", mark_pdf_date(mark.get("createdAt").as_double()));
  set_text(md, n, "M", mark_pdf_date(static_cast<double>(md.now_ms)));
  // The mark's colour is that of the text and goes into DA below; a C left from before could be
  // taken for the colour of the box.
  remove_object_entry(md.doc, n, "C");
  set_object_entry(md.doc, n, "BS", PDFObject::dictionary(Dict{{"W", PDFObject::integer(0)}}));
  set_object_entry(md.doc, n, "Border", number_array_object({0, 0, 0}));
  // The top and left edges stay where they were, and growth goes down and to the right. With y0 =
  // 700, y1 = 720 and H = 51, the bottom moves to 669.
  set_object_entry(md.doc, n, "Rect", rect_object(x0, std::min(y0, y1 - H), std::max(x1, x0 + W), y1));
  set_object_entry(md.doc, n, "DA",
                   PDFObject::string("/" + font.name + " " + fixed(size) + " Tf " + colour_part(colour, "rg")));
  set_text(md, n, kQuenlowKind, "freetext");
  set_object_entry(md.doc, n, kQuenlowMarkup, mark_text_string(stored));

  // 7. The appearance, and the font under its standard name too.
  TARVIK_TRY(update_mark_appearance(md, page, n));
  // DA calls the font by its standard name, while the appearance's resources know it as F0. The
  // steps below enter the same value under both names.
  const PDFObject ap_raw = dict_entry_raw(md.doc, n, "AP");
  const PDFObject& ap = md.doc.resolve(ap_raw);
  const PDFObject* normal = ap.is_dict() ? dict_lookup(*ap.entries(), "N") : nullptr;
  // The appearance is already complete here, so a layout without the expected entries ends with
  // success and simply lacks the second name.
  if (!normal || !normal->is_ref()) return {};
  const uint32_t stream = normal->ref().num;
  PDFObject resources_raw = dict_entry_raw(md.doc, stream, "Resources");
  const PDFObject& resources = md.doc.resolve(resources_raw);
  const PDFObject* fonts = resources.is_dict() ? dict_lookup(*resources.entries(), "Font") : nullptr;
  const PDFObject& font_dict = fonts ? md.doc.resolve(*fonts) : NULL_PDF_OBJECT;
  const PDFObject* f0 = font_dict.is_dict() ? dict_lookup(*font_dict.entries(), "F0") : nullptr;
  if (!f0) return {};
  // Copied because f0 points into the dictionary that dict_set may enlarge below, which could
  // leave the pointer dangling.
  const PDFObject f0_value = *f0;
  // The Font dictionary as stored: in the stream's Resources, or an object of its own.
  if (fonts->is_ref()) {
    // Changes have to start from an object number, so the branches look for the nearest object
    // that encloses the Font dictionary: itself, else Resources, else the stream.
    if (PDFObject* target = get_object_mut(md.doc, fonts->ref().num); target && target->is_dict())
      dict_set(*target->entries(), font.name, f0_value);
  } else if (resources_raw.is_ref()) {
    if (PDFObject* target = get_object_mut(md.doc, resources_raw.ref().num); target && target->is_dict())
      if (PDFObject* f = dict_lookup_mut(*target->entries(), "Font"); f && f->is_dict())
        dict_set(*f->entries(), font.name, f0_value);
  } else if (PDFObject* s = get_object_mut(md.doc, stream); s && s->is_dict_or_stream()) {
    if (PDFObject* r = dict_lookup_mut(*s->entries(), "Resources"); r && r->is_dict())
      if (PDFObject* f = dict_lookup_mut(*r->entries(), "Font"); f && f->is_dict())
        dict_set(*f->entries(), font.name, f0_value);
  }
  // Offers the font on the annotation too, so the name used in DA can be looked up without opening
  // the appearance.
  set_object_entry(
      md.doc, n, "DR",
      PDFObject::dictionary(Dict{{"Font", PDFObject::dictionary(Dict{{"F0", f0_value}, {font.name, f0_value}})}}));
  return {};
}

// An annotation that fails a test is skipped and the scan goes on, so one unreadable mark does not
// hide the others.
JsonValue read_markup_marks(const MarkDocument& md) {
  JsonValue out = JsonValue::array();
  const PDFDocument& doc = md.doc;
  JsonParseOptions options;
  options.pack_bytes = false;
  for (size_t page = 0; page < md.pages.size(); ++page) {
    const PDFObject* p = doc.get(md.pages[page]);
    const PDFObject* stored = p && p->is_dict_or_stream() ? dict_lookup(*p->entries(), "Annots") : nullptr;
    const PDFObject& annots = stored ? doc.resolve(*stored) : NULL_PDF_OBJECT;
    if (!annots.is_array()) continue;
    for (const PDFObject& element : annots.array_items()) {
      const Dict* d = doc.resolve(element).entries();
      if (!d) continue;
      const std::string subtype = annotation_subtype(doc, *d);
      if (subtype == "Widget" || subtype == "Link" || subtype == "Popup") continue;
      const PDFObject* markup = dict_lookup(*d, kQuenlowMarkup);
      const PDFObject& markup_value = markup ? doc.resolve(*markup) : NULL_PDF_OBJECT;
      if (!markup_value.is_string()) continue;
      const std::string text = decode_text_string(markup_value);
      if (text.empty() || utf16_units_of_utf8(text) > kMaxMarkupText) continue;
      auto parsed = json_parse(text, options);
      if (!parsed.ok()) continue;
      JsonValue mark = std::move(parsed).value();
      if (!markup_reads_back(mark)) continue;
      const std::string& type = mark.get("type").as_string();
      // The dereference is covered by markup_reads_back, which accepts only types that have a
      // subtype. A stored text found on an annotation of another kind is ignored.
      if (*markup_subtype(type) != subtype) continue;
      const PDFObject* nm = dict_lookup(*d, "NM");
      const PDFObject& nm_value = nm ? doc.resolve(*nm) : NULL_PDF_OBJECT;
      // The writers look marks up by this name, so one whose NM no longer matches its id would not
      // be found again by name.
      if (!nm_value.is_string() ||
          decode_text_string(nm_value) != std::string(kMarkupPrefix) + mark.get("id").as_string())
        continue;
      // Tested after the other checks, so only accepted marks count towards the limit; those
      // gathered so far are returned.
      if (out.size() >= kMaxReadMarks) return out;
      // A direct dictionary has no object number; the 0 it gets is a value native_number refuses.
      const uint32_t number = element.is_ref() ? element.ref().num : 0;
      // The position in the current document replaces the stored one, since pages may have been
      // moved since the mark was written.
      mark.set("page", JsonValue(static_cast<uint64_t>(page)));
      JsonValue& data = *mark.find("data");
      // Object 12 gives 12 and "12R", both forms that native_number accepts.
      data.set("nativeId", JsonValue(number));
      data.set("nativeRef", JsonValue(std::to_string(number) + "R"));
      out.push_back(std::move(mark));
    }
  }
  return out;
}

}  // namespace tarvik
