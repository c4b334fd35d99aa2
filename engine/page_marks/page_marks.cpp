/*
 * Saves marks into a PDF as annotations and reads stored markup and measurements back.
 * add_pdf_underlines opens the bytes into one MarkDocument, sets the catalog's scale, then hands
 * the marks in list order to the writer for their type; the writers change that shared document,
 * and bytes are produced once, after the last mark. Underlines are recognised by their values
 * through UnderlineIndex, while comments are looked up by name or, failing that, by the object
 * number the caller saw. An error from a writer returns before the write, so the caller gets no
 * partly marked file.
 */
#include "page_marks/page_marks.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "annotations/helpers.h"
#include "annotations/records.h"
#include "annotations/write_annotations.h"
#include "page_marks/mark_document.h"
#include "page_marks/markup.h"
#include "page_marks/measure.h"

namespace tarvik {

namespace {

constexpr uint64_t kMaxInput = 314572800;
constexpr size_t kMaxMarks = 10000;
constexpr const char* kTooLargeMessage = "This PDF is too large to save with underlines.";
constexpr const char* kSavePasswordMessage = "The PDF password is required to save page annotations.";
constexpr const char* kInvalidMarkMessage = "A page annotation contains invalid reading data.";
constexpr const char* kUnderlineDataMessage = "An underline contains invalid reading data.";
constexpr const char* kUnderlineCoordinatesMessage = "An underline contains invalid coordinates.";
constexpr const char* kCommentMessage = "A comment contains invalid reading data.";
constexpr std::string_view kCommentPrefix = "QuenlowPDF-comment:";
constexpr std::string_view kScaleKey = "QuenlowPDFMeasureScale";

// The bound itself passes: with a limit of 1000000, 1000000 is accepted and 1000001 is not. The
// type test comes first so that as_double is asked only of numbers; NaN and the infinities fail.
bool finite_within(const JsonValue& v, double limit) {
  return v.is_number() && std::isfinite(v.as_double()) && std::fabs(v.as_double()) <= limit;
}

std::string text_or_empty(const JsonValue& v) { return v.is_string() ? v.as_string() : std::string(); }

// A missing key, a value that is not an array and an empty array give the same empty list, so
// callers cannot tell them apart.
std::vector<double> numbers_of(const PDFDocument& doc, const Dict& d, std::string_view key) {
  const PDFObject* v = dict_lookup(d, key);
  const PDFObject& a = v ? doc.resolve(*v) : NULL_PDF_OBJECT;
  if (!a.is_array()) return {};
  return array_numbers(doc, a.array_items());
}

// Every number within `tolerance` of its twin (strictly less when `strict`).
bool close_numbers(const std::vector<double>& a, const std::vector<double>& b, double tolerance, bool strict = false) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = std::fabs(a[i] - b[i]);
    // The comparison is negated so that a NaN difference counts as not close: NaN makes both d <
    // tolerance and d <= tolerance false.
    if (strict ? !(d < tolerance) : !(d <= tolerance)) return false;
  }
  return true;
}

std::string contents_of(const PDFDocument& doc, const Dict& d) {
  const PDFObject* v = dict_lookup(d, "Contents");
  const PDFObject& c = v ? doc.resolve(*v) : NULL_PDF_OBJECT;
  return c.is_string() ? decode_text_string(c) : std::string();
}

// The underlines already on each page, for the duplicate check.
struct StoredUnderline {
  std::vector<double> quads;
  std::vector<double> colour;
  std::string contents;
};

// A page's map is built from the file on first use and kept up by add afterwards, so an underline
// written in this save also blocks an equal one later in the same list. The index holds a
// reference to the MarkDocument, which must outlive it.
class UnderlineIndex {
 public:
  explicit UnderlineIndex(const MarkDocument& md) : md_(md), pages_(md.pages.size()) {}

  bool contains(size_t page, const StoredUnderline& u) {
    const auto& list = load(page);
    // First numbers 100.019 and 100.021 are 0.002 apart yet fall in cells 5000 and 5001, so a
    // single bucket would miss the match. The bucket only narrows the search: different underlines
    // may share a key, hence the full comparison inside the loop.
    const int64_t cell = first_cell(u);
    // Numbers within 0.01 of each other lie in the same or a neighbouring cell.
    for (int64_t c = cell - 1; c <= cell + 1; ++c) {
      auto range = list.equal_range(bucket(u, c));
      for (auto it = range.first; it != range.second; ++it) {
        const StoredUnderline& s = it->second;
        if (s.contents == u.contents && close_numbers(s.quads, u.quads, 0.01) &&
            close_numbers(s.colour, u.colour, 0.001))
          return true;
      }
    }
    return false;
  }
  void add(size_t page, StoredUnderline u) {
    auto& list = load(page);
    const uint64_t key = bucket(u, first_cell(u));
    list.emplace(key, std::move(u));
  }

 private:
  // The key: contents, count and the 0.02-wide cell of the first number, so that one
  // page's many underlines are not all compared with each other.
  static int64_t first_cell(const StoredUnderline& u) {
    // Cell 0 stands in where the division has no usable result. The bound of 1e12 keeps the
    // quotient within 5e13, well inside int64_t; converting NaN or an out-of-range double to an
    // integer would be undefined.
    if (u.quads.empty() || !std::isfinite(u.quads[0]) || std::fabs(u.quads[0]) > 1e12) return 0;
    return static_cast<int64_t>(std::floor(u.quads[0] / 0.02));
  }
  static uint64_t bucket(const StoredUnderline& u, int64_t cell) {
    // A negative cell wraps when cast to uint64_t, which is well defined and gives the same key on
    // lookup as on insertion.
    uint64_t h = std::hash<std::string>()(u.contents);
    h = h * 1000003u + u.quads.size();
    return h * 1000003u + static_cast<uint64_t>(cell);
  }
  std::unordered_multimap<uint64_t, StoredUnderline>& load(size_t page) {
    auto& slot = pages_[page];
    if (slot) return *slot;
    // The slot is filled before the file is read, so a page without a usable Annots array is
    // remembered as empty and not read again. The vector keeps its size after construction, so
    // references returned from here stay valid.
    slot.emplace();
    const PDFDocument& doc = md_.doc;
    const PDFObject* p = doc.get(md_.pages[page]);
    const PDFObject* stored = p && p->is_dict_or_stream() ? dict_lookup(*p->entries(), "Annots") : nullptr;
    const PDFObject& annots = stored ? doc.resolve(*stored) : NULL_PDF_OBJECT;
    if (!annots.is_array()) return *slot;
    for (const PDFObject& element : annots.array_items()) {
      const Dict* d = doc.resolve(element).entries();
      if (!d || annotation_subtype(doc, *d) != "Underline") continue;
      StoredUnderline u{numbers_of(doc, *d, "QuadPoints"), numbers_of(doc, *d, "C"), contents_of(doc, *d)};
      const uint64_t key = bucket(u, first_cell(u));
      slot->emplace(key, std::move(u));
    }
    return *slot;
  }

  const MarkDocument& md_;
  std::vector<std::optional<std::unordered_multimap<uint64_t, StoredUnderline>>> pages_;
};

// Quads, colour and note are the underline's whole identity: an equal one is skipped, while a
// changed colour or note gives a further annotation. The page number and colour must already have
// passed the checks in add_pdf_underlines, since both are used here unchecked.
EngineResult<void> write_underline(MarkDocument& md, const JsonValue& mark, UnderlineIndex& underlines) {
  const JsonValue& q = mark.get("data").get("quadPoints");
  if (!q.is_array()) return fail(mark_error(kUnderlineDataMessage));
  // Eight numbers are the four x, y corners of one quad, so 16 numbers are two quads and 12 are
  // refused. The upper bound allows 10000 quads.
  if (q.size() < 8 || q.size() > 80000 || q.size() % 8 != 0) return fail(mark_error(kUnderlineCoordinatesMessage));
  std::vector<double> quads;
  quads.reserve(q.size());
  for (const JsonValue& v : q.items()) {
    if (!finite_within(v, 1000000)) return fail(mark_error(kUnderlineCoordinatesMessage));
    quads.push_back(v.as_double());
  }
  const size_t page = static_cast<size_t>(mark.get("page").as_double());
  const std::array<double, 3> c = mark_color(mark.get("color").as_string());
  StoredUnderline candidate{quads, {c[0], c[1], c[2]}, text_or_empty(mark.get("note"))};
  // Saving the current bytes again must not stack a second copy of each underline.
  if (underlines.contains(page, candidate)) return {};
  const uint32_t n = create_mark_annotation(md, page, "Underline");
  set_object_entry(md.doc, n, "QuadPoints", number_array_object(quads));
  // The box around the corners: [100,710,150,710,100,690,150,690] gives [100 690 150 710]. The
  // size check above guarantees that quads[0] and quads[1] exist.
  double x0 = quads[0], y0 = quads[1], x1 = quads[0], y1 = quads[1];
  for (size_t i = 0; i + 1 < quads.size(); i += 2) {
    x0 = std::min(x0, quads[i]);
    x1 = std::max(x1, quads[i]);
    y0 = std::min(y0, quads[i + 1]);
    y1 = std::max(y1, quads[i + 1]);
  }
  set_object_entry(md.doc, n, "Rect", number_array_object({x0, y0, x1, y1}));
  set_object_entry(md.doc, n, "C", number_array_object({c[0], c[1], c[2]}));
  set_object_entry(md.doc, n, "Contents", mark_text_string(candidate.contents));
  remove_object_entry(md.doc, n, "RC");
  TARVIK_TRY(update_mark_appearance(md, page, n));
  underlines.add(page, std::move(candidate));
  return {};
}

// Accepts digits, an R and then optional digits: 8R and 8R0 pass, R5 lacks the leading digits and
// 12 lacks the R. This settles the form only; whether the number still names the right annotation
// is for the lookups to decide.
bool native_id_text(const JsonValue& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.as_string();
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == 0 || i >= s.size() || s[i] != 'R') return false;
  for (size_t j = i + 1; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  return true;
}

// The page-space area a pin's icon covers where viewers draw it.
std::vector<double> pin_place(const MarkDocument& md, size_t page, const Dict& pin) {
  // A quarter turn changes which corner is lowest and leftmost once the view box is mapped back,
  // hence the min and max. On a page turned 90 degrees, a pin with Rect [50 30 70 50] and F 28
  // gives [50 50 70 70], the area its mark asked for.
  const PageGeometry geometry = page_view_box(md.doc.objects, md.pages[page]);
  const std::array<double, 4> v = comment_view_box(md.doc, pin, geometry);
  const Matrix to_page = invert_matrix(page_view_matrix(geometry));
  const ViewPoint a = apply_matrix(to_page, {v[0], v[1]}), b = apply_matrix(to_page, {v[2], v[3]});
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// The Rect of a pin covering `area` (page space): its icon kept upright and one size
// (NoZoom, NoRotate, as viewers draw comment icons anyway), it stands from the area's
// top-left view corner.
std::array<double, 4> pinned_rect(const MarkDocument& md, size_t page, const std::array<double, 4>& area) {
  // The reverse of pin_place: area in, Rect out. Width and height are measured in view space, so a
  // quarter turn exchanges them when the area is not square. The two functions must agree, or
  // write_comment would find its own pin out of place at the next save and rewrite it.
  const PageGeometry geometry = page_view_box(md.doc.objects, md.pages[page]);
  const Matrix to_view = page_view_matrix(geometry);
  const ViewPoint a = apply_matrix(to_view, {area[0], area[1]}), b = apply_matrix(to_view, {area[2], area[3]});
  return upright_icon_rect(geometry, {std::min(a.x, b.x), std::min(a.y, b.y)}, std::fabs(b.x - a.x),
                           std::fabs(b.y - a.y));
}

// A pin this program saved under another id and the caller took over from the file (it
// cannot read names, so it knows the pin by object number only): the Text annotation
// `native` names, when no mark of this save claims its name and its Contents and Rect are
// still those the caller saw. Anything else is a stale number, left alone.
uint32_t taken_over_pin(MarkDocument& md, size_t page, const JsonValue& data, const JsonValue* native,
                        const std::unordered_set<std::string>& claimed) {
  uint32_t n = 0;
  const MarkPageIndex::Entry* entry = native_mark_entry(md, page, native, &n);
  // The prefix test keeps foreign notes from being overwritten through this path. A claimed name
  // is left to the mark that owns it; otherwise two marks of one save could write to the same pin.
  if (!entry || entry->subtype != "Text" || entry->name.compare(0, kCommentPrefix.size(), kCommentPrefix) != 0 ||
      claimed.count(entry->name))
    return 0;
  const JsonValue& seen_note = data.get("nativeNote");
  const JsonValue& seen_rect = data.get("nativeRect");
  if (!seen_note.is_string() || !seen_rect.is_array() || seen_rect.size() != 4) return 0;
  std::vector<double> rect;
  for (size_t i = 0; i < 4; ++i) {
    if (!finite_within(seen_rect[i], 1000000)) return 0;
    rect.push_back(seen_rect[i].as_double());
  }
  const Dict& d = *md.doc.get(n)->entries();
  if (contents_of(md.doc, d) != seen_note.as_string()) return 0;
  // The caller knows the pin by its Rect or, kept upright on a turned page, by its place.
  if (!close_numbers(numbers_of(md.doc, d, "Rect"), rect, 0.01) && !close_numbers(pin_place(md, page, d), rect, 0.01))
    return 0;
  return n;
}

// Finds the mark's pin, then removes it, leaves it or writes it. The checks run for a deletion
// too, so a deleted mark still needs a well-formed rect, id and date; deleting a pin that is not
// there succeeds and changes nothing.
EngineResult<void> write_comment(MarkDocument& md, const JsonValue& mark,
                                 const std::unordered_set<std::string>& claimed) {
  const JsonValue& data = mark.get("data");
  const JsonValue& rect = data.get("rect");
  const JsonValue& id = mark.get("id");
  const JsonValue* note = mark.find("note");
  const JsonValue* del = data.find("deleted");
  const JsonValue* native = data.find("nativeId");
  bool valid = rect.is_array() && rect.size() == 4 && id.is_string() && !id.as_string().empty() &&
               utf16_units_of_utf8(id.as_string()) <= 1000 &&
               (!note || (note->is_string() && utf16_units_of_utf8(note->as_string()) <= 1000000)) &&
               mark.get("createdAt").is_number() && std::isfinite(mark.get("createdAt").as_double()) &&
               (!del || del->is_bool()) && (!native || native_id_text(*native));
  std::array<double, 4> r{};
  // Testing valid in the loop condition keeps rect[i] from being read when rect is not an array of
  // four.
  for (size_t i = 0; valid && i < 4; ++i) {
    valid = finite_within(rect[i], 1000000);
    if (valid) r[i] = rect[i].as_double();
  }
  // The strict order refuses an area without extent: [5,5,5,9] has no width.
  if (!valid || !(r[0] < r[2]) || !(r[1] < r[3])) return fail(mark_error(kCommentMessage));
  const size_t page = static_cast<size_t>(mark.get("page").as_double());
  const std::string name = std::string(kCommentPrefix) + id.as_string();
  uint32_t n = find_mark_annotation(md, page, "Text", name, native);
  if (!n) n = taken_over_pin(md, page, data, native, claimed);
  if (del && del->as_bool()) {
    if (n) remove_mark_annotation(md, page, n);
    return {};
  }
  const std::string text = note ? note->as_string() : std::string();
  const std::array<double, 3> c = mark_color(mark.get("color").as_string());
  const std::vector<double> colour{c[0], c[1], c[2]};
  if (n) {
    // Left alone while it stands where the mark is (an older pin covering its area with
    // F 4 too); one that does not is pinned anew.
    const Dict& d = *md.doc.get(n)->entries();
    // Returning here leaves M as it was, so an unchanged comment does not look edited after a
    // later save. The colour tolerance absorbs rounding in the file: 216/255 is 0.84706, and a
    // stored 0.847 still matches.
    if (contents_of(md.doc, d) == text && close_numbers(pin_place(md, page, d), {r[0], r[1], r[2], r[3]}, 0.01, true) &&
        close_numbers(numbers_of(md.doc, d, "C"), colour, 0.001))
      return {};
  }
  // Kept in a flag because n is no longer 0 after the next line. NM, Name and CreationDate are set
  // on creation only, so a taken-over pin keeps its old name although the mark's id is another.
  const bool created = n == 0;
  if (created) n = create_mark_annotation(md, page, "Text");
  const std::array<double, 4> pin = pinned_rect(md, page, r);
  set_object_entry(md.doc, n, "Rect", number_array_object({pin[0], pin[1], pin[2], pin[3]}));
  // 28 is 4 + 8 + 16, the Print, NoZoom and NoRotate flags. pinned_rect works out Rect for an icon
  // flagged this way, so the two entries have to change together.
  set_object_entry(md.doc, n, "F", PDFObject::integer(28));
  if (created) {
    set_object_entry(md.doc, n, "NM", mark_text_string(name));
    note_mark_name(md, page, n, "Text", name);
    set_object_entry(md.doc, n, "Name", PDFObject::name("Comment"));
  }
  set_object_entry(md.doc, n, "C", number_array_object(colour));
  set_object_entry(md.doc, n, "Contents", mark_text_string(text));
  // RC is the rich-text form of Contents; one left in place would still hold the old words.
  remove_object_entry(md.doc, n, "RC");
  if (created)
    set_object_entry(md.doc, n, "CreationDate", mark_text_string(mark_pdf_date(mark.get("createdAt").as_double())));
  set_object_entry(md.doc, n, "M", mark_text_string(mark_pdf_date(static_cast<double>(md.now_ms))));
  return update_mark_appearance(md, page, n);
}

// A type accepted here but given no branch in add_pdf_underlines falls through to
// write_pdf_page_markup, the last else there, so a new type needs both places.
bool known_type(std::string_view type) {
  return type == "underline" || type == "strikeout" || type == "comment" || type == "measure" || type == "freetext" ||
         is_shape_type(type);
}

// A valid scale replaces the stored one; null or an invalid scale removes it without an error.
// With nothing stored to remove, or no usable catalog, the document is left as it is.
void set_catalog_scale(MarkDocument& md, const JsonValue& scale) {
  const std::optional<uint32_t> root = root_object_number(md.doc.trailer);
  if (!root || !md.doc.get(*root) || !md.doc.get(*root)->is_dict()) return;
  if (!scale.is_null() && valid_measure_scale(scale))
    set_object_entry(md.doc, *root, kScaleKey, mark_text_string(scale.serialize()));
  else if (dict_lookup(*md.doc.get(*root)->entries(), kScaleKey))
    remove_object_entry(md.doc, *root, kScaleKey);
}

}  // namespace

EngineResult<Bytes> add_pdf_underlines(Bytes input, const JsonValue& marks, std::string_view password,
                                       const JsonValue& measure_scale, const AssetMap& fonts, int64_t now_ms) {
  // 1–2. Limits and opening.
  if (input.empty() || input.size() > kMaxInput || (marks.is_array() && marks.size() > kMaxMarks))
    return fail(mark_error(kTooLargeMessage));
  // Placed after the limits, which ask for size() only when marks is an array; any other value
  // passes them and is refused here.
  if (!marks.is_array()) return fail(mark_error(kMarkDamagedMessage));
  TARVIK_ASSIGN(MarkDocument md, open_mark_document(std::move(input), password, kSavePasswordMessage, fonts, now_ms));
  // 3. The document's scale.
  set_catalog_scale(md, measure_scale);
  // 4. Every mark, in order; the first failure ends the save.
  UnderlineIndex underlines(md);
  // The comment names this save claims: a taken-over pin never takes one of them.
  std::unordered_set<std::string> claimed;
  // Collected before the first mark is written, since a mark that takes over a pin may stand in
  // the list ahead of the mark that owns the pin's name.
  for (const JsonValue& mark : marks.items())
    if (mark.is_object() && mark.get("type").is_string() && mark.get("type").as_string() == "comment" &&
        mark.get("id").is_string())
      claimed.insert(std::string(kCommentPrefix) + mark.get("id").as_string());
  for (const JsonValue& mark : marks.items()) {
    if (!mark.is_object()) return fail(mark_error(kInvalidMarkMessage));
    const JsonValue& type_value = mark.get("type");
    const JsonValue& page = mark.get("page");
    const std::string type = text_or_empty(type_value);
    // NaN and 1.5 fail because they differ from their own trunc; infinity equals its trunc but is
    // not below the page count. In a file of two pages, 0 and 1 pass. write_underline and
    // write_comment rely on this when they cast the page to size_t.
    if (!type_value.is_string() || !known_type(type) || !page.is_number() || page.as_double() < 0 ||
        page.as_double() != std::trunc(page.as_double()) || page.as_double() >= static_cast<double>(md.pages.size()) ||
        !valid_mark_color(mark.get("color")))
      return fail(mark_error(kInvalidMarkMessage));
    if (type == "freetext")
      TARVIK_TRY(write_pdf_free_text(md, mark));
    else if (type == "strikeout")
      TARVIK_TRY(write_pdf_strikeout(md, mark));
    else if (type == "measure")
      TARVIK_TRY(write_pdf_measure(md, mark));
    else if (type == "comment")
      TARVIK_TRY(write_comment(md, mark, claimed));
    else if (type == "underline")
      TARVIK_TRY(write_underline(md, mark, underlines));
    else
      TARVIK_TRY(write_pdf_page_markup(md, mark));
  }
  // 5. The one write.
  return save_mark_document(md);
}

EngineResult<JsonValue> read_pdf_page_markup(Bytes input, std::string_view password) {
  // Reading needs neither fonts nor a clock, so an empty map and time 0 are passed.
  const AssetMap no_fonts;
  if (input.empty()) return fail(mark_error(kMarkDamagedMessage));
  TARVIK_ASSIGN(MarkDocument md,
                open_mark_document(std::move(input), password, kReadAnnotationsPasswordMessage, no_fonts, 0));
  return read_markup_marks(md);
}

EngineResult<JsonValue> read_pdf_measures(Bytes input, std::string_view password, int64_t now_ms) {
  return read_measures_from_bytes(std::move(input), password, now_ms);
}

}  // namespace tarvik
