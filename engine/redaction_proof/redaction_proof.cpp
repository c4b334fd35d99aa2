/*
 * Checks a redacted PDF against its original and a list of marked rectangles, and returns a
 * verdict, a list of checks and an HTML report. `prove_redaction` builds one `Proof`, whose `run`
 * opens both files, reads the marks, extracts the words of both documents and then runs the checks
 * in a fixed order. Later steps depend on what earlier ones stored: the page lists, the marks by
 * page, and above all `marked_words_`, the words found under marks in the original. Each check
 * reports through `add`, while `internal_` and `timed_out_` record that the run had to stop.
 * `finish` turns all of that into the result, whichever step came last.
 */
#include "redaction_proof/redaction_proof.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "content_lexer/content_lexer.h"
#include "content_lexer/content_walker.h"
#include "crypto/security.h"
#include "crypto/sha2.h"
#include "filters/filters.h"
#include "images/images.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "parser/load.h"
#include "parser/parser.h"
#include "platform/platform.h"
#include "redaction_proof/proof_internal.h"
#include "redaction_proof/proof_text.h"
#include "render/page_render.h"
#include "structured_text/structured_text.h"

namespace tarvik {

namespace {

// Ceilings on the work. Too many pages or objects fails the opening check as a blocker; too many
// characters, words, decoded bytes, images or strings sets `internal_`, so input that was read
// only in part does not end as "verified".
constexpr uint64_t kMaxPages = 5000;
constexpr uint64_t kMaxObjects = 200000;
constexpr uint64_t kMaxChars = 2000000;
constexpr uint64_t kMaxWordsPerPage = 200000;
// 512 MiB. It bounds the running total of decoded data in `readable_text_search`, and it is also
// the output cap handed to each single inflate call there.
constexpr uint64_t kMaxDecodedBytes = 536870912;
constexpr uint64_t kMaxImages = 1000;
constexpr uint64_t kMaxMarkedImages = 256;
constexpr uint64_t kMaxImagePixels = 64000000;
// Limits the evidence lines kept per check. The totals in a check's text are counted separately,
// so they go on past 50.
constexpr size_t kMaxRecordedHits = 50;
constexpr size_t kMaxHits = 200;
constexpr uint64_t kMaxStrings = 2000000;
// Counted in characters, not bytes: a two-letter word with an accent may take three bytes and
// still falls below this.
constexpr size_t kMinRawWord = 3;
constexpr size_t kMaxMarks = 1000;

constexpr const char* kTimeLimit =
    "The saved copy could not be fully checked before the time limit. It may still contain marked content.";
constexpr const char* kStoppedUnexpectedly =
    "The saved copy could not be fully checked because verification stopped unexpectedly. It may still contain "
    "marked content.";

// Decides where words end for `contains_whole_word`. Digits and the underscore count as word
// characters, so "id_7" is one word. Below U+00C0 nothing outside ASCII counts, and the
// multiplication and division signs (U+00D7, U+00F7) are taken out of the letter range that
// surrounds them.
bool is_word_char(uint32_t cp) {
  if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_') return true;
  // Letters beyond ASCII: everything from Latin-1's letters up that is not white space or
  // one of the common punctuation blocks.
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  // General punctuation, such as dashes and curly quotes: a name in typographic quotes still has a
  // boundary on both sides.
  if (cp >= 0x2000 && cp <= 0x206F) return false;
  // CJK symbols and punctuation, such as the ideographic full stop.
  if (cp >= 0x3000 && cp <= 0x303F) return false;
  return !is_text_white_space(cp);
}

bool is_digit(uint32_t cp) { return cp >= '0' && cp <= '9'; }

// Gives 0 for an empty string, which `is_word_char` treats as a boundary.
uint32_t first_cp(std::string_view s) {
  size_t p = 0;
  return s.empty() ? 0 : next_utf8(s, p);
}
uint32_t last_cp(std::string_view s) {
  if (s.empty()) return 0;
  // Starts at the last byte and steps back over UTF-8 continuation bytes (10xxxxxx) to the lead
  // byte. For "é", stored as C3 A9, it moves from A9 to C3 and decodes from there. The test on `p`
  // keeps malformed text made only of continuation bytes from running past the start.
  size_t p = s.size() - 1;
  while (p > 0 && (static_cast<uint8_t>(s[p]) & 0xC0) == 0x80) --p;
  return next_utf8(s, p);
}

// One requested redaction area. Marks that fall off the page stay in the list, so the numbering
// matches the caller's, but they have `on_page` false and get no entry in `marks_by_page_`.
struct Mark {
  size_t index = 0;   // from 1
  uint32_t page = 0;  // from 1
  // As the caller gave it, before any page transform. `device_mark` converts it anew for each
  // document, because the two files may have different page boxes.
  Rect user;
  bool on_page = true;
};

// A run of non-blank characters from one text line, with the box around all of them in display
// space.
struct Word {
  std::string text;
  Rect rect;
};

// A match found by the raw and stream searches. The first three kinds are counted as leaks; "live"
// and "structure" are recorded but neither fail the check nor appear in its evidence.
struct Hit {
  std::string kind;  // readable, leftover-revision, dead-object, live, structure
  std::string where;
  std::string word;
};

// Requires a shared area more than 0.001 wide and high, so boxes that merely touch do not overlap:
// with a.x1 = 100 and b.x0 = 100 the width is 0. A box with no width or height overlaps nothing.
bool overlaps(const Rect& a, const Rect& b) {
  return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > 0.001 && std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > 0.001;
}

std::string hex_digest(const Sha256Digest& d) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Five decimals with the trailing zeros cut: 0.01230 becomes "0.0123" and 2.00000 becomes "2". The
// zeros must go before the point, since the point is last only once they are gone.
std::string fmt_number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A page entry's dictionary; one that names no dictionary reads as an empty page.
const Dict& page_dict(const PDFDocument& doc, uint32_t page_object) {
  // Static because a reference to it is returned and must outlive the call.
  static const Dict kNone;
  const PDFObject* page = doc.get(page_object);
  return page && page->entries() ? *page->entries() : kNone;
}

// A mark's rectangle in display space on a page of `doc`: its corners through the page
// transform, clipped to the page when it reaches more than 1 past an edge.
struct DeviceMark {
  Rect rect;
  bool clipped = false;
};
// Used for both files and for every later overlap test, so words, images and pixels are all
// compared with marks in the same display coordinates.
DeviceMark device_mark(const PDFDocument& doc, uint32_t page_object, const Rect& user) {
  PageView view = page_view(doc, page_dict(doc, page_object));
  Rect r = transform_rect_bounds(user, view.transform);
  DeviceMark out{r, false};
  // Up to 1 unit of overhang is tolerated and left in the rectangle, so rounding in the transform
  // does not produce a report about clipping.
  if (r.x0 < -1 || r.y0 < -1 || r.x1 > view.width + 1 || r.y1 > view.height + 1) {
    out.clipped = true;
    // For a mark wholly outside the page this gives an inverted rectangle: on a page 600 wide, a
    // mark from 700 to 750 becomes x0 = 700, x1 = 600. `read_marks` recognises off-page marks by
    // that negative size.
    out.rect = {std::max(0.0, r.x0), std::max(0.0, r.y0), std::min(view.width, r.x1), std::min(view.height, r.y1)};
  }
  return out;
}

// The image-painting device of the images check: every picture drawn with its own
// colours and where its unit square lands.
std::string image_fingerprint(uint64_t w, uint64_t h, const Bytes& pixels) {
  // The size is part of the name because the same sample bytes can form different pictures, such
  // as 2x8 and 4x4. Fingerprints compare equal only when both sides hash samples decoded the same
  // way.
  return std::to_string(w) + "x" + std::to_string(h) + ":" + hex_digest(sha256(pixels));
}

// Receives the drawing calls of an original page from `run_page_contents` and notes the images
// that land on a mark. `images_and_pixels` creates one for each marked page and reads `painted`
// afterwards.
class ImageCollector : public Device {
 public:
  struct Painted {
    // Used as the object number of the image stream; 0 means there is no object to look up.
    uint64_t pointer;
    Rect bounds;
    uint32_t width, height;
    // Left empty for an image above the pixel ceiling. The caller sees that case from the width
    // and height and stops the run.
    std::optional<std::string> fingerprint;
  };
  ImageCollector(const PDFDocument& doc, std::vector<Rect> marks) : doc_(doc), marks_(std::move(marks)) {}
  void fill_image(const Image& image, const Matrix& ctm, double) override {
    // A stencil mask has no colours of its own, so there is no picture to fingerprint.
    if (image.is_mask() || painted.size() > 100000) return;
    // PDF paints an image into the unit square, so the square's bounds under the current matrix
    // are the area the image covers on the page.
    Rect b = transform_rect_bounds(Rect{0, 0, 1, 1}, ctm);
    bool touches = false;
    for (const Rect& r : marks_) touches = touches || overlaps(b, r);
    // Only the images under a mark are decoded.
    if (!touches) return;
    Painted p{image.pointer(), b, image.width(), image.height(), std::nullopt};
    // Widened before multiplying: 70000 x 70000 is 4.9 billion, which does not fit in 32 bits.
    if (static_cast<uint64_t>(p.width) * p.height <= kMaxImagePixels) {
      // By the stream's own samples, as the redacted file's images are named; the drawn
      // picture only when they cannot be read (an inline image), so one decode at most.
      const PDFObject* object = p.pointer ? doc_.get(static_cast<uint32_t>(p.pointer)) : nullptr;
      if (object && object->is_stream()) {
        // Uses the same call and arguments as the scan of the redacted file in
        // `images_and_pixels`. If one of them changes, the other must follow, or identical images
        // stop matching.
        auto d = decode_image(doc_, *object, 0, kMaxImagePixels);
        if (d.ok()) p.fingerprint = image_fingerprint(d->width, d->height, d->pixels);
      }
      if (!p.fingerprint) {
        auto picture = image.picture();
        if (picture.ok() && picture.value())
          p.fingerprint = image_fingerprint((*picture)->width, (*picture)->height, (*picture)->pixels);
      }
    }
    // Added even without a fingerprint, so that the caller can still test the image's size.
    painted.push_back(std::move(p));
  }
  std::vector<Painted> painted;

 private:
  // Held by reference: the document must outlive the collector.
  const PDFDocument& doc_;
  std::vector<Rect> marks_;
};

// The page drawn as render_page draws it (DeviceRGB, no alpha) at `scale`, but only the
// pixels around a mark: the same pixels, without a whole page at up to four times its size.
// Annotations are drawn: a widget or stamp left over the mark shows in every viewer, and its
// text is not page text the word checks see.
RenderResult<Pixmap> render_mark_area(const PDFDocument& doc, uint32_t page, double scale, const Rect& mark,
                                      StandardFonts* fonts) {
  // The result covers only part of the page. Its `x()` and `y()` give the offset of its first
  // pixel in scaled page coordinates, which the caller has to subtract.
  const PDFObject* dict = doc.get(page);
  if (!dict || !dict->entries())
    return fail(RenderError{JobErrorCode::DAMAGED, "This PDF has a page that cannot be read."});
  PageView view = page_view(doc, *dict->entries());
  // Two extra pixels on each side, cut at the page edge. A mark from x = 100 to 150 at scale 4 on
  // a page 600 wide gives 398 to 602.
  double x0 = std::max(0.0, std::floor(mark.x0 * scale) - 2), y0 = std::max(0.0, std::floor(mark.y0 * scale) - 2);
  double x1 = std::min(std::ceil(view.width * scale), std::ceil(mark.x1 * scale) + 2);
  double y1 = std::min(std::ceil(view.height * scale), std::ceil(mark.y1 * scale) + 2);
  // The `max` calls keep the area at least one pixel wide and high when clipping leaves nothing.
  auto made = Pixmap::make(PixmapSpace::Rgb, x0, y0, std::max(x0 + 1, x1), std::max(y0 + 1, y1), false);
  if (!made.ok()) return std::move(made).failure();
  Pixmap pixmap = std::move(made).value();
  // White stands for the paper: where nothing is painted over the mark, the area stays one uniform
  // colour.
  pixmap.clear(255);
  Matrix matrix{scale, 0, 0, scale, 0, 0};
  // The device carries the scale, so the page and annotation runs below get the identity matrix.
  // Passing the scale there too would apply it twice.
  DrawDevice device(matrix, pixmap);
  RenderResult<void> ran = run_page_contents(doc, page, device, kIdentityMatrix, fonts);
  // Annotations come after the page contents, as they lie on top of them, and run only if the
  // contents were drawn without error.
  if (ran.ok()) ran = run_page_annotations(doc, page, device, kIdentityMatrix, {}, fonts);
  if (!ran.ok()) return std::move(ran).failure();
  device.close();
  device.destroy();
  return pixmap;
}

// Holds everything for one proof. The file bytes, the marks and the options are borrowed, so they
// must outlive it. `run` may be called once only, since `finish` moves the checks out.
class Proof {
 public:
  Proof(ByteView original, ByteView redacted, const JsonValue& marks, const ProofOptions& options)
      : original_bytes_(original), redacted_bytes_(redacted), marks_json_(marks), options_(options) {
    start_ = platform::monotonic_ms();
  }

  ProofResult run();

 private:
  // Once the limit has passed the flag stays set. Checks that return nothing can therefore simply
  // leave when this is true; `run` asks again after them and `finish` sees the flag.
  bool expired() {
    if (!timed_out_ && platform::monotonic_ms() - start_ > options_.time_limit_ms) timed_out_ = true;
    return timed_out_;
  }
  // Appends one result; the order of calls is the order in the report. A failure marked as a
  // blocker means "could not be checked" and leads to could-not-verify, while an ordinary failure
  // means that something was found wrong.
  void add(std::string id, std::string title, std::string status, std::string detail,
           std::vector<std::string> evidence = {}, bool blocker = false) {
    ProofCheck c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.status = std::move(status);
    c.detail = std::move(detail);
    if (evidence.size() > kMaxRecordedHits) evidence.resize(kMaxRecordedHits);
    c.evidence = std::move(evidence);
    if (blocker) c.severity = "blocker";
    checks_.push_back(std::move(c));
  }

  // A step that returns `false` stops the run. Before that it has added a blocker (`open`), set
  // `internal_`, or run out of time, so that `finish` can tell why.
  bool open();
  bool read_marks();
  bool read_words(PDFDocument& doc, const std::vector<uint32_t>& pages, std::vector<std::vector<Word>>& out);
  void marked_text();
  void marked_text_gone();
  bool readable_text_search();
  void hidden_text();
  void catalog_language();
  bool images_and_pixels();
  bool viewer_drawn_widget_over(uint32_t page_object, const Rect& mark) const;
  void page_count();
  void raster_pages();
  void text_kept();
  void unmarked_pages();
  void side_effects();
  // Takes the page counted from 1, unlike the word and page vectors, which are indexed from 0.
  // Gives display-space rectangles for the document passed in.
  std::vector<Rect> marks_on(const PDFDocument& doc, const std::vector<uint32_t>& pages, size_t page) const;
  std::optional<std::string> search_texts(const std::vector<std::string>& texts);
  ProofResult finish();

  ByteView original_bytes_, redacted_bytes_;
  const JsonValue& marks_json_;
  const ProofOptions& options_;
  double start_ = 0;
  bool timed_out_ = false;
  // Why the run stopped early. `finish` turns it into a failed blocker check.
  std::optional<std::string> internal_;

  // Empty until `open` has loaded them; the later steps use them without testing.
  std::optional<PDFDocument> orig_, red_;
  // Object numbers of the pages in order; index 0 is page 1.
  std::vector<uint32_t> orig_pages_, red_pages_;
  std::vector<Mark> marks_;
  // Holds only marks that reach the page. The indices count from 0 into `marks_`, whereas
  // `Mark::index` counts from 1 for messages.
  std::map<uint32_t, std::vector<size_t>> marks_by_page_;  // page from 1 to mark indices
  // Same length as the page lists, with an empty list for a page that has no dictionary, so a page
  // index is valid in both.
  std::vector<std::vector<Word>> orig_words_, red_words_;
  // Runs parallel to `orig_words_`. Set by `marked_text` and read by `text_kept`, which must not
  // demand marked words back.
  std::vector<std::vector<bool>> orig_marked_;  // per page, per word
  // The text of each word under a mark in the original, with the pages (from 1) where it was
  // marked. When it is empty, the word searches that depend on it pass at once with a message
  // saying so.
  std::map<std::string, std::set<uint32_t>> marked_words_;
  // Pages, counted from 1, that the caller says were replaced by an image. They are checked by
  // `raster_pages` and skipped by `text_kept`.
  std::set<uint32_t> rasterised_;

  std::vector<ProofCheck> checks_;
  proof::SummaryCounts counts_;
  proof::ReportLists lists_;
};

// Loads and unlocks both files and stores their page lists. Every failure here is a blocker,
// because without both documents nothing can be compared.
bool Proof::open() {
  static constexpr const char* kId = "opens";
  static constexpr const char* kTitle = "Both files open as readable PDFs";
  auto load = [&](ByteView bytes, const char* which, std::optional<PDFDocument>& out) -> bool {
    auto loaded = load_document(bytes);
    if (!loaded.ok()) {
      std::string msg = load_error_message(loaded.error());
      if (msg.size() > 300) msg.resize(300);
      add(kId, kTitle, "fail", std::string("The ") + which + " file could not be opened: " + msg, {}, true);
      return false;
    }
    out.emplace(std::move(loaded.value()));
    return true;
  };
  // The original is tried first; if it fails, the redacted file is not loaded and only one failure
  // is reported.
  if (!load(original_bytes_, "original", orig_) || !load(redacted_bytes_, "redacted", red_)) return false;
  // A file encrypted with an empty user password opens; any other needs its password.
  auto unlock = [](PDFDocument& doc) -> bool {
    // Runs before any page or string is read, since the strings and streams of an encrypted file
    // are unreadable until then. A file without encryption passes straight through.
    if (!doc.encrypted) return true;
    auto info = read_encryption_info(doc);
    if (!info.ok() || !info->has_value()) return false;
    auto auth = authenticate_password(**info, "");
    if (!auth) return false;
    return decrypt_document(doc, auth->key, (*info)->encrypt_object_number).ok();
  };
  if (!unlock(*red_)) {
    add(kId, kTitle, "fail", "The redacted file is password-protected, so its contents cannot be checked.", {}, true);
    return false;
  }
  if (!unlock(*orig_)) {
    add(kId, kTitle, "fail", "The original file is password-protected, so the marked areas cannot be read.", {}, true);
    return false;
  }
  // Collected only after both files are unlocked. The lists may differ in length; the steps that
  // pair pages test for that themselves.
  orig_pages_ = collect_page_refs(*orig_);
  red_pages_ = collect_page_refs(*red_);
  // Objects are counted in the redacted file only, as it is the one scanned object by object.
  if (orig_pages_.size() > kMaxPages || red_pages_.size() > kMaxPages || count_objects(*red_) > kMaxObjects) {
    add(kId, kTitle, "fail", "One of the files is too large to verify with this tool.", {}, true);
    return false;
  }
  std::string detail = "Both files open.";
  // A repaired file still passes this check, but the detail warns the reader.
  if (red_->recovered)
    detail += " The redacted file needed repair (damaged cross-reference); byte-level checks are less reliable.";
  add(kId, kTitle, "pass", detail);
  return true;
}

// Checks the caller's marks against the original's pages and stores them. One malformed mark stops
// the whole run, so a typing slip cannot quietly leave an area unchecked; a mark that is well
// formed but off the page is only noted.
bool Proof::read_marks() {
  const JsonValue& m = marks_json_;
  if (!m.is_array() || m.size() < 1 || m.size() > kMaxMarks) {
    internal_ = "Pass between 1 and 1000 marks, each { page, rect }.";
    return false;
  }
  bool any_on_page = false;
  for (size_t i = 0; i < m.size(); ++i) {
    const JsonValue& item = m[i];
    std::string n = std::to_string(i + 1);
    if (!item.is_object()) {
      internal_ = "Pass between 1 and 1000 marks, each { page, rect }.";
      return false;
    }
    const JsonValue& page = item.get("page");
    auto pv = page.get_number();
    // Accepts whole numbers from 1 to the page count. NaN is caught by the first comparison, since
    // it differs from its own floor, and infinity by the last.
    if (!pv || *pv != std::floor(*pv) || *pv < 1 || *pv > static_cast<double>(orig_pages_.size())) {
      internal_ = "Mark " + n + " has an invalid page.";
      return false;
    }
    const JsonValue& rect = item.get("rect");
    double v[4] = {0, 0, 0, 0};
    bool good = rect.is_array() && rect.size() == 4;
    for (size_t k = 0; good && k < 4; ++k) {
      auto x = rect[k].get_number();
      good = x && std::isfinite(*x);
      if (good) v[k] = *x;
    }
    // The corners must come in order; they are not swapped here. A rectangle without width or
    // height is refused.
    if (!good || !(v[2] > v[0]) || !(v[3] > v[1])) {
      internal_ = "Mark " + n + " has an invalid rectangle.";
      return false;
    }
    Mark mark;
    mark.index = i + 1;
    mark.page = static_cast<uint32_t>(*pv);
    mark.user = {v[0], v[1], v[2], v[3]};
    DeviceMark dm = device_mark(*orig_, orig_pages_[mark.page - 1], mark.user);
    // Less than half a unit left after clipping counts as off the page. The inverted rectangle of
    // a mark outside the page has a negative size and falls under this too.
    if (dm.rect.x1 - dm.rect.x0 < 0.5 || dm.rect.y1 - dm.rect.y0 < 0.5) {
      mark.on_page = false;
      lists_.not_checked.push_back("mark " + n +
                                   ": the mark lies entirely outside the page; there is nothing under it to check");
    } else {
      any_on_page = true;
      if (dm.clipped)
        lists_.limitations.push_back("Mark " + n + " extends past the edge of the page; the on-page part was checked.");
      // Runs before the mark is added to `marks_`, so the current size is the index it will get.
      marks_by_page_[mark.page].push_back(marks_.size());
    }
    marks_.push_back(mark);
  }
  // The mark count includes those off the page; the page count below does not.
  counts_.marks = marks_.size();
  counts_.pages_with_marks = marks_by_page_.size();
  if (!any_on_page) {
    // Nothing under any mark can be checked: not a proof of anything.
    internal_ = "Every mark lies outside its page.";
    return false;
  }
  // Numbers below 1 are dropped. Those beyond the last page are kept, and `raster_pages` then
  // reports them as bad.
  for (int64_t p : options_.rasterised_pages)
    if (p >= 1) rasterised_.insert(static_cast<uint32_t>(p));
  return true;
}

// Computes the rectangles from the page of the given document, so a redacted page with another box
// or rotation gets its own coordinates. Gives an empty list for a page without marks or past the
// end of `pages`.
std::vector<Rect> Proof::marks_on(const PDFDocument& doc, const std::vector<uint32_t>& pages, size_t page) const {
  std::vector<Rect> out;
  auto it = marks_by_page_.find(static_cast<uint32_t>(page));
  if (it == marks_by_page_.end() || page < 1 || page > pages.size()) return out;
  for (size_t i : it->second) out.push_back(device_mark(doc, pages[page - 1], marks_[i].user).rect);
  return out;
}

// Splits every page into words with their boxes. Both files go through this same routine, which is
// what makes their word lists comparable.
bool Proof::read_words(PDFDocument& doc, const std::vector<uint32_t>& pages, std::vector<std::vector<Word>>& out) {
  StructuredTextReader reader(doc);
  uint64_t chars = 0;
  out.assign(pages.size(), {});
  for (size_t p = 0; p < pages.size(); ++p) {
    if (expired()) return false;
    const PDFObject* page = doc.get(pages[p]);
    if (!page || !page->entries()) continue;
    auto text = reader.read(*page->entries());
    if (!text.ok()) {
      // Words that cannot be read cannot be proved gone (or kept).
      internal_ = "page " + std::to_string(p + 1) + ": " + text.error();
      return false;
    }
    for (const TextLine& line : text->lines) {
      // Adds up over the whole document, while the word ceiling below applies to each page.
      chars += line.chars.size();
      if (chars > kMaxChars) {
        internal_ = "too many characters to verify";
        return false;
      }
      // A word and a flag rather than std::optional<Word>: g++ 12 at -O2 warns that the
      // optional's string may be used uninitialised when it is destroyed.
      Word current;
      bool open = false;
      // Stores the open word, if there is one. The moved-from string has an unspecified value, so
      // `current` is replaced by a fresh word.
      auto flush = [&] {
        if (open) out[p].push_back(std::move(current));
        current = Word{};
        open = false;
      };
      // Words are built in reading order rather than in stored order, so that neighbouring letters
      // end up in the same word.
      for (size_t i : line_reading_order(line)) {
        const std::string& ch = line.chars[i];
        if (ch.empty() || is_blank_text(ch)) {
          flush();
          continue;
        }
        auto q = line_char_quad(line, i);
        // The four corners are x, y pairs. Taking the smallest and largest of each gives an
        // upright box, also for rotated text.
        Rect r{std::min({q[0], q[2], q[4], q[6]}), std::min({q[1], q[3], q[5], q[7]}),
               std::max({q[0], q[2], q[4], q[6]}), std::max({q[1], q[3], q[5], q[7]})};
        if (!open) {
          current = Word{ch, r};
          open = true;
        } else {
          current.text += ch;
          current.rect = {std::min(current.rect.x0, r.x0), std::min(current.rect.y0, r.y0),
                          std::max(current.rect.x1, r.x1), std::max(current.rect.y1, r.y1)};
        }
      }
      // Ends the word with its line, so a word hyphenated across two lines is stored as two words.
      flush();
      if (out[p].size() > kMaxWordsPerPage) {
        internal_ = "too many words to verify";
        return false;
      }
    }
  }
  return true;
}

// Fills `marked_words_` and `orig_marked_` from the original. It has to run before every check
// that searches for marked words.
void Proof::marked_text() {
  orig_marked_.assign(orig_pages_.size(), {});
  for (size_t p = 0; p < orig_pages_.size(); ++p) {
    std::vector<Rect> rects = marks_on(*orig_, orig_pages_, p + 1);
    orig_marked_[p].assign(orig_words_[p].size(), false);
    for (size_t w = 0; w < orig_words_[p].size(); ++w) {
      for (const Rect& r : rects) {
        // Any real overlap marks the whole word: a mark over the first three letters of "Smith"
        // puts "Smith" on the list. The same text on another page shares the entry and adds its
        // page number.
        if (overlaps(orig_words_[p][w].rect, r)) {
          orig_marked_[p][w] = true;
          marked_words_[orig_words_[p][w].text].insert(static_cast<uint32_t>(p + 1));
          break;
        }
      }
    }
  }
  counts_.distinct_words = marked_words_.size();
  std::set<uint32_t> pages;
  std::vector<std::string> evidence;
  for (const auto& [w, ps] : marked_words_) {
    pages.insert(ps.begin(), ps.end());
    evidence.push_back(w);
  }
  // An empty list is a pass, not an error: a mark may cover a picture only, and
  // `images_and_pixels` deals with that.
  if (marked_words_.empty()) {
    add("marked-text", "Every word under a mark is identified in the original", "pass",
        "No readable text lies under any mark: the marks cover images or fully clipped or off-page text, and the "
        "hidden-text sweep below guards what extraction cannot see.");
  } else {
    add("marked-text", "Every word under a mark is identified in the original", "pass",
        std::to_string(marked_words_.size()) + " distinct word(s) found under the marks on " +
            std::to_string(pages.size()) + " page(s).",
        evidence);
  }
}

// Sorts each occurrence of a marked word in the redacted file by place: under a mark is a failure,
// anywhere else is only counted.
void Proof::marked_text_gone() {
  std::map<std::string, std::set<uint32_t>> inside;
  for (size_t p = 0; p < red_pages_.size(); ++p) {
    std::vector<Rect> rects = marks_on(*red_, red_pages_, p + 1);
    for (const Word& word : red_words_[p]) {
      for (const auto& [w, unused] : marked_words_) {
        // Looks inside the extracted word, because extraction keeps punctuation attached:
        // "(Smith)," still holds "Smith". A word that holds two marked words, such as
        // "Smith-Jones", is counted for both.
        if (!contains_whole_word(word.text, w)) continue;
        bool in = false;
        for (const Rect& r : rects) in = in || overlaps(word.rect, r);
        // Any mark on this page counts, not just the one the word came from. A word marked on page
        // 1 and still present under a mark on page 3 is a failure.
        if (in) {
          inside[w].insert(static_cast<uint32_t>(p + 1));
        } else {
          ++counts_.occurrences_elsewhere;
          counts_.pages_elsewhere.insert(p + 1);
        }
      }
    }
  }
  counts_.words_still_inside = inside.size();
  static constexpr const char* kTitle = "No marked word remains inside a marked area of the redacted file";
  if (marked_words_.empty()) {
    add("marked-text-gone", kTitle, "pass", "Nothing textual was under the marks, so no marked word can remain.");
  } else if (!inside.empty()) {
    std::vector<std::string> evidence;
    for (const auto& [w, ps] : inside) {
      std::string e = w + ": page";
      // Gives evidence such as "Smith: page 2 5", with the pages in ascending order because they
      // come from a set.
      for (uint32_t p : ps) {
        e += ' ';
        e += std::to_string(p);
      }
      evidence.push_back(e);
    }
    add("marked-text-gone", kTitle, "fail",
        std::to_string(inside.size()) + " marked word(s) still occur inside marked areas of the redacted file.",
        evidence);
  } else {
    add("marked-text-gone", kTitle, "pass",
        "None of the " + std::to_string(marked_words_.size()) +
            " marked word(s) appears inside a marked area of the redacted file.");
  }
  // Informational: every branch passes, since a word outside the marks was not asked to be
  // removed.
  static constexpr const char* kElse = "Marked words that legitimately appear elsewhere are reported, not hidden";
  if (marked_words_.empty())
    add("marked-text-elsewhere", kElse, "pass",
        "Nothing textual was under the marks, so no marked word can appear elsewhere.");
  else if (counts_.occurrences_elsewhere > 0)
    add("marked-text-elsewhere", kElse, "pass",
        std::to_string(counts_.occurrences_elsewhere) +
            " occurrence(s) of marked words appear outside the marks elsewhere in the document; these are reported, "
            "not removed.");
  else
    add("marked-text-elsewhere", kElse, "pass", "No marked word appears anywhere else in the redacted file.");
}

// The first marked word any of the texts holds as a whole word.
std::optional<std::string> Proof::search_texts(const std::vector<std::string>& texts) {
  // Goes text by text, then through the marked words in sorted order. `hidden_text` needs only to
  // know whether there is a match.
  for (const std::string& t : texts)
    for (const auto& [w, unused] : marked_words_)
      if (contains_whole_word(t, w)) return w;
  return std::nullopt;
}

// Where a key path leads: the first key that names a kind of place.
const char* place_of_key(std::string_view k) {
  // Compares the exact key and gives null when the key says nothing about the place; the walk then
  // goes on asking with the keys below it.
  if (k == "Outlines" || k == "Title") return "bookmark title";
  if (k == "JS" || k == "JavaScript" || k == "AA" || k == "OpenAction") return "script";
  if (k == "EmbeddedFiles" || k == "Filespec" || k == "EF") return "attachment";
  if (k == "Info" || k == "Metadata" || k == "Lang") return "document metadata";
  if (k == "AcroForm" || k == "V" || k == "DV") return "form value";
  if (k == "Thumb") return "page thumbnail";
  if (k == "Annots" || k == "Contents" || k == "Subj" || k == "RC" || k == "T") return "annotation text";
  return nullptr;
}

// Decides how a stream's bytes are turned into text. `NotText`, `PageContent` and `LiveForm` are
// skipped by the stream search: the first holds no words to read back, and the text the others
// show is covered by the extracted words and `hidden_text`. `Loose` is what remains when nothing
// claims a stream.
enum class StreamKind { NotText, PageContent, LiveForm, UnicodeMap, Xmp, Attachment, Loose };

// Searches the redacted file in four passes: the decoded streams, the bodies left from earlier
// revisions, the raw file bytes, and the string values. The first three share one check and one
// list of hits, the last has its own. Returns `false` when a ceiling or the time limit is hit.
bool Proof::readable_text_search() {
  static constexpr const char* kReadTitle =
      "Every place text can be read back (strings, metadata, attachments, scripts, leftover content) is searched for "
      "the marked words";
  static constexpr const char* kHiddenTitle =
      "Bookmarks, metadata, attachments, scripts, thumbnails, form values, annotation text and every other string in "
      "the file hold none of the marked words";
  if (marked_words_.empty()) {
    add("readable-text-search", kReadTitle, "pass",
        "Nothing textual was under the marks, so no marked word can hide in metadata, attachments, scripts or "
        "leftover content.");
    add("hidden-places", kHiddenTitle, "pass",
        "Nothing textual was under the marks, so no marked word can hide in the file's strings.");
    return true;
  }
  PDFDocument& doc = *red_;
  // Stream classification from the pages down.
  std::map<uint32_t, StreamKind> kinds;
  // Notes which streams belong to a font. The lambda gets itself as `self` so that it can recurse
  // into descendant fonts, and the depth limit ends a chain that leads back to itself.
  auto classify_font = [&](const PDFObject& font_ref, auto& self, int depth) -> void {
    if (depth > 4) return;
    const PDFObject& font = doc.resolve(font_ref);
    const Dict* fd = font.entries();
    if (!fd) return;
    const PDFObject* tu = dict_lookup(*fd, "ToUnicode");
    // Only references matter here and below: a PDF stream is always an indirect object, and
    // `kinds` is keyed by object number.
    if (tu && tu->is_ref()) kinds[tu->ref().num] = StreamKind::UnicodeMap;
    const PDFObject& desc = dict_get(doc.objects, *fd, "FontDescriptor");
    if (const Dict* dd = desc.entries()) {
      for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        const PDFObject* ff = dict_lookup(*dd, key);
        if (ff && ff->is_ref()) kinds[ff->ref().num] = StreamKind::NotText;
      }
    }
    const PDFObject& procs = dict_get(doc.objects, *fd, "CharProcs");
    if (const Dict* pd = procs.entries())
      for (const DictEntry& e : *pd)
        if (e.value.is_ref()) kinds[e.value.ref().num] = StreamKind::NotText;
    const PDFObject& kids = dict_get(doc.objects, *fd, "DescendantFonts");
    if (kids.is_array())
      for (const PDFObject& k : kids.array_items()) self(k, self, depth + 1);
  };
  // Resources to walk: (dictionary, depth).
  std::vector<std::pair<const Dict*, int>> resources;
  // Compares dictionaries by address, so resources shared by many forms, or forms that refer to
  // each other, are walked once.
  std::set<const Dict*> seen_resources;
  std::vector<Dict> page_res_store;
  // Needed for correctness, not only speed: `resources` keeps pointers into this vector, and
  // growing it would leave them dangling. At most one entry per page is added, so the reserved
  // space is enough.
  page_res_store.reserve(red_pages_.size());
  for (uint32_t p : red_pages_) {
    const PDFObject* page = doc.get(p);
    if (!page || !page->entries()) continue;
    const PDFObject* contents = dict_lookup(*page->entries(), "Contents");
    if (contents && contents->is_ref()) kinds[contents->ref().num] = StreamKind::PageContent;
    const PDFObject& cr = contents ? doc.resolve(*contents) : NULL_PDF_OBJECT;
    // Contents may be one stream or an array of them; in an array each piece is noted on its own.
    if (cr.is_array())
      for (const PDFObject& c : cr.array_items())
        if (c.is_ref()) kinds[c.ref().num] = StreamKind::PageContent;
    if (auto res = page_resources(doc.objects, *page->entries())) {
      page_res_store.push_back(std::move(*res));
      resources.emplace_back(&page_res_store.back(), 0);
    }
  }
  // Works through a stack of resource dictionaries instead of recursing. Forms found on the way
  // add their own resources, down to 16 levels.
  while (!resources.empty()) {
    if (expired()) return false;
    auto [res, depth] = resources.back();
    resources.pop_back();
    if (!seen_resources.insert(res).second) continue;
    const PDFObject& fonts = dict_get(doc.objects, *res, "Font");
    if (const Dict* fd = fonts.entries())
      for (const DictEntry& e : *fd) classify_font(e.value, classify_font, 0);
    const PDFObject& xobjects = dict_get(doc.objects, *res, "XObject");
    if (const Dict* xd = xobjects.entries()) {
      for (const DictEntry& e : *xd) {
        if (!e.value.is_ref()) continue;
        const PDFObject& x = doc.resolve(e.value);
        const Dict* d = x.entries();
        if (!x.is_stream() || !d) continue;
        const PDFObject& sub = dict_get(doc.objects, *d, "Subtype");
        if (sub.is_name("Image")) {
          kinds[e.value.ref().num] = StreamKind::NotText;
        } else if (sub.is_name("Form")) {
          kinds[e.value.ref().num] = StreamKind::LiveForm;
          const PDFObject& fr = dict_get(doc.objects, *d, "Resources");
          if (fr.entries() && depth < 16) resources.emplace_back(fr.entries(), depth + 1);
        }
      }
    }
  }
  std::vector<Hit> hits;
  uint64_t readable = 0, leftover = 0, dead = 0, streams_searched = 0, decoded_total = 0;
  // Counts every leak but stores at most `kMaxHits` of them, so the totals in the report stay
  // right when the list is full.
  auto record = [&](std::string kind, std::string where, const std::string& word) {
    if (kind == "readable") ++readable;
    if (kind == "leftover-revision") ++leftover;
    if (kind == "dead-object") ++dead;
    if (hits.size() < kMaxHits) hits.push_back({std::move(kind), std::move(where), word});
  };
  // Goes over all objects the document holds, not only those a page leads to, so a stream nothing
  // paints any more is searched as well.
  for (auto it = doc.objects.begin(); it != doc.objects.end(); ++it) {
    if (expired()) return false;
    uint32_t num = it->first;
    const PDFObject& obj = it->second.object;
    if (!obj.is_stream()) continue;
    const Dict& d = obj.stream_value().dict;
    StreamKind kind = StreamKind::Loose;
    // What the walk from the pages found takes precedence; the stream's own Type entry is used
    // only for streams the walk did not reach.
    if (auto k = kinds.find(num); k != kinds.end()) {
      kind = k->second;
    } else {
      const PDFObject& type = dict_get(doc.objects, d, "Type");
      if (type.is_name("CMap"))
        kind = StreamKind::UnicodeMap;
      else if (type.is_name("Metadata"))
        kind = StreamKind::Xmp;
      else if (type.is_name("EmbeddedFile"))
        kind = StreamKind::Attachment;
      else if (type.is_name("ObjStm") || type.is_name("XRef"))
        kind = StreamKind::NotText;
    }
    if (kind == StreamKind::NotText || kind == StreamKind::PageContent || kind == StreamKind::LiveForm) continue;
    auto data = decoded_stream_data(doc, obj);
    if (!data.ok()) continue;
    // The total runs on into the earlier revisions below, so the ceiling covers both passes
    // together.
    decoded_total += data->size();
    if (decoded_total > kMaxDecodedBytes) {
      internal_ = "too much stream data to verify";
      return false;
    }
    std::vector<std::string> texts;
    const char* what = "loose stream";
    if (kind == StreamKind::UnicodeMap) {
      auto t = proof::unicode_map_texts(*data);
      if (!t.ok()) {
        internal_ = t.error();
        return false;
      }
      texts = std::move(*t);
      what = "font Unicode map";
    } else if (kind == StreamKind::Xmp) {
      texts.push_back(proof::xmp_text(*data));
      what = "XMP metadata";
    } else if (kind == StreamKind::Attachment) {
      std::string_view raw(reinterpret_cast<const char*>(data->data()), data->size());
      texts.push_back(proof::pdf_string_text(raw));
      // Adds a plain byte reading when the first one changed the length. FE FF 00 41 reads as "A",
      // 1 byte instead of 4, so both readings are searched. For pure ASCII the two readings are
      // the same and the second would add nothing.
      if (texts.back().size() != raw.size()) texts.push_back(proof::latin1_to_utf8(raw));
      what = "attachment contents";
    } else {
      if (proof::looks_like_font_program(*data)) continue;
      // Catches words the raw bytes do not show in one piece: hex strings, and arrays such as
      // [(Sm) -20 (ith)] TJ, which join to "Smith". The plain reading added next covers text
      // outside such operators.
      texts = proof::shown_strings(*data, 1000000);
      texts.push_back(
          proof::latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
    }
    ++streams_searched;
    // One hit per word and stream, however often the word occurs in it.
    for (const auto& [w, unused] : marked_words_) {
      for (const std::string& t : texts) {
        if (contains_whole_word(t, w)) {
          record("readable", std::string(what) + " (object " + std::to_string(num) + ")", w);
          break;
        }
      }
    }
  }
  // Raw bytes and the bodies the cross-reference no longer resolves to.
  std::set<uint32_t> reachable;
  {
    // Everything that can be reached from the trailer's values. The byte search uses this to tell
    // objects in use from those that are only still present.
    std::vector<const PDFObject*> starts;
    for (const DictEntry& e : doc.trailer) starts.push_back(&e.value);
    for (uint32_t n : collect_reachable(doc, starts)) reachable.insert(n);
  }
  // The stretch of the file that belongs to one object header. The data range is set only for a
  // stream whose bytes lie directly in the file.
  struct RawObject {
    uint32_t number = 0;
    size_t start = 0, end = 0;
    bool stream = false;
    size_t data_start = 0, data_end = 0;
  };
  std::vector<RawObject> raw_objects;
  {
    ParseSource source(doc.source);
    // Must be in ascending order of offset: the next header serves as the provisional end of an
    // object, and the `upper_bound` below needs a sorted list.
    std::vector<ObjectHeader> headers = scan_object_headers(source.bytes());
    for (size_t h = 0; h < headers.size(); ++h) {
      if (expired()) return false;
      RawObject ro;
      ro.number = headers[h].number;
      ro.start = headers[h].offset;
      size_t next = h + 1 < headers.size() ? headers[h + 1].offset : source.bytes().size();
      ro.end = next;
      Lexer lex = source.lexer(ro.start);
      // Steps over the header itself, as in "12 0 obj": number, generation, keyword.
      for (int i = 0; i < 3; ++i) lex.next_token();
      lex.skip_whitespace_and_comments();
      auto parsed = parse_object(lex, source, doc, 0);
      std::optional<Bytes> body;
      if (parsed) {
        // The parsed end may lie beyond the next header found, because stream data can contain
        // bytes that look like one. The larger value keeps the whole body with its object.
        ro.end = std::max(ro.end, parsed->end);
        // Only data that still points into the file has a span, and the byte search needs file
        // offsets.
        if (parsed->object.is_stream() && parsed->object.stream_value().data.is_shared()) {
          ro.stream = true;
          ro.data_start = parsed->object.stream_value().data.span().start;
          ro.data_end = parsed->object.stream_value().data.span().end;
        }
      }
      // An earlier revision of a live object: decode it as a live stream would be.
      bool live_here = doc.xref_offsets.count(ro.number) && doc.xref_offsets.at(ro.number) == ro.start;
      bool live_number = doc.get(ro.number) != nullptr;
      // The number still exists but the cross-reference points elsewhere, so this body is an older
      // version of it. Bodies whose number no longer resolves are left to the byte search.
      if (parsed && live_number && !live_here) {
        const PDFObject& o = parsed->object;
        Bytes decoded;
        if (o.is_stream()) {
          ByteView stored = o.stream_value().data.bytes();
          // Tries the declared filters, then zlib, then raw deflate, and at last takes the bytes
          // as stored. An old stream with a damaged or misleading dictionary is thus still read as
          // far as possible.
          auto d = decode_stream(stored, o.stream_value().dict, doc);
          if (d.ok()) {
            decoded = std::move(*d);
          } else if (auto z = platform::inflate(stored, platform::InflateFormat::Zlib, kMaxDecodedBytes); z.ok()) {
            decoded = std::move(*z);
          } else if (auto r = platform::inflate(stored, platform::InflateFormat::Raw, kMaxDecodedBytes); r.ok()) {
            decoded = std::move(*r);
          } else {
            decoded.assign(stored.begin(), stored.end());
          }
        } else {
          // A body that is not a stream is searched as written in the file, header included.
          ByteView b = source.bytes().subspan(ro.start, std::min(ro.end, source.bytes().size()) - ro.start);
          decoded.assign(b.begin(), b.end());
        }
        decoded_total += decoded.size();
        if (decoded_total > kMaxDecodedBytes) {
          internal_ = "too much stream data to verify";
          return false;
        }
        std::vector<std::string> texts = proof::shown_strings(decoded, 1000000);
        texts.push_back(
            proof::latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size())));
        for (const auto& [w, unused] : marked_words_)
          for (const std::string& t : texts)
            if (contains_whole_word(t, w)) {
              record("leftover-revision",
                     "leftover data of object " + std::to_string(ro.number) + " (earlier revision)", w);
              break;
            }
      }
      // Every header gets an entry, also when its body could not be parsed, so that occurrences
      // can still be assigned to it.
      raw_objects.push_back(ro);
    }
  }
  std::vector<std::string> excluded;
  ByteView bytes(doc.source ? ByteView(*doc.source) : ByteView());
  std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Searches the file's stored bytes for each marked word. This pass reaches places that belong to
  // no parsed value, such as gaps between objects.
  for (const auto& [w, unused] : marked_words_) {
    size_t length = 0;
    for (size_t p = 0; p < w.size();) {
      (void)next_utf8(w, p);
      ++length;
    }
    // A two-letter word turns up by chance in compressed data, so a match would say nothing. The
    // word is listed in the report's limitations instead.
    if (length < kMinRawWord) {
      excluded.push_back(w);
      continue;
    }
    // A word can be stored in one byte or in two bytes per character, and the byte search has to
    // look for each form. A word with characters above U+00FF has no Latin-1 form.
    std::vector<std::string> forms;
    if (auto l = proof::word_latin1(w)) forms.push_back(*l);
    forms.push_back(proof::word_utf16be(w));
    for (const std::string& form : forms) {
      size_t at = 0;
      // At most 50 occurrences of each form, which bounds the work for a word that is common in
      // the file.
      for (int n = 0; n < 50; ++n) {
        if (expired()) return false;
        at = file.find(form, at);
        if (at == std::string_view::npos) break;
        // The object holding the occurrence: the last header at or before it.
        auto it = std::upper_bound(raw_objects.begin(), raw_objects.end(), at,
                                   [](size_t v, const RawObject& o) { return v < o.start; });
        const RawObject* ro = nullptr;
        // Before the first header there is no holder, and the same goes for a match at or past the
        // holder's end.
        if (it != raw_objects.begin() && at < std::prev(it)->end) ro = &*std::prev(it);
        if (!ro) {
          record("structure", "outside any object (file structure)", w);
        } else {
          bool live_here = doc.xref_offsets.count(ro->number) && doc.xref_offsets.at(ro->number) == ro->start;
          bool in_data = ro->stream && at >= ro->data_start && at < ro->data_end;
          // The object is in use, so its readable content is covered by the stream and string
          // searches. The raw match is only recorded, not counted as a leak.
          if (live_here && reachable.count(ro->number)) {
            record("live", in_data ? "inside compressed data of a live object" : "header text of a live object", w);
          } else if (doc.get(ro->number) && !live_here) {
            // Earlier revisions were decoded above; the raw bytes add nothing here.
            record("structure", "unused bytes of object " + std::to_string(ro->number), w);
          } else {
            // The object is not in use. If its data inflates, the match lies in compressed bytes
            // and is chance; if not, or if it lies outside stream data, the word can be read as it
            // stands and counts as a leak.
            bool inflates = in_data && platform::inflate(bytes.subspan(ro->data_start, ro->data_end - ro->data_start),
                                                         platform::InflateFormat::Zlib, kMaxDecodedBytes)
                                           .ok();
            if (inflates)
              record("structure", "unused bytes of object " + std::to_string(ro->number), w);
            else
              record("dead-object",
                     "dead object " + std::to_string(ro->number) + ", which nothing in the file refers to", w);
          }
        }
        // Continues after the match. The form is never empty here, because shorter words were set
        // aside above, so the search always moves on.
        at += form.size();
      }
    }
  }
  if (!excluded.empty())
    lists_.limitations.push_back(std::to_string(excluded.size()) +
                                 " marked word(s) left out of raw byte attribution: shorter than 3 characters; too "
                                 "common in raw bytes to attribute, but still checked in all readable text");
  lists_.limitations.push_back(
      "PDF names, dictionary keys, numbers and font programs are not searched: text there cannot be read back as "
      "words. Matches inside compressed bytes and inside the cross-reference table are reported but not counted as "
      "leaks, because they cannot be attributed to a word. Image pixel data is proved by fingerprints instead.");
  std::vector<std::string> evidence;
  for (const Hit& h : hits)
    if (h.kind == "readable" || h.kind == "leftover-revision" || h.kind == "dead-object")
      evidence.push_back(h.where + ": " + h.word);
  // The counters decide, not the stored list, which may have been cut.
  if (readable + leftover + dead > 0) {
    std::vector<std::string> parts;
    if (readable)
      parts.push_back(std::to_string(readable) +
                      " hit(s) in readable places outside shown page text (metadata, attachments, scripts or leftover "
                      "content)");
    if (leftover)
      parts.push_back(std::to_string(leftover) + " hit(s) in bytes left over from an earlier revision of the file");
    if (dead)
      parts.push_back(std::to_string(dead) + " hit(s) in readable bytes of objects the file no longer refers to");
    std::string detail;
    for (size_t i = 0; i < parts.size(); ++i) detail += (i ? "; " : "") + parts[i];
    add("readable-text-search", kReadTitle, "fail", detail + ".", evidence);
  } else {
    std::string detail = "Searched every readable location: " + std::to_string(streams_searched) +
                         " stream(s) and all document strings, by whole word.";
    if (!excluded.empty())
      detail += " " + std::to_string(excluded.size()) +
                " very short word(s) were excluded from raw byte attribution only; they were still checked in all "
                "readable text.";
    add("readable-text-search", kReadTitle, "pass", detail);
  }
  // Every string value, with its place from the key path.
  struct Frame {
    const PDFObject* value;
    const char* place;
    uint32_t object;
    int depth;
  };
  // Object numbers already walked. PDF objects refer to each other in circles, as pages and their
  // parents do, and this is what ends the walk.
  std::set<uint32_t> visited;
  std::vector<Frame> stack;
  uint64_t values = 0;
  std::vector<std::string> string_hits;
  // Walks whatever is on the stack until it is empty. An explicit stack keeps deeply nested input
  // from using up the call stack.
  auto walk = [&]() -> bool {
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      const PDFObject* v = f.value;
      uint32_t object = f.object;
      if (v->is_ref()) {
        uint32_t n = v->ref().num;
        if (!visited.insert(n).second) continue;
        v = doc.get(n);
        if (!v) continue;
        // From here on, strings are reported under the object that holds them, not the one that
        // refers to it.
        object = n;
      }
      if (f.depth > 64) continue;
      if (v->is_string()) {
        if (++values > kMaxStrings) {
          internal_ = "too many strings to verify";
          return false;
        }
        std::string text = proof::pdf_string_text(v->string_bytes());
        for (const auto& [w, unused] : marked_words_) {
          if (contains_whole_word(text, w)) {
            // The cut at 120 bytes may fall inside a character, which is why the piece goes
            // through `sanitize_utf8` before it is shown.
            std::string shown = text.substr(0, 120);
            string_hits.push_back(std::string(f.place ? f.place : "document string") + " (object " +
                                  std::to_string(object) + "): " + w + " in \"" + sanitize_utf8(shown) + "\"");
            // A string is reported once, for the first marked word it holds.
            break;
          }
        }
      } else if (v->is_dict()) {
        for (const DictEntry& e : v->dict_entries()) {
          // The first label on the way down stays: a script below Outlines is reported as
          // "bookmark title", not as "script".
          const char* place = f.place ? f.place : place_of_key(e.key);
          stack.push_back({&e.value, place, object, f.depth + 1});
        }
      } else if (v->is_array()) {
        for (const PDFObject& item : v->array_items()) stack.push_back({&item, f.place, object, f.depth + 1});
      }
      if (stack.size() % 4096 == 0 && expired()) return false;
    }
    return true;
  };
  // The trailer goes first, so that strings reached through known keys get a place label. The loop
  // below then picks up what the trailer does not lead to, starting without a label.
  for (const DictEntry& e : doc.trailer) stack.push_back({&e.value, place_of_key(e.key), 0, 1});
  if (!walk()) return false;
  for (auto it = doc.objects.begin(); it != doc.objects.end(); ++it) {
    if (visited.count(it->first)) continue;
    const PDFObject& o = it->second.object;
    if (!o.is_dict() && !o.is_array()) continue;
    visited.insert(it->first);
    stack.push_back({&o, nullptr, it->first, 0});
    if (!walk()) return false;
  }
  if (!string_hits.empty())
    add("hidden-places", kHiddenTitle, "fail",
        std::to_string(string_hits.size()) + " string value(s) in the file still contain marked words.", string_hits);
  else
    add("hidden-places", kHiddenTitle, "pass",
        "Every string value in the file was scanned by whole word, from bookmark titles, metadata fields, attachment "
        "names, scripts, form values and annotation text down to entries in dictionaries the file does not document: "
        "no marked word appears.");
  return true;
}

// Reads the content of marked pages directly and looks for shown strings that text extraction did
// not report as words. One that holds a marked word, or stands in a block where text was emptied,
// is a failure; others are only counted.
void Proof::hidden_text() {
  static constexpr const char* kTitle = "No text a reader cannot see was left behind by the redaction";
  PDFDocument& doc = *red_;
  // Every extracted word sits between line breaks. The tokens looked up below contain no white
  // space, so a match cannot run from one word into the next.
  std::string visible = "\n";
  for (const auto& page : red_words_)
    for (const Word& w : page) visible += w.text + "\n";
  // True when each token of the string occurs within some extracted word. One missing token is
  // enough to treat the string as invisible.
  auto piece_of_visible = [&](const std::string& s) {
    size_t pos = 0;
    std::string token;
    auto ok = [&](const std::string& t) { return t.empty() || visible.find(t) != std::string::npos; };
    while (pos < s.size()) {
      size_t before = pos;
      uint32_t cp = next_utf8(s, pos);
      if (is_text_white_space(cp)) {
        if (!ok(token)) return false;
        token.clear();
      } else {
        token.append(s, before, pos - before);
      }
    }
    return ok(token);
  };
  // Accepts only fonts whose string bytes can be read as Latin-1. An embedded program, a
  // Differences array or a composite font may give the codes other meanings, and comparing those
  // with the words would raise false alarms.
  auto plain_font = [&](const Dict* resources, const std::string& name) {
    if (!resources) return false;
    const PDFObject& fonts = dict_get(doc.objects, *resources, "Font");
    if (!fonts.entries()) return false;
    const PDFObject& font = dict_get(doc.objects, *fonts.entries(), name);
    const Dict* fd = font.entries();
    if (!fd) return false;
    const PDFObject& sub = dict_get(doc.objects, *fd, "Subtype");
    if (!sub.is_name("Type1") && !sub.is_name("TrueType") && !sub.is_name("MMType1")) return false;
    const PDFObject& base = dict_get(doc.objects, *fd, "BaseFont");
    // A subset font has a tag of six letters and a plus sign, as in "ABCDEF+Helvetica", so the
    // plus is at index 6.
    if (base.is_name() && base.name_bytes().size() > 7 && base.name_bytes()[6] == '+') return false;
    const PDFObject& enc = dict_get(doc.objects, *fd, "Encoding");
    if (enc.entries() && dict_lookup(*enc.entries(), "Differences")) return false;
    const PDFObject& desc = dict_get(doc.objects, *fd, "FontDescriptor");
    if (const Dict* dd = desc.entries())
      for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
        if (dict_lookup(*dd, key)) return false;
    return true;
  };
  // `places` decides the result; `counted` only adds a sentence to the passing detail.
  uint64_t places = 0, counted = 0;
  std::vector<std::string> evidence;
  for (const auto& entry : marks_by_page_) {
    // A plain variable: lambdas below use it (clang 14 cannot capture structured bindings).
    const uint32_t page_number = entry.first;
    if (expired()) return;
    // A missing page is reported by `page_count` and `images_and_pixels`.
    if (page_number > red_pages_.size()) continue;
    const PDFObject* page = doc.get(red_pages_[page_number - 1]);
    if (!page || !page->entries()) continue;
    std::optional<Dict> page_res = page_resources(doc.objects, *page->entries());
    // The page's content, then its forms (with their own resources).
    std::vector<std::pair<Bytes, const Dict*>> streams;
    if (auto c = page_contents(doc, *page->entries()); c.ok())
      streams.emplace_back(std::move(*c), page_res ? &*page_res : nullptr);
    std::vector<std::pair<const Dict*, int>> todo;
    // Each form is read once per page, even when it is painted many times or refers to itself.
    std::set<uint32_t> forms;
    if (page_res) todo.emplace_back(&*page_res, 0);
    while (!todo.empty()) {
      auto [res, depth] = todo.back();
      todo.pop_back();
      const PDFObject& xo = dict_get(doc.objects, *res, "XObject");
      if (!xo.entries()) continue;
      for (const DictEntry& e : *xo.entries()) {
        if (!e.value.is_ref() || !forms.insert(e.value.ref().num).second || forms.size() > 10000) continue;
        const PDFObject& x = doc.resolve(e.value);
        if (!x.is_stream() || !dict_get(doc.objects, x.stream_value().dict, "Subtype").is_name("Form")) continue;
        const PDFObject& fr = dict_get(doc.objects, x.stream_value().dict, "Resources");
        // A form without its own resources uses those of the content that lists it.
        const Dict* r = fr.entries() ? fr.entries() : res;
        if (auto d = decoded_stream_data(doc, x); d.ok()) streams.emplace_back(std::move(*d), r);
        if (depth < 16) todo.emplace_back(r, depth + 1);
      }
    }
    for (const auto& stream : streams) {
      const Bytes& content = stream.first;
      const Dict* res = stream.second;
      ContentLexer lexer{ByteView(content)};
      std::vector<ContentOperand> operands;
      // `trace` notes that the block shows an empty string or an array with numbers only, which is
      // how a block looks once its text has been taken out.
      bool in_block = false, trace = false;
      std::vector<std::string> invisible;
      std::string font;
      // Judges the strings collected in the block. A marked word is looked for first, then the
      // trace; only a block with neither goes to the harmless count. The state is cleared for the
      // next block.
      auto end_block = [&] {
        if (!invisible.empty()) {
          if (search_texts(invisible)) {
            ++places;
            evidence.push_back("page " + std::to_string(page_number) + ": hidden copy of a marked word");
          } else if (trace) {
            ++places;
            evidence.push_back("page " + std::to_string(page_number) +
                               ": hidden text beside redacted text in the same block");
          } else {
            counted += invisible.size();
          }
        }
        invisible.clear();
        trace = false;
      };
      // Keeps a string only if the current font can be read, it is not blank, and extraction did
      // not see it.
      auto shown = [&](const std::string& bytes) {
        if (!plain_font(res, font)) return;
        std::string text = proof::latin1_to_utf8(bytes);
        if (text.empty() || is_blank_text(text) || piece_of_visible(text)) return;
        invisible.push_back(std::move(text));
      };
      for (size_t steps = 0; steps < 50000000; ++steps) {
        auto token = lex_content_token(lexer, 0);
        if (!token.ok() || token->kind == ContentTokenKind::End) break;
        if (token->kind == ContentTokenKind::Operand) {
          operands.push_back(std::move(token->operand));
          continue;
        }
        if (token->kind != ContentTokenKind::Operator) continue;
        std::string_view op = token->op;
        if (op == "BT") {
          in_block = true;
        } else if (op == "ET") {
          if (in_block) end_block();
          in_block = false;
        } else if (op == "Tf" && operands.size() >= 2 && operands[operands.size() - 2].is_name()) {
          // Tf takes the font name and the size, so the name is the operand before the last. It
          // stays in force for later blocks until the next Tf.
          font = operands[operands.size() - 2].bytes;
        } else if ((op == "Tj" || op == "'" || op == "\"") && !operands.empty() && operands.back().is_str()) {
          // The string is the last operand for all three operators; the double quote has two
          // spacing numbers before it.
          if (operands.back().bytes.empty())
            trace = true;
          else
            shown(operands.back().bytes);
        } else if (op == "TJ" && !operands.empty() && operands.back().is_array()) {
          bool numbers = true;
          std::string joined;
          // Joins the strings and leaves out the spacing numbers, so a word split for kerning is
          // compared in one piece.
          for (const ContentOperand& item : operands.back().array) {
            if (item.is_str()) {
              numbers = false;
              joined += item.bytes;
            }
          }
          if (numbers)
            trace = true;
          else
            shown(joined);
        }
        // Operands belong to one operator. Left in place, they would be taken for those of the
        // next.
        operands.clear();
        if (steps % 65536 == 0 && expired()) return;
      }
      // Content may end without ET, and the last block has to be judged all the same.
      if (in_block) end_block();
    }
  }
  if (places > 0) {
    add("hidden-text", kTitle, "fail",
        std::to_string(places) +
            " place(s) on marked pages still show text no reader can see: a hidden copy of marked words, or text left "
            "beside redacted text in the same block.",
        evidence);
  } else {
    std::string detail = "Nothing the redaction touched was left hidden from the reader.";
    if (counted)
      detail += " " + std::to_string(counted) +
                " invisible string(s) the file already had and the user never marked were left untouched and only "
                "noted here.";
    add("hidden-text", kTitle, "pass", detail);
  }
}

// Tests the form of the language entry, because viewers do not show it as page text. A missing
// entry passes; an entry that is not a string fails.
void Proof::catalog_language() {
  static constexpr const char* kTitle = "The catalog's language entry is a language code, not hidden text";
  const Dict* cat = catalog_dict(*red_);
  const PDFObject& lang = cat ? dict_get(red_->objects, *cat, "Lang") : NULL_PDF_OBJECT;
  if (lang.is_null()) {
    add("catalog-language", kTitle, "pass", "The redacted file declares no language entry.");
    return;
  }
  bool good = false;
  if (lang.is_string()) {
    std::string t = proof::pdf_string_text(lang.string_bytes());
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
    size_t i = 0;
    while (i < t.size() && alpha(t[i])) ++i;
    // Two or three letters must come first. For "en-US", `i` is 2 here. An empty string gives 0
    // and fails, as does a first part of four letters or more.
    good = i >= 2 && i <= 3;
    while (good && i < t.size()) {
      // Parts after the first are separated by a hyphen only, so "en_US" fails at the underscore.
      if (t[i] != '-') {
        good = false;
        break;
      }
      size_t j = ++i;
      while (i < t.size() && alnum(t[i])) ++i;
      // Each further part has 1 to 8 letters or digits. "US" gives 5 - 3 = 2; the trailing hyphen
      // in "en-" gives 0 and fails.
      good = i - j >= 1 && i - j <= 8;
    }
  }
  if (good)
    add("catalog-language", kTitle, "pass", "The language entry is a normal language code.");
  else
    add("catalog-language", kTitle, "fail",
        "The catalog's language entry is not a language code; it carries other text.");
}

// A widget without a normal appearance in a form that asks viewers to draw one
// (NeedAppearances): no rendering here shows what a viewer will paint over the mark.
bool Proof::viewer_drawn_widget_over(uint32_t page_object, const Rect& mark) const {
  // Asked for every mark before its pixels are judged. Any condition not met means that the
  // rendering can be relied on to show what covers the mark.
  const PDFDocument& doc = *red_;
  const Dict* cat = catalog_dict(doc);
  const PDFObject& form = cat ? dict_get(doc.objects, *cat, "AcroForm") : NULL_PDF_OBJECT;
  if (!form.entries()) return false;
  const PDFObject& need = dict_get(doc.objects, *form.entries(), "NeedAppearances");
  if (!need.is_bool() || !need.bool_value()) return false;
  const Dict& page = page_dict(doc, page_object);
  const PDFObject& annots = dict_get(doc.objects, page, "Annots");
  if (!annots.is_array()) return false;
  PageView view = page_view(doc, page);
  for (const PDFObject& a : annots.array_items()) {
    const Dict* d = doc.resolve(a).entries();
    if (!d || !dict_get(doc.objects, *d, "Subtype").is_name("Widget")) continue;
    const PDFObject& ap = dict_get(doc.objects, *d, "AP");
    // A widget with a normal appearance is drawn by `render_mark_area`, so the pixel test sees it.
    if (ap.entries() && dict_lookup(*ap.entries(), "N")) continue;
    const PDFObject& flags = dict_get(doc.objects, *d, "F");
    // The value 2 in F is the Hidden flag; such a widget is not shown.
    if (flags.is_integer() && (flags.int_value() & 2)) continue;
    const PDFObject& rect = dict_get(doc.objects, *d, "Rect");
    if (!rect.is_array() || rect.array_items().size() != 4) continue;
    double v[4];
    for (size_t i = 0; i < 4; ++i) v[i] = doc.resolve(rect.array_items()[i]).number();
    // A PDF rectangle may name any two opposite corners, so they are put in order first.
    Rect user{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    if (overlaps(transform_rect_bounds(user, view.transform), mark)) return true;
  }
  return false;
}

// Two checks in one pass. The first compares fingerprints of the images under marks in the
// original with every image in the redacted file; the second renders each mark in the redacted
// file and looks for anything but one flat colour. A page that cannot be drawn sets `failure`, and
// both checks end as not-checked; a ceiling sets `internal_` and stops the run.
bool Proof::images_and_pixels() {
  static constexpr const char* kImagesTitle =
      "Every image that touched a mark is gone or no longer holds its original pixels";
  static constexpr const char* kPixelsTitle = "The pixels under every mark in the redacted file are blank";
  std::optional<std::string> failure;
  std::set<std::string> marked;
  for (const auto& [page_number, indices] : marks_by_page_) {
    if (expired()) return false;
    std::vector<Rect> rects = marks_on(*orig_, orig_pages_, page_number);
    ImageCollector collector(*orig_, rects);
    auto ran = run_page_contents(*orig_, orig_pages_[page_number - 1], collector, kIdentityMatrix, options_.fonts);
    if (!ran.ok()) {
      failure = ran.error().message;
      break;
    }
    for (const auto& painted : collector.painted) {
      // An image too large to decode has no fingerprint and could not be recognised later, so the
      // run stops instead of passing it.
      if (static_cast<uint64_t>(painted.width) * painted.height > kMaxImagePixels) {
        internal_ = "image too large to verify";
        return false;
      }
      if (painted.fingerprint) marked.insert(*painted.fingerprint);
      if (marked.size() > kMaxMarkedImages) {
        internal_ = "too many marked images to verify";
        return false;
      }
    }
  }
  uint64_t identical = 0;
  std::vector<std::string> evidence;
  if (!failure) {
    uint64_t images = 0;
    // Covers all objects, also those no page paints: an image that was only unlinked still has its
    // pixels in the file. With nothing to compare, the loop does not start and no image is
    // decoded.
    for (auto it = red_->objects.begin(); it != red_->objects.end() && !marked.empty(); ++it) {
      if (expired()) return false;
      const PDFObject& o = it->second.object;
      if (!o.is_stream() || !dict_get(red_->objects, o.stream_value().dict, "Subtype").is_name("Image")) continue;
      if (++images > kMaxImages) {
        internal_ = "too many images to verify";
        return false;
      }
      auto d = decode_image(*red_, o, 0, kMaxImagePixels);
      if (!d.ok()) continue;
      if (marked.count(image_fingerprint(d->width, d->height, d->pixels))) {
        ++identical;
        evidence.push_back("object " + std::to_string(it->first));
      }
    }
  }
  // Counts different pictures: one picture painted under three marks counts once.
  counts_.images_touching = marked.size();
  counts_.images_identical = identical;
  // The pixels under each mark.
  uint64_t bad = 0, rendered = 0;
  std::vector<std::string> pixel_evidence;
  for (size_t mi = 0; mi < marks_.size() && !failure; ++mi) {
    if (expired()) return false;
    const Mark& m = marks_[mi];
    if (!m.on_page) continue;
    // A missing page counts against the mark, since nothing shows that the area was blanked.
    if (m.page > red_pages_.size()) {
      ++bad;
      pixel_evidence.push_back("mark " + std::to_string(m.index) + ": the page is missing");
      continue;
    }
    Rect r = device_mark(*red_, red_pages_[m.page - 1], m.user).rect;
    double side = std::max(r.x1 - r.x0, r.y1 - r.y0);
    // Aims at 200 pixels for the longer side, within a scale of 1 to 4. A side of 40 would need 5
    // and gets 4, a side of 100 gets 2, and a side of 400 gets 1.
    double s = std::min(4.0, std::max(1.0, 200 / side));
    auto page = render_mark_area(*red_, red_pages_[m.page - 1], s, r, options_.fonts);
    if (!page.ok()) {
      failure = page.error().message;
      break;
    }
    ++rendered;
    const Pixmap& px = *page;
    auto clampi = [](double v, int lo, int hi) {
      return static_cast<int>(std::min<double>(hi, std::max<double>(lo, v)));
    };
    // Moves the mark into the pixmap, which starts a little before it. With r.x0 = 100, a scale of
    // 4 and `px.x()` at 398, the first column is 400 - 398 = 2.
    int x0 = clampi(std::round(r.x0 * s) - px.x(), 0, px.width()),
        x1 = clampi(std::round(r.x1 * s) - px.x(), 0, px.width());
    int y0 = clampi(std::round(r.y0 * s) - px.y(), 0, px.height()),
        y1 = clampi(std::round(r.y1 * s) - px.y(), 0, px.height());
    // Leaves out up to 2 pixels at each edge, where the mark's border blends with its
    // surroundings. Small areas lose less: 6 pixels lose 1 on each side, and 3 lose none.
    int ix = std::min(2, (x1 - x0) / 4), iy = std::min(2, (y1 - y0) / 4);
    x0 += ix;
    x1 -= ix;
    y0 += iy;
    y1 -= iy;
    // An area without pixels would pass the uniform test with nothing compared, so it is counted
    // as bad instead.
    if (x1 <= x0 || y1 <= y0) {
      ++bad;
      pixel_evidence.push_back("mark " + std::to_string(m.index) + ": mark too small to render");
      continue;
    }
    if (viewer_drawn_widget_over(red_pages_[m.page - 1], r)) {
      ++bad;
      pixel_evidence.push_back("mark " + std::to_string(m.index) +
                               ": a form field whose look the viewer draws lies over it");
      continue;
    }
    int n = px.components();
    // The first pixel is the reference for all others. The colour itself does not matter: a black
    // box and an empty white area both pass.
    const uint8_t* first = px.row(y0) + static_cast<size_t>(x0) * n;
    bool uniform = true;
    for (int y = y0; y < y1 && uniform; ++y) {
      const uint8_t* row = px.row(y);
      for (int x = x0; x < x1 && uniform; ++x)
        for (int c = 0; c < px.colour_components(); ++c)
          if (std::abs(int(row[static_cast<size_t>(x) * n + c]) - int(first[c])) > 1) uniform = false;
    }
    if (!uniform) {
      ++bad;
      pixel_evidence.push_back("mark " + std::to_string(m.index) + ": not a single uniform colour");
    }
  }
  // Partial findings are dropped: neither check can claim a result when a page could not be drawn.
  if (failure) {
    add("images", kImagesTitle, "not-checked", "The image check could not complete: " + *failure);
    add("pixels-blank", kPixelsTitle, "not-checked", "The pixel check could not complete: " + *failure);
    return true;
  }
  if (identical)
    add("images", kImagesTitle, "fail",
        std::to_string(identical) +
            " image(s) in the redacted file are pixel-identical to an image that touched a mark.",
        evidence);
  else if (!marked.empty())
    add("images", kImagesTitle, "pass",
        "All " + std::to_string(marked.size()) + " marked image(s) lost their original pixel data.");
  else
    add("images", kImagesTitle, "pass", "No image touched any marked area.");
  if (bad)
    add("pixels-blank", kPixelsTitle, "fail",
        std::to_string(bad) + " marked area(s) do not render as one uniform colour; something is still painted there.",
        pixel_evidence);
  else
    add("pixels-blank", kPixelsTitle, "pass",
        "All " + std::to_string(rendered) + " marked area(s) render as one uniform colour (blank).");
  return true;
}

void Proof::page_count() {
  static constexpr const char* kTitle = "The redacted file has the same number of pages";
  if (orig_pages_.size() == red_pages_.size())
    add("page-count", kTitle, "pass", std::to_string(red_pages_.size()) + " page(s).");
  else
    add("page-count", kTitle, "fail",
        "The original has " + std::to_string(orig_pages_.size()) + " pages but the redacted file has " +
            std::to_string(red_pages_.size()) + ".");
}

// Six plain decimal numbers, "cm", "/Im1", "Do" between "q" and "Q".
std::optional<Matrix> raster_page_matrix(ByteView content) {
  // Gives the matrix only when the content is exactly this sequence, so a page with one operator
  // more, such as hidden text behind the image, is refused.
  ContentLexer lexer{content};
  std::vector<ContentToken> tokens;
  // Reads up to 13 tokens although 11 are expected, so that anything extra shows in the count.
  for (int i = 0; i < 13; ++i) {
    auto t = lex_content_token(lexer, 0);
    if (!t.ok()) return std::nullopt;
    if (t->kind == ContentTokenKind::End) break;
    tokens.push_back(std::move(*t));
  }
  // The positions are 0 for q, 1 to 6 for the numbers, 7 for cm, 8 for the name, 9 for Do and 10
  // for Q.
  if (tokens.size() != 11 || !tokens[0].is_operator("q") || !tokens[7].is_operator("cm") ||
      !tokens[9].is_operator("Do") || !tokens[10].is_operator("Q") || !tokens[8].operand.is_name() ||
      tokens[8].operand.bytes != "Im1")
    return std::nullopt;
  Matrix m{};
  for (int i = 0; i < 6; ++i) {
    const ContentToken& t = tokens[static_cast<size_t>(i + 1)];
    if (t.kind != ContentTokenKind::Operand || !t.operand.is_num()) return std::nullopt;
    // Looks at the digits as written, because the parsed number no longer shows its spelling. A
    // plus sign or any other character is refused.
    for (size_t k = t.start; k < t.end; ++k) {
      uint8_t c = content[k];
      if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;
    }
    m[static_cast<size_t>(i)] = t.operand.num;
  }
  return m;
}

// Shows that each page reported as rasterised consists of one image and nothing else, and that the
// image equals a fresh rendering of the original with the marks in black. Adds no check when no
// page was reported.
void Proof::raster_pages() {
  if (rasterised_.empty()) return;
  static constexpr const char* kTitle = "Rasterised pages preserve the original image outside the marks";
  std::vector<std::string> bad;
  std::optional<std::string> failure;
  for (uint32_t p : rasterised_) {
    if (expired()) return;
    auto fail_page = [&] { bad.push_back(std::to_string(p)); };
    // Such a page must carry a mark and exist in both files.
    if (!marks_by_page_.count(p) || p > red_pages_.size() || p > orig_pages_.size()) {
      fail_page();
      continue;
    }
    const PDFDocument& doc = *red_;
    const Dict& page = page_dict(doc, red_pages_[p - 1]);
    std::optional<Dict> res = page_resources(doc.objects, page);
    const PDFObject* image = nullptr;
    // One resource entry with one image in it leaves no room for fonts, and so none for a text
    // layer.
    if (res && res->size() == 1 && (*res)[0].key == "XObject") {
      const PDFObject& xo = doc.resolve((*res)[0].value);
      if (xo.is_dict() && xo.dict_entries().size() == 1 && xo.dict_entries()[0].key == "Im1")
        image = &doc.resolve(xo.dict_entries()[0].value);
    }
    bool good = image && image->is_stream() && !dict_lookup(page, "Annots");
    if (good) {
      const Dict& d = image->stream_value().dict;
      // Plain 8-bit RGB without masks or decode arrays, so the stored bytes are the colours shown
      // and can be compared directly.
      good = dict_get(doc.objects, d, "Subtype").is_name("Image") &&
             dict_get(doc.objects, d, "ColorSpace").is_name("DeviceRGB") &&
             dict_get(doc.objects, d, "BitsPerComponent").is_integer() &&
             dict_get(doc.objects, d, "BitsPerComponent").int_value() == 8;
      for (const char* key : {"Mask", "SMask", "Decode", "ImageMask", "Alternates"})
        good = good && !dict_lookup(d, key);
    }
    const PDFObject* contents = dict_lookup(page, "Contents");
    std::optional<Matrix> cm;
    if (good && contents && doc.resolve(*contents).is_stream())
      if (auto c = decoded_stream_data(doc, doc.resolve(*contents)); c.ok()) cm = raster_page_matrix(*c);
    if (!good || !cm) {
      fail_page();
      continue;
    }
    PageView ov = page_view(*orig_, page_dict(*orig_, orig_pages_[p - 1]));
    PageView rv = page_view(doc, page);
    // 200 pixels per inch, as page units are 1/72 inch: a 612 x 792 page becomes 1700 x 2200
    // pixels. The comparison below is exact, so this scale and the render options have to match
    // those the page image was made with.
    double k = 200.0 / 72;
    // The page box and rotation must be unchanged; otherwise the image could be right and still be
    // shown in another place.
    if (ov.width * k * ov.height * k > 30000000 || std::abs(ov.box.x0 - rv.box.x0) > 1e-6 ||
        std::abs(ov.box.y0 - rv.box.y0) > 1e-6 || std::abs(ov.box.x1 - rv.box.x1) > 1e-6 ||
        std::abs(ov.box.y1 - rv.box.y1) > 1e-6 || ov.rotation != rv.rotation) {
      fail_page();
      continue;
    }
    RenderOptions opt;
    opt.matrix = {k, 0, 0, k, 0, 0};
    opt.fonts = options_.fonts;
    auto rendered = render_page(*orig_, orig_pages_[p - 1], opt);
    if (!rendered.ok()) {
      failure = rendered.error().message;
      break;
    }
    const Pixmap& px = rendered->pixmap;
    const Dict& d = image->stream_value().dict;
    // -1 stands for a missing width or height and cannot equal the pixmap's, so the comparison
    // below fails.
    int64_t w = dict_get(doc.objects, d, "Width").is_integer() ? dict_get(doc.objects, d, "Width").int_value() : -1;
    int64_t h = dict_get(doc.objects, d, "Height").is_integer() ? dict_get(doc.objects, d, "Height").int_value() : -1;
    auto data = decoded_stream_data(doc, *image);
    // The image's corners in rendering pixels: the unit square under cm, the page
    // transform and the scale.
    Matrix to_px = concat_matrix(concat_matrix(*cm, rv.transform), opt.matrix);
    Rect corners = transform_rect_bounds(Rect{0, 0, 1, 1}, to_px);
    // The sizes are compared first, so the multiplication uses only values known to match the
    // pixmap. Three bytes per pixel must fill the data exactly, and the image must cover the
    // rendered area to within 0.002 pixels.
    bool ok = w == px.width() && h == px.height() && data.ok() &&
              data->size() == static_cast<size_t>(w) * static_cast<size_t>(h) * 3 &&
              std::abs(corners.x0 - px.x()) <= 0.002 && std::abs(corners.y0 - px.y()) <= 0.002 &&
              std::abs(corners.x1 - (px.x() + px.width())) <= 0.002 &&
              std::abs(corners.y1 - (px.y() + px.height())) <= 0.002;
    if (ok) {
      // Rounded outwards, so a pixel the mark covers only in part must be black as well: x from 10
      // to 20 gives 27.8 to 55.6 and becomes 27 to 56, with the end excluded.
      std::vector<std::array<int, 4>> boxes;
      for (const Rect& r : marks_on(*orig_, orig_pages_, p)) {
        boxes.push_back(
            {static_cast<int>(std::floor(r.x0 * k)) - px.x(), static_cast<int>(std::floor(r.y0 * k)) - px.y(),
             static_cast<int>(std::ceil(r.x1 * k)) - px.x(), static_cast<int>(std::ceil(r.y1 * k)) - px.y()});
      }
      for (int y = 0; y < h && ok; ++y) {
        const uint8_t* row = px.row(y);
        for (int x = 0; x < w && ok; ++x) {
          bool in = false;
          for (const auto& b : boxes) in = in || (x >= b[0] && x < b[2] && y >= b[1] && y < b[3]);
          const uint8_t* img =
              data->data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
          // Inside a mark each sample must be 0; outside it must equal the rendering exactly,
          // without any tolerance.
          for (int c = 0; c < 3 && ok; ++c)
            ok = in ? img[c] == 0
                    : img[c] ==
                          row[static_cast<size_t>(x) * static_cast<size_t>(px.components()) + static_cast<size_t>(c)];
        }
      }
    }
    if (!ok) {
      fail_page();
      continue;
    }
    // Noted only for pages that passed. `side_effects` starts from this list, so it has to run
    // later.
    lists_.side_effects.push_back("Page " + std::to_string(p) +
                                  " became an image; its text can no longer be selected.");
  }
  if (failure)
    add("raster-pages", kTitle, "not-checked", "The pixel check could not complete: " + *failure);
  else if (!bad.empty())
    add("raster-pages", kTitle, "fail", "A reported page image did not match the original outside its marks.", bad);
  else
    add("raster-pages", kTitle, "pass",
        "All " + std::to_string(rasterised_.size()) +
            " page image(s) match the original outside their black marks, with no selectable text layer.");
}

// Checks that the redaction took no more than it was asked to. Words are matched by page and
// count, not by position, so a word that moved within its page is still found.
void Proof::text_kept() {
  static constexpr const char* kTitle = "Text outside the marks is unchanged";
  std::vector<std::string> missing;
  uint64_t count = 0;
  size_t pages = std::min(orig_pages_.size(), red_pages_.size());
  for (size_t p = 0; p < pages; ++p) {
    // These pages have no text left by design; `raster_pages` compares their pixels.
    if (rasterised_.count(static_cast<uint32_t>(p + 1))) continue;
    // Counts how often each text occurs. Every original word uses up one: if "the" stood twice
    // outside the marks and is there once now, the second is reported missing.
    std::unordered_map<std::string, uint64_t> available;
    for (const Word& w : red_words_[p]) ++available[w.text];
    for (size_t i = 0; i < orig_words_[p].size(); ++i) {
      // Words touched by a mark were meant to go and are not expected back.
      if (orig_marked_[p][i]) continue;
      auto it = available.find(orig_words_[p][i].text);
      if (it != available.end() && it->second > 0) {
        --it->second;
      } else {
        ++count;
        if (missing.size() < kMaxRecordedHits)
          missing.push_back("page " + std::to_string(p + 1) + ": " + orig_words_[p][i].text);
      }
    }
  }
  if (count)
    add("text-kept", kTitle, "fail",
        std::to_string(count) + " word(s) outside the marks disappeared from the redacted file.", missing);
  else if (!rasterised_.empty())
    add("text-kept", kTitle, "pass", "Every word on the remaining text pages is still present on its page.");
  else
    add("text-kept", kTitle, "pass", "Every word outside the marks is still present on its page.");
}

// Renders the pages without marks from both files and compares them, at most 200 of them. Small
// differences are allowed, because saving the file may recompress images.
void Proof::unmarked_pages() {
  static constexpr const char* kTitle = "Pages without marks look the same as before";
  size_t pages = std::min(orig_pages_.size(), red_pages_.size());
  uint64_t compared = 0, changed = 0;
  std::vector<std::string> evidence;
  std::optional<std::string> failure;
  for (size_t p = 0; p < pages && compared < 200; ++p) {
    if (marks_by_page_.count(static_cast<uint32_t>(p + 1))) continue;
    if (expired()) return;
    ++compared;
    auto render = [&](const PDFDocument& doc, uint32_t page) {
      PageView v = page_view(doc, page_dict(doc, page));
      // Scales each page to a width of 300 pixels, so a page 600 wide is drawn at 0.5. A change in
      // proportions then shows in the height.
      double s = v.width > 0 ? 300 / v.width : 1;
      RenderOptions opt;
      opt.matrix = {s, 0, 0, s, 0, 0};
      opt.space = PixmapSpace::Gray;
      opt.fonts = options_.fonts;
      return render_page(doc, page, opt);
    };
    auto a = render(*orig_, orig_pages_[p]);
    if (!a.ok()) {
      failure = a.error().message;
      break;
    }
    auto b = render(*red_, red_pages_[p]);
    if (!b.ok()) {
      failure = b.error().message;
      break;
    }
    const Pixmap& pa = a->pixmap;
    const Pixmap& pb = b->pixmap;
    // Must come before the comparison, which reads both pixmaps with the dimensions of the first.
    if (pa.width() != pb.width() || pa.height() != pb.height()) {
      ++changed;
      evidence.push_back("page " + std::to_string(p + 1) + ": page size changed");
      continue;
    }
    uint64_t differing = 0;
    int largest = 0;
    for (int y = 0; y < pa.height(); ++y) {
      const uint8_t* ra = pa.row(y);
      const uint8_t* rb = pb.row(y);
      // Advances by whole pixels and compares the first component, which is the grey value.
      for (size_t x = 0; x < pa.stride(); x += static_cast<size_t>(pa.components())) {
        int d = std::abs(int(ra[x]) - int(rb[x]));
        largest = std::max(largest, d);
        // Differences of up to 24 out of 255 are treated as noise from compression.
        if (d > 24) ++differing;
      }
    }
    double total = static_cast<double>(pa.width()) * pa.height();
    double share = total > 0 ? std::round(differing / total * 100000) / 100000 : 0;
    // More than 1% of the pixels must differ clearly. On a 300 x 388 rendering, with 116400
    // pixels, 1100 give 0.00945 and pass, while 1500 give 0.01289 and are reported.
    if (share > 0.01) {
      ++changed;
      evidence.push_back("page " + std::to_string(p + 1) + ": " + fmt_number(share) +
                         " of pixels differ, largest difference " + std::to_string(largest));
    }
  }
  if (failure)
    add("unmarked-pages", kTitle, "not-checked", "The pixel check could not complete: " + *failure);
  else if (changed)
    add("unmarked-pages", kTitle, "fail",
        std::to_string(changed) + " page(s) without marks changed more than image recompression explains.", evidence);
  else if (compared)
    add("unmarked-pages", kTitle, "pass",
        std::to_string(compared) + " page(s) without marks render the same as before.");
  else
    add("unmarked-pages", kTitle, "pass", "Every page carries a mark, so there is no untouched page to compare.");
}

// Lists what else changed, such as lost bookmarks or attachments. It passes in every case, as
// these are facts for the reader and not faults of the redaction.
void Proof::side_effects() {
  static constexpr const char* kTitle = "Side effects of redaction are listed";
  auto cat = [](const PDFDocument& d) { return catalog_dict(d); };
  auto has = [&](const PDFDocument& d, const char* key) {
    const Dict* c = cat(d);
    return c && !dict_get(d.objects, *c, key).is_null();
  };
  auto attachments = [&](const PDFDocument& d) -> size_t {
    const Dict* c = cat(d);
    if (!c) return 0;
    const PDFObject& names = dict_get(d.objects, *c, "Names");
    if (!names.entries()) return 0;
    const PDFObject& ef = dict_get(d.objects, *names.entries(), "EmbeddedFiles");
    if (!ef.entries()) return 0;
    std::map<std::string, PDFObject> out;
    std::set<uint32_t> visited;
    // `visited` ends the walk in a name tree that refers back to itself. The result is keyed by
    // name, so a name listed twice counts once.
    walk_name_tree(d, *ef.entries(), out, visited);
    return out.size();
  };
  auto annots = [&](const PDFDocument& d, uint32_t page) -> int64_t {
    const PDFObject& a = dict_get(d.objects, page_dict(d, page), "Annots");
    return a.is_array() ? static_cast<int64_t>(a.array_items().size()) : 0;
  };
  // Starts with the entries `raster_pages` left, so they are kept when the list is written back.
  std::vector<std::string> effects = lists_.side_effects;
  bool orig_outlines = has(*orig_, "Outlines"), red_outlines = has(*red_, "Outlines");
  if (orig_outlines && !red_outlines) effects.push_back("All bookmarks were removed.");
  if (!orig_outlines && red_outlines) effects.push_back("Bookmarks were added.");
  // The information dictionary hangs on the trailer, not on the catalog, so `has` cannot be used
  // for it.
  if (!dict_get(orig_->objects, orig_->trailer, "Info").is_null() &&
      dict_get(red_->objects, red_->trailer, "Info").is_null())
    effects.push_back("Document information (title, author, dates) was removed.");
  if (has(*orig_, "Metadata") && !has(*red_, "Metadata")) effects.push_back("XMP metadata was removed.");
  size_t oa = attachments(*orig_);
  if (oa > 0 && attachments(*red_) == 0)
    effects.push_back("All " + std::to_string(oa) + " attachment(s) were removed.");
  if (has(*orig_, "PageLabels") && !has(*red_, "PageLabels")) effects.push_back("Page labels were removed.");
  // A net figure over all pages, signed because a page may have gained annotations; only a
  // positive sum is reported.
  int64_t removed = 0;
  for (size_t p = 0; p < std::min(orig_pages_.size(), red_pages_.size()); ++p)
    removed += annots(*orig_, orig_pages_[p]) - annots(*red_, red_pages_[p]);
  if (removed > 0) effects.push_back(std::to_string(removed) + " annotation(s) were removed.");
  uint64_t thumbs = 0;
  for (uint32_t p : red_pages_)
    if (dict_lookup(page_dict(*red_, p), "Thumb")) ++thumbs;
  if (thumbs) effects.push_back(std::to_string(thumbs) + " page thumbnail(s) are still present.");
  bool js = false;
  // Looks through every object, since a script may hang on any action, and stops at the first one
  // found.
  for (auto it = red_->objects.begin(); it != red_->objects.end() && !js; ++it) {
    const Dict* d = it->second.object.entries();
    if (!d) continue;
    const PDFObject& s = dict_get(red_->objects, *d, "S");
    js = dict_lookup(*d, "JS") || s.is_name("JavaScript");
  }
  if (const Dict* c = cat(*red_)) {
    const PDFObject& names = dict_get(red_->objects, *c, "Names");
    if (names.entries() && dict_lookup(*names.entries(), "JavaScript")) js = true;
  }
  if (js) effects.push_back("The file still contains JavaScript.");
  lists_.side_effects = effects;
  std::string detail;
  for (const std::string& e : effects) detail += (detail.empty() ? "" : " ") + e;
  add("side-effects", kTitle, "pass",
      detail.empty() ? "No side effects detected beyond the redactions themselves." : detail);
}

// Builds the result from whatever was collected, also when the run ended at the first step.
ProofResult Proof::finish() {
  ProofResult r;
  if (timed_out_) {
    // Results from a run that timed out are thrown away, including failures, so a partial list is
    // not mistaken for a full one.
    checks_.clear();
    add("proof", "The saved redacted copy was read back and checked", "not-checked", kTimeLimit);
    lists_.not_checked.push_back(std::string("Redaction proof: ") + kTimeLimit);
    r.verdict = "could-not-verify";
  } else {
    if (internal_)
      add("internal", "Verification ran to completion", "fail", "Verification stopped early: " + *internal_, {}, true);
    bool failed = false, blocked = false;
    // A real failure outweighs everything else: a leaked word together with a check that could not
    // run gives "failed". Blockers and unchecked items alone give "could-not-verify", and
    // "verified" needs every check to pass.
    for (const ProofCheck& c : checks_) {
      if (c.status == "fail" && c.severity != "blocker") failed = true;
      if ((c.status == "fail" && c.severity == "blocker") || c.status == "not-checked") blocked = true;
    }
    r.verdict = failed ? "failed" : blocked ? "could-not-verify" : "verified";
  }
  // The reasons, the summary and the report all read the checks and counts, so they are made
  // before `checks_` is moved into the result.
  for (const ProofCheck& c : checks_)
    if (c.status != "pass") r.reasons.push_back(c.detail.empty() ? c.title : c.detail);
  r.summary = proof::summary_sentence(r.verdict, counts_, options_.date);
  r.html = proof::html_report(r.verdict, r.summary, checks_, lists_, counts_, options_.date);
  r.checks = std::move(checks_);
  r.duration_ms = platform::monotonic_ms() - start_;
  return r;
}

// The order follows the data: marks need the original's page list, the words must be read before
// `marked_text`, and its word list feeds the searches after it. `text_kept` needs the marked flags
// as well. Time is tested between steps because those returning nothing cannot report that they
// stopped halfway.
ProofResult Proof::run() {
  if (!open()) return finish();
  if (!read_marks() || expired()) return finish();
  if (!read_words(*orig_, orig_pages_, orig_words_) || !read_words(*red_, red_pages_, red_words_)) return finish();
  marked_text();
  if (expired()) return finish();
  marked_text_gone();
  if (!readable_text_search() || internal_ || expired()) return finish();
  hidden_text();
  if (expired()) return finish();
  catalog_language();
  if (!images_and_pixels() || internal_ || expired()) return finish();
  page_count();
  raster_pages();
  if (expired()) return finish();
  text_kept();
  unmarked_pages();
  if (expired()) return finish();
  side_effects();
  return finish();
}

}  // namespace

// Case-sensitive search for the word with a boundary on both sides: "Smith" is found in "(Smith),"
// but not in "Smithson". An empty word is never found, as it would otherwise match everywhere.
bool contains_whole_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  uint32_t wf = first_cp(word), wl = last_cp(word);
  size_t at = 0;
  while ((at = text.find(word, at)) != std::string_view::npos) {
    uint32_t before = at > 0 ? last_cp(text.substr(0, at)) : 0;
    size_t end = at + word.size();
    uint32_t after = end < text.size() ? first_cp(text.substr(end)) : 0;
    // The start and end of the text count as boundaries.
    bool ok = (at == 0 || !is_word_char(before)) && (end == text.size() || !is_word_char(after));
    // A decimal point belongs to the number: a marked "12" does not match inside "3.12", and the
    // next line does the same for "12.5".
    if (ok && is_digit(wf) && at > 0 && before == '.') ok = false;
    if (ok && is_digit(wl) && end < text.size() && after == '.') ok = false;
    if (ok) return true;
    // Moves on by one byte, not by the word's length, since occurrences can overlap. For "a-a" in
    // "xa-a-a" the match at 1 fails because of the x, and the good one starts at 3, inside the
    // first.
    ++at;
  }
  return false;
}

// Entry point. The caller gets a result even when a check throws: one whose verdict is
// could-not-verify and whose findings so far are left out.
ProofResult prove_redaction(ByteView original, ByteView redacted, const JsonValue& marks, const ProofOptions& options) {
  Proof proof(original, redacted, marks, options);
  // Taken separately because the duration kept in `proof` is filled in by `finish`, which an
  // exception skips.
  double start = platform::monotonic_ms();
  try {
    return proof.run();
  } catch (const std::exception&) {
    // An allocation that failed deep in a check: the documents are released with `proof`.
    ProofResult r = proof_not_run(kStoppedUnexpectedly, options);
    r.duration_ms = platform::monotonic_ms() - start;
    return r;
  }
}

// Builds a full result for a proof that gave no findings. It has the same shape as one from
// `finish`, with zero counts and one check marked not-checked, so the summary and the report need
// no special case.
ProofResult proof_not_run(const std::string& reason, const ProofOptions& options) {
  ProofResult r;
  r.verdict = "could-not-verify";
  r.reasons.push_back(reason);
  ProofCheck c;
  c.id = "proof";
  c.title = "The saved redacted copy was read back and checked";
  c.status = "not-checked";
  c.detail = reason;
  r.checks.push_back(c);
  proof::SummaryCounts counts;
  proof::ReportLists lists;
  lists.not_checked.push_back("Redaction proof: " + reason);
  r.summary = proof::summary_sentence(r.verdict, counts, options.date);
  r.html = proof::html_report(r.verdict, r.summary, r.checks, lists, counts, options.date);
  return r;
}

}  // namespace tarvik
