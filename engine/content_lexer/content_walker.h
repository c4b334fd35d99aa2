// The one interpreter of page content. It keeps the graphics state the way a renderer
// would, follows form XObjects, tiling patterns and soft-mask groups into their own
// content, and reports images, inline images, marked content, text runs and glyphs to a
// visitor, without drawing anything. Every count it keeps is bounded, and nested content
// runs on an explicit stack, never on the call stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content_lexer/content_lexer.h"
#include "content_lexer/content_path.h"
#include "lib/result.h"
#include "model/document.h"
#include "pdffont/pdffont.h"
#include "pdffont/text_show.h"

namespace tarvik {

// ---- limits and their sentences ---------------------------------------------------

inline constexpr uint32_t kMaxContentNesting = 32;  // nested streams below the page's own
inline constexpr size_t kMaxOperationOperands = 100000;
inline constexpr uint64_t kMaxStreamOperators = 5000000;
inline constexpr uint64_t kMaxExecutedOperations = 10000000;
inline constexpr uint64_t kMaxFormRuns = 1000000;
inline constexpr size_t kMaxSavedStates = 8192;
inline constexpr uint64_t kMaxShownTextBytes = 2000000;
// Every parse of page, form, pattern and mask content is charged its decoded bytes.
inline constexpr uint64_t kMaxWalkContentBytes = 314572800;

inline constexpr const char* kFormsNestedTooDeeply = "This PDF has form objects nested too deeply.";
inline constexpr const char* kOversizedOperation = "This PDF has an oversized content operation.";
inline constexpr const char* kStreamTooMuchContent = "This page has too much content to process safely.";
inline constexpr const char* kUnterminatedInlineImage = "This page has an unterminated inline image.";
inline constexpr const char* kWalkTooMuchContent = "This PDF has too much content to process safely.";
inline constexpr const char* kStatesNestedTooDeeply = "This page nests graphics states too deeply to process safely.";
inline constexpr const char* kTooMuchShownText = "This page has too much text to process safely.";
// Glyphs a rewriting walk places on one page (WalkState::max_glyphs), with the same sentence.
inline constexpr uint64_t kMaxRewriteGlyphs = 2000000;

// ---- small values -----------------------------------------------------------------

// The product that applies m1 first and m2 second.
Matrix concat_matrix(const Matrix& m1, const Matrix& m2);
// The inverse; none when the matrix is singular or its inverse is not finite.
std::optional<Matrix> inverse_matrix(const Matrix& m);
// Bounds of the rectangle's four corners under the matrix; NaN coordinates are ignored.
Rect transform_rect_bounds(const Rect& rect, const Matrix& m);

// A short list of numbers held inline (colours have one to four), longer ones on the heap.
class NumberList {
 public:
  NumberList() = default;
  NumberList(std::initializer_list<double> values) { assign(values.begin(), values.size()); }
  NumberList(const NumberList& other) { assign(other.data(), other.size()); }
  NumberList& operator=(const NumberList& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  NumberList(NumberList&& other) noexcept { *this = std::move(other); }
  NumberList& operator=(NumberList&& other) noexcept {
    size_ = other.size_;
    inline_ = other.inline_;
    heap_ = std::move(other.heap_);
    other.size_ = 0;
    return *this;
  }

  void assign(const double* values, size_t count);
  void clear() { size_ = 0; }
  void push_back(double v);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const double* data() const { return size_ <= kInline ? inline_.data() : heap_.data(); }
  double operator[](size_t i) const { return data()[i]; }
  std::span<const double> view() const { return {data(), size_}; }

 private:
  static constexpr size_t kInline = 4;
  size_t size_ = 0;
  std::array<double, kInline> inline_{};
  std::vector<double> heap_;
};

// ---- operations ------------------------------------------------------------------

// The operators the walk acts on, with their texts.
#define TARVIK_CONTENT_OPS(X)                                                                                          \
  X(q, "q")                                                                                                            \
  X(Q, "Q")                                                                                                            \
  X(cm, "cm")                                                                                                          \
  X(m, "m") X(l, "l") X(c, "c") X(v, "v") X(y, "y") X(re, "re") X(h, "h") X(W, "W") X(Wstar, "W*") X(S, "S") X(s, "s") \
      X(f, "f") X(F, "F") X(fstar, "f*") X(B, "B") X(Bstar, "B*") X(b, "b") X(bstar, "b*") X(n, "n") X(g, "g")         \
          X(rg, "rg") X(k, "k") X(cs, "cs") X(CS, "CS") X(sc, "sc") X(scn, "scn") X(SC, "SC") X(SCN, "SCN") X(G, "G")  \
              X(K, "K") X(RG, "RG") X(gs, "gs") X(Do, "Do") X(BI, "BI") X(BDC, "BDC") X(BMC, "BMC") X(EMC, "EMC")      \
                  X(MP, "MP") X(DP, "DP") X(BT, "BT") X(ET, "ET") X(Tc, "Tc") X(Tw, "Tw") X(TL, "TL") X(Ts, "Ts")      \
                      X(Tz, "Tz") X(Tr, "Tr") X(Tf, "Tf") X(Td, "Td") X(TD, "TD") X(Tstar, "T*") X(Tm, "Tm")           \
                          X(Tj, "Tj") X(TJ, "TJ") X(quote, "'") X(dquote, "\"")

enum class ContentOp : uint8_t {
  Other,  // any operator the walk does nothing with (w, J, sh, BX, d0, ...)
#define TARVIK_OP_ENUM(name, text) name,
  TARVIK_CONTENT_OPS(TARVIK_OP_ENUM)
#undef TARVIK_OP_ENUM
};

ContentOp content_op_code(std::string_view op);
// The operator text of a known operation; empty for Other.
std::string_view content_op_text(ContentOp code);

struct InlineImage {
  OperandDict dict;  // as written: abbreviated keys are not expanded
  Bytes data;
};

// One operator with its operands. Borrowed from the walk: valid during the call it is
// given to.
struct ContentOperation {
  ContentOp code = ContentOp::Other;
  std::string_view op;  // the operator's text; empty for a run above 256 bytes
  std::span<const ContentOperand> operands;
  const InlineImage* image = nullptr;  // BI only
  // Bytes in the stream's content: from the first operand (or the operator) to the end of
  // the operator (for BI, of its EI); op_start is where the operator itself begins.
  size_t start = 0, op_start = 0, end = 0;
};

// ---- graphics state ------------------------------------------------------------

// Copied whole by q. A nested stream's state is set field by field where it starts
// (start_nested): a new field needs its line there.
struct GraphicsState {
  std::optional<Rect> clip_box;  // device space of the walk
  // The box is wider than the clip it stands for by more than its bounds can tell (set
  // from a clip or form box under a rotating or shearing matrix).
  bool clip_unverified = false;
  std::string fill_colour_space = "DeviceGray";
  NumberList fill_colour{0.0};
  std::optional<NumberList> fill_values;  // the numbers of the last sc/scn
  std::optional<std::string> fill_pattern_name;
  std::optional<std::string> stroke_pattern_name;
  // The colour-space array from the resources (borrowed from the document or the
  // resources the walk was given, both fixed for the walk).
  const PDFObject* fill_colour_space_object = nullptr;
  Matrix ctm = kIdentityMatrix;
  double fill_alpha = 1;
  SharedFont font;
  double font_size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
  double horizontal_scaling = 1;
  double leading = 0;
  double rise = 0;
  int32_t render_mode = 0;
  bool fill_is_pattern = false;
  bool stroke_is_pattern = false;

  // What a drawing walk (ContentDrawing) reads besides; the other walks keep these
  // without reading them.
  std::string stroke_colour_space = "DeviceGray";
  NumberList stroke_colour{0.0};
  const PDFObject* stroke_colour_space_object = nullptr;
  double stroke_alpha = 1;
  StrokeState stroke;
  std::string blend_mode = "Normal";
  bool soft_mask = false;
  // Device clip entries pushed in this stream's states (Q pops back to its q's count), and
  // soft masks set since the last q.
  uint32_t clips = 0;
  uint32_t own_masks = 0;
  const Dict* font_dict = nullptr;  // the font's dictionary as the resources give it
};

// ---- events ------------------------------------------------------------------------

struct FillView {
  std::string_view colour_space;
  std::span<const double> colour;
  std::optional<std::span<const double>> values;
  const PDFObject* colour_space_object = nullptr;  // none when null
  double alpha = 1;
};

struct DrawContext;

// Do of an image XObject.
struct ImageEvent {
  FillView fill;
  std::optional<uint32_t> object_number;  // when the resource entry is a reference
  std::string_view name;
  const PDFObject& xobject;  // the resolved stream
  const Dict* resources;     // the resources in force; null for none
  const Matrix& ctm;
  const DrawContext* context = nullptr;  // drawing walks only
};

// BI ... ID ... EI.
struct InlineImageEvent {
  FillView fill;
  const OperandDict& dict;
  ByteView data;
  const Dict* resources;
  const Matrix& ctm;
  const DrawContext* context = nullptr;  // drawing walks only
};

// ---- drawing ---------------------------------------------------------------------------

// Where a drawing event happens: the state in force, the resources, the CTM at the start
// of the stream being run (patterns are placed by it) and the stream's nesting depth.
struct DrawContext {
  const GraphicsState& state;
  const Dict* resources;
  const Matrix& pattern_base;
  uint32_t depth;
};

enum class NestedKind : uint8_t { Form, SoftMask };

// The drawing side of a walk, for a renderer: set as WalkState::drawing. The walk then
// keeps whole paths and the stroke, blend and mask state, does not run tiling patterns
// itself (the renderer runs their content through interpret_content_with), and reports
// painting, clips, shadings, text operations, nested streams and soft masks here. The
// visitor's events come as for any walk.
class ContentDrawing {
 public:
  virtual ~ContentDrawing() = default;
  // f, F, f*, S, s, B, B*, b, b* (b and b* closed first); n paints nothing.
  virtual void paint(const Path& path, bool fill, bool stroke, bool even_odd, const DrawContext& context);
  // W or W* once its painting operator has painted; returns the clip entries pushed.
  virtual uint32_t clip(const Path& path, bool even_odd, const DrawContext& context);
  // Q, or the end of a stream: the clip entries pushed since.
  virtual void restore(uint32_t entries);
  virtual void shade(std::string_view name, const DrawContext& context);
  // Around each text-showing operation (its glyphs come between as on_glyph), and ET,
  // which returns the clip entries pushed.
  virtual void begin_text(const DrawContext& context);
  virtual void end_text_operation(const DrawContext& context);
  virtual uint32_t end_text(const DrawContext& context);
  // A form XObject or soft-mask group about to run with `state` (its CTM set; the drawing
  // may change what a group resets), and its end; end_nested returns the clip entries to
  // count in the state where it was invoked (a soft mask's).
  virtual void begin_nested(NestedKind kind, const Dict& stream, const Dict* mask, GraphicsState& state,
                            const DrawContext& parent);
  virtual uint32_t end_nested(NestedKind kind);
  // SMask /None (or a new mask replacing one of the same state): whether one was removed.
  virtual bool remove_soft_mask();
  // A failure the walk must end with; asked after every operation.
  virtual Status failure();
};

// GlyphRunStart (once per text-showing operator that has a font) and GlyphEvent (one shown
// glyph) come with text showing (pdffont/text_show.h).

// The caller's side of a walk. Events borrow walker data for the call only. The glyph
// operations, on_begin_glyph_run and on_glyph, come from GlyphSink.
class ContentVisitor : public GlyphSink {
 public:
  // The only two operations that can stop the walk: a failure ends it with that message.
  virtual Status on_image(const ImageEvent& event);
  virtual Status on_inline_image(const InlineImageEvent& event);
  // BDC, BMC, EMC, MP and DP.
  virtual void on_marked(const PDFDocument& doc, const ContentOperation& operation, const Dict* resources);
  // Asked before a form XObject runs; true skips it.
  virtual bool skip_form(const PDFDocument& doc, const PDFObject& form, const Dict* resources);
};

// The image operations of a visitor that has no use for images: accept and go on.
inline Status accept_and_drop(const ImageEvent&) { return {}; }
inline Status accept_and_drop(const InlineImageEvent&) { return {}; }

// ---- rewriting ------------------------------------------------------------------------

// Every operator of a rewriting walk, before it runs: the state in force then.
struct OperationEvent {
  const ContentOperation& operation;
  const GraphicsState& state;
  const Dict* resources;
  uint32_t depth;
};

// A form XObject a rewriting walk does not enter.
struct FormEvent {
  std::string_view name;
  const PDFObject& form;  // the resolved stream
  std::optional<uint32_t> object_number;
  const GraphicsState& state;
  const Dict* resources;
  uint32_t depth;
};

// The side of a walk that rewrites content: set as WalkState::rewriting. The walk then
// reports every operator with its byte range and operands, keeps the stroke state, hands
// form XObjects here instead of entering them, and runs no tiling pattern or soft-mask
// content, so that every operator reported belongs to the stream being rewritten.
class ContentRewriting {
 public:
  virtual ~ContentRewriting() = default;
  virtual Status on_operation(const OperationEvent& event);
  virtual Status on_form(const FormEvent& event);
};

// ---- the walk ----------------------------------------------------------------------

struct ParsedContent;

// One font load as the walk keeps it: the font, or the loader's failure message.
struct FontLoad {
  SharedFont font;
  std::string error;
};

// State of one walk (one page or one appearance). Create one per walk.
struct WalkState {
  WalkState(const PDFDocument& doc, bool run_mask_content) : document(doc), run_mask_content(run_mask_content) {}

  const PDFDocument& document;
  bool run_mask_content;                                        // whether ExtGState soft-mask groups are walked
  std::unordered_map<uint32_t, FontLoad> font_cache;            // by object number
  std::unordered_map<const Dict*, FontLoad> direct_font_cache;  // fonts written in place
  SharedFont default_font;
  uint64_t shown_text_bytes = 0;
  uint64_t form_runs = 0;
  uint64_t operations_executed = 0;
  // Forms (and mask groups) running at this moment: at most one per nesting level.
  std::vector<uint32_t> active_forms;
  Matrix base_matrix = kIdentityMatrix;
  std::unordered_set<uint32_t> patterns_run;

  // Content parsed in this walk: bytes charged, and the parsed operations of nested
  // streams by object number (parsing does not depend on the graphics state).
  uint64_t content_bytes = 0;
  std::unordered_map<uint32_t, std::shared_ptr<const ParsedContent>> parsed_streams;
  size_t parsed_cache_bytes = 0;
  size_t parsed_live_bytes = 0;  // held by running streams that are not in the cache

  ContentDrawing* drawing = nullptr;  // set by a renderer

  ContentRewriting* rewriting = nullptr;  // set by a content rewriter
  uint64_t max_glyphs = 0;                // glyphs placed in one walk; 0 for no limit
  uint64_t glyphs = 0;
  // The outermost stream at its end: the states still saved, and the Q operators met there
  // with no state saved.
  uint32_t open_states = 0;
  uint32_t unmatched_restores = 0;
};

// Resets the per-walk counters and sets, and runs the content from `initial` as the CTM.
// Resources are the page's (or appearance's) resource dictionary, or null for none.
Status walk_content(WalkState& walk, ByteView content, const Dict* resources, const Matrix& initial,
                    ContentVisitor& visitor);
// A walk with a state of its own.
Status walk_content(const PDFDocument& doc, ByteView content, const Dict* resources, const Matrix& initial,
                    ContentVisitor& visitor, bool run_mask_content = false);
// One content stream at a nesting depth, within the walk's counters (walk_content is this
// at depth 0 after the reset).
Status interpret_content(WalkState& walk, ByteView content, const Dict* resources, const Matrix& ctm,
                         ContentVisitor& visitor, uint32_t depth);
// The same from a given graphics state: a tiling pattern's cell or a Type 3 glyph that a
// drawing walk runs itself.
Status interpret_content_with(WalkState& walk, ByteView content, const Dict* resources, const GraphicsState& initial,
                              ContentVisitor& visitor, uint32_t depth);

// ---- helpers the walk and its visitors share ------------------------------------------

// The resources' category entry (Font, XObject, ExtGState, ColorSpace, Pattern,
// Properties), followed through references, must be a dictionary or a stream's; the
// name's entry in it, followed through references, is the result; NULL_PDF_OBJECT when
// anything is missing. Borrowed from the document or the resources.
const PDFObject& lookup_resource(const PDFDocument& doc, const Dict* resources, std::string_view category,
                                 std::string_view name);
// The name's entry as stored (a reference stays a reference); null when absent.
const PDFObject* resource_entry(const PDFDocument& doc, const Dict* resources, std::string_view category,
                                std::string_view name);
// A dictionary's entries or a stream's dictionary's, references followed; null otherwise.
const Dict* resolve_dict(const PDFDocument& doc, const PDFObject& object);
// The N entry of an ICC profile stream's dictionary, when it is a number.
std::optional<double> icc_component_count(const PDFDocument& doc, const Dict& entries);
// Components of a device or CIE colour-space name (G, DeviceGray, CalGray 1; RGB,
// DeviceRGB, CalRGB, Lab 3; CMYK, DeviceCMYK 4); none for any other name.
std::optional<uint32_t> device_colour_components(std::string_view name);
// The elements of an operand array as document objects.
Array operands_to_objects(std::span<const ContentOperand> operands);
// The font for Tf: the Font resource loaded once per walk (through the walk's caches); the
// default font when there is no usable font; a failure only for an oversized character
// map.
Result<SharedFont> font_for_resource(WalkState& walk, const Dict* resources, std::string_view name);
// Tj, ' and " show their one string, TJ the elements of its array (numbers move the pen),
// with the graphics state's font and text state; nothing without a font. Each string is
// charged to the walk's shown bytes before its glyphs; past the limit the walk fails.
Status show_text(WalkState& walk, std::span<const ContentOperand> items, const GraphicsState& state, Matrix& tm,
                 const Dict* resources, ContentVisitor& visitor);

}  // namespace tarvik
