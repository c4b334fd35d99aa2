/*
 * Runs page content: each operation updates a graphics state, and text, images and marked content
 * are reported to a visitor. Walker keeps an explicit stack of frames, one per running stream; a
 * form, tiling pattern or soft-mask group pushes a frame, and the loop comes back to the one below
 * when it ends. An operation interrupted that way leaves a Resume stage in its frame. WalkState
 * carries the limits, caches and active forms shared by all frames, and the optional drawing and
 * rewriting hooks change which operations are acted on. Every stream is parsed to its end before
 * its first operation runs.
 */
#include "content_lexer/content_walker.h"

#include <algorithm>
#include <cmath>

#include "content_lexer/content_parse.h"
#include "filters/filters.h"
#include "lib/min_max.h"

namespace tarvik {
namespace {

// Parsed operations held in one walk: one stream at most, the streams running at once, and
// those kept for the walk's later runs. A stream above what is left is parsed again as it
// runs instead of being held.
constexpr size_t kMaxParsedStreamBytes = size_t{64} << 20;
constexpr size_t kMaxParsedLiveBytes = size_t{128} << 20;
constexpr size_t kMaxParsedCacheBytes = size_t{64} << 20;
constexpr size_t kMaxParsedCacheEntries = 65536;
// Colour components a colour holds at most: the PDF limit of DeviceN colorants. Counts
// and numbers come from the file (an ICC profile's N, a DeviceN array, an sc with 100,000
// operands), and q copies the colour with every saved state.
constexpr uint32_t kMaxColourComponents = 32;
// Numbers of a dash array kept (q copies it with every saved state).
constexpr size_t kMaxDashNumbers = 64;

// Packs the length into the top byte and up to three characters below it, so BT becomes
// 0x02425400. Being constexpr, it serves for the case labels in content_op_code as well as for the
// operator looked up.
constexpr uint32_t op_key(std::string_view s) {
  uint32_t k = static_cast<uint32_t>(s.size()) << 24;
  for (size_t i = 0; i < s.size() && i < 3; ++i) k |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (16 - 8 * i);
  return k;
}

// An operand that is missing or not a number reads as 0, so most operators run with short operand
// lists instead of failing.
double number_at(std::span<const ContentOperand> operands, size_t i) {
  return i < operands.size() && operands[i].is_num() ? operands[i].num : 0;
}

const ContentOperand* operand_at(std::span<const ContentOperand> operands, size_t i) {
  return i < operands.size() ? &operands[i] : nullptr;
}

const std::string* name_at(std::span<const ContentOperand> operands, size_t i) {
  const ContentOperand* o = operand_at(operands, i);
  return o && o->is_name() ? &o->bytes : nullptr;
}

Matrix numbers_matrix(std::span<const ContentOperand> operands) {
  return {number_at(operands, 0), number_at(operands, 1), number_at(operands, 2),
          number_at(operands, 3), number_at(operands, 4), number_at(operands, 5)};
}

double object_number_value(const PDFDocument& doc, const PDFObject& o) {
  const PDFObject& v = doc.resolve(o);
  return v.is_number() ? v.number() : 0;
}

// The first `count` elements of an array entry as numbers, when the entry is an array
// that long and every value is finite.
bool read_numbers(const PDFDocument& doc, const Dict& dict, std::string_view key, size_t count, double* out) {
  const PDFObject& v = dict_get(doc.objects, dict, key);
  if (!v.is_array() || v.array_items().size() < count) return false;
  // On failure out may already hold the first few numbers, so callers use it only when the result
  // is true.
  for (size_t i = 0; i < count; ++i) {
    out[i] = object_number_value(doc, v.array_items()[i]);
    if (!std::isfinite(out[i])) return false;
  }
  return true;
}

// Wraps the number into 32 bits as an integer would, since casting an out-of-range double is
// undefined: 4294967298 becomes 2, and -1 becomes 4294967295, which ends as -1 again.
int32_t wrap_render_mode(double v) {
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(std::trunc(v), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

uint32_t fnv1a(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

FillView fill_view(const GraphicsState& gs) {
  FillView v;
  v.colour_space = gs.fill_colour_space;
  v.colour = gs.fill_colour.view();
  // Present only when sc or scn has set the colour since the last colour space or device colour
  // operator; both of those reset fill_values.
  if (gs.fill_values) v.values = gs.fill_values->view();
  v.colour_space_object = gs.fill_colour_space_object;
  v.alpha = gs.fill_alpha;
  return v;
}

// Turns a failed load into a value with no font and an error text, so that the failure can be
// cached like a success.
FontLoad load_font_once(const PDFDocument& doc, const Dict& dict) {
  FontLoad load;
  auto font = load_font(doc, dict);
  if (font.ok()) {
    load.font = std::make_shared<const PdfFont>(std::move(font).value());
  } else {
    load.error = std::move(font).error();
  }
  return load;
}

// A font loaded once per walk, failure included: under its object number, or, for a font
// dictionary written in place, under that dictionary (which stays put for the walk), so
// that a thousand Tf of one direct font with a large CMap do not parse it a thousand times.
const FontLoad& cached_font_load(WalkState& walk, const PDFObject& entry, const Dict& dict) {
  // The entry must be passed in unresolved, since being a reference decides which cache is used.
  // Several names that refer to one font object then share one load.
  if (entry.is_ref()) {
    uint32_t number = entry.ref().num;
    auto hit = walk.font_cache.find(number);
    if (hit != walk.font_cache.end()) return hit->second;
    return walk.font_cache.emplace(number, load_font_once(walk.document, dict)).first->second;
  }
  auto hit = walk.direct_font_cache.find(&dict);
  if (hit != walk.direct_font_cache.end()) return hit->second;
  return walk.direct_font_cache.emplace(&dict, load_font_once(walk.document, dict)).first->second;
}

// The current path, as far as the clip needs it: the bounds of its points through the CTM
// in force as they were added (exact while that CTM is still the one at painting, which
// is all but always), and for a path short enough the points themselves, for one whose
// CTM changes before it is painted. A path of millions of points costs no more.
constexpr size_t kMaxKeptPathPoints = 65536;

// Two boxes grow side by side: device, exact for a single CTM, and user, for later transforming
// under another. NaN marks a side that no point has set yet, which relies on min_number and
// max_number preferring the real number.
struct PathState {
  std::vector<std::array<double, 2>> points;  // while no more than kMaxKeptPathPoints
  size_t count = 0;
  Matrix ctm = kIdentityMatrix;     // the CTM of the first point
  bool ctm_changed = false;         // a later point came under another CTM
  Rect device{NAN, NAN, NAN, NAN};  // bounds of the points through `ctm`
  Rect user{NAN, NAN, NAN, NAN};    // bounds of the points themselves
  double cx = 0, cy = 0, sx = 0, sy = 0;
  bool has_current = false;
  bool pending_clip = false;

  void clear() {
    points.clear();
    count = 0;
    ctm_changed = false;
    device = user = Rect{NAN, NAN, NAN, NAN};
    cx = cy = sx = sy = 0;
    has_current = false;
    pending_clip = false;
  }
  void add(double x, double y, const Matrix& m) {
    if (count == 0) {
      // The first point fixes the CTM for the path; a later point under another CTM only sets the
      // flag, and device goes on growing through the first matrix, unused by bounds from then on.
      ctm = m;
    } else if (m != ctm) {
      ctm_changed = true;
    }
    ++count;
    // count goes on past the limit while points does not, which is how bounds knows that the list
    // is incomplete.
    if (count <= kMaxKeptPathPoints) points.push_back({x, y});
    widen(user, x, y);
    widen(device, ctm[0] * x + ctm[2] * y + ctm[4], ctm[1] * x + ctm[3] * y + ctm[5]);
    cx = x;
    cy = y;
  }
  void move_to(double x, double y, const Matrix& m) {
    add(x, y, m);
    sx = x;
    sy = y;
    has_current = true;
  }
  // The current point returns to the start of the subpath, where a following v curve begins.
  void close() {
    cx = sx;
    cy = sy;
    has_current = true;
  }
  // The bounds of every point through `m` (the CTM at painting); an empty path gives
  // 0 0 0 0. Coordinates that are not numbers are left out.
  Rect bounds(const Matrix& m) const {
    if (count == 0) return Rect{0, 0, 0, 0};
    // The three answers, cheapest first: the box already gathered, the user box transformed as a
    // whole for a path too long to keep, or each kept point through m. The second can be larger
    // than the true bounds under a rotation, because it transforms the corners of the box and not
    // the points.
    if (!ctm_changed && m == ctm) return device;
    if (count > kMaxKeptPathPoints) return transform_rect_bounds(user, m);
    Rect box{NAN, NAN, NAN, NAN};
    for (const auto& p : points) widen(box, m[0] * p[0] + m[2] * p[1] + m[4], m[1] * p[0] + m[3] * p[1] + m[5]);
    return box;
  }
  static void widen(Rect& r, double x, double y) {
    r.x0 = min_number(r.x0, x);
    r.x1 = max_number(r.x1, x);
    r.y0 = min_number(r.y0, y);
    r.y1 = max_number(r.y1, y);
  }
};

// Where an operation that started nested content goes on once that content has run.
enum class Resume : uint8_t { None, PaintStroke, PaintFinish, ExtGState };

// One content stream being run.
struct Frame {
  // Its operations: held whole, or read again from the content as it runs.
  std::shared_ptr<const ParsedContent> parsed;
  size_t next = 0;
  Bytes owned;
  std::unique_ptr<ContentParser> parser;
  // Borrows from parser, so it holds only until that parser's next step.
  ContentOperation current;

  GraphicsState gs;
  std::vector<GraphicsState> saved;
  // Held in the frame and not in the graphics state, so q and Q leave the text matrices alone and
  // a nested stream starts with its own.
  Matrix tm = kIdentityMatrix, tlm = kIdentityMatrix;
  PathState path;
  // May be null, in which case every resource lookup finds nothing.
  const Dict* resources = nullptr;
  uint32_t depth = 0;
  std::optional<uint32_t> active;  // the form (or mask group) this run holds in active forms
  // What this frame added to the walk's parsed_live_bytes, given back in pop. It stays 0 when the
  // operations belong to the cache or are read by a parser.
  size_t live_bytes = 0;

  Resume resume = Resume::None;
  // Whether the interrupted painting operator also strokes; read when PaintStroke resumes.
  bool paint_stroke = false;
  // The ExtGState dictionary being applied and the index of its next entry, for when a soft-mask
  // group interrupts it.
  const Dict* ext = nullptr;
  size_t ext_next = 0;

  // Drawing walks: the whole current path, the fill and clip rules of the operator being
  // painted, the CTM at the stream's start and what kind of nested stream this is.
  Path draw_path;
  Matrix base = kIdentityMatrix;
  bool fill_even_odd = false;
  bool clip_even_odd = false;
  std::optional<NestedKind> nested;

  // Back to a fresh frame, keeping the storage of its lists.
  void reset() {
    parsed.reset();
    next = 0;
    if (!owned.empty()) owned = Bytes();
    parser.reset();
    saved.clear();  // the graphics state is set whole when the frame is used again
    tm = tlm = kIdentityMatrix;
    path.clear();
    resources = nullptr;
    depth = 0;
    active.reset();
    live_bytes = 0;
    resume = Resume::None;
    paint_stroke = false;
    ext = nullptr;
    ext_next = 0;
    draw_path.clear();
    base = kIdentityMatrix;
    fill_even_odd = clip_even_odd = false;
    nested.reset();
  }
};

bool is_active(const WalkState& walk, uint32_t number) {
  return std::find(walk.active_forms.begin(), walk.active_forms.end(), number) != walk.active_forms.end();
}

// Nested streams are pushed as frames and not run by calling loop again, so forms within forms use
// heap memory and not the call stack. A Walker serves one run; what must outlast it lives in
// WalkState.
class Walker {
 public:
  Walker(WalkState& walk, ContentVisitor& visitor) : walk_(walk), doc_(walk.document), visitor_(visitor) {}
  ~Walker() {
    // Frames are left over only when a run failed. Popping them still returns their live bytes and
    // active form numbers to the walk, while the flag keeps pop from calling the drawing or
    // recording open states.
    unwinding_ = true;
    while (!frames_.empty()) pop();
  }

  Status run(ByteView content, const Dict* resources, const Matrix& ctm, uint32_t depth) {
    GraphicsState initial;
    initial.ctm = ctm;
    return run_with(content, resources, initial, depth);
  }

  Status run_with(ByteView content, const Dict* resources, const GraphicsState& initial, uint32_t depth) {
    if (depth > kMaxContentNesting) return fail(kFormsNestedTooDeeply);
    auto frame = std::make_unique<Frame>();
    // Charged before parsing, so content beyond the walk's byte limit costs no parsing work.
    TARVIK_TRY(charge(content.size()));
    // No key: the outermost content has no object number here and is not cached. If it is too
    // large to hold, a parser reads the caller's bytes during the run, so they must stay valid
    // until it ends.
    TARVIK_TRY(attach(*frame, content, std::nullopt));
    frame->gs = initial;
    frame->base = initial.ctm;
    frame->resources = resources;
    frame->depth = depth;
    frames_.push_back(std::move(frame));
    return loop();
  }

 private:
  Status loop() {
    while (!frames_.empty()) {
      Frame& f = *frames_.back();
      // A pending stage comes before the next operation. It was set when a nested frame was
      // pushed, so reaching it here means that frame has been popped.
      if (f.resume != Resume::None) {
        Resume r = f.resume;
        // Cleared before the stage runs, because the stage may set it again, as a second pattern
        // or another SMask entry does.
        f.resume = Resume::None;
        if (r == Resume::PaintStroke) {
          TARVIK_TRY(paint_stroke(f, f.paint_stroke));
        } else if (r == Resume::PaintFinish) {
          finish_paint(f);
        } else {
          TARVIK_TRY(apply_ext_gstate(f, f.ext, f.ext_next));
        }
        // Most drawing calls return nothing, so their errors are collected here after each step.
        if (walk_.drawing) TARVIK_TRY(walk_.drawing->failure());
        continue;
      }
      const ContentOperation* op = nullptr;
      if (f.parsed) {
        // The index moves on before the operation runs, so a frame that was interrupted continues
        // with the following operation.
        if (f.next < f.parsed->operations.size()) op = &f.parsed->operations[f.next++];
      } else if (f.parser) {
        ContentParser::Step step = f.parser->next();
        if (step == ContentParser::Step::Failed) return fail(f.parser->error());
        if (step == ContentParser::Step::Operation) {
          f.current = f.parser->operation();
          op = &f.current;
        }
      }
      if (!op) {
        pop();
        continue;
      }
      // Counted over all frames, since a small form run many times can cost far more than its
      // bytes suggest.
      if (++walk_.operations_executed > kMaxExecutedOperations) return fail(kWalkTooMuchContent);
      // The rewriting hook sees the operation before it takes effect, with the state as it was.
      if (walk_.rewriting) TARVIK_TRY(walk_.rewriting->on_operation(OperationEvent{*op, f.gs, f.resources, f.depth}));
      TARVIK_TRY(execute(f, *op));
      if (walk_.drawing) TARVIK_TRY(walk_.drawing->failure());
    }
    return {};
  }

  // Ends the top frame and settles its accounts with the walk: open states, active form, live
  // bytes, clips. What the parent needs is copied out first, because the frame is reset and stored
  // for reuse before the parent is updated.
  void pop() {
    Frame& f = *frames_.back();
    // Only the outermost stream reports how many q operators were left without a Q.
    if (frames_.size() == 1 && !unwinding_)
      walk_.open_states = static_cast<uint32_t>(std::min<size_t>(f.saved.size(), UINT32_MAX));
    if (f.active) {
      auto& active = walk_.active_forms;
      // The number is certain to be in the list: start_nested sets active only together with
      // adding it.
      active.erase(std::find(active.begin(), active.end(), *f.active));
    }
    walk_.parsed_live_bytes -= f.live_bytes;
    // A drawing walk's stream ends: its clips go, then the nested run ends, and what that
    // leaves (a soft mask) counts in the state that invoked it.
    uint32_t added = 0;
    std::optional<NestedKind> nested = f.nested;
    if (walk_.drawing && !unwinding_) {
      // q copies the clip count into the new state, so the current count also covers clips made
      // under states that are still open.
      walk_.drawing->restore(f.gs.clips);
      if (nested) added = walk_.drawing->end_nested(*nested);
    }
    // Kept for the next nested run: a page can run a million forms.
    std::unique_ptr<Frame> spare = std::move(frames_.back());
    frames_.pop_back();
    // One spare for each possible depth is enough; further frames are freed.
    if (spares_.size() < kMaxContentNesting + 1) {
      spare->reset();
      spares_.push_back(std::move(spare));
    }
    // The mask left by the group is counted both as a clip, so that Q or the end of the stream
    // undoes it, and as a mask of this state, so that a later SMask entry can remove it.
    if (added && !frames_.empty()) {
      GraphicsState& parent = frames_.back()->gs;
      parent.clips += added;
      if (nested == NestedKind::SoftMask) {
        parent.own_masks += added;
        parent.soft_mask = true;
      }
    }
  }

  // Adds up the bytes of every stream parsed during the walk. A stream found in the parsed cache
  // returns before this and is charged once only.
  Status charge(size_t bytes) {
    walk_.content_bytes += bytes;
    if (walk_.content_bytes > kMaxWalkContentBytes) return fail(kWalkTooMuchContent);
    return {};
  }

  // Parses the frame's content: held in the frame (and kept for the walk under `key` while
  // the cache has room), or, when too large to hold, read again as the frame runs.
  Status attach(Frame& frame, ByteView content, std::optional<uint32_t> key) {
    // Capped so that the subtraction below cannot wrap. With 100 MiB live, a new stream may take
    // 28 MiB; with nothing live, the limit per stream of 64 MiB decides.
    size_t live = std::min(walk_.parsed_live_bytes, kMaxParsedLiveBytes);
    TARVIK_ASSIGN(ParseOutcome outcome,
                  parse_content(content, std::min(kMaxParsedStreamBytes, kMaxParsedLiveBytes - live)));
    // Every limit was checked by the parse just done, so the second reading during the run meets
    // the same tokens.
    if (!outcome.parsed) {
      frame.parser = std::make_unique<ContentParser>(content);
      return {};
    }
    size_t footprint = outcome.parsed->footprint;
    // The stream is paid for in one place: by the cache, which keeps it for the rest of the walk
    // state's life, or by the live total, which pop gives back.
    if (key && walk_.parsed_cache_bytes + footprint <= kMaxParsedCacheBytes &&
        walk_.parsed_streams.size() < kMaxParsedCacheEntries) {
      walk_.parsed_cache_bytes += footprint;
      walk_.parsed_streams.emplace(*key, outcome.parsed);
    } else {
      walk_.parsed_live_bytes += footprint;
      frame.live_bytes = footprint;
    }
    frame.parsed = std::move(outcome.parsed);
    return {};
  }

  // Decodes (a failure gives empty content) and parses a nested stream, unless the walk
  // holds its operations already.
  Status attach_stream(Frame& frame, const PDFObject& stream, std::optional<uint32_t> key) {
    if (key) {
      auto hit = walk_.parsed_streams.find(*key);
      if (hit != walk_.parsed_streams.end()) {
        frame.parsed = hit->second;
        return {};
      }
    }
    auto decoded = decoded_stream_data(doc_, stream);
    // An undecodable stream runs as one without operations, so the rest of the page still gets
    // walked.
    Bytes bytes = decoded.ok() ? std::move(decoded).value() : Bytes();
    TARVIK_TRY(charge(bytes.size()));
    TARVIK_TRY(attach(frame, ByteView(bytes), key));
    // A parser reading the content as it runs needs the bytes for as long as the frame.
    if (frame.parser) {
      // The parser made in attach reads the local bytes, which end with this function, so it is
      // replaced by one over the bytes held in the frame.
      frame.owned = std::move(bytes);
      frame.parser = std::make_unique<ContentParser>(ByteView(frame.owned));
    }
    return {};
  }

  // A form XObject, tiling pattern or soft-mask group as a nested stream: its Matrix on
  // top of parent_ctm, its Resources (else the current ones), its BBox narrowing the clip.
  Status start_nested(Frame& parent, const PDFObject& stream, std::optional<uint32_t> key, const Matrix& parent_ctm,
                      bool mask, std::optional<uint32_t> active, const Dict* mask_dict = nullptr) {
    uint32_t depth = parent.depth + 1;
    if (depth > kMaxContentNesting) return fail(kFormsNestedTooDeeply);
    // Callers have checked that the object is a stream, so its dictionary is there.
    const Dict& dict = *stream.entries();
    std::unique_ptr<Frame> frame;
    if (spares_.empty()) {
      frame = std::make_unique<Frame>();
    } else {
      frame = std::move(spares_.back());
      spares_.pop_back();
    }
    // Nothing below can fail, so a failure here leaves neither a pushed frame nor an active form
    // number behind.
    TARVIK_TRY(attach_stream(*frame, stream, key));

    Matrix form_matrix = kIdentityMatrix;
    double m[6];
    // A Matrix that is missing, too short or not finite leaves the identity.
    if (read_numbers(doc_, dict, "Matrix", 6, m)) std::copy(m, m + 6, form_matrix.begin());
    // The form's matrix applies first and the parent's second; concat_matrix is not symmetric.
    Matrix ctm = concat_matrix(form_matrix, parent_ctm);

    const Dict* resources = parent.resources;
    if (const PDFObject* r = dict_lookup(dict, "Resources")) {
      const PDFObject& value = doc_.resolve(*r);
      // A Resources entry that resolves to null counts as absent, and the parent's resources stay
      // in use.
      if (!value.is_null()) resources = value.entries();
    }

    std::optional<Rect> clip = parent.gs.clip_box;
    bool clip_unverified = parent.gs.clip_unverified;
    double box[4];
    if (read_numbers(doc_, dict, "BBox", 4, box)) {
      // Once the axes are rotated or skewed, the box is only an enclosure of the real clip, and
      // the flag passes that on to everything narrowed from it.
      if (ctm[1] != 0 || ctm[2] != 0) clip_unverified = true;
      Rect bounds = transform_rect_bounds(Rect{box[0], box[1], box[2], box[3]}, ctm);
      if (clip) {
        // The overlap of both boxes. Boxes that do not meet give an inverted result, with x0 above
        // x1 or y0 above y1; it is kept like that and not normalised.
        clip = Rect{max_number(bounds.x0, clip->x0), max_number(bounds.y0, clip->y0), min_number(bounds.x1, clip->x1),
                    min_number(bounds.y1, clip->y1)};
      } else {
        clip = bounds;
      }
    }

    // What the nested stream takes over; everything else starts afresh. Set field by
    // field: the frame may be a used one.
    const GraphicsState& from = parent.gs;
    GraphicsState& gs = frame->gs;
    gs.clip_box = clip;
    gs.clip_unverified = clip_unverified;
    gs.fill_colour_space = from.fill_colour_space;
    gs.fill_colour = from.fill_colour;
    gs.fill_values = from.fill_values;
    gs.fill_pattern_name = from.fill_pattern_name;
    gs.stroke_pattern_name.reset();
    gs.fill_colour_space_object = from.fill_colour_space_object;
    gs.ctm = ctm;
    // A mask group starts opaque, with Normal blending and no mask of its own, so the state that
    // sets the mask does not dim the group.
    gs.fill_alpha = mask ? 1 : from.fill_alpha;
    gs.font = from.font;
    gs.font_size = from.font_size;
    gs.char_spacing = 0;
    gs.word_spacing = 0;
    gs.horizontal_scaling = 1;
    gs.leading = 0;
    gs.rise = 0;
    gs.render_mode = 0;
    gs.fill_is_pattern = from.fill_is_pattern;
    gs.stroke_is_pattern = false;
    gs.stroke_colour_space = from.stroke_colour_space;
    gs.stroke_colour = from.stroke_colour;
    gs.stroke_colour_space_object = from.stroke_colour_space_object;
    gs.stroke_alpha = mask ? 1 : from.stroke_alpha;
    gs.stroke = from.stroke;
    gs.blend_mode = mask ? "Normal" : from.blend_mode;
    gs.soft_mask = mask ? false : from.soft_mask;
    // Counted from zero, so that the end of this stream undoes its own clips and none of the
    // parent's.
    gs.clips = 0;
    gs.own_masks = 0;
    gs.font_dict = from.font_dict;
    if (walk_.drawing && !mask) {
      // A form draws with the whole state it is invoked with, text state included.
      gs.char_spacing = from.char_spacing;
      gs.word_spacing = from.word_spacing;
      gs.horizontal_scaling = from.horizontal_scaling;
      gs.leading = from.leading;
      gs.rise = from.rise;
      gs.render_mode = from.render_mode;
      gs.stroke_is_pattern = from.stroke_is_pattern;
      gs.stroke_pattern_name = from.stroke_pattern_name;
    }

    frame->resources = resources;
    frame->depth = depth;
    frame->base = ctm;
    if (walk_.drawing) {
      NestedKind kind = mask ? NestedKind::SoftMask : NestedKind::Form;
      frame->nested = kind;
      // Called once the state is complete and before the frame is pushed. The state goes in by
      // plain reference, so the drawing may still change what the stream starts with.
      walk_.drawing->begin_nested(kind, dict, mask_dict, gs,
                                  DrawContext{from, parent.resources, parent.base, parent.depth});
    }
    if (active) {
      walk_.active_forms.push_back(*active);
      frame->active = active;
    }
    frames_.push_back(std::move(frame));
    return {};
  }

  // Pushes a frame only for a stream of PatternType 1 that has not yet run in this walk. Each
  // other case returns success with nothing pushed, so callers compare the frame count to learn
  // whether to wait.
  Status run_tiling_pattern(Frame& f, const std::optional<std::string>& name) {
    if (!name) return {};
    const PDFObject* entry = resource_entry(doc_, f.resources, "Pattern", *name);
    if (!entry) return {};
    const PDFObject& pattern = doc_.resolve(*entry);
    if (!pattern.is_stream()) return {};
    auto type = dict_get_number(doc_.objects, *pattern.entries(), "PatternType");
    if (!type || *type != 1) return {};
    std::optional<uint32_t> number;
    if (entry->is_ref()) number = entry->ref().num;
    // A pattern written in place has no object number, so the hash of its name stands in, with the
    // top bit set to keep it apart from object numbers below 2^31.
    uint32_t key = number ? *number : (fnv1a(*name) | 0x80000000u);
    // Each key runs once in a walk, however many paths are painted with it.
    if (!walk_.patterns_run.insert(key).second) return {};
    // The pattern's matrix goes on top of the walk's initial matrix and not the current CTM, so a
    // cm before the painting does not move the pattern.
    return start_nested(f, pattern, number, walk_.base_matrix, false, std::nullopt);
  }

  // Path painting, in stages: the fill pattern, the stroke pattern, then the clip. Each
  // pattern runs as a nested stream; the next stage waits until it has run.
  Status paint(Frame& f, bool fill, bool stroke, bool close) {
    // The close must come before any stage, since the path stays in the frame until finish_paint
    // clears it.
    if (close) f.path.close();
    if (walk_.drawing) {
      // The drawing paints patterns itself.
      if (close) f.draw_path.close();
      // Without an m or re (or a close) there is no current point, and stray line segments paint
      // nothing.
      if (f.path.has_current && (fill || stroke))
        walk_.drawing->paint(f.draw_path, fill, stroke, f.fill_even_odd, context(f));
      finish_paint(f);
      return {};
    }
    if (f.path.has_current && fill && f.gs.fill_is_pattern && !walk_.rewriting) {
      // f stays valid across the push, because frames_ holds pointers and growing it moves no
      // Frame.
      size_t before = frames_.size();
      TARVIK_TRY(run_tiling_pattern(f, f.gs.fill_pattern_name));
      if (frames_.size() > before) {
        // The stroke and the clip wait; loop calls paint_stroke with the stored flag after the
        // pattern's frame is gone.
        f.resume = Resume::PaintStroke;
        f.paint_stroke = stroke;
        return {};
      }
    }
    return paint_stroke(f, stroke);
  }

  // The second stage, reached directly from paint or through Resume::PaintStroke. It either waits
  // for the stroke pattern or goes straight on to the clip.
  Status paint_stroke(Frame& f, bool stroke) {
    if (f.path.has_current && stroke && f.gs.stroke_is_pattern && !walk_.rewriting) {
      size_t before = frames_.size();
      TARVIK_TRY(run_tiling_pattern(f, f.gs.stroke_pattern_name));
      if (frames_.size() > before) {
        f.resume = Resume::PaintFinish;
        return {};
      }
    }
    finish_paint(f);
    return {};
  }

  // The clip, tracked as an axis-aligned box in device space. Every painting operator ends
  // the path, so a W without a path of its own never clips a later one.
  void finish_paint(Frame& f) {
    PathState& path = f.path;
    if (walk_.drawing) {
      // The drawing clips before its path is cleared, and after the painting, so a W affects later
      // operators and not the one that ends its path.
      if (path.has_current && path.pending_clip)
        f.gs.clips += walk_.drawing->clip(f.draw_path, f.clip_even_odd, context(f));
      f.draw_path.clear();
    }
    if (path.has_current && path.pending_clip) {
      // Measured under the CTM in force now; PathState falls back to its kept points or user box
      // if that differs from the one they were added under.
      Rect box = path.bounds(f.gs.ctm);
      if (f.gs.ctm[1] != 0 || f.gs.ctm[2] != 0) f.gs.clip_unverified = true;
      if (f.gs.clip_box) {
        const Rect& c = *f.gs.clip_box;
        f.gs.clip_box = Rect{max_number(box.x0, c.x0), max_number(box.y0, c.y0), min_number(box.x1, c.x1),
                             min_number(box.y1, c.y1)};
      } else {
        f.gs.clip_box = box;
      }
    }
    // Drops the pending clip along with the points.
    path.clear();
  }

  // cs and CS: the space's name and its initial colour.
  void set_colour_space(Frame& f, std::span<const ContentOperand> operands, bool fill) {
    const std::string* operand = name_at(operands, 0);
    // cs without a name operand acts as DeviceGray.
    std::string name = operand ? *operand : std::string("DeviceGray");
    uint32_t components = 1;
    const PDFObject* object = nullptr;
    // Device names are settled before the resources are looked at, so a resource entry called
    // DeviceRGB is not consulted.
    if (auto known = device_colour_components(name)) {
      components = *known;
    } else {
      const PDFObject& value = lookup_resource(doc_, f.resources, "ColorSpace", name);
      if (value.is_array() && !value.array_items().empty()) {
        const Array& items = value.array_items();
        const PDFObject& first = doc_.resolve(items[0]);
        // An array whose first element is not a name gets an empty name and ends up with one
        // component.
        name = first.is_name() ? first.name_bytes() : std::string();
        // Kept for spaces given as an array, whose further elements a user of the colour may need;
        // the other kinds leave it null.
        object = &value;
        const PDFObject& second = items.size() > 1 ? doc_.resolve(items[1]) : NULL_PDF_OBJECT;
        if (name == "I" || name == "Indexed" || name == "Separation") {
          components = 1;
        } else if (name == "DeviceN") {
          components = second.is_array() && !second.array_items().empty()
                           ? static_cast<uint32_t>(std::min<size_t>(second.array_items().size(), UINT32_MAX))
                           : 1;
        } else if (name == "ICCBased") {
          std::optional<double> n;
          if (const Dict* profile = second.is_stream() ? second.entries() : nullptr) {
            n = icc_component_count(doc_, *profile);
          }
          // A count that is missing, not finite or below 1 falls back to 3; 4.7 gives 4. The cap
          // keeps the cast to uint32_t in range.
          double t = n && std::isfinite(*n) ? std::trunc(*n) : 0;
          components = t >= 1 ? static_cast<uint32_t>(std::min(t, 4294967295.0)) : 3;
        } else if (name == "Pattern") {
          components = 0;
        } else {
          components = device_colour_components(name).value_or(1);
        }
      } else if (value.is_name()) {
        // The resource is itself a name, for example one standing for DeviceCMYK; that name
        // replaces the operand from here on.
        name = value.name_bytes();
        components = device_colour_components(name).value_or(1);
      } else {
        components = name == "Pattern" ? 0 : 1;
      }
    }
    // Worked out here because name is moved into the state further down.
    bool pattern = name == "Pattern";
    if (!fill) {
      f.gs.stroke_is_pattern = pattern;
      f.gs.stroke_pattern_name.reset();
      // Pattern's 0 becomes 1 and a DeviceN of 100 colorants becomes 32, so the colour holds at
      // least one number and stays within the limit.
      components = std::clamp<uint32_t>(components, 1, kMaxColourComponents);
      f.gs.stroke_colour.clear();
      for (uint32_t i = 0; i < components; ++i) f.gs.stroke_colour.push_back(0);
      // Black in CMYK is full K, while a zero in each component would be white.
      if (name == "DeviceCMYK") f.gs.stroke_colour = {0, 0, 0, 1};
      f.gs.stroke_colour_space = std::move(name);
      f.gs.stroke_colour_space_object = object;
      return;
    }
    GraphicsState& gs = f.gs;
    components = std::clamp<uint32_t>(components, 1, kMaxColourComponents);
    gs.fill_colour.clear();
    for (uint32_t i = 0; i < components; ++i) gs.fill_colour.push_back(0);
    if (name == "DeviceCMYK") gs.fill_colour = {0, 0, 0, 1};
    gs.fill_colour_space = std::move(name);
    gs.fill_is_pattern = pattern;
    gs.fill_colour_space_object = object;
    gs.fill_values.reset();
    gs.fill_pattern_name.reset();
  }

  // Replaces the whole fill colour at once: a pattern, a colour space object or sc numbers left
  // from earlier would otherwise still be reported with the new colour. Missing operands become 0.
  void set_device_fill(GraphicsState& gs, const char* space, std::span<const ContentOperand> operands, size_t count) {
    gs.fill_colour_space = space;
    gs.fill_colour.clear();
    for (size_t i = 0; i < count; ++i) gs.fill_colour.push_back(number_at(operands, i));
    gs.fill_is_pattern = false;
    gs.fill_pattern_name.reset();
    gs.fill_colour_space_object = nullptr;
    gs.fill_values.reset();
  }

  // sc, scn, SC, SCN: every number in order, and a pattern name last.
  void set_colour(GraphicsState& gs, std::span<const ContentOperand> operands, bool fill) {
    // A pattern name counts only in last place, as in 0.5 0.2 0.1 /P1 scn; a name further forward
    // is skipped like any operand that is not a number.
    const std::string* pattern = operands.empty() ? nullptr : name_at(operands, operands.size() - 1);
    if (!fill) {
      gs.stroke_is_pattern = pattern != nullptr;
      if (pattern) {
        gs.stroke_pattern_name = *pattern;
      } else {
        gs.stroke_pattern_name.reset();
      }
      NumberList stroke;
      for (const ContentOperand& o : operands) {
        if (o.is_num() && stroke.size() < kMaxColourComponents) stroke.push_back(o.num);
      }
      // With a name alone, the earlier numbers stay as the colour.
      if (!stroke.empty()) gs.stroke_colour = std::move(stroke);
      return;
    }
    NumberList numbers;
    for (const ContentOperand& o : operands) {
      if (o.is_num() && numbers.size() < kMaxColourComponents) numbers.push_back(o.num);
    }
    if (!numbers.empty()) gs.fill_colour = numbers;
    // Set even when the list is empty, so after /P1 scn show_text passes on no numbers at all,
    // although fill_colour still has the earlier ones.
    gs.fill_values = std::move(numbers);
    gs.fill_is_pattern = pattern != nullptr;
    if (pattern) {
      gs.fill_pattern_name = *pattern;
    } else {
      gs.fill_pattern_name.reset();
    }
  }

  // The stroke, alpha and blend entries of an ExtGState.
  void apply_drawing_entry(GraphicsState& gs, const DictEntry& e) {
    const PDFObject& value = doc_.resolve(e.value);
    // Returns the fallback for a value that is not a finite number, which also keeps NaN out of
    // the clamps and casts below.
    auto number = [&](double fallback) {
      return value.is_number() && std::isfinite(value.number()) ? value.number() : fallback;
    };
    if (e.key == "LW") {
      gs.stroke.line_width = number(gs.stroke.line_width);
    } else if (e.key == "LC") {
      gs.stroke.line_cap = static_cast<int32_t>(std::clamp(number(0), 0.0, 2.0));
    } else if (e.key == "LJ") {
      gs.stroke.line_join = static_cast<int32_t>(std::clamp(number(0), 0.0, 2.0));
    } else if (e.key == "ML") {
      gs.stroke.miter_limit = number(gs.stroke.miter_limit);
    } else if (e.key == "CA") {
      gs.stroke_alpha = value.is_number() ? value.number() : 0;
    } else if (e.key == "BM") {
      const PDFObject* name = &value;
      // Of a list of blend modes, the first one is used without checking whether it is known.
      if (value.is_array() && !value.array_items().empty()) name = &doc_.resolve(value.array_items()[0]);
      if (name->is_name()) gs.blend_mode = name->name_bytes();
    } else if (e.key == "D" && value.is_array() && value.array_items().size() >= 2) {
      const PDFObject& dash = doc_.resolve(value.array_items()[0]);
      const PDFObject& phase = doc_.resolve(value.array_items()[1]);
      if (dash.is_array()) {
        gs.stroke.dash.clear();
        for (const PDFObject& d : dash.array_items()) {
          if (gs.stroke.dash.size() >= kMaxDashNumbers) break;
          const PDFObject& n = doc_.resolve(d);
          gs.stroke.dash.push_back(n.is_number() ? n.number() : 0);
        }
        gs.stroke.dash_phase = phase.is_number() ? phase.number() : 0;
      }
    }
  }

  // ExtGState entries from `from` on; a soft-mask group runs as a nested stream, and the
  // entries after it wait until it has run.
  Status apply_ext_gstate(Frame& f, const Dict* dict, size_t from) {
    GraphicsState& gs = f.gs;
    for (size_t i = from; i < dict->size(); ++i) {
      const DictEntry& e = (*dict)[i];
      if (e.key == "SMask") {
        if (walk_.drawing) {
          // A mask set in this state gives way to the next one, and to /None.
          const PDFObject& value = doc_.resolve(e.value);
          if (value.is_name("None") || value.is_dict_or_stream()) {
            if (gs.own_masks > 0 && walk_.drawing->remove_soft_mask()) {
              // Both counts fall together because pop raised both when the mask's group ended.
              --gs.own_masks;
              --gs.clips;
            }
            gs.soft_mask = false;
          }
        }
        // The group runs only if the walk asks for mask content, and a rewriting walk never enters
        // it.
        if (!walk_.run_mask_content || walk_.rewriting) continue;
        const Dict* mask = doc_.resolve(e.value).entries();
        const PDFObject* g = mask ? dict_lookup(*mask, "G") : nullptr;
        if (!g) continue;
        const PDFObject& group = doc_.resolve(*g);
        if (!group.is_stream()) continue;
        std::optional<uint32_t> number;
        if (g->is_ref()) number = g->ref().num;
        // A group is entered once at a time, like a form, so one that sets its own mask
        // again does not nest until the walk fails.
        if (number && is_active(walk_, *number)) continue;
        size_t before = frames_.size();
        TARVIK_TRY(start_nested(f, group, number, gs.ctm, true, number, mask));
        if (frames_.size() > before) {
          f.resume = Resume::ExtGState;
          f.ext = dict;
          // The entries before this one have taken effect already; going back to them would start
          // the same mask again.
          f.ext_next = i + 1;
          return {};
        }
      } else if (e.key == "Font") {
        const PDFObject& value = doc_.resolve(e.value);
        if (!value.is_array() || value.array_items().empty()) continue;
        const Array& items = value.array_items();
        const PDFObject& first = doc_.resolve(items[0]);
        if (first.is_dict_or_stream()) {
          // items[0] goes in unresolved so that the cache can use its object number.
          const FontLoad& load = cached_font_load(walk_, items[0], *first.entries());
          // Unlike Tf, which mostly falls back to the default font, a font that fails to load here
          // ends the walk.
          if (!load.font) return fail(load.error);
          gs.font = load.font;
          gs.font_dict = first.entries();
        }
        const PDFObject& size = items.size() > 1 ? doc_.resolve(items[1]) : NULL_PDF_OBJECT;
        gs.font_size = size.is_number() ? size.number() : 0;
      } else if (e.key == "ca") {
        const PDFObject& value = doc_.resolve(e.value);
        gs.fill_alpha = value.is_number() ? value.number() : 0;
      } else {
        apply_drawing_entry(gs, e);
      }
    }
    return {};
  }

  // Made anew at each use, so that it shows the frame's state, resources, base matrix and depth at
  // that moment.
  DrawContext context(const Frame& f) const { return DrawContext{f.gs, f.resources, f.base, f.depth}; }

  // The operators only a drawing walk acts on: the stroke style and sh.
  void draw_other(Frame& f, const ContentOperation& op) {
    // Works on the operator's text because these operators have no code of their own. In a
    // rewriting walk the line style is followed too, but sh is passed on only to a drawing.
    GraphicsState& gs = f.gs;
    auto args = op.operands;
    std::string_view o = op.op;
    if (o == "w") {
      // w without a number leaves the width alone, whereas the cap, join and miter operators below
      // read a missing number as 0.
      if (!args.empty() && args[0].is_num()) gs.stroke.line_width = number_at(args, 0);
    } else if (o == "J") {
      gs.stroke.line_cap = static_cast<int32_t>(std::clamp(number_at(args, 0), 0.0, 2.0));
    } else if (o == "j") {
      gs.stroke.line_join = static_cast<int32_t>(std::clamp(number_at(args, 0), 0.0, 2.0));
    } else if (o == "M") {
      gs.stroke.miter_limit = number_at(args, 0);
    } else if (o == "d") {
      const ContentOperand* dash = operand_at(args, 0);
      if (dash && dash->is_array()) {
        gs.stroke.dash.clear();
        for (const ContentOperand& d : dash->array) {
          if (gs.stroke.dash.size() >= kMaxDashNumbers) break;
          gs.stroke.dash.push_back(d.is_num() ? d.num : 0);
        }
        gs.stroke.dash_phase = number_at(args, 1);
      }
    } else if (o == "sh" && walk_.drawing) {
      if (const std::string* name = name_at(args, 0)) walk_.drawing->shade(*name, context(f));
    }
  }

  // Leaves the pattern fields to the caller, which clears them for G, RG and K together.
  void set_device_stroke(GraphicsState& gs, const char* space, std::span<const ContentOperand> operands, size_t count) {
    gs.stroke_colour_space = space;
    gs.stroke_colour.clear();
    for (size_t i = 0; i < count; ++i) gs.stroke_colour.push_back(number_at(operands, i));
    gs.stroke_colour_space_object = nullptr;
  }

  // A text-showing operation, with the drawing told around it.
  Status show_drawn(Frame& f, std::span<const ContentOperand> items) {
    if (walk_.drawing) walk_.drawing->begin_text(context(f));
    Status shown = show_text(walk_, items, f.gs, f.tm, f.resources, visitor_);
    // Called even when showing failed, so each begin_text gets its matching end.
    if (walk_.drawing) walk_.drawing->end_text_operation(context(f));
    return shown;
  }

  // Sends an image to the visitor and starts a form as a nested frame. A name that leads nowhere,
  // an object that is not a stream or another subtype is skipped without an error.
  Status invoke_xobject(Frame& f, const std::string& name) {
    const PDFObject* entry = resource_entry(doc_, f.resources, "XObject", name);
    if (!entry) return {};
    const PDFObject& xobject = doc_.resolve(*entry);
    if (!xobject.is_stream()) return {};
    std::optional<uint32_t> number;
    if (entry->is_ref()) number = entry->ref().num;
    const PDFObject& subtype = dict_get(doc_.objects, *xobject.entries(), "Subtype");
    if (subtype.is_name("Image")) {
      DrawContext ctx = context(f);
      return visitor_.on_image(
          ImageEvent{fill_view(f.gs), number, name, xobject, f.resources, f.gs.ctm, walk_.drawing ? &ctx : nullptr});
    }
    if (!subtype.is_name("Form")) return {};
    // Counted before the checks below, so forms that are then skipped use up the limit as well.
    if (++walk_.form_runs > kMaxFormRuns) return fail(kWalkTooMuchContent);
    // A rewriting walk hands the form over and does not enter it.
    if (walk_.rewriting) return walk_.rewriting->on_form(FormEvent{name, xobject, number, f.gs, f.resources, f.depth});
    // A form that invokes itself, directly or through others, is skipped while it runs. A form
    // without an object number cannot be recognised this way; the depth limit in start_nested
    // bounds it.
    if (number && is_active(walk_, *number)) return {};
    if (visitor_.skip_form(doc_, xobject, f.resources)) return {};
    return start_nested(f, xobject, number, f.gs.ctm, false, number);
  }

  void text_line(Frame& f, double tx, double ty) {
    // Moves from the start of the current line and not from where the last text ended: after 0 -12
    // Td twice the line is 24 units lower, whatever was shown in between.
    f.tlm = concat_matrix({1, 0, 0, 1, tx, ty}, f.tlm);
    f.tm = f.tlm;
  }

  Status show(Frame& f, const ContentOperand* item) {
    if (!item || !item->is_str()) return {};
    return show_drawn(f, std::span<const ContentOperand>(item, 1));
  }

  // Applies one operation to the frame. A call may push a frame, and the operation is then over as
  // far as loop is concerned, unless a Resume stage was left behind. Wrong or missing operands are
  // mostly read as 0 or ignored; an error is returned for limits and for failures of fonts, nested
  // streams or the visitor.
  Status execute(Frame& f, const ContentOperation& op) {
    GraphicsState& gs = f.gs;
    PathState& path = f.path;
    auto args = op.operands;
    switch (op.code) {
      case ContentOp::q:
        if (f.saved.size() >= kMaxSavedStates) return fail(kStatesNestedTooDeeply);
        f.saved.push_back(gs);
        return {};
      case ContentOp::Q:
        // A Q with nothing saved changes no state; only the outermost stream counts it.
        if (f.saved.empty() && frames_.size() == 1) ++walk_.unmatched_restores;
        if (!f.saved.empty()) {
          // Taken before the state is replaced: with 5 clips now and 3 in the saved state, the
          // drawing undoes 2.
          uint32_t clips = gs.clips;
          gs = std::move(f.saved.back());
          f.saved.pop_back();
          if (walk_.drawing && clips > gs.clips) walk_.drawing->restore(clips - gs.clips);
        }
        return {};
      case ContentOp::cm:
        // Needs all six numbers, as missing ones read as 0 would collapse everything drawn
        // afterwards.
        if (args.size() >= 6) gs.ctm = concat_matrix(numbers_matrix(args), gs.ctm);
        return {};
      case ContentOp::m:
        // The two paths are built side by side: draw_path is complete and in user space, while
        // path keeps what the clip box needs.
        if (walk_.drawing) f.draw_path.move_to(number_at(args, 0), number_at(args, 1));
        path.move_to(number_at(args, 0), number_at(args, 1), gs.ctm);
        return {};
      case ContentOp::l:
        if (walk_.drawing) f.draw_path.line_to(number_at(args, 0), number_at(args, 1));
        // add sets no current point, so an l with no m before it stays without one and the path
        // will not paint.
        path.add(number_at(args, 0), number_at(args, 1), gs.ctm);
        return {};
      case ContentOp::c:
        if (walk_.drawing)
          f.draw_path.curve_to(number_at(args, 0), number_at(args, 1), number_at(args, 2), number_at(args, 3),
                               number_at(args, 4), number_at(args, 5));
        path.add(number_at(args, 0), number_at(args, 1), gs.ctm);
        path.add(number_at(args, 2), number_at(args, 3), gs.ctm);
        path.add(number_at(args, 4), number_at(args, 5), gs.ctm);
        return {};
      case ContentOp::v:
        if (walk_.drawing)
          f.draw_path.curve_to_v(number_at(args, 0), number_at(args, 1), number_at(args, 2), number_at(args, 3));
        // The current point is the first control point of a v curve. Adding it again cannot widen
        // the box under an unchanged CTM, and the last add leaves the curve's end as the current
        // point.
        path.add(path.cx, path.cy, gs.ctm);
        path.add(number_at(args, 0), number_at(args, 1), gs.ctm);
        path.add(number_at(args, 2), number_at(args, 3), gs.ctm);
        return {};
      case ContentOp::y:
        if (walk_.drawing)
          f.draw_path.curve_to_y(number_at(args, 0), number_at(args, 1), number_at(args, 2), number_at(args, 3));
        path.add(number_at(args, 0), number_at(args, 1), gs.ctm);
        path.add(number_at(args, 2), number_at(args, 3), gs.ctm);
        path.add(number_at(args, 2), number_at(args, 3), gs.ctm);
        return {};
      case ContentOp::re: {
        double x = number_at(args, 0), y = number_at(args, 1), w = number_at(args, 2), h = number_at(args, 3);
        if (walk_.drawing) f.draw_path.rect(x, y, w, h);
        // Starts a new subpath, so the close below returns to x, y and a following l goes on from
        // that corner.
        path.move_to(x, y, gs.ctm);
        path.add(x + w, y, gs.ctm);
        path.add(x + w, y + h, gs.ctm);
        path.add(x, y + h, gs.ctm);
        path.close();
        return {};
      }
      case ContentOp::h:
        if (walk_.drawing) f.draw_path.close();
        path.close();
        return {};
      case ContentOp::W:
      case ContentOp::Wstar:
        // Only noted here. The clip takes effect in finish_paint, when the next painting operator
        // ends the path.
        path.pending_clip = true;
        f.clip_even_odd = op.code == ContentOp::Wstar;
        return {};
      case ContentOp::S: f.fill_even_odd = false; return paint(f, false, true, false);
      case ContentOp::s: f.fill_even_odd = false; return paint(f, false, true, true);
      case ContentOp::f:
      case ContentOp::F:
      case ContentOp::fstar: f.fill_even_odd = op.code == ContentOp::fstar; return paint(f, true, false, false);
      case ContentOp::B:
      case ContentOp::Bstar: f.fill_even_odd = op.code == ContentOp::Bstar; return paint(f, true, true, false);
      case ContentOp::b:
      case ContentOp::bstar: f.fill_even_odd = op.code == ContentOp::bstar; return paint(f, true, true, true);
      // Paints nothing but still goes through finish_paint, which is how W n sets a clip.
      case ContentOp::n: return paint(f, false, false, false);
      case ContentOp::g: set_device_fill(gs, "DeviceGray", args, 1); return {};
      case ContentOp::rg: set_device_fill(gs, "DeviceRGB", args, 3); return {};
      case ContentOp::k: set_device_fill(gs, "DeviceCMYK", args, 4); return {};
      case ContentOp::cs: set_colour_space(f, args, true); return {};
      case ContentOp::CS: set_colour_space(f, args, false); return {};
      case ContentOp::sc:
      case ContentOp::scn: set_colour(gs, args, true); return {};
      case ContentOp::SC:
      case ContentOp::SCN: set_colour(gs, args, false); return {};
      case ContentOp::G:
      case ContentOp::K:
      case ContentOp::RG:
        // These three choose a plain colour, so a stroke pattern set earlier no longer applies.
        gs.stroke_is_pattern = false;
        gs.stroke_pattern_name.reset();
        if (op.code == ContentOp::G) set_device_stroke(gs, "DeviceGray", args, 1);
        if (op.code == ContentOp::RG) set_device_stroke(gs, "DeviceRGB", args, 3);
        if (op.code == ContentOp::K) set_device_stroke(gs, "DeviceCMYK", args, 4);
        return {};
      case ContentOp::gs: {
        const std::string* name = name_at(args, 0);
        if (!name) return {};
        const Dict* dict = lookup_resource(doc_, f.resources, "ExtGState", *name).entries();
        if (!dict) return {};
        return apply_ext_gstate(f, dict, 0);
      }
      case ContentOp::Do: {
        const std::string* name = name_at(args, 0);
        return name ? invoke_xobject(f, *name) : Status();
      }
      case ContentOp::BI:
        if (!op.image) return {};
        {
          DrawContext ctx = context(f);
          return visitor_.on_inline_image(InlineImageEvent{fill_view(gs), op.image->dict, ByteView(op.image->data),
                                                           f.resources, gs.ctm, walk_.drawing ? &ctx : nullptr});
        }
      case ContentOp::BDC:
      case ContentOp::BMC:
      case ContentOp::EMC:
      case ContentOp::MP:
      case ContentOp::DP: visitor_.on_marked(doc_, op, f.resources); return {};
      case ContentOp::BT:
        f.tm = kIdentityMatrix;
        f.tlm = kIdentityMatrix;
        return {};
      case ContentOp::ET:
        // Clips that the drawing reports for the text object are counted in this state, so the
        // matching Q or the end of the stream undoes them.
        if (walk_.drawing) gs.clips += walk_.drawing->end_text(context(f));
        return {};
      case ContentOp::Tc: gs.char_spacing = number_at(args, 0); return {};
      case ContentOp::Tw: gs.word_spacing = number_at(args, 0); return {};
      case ContentOp::TL: gs.leading = number_at(args, 0); return {};
      case ContentOp::Ts: gs.rise = number_at(args, 0); return {};
      // The operand is a percentage: 50 Tz gives a factor of 0.5.
      case ContentOp::Tz: gs.horizontal_scaling = number_at(args, 0) / 100; return {};
      case ContentOp::Tr: gs.render_mode = wrap_render_mode(number_at(args, 0)); return {};
      case ContentOp::Tf: {
        // Set before the name is checked, so a Tf without a usable name still changes the size and
        // keeps the font.
        gs.font_size = number_at(args, 1);
        const std::string* name = name_at(args, 0);
        if (!name) return {};
        TARVIK_ASSIGN(gs.font, font_for_resource(walk_, f.resources, *name));
        // Comes from the resources even if the default font was taken in place of one that would
        // not load, and is looked up apart from the cached load.
        gs.font_dict = lookup_resource(doc_, f.resources, "Font", *name).entries();
        return {};
      }
      case ContentOp::Td: text_line(f, number_at(args, 0), number_at(args, 1)); return {};
      case ContentOp::TD:
        // After 0 -14 TD the leading is 14, so each following T* goes down by another 14.
        gs.leading = -number_at(args, 1);
        text_line(f, number_at(args, 0), number_at(args, 1));
        return {};
      case ContentOp::Tstar: text_line(f, 0, -gs.leading); return {};
      case ContentOp::Tm:
        if (args.size() >= 6) {
          f.tm = numbers_matrix(args);
          // Both matrices are set, so that a following Td counts from this new line start.
          f.tlm = f.tm;
        }
        return {};
      case ContentOp::Tj: return show(f, operand_at(args, 0));
      case ContentOp::TJ: {
        const ContentOperand* items = operand_at(args, 0);
        if (!items || !items->is_array()) return {};
        // The whole array goes to one call, in which the numbers shift the position between the
        // strings.
        return show_drawn(f, std::span<const ContentOperand>(items->array));
      }
      case ContentOp::quote: text_line(f, 0, -gs.leading); return show(f, operand_at(args, 0));
      case ContentOp::dquote:
        // The spacings and the line move take effect even if the string, the third operand, is
        // missing.
        gs.word_spacing = number_at(args, 0);
        gs.char_spacing = number_at(args, 1);
        text_line(f, 0, -gs.leading);
        return args.size() >= 3 ? show(f, operand_at(args, 2)) : Status();
      case ContentOp::Other:
        if (walk_.drawing || walk_.rewriting) draw_other(f, op);
        return {};
    }
    return {};
  }

  WalkState& walk_;
  const PDFDocument& doc_;
  ContentVisitor& visitor_;
  // The running streams, outermost first. Held by pointer because code keeps references to a Frame
  // and its state while another frame is being pushed.
  std::vector<std::unique_ptr<Frame>> frames_;
  // Frames that have been reset, waiting to be used again by start_nested.
  std::vector<std::unique_ptr<Frame>> spares_;
  bool unwinding_ = false;
};

}  // namespace

// ---- small values -------------------------------------------------------------------

Matrix concat_matrix(const Matrix& m1, const Matrix& m2) {
  // m1 applies first, then m2. Scaling by 2 and then moving by 10 gives 2 0 0 2 10 0; in the other
  // order the move is scaled too and becomes 20.
  return {m1[0] * m2[0] + m1[1] * m2[2], m1[0] * m2[1] + m1[1] * m2[3],         m1[2] * m2[0] + m1[3] * m2[2],
          m1[2] * m2[1] + m1[3] * m2[3], m1[4] * m2[0] + m1[5] * m2[2] + m2[4], m1[4] * m2[1] + m1[5] * m2[3] + m2[5]};
}

// No value for a matrix that flattens the plane. The inverse of 2 0 0 2 10 0 is 0.5 0 0 0.5 -5 0.
std::optional<Matrix> inverse_matrix(const Matrix& m) {
  double det = m[0] * m[3] - m[1] * m[2];
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  Matrix r = {m[3] / det,
              -m[1] / det,
              -m[2] / det,
              m[0] / det,
              (m[2] * m[5] - m[3] * m[4]) / det,
              (m[1] * m[4] - m[0] * m[5]) / det};
  // A tiny determinant can pass the test above and still overflow in the divisions.
  for (double v : r)
    if (!std::isfinite(v)) return std::nullopt;
  return r;
}

Rect transform_rect_bounds(const Rect& rect, const Matrix& m) { return transform_rect(rect, m.data()); }

// The numbers are either all inline or all on the heap, and size_ alone says which. A short list
// therefore leaves old heap contents where they are.
void NumberList::assign(const double* values, size_t count) {
  if (count <= kInline) {
    std::copy(values, values + count, inline_.begin());
  } else {
    heap_.assign(values, values + count);
  }
  size_ = count;
}

void NumberList::push_back(double v) {
  if (size_ < kInline) {
    inline_[size_++] = v;
    return;
  }
  // Past the inline part the heap holds every number.
  if (size_ == kInline) heap_.assign(inline_.begin(), inline_.end());
  heap_.push_back(v);
  ++size_;
}

ContentOp content_op_code(std::string_view op) {
  // The key holds three characters only, so longer operators are turned away before it is formed.
  if (op.empty() || op.size() > 3) return ContentOp::Other;
  switch (op_key(op)) {
#define TARVIK_OP_CASE(name, text) \
  case op_key(text): return ContentOp::name;
    // One list feeds this switch and the one in content_op_text, so the two cannot drift apart.
    // Two operators with the same text would be duplicate case labels and fail to compile.
    TARVIK_CONTENT_OPS(TARVIK_OP_CASE)
#undef TARVIK_OP_CASE
    default: return ContentOp::Other;
  }
}

// Other has no text of its own and gives an empty view; parse_content keeps the text of such
// operators itself.
std::string_view content_op_text(ContentOp code) {
  switch (code) {
#define TARVIK_OP_TEXT(name, text) \
  case ContentOp::name: return text;
    TARVIK_CONTENT_OPS(TARVIK_OP_TEXT)
#undef TARVIK_OP_TEXT
    case ContentOp::Other: return {};
  }
  return {};
}

// ---- the visitor's defaults ------------------------------------------------------------

Status ContentVisitor::on_image(const ImageEvent& event) { return accept_and_drop(event); }
Status ContentVisitor::on_inline_image(const InlineImageEvent& event) { return accept_and_drop(event); }
void ContentVisitor::on_marked(const PDFDocument&, const ContentOperation&, const Dict*) {}
// Forms are entered unless a visitor decides otherwise.
bool ContentVisitor::skip_form(const PDFDocument&, const PDFObject&, const Dict*) { return false; }

Status ContentRewriting::on_operation(const OperationEvent&) { return {}; }
// Accepts the form and does nothing with it. As Walker leaves forms to this hook in a rewriting
// walk, their content is not run by default.
Status ContentRewriting::on_form(const FormEvent&) { return {}; }

void ContentDrawing::paint(const Path&, bool, bool, bool, const DrawContext&) {}
// Reports no clip added, so the counts in the graphics state stay at 0 and Walker has none to
// restore.
uint32_t ContentDrawing::clip(const Path&, bool, const DrawContext&) { return 0; }
void ContentDrawing::restore(uint32_t) {}
void ContentDrawing::shade(std::string_view, const DrawContext&) {}
void ContentDrawing::begin_text(const DrawContext&) {}
void ContentDrawing::end_text_operation(const DrawContext&) {}
uint32_t ContentDrawing::end_text(const DrawContext&) { return 0; }
void ContentDrawing::begin_nested(NestedKind, const Dict&, const Dict*, GraphicsState&, const DrawContext&) {}
uint32_t ContentDrawing::end_nested(NestedKind) { return 0; }
// False means that nothing was removed, and the caller then leaves its counts unchanged.
bool ContentDrawing::remove_soft_mask() { return false; }
Status ContentDrawing::failure() { return {}; }

// ---- the walk ---------------------------------------------------------------------------

Status walk_content(WalkState& walk, ByteView content, const Dict* resources, const Matrix& initial,
                    ContentVisitor& visitor) {
  // Starts a new walk on a state that may have served before: the totals behind the limits go back
  // to zero, while the parsed streams, the fonts loaded by object number and the count of executed
  // operations carry on.
  walk.shown_text_bytes = 0;
  walk.form_runs = 0;
  walk.active_forms.clear();
  walk.patterns_run.clear();
  walk.content_bytes = 0;
  walk.glyphs = 0;
  walk.open_states = 0;
  walk.unmatched_restores = 0;
  // Keyed by where the dictionaries are, which holds for one walk's resources only.
  walk.direct_font_cache.clear();
  // Tiling patterns are placed by this matrix, however deep the stream that uses them.
  walk.base_matrix = initial;
  return interpret_content(walk, content, resources, initial, visitor, 0);
}

// For a single walk: the state, with its caches, lasts for this call only.
Status walk_content(const PDFDocument& doc, ByteView content, const Dict* resources, const Matrix& initial,
                    ContentVisitor& visitor, bool run_mask_content) {
  WalkState walk(doc, run_mask_content);
  return walk_content(walk, content, resources, initial, visitor);
}

// Runs content within a walk that has already been set up. No totals are reset, so the limits also
// cover what ran before, and depth tells how deeply this content is nested already.
Status interpret_content(WalkState& walk, ByteView content, const Dict* resources, const Matrix& ctm,
                         ContentVisitor& visitor, uint32_t depth) {
  Walker walker(walk, visitor);
  return walker.run(content, resources, ctm, depth);
}

// As interpret_content, but starting from a full graphics state, so that colours, font and clip
// are taken over along with the CTM.
Status interpret_content_with(WalkState& walk, ByteView content, const Dict* resources, const GraphicsState& initial,
                              ContentVisitor& visitor, uint32_t depth) {
  Walker walker(walk, visitor);
  return walker.run_with(content, resources, initial, depth);
}

// ---- helpers -----------------------------------------------------------------------------

const PDFObject* resource_entry(const PDFDocument& doc, const Dict* resources, std::string_view category,
                                std::string_view name) {
  // Returns the entry unresolved, because callers need to see whether it is a reference and to
  // which object. Null covers missing resources, a missing category and a missing name alike.
  if (!resources) return nullptr;
  const Dict* entries = dict_get(doc.objects, *resources, category).entries();
  return entries ? dict_lookup(*entries, name) : nullptr;
}

const PDFObject& lookup_resource(const PDFDocument& doc, const Dict* resources, std::string_view category,
                                 std::string_view name) {
  const PDFObject* entry = resource_entry(doc, resources, category, name);
  // Always gives an object, the shared null one if nothing is found, so callers can test its type
  // directly.
  return entry ? doc.resolve(*entry) : NULL_PDF_OBJECT;
}

const Dict* resolve_dict(const PDFDocument& doc, const PDFObject& object) { return doc.resolve(object).entries(); }

std::optional<double> icc_component_count(const PDFDocument& doc, const Dict& entries) {
  return dict_get_number(doc.objects, entries, "N");
}

// Covers the spaces whose size follows from the name alone. For the others, such as Indexed,
// ICCBased or Pattern, set_colour_space works it out itself.
std::optional<uint32_t> device_colour_components(std::string_view name) {
  if (name == "G" || name == "DeviceGray" || name == "CalGray") return 1;
  if (name == "RGB" || name == "DeviceRGB" || name == "CalRGB" || name == "Lab") return 3;
  if (name == "CMYK" || name == "DeviceCMYK") return 4;
  return std::nullopt;
}

Array operands_to_objects(std::span<const ContentOperand> operands) {
  Array out;
  out.reserve(operands.size());
  for (const ContentOperand& o : operands) out.push_back(operand_to_pdf_object(o));
  return out;
}

namespace {

// Counts the glyphs of a walk with a glyph limit; past it, glyphs are no longer passed on.
class CountingSink : public GlyphSink {
 public:
  CountingSink(WalkState& walk, GlyphSink& next) : walk_(walk), next_(next) {}
  void on_begin_glyph_run(const GlyphRunStart& run) override { next_.on_begin_glyph_run(run); }
  void on_glyph(const GlyphEvent& glyph) override {
    // Exactly max_glyphs glyphs are passed on. The count goes one further, and show_text takes
    // that as the sign to fail.
    if (++walk_.glyphs > walk_.max_glyphs) return;
    next_.on_glyph(glyph);
  }

 private:
  WalkState& walk_;
  GlyphSink& next_;
};

}  // namespace

Status show_text(WalkState& walk, std::span<const ContentOperand> items, const GraphicsState& state, Matrix& tm,
                 const Dict* /*resources*/, ContentVisitor& visitor) {
  // Without a font the strings are skipped: they count towards no limit and tm stays as it is.
  if (!state.font) return {};
  TextState text{state.font,
                 state.font_size,
                 state.char_spacing,
                 state.word_spacing,
                 state.horizontal_scaling,
                 state.rise,
                 state.render_mode,
                 state.fill_alpha,
                 state.clip_box,
                 state.ctm,
                 state.fill_colour_space,
                 state.fill_values ? state.fill_values->view() : state.fill_colour.view(),
                 state.fill_colour_space_object,
                 state.fill_pattern_name.has_value() || state.fill_is_pattern};
  CountingSink counting(walk, visitor);
  // A max_glyphs of 0 means no limit, and the glyphs then go to the visitor without being counted.
  GlyphSink& sink = walk.max_glyphs ? static_cast<GlyphSink&>(counting) : static_cast<GlyphSink&>(visitor);
  TextShowing showing(text, tm, sink);
  for (const ContentOperand& item : items) {
    if (item.is_num()) {
      showing.adjust(item.num);
    } else if (item.is_str()) {
      // Added before the string is shown, so the string that crosses the limit is not shown at
      // all.
      walk.shown_text_bytes += item.bytes.size();
      if (walk.shown_text_bytes > kMaxShownTextBytes) return fail(kTooMuchShownText);
      showing.show(as_bytes(item.bytes));
      // The sink cannot return an error from inside a string, so the glyph limit is checked after
      // each one.
      if (walk.max_glyphs && walk.glyphs > walk.max_glyphs) return fail(kTooMuchShownText);
    }
  }
  return {};
}

// Falls back to the default font if the name is unknown, if its value is no dictionary or if
// loading fails; the one failure passed on is the oversized character map.
Result<SharedFont> font_for_resource(WalkState& walk, const Dict* resources, std::string_view name) {
  const PDFDocument& doc = walk.document;
  const PDFObject* entry = resource_entry(doc, resources, "Font", name);
  const PDFObject& value = entry ? doc.resolve(*entry) : NULL_PDF_OBJECT;
  if (!value.is_dict_or_stream()) return default_font(walk.default_font);
  const FontLoad& load = cached_font_load(walk, *entry, *value.entries());
  if (load.font) return load.font;
  const std::string& error = load.error;
  // Recognised by the wording of the message, so the text here must match the one used where fonts
  // are loaded; with any other wording the error would turn into the default font.
  if (error.find("oversized character map") != std::string::npos) return fail(error);
  return default_font(walk.default_font);
}

}  // namespace tarvik
