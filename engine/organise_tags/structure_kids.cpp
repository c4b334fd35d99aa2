/*
 * Walks and rewrites the kids of structure elements with explicit stacks, so nesting uses heap
 * memory rather than the call stack. Collection fills a set of reachable object numbers, which
 * pruning then reads to filter Ref entries, so collection has to run first. Both count depth
 * alike: following K costs one level and entering an array another. Pruning changes the document's
 * own objects and returns the value its caller should store. The last two functions leave their
 * input alone and build new lists.
 */
#include "organise_tags/structure_kids.h"

#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace tarvik {
namespace {

bool has_type(const ObjectTable& objects, const Dict& entries, std::string_view type) {
  auto t = dict_get_name(objects, entries, "Type");
  return t && *t == type;
}

// A matching Type decides at once, even beside an S. Otherwise S marks an element, so << /S /P
// /MCID 1 >> is no MCR while << /MCID 3 >> is one.
bool is_reference_kind(const ObjectTable& objects, const Dict& entries, std::string_view type, std::string_view key) {
  if (has_type(objects, entries, type)) return true;
  if (!dict_get(objects, entries, "S").is_null()) return false;
  return !dict_get(objects, entries, key).is_null();
}

}  // namespace

bool is_mcr(const ObjectTable& objects, const Dict& entries) {
  return is_reference_kind(objects, entries, "MCR", "MCID");
}

bool is_objr(const ObjectTable& objects, const Dict& entries) {
  return is_reference_kind(objects, entries, "OBJR", "Obj");
}

// Numbers already in `reachable` are not descended into again, which ends cycles and also means a
// set filled beforehand cuts the walk short.
void collect_structure_elements(const PDFDocument& document, const PDFObject& kid, std::set<uint32_t>& reachable,
                                uint32_t depth) {
  struct Pending {
    const PDFObject* value;
    uint32_t depth;
  };
  std::vector<Pending> stack{{&kid, depth}};
  // Kid arrays stored as objects of their own are walked once: two of them naming each
  // other twice would otherwise double the walk at every level.
  std::set<uint32_t> arrays;
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    if (p.depth > kMaxStructureDepth) continue;
    const PDFObject* stored = p.value;
    uint32_t d = p.depth;
    const PDFObject* resolved = &document.resolve(*stored);
    // Follows a chain of single K dictionaries in place; the stack is needed only once an array
    // branches.
    while (resolved && resolved->is_dict()) {
      const Dict& entries = resolved->dict_entries();
      const PDFObject* k = nullptr;
      bool element = !is_mcr(document.objects, entries) && !is_objr(document.objects, entries);
      // The insert records the element and tests for a first visit in one step. A dictionary
      // stored directly has no number to record, but its K is still followed.
      if (element && (!stored->is_ref() || reachable.insert(stored->ref().num).second)) k = dict_lookup(entries, "K");
      // Tested after the insert, so an element at depth 128 is recorded although its K is not
      // followed.
      if (!k || d >= kMaxStructureDepth) {
        resolved = nullptr;
        break;
      }
      stored = k;
      d += 1;
      resolved = &document.resolve(*stored);
    }
    if (!resolved || !resolved->is_array()) continue;
    if (stored->is_ref() && !arrays.insert(stored->ref().num).second) continue;
    const Array& items = resolved->array_items();
    // Pushed last to first, so that kids are popped in array order.
    for (size_t i = items.size(); i-- > 0;) stack.push_back(Pending{&items[i], d + 1});
  }
}

std::optional<PDFObject> prune_structure_kids(PDFDocument& document, const PDFObject& kid,
                                              const std::set<uint32_t>& reachable, const std::set<uint32_t>& kept,
                                              std::set<uint32_t>& visited, uint32_t depth) {
  constexpr size_t kNoK = std::numeric_limits<size_t>::max();
  // One array or dictionary being rewritten. `stored` and `resolved` point at values that
  // stay put while the frame lives: the caller's value, an object's own copy held in
  // `owned`, or the inside of an enclosing frame's.
  struct Frame {
    const PDFObject* stored;
    // On the heap so that its address survives when `frames` grows and moves its elements; nested
    // frames hold pointers into it.
    std::unique_ptr<PDFObject> owned;
    const PDFObject* resolved;
    uint32_t depth;
    Array items;  // an array's kept elements
    size_t next = 0;
    Dict rebuilt;  // a dictionary's entries
    size_t k_index = kNoK;
    bool k_started = false;
    bool k_dropped = false;
  };
  std::vector<Frame> frames;
  struct Begun {
    bool pushed = false;
    std::optional<PDFObject> result;
  };

  // Either pushes a frame for a container or answers immediately: `pushed` false with a value
  // means keep that value, with nullopt means drop the kid. Past the depth limit a value is kept
  // as it stands.
  auto begin = [&](const PDFObject& value, uint32_t d) -> Begun {
    if (d > kMaxStructureDepth) return Begun{false, value};
    const PDFObject& resolved = document.resolve(value);
    bool by_reference = value.is_ref();
    if (!resolved.is_array() && !resolved.is_dict()) return Begun{false, value};
    // Rewritten once; a later parent keeps its reference. Arrays too, so that shared kid
    // arrays cannot make the walk exponential.
    if (by_reference && !visited.insert(value.ref().num).second) return Begun{false, value};
    if (resolved.is_dict() && is_objr(document.objects, resolved.dict_entries())) {
      const PDFObject* obj = dict_lookup(resolved.dict_entries(), "Obj");
      if (!obj || !obj->is_ref() || !kept.count(obj->ref().num)) return Begun{false, std::nullopt};
    }
    Frame f;
    f.stored = &value;
    if (by_reference) {
      // A copy, because rewriting nested kids inserts objects into the document while this frame
      // is still reading its entries.
      f.owned = std::make_unique<PDFObject>(resolved);
      f.resolved = f.owned.get();
    } else {
      f.resolved = &value;
    }
    f.depth = d;
    if (f.resolved->is_dict()) {
      const Dict& entries = f.resolved->dict_entries();
      f.rebuilt.reserve(entries.size());
      for (const DictEntry& e : entries) {
        // Ref is filtered here without a frame of its own. The result is written as a direct array
        // even if the original was a reference, and an array left empty takes the entry with it.
        if (e.key == "Ref") {
          const PDFObject& refs = document.resolve(e.value);
          if (refs.is_array()) {
            Array still;
            for (const PDFObject& r : refs.array_items())
              if (r.is_ref() && reachable.count(r.ref().num)) still.push_back(r);
            if (!still.empty()) f.rebuilt.push_back(DictEntry{e.key, PDFObject::array(std::move(still))});
            continue;
          }
        }
        // Holds K's place so that entry order is preserved. The index counts rebuilt entries: in
        // << /S /P /Ref [...] /K ... >> it is 2 if Ref survives and 1 if Ref was removed.
        if (e.key == "K" && f.k_index == kNoK) {
          f.k_index = f.rebuilt.size();
          f.rebuilt.push_back(DictEntry{e.key, PDFObject()});
          continue;
        }
        f.rebuilt.push_back(e);
      }
    }
    frames.push_back(std::move(f));
    return Begun{true, std::nullopt};
  };

  // Hands a kid's outcome to its parent frame. A dropped array item is simply not appended; a
  // dropped K is only flagged, and its placeholder is erased in `finish`.
  auto deliver = [](Frame& f, std::optional<PDFObject> result) {
    if (f.resolved->is_array()) {
      if (result) f.items.push_back(std::move(*result));
    } else if (result) {
      f.rebuilt[f.k_index].value = std::move(*result);
    } else {
      f.k_dropped = true;
    }
  };

  auto finish = [&](Frame& f) -> PDFObject {
    PDFObject value;
    if (f.resolved->is_array()) {
      value = PDFObject::array(std::move(f.items));
    } else {
      if (f.k_dropped) f.rebuilt.erase(f.rebuilt.begin() + static_cast<std::ptrdiff_t>(f.k_index));
      value = PDFObject::dictionary(std::move(f.rebuilt));
    }
    // A direct value goes back to the parent by value. A referenced one is stored under its old
    // number and the reference returned, so other holders of that number see the rewritten object.
    if (!f.stored->is_ref()) return value;
    insert_object(document, f.stored->ref().num, std::move(value));
    return *f.stored;
  };

  Begun first = begin(kid, depth);
  if (!first.pushed) return first.result;
  while (true) {
    Frame& f = frames.back();
    if (f.resolved->is_array()) {
      const Array& src = f.resolved->array_items();
      if (f.next < src.size()) {
        // `next` advances before `begin`, which may push a frame and reallocate `frames`, leaving
        // `f` dangling. `child` stays valid because it lies in an owned copy or the caller's
        // value. The same holds for `k_started` below.
        const PDFObject& child = src[f.next++];
        Begun c = begin(child, f.depth + 1);
        if (!c.pushed) deliver(frames.back(), std::move(c.result));
        continue;
      }
    } else if (f.k_index != kNoK && !f.k_started) {
      f.k_started = true;
      const PDFObject* k = dict_lookup(f.resolved->dict_entries(), "K");
      Begun c = begin(*k, f.depth + 1);
      if (!c.pushed) deliver(frames.back(), std::move(c.result));
      continue;
    }
    // A finished frame delivers a value even when empty, so an array that lost its items stays as
    // [] and its K is kept.
    PDFObject done = finish(f);
    frames.pop_back();
    if (frames.empty()) return done;
    deliver(frames.back(), std::move(done));
  }
}

Array flatten_mcr_kids(const Array& kids, bool to_numbers, const PDFDocument& document) {
  Array out;
  out.reserve(kids.size());
  for (const PDFObject& kid : kids) {
    if (to_numbers) {
      const Dict* entries = document.resolve(kid).entries();
      // Asks for an explicit Type, unlike is_mcr: << /MCID 2 >> passes through unchanged. The bare
      // number carries no Pg, so a page named by the reference is lost in the output.
      if (entries && has_type(document.objects, *entries, "MCR")) {
        const PDFObject& mcid = dict_get(document.objects, *entries, "MCID");
        if (!mcid.is_null()) {
          out.push_back(mcid);
          continue;
        }
      }
    }
    out.push_back(kid);
  }
  return out;
}

// Sharing one graft map across the values lets an object mapped earlier be reused instead of
// copied again.
Array graft_object_list(const Array& values, PDFGraftMap& graft_map, PDFDocument& output, const PDFDocument& source) {
  Array out;
  out.reserve(values.size());
  for (const PDFObject& v : values) out.push_back(copy_object_graph(graft_map, output, source, v));
  return out;
}

}  // namespace tarvik
