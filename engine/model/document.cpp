/*
 * Implements the deferred loading of the object table and the operations on a document's numbered
 * objects: creating, editing, deleting, copying between documents and following references. An
 * object can be absent until its container is expanded, or be present as a pending entry until it
 * is read. Edits go through get_object_mut, which marks the entry dirty and drops its source span.
 * New numbers come from next_object_number, which insertions push past the numbers they use. The
 * graph walks keep explicit stacks, so deep documents do not use up the call stack.
 */
#include "model/document.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace tarvik {

// ---- the objects table ------------------------------------------------------------

void ObjectTable::read_pending(ObjectEntry& e) const {
  // Cleared even when there is no reader or span; the entry then keeps the object it has and is
  // not tried again.
  e.pending = false;
  if (reader_ && e.source) e.object = reader_->read(*e.source);
}

ObjectTable::iterator ObjectTable::put_pending(const_iterator hint, uint32_t n, uint16_t generation, SourceSpan span,
                                               uint32_t held_references) {
  // Stored with an empty object, not dirty and pending; the span is what read_pending later reads
  // from.
  ObjectEntry entry{PDFObject(), std::move(span), generation, false, true, held_references};
  return iterator(this, map_.insert_or_assign(hint.it_, n, std::move(entry)));
}

// The members are pairs of member and container number and must come sorted, since expand_member
// searches them by bisection and nothing here sorts them.
void ObjectTable::defer_containers(std::vector<std::pair<uint32_t, uint32_t>> members,
                                   std::unique_ptr<ContainerExpander> expander) {
  waiting_ = std::move(members);
  unexpanded_.clear();
  // Skipping adjacent repeats only keeps the list short; sort and unique do the rest. Containers
  // 10, 10, 9, 10 are collected as 10, 9, 10 and end as 9, 10.
  for (const auto& [member, container] : waiting_)
    if (unexpanded_.empty() || unexpanded_.back() != container) unexpanded_.push_back(container);
  std::sort(unexpanded_.begin(), unexpanded_.end());
  unexpanded_.erase(std::unique(unexpanded_.begin(), unexpanded_.end()), unexpanded_.end());
  expander_ = std::move(expander);
  // Without containers or without an expander nothing can be expanded, so all three fields are
  // emptied together.
  if (unexpanded_.empty() || !expander_) {
    waiting_.clear();
    unexpanded_.clear();
    expander_.reset();
  }
}

void ObjectTable::expand_member(uint32_t n) const {
  // Pairing n with 0 finds the first entry for n, whatever its container number is.
  auto w = std::lower_bound(waiting_.begin(), waiting_.end(), std::make_pair(n, uint32_t(0)));
  if (w == waiting_.end() || w->first != n) return;
  expand_container(w->second);
}

void ObjectTable::expand_container(uint32_t c) const {
  // Lookups are const yet may have to fill the table, so constness is cast away here.
  auto& self = const_cast<ObjectTable&>(*this);
  auto u = std::lower_bound(self.unexpanded_.begin(), self.unexpanded_.end(), c);
  // A container no longer listed has been expanded already, so asking for it again does nothing.
  if (u == self.unexpanded_.end() || *u != c) return;
  // Marked first: the expander stores through raw() and never looks anything up.
  self.unexpanded_.erase(u);
  self.expander_->expand(c, self);
  // After the last container the member list and the expander have no further use and are
  // released.
  if (self.unexpanded_.empty()) {
    self.waiting_.clear();
    self.waiting_.shrink_to_fit();
    self.expander_.reset();
  }
}

void ObjectTable::expand_all() const {
  // A copy, because expand_container erases from unexpanded_ during the loop.
  std::vector<uint32_t> containers = unexpanded_;
  for (uint32_t c : containers) expand_container(c);
}

void ObjectTable::read_all() const {
  settle();
  for (auto& [num, e] : mutable_map())
    if (e.pending) read_pending(e);
}

PDFDocument new_document() {
  PDFDocument doc;
  Dict pages;
  pages.push_back({"Type", PDFObject::name("Pages")});
  pages.push_back({"Kids", PDFObject::array()});
  pages.push_back({"Count", PDFObject::integer(0)});
  // The page tree is added before the catalog, which needs its reference; the trailer in turn
  // needs the catalog's.
  PDFObject pages_ref = add_object(doc, PDFObject::dictionary(std::move(pages)));
  Dict catalog;
  catalog.push_back({"Type", PDFObject::name("Catalog")});
  catalog.push_back({"Pages", pages_ref});
  PDFObject root = add_object(doc, PDFObject::dictionary(std::move(catalog)));
  doc.trailer.push_back({"Root", root});
  return doc;
}

void note_object_number(PDFDocument& doc, uint32_t number) {
  // Stays at UINT32_MAX instead of wrapping to 0. With next at 5, number 7 moves it to 8 and
  // number 3 leaves it alone.
  if (number >= doc.next_object_number) doc.next_object_number = number == UINT32_MAX ? number : number + 1;
}

namespace {

// Once a file has used the last number, add_object takes the lowest one that holds
// nothing, rather than dropping the object stored there.
uint32_t lowest_unused_number(const PDFDocument& doc) {
  // Entries come in ascending order, so the loop stops at the first gap: with 1, 2 and 4 stored it
  // ends at 3. Starting at 1 leaves out object 0, which PDF reserves.
  uint32_t n = 1;
  for (const auto& [num, entry] : doc.objects.stored()) {
    if (num > n) break;
    if (num == n) ++n;
  }
  // A gap among the stored entries may still be a number known to one of the other tables, so each
  // candidate is checked against all of them.
  while (doc.xref_stream_numbers.count(n) || doc.xref_offsets.count(n) || doc.objstm_locations.count(n) ||
         doc.objects.contains(n))
    ++n;
  return n;
}

}  // namespace

PDFObject add_object(PDFDocument& doc, PDFObject object) {
  // Never a structure stream's number: every write leaves those out.
  while (doc.next_object_number != UINT32_MAX && doc.xref_stream_numbers.count(doc.next_object_number))
    ++doc.next_object_number;
  uint32_t n = doc.next_object_number;
  // UINT32_MAX itself is used if it is free. After that the counter stays there, and each further
  // object gets the lowest free number.
  if (n == UINT32_MAX && (doc.objects.contains(n) || doc.xref_stream_numbers.count(n)))
    n = lowest_unused_number(doc);
  else if (n != UINT32_MAX)
    doc.next_object_number = n + 1;
  doc.objects.insert_or_assign(n, ObjectEntry{std::move(object), std::nullopt, 0, true});
  return PDFObject::reference(n, 0);
}

// Stores under a number the caller chose, replacing what was there, and marks the entry dirty
// since it has no source bytes.
void insert_object(PDFDocument& doc, uint32_t number, PDFObject object) {
  doc.objects.insert_or_assign(number, ObjectEntry{std::move(object), std::nullopt, 0, true});
  note_object_number(doc, number);
}

void insert_parsed_object(PDFDocument& doc, uint32_t number, uint16_t generation, PDFObject object,
                          std::optional<SourceSpan> span) {
  // Not dirty, unlike in insert_object, and the span is kept. Only a number above the last stored
  // one is appended; a repeated number goes through insert_or_assign and replaces the earlier
  // entry.
  ObjectEntry entry{std::move(object), std::move(span), generation, false};
  // A load stores most objects in ascending order: appending needs no search.
  if (doc.objects.empty() || doc.objects.stored().rbegin()->first < number)
    doc.objects.emplace_hint(doc.objects.end(), number, std::move(entry));
  else
    doc.objects.insert_or_assign(number, std::move(entry));
  note_object_number(doc, number);
}

// Marks the entry as changed even if the caller then changes nothing, because the old source bytes
// can no longer stand for it. Use it only for writing. Returns null for a number that is not
// stored.
PDFObject* get_object_mut(PDFDocument& doc, uint32_t number) {
  auto it = doc.objects.find(number);
  if (it == doc.objects.end()) return nullptr;
  it->second.dirty = true;
  it->second.source.reset();
  return &it->second.object;
}

// Does nothing when the object is missing or has no entries. Streams take part through their
// dictionary.
void set_object_entry(PDFDocument& doc, uint32_t number, std::string_view key, PDFObject value) {
  PDFObject* o = get_object_mut(doc, number);
  if (!o) return;
  if (Dict* d = o->entries()) dict_set(*d, std::string(key), std::move(value));
}

void remove_object_entry(PDFDocument& doc, uint32_t number, std::string_view key) {
  PDFObject* o = get_object_mut(doc, number);
  if (!o) return;
  if (Dict* d = o->entries()) dict_remove(*d, key);
}

// References to the number elsewhere stay and are left pointing at nothing. next_object_number is
// not lowered, so the number is not handed out again while the counter can still grow.
void delete_object(PDFDocument& doc, uint32_t number) {
  doc.objects.erase(number);
  doc.xref_offsets.erase(number);
  doc.objstm_locations.erase(number);
}

const Dict* catalog_dict(const PDFDocument& doc) {
  const PDFObject* root = dict_lookup(doc.trailer, "Root");
  if (!root) return nullptr;
  return resolve(doc.objects, *root).entries();
}

// A Root written directly into the trailer has no number and gives nullopt.
std::optional<uint32_t> root_object_number(const Dict& trailer) {
  const PDFObject* root = dict_lookup(trailer, "Root");
  if (root && root->is_ref()) return root->ref().num;
  return std::nullopt;
}

// Returns one more than the highest number in use, not the number of entries. With 1, 2 and 5
// stored and 5 null, the result is 3.
uint32_t count_objects(const PDFDocument& doc) {
  // A pending entry is never Null: the scan needs no object read.
  const auto& stored = doc.objects.stored();
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
    if ((it->second.pending || !it->second.object.is_null()) && !doc.xref_stream_numbers.count(it->first))
      return it->first + 1;
  }
  return 1;
}

std::optional<std::string> field_partial_name(const PDFDocument& doc, uint32_t number) {
  const PDFObject* o = doc.get(number);
  if (!o || !o->entries()) return std::nullopt;
  const PDFObject& t = dict_get(doc.objects, *o->entries(), "T");
  if (!t.is_string()) return std::nullopt;
  // An empty name is reported like a missing one.
  std::string text = decode_utf16_or_latin1(as_bytes(t.string_bytes()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Looks only at the entry's own value; references nested inside an array or dictionary are not
// examined. A stored null object counts as present.
std::optional<MissingReference> missing_reference_target(const PDFDocument& doc, const DictEntry& entry) {
  if (!entry.value.is_ref()) return std::nullopt;
  uint32_t n = entry.value.ref().num;
  if (doc.objects.count(n)) return std::nullopt;
  return MissingReference{entry.key, n};
}

// ---- copy_object_graph ---------------------------------------------------------

namespace {

// One container being filled: the source container, its copy, and the next child.
struct CopyNode {
  const PDFObject* src;
  PDFObject* dst;
  size_t next = 0;
};

// One indirect source object being copied into its reserved target number.
struct CopyFrame {
  uint32_t src_num = 0;
  uint32_t dst_num = 0;
  bool top = false;  // the caller's own object, not stored in the target
  // On the heap because nodes point into it: the address must hold while frames grows and its
  // elements move.
  std::unique_ptr<PDFObject> holder;
  // When nodes has shrunk back to this size, the frame's object is complete.
  size_t node_base = 0;  // nodes of this frame start here
};

// Containers come back without their children, which the walk adds one at a time; a stream gets
// its data at once. Other kinds are complete copies.
PDFObject empty_like(const PDFObject& src) {
  switch (src.kind()) {
    case ObjKind::Array: {
      Array a;
      a.reserve(src.array_items().size());
      return PDFObject::array(std::move(a));
    }
    case ObjKind::Dictionary: return PDFObject::dictionary();
    case ObjKind::Stream: return PDFObject::stream(Dict(), src.stream_value().data);
    default: return src;
  }
}

bool is_container(const PDFObject& o) { return o.is_array() || o.is_dict() || o.is_stream(); }

}  // namespace

// Copies an object and everything it refers to into the target. Each indirect object gets a frame
// and each container inside it a node; the newest node is worked on first. graft maps source
// numbers to target numbers and outlives the call, so an object shared between calls is copied
// once. For a reference the result is the new reference, otherwise the copy itself.
PDFObject copy_object_graph(PDFGraftMap& graft, PDFDocument& target, const PDFDocument& source,
                            const PDFObject& object) {
  // An explicit stack replaces the recursion so that long chains (Next links, deep kid
  // chains) cannot exhaust the call stack; the visiting order, and so the numbering,
  // is that of the recursive definition.
  std::vector<CopyFrame> frames;
  std::vector<CopyNode> nodes;

  // Starts copying `src` as the value of a frame; returns true when it needs traversal.
  auto begin_frame = [&](CopyFrame frame, const PDFObject& src) {
    frame.holder = std::make_unique<PDFObject>(empty_like(src));
    // Taken before the node is pushed. A scalar pushes none, so its frame is finished on the next
    // turn of the loop.
    frame.node_base = nodes.size();
    frames.push_back(std::move(frame));
    if (is_container(src)) nodes.push_back(CopyNode{&src, frames.back().holder.get(), 0});
  };

  auto finish_frame = [&]() -> PDFObject {
    CopyFrame f = std::move(frames.back());
    frames.pop_back();
    if (f.top) return std::move(*f.holder);
    // The entry exists, because map_reference starts a frame only for a number it has found.
    auto it = source.objects.find(f.src_num);
    const ObjectEntry& se = it->second;
    ObjectEntry entry;
    entry.object = std::move(*f.holder);
    entry.generation = 0;
    // Without references the copy matches its source bytes, so the span can be kept. With
    // references the numbers inside have changed and the object has to be written anew.
    if (se.source && !contains_reference(se.object)) {
      entry.source = se.source;
      entry.dirty = false;
    } else {
      entry.dirty = true;
    }
    // Replaces the null placeholder that map_reference stored when it reserved the number.
    target.objects.insert_or_assign(f.dst_num, std::move(entry));
    return PDFObject();
  };

  // A reference met during the walk: map it, reserving and scheduling a copy if new.
  // Returns the reference to put in the copy; sets `pending` when a frame was started.
  auto map_reference = [&](const PDFObject& ref, bool& pending) -> PDFObject {
    pending = false;
    uint32_t n = ref.ref().num;
    auto g = graft.find(n);
    if (g != graft.end()) return PDFObject::reference(g->second, 0);
    PDFObject reserved = add_object(target, PDFObject());
    uint32_t m = reserved.ref().num;
    // Recorded before the contents are walked, which ends cycles: if object 5 refers to itself,
    // the inner reference finds the new number here. A number missing from the source keeps its
    // null placeholder.
    graft[n] = m;
    auto it = source.objects.find(n);
    if (it != source.objects.end()) {
      CopyFrame f;
      f.src_num = n;
      f.dst_num = m;
      begin_frame(std::move(f), it->second.object);
      pending = true;
    }
    return reserved;
  };

  PDFObject result;
  if (object.is_ref()) {
    bool pending;
    result = map_reference(object, pending);
  } else {
    CopyFrame top;
    top.top = true;
    begin_frame(std::move(top), object);
  }

  while (!frames.empty()) {
    CopyFrame& frame = frames.back();
    if (nodes.size() == frame.node_base) {
      // Read before finish_frame pops the frame that `frame` refers to.
      bool top = frame.top;
      PDFObject done = finish_frame();
      if (top) result = std::move(done);
      continue;
    }
    CopyNode& node = nodes.back();
    const PDFObject& src = *node.src;
    const PDFObject* child = nullptr;
    const std::string* key = nullptr;
    if (src.is_array()) {
      if (node.next < src.array_items().size()) child = &src.array_items()[node.next];
    } else {
      const Dict& d = *src.entries();
      if (node.next < d.size()) {
        child = &d[node.next].value;
        key = &d[node.next].key;
      }
    }
    if (!child) {
      nodes.pop_back();
      continue;
    }
    // Advanced, with dst taken, before anything is pushed: map_reference or the push below may
    // reallocate nodes and leave `node` dangling.
    ++node.next;
    PDFObject* dst = node.dst;  // stable: siblings are added only after this child is done
    PDFObject value;
    bool descend = false;
    if (child->is_ref()) {
      bool pending;
      value = map_reference(*child, pending);
    } else if (is_container(*child)) {
      value = empty_like(*child);
      descend = true;
    } else {
      value = *child;
    }
    // Null values are dropped from dictionaries, where they mean the same as a missing key, but
    // kept in arrays, where they hold a position.
    PDFObject* slot = nullptr;
    if (src.is_array()) {
      dst->array_items().push_back(std::move(value));
      slot = &dst->array_items().back();
    } else if (!value.is_null()) {
      dst->entries()->push_back(DictEntry{*key, std::move(value)});
      slot = &dst->entries()->back().value;
    }
    if (descend && slot) {
      // The new frame (if any) was pushed before; nodes of the current frame continue.
      nodes.push_back(CopyNode{child, slot, 0});
    }
  }
  return result;
}

// ---- name trees -------------------------------------------------------------------

void walk_name_tree(const PDFDocument& doc, const Dict& node, std::map<std::string, PDFObject>& out,
                    std::set<uint32_t>& visited) {
  // A node on the path from the root, with the next kid to visit; kids stays null for a node
  // without a Kids array.
  struct Frame {
    const Dict* node;
    const Array* kids = nullptr;
    size_t next = 0;
  };
  auto enter = [&](const Dict* d) {
    const PDFObject& names = dict_get(doc.objects, *d, "Names");
    if (names.is_array() && names.array_items().size() >= 2) {
      const Array& a = names.array_items();
      // Names alternates key and value; a last key without a value is ignored. Values are stored
      // as found, references included, and a key met again replaces the earlier value.
      for (size_t i = 0; i + 1 < a.size(); i += 2) {
        const PDFObject& k = resolve(doc.objects, a[i]);
        if (k.is_string())
          out.insert_or_assign(k.string_bytes(), a[i + 1]);
        else if (k.is_name())
          out.insert_or_assign(k.name_bytes(), a[i + 1]);
      }
    }
    Frame f{d};
    const PDFObject& kids = dict_get(doc.objects, *d, "Kids");
    if (kids.is_array()) f.kids = &kids.array_items();
    return f;
  };
  std::vector<Frame> stack{enter(&node)};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.kids || f.next >= f.kids->size()) {
      stack.pop_back();
      continue;
    }
    // next is advanced before the push below, which can move the frames and leave f dangling.
    const PDFObject& kid = (*f.kids)[f.next++];
    if (kid.is_ref()) {
      // Stops cycles and repeated visits to shared kids. The caller owns the set, so numbers it
      // already holds are skipped too; the starting node's number is not added here.
      if (!visited.insert(kid.ref().num).second) continue;
    }
    const PDFObject& k = resolve(doc.objects, kid);
    if (const Dict* d = k.entries()) stack.push_back(enter(d));
  }
}

// ---- reachability -----------------------------------------------------------------

namespace {

// The references of an object's tree in the order a depth-first walk meets them: array
// items in order, dictionary values in entry order, a stream's dictionary values.
void push_references_reversed(const PDFObject& root, std::vector<uint32_t>& out, std::vector<const PDFObject*>& work) {
  // Only what is added from here on gets reversed. Children go onto work backwards so that they
  // come off in document order. For [1 0 R 2 0 R], out gains 1, 2 and ends as 2, 1, so the caller,
  // popping from the back, meets 1 first.
  const size_t base = out.size();
  work.clear();
  work.push_back(&root);
  while (!work.empty()) {
    const PDFObject* o = work.back();
    work.pop_back();
    switch (o->kind()) {
      case ObjKind::Reference: out.push_back(o->ref().num); break;
      case ObjKind::Array:
        for (auto it = o->array_items().rbegin(); it != o->array_items().rend(); ++it) work.push_back(&*it);
        break;
      case ObjKind::Dictionary:
      case ObjKind::Stream:
        for (auto it = o->entries()->rbegin(); it != o->entries()->rend(); ++it) work.push_back(&it->value);
        break;
      default: break;
    }
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(base), out.end());
}

}  // namespace

// Returns the numbers of existing, non-null objects in depth-first order, each once. If given, met
// also receives numbers that are missing or null, so it can hold more than the result.
std::vector<uint32_t> collect_reachable(const PDFDocument& doc, const std::vector<const PDFObject*>& starts,
                                        std::set<uint32_t>* met) {
  // A stack of the references still to follow: each object is read once, its references
  // taken out and the object dropped again, so a walk over a document whose objects are
  // not read yet keeps none of them.
  std::vector<uint32_t> order;
  std::set<uint32_t> visited;
  std::vector<uint32_t> pending;
  std::vector<const PDFObject*> work;
  const auto& stored = doc.objects.stored();
  PDFObject scratch;
  for (const PDFObject* start : starts) {
    if (!start) continue;
    push_references_reversed(*start, pending, work);
    while (!pending.empty()) {
      uint32_t n = pending.back();
      pending.pop_back();
      if (n == 0 || doc.xref_stream_numbers.count(n)) continue;
      if (met) met->insert(n);
      if (visited.count(n)) continue;
      auto it = stored.find(n);
      // A pending entry counts as non-null without being read.
      if (it == stored.end() || (!it->second.pending && it->second.object.is_null())) continue;
      visited.insert(n);
      order.push_back(n);
      const size_t base = pending.size();
      // True means the references were supplied without reading the object; they are reversed for
      // the same popping order as below.
      if (doc.objects.for_each_held_reference(it->second,
                                              [&](const HeldReference& r) { pending.push_back(r.number); })) {
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(base), pending.end());
        continue;
      }
      push_references_reversed(doc.objects.peek(it->second, scratch), pending, work);
      // Drops the object just read before the next one is fetched.
      scratch = PDFObject();
    }
  }
  return order;
}

// A later offset for the same number replaces the earlier one.
void record_offset(OffsetTable& table, uint32_t number, uint64_t offset) { table[number] = offset; }

}  // namespace tarvik
