/*
 * Draws the value of a form field or text annotation as a PDF appearance stream and attaches it to
 * the target object. write_widget_text reads the field's settings, works out the text to show,
 * gets a font, registers the glyphs, settles the size, and passes all this to layout_widget_text,
 * which returns drawing operators as strings and does not touch the document. Glyphs must be
 * registered before a width is measured, because the measuring helpers look characters up in the
 * same map. When the font lacks a character, no stream is written: the old appearance is removed
 * and the form is marked as needing appearances.
 */
#include "widget_text/widget_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fontdata/truetype.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "page/page.h"

namespace tarvik {

namespace {

std::string num(double v) { return format_stream_number(v); }

bool da_space(uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The advance is relative to the font size, and callers multiply by it. A character without a
// glyph is measured as glyph 0.
double char_advance(const WidgetLayoutInput& in, uint32_t c) {
  auto it = in.glyphs->find(c);
  uint16_t glyph = it == in.glyphs->end() ? 0 : it->second;
  return glyph_advance(in.font->advances, in.font->units_per_em, glyph);
}

// Characters without a glyph add nothing, in step with text_glyph_ids, which leaves them out of
// the string. The sum is therefore the width of what is really shown.
double text_advance(std::string_view text, const GlyphMap& glyphs, const EmbeddedFont& font) {
  double sum = 0;
  for (size_t pos = 0; pos < text.size();) {
    auto it = glyphs.find(next_utf8(text, pos));
    if (it != glyphs.end()) sum += glyph_advance(font.advances, font.units_per_em, it->second);
  }
  return sum;
}

std::string glyph_string(std::string_view text, const GlyphMap& glyphs) {
  return hex_glyph_string(text_glyph_ids(text, glyphs));
}

// Tm sets the whole text matrix, so a position is absolute and does not depend on the operators
// before it.
std::string text_op(double x, double y, std::string_view text, const GlyphMap& glyphs) {
  std::string op = "1 0 0 1 ";
  op += num(x);
  op += ' ';
  op += num(y);
  op += " Tm ";
  op += glyph_string(text, glyphs);
  op += " Tj";
  return op;
}

// 1 centres, 2 aligns right and any other value aligns left, with 2 points kept free at the side.
// For a box of 100 and a text of 30 the results are 35, 68 and 2.
double aligned_x(int64_t q, double w, double width) {
  if (q == 1) return (w - width) / 2;
  if (q == 2) return (w - 2) - width;
  return 2;
}

// The text without trailing Unicode white space.
std::string_view trim_end(std::string_view s) {
  // UTF-8 can be decoded only forwards, so the inner loop steps back over continuation bytes to
  // the start of the last character. For U+3000, stored as E3 80 80, it goes back two bytes.
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    if (!is_unicode_white_space(next_utf8(s, pos))) break;
    end = start;
  }
  return s.substr(0, end);
}

// Anything that is not a number counts as 0, which for flags, alignment and top index is the plain
// default.
int64_t int_of(const PDFObject& o) {
  if (o.is_integer()) return o.int_value();
  if (o.is_real()) return truncate_to_i64(o.real_value());
  return 0;
}

// The result refers to an object held by the document, so copy out what is needed before adding
// objects.
const PDFObject& inherited(const PDFDocument& doc, const PDFObject& widget, std::string_view key) {
  return doc.resolve(get_inheritable(doc.objects, widget, key));
}

std::string colour_numbers(const PDFDocument& doc, const Array& items) {
  std::string out;
  for (const PDFObject& item : items) {
    const PDFObject& v = doc.resolve(item);
    // An item that is not a number becomes 0 instead of being dropped, so the operator still gets
    // the number of operands it was chosen for.
    double n = v.is_real() ? v.real_value() : v.is_integer() ? static_cast<double>(v.int_value()) : 0.0;
    if (!out.empty()) out += ' ';
    out += format_js_number(n);
  }
  return out;
}

// Accepts an optional sign followed by digits and points. An empty word or a sign alone is
// refused.
bool numeric_word(std::string_view w) {
  size_t i = 0;
  if (!w.empty() && (w[0] == '-' || w[0] == '+')) i = 1;
  if (i >= w.size()) return false;
  for (; i < w.size(); ++i)
    if (!((w[i] >= '0' && w[i] <= '9') || w[i] == '.')) return false;
  return true;
}

// The words are views into text, which must stay alive and unchanged while they are used.
std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    size_t at = pos;
    bool ws = is_unicode_white_space(next_utf8(text, pos));
    if (ws) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Runs of white space that hold a line break become one space.
std::string collapse_line_breaks(std::string_view text) {
  // A space, a line feed and two more spaces between words become one space, while two spaces
  // without a break stay two.
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t at = pos;
    uint32_t c = next_utf8(text, pos);
    if (!is_unicode_white_space(c)) {
      out.append(text.substr(at, pos - at));
      continue;
    }
    size_t run_end = pos;
    bool has_break = c == '\n' || c == '\r';
    for (size_t p = pos; p < text.size();) {
      size_t q = p;
      uint32_t d = next_utf8(text, p);
      if (!is_unicode_white_space(d)) break;
      has_break = has_break || d == '\n' || d == '\r';
      // Trails p on purpose: when the loop meets a visible character, p is already past it, and
      // run_end still marks where the white space stopped.
      run_end = p;
      (void)q;
    }
    if (has_break)
      out += ' ';
    else
      out.append(text.substr(at, run_end - at));
    pos = run_end;
  }
  return out;
}

}  // namespace

// Rounds to three decimals by printing and reading back, so 1.23456 becomes 1.235. Infinity and
// NaN give "0", since PDF has no notation for them.
std::string format_stream_number(double value) {
  if (!std::isfinite(value)) return "0";
  // The largest double has 309 digits before the point. With sign, point, decimals and terminator
  // it still fits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  double v = std::strtod(buf, nullptr);
  // Also catches negative zero, which -0.0004 turns into after rounding.
  if (std::fabs(v) < 1e-6) return "0";
  if (std::fabs(v) >= 1e21) return format_json_number(v);
  return format_js_number(v);
}

// The number of components chooses the colour space: 1 grey, 3 RGB, 4 CMYK. [1 0 0] for filling
// gives "1 0 0 rg". Another length, an empty array included, gives no operator, and callers then
// draw nothing.
std::optional<std::string> colour_array_operator(const PDFDocument& doc, const PDFObject& colour, bool stroking) {
  const PDFObject& c = doc.resolve(colour);
  if (!c.is_array()) return std::nullopt;
  const Array& items = c.array_items();
  const char* op = nullptr;
  if (items.size() == 1) op = stroking ? "G" : "g";
  if (items.size() == 3) op = stroking ? "RG" : "rg";
  if (items.size() == 4) op = stroking ? "K" : "k";
  if (!op) return std::nullopt;
  std::string out = colour_numbers(doc, items);
  out += ' ';
  out += op;
  return out;
}

// Looks for the first "/Name size Tf" and cuts it out, then searches the remainder for a fill
// colour. "0 g /Helv 12 Tf" gives font Helv, size 12 and colour "0 g". Without such a sequence the
// font stays unset and rest is the whole string.
DefaultAppearance parse_default_appearance(std::string_view da) {
  DefaultAppearance out;
  size_t n = da.size();
  bool found = false;
  for (size_t i = 0; i < n && !found;) {
    if (da[i] != '/') {
      ++i;
      continue;
    }
    // Every later "/" of this non-white-space run meets the same test with a shorter
    // name, so the first one decides for the run.
    size_t name_start = i + 1;
    size_t p = name_start;
    while (p < n && !da_space(static_cast<uint8_t>(da[p]))) ++p;
    size_t name_end = p;
    size_t next_run = p;
    bool ok = name_end > name_start;
    size_t q = p;
    if (ok) {
      while (q < n && da_space(static_cast<uint8_t>(da[q]))) ++q;
      // White space must separate the name from the size.
      ok = q > p;
    }
    size_t tok_start = q;
    if (ok) {
      if (q < n && da[q] == '-') ++q;
      size_t digits = q;
      while (q < n && ((da[q] >= '0' && da[q] <= '9') || da[q] == '.')) ++q;
      ok = q > digits;
    }
    size_t tok_end = q;
    if (ok) {
      size_t r = q;
      while (r < n && da_space(static_cast<uint8_t>(da[r]))) ++r;
      // The operator has to follow the size after white space. The length test keeps both letters
      // inside the string.
      ok = r > q && r + 2 <= n && da[r] == 'T' && da[r + 1] == 'f';
      if (ok) {
        found = true;
        out.font = std::string(da.substr(name_start, name_end - name_start));
        std::string token(da.substr(tok_start, tok_end - tok_start));
        char* endp = nullptr;
        double size = std::strtod(token.c_str(), &endp);
        // A token that strtod does not consume whole, such as "1.2.3", or a size that is not
        // positive becomes 0, which write_widget_text takes as a request to choose the size.
        out.size = (endp == token.c_str() + token.size() && std::isfinite(size) && size > 0) ? size : 0;
        out.rest = std::string(da.substr(0, i));
        // The space keeps the words on both sides of the cut from running together.
        out.rest += ' ';
        out.rest.append(da.substr(r + 2));
      }
    }
    i = std::max(next_run, i + 1);
  }
  if (!found) out.rest = std::string(da);

  // The views point into out.rest, which is not changed again below.
  std::vector<std::string_view> words = unicode_words(out.rest);
  for (size_t i = 0; i < words.size(); ++i) {
    // The number of operands the operator takes. The first operator with that many numeric words
    // directly before it wins, so "1 0 0 rg 0 g" gives "1 0 0 rg".
    size_t need = words[i] == "g" ? 1 : words[i] == "rg" ? 3 : words[i] == "k" ? 4 : 0;
    if (need == 0 || i < need) continue;
    bool all = true;
    for (size_t k = i - need; k < i; ++k) all = all && numeric_word(words[k]);
    if (!all) continue;
    std::string colour;
    for (size_t k = i - need; k < i; ++k) {
      colour.append(words[k]);
      colour += ' ';
    }
    colour.append(words[i]);
    out.colour = std::move(colour);
    break;
  }
  return out;
}

// Fills lines greedily, measuring in multiples of the font size. A paragraph yields at least one
// line, so blank lines survive and an empty text gives one empty line. With characters one em wide
// and max_em 5, "abc d e" becomes "abc d" and "e".
std::vector<std::string> wrap_widget_lines(std::string_view text, double max_em, const GlyphMap& glyphs,
                                           const EmbeddedFont& font) {
  std::vector<std::string> lines;
  auto adv = [&](uint32_t c) {
    auto it = glyphs.find(c);
    return glyph_advance(font.advances, font.units_per_em, it == glyphs.end() ? uint16_t{0} : it->second);
  };
  size_t pos = 0;
  while (true) {
    // One paragraph: up to CR LF, CR or LF.
    size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::string_view para = text.substr(pos, end - pos);
    std::string line;
    double line_w = 0;
    size_t p = 0;
    do {
      // A piece ends just after a white-space character.
      size_t start = p;
      double piece_w = 0, last_w = 0;
      bool ends_ws = false;
      while (p < para.size()) {
        uint32_t c = next_utf8(para, p);
        last_w = adv(c);
        piece_w += last_w;
        if (is_unicode_white_space(c)) {
          ends_ws = true;
          break;
        }
      }
      std::string_view piece = para.substr(start, p - start);
      // A piece's closing white space does not count towards the fit, because trim_end removes it
      // if the line breaks there.
      double trimmed_w = ends_ws ? piece_w - last_w : piece_w;
      if (!line.empty() && line_w + trimmed_w > max_em) {
        lines.emplace_back(trim_end(line));
        line.clear();
        line_w = 0;
      }
      // A piece wider than a whole line is split between characters. The step above has already
      // flushed the current line, so the piece starts on a fresh one.
      if (trimmed_w > max_em) {
        for (size_t q = 0; q < piece.size();) {
          size_t at = q;
          double a = adv(next_utf8(piece, q));
          // The test for an empty line lets at least one character through, even in a box narrower
          // than that character. Without it, empty lines would be emitted.
          if (!line.empty() && line_w + a > max_em) {
            lines.push_back(std::move(line));
            line.clear();
            line_w = 0;
          }
          line.append(piece.substr(at, q - at));
          line_w += a;
        }
      } else {
        line.append(piece);
        line_w += piece_w;
      }
    } while (p < para.size());
    lines.emplace_back(trim_end(line));
    if (end >= text.size()) break;
    pos = end + 1;
    // CR LF counts as one break, not two.
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

// Three separate layouts: list box, comb, and plain text in one or many lines. Coordinates have
// their origin at the lower left of the unrotated box. The glyphs and font pointers must be set,
// and the size must be above zero because widths and row counts are divided by it.
WidgetLayout layout_widget_text(const WidgetLayoutInput& in) {
  WidgetLayout out;
  const double s = in.size;
  const GlyphMap& glyphs = *in.glyphs;
  bool list = in.list_box && in.options && !in.options->empty();
  if (in.list_box && !list) return out;
  if (list) {
    const auto& options = *in.options;
    double lh = 1.15 * s;
    double rows_f = std::floor((in.h - 2) / lh);
    // At least one row is counted, even in a box lower than a line. A box 50 high at size 10 has
    // rows of 11.5 and holds floor(48 / 11.5) = 4.
    int64_t rows = std::isfinite(rows_f) ? std::max<int64_t>(1, truncate_to_i64(rows_f)) : 1;
    int64_t top = std::max<int64_t>(0, in.top_index);
    if (in.selection && !in.selection->empty()) {
      int64_t m = static_cast<int64_t>(*std::min_element(in.selection->begin(), in.selection->end()));
      // Scrolls to the first selected option when it would be out of sight. With top 0 and 4 rows,
      // option 6 becomes the top row, while option 3 leaves the list where it was.
      if (m < top || m >= top + rows) top = m;
    }
    int64_t count = static_cast<int64_t>(options.size());
    // One row more than fits is laid out, so that the list can end in a partly visible row, cut by
    // the clip around the content.
    int64_t last = std::min(count, top + rows + 1);
    double baseline = (in.h - 2) - 0.95 * s;
    for (int64_t i = top; i < last; ++i) {
      bool selected = in.selection && std::find(in.selection->begin(), in.selection->end(), static_cast<size_t>(i)) !=
                                          in.selection->end();
      if (selected) {
        double t = (in.h - 2) - static_cast<double>(i - top) * lh;
        // Kept at 1 or above, so that the highlight of the last row does not run into the bottom
        // padding.
        double bottom = std::max(1.0, t - lh);
        std::string r = "1 ";
        r += num(bottom);
        r += ' ';
        r += num(std::max(0.0, in.w - 2));
        r += ' ';
        r += num(t - bottom);
        r += " re";
        out.highlights.push_back(std::move(r));
      }
      const std::string& label = options[static_cast<size_t>(i)].label;
      if (!label.empty()) {
        double width = text_advance(label, glyphs, *in.font) * s;
        out.text_ops.push_back(text_op(aligned_x(in.quadding, in.w, width), baseline, label, glyphs));
      }
      baseline -= lh;
    }
    return out;
  }
  if (in.comb) {
    if (in.text.empty()) return out;
    // Requires max_len above zero, which write_widget_text ensures when it sets comb.
    double cell = in.w / in.max_len;
    double baseline = 0.22 * s + (in.h - s) * 0.5;
    size_t k = 0;
    for (size_t pos = 0; pos < in.text.size(); ++k) {
      size_t at = pos;
      uint32_t c = next_utf8(in.text, pos);
      double a = char_advance(in, c);
      // k counts characters, not bytes. In a box 100 wide with 10 cells, the third character has k
      // = 2 and is centred on x = 25.
      double x = (static_cast<double>(k) + 0.5) * cell - a * s / 2;
      out.text_ops.push_back(text_op(x, baseline, in.text.substr(at, pos - at), glyphs));
    }
    return out;
  }
  std::vector<std::string> wrapped;
  // The wrapping width leaves 2 points at either side and is divided by the size, because
  // wrap_widget_lines works in multiples of it.
  if (in.multiline) wrapped = wrap_widget_lines(in.text, (in.w - 4) / s, glyphs, *in.font);
  double baseline = in.multiline ? (in.h - 2) - 0.95 * s : (in.h - s) * 0.5 + 0.22 * s;
  auto emit = [&](std::string_view line) {
    if (!line.empty()) {
      double width = text_advance(line, glyphs, *in.font) * s;
      out.text_ops.push_back(text_op(aligned_x(in.quadding, in.w, width), baseline, line, glyphs));
    }
    // Also done for an empty line, so blank lines keep their height.
    baseline -= 1.15 * s;
  };
  if (in.multiline)
    for (const std::string& line : wrapped) emit(line);
  else
    emit(in.text);
  return out;
}

// Returns an error only when the font cannot be provided, which is before anything in the document
// changes. The outcome is true when the font cannot show the text and false once an appearance has
// been written.
EngineResult<WidgetTextOutcome> write_widget_text(PDFDocument& doc, const PDFObject& widget_in, uint32_t target,
                                                  std::string_view value, double width, double height,
                                                  WidgetTextContext& context) {
  const PDFObject widget = widget_in;  // the caller's object may live in the table we grow
  const Dict* wd = doc.resolve(widget).entries();
  Dict own = wd ? *wd : Dict{};

  // 1. Rotation and box.
  const PDFObject& mk = dict_get(doc.objects, own, "MK");
  const Dict* mkd = mk.entries();
  int64_t rotation = 0;
  if (mkd) {
    const PDFObject& r = dict_get(doc.objects, *mkd, "R");
    // The second fmod brings negative angles into 0 to 359, so -90 becomes 270 and 450 becomes 90.
    // Other angles than 90, 180 and 270 leave the content upright.
    if (r.is_number()) rotation = truncate_to_i64(std::fmod(std::fmod(r.number(), 360.0) + 360.0, 360.0));
  }
  double w = width, h = height;
  // Content is laid out in the box as the reader sees it, with width and height exchanged for a
  // quarter turn. The matrix then maps it back: at 90 degrees the origin goes to (width, 0) and
  // the opposite corner to (0, height).
  if (rotation == 90 || rotation == 270) std::swap(w, h);
  std::optional<std::vector<double>> matrix;
  if (rotation == 90) matrix = std::vector<double>{0, 1, -1, 0, width, 0};
  if (rotation == 180) matrix = std::vector<double>{-1, 0, 0, -1, width, height};
  if (rotation == 270) matrix = std::vector<double>{0, -1, 1, 0, 0, height};

  // 2. Classification.
  const PDFObject& ft = inherited(doc, widget, "FT");
  bool choice = ft.is_name("Ch");
  // Whatever is not a choice, button or signature is treated as text, an object without a field
  // type included.
  bool text = !(choice || ft.is_name("Btn") || ft.is_name("Sig"));
  int64_t flags = int_of(inherited(doc, widget, "Ff"));
  bool list_box = choice && !(flags & 0x20000);
  bool multiline = text && (flags & 0x1000);
  bool password = text && (flags & 0x2000);
  const PDFObject& max_len_obj = inherited(doc, widget, "MaxLen");
  double max_len = max_len_obj.is_number() ? max_len_obj.number() : 0;
  // A multiline field cannot be a comb, and the length must be positive because the cell width is
  // divided by it.
  bool comb = text && max_len > 0 && (flags & 0x1000000) && !(flags & 0x1000);

  const PDFObject& opt = inherited(doc, widget, "Opt");
  std::vector<ChoiceOption> options;
  std::vector<size_t> selection;
  if (list_box) {
    if (opt.is_array()) {
      for (const PDFObject& e : opt.array_items()) {
        const PDFObject& r = doc.resolve(e);
        // An option is either a pair of stored value and label, or a single string that serves as
        // both.
        if (r.is_array() && r.array_items().size() >= 2)
          options.push_back({decode_text_string(doc.resolve(r.array_items()[0])),
                             decode_text_string(doc.resolve(r.array_items()[1]))});
        else
          options.push_back({decode_text_string(r), decode_text_string(r)});
      }
    }
    std::vector<std::string> texts;
    if (!value.empty()) texts.emplace_back(value);
    const PDFObject& v = inherited(doc, widget, "V");
    if (v.is_array()) {
      for (const PDFObject& e : v.array_items()) texts.push_back(decode_text_string(doc.resolve(e)));
    } else if (!v.is_null()) {
      std::string t = decode_text_string(v);
      if (!t.empty()) texts.push_back(std::move(t));
    }
    // Options are the outer loop, so the selection comes out in list order, and the break keeps an
    // option from being added twice.
    for (size_t i = 0; i < options.size(); ++i)
      for (const std::string& t : texts)
        if (options[i].value == t || options[i].label == t) {
          selection.push_back(i);
          break;
        }
    const PDFObject& idx = inherited(doc, widget, "I");
    // The index array counts only when no text matched. An index must be a whole number within the
    // options, since it is used to select a row.
    if (selection.empty() && idx.is_array()) {
      for (const PDFObject& e : idx.array_items()) {
        const PDFObject& r = doc.resolve(e);
        if (!r.is_number()) continue;
        double d = r.number();
        if (d >= 0 && d == std::trunc(d) && d < static_cast<double>(options.size()))
          selection.push_back(static_cast<size_t>(d));
      }
    }
  }

  // 3. Display text.
  std::string display(value);
  // The value given for a choice field may be the stored one, while the reader should see its
  // label. The first pair that matches wins, and a value without a match is shown as it is.
  if (choice && opt.is_array()) {
    for (const PDFObject& e : opt.array_items()) {
      const PDFObject& r = doc.resolve(e);
      if (r.is_array() && r.array_items().size() >= 2 && decode_text_string(doc.resolve(r.array_items()[0])) == value) {
        display = decode_text_string(doc.resolve(r.array_items()[1]));
        break;
      }
    }
  }
  if (password) {
    // Counts characters, so a two-byte letter gives one star.
    size_t chars = 0;
    for (size_t pos = 0; pos < display.size(); ++chars) next_utf8(display, pos);
    display.assign(chars, '*');
  }
  if (!multiline) display = collapse_line_breaks(display);

  // 4-5. The form and the DA text.
  const Dict* catalog = catalog_dict(doc);
  const PDFObject& form = catalog ? dict_get(doc.objects, *catalog, "AcroForm") : NULL_PDF_OBJECT;
  const Dict* form_dict = form.entries();
  const PDFObject* da_obj = &inherited(doc, widget, "DA");
  if (da_obj->is_null() && form_dict) da_obj = &dict_get(doc.objects, *form_dict, "DA");
  std::string da_text = da_obj->is_null() ? std::string() : decode_text_string(*da_obj);

  // 6-7. DA and font.
  DefaultAppearance da = parse_default_appearance(da_text);
  // The resource name is looked up in the form's font resources for the real font name. If that
  // fails the name itself is matched, which still turns "HeBo" into Helvetica-Bold.
  std::string resource = da.font ? *da.font : std::string("Helv");
  std::string base_font = resource;
  if (form_dict) {
    const PDFObject& dr = dict_get(doc.objects, *form_dict, "DR");
    if (const Dict* drd = dr.entries()) {
      const PDFObject& fonts = dict_get(doc.objects, *drd, "Font");
      if (const Dict* fd = fonts.entries()) {
        const PDFObject& entry = dict_get(doc.objects, *fd, resource);
        if (const Dict* ed = entry.entries())
          if (auto bf = dict_get_name(doc.objects, *ed, "BaseFont")) base_font = sanitize_utf8(*bf);
      }
    }
  }
  TARVIK_ASSIGN(size_t font_index, find_or_embed_font(doc, context, choose_standard_font(base_font)));
  // The reference stays valid to the end because nothing below adds to context.fonts.
  EmbeddedFont& font = context.fonts[font_index];

  // 8. Glyphs.
  GlyphMap glyphs;
  std::string needed;
  if (list_box && !options.empty()) {
    // Labels of rows that will not be visible are registered too, so one character the font lacks
    // in any option leads to the fallback below.
    for (const ChoiceOption& o : options) needed += o.label;
    needed += display;
  }
  if (!register_text_glyphs(font, list_box && !options.empty() ? std::string_view(needed) : std::string_view(display),
                            glyphs)) {
    if (PDFObject* t = get_object_mut(doc, target))
      if (Dict* td = t->entries()) dict_remove(*td, "AP");
    if (auto root = root_object_number(doc.trailer)) {
      PDFObject* cat = get_object_mut(doc, *root);
      if (cat && cat->entries()) {
        PDFObject* af = dict_lookup_mut(*cat->entries(), "AcroForm");
        // The form dictionary may be an object of its own or sit directly in the catalog, and the
        // flag has to be set where it lives.
        if (af && af->is_ref()) {
          uint32_t n = af->ref().num;
          set_object_entry(doc, n, "NeedAppearances", PDFObject::boolean(true));
        } else if (af && af->entries()) {
          dict_set(*af->entries(), "NeedAppearances", PDFObject::boolean(true));
        }
      }
    }
    return WidgetTextOutcome{true};
  }

  // 9. Size.
  double size = da.size;
  if (size == 0) {
    if (list_box)
      size = 10;
    else if (multiline)
      size = 10;
    else
      size = std::min(0.7 * h, 12.0);
    // Only a single line is shrunk to its width, as the other kinds wrap, scroll or use cells. The
    // lower bound of 0.001 avoids dividing by zero for text without width.
    if (!multiline && !comb && !list_box && !display.empty()) {
      double fit = (w - 4) / std::max(text_advance(display, glyphs, font), 0.001);
      if (!std::isnan(fit) && fit < size) size = fit;
    }
    size = std::max(size, 4.0);
  }
  // A line taller than the box would show as a strip of itself: the size comes down to the
  // largest whose line fits inside the padding, or, in a box too short for 4 points there,
  // inside the whole box.
  double pad = 1;
  if (!comb && !list_box) {
    const FieldFontMetrics* metrics = find_standard_metrics(font.name);
    double above = metrics ? metrics->ascender / 1000.0 : 0.718;
    double below = metrics ? -metrics->descender / 1000.0 : 0.207;
    auto fit = [&](double p) {
      // Multiline: the first baseline sits 0.95 s under h - 2. Single line: the baseline at
      // h / 2 - 0.28 s, the line's top and bottom each within p of the box.
      return multiline ? (h - 2 - p) / (0.95 + below) : (h / 2 - p) / std::max(above - 0.28, 0.28 + below);
    };
    // Applies to a size given in the DA text as well. For Helvetica on a single line the divisor
    // is max(0.438, 0.487), so a box 10 high allows (5 - 1) / 0.487 = 8.2, and a size of 12 comes
    // down to that.
    if (size > fit(1)) {
      double room = fit(1);
      // In a box 5 high the padded room is only 3.1 points. Dropping the padding raises it to 5.1,
      // and pad also widens the clip below, so the line is not cut.
      if (room < 4) {
        pad = 0;
        room = fit(0);
      }
      if (room > 0) size = std::min(size, room);
    }
  }

  // 10. Layout.
  WidgetLayoutInput in;
  in.text = display;
  in.w = w;
  in.h = h;
  in.size = size;
  in.multiline = multiline;
  in.comb = comb;
  in.list_box = list_box;
  in.max_len = max_len;
  in.options = &options;
  in.selection = &selection;
  in.quadding = int_of(inherited(doc, widget, "Q"));
  in.top_index = std::max<int64_t>(0, int_of(inherited(doc, widget, "TI")));
  in.glyphs = &glyphs;
  in.font = &font;
  WidgetLayout layout = layout_widget_text(in);
  std::string text_block;
  // F0 has to match the name in the Resources dictionary written further down. Without text there
  // is no text block at all.
  if (!layout.text_ops.empty()) {
    text_block = "BT /F0 " + num(size) + " Tf " + da.colour;
    for (const std::string& op : layout.text_ops) {
      text_block += ' ';
      text_block += op;
    }
    text_block += " ET";
  }
  std::string highlight;
  if (!layout.highlights.empty()) {
    // Enclosed in q and Q so that the fill colour does not carry over to the text, which is drawn
    // after it.
    highlight = "q 0.6 0.75 0.95 rg";
    for (const std::string& r : layout.highlights) {
      highlight += ' ';
      highlight += r;
    }
    highlight += " f Q ";
  }

  // 11. Background and border.
  const PDFObject& bs = dict_get(doc.objects, own, "BS");
  const PDFObject& border = dict_get(doc.objects, own, "Border");
  std::optional<std::string> bg, bc;
  if (mkd) {
    bg = colour_array_operator(doc, dict_get(doc.objects, *mkd, "BG"), false);
    bc = colour_array_operator(doc, dict_get(doc.objects, *mkd, "BC"), true);
  }
  double bw = 1;
  const Dict* bsd = bs.entries();
  std::optional<double> bs_w = bsd ? dict_get_number(doc.objects, *bsd, "W") : std::nullopt;
  // The width in BS goes before the third number of Border, and 1 is the default. A third entry
  // that is not a number gives 0, which means no border.
  if (bs_w) {
    bw = *bs_w;
  } else if (border.is_array() && border.array_items().size() >= 3) {
    const PDFObject& third = doc.resolve(border.array_items()[2]);
    bw = third.is_number() ? third.number() : 0;
  }
  std::string style = "S";
  if (bsd)
    if (auto s = dict_get_name(doc.objects, *bsd, "S")) style = *s;
  bool dashed = style == "D", underline = style == "U";
  std::string dash = dashed ? "[3] 0 d " : "";
  // Goes in front of the clipped part of the content, so that the background and border reach the
  // edge of the box instead of stopping at the padding.
  std::string frame;
  if (bg) frame += "q " + *bg + " 0 0 " + num(w) + ' ' + num(h) + " re f Q ";
  // A stroke lies half on either side of its path, so the path is moved in by half the width. With
  // a border of 2 in a box 100 wide it starts at 1 and is 98 wide, and the ink ends exactly at the
  // edges.
  if (bc && bw > 0) {
    if (underline)
      frame += "q " + *bc + ' ' + num(bw) + " w 0 " + num(bw / 2) + " m " + num(w) + ' ' + num(bw / 2) + " l S Q ";
    else
      frame += "q " + *bc + ' ' + num(bw) + " w " + dash + num(bw / 2) + ' ' + num(bw / 2) + ' ' +
               num(std::max(0.0, w - bw)) + ' ' + num(std::max(0.0, h - bw)) + " re S Q ";
  }
  std::string dividers;
  if (comb && bc && bw > 0 && max_len > 1) {
    // Dividers only up to 1,000 cells: a larger MaxLen draws nothing readable anyway.
    double cells = std::min(max_len, 1000.0);
    dividers = "q " + *bc + ' ' + num(bw) + " w " + dash;
    bool first = true;
    // Starts at 1 because the outer edges belong to the border. The spacing is w / max_len, the
    // same cell width that layout_widget_text uses, so characters stand between the lines.
    for (double i = 1; i < cells; ++i) {
      double x = (w / max_len) * i;
      if (!first) dividers += ' ';
      first = false;
      dividers += num(x) + " 0 m " + num(x) + ' ' + num(h) + " l";
    }
    dividers += " S Q ";
  }

  // 12-13. Content and stream.
  std::string content = frame + "/Tx BMC q " + num(pad) + ' ' + num(pad) + ' ' + num(std::max(0.0, w - 2 * pad)) + ' ' +
                        num(std::max(0.0, h - 2 * pad)) + " re W n " + highlight + dividers + text_block + " Q EMC";
  Dict dict;
  dict_set(dict, "Type", PDFObject::name("XObject"));
  dict_set(dict, "Subtype", PDFObject::name("Form"));
  // The box is the upright one, before the matrix is applied.
  dict_set(dict, "BBox", number_array_object({0, 0, w, h}));
  if (matrix) dict_set(dict, "Matrix", number_array_object(*matrix));
  dict_set(dict, "Resources",
           PDFObject::dictionary(Dict{{"Font", PDFObject::dictionary(Dict{{"F0", font.font_ref}})}}));
  dict_set(dict, "Length", PDFObject::integer(static_cast<int64_t>(content.size())));
  Bytes data(content.begin(), content.end());
  PDFObject ap = add_object(doc, PDFObject::stream(std::move(dict), StreamData(std::move(data))));
  // AP becomes a new dictionary with the normal appearance alone.
  if (const PDFObject* t = doc.get(target); t && t->is_dict_or_stream())
    set_object_entry(doc, target, "AP", PDFObject::dictionary(Dict{{"N", ap}}));
  return WidgetTextOutcome{false};
}

}  // namespace tarvik
