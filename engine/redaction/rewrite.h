// The content rewriter: one page's content (and the forms it draws) rewritten so that
// nothing drawn inside the marks survives. Glyphs whose boxes touch a mark are cut out of
// their text-showing operators while the retained glyphs keep their positions; paths and
// shadings the marks touch are removed; touched images are blanked in a copy or removed.
// Whatever cannot be shown safe is refused with a sentence, and nothing is changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content_lexer/content_walker.h"
#include "lib/failure.h"
#include "model/document.h"
#include "pdffont/pdffont.h"

namespace tarvik::redaction {

// ---- sentences ------------------------------------------------------------------------

inline constexpr const char* kUnmeasurableText =
    "This page has text whose position cannot be measured. No copy was created.";
inline constexpr const char* kPenDependency =
    "Following text depends on unembedded font advances. No redacted copy was created.";
inline constexpr const char* kUnembeddedNonstandard =
    "Text in an unembedded nonstandard font cannot be redacted with verified glyph bounds. No redacted copy was "
    "created.";
inline constexpr const char* kVerticalText =
    "Vertical text cannot yet be redacted with verified glyph bounds. No redacted copy was created.";
inline constexpr const char* kNumericLeak =
    "Partly retained text with numeric TJ advances cannot yet be redacted safely. No copy was created.";
inline constexpr const char* kOffPageText =
    "This PDF contains off-page text that cannot be safely retained in a redacted copy.";
inline constexpr const char* kMalformedContent =
    "This page has malformed content that cannot be redacted safely. No copy was created.";
inline constexpr const char* kOverlappingEdits = "This PDF has overlapping content that cannot be rewritten safely.";
inline constexpr const char* kInvalidNumber = "This PDF produced an invalid number.";
inline constexpr const char* kUnreadableFont =
    "This PDF has text in a font that cannot be read, so its position cannot be checked.";
inline constexpr const char* kNoShadingBounds = "This shaded artwork has no verifiable paint bounds.";
inline constexpr const char* kReusedForm =
    "Reused form content under the mark cannot be redacted safely: the same form object is drawn elsewhere (another "
    "placement, page or appearance), and a copy for this placement would leave the others unchanged. Mark every "
    "placement, or use the rasterise fallback. No redacted copy was created.";
inline constexpr const char* kFormsTooDeep = "This PDF has form objects nested too deeply.";
inline constexpr const char* kPageDimensions = "This PDF has unsupported page dimensions.";
inline constexpr const char* kUnsupportedLayout = "Choose a supported redaction layout.";

inline constexpr const char* kPathRemoved = "A drawn shape that the mark touches was removed whole.";
inline constexpr const char* kMaskedImageRemoved =
    "An image with a transparency or stencil mask that the mark touches was removed whole.";

// ---- values ---------------------------------------------------------------------------

// Image mode 0 none, 1 remove, 2 pixels; line-art mode 0 none, 1 remove if covered, 2
// remove if touched; text mode 0 remove, 1 none.
struct RewriteOptions {
  bool scrub = true;
  int image_mode = 2;
  int line_art_mode = 2;
  int text_mode = 0;
  bool off_page = false;  // no marks: text outside the page or its clip goes
};

struct OverRemoval {
  std::string kind;  // text, path, clip-path, shading, image, annotation
  Rect bounds;       // device space
  std::string reason;
  uint32_t page = 0;  // the page object, where the step does not go page by page
};

struct CodeUse {
  uint64_t code = 0;
  uint32_t length = 1;
  uint32_t cid = 0;
  bool operator<(const CodeUse& o) const {
    return code != o.code ? code < o.code : length != o.length ? length < o.length : cid < o.cid;
  }
};

// One removed glyph as the removed-text record is told of it.
struct RemovedGlyph {
  std::string text;  // the font's Unicode text (UTF-8)
  uint64_t code = 0;
  uint32_t code_length = 1;
  Rect box;               // device space
  bool retained = false;  // a glyph the operator keeps (it ends the runs before it)
};

// Where removed glyphs go, and the test whether an operator's numbers spell removed text.
// The font rebuild fills it in; this one only keeps the glyphs and finds nothing.
class RemovedTextRecord {
 public:
  virtual ~RemovedTextRecord() = default;
  // One text-showing operator's glyphs in order, retained ones flagged.
  virtual void add(const SharedFont& font, const std::vector<RemovedGlyph>& glyphs);
  // The text of a removed annotation (its entries and its appearance's strings).
  virtual void add_text(std::string_view text);
  virtual bool numbers_spell_removed_text(const std::vector<double>& numbers) const;
  size_t glyph_count() const { return glyphs_; }

 private:
  size_t glyphs_ = 0;
};

// The result of rewriting one content stream.
struct RewriteResult {
  std::optional<Bytes> content;  // none when nothing changed
  std::set<std::string> xobjects_used, patterns_used, shadings_used, fonts_used;
  bool prune_fonts = true;  // false: every font of the resources stays
  std::vector<std::pair<std::string, PDFObject>> new_xobjects;
  uint32_t saves = 0;           // states left open at the end
  uint32_t stray_restores = 0;  // Q with no state saved, at the outermost level
  bool glyphs_removed = false;
  std::vector<std::string> notices;
  std::vector<OverRemoval> over_removals;
  std::map<const PdfFont*, std::set<CodeUse>> code_usage;
};

// What one page's rewrite works with.
struct RewriteInput {
  ByteView content;
  const Dict* resources = nullptr;  // the effective resources
  Matrix ctm = kIdentityMatrix;     // the page transform
  Rect page_bounds;                 // device space
  std::vector<Rect> marks;          // device space
  RewriteOptions options;
  RemovedTextRecord* removed = nullptr;
  // Drawn more than once in the document, per form object: a changed copy is refused.
  const std::map<uint32_t, uint32_t>* form_uses = nullptr;
};

// Rewrites the content (the forms it draws through the form step) and returns what the
// page result and the pruned resources need; the document gains the new XObjects.
CodedResult<RewriteResult> rewrite_content(PDFDocument& doc, const RewriteInput& input);

// A copy of the resources with XObject, Pattern, Shading and (while scrubbing) Font
// narrowed to what the rewrite still uses, plus its new XObjects.
Dict pruned_resources(const PDFDocument& doc, const Dict* resources, const RewriteResult& result, bool scrub);

// Numbers as the rewriter writes them: rounded to six decimals, no trailing zeros, "0" for
// negative zero; none when not finite.
std::optional<std::string> format_number6(double value);

// ---- tests' view ----------------------------------------------------------------------

// Overlap wider than `tolerance` in both axes.
bool rect_touches(const Rect& a, const Rect& b, double tolerance);
// `inner` within `outer`, its edges at most `tolerance` outside.
bool rect_contains(const Rect& outer, const Rect& inner, double tolerance);

}  // namespace tarvik::redaction
