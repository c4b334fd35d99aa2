/*
 * Sorts the structure tree's elements by page, then checks that the tree, the pages, the
 * annotations and the ParentTree agree. census_structure_tree descends to a container element,
 * walks its kids and files each under its page, cutting a kid that spans pages into one share per
 * run of entries. model_structure_tree takes that census, collects the ParentTree keys of pages
 * and annotations, and examines each page's entries against them. Both give up with a default
 * result at the first thing they do not accept, and set their success flag only at the end. The
 * walks keep explicit stacks and are bounded by depth, size and a step budget.
 */
#include "organise_tags/organise_tags.h"

#include <array>

#include "organise_tags/catalog_names.h"
#include "organise_tags/structure_kids.h"
#include "page/page.h"

namespace tarvik {
namespace {

// Caps a single kid array, and also the ParentTree array of one page.
constexpr size_t kMaxKidEntries = 100000;
// Compared with the size of the census's seen set, which holds indirect elements only, so direct
// elements are limited by the walk budget instead.
constexpr size_t kMaxElements = 200000;
constexpr size_t kMaxNumberTreeKids = 100000;
constexpr size_t kMaxNumsEntries = 200000;
constexpr size_t kMaxParentTreeEntries = 100000;
// Items one census or one model may enter in all. Elements are met once each, but kid
// arrays, marked-content and object references may be shared, and a chain of shared
// arrays doubles the walk at every level.
constexpr uint64_t kWalkBudget = 10'000'000;

// These key tables are closed lists: a dictionary with a key outside its table makes the model
// give up, so a newly supported key has to be added here and its value checked where needed.
constexpr std::array<std::string_view, 8> kRootKeys = {"Type",    "K",        "ParentTree", "ParentTreeNextKey",
                                                       "RoleMap", "ClassMap", "Namespaces", "IDTree"};
constexpr std::array<std::string_view, 20> kPageKeys = {
    "Type",   "Parent",   "Resources", "MediaBox", "CropBox",       "BleedBox", "TrimBox",
    "ArtBox", "Contents", "Rotate",    "Annots",   "StructParents", "B",        "UserUnit",
    "Tabs",   "Metadata", "Group",     "ID",       "LastModified",  "PZ"};
constexpr std::array<std::string_view, 48> kAnnotationKeys = {
    "Type",   "Subtype", "Rect",         "Contents",     "P",          "NM",           "M",
    "F",      "AP",      "AS",           "Border",       "C",          "QuadPoints",   "Popup",
    "Parent", "IRT",     "RT",           "CreationDate", "T",          "Subj",         "DA",
    "Q",      "DS",      "IT",           "RC",           "CA",         "ca",           "BS",
    "BE",     "CL",      "RD",           "LE",           "InkList",    "Vertices",     "L",
    "IC",     "Name",    "Open",         "State",        "StateModel", "Dest",         "A",
    "H",      "Rotate",  "StructParent", "Cap",          "FS",         "LTEX_position"};
// Accepted in addition to the annotation keys, and only when Subtype is Widget.
constexpr std::array<std::string_view, 14> kWidgetKeys = {"FT",  "Ff", "V",  "DV", "DR", "MK", "MaxLen",
                                                          "Opt", "TI", "TU", "TM", "I",  "AA", "Page"};
constexpr std::array<std::string_view, 4> kGoToKeys = {"Type", "S", "D", "SD"};
constexpr std::array<std::string_view, 4> kUriKeys = {"Type", "S", "URI", "IsMap"};
constexpr std::array<std::string_view, 3> kNamedKeys = {"Type", "S", "N"};
constexpr std::array<std::string_view, 20> kElementKeys = {
    "Type", "S", "P",  "Pg", "K",   "A",  "C",       "T",    "Alt",      "ActualText",
    "Lang", "E", "NS", "ID", "Ref", "AF", "Phoneme", "Info", "Metadata", "ADBE_FT"};
// What a split element repeats in its further shares. ID, Alt and ActualText are left out, so they
// are not duplicated across shares.
constexpr std::array<std::string_view, 8> kShareKeys = {"Type", "S", "NS", "P", "A", "C", "Lang", "T"};

// A key whose value resolves to null counts as absent, the same as a missing key.
bool present(const PDFDocument& doc, const PDFObject* value) { return value && !doc.resolve(*value).is_null(); }

const PDFObject& resolved_entry(const PDFDocument& doc, const Dict& entries, std::string_view key) {
  return dict_get(doc.objects, entries, key);
}

bool type_is(const PDFDocument& doc, const Dict& entries, std::string_view type) {
  return resolved_entry(doc, entries, "Type").is_name(type);
}

// Goes by the Type entry alone, so a reference dictionary without Type is not recognised here.
bool is_reference_type(const PDFDocument& doc, const Dict& entries) {
  return type_is(doc, entries, "MCR") || type_is(doc, entries, "OBJR");
}

// The stored value is an indirect reference to `object`.
bool refers_to(const PDFObject* stored, uint32_t object) {
  // Compares the object number only and ignores the generation. A direct object never matches,
  // even if its contents are equal.
  return stored && stored->is_ref() && stored->ref().num == object;
}

// Keeps just the lowest and highest page, which is enough to tell whether all pages added equal a
// given one. Pages 3, 5 and 4 leave min 3 and max 5.
struct PageTracker {
  bool any = false;
  uint64_t min = 0, max = 0;
  void add(uint64_t p) {
    if (!any) {
      any = true;
      min = max = p;
      return;
    }
    if (p < min) min = p;
    if (p > max) max = p;
  }
  void merge(const PageTracker& other) {
    // An empty tracker still has min and max 0, so merging it unguarded would add page 0 by
    // mistake.
    if (!other.any) return;
    add(other.min);
    add(other.max);
  }
};

}  // namespace

// ---- census ------------------------------------------------------------------------

bool SeenSet::insert(uint32_t number) {
  // Only numbers that are new get logged, so a roll-back cannot remove one that was in the set
  // before logging began.
  if (!numbers.insert(number).second) return false;
  if (undo) undo->push_back(number);
  return true;
}

// Clears the log as well, so rolling back twice does no harm to later insertions.
void SeenSet::roll_back(std::vector<uint32_t>& log) {
  for (uint32_t n : log) numbers.erase(n);
  log.clear();
}

// The reference's own Pg wins over the inherited page. If Pg is present but is direct or names no
// known page, the answer is nothing; it does not fall back to the inherited page.
std::optional<uint64_t> kid_page_index(const CensusContext& context, PageContext inherited, const Dict& reference) {
  const PDFObject* pg = dict_lookup(reference, "Pg");
  if (present(context.document, pg)) {
    if (!pg->is_ref()) return std::nullopt;
    auto it = context.page_index_by_object.find(pg->ref().num);
    if (it == context.page_index_by_object.end()) return std::nullopt;
    return it->second;
  }
  if (inherited.inherited) return inherited.page;
  return std::nullopt;
}

// The opposite precedence to kid_page_index: a page already known is returned without looking at
// the element's Pg.
std::optional<uint64_t> element_page_index(bool known, uint64_t page, const Dict& element,
                                           const std::map<uint32_t, uint64_t>& page_index_by_object) {
  if (known) return page;
  const PDFObject* pg = dict_lookup(element, "Pg");
  if (!pg || !pg->is_ref()) return std::nullopt;
  auto it = page_index_by_object.find(pg->ref().num);
  if (it == page_index_by_object.end()) return std::nullopt;
  return it->second;
}

// Keeps the difference between no array and an empty array.
std::optional<Array> clone_object_array(const std::optional<Array>& values) {
  if (!values) return std::nullopt;
  Array out;
  out.reserve(values->size());
  for (const PDFObject& v : *values) out.push_back(v);
  return out;
}

// Walks one kid depth first and gathers the page indices its content lies on. The result's ok is
// set only when the whole subtree was accepted; after an early return, pages may hold a partial
// set. The budget in the context and the seen set are shared with the caller and stay changed on
// failure too.
PageSet walk_census_kid(CensusContext& c, const PDFObject& item, PageContext page,
                        const std::set<uint32_t>& ancestors_in, SeenSet& seen, uint32_t depth) {
  const PDFDocument& doc = c.document;
  // The path: extended when an indirect element is entered, shrunk when it is left.
  std::set<uint32_t> ancestors = ancestors_in;
  PageSet result;
  // One frame is either an array being stepped through (items) or an element whose K is still to
  // be visited (single). Both lead to the pop once nothing is left.
  struct Frame {
    const Array* items = nullptr;       // an array's entries
    const PDFObject* single = nullptr;  // an element's K, until walked
    size_t next = 0;
    uint32_t depth = 0;  // the depth of what the frame walks
    PageContext page;
    std::optional<uint64_t> own_page;
    std::optional<uint32_t> ancestor;
    PageTracker pages;
  };
  std::vector<Frame> stack;
  PageTracker outer;
  // The tracker of the innermost open frame takes the page; the result set takes it at once. With
  // no frame open, it goes to outer.
  auto add_page = [&](uint64_t p) {
    result.pages.insert(p);
    (stack.empty() ? outer : stack.back().pages).add(p);
  };

  // Checks one stored object. Leaves are settled here; arrays and elements only push a frame,
  // which the loop below then walks. False means the whole kid is refused, while true also covers
  // things that are skipped, such as null.
  auto visit = [&](const PDFObject& stored, uint32_t d, PageContext ctx) -> bool {
    if (c.budget == 0) return false;
    --c.budget;
    if (d > kMaxStructureDepth) return false;
    const PDFObject& v = doc.resolve(stored);
    if (v.is_null()) return true;
    if (v.is_integer()) {
      // A bare marked-content number carries no page itself, so it needs a page from an element
      // above it.
      if (v.int_value() < 0 || !ctx.inherited) return false;
      add_page(ctx.page);
      return true;
    }
    if (v.is_array()) {
      // An array adds a level of depth like an element does, so nested arrays also run into the
      // depth limit.
      if (v.array_items().size() > kMaxKidEntries) return false;
      Frame f;
      f.items = &v.array_items();
      f.depth = d + 1;
      f.page = ctx;
      stack.push_back(std::move(f));
      return true;
    }
    if (!v.is_dict()) return false;
    // The main loop filters array entries that lead back up; this catches the same loop through a
    // K that is a single reference. It is refused with a ParentTree and skipped without one.
    if (stored.is_ref() && ancestors.count(stored.ref().num)) return !c.parent_tree_present;
    const Dict& e = v.dict_entries();
    if (is_mcr(doc.objects, e)) {
      const PDFObject& mcid = resolved_entry(doc, e, "MCID");
      if (!mcid.is_integer() || mcid.int_value() < 0) return false;
      auto p = kid_page_index(c, ctx, e);
      if (!p) return false;
      add_page(*p);
      return true;
    }
    if (is_objr(doc.objects, e)) {
      auto p = kid_page_index(c, ctx, e);
      if (!p) return false;
      const PDFObject* obj = dict_lookup(e, "Obj");
      if (!obj || !obj->is_ref()) return false;
      const Dict* annot = doc.resolve(*obj).entries();
      if (!annot) return false;
      auto annots = c.annotations_by_page.find(*p);
      // The object has to be listed by reference in the Annots of the very page the reference
      // resolves to, not merely on some page.
      if (annots == c.annotations_by_page.end() || !annots->second.count(obj->ref().num)) return false;
      if (c.parent_tree_present) {
        const PDFObject& sp = resolved_entry(doc, *annot, "StructParent");
        if (!sp.is_integer() || sp.int_value() < 0) return false;
      }
      add_page(*p);
      return true;
    }
    // A structure element.
    if (c.parent_tree_present && !stored.is_ref()) return false;
    if (seen.numbers.size() > kMaxElements) return false;
    // An indirect element may be met once in the whole census; a second parent makes the walk
    // fail. Direct elements have no number and are not tracked.
    if (stored.is_ref() && !seen.insert(stored.ref().num)) return false;
    const PDFObject& ref = resolved_entry(doc, e, "Ref");
    if (!ref.is_null() && !ref.is_array()) return false;
    Frame f;
    f.page = ctx;
    const PDFObject* pg = dict_lookup(e, "Pg");
    // The element's own Pg replaces the inherited page for everything below it. A Pg that names no
    // known page refuses the kid.
    if (present(doc, pg)) {
      auto own = element_page_index(false, 0, e, c.page_index_by_object);
      if (!own) return false;
      f.own_page = own;
      f.page = PageContext{true, *own};
    }
    const PDFObject* k = dict_lookup(e, "K");
    // A missing K becomes the null object, so the frame still has something to visit and is then
    // popped normally.
    f.single = k ? k : &NULL_PDF_OBJECT;
    f.depth = d + 1;
    if (stored.is_ref()) {
      // The path check above has ruled out a number already in the set, so the erase when this
      // frame is popped cannot remove an entry the caller passed in.
      ancestors.insert(stored.ref().num);
      f.ancestor = stored.ref().num;
    }
    stack.push_back(std::move(f));
    return true;
  };

  if (!visit(item, depth, page)) return result;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const PDFObject* next = nullptr;
    if (f.items) {
      while (f.next < f.items->size()) {
        const PDFObject& entry = (*f.items)[f.next++];
        if (entry.is_ref() && ancestors.count(entry.ref().num)) {
          // A way back up the tree: fatal when the ParentTree would have to describe it.
          if (c.parent_tree_present) return result;
          continue;
        }
        next = &entry;
        break;
      }
    } else if (f.single) {
      next = f.single;
      f.single = nullptr;
    }
    if (next) {
      // visit may push a frame and move the stack's storage, so f must not be used after the call.
      // next stays valid because it points at a document object, not into the frame.
      uint32_t d = f.depth;
      PageContext ctx = f.page;
      if (!visit(*next, d, ctx)) return result;
      continue;
    }
    Frame done = std::move(stack.back());
    stack.pop_back();
    // Taking the element off the path here keeps ancestors to the elements that are open now, so
    // siblings do not count as ancestors of each other.
    if (done.ancestor) ancestors.erase(*done.ancestor);
    PageTracker pages = done.pages;
    if (done.own_page) {
      uint64_t own = *done.own_page;
      // With a ParentTree, the content below an element must lie entirely on the element's own
      // page. Own page 4 with content on 4 and 5 gives max 5 and is refused; no content at all is
      // accepted.
      if (c.parent_tree_present && pages.any && (pages.min != own || pages.max != own)) return result;
      // Added after the check, so the parent's tracker learns this page even when the element has
      // no content.
      pages.add(own);
      result.pages.insert(own);
    }
    (stack.empty() ? outer : stack.back().pages).merge(pages);
  }
  result.ok = true;
  return result;
}

StructureCensus census_structure_tree(const PDFDocument& doc) {
  return census_structure_tree(doc, CensusSeen::UndoLog);
}

// Both modes should leave the same seen set behind: one works on a copy for each kid, the other
// logs insertions and takes them back when a kid has to be split.
StructureCensus census_structure_tree(const PDFDocument& doc, CensusSeen seen_mode) {
  StructureCensus none;
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return none;
  for (const DictEntry& e : *catalog)
    if (!name_in_list(e.key, kCatalogTableA) && !name_in_list(e.key, kCatalogTableC)) return none;
  const PDFObject* af = dict_lookup(*catalog, "AF");
  if (af) {
    const PDFObject& v = doc.resolve(*af);
    if (!v.is_null() && !v.is_array()) return none;
  }
  // The root must be indirect, because its object number starts the ancestor path and serves as
  // the first container.
  const PDFObject* root = dict_lookup(*catalog, "StructTreeRoot");
  if (!root || !root->is_ref()) return none;
  const Dict* root_entries = doc.resolve(*root).entries();
  if (!root_entries) return none;

  std::set<uint32_t> ancestors{root->ref().num};
  uint32_t container = root->ref().num;
  const Dict* node = root_entries;
  bool at_root = true;
  // Moves the container down through grouping elements that are the only kid of their parent. If
  // the root holds just a Document with two paragraphs, the Document becomes the container and the
  // descent stops there, as it has two kids.
  for (;;) {
    const PDFObject* k = dict_lookup(*node, "K");
    const PDFObject& kr = k ? doc.resolve(*k) : NULL_PDF_OBJECT;
    const PDFObject* candidate = nullptr;
    if (kr.is_dict()) {
      candidate = k;
    } else if (kr.is_array() && kr.array_items().size() == 1) {
      const PDFObject& only = kr.array_items()[0];
      if (const Dict* od = doc.resolve(only).entries()) {
        auto s = dict_get_name(doc.objects, *od, "S");
        // Directly under the root, a one-entry array must hold a Document; further down, the other
        // grouping types will do too. A K that is a single dictionary skips this test and is
        // tested against the grouping types below.
        if (s && (at_root ? *s == "Document" : name_in_list(*s, kGroupingTypes))) candidate = &only;
      }
    }
    if (!candidate || !candidate->is_ref() || ancestors.count(candidate->ref().num)) break;
    const PDFObject* held = doc.get(candidate->ref().num);
    const Dict* cd = held ? held->entries() : nullptr;
    // An element with its own Pg stays a kid to be filed by page and is not passed through as a
    // container.
    if (!cd || present(doc, dict_lookup(*cd, "Pg")) || is_reference_type(doc, *cd)) break;
    auto s = dict_get_name(doc.objects, *cd, "S");
    if (!s || !name_in_list(*s, kGroupingTypes)) break;
    const PDFObject* ck = dict_lookup(*cd, "K");
    const PDFObject& ckr = ck ? doc.resolve(*ck) : NULL_PDF_OBJECT;
    std::vector<const PDFObject*> items;
    if (ckr.is_array()) {
      for (const PDFObject& i : ckr.array_items()) items.push_back(&i);
    } else if (ckr.is_dict()) {
      items.push_back(ck);
    }
    if (items.empty()) break;
    // Descend only if all the candidate's kids are structure elements. Marked content directly in
    // it would otherwise become a kid of the container, which the kid loop refuses.
    bool all_elements = true;
    for (const PDFObject* i : items) {
      const Dict* id = doc.resolve(*i).entries();
      if (!id || is_reference_type(doc, *id) || resolved_entry(doc, *id, "S").is_null()) {
        all_elements = false;
        break;
      }
    }
    if (!all_elements) break;
    ancestors.insert(candidate->ref().num);
    container = candidate->ref().num;
    node = cd;
    at_root = false;
  }

  const PDFObject* ck = dict_lookup(*node, "K");
  const PDFObject& ckr = ck ? doc.resolve(*ck) : NULL_PDF_OBJECT;
  std::vector<const PDFObject*> kids;
  if (ckr.is_array()) {
    if (ckr.array_items().empty() || ckr.array_items().size() > kMaxKidEntries) return none;
    for (const PDFObject& i : ckr.array_items()) kids.push_back(&i);
  } else if (ckr.is_dict()) {
    kids.push_back(ck);
  } else {
    return none;
  }

  // One context serves all kids, so the budget is spent across the whole census, including the
  // second walk of a kid that is split.
  CensusContext c{doc, {}, {}, false, kWalkBudget};
  std::vector<uint32_t> pages = collect_page_refs(doc);
  for (uint64_t i = 0; i < pages.size(); ++i) {
    // The position in the page list is the page index used throughout. If a page object is listed
    // twice, the later index replaces the earlier one.
    c.page_index_by_object[pages[i]] = i;
    std::set<uint32_t>& annots = c.annotations_by_page[i];
    const PDFObject* page = doc.get(pages[i]);
    const Dict* pd = page ? page->entries() : nullptr;
    if (!pd) continue;
    const PDFObject& a = resolved_entry(doc, *pd, "Annots");
    if (!a.is_array()) continue;
    // Direct annotations are left out, since an object reference can only match by object number.
    for (const PDFObject& entry : a.array_items())
      if (entry.is_ref()) annots.insert(entry.ref().num);
  }
  c.parent_tree_present = present(doc, dict_lookup(*root_entries, "ParentTree"));

  SeenSet seen;
  // Starts with the path from the root to the container, so the elements passed through already
  // count as met.
  seen.numbers = ancestors;
  std::optional<uint64_t> last;
  StructureCensus census;
  std::vector<uint32_t> undo;
  for (const PDFObject* kid_stored : kids) {
    const PDFObject& kid = *kid_stored;
    const Dict* kd = doc.resolve(kid).entries();
    // Kids are filed by reference, so a direct kid ends the census, as does one that does not
    // resolve to a dictionary.
    if (!kd || !kid.is_ref()) return none;
    PageSet walked;
    if (seen_mode == CensusSeen::CopyPerKid) {
      SeenSet copy;
      copy.numbers = seen.numbers;
      walked = walk_census_kid(c, kid, PageContext{}, ancestors, copy, 0);
      // The copy replaces the set only when the kid is filed whole. For a kid about to be split it
      // is dropped, which matches the roll-back in the other mode.
      if (walked.ok && walked.pages.size() == 1) seen.numbers = std::move(copy.numbers);
    } else {
      undo.clear();
      // Logging is on only during the whole-kid walk. Insertions made while splitting must last,
      // so they go unlogged.
      seen.undo = &undo;
      walked = walk_census_kid(c, kid, PageContext{}, ancestors, seen, 0);
      seen.undo = nullptr;
    }
    if (!walked.ok) return none;
    if (walked.pages.size() == 1) {
      uint64_t p = *walked.pages.begin();
      // Kids must come in page order. Pages 0, 0, 2 pass, but a 1 after the 2 ends the census.
      if (last && p < *last) return none;
      census.by_page[p].push_back(CensusEntry{std::nullopt, kid, true, false});
      last = p;
      continue;
    }
    // Split: the whole-kid walk leaves no trace; its children are walked again one by one.
    if (seen_mode == CensusSeen::UndoLog) seen.roll_back(undo);
    const PDFObject& kk = resolved_entry(doc, *kd, "K");
    // Two ways to split. The first kind has no Pg, at least two entries and at least one sibling,
    // and its entries must be indirect elements. The other kind is an element with its own Pg,
    // whose entries inherit that page.
    bool kind_a =
        kids.size() >= 2 && !present(doc, dict_lookup(*kd, "Pg")) && kk.is_array() && kk.array_items().size() >= 2;
    uint32_t n = kid.ref().num;
    PageContext share_page;
    if (!kind_a) {
      // The second kind is split only without a ParentTree, since its shares would need entries
      // there, and only if it has content and a non-empty K array.
      if (c.parent_tree_present || walked.pages.empty() || !kk.is_array() || kk.array_items().empty()) return none;
    }
    // The whole-kid walk had put n in the set. This succeeds only because that was rolled back or
    // left in the dropped copy.
    if (!seen.insert(n)) return none;
    if (!kind_a) {
      auto p = element_page_index(false, 0, *kd, c.page_index_by_object);
      if (!p) return none;
      share_page = PageContext{true, *p};
    }
    // The kid itself joins the path for its entries, so an entry pointing back to it is recognised
    // as a loop.
    std::set<uint32_t> inner = ancestors;
    inner.insert(n);
    const Array& entries = kk.array_items();
    std::vector<uint64_t> entry_pages;
    entry_pages.reserve(entries.size());
    for (const PDFObject& e : entries) {
      if (kind_a) {
        const Dict* ed = e.is_ref() ? doc.resolve(e).entries() : nullptr;
        if (!ed || resolved_entry(doc, *ed, "S").is_null()) return none;
      }
      PageSet ps = walk_census_kid(c, e, share_page, inner, seen, 1);
      // Splitting goes one level deep: an entry that itself spans two pages, or touches none, ends
      // the census.
      if (!ps.ok || ps.pages.size() != 1) return none;
      uint64_t p = *ps.pages.begin();
      if (last && p < *last) return none;
      last = p;
      entry_pages.push_back(p);
    }
    // Groups neighbouring entries on the same page. Entry pages 0, 0, 1, 2, 2 give the ranges
    // [0,2), [2,3) and [3,5). Because the pages never decrease, a page receives at most one share
    // of this kid.
    for (size_t a = 0; a < entries.size();) {
      size_t b = a;
      while (b < entries.size() && entry_pages[b] == entry_pages[a]) ++b;
      Array parts(entries.begin() + static_cast<std::ptrdiff_t>(a), entries.begin() + static_cast<std::ptrdiff_t>(b));
      // Only the first share keeps the element's object number as its identity; the later ones get
      // a derived key from element_key.
      census.by_page[entry_pages[a]].push_back(CensusEntry{std::move(parts), kid, a == 0, !kind_a});
      a = b;
    }
  }
  census.analysable = true;
  census.container = container;
  return census;
}

// ---- ParentTree and examination ----------------------------------------------------

NumberTreeRead read_number_tree(const PDFDocument& doc, const PDFObject& node, std::map<int64_t, PDFObject>& out,
                                std::set<uint32_t>& visited, uint32_t depth, size_t max_entries) {
  // Only nodes with Kids get a frame; leaves are read on entry. read collects the key range of the
  // kids finished so far.
  struct Frame {
    const Dict* node = nullptr;
    const Array* kids = nullptr;
    size_t next = 0;
    uint32_t depth = 0;
    NumberTreeRead read;
  };
  std::vector<Frame> stack;
  NumberTreeRead failed;

  // The node's Limits against the keys it was found to hold.
  auto limits_ok = [&](const Dict& d, const NumberTreeRead& r) {
    const PDFObject& limits = resolved_entry(doc, d, "Limits");
    if (limits.is_null()) return true;
    if (!limits.is_array() || limits.array_items().size() != 2) return false;
    const PDFObject& lo = doc.resolve(limits.array_items()[0]);
    const PDFObject& hi = doc.resolve(limits.array_items()[1]);
    // Limits may be missing, but if given they must match the keys exactly. A leaf with keys 3 and
    // 7 needs [3 7]; a wider [0 9] is refused.
    return lo.is_integer() && hi.is_integer() && lo.int_value() == r.smallest && hi.int_value() == r.largest;
  };
  // Enters a node: a leaf is read at once (its result returned), a node with kids pushed.
  auto enter = [&](const PDFObject& stored, uint32_t d) -> std::optional<NumberTreeRead> {
    if (d > kNumberTreeMaxDepth) return failed;
    const Dict* nd = doc.resolve(stored).entries();
    if (!nd) return failed;
    // Each indirect node may be entered once, which stops both loops and nodes shared between
    // branches.
    if (stored.is_ref() && !visited.insert(stored.ref().num).second) return failed;
    for (const DictEntry& e : *nd)
      if (e.key != "Nums" && e.key != "Kids" && e.key != "Limits" && e.key != "Type") return failed;
    const PDFObject& nums = resolved_entry(doc, *nd, "Nums");
    const PDFObject& kids = resolved_entry(doc, *nd, "Kids");
    // Equal answers mean that both arrays are present or both are missing. A node must have
    // exactly one of them.
    if (nums.is_null() == kids.is_null()) return failed;
    if (!kids.is_null()) {
      if (!kids.is_array() || kids.array_items().empty() || kids.array_items().size() > kMaxNumberTreeKids)
        return failed;
      Frame f;
      f.node = nd;
      f.kids = &kids.array_items();
      f.depth = d;
      f.read.ok = true;
      stack.push_back(std::move(f));
      return std::nullopt;
    }
    if (!nums.is_array() || nums.array_items().size() % 2 != 0 || nums.array_items().size() > kMaxNumsEntries)
      return failed;
    NumberTreeRead r;
    r.ok = true;
    const Array& a = nums.array_items();
    for (size_t i = 0; i < a.size(); i += 2) {
      const PDFObject& key = doc.resolve(a[i]);
      if (!key.is_integer() || key.int_value() < 0) return failed;
      int64_t k = key.int_value();
      // Keys must rise strictly. The lowest int64 marks that no key was read yet; real keys are
      // not negative, so they cannot be mistaken for it.
      if (r.largest != std::numeric_limits<int64_t>::min() && k <= r.largest) return failed;
      const PDFObject& value = doc.resolve(a[i + 1]);
      if (!value.is_array() && !value.entries()) return failed;
      // The value is kept as stored, not resolved, so later checks can compare its reference. A
      // duplicate key from another leaf is refused here, and the limit counts all entries in out,
      // which may be partly filled on failure.
      if (!out.emplace(k, a[i + 1]).second || out.size() > max_entries) return failed;
      if (i == 0) r.smallest = k;
      r.largest = k;
    }
    if (!limits_ok(*nd, r)) return failed;
    return r;
  };
  // A finished kid read into the node reading it.
  auto combine = [&](Frame& f, const NumberTreeRead& kid) {
    if (!kid.ok || kid.smallest > kid.largest) return false;
    // next was already advanced past this kid, so 1 means the first. Later kids must begin above
    // the range read so far: 1 to 4 then 5 to 9 passes, 1 to 4 then 4 to 6 does not.
    if (f.next > 1 && kid.smallest <= f.read.largest) return false;
    if (f.next == 1) f.read.smallest = kid.smallest;
    f.read.largest = kid.largest;
    return true;
  };

  // A value means the top node was a leaf or was refused, and either way that is the final answer.
  // No value means its frame is on the stack.
  std::optional<NumberTreeRead> first = enter(node, depth);
  if (first) return *first;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.kids->size()) {
      const PDFObject& kid = (*f.kids)[f.next++];
      uint32_t d = f.depth + 1;
      // Entering the kid may move the stack's storage, so the parent is fetched again through
      // stack.back(). A refused kid also comes back as a value, and combine rejects it because its
      // ok is not set.
      std::optional<NumberTreeRead> leaf = enter(kid, d);
      if (!leaf) continue;
      if (!combine(stack.back(), *leaf)) return failed;
      continue;
    }
    Frame done = std::move(stack.back());
    stack.pop_back();
    // Only now is the full range of the node known, so its Limits are checked on leaving and not
    // on entry.
    if (!limits_ok(*done.node, done.read)) return failed;
    if (stack.empty()) return done.read;
    if (!combine(stack.back(), done.read)) return failed;
  }
  return failed;
}

// An empty map passes; the caller tests for that itself.
bool idtree_values_are_elements(const PDFDocument& doc, const std::map<std::string, PDFObject>& values) {
  for (const auto& [name, value] : values)
    if (!value.is_ref() || !doc.resolve(value).entries()) return false;
  return true;
}

// Returns a copy of the entries as stored, so references in them can still be compared by object
// number.
std::optional<Array> parent_tree_array(const PDFDocument& doc, const PDFObject* value) {
  if (!value) return std::nullopt;
  const PDFObject& v = doc.resolve(*value);
  if (!v.is_array()) return std::nullopt;
  return v.array_items();
}

// Builds the dictionary that stands for one census entry on its page. A whole entry gives an
// unchanged copy of the element; a share gets a new K with just its own parts. The document itself
// is not changed.
std::optional<Dict> materialise_census_entry(const PDFDocument& doc, const CensusEntry& entry, uint32_t page_object) {
  const Dict* element = doc.resolve(entry.element).entries();
  if (!element) return std::nullopt;
  if (!entry.parts) return *element;
  Dict out;
  // The first share of an element without an inherited page keeps all keys but K. Shares that
  // inherit their page take the reduced key list even when first, as their Pg is written anew
  // below.
  if (entry.keeps_identity && !entry.inherits_page) {
    for (const DictEntry& e : *element)
      if (e.key != "K") out.push_back(e);
  } else {
    for (std::string_view key : kShareKeys) {
      const PDFObject* v = dict_lookup(*element, key);
      if (present(doc, v)) out.push_back(DictEntry{std::string(key), *v});
    }
  }
  if (entry.inherits_page) dict_set(out, "Pg", PDFObject::reference(page_object, 0));
  Array kids;
  kids.reserve(entry.parts->size());
  for (const PDFObject& part : *entry.parts) {
    const Dict* pd = entry.inherits_page ? doc.resolve(part).entries() : nullptr;
    // With the page now in the share's Pg, a marked-content dictionary shrinks to its number: one
    // with MCID 7 becomes the plain integer 7.
    if (pd && type_is(doc, *pd, "MCR")) {
      const PDFObject& mcid = resolved_entry(doc, *pd, "MCID");
      if (!mcid.is_null()) {
        kids.push_back(mcid);
        continue;
      }
    }
    kids.push_back(part);
  }
  dict_set(out, "K", PDFObject::array(std::move(kids)));
  return out;
}

// Later shares have no object of their own, so they get a negative key that cannot equal an object
// number. Object 12 on page index 3 gives ~15, which is -16. Sums can coincide across pages, but
// keys are compared within one page, where different objects give different sums.
ElementKey element_key(const CensusEntry& entry, uint32_t object, uint64_t page_index) {
  if (entry.keeps_identity) return ElementKey{static_cast<int64_t>(object), object};
  return ElementKey{~static_cast<int64_t>(static_cast<uint64_t>(object) + page_index), object};
}

// Accepts only the listed attributes with the listed value types; an unlisted key refuses the
// object. An empty dictionary passes.
bool attribute_object_ok(const PDFDocument& doc, const PDFObject& attribute) {
  const Dict* d = doc.resolve(attribute).entries();
  if (!d) return false;
  for (const DictEntry& e : *d) {
    const PDFObject& v = doc.resolve(e.value);
    if (e.key == "O" || e.key == "Placement") {
      if (!v.is_name()) return false;
    } else if (e.key == "Width" || e.key == "Height" || e.key == "LineHeight") {
      if (!v.is_number()) return false;
    } else if (e.key == "BBox") {
      if (!v.is_array() || v.array_items().size() != 4) return false;
      for (const PDFObject& n : v.array_items())
        if (!doc.resolve(n).is_number()) return false;
    } else {
      return false;
    }
  }
  return true;
}

namespace {

// The examination of a page's elements, one kid list at a time: an element's own checks
// push its kids, and nested elements are checked as their kid is reached.
class Examination {
 public:
  // Keeps a reference to the context, where visited elements, content uses and the budget add up
  // over several examinations of the same page.
  explicit Examination(ExaminationContext& c) : c_(c) {}

  // Checks the element's own entries and queues its K without walking it; run does the walking.
  // required_parent is the object number that P has to refer to.
  bool element(const Dict& e, bool indirect, uint32_t object, std::optional<ElementKey> key, uint32_t required_parent,
               uint32_t depth) {
    const PDFDocument& doc = c_.document;
    if (depth > kMaxStructureDepth) return false;
    std::optional<int64_t> visit;
    // A given key wins over the object number. A direct element without a key is refused with a
    // ParentTree, since it has no object number for the entries there to refer to; otherwise it
    // goes untracked.
    if (key) {
      visit = key->key;
    } else if (indirect) {
      visit = static_cast<int64_t>(object);
    } else if (c_.parent_tree_present) {
      return false;
    }
    if (visit && c_.visited.count(*visit)) return false;
    if (!refers_to(dict_lookup(e, "P"), required_parent)) return false;
    // An ID is accepted only as a string and only if the root has an IDTree.
    if (present(doc, dict_lookup(e, "ID"))) {
      if (!resolved_entry(doc, e, "ID").is_string() || !c_.id_tree_present) return false;
    }
    if (const PDFObject* ref = dict_lookup(e, "Ref")) {
      const PDFObject& r = doc.resolve(*ref);
      if (!r.is_array() && !r.is_null()) return false;
    }
    for (const DictEntry& entry : e)
      if (!name_in_list(entry.key, kElementKeys)) return false;
    const PDFObject& type = resolved_entry(doc, e, "Type");
    if (!type.is_null() && !type.is_name("StructElem")) return false;
    if (!resolved_entry(doc, e, "S").is_name()) return false;
    for (std::string_view k : {"T", "Alt", "ActualText", "Lang", "E", "Phoneme"}) {
      const PDFObject& v = resolved_entry(doc, e, k);
      if (!v.is_null() && !v.is_string()) return false;
    }
    const PDFObject& a = resolved_entry(doc, e, "A");
    if (a.is_dict()) {
      if (!attribute_object_ok(doc, a)) return false;
    } else if (a.is_array()) {
      for (const PDFObject& item : a.array_items())
        if (!attribute_object_ok(doc, item)) return false;
    } else if (!a.is_null()) {
      return false;
    }
    const PDFObject* pg = dict_lookup(e, "Pg");
    if (present(doc, pg) && !refers_to(pg, c_.page_object)) return false;
    // Kids are checked against this number as their parent. It is 0 for a direct element, which
    // has none.
    uint32_t owner = key ? key->object : (indirect ? object : 0);
    // Marked before the kids are walked, so an element that contains itself is refused on the
    // second entry. A share also records its real object number, which the ParentTree check in the
    // model looks up.
    if (visit) c_.visited.insert(*visit);
    if (owner != 0) c_.visited.insert(owner);
    const PDFObject* k = dict_lookup(e, "K");
    if (!k) return true;
    const PDFObject& kr = doc.resolve(*k);
    if (kr.is_null()) return true;
    Frame f;
    f.owner = owner;
    f.depth = depth;
    if (kr.is_array()) {
      if (kr.array_items().size() > kMaxKidEntries) return false;
      f.items = &kr.array_items();
    } else {
      f.single = k;
    }
    stack_.push_back(f);
    return true;
  }

  // Enters a kid as an element with no derived key, so it is tracked by object number if it is
  // indirect.
  bool referenced(const PDFObject& item, uint32_t required_parent, uint32_t depth) {
    const Dict* d = c_.document.resolve(item).entries();
    if (!d) return false;
    return element(*d, item.is_ref(), item.is_ref() ? item.ref().num : 0, std::nullopt, required_parent, depth);
  }

  // Stricter than the census walk: a null kid or an array nested inside a K array is refused here,
  // though the census accepts it.
  bool kid(const PDFObject& item, uint32_t owner, uint32_t depth) {
    const PDFDocument& doc = c_.document;
    if (c_.budget == 0) return false;
    --c_.budget;
    const PDFObject& v = doc.resolve(item);
    if (v.is_integer()) {
      if (v.int_value() < 0) return false;
      // Only recorded at this point. The model compares the uses with the page's ParentTree array
      // once all entries of the page are examined.
      if (c_.parent_tree_present) c_.mcid_uses.emplace_back(v.int_value(), owner);
      return true;
    }
    const Dict* d = v.entries();
    if (!d) return false;
    auto pg_ok = [&] {
      const PDFObject* pg = dict_lookup(*d, "Pg");
      return !present(doc, pg) || refers_to(pg, c_.page_object);
    };
    if (is_mcr(doc.objects, *d)) {
      const PDFObject& mcid = resolved_entry(doc, *d, "MCID");
      if (!mcid.is_integer() || mcid.int_value() < 0 || !pg_ok()) return false;
      if (c_.parent_tree_present) c_.mcid_uses.emplace_back(mcid.int_value(), owner);
      return true;
    }
    if (is_objr(doc.objects, *d)) {
      if (!pg_ok()) return false;
      const PDFObject* obj = dict_lookup(*d, "Obj");
      if (!obj || !obj->is_ref()) return false;
      const Dict* target = doc.resolve(*obj).entries();
      if (!target) return false;
      if (!c_.parent_tree_present) return true;
      // With a ParentTree, the annotation's key must belong to this same annotation on this page,
      // and the ParentTree entry under that key must refer to the element holding the reference.
      const PDFObject& sp = resolved_entry(doc, *target, "StructParent");
      if (!sp.is_integer()) return false;
      auto annot = c_.annot_keys.find(sp.int_value());
      if (annot == c_.annot_keys.end() || annot->second.page != c_.page_index ||
          annot->second.annot_id != obj->ref().num)
        return false;
      auto parent = c_.parents.find(sp.int_value());
      return parent != c_.parents.end() && refers_to(&parent->second, owner);
    }
    // Depth grows per element here; a K array does not add a level.
    return referenced(item, owner, depth + 1);
  }

  // Walks every kid list pushed so far.
  bool run() {
    while (!stack_.empty()) {
      // f is valid only until kid is called, because a nested element pushes a frame and may move
      // the stack's storage. Owner and depth are therefore copied out first.
      Frame& f = stack_.back();
      const PDFObject* next = nullptr;
      if (f.items && f.next < f.items->size()) {
        next = &(*f.items)[f.next++];
      } else if (f.single) {
        next = f.single;
        f.single = nullptr;
      }
      if (!next) {
        stack_.pop_back();
        continue;
      }
      uint32_t owner = f.owner, depth = f.depth;
      if (!kid(*next, owner, depth)) return false;
    }
    return true;
  }

  // Stores the address of item, which must outlive run. A list is not unpacked here, so an item
  // that resolves to an array is refused.
  void push_kid(const PDFObject& item, uint32_t owner, uint32_t depth) {
    Frame f;
    f.single = &item;
    f.owner = owner;
    f.depth = depth;
    stack_.push_back(f);
  }

 private:
  // items is set for a K array and single for a lone kid; single is cleared once taken, so the
  // frame is popped on the next round.
  struct Frame {
    const Array* items = nullptr;
    const PDFObject* single = nullptr;
    size_t next = 0;
    uint32_t owner = 0;
    uint32_t depth = 0;
  };
  ExaminationContext& c_;
  std::vector<Frame> stack_;
};

}  // namespace

// The element's own checks come first; its kids are walked only if those pass.
bool examine_structure_element(ExaminationContext& context, const Dict& element, bool indirect, uint32_t object,
                               std::optional<ElementKey> key, uint32_t required_parent, uint32_t depth) {
  Examination run(context);
  return run.element(element, indirect, object, key, required_parent, depth) && run.run();
}

bool examine_referenced_element(ExaminationContext& context, const PDFObject& item, uint32_t required_parent,
                                uint32_t depth) {
  Examination run(context);
  return run.referenced(item, required_parent, depth) && run.run();
}

bool examine_structure_kid(ExaminationContext& context, const PDFObject& item, uint32_t owner, uint32_t depth) {
  Examination run(context);
  run.push_kid(item, owner, depth);
  return run.run();
}

// ---- model -------------------------------------------------------------------------

std::vector<std::string_view> annotation_key_list() {
  // The views point at string literals, so they stay valid after the vector is gone.
  return std::vector<std::string_view>(kAnnotationKeys.begin(), kAnnotationKeys.end());
}

namespace {

// A type other than GoTo or URI is held to the Named keys, so the caller must have limited the
// type beforehand.
bool action_keys_ok(const Dict& action, std::string_view type) {
  for (const DictEntry& e : action) {
    bool ok = type == "GoTo"  ? name_in_list(e.key, kGoToKeys)
              : type == "URI" ? name_in_list(e.key, kUriKeys)
                              : name_in_list(e.key, kNamedKeys);
    if (!ok) return false;
  }
  return true;
}

// Steps 1 to 6 of the model: the root's maps and every page with its annotations.
bool read_pages_and_annotations(const PDFDocument& doc, const std::vector<uint32_t>& pages, StructureModel& model,
                                std::map<int64_t, uint64_t>& key_page) {
  for (uint64_t i = 0; i < pages.size(); ++i) {
    uint32_t p = pages[i];
    const PDFObject* page = doc.get(p);
    const Dict* pd = page ? page->entries() : nullptr;
    if (!pd) return false;
    for (const DictEntry& e : *pd)
      if (!name_in_list(e.key, kPageKeys)) return false;
    const PDFObject& sp = resolved_entry(doc, *pd, "StructParents");
    if (!sp.is_null()) {
      if (!sp.is_integer() || sp.int_value() < 0) return false;
      int64_t k = sp.int_value();
      // Pages and annotations draw their keys from one shared number space, the ParentTree, so a
      // key may be used only once among them all.
      if (key_page.count(k) || model.annot_keys.count(k)) return false;
      model.page_keys[i] = k;
      key_page[k] = i;
    }
    const PDFObject& annots = resolved_entry(doc, *pd, "Annots");
    if (annots.is_null()) continue;
    if (!annots.is_array()) return false;
    std::set<uint32_t> on_page;
    // Collected before the annotations are checked, because a Popup or IRT may point to one that
    // comes later in the same array.
    for (const PDFObject& a : annots.array_items())
      if (a.is_ref()) on_page.insert(a.ref().num);
    for (const PDFObject& a : annots.array_items()) {
      const Dict* ad = doc.resolve(a).entries();
      if (!ad) return false;
      auto subtype = dict_get_name(doc.objects, *ad, "Subtype");
      bool widget = subtype && *subtype == "Widget";
      bool link = subtype && *subtype == "Link";
      for (const DictEntry& e : *ad)
        if (!name_in_list(e.key, kAnnotationKeys) && !(widget && name_in_list(e.key, kWidgetKeys))) return false;
      const PDFObject* owner = dict_lookup(*ad, "P");
      if (present(doc, owner) && !refers_to(owner, p)) return false;
      const PDFObject& parent_key = resolved_entry(doc, *ad, "StructParent");
      if (!parent_key.is_null()) {
        // A keyed annotation must be indirect, since it is remembered and later matched by object
        // number. Listing it twice fails on the duplicate key below.
        if (!parent_key.is_integer() || parent_key.int_value() < 0 || !a.is_ref()) return false;
        int64_t k = parent_key.int_value();
        if (key_page.count(k) || model.annot_keys.count(k)) return false;
        model.annot_keys[k] = AnnotationKey{i, a.ref().num};
      }
      const PDFObject& action = resolved_entry(doc, *ad, "A");
      // Links may carry a URI, GoTo or Named action, widgets are let through unchecked here, and
      // other annotations may have neither an action nor a Dest.
      if (link) {
        if (!action.is_null()) {
          const Dict* act = action.entries();
          if (!act) return false;
          auto s = dict_get_name(doc.objects, *act, "S");
          if (!s || (*s != "URI" && *s != "GoTo" && *s != "Named") || !action_keys_ok(*act, *s)) return false;
        }
      } else if (!widget) {
        if (!action.is_null() || !resolved_entry(doc, *ad, "Dest").is_null()) return false;
      }
      for (std::string_view key : {"IRT", "Popup", "Parent"}) {
        // A widget's Parent need not be on the page, so it is exempt; the other links must point
        // to annotations listed on this same page.
        if (widget && key == "Parent") continue;
        const PDFObject* v = dict_lookup(*ad, key);
        if (present(doc, v) && (!v->is_ref() || !on_page.count(v->ref().num))) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Relies on a census of the same document, as its page indices and container are used unchanged.
// Maps and pages are read first, then the ParentTree is matched with their keys, and last each
// page's entries are examined.
StructureModel model_structure_tree(const PDFDocument& doc, const StructureCensus& census) {
  StructureModel none;
  if (!census.analysable) return none;
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return none;
  const Dict* root = resolved_entry(doc, *catalog, "StructTreeRoot").entries();
  if (!root) return none;
  for (const DictEntry& e : *root)
    if (!name_in_list(e.key, kRootKeys)) return none;

  const PDFObject& class_map = resolved_entry(doc, *root, "ClassMap");
  if (!class_map.is_null()) {
    const Dict* cm = class_map.entries();
    // An empty ClassMap is refused, and each class must be one attribute dictionary with a name in
    // O, so a class given as an array is refused.
    if (!cm || cm->empty()) return none;
    for (const DictEntry& e : *cm) {
      const Dict* v = doc.resolve(e.value).entries();
      if (!v || !resolved_entry(doc, *v, "O").is_name()) return none;
    }
  }
  const PDFObject& id_tree = resolved_entry(doc, *root, "IDTree");
  bool id_tree_present = !id_tree.is_null();
  if (id_tree_present) {
    const Dict* it = id_tree.entries();
    if (!it) return none;
    std::map<std::string, PDFObject> ids;
    std::set<uint32_t> visited;
    walk_name_tree(doc, *it, ids, visited);
    if (ids.empty() || !idtree_values_are_elements(doc, ids)) return none;
  }
  const PDFObject& role_map = resolved_entry(doc, *root, "RoleMap");
  if (!role_map.is_null()) {
    const Dict* rm = role_map.entries();
    if (!rm) return none;
    for (const DictEntry& e : *rm)
      if (!doc.resolve(e.value).is_name()) return none;
  }

  std::vector<uint32_t> pages = collect_page_refs(doc);
  std::set<uint32_t> distinct(pages.begin(), pages.end());
  // Pages are matched by object number from here on, so a number 0 or a page listed twice cannot
  // be told apart and ends the model.
  if (distinct.count(0) || distinct.size() != pages.size()) return none;

  StructureModel model;
  std::map<int64_t, uint64_t> key_page;
  if (!read_pages_and_annotations(doc, pages, model, key_page)) return none;

  const PDFObject* parent_tree = dict_lookup(*root, "ParentTree");
  bool parent_tree_present = present(doc, parent_tree);
  if (!parent_tree_present) {
    // Without a ParentTree, a key on a page or annotation would lead nowhere.
    if (!model.page_keys.empty() || !model.annot_keys.empty()) return none;
  } else {
    std::set<uint32_t> visited;
    NumberTreeRead read = read_number_tree(doc, *parent_tree, model.parents, visited, 0, kMaxParentTreeEntries);
    if (!read.ok) return none;
    // Each ParentTree key must belong to a page, with an array as value, or to an annotation, with
    // a dictionary. The two loops after this check the other direction, so the key sets match
    // exactly.
    for (const auto& [k, v] : model.parents) {
      const PDFObject& value = doc.resolve(v);
      if (key_page.count(k)) {
        if (!value.is_array()) return none;
      } else if (model.annot_keys.count(k)) {
        if (!value.entries()) return none;
      } else {
        return none;
      }
    }
    for (const auto& [i, k] : model.page_keys)
      if (!model.parents.count(k)) return none;
    for (const auto& [k, a] : model.annot_keys)
      if (!model.parents.count(k)) return none;
  }
  const PDFObject& next_key = resolved_entry(doc, *root, "ParentTreeNextKey");
  if (!next_key.is_null()) {
    // An empty tree gives -1, so 0 is accepted as next key. With a largest key of 7, the next key
    // must be 8 or more.
    int64_t largest = model.parents.empty() ? -1 : model.parents.rbegin()->first;
    if (!next_key.is_integer() || next_key.int_value() <= largest) return none;
  }

  uint64_t budget = kWalkBudget;
  for (uint64_t i = 0; i < pages.size(); ++i) {
    uint32_t p = pages[i];
    std::optional<Array> array;
    // The key is sure to be in parents here, as a page key missing from the ParentTree has already
    // ended the model, so at() does not throw.
    if (auto key = model.page_keys.find(i); key != model.page_keys.end())
      array = parent_tree_array(doc, &model.parents.at(key->second));
    // The context is fresh for each page, so visited elements and content uses do not carry over.
    // Only the budget does, copied back after the page's entries.
    ExaminationContext c{doc, model.annot_keys,    model.parents,   i,     p, {},
                         {},  parent_tree_present, id_tree_present, budget};
    if (auto entries = census.by_page.find(i); entries != census.by_page.end()) {
      for (const CensusEntry& entry : entries->second) {
        if (!entry.parts) {
          if (!examine_referenced_element(c, entry.element, census.container, 0)) return none;
          continue;
        }
        if (!entry.element.is_ref()) return none;
        uint32_t n = entry.element.ref().num;
        // The examination keeps pointers into this dictionary while it runs, so share has to live
        // until the call below returns.
        std::optional<Dict> share = materialise_census_entry(doc, entry, p);
        if (!share) return none;
        if (!examine_structure_element(c, *share, true, n, element_key(entry, n, i), census.container, 0)) return none;
      }
    }
    budget = c.budget;
    if (array) {
      if (array->size() > kMaxKidEntries) return none;
      for (const PDFObject& e : *array) {
        const PDFObject& v = doc.resolve(e);
        if (v.is_null()) continue;
        // A slot of the page's array may be null, an element examined on this page, or an Artifact
        // whose Pg is this page. An element that was not reached on this page ends the model.
        if (e.is_ref() && c.visited.count(static_cast<int64_t>(e.ref().num))) continue;
        const Dict* d = v.entries();
        if (!d || !resolved_entry(doc, *d, "S").is_name("Artifact") || !refers_to(dict_lookup(*d, "Pg"), p))
          return none;
      }
    }
    if (!c.mcid_uses.empty()) {
      if (!array) return none;
      std::set<int64_t> used;
      for (const auto& [mcid, owner] : c.mcid_uses) {
        // A content number may be used once per page and must fall inside the array. If element 20
        // uses number 3, slot 3 has to be a reference to object 20.
        if (!used.insert(mcid).second || mcid >= static_cast<int64_t>(array->size())) return none;
        if (!refers_to(&(*array)[static_cast<size_t>(mcid)], owner)) return none;
      }
    }
  }

  const PDFObject& threads = resolved_entry(doc, *catalog, "Threads");
  // Article threads are accepted only when missing or an empty array.
  if (!threads.is_null() && (!threads.is_array() || !threads.array_items().empty())) return none;
  model.consistent = true;
  return model;
}

}  // namespace tarvik
