// A page's text as the engine reads it: lines of characters in content order, each
// character with its text, origin and quad in display space (points, origin at the top-left
// corner of the visible box after the page's rotation, y downwards), and three flags about
// text that cannot be read or is not seen. One walk of the page's content with the text
// visitor builds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content_lexer/content_walker.h"
#include "lib/result.h"
#include "model/document.h"
#include "page/page.h"

namespace tarvik {

// What the text editor reads of a character besides its geometry (filled only when the
// visitor records character details).
struct CharDetail {
  SharedFont font;        // none for a space a gap between glyphs became
  double font_size = 0;   // Tf size
  double size = 0;        // the glyph's height in display space
  double horizontal = 0;  // the glyph's baseline length per em in display space
  double advance = 0;     // em
  uint64_t code = 0;
  uint32_t code_length = 1;
  uint32_t glyph_chars = 1;  // characters the glyph gave; more than one: a multi-character glyph
  std::string colour_space = "DeviceGray";
  std::vector<double> colour;
  const PDFObject* colour_space_object = nullptr;  // borrowed from the document
  bool pattern = false;
  int32_t render_mode = 0;
  double fill_alpha = 1;
  std::optional<Rect> clip;
  bool from_gap = false;
};

struct TextLine {
  std::optional<Rect> bbox;        // union of the characters' quads; none before the first
  std::vector<std::string> chars;  // one code point each (UTF-8)
  // Ten numbers per character: origin x, y, then the quad's corners upper-left,
  // upper-right, lower-left, lower-right as x, y pairs.
  std::vector<double> geometry;
  std::vector<uint8_t> rtl_flags;         // 1 when the character's glyph is right-to-left
  std::vector<double> sizes;              // each character's glyph size in display space
  std::array<double, 2> direction{1, 0};  // unit baseline of the glyph that started the line
  std::array<double, 2> pen{0, 0};        // where the next glyph of the line is expected
  bool rtl = false;
  bool vertical = false;            // started by a vertical-writing glyph; nothing joins it
  std::vector<CharDetail> details;  // one per character with character details, else empty
};

struct StructuredText {
  std::vector<TextLine> lines;  // in the order they were started, none empty
  bool no_text = true;          // every character blank (none at all included)
  bool unmapped_characters = false;
  bool hidden_or_clipped_text = false;
  // With StructuredTextOptions only: the display-space boxes of the images the page paints,
  // and the fonts the walk loaded by object number.
  std::vector<Rect> images;
  std::vector<std::pair<uint32_t, SharedFont>> fonts;
};

// What a reading records beyond the default: each character's CharDetail (TextLine::details)
// and the fonts loaded, and the painted images. The default reading records neither.
struct StructuredTextOptions {
  bool char_details = false;
  bool images = false;
  // Keeps the glyphs of hidden optional content and those outside the page or the clip as
  // characters (still flagged in hidden_or_clipped_text), for checks of what a file holds.
  bool include_hidden = false;
};

// The default optional-content configuration of a document.
struct OcConfig {
  bool configured = false;
  bool base_on = true;
  std::unordered_set<uint32_t> on_set, off_set;
};

// The catalog's OCProperties D configuration; none configured when it is missing.
OcConfig read_oc_config(const PDFDocument& doc);
// Whether an optional-content group entry (as stored: a reference keeps its number) is on.
bool ocg_state(const OcConfig& config, const PDFObject* entry);
// Whether content marked with an OC entry (a group or a membership dictionary) is visible.
bool oc_visible(const PDFDocument& doc, const OcConfig& config, const PDFObject* entry);

// The display matrix a page's walk starts with, and the display width and height.
struct DisplaySpace {
  Matrix matrix = kIdentityMatrix;
  double width = 0, height = 0;
};
DisplaySpace display_space(const PageBox& geometry);

// The page's structured text. Fails only as the page's content or its walk fails (the
// message unchanged).
Result<StructuredText> page_structured_text(const PDFDocument& doc, const Dict& page);
Result<StructuredText> page_structured_text(const PDFDocument& doc, const Dict& page,
                                            const StructuredTextOptions& options);
// The page's text (lines_to_text, trimmed of white space); empty when the page cannot be read.
std::string page_plain_text(const PDFDocument& doc, const Dict& page);

// The structured text of many pages of one document, as page_structured_text reads each,
// with the document's optional-content configuration read once and loaded fonts kept from
// page to page (within a memory budget). The document must not change while it is used.
class StructuredTextReader {
 public:
  explicit StructuredTextReader(const PDFDocument& doc, StructuredTextOptions options = {});
  Result<StructuredText> read(const Dict& page);

 private:
  const PDFDocument& doc_;
  StructuredTextOptions options_;
  OcConfig oc_;
  std::unordered_map<uint32_t, FontLoad> fonts_;
  SharedFont default_font_;
};

// Each line's characters in reading order, a line feed after each line; empty for no lines.
std::string lines_to_text(std::span<const TextLine> lines);
inline std::string lines_to_text(const StructuredText& text) { return lines_to_text(text.lines); }
// The indices of the line's characters in reading order: index order for a left-to-right
// line; for a right-to-left line from last to first, with runs of left-to-right characters
// (digits, Latin words) kept in their order.
std::vector<size_t> line_reading_order(const TextLine& line);
// The eight quad numbers of a character (upper-left, upper-right, lower-left, lower-right).
std::span<const double, 8> line_char_quad(const TextLine& line, size_t index);
// Appends a character: its text, origin and quad, widening the line's box.
void line_push_char(TextLine& line, std::string_view text, std::span<const double, 8> quad, bool rtl, double origin_x,
                    double origin_y, double size = 0);

// White space as page text tests it (the engine's set), of one code point and of a text.
bool is_text_white_space(uint32_t cp);
// Non-empty and white space only.
bool is_blank_text(std::string_view utf8);

// The text visitor's own steps, for the walk and its tests.
class TextVisitor : public ContentVisitor {
 public:
  TextVisitor(const OcConfig& oc, const Dict* page_resources, const DisplaySpace& display);

  Status on_image(const ImageEvent& event) override;
  Status on_inline_image(const InlineImageEvent& event) override;
  void on_marked(const PDFDocument& doc, const ContentOperation& operation, const Dict* resources) override;
  bool skip_form(const PDFDocument& doc, const PDFObject& form, const Dict* resources) override;
  void on_begin_glyph_run(const GlyphRunStart& run) override;
  void on_glyph(const GlyphEvent& glyph) override;

  // The lines with characters and the flags, once the walk is done.
  StructuredText finish();
  // Records a CharDetail for every character (off by default).
  void set_char_details(bool on) { details_ = on; }
  // Records the display-space box of every painted image (off by default).
  void set_images(bool on) { images_ = on; }
  // Keeps hidden, off-page and clipped glyphs as characters (off by default).
  void set_include_hidden(bool on) { include_hidden_ = on; }

 private:
  // Whether a glyph with unit baseline (dx, dy) at (ox, oy), s its size, goes on `line`;
  // `along` is its distance from the line's pen along the line.
  static bool continues(const TextLine& line, bool vertical_font, double dx, double dy, double ox, double oy, double s,
                        double& along);

  struct ActualText {
    std::optional<std::string> text;
    bool used = false;
  };

  const OcConfig& oc_;
  const Dict* page_resources_;
  Rect page_box_;
  bool test_page_box_;

  std::optional<size_t> current_line_;
  std::optional<Rect> clip_;
  std::vector<TextLine> lines_;
  std::vector<uint8_t> mark_stack_;
  std::vector<ActualText> actual_text_stack_;
  uint64_t hidden_depth_ = 0;
  int32_t render_mode_ = 0;
  double fill_alpha_ = 1;
  uint64_t dropped_count_ = 0;
  uint64_t invisible_count_ = 0;
  uint64_t unmapped_count_ = 0;
  std::string normalised_;  // the current glyph's text, reused
  bool details_ = false;
  bool images_ = false;
  std::vector<Rect> image_boxes_;
  bool include_hidden_ = false;
  CharDetail run_detail_;  // the run's part of each character's detail
};

// Page text's normalisation of one glyph's text: ligatures spelt out, the space-like
// characters as U+0020, the Arabic presentation forms in their NFKC form.
void normalise_glyph_text(std::string_view text, std::string& out);
// The NFKC form of a code point of U+FB50-U+FDFF or U+FE70-U+FEFF; none when it has none.
std::optional<std::string_view> compat_form(uint32_t cp);
// Whether every code point of the (non-empty) text is a combining mark the quad widens.
bool is_combining_marks(std::string_view utf8);
// Right-to-left code points: U+0590-U+08FF, U+FB1D-U+FDFF, U+FE70-U+FEFF.
bool is_rtl_code_point(uint32_t cp);

}  // namespace tarvik
