/*
 * Rewrites destinations and actions stored in a source document so that they point at the pages
 * placed in an output document. Destinations are first reduced to an explicit array, then their
 * page element is swapped through the page maps in `SourceNavigation`; actions recurse along Next
 * and use the same path for a GoTo's D. Whatever needs no rewriting is copied through the shared
 * graft map. The page maps must be filled before the first call, because a page missing from them
 * makes its destination give nothing. The named-destination table and the run's visit count live
 * in `SourceNavigation` and carry over between calls.
 */
#include "organise_nav/organise_nav.h"

#include <set>

namespace tarvik {
namespace {

// Depths 0 to 16 are kept, so a straight chain of 20 actions comes out with 17.
constexpr uint32_t kMaxActionDepth = 17;

struct ActionBudget {
  uint32_t visits = 0;
  // Tells an exhausted walk, which must discard the whole action, from an ordinary empty result,
  // which only cuts one link out of the chain.
  bool spent = false;
};

bool is_scalar(const PDFObject& v) { return !v.is_ref() && !v.is_array() && !v.is_dict_or_stream(); }

PDFObject copy_into(NavRemap& nav, PDFDocument& output, const PDFObject& value) {
  return copy_through(nav.graft_map, output, nav.source, value);
}

std::optional<PDFObject> remap_action_within(NavRemap& nav, PDFDocument& output, const PDFObject& value, uint32_t depth,
                                             ActionBudget& budget) {
  if (budget.spent) return std::nullopt;
  // Counted before the value is resolved, so null and over-deep items cost a visit too. The `||`
  // stops at the first limit: a call that overruns its own 10,000 adds exactly 10,000 to the run's
  // count, so 25 such calls use up 250,000.
  if (++budget.visits > kActionRemapBudget || ++nav.navigation.action_visits > kRunActionRemapBudget) {
    budget.spent = true;
    return std::nullopt;
  }
  const PDFObject& action = nav.source.resolve(value);
  if (depth >= kMaxActionDepth || action.is_null()) return std::nullopt;
  const Dict* entries = action.entries();
  if (!entries) return copy_into(nav, output, value);

  auto type = dict_get_name(nav.source.objects, *entries, "S");
  bool go_to = type && *type == "GoTo";
  std::optional<PDFObject> destination;
  if (go_to) {
    const PDFObject* d = dict_lookup(*entries, "D");
    // A GoTo without D passes null, which is not an array and so gives nothing.
    destination = remap_destination(nav, output, d ? *d : NULL_PDF_OBJECT);
    if (!destination) return std::nullopt;
  }

  std::optional<PDFObject> next;
  const PDFObject* stored_next = dict_lookup(*entries, "Next");
  const PDFObject& resolved_next = stored_next ? nav.source.resolve(*stored_next) : NULL_PDF_OBJECT;
  if (resolved_next.is_null()) {
    // With no chain and no page to rewrite, the value is copied as stored, so a reference stays a
    // reference to one shared copy. A GoTo goes on to be rebuilt because its D changes.
    if (!go_to) return copy_into(nav, output, value);
  } else if (resolved_next.is_array()) {
    Array kept;
    for (const PDFObject& item : resolved_next.array_items()) {
      auto r = remap_action_within(nav, output, item, depth + 1, budget);
      if (budget.spent) return std::nullopt;
      if (r) kept.push_back(std::move(*r));
    }
    if (!kept.empty()) next = PDFObject::array(std::move(kept));
  } else {
    // Passes the stored value, not the resolved one, so that a reference can still be copied as a
    // reference.
    next = remap_action_within(nav, output, *stored_next, depth + 1, budget);
    if (budget.spent) return std::nullopt;
  }

  Dict rebuilt;
  rebuilt.reserve(entries->size() + 1);
  for (const DictEntry& e : *entries) {
    // Copying these two as stored would bring back the links just cut out and the source's own
    // destination. A D in any other kind of action is ordinary data and is copied.
    if (e.key == "Next" || (go_to && e.key == "D")) continue;
    rebuilt.push_back(DictEntry{e.key, copy_into(nav, output, e.value)});
  }
  if (go_to) rebuilt.push_back(DictEntry{"D", std::move(*destination)});
  if (next) rebuilt.push_back(DictEntry{"Next", std::move(*next)});
  // The result is a direct dictionary even when the action was stored by reference, so an action
  // shared by several chains is rebuilt for each of them.
  return PDFObject::dictionary(std::move(rebuilt));
}

}  // namespace

PDFObject copy_through(PDFGraftMap& graft_map, PDFDocument& output, const PDFDocument& source, const PDFObject& value) {
  if (is_scalar(value)) return value;
  if (value.is_array()) {
    bool plain = true;
    for (const PDFObject& item : value.array_items()) plain = plain && is_scalar(item);
    // [0 0 612 792] returns here, as does an empty array; [3 0 R /Fit] holds a reference and takes
    // the graph copy.
    if (plain) return value;
  }
  return copy_object_graph(graft_map, output, source, value);
}

// The result refers into the source, the cached table or `NULL_PDF_OBJECT`, so it must not be held
// past a change to the source or the table.
const PDFObject& explicit_destination(SourceNavigation& navigation, const PDFDocument& source, const PDFObject& value) {
  const PDFObject* dest = &source.resolve(value);
  if (dest->is_name() || dest->is_string()) {
    const std::string& name = dest->is_name() ? dest->name_bytes() : dest->string_bytes();
    const auto& table = named_destinations(navigation, source);
    auto it = table.find(name);
    const PDFObject* found = nullptr;
    if (it != table.end()) {
      found = &it->second;
    } else if (const Dict* catalog = catalog_dict(source)) {
      if (const Dict* legacy = dict_get(source.objects, *catalog, "Dests").entries())
        found = dict_lookup(*legacy, name);
    }
    // The value found is not looked up again: if (alias) maps to the string (intro), that string
    // is returned and `remap_destination` rejects it.
    dest = found ? &source.resolve(*found) : &NULL_PDF_OBJECT;
  }
  // Runs after the name lookup, so a name whose value is a dictionary also ends at its D.
  if (const Dict* d = dest->entries()) dest = &dict_get(source.objects, *d, "D");
  return *dest;
}

std::optional<PDFObject> remap_destination(NavRemap& nav, PDFDocument& output, const PDFObject& value) {
  const PDFDocument& source = nav.source;
  const PDFObject* dest = &explicit_destination(nav.navigation, source, value);
  if (!dest->is_array() || dest->array_items().size() < 2) return std::nullopt;

  const Array& items = dest->array_items();
  const PDFObject& first = items[0];
  uint32_t page = 0;
  // Both forms lead to an output object number. With pages {0: 40, 2: 50}, index 2 becomes 50 0 R,
  // while index 1 gives nothing. The sign check comes first because the cast would turn -1 into a
  // huge key.
  if (first.is_integer() && first.int_value() >= 0) {
    auto it = nav.navigation.pages.find(static_cast<uint64_t>(first.int_value()));
    if (it == nav.navigation.pages.end()) return std::nullopt;
    page = it->second;
  } else if (first.is_ref()) {
    auto it = nav.navigation.targets.find(first.ref().num);
    if (it == nav.navigation.targets.end()) return std::nullopt;
    page = it->second;
  } else {
    return std::nullopt;
  }
  Array out;
  out.reserve(items.size());
  out.push_back(PDFObject::reference(page, 0));
  for (size_t i = 1; i < items.size(); ++i) out.push_back(copy_into(nav, output, items[i]));
  return PDFObject::array(std::move(out));
}

std::optional<PDFObject> remap_action(NavRemap& nav, PDFDocument& output, const PDFObject& value, uint32_t depth) {
  // At exactly the limit the next visit would exceed it, so the call can end before any work.
  if (nav.navigation.action_visits >= kRunActionRemapBudget) return std::nullopt;
  ActionBudget budget;
  auto r = remap_action_within(nav, output, value, depth, budget);
  if (budget.spent) return std::nullopt;
  return r;
}

std::optional<PDFObject> remap_action_dictionary(NavRemap& nav, PDFDocument& output, const PDFObject& value) {
  const Dict* entries = nav.source.resolve(value).entries();
  if (!entries) return std::nullopt;
  Dict kept;
  for (const DictEntry& e : *entries) {
    // Each entry starts at depth 0 with a fresh per-call budget, but all of them draw on the
    // source's shared count.
    if (auto r = remap_action(nav, output, e.value, 0)) dict_set(kept, e.key, std::move(*r));
  }
  if (kept.empty()) return std::nullopt;
  return PDFObject::dictionary(std::move(kept));
}

std::optional<PDFObject> remap_destination_value(NavRemap& nav, PDFDocument& output, const PDFObject& value) {
  auto dest = remap_destination(nav, output, value);
  if (!dest) return std::nullopt;
  // Looks at the value itself, not at what a name leads to: a name whose target is a dictionary
  // yields just the remapped array.
  const Dict* entries = nav.source.resolve(value).entries();
  if (!entries) return dest;
  Dict rebuilt;
  for (const DictEntry& e : *entries) {
    if (e.key == "D") continue;
    rebuilt.push_back(DictEntry{e.key, copy_into(nav, output, e.value)});
  }
  rebuilt.push_back(DictEntry{"D", std::move(*dest)});
  return PDFObject::dictionary(std::move(rebuilt));
}

void set_entry_by_reference(PDFDocument& output, const PDFObject& target, std::string_view key, PDFObject value) {
  if (!target.is_ref()) return;
  // Checked before asking for mutable access, since the line below dereferences both the object
  // and its entries unconditionally.
  const PDFObject* stored = output.get(target.ref().num);
  if (!stored || !stored->entries()) return;
  dict_set(*get_object_mut(output, target.ref().num)->entries(), std::string(key), std::move(value));
}

const std::map<std::string, PDFObject>& named_destinations(SourceNavigation& navigation, const PDFDocument& source) {
  if (navigation.dests_built) return navigation.dests;
  // Set ahead of the early returns, so a source without a name tree is not searched again on every
  // lookup.
  navigation.dests_built = true;
  navigation.dests.clear();
  const Dict* catalog = catalog_dict(source);
  if (!catalog) return navigation.dests;
  const Dict* names = dict_get(source.objects, *catalog, "Names").entries();
  if (!names) return navigation.dests;
  if (const Dict* dests = dict_get(source.objects, *names, "Dests").entries()) {
    std::set<uint32_t> visited;
    walk_name_tree(source, *dests, navigation.dests, visited);
  }
  return navigation.dests;
}

void walk_number_tree(const PDFDocument& source, const Dict& node, std::vector<NumberTreeEntry>& out) {
  struct Frame {
    // Borrowed from the source, which stays const during the walk.
    const Array* kids = nullptr;
    size_t next = 0;
    uint32_t depth = 0;
  };
  // Holds the numbers of nodes reached by reference. The root arrives as a bare dictionary and is
  // not recorded, so a kid pointing back to it is read once more.
  std::set<uint32_t> entered;
  std::vector<Frame> stack;

  auto enter = [&](const Dict& d, uint32_t depth) {
    const PDFObject& nums = dict_get(source.objects, d, "Nums");
    if (nums.is_array() && nums.array_items().size() >= 2) {
      const Array& a = nums.array_items();
      // Steps by pairs; a trailing key without a value is ignored. A real key is truncated, so 5.7
      // becomes 5.
      for (size_t i = 0; i + 1 < a.size(); i += 2) {
        const PDFObject& k = source.resolve(a[i]);
        int64_t key;
        if (k.is_integer())
          key = k.int_value();
        else if (k.is_real())
          key = truncate_to_i64(k.real_value());
        else
          continue;
        const Dict* value = source.resolve(a[i + 1]).entries();
        if (!value || key < 0) continue;
        out.push_back(NumberTreeEntry{key, *value});
      }
    }
    const PDFObject& kids = dict_get(source.objects, d, "Kids");
    // A node at the maximum depth still gives its own pairs; only its kids are skipped.
    if (kids.is_array() && depth < kNumberTreeMaxDepth) stack.push_back(Frame{&kids.array_items(), 0, depth});
  };

  enter(node, 0);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids->size()) {
      stack.pop_back();
      continue;
    }
    const PDFObject& kid = (*f.kids)[f.next++];
    // Read before `enter`, which may grow the stack and leave `f` dangling. For the same reason
    // `next` is advanced above, and `f` is not touched after the call.
    uint32_t depth = f.depth + 1;
    if (kid.is_ref() && !entered.insert(kid.ref().num).second) continue;
    if (const Dict* d = source.resolve(kid).entries()) enter(*d, depth);
  }
}

}  // namespace tarvik
