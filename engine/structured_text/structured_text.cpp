/*
 * Turns one page's drawing operations into lines of characters in display space. A reader fixes
 * the document's optional-content configuration once, then walks each page's content with a
 * visitor that takes marked content, glyph runs and single glyphs in content order. Each glyph
 * either joins the line started last, starts a new one or is dropped, and the drops and unseen
 * glyphs are counted for the flags. The line's pen, the marked-content stacks and the current
 * run's state carry over from one event to the next, so events must arrive in drawing order. The
 * visitor's lines and flags are collected at the end, and plain text comes from putting each
 * line's characters in reading order.
 */
#include "structured_text/structured_text.h"

#include <algorithm>
#include <cmath>

#include "lib/min_max.h"
#include "lib/utf8.h"
#include "structured_text/compat_table.h"

namespace tarvik {
namespace {

// What the marked-content stack holds for each open BMC or BDC.
constexpr uint8_t kMarkHidden = 0, kMarkVisible = 1, kMarkNeutral = 2;

// Loaded fonts a reader keeps between pages, by an estimate of what they hold; past it the
// next page starts without them.
constexpr size_t kKeptFontBytes = size_t{64} << 20;
// Counts cache entries, including those whose font did not load. They add nothing to the byte
// estimate, so only this limit bounds them.
constexpr size_t kKeptFontCount = 4096;

// Strict comparisons: boxes that merely share an edge do not overlap, and a coordinate that is not
// a number makes the answer false.
bool overlaps(const Rect& a, const Rect& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

// Character maps: their entries, with the indexes lookups build beside the ranges.
size_t cmap_footprint(const CMap& cmap) {
  // The factors are rough bytes per entry, not sizes of the stored types. They only have to be
  // good enough for the budget test in StructuredTextReader::read.
  return cmap.codespace_ranges.size() * 24 + cmap.cid_ranges.size() * 96 + cmap.single_cids.size() * 64 +
         cmap.unicode_singles.size() * 80 + cmap.unicode_ranges.size() * 128;
}

size_t font_footprint(const PdfFont& font) {
  // Estimates what keeping this font costs; parts the font does not have add nothing.
  size_t bytes = sizeof(PdfFont);
  if (font.program) bytes += font.program->size();
  if (font.cid_to_gid_map) bytes += font.cid_to_gid_map->size();
  bytes += (font.cid_widths.size() + font.cid_vertical_metrics.size()) * 48;
  // Character maps and cached decodings: a few dozen bytes an entry.
  bytes += font.cache.decoded.size() * 96 + font.cache.reverse_map.size() * 24;
  if (font.to_unicode) bytes += cmap_footprint(*font.to_unicode);
  if (font.encoding_map) bytes += cmap_footprint(*font.encoding_map);
  return bytes;
}

// The text of an inline ActualText string: UTF-16 after its byte-order mark, else one
// byte per character.
std::string inline_actual_text(const ContentOperand& dict) {
  // The first ActualText key decides; one that is not a string gives an empty text.
  for (const OperandDictEntry& e : dict.dict) {
    if (e.key != "ActualText") continue;
    if (!e.value.is_str()) return {};
    return decode_utf16_or_latin1(as_bytes(e.value.bytes));
  }
  return {};
}

// Asked before inline_actual_text, because an empty text has a meaning of its own: it drops all
// glyphs of the span. A key of another type must therefore count as no ActualText, so the glyphs
// keep their own text.
bool inline_has_actual_text(const ContentOperand& dict) {
  for (const OperandDictEntry& e : dict.dict)
    if (e.key == "ActualText") return e.value.is_str();
  return false;
}

}  // namespace

// ---- characters ----------------------------------------------------------------------

bool is_text_white_space(uint32_t cp) { return is_engine_white_space(cp); }

bool is_blank_text(std::string_view utf8) {
  // Empty is not blank, so a hidden glyph mapped to an empty text still counts as dropped in
  // on_glyph.
  if (utf8.empty()) return false;
  size_t pos = 0;
  while (pos < utf8.size())
    if (!is_engine_white_space(next_utf8(utf8, pos))) return false;
  return true;
}

bool is_rtl_code_point(uint32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

namespace {

bool is_combining_mark(uint32_t c) {
  struct Range {
    uint32_t lo, hi;
  };
  // Both ends are inclusive; a single code point is written with equal ends. The scan is linear,
  // so the order of entries does not matter.
  static constexpr Range kMarks[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},   {0x05C4, 0x05C5},
      {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
      {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0903}, {0x093A, 0x094F}, {0x0951, 0x0957},   {0x0962, 0x0963},
      {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x20D0, 0x20F0},
      {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
  };
  for (const Range& r : kMarks)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

}  // namespace

bool is_combining_marks(std::string_view utf8) {
  // Without this test the loop would accept an empty text.
  if (utf8.empty()) return false;
  size_t pos = 0;
  while (pos < utf8.size())
    if (!is_combining_mark(next_utf8(utf8, pos))) return false;
  return true;
}

std::optional<std::string_view> compat_form(uint32_t cp) {
  using text_tables::CompatForm;
  const CompatForm* begin = text_tables::kCompatForms;
  const CompatForm* end = begin + text_tables::kCompatFormCount;
  // The binary search needs the table in ascending order of code_point. It stops at the first
  // entry not below cp, which may be a later code point, hence the equality test before the hit is
  // used.
  const CompatForm* hit =
      std::lower_bound(begin, end, cp, [](const CompatForm& f, uint32_t c) { return f.code_point < c; });
  if (hit == end || hit->code_point != cp) return std::nullopt;
  return std::string_view(hit->utf8);
}

void normalise_glyph_text(std::string_view text, std::string& out) {
  // The buffer is emptied but can keep its capacity, which is why on_glyph passes the same one for
  // each glyph. The input must not be a view into it.
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    // Remembered so that a character needing no change is copied as its original bytes.
    size_t start = pos;
    uint32_t c = next_utf8(text, pos);
    if (c < 0x80) {
      // Of the ASCII characters only the tab changes; other control characters pass through.
      out.push_back(c == '\t' ? ' ' : static_cast<char>(c));
      continue;
    }
    // Each continue in this switch goes on with the enclosing while loop, past the range tests
    // below.
    switch (c) {
      case 0xFB00: out += "ff"; continue;
      case 0xFB01: out += "fi"; continue;
      case 0xFB02: out += "fl"; continue;
      case 0xFB03: out += "ffi"; continue;
      case 0xFB04: out += "ffl"; continue;
      case 0xFB05:
      case 0xFB06: out += "st"; continue;
      case 0x00A0:
      case 0x202F:
      case 0x3000: out.push_back(' '); continue;
      default: break;
    }
    if (c >= 0x2000 && c <= 0x200A) {
      out.push_back(' ');
    } else if ((c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) {
      // Only the two Arabic presentation ranges reach the table. A code point there without an
      // entry is kept as it stands.
      auto form = compat_form(c);
      if (form) {
        out += *form;
      } else {
        out.append(text.substr(start, pos - start));
      }
    } else if (c == kReplacementChar && pos - start == 1) {
      // A real U+FFFD takes three bytes in UTF-8, so one decoded from a single byte marks
      // malformed input. Written out in full, it is found by the search in on_glyph that counts
      // unmapped characters.
      append_utf8(out, c);  // an invalid byte
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
}

// ---- lines -------------------------------------------------------------------------

std::span<const double, 8> line_char_quad(const TextLine& line, size_t index) {
  // Each character takes ten numbers, the first two being its origin: the quad of character 3
  // starts at 10 * 3 + 2 = 32. The index is not checked, and the span borrows from the line, so
  // appending a character can invalidate it.
  return std::span<const double, 8>(line.geometry.data() + 10 * index + 2, 8);
}

void line_push_char(TextLine& line, std::string_view text, std::span<const double, 8> quad, bool rtl, double origin_x,
                    double origin_y, double size) {
  // chars, geometry, rtl_flags and sizes must grow together, since readers use one index for all
  // of them. The details are left to the caller.
  line.chars.emplace_back(text);
  line.geometry.push_back(origin_x);
  line.geometry.push_back(origin_y);
  line.geometry.insert(line.geometry.end(), quad.begin(), quad.end());
  line.rtl_flags.push_back(rtl ? 1 : 0);
  line.sizes.push_back(size);
  // One right-to-left character turns the whole line, and nothing turns it back.
  if (rtl) line.rtl = true;
  // Extremes of the quad; a coordinate that is not a number is left out.
  double x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
  for (size_t i = 0; i < 8; i += 2) {
    // Starting from NaN works because min_number and max_number prefer a number to a NaN; std::min
    // with the NaN as first argument would keep it.
    x0 = min_number(x0, quad[i]);
    x1 = max_number(x1, quad[i]);
    y0 = min_number(y0, quad[i + 1]);
    y1 = max_number(y1, quad[i + 1]);
  }
  if (!line.bbox) {
    line.bbox = Rect{x0, y0, x1, y1};
  } else {
    Rect& b = *line.bbox;
    b.x0 = min_number(b.x0, x0);
    b.y0 = min_number(b.y0, y0);
    b.x1 = max_number(b.x1, x1);
    b.y1 = max_number(b.y1, y1);
  }
}

// For a right-to-left line holding 1, 2, a space and two Hebrew letters at indices 0 to 4, the
// walk emits 4, 3 and 2, holds back 1 and 0 as a run, then flushes them as 0, 1. The result is 4,
// 3, 2, 0, 1, and the number still reads 12.
std::vector<size_t> line_reading_order(const TextLine& line) {
  size_t n = line.chars.size();
  std::vector<size_t> order;
  order.reserve(n);
  if (!line.rtl) {
    for (size_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  // From the last character to the first; a run of left-to-right characters is held back
  // and emitted in its own order when a right-to-left character or a space ends it.
  size_t run_low = n, run_count = 0;
  auto flush = [&] {
    // The walk goes downwards, so run_low is the last index it held back and the run covers
    // run_low up to run_low + run_count - 1.
    for (size_t k = 0; k < run_count; ++k) order.push_back(run_low + k);
    run_count = 0;
  };
  for (size_t i = n; i-- > 0;) {
    const std::string& c = line.chars[i];
    size_t pos = 0;
    bool single_space = !c.empty() && is_engine_white_space(next_utf8(c, pos)) && pos == c.size();
    if (line.rtl_flags[i] || single_space) {
      flush();
      order.push_back(i);
    } else {
      run_low = i;
      ++run_count;
    }
  }
  // A run that reaches index 0 has nothing after it to end it.
  flush();
  return order;
}

std::string lines_to_text(std::span<const TextLine> lines) {
  std::string out;
  for (const TextLine& line : lines) {
    if (line.rtl) {
      for (size_t i : line_reading_order(line)) out += line.chars[i];
    } else {
      for (const std::string& c : line.chars) out += c;
    }
    out.push_back('\n');
  }
  return out;
}

// ---- optional content ------------------------------------------------------------------

OcConfig read_oc_config(const PDFDocument& doc) {
  OcConfig config;
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return config;
  const Dict* properties = dict_get(doc.objects, *catalog, "OCProperties").entries();
  if (!properties) return config;
  const Dict* d = dict_get(doc.objects, *properties, "D").entries();
  if (!d) return config;
  // Set only once the D dictionary is found. Until then oc_visible treats all content as visible.
  config.configured = true;
  // Only the name OFF turns the base state off; a missing or different value leaves groups on.
  config.base_on = !dict_get(doc.objects, *d, "BaseState").is_name("OFF");
  auto add = [&](std::string_view key, std::unordered_set<uint32_t>& set) {
    const PDFObject& list = dict_get(doc.objects, *d, key);
    if (!list.is_array()) return;
    // Groups are known by object number, so an entry stored directly in the list cannot be matched
    // later and is passed over.
    for (const PDFObject& item : list.array_items())
      if (item.is_ref()) set.insert(item.ref().num);
  };
  add("ON", config.on_set);
  add("OFF", config.off_set);
  return config;
}

bool ocg_state(const OcConfig& config, const PDFObject* entry) {
  if (!entry || entry->is_null()) return true;
  // A group stored directly has no object number to look up, so the base state decides.
  if (!entry->is_ref()) return config.base_on;
  uint32_t number = entry->ref().num;
  // OFF is tested first and wins for a group listed in both sets.
  if (config.off_set.count(number)) return false;
  if (config.on_set.count(number)) return true;
  return config.base_on;
}

bool oc_visible(const PDFDocument& doc, const OcConfig& config, const PDFObject* entry) {
  if (!entry || !config.configured || entry->is_null()) return true;
  const PDFObject& value = doc.resolve(*entry);
  const Dict* membership = value.entries();
  // The original entry is passed on, not the resolved value, because ocg_state needs the
  // reference's object number.
  if (!membership || !dict_get(doc.objects, *membership, "Type").is_name("OCMD")) return ocg_state(config, entry);

  std::vector<const PDFObject*> groups;
  if (const PDFObject* ocgs = dict_lookup(*membership, "OCGs")) {
    const PDFObject& list = doc.resolve(*ocgs);
    if (list.is_array()) {
      for (const PDFObject& item : list.array_items()) groups.push_back(&item);
    } else if (!list.is_null()) {
      // OCGs may be a single group instead of an array. The unresolved entry is kept, again for
      // its number.
      groups.push_back(ocgs);
    }
  }
  const PDFObject& policy = dict_get(doc.objects, *membership, "P");
  std::string_view p = policy.is_name() ? std::string_view(policy.name_bytes()) : std::string_view("AnyOn");
  auto visible = [&](const PDFObject* g) { return ocg_state(config, g); };
  if (p == "AllOn") return std::all_of(groups.begin(), groups.end(), visible);
  if (p == "AllOff") return !groups.empty() && std::none_of(groups.begin(), groups.end(), visible);
  if (p == "AnyOff") return !groups.empty() && !std::all_of(groups.begin(), groups.end(), visible);
  // AnyOn and any policy name not matched above end here. A membership without groups counts as
  // visible.
  return groups.empty() || std::any_of(groups.begin(), groups.end(), visible);
}

// ---- the visitor --------------------------------------------------------------------

DisplaySpace display_space(const PageBox& geometry) {
  const Rect& b = geometry.box;
  // Take a box from (0, 0) to (612, 792) and the page point (72, 720). Unrotated it lands at (72,
  // 72), at 90 degrees at (720, 72), at 180 at (540, 720) and at 270 at (72, 540). Width and
  // height change places at 90 and 270. Other rotation values are treated as unrotated.
  switch (geometry.rotation) {
    case 90: return {{0, 1, 1, 0, -b.y0, -b.x0}, b.y1 - b.y0, b.x1 - b.x0};
    case 180: return {{-1, 0, 0, 1, b.x1, -b.y0}, b.x1 - b.x0, b.y1 - b.y0};
    case 270: return {{0, -1, -1, 0, b.y1, b.x1}, b.y1 - b.y0, b.x1 - b.x0};
    default: return {{1, 0, 0, -1, -b.x0, b.y1}, b.x1 - b.x0, b.y1 - b.y0};
  }
}

// Keeps the configuration by reference and the resources by pointer, so both must outlive the
// visitor. A display area without width or height switches the page test off, since otherwise no
// glyph would pass it.
TextVisitor::TextVisitor(const OcConfig& oc, const Dict* page_resources, const DisplaySpace& display)
    : oc_(oc),
      page_resources_(page_resources),
      page_box_{0, 0, display.width, display.height},
      test_page_box_(display.width > 0 && display.height > 0) {}

void TextVisitor::on_marked(const PDFDocument& doc, const ContentOperation& operation, const Dict* resources) {
  switch (operation.code) {
    case ContentOp::EMC:
      // An EMC without an open mark is ignored. Each BMC or BDC pushes one entry on both stacks,
      // so one pop from each closes the right mark.
      if (!mark_stack_.empty()) {
        // hidden_depth_ is the number of hidden marks still open, so content inside nested hidden
        // marks stays hidden until the outermost one closes.
        if (mark_stack_.back() == kMarkHidden) --hidden_depth_;
        mark_stack_.pop_back();
      }
      if (!actual_text_stack_.empty()) actual_text_stack_.pop_back();
      return;
    case ContentOp::BMC:
      mark_stack_.push_back(kMarkNeutral);
      actual_text_stack_.emplace_back();
      return;
    case ContentOp::BDC: break;
    default: return;
  }
  auto operands = operation.operands;
  if (operands.empty()) {
    // Even a BDC without operands needs its entries, or its EMC would close the enclosing mark.
    mark_stack_.push_back(kMarkNeutral);
    actual_text_stack_.emplace_back();
    return;
  }
  ActualText actual;
  const ContentOperand* properties = operands.size() > 1 ? &operands[1] : nullptr;
  if (properties && properties->is_name()) {
    const PDFObject* found = &lookup_resource(doc, resources, "Properties", properties->bytes);
    // A form's own resources come first, then the page's.
    if (found->is_null()) found = &lookup_resource(doc, page_resources_, "Properties", properties->bytes);
    if (const Dict* dict = found->entries()) {
      const PDFObject& text = dict_get(doc.objects, *dict, "ActualText");
      // Without the key the text stays unset and the glyphs keep their own. An empty string is set
      // as text and drops them.
      if (!text.is_null()) actual.text = text_object_to_utf8(text);
    }
  } else if (properties && properties->is_dict() && inline_has_actual_text(*properties)) {
    actual.text = inline_actual_text(*properties);
  }

  uint8_t marker = kMarkNeutral;
  if (operands[0].is_name() && operands[0].bytes == "OC") {
    marker = kMarkVisible;
    if (properties && oc_.configured && properties->is_name()) {
      // The entry is fetched as stored, because oc_visible needs the reference and its object
      // number.
      const PDFObject* entry = resource_entry(doc, resources, "Properties", properties->bytes);
      if (!entry || doc.resolve(*entry).is_null())
        entry = resource_entry(doc, page_resources_, "Properties", properties->bytes);
      if (entry && !doc.resolve(*entry).is_null() && !oc_visible(doc, oc_, entry)) {
        marker = kMarkHidden;
        ++hidden_depth_;
      }
    }
  }
  mark_stack_.push_back(marker);
  actual_text_stack_.push_back(std::move(actual));
}

bool TextVisitor::skip_form(const PDFDocument& doc, const PDFObject& form, const Dict*) {
  // When hidden content is wanted, no form may be left out.
  if (include_hidden_) return false;
  if (hidden_depth_ > 0) return true;
  // The form must have a dictionary, which is read here without a test.
  const PDFObject* oc = dict_lookup(*form.entries(), "OC");
  if (!oc || doc.resolve(*oc).is_null()) return false;
  return !oc_visible(doc, oc_, oc);
}

void TextVisitor::on_begin_glyph_run(const GlyphRunStart& run) {
  // A hidden run leaves the previous run's state in place. That does no harm, because on_glyph
  // returns under the same condition before it reads any of it.
  if (hidden_depth_ > 0 && !include_hidden_) return;
  clip_ = run.clip_box;
  render_mode_ = run.render_mode;
  fill_alpha_ = run.fill_alpha;
  if (details_) {
    run_detail_.colour_space.assign(run.fill_space);
    run_detail_.colour.assign(run.fill_colour.begin(), run.fill_colour.end());
    run_detail_.colour_space_object = run.fill_space_object;
    run_detail_.pattern = run.fill_pattern;
    run_detail_.render_mode = run.render_mode;
    run_detail_.fill_alpha = run.fill_alpha;
    run_detail_.clip = run.clip_box;
  }
}

// At size 10 with a horizontal baseline and the pen at x = 100, a glyph at x = 107 joins and one
// at x = 109 does not, as the limit is 8 either way. Stepping back is allowed within the same
// limit, which admits kerning and redrawn glyphs. The baselines must agree to a sine of 0.01 and
// point the same way. `along` is set only when neither side is vertical.
bool TextVisitor::continues(const TextLine& line, bool vertical_font, double dx, double dy, double ox, double oy,
                            double s, double& along) {
  if (vertical_font || line.vertical) return false;
  double lx = line.direction[0], ly = line.direction[1];
  double ddx = ox - line.pen[0], ddy = oy - line.pen[1];
  along = ddx * lx + ddy * ly;
  double across = std::fabs(ddx * ly - ddy * lx);
  return std::fabs(dx * ly - dy * lx) < 0.01 && dx * lx + dy * ly > 0 && -0.8 * s < along && along < 0.8 * s &&
         across <= 0.8 * s;
}

void TextVisitor::on_glyph(const GlyphEvent& glyph) {
  // 1. Hidden optional content.
  if (hidden_depth_ > 0) {
    // Counted even when hidden glyphs are kept, so the flag in the result is raised either way.
    if (glyph.text && !is_blank_text(*glyph.text)) ++dropped_count_;
    if (!include_hidden_) return;
  }

  // 3. Geometry in display space (computed first: a glyph an ActualText span drops still
  // moves the pen of the line it continues).
  const Matrix& c = glyph.ctm;
  const Matrix& m = glyph.matrix;
  // (bx, by) is one em along the baseline, (ux, uy) one em upwards and (ox, oy) the origin, all in
  // display space. With the ctm 1 0 0 -1 0 792 and the glyph matrix 12 0 0 12 72 720 they are (12,
  // 0), (0, -12) and (72, 72), and the size is 12.
  double bx = c[0] * m[0] + c[2] * m[1], by = c[1] * m[0] + c[3] * m[1];
  double ux = c[0] * m[2] + c[2] * m[3], uy = c[1] * m[2] + c[3] * m[3];
  double ox = c[0] * m[4] + c[2] * m[5] + c[4], oy = c[1] * m[4] + c[3] * m[5] + c[5];
  double b_len = std::hypot(bx, by);
  double size = std::hypot(ux, uy);
  if (size == 0) size = std::fabs(glyph.font_size);
  double dx = b_len > 0 ? bx / b_len : 0, dy = b_len > 0 ? by / b_len : 0;
  // The floor keeps the tolerances scaled by s above zero.
  double s = max_number(size, 0.001);
  const PdfFont& font = *glyph.font;
  double along = 0;

  // 2. ActualText: the first glyph of a span carries it whole, the others are dropped.
  std::optional<std::string_view> text = glyph.text;
  // Goes from the innermost span outwards; the first one that has a text decides.
  for (size_t i = actual_text_stack_.size(); i-- > 0;) {
    ActualText& entry = actual_text_stack_[i];
    if (!entry.text) continue;
    bool drop = entry.used || entry.text->empty();
    entry.used = true;
    if (drop) {
      // The span's text stands for all its glyphs: the line goes on after the last one.
      if (b_len > 0 && current_line_ && continues(lines_[*current_line_], font.vertical, dx, dy, ox, oy, s, along))
        lines_[*current_line_].pen = {ox + bx * glyph.advance, oy + by * glyph.advance};
      return;
    }
    text = std::string_view(*entry.text);
    break;
  }
  // Written as a negation so that a length that is not a number is turned away as well as zero.
  if (!(b_len > 0)) return;
  double advance = glyph.advance;
  // A combining mark without an advance gets a quad 0.3 em wide so that it covers some area. The
  // pen still moves by the glyph's own advance.
  if (advance == 0) advance = text && is_combining_marks(*text) ? 0.3 : 0;
  double asc = font.ascent, desc = font.descent;
  // With the vectors of the example above, ascent 0.8, descent -0.2 and advance 0.5, the corners
  // are (72, 62.4), (78, 62.4), (72, 74.4) and (78, 74.4).
  std::array<double, 8> quad = {
      ox + ux * asc,  oy + uy * asc,  ox + ux * asc + bx * advance,  oy + uy * asc + by * advance,
      ox + ux * desc, oy + uy * desc, ox + ux * desc + bx * advance, oy + uy * desc + by * advance};

  // 4. Normalised text.
  if (text && !text->empty()) {
    normalise_glyph_text(*text, normalised_);
  } else {
    // A glyph without text is kept as U+FFFD, so its place is not lost and it counts as unmapped.
    normalised_ = "\xEF\xBF\xBD";
  }
  const std::string& norm = normalised_;
  size_t first_end = 0;
  uint32_t first = next_utf8(norm, first_end);
  bool space_glyph = first_end == norm.size() && is_engine_white_space(first);

  // 5. Clipping by the page and the run's clip box.
  if (!font.vertical) {
    Rect box{min_number(min_number(quad[0], quad[2]), min_number(quad[4], quad[6])),
             min_number(min_number(quad[1], quad[3]), min_number(quad[5], quad[7])),
             max_number(max_number(quad[0], quad[2]), max_number(quad[4], quad[6])),
             max_number(max_number(quad[1], quad[3]), max_number(quad[5], quad[7]))};
    if ((test_page_box_ && !overlaps(box, page_box_)) || (clip_ && !overlaps(box, *clip_))) {
      // A clipped space does not raise the flag, since no readable text is lost with it.
      if (!space_glyph) ++dropped_count_;
      if (!include_hidden_) return;
    }
  }

  // 6. Counting.
  if (!space_glyph) {
    // The mask matches render modes 3 and 7, neither of which fills or strokes.
    if ((render_mode_ & 3) == 3 || fill_alpha_ == 0) ++invisible_count_;
    if (norm.find("\xEF\xBF\xBD") != std::string::npos) ++unmapped_count_;
  }

  // 7. The line it continues, or a new one.
  TextLine* line = current_line_ ? &lines_[*current_line_] : nullptr;
  bool join = line && continues(*line, font.vertical, dx, dy, ox, oy, s, along);
  if (join) {
    // 8a. A glyph drawn again over itself (fake bold) is one character.
    double tolerance = (norm == "\xEF\xBF\xBD" ? 0.12 : 0.05) * s;
    size_t count = line->chars.size();
    // Looks back over at most three characters. At size 12 the same character with its origin
    // within 0.6 is a repeat; for U+FFFD, which says less about the glyph, the limit is 1.44.
    for (size_t k = 0; k < 3 && k < count; ++k) {
      size_t i = count - 1 - k;
      if (line->chars[i] != norm) continue;
      const double* g = line->geometry.data() + 10 * i;
      if (std::hypot(g[0] - ox, g[1] - oy) <= tolerance) {
        // The pen follows the repeated glyph, so the next one is measured from the copy drawn
        // last.
        line->pen = {ox + bx * glyph.advance, oy + by * glyph.advance};
        return;
      }
    }
    // 8b. A gap becomes a space.
    if (along > 0.155 * s && count > 0 && !space_glyph) {
      // At size 12 a gap above 1.86 and below 9.6 becomes one space, however wide; a larger one
      // has already failed to join the line. A space drawn just before makes another needless.
      const std::string& last = line->chars.back();
      size_t pos = 0;
      bool last_space = !last.empty() && is_engine_white_space(next_utf8(last, pos)) && pos == last.size();
      if (!last_space) {
        double px = line->pen[0], py = line->pen[1];
        // The space's quad fills the gap from the pen to the left edge of the new glyph.
        std::array<double, 8> gap = {px + ux * asc,  py + uy * asc,  quad[0], quad[1],
                                     px + ux * desc, py + uy * desc, quad[4], quad[5]};
        line_push_char(*line, " ", gap, false, px, py, size);
        if (details_) {
          // The run's part holds no font or code, so the space keeps the defaults for both. Its
          // detail must be stored now, because the loop after the append gives the glyph's detail
          // to each character still without one.
          CharDetail detail = run_detail_;
          detail.from_gap = true;
          detail.font_size = glyph.font_size;
          detail.size = size;
          line->details.push_back(std::move(detail));
        }
      }
    }
  } else {
    TextLine fresh;
    fresh.direction = {dx, dy};
    // Only a starting value; the end of this method moves the pen past the glyph.
    fresh.pen = {ox, oy};
    fresh.vertical = font.vertical;
    lines_.push_back(std::move(fresh));
    current_line_ = lines_.size() - 1;
    // push_back can move the lines in memory, so the pointer is taken afterwards and the current
    // line is remembered by index.
    line = &lines_.back();
  }

  // 9. Append, one character per code point.
  bool rtl = false;
  // One right-to-left code point marks all characters of the glyph.
  for (size_t pos = 0; pos < norm.size() && !rtl;) rtl = is_rtl_code_point(next_utf8(norm, pos));
  if (first_end == norm.size()) {
    line_push_char(*line, norm, quad, rtl, ox, oy, size);
  } else {
    for (size_t pos = 0; pos < norm.size();) {
      size_t start = pos;
      next_utf8(norm, pos);
      // The characters of one glyph, such as the f and i of a ligature, share its whole quad and
      // origin.
      line_push_char(*line, std::string_view(norm).substr(start, pos - start), quad, rtl, ox, oy, size);
    }
  }
  if (details_) {
    CharDetail detail = run_detail_;
    detail.font = glyph.font;
    detail.font_size = glyph.font_size;
    detail.size = size;
    detail.horizontal = b_len;
    detail.advance = glyph.advance;
    detail.code = glyph.code;
    detail.code_length = glyph.code_length;
    // The field defaults to 1, so it is cleared before the loop counts the code points.
    detail.glyph_chars = 0;
    for (size_t pos = 0; pos < norm.size(); ++detail.glyph_chars) next_utf8(norm, pos);
    while (line->details.size() < line->chars.size()) line->details.push_back(detail);
  }
  line->pen = {ox + bx * glyph.advance, oy + by * glyph.advance};
}

Status TextVisitor::on_image(const ImageEvent& event) {
  // PDF paints an image into the unit square, so that square under the ctm gives its box.
  if (images_) image_boxes_.push_back(transform_rect_bounds(Rect{0, 0, 1, 1}, event.ctm));
  return accept_and_drop(event);
}

Status TextVisitor::on_inline_image(const InlineImageEvent& event) {
  if (images_) image_boxes_.push_back(transform_rect_bounds(Rect{0, 0, 1, 1}, event.ctm));
  return accept_and_drop(event);
}

StructuredText TextVisitor::finish() {
  StructuredText out;
  out.images = std::move(image_boxes_);
  image_boxes_.clear();
  out.lines.reserve(lines_.size());
  for (TextLine& line : lines_)
    if (!line.chars.empty()) out.lines.push_back(std::move(line));
  lines_.clear();
  // The index would otherwise point into the list just emptied.
  current_line_.reset();
  for (const TextLine& line : out.lines) {
    for (const std::string& c : line.chars) {
      if (!is_blank_text(c)) {
        out.no_text = false;
        break;
      }
    }
    if (!out.no_text) break;
  }
  out.unmapped_characters = unmapped_count_ > 0;
  // Both kinds of unseen text raise the flag: glyphs hidden or clipped, and glyphs painted
  // invisibly. A glyph counted in both does no harm, as only zero or more matters.
  out.hidden_or_clipped_text = dropped_count_ + invisible_count_ > 0;
  return out;
}

// ---- pages -------------------------------------------------------------------------

StructuredTextReader::StructuredTextReader(const PDFDocument& doc, StructuredTextOptions options)
    : doc_(doc), options_(options), oc_(read_oc_config(doc)) {}

Result<StructuredText> StructuredTextReader::read(const Dict& page) {
  DisplaySpace display = display_space(page_geometry(doc_.objects, page));
  std::optional<Dict> resources = page_resources(doc_.objects, page);
  TARVIK_ASSIGN(Bytes content, page_contents(doc_, page));
  // The visitor borrows these resources, so they must live until the walk is over.
  const Dict* res = resources ? &*resources : nullptr;
  TextVisitor visitor(oc_, res, display);
  visitor.set_char_details(options_.char_details);
  visitor.set_images(options_.images);
  visitor.set_include_hidden(options_.include_hidden);

  WalkState walk(doc_, true);
  // The cache is lent to the walk and taken back right after it, before the walk's result is
  // looked at. A page that fails therefore does not cost the fonts already loaded.
  walk.font_cache.swap(fonts_);
  walk.default_font = default_font_;
  Status walked = walk_content(walk, ByteView(content), res, display.matrix, visitor);
  fonts_.swap(walk.font_cache);
  default_font_ = walk.default_font;
  // Collected before the cache may be cleared below. It lists the fonts in the whole cache, so
  // those kept from earlier pages are included.
  std::vector<std::pair<uint32_t, SharedFont>> loaded;
  if (options_.char_details)
    for (const auto& [number, load] : fonts_)
      if (load.font) loaded.emplace_back(number, load.font);
  // Fonts loaded on this page serve the next ones, while they fit the budget.
  size_t kept = 0;
  for (const auto& [number, load] : fonts_)
    if (load.font) kept += font_footprint(*load.font);
  // Past a limit the whole cache goes, not just its oldest entries. The default font is held apart
  // and stays.
  if (kept > kKeptFontBytes || fonts_.size() > kKeptFontCount) fonts_.clear();

  if (!walked.ok()) return fail(std::move(walked).error());
  StructuredText out = visitor.finish();
  out.fonts = std::move(loaded);
  return out;
}

Result<StructuredText> page_structured_text(const PDFDocument& doc, const Dict& page) {
  // The reader lives for this one call, so no fonts carry over; for many pages one
  // StructuredTextReader saves loading them again.
  return StructuredTextReader(doc).read(page);
}

Result<StructuredText> page_structured_text(const PDFDocument& doc, const Dict& page,
                                            const StructuredTextOptions& options) {
  return StructuredTextReader(doc, options).read(page);
}

std::string page_plain_text(const PDFDocument& doc, const Dict& page) {
  auto text = page_structured_text(doc, page);
  if (!text.ok()) return {};
  // The trimmed view points into a temporary string, so it is copied before that string goes.
  return std::string(trim_engine_white_space(lines_to_text(text->lines)));
}

}  // namespace tarvik
