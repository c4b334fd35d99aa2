/*
 * Removes marked areas from a PDF, either exactly (content under the marks is taken out) or by
 * turning marked pages into images with the marks blacked out. RedactOperation::start checks the
 * request and opens the document, repeated step() calls do the work, and finish() writes the copy
 * and checks it. The exact path runs clean-up, admission, marked pages and fonts in that order;
 * the rasterise path goes straight to the pages and does its clean-up in finish(). All steps share
 * one RedactState, whose record of removed text is filled along the way and compared with what is
 * left. A failed step discards that state, so no partly redacted copy can be written.
 */
#include "redaction/redact_pdf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "content_lexer/content_walker.h"
#include "crypto/sha2.h"
#include "filters/encode.h"
#include "job/signatures.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "parser/load.h"
#include "redaction/admission.h"
#include "redaction/cleanup.h"
#include "redaction/cleanup_final.h"
#include "redaction/cleanup_raster.h"
#include "redaction/leak_scan.h"
#include "redaction/open_for_redaction.h"
#include "redaction/paint_analysis.h"
#include "redaction/redaction.h"
#include "redaction/scrub_fonts.h"
#include "render/image_load.h"
#include "render/page_render.h"
#include "structured_text/structured_text.h"
#include "writer/writer.h"

namespace tarvik::redaction {

namespace {

// Bounds the image comparison on both paths; a copy with more candidate images is refused, not
// partly checked.
constexpr size_t kMaxDigestedImages = 1000;
constexpr size_t kLeakRounds = 8;
// A step or finish after the operation ended (or before its steps are done).
constexpr const char* kEnded = "This redaction has already ended.";
constexpr uint64_t kMaxDigestSamples = 20000000;
constexpr size_t kMaxTreeNodes = 200000;

// For refusals that already have a caller-facing code; failures of the steps go through step_error
// instead.
Failure<RedactError> refuse(const char* code, std::string message) {
  return fail(RedactError{code, std::move(message)});
}

// A step's failure as the caller sees it: the steps' refusals carry PDF_UNSUPPORTED, and so
// does any failure that says what is wrong with the PDF or its page.
RedactError step_error(const CodedFailure& failure) {
  const std::string& m = failure.message;
  // rfind with position 0 is a prefix test. Other failures get an empty code and keep their
  // message.
  if (failure.code == FailureCode::Unsupported || m.rfind("This PDF", 0) == 0 || m.rfind("This page", 0) == 0)
    return RedactError{"PDF_UNSUPPORTED", m};
  return RedactError{"", m};
}

std::string page_sentence(uint64_t page, const char* sentence) {
  std::string out = "Page ";
  out += std::to_string(page);
  out += ": ";
  out += sentence;
  return out;
}

// Rectangles that merely touch do not overlap: the shared part must exceed 0.001 on both axes. A
// box ending at x 100 and a mark starting at x 100 share 0 and do not count.
bool overlaps(const Rect& a, const Rect& b) {
  return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > 0.001 && std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > 0.001;
}

Rect quad_bounds(std::span<const double, 8> quad) {
  // Starts inside out, so the first corner sets all four bounds.
  Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (size_t k = 0; k < 8; k += 2) {
    r.x0 = std::fmin(r.x0, quad[k]);
    r.x1 = std::fmax(r.x1, quad[k]);
    r.y0 = std::fmin(r.y0, quad[k + 1]);
    r.y1 = std::fmax(r.y1, quad[k + 1]);
  }
  return r;
}

bool finite_quad(std::span<const double, 8> quad) {
  for (double v : quad)
    if (!std::isfinite(v)) return false;
  return true;
}

// Empty text counts as white space, as the loop finds nothing against it.
bool white_space_text(std::string_view utf8) {
  size_t pos = 0;
  while (pos < utf8.size())
    if (!is_text_white_space(next_utf8(utf8, pos))) return false;
  return true;
}

// The six numbers are in PDF order, with the translation in the last two.
std::array<double, 2> apply(const Matrix& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// The corners (x0 y0, x1 y0, x1 y1, x0 y1) of a device rectangle in user space.
std::array<double, 8> user_quad(const Rect& r, const Matrix& inverse) {
  // Each corner is mapped by itself, so on a rotated page the result keeps the corner order and
  // need not start at the lower left.
  std::array<double, 8> q{};
  const double xs[4] = {r.x0, r.x1, r.x1, r.x0};
  const double ys[4] = {r.y0, r.y0, r.y1, r.y1};
  for (size_t i = 0; i < 4; ++i) {
    auto p = apply(inverse, xs[i], ys[i]);
    q[2 * i] = p[0];
    q[2 * i + 1] = p[1];
  }
  return q;
}

// A matrix number with at most 8 decimals, trailing zeros and point dropped, "0" for zero.
std::string matrix_number(double v) {
  char buffer[64];
  // Fixed notation is used because PDF numbers have no exponent form. 0.5 prints as "0.50000000"
  // and is trimmed to "0.5"; 12 goes from "12.00000000" through "12." to "12".
  int n = std::snprintf(buffer, sizeof buffer, "%.8f", v);
  if (n <= 0 || size_t(n) >= sizeof buffer) return std::string(1, '0');
  // Trimmed in place: the text is built once.
  size_t end = size_t(n);
  if (std::memchr(buffer, '.', end)) {
    while (end > 0 && buffer[end - 1] == '0') --end;
    if (end > 0 && buffer[end - 1] == '.') --end;
  }
  // A tiny negative value prints as "-0.00000000" and trims to "-0", which is written as "0".
  if (end == 0 || (end == 2 && buffer[0] == '-' && buffer[1] == '0')) return std::string(1, '0');
  return std::string(buffer, end);
}

// For the notices: 100.456 becomes 100.46, and -0.001 rounds to negative zero, which the next test
// turns into plain 0.
std::string two_decimals(double v) {
  double r = std::round(v * 100) / 100;
  if (r == 0) r = 0;  // no "-0"
  return format_js_number(r);
}

JsonValue rect_json(const Rect& r) {
  JsonValue a = JsonValue::array();
  for (double v : {r.x0, r.y0, r.x1, r.y1}) a.push_back(f64_to_json_number(v));
  return a;
}

// Must give the same width:height:hex form as touched_digest, since verify_copy looks the result
// up among those digests. With the size in the text, equal bytes in another shape do not match.
std::string digest_of(const Picture& pic) {
  Sha256Digest d = sha256(ByteView(pic.pixels));
  static const char* kHex = "0123456789abcdef";
  std::string out = std::to_string(pic.width);
  out += ':';
  out += std::to_string(pic.height);
  out += ':';
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// One entry per marked page, however many marks it has. `user` and `device` run in parallel: the
// same index is the same mark.
struct MarkedPage {
  uint64_t number = 0;  // 1-based
  uint32_t object = 0;
  std::vector<Rect> user;    // the marks as given
  std::vector<Rect> device;  // their bounds under the page transform
  Matrix inverse = kIdentityMatrix;
};

// The exact path goes through these in order; the rasterise path starts at Pages and jumps from
// there to Done.
enum class Stage { Cleanup, Admission, Pages, Fonts, Done };

}  // namespace

// Everything one operation carries between its steps. It owns the opened document, and
// RedactOperation drops the whole of it on failure or in finish().
struct RedactState {
  RedactRequest request;
  // True for the fallback "none"; it selects the path in start, step and finish.
  bool exact = true;
  RedactionOpening opening;
  bool signed_doc = false;
  // The object numbers of all pages in page order, so page n is at index n - 1.
  std::vector<uint32_t> pages;
  std::vector<MarkedPage> marked;
  size_t next = 0;  // the next marked page
  Stage stage = Stage::Cleanup;
  // The `removed` record in here is filled by the clean-up and page steps and read by the font
  // step, the leak scans and the raster clean-up.
  RedactionSession session;
  NeutralNames names;
  std::vector<std::string> cleanup_notices, admission_notices, page_notices, map_notices;
  std::vector<RedactedBox> boxes;
  std::vector<RemovedBeyondMarks> beyond;
  std::set<std::string> touched_digests;
  // Kept apart from the digests: an image whose pixels cannot be decoded has no digest, yet still
  // sets this and so makes verify_copy read the copy.
  bool touched_image = false;
  // The rasterise path's detached annotations and content, and the text under its marks.
  std::vector<uint32_t> raster_pages, detached, original_content;
  std::vector<std::string> removed_runs;
  std::vector<std::string> raster_notices;
  // The images under the rasterised pages' marks, which the copy must not keep.
  std::set<ImageFingerprint> raster_images;
  std::set<uint32_t> raster_images_seen;
  uint64_t image_counter = 0;

  const MarkedPage* page_of_object(uint32_t object) const {
    for (const MarkedPage& p : marked)
      if (p.object == object) return &p;
    return nullptr;
  }
  // Turns an object number into the 1-based page number used in results; 0 means the object is not
  // a page.
  uint64_t number_of_object(uint32_t object) const {
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i] == object) return i + 1;
    return 0;
  }
};

namespace {

// ---- regions ---------------------------------------------------------------------------

std::optional<Rect> valid_rect(const JsonValue& value) {
  // Accepts exactly four finite numbers of at most 1,000,000 in size, with the second corner
  // strictly beyond the first. [10, 10, 10, 20] has no width and is refused, and swapped corners
  // are not put right.
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto n = value[i].get_number();
    if (!n || !std::isfinite(*n) || std::fabs(*n) > 1000000) return std::nullopt;
    v[i] = *n;
  }
  if (!(v[2] > v[0]) || !(v[3] > v[1])) return std::nullopt;
  return Rect{v[0], v[1], v[2], v[3]};
}

// Checks every mark before anything is changed and groups them by page, in the order in which
// pages first appear. Marks on pages 3, 1 and 3 give two entries: page 3 with two marks, then page
// 1 with one. One bad mark refuses the whole request.
Result<std::vector<MarkedPage>, RedactError> read_regions(const PDFDocument& doc, const std::vector<uint32_t>& pages,
                                                          const JsonValue& regions) {
  if (!regions.is_array() || regions.size() < 1 || regions.size() > kMaxMarks)
    return refuse("INVALID_REGION", kMarkCount);
  std::vector<MarkedPage> out;
  for (size_t i = 0; i < regions.size(); ++i) {
    const JsonValue& region = regions[i];
    if (!region.is_object()) return refuse("INVALID_REGION", kMarkInvalid);
    auto page = region.get("page").get_number();
    auto rect = valid_rect(region.get("rect"));
    // The page must be a whole number from 1 to the page count; the range test comes before the
    // conversion to an integer below.
    if (!page || !rect || !(*page >= 1) || *page > double(pages.size()) || std::trunc(*page) != *page)
      return refuse("INVALID_REGION", kMarkInvalid);
    uint64_t number = uint64_t(*page);
    const PDFObject* object = doc.get(pages[number - 1]);
    if (!object || !object->entries()) return refuse("INVALID_REGION", kMarkInvalid);
    const Rect box = page_geometry(doc.objects, *object->entries()).box;
    // A hundredth of a unit is allowed on each side for rounding in the caller's coordinates.
    if (rect->x0 < box.x0 - 0.01 || rect->y0 < box.y0 - 0.01 || rect->x1 > box.x1 + 0.01 || rect->y1 > box.y1 + 0.01)
      return refuse("INVALID_REGION", kMarkOutside);
    auto found = std::find_if(out.begin(), out.end(), [&](const MarkedPage& p) { return p.number == number; });
    if (found == out.end()) {
      MarkedPage p;
      p.number = number;
      p.object = pages[number - 1];
      PageView view = page_view(doc, *object->entries());
      // Results are reported in user space, so a page whose transform cannot be inverted is
      // refused here.
      auto inverse = inverse_matrix(view.transform);
      if (!inverse) return refuse("PDF_UNSUPPORTED", kPageDimensions);
      p.inverse = *inverse;
      out.push_back(std::move(p));
      // push_back may move the elements, so the iterator is taken afresh.
      found = out.end() - 1;
    }
    found->user.push_back(*rect);
    const PDFObject* again = doc.get(found->object);
    found->device.push_back(transform_rect_bounds(*rect, page_view(doc, *again->entries()).transform));
  }
  return out;
}

// ---- shared steps ----------------------------------------------------------------------

void add_beyond(RedactState& s, uint64_t page, const Matrix& inverse, const OverRemoval& o) {
  s.beyond.push_back(RemovedBeyondMarks{page, transform_rect_bounds(o.bounds, inverse), o.kind, o.reason});
}

// An object that is no page, or whose transform has no inverse, gives the identity, which leaves
// the bounds as they are.
Matrix inverse_of_page(const PDFDocument& doc, uint32_t object) {
  const PDFObject* page = doc.get(object);
  if (!page || !page->entries()) return kIdentityMatrix;
  return inverse_matrix(page_view(doc, *page->entries()).transform).value_or(kIdentityMatrix);
}

// Whether the page's structured text (without hidden text) still has a character that is
// not white space over one of the marks.
Result<bool, RedactError> text_over_marks(const PDFDocument& doc, uint32_t object, const std::vector<Rect>& marks) {
  const PDFObject* page = doc.get(object);
  // A page that cannot be read counts as still having text, so the caller refuses.
  if (!page || !page->entries()) return true;
  auto text = page_structured_text(doc, *page->entries());
  if (!text.ok()) return refuse("PDF_UNSUPPORTED", text.error());
  for (const TextLine& line : text->lines)
    for (size_t i = 0; i < line.chars.size(); ++i) {
      if (white_space_text(line.chars[i])) continue;
      // Tested per character: one that overlaps a mark even partly counts as remaining.
      Rect box = quad_bounds(line_char_quad(line, i));
      for (const Rect& m : marks)
        if (overlaps(box, m)) return true;
    }
  return false;
}

// Both paths write through here. Collection matters because pages are given new content and
// resources, and the old objects must not be written once nothing refers to them.
CodedResult<Bytes> write_copy(const PDFDocument& doc, const RedactRequest& request, bool compress_images) {
  WriteOptions options;
  options.garbage_collect = true;
  options.compress_streams = true;
  options.compress_override = compress_images;
  options.parity_serialisation = request.parity;
  options.parity_deflate = request.parity;
  return write_document(doc, options);
}

// ---- exact path --------------------------------------------------------------------------

// The image XObjects of a page's inherited XObject resources.
std::vector<const PDFObject*> page_images(const PDFDocument& doc, const Dict& page) {
  std::vector<const PDFObject*> out;
  // Resources may come from a node above the page, so the inherited value is looked up, not just
  // the page's own entry.
  PDFObject inherited = get_inheritable_owned(doc.objects, page, "Resources");
  const Dict* resources = resolve_dict(doc, inherited);
  const Dict* xobjects = resources ? resolve_dict(doc, dict_get(doc.objects, *resources, "XObject")) : nullptr;
  if (!xobjects) return out;
  for (const DictEntry& e : *xobjects) {
    const PDFObject& value = doc.resolve(e.value);
    if (value.is_stream() && dict_get(doc.objects, value.stream_value().dict, "Subtype").is_name("Image")) {
      // The null entry still counts towards the page's number of images, and images_verifiable
      // takes it as a sign that the page is not a scan.
      if (e.key.rfind("QuenlowInline", 0) == 0)
        out.push_back(nullptr);  // never a scanned page
      else
        out.push_back(&value);
    }
  }
  return out;
}

// Image redaction in a document of several images is verified only for scanned pages: no
// image tiling patterns, at most one image per page, none normalised from an inline image,
// each at least 1,000 x 1,000 samples and all of one size.
bool images_verifiable(const PDFDocument& doc, const std::vector<uint32_t>& pages) {
  // Holds resolved objects, so one image used on many pages counts once.
  std::set<const PDFObject*> painted;
  std::optional<std::pair<int64_t, int64_t>> size;
  bool scanned = true;
  for (uint32_t object : pages) {
    const PDFObject* page = doc.get(object);
    if (!page || !page->entries()) continue;
    std::vector<const PDFObject*> images = page_images(doc, *page->entries());
    // This counts the images in the page's resources, whether or not the page draws them.
    if (images.size() > 1) scanned = false;
    for (const PDFObject* image : images) {
      if (!image) {
        scanned = false;
        continue;
      }
      painted.insert(image);
      const Dict& d = image->stream_value().dict;
      const PDFObject& w = dict_get(doc.objects, d, "Width");
      const PDFObject& h = dict_get(doc.objects, d, "Height");
      if (!w.is_integer() || !h.is_integer() || w.int_value() < 1000 || h.int_value() < 1000) {
        scanned = false;
        continue;
      }
      std::pair<int64_t, int64_t> wh{w.int_value(), h.int_value()};
      // Comparing with the last size is enough, because a single difference clears `scanned` for
      // good.
      if (size && *size != wh) scanned = false;
      size = wh;
    }
    // Tiling patterns that paint images.
    PDFObject inherited = get_inheritable_owned(doc.objects, *page->entries(), "Resources");
    const Dict* resources = resolve_dict(doc, inherited);
    const Dict* patterns = resources ? resolve_dict(doc, dict_get(doc.objects, *resources, "Pattern")) : nullptr;
    if (patterns)
      for (const DictEntry& e : *patterns) {
        const PDFObject& p = doc.resolve(e.value);
        if (!p.is_stream()) continue;
        const Dict* pr = resolve_dict(doc, dict_get(doc.objects, p.stream_value().dict, "Resources"));
        // Any XObject resource in a pattern counts, without looking whether it is an image.
        if (pr && dict_lookup(*pr, "XObject")) scanned = false;
      }
  }
  // With at most one image object the scan conditions do not matter. Two 2000 x 3000 scans on two
  // pages pass, while a 2000 x 3000 and a 1200 x 1600 do not.
  return painted.size() <= 1 || scanned;
}

// Everything that has to be known before the first page changes. Admission comes first because it
// may change the document, and the checks and the paint analysis must see the result.
CodedStatus exact_prepare(RedactState& s) {
  PDFDocument& doc = s.opening.doc;
  std::map<uint32_t, std::vector<Rect>> by_object;
  // Admission takes the marks in user space, while the paint analysis below takes the device
  // rectangles.
  for (const MarkedPage& p : s.marked) by_object[p.object] = p.user;
  TARVIK_ASSIGN(AdmissionResult admitted, admit_for_redaction(doc, s.pages, by_object, s.session));
  s.admission_notices = std::move(admitted.notices);

  // Step 3: the marked pages' Contents may be rewritten only when nothing else reaches them
  // (the admission check's test, again after its changes).
  {
    std::vector<uint32_t> marked;
    for (const MarkedPage& p : s.marked) marked.push_back(p.object);
    TARVIK_TRY(check_contents_unshared(doc, marked));
  }
  // Steps 4 and 5: the images the marks touch, before any change.
  // Digests only for images that can be verified: the others are refused below, after
  // every page's analysis (whose own refusals come first).
  std::optional<bool> verifiable;
  for (const MarkedPage& p : s.marked) {
    TARVIK_ASSIGN(PaintAnalysis analysis, analyse_paint(doc, p.object, p.device, s.request.fonts));
    if (analysis.images.empty()) continue;
    s.touched_image = true;
    // Worked out once, when the first touched image turns up, as it walks every page of the
    // document.
    if (!verifiable) verifiable = images_verifiable(doc, s.pages);
    if (!*verifiable) continue;
    for (const TouchedImage& image : analysis.images)
      if (std::string digest = touched_digest(image); !digest.empty()) s.touched_digests.insert(std::move(digest));
  }
  if (verifiable && !*verifiable) return fail(CodedFailure(FailureCode::Unsupported, kMultipleImages));
  return {};
}

// Redacts one marked page and then checks it. Annotations the marks cross go first, then the marks
// are added as Redact annotations and applied, and at last the page's text is read again.
Result<void, RedactError> exact_page(RedactState& s, const MarkedPage& p) {
  PDFDocument& doc = s.opening.doc;
  auto crossed = remove_crossed_annotations(doc, p.object, p.device, &s.session.removed);
  if (!crossed.ok()) return fail(step_error(crossed.error()));
  for (const OverRemoval& o : *crossed) add_beyond(s, p.number, p.inverse, o);
  // One temporary Redact annotation per mark, read back by the page's redaction.
  Array annots;
  // The existing entries are copied into a new array set on this page, so an array object referred
  // to from elsewhere is not changed. With no usable array the list starts empty.
  if (const PDFObject* existing = dict_lookup(*doc.get(p.object)->entries(), "Annots")) {
    const PDFObject& value = doc.resolve(*existing);
    if (value.is_array()) annots = value.array_items();
  }
  // An annotation's Rect is in user space, so the marks are used as given and not in their device
  // form.
  for (const Rect& r : p.user) {
    Dict annot;
    dict_set(annot, "Type", PDFObject::name("Annot"));
    dict_set(annot, "Subtype", PDFObject::name("Redact"));
    dict_set(annot, "Rect", number_array_object({r.x0, r.y0, r.x1, r.y1}));
    annots.push_back(add_object(doc, PDFObject::dictionary(std::move(annot))));
  }
  set_object_entry(doc, p.object, "Annots", PDFObject::array(std::move(annots)));
  PageRedactionOptions options;
  options.image_mode = 2;     // pixels
  options.line_art_mode = 2;  // removed when touched
  options.text_mode = 0;      // removed
  options.layout = s.request.layout;
  auto applied = apply_redactions(doc, p.object, options, s.session);
  if (!applied.ok()) return fail(step_error(applied.error()));
  // Marks were set but no area came back, so there is nothing to show that they were applied.
  if (applied->boxes.empty() && !p.user.empty()) return refuse("REDACTION_UNSAFE", kNoVerifiedAreas);
  for (const OverRemoval& o : applied->over_removals) add_beyond(s, p.number, p.inverse, o);
  // The boxes come back in device space. The quad is stored as well because a rectangle alone
  // loses the corner order on a rotated page.
  for (const RedactionBox& b : applied->boxes)
    s.boxes.push_back(RedactedBox{p.number, transform_rect_bounds(b.rect, p.inverse), user_quad(b.rect, p.inverse)});
  for (const std::string& n : applied->notices) s.page_notices.push_back(n);
  // Reads the changed page anew, independently of what the redaction reported.
  TARVIK_ASSIGN(bool remained, text_over_marks(doc, p.object, p.device));
  if (remained) return refuse("REDACTION_UNSAFE", kTextRemained);
  return {};
}

// Runs once after the last page, when the record of removed text is complete. Fonts, character
// maps, metadata and annotations are dealt with first, and the final scan comes last so that it
// judges the result of them all.
CodedStatus exact_fonts_and_leaks(RedactState& s) {
  PDFDocument& doc = s.opening.doc;
  // Past its limit the record can no longer vouch for what was removed, so comparing against it
  // would prove nothing.
  if (s.session.removed.over_limit()) return fail(leak_refusal(""));
  std::set<uint32_t> rebuilt_cid_fonts;
  // Fills `rebuilt_cid_fonts`, which the map step below needs; the two calls cannot change places.
  TARVIK_TRY(scrub_redacted_fonts(doc, true, s.session.removed, s.names, rebuilt_cid_fonts));
  TARVIK_TRY(rebuild_planned_maps(doc, s.session.removed, s.map_notices, rebuilt_cid_fonts));
  TARVIK_TRY(remove_final_metadata(doc));
  // Up to 8 rounds; a round that removes nothing ends them (the final scan judges the rest).
  TARVIK_ASSIGN(std::vector<OverRemoval> rounds, annotation_leak_rounds(doc, s.session.removed, kLeakRounds));
  for (const OverRemoval& o : rounds) {
    uint64_t number = s.number_of_object(o.page);
    add_beyond(s, number, inverse_of_page(doc, o.page), o);
  }
  TARVIK_TRY(final_leak_scan(doc, s.session.removed, s.names, s.session.hidden_texts));
  return {};
}

// Steps 13 and 14 on the written copy.
Result<void, RedactError> verify_copy(RedactState& s, const Bytes& bytes) {
  if (!s.opening.index_repaired && !s.touched_image) return {};
  auto loaded = load_document(ByteView(bytes));
  if (!loaded.ok()) return refuse("REDACTION_UNSAFE", kRepairedUnverified);
  PDFDocument copy = std::move(loaded).value();
  if (s.opening.index_repaired) {
    // The copy must open without repair or encryption and have as many pages as the original.
    if (copy.recovered || copy.encrypted || !strict_page_tree(copy) || collect_page_refs(copy).size() != s.pages.size())
      return refuse("REDACTION_UNSAFE", kRepairedUnverified);
    uint32_t count = count_objects(copy);
    // The objects are fetched for the side effect: reading one can show that its offset is wrong,
    // which the next line tests.
    for (uint32_t n = 1; n <= count; ++n) (void)copy.get(n);
    if (copy.broken_offsets) return refuse("REDACTION_UNSAFE", kRepairedUnverified);
    std::vector<uint32_t> copy_pages = collect_page_refs(copy);
    for (const MarkedPage& p : s.marked) {
      if (p.number > copy_pages.size()) return refuse("REDACTION_UNSAFE", kRepairedUnverified);
      // The device marks of the original are used again, on the page at the same position in the
      // copy. A page whose text cannot be read counts as having text left.
      auto remained = text_over_marks(copy, copy_pages[p.number - 1], p.device);
      if (!remained.ok() || *remained) return refuse("REDACTION_UNSAFE", kRepairedTextRemained);
    }
    // Tested a second time, because the reads since the first test may have changed the flag.
    if (copy.recovered) return refuse("REDACTION_UNSAFE", kRepairedUnverified);
  }
  if (s.touched_image) {
    size_t digested = 0;
    render::ColourRules rules;
    for (const auto& entry : copy.objects) {
      const PDFObject& value = entry.second.object;
      if (!value.is_stream()) continue;
      const Dict& d = value.stream_value().dict;
      if (!dict_get(copy.objects, d, "Subtype").is_name("Image")) continue;
      if (++digested > kMaxDigestedImages) return refuse("PDF_UNSUPPORTED", kTooManyImages);
      const PDFObject& w = dict_get(copy.objects, d, "Width");
      const PDFObject& h = dict_get(copy.objects, d, "Height");
      // The product is taken in floating point, so huge declared sizes cannot overflow before the
      // comparison.
      if (w.is_number() && h.is_number() && w.number() * h.number() > double(kMaxDigestSamples))
        return refuse("PDF_UNSUPPORTED", kImageTooLarge);
      auto picture = render::load_xobject_picture(copy, value, nullptr, rules);
      if (!picture.ok() || !*picture) continue;
      // The touched image should now have other pixels; its old digest in the copy means the
      // original picture is still there.
      if (s.touched_digests.count(digest_of(**picture))) return refuse("REDACTION_UNSAFE", kImageReused);
    }
  }
  return {};
}

// ---- rasterise path --------------------------------------------------------------------

CodedStatus raster_page(RedactState& s, const MarkedPage& p) {
  PDFDocument& doc = s.opening.doc;
  const double scale = kRasterScale;
  const PDFObject* page_value = doc.get(p.object);
  if (!page_value || !page_value->entries()) return fail(CodedFailure(FailureCode::Unsupported, kPageDimensions));
  PageView view = page_view(doc, *page_value->entries());
  // Checked before drawing, so an oversized page is refused without allocating its pixels.
  if (view.width * view.height * scale * scale > kMaxRasterPixels)
    return fail(CodedFailure(FailureCode::Unsupported, page_sentence(p.number, kPageTooLargeForImage)));

  // The text under the marks, hidden text included, for the clean-up to compare against.
  {
    StructuredTextOptions options;
    // Invisible text, such as a recognised-text layer over a scan, has to reach the record too.
    options.include_hidden = true;
    auto text = StructuredTextReader(doc, options).read(*page_value->entries());
    if (text.ok()) {
      for (const TextLine& line : text->lines) {
        std::string run;
        // Ends the current run of marked characters. In "Call 555 now" with a mark on "555" the
        // run is "555"; two marked words with an unmarked one between them give two runs. Runs of
        // white space alone are not recorded.
        auto flush = [&] {
          if (!run.empty() && !white_space_text(run)) {
            s.removed_runs.push_back(run);
            s.session.removed.add_run(run);
          }
          run.clear();
        };
        for (size_t i = 0; i < line.chars.size(); ++i) {
          Rect box = quad_bounds(line_char_quad(line, i));
          bool under = false;
          for (const Rect& m : p.device)
            if (overlaps(box, m)) under = true;
          if (under)
            run += line.chars[i];
          else
            flush();
        }
        // A run that reaches the end of the line has no unmarked character after it to end it.
        flush();
      }
    }
  }

  fingerprint_marked_images(doc, p.object, p.device, s.request.fonts, s.raster_images_seen, s.raster_images);

  RenderOptions options;
  options.matrix = {scale, 0, 0, scale, 0, 0};
  options.space = PixmapSpace::Rgb;
  options.alpha = false;
  options.annotations = true;
  options.fonts = s.request.fonts;
  auto rendered = render_page(doc, p.object, options);
  if (!rendered.ok()) return fail(CodedFailure(FailureCode::Unsupported, page_sentence(p.number, kRenderSkipped)));
  // Content the renderer skipped would silently be absent from the image, so the page is refused.
  if (!rendered->skipped.empty())
    return fail(CodedFailure(FailureCode::Unsupported, page_sentence(p.number, kRenderSkipped)));
  const Pixmap& pixmap = rendered->pixmap;
  const int w = pixmap.width(), h = pixmap.height();
  const int px = pixmap.x(), py = pixmap.y();
  const int n = pixmap.components();
  Bytes rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = pixmap.row(y);
    uint8_t* dst = rgb.data() + size_t(y) * size_t(w) * 3;
    // Reduces the pixmap to three bytes per pixel. With a single component the first value is
    // repeated, so grey stays grey.
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) dst[size_t(x) * 3 + c] = src[size_t(x) * n + (c < n ? c : 0)];
  }
  for (const Rect& m : p.device) {
    // Rounds outwards, so a partly covered pixel is blacked out whole. At a scale of 2 with no
    // offset, a mark from 10.3 to 20.2 covers 20.6 to 40.4 and fills pixels 20 up to, but not
    // including, 41.
    double x0 = std::floor(m.x0 * scale - px), x1 = std::ceil(m.x1 * scale - px);
    double y0 = std::floor(m.y0 * scale - py), y1 = std::ceil(m.y1 * scale - py);
    // Clamped before the conversion, as turning a double outside the range of int into one is
    // undefined. A mark beyond the pixmap gives an empty range.
    int ix0 = int(std::clamp(x0, 0.0, double(w))), ix1 = int(std::clamp(x1, 0.0, double(w)));
    int iy0 = int(std::clamp(y0, 0.0, double(h))), iy1 = int(std::clamp(y1, 0.0, double(h)));
    for (int y = iy0; y < iy1; ++y)
      std::fill(rgb.begin() + (size_t(y) * w + ix0) * 3, rgb.begin() + (size_t(y) * w + ix1) * 3, uint8_t(0));
  }
  // Compressed only after the marks are filled, so the stream holds black where the marks are.
  Bytes packed = zlib_compress(ByteView(rgb), s.request.parity ? DeflateChoice::Parity : DeflateChoice::Platform);
  // Gives the uncompressed pixels back before the page is rebuilt.
  rgb = Bytes();
  Dict image;
  dict_set(image, "Type", PDFObject::name("XObject"));
  dict_set(image, "Subtype", PDFObject::name("Image"));
  dict_set(image, "Width", PDFObject::integer(w));
  dict_set(image, "Height", PDFObject::integer(h));
  dict_set(image, "ColorSpace", PDFObject::name("DeviceRGB"));
  dict_set(image, "BitsPerComponent", PDFObject::integer(8));
  dict_set(image, "Filter", PDFObject::name("FlateDecode"));
  PDFObject image_ref = add_object(doc, PDFObject::stream(std::move(image), StreamData(std::move(packed))));

  // Maps the image's unit square to the page in device space, flipped because an image's top is at
  // y 1 while device y grows downwards. For 1200 x 1600 pixels at a scale of 2 without offset this
  // is [600 0 0 -800 0 800]: y 1 lands at 0, the top, and y 0 at 800.
  Matrix place = {w / scale, 0, 0, -h / scale, px / scale, py / scale + h / scale};
  // The placement applies first and the inverse page transform after it, giving the user space in
  // which page content is drawn.
  Matrix m = concat_matrix(place, p.inverse);
  std::string content = "q ";
  for (double v : m) {
    content += matrix_number(v);
    content += ' ';
  }
  content += "cm /Im1 Do Q";

  // The page keeps only its boxes and rotation.
  const Dict& entries = page_value->dict_entries();
  const PDFObject& annots = dict_get(doc.objects, entries, "Annots");
  if (annots.is_array())
    for (const PDFObject& a : annots.array_items())
      if (a.is_ref()) s.detached.push_back(a.ref().num);
  if (const PDFObject* contents = dict_lookup(entries, "Contents")) {
    // Contents can refer to a stream or to an array of streams, so both the referenced object and
    // the streams in an array are noted for the clean-up.
    if (contents->is_ref()) s.original_content.push_back(contents->ref().num);
    const PDFObject& v = doc.resolve(*contents);
    if (v.is_array())
      for (const PDFObject& c : v.array_items())
        if (c.is_ref()) s.original_content.push_back(c.ref().num);
  }
  static const std::set<std::string> kKept = {"Type",    "Parent", "MediaBox", "CropBox", "BleedBox",
                                              "TrimBox", "ArtBox", "Rotate",   "UserUnit"};
  Dict kept;
  // A list of what stays, so an entry not named there, such as Annots, is dropped with the old
  // page.
  for (const DictEntry& e : entries)
    if (kKept.count(e.key)) dict_set(kept, e.key, e.value);
  Dict xobjects;
  dict_set(xobjects, "Im1", image_ref);
  Dict resources;
  dict_set(resources, "XObject", PDFObject::dictionary(std::move(xobjects)));
  // With Resources of its own, the page no longer inherits any from the nodes above it.
  dict_set(kept, "Resources", PDFObject::dictionary(std::move(resources)));
  Bytes content_bytes(content.begin(), content.end());
  dict_set(kept, "Contents", add_object(doc, PDFObject::stream(Dict{}, StreamData(std::move(content_bytes)))));
  PDFObject* stored = get_object_mut(doc, p.object);
  if (!stored) return fail(CodedFailure(FailureCode::Unsupported, kPageDimensions));
  *stored = PDFObject::dictionary(std::move(kept));
  s.raster_pages.push_back(p.object);

  // On this path the reported boxes are the marks' own device bounds brought back to user space.
  for (const Rect& r : p.device)
    s.boxes.push_back(RedactedBox{p.number, transform_rect_bounds(r, p.inverse), user_quad(r, p.inverse)});
  std::string notice = "Page ";
  notice += std::to_string(p.number);
  notice += " became an image so the marked content could be removed; its text can no longer be selected.";
  s.raster_notices.push_back(std::move(notice));
  return {};
}

// Filter may be one name or an array of names, and the names in the array may be references.
bool has_filter(const PDFDocument& doc, const Dict& d, const char* name) {
  const PDFObject& filter = dict_get(doc.objects, d, "Filter");
  if (filter.is_name(name)) return true;
  if (filter.is_array())
    for (const PDFObject& f : filter.array_items())
      if (doc.resolve(f).is_name(name)) return true;
  return false;
}

// The exact path's image check on a rasterised copy: an image a mark touched on a page
// that became an image must not keep its pixels elsewhere in the copy (another page, an
// appearance, a resource the pages inherit). Only images of a touched one's size are read.
Result<void, RedactError> check_raster_images(const RedactState& s, const Bytes& bytes) {
  if (s.raster_images.empty()) return {};
  auto loaded = load_document(ByteView(bytes));
  if (!loaded.ok()) return {};  // the proof reports a copy it cannot open
  const PDFDocument& copy = *loaded;
  std::set<std::pair<uint64_t, uint64_t>> sizes;
  // The sizes act as a cheap first test, so images of other sizes are not decoded.
  for (const ImageFingerprint& f : s.raster_images) sizes.emplace(f.width, f.height);
  size_t digested = 0;
  for (const auto& entry : copy.objects) {
    const PDFObject& value = entry.second.object;
    if (!value.is_stream()) continue;
    const Dict& d = value.stream_value().dict;
    if (!dict_get(copy.objects, d, "Subtype").is_name("Image")) continue;
    const PDFObject& w = dict_get(copy.objects, d, "Width");
    const PDFObject& h = dict_get(copy.objects, d, "Height");
    bool sized = w.is_integer() && h.is_integer() && w.int_value() > 0 && h.int_value() > 0 &&
                 sizes.count({uint64_t(w.int_value()), uint64_t(h.int_value())});
    // JPEG 2000 data gives its own size.
    if (!sized && !has_filter(copy, d, "JPXDecode")) continue;
    // Counts only images that passed the size test, so a copy with many unrelated images does not
    // reach the limit.
    if (++digested > kMaxDigestedImages) return refuse("PDF_UNSUPPORTED", kTooManyImages);
    auto fingerprint = image_fingerprint(copy, value);
    // Fingerprints on both sides cover decoded samples, so a picture stored again with another
    // filter is still recognised.
    if (fingerprint && s.raster_images.count(*fingerprint)) return refuse("REDACTION_UNSAFE", kImageReused);
  }
  return {};
}

// Resources of intermediate page-tree nodes that no page inherits.
void drop_unused_node_resources(PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  const PDFObject* root = catalog ? dict_lookup(*catalog, "Pages") : nullptr;
  if (!root || !root->is_ref()) return;
  // Post-order over an explicit stack. `below`: a page under the node takes Resources from
  // the node or above it.
  struct Frame {
    uint32_t number;
    size_t next = 0;
    bool below = false;
  };
  std::vector<Frame> stack{{root->ref().num}};
  std::set<uint32_t> met{root->ref().num};
  std::vector<uint32_t> unused;
  size_t visits = 0;
  while (!stack.empty()) {
    // Nothing has been removed at this point, so giving up leaves the tree whole.
    if (++visits > kMaxTreeNodes) return;  // left as it is
    Frame& top = stack.back();
    const PDFObject* node = doc.get(top.number);
    const Dict* d = node ? node->entries() : nullptr;
    const PDFObject& kids = d ? dict_get(doc.objects, *d, "Kids") : NULL_PDF_OBJECT;
    if (kids.is_array() && top.next < kids.array_items().size()) {
      const PDFObject& kid = kids.array_items()[top.next++];
      // Each object is entered once, so a tree that loops back on itself still ends.
      if (!kid.is_ref() || !met.insert(kid.ref().num).second) continue;
      const PDFObject* child = doc.get(kid.ref().num);
      const Dict* cd = child ? child->entries() : nullptr;
      if (!cd) continue;
      if (dict_get(doc.objects, *cd, "Type").is_name("Pages"))
        stack.push_back(Frame{kid.ref().num});
      else if (!dict_lookup(*cd, "Resources"))
        top.below = true;
      continue;
    }
    const bool own = d && dict_lookup(*d, "Resources");
    const bool below = top.below;
    const uint32_t number = top.number;
    stack.pop_back();
    if (own && !below) unused.push_back(number);
    // The need for Resources moves up only through a node that has none. If a page without them
    // sits under node B, and B has none but its parent A does, A's are kept.
    if (!own && below && !stack.empty()) stack.back().below = true;
  }
  // Removal waits until the walk is over, as the walk holds pointers into these dictionaries.
  for (uint32_t n : unused) remove_object_entry(doc, n, "Resources");
}

// An original that opened without a password declares the extension level of its AES-256
// handler in the catalog; the copy is written unencrypted, so the declaration goes with
// the handler (only when it declares nothing else).
void drop_encryption_extension(PDFDocument& doc) {
  const PDFObject* root = dict_lookup(doc.trailer, "Root");
  if (!root || !root->is_ref()) return;
  const PDFObject* catalog = doc.get(root->ref().num);
  if (!catalog || !catalog->is_dict()) return;
  const PDFObject* entry = dict_lookup(catalog->dict_entries(), "Extensions");
  // An Extensions entry that is a reference is left alone, as other objects may share it.
  if (!entry || entry->is_ref()) return;
  const Dict* extensions = entry->entries();
  if (!extensions || !entry->is_dict() || extensions->size() != 1) return;
  const PDFObject* adbe = dict_lookup(*extensions, "ADBE");
  const Dict* d = adbe && adbe->is_dict() ? adbe->entries() : nullptr;
  if (!d) return;
  for (const DictEntry& e : *d)
    if (e.key != "BaseVersion" && e.key != "ExtensionLevel") return;
  remove_object_entry(doc, root->ref().num, "Extensions");
}

// Keeps the order of first appearance, so the same notice from several pages is shown once.
void add_unique(std::vector<std::string>& out, const std::string& text) {
  if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
}

}  // namespace

// ---- the operation -----------------------------------------------------------------------

RedactOperation::RedactOperation() = default;
// Defaulted here, where RedactState is complete, because destroying a unique_ptr to it needs the
// full type.
RedactOperation::RedactOperation(RedactOperation&&) noexcept = default;
RedactOperation& RedactOperation::operator=(RedactOperation&&) noexcept = default;
RedactOperation::~RedactOperation() = default;

// Refuses bad requests before any redaction step runs. The layout and fallback are checked before
// the file is opened, then signatures, then the marks, which need the page list. The state is
// handed to the operation only when all of this has passed.
Result<RedactOperation, RedactError> RedactOperation::start(ByteView bytes, const JsonValue& regions,
                                                            const RedactRequest& request) {
  // The layout closing up lines ("hide") is not offered.
  if (request.layout != "keep") return refuse("INVALID_REQUEST", kRedactLayout);
  if (request.fallback != "none" && request.fallback != "rasterise") return refuse("INVALID_REQUEST", kRedactFallback);
  auto state = std::make_unique<RedactState>();
  state->request = request;
  state->exact = request.fallback == "none";
  auto opened = open_for_redaction(bytes, state->exact ? OpeningChoice::Exact : OpeningChoice::Raster);
  if (!opened.ok()) return refuse(opened.error().code.c_str(), opened.error().message);
  state->opening = std::move(opened).value();
  PDFDocument& doc = state->opening.doc;
  auto signed_doc = document_is_signed(doc, FieldOrder::FirstFieldFirst);
  if (!signed_doc.ok()) return refuse("PDF_UNSUPPORTED", signed_doc.error().message);
  // Redaction removes the signatures, so a signed document needs the caller's consent.
  if (*signed_doc && !request.allow_signature_removal) return refuse("PDF_SIGNED", kSignedNeedsConsent);
  state->signed_doc = *signed_doc;
  state->pages = collect_page_refs(doc);
  auto marked = read_regions(doc, state->pages, regions);
  if (!marked.ok()) return fail(marked.error());
  state->marked = std::move(marked).value();
  state->stage = state->exact ? Stage::Cleanup : Stage::Pages;
  RedactOperation op;
  op.state_ = std::move(state);
  return op;
}

// Also true after a failed step or after finish(), since both let go of the state; a loop on
// done() therefore ends in each case.
bool RedactOperation::done() const { return !state_ || state_->stage == Stage::Done; }

// Counts marked pages, not marks, in line with the progress values of step().
uint64_t RedactOperation::total() const { return state_ ? state_->marked.size() : 0; }

// Does one stage, or a single page in the Pages stage. Progress comes back only for pages; the
// other stages succeed with an empty value. Calling it at Done changes nothing.
Result<std::optional<RedactProgress>, RedactError> RedactOperation::step() {
  if (!state_) return refuse("INVALID_REQUEST", kEnded);
  RedactState& s = *state_;
  std::optional<RedactProgress> progress;
  // Drops the state, so later calls to step() or finish() are refused. The error is taken by value
  // because it has to outlive that state, and `s` must not be used afterwards.
  auto failed = [&](RedactError e) {
    state_.reset();
    return fail(std::move(e));
  };
  switch (s.stage) {
    case Stage::Cleanup: {
      if (s.opening.had_encryption) drop_encryption_extension(s.opening.doc);
      CleanupOptions cleanup;
      cleanup.index_repaired = s.opening.index_repaired;
      cleanup.remove_signatures = s.signed_doc;
      cleanup.removed = &s.session.removed;
      auto notices = run_cleanup_passes(s.opening.doc, cleanup);
      if (!notices.ok()) return failed(step_error(notices.error()));
      s.cleanup_notices = std::move(notices).value();
      s.stage = Stage::Admission;
      break;
    }
    case Stage::Admission: {
      CodedStatus prepared = exact_prepare(s);
      if (!prepared.ok()) return failed(step_error(prepared.error()));
      s.stage = Stage::Pages;
      break;
    }
    case Stage::Pages: {
      // read_regions refuses an empty list of marks, so there is a page at index 0 when this stage
      // begins.
      const MarkedPage& p = s.marked[s.next];
      if (s.exact) {
        auto page = exact_page(s, p);
        if (!page.ok()) return failed(page.error());
      } else {
        CodedStatus page = raster_page(s, p);
        if (!page.ok()) return failed(step_error(page.error()));
      }
      progress = RedactProgress{s.next + 1, s.marked.size(), p.number};
      // Moves on after the last page. Of three pages, the first call reports 1 of 3 and stays in
      // this stage; the third reports 3 of 3 and leaves it.
      if (++s.next == s.marked.size()) s.stage = s.exact ? Stage::Fonts : Stage::Done;
      break;
    }
    case Stage::Fonts: {
      CodedStatus checked = exact_fonts_and_leaks(s);
      if (!checked.ok()) return failed(step_error(checked.error()));
      s.stage = Stage::Done;
      break;
    }
    case Stage::Done: break;
  }
  return progress;
}

// Writes the copy and checks it; the result is returned only if the checks pass. It can be called
// once, as it takes the state out of the operation.
Result<RedactResult, RedactError> RedactOperation::finish() {
  std::unique_ptr<RedactState> held = std::move(state_);  // released on every path
  if (!held || held->stage != Stage::Done) return refuse("INVALID_REQUEST", kEnded);
  RedactState& s = *held;
  PDFDocument& doc = s.opening.doc;
  RedactResult result;
  result.layout = s.request.layout;
  result.fallback = s.request.fallback;
  if (s.exact) {
    // The steps may have read further into the file since it was opened, so the flag is tested
    // just before writing.
    if (doc.recovered) return refuse("PDF_UNSUPPORTED", kDamagedXref);
    auto written = write_copy(doc, s.request, true);
    if (!written.ok()) return fail(step_error(written.error()));
    result.bytes = std::move(written).value();
    auto verified = verify_copy(s, result.bytes);
    if (!verified.ok()) return fail(verified.error());
    // Fixes the order of the notices: opening, clean-up, admission, character maps, then pages.
    for (const auto* list :
         {&s.opening.notices, &s.cleanup_notices, &s.admission_notices, &s.map_notices, &s.page_notices})
      for (const std::string& n : *list) add_unique(result.notices, n);
    for (const RemovedBeyondMarks& b : s.beyond) {
      // Builds for instance "Page 2: ", the reason, then " Removed area 72 100.5 200 120 (user
      // space)."
      std::string n = "Page ";
      n += std::to_string(b.page);
      n += ": ";
      n += b.reason;
      n += " Removed area ";
      n += two_decimals(b.rect.x0);
      n += ' ';
      n += two_decimals(b.rect.y0);
      n += ' ';
      n += two_decimals(b.rect.x1);
      n += ' ';
      n += two_decimals(b.rect.y1);
      n += " (user space).";
      add_unique(result.notices, n);
    }
    // Moved only after the loop above has read the list for the notices.
    result.removed_beyond_marks = std::move(s.beyond);
  } else {
    // Must follow the last rasterised page, as only then is it settled which pages still inherit
    // Resources, and must come before writing.
    drop_unused_node_resources(doc);
    RasterCleanup input;
    input.pages = s.raster_pages;
    input.detached = s.detached;
    input.original_content = s.original_content;
    input.removed_runs = s.removed_runs;
    // The same record raster_page filled with the runs under the marks.
    input.record = &s.session.removed;
    input.remove_signatures = s.signed_doc;
    auto cleaned = rasterise_cleanup(doc, input);
    if (!cleaned.ok()) return fail(step_error(cleaned.error()));
    auto written = write_copy(doc, s.request, false);
    if (!written.ok()) return fail(step_error(written.error()));
    result.bytes = std::move(written).value();
    // Needs the written bytes, because it looks for the touched images among what the copy really
    // holds.
    auto images = check_raster_images(s, result.bytes);
    if (!images.ok()) return fail(images.error());
    for (const auto* list : {&s.opening.notices, &s.raster_notices, &*cleaned})
      for (const std::string& n : *list) add_unique(result.notices, n);
    for (const MarkedPage& p : s.marked) result.rasterised_pages.push_back(p.number);
  }
  result.boxes = std::move(s.boxes);
  return result;
}

// Runs the operation to its end in one call. The first failure stops it, and a caller who wants to
// pause between pages can use RedactOperation directly.
Result<RedactResult, RedactError> redact_pdf_detailed(ByteView bytes, const JsonValue& regions,
                                                      const RedactRequest& request,
                                                      const std::function<void(const RedactProgress&)>& on_progress) {
  auto started = RedactOperation::start(bytes, regions, request);
  if (!started.ok()) return fail(started.error());
  RedactOperation op = std::move(started).value();
  while (!op.done()) {
    auto stepped = op.step();
    if (!stepped.ok()) return fail(stepped.error());
    // Stages other than pages return no progress, and the callback may be empty.
    if (*stepped && on_progress) on_progress(**stepped);
  }
  return op.finish();
}

// The short form: the boxes, notices and removed areas are dropped, and the copy's bytes are
// handed on.
Result<Bytes, RedactError> redact_pdf(ByteView bytes, const JsonValue& regions, const RedactRequest& request) {
  auto result = redact_pdf_detailed(bytes, regions, request);
  if (!result.ok()) return fail(result.error());
  return std::move(result->bytes);
}

// Every key is written even when its list is empty, so a reader need not test for absent ones.
// Rectangles are x0, y0, x1, y1, and quads are eight numbers in the corner order of user_quad.
JsonValue redact_result_json(const RedactResult& result) {
  JsonValue boxes = JsonValue::array();
  for (const RedactedBox& b : result.boxes) {
    JsonValue item = JsonValue::object();
    item.append("page", static_cast<unsigned long long>(b.page));
    item.append("rect", rect_json(b.rect));
    JsonValue quad = JsonValue::array();
    for (double v : b.quad) quad.push_back(f64_to_json_number(v));
    item.append("quad", std::move(quad));
    boxes.push_back(std::move(item));
  }
  JsonValue notices = JsonValue::array();
  for (const std::string& n : result.notices) notices.push_back(n);
  JsonValue beyond = JsonValue::array();
  for (const RemovedBeyondMarks& b : result.removed_beyond_marks) {
    JsonValue item = JsonValue::object();
    item.append("page", static_cast<unsigned long long>(b.page));
    item.append("rect", rect_json(b.rect));
    item.append("kind", b.kind);
    item.append("reason", b.reason);
    beyond.push_back(std::move(item));
  }
  JsonValue pages = JsonValue::array();
  for (uint64_t p : result.rasterised_pages) pages.push_back(static_cast<unsigned long long>(p));
  JsonValue v = JsonValue::object();
  v.append("boxes", std::move(boxes));
  v.append("layout", result.layout);
  v.append("fallback", result.fallback);
  v.append("notices", std::move(notices));
  v.append("removedBeyondMarks", std::move(beyond));
  v.append("rasterisedPages", std::move(pages));
  return v;
}

// Lists a page's lines and words with their user-space rectangles, the space in which read_regions
// expects marks. A line "Total 42" gives one line and two words. If the text cannot be read or the
// transform not inverted, both lists are empty.
JsonValue marking_text(const PDFDocument& doc, const Dict& page) {
  JsonValue lines = JsonValue::array();
  JsonValue words = JsonValue::array();
  JsonValue out = JsonValue::object();
  auto text = page_structured_text(doc, page);
  auto inverse = inverse_matrix(page_view(doc, page).transform);
  if (text.ok() && inverse) {
    // Maps the four corners and then takes the bounds, so the rectangle also fits on a rotated
    // page.
    auto user_bounds = [&](std::span<const double, 8> quad) {
      Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (size_t k = 0; k < 8; k += 2) {
        auto p = apply(*inverse, quad[k], quad[k + 1]);
        r.x0 = std::fmin(r.x0, p[0]);
        r.x1 = std::fmax(r.x1, p[0]);
        r.y0 = std::fmin(r.y0, p[1]);
        r.y1 = std::fmax(r.y1, p[1]);
      }
      return r;
    };
    // The first box is taken as it is; an empty optional stands for nothing seen yet.
    auto grow = [](std::optional<Rect>& into, const Rect& r) {
      if (!into) {
        into = r;
        return;
      }
      into->x0 = std::fmin(into->x0, r.x0);
      into->y0 = std::fmin(into->y0, r.y0);
      into->x1 = std::fmax(into->x1, r.x1);
      into->y1 = std::fmax(into->y1, r.y1);
    };
    for (const TextLine& line : text->lines) {
      std::string line_text, word;
      std::optional<Rect> line_box, word_box;
      // Does nothing for an empty word, so several spaces in a row give no empty entries.
      auto end_word = [&] {
        if (!word.empty() && word_box) {
          JsonValue w = JsonValue::object();
          w.append("text", word);
          w.append("rect", rect_json(*word_box));
          words.push_back(std::move(w));
        }
        word.clear();
        word_box.reset();
      };
      for (size_t i = 0; i < line.chars.size(); ++i) {
        auto quad = line_char_quad(line, i);
        // A character without a finite position is left out of both the text and the boxes; it
        // does not end a word.
        if (!finite_quad(quad)) continue;
        const std::string& ch = line.chars[i];
        Rect box = user_bounds(quad);
        line_text += ch;
        grow(line_box, box);
        bool blank = false;
        size_t pos = 0;
        // One entry may hold several code points, and a single white-space one among them makes
        // the whole entry a break between words. The entry still belongs to the line's text and
        // box.
        while (pos < ch.size())
          if (is_unicode_white_space(next_utf8(ch, pos))) blank = true;
        if (blank) {
          end_word();
        } else {
          word += ch;
          grow(word_box, box);
        }
      }
      // The last word of a line has no white space after it to end it.
      end_word();
      bool only_space = true;
      size_t pos = 0;
      while (pos < line_text.size())
        if (!is_unicode_white_space(next_utf8(line_text, pos))) only_space = false;
      // Lines of white space alone are left out, as there is nothing on them to mark.
      if (!line_text.empty() && !only_space && line_box) {
        JsonValue l = JsonValue::object();
        l.append("text", line_text);
        l.append("rect", rect_json(*line_box));
        lines.push_back(std::move(l));
      }
    }
  }
  out.append("text", std::move(lines));
  out.append("words", std::move(words));
  return out;
}

}  // namespace tarvik::redaction
