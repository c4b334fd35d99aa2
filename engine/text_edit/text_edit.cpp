/*
 * Finds the lines and paragraphs of one PDF page that can be edited, and replaces the text of one
 * of them by rewriting the page's content. Inspection and replacement both go through open_doc and
 * scan_page, so an id from an inspection is found again by scanning the same bytes, and the
 * caller's expected text must still match. A replacement then runs in a fixed order: clean the new
 * text, choose fonts, lay out and fit the lines, cut out the old glyphs, draw the new ones, and
 * write the document. Old glyphs are cut out of the page's own text operators where each can be
 * matched, and otherwise by temporary redaction marks. Positions are held in display space, where
 * y grows downwards, and are turned back into page space only when content is written.
 */
#include "text_edit/text_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "content_lexer/content_parse.h"
#include "content_lexer/content_walker.h"
#include "fonts/embedded_font.h"
#include "job/open.h"
#include "lib/utf8.h"
#include "model/document.h"
#include "page/page.h"
#include "pdffont/pdffont.h"
#include "redaction/redaction.h"
#include "render/device.h"
#include "render/page_render.h"
#include "structured_text/structured_text.h"
#include "widget_text/field_fonts.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr char kJob[] = "editPdfText";
constexpr char kTooLarge[] = "Choose a PDF smaller than 100 MB.";
constexpr char kPassword[] = "Open the password-protected PDF before editing its text.";
constexpr char kBadPage[] = "Choose a valid PDF page.";
constexpr char kDamaged[] = "This PDF could not be processed. It may be damaged. The original file has not changed.";
constexpr char kNoText[] = "This page has no editable text. Scanned pages require OCR.";
constexpr char kTooMuchText[] = "This page has too much text to process safely.";
constexpr char kNotHorizontal[] = "Only horizontal, left-to-right text can be edited.";
constexpr char kShorter[] = "Select a shorter paragraph.";
constexpr char kComplex[] = "Complex-script text is not supported by this editor.";
constexpr char kCannotEncode[] = "The original font cannot encode this text reliably.";
constexpr char kHidden[] = "Hidden, clipped or transparent text is not supported.";
constexpr char kSingleLine[] = "Enter a short, single-line replacement.";
constexpr char kParagraphLimit[] = "Use a paragraph of at most 4,000 characters.";
constexpr char kChanged[] = "The selected text has changed. Select it again.";
constexpr char kNoGlyph[] = "The original font does not contain one or more replacement characters.";
constexpr char kNoFit[] = "This doesn't fit in the paragraph. Shorten it or turn on Fit to width.";
constexpr char kOverlaps[] = "This text overlaps another text element.";
constexpr char kTagNotice[] = "The edit was saved as page text outside the original accessibility tag.";
// This is 100 * 1024 * 1024 bytes, compared with the input's size before parsing starts. A file of
// exactly this size still passes.
constexpr uint64_t kMaxBytes = 104857600;
// Counts the characters of the page's structured text, spaces included. Going over it fails the
// whole scan instead of marking lines as not editable.
constexpr size_t kMaxChars = 100000;
// One limit used for three measures: the characters of a scanned line, the UTF-8 bytes of a
// paragraph's joined text while lines are grouped, and the code points of the replacement text.
constexpr size_t kMaxLineChars = 4000;

// One character as the scan read it. The origin (ox, oy) is more than a position: rounded by
// round4 it is the key under which remove_glyphs, placed_chars and place_in_tags find the same
// glyph in the content, so it must stay exactly as it was read.
struct Char {
  std::string c;
  double ox = 0, oy = 0;
  Rect rect;
  bool space = false;
  bool rtl = false;
  bool hidden = false;
  // A character with from_gap set has no glyph code to look for, so removal, tag lookup and the
  // font tables skip it, and layout keeps it only as width.
  CharDetail detail;
};

// A line stored in PageScan::lines has at least one character, and its first and last characters
// are not spaces. The paragraph grouping, layout and fitting call chars.front() without a check
// and depend on this.
struct Line {
  std::string id;
  std::string text;
  Rect rect;
  std::string font_name;
  SharedFont font;
  double font_size = 0;
  // Once false it stays false, and reason keeps the first cause found.
  bool editable = true;
  std::string reason;
  std::vector<Char> chars;
  double dir[2] = {1, 0};
  bool horizontal = true;
  // Set when other lines' characters overlap this line's box and no band separates them. It blocks
  // only the redaction route, because remove_glyphs picks glyphs by origin and code and needs no
  // box.
  bool needs_exact_removal = false;
  std::optional<Rect> redact_rect;  // the removal band, when other characters overlap the line
};

// The part handed to callers, together with the indices of its lines in PageScan::lines. Those
// indices are used again during replacement, so the line vector must not be reordered after the
// grouping.
struct Paragraph {
  TextEditParagraph out;
  std::vector<size_t> lines;
};

// What one look at the page found.
struct PageScan {
  uint32_t page_object = 0;
  Rect bounds;
  Matrix display = kIdentityMatrix;
  std::vector<Line> lines;
  std::vector<Paragraph> paragraphs;
  std::vector<Rect> obstacles;                       // annotation boxes
  std::vector<Rect> filled;                          // filled shapes' boxes
  std::vector<Rect> stroked;                         // stroked paths' boxes, grown by their clearance
  // Keyed by the font's address, and filled only for fonts the page's own Font dictionary refers
  // to indirectly. A font missing here has no name that a new Tf operator could use.
  std::map<const PdfFont*, std::string> font_names;  // page font resource names
  std::vector<SharedFont> fonts;                     // every font the page's text used
  std::string page_reason;
};

// True only when the whole string is one code point: an empty string and "ab" both give false. For
// a longer string cp is still written, so callers must look at the result before using it.
bool utf8_single(std::string_view s, uint32_t& cp) {
  size_t pos = 0;
  if (s.empty()) return false;
  cp = next_utf8(s, pos);
  return pos == s.size();
}

bool is_space_text(std::string_view s) {
  uint32_t cp = 0;
  return utf8_single(s, cp) && is_engine_white_space(cp);
}

// A subset tag is six capitals and a plus sign: "ABCDEF+Arial" becomes "Arial", while
// "Abcdef+Arial" and a bare "ABCDEF+" come back unchanged. page_font_choices also compares the
// result with its input to learn whether a font is a subset.
std::string strip_subset_tag(const std::string& name) {
  if (name.size() > 7 && name[6] == '+') {
    bool tag = true;
    for (size_t i = 0; i < 6; ++i) tag = tag && name[i] >= 'A' && name[i] <= 'Z';
    if (tag) return name.substr(7);
  }
  return name;
}

// The shared width and the shared height must both exceed `by`. With 0, boxes that only touch do
// not overlap: x ranges 0 to 10 and 10 to 20 share 0, and 0 > 0 is false.
bool overlaps_by(const Rect& a, const Rect& b, double by) {
  return std::fmin(a.x1, b.x1) - std::fmax(a.x0, b.x0) > by && std::fmin(a.y1, b.y1) - std::fmax(a.y0, b.y0) > by;
}

Rect unite(const Rect& a, const Rect& b) {
  return {std::fmin(a.x0, b.x0), std::fmin(a.y0, b.y0), std::fmax(a.x1, b.x1), std::fmax(a.y1, b.y1)};
}

Rect inset_glyph(const Rect& r) {
  double w = r.x1 - r.x0, h = r.y1 - r.y0;
  double dx = std::fmin(0.3, w / 4), dy = h / 5;
  return {r.x0 + dx, r.y0 + dy, r.x1 - dx, r.y1 - dy};
}

bool inside(const Rect& inner, const Rect& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

// Numbers as content writes them: up to ten decimals, trailing zeros removed.
std::string num(double v) {
  // NaN and infinities cannot be written as PDF numbers, so they become 0.
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  // Fixed notation, because PDF content has no exponent form. The trimming below turns
  // 12.5000000000 into 12.5 and 3.0000000000 into 3.
  std::snprintf(buf, sizeof buf, "%.10f", v);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative value prints as -0.0000000000 and is trimmed to "-0", which is written as a
  // plain 0.
  if (s == "-0" || s.empty()) s = "0";
  return s;
}

// Writes the lowest `length` bytes of the code, highest byte first, as a PDF hex string: code 0x41
// with length 2 gives <0041>. The length has to be the font's own code length, or a reader would
// split the string into other codes.
std::string hex_code(uint64_t code, uint32_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  for (uint32_t i = length; i-- > 0;) {
    uint8_t b = static_cast<uint8_t>(code >> (8 * i));
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  out += '>';
  return out;
}

std::string hex_bytes(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  out += '>';
  return out;
}

// ---- opening -----------------------------------------------------------------------

struct OpenedDoc {
  JobDocument job;
  // Object numbers in page order, so the page a caller calls n is pages[n - 1].
  std::vector<uint32_t> pages;
};

Result<OpenedDoc> open_doc(ByteView bytes, const std::string& password) {
  if (bytes.size() < 5 || bytes.size() > kMaxBytes) return fail(kTooLarge);
  std::optional<std::string> given;
  // An empty password is passed on as no password at all.
  if (!password.empty()) given = password;
  auto opened = open_job_document(bytes, given, kJob, UINT64_MAX, given.has_value());
  if (!opened.ok()) {
    JobErrorCode code = opened.error().code;
    if (code == JobErrorCode::PASSWORD_REQUIRED || code == JobErrorCode::WRONG_PASSWORD) return fail(kPassword);
    return fail(kDamaged);
  }
  OpenedDoc out{std::move(opened).value(), {}};
  auto refs = page_refs(out.job.document);
  if (!refs.ok()) return fail(kDamaged);
  out.pages = std::move(refs).value();
  // Cutting the list to the job's page count makes the range checks of the callers refuse any page
  // beyond it.
  if (out.pages.size() > out.job.page_count) out.pages.resize(out.job.page_count);
  return out;
}

// Gives null when the object is absent or has no dictionary entries. The pointer leads into the
// document's object table, so code that has changed the document looks the entry up again.
// place_in_tags uses it for structure elements too.
const Dict* page_dict(const PDFDocument& doc, uint32_t number) {
  auto it = doc.objects.find(number);
  if (it == doc.objects.end()) return nullptr;
  return it->second.object.entries();
}

bool has_xfa(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return false;
  const PDFObject& form = dict_get(doc.objects, *catalog, "AcroForm");
  const Dict* entries = form.entries();
  return entries && !dict_get(doc.objects, *entries, "XFA").is_null();
}

// ---- inspection --------------------------------------------------------------------

bool complex_char(const std::string& c) {
  uint32_t cp = 0;
  // Text that is not exactly one code point, such as a ligature read as two letters, counts as
  // complex because it cannot be matched one to one with replacement characters.
  if (!utf8_single(c, cp)) return true;
  if (cp > 0xFFFF) return true;
  if (is_combining_marks(c)) return true;
  // Covers the right-to-left blocks from Hebrew through extended Arabic, and their presentation
  // forms. U+FDD0 to U+FDEF also lie in the second range, so a line holding one reports the
  // complex-script reason, which scan_page tests first.
  return (cp >= 0x590 && cp <= 0x8FF) || (cp >= 0xFB1D && cp <= 0xFEFF);
}

// A code point Unicode keeps out of text (U+FDD0 to U+FDEF, U+FFFE, U+FFFF): a font that
// maps a glyph to one says no more about its text than U+FFFD does.
bool noncharacter(const std::string& c) {
  uint32_t cp = 0;
  // The mask ignores the lowest bit and the plane, so U+FFFE, U+FFFF and also U+1FFFE match.
  return utf8_single(c, cp) && ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE);
}

// Derives a line's text, box, font and size from its characters. The line's font is the one with
// the most non-space characters, and its size is that of the first character set in it, so one
// word in another font does not change what the line reports.
void finish_line(Line& line) {
  line.text.clear();
  bool first = true;
  std::map<const PdfFont*, size_t> counts;
  // Remembers the order in which fonts first appear. The map is sorted by address, which differs
  // between runs. With this order and the strict comparison below, a tie goes to the font seen
  // first.
  std::vector<const PdfFont*> order;
  for (const Char& ch : line.chars) {
    line.text += ch.c;
    line.rect = first ? ch.rect : unite(line.rect, ch.rect);
    first = false;
    if (!ch.space && ch.detail.font) {
      if (counts[ch.detail.font.get()]++ == 0) order.push_back(ch.detail.font.get());
    }
  }
  const PdfFont* best = nullptr;
  size_t most = 0;
  for (const PdfFont* f : order)
    if (counts[f] > most) best = f, most = counts[f];
  for (const Char& ch : line.chars) {
    if (ch.detail.font.get() == best && best) {
      line.font = ch.detail.font;
      line.font_name = strip_subset_tag(best->base_font);
      line.font_size = ch.detail.size;
      break;
    }
  }
  // Without any font the line keeps an empty font name, and its size comes from its first
  // character.
  if (!best && !line.chars.empty()) line.font_size = line.chars.front().detail.size;
}

// ---- hidden areas ----------------------------------------------------------------------

// A clip as polygons in device space with its fill rule; unknown for clips by text,
// strokes or image masks, which never contain anything.
struct ClipArea {
  // The polygons count as closed: the tests join the last point to the first, so a missing close
  // operator makes no difference.
  std::vector<std::vector<std::array<double, 2>>> polygons;
  // The number of points in all polygons, which is what one containment test is charged against
  // the edge budget.
  uint64_t edges = 0;
  bool even_odd = false;
  bool unknown = false;
};

// Computes the winding number from the edges crossing the height y. An edge counts when it starts
// at or below y and ends strictly above it, or the reverse, so a vertex exactly at y is not
// counted twice. Every crossing adds or subtracts 1, so the parity of the sum also answers the
// even-odd rule. A clip without polygons contains nothing.
bool polygon_contains(const ClipArea& clip, double x, double y) {
  int winding = 0;
  for (const auto& poly : clip.polygons) {
    size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
      const auto& a = poly[i];
      const auto& b = poly[(i + 1) % n];
      if (a[1] <= y) {
        if (b[1] > y && (b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1]) > 0) ++winding;
      } else if (b[1] <= y && (b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1]) < 0) {
        --winding;
      }
    }
  }
  return clip.even_odd ? (winding & 1) != 0 : winding != 0;
}

// Reports proper crossings only. A shared end point or collinear edges give a zero product and
// false, so a clip edge that runs along the rectangle's side is not taken for one that cuts it.
bool segments_cross(const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& c,
                    const std::array<double, 2>& d) {
  auto side = [](const std::array<double, 2>& p, const std::array<double, 2>& q, const std::array<double, 2>& r) {
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  };
  double d1 = side(a, b, c), d2 = side(a, b, d), d3 = side(c, d, a), d4 = side(c, d, b);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// The rectangle inside the clip: its corners are, and no edge of the clip crosses it.
bool clip_contains(const ClipArea& clip, const Rect& r) {
  if (clip.unknown) return false;
  const std::array<double, 2> corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
  for (const auto& c : corners)
    if (!polygon_contains(clip, c[0], c[1])) return false;
  for (const auto& poly : clip.polygons)
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto& a = poly[i];
      const auto& b = poly[(i + 1) % poly.size()];
      // Catches a hole that lies wholly within the rectangle: all four corners are then inside the
      // clip and no side is crossed, yet part of the glyph is cut away.
      if (a[0] > r.x0 && a[0] < r.x1 && a[1] > r.y0 && a[1] < r.y1) return false;
      for (int e = 0; e < 4; ++e)
        if (segments_cross(a, b, corners[e], corners[(e + 1) % 4])) return false;
    }
  return true;
}

// The page drawn for what it hides: the boxes of invisible, stroked, clipping and
// transparent text, and of filled glyphs outside the clips in force.
class HiddenAreaDevice : public Device {
 public:
  // Boxes in the space of the matrix the page is run with. scan_page passes the identity matrix
  // and compares them with the character boxes directly.
  std::vector<Rect> hidden;
  // And what new text must keep clear of: filled shapes, and stroked paths grown by half
  // their line width (at least 0.25).
  std::vector<Rect> filled, stroked;

  void fill_path(const Path& path, bool, const Matrix& ctm, const DeviceColour&, double) override {
    // What is painted while a mask is being built does not appear as a shape on the page, so it is
    // neither an obstacle nor a background.
    if (masks_ == 0) filled.push_back(path.bounds(nullptr, ctm));
  }
  void paint_pattern_path(const Path& path, bool, const Matrix& ctm) override {
    if (masks_ == 0) filled.push_back(path.bounds(nullptr, ctm));
  }
  void stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm, const DeviceColour&,
                   double) override {
    if (masks_ > 0) return;
    Rect inner = path.bounds(nullptr, ctm), outer = path.bounds(&stroke, ctm);
    outer = {std::fmin(outer.x0, inner.x0 - 0.25), std::fmin(outer.y0, inner.y0 - 0.25),
             std::fmax(outer.x1, inner.x1 + 0.25), std::fmax(outer.y1, inner.y1 + 0.25)};
    stroked.push_back(outer);
  }

  void clip_path(const Path& path, bool even_odd, const Matrix& ctm) override {
    ClipArea clip;
    clip.even_odd = even_odd;
    flatten(path, ctm, clip.polygons);
    for (const auto& poly : clip.polygons) clip.edges += poly.size();
    clips_.push_back(std::move(clip));
  }
  void clip_stroke_path(const Path&, const StrokeState&, const Matrix&) override { push_unknown(); }
  void clip_image_mask(const Image&, const Matrix&) override { push_unknown(); }
  void clip_text(const Text& text, const Matrix& ctm) override {
    // Text used as a clip paints nothing itself, so it counts as hidden. The unknown clip pushed
    // next also hides the glyphs filled under it until it is popped.
    add_all(text, ctm);
    push_unknown();
  }
  void clip_stroke_text(const Text& text, const StrokeState&, const Matrix& ctm) override {
    add_all(text, ctm);
    push_unknown();
  }
  // Each clip call above pushes exactly one entry, the unknown kinds included, so every pop takes
  // away the clip it belongs to. The check lets an unmatched pop pass.
  void pop_clip() override {
    if (!clips_.empty()) clips_.pop_back();
  }
  void ignore_text(const Text& text, const Matrix& ctm) override { add_all(text, ctm); }
  void stroke_text(const Text& text, const StrokeState&, const Matrix& ctm, const DeviceColour&, double) override {
    add_all(text, ctm);
  }
  void fill_text(const Text& text, const Matrix& ctm, const DeviceColour&, double alpha) override {
    if (masks_ > 0) return;
    // The opacity of nested groups multiplies: a glyph of alpha 1 in two groups of 0.5 shows at
    // 0.25. Anything below 1 marks the whole text as hidden, because a replacement is drawn
    // outside those groups at full opacity.
    double group = 1;
    for (double a : groups_) group *= a;
    if (alpha < 1 || group < 1) {
      add_all(text, ctm);
      return;
    }
    if (clips_.empty()) return;
    for (const TextGlyph& g : text.glyphs) {
      uint32_t cp = 0;
      // A space paints nothing that a clip could cut off.
      if (utf8_single(g.text, cp) && is_engine_white_space(cp)) continue;
      Rect box = glyph_box(g, ctm);
      Rect inset = inset_glyph(box);
      for (const ClipArea& clip : clips_) {
        // Past the budget of edge tests a glyph under a clip counts as hidden.
        edge_tests_ += clip.edges + 1;
        // A glyph must lie inside every clip in force, so the first one that does not hold it
        // settles the matter. The shrunken box is tested, but the full box is recorded.
        if (edge_tests_ > kEdgeTestBudget || !clip_contains(clip, inset)) {
          hidden.push_back(box);
          break;
        }
      }
    }
  }
  void begin_mask(const MaskCall&) override { ++masks_; }
  void end_mask() override {
    if (masks_ > 0) --masks_;
  }
  void begin_group(const Rect&, bool, bool, std::string_view, double alpha) override { groups_.push_back(alpha); }
  void end_group() override {
    if (!groups_.empty()) groups_.pop_back();
  }

 private:
  // Builds the box of a glyph from its advance and the font's ascent and descent, with 0.8 and
  // -0.2 when there is no font. All four corners go through the matrix because rotation or
  // flipping can make any of them the outermost one.
  static Rect glyph_box(const TextGlyph& g, const Matrix& ctm) {
    Matrix m = concat_matrix(g.trm, ctm);
    double asc = g.font ? g.font->ascent : 0.8, desc = g.font ? g.font->descent : -0.2;
    double corners[4][2] = {{0, desc}, {g.advance, desc}, {0, asc}, {g.advance, asc}};
    Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (auto& c : corners) {
      double x = m[0] * c[0] + m[2] * c[1] + m[4], y = m[1] * c[0] + m[3] * c[1] + m[5];
      box = {std::fmin(box.x0, x), std::fmin(box.y0, y), std::fmax(box.x1, x), std::fmax(box.y1, y)};
    }
    return box;
  }
  void add_all(const Text& text, const Matrix& ctm) {
    if (masks_ > 0) return;
    for (const TextGlyph& g : text.glyphs) hidden.push_back(glyph_box(g, ctm));
  }
  void push_unknown() {
    ClipArea clip;
    clip.unknown = true;
    clips_.push_back(std::move(clip));
  }
  // Turns a path into polygons in the target space, one for each move. A curve becomes 16 chords.
  // Its start is already in the polygon, so the steps run from 1/16 to 1, the last being the
  // curve's end point. If the coordinates run out, the polygons built so far are kept.
  static void flatten(const Path& path, const Matrix& m, std::vector<std::vector<std::array<double, 2>>>& out) {
    const std::vector<double>& p = path.points();
    size_t at = 0;
    // Held before the transform, because the next curve needs its start in the path's own
    // coordinates.
    std::array<double, 2> current{0, 0};
    auto map = [&](double x, double y) {
      return std::array<double, 2>{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
    };
    for (Path::Verb verb : path.verbs()) {
      switch (verb) {
        case Path::Verb::Move:
          if (at + 2 > p.size()) return;
          out.emplace_back();
          current = {p[at], p[at + 1]};
          out.back().push_back(map(current[0], current[1]));
          at += 2;
          break;
        case Path::Verb::Line:
          if (at + 2 > p.size()) return;
          if (out.empty()) out.emplace_back();
          current = {p[at], p[at + 1]};
          out.back().push_back(map(current[0], current[1]));
          at += 2;
          break;
        case Path::Verb::Curve: {
          if (at + 6 > p.size()) return;
          if (out.empty()) out.emplace_back();
          double x0 = current[0], y0 = current[1];
          for (int i = 1; i <= 16; ++i) {
            double t = i / 16.0, u = 1 - t;
            double x = u * u * u * x0 + 3 * u * u * t * p[at] + 3 * u * t * t * p[at + 2] + t * t * t * p[at + 4];
            double y = u * u * u * y0 + 3 * u * u * t * p[at + 1] + 3 * u * t * t * p[at + 3] + t * t * t * p[at + 5];
            out.back().push_back(map(x, y));
          }
          current = {p[at + 4], p[at + 5]};
          at += 6;
          break;
        }
        // Nothing to add, as the containment tests close each polygon themselves.
        case Path::Verb::Close: break;
      }
    }
  }

  // The count runs over the whole page and is never reset. Under a single clip of 1,000 edges each
  // glyph costs 1,001, so the limit is passed at the 49,951st glyph, and from then on clipped
  // glyphs count as hidden.
  static constexpr uint64_t kEdgeTestBudget = 50000000;
  std::vector<ClipArea> clips_;
  std::vector<double> groups_;
  int masks_ = 0;
  uint64_t edge_tests_ = 0;
};

// Rectangles filed by the 16-point bands of height they cross, for looking up the ones
// near a box.
class AreaBands {
 public:
  // Keeps a reference to the vector and files indices into it, so the vector must be complete
  // before this runs and must outlive the object unchanged. A rectangle from y 10 to 40 is filed
  // in bands 0, 1 and 2.
  explicit AreaBands(const std::vector<Rect>& areas) : areas_(areas) {
    for (size_t i = 0; i < areas.size(); ++i) {
      const Rect& r = areas[i];
      // Drops boxes that are upside down or not finite. A box that started with infinite limits
      // and never received a point is such a case.
      if (!(r.y0 <= r.y1) || !std::isfinite(r.y0) || !std::isfinite(r.y1)) continue;
      int64_t from = band(r.y0), to = band(r.y1);
      // A box crossing more than 65 bands goes into a list that each visit reads in full, so that
      // one very tall area does not fill the map.
      if (to - from > 64) {
        wide_.push_back(i);
        continue;
      }
      for (int64_t b = from; b <= to; ++b) bands_[b].push_back(i);
    }
  }
  template <typename F>
  void visit(const Rect& box, F&& f) const {
    // The callback receives candidates only: they share a band with the box or are very tall, but
    // may lie far to the side. The caller has to test the overlap itself.
    for (size_t i : wide_) f(areas_[i]);
    if (!std::isfinite(box.y0) || !std::isfinite(box.y1)) return;
    // An area filed in several bands would otherwise be reported once for each band.
    std::set<size_t> seen;
    for (int64_t b = band(box.y0), to = band(box.y1); b <= to && b - band(box.y0) <= 64; ++b) {
      auto it = bands_.find(b);
      if (it == bands_.end()) continue;
      for (size_t i : it->second)
        if (seen.insert(i).second) f(areas_[i]);
    }
  }

 private:
  // The clamp keeps the value within what int64_t can hold before the cast. Rounding down, not
  // towards zero, puts y = -1 in band -1 and y = 1 in band 0.
  static int64_t band(double y) { return static_cast<int64_t>(std::floor(std::fmax(-1e12, std::fmin(1e12, y)) / 16)); }
  const std::vector<Rect>& areas_;
  std::unordered_map<int64_t, std::vector<size_t>> bands_;
  std::vector<size_t> wide_;
};

// Reads the page twice, as structured text for the characters and as drawing calls for what hides
// or surrounds them, and joins both into lines and paragraphs. A cause that rules out editing the
// whole page does not stop the scan: its text is still returned, with each line marked not
// editable.
Result<PageScan> scan_page(const PDFDocument& doc, uint32_t page_number) {
  PageScan scan;
  scan.page_object = page_number;
  const Dict* page = page_dict(doc, page_number);
  if (!page) return fail(kDamaged);
  PageBox box = page_geometry(doc.objects, *page);
  DisplaySpace display = display_space(box);
  scan.display = display.matrix;
  scan.bounds = {0, 0, display.width, display.height};

  // Page-wide reasons, in their order.
  const PDFObject& annots = dict_get(doc.objects, *page, "Annots");
  bool redact = false;
  if (annots.is_array()) {
    for (const PDFObject& a : annots.array_items()) {
      const Dict* ad = resolve(doc.objects, a).entries();
      if (!ad) continue;
      auto subtype = dict_get_name(doc.objects, *ad, "Subtype");
      if (subtype == "Redact") redact = true;
      if (auto r = read_rect(doc.objects, dict_get(doc.objects, *ad, "Rect"))) {
        // Annotation rectangles are stored in page space and are moved to display space here,
        // where the characters are.
        Rect d = transform_rect_bounds(*r, display.matrix);
        if (subtype != "Popup") scan.obstacles.push_back(d);
      }
    }
  }
  const Matrix& m = display.matrix;
  // The first condition that holds gives the reason. The last one asks for a matrix of scale 1
  // with y flipped and no shear, because drawing later divides by m[0] and m[3] and leaves m[1]
  // and m[2] out.
  if (redact)
    scan.page_reason = "Apply or remove the redaction marks first.";
  else if (has_xfa(doc))
    scan.page_reason = "XFA forms are not supported for text editing.";
  else if (doc.recovered && !doc.repaired)
    scan.page_reason = "This PDF needs repair before its text can be changed safely.";
  else if (box.rotation != 0)
    scan.page_reason = "Text editing currently supports unrotated PDF pages.";
  else if (std::fabs(m[0] - 1) > 0.001 || std::fabs(m[1]) > 0.001 || std::fabs(m[2]) > 0.001 ||
           std::fabs(m[3] + 1) > 0.001)
    scan.page_reason = "This page uses an unsupported coordinate transform.";

  std::optional<Dict> resources = page_resources(doc.objects, *page);
  const Dict* res = resources ? &*resources : nullptr;
  auto content = page_contents(doc, *page);
  if (!content.ok()) return fail(kDamaged);
  StructuredTextOptions read_options;
  // Replacement needs the font, code, advance and colour of each character, which come with these
  // details.
  read_options.char_details = true;
  read_options.images = true;
  auto read = page_structured_text(doc, *page, read_options);
  if (!read.ok()) return fail(kDamaged);
  StructuredText text = std::move(read).value();
  // Painted images are obstacles for new text as annotations are.
  for (const Rect& r : text.images) scan.obstacles.push_back(r);

  // Font resource names of the page's own fonts.
  std::map<uint32_t, const PdfFont*> by_number;
  // Joins two views of a font by object number: the loaded font and the entry in the page's Font
  // dictionary. A font written in place in that dictionary has no number and gets no name.
  for (const auto& [number, font] : text.fonts) by_number[number] = font.get();
  if (res) {
    const PDFObject* fonts = dict_lookup(*res, "Font");
    const Dict* fd = fonts ? resolve(doc.objects, *fonts).entries() : nullptr;
    if (fd)
      for (const DictEntry& e : *fd)
        if (e.value.is_ref()) {
          auto it = by_number.find(e.value.ref().num);
          // When two resource names lead to the same font, the first one in the dictionary is
          // kept.
          if (it != by_number.end() && !scan.font_names.count(it->second)) scan.font_names[it->second] = e.key;
        }
  }

  size_t total = 0;
  for (const TextLine& tl : text.lines) total += tl.chars.size();
  if (total > kMaxChars) return fail(kTooMuchText);

  // Lines: each structured line cut at baseline jumps and wide gaps.
  uint64_t running = 0;
  std::vector<Line>& lines = scan.lines;
  std::map<const PdfFont*, bool> seen_fonts;
  for (size_t si = 0; si < text.lines.size(); ++si) {
    const TextLine& tl = text.lines[si];
    double dx = tl.direction[0], dy = tl.direction[1];
    // Directions within about 2.6 degrees of an axis are snapped to it. Snapping dx alone does not
    // make a line horizontal, since dy must still be exactly 0.
    if (std::fabs(dx) > 0.999) dx = dx > 0 ? 1 : -1;
    if (std::fabs(dy) > 0.999) dy = dy > 0 ? 1 : -1;
    bool horizontal = !tl.vertical && dx == 1 && dy == 0;
    std::optional<Line> open;
    std::vector<Char> held;
    // Finishes the open line, if there is one, and files it. It runs at each cut and at the end of
    // the structured line. Spaces still held at that moment belong to no line.
    auto close = [&]() {
      if (!open) return;
      Line line = std::move(*open);
      open.reset();
      // The id is the structured line's index and a count that runs over the page: "3:5" is the
      // sixth line cut on the page, taken from the fourth structured line. The count keeps ids
      // unique when one structured line is cut into several.
      line.id = std::to_string(si);
      line.id += ':';
      line.id += std::to_string(running++);
      line.dir[0] = dx;
      line.dir[1] = dy;
      line.horizontal = horizontal;
      finish_line(line);
      lines.push_back(std::move(line));
    };
    for (size_t i = 0; i < tl.chars.size(); ++i) {
      Char ch;
      ch.c = tl.chars[i];
      // Ten numbers for each character: its origin, then the four corners of its quadrilateral.
      // The box below encloses these corners.
      const double* g = tl.geometry.data() + 10 * i;
      ch.ox = g[0];
      ch.oy = g[1];
      ch.rect = {std::fmin(std::fmin(g[2], g[4]), std::fmin(g[6], g[8])),
                 std::fmin(std::fmin(g[3], g[5]), std::fmin(g[7], g[9])),
                 std::fmax(std::fmax(g[2], g[4]), std::fmax(g[6], g[8])),
                 std::fmax(std::fmax(g[3], g[5]), std::fmax(g[7], g[9]))};
      ch.space = is_space_text(ch.c);
      ch.rtl = tl.rtl_flags.size() > i && tl.rtl_flags[i];
      if (i < tl.details.size()) ch.detail = tl.details[i];
      if (ch.detail.font && !seen_fonts[ch.detail.font.get()]) {
        seen_fonts[ch.detail.font.get()] = true;
        scan.fonts.push_back(ch.detail.font);
      }
      // Hidden: invisible, stroked or clipping text, alpha below 1, or outside the clip.
      const CharDetail& d = ch.detail;
      if (!ch.space) {
        // Only mode 0, plain filling, passes. Stroked, invisible and clipping text would not look
        // the same when drawn again as filled text.
        int mode = d.render_mode;
        bool hidden =
            mode == 3 || mode == 7 || mode == 1 || mode == 2 || mode == 5 || mode == 6 || mode >= 4 || d.fill_alpha < 1;
        // This tests the rectangular clip box kept with the character. Clips of other shapes are
        // found by HiddenAreaDevice further down.
        if (!hidden && d.clip) hidden = !inside(inset_glyph(ch.rect), *d.clip);
        ch.hidden = hidden;
      }
      if (ch.space) {
        // Spaces wait here until a visible character follows on the same line. That keeps spaces
        // within a line and drops those at its start, at its end and at a cut.
        if (open) held.push_back(std::move(ch));
        continue;
      }
      if (open) {
        const Char& first = open->chars.front();
        const Char& prev = open->chars.back();
        // Falls back to the height of the box when no size is known, as the limits below are
        // multiples of it.
        double s = ch.detail.size > 0 ? ch.detail.size : ch.rect.y1 - ch.rect.y0;
        // Measured from the line's first character, not the previous one, so that a baseline
        // drifting in small steps is also cut in the end. At size 12 the limit is 4.8, and at size
        // 2 the floor of 1 applies.
        bool jump = std::fabs(ch.oy - first.oy) > std::fmax(1, 0.4 * s);
        // At size 12 a distance of more than 36 starts a new line, which separates columns and
        // table cells that were read as one line.
        bool gap = ch.rect.x0 - prev.rect.x1 > 3 * s;
        if (jump || gap) {
          held.clear();
          close();
        }
      }
      if (!open) {
        open.emplace();
      } else {
        for (Char& h : held) open->chars.push_back(std::move(h));
      }
      held.clear();
      open->chars.push_back(std::move(ch));
    }
    close();
  }

  // The hidden areas of the page as drawn.
  std::vector<Rect> hidden_areas;
  {
    HiddenAreaDevice device;
    if (run_page_contents(doc, page_number, device, kIdentityMatrix, nullptr).ok()) {
      hidden_areas = std::move(device.hidden);
      scan.filled = std::move(device.filled);
      scan.stroked = std::move(device.stroked);
    }
  }
  // Must come after the areas are filled in, since the bands are built once, in the constructor.
  AreaBands hidden_bands(hidden_areas);

  // Reasons, hidden text, removal bands.
  std::vector<const Char*> all;
  for (const Line& l : lines)
    for (const Char& c : l.chars)
      if (!c.space) all.push_back(&c);
  // Sorted by top edge so that each line can find its neighbours by binary search. The pointers
  // lead into the lines' own vectors, which must not change from here on.
  std::sort(all.begin(), all.end(), [](const Char* a, const Char* b) { return a->rect.y0 < b->rect.y0; });
  // A character can reach into a line from at most this far above it. With a tallest box of 20,
  // the search for a line whose top is 100 begins at 80.
  double tallest = 0;
  for (const Char* c : all) tallest = std::fmax(tallest, c->rect.y1 - c->rect.y0);
  for (Line& line : lines) {
    // Only the first reason is kept, so the order of the tests below decides which message a line
    // with several problems shows.
    auto set = [&](const std::string& why) {
      if (line.editable) {
        line.editable = false;
        line.reason = why;
      }
    };
    if (!scan.page_reason.empty()) set(scan.page_reason);
    bool rtl = false, complex = false, fffd = false, hidden = false;
    for (const Char& c : line.chars) {
      rtl = rtl || c.rtl;
      complex = complex || complex_char(c.c);
      fffd = fffd || c.c == "\xEF\xBF\xBD" || noncharacter(c.c);
      hidden = hidden || c.hidden;
    }
    if (!line.horizontal || rtl) set(kNotHorizontal);
    if (line.chars.size() > kMaxLineChars) set(kShorter);
    if (complex) set(kComplex);
    if (fffd) set(kCannotEncode);
    // The area search is the costly test, so it runs only for lines that have passed all the
    // others.
    if (line.editable && !hidden) {
      for (const Char& c : line.chars) {
        if (c.space || hidden) continue;
        Rect inset = inset_glyph(c.rect);
        hidden_bands.visit(inset, [&](const Rect& area) { hidden = hidden || overlaps_by(inset, area, 0.001); });
      }
    }
    if (line.editable && hidden) set(kHidden);
    if (!line.editable) continue;
    // Characters of other lines inside the line's box.
    std::vector<const Char*> others;
    auto lo = std::lower_bound(all.begin(), all.end(), line.rect.y0 - tallest,
                               [](const Char* c, double y) { return c->rect.y0 < y; });
    for (auto it = lo; it != all.end() && (*it)->rect.y0 < line.rect.y1; ++it) {
      const Char* c = *it;
      // The line's own characters are recognised by address, as they lie in its vector.
      if (c >= line.chars.data() && c < line.chars.data() + line.chars.size()) continue;
      if (overlaps_by(c->rect, line.rect, 0)) others.push_back(c);
    }
    // Nothing intrudes, so the redaction route can use the line's whole box and needs no band.
    if (others.empty()) continue;
    double h = line.rect.y1 - line.rect.y0;
    bool found = false;
    // Looks for a thin strip that meets each visible character of this line and none of another.
    // The middle is tried first. For a line from 100 to 110 the strips are 104 to 106, then 102.5
    // to 104.5, and so on. Trying several heights helps where a neighbour's ascenders or
    // descenders reach into the box.
    for (double at : {0.5, 0.35, 0.65, 0.2, 0.8}) {
      double mid = line.rect.y0 + at * h;
      Rect band{line.rect.x0 + 0.05, mid - 0.1 * h, line.rect.x1 - 0.05, mid + 0.1 * h};
      bool ok = true;
      for (const Char& c : line.chars)
        if (!c.space && !overlaps_by(c.rect, band, 0)) ok = false;
      for (const Char* c : others)
        if (overlaps_by(c->rect, band, 0)) ok = false;
      if (ok) {
        found = true;
        line.redact_rect = band;
        break;
      }
    }
    line.needs_exact_removal = !found;
  }

  // Paragraphs.
  std::vector<size_t> order(lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Reading order: top to bottom, then left to right. The stable sort leaves lines of equal
  // position in the order they were found.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (lines[a].rect.y0 != lines[b].rect.y0) return lines[a].rect.y0 < lines[b].rect.y0;
    return lines[a].rect.x0 < lines[b].rect.x0;
  });
  auto baseline = [&](size_t i) { return lines[i].chars.front().oy; };
  std::vector<Paragraph>& paras = scan.paragraphs;
  // For each paragraph, the last distance between two baselines, or -1 while it has only one line.
  // It is kept in step with paras, as text_size is.
  std::vector<double> last_distance;
  std::vector<size_t> text_size;
  for (size_t li : order) {
    const Line& line = lines[li];
    size_t joined = SIZE_MAX;
    // Starts with the newest paragraph and stops at the first whose last line is near, even if the
    // line then fails to join it. Paragraphs in other columns fail the left-edge test and are
    // passed over, so columns read in turn still grow separately.
    for (size_t p = paras.size(); p-- > 0;) {
      const Line& last = lines[paras[p].lines.back()];
      double fs = last.font_size;
      // Near means left edges within 2, sizes within 0.5, and a top that is lower by at most 1.8
      // times the size, which is 21.6 at size 12.
      bool near = std::fabs(line.rect.x0 - last.rect.x0) <= 2 && std::fabs(line.font_size - fs) <= 0.5 &&
                  last.rect.y0 < line.rect.y0 && line.rect.y0 - last.rect.y0 <= 1.8 * fs;
      if (!near) continue;
      double distance = baseline(li) - baseline(paras[p].lines.back());
      // At size 12 the baselines must be 10.8 to 21.6 apart, and within 2 of the paragraph's
      // previous distance, so a wider gap starts a new paragraph. The 1 added to the length stands
      // for the line break.
      bool ok = line.dir[0] == 1 && last.dir[0] == 1 && distance >= 0.9 * fs && distance <= 1.8 * fs &&
                (last_distance[p] < 0 || std::fabs(distance - last_distance[p]) <= 2) &&
                text_size[p] + 1 + line.text.size() <= kMaxLineChars;
      if (ok) {
        joined = p;
        last_distance[p] = distance;
      }
      break;
    }
    if (joined == SIZE_MAX) {
      paras.emplace_back();
      paras.back().lines.push_back(li);
      last_distance.push_back(-1);
      text_size.push_back(line.text.size());
    } else {
      paras[joined].lines.push_back(li);
      text_size[joined] += 1 + line.text.size();
    }
  }
  for (Paragraph& p : paras) {
    TextEditParagraph& o = p.out;
    const Line& first = lines[p.lines.front()];
    // The prefix is how replace_pdf_text tells a paragraph, which may hold line breaks, from a
    // single line.
    o.id = "paragraph:" + first.id;
    o.font_name = first.font_name;
    o.font_size = first.font_size;
    o.editable = true;
    o.baseline = first.chars.front().oy;
    // The distance between the first two baselines, or 1.2 times the size for a single line: 12 at
    // size 10. Lines added by an edit are spaced by it.
    o.line_gap = p.lines.size() > 1 ? baseline(p.lines[1]) - o.baseline : 1.2 * first.font_size;
    for (size_t k = 0; k < p.lines.size(); ++k) {
      const Line& l = lines[p.lines[k]];
      if (k) o.text += '\n';
      o.text += l.text;
      o.rect = k ? unite(o.rect, l.rect) : l.rect;
      o.line_ids.push_back(l.id);
      o.line_rects.push_back(l.rect);
      // One line that cannot be edited blocks the whole paragraph, and the first such line gives
      // the reason.
      if (o.editable && !l.editable) {
        o.editable = false;
        o.reason = l.reason;
      } else if (o.editable && std::fabs(l.dir[1]) > 0.001) {
        o.editable = false;
        o.reason = kNotHorizontal;
      }
    }
  }
  return scan;
}

Result<TextInspection> inspect_opened(const OpenedDoc& opened, uint64_t page) {
  // Pages are counted from 1, so 0 is refused before the subtraction below could wrap around.
  if (page < 1 || page > opened.pages.size()) return fail(kBadPage);
  TARVIK_ASSIGN(PageScan scan, scan_page(opened.job.document, opened.pages[page - 1]));
  TextInspection out;
  out.page_number = page;
  out.page_count = opened.pages.size();
  out.bounds = scan.bounds;
  for (Paragraph& p : scan.paragraphs) out.paragraphs.push_back(std::move(p.out));
  if (out.paragraphs.empty()) out.unsupported_reason = kNoText;
  return out;
}

// ---- the glyphs of the page's own content, for rewriting it ---------------------------

struct RecordedGlyph {
  double ox = 0, oy = 0;
  uint64_t code = 0;
  uint32_t code_length = 1;
  double advance = 0;
  double font_size = 0;
  bool word_space = false;
  size_t span = SIZE_MAX;   // the ActualText span it is shown in
  bool span_first = false;  // the span's first glyph, which carries the span's text
};

struct RecordedRun {
  // Taken from the run's first glyph, so it stays null for a run without any.
  SharedFont font;
  std::vector<RecordedGlyph> glyphs;
};

// Every glyph shown by the page's own content stream (forms are not entered).
class GlyphRecorder : public ContentVisitor {
 public:
  std::vector<RecordedRun> runs;
  explicit GlyphRecorder(const Dict* page_resources) : page_resources_(page_resources) {}
  bool skip_form(const PDFDocument&, const PDFObject&, const Dict*) override { return true; }
  // One run for each operator that shows text, even if it shows nothing. remove_glyphs pairs runs
  // with operators by counting, so an omitted empty run would shift all later ones.
  void on_begin_glyph_run(const GlyphRunStart&) override { runs.emplace_back(); }
  // Marked content with an ActualText: its text stands for all its glyphs, the structured
  // text gives it to the first one alone.
  void on_marked(const PDFDocument& doc, const ContentOperation& op, const Dict* resources) override {
    if (op.code == ContentOp::EMC) {
      if (!spans_.empty()) spans_.pop_back();
      return;
    }
    if (op.code != ContentOp::BDC && op.code != ContentOp::BMC) return;
    bool actual = false;
    const ContentOperand* properties = op.code == ContentOp::BDC && op.operands.size() > 1 ? &op.operands[1] : nullptr;
    // A property list given by name is looked up in the current resources first and then in the
    // page's.
    if (properties && properties->is_name()) {
      const PDFObject* found = &lookup_resource(doc, resources, "Properties", properties->bytes);
      if (found->is_null()) found = &lookup_resource(doc, page_resources_, "Properties", properties->bytes);
      if (const Dict* dict = found->entries()) actual = !dict_get(doc.objects, *dict, "ActualText").is_null();
    } else if (properties && properties->is_dict()) {
      for (const OperandDictEntry& e : properties->dict)
        if (e.key == "ActualText") actual = e.value.is_str();
    }
    // Every BDC and BMC pushes an entry, SIZE_MAX when it has no ActualText, so that each EMC
    // takes off the right one.
    spans_.push_back(actual ? span_count_++ : SIZE_MAX);
  }
  void on_glyph(const GlyphEvent& glyph) override {
    if (runs.empty()) runs.emplace_back();
    RecordedRun& run = runs.back();
    if (!run.font) run.font = glyph.font;
    const Matrix& c = glyph.ctm;
    const Matrix& m = glyph.matrix;
    RecordedGlyph g;
    // The glyph's origin is the translation part of its matrix taken through the current
    // transform. The walk starts from the display matrix, so the result can be compared with
    // Char::ox and Char::oy.
    g.ox = c[0] * m[4] + c[2] * m[5] + c[4];
    g.oy = c[1] * m[4] + c[3] * m[5] + c[5];
    g.code = glyph.code;
    g.code_length = glyph.code_length;
    g.advance = glyph.advance;
    g.font_size = glyph.font_size;
    g.word_space = glyph.word_space;
    // Searches from the innermost sequence outwards and uses the first with an ActualText. The set
    // insertion succeeds once for each span, which marks its first glyph.
    for (size_t i = spans_.size(); i-- > 0;)
      if (spans_[i] != SIZE_MAX) {
        g.span = spans_[i];
        g.span_first = started_.insert(g.span).second;
        break;
      }
    run.glyphs.push_back(g);
  }

 private:
  const Dict* page_resources_;
  std::vector<size_t> spans_;
  size_t span_count_ = 0;
  std::set<size_t> started_;
};

// Turns a coordinate into a key with steps of 1/10000, so that two computations of the same origin
// agree despite rounding: 72.00001 and 72.00004 both give 720000.
int64_t round4(double v) { return static_cast<int64_t>(std::llround(v * 10000)); }

// Rewrites the text-showing operations holding the glyphs to remove as TJ arrays whose
// removed glyphs are kerning numbers. Fails (as a route that cannot be taken) when a
// glyph is not found or cannot be matched to its string.
std::optional<std::string> remove_glyphs(const PDFDocument& doc, ByteView content, const Dict* resources,
                                         const Matrix& display, const std::vector<const Char*>& remove) {
  // Starts from the display matrix, as the scan did, so that both produce the same origins.
  GlyphRecorder recorder(resources);
  WalkState walk(doc, false);
  if (!walk_content(walk, content, resources, display, recorder).ok()) return std::nullopt;
  // Which glyph of which run each removed character is.
  std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<size_t, size_t>>> at;
  for (size_t r = 0; r < recorder.runs.size(); ++r)
    for (size_t g = 0; g < recorder.runs[r].glyphs.size(); ++g) {
      const RecordedGlyph& rg = recorder.runs[r].glyphs[g];
      at[{round4(rg.ox), round4(rg.oy)}].push_back({r, g});
    }
  std::vector<std::vector<bool>> removed(recorder.runs.size());
  for (size_t r = 0; r < recorder.runs.size(); ++r) removed[r].assign(recorder.runs[r].glyphs.size(), false);
  for (const Char* c : remove) {
    // A character made from a gap has no glyph in the content to take out.
    if (c->detail.from_gap) continue;
    auto it = at.find({round4(c->ox), round4(c->oy)});
    if (it == at.end()) return std::nullopt;
    bool any = false;
    // Several glyphs can share an origin, for example text shown twice to look bolder. Each with
    // the same code is removed, as a copy left behind would still show the old text.
    for (auto [r, g] : it->second) {
      const RecordedGlyph& rg = recorder.runs[r].glyphs[g];
      if (rg.code != c->detail.code || rg.code_length != c->detail.code_length) continue;
      removed[r][g] = true;
      any = true;
    }
    // One character that cannot be matched gives up the whole route, so the caller never receives
    // content with only part of the text removed.
    if (!any) return std::nullopt;
  }
  // A span whose text went with its first glyph goes whole.
  std::set<size_t> spans;
  for (size_t r = 0; r < recorder.runs.size(); ++r)
    for (size_t g = 0; g < recorder.runs[r].glyphs.size(); ++g)
      if (removed[r][g] && recorder.runs[r].glyphs[g].span_first) spans.insert(recorder.runs[r].glyphs[g].span);
  if (!spans.empty())
    for (size_t r = 0; r < recorder.runs.size(); ++r)
      for (size_t g = 0; g < recorder.runs[r].glyphs.size(); ++g)
        if (spans.count(recorder.runs[r].glyphs[g].span)) removed[r][g] = true;

  // The operations, with the character and word spacing in force and the run each starts.
  auto parsed = parse_content(content, SIZE_MAX);
  if (!parsed.ok() || !parsed->parsed) return std::nullopt;
  const ParsedContent& pc = *parsed->parsed;
  // The part of the graphics state this pass needs, saved and restored with q and Q. Spacing
  // matters because a removed glyph also moved the pen by it.
  struct Spacing {
    bool font = false;
    double tc = 0, tw = 0;
  };
  Spacing state;
  std::vector<Spacing> stack;
  std::string out;
  size_t copied = 0;
  size_t run = 0;
  for (const ContentOperation& op : pc.operations) {
    switch (op.code) {
      case ContentOp::q: stack.push_back(state); break;
      case ContentOp::Q:
        if (!stack.empty()) {
          state = stack.back();
          stack.pop_back();
        }
        break;
      case ContentOp::Tf: state.font = true; break;
      case ContentOp::Tc:
        if (!op.operands.empty() && op.operands[0].is_num()) state.tc = op.operands[0].num;
        break;
      case ContentOp::Tw:
        if (!op.operands.empty() && op.operands[0].is_num()) state.tw = op.operands[0].num;
        break;
      default: break;
    }
    bool shows = op.code == ContentOp::Tj || op.code == ContentOp::TJ || op.code == ContentOp::quote ||
                 op.code == ContentOp::dquote;
    // An operator shown before any font is set is passed over without taking a run, so the count
    // of operators stays in step with the recorded runs.
    if (!shows || !state.font) continue;
    // The double-quote operator sets word and character spacing first, and both stay in force for
    // the text after it.
    if (op.code == ContentOp::dquote && op.operands.size() >= 3 && op.operands[0].is_num() && op.operands[1].is_num()) {
      state.tw = op.operands[0].num;
      state.tc = op.operands[1].num;
    }
    if (run >= recorder.runs.size()) return std::nullopt;
    size_t this_run = run++;
    bool any = false;
    for (bool b : removed[this_run]) any = any || b;
    // Operators that lose nothing are not rewritten: their bytes are copied as they stand with the
    // stretch before the next change.
    if (!any) continue;
    const RecordedRun& rr = recorder.runs[this_run];
    if (!rr.font || rr.font->vertical) return std::nullopt;
    // Exactly the operands the operator takes: the walk reads the first of surplus ones,
    // other readers the last, so such an operator is left to the content rewriter.
    std::vector<const ContentOperand*> items;
    if (op.operands.size() != (op.code == ContentOp::dquote ? 3u : 1u)) return std::nullopt;
    if (op.code == ContentOp::TJ) {
      if (!op.operands.back().is_array()) return std::nullopt;
      for (const ContentOperand& item : op.operands.back().array) items.push_back(&item);
    } else {
      if (!op.operands.back().is_str()) return std::nullopt;
      items.push_back(&op.operands.back());
    }
    std::string tj;
    // Both quote operators move to the next line before showing text, and TJ does not, so the move
    // is written out. In the same way 1 2 (ab) " becomes 1 Tw 2 Tc T* and then the array.
    if (op.code == ContentOp::quote) tj += "T* ";
    if (op.code == ContentOp::dquote) {
      tj += num(op.operands[0].num);
      tj += " Tw ";
      tj += num(op.operands[1].num);
      tj += " Tc T* ";
    }
    tj += '[';
    size_t g = 0;
    for (const ContentOperand* item : items) {
      // Kerning already in the array is kept, so the remaining glyphs stay where they were.
      if (item->is_num()) {
        tj += num(item->num);
        tj += ' ';
        continue;
      }
      if (!item->is_str()) continue;
      ByteView bytes = as_bytes(item->bytes);
      size_t pos = 0;
      while (pos < bytes.size()) {
        size_t length = 1;
        // Codes of composite fonts vary in length, so the font decides where the next one starts.
        // A minimum of 1 keeps the loop moving.
        if (rr.font->is_composite) length = std::max<size_t>(1, font_next_code(*rr.font, bytes, pos).length);
        if (g >= rr.glyphs.size() || pos + length > bytes.size()) return std::nullopt;
        const RecordedGlyph& rg = rr.glyphs[g];
        if (removed[this_run][g]) {
          if (rg.font_size == 0) return std::nullopt;
          double extra = state.tc + (rg.word_space ? state.tw : 0);
          // A number in a TJ array moves the pen left by a thousandth of the font size, so a
          // negative one moves it right. With advance 0.5, size 10 and character spacing 1, extra
          // is 1 and the number is -600: the pen moves 6, just as the glyph did (0.5 * 10 + 1).
          // Horizontal scaling affects both alike and is left out.
          tj += num(-1000 * (rg.advance + extra / rg.font_size));
          tj += ' ';
        } else {
          // The glyph's own bytes, written in hex so that parentheses and backslashes need no
          // escaping.
          tj += hex_bytes(std::string_view(item->bytes).substr(pos, length));
        }
        pos += length;
        ++g;
      }
    }
    // A different count means the strings were split in another way than during the walk, so the
    // flags may belong to other glyphs.
    if (g != rr.glyphs.size()) return std::nullopt;
    tj += "] TJ";
    // Copies everything since the last rewritten operator unchanged, then puts the array in place
    // of this operator and its operands.
    out.append(reinterpret_cast<const char*>(content.data()) + copied, op.start - copied);
    out += tj;
    copied = op.end;
  }
  // Every recorded run must have found its operator, or an earlier pairing may have been off.
  if (run != recorder.runs.size()) return std::nullopt;
  out.append(reinterpret_cast<const char*>(content.data()) + copied, content.size() - copied);
  return out;
}

// The q depth a content leaves open, and the Q operators it has without a q.
void q_balance(ByteView content, int64_t& open, int64_t& stray) {
  // For "Q q q Q" the first Q has no partner, so stray is 1, and one of the two q is still open,
  // so open is 1. The two counts are kept apart because the strays need q before the content and
  // the open ones need Q after it.
  open = 0;
  stray = 0;
  ContentParser parser(content);
  for (;;) {
    ContentParser::Step step = parser.next();
    if (step != ContentParser::Step::Operation) break;
    if (parser.code == ContentOp::q) ++open;
    if (parser.code == ContentOp::Q) {
      if (open > 0)
        --open;
      else
        ++stray;
    }
  }
}

// Whether a scan of the page holds a non-space character with this text at this origin.
using Placed = std::map<std::pair<int64_t, int64_t>, std::vector<std::string>>;
// Several characters can share an origin, so each key holds a list of texts and the total count
// can still be compared.
Placed placed_chars(const PageScan& scan) {
  Placed out;
  for (const Line& l : scan.lines)
    for (const Char& c : l.chars)
      if (!c.space) out[{round4(c.ox), round4(c.oy)}].push_back(c.c);
  return out;
}

bool holds(const Placed& placed, const Char& c) {
  auto it = placed.find({round4(c.ox), round4(c.oy)});
  return it != placed.end() && std::find(it->second.begin(), it->second.end(), c.c) != it->second.end();
}

// The changed lines cut out by the content rewriter: a temporary Redact annotation per
// line (its removal band, else its box) applied without scrubbing, text only, and the
// page's annotation list put back. The page then reads again: the lines must be gone and
// every other character still in its place, else the text overlaps another element.
// Returns the page's new content.
Result<std::string> remove_by_redaction(PDFDocument& doc, const PageScan& scan, const std::vector<size_t>& changed) {
  const Dict* page = page_dict(doc, scan.page_object);
  // Annotation rectangles are written in page space, while the lines are measured in display
  // space.
  auto inverse = inverse_matrix(scan.display);
  if (!page || !inverse) return fail(kDamaged);
  std::optional<PDFObject> saved;
  // Keeps the entry itself, which may be a reference, so that it can be put back in the same form.
  // A page without the entry gets it removed again.
  if (const PDFObject* a = dict_lookup(*page, "Annots")) saved = *a;
  Array annots;
  if (saved) {
    // The page's own annotations stay in the temporary list. A page that already had Redact
    // annotations does not come this far, because scan_page marks its text as not editable, so
    // only the marks added here are applied.
    const PDFObject& list = doc.resolve(*saved);
    if (list.is_array())
      for (const PDFObject& e : list.array_items()) annots.push_back(e);
  }
  for (size_t li : changed) {
    const Line& line = scan.lines[li];
    Rect u = transform_rect_bounds(line.redact_rect ? *line.redact_rect : line.rect, *inverse);
    Dict annot;
    dict_set(annot, "Type", PDFObject::name("Annot"));
    dict_set(annot, "Subtype", PDFObject::name("Redact"));
    dict_set(
        annot, "Rect",
        PDFObject::array({PDFObject::real(u.x0), PDFObject::real(u.y0), PDFObject::real(u.x1), PDFObject::real(u.y1)}));
    annots.push_back(PDFObject::dictionary(std::move(annot)));
  }
  set_object_entry(doc, scan.page_object, "Annots", PDFObject::array(std::move(annots)));
  redaction::PageRedactionOptions options;
  options.scrub = false;
  options.image_mode = 0;
  options.line_art_mode = 0;
  options.text_mode = 0;
  redaction::RedactionSession session;
  auto applied = redaction::apply_redactions(doc, scan.page_object, options, session);
  // Done before the result is checked and before the page is scanned again: a remaining mark would
  // give that scan a page-wide reason and an extra obstacle.
  if (saved)
    set_object_entry(doc, scan.page_object, "Annots", *saved);
  else
    remove_object_entry(doc, scan.page_object, "Annots");
  if (!applied.ok()) return fail(applied.error().message);

  TARVIK_ASSIGN(PageScan after, scan_page(doc, scan.page_object));
  Placed placed = placed_chars(after);
  size_t kept = 0, now = 0;
  for (size_t li = 0; li < scan.lines.size(); ++li) {
    bool is_changed = std::find(changed.begin(), changed.end(), li) != changed.end();
    for (const Char& c : scan.lines[li].chars) {
      if (c.space) continue;
      // One comparison for two rules: a character of a changed line must be gone, and one of any
      // other line must still be there.
      if (holds(placed, c) == is_changed) return fail(kOverlaps);
      kept += !is_changed;
    }
  }
  // No character may appear that was not there (the text of a marked span whose first
  // glyph went, given to the next one).
  for (const auto& [at, texts] : placed) now += texts.size();
  // The loop above shows that nothing was lost. Equal totals show that nothing was gained.
  if (now != kept) return fail(kOverlaps);
  const Dict* rewritten = page_dict(doc, scan.page_object);
  if (!rewritten) return fail(kDamaged);
  auto content = page_contents(doc, *rewritten);
  if (!content.ok()) return fail(kDamaged);
  return std::string(content->begin(), content->end());
}

// Appends underscores until the name is free: if TarvikText0 is taken, the result is TarvikText0_.
// Without a dictionary the name is returned as it is.
std::string unused_name(const Dict* dict, std::string name) {
  while (dict && dict_lookup(*dict, name)) name += '_';
  return name;
}

// ---- tagged content ----------------------------------------------------------------------

// One marked-content sequence of the page's own content, by its place among them.
struct MarkedSequence {
  std::optional<int64_t> mcid;
  // Index of the enclosing sequence, or SIZE_MAX at the top level. It is always lower than the
  // sequence's own index, so following it outwards ends.
  size_t parent = SIZE_MAX;
  std::string tag;
  std::optional<PDFObject> properties;  // its property list, inline or from the resources
  int64_t text_object = -1;             // the text object its glyphs are in; -2 for several
  // In the content the new text goes into: the BDC's bytes, and at the EMC the state.
  size_t bdc_start = 0, bdc_end = 0;
  // Stays SIZE_MAX if the second walk does not reach the end of the sequence, and nothing is then
  // inserted there.
  size_t emc = SIZE_MAX;
  bool plain = false;
  Matrix ctm = kIdentityMatrix;
  std::optional<Rect> clip;
  bool clip_unverified = false;
  std::vector<ClipArea> clips;  // the clip paths in force at the EMC
};

struct MarkedGlyph {
  uint64_t code = 0;
  uint32_t code_length = 1;
  size_t sequence = SIZE_MAX;  // the innermost sequence around it
};

// Walks the page's own content twice: first the original (the sequences, and which one
// each glyph is shown in), then the content the new text goes into (where each sequence
// begins and ends, and the state at its end).
class MarkedWalk : public ContentVisitor, public ContentRewriting {
 public:
  explicit MarkedWalk(const PDFDocument& doc) : doc_(doc) {}
  std::vector<MarkedSequence> sequences;
  std::map<std::pair<int64_t, int64_t>, std::vector<MarkedGlyph>> glyphs;
  bool second = false;
  bool mismatch = false;

  // Sequences are paired between the walks by their order alone, so the second content must have
  // exactly as many as the first. Otherwise the offsets could belong to other sequences.
  bool complete() const { return !mismatch && ordinal_ == sequences.size(); }
  // Goes back to the first sequence but keeps the list, which the second walk completes. To be
  // called between the two walks.
  void restart() {
    second = true;
    stack_.clear();
    ordinal_ = 0;
    in_text_ = in_path_ = false;
  }

  Status on_operation(const OperationEvent& event) override {
    const ContentOperation& op = event.operation;
    // Runs before the switch so that the clips are up to date when an EMC copies them.
    if (second) follow_clips(op, event.state);
    switch (op.code) {
      case ContentOp::BT:
        in_text_ = true;
        ++text_objects_;
        break;
      case ContentOp::ET: in_text_ = false; break;
      case ContentOp::m:
      case ContentOp::l:
      case ContentOp::c:
      case ContentOp::v:
      case ContentOp::y:
      case ContentOp::re:
      case ContentOp::h: in_path_ = true; break;
      case ContentOp::S:
      case ContentOp::s:
      case ContentOp::f:
      case ContentOp::F:
      case ContentOp::fstar:
      case ContentOp::B:
      case ContentOp::Bstar:
      case ContentOp::b:
      case ContentOp::bstar:
      case ContentOp::n: in_path_ = false; break;
      case ContentOp::BDC:
      case ContentOp::BMC: begin(op, event.resources); break;
      case ContentOp::EMC: end(op, event.state); break;
      default: break;
    }
    return {};
  }

  void on_glyph(const GlyphEvent& glyph) override {
    if (second) return;
    const Matrix& c = glyph.ctm;
    const Matrix& m = glyph.matrix;
    double ox = c[0] * m[4] + c[2] * m[5] + c[4];
    double oy = c[1] * m[4] + c[3] * m[5] + c[5];
    size_t at = stack_.empty() ? SIZE_MAX : stack_.back();
    glyphs[{round4(ox), round4(oy)}].push_back(MarkedGlyph{glyph.code, glyph.code_length, at});
    // Every enclosing sequence is updated, not just the innermost. The first glyph stores its text
    // object, and a glyph in another one changes the value to -2, which stays because no text
    // object has that number.
    for (size_t i : stack_) {
      int64_t& t = sequences[i].text_object;
      if (t == -1) t = text_objects_;
      if (t != text_objects_) t = -2;
    }
  }

 private:
  void begin(const ContentOperation& op, const Dict* resources) {
    // On the second walk the n-th sequence is the n-th of the first, and only its byte range is
    // added.
    if (second) {
      if (ordinal_ >= sequences.size()) {
        mismatch = true;
        return;
      }
      MarkedSequence& seq = sequences[ordinal_];
      seq.bdc_start = op.start;
      seq.bdc_end = op.end;
      stack_.push_back(ordinal_++);
      return;
    }
    MarkedSequence seq;
    seq.parent = stack_.empty() ? SIZE_MAX : stack_.back();
    if (!op.operands.empty() && op.operands[0].is_name()) seq.tag = op.operands[0].bytes;
    if (op.code == ContentOp::BDC && op.operands.size() >= 2) {
      const ContentOperand& p = op.operands[1];
      if (p.is_dict()) {
        seq.properties = operand_to_pdf_object(p);
      } else if (p.is_name()) {
        const PDFObject& named = lookup_resource(doc_, resources, "Properties", p.bytes);
        if (named.entries()) seq.properties = named;
      }
    }
    if (seq.properties)
      if (const Dict* d = seq.properties->entries()) {
        const PDFObject& mcid = dict_get(doc_.objects, *d, "MCID");
        if (mcid.is_number()) seq.mcid = static_cast<int64_t>(mcid.number());
      }
    stack_.push_back(sequences.size());
    sequences.push_back(std::move(seq));
  }

  void end(const ContentOperation& op, const GraphicsState& state) {
    if (stack_.empty()) return;
    size_t i = stack_.back();
    stack_.pop_back();
    // The first walk needs only the nesting, as the state at the end of a sequence matters in the
    // content the new text goes into.
    if (!second) return;
    MarkedSequence& seq = sequences[i];
    seq.emc = op.op_start;
    // New drawing commands can be put in front of this EMC only outside a text object and an
    // unfinished path, and they look right only with full opacity, no soft mask and normal
    // blending.
    seq.plain = !in_text_ && !in_path_ && state.fill_alpha == 1 && !state.soft_mask &&
                (state.blend_mode == "Normal" || state.blend_mode == "Compatible");
    seq.ctm = state.ctm;
    seq.clip = state.clip_box;
    seq.clip_unverified = state.clip_unverified;
    seq.clips = clips_;
  }

  // The clip paths of the content the new text goes into, as polygons in display space
  // (clips by text count as unknown).
  void follow_clips(const ContentOperation& op, const GraphicsState& state) {
    const Matrix& m = state.ctm;
    // A missing operand, or one that is not a number, counts as 0.
    auto num_at = [&](size_t i) { return i < op.operands.size() && op.operands[i].is_num() ? op.operands[i].num : 0; };
    // Points are transformed as they are added, because a later change of the matrix does not move
    // a path already built.
    auto map = [&](double x, double y) {
      return std::array<double, 2>{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
    };
    auto curve = [&](double x1, double y1, double x2, double y2, double x3, double y3) {
      if (path_.empty()) path_.emplace_back();
      for (int i = 1; i <= 16; ++i) {
        double t = i / 16.0, u = 1 - t;
        double x = u * u * u * pen_[0] + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
        double y = u * u * u * pen_[1] + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
        path_.back().push_back(map(x, y));
      }
      pen_ = {x3, y3};
    };
    switch (op.code) {
      // The clips are part of the graphics state, so q saves the whole list and Q brings it back.
      // The path under construction is not and is left alone.
      case ContentOp::q: saved_clips_.push_back(clips_); break;
      case ContentOp::Q:
        if (!saved_clips_.empty()) {
          clips_ = std::move(saved_clips_.back());
          saved_clips_.pop_back();
        }
        break;
      case ContentOp::m:
        path_.emplace_back();
        pen_ = {num_at(0), num_at(1)};
        path_.back().push_back(map(pen_[0], pen_[1]));
        break;
      case ContentOp::l:
        if (path_.empty()) path_.emplace_back();
        pen_ = {num_at(0), num_at(1)};
        path_.back().push_back(map(pen_[0], pen_[1]));
        break;
      case ContentOp::c: curve(num_at(0), num_at(1), num_at(2), num_at(3), num_at(4), num_at(5)); break;
      // The v operator uses the current point as its first control point, and y, below, uses its
      // end point as the second.
      case ContentOp::v: curve(pen_[0], pen_[1], num_at(0), num_at(1), num_at(2), num_at(3)); break;
      case ContentOp::y: curve(num_at(0), num_at(1), num_at(2), num_at(3), num_at(2), num_at(3)); break;
      case ContentOp::re: {
        double x = num_at(0), y = num_at(1), w = num_at(2), h = num_at(3);
        path_.push_back({map(x, y), map(x + w, y), map(x + w, y + h), map(x, y + h)});
        pen_ = {x, y};
        break;
      }
      case ContentOp::W: clip_rule_ = 1; break;
      case ContentOp::Wstar: clip_rule_ = 2; break;
      case ContentOp::S:
      case ContentOp::s:
      case ContentOp::f:
      case ContentOp::F:
      case ContentOp::fstar:
      case ContentOp::B:
      case ContentOp::Bstar:
      case ContentOp::b:
      case ContentOp::bstar:
      case ContentOp::n:
        // W and W* only announce a clip, which begins with the painting operator that ends the
        // path. The list grows and is never merged: text must lie inside each of its entries.
        if (clip_rule_) {
          ClipArea clip;
          clip.even_odd = clip_rule_ == 2;
          clip.polygons = std::move(path_);
          for (const auto& poly : clip.polygons) clip.edges += poly.size();
          clips_.push_back(std::move(clip));
        }
        path_.clear();
        clip_rule_ = 0;
        break;
      case ContentOp::Tj:
      case ContentOp::TJ:
      case ContentOp::quote:
      // Modes 4 and up add the text to the clip, which takes effect only at the end of the text
      // object. The flag carries this to ET.
      case ContentOp::dquote: text_clip_ = text_clip_ || state.render_mode >= 4; break;
      case ContentOp::ET:
        if (text_clip_) {
          ClipArea clip;
          clip.unknown = true;
          clips_.push_back(std::move(clip));
        }
        text_clip_ = false;
        break;
      default: break;
    }
  }

  const PDFDocument& doc_;
  std::vector<ClipArea> clips_;
  std::vector<std::vector<ClipArea>> saved_clips_;
  std::vector<std::vector<std::array<double, 2>>> path_;
  std::array<double, 2> pen_{0, 0};
  int clip_rule_ = 0;  // 1 nonzero, 2 even-odd: W or W* waits for its painting operator
  bool text_clip_ = false;
  std::vector<size_t> stack_;
  size_t ordinal_ = 0;
  int64_t text_objects_ = 0;
  bool in_text_ = false, in_path_ = false;
};

// The old line's text replaced by the new one when it occurs exactly once.
std::optional<std::string> replace_once(const std::string& actual, const std::string& old_text,
                                        const std::string& new_text) {
  if (old_text.empty()) return std::nullopt;
  size_t at = actual.find(old_text);
  // The second search starts one byte after the first hit, so overlapping hits count as well.
  // Replacing "10" by "12" turns "Total 10" into "Total 12", but "10 of 10" gives nothing, since
  // it is not known which one was edited.
  if (at == std::string::npos || actual.find(old_text, at + 1) != std::string::npos) return std::nullopt;
  return actual.substr(0, at) + new_text + actual.substr(at + old_text.size());
}

// The structure elements holding a marked-content reference to the MCID on the page, and
// the elements above them, innermost first (object numbers).
std::vector<uint32_t> structure_elements_of(const PDFDocument& doc, uint32_t page_object, int64_t mcid) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return {};
  const PDFObject* root = dict_lookup(*catalog, "StructTreeRoot");
  if (!root) return {};
  struct Visit {
    const PDFObject* node;
    uint32_t number;  // 0 when written in place
    size_t parent;    // index into path
    uint32_t page;    // inherited Pg
  };
  struct Node {
    uint32_t number;
    size_t parent;
  };
  // Each visited element with a link to its parent, so that the chain above a hit can be read back
  // without storing a path for each stack entry.
  std::vector<Node> nodes;
  std::vector<Visit> stack{{root, root->is_ref() ? root->ref().num : 0, SIZE_MAX, 0}};
  std::unordered_map<uint32_t, bool> seen;
  size_t visited = 0;
  // The cap ends the search in very large trees. Elements that refer back to each other are
  // stopped by the seen map.
  while (!stack.empty() && visited++ < 200000) {
    Visit v = stack.back();
    stack.pop_back();
    if (v.number) {
      if (seen[v.number]) continue;
      seen[v.number] = true;
    }
    const Dict* d = resolve(doc.objects, *v.node).entries();
    if (!d) continue;
    size_t self = nodes.size();
    nodes.push_back(Node{v.number, v.parent});
    uint32_t page = v.page;
    // An element without a page of its own uses the one of its parent, passed down through the
    // stack.
    if (const PDFObject* pg = dict_lookup(*d, "Pg"))
      if (pg->is_ref()) page = pg->ref().num;
    const PDFObject* kids = dict_lookup(*d, "K");
    if (!kids) continue;
    std::vector<const PDFObject*> items;
    const PDFObject& k = resolve(doc.objects, *kids);
    if (k.is_array()) {
      for (const PDFObject& item : k.array_items()) items.push_back(&item);
    } else {
      // K may hold a single kid instead of an array.
      items.push_back(kids);
    }
    for (const PDFObject* item : items) {
      const PDFObject& r = resolve(doc.objects, *item);
      bool hit = false;
      // A plain number is an MCID on the element's page. An MCID is unique only within a page, so
      // the page has to match too.
      if (r.is_number()) {
        hit = page == page_object && static_cast<int64_t>(r.number()) == mcid;
      } else if (const Dict* kd = r.entries()) {
        if (dict_get_name(doc.objects, *kd, "Type") == "MCR") {
          // A marked-content reference may name another page than the element around it.
          uint32_t kpage = page;
          if (const PDFObject* pg = dict_lookup(*kd, "Pg"))
            if (pg->is_ref()) kpage = pg->ref().num;
          const PDFObject& id = dict_get(doc.objects, *kd, "MCID");
          hit = kpage == page_object && id.is_number() && static_cast<int64_t>(id.number()) == mcid;
        } else if (!dict_lookup(*kd, "Obj")) {
          stack.push_back(Visit{item, item->is_ref() ? item->ref().num : 0, self, page});
        }
      }
      if (hit) {
        std::vector<uint32_t> out;
        // Elements written in place have number 0 and are left out, because callers change
        // elements by object number. The numbers still come innermost first.
        for (size_t n = self; n != SIZE_MAX && out.size() < 1000; n = nodes[n].parent)
          if (nodes[n].number) out.push_back(nodes[n].number);
        return out;
      }
    }
  }
  return {};
}

std::string name_token(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  // Characters that would end or alter a name are written as # and two hex digits: the name "A B"
  // becomes /A#20B.
  for (unsigned char c : name) {
    bool plain = c > 0x20 && c < 0x7F && c != '#' && !is_content_delimiter(c);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Step 9 of a tagged page: each drawn line whose old glyphs all sit in one marked-content
// sequence with an MCID of its own, shown in one text object, goes in before that
// sequence's EMC when the state there is plain and its clip holds the new text; the
// ActualText of the sequences around the line and of the structure elements above the
// MCID follow the edit. Other lines go to `commands`. `original` is the page content
// before the removal; when the content rewriter removed the text (not `own_operators`)
// every line goes outside and only the structure elements' ActualText follows. Returns
// whether a line went outside its tag.
Result<bool> place_in_tags(PDFDocument& doc, const PageScan& scan, ByteView original, bool own_operators,
                           const Dict* resources, const std::vector<size_t>& old_lines,
                           const std::vector<std::string>& new_lines, const std::vector<bool>& draw,
                           const std::vector<std::string>& line_commands, const std::vector<Rect>& ink,
                           std::string& body, Dict& page_res, std::string& commands) {
  auto marks = std::make_unique<MarkedWalk>(doc);
  bool mapped = false, walked = false;
  WalkState first(doc, false);
  first.rewriting = marks.get();
  mapped = walk_content(first, original, resources, scan.display, *marks).ok();
  // Only remove_glyphs is known to leave the marked sequences in their order. After the redaction
  // route walked stays false and no line is placed inside a tag.
  if (mapped && own_operators) {
    marks->restart();
    WalkState second(doc, false);
    second.rewriting = marks.get();
    walked = walk_content(second, as_bytes(body), resources, scan.display, *marks).ok() && marks->complete();
  }
  std::vector<MarkedSequence>& seqs = marks->sequences;
  // The innermost sequence every glyph of the line is shown in; SIZE_MAX for none.
  auto sequence_of = [&](const Line& line) -> size_t {
    // A character that is not found, one outside any sequence, or two characters in different
    // sequences all give SIZE_MAX, because the line then has no single place to go.
    size_t found = SIZE_MAX;
    for (const Char& c : line.chars) {
      if (c.space || c.detail.from_gap) continue;
      auto it = marks->glyphs.find({round4(c.ox), round4(c.oy)});
      if (it == marks->glyphs.end()) return SIZE_MAX;
      size_t here = SIZE_MAX;
      for (const MarkedGlyph& g : it->second)
        if (g.code == c.detail.code && g.code_length == c.detail.code_length) {
          here = g.sequence;
          break;
        }
      if (here == SIZE_MAX || (found != SIZE_MAX && found != here)) return SIZE_MAX;
      found = here;
    }
    return found;
  };
  // Property lists already changed in this call. A second edited line in the same sequence
  // continues from here, so that the first change is not lost.
  std::map<size_t, Dict> changed_props;
  // Follows an edit from the innermost sequence outwards and updates each ActualText that holds
  // the old text exactly once. The guard bounds the climb by the number of sequences.
  auto update_marked = [&](size_t from, const std::string& old_text, const std::string& new_text) {
    for (size_t n = from, guard = 0; n != SIZE_MAX && guard < seqs.size(); n = seqs[n].parent, ++guard) {
      if (!seqs[n].properties) continue;
      auto it = changed_props.find(n);
      Dict copy;
      if (it != changed_props.end()) {
        copy = it->second;
      } else if (const Dict* d = resolve(doc.objects, *seqs[n].properties).entries()) {
        copy = *d;
      } else {
        continue;
      }
      const PDFObject& actual = dict_get(doc.objects, copy, "ActualText");
      if (!actual.is_string()) continue;
      auto replaced = replace_once(text_object_to_utf8(actual), old_text, new_text);
      if (!replaced) continue;
      dict_set(copy, "ActualText", new_text_string(*replaced, false));
      changed_props[n] = std::move(copy);
    }
  };
  auto update_elements = [&](int64_t mcid, const std::string& old_text, const std::string& new_text) {
    // Goes through object numbers, not pointers, because each update changes the document.
    for (uint32_t number : structure_elements_of(doc, scan.page_object, mcid)) {
      const Dict* element = page_dict(doc, number);
      if (!element) continue;
      const PDFObject& actual = dict_get(doc.objects, *element, "ActualText");
      if (!actual.is_string()) continue;
      auto replaced = replace_once(text_object_to_utf8(actual), old_text, new_text);
      if (replaced) set_object_entry(doc, number, "ActualText", new_text_string(*replaced, false));
    }
  };

  // A replacement of the bytes from start to end in the page content. With start equal to end the
  // text is inserted.
  struct Edit {
    size_t start, end;
    std::string text;
  };
  std::vector<Edit> edits;
  bool outside = false;
  // Covers both longer lists: new lines without an old one have to be drawn, and old lines without
  // a new one still have to leave their ActualText.
  size_t count = std::max(old_lines.size(), new_lines.size());
  for (size_t k = 0; k < count; ++k) {
    if (k < draw.size() && !draw[k]) continue;  // an unchanged line keeps its glyphs
    const Line* old = k < old_lines.size() ? &scan.lines[old_lines[k]] : nullptr;
    const std::string* cmds = k < line_commands.size() && !line_commands[k].empty() ? &line_commands[k] : nullptr;
    size_t seq = mapped && old ? sequence_of(*old) : SIZE_MAX;
    size_t tag = SIZE_MAX;
    // The line's innermost sequence may have no MCID, for example a span within a tagged
    // paragraph, so the nearest one around it that has an MCID is used.
    for (size_t n = seq, guard = 0; n != SIZE_MAX && guard < seqs.size(); n = seqs[n].parent, ++guard)
      if (seqs[n].mcid) {
        tag = n;
        break;
      }
    bool placed = false;
    if (walked && tag != SIZE_MAX && cmds) {
      const MarkedSequence& m = seqs[tag];
      size_t same = 0;
      // An MCID used by several sequences does not say which one the structure element means, so
      // only a unique one is accepted.
      for (const MarkedSequence& other : seqs) same += other.mcid == m.mcid;
      auto inverse = inverse_matrix(m.ctm);
      placed = same == 1 && m.text_object >= 0 && m.plain && m.emc != SIZE_MAX && inverse && !m.clip_unverified &&
               (!m.clip || inside(inset_glyph(ink[k]), *m.clip));
      // Each clip in force at the EMC must hold the new text, or part of it would not be seen.
      for (const ClipArea& clip : m.clips) placed = placed && clip_contains(clip, inset_glyph(ink[k]));
      if (placed) {
        // The drawing commands assume the page's initial coordinates, but the matrix at the EMC
        // may have been changed. This product undoes the change: after a scaling by 2 in the
        // content, it is a scaling by 0.5. An identity result is not written.
        Matrix x = concat_matrix(scan.display, *inverse);
        std::string text = "\nq\n";
        bool identity = true;
        for (int i = 0; i < 6; ++i) identity = identity && std::fabs(x[i] - kIdentityMatrix[i]) < 1e-9;
        if (!identity) {
          for (int i = 0; i < 6; ++i) {
            text += num(x[i]);
            text += ' ';
          }
          text += "cm\n";
        }
        text += *cmds;
        text += "Q\n";
        edits.push_back(Edit{m.emc, m.emc, std::move(text)});
      }
    }
    if (cmds && !placed) {
      commands += *cmds;
      outside = true;
    }
    if (old && seq != SIZE_MAX) {
      // When the new text went outside the tag, the old text is replaced by nothing, so that the
      // tag does not claim text it no longer contains.
      std::string now = placed ? new_lines[k] : std::string();
      if (walked) update_marked(seq, old->text, now);
      if (tag != SIZE_MAX) update_elements(*seqs[tag].mcid, old->text, now);
    }
  }

  if (!changed_props.empty()) {
    Dict props;
    if (const PDFObject* p = dict_lookup(page_res, "Properties"))
      if (const Dict* pd = resolve(doc.objects, *p).entries()) props = *pd;
    for (auto& [n, dict] : changed_props) {
      // A changed list gets a new name, and only this sequence's BDC is pointed at it. A named
      // list may serve several sequences, and the others must keep their text.
      std::string name = unused_name(&props, "TarvikActualText" + std::to_string(n));
      dict_set(props, name, PDFObject::dictionary(std::move(dict)));
      std::string bdc = name_token(seqs[n].tag);
      bdc += ' ';
      bdc += name_token(name);
      bdc += " BDC";
      edits.push_back(Edit{seqs[n].bdc_start, seqs[n].bdc_end, std::move(bdc)});
    }
    dict_set(page_res, "Properties", PDFObject::dictionary(std::move(props)));
  }
  // Works from the end of the content to its start, so that a change of length never shifts the
  // offsets still to be used.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  for (const Edit& e : edits) {
    if (e.start > e.end || e.end > body.size()) return fail(kDamaged);
    body.replace(e.start, e.end - e.start, e.text);
  }
  return outside;
}

// ---- fonts for the new text -----------------------------------------------------------

struct Encoded {
  std::string font;  // resource name
  std::string hex;   // empty: a space with no glyph
  double advance = 0;
};

struct FontChoice {
  std::string name;  // resource name
  SharedFont font;
  // The tables decide what a font can write. They are filled from codes known to work in this
  // document, and encode() only reads them.
  std::map<std::string, std::pair<std::string, double>> codes;  // text -> (hex, advance em)
  double weight = 0, italic_angle = 0;                          // from its descriptor
};

// The descriptor's FontWeight and ItalicAngle of a page font (a composite font's from its
// descendant).
void read_style(const PDFDocument& doc, const Dict* page_resources, FontChoice& choice) {
  const PDFObject& font = lookup_resource(doc, page_resources, "Font", choice.name);
  const Dict* fd = font.entries();
  if (!fd) return;
  const PDFObject& descendants = dict_get(doc.objects, *fd, "DescendantFonts");
  if (descendants.is_array() && !descendants.array_items().empty())
    if (const Dict* d = resolve(doc.objects, descendants.array_items().front()).entries()) fd = d;
  const Dict* descriptor = dict_get(doc.objects, *fd, "FontDescriptor").entries();
  if (!descriptor) return;
  // A missing or non-finite value leaves the field at 0.
  if (auto w = dict_get_number(doc.objects, *descriptor, "FontWeight"); w && std::isfinite(*w)) choice.weight = *w;
  if (auto a = dict_get_number(doc.objects, *descriptor, "ItalicAngle"); a && std::isfinite(*a))
    choice.italic_angle = *a;
}

// Every character each page font shows, by the code the page uses for it, and for simple
// fonts with a full program (no subset) the rest of its encoding.
std::vector<FontChoice> page_font_choices(const PageScan& scan) {
  std::vector<FontChoice> out;
  std::map<const PdfFont*, size_t> index;
  for (const SharedFont& f : scan.fonts) {
    auto name = scan.font_names.find(f.get());
    // Without a resource name on the page the font could not be set by a Tf operator.
    if (name == scan.font_names.end()) continue;
    index[f.get()] = out.size();
    FontChoice choice{name->second, f, {}};
    // A subset may lack glyphs its encoding still names, so its unused codes are not offered. The
    // codes it does use on this page are added further down.
    if (!f->is_composite && !f->is_type3 && strip_subset_tag(f->base_font) == f->base_font) {
      double scale = font_glyph_space_scale(*f);
      for (int code = 1; code < 256; ++code) {
        std::string_view text = font_simple_code_text(*f, static_cast<uint8_t>(code));
        // When several codes give the same text, the lowest is kept.
        if (text.empty() || choice.codes.count(std::string(text))) continue;
        double width = font_code_width(*f, static_cast<uint64_t>(code));
        // A code without width is taken as one the font has no glyph for, except for the space.
        if (!(width > 0) && text != " ") continue;
        choice.codes[std::string(text)] = {hex_code(static_cast<uint64_t>(code), 1), width * scale};
      }
    }
    out.push_back(std::move(choice));
  }
  // Runs after the encoding tables and overwrites them, so a code seen on the page, with the
  // advance it had there, wins. Glyphs that stand for several characters are skipped because they
  // cannot write one alone.
  for (const Line& l : scan.lines)
    for (const Char& c : l.chars) {
      if (!c.detail.font || c.detail.from_gap || c.detail.glyph_chars != 1) continue;
      auto it = index.find(c.detail.font.get());
      if (it == index.end()) continue;
      out[it->second].codes[c.c] = {hex_code(c.detail.code, c.detail.code_length), c.detail.advance};
    }
  return out;
}

// Spaces are not required, as encode() can leave them out and only move the next glyph.
bool encodes_all(const FontChoice& f, const std::vector<std::string>& chars) {
  for (const std::string& c : chars)
    if (!f.codes.count(c) && !is_space_text(c)) return false;
  return true;
}

// Gathers keywords about the original font and lets choose_standard_font pick from them. A name
// that is already a standard one is returned directly. "Georgia-Semibold" leads to
// "georgia-semibold bold times serif" before flags and style are added.
std::string substitute_name(const PdfFont& font, double weight, double italic_angle) {
  std::string base = strip_subset_tag(font.base_font);
  static const char* kStandard[] = {"Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
                                    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                                    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic"};
  for (const char* s : kStandard)
    if (base == s) return base;
  std::string lower;
  for (char c : base) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string keys = lower;
  for (const char* k : {"semibold", "demi", "black", "heavy"})
    if (lower.find(k) != std::string::npos) keys += " bold";
  for (const char* k : {"oblique", "slanted"})
    if (lower.find(k) != std::string::npos) keys += " italic";
  for (const char* k : {"consolas", "menlo", "fixed"})
    if (lower.find(k) != std::string::npos) keys += " courier";
  for (const char* k : {"georgia", "garamond", "cambria", "palatino", "minion", "book", "roman", "cmr", "computer"})
    if (lower.find(k) != std::string::npos) keys += " times serif";
  // These are the PDF descriptor flags for fixed pitch, serif, italic and forced bold. They help
  // when the font's name says nothing about its style.
  if (font.flags & 1) keys += " courier mono";
  if (font.flags & 2) keys += " times serif";
  if (font.flags & 64) keys += " italic";
  if (font.flags & (1 << 18)) keys += " bold";
  if (weight >= 600) keys += " bold";
  if (italic_angle != 0) keys += " italic";
  return choose_standard_font(keys);
}

// ---- resources ----------------------------------------------------------------------

struct NewGlyph {
  double x = 0;  // offset from the line start, unscaled
  Encoded enc;
  double size = 0;        // Tf size
  double horizontal = 0;  // display width of one em
  double vertical = 0;    // display height of one em
  // Points into the scan's characters, so the scan must stay unchanged until the line is drawn.
  const CharDetail* colour = nullptr;
};

struct NewLine {
  double x = 0, baseline = 0;
  // Applied to offsets and glyph widths when the line is drawn, and not included in the glyphs' x
  // values. The height is never scaled.
  double scale = 1;
  std::vector<NewGlyph> glyphs;
  double width = 0;
};

std::vector<std::string> split_chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < s.size();) {
    size_t start = pos;
    next_utf8(s, pos);
    out.push_back(s.substr(start, pos - start));
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& s) {
  // There is always at least one line: an empty text gives one empty line, and "a\n" gives "a" and
  // an empty one.
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '\n')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// The old character each new one is matched with by a longest common subsequence (null
// when unmatched); past the table's size only the common ends are matched.
std::vector<const Char*> align_chars(const std::vector<std::string>& chars, const Line& old) {
  size_t n = chars.size(), m = old.chars.size();
  std::vector<const Char*> out(n, nullptr);
  size_t pre = 0, suf = 0;
  // Equal beginnings and ends are matched directly, which leaves only the edited middle for the
  // table. From "cat" to "cart" the ends cover "ca" and "t", and the new "r" stays unmatched.
  while (pre < n && pre < m && chars[pre] == old.chars[pre].c) {
    out[pre] = &old.chars[pre];
    ++pre;
  }
  // Both limits exclude the prefix, so no character is matched twice when letters repeat, as in
  // "aa" and "aaa".
  while (suf < n - pre && suf < m - pre && chars[n - 1 - suf] == old.chars[m - 1 - suf].c) {
    out[n - 1 - suf] = &old.chars[m - 1 - suf];
    ++suf;
  }
  size_t a = n - pre - suf, b = m - pre - suf;
  // At 4,000,000 cells the shorter side has at most 2,000 characters, so the common length always
  // fits into 16 bits.
  if (a == 0 || b == 0 || a * b > 4000000) return out;
  std::vector<uint16_t> table((a + 1) * (b + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint16_t& { return table[i * (b + 1) + j]; };
  // Filled from the end, so each cell holds the longest match of the two remaining tails. The walk
  // below can then go forwards and skip whichever side loses nothing.
  for (size_t i = a; i-- > 0;)
    for (size_t j = b; j-- > 0;)
      at(i, j) = chars[pre + i] == old.chars[pre + j].c ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                                                        : std::max(at(i + 1, j), at(i, j + 1));
  for (size_t i = 0, j = 0; i < a && j < b;) {
    if (chars[pre + i] == old.chars[pre + j].c) {
      out[pre + i] = &old.chars[pre + j];
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// Reports usage rights and certification entries, and signature fields that hold a value. An empty
// signature field does not count, because nothing has been signed with it.
bool signature_present(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return false;
  const PDFObject& perms = dict_get(doc.objects, *catalog, "Perms");
  if (const Dict* p = perms.entries())
    if (dict_lookup(*p, "DocMDP") || dict_lookup(*p, "UR3")) return true;
  const PDFObject& form = dict_get(doc.objects, *catalog, "AcroForm");
  const Dict* fd = form.entries();
  if (!fd) return false;
  const PDFObject& fields = dict_get(doc.objects, *fd, "Fields");
  if (!fields.is_array()) return false;
  std::vector<std::pair<const PDFObject*, uint32_t>> stack;
  for (const PDFObject& f : fields.array_items()) stack.push_back({&f, 0});
  // This cap and the depth limit below end the search when Kids entries form a loop.
  size_t visited = 0;
  while (!stack.empty() && visited++ < 20000) {
    auto [obj, depth] = stack.back();
    stack.pop_back();
    const Dict* d = resolve(doc.objects, *obj).entries();
    if (!d) continue;
    if (dict_get_name(doc.objects, *d, "FT") == "Sig" && !dict_get(doc.objects, *d, "V").is_null()) return true;
    const PDFObject& kids = dict_get(doc.objects, *d, "Kids");
    if (kids.is_array() && depth < 64)
      for (const PDFObject& k : kids.array_items()) stack.push_back({&k, depth + 1});
  }
  return false;
}

// Returns the operator that sets a character's fill colour, such as "1 0 0 rg". Other colour
// spaces are added to the page's resources once per source object and set by name. Drawing calls
// this for every glyph, so the names map is what keeps repeated calls from adding more entries. A
// pattern only raises the flag, and the caller then fails.
std::string colour_command(const CharDetail& d, Dict& colour_spaces,
                           std::vector<std::pair<std::string, PDFObject>>& added,
                           std::map<const PDFObject*, std::string>& names, bool& pattern, size_t& counter) {
  if (d.pattern) {
    pattern = true;
    return {};
  }
  std::string out;
  auto values = [&]() {
    std::string v;
    for (double c : d.colour) {
      v += num(c);
      v += ' ';
    }
    return v;
  };
  const std::string& s = d.colour_space;
  // The number of components decides only where no colour space object is given: one is gray,
  // three are RGB and four are CMYK.
  if (s == "DeviceGray" || s == "G" || (d.colour.size() == 1 && !d.colour_space_object)) return values() + "g";
  if (s == "DeviceRGB" || s == "RGB" || (d.colour.size() == 3 && !d.colour_space_object)) return values() + "rg";
  if (s == "DeviceCMYK" || s == "CMYK" || (d.colour.size() == 4 && !d.colour_space_object)) return values() + "k";
  if (!d.colour_space_object) return values() + "g";
  auto it = names.find(d.colour_space_object);
  std::string name;
  if (it != names.end()) {
    name = it->second;
  } else {
    name = unused_name(&colour_spaces, "TarvikTextColor" + std::to_string(counter++));
    dict_set(colour_spaces, name, *d.colour_space_object);
    added.push_back({name, *d.colour_space_object});
    names[d.colour_space_object] = name;
  }
  out = "/" + name;
  out += " cs ";
  out += values();
  out += "scn";
  return out;
}

}  // namespace

// ---- the session ----------------------------------------------------------------------

struct TextInspectionSession::Opened {
  // The document was parsed from a view of these bytes, so both are kept together. Being declared
  // first, the bytes are destroyed after the document.
  Bytes bytes;
  OpenedDoc doc;
};

TextInspectionSession::TextInspectionSession() = default;
TextInspectionSession::~TextInspectionSession() = default;

Result<TextInspection> TextInspectionSession::load(Bytes bytes, uint64_t page, const std::string& password) {
  // A load that fails to open its file leaves no earlier document behind. If only the page number
  // is wrong, the new document stays open and inspect_page can be called with another page.
  opened_.reset();
  auto opened = open_doc(ByteView(bytes), password);
  if (!opened.ok()) return fail(opened.error());
  auto held = std::make_unique<Opened>();
  held->bytes = std::move(bytes);
  held->doc = std::move(opened).value();
  opened_ = std::move(held);
  return inspect_opened(opened_->doc, page);
}

Result<TextInspection> TextInspectionSession::inspect_page(uint64_t page) {
  if (!opened_) return fail("Choose a PDF page before editing its text.");
  return inspect_opened(opened_->doc, page);
}

// After this inspect_page fails until load succeeds in opening a document again.
void TextInspectionSession::destroy() { opened_.reset(); }

Result<TextInspection> inspect_pdf_text(ByteView bytes, uint64_t page, const std::string& password) {
  TARVIK_ASSIGN(OpenedDoc opened, open_doc(bytes, password));
  return inspect_opened(opened, page);
}

// ---- replacement ------------------------------------------------------------------------

Result<TextReplaceResult> replace_pdf_text(ByteView bytes, uint64_t page, const std::string& id,
                                           const std::string& expected_text, const std::string& new_text_in,
                                           const TextReplaceOptions& options, const AssetMap* fonts) {
  // 1. The new text.
  std::string new_text;
  // All line endings become a single newline, "a\r\nb" as well as "a\rb", so that the text can be
  // compared with the scan's, which joins lines that way.
  for (size_t i = 0; i < new_text_in.size(); ++i) {
    char c = new_text_in[i];
    if (c == '\r') {
      new_text += '\n';
      if (i + 1 < new_text_in.size() && new_text_in[i + 1] == '\n') ++i;
    } else {
      new_text += c;
    }
  }
  bool paragraph_id = id.rfind("paragraph:", 0) == 0;
  // An id without the paragraph prefix names one line, and a line break would have nowhere to go.
  if (!paragraph_id && new_text.find('\n') != std::string::npos) return fail(kSingleLine);
  {
    std::string kept;
    size_t count = 0;
    for (size_t pos = 0; pos < new_text.size();) {
      size_t start = pos;
      uint32_t cp = next_utf8(new_text, pos);
      // Zero-width space and word joiner only affect line breaking, so they are dropped without an
      // error and do not count towards the limit.
      if (cp == 0x200B || cp == 0x2060) continue;
      ++count;
      // Direction marks, joiners, soft hyphens and similar characters have no glyph to draw but
      // could change what the text means, so they are refused, not dropped.
      bool format = (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
                    (cp >= 0x2061 && cp <= 0x206F) || cp == 0xFEFF || cp == 0xAD;
      bool control = (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp < 0xA0);
      if (cp == '\t' || format || control) return fail(kParagraphLimit);
      kept.append(new_text, start, pos - start);
    }
    if (count > kMaxLineChars) return fail(kParagraphLimit);
    new_text = std::move(kept);
  }

  // 2. The page again.
  TARVIK_ASSIGN(OpenedDoc opened, open_doc(bytes, options.password));
  if (page < 1 || page > opened.pages.size()) return fail(kBadPage);
  PDFDocument& doc = opened.job.document;
  uint32_t page_object = opened.pages[page - 1];
  TARVIK_ASSIGN(PageScan scan, scan_page(doc, page_object));
  std::vector<size_t> old_lines;
  std::string old_text;
  bool editable = false;
  std::string reason;
  std::string font_name;
  double font_size = 0;
  double line_gap = 0;
  Rect rect;
  for (const Paragraph& p : scan.paragraphs) {
    if (p.out.id == id) {
      old_lines = p.lines;
      old_text = p.out.text;
      editable = p.out.editable;
      reason = p.out.reason;
      font_name = p.out.font_name;
      font_size = p.out.font_size;
      line_gap = p.out.line_gap;
      rect = p.out.rect;
      break;
    }
  }
  // Single lines have ids too, though they are not listed as paragraphs. The gap is then the same
  // 1.2 times the size that a paragraph of one line gets.
  if (old_lines.empty() && !paragraph_id) {
    for (size_t i = 0; i < scan.lines.size(); ++i)
      if (scan.lines[i].id == id) {
        const Line& l = scan.lines[i];
        old_lines = {i};
        old_text = l.text;
        editable = l.editable;
        reason = l.reason;
        font_name = l.font_name;
        font_size = l.font_size;
        line_gap = 1.2 * l.font_size;
        rect = l.rect;
      }
  }
  // An id is only a position in the scan, so in a changed file it could name other text. Comparing
  // the text keeps the edit from landing there.
  if (old_lines.empty() || old_text != expected_text) return fail(kChanged);
  if (!editable) return fail(reason);
  TextReplaceResult result;
  result.font_name = font_name;
  result.font_size = font_size;
  result.rect = rect;
  result.output_font_name = font_name;
  if (new_text == old_text) {
    // Unchanged text returns the input byte for byte, without writing the document anew.
    result.bytes.assign(bytes.begin(), bytes.end());
    return result;
  }
  for (size_t pos = 0; pos < new_text.size();) {
    std::string_view rest(new_text);
    size_t start = pos;
    uint32_t cp = next_utf8(new_text, pos);
    std::string one(rest.substr(start, pos - start));
    // New text is held to nearly the same rules as scanned text. It is checked here, after the
    // comparison, so that saving a text without a change is not refused.
    if (cp > 0xFFFF || is_rtl_code_point(cp) || (cp != '\n' && is_combining_marks(one))) return fail(kComplex);
  }

  // 4. Fonts.
  std::vector<FontChoice> choices = page_font_choices(scan);
  const Line& first_line = scan.lines[old_lines.front()];
  std::vector<std::string> needed;
  for (const std::string& c : split_chars(new_text))
    if (c != "\n") needed.push_back(c);
  {
    const Dict* page_entries = page_dict(doc, page_object);
    std::optional<Dict> res = page_entries ? page_resources(doc.objects, *page_entries) : std::nullopt;
    for (FontChoice& f : choices) read_style(doc, res ? &*res : nullptr, f);
  }
  const FontChoice* chosen = nullptr;
  const FontChoice* dominant = nullptr;
  for (const FontChoice& f : choices)
    if (f.font == first_line.font) dominant = &f;
  // Siblings: the page's other fonts of the same face, the same base name first, then
  // those of the same style (weight and italic angle), then the rest.
  std::vector<const FontChoice*> siblings;
  if (dominant) {
    const PdfFont& d = *dominant->font;
    auto same_style = [&](const FontChoice& f) {
      return f.weight == dominant->weight && f.italic_angle == dominant->italic_angle;
    };
    for (int pass = 0; pass < 3; ++pass)
      for (const FontChoice& f : choices) {
        if (&f == dominant || f.font->subtype != d.subtype) continue;
        // Subset tags are removed for the comparison, because one face is often embedded as
        // several subsets with different characters.
        if (strip_subset_tag(f.font->base_font) != strip_subset_tag(d.base_font)) continue;
        bool same_name = f.font->base_font == d.base_font;
        bool take = pass == 0 ? same_name : pass == 1 ? !same_name && same_style(f) : !same_name && !same_style(f);
        if (take) siblings.push_back(&f);
      }
    // A single font for the whole text is preferred, the line's own first and then a sibling of
    // the same weight and slant.
    if (encodes_all(*dominant, needed)) chosen = dominant;
    for (const FontChoice* f : siblings)
      if (!chosen && same_style(*f) && encodes_all(*f, needed)) chosen = f;
  }
  // A Type 3 original: each character from the first of it and its siblings that has it.
  std::vector<const FontChoice*> per_character;
  if (!chosen && dominant && dominant->font->is_type3) {
    per_character.push_back(dominant);
    for (const FontChoice* f : siblings) per_character.push_back(f);
  }
  // The last attempt before a substitute font: a sibling whose weight or slant differs. A Type 3
  // original does not get here, since it goes character by character.
  if (!chosen && per_character.empty())
    for (const FontChoice* f : siblings)
      if (!chosen && encodes_all(*f, needed)) chosen = f;
  WidgetTextContext context{{}, fonts, kJob, false};
  std::string substitute_resource;
  EmbeddedFont* substitute = nullptr;
  Dict* resources_dict = nullptr;
  // The page's own copy of its resources.
  std::optional<Dict> resources = page_resources(doc.objects, *page_dict(doc, page_object));
  Dict page_res = resources ? *resources : Dict{};
  // The Font and ColorSpace dictionaries may be separate objects that other pages use as well. New
  // entries go into copies, which are written to this page at the end.
  Dict font_dict;
  if (const PDFObject* f = dict_lookup(page_res, "Font"))
    if (const Dict* d = resolve(doc.objects, *f).entries()) font_dict = *d;
  Dict colour_dict;
  if (const PDFObject* f = dict_lookup(page_res, "ColorSpace"))
    if (const Dict* d = resolve(doc.objects, *f).entries()) colour_dict = *d;
  resources_dict = &page_res;
  size_t font_counter = 0;
  // Finds a code for one character, trying in turn the given font, the font chosen for the whole
  // text, the Type 3 fonts one by one, a space without a glyph, and at last a substitute font.
  // Wrapping and layout both call it, so a character measured while wrapping gets the same width
  // when it is placed.
  auto encode = [&](const std::string& c, const FontChoice* preferred) -> Result<Encoded> {
    if (preferred) {
      auto it = preferred->codes.find(c);
      if (it != preferred->codes.end()) return Encoded{preferred->name, it->second.first, it->second.second};
    }
    if (chosen) {
      auto it = chosen->codes.find(c);
      if (it != chosen->codes.end()) return Encoded{chosen->name, it->second.first, it->second.second};
    }
    for (const FontChoice* f : per_character) {
      auto it = f->codes.find(c);
      if (it != f->codes.end()) return Encoded{f->name, it->second.first, it->second.second};
    }
    // A quarter of an em is left free and nothing is drawn. Once a substitute is loaded, spaces
    // come from it instead.
    if (is_space_text(c) && !substitute) {
      if (chosen || dominant) return Encoded{(chosen ? chosen : dominant)->name, "", 0.25};
    }
    // The substitute is embedded on first need and at most once, so the pointer kept here stays
    // valid.
    if (!substitute) {
      std::string standard = first_line.font ? substitute_name(*first_line.font, dominant ? dominant->weight : 0,
                                                               dominant ? dominant->italic_angle : 0)
                                             : std::string("Helvetica");
      if (!fonts) return fail(kNoGlyph);
      auto index = find_or_embed_font(doc, context, standard);
      if (!index.ok()) return fail(kNoGlyph);
      substitute = &context.fonts[*index];
      substitute_resource = unused_name(&font_dict, "TarvikText" + std::to_string(font_counter++));
      dict_set(font_dict, substitute_resource, substitute->font_ref);
      result.font_substituted = true;
      result.output_font_name = standard;
    }
    uint32_t cp = 0;
    utf8_single(c, cp);
    auto g = substitute->cmap.find(cp);
    // Glyph 0 stands for a missing character, so it counts as not found.
    if (g == substitute->cmap.end() || g->second == 0) return fail(kNoGlyph);
    uint16_t gid = g->second;
    // The glyphs used are collected on the font as the layout goes on, which is why it is finished
    // only just before the write.
    substitute->used_glyphs.insert(gid);
    substitute->to_unicode.emplace(gid, cp);
    double adv = 0;
    // Glyphs beyond the table take its last advance, as TrueType fonts store it. An advance of
    // 1024 with 2048 units per em gives 0.5.
    if (!substitute->advances.empty() && substitute->units_per_em)
      adv = substitute->advances[std::min<size_t>(gid, substitute->advances.size() - 1)] /
            static_cast<double>(substitute->units_per_em);
    return Encoded{substitute_resource, hex_code(gid, 2), adv};
  };
  if (chosen) result.output_font_name = strip_subset_tag(chosen->font->base_font);

  // 5. and 6. Layout and fitting of each new line.
  std::vector<std::string> new_lines = split_lines(new_text);
  // The smallest horizontal scale accepted. Text 103 wide in a space of 100 needs 0.971, which
  // passes with fitting turned on and fails without it. The 0.999 only allows for rounding.
  const double limit = options.fit_to_original_width ? 0.95 : 0.999;
  // The origin of the first character, not the edge of its box, because new lines are placed by
  // their origin.
  double para_left = scan.lines[old_lines.front()].chars.front().ox;
  double para_right = rect.x1;
  double para_width = para_right - para_left;
  // Only an edit from one line to one line may grow into free space beside it or keep a
  // right-aligned edge. Paragraphs stay within their width.
  bool single = old_lines.size() == 1 && new_lines.size() == 1;
  // Lines other than the edited ones, as obstacles.
  std::vector<const Char*> other_chars;
  for (size_t i = 0; i < scan.lines.size(); ++i) {
    if (std::find(old_lines.begin(), old_lines.end(), i) != old_lines.end()) continue;
    for (const Char& c : scan.lines[i].chars)
      if (!c.space) other_chars.push_back(&c);
  }
  // Whether new text may cover the rectangle: it must keep 24 units from each page edge and clear
  // of other lines, annotations, images and drawn lines.
  auto free_space = [&](const Rect& r) {
    if (r.x0 < scan.bounds.x0 + 24 || r.y0 < scan.bounds.y0 + 24 || r.x1 > scan.bounds.x1 - 24 ||
        r.y1 > scan.bounds.y1 - 24)
      return false;
    for (const Char* c : other_chars)
      if (overlaps_by(c->rect, r, 0)) return false;
    for (const Rect& o : scan.obstacles)
      if (overlaps_by(o, r, 0)) return false;
    // A filled shape only when it lies behind the whole original text.
    for (const Rect& f : scan.filled)
      if (overlaps_by(f, r, 0) && !inside(rect, f)) return false;
    for (const Rect& line : scan.stroked)
      if (overlaps_by(line, r, 0)) return false;
    return true;
  };
  // Wrapping of lines that match no old line.
  if (!single) {
    // Breaks changed lines at spaces, as many words to a line as fit. A line whose text equals an
    // old line's is taken over unbroken, so that it can keep its glyphs.
    std::vector<std::string> wrapped;
    for (const std::string& nl : new_lines) {
      bool matches = false;
      for (size_t li : old_lines) matches = matches || scan.lines[li].text == nl;
      if (matches) {
        wrapped.push_back(nl);
        continue;
      }
      std::string current;
      double width = 0;
      // Lines may run over by as much as the scale can take back later. With a width of 100 and
      // fitting on, up to 105.26 is allowed, which 0.95 brings back to 100.
      double allowed = para_width / limit;
      const double h = first_line.chars.front().detail.horizontal;
      std::vector<std::string> words;
      std::string word;
      for (const std::string& c : split_chars(nl)) {
        // A word keeps its trailing space, so joining words restores the text exactly. Only a
        // break removes the spaces before it.
        word += c;
        if (c == " ") {
          words.push_back(word);
          word.clear();
        }
      }
      if (!word.empty()) words.push_back(word);
      for (const std::string& w : words) {
        double ww = 0;
        for (const std::string& c : split_chars(w)) {
          TARVIK_ASSIGN(Encoded e, encode(c, nullptr));
          ww += e.advance * h;
        }
        // A single word wider than the limit still gets a line, which the fitting step then
        // refuses if it cannot be scaled enough.
        if (!current.empty() && width + ww > allowed) {
          while (!current.empty() && current.back() == ' ') current.pop_back();
          wrapped.push_back(current);
          current.clear();
          width = 0;
        }
        current += w;
        width += ww;
      }
      wrapped.push_back(current);
    }
    new_lines = std::move(wrapped);
  }

  std::vector<NewLine> layout;
  std::vector<size_t> changed_old;
  std::vector<bool> draw;
  double min_scale = 1;
  for (size_t k = 0; k < new_lines.size(); ++k) {
    const std::string& text = new_lines[k];
    const Line* old = k < old_lines.size() ? &scan.lines[old_lines[k]] : nullptr;
    NewLine nl;
    // Old lines keep their baseline. An added line is counted from the first one: with a baseline
    // of 100 and a gap of 14, the third line is at 128.
    nl.baseline = old ? old->chars.front().oy : scan.lines[old_lines.front()].chars.front().oy + k * line_gap;
    nl.x = old ? old->chars.front().ox : para_left;
    // An empty entry keeps layout, draw and new_lines in step, and the line's glyphs stay in the
    // content untouched.
    if (old && old->text == text) {
      draw.push_back(false);
      layout.push_back(std::move(nl));
      continue;
    }
    draw.push_back(true);
    const Line& model = old ? *old : first_line;
    const Char* model_char = nullptr;
    // The first visible character with a font stands in for size, scale and colour where a new
    // character has no old one to follow.
    for (const Char& c : model.chars)
      if (!c.space && c.detail.font) {
        model_char = &c;
        break;
      }
    if (!model_char) model_char = &model.chars.front();
    std::vector<std::string> chars = split_chars(text);
    // With equal length, and spaces in the same places, each new character takes over the position
    // of the old one at its index. This keeps the line's spacing and kerning for everything that
    // did not change.
    bool reuse = old && chars.size() == old->chars.size();
    if (reuse)
      for (size_t i = 0; i < chars.size(); ++i) {
        const Char& oc = old->chars[i];
        if (is_space_text(chars[i]) != oc.space || oc.detail.glyph_chars != 1 || (!oc.space && !oc.detail.font))
          reuse = false;
      }
    // Laid out afresh, a character takes the size, scales and colour of the old one it is
    // matched with, else of the last matched one before it.
    std::vector<const Char*> aligned;
    if (old && !reuse) aligned = align_chars(chars, *old);
    const Char* last_style = nullptr;
    double growth = 0;
    double pen = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
      const Char* oc = model_char;
      if (reuse) {
        oc = &old->chars[i];
      } else if (!aligned.empty()) {
        const Char* a = aligned[i];
        // Carried forward from the last match, so a word typed into bold or coloured text takes
        // the look of the text before it.
        if (a && a->detail.font && !a->detail.from_gap) last_style = a;
        if (last_style) oc = last_style;
      }
      NewGlyph g;
      g.colour = &oc->detail;
      g.horizontal = oc->detail.horizontal > 0 ? oc->detail.horizontal : model_char->detail.horizontal;
      g.vertical = oc->detail.size > 0 ? oc->detail.size : model_char->detail.size;
      g.size = oc->detail.font_size > 0 ? oc->detail.font_size : model_char->detail.font_size;
      if (g.size == 0) g.size = g.vertical;
      if (reuse && chars[i] == oc->c) {
        // The glyphs after it take their places from their own old origins, so the gap remains
        // without being written.
        if (oc->detail.from_gap) continue;  // a gap keeps its width without a glyph
        auto name = scan.font_names.find(oc->detail.font.get());
        if (name != scan.font_names.end()) {
          // An unchanged character keeps its own font and code, even when another font was chosen
          // for the new ones.
          g.enc = Encoded{name->second, hex_code(oc->detail.code, oc->detail.code_length), oc->detail.advance};
        } else {
          TARVIK_ASSIGN(g.enc, encode(chars[i], nullptr));
        }
        g.x = oc->ox - nl.x + growth;
      } else {
        const FontChoice* preferred = nullptr;
        for (const FontChoice& f : choices)
          if (oc->detail.font && f.font == oc->detail.font) preferred = &f;
        TARVIK_ASSIGN(g.enc, encode(chars[i], chosen ? chosen : preferred));
        if (g.enc.font == substitute_resource) g.vertical = g.vertical > 0 ? g.vertical : g.size;
        if (reuse) {
          g.x = oc->ox - nl.x + growth;
          double old_adv = oc->detail.from_gap ? (oc->rect.x1 - oc->rect.x0) : oc->detail.advance * g.horizontal;
          // The shift for all later characters. Replacing a glyph of advance 0.25 by one of 0.85
          // at a scale of 10 adds 6, so the rest of the line moves right by 6.
          growth += g.enc.advance * g.horizontal - old_adv;
        } else {
          g.x = pen;
        }
      }
      // In a line laid out afresh this is where the next character goes. After the last one it is
      // the width of the line.
      pen = g.x + g.enc.advance * g.horizontal;
      nl.glyphs.push_back(std::move(g));
    }
    nl.width = pen;
    layout.push_back(std::move(nl));
  }
  // Exactly the lines to be cut out: those whose text differs from the new line at the same index,
  // and those with no new line left.
  for (size_t k = 0; k < old_lines.size(); ++k)
    if (k >= new_lines.size() || scan.lines[old_lines[k]].text != new_lines[k]) changed_old.push_back(old_lines[k]);

  // Fitting.
  std::vector<Rect> ink(layout.size());
  for (size_t k = 0; k < layout.size(); ++k) {
    if (!draw[k]) continue;
    NewLine& nl = layout[k];
    const Line* old = k < old_lines.size() ? &scan.lines[old_lines[k]] : nullptr;
    // With an old line this comes to the top and bottom of its box. An added line gets 0.8 of the
    // size above its baseline and 0.2 below.
    double top = nl.baseline - (old ? nl.baseline - old->rect.y0 : font_size * 0.8);
    double bottom = nl.baseline + (old ? old->rect.y1 - nl.baseline : font_size * 0.2);
    bool right_aligned = false;
    if (single && old) {
      for (const Line& other : scan.lines) {
        if (&other == old) continue;
        // A line counts as right-aligned when another of similar size nearby ends at the same x
        // but starts elsewhere, as in a column of amounts.
        double distance = std::fabs(other.chars.front().oy - old->chars.front().oy);
        if (std::fabs(other.rect.x1 - old->rect.x1) <= 0.5 && std::fabs(other.rect.x0 - old->rect.x0) > 0.5 &&
            std::fabs(other.font_size - old->font_size) <= 1 && distance >= 0.5 * old->font_size &&
            distance <= 4 * old->font_size) {
          right_aligned = true;
          break;
        }
      }
    }
    // A single edit always has an old line here, so the pointer is set.
    double available = single ? (old->rect.x1 - nl.x) : (para_right - nl.x);
    if (right_aligned) {
      double old_width = old->rect.x1 - nl.x;
      if (nl.width > old_width + 0.02) {
        // The part to the left that the longer text would newly cover. If it is taken, the text is
        // squeezed into its old width.
        Rect extra{old->rect.x1 - nl.width, top, nl.x, bottom};
        if (!free_space(extra)) nl.scale = old_width / nl.width;
      }
      // Keeps the right edge in place: with the edge at 200 and a text 50 wide, the line starts at
      // 150.
      nl.x = old->rect.x1 - nl.width * nl.scale;
    } else if (nl.width > available + 0.02) {
      // Only the added part to the right is tested, since the rest was already this line's own
      // space.
      Rect extra{nl.x + available, top, nl.x + nl.width, bottom};
      if (!(single && free_space(extra))) nl.scale = available / nl.width;
    }
    if (nl.scale < limit) return fail(kNoFit);
    // An added line has no space of its own yet, so its whole box must be free.
    if (!old && !free_space(Rect{nl.x, top, nl.x + nl.width * nl.scale, bottom})) return fail(kNoFit);
    min_scale = std::fmin(min_scale, nl.scale);
    // The area the new text will cover, which place_in_tags compares with the clips at the
    // insertion point.
    ink[k] = Rect{nl.x, top, nl.x + nl.width * nl.scale, bottom};
    result.rect = unite(result.rect, ink[k]);
  }
  result.horizontal_scale = min_scale;

  // 7. Removal through the page's own content.
  std::vector<const Char*> remove;
  // Only the characters of changed lines, so the glyphs of lines that stay the same are not
  // touched.
  for (size_t li : changed_old)
    for (const Char& c : scan.lines[li].chars) remove.push_back(&c);
  const Dict* page_entries = page_dict(doc, page_object);
  auto content = page_contents(doc, *page_entries);
  if (!content.ok()) return fail(kDamaged);
  std::optional<std::string> rewritten =
      remove_glyphs(doc, ByteView(*content), resources ? &*resources : nullptr, scan.display, remove);
  // Recorded before the other route fills in the content, because tagging depends on which route
  // was taken.
  const bool own_operators = rewritten.has_value();
  if (!rewritten) {
    // Not every glyph was found in the page's own text operators (text in a form, say):
    // the content rewriter cuts the lines out by their boxes, which needs a band that
    // touches no other text.
    for (size_t li : changed_old)
      if (scan.lines[li].needs_exact_removal) return fail(kOverlaps);
    // Unlike remove_glyphs, this changes the document itself and returns the content read back
    // from it.
    TARVIK_ASSIGN(std::string redacted, remove_by_redaction(doc, scan, changed_old));
    rewritten = std::move(redacted);
    // The rewriter's resources (copies of the forms it changed) with the fonts and colour
    // spaces of this edit.
    if (const Dict* now = page_dict(doc, page_object)) {
      // font_dict and colour_dict were copied earlier and are put into these resources at the end,
      // so what layout added to them is kept.
      std::optional<Dict> after = page_resources(doc.objects, *now);
      if (after) page_res = std::move(*after);
    }
  }

  // 8. Drawing.
  bool pattern = false;
  size_t colour_counter = 0;
  std::vector<std::pair<std::string, PDFObject>> added_colours;
  std::map<const PDFObject*, std::string> colour_names;
  std::vector<std::string> line_commands(layout.size());
  const Matrix& d = scan.display;
  for (size_t k = 0; k < layout.size(); ++k) {
    // A line without glyphs leaves its command string empty, which place_in_tags takes as nothing
    // to draw.
    if (!draw[k] || layout[k].glyphs.empty()) continue;
    const NewLine& nl = layout[k];
    std::string& commands = line_commands[k];
    // Text state outlasts a text object, so render mode, spacing, scaling and rise left by the
    // text before would affect the new line. Each is set back to its default.
    commands += "BT\n0 Tr 0 Tc 0 Tw 100 Tz 0 Ts\n";
    std::string font, colour;
    double size = -1;
    size_t i = 0;
    while (i < nl.glyphs.size()) {
      // A space without a glyph writes nothing. The next glyph's position already includes it.
      if (nl.glyphs[i].enc.hex.empty()) {
        ++i;
        continue;
      }
      const NewGlyph& g0 = nl.glyphs[i];
      if (g0.enc.font != font || g0.size != size) {
        font = g0.enc.font;
        size = g0.size;
        commands += "/" + font;
        commands += ' ';
        commands += num(size);
        commands += " Tf\n";
      }
      std::string c = colour_command(*g0.colour, colour_dict, added_colours, colour_names, pattern, colour_counter);
      // A pattern colour cannot be set again by a simple operator, so the edit fails instead of
      // changing the colour.
      if (pattern) return fail(kHidden);
      if (c != colour) {
        colour = c;
        commands += c;
        commands += '\n';
      }
      // A run: same font, colour and scales.
      size_t j = i;
      std::string tj = "[";
      double prev_x = 0, prev_adv = 0;
      bool first = true;
      for (; j < nl.glyphs.size(); ++j) {
        const NewGlyph& g = nl.glyphs[j];
        if (g.enc.hex.empty()) continue;
        // Font, size and both scales are fixed for one matrix and one array, so a change in any of
        // them starts a new run.
        if (g.enc.font != font || g.size != size || g.horizontal != g0.horizontal || g.vertical != g0.vertical) break;
        std::string gc = colour_command(*g.colour, colour_dict, added_colours, colour_names, pattern, colour_counter);
        if (gc != colour) break;
        if (!first) {
          // The correction in thousandths between where the pen is after the last glyph and where
          // the next belongs. With the last glyph at 0, an advance of 0.5, a scale of 10 and the
          // next at 6, it is -600 + 500 = -100, which moves the pen 1 further than the 5 of the
          // glyph.
          double kern = (prev_x - g.x) * 1000 / g0.horizontal + prev_adv * 1000;
          if (std::fabs(kern) > 0.00001) {
            tj += num(kern);
            tj += ' ';
          }
        }
        tj += g.enc.hex;
        prev_x = g.x;
        prev_adv = g.enc.advance;
        first = false;
      }
      tj += "] TJ\n";
      double x = nl.x + g0.x * nl.scale;
      double y = nl.baseline;
      // Through the inverse of the page's display transform (x unchanged in scale, y flipped).
      double ux = (x - d[4]) / d[0];
      // With a page 792 high, d[3] is -1 and d[5] is 792, so a display y of 92 becomes 700 in page
      // space.
      double uy = (y - d[5]) / d[3];
      // The font size is already in Tf, so the matrix holds only the remaining factor. A display
      // width of 10.8 per em at Tf size 12 gives 0.9, times the fitting scale.
      commands += num(nl.scale * g0.horizontal / size);
      commands += " 0 0 ";
      commands += num(g0.vertical / size);
      commands += ' ';
      commands += num(ux);
      commands += ' ';
      commands += num(uy);
      commands += " Tm\n";
      commands += tj;
      // Continues behind the run. A run holds at least the glyph it started with, so the loop
      // always advances.
      i = j;
    }
    commands += "ET\n";
  }

  // 9. Tagged documents: a line goes into its own marked content where it can, and the
  // ActualText above it follows the edit.
  const Dict* catalog = catalog_dict(doc);
  bool tagged = catalog && !dict_get(doc.objects, *catalog, "StructTreeRoot").is_null();
  std::string body = std::move(*rewritten);
  std::string commands;  // drawn after the page's content
  if (!tagged) {
    // Without tags every line is drawn after the page's content, in the order of the lines.
    for (const std::string& c : line_commands) commands += c;
  } else {
    TARVIK_ASSIGN(bool outside,
                  place_in_tags(doc, scan, ByteView(*content), own_operators, resources ? &*resources : nullptr,
                                old_lines, new_lines, draw, line_commands, ink, body, page_res, commands));
    if (outside) result.notice = kTagNotice;
  }

  // 10. The page's contents: balanced, then the new commands.
  int64_t open = 0, stray = 0;
  // The old content is enclosed so that it ends in the state it began with. With one stray Q the
  // head has two q: the stray takes one and the tail's single Q the other. With two q left open
  // the head has one and the tail three Q. The new commands then start from the page's initial
  // matrix and clip, which their coordinates assume.
  q_balance(as_bytes(body), open, stray);
  std::string head;
  for (int64_t i = 0; i < stray + 1; ++i) head += "q\n";
  // The line break separates the last token of the old content from the first operator here.
  std::string tail = "\n";
  for (int64_t i = 0; i < open + 1; ++i) tail += "Q\n";
  tail += "q\n";
  tail += commands;
  tail += "Q\n";
  auto stream_of = [&](const std::string& s) {
    Dict dict;
    dict_set(dict, "Length", PDFObject::integer(static_cast<int64_t>(s.size())));
    return add_object(doc, PDFObject::stream(std::move(dict), StreamData(Bytes(s.begin(), s.end()))));
  };
  Array contents{stream_of(head), stream_of(body), stream_of(tail)};
  // Set only now, when layout and drawing have added all their entries and the resources can no
  // longer be exchanged.
  dict_set(page_res, "Font", PDFObject::dictionary(std::move(font_dict)));
  if (!colour_dict.empty() || !added_colours.empty())
    dict_set(page_res, "ColorSpace", PDFObject::dictionary(std::move(colour_dict)));
  // Contents and resources are set on the page's own object, so pages that share or inherit the
  // old ones keep them.
  set_object_entry(doc, page_object, "Contents", PDFObject::array(std::move(contents)));
  set_object_entry(doc, page_object, "Resources", PDFObject::dictionary(std::move(*resources_dict)));

  // 11. Signatures, and the write.
  result.invalidates_signature = signature_present(doc);
  // Needs the complete set of used glyphs, so it runs after the layout, and before the write so
  // that the finished font is saved.
  for (EmbeddedFont& f : context.fonts) finish_embedded_font(f, doc);
  WriteOptions write;
  write.compress_streams = true;
  write.compress_override = false;
  write.garbage_collect = !tagged;
  // A document opened with encryption is written with the encryption kept from opening, and any
  // other without.
  auto written = write_document(
      doc, write, opened.job.retained ? WriteEncryption::keep(*opened.job.retained) : WriteEncryption::none());
  if (!written.ok()) return fail(kDamaged);
  result.bytes = std::move(written).value();
  return result;
}

// ---- JSON ----------------------------------------------------------------------------

namespace {
// Callers receive a corner and a size, while the code here works with two corners.
JsonValue rect_json(const Rect& r) {
  JsonValue o = JsonValue::object();
  o.append("x", JsonValue(r.x0));
  o.append("y", JsonValue(r.y0));
  o.append("width", JsonValue(r.x1 - r.x0));
  o.append("height", JsonValue(r.y1 - r.y0));
  return o;
}
}  // namespace

JsonValue text_inspection_json(const TextInspection& inspection) {
  JsonValue o = JsonValue::object();
  o.append("pageNumber", JsonValue(static_cast<unsigned long long>(inspection.page_number)));
  o.append("pageCount", JsonValue(static_cast<unsigned long long>(inspection.page_count)));
  o.append("bounds", rect_json(inspection.bounds));
  // Each entry of "lines" is a whole paragraph, which may span several page lines. Those are
  // listed by id and by box under "lineIds" and "lineRects", in the same order.
  JsonValue lines = JsonValue::array();
  for (const TextEditParagraph& p : inspection.paragraphs) {
    JsonValue l = JsonValue::object();
    l.append("id", JsonValue(p.id));
    l.append("text", JsonValue(p.text));
    l.append("rect", rect_json(p.rect));
    l.append("fontName", JsonValue(p.font_name));
    l.append("fontSize", JsonValue(p.font_size));
    l.append("editable", JsonValue(p.editable));
    // The reason is present only when the paragraph cannot be edited.
    if (!p.editable) l.append("reason", JsonValue(p.reason));
    JsonValue ids = JsonValue::array();
    for (const std::string& i : p.line_ids) ids.push_back(JsonValue(i));
    l.append("lineIds", std::move(ids));
    JsonValue rects = JsonValue::array();
    for (const Rect& r : p.line_rects) rects.push_back(rect_json(r));
    l.append("lineRects", std::move(rects));
    l.append("baseline", JsonValue(p.baseline));
    l.append("lineGap", JsonValue(p.line_gap));
    lines.push_back(std::move(l));
  }
  o.append("lines", std::move(lines));
  if (!inspection.unsupported_reason.empty()) o.append("unsupportedReason", JsonValue(inspection.unsupported_reason));
  return o;
}

JsonValue text_replace_json(const TextReplaceResult& result) {
  JsonValue o = JsonValue::object();
  // Only the length is reported, as the document's bytes are not part of the JSON.
  o.append("byteLength", JsonValue(static_cast<unsigned long long>(result.bytes.size())));
  o.append("horizontalScale", JsonValue(result.horizontal_scale));
  o.append("fontName", JsonValue(result.font_name));
  o.append("fontSize", JsonValue(result.font_size));
  o.append("rect", rect_json(result.rect));
  o.append("outputFontName", JsonValue(result.output_font_name));
  o.append("fontSubstituted", JsonValue(result.font_substituted));
  // This key and the notice appear only when they apply, so a missing key means no.
  if (result.invalidates_signature) o.append("invalidatesSignature", JsonValue(true));
  if (!result.notice.empty()) o.append("notice", JsonValue(result.notice));
  return o;
}

}  // namespace tarvik
