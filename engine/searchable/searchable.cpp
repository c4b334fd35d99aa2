/*
 * Lays recognised words as invisible text over the pages of an existing PDF, so that the text can
 * be searched while the pages look the same. start() checks the file and the OCR records and sorts
 * the pages; each step() then takes one page, drops the words its own text already covers and adds
 * content streams for the rest. finish() writes the fonts the steps used and serialises the
 * document, or returns the input bytes when nothing was added or repaired. SearchableState carries
 * the document and the fonts between these calls. A font hands out its character codes as words
 * are drawn, so finish() belongs after the last step.
 */
#include "searchable/searchable.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "content_lexer/content_lexer.h"
#include "fontdata/glyph_names.h"
#include "fontdata/std14.h"
#include "fontdata/truetype.h"
#include "fonts/subset.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "parser/load.h"
#include "parser/parser.h"
#include "structured_text/structured_text.h"
#include "unicode/bidi.h"
#include "unicode/normalize.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr size_t kMinBytes = 8;
// 300 * 1024 * 1024 bytes, the 300 MB named in kBadSize.
constexpr size_t kMaxBytes = 314572800;
constexpr size_t kMaxRecords = 5000;
constexpr size_t kMaxPageWords = 20000;
constexpr uint64_t kMaxPageChars = 500000;
// The totals over all records are tighter than the page limits multiplied out: ten pages with
// 20000 words each already reach this one.
constexpr uint64_t kMaxWords = 200000;
constexpr uint64_t kMaxChars = 5000000;
constexpr uint64_t kMaxWordChars = 5000;
constexpr size_t kMaxNativeChars = 200000;
// Counts a character once for each grid cell its box touches, so the limit holds down the grid's
// memory and not just the number of characters.
constexpr size_t kMaxGridEntries = 1000000;
constexpr uint64_t kMaxCellsPerBox = 2048;
constexpr size_t kMaxFields = 20000;
constexpr uint32_t kMaxFieldDepth = 64;
constexpr size_t kMaxContentTokens = 50000000;

constexpr const char* kBadSize = "Choose a valid PDF smaller than 300 MB.";
constexpr const char* kNotPdf = "This file could not be opened as a PDF.";
constexpr const char* kPassword = "Password-protected PDFs cannot be exported with OCR text.";
constexpr const char* kNeedsRepair = "This PDF needs repair before searchable export.";
constexpr const char* kFormStructure = "This PDF has an unsupported form structure.";
constexpr const char* kSigned = "Digitally signed PDFs cannot be exported without invalidating their signatures.";
constexpr const char* kXfa = "XFA forms are not supported by searchable export.";
constexpr const char* kLayered = "Layered PDFs are not supported by searchable export yet.";
constexpr const char* kPageCount = "Choose recognised text from between 1 and 5000 pages.";
constexpr const char* kBadPage = "The recognised text contains invalid page data.";
constexpr const char* kTooMuch = "There is too much recognised text for one export.";
constexpr const char* kBadWord = "The recognised text contains invalid word data.";
constexpr const char* kOutside = "The recognised text lies outside its page.";
constexpr const char* kStale = "The page geometry changed. Recognise this page again before exporting.";
constexpr const char* kNativeTooMuch = "This page contains too much native text for searchable export.";
constexpr const char* kNativeGeometry = "This page has unsupported native text geometry.";
constexpr const char* kGlyph = "The OCR font cannot represent a recognised character. Review the recognised text.";
constexpr const char* kWidth = "The recognised text contains an invalid word width.";
constexpr const char* kGeometry = "The recognised text contains invalid word geometry.";

// The returned failure converts to a Result of any value type with this error type, so the same
// call serves start(), step(), finish() and the field walk.
Failure<SearchableFailure> refuse(const char* code, const char* message) {
  return fail(SearchableFailure{code, message});
}

using Matrix6 = std::array<double, 6>;

struct OcrWord {
  std::string text;
  // Four corners as x, y pairs in page space. step() reads them as top start, top end, bottom end,
  // bottom start, seen in the word's own direction.
  std::array<double, 8> quad{};
};

// One checked record. The page number counts from 1, and view_box is the page box at recognition
// time, which step() compares with the box the page has now.
struct OcrPage {
  uint64_t page = 0;
  std::string language;
  int64_t rotation = 0;
  Rect view_box;
  std::vector<OcrWord> words;
};

enum class FontKind : uint8_t { Latin, Arabic, Cjk };

struct FontChar {
  uint32_t cid = 0;
  double advance = 0;  // em
};

// A font and the characters drawn with it so far. chars and order grow together: the code point
// with CID n is order[n - 1], and finish() relies on that when it writes widths and the Unicode
// map.
struct OcrFont {
  FontKind kind = FontKind::Latin;
  std::string name;
  std::optional<TrueTypeInfo> program;                                 // the metric font, when given
  std::unordered_map<uint32_t, std::pair<uint32_t, double>> standard;  // Helvetica: glyph, advance
  std::map<uint32_t, FontChar> chars;                                  // by code point
  std::vector<uint32_t> order;                                         // code points by CID - 1
  // Zero means that no word has used the font, and finish() then writes nothing for it.
  uint32_t object = 0;                                                 // the Type0 font, numbered on first use
};

// The characters that take a full em in the CJK font. The ranges end at U+FFEF, so characters
// beyond the 16-bit plane are not encodable there, nor are Hangul syllables such as U+AC00.
bool is_cjk_wide(uint32_t cp) {
  return (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF);
}

// The glyph and advance a font gives a character; none when it cannot encode it.
std::optional<std::pair<uint32_t, double>> font_metric(const OcrFont& font, uint32_t cp) {
  // The CJK font has no program to measure: printable ASCII counts as half an em and wide
  // characters as one. The code point is returned as the glyph number, which step() merely checks
  // against 65535.
  if (font.kind == FontKind::Cjk) {
    if (cp >= 0x20 && cp <= 0x7E) return std::make_pair(cp, 0.5);
    if (is_cjk_wide(cp)) return std::make_pair(cp, 1.0);
    return std::nullopt;
  }
  if (font.program) {
    const TrueTypeInfo& info = *font.program;
    uint32_t glyph = truetype_glyph_for(info, cp);
    // Glyph 0 is the missing-glyph box, so it counts as not encodable.
    if (glyph == 0) return std::nullopt;
    double units = 0;
    // Glyphs past the end of the advance list share its last entry, as in a TrueType font whose
    // trailing glyphs have equal widths.
    if (!info.advances.empty()) units = info.advances[std::min<size_t>(glyph, info.advances.size() - 1)];
    double upem = info.units_per_em > 0 ? info.units_per_em : 1000;
    // Rounds to thousandths of an em, the unit of PDF widths: 1229 units at 2048 per em are
    // 600.098 thousandths and become 0.6. step() and finish() thus work with the same width.
    return std::make_pair(glyph, std::round(units * 1000 / upem) / 1000);
  }
  auto found = font.standard.find(cp);
  if (found == font.standard.end()) return std::nullopt;
  return found->second;
}

// Decides how a page is drawn, not which script it has: Russian counts as Latin here. The three
// languages named get one form per word, the others a single text object.
bool is_latin_language(std::string_view language) {
  return language != "chi_sim" && language != "jpn" && language != "ara";
}

bool known_language(std::string_view id) {
  static constexpr std::string_view kIds[] = {"eng",     "tur", "deu", "fra", "spa",    "por",
                                              "chi_sim", "jpn", "ara", "rus", "eng+tur"};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// At most six decimals, trailing zeros dropped, never "-0". Below 1e9 the shortest form of
// the snapped value is its six-decimal form, written here without the general formatter.
void append_number_text(std::string& out, double value) {
  // Works on whole millionths: 0.05 becomes 50000, four zeros are stripped to leave 5 with a width
  // of 2, and filling from the right gives ".05".
  const double scaled = std::round(value * 1e6);
  const double snapped = scaled / 1e6;
  // A tiny negative value such as -0.0000001 rounds to negative zero and is caught here, as are
  // infinities and NaN, which have no form in a content stream.
  if (!std::isfinite(snapped) || snapped == 0) {
    out.push_back('0');
    return;
  }
  // Below this limit the scaled value stays under 1e15, which a double and an int64_t both hold
  // exactly.
  if (std::fabs(snapped) >= 1e9) {
    append_js_number(out, snapped);
    return;
  }
  auto k = static_cast<int64_t>(scaled);
  if (k < 0) {
    out.push_back('-');
    k = -k;
  }
  char digits[24];
  int n = 0;
  // The test for n == 0 writes one digit even when the whole part is zero, so 0.5 does not come
  // out as ".5".
  for (int64_t whole = k / 1000000; n == 0 || whole > 0; whole /= 10) digits[n++] = static_cast<char>('0' + whole % 10);
  while (n > 0) out.push_back(digits[--n]);
  int64_t fraction = k % 1000000;
  if (fraction == 0) return;
  int width = 6;
  // Ends because the fraction is not zero at this point.
  while (fraction % 10 == 0) {
    fraction /= 10;
    --width;
  }
  out.push_back('.');
  char frac[6];
  for (int i = width - 1; i >= 0; --i) {
    frac[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(frac, static_cast<size_t>(width));
}

void append_hex16(std::string& out, uint32_t unit) {
  static const char kHex[] = "0123456789abcdef";
  const char digits[4] = {kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(digits, 4);
}

// Writes UTF-16BE code units as hex digits for a PDF hex string. Lone surrogates and values out of
// range become U+FFFD. U+1F600 gives d83dde00: 0xF600 shifted right by ten is 0x3D, and its low
// ten bits are 0x200.
std::string utf16be_hex(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 4);
  for (size_t pos = 0; pos < utf8.size();) {
    uint32_t cp = next_utf8(utf8, pos);
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      append_hex16(out, 0xD800 + ((cp - 0x10000) >> 10));
      append_hex16(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      append_hex16(out, cp);
    }
  }
  return out;
}

std::vector<uint32_t> code_points(std::string_view utf8) {
  std::vector<uint32_t> out;
  for (size_t pos = 0; pos < utf8.size();) out.push_back(next_utf8(utf8, pos));
  return out;
}

// The characters of one word in the order they are drawn: printable ASCII in a left-to-right
// language as it is, otherwise the word taken as one line of the language's direction in
// the bidirectional algorithm's visual order, each character once.
std::vector<uint32_t> visual_order(const std::u32string& logical, bool rtl_paragraph) {
  // The shortcut is limited to left-to-right lines, because in a right-to-left one the algorithm
  // can also move digits and punctuation that are plain ASCII.
  bool ascii = std::all_of(logical.begin(), logical.end(), [](char32_t c) { return c >= 0x20 && c <= 0x7E; });
  if (!rtl_paragraph && ascii) return std::vector<uint32_t>(logical.begin(), logical.end());
  unicode::BidiLevels levels = unicode::bidi_levels(
      logical, rtl_paragraph ? unicode::ParagraphDirection::right_to_left : unicode::ParagraphDirection::left_to_right);
  std::vector<uint32_t> out;
  out.reserve(logical.size());
  for (size_t i : unicode::visual_order(logical, levels)) out.push_back(logical[i]);
  return out;
}

// A word's recognised text in NFC.
std::string nfc_text(std::string_view utf8) {
  std::u32string text;
  for (size_t pos = 0; pos < utf8.size();) text.push_back(next_utf8(utf8, pos));
  std::u32string normal = unicode::nfc(text);
  // Text already in NFC is returned as its original bytes. Otherwise an e followed by U+0301, for
  // example, becomes the single U+00E9 and needs one glyph instead of two.
  if (normal == text) return std::string(utf8);
  std::string out;
  for (char32_t c : normal) append_utf8(out, c);
  return out;
}

// Slices of one text between two UTF-16 offsets, as JavaScript's slice reads them; none when
// an offset lies past the end or splits a pair. Words come in reading order, so the walk
// goes on from the last offset asked and starts over only for an earlier one.
class Utf16Slicer {
 public:
  // Keeps a view and not a copy, so the text must outlive the slicer.
  explicit Utf16Slicer(std::string_view text) : text_(text) {}

  // The caller must make sure that start does not exceed end, since the length is an unsigned
  // difference. start() checks this before it asks.
  std::optional<std::string_view> slice(uint64_t start, uint64_t end) {
    auto from = seek(start);
    if (!from) return std::nullopt;
    auto to = seek(end);
    if (!to) return std::nullopt;
    return text_.substr(*from, *to - *from);
  }

 private:
  std::optional<size_t> seek(uint64_t target) {
    if (target < units_) units_ = 0, pos_ = 0;
    while (units_ < target && pos_ < text_.size()) {
      uint32_t cp = next_utf8(text_, pos_);
      // A character above U+FFFF advances by two units. If one begins at offset 1, a target of 2
      // is stepped over to 3, and the comparison below then rejects it as splitting a pair.
      units_ += cp >= 0x10000 ? 2 : 1;
    }
    if (units_ != target) return std::nullopt;
    return pos_;
  }

  std::string_view text_;
  // units_ and pos_ name the same place in the text, one in UTF-16 units and one in bytes, and
  // must change together.
  uint64_t units_ = 0;
  size_t pos_ = 0;
};

// Checks the encoding first, so that the loop decodes well-formed text. Control characters are
// refused, tabs and line breaks among them, as are DEL and the range up to U+009F.
bool valid_word_text(std::string_view text) {
  if (!is_valid_utf8(text) || is_blank_text(text)) return false;
  if (utf16_units_of_utf8(text) > kMaxWordChars) return false;
  for (size_t pos = 0; pos < text.size();) {
    uint32_t c = next_utf8(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}

// Takes a pointer so that the result of find() can be passed as it is: an absent field and one of
// the wrong type both give no value.
std::optional<double> finite_number(const JsonValue* value) {
  if (!value || !value->is_number()) return std::nullopt;
  double v = value->as_double();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<uint64_t> whole_number(const JsonValue* value) {
  auto v = finite_number(value);
  // 9007199254740991 is 2 to the 53 minus 1, the largest value up to which a double tells all
  // whole numbers apart. The range is checked before the cast.
  if (!v || *v < 0 || std::floor(*v) != *v || *v > 9007199254740991.0) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

// The upright box around the four corners, in whatever order they come. For a slanted word it is
// larger than the word itself.
Rect quad_bounds(const std::array<double, 8>& q) {
  Rect r{q[0], q[1], q[0], q[1]};
  for (size_t i = 2; i < 8; i += 2) {
    r.x0 = std::min(r.x0, q[i]);
    r.x1 = std::max(r.x1, q[i]);
    r.y0 = std::min(r.y0, q[i + 1]);
    r.y1 = std::max(r.y1, q[i + 1]);
  }
  return r;
}

// An inverted rectangle has area 0, so step() can pass the cut of two boxes that do not meet
// without a test of its own.
double area(const Rect& r) { return std::max(0.0, r.x1 - r.x0) * std::max(0.0, r.y1 - r.y0); }

// The fields walk of the signature test, iterative and bounded.
Result<bool, SearchableFailure> has_signed_field(const PDFDocument& doc, const Dict& form) {
  // A field still to be visited, with its depth from the Fields array, which starts at 1, and
  // whether an ancestor made it a signature field.
  struct Visit {
    const PDFObject* node;
    uint32_t depth;
    bool sig;
  };
  std::vector<Visit> stack;
  const PDFObject& fields = dict_get(doc.objects, form, "Fields");
  if (!fields.is_array()) return false;
  // Pushed in reverse, so the stack hands the fields out in document order.
  for (auto it = fields.array_items().rbegin(); it != fields.array_items().rend(); ++it)
    stack.push_back({&*it, 1, false});
  std::set<uint32_t> seen;
  size_t visited = 0;
  while (!stack.empty()) {
    Visit visit = stack.back();
    stack.pop_back();
    // Each referenced object is visited once, which ends the walk when Kids lead back to an
    // ancestor. Direct dictionaries cannot form such a loop.
    if (visit.node->is_ref() && !seen.insert(visit.node->ref().num).second) continue;
    const PDFObject& node = doc.resolve(*visit.node);
    if (!node.is_dict()) continue;
    if (++visited > kMaxFields || visit.depth > kMaxFieldDepth) return refuse("PDF_UNSUPPORTED", kFormStructure);
    const Dict& dict = node.dict_entries();
    bool sig = visit.sig;
    // FT is inherited: a field without one keeps its parent's type, and its own value overrides
    // that.
    if (auto type = dict_get_name(doc.objects, dict, "FT")) sig = *type == "Sig";
    // A signature field without V is just an empty place to sign and does not stop the export.
    if (sig && !dict_get(doc.objects, dict, "V").is_null()) return true;
    const PDFObject& kids = dict_get(doc.objects, dict, "Kids");
    if (kids.is_array())
      for (auto it = kids.array_items().rbegin(); it != kids.array_items().rend(); ++it)
        stack.push_back({&*it, visit.depth + 1, sig});
  }
  return false;
}

// The q nesting the page's content leaves: restores with nothing saved, and saves left open.
std::pair<uint64_t, uint64_t> content_balance(ByteView content) {
  ContentLexer lexer(content);
  ContentToken token;
  uint64_t depth = 0, stray = 0;
  // Counting stops at the end, at the first token that cannot be read or at the token limit, and
  // what was counted so far is returned. For "Q q q Q" that is one stray restore and one open
  // save.
  for (size_t n = 0; n < kMaxContentTokens; ++n) {
    if (lex_content_token_into(lexer, 0, token) != nullptr || token.kind == ContentTokenKind::End) break;
    if (token.is_operator("q"))
      ++depth;
    else if (token.is_operator("Q")) {
      if (depth > 0)
        --depth;
      else
        ++stray;
    }
  }
  return {stray, depth};
}

// Only the first two elements carry the result, x and then y; the rest are zero.
Matrix6 apply_point(const Matrix6& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5], 0, 0, 0, 0};
}

// Builds a small TrueType font with two glyphs that have no outline. finish() embeds it for each
// font used, while the real widths go into the PDF's own width array.
Bytes invisible_truetype() {
  auto put16 = [](Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  auto put32 = [&](Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
  };
  Bytes glyf(4, 0);
  Bytes head;
  put32(head, 0x00010000);
  put32(head, 0x00010000);
  put32(head, 0);  // checksum adjustment, set below
  put32(head, 0x5F0F3CF5);
  put16(head, 0);
  put16(head, 1000);
  for (int i = 0; i < 16; ++i) head.push_back(0);  // created, modified
  put16(head, 0);
  put16(head, 0);
  put16(head, 1000);
  put16(head, 1000);
  put16(head, 0);  // macStyle
  put16(head, 8);  // lowest size
  put16(head, 2);  // direction hint
  // Must agree with loca below, which holds 4-byte offsets.
  put16(head, 1);  // long offsets
  put16(head, 0);
  Bytes hhea;
  put32(hhea, 0x00010000);
  put16(hhea, 800);
  put16(hhea, static_cast<uint16_t>(-200));
  put16(hhea, 0);
  put16(hhea, 1000);
  put16(hhea, 0);  // min left side bearing
  put16(hhea, 0);  // min right side bearing
  put16(hhea, 0);  // x max extent
  put16(hhea, 1);  // caret slope rise
  put16(hhea, 0);
  put16(hhea, 0);
  for (int i = 0; i < 4; ++i) put16(hhea, 0);
  put16(hhea, 0);  // metric data format
  // The number of width pairs, matched by the two written to hmtx next.
  put16(hhea, 2);
  Bytes hmtx;
  for (int i = 0; i < 2; ++i) {
    put16(hmtx, 1000);
    put16(hmtx, 0);
  }
  // Three 4-byte offsets, one more than there are glyphs. All are zero, so each glyph has length
  // zero and draws nothing.
  Bytes loca(12, 0);
  Bytes maxp;
  put32(maxp, 0x00010000);
  put16(maxp, 2);
  for (int i = 0; i < 4; ++i) put16(maxp, 0);
  put16(maxp, 1);  // zones
  for (int i = 0; i < 8; ++i) put16(maxp, 0);
  Bytes font =
      assemble_sfnt({{"glyf", glyf}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}});
  // Find head in the directory and write the whole-file adjustment.
  uint16_t tables = static_cast<uint16_t>((font[4] << 8) | font[5]);
  for (size_t i = 0; i < tables; ++i) {
    // The table directory starts after a 12-byte header and has 16 bytes per table: the tag, a
    // checksum, the offset at byte 8 and the length.
    size_t record = 12 + i * 16;
    if (std::string_view(reinterpret_cast<const char*>(font.data() + record), 4) != "head") continue;
    size_t offset = read_u32_be(font, record + 8);
    // The sum has to be taken while the adjustment field in head is still zero, as it was written
    // above. The field lies 8 bytes into the table, after two 32-bit values.
    uint32_t adjustment = 0xB1B0AFBAu - sfnt_checksum(font);
    for (int k = 0; k < 4; ++k)
      font[offset + 8 + static_cast<size_t>(k)] = static_cast<uint8_t>(adjustment >> (24 - 8 * k));
  }
  return font;
}

}  // namespace

// What the calls of one export share. step() changes doc in place, so the original bytes are kept
// in input for the case that nothing needs changing.
struct SearchableState {
  SharedBuffer input;
  PDFDocument doc;
  std::vector<uint32_t> page_objects;
  std::vector<OcrPage> pages;  // ascending
  // Index into pages of the next record to process, not a page number.
  size_t next = 0;
  // The order decides which font a word gets, as step() takes the first that encodes all of it.
  std::vector<OcrFont> fonts;  // Latin, Arabic (when given), CJK
  bool any_words = false;
};

// The special members are defined here, where SearchableState is a complete type, because
// destroying the owning pointer needs that.
SearchableBuild::SearchableBuild() = default;
SearchableBuild::SearchableBuild(SearchableBuild&&) noexcept = default;
SearchableBuild& SearchableBuild::operator=(SearchableBuild&&) noexcept = default;
SearchableBuild::~SearchableBuild() = default;

uint64_t SearchableBuild::total() const { return state_ ? state_->pages.size() : 0; }
uint64_t SearchableBuild::completed() const { return state_ ? state_->next : 0; }
// An object without state, such as one moved from, counts as done, so step() returns before it
// touches the state.
bool SearchableBuild::done() const { return !state_ || state_->next >= state_->pages.size(); }
// Pages count from 1, which leaves 0 free to mean that none is left.
uint64_t SearchableBuild::next_page() const { return done() ? 0 : state_->pages[state_->next].page; }

// Checks the file first and the records second, and builds the state as it goes. The state is
// handed over at the end, so a refusal leaves no half-built export behind. Nothing is drawn here.
Result<SearchableBuild, SearchableFailure> SearchableBuild::start(SharedBuffer bytes, const JsonValue& pages,
                                                                  const SearchableFonts& fonts) {
  if (!bytes || bytes->size() < kMinBytes || bytes->size() > kMaxBytes) return refuse("INVALID_PDF", kBadSize);
  auto state = std::make_unique<SearchableState>();
  state->input = bytes;
  auto loaded = load_document(bytes);
  if (!loaded.ok()) return refuse("INVALID_PDF", kNotPdf);
  state->doc = std::move(loaded).value();
  PDFDocument& doc = state->doc;
  if (doc.encrypted || dict_lookup(doc.trailer, "Encrypt")) return refuse("PDF_PASSWORD", kPassword);
  // A file the loader had to mend goes on only if its structure holds together; otherwise the user
  // is told to repair it first.
  if ((doc.recovered || doc.repaired) && !is_structurally_sound(doc)) return refuse("PDF_UNSUPPORTED", kNeedsRepair);
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return refuse("INVALID_PDF", kNotPdf);
  // Permissions in the catalog count as a signature, even where no signed form field exists.
  if (!dict_get(doc.objects, *catalog, "Perms").is_null()) return refuse("PDF_SIGNED", kSigned);
  const PDFObject& form = dict_get(doc.objects, *catalog, "AcroForm");
  if (form.is_dict()) {
    auto signed_field = has_signed_field(doc, form.dict_entries());
    if (!signed_field.ok()) return fail(std::move(signed_field).error());
    if (*signed_field) return refuse("PDF_SIGNED", kSigned);
    if (!dict_get(doc.objects, form.dict_entries(), "XFA").is_null()) return refuse("PDF_UNSUPPORTED", kXfa);
  }
  if (!dict_get(doc.objects, *catalog, "OCProperties").is_null()) return refuse("PDF_UNSUPPORTED", kLayered);
  auto refs = page_refs(doc);
  if (!refs.ok()) return refuse("INVALID_PDF", kNotPdf);
  state->page_objects = std::move(refs).value();

  if (!pages.is_array() || pages.size() < 1 || pages.size() > kMaxRecords) return refuse("INVALID_OCR", kPageCount);
  // Records, then the totals, then the words.
  std::set<uint64_t> numbers;
  uint64_t word_total = 0, char_total = 0;
  // The first of two passes: it settles the fields of each record and adds up the sizes, so an
  // export that is too large is refused before the per-word work starts.
  for (const JsonValue& record : pages.items()) {
    if (!record.is_object()) return refuse("INVALID_OCR", kBadPage);
    auto version = finite_number(record.find("version"));
    auto page = whole_number(record.find("page"));
    const JsonValue* language = record.find("language");
    auto rotation = finite_number(record.find("rotation"));
    const JsonValue* text = record.find("text");
    const JsonValue* words = record.find("words");
    const JsonValue* view = record.find("viewBox");
    // The insert into the set also refuses a second record for the same page, so step() meets each
    // page once.
    if (!version || *version != 1 || !page || *page < 1 || *page > state->page_objects.size() ||
        !numbers.insert(*page).second)
      return refuse("INVALID_OCR", kBadPage);
    if (!language || !language->is_string() || !known_language(language->as_string()))
      return refuse("INVALID_OCR", kBadPage);
    if (!rotation || (*rotation != 0 && *rotation != 90 && *rotation != 180 && *rotation != 270))
      return refuse("INVALID_OCR", kBadPage);
    if (!text || !text->is_string() || !is_valid_utf8(text->as_string()) ||
        utf16_units_of_utf8(text->as_string()) > kMaxPageChars)
      return refuse("INVALID_OCR", kBadPage);
    if (!words || !words->is_array() || words->size() > kMaxPageWords) return refuse("INVALID_OCR", kBadPage);
    if (!view || !view->is_array() || view->size() != 4) return refuse("INVALID_OCR", kBadPage);
    double box[4];
    for (size_t i = 0; i < 4; ++i) {
      auto v = finite_number(&(*view)[i]);
      if (!v) return refuse("INVALID_OCR", kBadPage);
      box[i] = *v;
    }
    if (!(box[2] > box[0]) || !(box[3] > box[1])) return refuse("INVALID_OCR", kBadPage);
    word_total += words->size();
    char_total += utf16_units_of_utf8(text->as_string());
  }
  if (word_total > kMaxWords || char_total > kMaxChars) return refuse("INVALID_OCR", kTooMuch);
  // The second pass reads the same fields without testing them, which relies on the checks of the
  // first.
  for (const JsonValue& record : pages.items()) {
    OcrPage page;
    page.page = *whole_number(record.find("page"));
    page.language = record.get("language").as_string();
    page.rotation = static_cast<int64_t>(*finite_number(record.find("rotation")));
    const JsonValue& view = record.get("viewBox");
    page.view_box = {view[0].as_double(), view[1].as_double(), view[2].as_double(), view[3].as_double()};
    const std::string& text = record.get("text").as_string();
    // One slicer serves all words of the page, so words in reading order cost one walk over the
    // text and not one each.
    Utf16Slicer slicer(text);
    for (const JsonValue& word : record.get("words").items()) {
      if (!word.is_object()) return refuse("INVALID_OCR", kBadWord);
      const JsonValue* word_text = word.find("text");
      auto start_at = whole_number(word.find("start"));
      auto end_at = whole_number(word.find("end"));
      auto confidence = finite_number(word.find("confidence"));
      const JsonValue* quad = word.find("quad");
      if (!word_text || !word_text->is_string() || !valid_word_text(word_text->as_string()))
        return refuse("INVALID_OCR", kBadWord);
      // Start must lie strictly before end, which slice() needs. The confidence is checked for its
      // range and then not kept.
      if (!start_at || !end_at || *start_at >= *end_at || !confidence || *confidence < 0 || *confidence > 100)
        return refuse("INVALID_OCR", kBadWord);
      auto slice = slicer.slice(*start_at, *end_at);
      // A word must be exactly the stretch of page text that its offsets name, which ties the
      // words to the text they came with.
      if (!slice || *slice != word_text->as_string()) return refuse("INVALID_OCR", kBadWord);
      if (!quad || !quad->is_array() || quad->size() != 8) return refuse("INVALID_OCR", kBadWord);
      OcrWord out;
      out.text = word_text->as_string();
      for (size_t i = 0; i < 8; ++i) {
        auto v = finite_number(&(*quad)[i]);
        if (!v || std::fabs(*v) > 1000000) return refuse("INVALID_OCR", kBadWord);
        out.quad[i] = *v;
      }
      Rect b = quad_bounds(out.quad);
      const Rect& vb = page.view_box;
      // The box may stick out by up to 2 units on each side, and a word whose box has no area
      // counts as outside too.
      if (area(b) <= 0 || b.x0 < vb.x0 - 2 || b.y0 < vb.y0 - 2 || b.x1 > vb.x1 + 2 || b.y1 > vb.y1 + 2)
        return refuse("INVALID_OCR", kOutside);
      page.words.push_back(std::move(out));
    }
    state->pages.push_back(std::move(page));
  }
  // Page numbers are unique by now, so the order is fully determined whatever the order of the
  // records.
  std::sort(state->pages.begin(), state->pages.end(),
            [](const OcrPage& a, const OcrPage& b) { return a.page < b.page; });

  OcrFont latin;
  latin.kind = FontKind::Latin;
  if (fonts.latin) {
    latin.program = read_truetype(*fonts.latin);
    // A Latin font that was given but cannot be read refuses the export; Helvetica's widths serve
    // when none was given. An unreadable Arabic font is just left out further down, and a word
    // that needs it then fails in step().
    if (!latin.program) return refuse("UNSUPPORTED_GLYPH", kGlyph);
    latin.name = "QuenlowNotoSans";
  } else {
    latin.name = "Helvetica";
    if (const StandardFontMetrics* helvetica = standard_font_metrics("Helvetica"))
      for (size_t i = 0; i < helvetica->width_count; ++i) {
        // Glyph names that stand for several characters are skipped, and the first glyph for a
        // character wins. Numbers start at 1, as 0 means a missing glyph elsewhere, and widths are
        // turned from thousandths into em.
        std::vector<uint32_t> cps = code_points(glyph_name_to_unicode(helvetica->widths[i].name));
        if (cps.size() == 1 && !latin.standard.count(cps[0]))
          latin.standard[cps[0]] = {static_cast<uint32_t>(i + 1), helvetica->widths[i].width / 1000};
      }
  }
  state->fonts.push_back(std::move(latin));
  if (fonts.arabic) {
    OcrFont arabic;
    arabic.kind = FontKind::Arabic;
    arabic.name = "QuenlowNotoSansArabic";
    arabic.program = read_truetype(*fonts.arabic);
    if (arabic.program) state->fonts.push_back(std::move(arabic));
  }
  // Needs no font file, so it is always there. Coming last, it gets the words that no earlier font
  // can encode whole.
  OcrFont cjk;
  cjk.kind = FontKind::Cjk;
  cjk.name = "zh-Hans";
  state->fonts.push_back(std::move(cjk));

  SearchableBuild build;
  build.state_ = std::move(state);
  return build;
}

// Processes one record and returns whether it added a layer. False also comes back for a page
// without words to add, so a caller must loop on done() and not on this value.
Result<bool, SearchableFailure> SearchableBuild::step() {
  if (done()) return false;
  SearchableState& s = *state_;
  const OcrPage& record = s.pages[s.next];
  PDFDocument& doc = s.doc;
  const uint32_t page_object = s.page_objects[record.page - 1];
  const PDFObject* page_node = doc.get(page_object);
  if (!page_node || !page_node->is_dict()) return refuse("INVALID_PDF", kNotPdf);
  // A copy, because the page's entries are still read after objects have been added to the
  // document.
  const Dict page = page_node->dict_entries();

  PageBox geometry = page_geometry(doc.objects, page);
  const Rect& box = geometry.box;
  const Rect& vb = record.view_box;
  // Brings the rotation into 0 to 359 first: -90 becomes 270. Box edges may differ by 0.05, which
  // allows for rounding on the way through the records.
  if (((geometry.rotation % 360) + 360) % 360 != record.rotation || std::fabs(box.x0 - vb.x0) > 0.05 ||
      std::fabs(box.y0 - vb.y0) > 0.05 || std::fabs(box.x1 - vb.x1) > 0.05 || std::fabs(box.y1 - vb.y1) > 0.05)
    return refuse("STALE_OCR", kStale);

  // The page's own characters in a grid over display space.
  DisplaySpace space = display_space(geometry);
  // The longer side of the page is cut into 32 cells, so a page of 612 by 792 gets cells of 24.75.
  // A word is then compared with the characters near it and not with the whole page.
  const double side = std::max({1.0, space.width, space.height}) / 32;
  std::vector<Rect> natives;
  std::unordered_map<int64_t, std::vector<uint32_t>> grid;
  size_t entries = 0;
  auto cell_span = [&](const Rect& r, int64_t& cx0, int64_t& cy0, int64_t& cx1, int64_t& cy1) {
    // floor and not a plain cast, which would round towards zero and merge the cells on both sides
    // of the origin.
    cx0 = static_cast<int64_t>(std::floor(r.x0 / side));
    cy0 = static_cast<int64_t>(std::floor(r.y0 / side));
    cx1 = static_cast<int64_t>(std::floor(r.x1 / side));
    cy1 = static_cast<int64_t>(std::floor(r.y1 / side));
  };
  // Should two cells ever share a key, the lookup just returns more candidates, since each is
  // still tested by its rectangle.
  auto key = [](int64_t x, int64_t y) { return x * 1000003 + y; };
  if (!record.words.empty()) {
    auto text = page_structured_text(doc, page);
    // If the page's own text cannot be read, the grid stays empty and all recognised words are
    // kept.
    if (text.ok()) {
      for (const TextLine& line : text->lines)
        for (size_t i = 0; i < line.chars.size(); ++i) {
          std::string_view ch = line.chars[i];
          size_t pos = 0;
          if (ch.empty() || is_text_white_space(next_utf8(ch, pos))) continue;
          if (natives.size() >= kMaxNativeChars) return refuse("PDF_UNSUPPORTED", kNativeTooMuch);
          auto q = line_char_quad(line, i);
          std::array<double, 8> corners{q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]};
          Rect r = quad_bounds(corners);
          // Checked before cell_span turns the values into integers, as casting a NaN or a double
          // beyond the integer's range is undefined.
          if (!std::isfinite(r.x0) || !std::isfinite(r.x1) || !std::isfinite(r.y0) || !std::isfinite(r.y1) ||
              std::fabs(r.x0) > 1e12 || std::fabs(r.x1) > 1e12 || std::fabs(r.y0) > 1e12 || std::fabs(r.y1) > 1e12)
            return refuse("PDF_UNSUPPORTED", kNativeGeometry);
          int64_t cx0, cy0, cx1, cy1;
          cell_span(r, cx0, cy0, cx1, cy1);
          uint64_t cells = static_cast<uint64_t>(cx1 - cx0 + 1) * static_cast<uint64_t>(cy1 - cy0 + 1);
          // A box the size of the page touches at most 33 by 33 cells, or 1089, so only one
          // reaching well beyond the page gets past 2048.
          if (cells > kMaxCellsPerBox) return refuse("PDF_UNSUPPORTED", kNativeGeometry);
          entries += cells;
          if (entries > kMaxGridEntries) return refuse("PDF_UNSUPPORTED", kNativeTooMuch);
          const auto index = static_cast<uint32_t>(natives.size());
          natives.push_back(r);
          for (int64_t x = cx0; x <= cx1; ++x)
            for (int64_t y = cy0; y <= cy1; ++y) grid[key(x, y)].push_back(index);
        }
    }
  }
  // Points into the record's word list, which does not change during the step.
  std::vector<const OcrWord*> kept;
  for (const OcrWord& word : record.words) {
    std::array<double, 8> mapped{};
    for (size_t i = 0; i < 8; i += 2) {
      // Word corners are in page space and the native boxes in display space, so the corners are
      // mapped before the two are compared.
      Matrix6 p = apply_point(space.matrix, word.quad[i], word.quad[i + 1]);
      mapped[i] = p[0];
      mapped[i + 1] = p[1];
    }
    Rect w = quad_bounds(mapped);
    const double wa = area(w);
    int64_t cx0, cy0, cx1, cy1;
    cell_span(w, cx0, cy0, cx1, cy1);
    bool covered = false;
    std::set<uint32_t> tested;
    for (int64_t x = cx0; x <= cx1 && !covered; ++x)
      for (int64_t y = cy0; y <= cy1 && !covered; ++y) {
        auto found = grid.find(key(x, y));
        if (found == grid.end()) continue;
        for (uint32_t index : found->second) {
          // A character that spans several cells is listed in each of them; this tests it once per
          // word.
          if (!tested.insert(index).second) continue;
          const Rect& c = natives[index];
          Rect cut{std::max(w.x0, c.x0), std::max(w.y0, c.y0), std::min(w.x1, c.x1), std::min(w.y1, c.y1)};
          // One native character is enough to drop the word. With a word of area 400 and a
          // character of 50 of which 40 overlap, 40 exceeds 0.45 * 50 = 22.5. Taking the smaller
          // area lets a small character inside a long word count.
          if (area(cut) > 0.45 * std::min(wa, area(c))) {
            covered = true;
            break;
          }
        }
      }
    if (!covered) kept.push_back(&word);
  }
  // From here on the record counts as processed, even if a later check in this step refuses. The
  // refusals above leave the counter as it was.
  ++s.next;
  if (kept.empty()) return false;

  // Fonts and drawing of each word.
  const bool latin_page = is_latin_language(record.language);
  const bool rtl = record.language == "ara";
  // Resources may be inherited or shared, so the layer's entries go into copies that are stored on
  // this page at the end. Other pages that use the same dictionary do not change.
  PDFObject resources_copy = get_inheritable_owned(doc.objects, page, "Resources");
  Dict resources = resources_copy.is_dict() ? resources_copy.dict_entries() : Dict{};
  PDFObject fonts_copy = resolve_owned(doc.objects, dict_get(doc.objects, resources, "Font"));
  Dict font_dict = fonts_copy.is_dict() ? fonts_copy.dict_entries() : Dict{};
  PDFObject xobjects_copy = resolve_owned(doc.objects, dict_get(doc.objects, resources, "XObject"));
  Dict xobject_dict = xobjects_copy.is_dict() ? xobjects_copy.dict_entries() : Dict{};
  std::map<size_t, std::string> page_font_names;  // font index -> resource name
  uint32_t font_counter = 0, form_counter = 0;
  // Adds underscores until the name is free, so that no font or form of the page is replaced.
  auto unique_name = [](const Dict& dict, std::string name) {
    while (dict_lookup(dict, name)) name += "_";
    return name;
  };

  std::string layer;
  layer.reserve(kept.size() * 128 + 256);
  auto line = [&layer](std::string_view text) {
    layer.append(text);
    layer.push_back('\n');
  };
  auto [stray, open] = content_balance(page_contents(doc, page).value_or(Bytes{}));
  // Closes the saves the page left open and then the one the head stream adds, which brings back
  // the graphics state from before the page's content. For content "Q q" the head writes two
  // saves, the content nets to zero, and two restores follow here.
  for (uint64_t i = 0; i < open; ++i) line("Q");
  line("Q");
  line("q");
  // Marks the layer as an artifact, outside the document's logical structure.
  line("/Artifact BMC");
  if (latin_page) {
    line("BT");
    // Render mode 3 neither fills nor strokes, which makes the text invisible. The lines after it
    // set spacing, scale and rise to neutral values, since the matrix of each word assumes them.
    line("3 Tr");
    line("0 Tc");
    line("0 Tw");
    line("100 Tz");
    line("0 Ts");
  }
  for (const OcrWord* word : kept) {
    // ASCII is its own NFC and, left to right, its own visual order.
    const bool ascii = std::all_of(word->text.begin(), word->text.end(), [](char c) { return (c & 0x80) == 0; });
    const std::string normalized = ascii ? std::string() : nfc_text(word->text);
    const std::string& text = ascii ? word->text : normalized;
    std::vector<uint32_t> visual;
    if (ascii && !rtl) {
      visual.assign(text.begin(), text.end());
    } else {
      std::u32string logical;
      for (size_t pos = 0; pos < text.size();) logical.push_back(next_utf8(text, pos));
      visual = visual_order(logical, rtl);
    }
    // An index equal to the number of fonts means that none was found. One font must encode the
    // whole word, so a word of A and U+4E2D goes to the CJK font if the Latin one lacks the second
    // character.
    size_t chosen = s.fonts.size();
    for (size_t f = 0; f < s.fonts.size() && chosen == s.fonts.size(); ++f) {
      // A character the font already encodes needs no second look at its cmap.
      bool all = std::all_of(visual.begin(), visual.end(), [&](uint32_t c) {
        return s.fonts[f].chars.count(c) != 0 || font_metric(s.fonts[f], c).has_value();
      });
      if (all) chosen = f;
    }
    if (chosen == s.fonts.size()) return refuse("UNSUPPORTED_GLYPH", kGlyph);
    OcrFont& font = s.fonts[chosen];
    std::string encoded;
    double advance = 0;
    for (uint32_t c : visual) {
      auto found = font.chars.find(c);
      if (found == font.chars.end()) {
        auto metric = font_metric(font, c);
        // CIDs are given out from 1 in order of first use and shared by all pages; 0 stays the
        // missing character.
        const auto cid = static_cast<uint32_t>(font.order.size() + 1);
        // Codes are written as two bytes, so neither number may exceed 65535.
        if (cid > 65535 || metric->first > 65535) return refuse("UNSUPPORTED_GLYPH", kGlyph);
        found = font.chars.emplace(c, FontChar{cid, metric->second}).first;
        // Must follow each new entry in chars, so that order[cid - 1] is this character.
        font.order.push_back(c);
      }
      advance += found->second.advance;
      append_hex16(encoded, found->second.cid);
    }
    if (!(advance > 0)) return refuse("INVALID_OCR", kWidth);
    const auto& q = word->quad;
    // u runs along the top edge in reading direction and v from the bottom start corner up to the
    // top one, so rotated words need no case of their own.
    const double ux = q[2] - q[0], uy = q[3] - q[1], vx = q[0] - q[6], vy = q[1] - q[7];
    // A matrix can map the unit text box to a parallelogram only, so the fourth corner must lie
    // within 0.1 of where the other three put it. Sides shorter than 0.01 are refused.
    if (std::hypot(ux, uy) < 0.01 || std::hypot(vx, vy) < 0.01 || std::fabs(q[4] - (q[2] + q[6] - q[0])) > 0.1 ||
        std::fabs(q[5] - (q[3] + q[7] - q[1])) > 0.1)
      return refuse("INVALID_OCR", kGeometry);
    std::string matrix;
    // At font size 1 this stretches the word to its box. A box 100 wide and 20 high with its lower
    // left corner at 50, 700 and an advance of 2.5 em gives 40 0 0 20 50 704. The baseline sits a
    // fifth of the height up, which leaves room for descenders.
    for (double v : {ux / advance, uy / advance, vx, vy, q[6] + 0.2 * vx, q[7] + 0.2 * vy}) {
      append_number_text(matrix, v);
      matrix += ' ';
    }
    matrix += "Tm <";
    matrix += encoded;
    matrix += "> Tj";
    // Reserves the object number with an empty dictionary. Pages refer to it from now on, and
    // finish() fills it in once all the font's characters are known.
    if (font.object == 0) font.object = add_object(doc, PDFObject::dictionary()).ref().num;
    if (latin_page) {
      // A font gets one resource name per page, however many words use it.
      auto named = page_font_names.find(chosen);
      if (named == page_font_names.end()) {
        std::string name = unique_name(font_dict, "QuenlowOCR" + std::to_string(font_counter++));
        dict_set(font_dict, name, PDFObject::reference(font.object));
        named = page_font_names.emplace(chosen, name).first;
      }
      std::string tf = "/";
      tf += named->second;
      tf += " 1 Tf";
      line(tf);
      // The glyphs are in visual order, so the span carries the word in logical order for search
      // and copying. The leading feff marks the text as UTF-16BE.
      std::string span = "/Span << /ActualText <feff";
      span += utf16be_hex(text);
      span += "> >> BDC";
      line(span);
      line(matrix);
      line("EMC");
    } else {
      // Here each word is a form of its own with its own resources, where F cannot clash with the
      // page's names. Having no Matrix, the form uses page coordinates, which is why BBox is the
      // view box.
      std::string content = "q\n/Artifact BMC\nBT\n/F 1 Tf\n3 Tr\n0 Tc\n0 Tw\n100 Tz\n0 Ts\n";
      content += matrix;
      content += "\nET\nEMC\nQ";
      Dict form{{"Type", PDFObject::name("XObject")},
                {"Subtype", PDFObject::name("Form")},
                {"FormType", PDFObject::integer(1)},
                {"BBox", PDFObject::array({PDFObject::real(vb.x0), PDFObject::real(vb.y0), PDFObject::real(vb.x1),
                                           PDFObject::real(vb.y1)})},
                {"Resources", PDFObject::dictionary(Dict{
                                  {"Font", PDFObject::dictionary(Dict{{"F", PDFObject::reference(font.object)}})}})}};
      PDFObject stream =
          add_object(doc, PDFObject::stream(std::move(form), StreamData(Bytes(content.begin(), content.end()))));
      std::string name = unique_name(xobject_dict, "QuenlowOCRWord" + std::to_string(form_counter++));
      dict_set(xobject_dict, name, std::move(stream));
      std::string invoke = "/";
      invoke += name;
      invoke += " Do";
      line(invoke);
    }
  }
  // Matches the BT written for these pages alone; the word forms open and close their own text
  // objects.
  if (latin_page) line("ET");
  line("EMC");
  layer += "Q";

  if (!font_dict.empty()) dict_set(resources, "Font", PDFObject::dictionary(std::move(font_dict)));
  if (!latin_page) dict_set(resources, "XObject", PDFObject::dictionary(std::move(xobject_dict)));
  std::string head;
  // Writes one save more than there are stray restores. The stray ones use up the extra saves, and
  // the last is closed by the layer.
  for (uint64_t i = 0; i <= stray; ++i) head += "q\n";
  Array contents;
  contents.push_back(add_object(doc, PDFObject::stream(Dict{}, StreamData(Bytes(head.begin(), head.end())))));
  // Read after the addition above and used up before the next one, since the reference may point
  // into the document's objects. A page without Contents gets just the head and the layer.
  const PDFObject& original = dict_get(doc.objects, page, "Contents");
  const PDFObject* stored = dict_lookup(page, "Contents");
  if (original.is_array()) {
    for (const PDFObject& item : original.array_items()) contents.push_back(item);
  } else if (stored && original.is_stream()) {
    // Adds the entry as stored, usually a reference, so the stream itself is not duplicated.
    contents.push_back(*stored);
  }
  contents.push_back(add_object(doc, PDFObject::stream(Dict{}, StreamData(Bytes(layer.begin(), layer.end())))));
  set_object_entry(doc, page_object, "Resources", PDFObject::dictionary(std::move(resources)));
  set_object_entry(doc, page_object, "Contents", PDFObject::array(std::move(contents)));
  s.any_words = true;
  return true;
}

// Does not test done(): a page whose step has not run simply gets no layer. The caller must
// therefore run the steps to the end first.
Result<SearchableOutput, SearchableFailure> SearchableBuild::finish() {
  if (!state_) return refuse("INVALID_PDF", kNotPdf);
  SearchableState& s = *state_;
  SearchableOutput out;
  // Returns the input byte for byte. A document that was recovered or repaired on loading is
  // written anew even without words.
  if (!s.any_words && !s.doc.recovered && !s.doc.repaired) {
    out.bytes.assign(s.input->begin(), s.input->end());
    out.unchanged = true;
    return out;
  }
  PDFDocument& doc = s.doc;
  const Bytes program = invisible_truetype();
  for (OcrFont& font : s.fonts) {
    if (font.object == 0) continue;
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (UCS) /Supplement 0 >> def\n/CMapName /QuenlowOCRUnicode def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <ffff>\nendcodespacerange\n";
    // A bfchar block may hold at most 100 entries, so 250 characters make blocks of 100, 100 and
    // 50.
    for (size_t i = 0; i < font.order.size(); i += 100) {
      size_t n = std::min<size_t>(100, font.order.size() - i);
      cmap += std::to_string(n);
      cmap += " beginbfchar\n";
      for (size_t k = i; k < i + n; ++k) {
        cmap += '<';
        // The code is the CID, because the font uses Identity-H and CIDs were given out in the
        // order of this list.
        append_hex16(cmap, static_cast<uint32_t>(k + 1));
        cmap += "> <";
        std::string utf8;
        append_utf8(utf8, font.order[k]);
        cmap += utf16be_hex(utf8);
        cmap += ">\n";
      }
      cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
    Array widths;
    for (size_t k = 0; k < font.order.size(); ++k) {
      widths.push_back(PDFObject::integer(static_cast<int64_t>(k + 1)));
      // Turns em into thousandths. Rounding to six decimals drops binary remainders, so a whole
      // width is recognised and written as an integer.
      double w = std::round(font.chars[font.order[k]].advance * 1000 * 1e6) / 1e6;
      widths.push_back(
          PDFObject::array({w == std::floor(w) ? PDFObject::integer(static_cast<int64_t>(w)) : PDFObject::real(w)}));
    }
    // Two bytes per CID: CID 0 maps to glyph 0 and every other one to glyph 1, both of them empty.
    // The characters differ in their widths and Unicode values alone.
    Bytes gid_map{0, 0};
    for (size_t k = 0; k < font.order.size(); ++k) {
      gid_map.push_back(0);
      gid_map.push_back(1);
    }
    PDFObject file =
        add_object(doc, PDFObject::stream(Dict{{"Length1", PDFObject::integer(static_cast<int64_t>(program.size()))}},
                                          StreamData(program)));
    PDFObject descriptor = add_object(
        doc,
        PDFObject::dictionary(Dict{{"Type", PDFObject::name("FontDescriptor")},
                                   {"FontName", PDFObject::name(font.name)},
                                   {"Flags", PDFObject::integer(4)},
                                   {"FontBBox", PDFObject::array({PDFObject::integer(0), PDFObject::integer(0),
                                                                  PDFObject::integer(1000), PDFObject::integer(1000)})},
                                   {"ItalicAngle", PDFObject::integer(0)},
                                   {"Ascent", PDFObject::integer(800)},
                                   {"Descent", PDFObject::integer(-200)},
                                   {"CapHeight", PDFObject::integer(700)},
                                   {"StemV", PDFObject::integer(80)},
                                   {"FontFile2", file}}));
    PDFObject gids = add_object(doc, PDFObject::stream(Dict{}, StreamData(std::move(gid_map))));
    PDFObject cid_font =
        add_object(doc, PDFObject::dictionary(Dict{
                            {"Type", PDFObject::name("Font")},
                            {"Subtype", PDFObject::name("CIDFontType2")},
                            {"BaseFont", PDFObject::name(font.name)},
                            {"CIDSystemInfo", PDFObject::dictionary(Dict{{"Registry", PDFObject::string("Adobe")},
                                                                         {"Ordering", PDFObject::string("Identity")},
                                                                         {"Supplement", PDFObject::integer(0)}})},
                            {"FontDescriptor", descriptor},
                            {"DW", PDFObject::integer(0)},
                            {"W", PDFObject::array(std::move(widths))},
                            {"CIDToGIDMap", gids}}));
    PDFObject to_unicode = add_object(doc, PDFObject::stream(Dict{}, StreamData(Bytes(cmap.begin(), cmap.end()))));
    // Replaces the empty dictionary reserved in step() under the same number, so the references
    // already on the pages now lead to the full font.
    insert_object(doc, font.object,
                  PDFObject::dictionary(Dict{{"Type", PDFObject::name("Font")},
                                             {"Subtype", PDFObject::name("Type0")},
                                             {"BaseFont", PDFObject::name(font.name)},
                                             {"Encoding", PDFObject::name("Identity-H")},
                                             {"DescendantFonts", PDFObject::array({cid_font})},
                                             {"ToUnicode", to_unicode}}));
  }
  auto written = write_document(doc, {.garbage_collect = true,
                                      .compress_streams = true,
                                      .compress_override = false,
                                      .parity_serialisation = true,
                                      .parity_deflate = true});
  if (!written.ok()) return refuse("INVALID_PDF", kNotPdf);
  out.bytes = std::move(written).value();
  return out;
}

// One character is enough. The ranges cover the Arabic blocks and the presentation forms.
bool has_arabic_text(std::string_view utf8) {
  for (size_t pos = 0; pos < utf8.size();) {
    uint32_t c = next_utf8(utf8, pos);
    if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
        (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
      return true;
  }
  return false;
}

// Runs before start() has checked the records, so it passes over anything malformed and leaves the
// refusal to start(). The texts of the words are searched as well as that of the page.
bool searchable_records_need_arabic(const JsonValue& pages) {
  if (!pages.is_array()) return false;
  for (const JsonValue& record : pages.items()) {
    if (!record.is_object()) continue;
    if (auto language = record.get("language").get_string(); language && *language == "ara") return true;
    if (auto text = record.get("text").get_string(); text && has_arabic_text(*text)) return true;
    const JsonValue& words = record.get("words");
    if (!words.is_array()) continue;
    for (const JsonValue& word : words.items())
      if (word.is_object())
        if (auto text = word.get("text").get_string(); text && has_arabic_text(*text)) return true;
  }
  return false;
}

// Runs the whole export in one call. The first refusal ends it, and the partly changed document
// goes away with the build.
Result<SearchableOutput, SearchableFailure> build_searchable_pdf(SharedBuffer bytes, const JsonValue& pages,
                                                                 const SearchableFonts& fonts) {
  auto build = SearchableBuild::start(std::move(bytes), pages, fonts);
  if (!build.ok()) return fail(std::move(build).error());
  while (!build->done()) {
    auto step = build->step();
    if (!step.ok()) return fail(std::move(step).error());
  }
  return build->finish();
}

JsonValue dev_searchable_pdf(SharedBuffer bytes, const JsonValue& pages, const std::optional<Bytes>& latin,
                             const std::optional<Bytes>& arabic, bool arabic_allowed, Bytes& out) {
  SearchableFonts fonts;
  fonts.latin = latin;
  const bool can_retry = arabic_allowed && arabic.has_value();
  // The Arabic font is added at once when the records call for it, which saves a first try that
  // would fail.
  if (can_retry && searchable_records_need_arabic(pages)) fonts.arabic = arabic;
  auto built = build_searchable_pdf(bytes, pages, fonts);
  bool retried = false;
  // Tries once more only if a character found no font and the Arabic one was available but not yet
  // used. The second run starts again from the input bytes, so nothing of the first is carried
  // over.
  if (!built.ok() && built.error().code == "UNSUPPORTED_GLYPH" && can_retry && !fonts.arabic) {
    fonts.arabic = arabic;
    built = build_searchable_pdf(bytes, pages, fonts);
    retried = true;
  }
  JsonValue answer = JsonValue::object();
  if (!built.ok()) {
    answer.append("ok", JsonValue(false));
    answer.append("code", JsonValue(built.error().code));
    answer.append("error", JsonValue(built.error().message));
    return answer;
  }
  // The caller's buffer is written on success alone; after a refusal it keeps what it held.
  out = std::move(built->bytes);
  answer.append("ok", JsonValue(true));
  answer.append("byteLength", JsonValue(static_cast<uint64_t>(out.size())));
  answer.append("unchanged", JsonValue(built->unchanged));
  answer.append("retriedWithArabic", JsonValue(retried));
  return answer;
}

}  // namespace tarvik
