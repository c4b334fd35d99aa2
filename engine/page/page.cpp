/*
 * Reads page attributes, resources, content and page lists from the document's object table
 * without changing it. Attribute lookups climb from a page through Parent until a key resolves to
 * a value, and end at a repeated object number, a node that is not a dictionary, or the node
 * limit. Page lists go the other way, descending through Kids from the catalog's Pages entry.
 * Unusable boxes and rotations fall back to defaults, while oversized content and damaged trees
 * can come back as failures.
 */
#include "page/page.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "filters/filters.h"

namespace tarvik {

namespace {

// The page plus 64 ancestors. It also sizes FollowedNumbers: a walk adds at most one number per
// step, so the array cannot overflow.
constexpr int kInheritanceNodes = 65;
constexpr size_t kMaxContentParts = 1024;
constexpr int kMaxUsesOfOnePart = 8;
constexpr uint64_t kMaxContentBytes = 314572800;
const Rect kDefaultBox{0, 0, 612, 792};

// Strict on both axes, so an empty box or one with swapped corners, such as 612 792 0 0, is
// refused and callers keep their default.
bool valid_box(const Rect& r) { return r.x0 < r.x1 && r.y0 < r.y1; }

// The object numbers an inheritance walk has followed: at most 65, so a small array
// searched linearly (these walks run for every page and key).
class FollowedNumbers {
 public:
  // False when the number was followed already (or the walk is full).
  bool insert(uint32_t n) {
    for (size_t i = 0; i < count_; ++i)
      if (seen_[i] == n) return false;
    if (count_ == kInheritanceNodes) return false;
    seen_[count_++] = n;
    return true;
  }

 private:
  uint32_t seen_[kInheritanceNodes];
  size_t count_ = 0;
};

// Boxes that only touch or lie apart give no result, so callers keep the box they had. For 0 0 200
// 200 and 50 50 400 400 the overlap is 50 50 200 200.
std::optional<Rect> intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (r.x1 - r.x0 > 0 && r.y1 - r.y0 > 0) return r;
  return std::nullopt;
}

// The inner fmod keeps the sign, so 360 is added and the outer one brings the sum back below 360:
// -90 becomes 270, and 450 becomes 90, then 450, then 90. The cast drops any fraction. Multiples
// of 90 are not enforced: 45 stays 45.
int64_t normalise_rotation(const PDFObject& v) {
  double r = v.is_number() ? v.number() : 0.0;
  if (!std::isfinite(r)) return 0;
  return static_cast<int64_t>(std::fmod(std::fmod(r, 360.0) + 360.0, 360.0));
}

// Trailer Size taken directly: an Integer, or a Real truncated; anything else 0.
double trailer_size(const PDFDocument& doc) {
  const PDFObject* size = dict_lookup(doc.trailer, "Size");
  if (!size) return 0;
  if (size->is_integer()) return static_cast<double>(size->int_value());
  if (size->is_real()) return std::trunc(size->real_value());
  return 0;
}

}  // namespace

// ---- inheritance -----------------------------------------------------------------

const PDFObject& get_inheritable(const ObjectTable& objects, const PDFObject& node, std::string_view key) {
  // The value is returned as stored, possibly still a reference. It lives in the object table or
  // in `node` and must not outlive them.
  const PDFObject* cur = &node;
  FollowedNumbers seen;
  for (int i = 0; i < kInheritanceNodes; ++i) {
    if (cur->is_ref() && !seen.insert(cur->ref().num)) break;
    const Dict* d = resolve(objects, *cur).entries();
    if (!d) break;
    const PDFObject* v = dict_lookup(*d, key);
    if (v && !resolve(objects, *v).is_null()) return *v;
    const PDFObject* parent = dict_lookup(*d, "Parent");
    if (!parent) break;
    cur = parent;
  }
  return NULL_PDF_OBJECT;
}

// Returns the resolved value itself, or a null object when nothing is found. The starting page's
// number is unknown here, so a Parent loop back to it reads the page once more before the repeat
// is noticed; that cannot change the result.
PDFObject get_inheritable_owned(const ObjectTable& objects, const Dict& page, std::string_view key) {
  const Dict* d = &page;
  FollowedNumbers followed;
  // The page itself and at most 64 ancestors.
  for (int i = 0; i < kInheritanceNodes; ++i) {
    if (const PDFObject* v = dict_lookup(*d, key)) {
      const PDFObject& r = resolve(objects, *v);
      if (!r.is_null()) return r;
    }
    const PDFObject* parent = dict_lookup(*d, "Parent");
    if (!parent) break;
    if (parent->is_ref() && !followed.insert(parent->ref().num)) break;
    d = resolve(objects, *parent).entries();
    if (!d) break;
  }
  return PDFObject();
}

// ---- geometry -------------------------------------------------------------------

PageBox page_geometry(const ObjectTable& objects, const Dict& page) {
  PageBox out;
  out.box = kDefaultBox;
  if (auto media = array_to_rect(objects, get_inheritable_owned(objects, page, "MediaBox")); media && valid_box(*media))
    out.box = *media;
  // The crop applies even to the default box: a page with only a CropBox of 0 0 300 300 gets that
  // box here, while page_view_box leaves the default uncropped.
  if (auto crop = array_to_rect(objects, get_inheritable_owned(objects, page, "CropBox")))
    if (auto both = intersect(out.box, *crop)) out.box = *both;
  out.rotation = normalise_rotation(get_inheritable_owned(objects, page, "Rotate"));
  return out;
}

std::optional<std::array<double, 6>> upright_annotation_matrix(const ObjectTable& objects, const Dict& annotation,
                                                               int64_t rotation) {
  if (rotation != 90 && rotation != 180 && rotation != 270) return std::nullopt;
  const std::optional<double> flags = dict_get_number(objects, annotation, "F");
  // The comparison is negated so that NaN is refused along with huge values, since converting
  // either to int64_t is undefined.
  if (!flags || !(std::fabs(*flags) < 9e18) || !(static_cast<int64_t>(*flags) & 16)) return std::nullopt;
  const std::optional<Rect> rect = array_to_rect(objects, resolve(objects, dict_get(objects, annotation, "Rect")));
  if (!rect) return std::nullopt;
  const double x = std::min(rect->x0, rect->x1), y = std::max(rect->y0, rect->y1);
  // Turned counter-clockwise by the page's turn, so the page's clockwise turn undoes it.
  const double c = rotation == 180 ? -1 : 0, s = rotation == 90 ? 1 : rotation == 270 ? -1 : 0;
  // The last two entries keep the corner (x, y) fixed. With rotation 90 and a Rect of 100 200 150
  // 260, the corner is (100, 260), c is 0 and s is 1, giving 0 1 -1 0 360 160. The corner maps to
  // (-260 + 360, 100 + 160), itself again.
  return std::array<double, 6>{c, s, -s, c, x - c * x + s * y, y - s * x - c * y};
}

PageGeometry page_view_box(const ObjectTable& objects, uint32_t page_number) {
  PageGeometry out;
  out.page = page_number;
  out.box = kDefaultBox;
  // The three inherited values in one walk up the tree: get_inheritable's walk for each
  // key would stop at the same node, since where it stops does not depend on the key.
  enum { kMedia, kCrop, kRotate, kKeys };
  static constexpr std::string_view kKeyNames[kKeys] = {"MediaBox", "CropBox", "Rotate"};
  const PDFObject* found[kKeys] = {nullptr, nullptr, nullptr};
  int missing = kKeys;
  PDFObject ref = PDFObject::reference(page_number, 0);
  const PDFObject* cur = &ref;
  FollowedNumbers seen;
  for (int i = 0; i < kInheritanceNodes && missing > 0; ++i) {
    if (cur->is_ref() && !seen.insert(cur->ref().num)) break;
    const Dict* d = resolve(objects, *cur).entries();
    if (!d) break;
    for (int k = 0; k < kKeys; ++k) {
      if (found[k]) continue;
      if (const PDFObject* v = dict_lookup(*d, kKeyNames[k])) {
        const PDFObject& r = resolve(objects, *v);
        if (!r.is_null()) {
          found[k] = &r;
          --missing;
        }
      }
    }
    const PDFObject* parent = dict_lookup(*d, "Parent");
    if (!parent) break;
    cur = parent;
  }
  auto inherited = [&](int k) -> const PDFObject& { return found[k] ? *found[k] : NULL_PDF_OBJECT; };
  if (auto media = read_rect(objects, inherited(kMedia)); media && valid_box(*media)) {
    out.box = *media;
    if (auto crop = read_rect(objects, inherited(kCrop)))
      if (auto both = intersect(out.box, *crop)) out.box = *both;
  }
  out.rotation = normalise_rotation(inherited(kRotate));
  return out;
}

// ---- resources and content ----------------------------------------------------------

std::optional<Dict> page_resources(const ObjectTable& objects, const Dict& page) {
  // A page without Resources takes the nearest ancestor's dictionary whole, with no merging of
  // further levels. An own entry that is not a dictionary gives no resources, even when an
  // ancestor has some. Otherwise the page's names win, and ancestors only add names and categories
  // it lacks.
  const PDFObject& own = dict_get(objects, page, "Resources");
  if (own.is_null()) {
    PDFObject inherited = get_inheritable_owned(objects, page, "Resources");
    if (const Dict* d = inherited.entries()) return *d;
    return std::nullopt;
  }
  const Dict* own_entries = own.entries();
  if (!own_entries) return std::nullopt;
  Dict merged = *own_entries;
  // Complete the page's categories from its ancestors, nearest first.
  FollowedNumbers followed;
  const Dict* node = &page;
  for (int i = 0; i < kInheritanceNodes; ++i) {
    const PDFObject* parent = dict_lookup(*node, "Parent");
    if (!parent) break;
    if (parent->is_ref() && !followed.insert(parent->ref().num)) break;
    node = resolve(objects, *parent).entries();
    if (!node) break;
    const Dict* res = dict_get(objects, *node, "Resources").entries();
    if (!res) continue;
    for (const DictEntry& category : *res) {
      const Dict* names = resolve(objects, category.value).entries();
      if (!names) continue;
      PDFObject* mine = dict_lookup_mut(merged, category.key);
      if (!mine) {
        merged.push_back(DictEntry{category.key, PDFObject::dictionary(*names)});
        continue;
      }
      const Dict* my_names = resolve(objects, *mine).entries();
      if (!my_names) continue;
      Dict* target = nullptr;
      for (const DictEntry& name : *names) {
        // my_names switches to the merged copy once there is one, so a name just added also blocks
        // a later duplicate.
        if (dict_lookup(*my_names, name.key)) continue;
        if (!target) {
          // The page's category may be a reference: merge into a direct copy.
          if (!mine->entries()) *mine = PDFObject::dictionary(*my_names);
          target = mine->entries();
          my_names = target;
        }
        target->push_back(name);
      }
    }
  }
  return merged;
}

Result<Bytes> page_contents(const PDFDocument& doc, const Dict& page) {
  const PDFObject& contents = dict_get(doc.objects, page, "Contents");
  if (contents.is_null()) return Bytes();
  std::vector<const PDFObject*> parts;
  if (contents.is_array()) {
    const Array& items = contents.array_items();
    if (items.size() > kMaxContentParts) return fail(kTooMuchContent);
    std::map<uint32_t, int> uses;
    for (const PDFObject& item : items) {
      if (item.is_ref() && ++uses[item.ref().num] > kMaxUsesOfOnePart) return fail(kTooMuchContent);
      parts.push_back(&resolve(doc.objects, item));
    }
  } else {
    parts.push_back(&contents);
  }
  std::vector<Bytes> pieces;
  uint64_t total = 0;
  for (const PDFObject* part : parts) {
    if (!part->is_stream()) continue;
    auto decoded = decoded_stream_data(doc, *part);
    // A part that cannot be decoded becomes an empty piece, so the other parts are still read.
    Bytes data = decoded.ok() ? std::move(decoded).value() : Bytes();
    total += data.size();
    if (total > kMaxContentBytes) return fail(kTooMuchContent);
    pieces.push_back(std::move(data));
  }
  if (pieces.empty()) return Bytes();
  if (pieces.size() == 1) return std::move(pieces[0]);
  Bytes out;
  out.reserve(total + pieces.size());
  for (const Bytes& p : pieces) {
    out.insert(out.end(), p.begin(), p.end());
    // Keeps the last token of one stream from running into the first of the next: q and Q would
    // otherwise read as qQ.
    out.push_back('\n');
  }
  return out;
}

Bytes page_contents_of(const PDFDocument& doc, uint32_t page_number) {
  const PDFObject* page = doc.get(page_number);
  if (!page || !page->entries()) return Bytes();
  auto r = page_contents(doc, *page->entries());
  return r.ok() ? std::move(r).value() : Bytes();
}

// ---- page lists ---------------------------------------------------------------------

bool walk_page_nodes(const ObjectTable& objects, const PDFObject& node, uint32_t depth, const PageTreeWalk& rules,
                     std::set<uint32_t>& path, uint64_t& nodes, std::vector<PageNode>& out) {
  struct Frame {
    const Array* kids;
    size_t next;
    uint32_t depth;
    std::optional<uint32_t> number;  // on the path while the kids are walked
  };
  std::vector<Frame> stack;

  // Visits one node; false when the walk must stop.
  auto visit = [&](const PDFObject& n, uint32_t d) -> bool {
    const Dict* entries = resolve(objects, n).entries();
    if (!entries) return true;
    // `nodes` belongs to the caller, so the limit spans several calls unless it is reset. With the
    // root at depth 0 and max_depth 256, depth 256 is accepted and 257 stops the walk.
    if (++nodes > kPageTreeMaxNodes || d > rules.max_depth) return false;
    const PDFObject& type = dict_get(objects, *entries, "Type");
    // Decided before the path check and before Kids, so a Page is a leaf whatever else it holds,
    // and its number never enters `path`.
    if (type.is_name("Page")) {
      out.push_back(PageNode{&n, entries});
      return true;
    }
    std::optional<uint32_t> number;
    if (n.is_ref() && !(rules.object_zero_as_direct && n.ref().num == 0)) {
      if (path.count(n.ref().num)) return true;  // a Kids entry leading back to an ancestor
      number = n.ref().num;
      path.insert(*number);
    }
    const PDFObject& kids = dict_get(objects, *entries, "Kids");
    if (kids.is_array()) {
      stack.push_back(Frame{&kids.array_items(), 0, d, number});
      return true;
    }
    bool typeless = !type.is_name() || type.name_bytes().empty();
    const PDFObject* media = dict_lookup(*entries, "MediaBox");
    if (typeless && media && (!rules.media_box_resolved || !resolve(objects, *media).is_null()))
      out.push_back(PageNode{&n, entries});
    // No frame was pushed to take this number off later. Left on the path, it would hide a second
    // listing of the same node.
    if (number) path.erase(*number);
    return true;
  };

  if (!visit(node, depth)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.kids->size()) {
      if (top.number) path.erase(*top.number);
      stack.pop_back();
      continue;
    }
    // `next` advances before the visit, and `top` must not be used after it, because visit may
    // push a frame and reallocate the stack. `kid` lies in the document's array and stays valid.
    const PDFObject& kid = (*top.kids)[top.next++];
    // Stopping here leaves the open frames' numbers on `path`, so clear it before using it for
    // another walk.
    if (!visit(kid, top.depth + 1)) return false;
  }
  return true;
}

namespace {

struct WalkResult {
  std::vector<uint32_t> pages;  // the pages reached through references
  bool complete = true;
};

// Pages listed as direct dictionaries have no object number and are left out, so the list can be
// shorter than `met`.
WalkResult walk_pages(const ObjectTable& objects, const PDFObject& root, const PageTreeWalk& rules) {
  std::set<uint32_t> path;
  uint64_t nodes = 0;
  std::vector<PageNode> met;
  WalkResult out;
  out.complete = walk_page_nodes(objects, root, 0, rules, path, nodes, met);
  out.pages.reserve(met.size());
  for (const PageNode& page : met)
    if (page.node->is_ref()) out.pages.push_back(page.node->ref().num);
  return out;
}

// Returned unresolved, so that a root given by reference enters the walk's ancestor path.
const PDFObject* pages_entry(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  return catalog ? dict_lookup(*catalog, "Pages") : nullptr;
}

CodedFailure damaged_page_tree() { return CodedFailure(FailureCode::Damaged, kDamagedPageTree); }

}  // namespace

std::vector<uint32_t> collect_page_refs(const PDFDocument& doc) {
  const PDFObject* pages = pages_entry(doc);
  if (!pages) return {};
  return walk_pages(doc.objects, *pages, PageTreeWalk{.max_depth = 1024, .media_box_resolved = false}).pages;
}

CodedResult<std::vector<uint32_t>> page_refs_checked(const PDFDocument& doc) {
  const PDFObject* pages = pages_entry(doc);
  if (!pages) return std::vector<uint32_t>();
  WalkResult walk = walk_pages(doc.objects, *pages, PageTreeWalk{.max_depth = 256, .media_box_resolved = false});
  if (!walk.complete) return fail(damaged_page_tree());
  if (!doc.recovered && !doc.repaired) {
    if (const Dict* root = resolve(doc.objects, *pages).entries()) {
      auto count = dict_get_integer(doc.objects, *root, "Count");
      if (count && *count > 0) {
        // Clamped first because converting an out-of-range double to uint64_t is undefined.
        double size = std::clamp(trailer_size(doc), 0.0, 4294967295.0);
        uint64_t bound = std::max<uint64_t>(doc.next_object_number, static_cast<uint64_t>(size));
        // A Count at or above the bound is implausible and is not compared. With a bound of 13 and
        // three pages found, Count 5 fails but Count 1000000 passes. A bound of 0 or 1 tells
        // nothing, so Count is then compared whatever its size.
        if ((bound <= 1 || static_cast<uint64_t>(*count) < bound) && walk.pages.size() < static_cast<uint64_t>(*count))
          return fail(damaged_page_tree());
      }
    }
  }
  return std::move(walk.pages);
}

CodedResult<std::vector<uint32_t>> page_refs(const PDFDocument& doc) {
  const PDFObject* pages = pages_entry(doc);
  if (!pages || !resolve(doc.objects, *pages).entries()) return std::vector<uint32_t>();
  WalkResult walk = walk_pages(doc.objects, *pages, PageTreeWalk{.max_depth = 256, .media_box_resolved = true});
  if (!walk.complete) return fail(damaged_page_tree());
  return std::move(walk.pages);
}

// A plausible Count is returned without walking the tree, so it can differ from the length of
// page_refs. A recovered document is counted by walking, but a Count that is fractional, negative
// or above 2147483647 still fails it first. Without a numeric Count, other documents report 0.
CodedResult<uint64_t> count_pages(const PDFDocument& doc) {
  const PDFObject* pages = pages_entry(doc);
  const Dict* root = pages ? resolve(doc.objects, *pages).entries() : nullptr;
  if (!root) return uint64_t{0};
  const PDFObject& count = dict_get(doc.objects, *root, "Count");
  if (!count.is_number()) {
    if (!doc.recovered) return uint64_t{0};
  } else {
    double c = count.number();
    if (!std::isfinite(c) || c != std::trunc(c) || c < 0 || c > 2147483647.0)
      return fail(CodedFailure(FailureCode::Damaged, kInvalidPageCount));
    if (!doc.recovered) {
      double bound = std::max<double>(doc.next_object_number, trailer_size(doc));
      bool plausible = c < bound || c == 0 || bound <= 1;
      bool has_kids =
          dict_get(doc.objects, *root, "Kids").is_array() || dict_get(doc.objects, *root, "Type").is_name("Page");
      if (plausible && has_kids) return static_cast<uint64_t>(c);
    }
  }
  TARVIK_ASSIGN(std::vector<uint32_t> found, page_refs(doc));
  return static_cast<uint64_t>(found.size());
}

}  // namespace tarvik
