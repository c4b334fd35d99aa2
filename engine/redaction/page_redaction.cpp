/*
 * Removes marked content from a page: Redact annotations become rectangles in page space,
 * annotations crossing the marks are dropped, and the content stream is rewritten and stored with
 * pruned resources. A second route plans the removal of text outside the page and returns a
 * closure that carries it out later. Both go through rewrite_content and share a RedactionSession,
 * which holds the removed text and the form-use counts once made. apply_redactions takes the marks
 * out of the page itself, whereas remove_crossed_annotations needs the rectangles from its caller
 * and leaves Redact annotations for the former to read.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "content_lexer/content_parse.h"
#include "filters/filters.h"
#include "fontdata/std14.h"
#include "page/page.h"
#include "redaction/ancillary.h"
#include "redaction/redaction.h"
#include "render/page_render.h"

namespace tarvik::redaction {
namespace {

CodedFailure unsupported(std::string message) { return CodedFailure(FailureCode::Unsupported, std::move(message)); }

// Maps the points through the matrix and returns the box around them. fmin and fmax ignore a NaN
// operand, so the NaN start is replaced by the first point and no special first step is needed;
// zero points would leave the box NaN.
Rect corners_bounds(const Matrix& m, const double* xy, size_t points) {
  Rect r{NAN, NAN, NAN, NAN};
  for (size_t i = 0; i < points; ++i) {
    double x = xy[2 * i], y = xy[2 * i + 1];
    double dx = m[0] * x + m[2] * y + m[4], dy = m[1] * x + m[3] * y + m[5];
    r.x0 = std::fmin(r.x0, dx);
    r.x1 = std::fmax(r.x1, dx);
    r.y0 = std::fmin(r.y0, dy);
    r.y1 = std::fmax(r.y1, dy);
  }
  return r;
}

// Null both when the object is absent and when it has no entries, so callers need one test.
const Dict* page_dict(const PDFDocument& doc, uint32_t page_object) {
  const PDFObject* page = doc.get(page_object);
  return page ? page->entries() : nullptr;
}

// The page's Annots as a list to change, and a way to store it back.
struct AnnotsList {
  // A copy, so it can be edited while the document stays as it was. Until something is erased,
  // items[i] is the entry at position i of the stored array, and the removal check relies on that.
  Array items;
  const PDFObject* stored = nullptr;     // the array as the document holds it
  std::optional<uint32_t> array_object;  // Annots is a reference to this array
  bool present = false;
};

// An absent Annots and one that is not an array both leave present false, on which the callers
// return without touching the page.
AnnotsList read_annots(const PDFDocument& doc, const Dict& page) {
  AnnotsList list;
  const PDFObject* entry = dict_lookup(page, "Annots");
  if (!entry) return list;
  const PDFObject& value = doc.resolve(*entry);
  if (!value.is_array()) return list;
  list.present = true;
  list.stored = &value;
  list.items = value.array_items();
  // Remembered so that store_annots can change the referenced array in place instead of giving the
  // page a direct copy.
  if (entry->is_ref()) list.array_object = entry->ref().num;
  return list;
}

void store_annots(PDFDocument& doc, uint32_t page_object, const AnnotsList& list) {
  // An emptied list takes the key away altogether rather than storing an empty array.
  if (list.items.empty()) {
    remove_object_entry(doc, page_object, "Annots");
    return;
  }
  if (list.array_object) {
    // Tested again because the reference may lead to the array through another object; in that
    // case the list is written directly on the page below.
    if (PDFObject* array = get_object_mut(doc, *list.array_object); array && array->is_array()) {
      *array = PDFObject::array(list.items);
      return;
    }
  }
  set_object_entry(doc, page_object, "Annots", PDFObject::array(list.items));
}

}  // namespace

// ---- form uses --------------------------------------------------------------------------

std::map<uint32_t, uint32_t> count_form_uses(const PDFDocument& doc) {
  // Direct draws per drawing stream (0: the pages and annotations themselves), then the
  // totals through the forms that draw forms, each count stopping at 2.
  std::map<uint32_t, std::map<uint32_t, uint32_t>> draws;
  std::map<uint32_t, const Dict*> resources_of;
  // Forms still to be scanned, with the resources their names are looked up in. seen admits a form
  // once, so forms that draw each other cannot keep the queue growing.
  std::vector<std::pair<uint32_t, const Dict*>> queue;
  std::set<uint32_t> seen;
  uint64_t bytes_read = 0;
  bool over_budget = false;
  std::vector<Dict> page_resources_held;
  page_resources_held.reserve(64);

  // Records the forms one stream draws. Only Do operations naming an indirect Form XObject count,
  // since a form is identified here by its object number; reading stops at the first step that is
  // not an operation.
  auto scan = [&](uint32_t drawer, ByteView content, const Dict* resources) {
    ContentParser parser(content);
    for (;;) {
      ContentParser::Step step = parser.next();
      if (step != ContentParser::Step::Operation) break;
      if (parser.code != ContentOp::Do) continue;
      ContentOperation op = parser.operation();
      if (op.operands.empty() || !op.operands[0].is_name()) continue;
      const PDFObject* entry = resource_entry(doc, resources, "XObject", op.operands[0].bytes);
      if (!entry || !entry->is_ref()) continue;
      const PDFObject& xobject = doc.resolve(*entry);
      if (!xobject.is_stream() || !dict_get(doc.objects, *xobject.entries(), "Subtype").is_name("Form")) continue;
      uint32_t n = entry->ref().num;
      uint32_t& count = draws[drawer][n];
      // The cap at 2 is enough because the totals only tell one use from several, and it keeps the
      // later multiplication small.
      count = std::min<uint32_t>(count + 1, 2);
      if (seen.insert(n).second) {
        const Dict* own = resolve_dict(doc, dict_get(doc.objects, *xobject.entries(), "Resources"));
        // A form without Resources of its own is read with those of the stream that first drew it.
        queue.emplace_back(n, own ? own : resources);
      }
    }
  };
  // An appearance stream counts as drawn by drawer 0, like a form drawn by a page. It has no page
  // resources to fall back on, so without its own the queue holds null.
  auto appearance_form = [&](const PDFObject& entry) {
    if (!entry.is_ref()) return;
    const PDFObject& stream = doc.resolve(entry);
    if (!stream.is_stream()) return;
    uint32_t n = entry.ref().num;
    uint32_t& count = draws[0][n];
    count = std::min<uint32_t>(count + 1, 2);
    if (seen.insert(n).second)
      queue.emplace_back(n, resolve_dict(doc, dict_get(doc.objects, *stream.entries(), "Resources")));
  };

  std::vector<uint32_t> pages = collect_page_refs(doc);
  // Sized once and never grown: the queue keeps pointers into these elements as fallback
  // resources, and a reallocation would leave them dangling.
  std::vector<std::optional<Dict>> resources(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const Dict* page = page_dict(doc, pages[i]);
    if (!page) continue;
    resources[i] = page_resources(doc.objects, *page);
    auto content = page_contents(doc, *page);
    if (content.ok()) {
      bytes_read += content->size();
      // Past the budget the contents are no longer scanned, but the loop goes on through the
      // annotations so that their forms still enter seen.
      if (bytes_read > kMaxWalkContentBytes) over_budget = true;
      if (!over_budget) scan(0, ByteView(*content), resources[i] ? &*resources[i] : nullptr);
    }
    const PDFObject& annots = dict_get(doc.objects, *page, "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& a : annots.array_items()) {
      const Dict* annot = resolve_dict(doc, a);
      if (!annot) continue;
      const Dict* ap = resolve_dict(doc, dict_get(doc.objects, *annot, "AP"));
      if (!ap) continue;
      for (const DictEntry& kind : *ap) {
        const PDFObject& value = doc.resolve(kind.value);
        // An AP entry is either one stream or a dictionary of states. The stream is tested first
        // because a stream has entries too and would otherwise be taken for the states. One form
        // named by two entries counts as two uses.
        if (value.is_stream()) {
          appearance_form(kind.value);
        } else if (const Dict* states = value.entries()) {
          for (const DictEntry& state : *states) appearance_form(state.value);
        }
      }
    }
  }
  for (size_t i = 0; i < queue.size() && !over_budget; ++i) {
    // Copied, not bound by reference: scan appends to the queue and may move its storage. The
    // index loop is there for the same reason.
    auto [n, res] = queue[i];
    const PDFObject* form = doc.get(n);
    if (!form || !form->is_stream()) continue;
    auto decoded = decoded_stream_data(doc, *form);
    if (!decoded.ok()) continue;
    bytes_read += decoded->size();
    if (bytes_read > kMaxWalkContentBytes) {
      over_budget = true;
      break;
    }
    scan(n, ByteView(*decoded), res);
  }
  std::map<uint32_t, uint32_t> total;
  if (over_budget) {
    // Not counted to the end: every form counts as drawn elsewhere.
    for (uint32_t n : seen) total[n] = 2;
    return total;
  }
  // Starting totals are the direct draws by pages and annotations; uses through other forms are
  // added by the passes below.
  for (auto& [n, count] : draws[0]) total[n] = count;
  // Relaxation: each pass recomputes every total from the drawers' totals; counts only
  // rise and stop at 2, so it settles.
  for (size_t pass = 0; pass <= 2 * seen.size() + 1; ++pass) {
    // Every pass starts afresh from the direct draws, otherwise the same uses would be added again
    // each time. If pages draw form 7 twice and form 7 draws form 9 once, the first pass gives
    // form 9 0 + 2 * 1 = 2, the second changes nothing and the loop ends. A form drawn once that
    // also draws itself goes from 1 to 1 + 1 * 1 = 2.
    std::map<uint32_t, uint32_t> next = draws[0];
    for (auto& [drawer, children] : draws) {
      if (drawer == 0) continue;
      auto it = total.find(drawer);
      uint32_t uses = it == total.end() ? 0 : it->second;
      if (uses == 0) continue;
      for (auto& [child, count] : children) next[child] = std::min<uint32_t>(2, next[child] + uses * count);
    }
    bool changed = next != total;
    total = std::move(next);
    if (!changed) break;
  }
  return total;
}

// ---- marks ------------------------------------------------------------------------------

std::vector<Rect> take_redaction_marks(PDFDocument& doc, uint32_t page_object) {
  // Reads the Redact annotations as rectangles in page space and removes them from Annots, so a
  // second call on the page finds none of those already taken. The remaining entries keep their
  // order.
  std::vector<Rect> marks;
  const Dict* page = page_dict(doc, page_object);
  if (!page) return marks;
  PageView view = page_view(doc, *page);
  AnnotsList annots = read_annots(doc, *page);
  if (!annots.present) return marks;
  Array kept;
  bool taken = false;
  for (const PDFObject& entry : annots.items) {
    const Dict* annot = resolve_dict(doc, entry);
    if (!annot || !dict_get(doc.objects, *annot, "Subtype").is_name("Redact")) {
      kept.push_back(entry);
      continue;
    }
    taken = true;
    const PDFObject& quads = dict_get(doc.objects, *annot, "QuadPoints");
    std::vector<double> numbers;
    if (quads.is_array()) {
      for (const PDFObject& q : quads.array_items()) {
        const PDFObject& v = doc.resolve(q);
        if (v.is_number()) numbers.push_back(v.number());
      }
    }
    // Eight numbers make one quadrilateral of four corners, and a mark is the box around it after
    // the page transform. With 20 numbers, i runs over 0 and 8 and gives two marks; the last four
    // are no full quadrilateral and are ignored. Below eight numbers the Rect is used instead.
    if (numbers.size() >= 8) {
      for (size_t i = 0; i + 8 <= numbers.size(); i += 8)
        marks.push_back(corners_bounds(view.transform, &numbers[i], 4));
    } else if (auto rect = read_rect(doc.objects, dict_get(doc.objects, *annot, "Rect"))) {
      marks.push_back(transform_rect_bounds(*rect, view.transform));
    }
  }
  // The page is written only if a mark was found, so a page without marks stays unchanged.
  if (taken) {
    annots.items = std::move(kept);
    store_annots(doc, page_object, annots);
  }
  return marks;
}

// ---- the annotation step ----------------------------------------------------------------

CodedResult<std::vector<OverRemoval>> remove_crossed_annotations(PDFDocument& doc, uint32_t page_object,
                                                                 const std::vector<Rect>& marks,
                                                                 RemovedTextRecord* removed_text) {
  // Works in two stages: flags in removed are set and checked first, and the Annots array is
  // changed only at the end. A failure returned on the way therefore leaves the document as it
  // was.
  std::vector<OverRemoval> over;
  const Dict* page = page_dict(doc, page_object);
  if (!page || marks.empty()) return over;
  PageView view = page_view(doc, *page);
  AnnotsList annots = read_annots(doc, *page);
  if (!annots.present) return over;
  auto rotate = dict_get_number(doc.objects, *page, "Rotate");
  auto user_unit = dict_get_number(doc.objects, *page, "UserUnit");
  int64_t rotation = rotate && std::isfinite(*rotate) ? int64_t(std::trunc(*rotate)) : 0;
  // True if the page is rotated or scaled by UserUnit. Rotate 450 leaves 90 and counts as turned,
  // 360 leaves 0 and does not; an absent UserUnit counts as 1.
  bool turned = rotation % 360 != 0 || (user_unit && *user_unit != 1);

  std::vector<bool> removed(annots.items.size(), false);
  std::set<uint32_t> removed_numbers;
  auto is_true = [&](const Dict& d, std::string_view key) {
    const PDFObject& v = dict_get(doc.objects, d, key);
    return v.is_bool() && v.bool_value();
  };
  for (size_t i = 0; i < annots.items.size(); ++i) {
    const Dict* annot = resolve_dict(doc, annots.items[i]);
    if (!annot) continue;
    const PDFObject& subtype = dict_get(doc.objects, *annot, "Subtype");
    if (subtype.is_name("Redact")) continue;  // marks, read by the page's redaction
    // A closed popup with nothing but structural keys is not tested against the marks. Any further
    // key, such as Contents, makes it subject to the test, as does an Open flag on its parent. A
    // skipped popup can still go below, along with its parent.
    if (subtype.is_name("Popup") && !is_true(*annot, "Open")) {
      const Dict* parent = resolve_dict(doc, dict_get(doc.objects, *annot, "Parent"));
      bool plain = true;
      for (const DictEntry& e : *annot) {
        std::string_view k = e.key;
        if (k != "Type" && k != "Subtype" && k != "Parent" && k != "Rect" && k != "Open" && k != "P") plain = false;
      }
      if (plain && !(parent && is_true(*parent, "Open"))) continue;
    }
    const PDFObject& rect_value = dict_get(doc.objects, *annot, "Rect");
    bool four = rect_value.is_array() && rect_value.array_items().size() == 4;
    // The bounds are demanded before the marks are compared: without four finite numbers there is
    // no telling whether the annotation lies under a mark, so the whole step is refused.
    // read_rect's result is used below without a test on the strength of this.
    if (four)
      for (const PDFObject& n : rect_value.array_items())
        if (!doc.resolve(n).is_number() || !std::isfinite(doc.resolve(n).number())) four = false;
    if (!four) return fail(unsupported(kAnnotationNoBounds));
    Rect rect = transform_rect_bounds(*read_rect(doc.objects, rect_value), view.transform);
    // Flat rectangles are widened so that a thin line still has an area to compare. A Rect from x
    // 100 to 100 becomes 99.99 to 100.01.
    if (rect.x1 - rect.x0 < 0.01) rect = Rect{rect.x0 - 0.01, rect.y0, rect.x1 + 0.01, rect.y1};
    if (rect.y1 - rect.y0 < 0.01) rect = Rect{rect.x0, rect.y0 - 0.01, rect.x1, rect.y1 + 0.01};
    bool touched = false, contained = false;
    // No early exit, because a later mark may contain what an earlier one only touches.
    // Containment is judged against one mark at a time: an annotation covered by two adjoining
    // marks together is still reported as an over-removal.
    for (const Rect& m : marks) {
      if (rect_touches(rect, m, 0.001)) touched = true;
      if (rect_contains(m, rect, 0.01)) contained = true;
    }
    if (!touched) continue;
    auto flags = dict_get_number(doc.objects, *annot, "F");
    int64_t f = flags && std::isfinite(*flags) ? int64_t(std::trunc(*flags)) : 0;
    // 24 combines the annotation flags NoZoom (8) and NoRotate (16). Such an annotation does not
    // follow the page's scale or rotation, so on a turned page its Rect does not tell where it is
    // shown, and a touched one is refused.
    if (turned && (f & 24)) return fail(unsupported(kFixedAnnotation));
    removed[i] = true;
    // Links are followed by object number, so a direct annotation, having none, cannot pull others
    // along.
    if (annots.items[i].is_ref()) removed_numbers.insert(annots.items[i].ref().num);
    if (!contained)
      over.push_back(OverRemoval{"annotation", rect, subtype.is_name("Link") ? kLinkRemoved : kAnnotationRemoved});
  }
  // Those that hang on a removed one go too, until nothing changes.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < annots.items.size(); ++i) {
      if (removed[i]) continue;
      const Dict* annot = resolve_dict(doc, annots.items[i]);
      if (!annot) continue;
      for (std::string_view key : {"Parent", "IRT", "Popup"}) {
        const PDFObject* link = dict_lookup(*annot, key);
        if (link && link->is_ref() && removed_numbers.count(link->ref().num)) {
          removed[i] = true;
          if (annots.items[i].is_ref()) removed_numbers.insert(annots.items[i].ref().num);
          changed = true;
          break;
        }
      }
    }
  }
  // What the removed annotations reach must not be shared with what stays. Boundaries: the
  // standard fonts, the pages they sit on, and the annotations they point at.
  std::vector<RemovalEdge> removal;
  for (size_t i = 0; i < annots.items.size(); ++i)
    if (removed[i]) removal.push_back(RemovalEdge{annots.stored, std::string(), i, true});
  if (!removal.empty()) {
    std::set<uint32_t> page_numbers, annotation_numbers;
    // Annotations of the other pages are collected too, since a link can point outside this page.
    for (uint32_t p : collect_page_refs(doc)) {
      page_numbers.insert(p);
      const Dict* pd = page_dict(doc, p);
      const PDFObject& list = pd ? dict_get(doc.objects, *pd, "Annots") : NULL_PDF_OBJECT;
      if (!list.is_array()) continue;
      for (const PDFObject& a : list.array_items())
        if (a.is_ref()) annotation_numbers.insert(a.ref().num);
    }
    // Answers true where the removal check should stop following. The key matters as well as the
    // target: a page is a boundary under P, and an annotation under Parent, IRT or Popup, but
    // neither under some other key.
    BoundaryTest boundary = [&](std::string_view key, const PDFObject& stored, const PDFObject& value) {
      if (const Dict* d = value.entries()) {
        // Only a Type1 font without a FontDescriptor and with a BaseFont known to the standard
        // metrics qualifies; a font with a descriptor is checked like other objects.
        if (dict_get(doc.objects, *d, "Type").is_name("Font") &&
            dict_get(doc.objects, *d, "Subtype").is_name("Type1") && !dict_lookup(*d, "FontDescriptor")) {
          auto base = dict_get_name(doc.objects, *d, "BaseFont");
          if (base && standard_font_metrics(*base)) return true;
        }
      }
      if (!stored.is_ref()) return false;
      uint32_t n = stored.ref().num;
      if (key == "P" && page_numbers.count(n)) return true;
      if ((key == "Parent" || key == "IRT" || key == "Popup") && annotation_numbers.count(n)) return true;
      return false;
    };
    // Has to run while Annots is still intact, because the edges name positions in the stored
    // array.
    TARVIK_TRY(check_ancillary_removal(doc, removal, boundary));
  }
  // Their texts join the removed-text record.
  if (removed_text) {
    // Read before the erasing below, while removed and items still share their indices.
    for (size_t i = 0; i < annots.items.size(); ++i) {
      if (!removed[i]) continue;
      const Dict* annot = resolve_dict(doc, annots.items[i]);
      if (!annot) continue;
      for (std::string_view key : {"Contents", "T", "Subj", "RC", "NM"}) {
        const PDFObject& v = dict_get(doc.objects, *annot, key);
        if (v.is_string()) removed_text->add_text(decode_text_string(v));
      }
    }
  }
  bool any = false;
  // Erased from the back so that the lower indices stay valid: with 1 and 3 flagged, 3 goes first
  // and 1 still names the same entry.
  for (size_t i = annots.items.size(); i-- > 0;) {
    if (!removed[i]) continue;
    annots.items.erase(annots.items.begin() + static_cast<std::ptrdiff_t>(i));
    any = true;
  }
  if (any) store_annots(doc, page_object, annots);
  return over;
}

// ---- applyRedactions ----------------------------------------------------------------------

CodedResult<PageRedaction> apply_redactions(PDFDocument& doc, uint32_t page_object, const PageRedactionOptions& options,
                                            RedactionSession& session) {
  // Takes the marks, rewrites the content against them, then stores a new Contents stream and
  // pruned Resources. Without marks the result is empty and the content is not touched.
  PageRedaction out;
  if (options.layout != "keep" && options.layout != "hide") return fail(unsupported(kUnsupportedLayout));
  // Closing the gaps of removed text (the hide layout) is not built.
  if (options.layout == "hide") return fail(unsupported("This feature is not available yet."));
  std::vector<Rect> marks = take_redaction_marks(doc, page_object);
  if (marks.empty()) return out;
  const Dict* page = page_dict(doc, page_object);
  if (!page) return out;
  PageView view = page_view(doc, *page);
  // The marks are in page space, but the boxes are drawn by the page's own content, so they must
  // be mapped back through the inverse. A transform without one is refused before any rewriting.
  auto inverse = inverse_matrix(view.transform);
  if (!inverse) return fail(unsupported(kPageDimensions));

  auto content = page_contents(doc, *page);
  if (!content.ok()) return fail(unsupported(content.error()));
  std::optional<Dict> resources = page_resources(doc.objects, *page);
  // Counted over the whole document, so it is done once per session and reused for the pages that
  // follow.
  if (!session.form_uses) session.form_uses = count_form_uses(doc);

  RewriteInput input;
  // A view only: content and resources must outlive both the rewrite and the pruning.
  input.content = ByteView(*content);
  input.resources = resources ? &*resources : nullptr;
  input.ctm = view.transform;
  input.page_bounds = Rect{0, 0, view.width, view.height};
  input.marks = marks;
  input.options.scrub = options.scrub;
  input.options.image_mode = options.image_mode;
  input.options.line_art_mode = options.line_art_mode;
  input.options.text_mode = options.text_mode;
  input.removed = &session.removed;
  input.form_uses = &*session.form_uses;
  TARVIK_ASSIGN(RewriteResult result, rewrite_content(doc, input));

  out.notices = result.notices;
  out.over_removals = result.over_removals;
  // With no boxes to paint and no rewritten content, Contents and Resources keep their old values.
  // Under scrub the work goes on even if the content did not change, because the boxes are still
  // due.
  if (!options.scrub && !result.content) return out;

  std::string head;
  // One q for every Q of the original that has no q of its own, so that none of them
  // undoes the state the marks' boxes are painted in.
  for (uint32_t i = 0; i < result.stray_restores; ++i) head += "q\n";
  head += "q\n";
  // Closes what the body leaves open, then the q from head. With stray_restores 1 and saves 2,
  // head holds two q and tail starts with three Q: a body running Q q q goes from depth 2 to 3,
  // and the three bring it back to 0. The leading newline keeps the body's last token apart from
  // the first Q.
  std::string tail = "\n";
  for (uint32_t i = 0; i < result.saves; ++i) tail += "Q ";
  tail += "Q\n";
  if (options.scrub) {
    // Black fill inside its own q and Q, so the colour does not outlast the boxes.
    tail += "q 0 g\n";
    for (const Rect& m : marks) {
      // The corners run around the rectangle, which lets one path of a move, three lines and a
      // close outline it; they are mapped singly because the inverse may rotate.
      double corners[8] = {m.x0, m.y0, m.x1, m.y0, m.x1, m.y1, m.x0, m.y1};
      const char* ops[4] = {" m ", " l ", " l ", " l "};
      for (int c = 0; c < 4; ++c) {
        double x = corners[2 * c], y = corners[2 * c + 1];
        double ux = (*inverse)[0] * x + (*inverse)[2] * y + (*inverse)[4];
        double uy = (*inverse)[1] * x + (*inverse)[3] * y + (*inverse)[5];
        auto tx = format_number6(ux);
        auto ty = format_number6(uy);
        // A coordinate that cannot be written as a number is refused here, before the page's
        // Contents and Resources are replaced.
        if (!tx || !ty) return fail(unsupported(kInvalidNumber));
        tail += *tx;
        tail += ' ';
        tail += *ty;
        tail += ops[c];
      }
      tail += "h f\n";
      out.boxes.push_back(RedactionBox{m, {m.x0, m.y0, m.x1, m.y0, m.x1, m.y1, m.x0, m.y1}});
    }
    tail += "Q\n";
  }
  // The rewrite may report no new content; the original bytes are then wrapped unchanged.
  const Bytes& body = result.content ? *result.content : *content;
  Bytes bytes;
  bytes.reserve(head.size() + body.size() + tail.size());
  bytes.insert(bytes.end(), head.begin(), head.end());
  bytes.insert(bytes.end(), body.begin(), body.end());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  Dict pruned = pruned_resources(doc, input.resources, result, options.scrub);
  PDFObject stream = add_object(doc, PDFObject::stream(Dict{}, StreamData(std::move(bytes))));
  set_object_entry(doc, page_object, "Contents", stream);
  set_object_entry(doc, page_object, "Resources", PDFObject::dictionary(std::move(pruned)));
  // The font rebuild is a later step of its own; outside a redaction the fonts stay.
  out.fonts_rebuilt = false;
  return out;
}

// ---- planOffPageText -------------------------------------------------------------------------

namespace {

// Whether two objects are the same value, references compared by number; false past the
// budget (the caller then analyses again).
bool same_value(const PDFObject& a, const PDFObject& b) {
  // An explicit work list instead of recursion, so deep nesting cannot exhaust the call stack. A
  // false answer merely costs a fresh analysis, and the comparison can afford to be strict:
  // integer 1 and real 1.0 differ by kind.
  std::vector<std::pair<const PDFObject*, const PDFObject*>> work{{&a, &b}};
  size_t budget = 200000;
  while (!work.empty()) {
    if (budget-- == 0) return false;
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case ObjKind::Null: break;
      case ObjKind::Bool:
        if (x->bool_value() != y->bool_value()) return false;
        break;
      case ObjKind::Integer:
        if (x->int_value() != y->int_value()) return false;
        break;
      case ObjKind::Real:
        // A NaN is unequal even to itself and so gives false.
        if (!(x->real_value() == y->real_value())) return false;
        break;
      case ObjKind::Name:
        if (x->name_bytes() != y->name_bytes()) return false;
        break;
      case ObjKind::String:
        if (x->string_bytes() != y->string_bytes()) return false;
        break;
      case ObjKind::Reference:
        // References are compared, not followed, which also keeps cyclic structures from looping.
        if (x->ref().num != y->ref().num || x->ref().gen != y->ref().gen) return false;
        break;
      case ObjKind::Array: {
        const Array& p = x->array_items();
        const Array& q = y->array_items();
        if (p.size() != q.size()) return false;
        for (size_t i = 0; i < p.size(); ++i) work.emplace_back(&p[i], &q[i]);
        break;
      }
      case ObjKind::Dictionary:
      case ObjKind::Stream: {
        // The data is compared first, then the stream's dictionary like a plain one.
        if (x->is_stream()) {
          ByteView p = x->stream_value().data.bytes();
          ByteView q = y->stream_value().data.bytes();
          if (p.size() != q.size() || !std::equal(p.begin(), p.end(), q.begin())) return false;
        }
        const Dict& p = *x->entries();
        const Dict& q = *y->entries();
        if (p.size() != q.size()) return false;
        auto i = p.begin();
        auto j = q.begin();
        for (; i != p.end(); ++i, ++j) {
          // Entries are compared in stored order, so the same keys in another order count as
          // different.
          if (i->key != j->key) return false;
          work.emplace_back(&i->value, &j->value);
        }
        break;
      }
    }
  }
  return true;
}

// The page still lines up with its analysis: no object was added since, and its content
// and effective resources are those analysed.
bool analysis_still_holds(const PDFDocument& doc, uint32_t page_object, const Bytes& content,
                          const std::optional<Dict>& resources, uint32_t next_number) {
  // The cheapest test comes first. A new object may have taken one of the numbers the stored
  // copies need, so a moved counter alone rules out the analysis.
  if (doc.next_object_number != next_number) return false;
  const Dict* page = page_dict(doc, page_object);
  if (!page) return false;
  auto now = page_contents(doc, *page);
  if (!now.ok() || *now != content) return false;
  std::optional<Dict> now_resources = page_resources(doc.objects, *page);
  if (now_resources.has_value() != resources.has_value()) return false;
  if (!resources) return true;
  return same_value(PDFObject::dictionary(*now_resources), PDFObject::dictionary(*resources));
}

}  // namespace

CodedResult<OffPagePlan> plan_off_page_text(PDFDocument& doc, uint32_t page_object, RedactionSession& session) {
  OffPagePlan plan;
  const Dict* page = page_dict(doc, page_object);
  if (!page) return plan;
  PageView view = page_view(doc, *page);
  if (!inverse_matrix(view.transform)) return fail(unsupported(kPageDimensions));
  auto content = page_contents(doc, *page);
  if (!content.ok()) return fail(unsupported(content.error()));
  // Shared ownership, because the closure returned in the plan outlives this call and reads both
  // the bytes and the resources.
  auto held = std::make_shared<Bytes>(std::move(content).value());
  auto resources = std::make_shared<std::optional<Dict>>(page_resources(doc.objects, *page));

  RewriteInput input;
  input.content = ByteView(*held);
  input.resources = *resources ? &**resources : nullptr;
  input.ctm = view.transform;
  input.page_bounds = Rect{0, 0, view.width, view.height};
  // No marks are set: off_page makes the page bounds decide what goes, and the other modes are 0.
  input.options.scrub = true;
  input.options.image_mode = 0;
  input.options.line_art_mode = 0;
  input.options.text_mode = 0;
  input.options.off_page = true;
  input.removed = &session.removed;
  if (!session.form_uses) session.form_uses = count_form_uses(doc);
  input.form_uses = &*session.form_uses;

  // Only apply() changes the document: the copies the analysis made are taken out again
  // and kept with its result, for apply() to put back while the page still lines up.
  uint32_t first_new = doc.next_object_number;
  auto analysed = rewrite_content(doc, input);
  auto made = std::make_shared<std::vector<std::pair<uint32_t, PDFObject>>>();
  // Numbers from first_new up were handed out during the rewrite. Their objects are copied aside
  // before being deleted, and a number that holds nothing is passed over.
  for (uint32_t n = first_new; n < doc.next_object_number; ++n) {
    if (const PDFObject* o = doc.get(n)) {
      made->emplace_back(n, *o);
      delete_object(doc, n);
    }
  }
  uint32_t analysed_next = doc.next_object_number;
  // The counter goes back too, so that apply() can see whether something was added since. This is
  // done before the failure test, so a failed analysis leaves no copies behind either.
  doc.next_object_number = first_new;
  if (!analysed.ok()) return fail(analysed.error());
  auto captured = std::make_shared<RewriteResult>(std::move(analysed).value());
  plan.changed = captured->glyphs_removed;
  // Nothing to remove: apply() succeeds without doing anything, and the resources need not pass
  // the test below.
  if (!plan.changed) {
    plan.apply = []() -> CodedStatus { return {}; };
    return plan;
  }
  // The pruned resources go onto the page itself: they must be the page's own.
  const PDFObject& own = dict_get(doc.objects, *page, "Resources");
  const Dict* own_dict = own.entries();
  // Inherited Resources, or a page's own with a different number of entries, fail this test; the
  // loop then compares the keys and the sizes of the dictionaries under them.
  bool own_is_effective = own_dict && *resources && own_dict->size() == (*resources)->size();
  if (own_is_effective) {
    for (const DictEntry& e : **resources) {
      const PDFObject* mine = dict_lookup(*own_dict, e.key);
      const Dict* a = mine ? resolve_dict(doc, *mine) : nullptr;
      const Dict* b = resolve_dict(doc, e.value);
      if (!mine || (a && b && a->size() != b->size())) own_is_effective = false;
    }
  }
  if (!own_is_effective) return fail(unsupported(kOffPageText));
  // doc and session are captured by reference and must outlive the plan. The rest is held by value
  // or shared pointer.
  plan.apply = [&doc, page_object, held, resources, input, &session, captured, made, first_new,
                analysed_next]() mutable -> CodedStatus {
    input.content = ByteView(*held);
    input.resources = *resources ? &**resources : nullptr;
    input.removed = &session.removed;
    RewriteResult result;
    // The expected counter is first_new, the value restored after the analysis. If two pages are
    // planned and the first apply() adds its stream, the counter has moved and the second page is
    // analysed again.
    if (session.reuse_analysis && captured && analysis_still_holds(doc, page_object, *held, *resources, first_new)) {
      // The page is as it was analysed: the analysis's result and copies stand for a new one.
      for (auto& [number, object] : *made) insert_object(doc, number, std::move(object));
      // Also passes over numbers the analysis used up without leaving an object.
      if (doc.next_object_number < analysed_next) doc.next_object_number = analysed_next;
      result = std::move(*captured);
    } else {
      // Analysed again from what the page holds now.
      const Dict* now = page_dict(doc, page_object);
      if (!now) return {};
      auto content = page_contents(doc, *now);
      if (!content.ok()) return fail(unsupported(content.error()));
      *held = std::move(content).value();
      *resources = page_resources(doc.objects, *now);
      // The views are set again because held and resources have just been given new values.
      input.content = ByteView(*held);
      input.resources = *resources ? &**resources : nullptr;
      TARVIK_ASSIGN(RewriteResult again, rewrite_content(doc, input));
      result = std::move(again);
    }
    // The stored result serves once; a further call finds captured empty and analyses the page
    // again.
    captured.reset();
    made->clear();
    if (!result.content) return {};
    // Must come before the next statement, which moves the content out of result.
    Dict pruned = pruned_resources(doc, input.resources, result, true);
    PDFObject stream = add_object(doc, PDFObject::stream(Dict{}, StreamData(std::move(*result.content))));
    set_object_entry(doc, page_object, "Contents", stream);
    set_object_entry(doc, page_object, "Resources", PDFObject::dictionary(std::move(pruned)));
    return {};
  };
  return plan;
}

}  // namespace tarvik::redaction
