/*
 * Turns chosen pages of a PDF into a new PDF of print sheets, with one or several pages on a
 * sheet. selectPrintPages and parsePrintPageRanges settle the page numbers in print order,
 * print_worker_build_options joins them with the layout options, and buildPrintCopy does the rest.
 * It opens the source, gathers one record per distinct page, copies page content and annotation
 * appearances over as Form XObjects, and draws them on the sheets through matrices. Missing
 * appearances are generated inside the source document, so generation and the finishing of its
 * fonts must be over before copying starts.
 */
#include "print_copy/print_copy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "crypto/security.h"
#include "duplicate/widget_appearance.h"
#include "fonts/embedded_font.h"
#include "job/options.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "parser/load.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

using Matrix6 = std::array<double, 6>;

// Bits of an annotation's F entry, at positions 1, 2 and 6 of the PDF flag word. One of them is
// enough to keep the annotation off the print.
constexpr int64_t kInvisibleFlag = 1;
constexpr int64_t kHiddenFlag = 2;
constexpr int64_t kNoViewFlag = 32;

// Number() of a JSON value: NaN for what does not convert (and for a missing value).
double js_number(const JsonValue* value) {
  if (!value) return std::nan("");
  auto [ok, number] = is_number_like_json(*value);
  return ok ? number : std::nan("");
}

// A missing key and a value that is not a string both give an empty view, which matches none of
// the keywords callers compare with, so their defaults apply. The view points into options and
// must not outlive it.
std::string_view string_option(const JsonValue& options, std::string_view key) {
  const JsonValue* v = options.find(key);
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

// The property name a value looks a table entry up by (a script's String()).
std::string key_text(const JsonValue* value) {
  // A missing value becomes an empty key, which matches no table entry. The number 2 and the
  // string "2" give the same key.
  if (!value) return std::string();
  if (value->is_string()) return value->as_string();
  if (value->is_number()) return format_js_number(value->as_double());
  return std::string();
}

// The product that applies a first and b second (row vectors, as PDF matrices).
Matrix6 concat(const Matrix6& a, const Matrix6& b) {
  // Order matters: a move by (-10, -20) followed by a scale of 2 gives {2, 0, 0, 2, -20, -40},
  // while the scale first and the move second leaves the move at (-10, -20).
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

// Writes the six numbers and the cm operator with no space after it, so callers add their own
// separator. Because cm multiplies onto the current matrix, callers open with q first and restore
// with Q.
void append_matrix(std::string& line, const Matrix6& m) {
  for (double v : m) {
    line += print_number(v);
    line += ' ';
  }
  line += "cm";
}

bool is_digits(std::string_view s) {
  // Empty text must fail here, or an open range such as "3-" would pass with an empty second part.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The tokens of a range text: split at every run of commas, semicolons and white space.
std::vector<std::string_view> range_tokens(std::string_view text) {
  // For "1-3, 5" the comma closes "1-3", the space right after it adds nothing because start
  // already stands there, and the end of the text closes "5". The views point into text.
  std::vector<std::string_view> tokens;
  size_t start = 0, pos = 0;
  while (pos < text.size()) {
    size_t at = pos;
    uint32_t cp = next_utf8(text, pos);
    if (cp == ',' || cp == ';' || is_engine_white_space(cp)) {
      if (at > start) tokens.push_back(text.substr(start, at - start));
      // pos is already past the whole separator, so one of several bytes is skipped in full.
      start = pos;
    }
  }
  if (text.size() > start) tokens.push_back(text.substr(start));
  return tokens;
}

// page_count is taken after decryption, so both members describe the readable document.
struct SourceOpen {
  PDFDocument doc;
  uint64_t page_count = 0;
};

// The document as the print copy reads it: no password, so an encrypted file opens only
// when its user password is empty.
Result<SourceOpen> open_source(SharedBuffer bytes) {
  // A null buffer is treated as an empty file, so load_document has a buffer to look at.
  if (!bytes) bytes = std::make_shared<const Bytes>();
  auto loaded = load_document(std::move(bytes));
  if (!loaded.ok()) return fail(load_error_message(loaded.error()));
  SourceOpen out{std::move(loaded).value(), 0};
  if (out.doc.encrypted) {
    auto info = read_encryption_info(out.doc);
    if (!info.ok()) return fail(info.error().message);
    std::optional<AuthResult> auth;
    if (info->has_value()) auth = authenticate_password(**info, "");
    // Missing encryption information, no authentication result and any access level but 2 all end
    // in the same message.
    if (!auth || auth->access_level != 2) return fail("This PDF requires a password to open.");
    // Decryption changes out.doc itself and has to come before the pages are counted and read.
    CodedStatus decrypted = decrypt_document(out.doc, auth->key, (**info).encrypt_object_number);
    if (!decrypted.ok()) return fail(decrypted.error().message);
  }
  auto count = count_pages(out.doc);
  if (!count.ok()) return fail(count.error().message);
  out.page_count = *count;
  return out;
}

// One distinct page of the copy.
struct PrintPage {
  // Counted from 1; it also goes into the XObject names on the sheets.
  uint64_t number = 0;
  uint32_t object = 0;
  Rect box;
  int64_t rotation = 0;
  std::vector<PlacedAppearance> found;                     // in the source document
  PDFObject content;                                       // the page's Form XObject, in the copy
  std::vector<std::pair<PDFObject, Matrix6>> appearances;  // in the copy
  // Size of the box before rotation, as rotation_matrix expects it.
  double w0 = 0, h0 = 0;
  // Size as seen after rotation: w0 and h0 trade places at 90 and 270 degrees. Fitting, centring
  // and the choice of orientation use these.
  double display_width = 0, display_height = 0;
};

// An appearance stream may leave out Type and Subtype (annotations imply them), but drawn
// with Do it is an XObject and needs them, or viewers skip it.
void mark_form_xobject(PDFDocument& doc, uint32_t number) {
  PDFObject* stream = get_object_mut(doc, number);
  // Nothing is marked when the object is missing or is no stream.
  if (!stream || !stream->is_stream()) return;
  Dict& dict = stream->stream_value().dict;
  if (dict_get_name(doc.objects, dict, "Subtype") == "Form") return;
  dict_set(dict, "Type", PDFObject::name("XObject"));
  dict_set(dict, "Subtype", PDFObject::name("Form"));
}

// Turns a page clockwise and shifts it back so that its lower left corner is at the origin again.
// The box must already start at (0, 0). With w0 = 600 and h0 = 800, a rotation of 90 sends (x, y)
// to (y, 600 - x): the corner (600, 0) lands on (0, 0) and (600, 800) on (800, 0). Other rotation
// values leave the page unturned.
Matrix6 rotation_matrix(int64_t rotation, double w0, double h0) {
  switch (rotation) {
    case 90: return {0, -1, 1, 0, 0, w0};
    case 180: return {-1, 0, 0, -1, w0, h0};
    case 270: return {0, 1, -1, 0, h0, 0};
    default: return {1, 0, 0, 1, 0, 0};
  }
}

}  // namespace

std::string print_number(double value) {
  // Rounds to four decimals: 1.23456 becomes 12346.1, then 12346, then 1.2346. The smallest size
  // left above zero is 0.0001, which JavaScript still writes without an exponent.
  double snapped = std::floor(value * 10000 + 0.5) / 10000;
  // Content streams have no exponent form and no infinities.
  if (!std::isfinite(snapped)) return "0";
  if (snapped == 0) return "0";
  // From 1e21 up, JavaScript's number text switches to an exponent, so the other formatter takes
  // over.
  if (std::fabs(snapped) >= 1e21) return format_json_number(snapped);
  return format_js_number(snapped);
}

JsonValue print_paper_sizes_json() {
  // The keys are the names that buildPrintCopy compares the paper option with.
  JsonValue out = JsonValue::object();
  for (const PrintPaperSize& p : PRINT_PAPER_SIZES) {
    JsonValue size = JsonValue::object();
    size.append("width", JsonValue(p.width));
    size.append("height", JsonValue(p.height));
    out.append(std::string(p.name), std::move(size));
  }
  return out;
}

JsonValue print_nup_grids_json() {
  // The keys are page counts as text, the same text buildPrintCopy compares the nup option with.
  JsonValue out = JsonValue::object();
  for (const PrintNupGrid& g : PRINT_NUP_GRIDS) {
    JsonValue grid = JsonValue::object();
    grid.append("columns", JsonValue(g.columns));
    grid.append("rows", JsonValue(g.rows));
    out.append(std::to_string(g.pages), std::move(grid));
  }
  return out;
}

// Order and repeats are kept as typed, and a range may run backwards: with a total of 5, "5-3,1,1"
// gives 5, 4, 3, 1, 1. The first bad token fails the whole text.
Result<std::vector<uint64_t>> parsePrintPageRanges(std::string_view text, double total) {
  std::string_view trimmed = trim_engine_white_space(text);
  if (trimmed.empty()) return fail(kRangeExample);
  // The length is counted in UTF-16 units, as a script counts a string's length, not in bytes.
  if (utf16_units_of_utf8(trimmed) > kMaxPageRangeChars) return fail(kRangeTooLong);
  std::vector<uint64_t> pages;
  for (std::string_view token : range_tokens(trimmed)) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Splits at dashes and gives up after three parts, since two is the most a range may have.
    // "2-4" yields "2" and "4"; "1-2-3" yields three parts and is refused below.
    for (size_t dash = token.find('-'); parts.size() < 3; dash = token.find('-', start)) {
      parts.push_back(token.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
    if (parts.size() > 2) return fail(kRangeExample);
    double numbers[2] = {0, 0};
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!is_digits(parts[i])) return fail(kRangeExample);
      // strtod needs a terminated string, which a view into the text does not provide.
      std::string digits(parts[i]);
      double n = std::strtod(digits.c_str(), nullptr);
      // Compared as doubles before the casts below, so a run of digits too long for 64 bits is
      // reported as a page outside the document instead of overflowing.
      if (n < 1 || n > total) return fail("Page " + format_js_number(n) + " is not in this document.");
      numbers[i] = n;
    }
    const auto first = static_cast<uint64_t>(numbers[0]);
    if (parts.size() == 1) {
      pages.push_back(first);
      continue;
    }
    const auto last = static_cast<uint64_t>(numbers[1]);
    // Equal ends give a single page. The downward loop cannot wrap, because last is at least 1 and
    // p stops at last - 1.
    if (first <= last)
      for (uint64_t p = first; p <= last; ++p) pages.push_back(p);
    else
      for (uint64_t p = first; p >= last; --p) pages.push_back(p);
  }
  // Reached by text made of separators alone, such as ",".
  if (pages.empty()) return fail(kRangeExample);
  return pages;
}

// Picks the pages by mode, then filters by parity, then reverses. A range of "1-5" with parity
// "odd" and reverse set gives 5, 3, 1.
Result<std::vector<uint64_t>> selectPrintPages(const JsonValue& choice) {
  double total = js_number(choice.find("total"));
  // A total that is missing or no number counts as 0 and is refused by the next check.
  if (std::isnan(total)) total = 0;
  if (total < 1) return fail(kNoPagesToPrint);
  // The bound is 2 to the power 53, up to which a double holds every whole number. A fraction is
  // dropped: a total of 3.7 ends at page 3.
  const double last = std::floor(std::min(total, 9007199254740992.0));
  std::string_view mode = string_option(choice, "mode");
  std::vector<uint64_t> pages;
  if (mode == "current") {
    double current = std::trunc(js_number(choice.find("currentPage")));
    if (std::isnan(current) || current == 0) current = 1;
    // Brings a page outside the document to the nearest end: -4 becomes 1, and 99 of 10 becomes
    // 10. total is at least 1 by now, so the bounds are in order.
    current = std::clamp(current, 1.0, last);
    pages.push_back(static_cast<uint64_t>(current));
  } else if (mode == "range") {
    const JsonValue* range = choice.find("range");
    // Stays empty when range is missing or null, and the parser then refuses it.
    std::string text;
    if (range && range->is_string())
      text = range->as_string();
    else if (range && !range->is_null())
      text = json_scalar_text(*range);
    TARVIK_ASSIGN(pages, parsePrintPageRanges(text, total));
  } else {
    // Any other mode, a missing one included, means all pages.
    const auto count = static_cast<uint64_t>(last);
    pages.reserve(count);
    for (uint64_t p = 1; p <= count; ++p) pages.push_back(p);
  }
  std::string_view parity = string_option(choice, "parity");
  if (parity == "odd" || parity == "even") {
    // Parity goes by the page number in the document, not by the position in the selection.
    const uint64_t keep = parity == "odd" ? 1 : 0;
    std::erase_if(pages, [keep](uint64_t p) { return p % 2 != keep; });
  }
  // For example, a range of "2" with parity "odd" leaves nothing.
  if (pages.empty()) return fail(kNoPagesMatch);
  if (const JsonValue* reverse = choice.find("reverse"); reverse && json_truthy(*reverse))
    std::reverse(pages.begin(), pages.end());
  return pages;
}

// Serves annotations of other subtypes too, not just widgets. An empty result means there is no
// appearance to place, which printable_annotations takes as the sign to generate one for a widget.
std::optional<PlacedAppearance> appearance_placement(const PDFDocument& doc, const PDFObject& annotation) {
  std::optional<PinnedAppearance> pinned = pin_widget_appearance(doc, annotation);
  if (!pinned) return std::nullopt;
  return PlacedAppearance{std::move(pinned->appearance), pinned->matrix};
}

// Collects the appearances to draw, in the order of Annots, so later ones stay on top. doc is not
// const because a widget without an appearance gets one generated; context is shared over the
// pages, and the caller must finish its fonts before copying from doc.
std::vector<PlacedAppearance> printable_annotations(PDFDocument& doc, const Dict& page, std::string_view markups,
                                                    WidgetTextContext& context) {
  std::vector<PlacedAppearance> out;
  // Returns before generation, so this choice leaves the source as it was.
  if (markups == "document-only") return out;
  const PDFObject& annots = dict_get(doc.objects, page, "Annots");
  if (!annots.is_array()) return out;
  // Generation below may add objects, so the elements are held by value.
  const Array elements = annots.array_items();
  const int64_t rotation = page_geometry(doc.objects, page).rotation;
  for (const PDFObject& element : elements) {
    const PDFObject& annotation = doc.resolve(element);
    if (!annotation.is_dict_or_stream()) continue;
    const Dict& entries = *annotation.entries();
    std::optional<std::string> subtype = dict_get_name(doc.objects, entries, "Subtype");
    const bool widget = subtype && *subtype == "Widget";
    if (subtype && (*subtype == "Popup" || *subtype == "Link")) continue;
    if (markups == "form-fields-only" && !widget) continue;
    const PDFObject& flags = doc.resolve(dict_get(doc.objects, entries, "F"));
    const int64_t f = flags.is_integer() ? flags.int_value()
                      : flags.is_real()  ? truncate_to_i64(flags.real_value())
                                         : 0;
    if (f & (kInvisibleFlag | kHiddenFlag | kNoViewFlag)) continue;
    std::optional<PlacedAppearance> placed = appearance_placement(doc, element);
    if (!placed && widget) {
      // A widget whose appearance cannot be generated is left out; it does not fail the copy.
      if (!generate_widget_appearance(doc, element, context).ok()) continue;
      placed = appearance_placement(doc, element);
    }
    if (!placed) continue;
    if (auto upright = upright_annotation_matrix(doc.objects, entries, rotation))
      placed->matrix = concat(placed->matrix, *upright);
    out.push_back(std::move(*placed));
  }
  return out;
}

// Opens the file just as buildPrintCopy does, so a file refused at opening here is refused there
// with the same message.
Result<uint64_t> print_page_count(SharedBuffer bytes) {
  TARVIK_ASSIGN(SourceOpen source, open_source(std::move(bytes)));
  return source.page_count;
}

// Carries over only the layout keys. The page choice itself (mode, range, parity, reverse) is
// already settled in pages. Absent keys stay absent, so the defaults of buildPrintCopy apply.
JsonValue print_worker_build_options(const JsonValue& request, const std::vector<uint64_t>& pages) {
  JsonValue options = JsonValue::object();
  JsonValue list = JsonValue::array();
  for (uint64_t p : pages) list.push_back(JsonValue(p));
  options.append("pages", std::move(list));
  for (std::string_view key : {"paper", "orientation", "sizing", "nup", "order", "border", "markups"})
    if (const JsonValue* v = request.is_object() ? request.find(key) : nullptr) options.append(std::string(key), *v);
  return options;
}

// The paper size is the final one, after any swap for orientation, and scale is that of the first
// page on the first sheet.
JsonValue print_copy_report(const JsonValue& pages, const PrintCopyResult& copy) {
  JsonValue report = JsonValue::object();
  report.append("pages", pages);
  report.append("sheets", JsonValue(copy.sheets));
  JsonValue paper = JsonValue::array();
  paper.push_back(JsonValue(copy.paper[0]));
  paper.push_back(JsonValue(copy.paper[1]));
  report.append("paper", std::move(paper));
  report.append("landscape", JsonValue(copy.landscape));
  report.append("scale", JsonValue(copy.scale));
  return report;
}

// Unknown markups, sizing, nup and paper values fall back to defaults, while a custom scale out of
// range or a bad page list fails the build. Pages may repeat and keep their order; each distinct
// one is copied once and drawn as often as it is listed.
Result<PrintCopyResult> buildPrintCopy(SharedBuffer bytes, const JsonValue& options, const AssetMap* assets) {
  static const JsonValue kNoOptions = JsonValue::object();
  const JsonValue& o = options.is_object() ? options : kNoOptions;

  // 1. The settled options.
  std::string markups(string_option(o, "markups"));
  if (markups != "document-only" && markups != "form-fields-only") markups = "document-and-markups";
  const JsonValue* sizing = o.find("sizing");
  std::string sizing_mode;
  double custom_scale = 1;
  if (sizing && sizing->is_object()) sizing_mode = std::string(string_option(*sizing, "mode"));
  if (sizing_mode != "actual" && sizing_mode != "shrink" && sizing_mode != "custom") sizing_mode = "fit";
  if (sizing_mode == "custom") {
    // sizing is not null here, since the mode can be "custom" only when it was read from that
    // object.
    double percent = js_number(sizing->find("scale"));
    // Written as a negated test so that NaN, from a missing or unreadable scale, fails as well.
    if (!(percent >= 1 && percent <= 1000)) return fail(kScaleOutOfRange);
    custom_scale = percent / 100;
  }
  // Stays in force when nup matches no entry of the table.
  PrintNupGrid grid = PRINT_NUP_GRIDS[0];
  const std::string nup_key = key_text(o.find("nup"));
  for (const PrintNupGrid& g : PRINT_NUP_GRIDS)
    if (nup_key == std::to_string(g.pages)) grid = g;
  const bool down = string_option(o, "order") == "down";
  const JsonValue* border_value = o.find("border");
  // Only a real boolean true counts, and a sheet holding one page gets no border.
  const bool border = grid.pages > 1 && border_value && border_value->is_bool() && border_value->as_bool();
  std::string_view orientation = string_option(o, "orientation");

  // 2. The document.
  TARVIK_ASSIGN(SourceOpen source, open_source(std::move(bytes)));
  PDFDocument& src = source.doc;
  if (source.page_count < 1) return fail(kNoPagesToPrint);

  // 3. The pages, in print order.
  const JsonValue* pages_value = o.find("pages");
  if (!pages_value || !pages_value->is_array() || pages_value->items().empty()) return fail(kChooseThePages);
  std::vector<uint64_t> pages;
  pages.reserve(pages_value->items().size());
  for (const JsonValue& entry : pages_value->items()) {
    double n = std::trunc(js_number(&entry));
    // NaN fails this test too. Fractions were cut off before it, so 2.9 means page 2.
    if (!(n >= 1 && n <= static_cast<double>(source.page_count))) return fail(kChosenPageMissing);
    pages.push_back(static_cast<uint64_t>(n));
  }

  // 4. The sheets.
  const uint64_t per_sheet = static_cast<uint64_t>(grid.pages);
  // Rounds up: 5 pages at 4 to a sheet give (5 + 3) / 4 = 2 sheets.
  const uint64_t sheets = (pages.size() + per_sheet - 1) / per_sheet;
  if (sheets > kMaxPrintSheets) return fail(kTooManySheets);

  // 5-6. One record per distinct page, in order of first appearance. Appearances are
  // found (and generated) first, and the fonts generation embedded are finished, so that
  // what is copied is complete.
  auto refs = page_refs(src);
  if (!refs.ok()) return fail(refs.error().message);
  std::vector<PrintPage> records;
  // Page number to index in records. An index stays good while the vector grows; a pointer would
  // not.
  std::map<uint64_t, size_t> record_of;
  WidgetTextContext text_context{{}, assets, "printCopy", false};
  for (uint64_t number : pages) {
    if (record_of.count(number)) continue;
    // The numbers were checked against page_count, but refs is what gets indexed, so a shorter
    // list is reported here and not read past its end.
    if (number > refs->size()) return fail(kDamagedPageTree);
    PrintPage record;
    record.number = number;
    record.object = (*refs)[number - 1];
    const PDFObject* page_object = src.get(record.object);
    if (!page_object || !page_object->entries()) return fail(kDamagedPageTree);
    // A copy, because generating appearances may add objects to src while the page's entries are
    // in use.
    const Dict page = *page_object->entries();
    PageBox geometry = page_geometry(src.objects, page);
    record.box = geometry.box;
    record.rotation = geometry.rotation;
    record.w0 = record.box.x1 - record.box.x0;
    record.h0 = record.box.y1 - record.box.y0;
    const bool turned = record.rotation == 90 || record.rotation == 270;
    record.display_width = turned ? record.h0 : record.w0;
    record.display_height = turned ? record.w0 : record.h0;
    record.found = printable_annotations(src, page, markups, text_context);
    record_of[number] = records.size();
    records.push_back(std::move(record));
  }
  // Placed after the last page, when no more text can be added to these fonts, and before the
  // first object is copied out of src.
  for (EmbeddedFont& font : text_context.fonts) finish_embedded_font(font, src);

  PDFDocument out = new_document();
  // One map goes with all the copies made from src to out, pages and appearances alike.
  PDFGraftMap graft;
  for (PrintPage& record : records) {
    const PDFObject page_ref = PDFObject::reference(record.object);
    TARVIK_ASSIGN(Bytes content, page_contents(src, *src.get(record.object)->entries()));
    Dict form;
    dict_set(form, "Type", PDFObject::name("XObject"));
    dict_set(form, "Subtype", PDFObject::name("Form"));
    // The box keeps the page's own coordinates and clips its content; the move to the origin is
    // left to the matrix on the sheet.
    dict_set(form, "BBox", number_array_object({record.box.x0, record.box.y0, record.box.x1, record.box.y1}));
    // Resources may sit on a parent in the page tree. The form stands outside that tree, so it has
    // to carry them itself.
    const PDFObject& resources = get_inheritable(src.objects, page_ref, "Resources");
    if (!resources.is_null()) dict_set(form, "Resources", copy_object_graph(graft, out, src, resources));
    const PDFObject& group = get_inheritable(src.objects, page_ref, "Group");
    if (!group.is_null()) dict_set(form, "Group", copy_object_graph(graft, out, src, group));
    record.content = add_object(out, PDFObject::stream(std::move(form), StreamData(std::move(content))));
    for (const PlacedAppearance& found : record.found) {
      PDFObject copy = copy_object_graph(graft, out, src, found.appearance);
      // A sheet's XObject entry must point to an indirect object, and the marking below needs its
      // number.
      if (!copy.is_ref()) copy = add_object(out, std::move(copy));
      mark_form_xobject(out, copy.ref().num);
      record.appearances.emplace_back(std::move(copy), found.matrix);
    }
    record.found.clear();
  }

  // 7. The paper.
  double width = 595, height = 842;
  if (const PrintPaperSize* named = [&]() -> const PrintPaperSize* {
        std::string_view paper = string_option(o, "paper");
        for (const PrintPaperSize& p : PRINT_PAPER_SIZES)
          if (p.name == paper) return &p;
        return nullptr;
      }()) {
    width = named->width;
    height = named->height;
  }
  // Overrides the named paper, but only if both numbers are from 72 to 4000; otherwise the size
  // settled above stays.
  if (const JsonValue* size = o.find("paperSize"); size && size->is_array() && size->items().size() == 2) {
    const JsonValue& w = size->items()[0];
    const JsonValue& h = size->items()[1];
    auto fits = [](const JsonValue& v) { return v.is_number() && v.as_double() >= 72 && v.as_double() <= 4000; };
    if (fits(w) && fits(h)) {
      width = w.as_double();
      height = h.as_double();
    }
  }
  // The first page in print order decides the orientation of all sheets when the option names
  // none.
  const PrintPage& first = records[record_of.at(pages.front())];
  const bool want_landscape =
      orientation == "landscape" || (orientation != "portrait" && first.display_width > first.display_height);
  // Swaps only when the paper lies the wrong way: 595 by 842 with a first page shown at 800 by 600
  // becomes 842 by 595. Square paper stays as it is.
  if ((want_landscape && height > width) || (!want_landscape && width > height)) std::swap(width, height);

  // 8-10. The sheets.
  const double cell_width = width / grid.columns;
  const double cell_height = height / grid.rows;
  double first_scale = 1;
  Array kids;
  kids.reserve(sheets);
  const PDFObject pages_ref = *dict_lookup(*catalog_dict(out), "Pages");  // as new_document made it
  for (uint64_t s = 0; s < sheets; ++s) {
    std::vector<std::string> lines;
    Dict xobjects;
    const uint64_t begin = s * per_sheet;
    // The last sheet may be partly filled: with 5 pages at 4 to a sheet, the second one runs from
    // 4 to 5.
    const uint64_t end = std::min<uint64_t>(begin + per_sheet, pages.size());
    for (uint64_t k = 0; begin + k < end; ++k) {
      const PrintPage& record = records[record_of.at(pages[begin + k])];
      const uint64_t columns = static_cast<uint64_t>(grid.columns), rows = static_cast<uint64_t>(grid.rows);
      // With 2 columns and 3 rows, the page at k = 3 goes to column 1, row 1 when filling across,
      // and to column 1, row 0 when filling down.
      const uint64_t column = down ? k / rows : k % columns;
      const uint64_t row = down ? k % rows : k / columns;
      const double cx = static_cast<double>(column) * cell_width;
      // Row 0 is the top one, while PDF coordinates grow upward from the bottom edge.
      const double cy = static_cast<double>(rows - 1 - row) * cell_height;
      // The line is 0.7 wide and is drawn 0.35 inside the cell, so its outer edge falls exactly on
      // the cell's edge.
      if (border)
        lines.push_back("q 0 G 0.7 w " + print_number(cx + 0.35) + " " + print_number(cy + 0.35) + " " +
                        print_number(cell_width - 0.7) + " " + print_number(cell_height - 0.7) + " re S Q");
      // The tighter direction decides: a 600 by 1000 page in a 300 by 400 cell gets min(0.5, 0.4)
      // = 0.4.
      const double fit = std::min(cell_width / record.display_width, cell_height / record.display_height);
      double scale = fit;
      if (sizing_mode == "actual") scale = 1;
      if (sizing_mode == "shrink") scale = std::min(1.0, fit);
      if (sizing_mode == "custom") scale = custom_scale;
      if (s == 0 && k == 0) first_scale = scale;
      // Centres the page: in that example, (300 - 240) / 2 = 30 on each side. With a scale above
      // the fit this goes negative, and the page extends equally past both edges.
      const double bx = cx + (cell_width - record.display_width * scale) / 2;
      const double by = cy + (cell_height - record.display_height * scale) / 2;
      // The steps must run in this order: box corner to the origin, turn, scale, then move into
      // the cell. The move comes last so that it is neither turned nor scaled.
      Matrix6 m = concat(Matrix6{1, 0, 0, 1, -record.box.x0, -record.box.y0},
                         rotation_matrix(record.rotation, record.w0, record.h0));
      m = concat(m, Matrix6{scale, 0, 0, scale, 0, 0});
      m = concat(m, Matrix6{1, 0, 0, 1, bx, by});
      const std::string number = std::to_string(record.number);
      if (markups != "form-fields-only") {
        const std::string name = "P" + number;
        // Named after the page number, so a page repeated on a sheet sets the same entry to the
        // same object.
        dict_set(xobjects, name, record.content);
        std::string line = "q ";
        append_matrix(line, m);
        lines.push_back(line + " /" + name + " Do Q");
      }
      // The page's matrix is set once around the whole group, and each appearance adds its own
      // inside a nested q and Q. The lone Q after the loop closes the outer one.
      if (markups != "document-only" && !record.appearances.empty()) {
        std::string open = "q ";
        append_matrix(open, m);
        lines.push_back(std::move(open));
        for (size_t i = 0; i < record.appearances.size(); ++i) {
          const std::string name = "A" + number + "_" + std::to_string(i);
          dict_set(xobjects, name, record.appearances[i].first);
          std::string line = "q ";
          append_matrix(line, record.appearances[i].second);
          lines.push_back(line + " /" + name + " Do Q");
        }
        lines.push_back("Q");
      }
    }
    std::string data;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) data += '\n';
      data += lines[i];
    }
    PDFObject contents = add_object(out, PDFObject::stream(Dict{}, StreamData(Bytes(data.begin(), data.end()))));
    Dict sheet;
    dict_set(sheet, "Type", PDFObject::name("Page"));
    dict_set(sheet, "MediaBox", number_array_object({0, 0, width, height}));
    dict_set(sheet, "Rotate", PDFObject::integer(0));
    dict_set(sheet, "Resources", PDFObject::dictionary(Dict{{"XObject", PDFObject::dictionary(std::move(xobjects))}}));
    dict_set(sheet, "Contents", std::move(contents));
    dict_set(sheet, "Parent", pages_ref);
    kids.push_back(add_object(out, PDFObject::dictionary(std::move(sheet))));
  }
  // Replaces the entries of the page tree that new_document made. Kids has one element per sheet,
  // so Count must be the same number.
  set_object_entry(out, pages_ref.ref().num, "Kids", PDFObject::array(std::move(kids)));
  set_object_entry(out, pages_ref.ref().num, "Count", PDFObject::integer(static_cast<int64_t>(sheets)));

  // 11. The compressed save, written alike by both builds.
  TARVIK_ASSIGN(Bytes written, write_document(out, {.garbage_collect = true,
                                                    .compress_streams = true,
                                                    .parity_serialisation = true,
                                                    .parity_deflate = true}));
  PrintCopyResult result;
  result.bytes = std::move(written);
  result.sheets = sheets;
  result.paper[0] = width;
  result.paper[1] = height;
  // Read from the final size, so square paper reports false even when landscape was asked for.
  result.landscape = width > height;
  result.scale = first_scale;
  return result;
}

}  // namespace tarvik
