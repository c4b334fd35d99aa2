/*
 * Copies a bookmark tree from a source PDF into an output PDF, or checks that one is plain enough
 * to be rebuilt. One template walks the tree on an explicit stack, while three copier structs
 * decide what an item keeps. An item's output number is reserved on the way down; on the way up
 * its kept children are linked first and then the item is written or deleted, so Count can be
 * added up from finished children. The caller's visited set stops cycles and shared items. The
 * walk returns the kept top-level numbers and leaves the parent node's own First, Last and Count
 * to the caller.
 */
#include "organise_nav/outlines.h"

#include <optional>
#include <string_view>
#include <utility>

namespace tarvik {
namespace {

constexpr std::string_view kJob = "organisePages";

EngineError bookmark_error(const char* message) { return job_error(JobErrorCode::DAMAGED, kJob, message, false); }

// Links and counts worked out again for the output, since the source values name source objects
// and may include items that are dropped. ImportCopier skips these keys and the new ones follow
// the carried entries.
bool rebuilt_key(std::string_view key) {
  return key == "Parent" || key == "First" || key == "Last" || key == "Next" || key == "Prev" || key == "Count";
}

// Just the sign of the source Count is used, as the open or closed state; the size is added up
// anew. A source Count of -5 with two kept leaves becomes -2. A missing or zero Count reads as
// open.
bool closed_item(const PDFDocument& source, const Dict& item) {
  auto count = dict_get_integer(source.objects, item, "Count");
  return count && *count < 0;
}

// The walk both copiers share: one level after the other on an explicit stack, each
// item's output number reserved before its children are copied and the item finished
// (kept or dropped) once they are. `Copier` supplies begin(number, entries) giving the
// pending item (with `output` and `next`) and finish(item, children, parent) giving the
// output number when the item is kept.
template <typename Copier>
EngineResult<std::vector<uint32_t>> walk_outline(Copier& copier, const PDFDocument& source, PDFDocument& output,
                                                 const PDFObject& first, uint32_t parent, std::set<uint32_t>& visited,
                                                 uint32_t depth, const char* too_many) {
  using Item = typename Copier::Item;
  // One list of siblings in progress. While `waiting` is set, the level above it on the stack
  // holds that item's children; closing that level takes the item out again.
  struct Level {
    uint32_t parent;
    uint32_t depth;
    PDFObject current;  // the next item as stored
    std::vector<uint32_t> kept;
    std::optional<Item> waiting;  // the item whose children this level's child copies
  };
  std::vector<Level> levels;
  // Runs for a leaf too, which opens an empty level, so the limit is met one step below the
  // deepest item. From depth 0, an item at depth 63 opens level 64 and passes; one at depth 64
  // would open level 65 and the walk fails.
  auto open = [&](uint32_t p, uint32_t d, PDFObject current) -> EngineResult<void> {
    if (d > kMaxOutlineLevels) return fail(bookmark_error(kBookmarkStructureMessage));
    levels.push_back(Level{p, d, std::move(current), {}, std::nullopt});
    return {};
  };
  TARVIK_TRY(open(parent, depth, first));

  while (true) {
    // This reference is good until the stack changes, because a push may move the levels and the
    // pop destroys this one. So `kept` is moved out before the pop, and nothing reads `level`
    // after the child level is opened.
    Level& level = levels.back();
    // Whatever is not a reference closes the level: an absent First or Next, a null or a direct
    // object.
    if (!level.current.is_ref()) {
      // The list holds kept items alone, so the links pass over dropped ones: of a, b and c with b
      // dropped, a gets Next c and c gets Prev a. The items were written by finish, so their
      // dictionaries are there to edit.
      link_outline_siblings(output, level.parent, level.kept);
      std::vector<uint32_t> kept = std::move(level.kept);
      levels.pop_back();
      if (levels.empty()) return kept;
      Level& up = levels.back();
      Item item = std::move(*up.waiting);
      up.waiting.reset();
      // finish is told the kept children because they can save an item whose own target is gone.
      // Kept or not, the walk goes on with the Next the source item stored.
      if (std::optional<uint32_t> o = copier.finish(item, kept, up.parent)) up.kept.push_back(*o);
      up.current = std::move(item.next);
      continue;
    }
    uint32_t n = level.current.ref().num;
    // A number seen twice is a cycle or an item hung in two places, and following it would loop or
    // copy it twice. The number goes in before the object is read, so missing objects count
    // towards the limit as well.
    if (!visited.insert(n).second) return fail(bookmark_error(kBookmarkStructureMessage));
    if (visited.size() > kMaxOutlineItems) return fail(bookmark_error(too_many));
    const PDFObject* stored = source.get(n);
    const Dict* entries = stored ? stored->entries() : nullptr;
    if (!entries) {
      // A missing or non-dictionary object has no Next to follow. Siblings before it stay, and the
      // walk does not look for later ones.
      level.current = PDFObject();  // the level ends here
      continue;
    }
    Item item = copier.begin(*entries);
    const PDFObject* child = dict_lookup(*entries, "First");
    uint32_t o = item.output;
    uint32_t d = level.depth + 1;
    level.waiting = std::move(item);
    TARVIK_TRY(open(o, d, child ? *child : PDFObject()));
  }
}

// Carries entries in source order, and the first of Dest, A and SE that is present decides whether
// the item still has a target. With a Dest to a removed page beside a URI action, the action is
// copied but does not count, so the item goes unless it has kept children.
struct ImportCopier {
  struct Item {
    const Dict* entries;
    PDFObject next;
    uint32_t output;
  };

  NavRemap& nav;
  PDFDocument& output;
  // Leaves SE out of the output without changing whether it counts as a target.
  bool strip_structure;
  // Whether an SE with no page reference in Pg counts as a target.
  bool keep_unplaced;

  PDFObject copy(const PDFObject& v) { return copy_through(nav.graft_map, output, nav.source, v); }

  Item begin(const Dict& entries) {
    const PDFObject* next = dict_lookup(entries, "Next");
    // The null holds the number so that children can name it as their Parent; finish replaces or
    // deletes it.
    uint32_t o = add_object(output, PDFObject::null()).ref().num;
    return Item{&entries, next ? *next : PDFObject(), o};
  }

  std::optional<uint32_t> finish(const Item& item, const std::vector<uint32_t>& children, uint32_t parent) {
    const PDFDocument& source = nav.source;
    const Dict& entries = *item.entries;
    const PDFObject* dest = dict_lookup(entries, "Dest");
    // A Dest that refers to null counts as absent, which gives A and then SE their turn.
    bool has_dest = dest && !source.resolve(*dest).is_null();
    const PDFObject& action = dict_get(source.objects, entries, "A");
    const PDFObject& se = dict_get(source.objects, entries, "SE");
    // Judged on the source values before remapping, to tell a heading that never pointed anywhere
    // from an item whose page is gone.
    bool no_target = !has_dest && action.is_null() && se.is_null();
    bool targeted = false;

    Dict out;
    // Six more for Parent, First, Last and Count, and for the Prev and Next that linking the level
    // adds later.
    out.reserve(entries.size() + 6);
    for (const DictEntry& e : entries) {
      if (rebuilt_key(e.key)) continue;
      if (e.key == "Dest") {
        if (auto d = remap_destination(nav, output, e.value)) {
          out.push_back(DictEntry{e.key, std::move(*d)});
          targeted = true;
        }
        continue;
      }
      if (e.key == "A") {
        const Dict* a = action.entries();
        if (has_dest || !a) {
          // Beside a Dest the action is carried as it is; a value that is no action counts for nothing.
          out.push_back(DictEntry{e.key, copy(e.value)});
          continue;
        }
        auto type = dict_get_name(source.objects, *a, "S");
        if (type && *type == "GoTo") {
          const PDFObject* d = dict_lookup(*a, "D");
          auto remapped = remap_destination(nav, output, d ? *d : NULL_PDF_OBJECT);
          // The whole action goes with its page, and `targeted` stays false, so the item now
          // depends on its children.
          if (!remapped) continue;
          Dict rebuilt;
          for (const DictEntry& ae : *a)
            if (ae.key != "D") rebuilt.push_back(DictEntry{ae.key, copy(ae.value)});
          rebuilt.push_back(DictEntry{"D", std::move(*remapped)});
          out.push_back(DictEntry{e.key, PDFObject::dictionary(std::move(rebuilt))});
        } else {
          out.push_back(DictEntry{e.key, copy(e.value)});
        }
        targeted = true;
        continue;
      }
      if (e.key == "SE") {
        if (has_dest || !action.is_null()) {
          if (!strip_structure) out.push_back(DictEntry{e.key, copy(e.value)});
          continue;
        }
        const Dict* element = se.entries();
        const PDFObject* page = element ? dict_lookup(*element, "Pg") : nullptr;
        // With a page reference the target table alone decides. If it holds pages 3 and 5, an
        // element on page 4 is no target even when keep_unplaced is set.
        bool valid = page && page->is_ref() ? nav.navigation.targets.count(page->ref().num) > 0 : keep_unplaced;
        if (!valid) continue;
        targeted = true;
        if (!strip_structure) out.push_back(DictEntry{e.key, copy(e.value)});
        continue;
      }
      if (e.key == "Xest") {
        // Carried as stored while it names a page the output holds; never a target.
        if (remap_destination(nav, output, e.value)) out.push_back(DictEntry{e.key, copy(e.value)});
        continue;
      }
      out.push_back(DictEntry{e.key, copy(e.value)});
    }

    if (!(no_target || targeted || !children.empty())) {
      delete_object(output, item.output);
      return std::nullopt;
    }
    out.push_back(DictEntry{"Parent", PDFObject::reference(parent, 0)});
    insert_object(output, item.output, PDFObject::dictionary(std::move(out)));
    // Has to follow the insert: it edits the stored dictionary in place, the placeholder is none,
    // and a later insert would overwrite the links.
    set_outline_children(output, item.output, children, closed_item(source, entries));
    return item.output;
  }
};

// Writes a fixed set of keys, so SE and private entries are left behind. Dest and A are remapped
// independently and either one keeps the item. An item with just an SE counts as never having had
// a target and stays as a heading.
struct CopyCopier {
  struct Item {
    const Dict* entries;
    PDFObject next;
    uint32_t output;
    std::optional<PDFObject> dest;
    std::optional<PDFObject> action;
  };

  NavRemap& nav;
  PDFDocument& output;

  Item begin(const Dict& entries) {
    const PDFObject* next = dict_lookup(entries, "Next");
    const PDFObject* dest = dict_lookup(entries, "Dest");
    const PDFObject* action = dict_lookup(entries, "A");
    Item item{&entries, next ? *next : PDFObject(), 0, std::nullopt, std::nullopt};
    // Targets are remapped on the way down and held in the item until finish. An empty optional
    // means absent or lost; `had_target` in finish tells the two apart.
    if (dest) item.dest = remap_destination(nav, output, *dest);
    if (action) item.action = remap_action(nav, output, *action, 0);
    item.output = add_object(output, PDFObject::dictionary()).ref().num;
    return item;
  }

  std::optional<uint32_t> finish(Item& item, const std::vector<uint32_t>& children, uint32_t parent) {
    const PDFDocument& source = nav.source;
    const Dict& entries = *item.entries;
    bool had_target =
        !dict_get(source.objects, entries, "Dest").is_null() || !dict_get(source.objects, entries, "A").is_null();
    if (had_target && !item.dest && !item.action && children.empty()) {
      delete_object(output, item.output);
      return std::nullopt;
    }
    Dict out;
    out.push_back(DictEntry{"Parent", PDFObject::reference(parent, 0)});
    // The output follows this order, not the source's, and a value that resolves to null is left
    // out.
    for (const char* key : {"Title", "C", "F"}) {
      const PDFObject* v = dict_lookup(entries, key);
      if (v && !source.resolve(*v).is_null())
        out.push_back(DictEntry{key, copy_through(nav.graft_map, output, source, *v)});
    }
    if (item.dest) out.push_back(DictEntry{"Dest", std::move(*item.dest)});
    if (item.action) out.push_back(DictEntry{"A", std::move(*item.action)});
    insert_object(output, item.output, PDFObject::dictionary(std::move(out)));
    set_outline_children(output, item.output, children, closed_item(source, entries));
    return item.output;
  }
};

// The short key set of CopyCopier plus SE. Dest, A and SE are judged separately, and one survivor
// is enough to keep the item; unlike in ImportCopier, none takes precedence over another.
struct RebuildCopier {
  struct Item {
    const Dict* entries;
    PDFObject next;
    uint32_t output;
    std::optional<PDFObject> dest;
    std::optional<PDFObject> action;
    std::optional<PDFObject> element;
    bool had_target;
  };

  NavRemap& nav;
  PDFDocument& output;

  PDFObject copy(const PDFObject& v) { return copy_through(nav.graft_map, output, nav.source, v); }

  // Gives nothing for a value that is no dictionary or for a GoTo whose destination cannot be
  // remapped. Actions of other types, or without one, are copied whole.
  std::optional<PDFObject> rebuilt_action(const PDFObject& stored) {
    const PDFDocument& source = nav.source;
    const Dict* a = source.resolve(stored).entries();
    if (!a) return std::nullopt;
    auto type = dict_get_name(source.objects, *a, "S");
    if (!type || *type != "GoTo") return copy(stored);
    const PDFObject* d = dict_lookup(*a, "D");
    std::optional<PDFObject> remapped = remap_destination(nav, output, d ? *d : NULL_PDF_OBJECT);
    if (!remapped) return std::nullopt;
    Dict rebuilt;
    for (const DictEntry& e : *a)
      if (e.key != "D" && e.key != "SD") rebuilt.push_back(DictEntry{e.key, copy(e.value)});
    rebuilt.push_back(DictEntry{"D", std::move(*remapped)});
    return PDFObject::dictionary(std::move(rebuilt));
  }

  Item begin(const Dict& entries) {
    const PDFDocument& source = nav.source;
    const PDFObject* next = dict_lookup(entries, "Next");
    Item item{&entries, next ? *next : PDFObject(), 0, std::nullopt, std::nullopt, std::nullopt, false};
    const PDFObject& dest = dict_get(source.objects, entries, "Dest");
    const PDFObject& action = dict_get(source.objects, entries, "A");
    const PDFObject& se = dict_get(source.objects, entries, "SE");
    item.had_target = !dest.is_null() || !action.is_null() || !se.is_null();
    // dict_get tells whether a real value is there, while dict_lookup hands on the stored form,
    // which may be a reference. A non-null value means the key exists, so the pointer can be
    // dereferenced.
    if (!dest.is_null()) item.dest = remap_destination(nav, output, *dict_lookup(entries, "Dest"));
    if (!action.is_null()) item.action = rebuilt_action(*dict_lookup(entries, "A"));
    if (const Dict* element = se.entries()) {
      const PDFObject* page = dict_lookup(*element, "Pg");
      // An element without a page reference is not carried; there is no keep_unplaced choice here.
      if (page && page->is_ref() && nav.navigation.targets.count(page->ref().num))
        item.element = copy(*dict_lookup(entries, "SE"));
    }
    item.output = add_object(output, PDFObject::dictionary()).ref().num;
    return item;
  }

  std::optional<uint32_t> finish(Item& item, const std::vector<uint32_t>& children, uint32_t parent) {
    const PDFDocument& source = nav.source;
    const Dict& entries = *item.entries;
    if (item.had_target && !item.dest && !item.action && !item.element && children.empty()) {
      delete_object(output, item.output);
      return std::nullopt;
    }
    Dict out;
    out.push_back(DictEntry{"Parent", PDFObject::reference(parent, 0)});
    for (const char* key : {"Title", "C", "F"}) {
      const PDFObject* v = dict_lookup(entries, key);
      if (v && !source.resolve(*v).is_null()) out.push_back(DictEntry{key, copy(*v)});
    }
    if (item.dest) out.push_back(DictEntry{"Dest", std::move(*item.dest)});
    if (item.action) out.push_back(DictEntry{"A", std::move(*item.action)});
    if (item.element) out.push_back(DictEntry{"SE", std::move(*item.element)});
    insert_object(output, item.output, PDFObject::dictionary(std::move(out)));
    set_outline_children(output, item.output, children, closed_item(source, entries));
    return item.output;
  }
};

bool key_in(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (key == k) return true;
  return false;
}

}  // namespace

// Reads the outline without writing anything and returns the first refusal it meets. A document
// with no catalog or no outline dictionary passes.
EngineResult<void> check_plain_outline(const PDFDocument& source, const std::vector<uint32_t>& page_refs) {
  const Dict* catalog = catalog_dict(source);
  const Dict* outlines = catalog ? dict_get(source.objects, *catalog, "Outlines").entries() : nullptr;
  if (!outlines) return {};
  auto structure = [] { return fail(bookmark_error(kBookmarkStructureMessage)); };
  auto destination = [] { return fail(bookmark_error(kBookmarkDestinationMessage)); };
  for (const DictEntry& e : *outlines)
    if (!key_in(e.key, {"Type", "First", "Last", "Count"})) return structure();

  std::set<uint32_t> pages(page_refs.begin(), page_refs.end());
  SourceNavigation navigation;
  // The page is named by reference or by zero-based index: with three pages, index 2 passes and 3
  // does not. An empty array or a value that yields no array fails.
  auto names_page = [&](const PDFObject& value) {
    const PDFObject& dest = explicit_destination(navigation, source, value);
    if (!dest.is_array() || dest.array_items().empty()) return false;
    const PDFObject& first = dest.array_items()[0];
    if (first.is_ref()) return pages.count(first.ref().num) > 0;
    return first.is_integer() && first.int_value() >= 0 && static_cast<uint64_t>(first.int_value()) < page_refs.size();
  };

  // Each level's next item with its depth (the top level is 0), on an explicit stack.
  std::vector<std::pair<PDFObject, uint32_t>> stack;
  if (const PDFObject* first = dict_lookup(*outlines, "First")) stack.emplace_back(*first, 0);
  std::set<uint32_t> visited;
  while (!stack.empty()) {
    auto [current, depth] = std::move(stack.back());
    stack.pop_back();
    if (current.is_null()) continue;
    // A direct object in First or Next is refused here, whereas walk_outline would take it as the
    // end of the level.
    if (!current.is_ref() || depth > kMaxOutlineLevels) return structure();
    if (!visited.insert(current.ref().num).second || visited.size() >= kMaxOutlineItems) return structure();
    const PDFObject* stored = source.get(current.ref().num);
    const Dict* item = stored ? stored->entries() : nullptr;
    // As in walk_outline, a missing item ends its level without an error, since there is no Next
    // to push.
    if (!item) continue;
    for (const DictEntry& e : *item)
      if (!key_in(e.key,
                  {"Title", "Parent", "Prev", "Next", "First", "Last", "Count", "Dest", "A", "C", "F", "SE", "Xest"}))
        return structure();
    const PDFObject& dest = dict_get(source.objects, *item, "Dest");
    const PDFObject& action = dict_get(source.objects, *item, "A");
    if (!dest.is_null() && !action.is_null()) return destination();
    if (!dest.is_null() && !names_page(*dict_lookup(*item, "Dest"))) return destination();
    if (const Dict* a = action.entries()) {
      auto type = dict_get_name(source.objects, *a, "S");
      // A chained action is refused whatever its type. Beyond the type, only a GoTo has its
      // destination checked.
      if (!dict_get(source.objects, *a, "Next").is_null() || !type || !key_in(*type, {"GoTo", "GoToR", "URI", "Named"}))
        return destination();
      const PDFObject* d = dict_lookup(*a, "D");
      if (*type == "GoTo" && (!d || !names_page(*d))) return destination();
    } else if (!action.is_null()) {
      return destination();
    }
    // Next is pushed before First, so the children are popped and checked before the following
    // sibling.
    if (const PDFObject* next = dict_lookup(*item, "Next")) stack.emplace_back(*next, depth);
    if (const PDFObject* child = dict_lookup(*item, "First")) stack.emplace_back(*child, depth + 1);
  }
  return {};
}

EngineResult<std::vector<uint32_t>> rebuild_outline_subtree(NavRemap& nav, PDFDocument& output, const PDFObject& first,
                                                            uint32_t parent, std::set<uint32_t>& visited) {
  RebuildCopier copier{nav, output};
  return walk_outline(copier, nav.source, output, first, parent, visited, 0, kBookmarkStructureMessage);
}

EngineResult<std::vector<uint32_t>> import_outline_subtree(NavRemap& nav, PDFDocument& output, const PDFObject& first,
                                                           uint32_t parent, bool strip_structure, bool keep_unplaced,
                                                           std::set<uint32_t>& visited, uint32_t depth) {
  ImportCopier copier{nav, output, strip_structure, keep_unplaced};
  return walk_outline(copier, nav.source, output, first, parent, visited, depth, kBookmarkStructureMessage);
}

EngineResult<std::vector<uint32_t>> copy_outline_subtree(NavRemap& nav, PDFDocument& output, const PDFObject& first,
                                                         uint32_t parent, std::set<uint32_t>& visited, uint32_t depth) {
  CopyCopier copier{nav, output};
  // Too many items get a message of their own here; the other two forms report them as a structure
  // problem.
  return walk_outline(copier, nav.source, output, first, parent, visited, depth, kTooManyBookmarksMessage);
}

// Old Prev and Next are removed first, so an item at either end keeps no stale link. An entry that
// is no dictionary is left alone, yet its neighbours still point at it.
void link_outline_siblings(PDFDocument& output, uint32_t parent, const std::vector<uint32_t>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    PDFObject* item = get_object_mut(output, items[i]);
    Dict* entries = item ? item->entries() : nullptr;
    if (!entries) continue;
    dict_set(*entries, "Parent", PDFObject::reference(parent, 0));
    dict_remove(*entries, "Prev");
    dict_remove(*entries, "Next");
    if (i > 0) entries->push_back(DictEntry{"Prev", PDFObject::reference(items[i - 1], 0)});
    if (i + 1 < items.size()) entries->push_back(DictEntry{"Next", PDFObject::reference(items[i + 1], 0)});
  }
}

// The children's own Counts must be final, because they are summed here. An open child with Count
// 3 beside a leaf gives 4 + 1 = 5, stored as 5 for an open node and -5 for a closed one.
void set_outline_children(PDFDocument& output, uint32_t node, const std::vector<uint32_t>& children, bool closed) {
  uint64_t total = outline_visible_count(output, children);
  PDFObject* item = get_object_mut(output, node);
  Dict* entries = item ? item->entries() : nullptr;
  if (!entries) return;
  if (children.empty()) {
    for (const char* key : {"First", "Last", "Count"}) dict_remove(*entries, key);
    return;
  }
  int64_t count = static_cast<int64_t>(total);
  dict_set(*entries, "First", PDFObject::reference(children.front(), 0));
  dict_set(*entries, "Last", PDFObject::reference(children.back(), 0));
  dict_set(*entries, "Count", PDFObject::integer(closed ? -count : count));
}

uint64_t outline_visible_count(const PDFDocument& document, const std::vector<uint32_t>& items) {
  uint64_t total = 0;
  for (uint32_t n : items) {
    total += 1;
    const PDFObject* item = document.get(n);
    if (!item || !item->entries()) continue;
    auto count = dict_get_integer(document.objects, *item->entries(), "Count");
    // A closed child has a negative Count, so its hidden descendants add nothing and it counts as
    // 1.
    if (count && *count > 0) total += static_cast<uint64_t>(*count);
  }
  return total;
}

}  // namespace tarvik
