#include "model/unreferenced.h"

#include <unordered_map>
#include <unordered_set>

namespace tarvik {

namespace {

// Calls f(number) for every reference held anywhere inside `object`, without recursion.
template <class F>
void for_each_reference(const PDFObject& object, F&& f) {
  std::vector<const PDFObject*> stack{&object};
  while (!stack.empty()) {
    const PDFObject* o = stack.back();
    stack.pop_back();
    if (o->is_ref()) {
      f(o->ref().num);
    } else if (o->is_array()) {
      for (const PDFObject& item : o->array_items()) stack.push_back(&item);
    } else if (const Dict* d = o->entries()) {
      for (const DictEntry& e : *d) stack.push_back(&e.value);
    }
  }
}

// The references an entry of the table holds (the load's record for one it has not read).
template <class F>
void entry_references(const ObjectTable& objects, const ObjectEntry& entry, F&& f) {
  if (objects.for_each_held_reference(entry, [&](const HeldReference& r) { f(r.number); })) return;
  PDFObject scratch;
  for_each_reference(objects.peek(entry, scratch), f);
}

}  // namespace

uint64_t delete_unreferenced_objects(PDFDocument& doc, const std::vector<uint32_t>& candidates) {
  if (candidates.empty()) return 0;
  std::unordered_map<uint32_t, uint64_t> count;
  for (const DictEntry& e : doc.trailer) for_each_reference(e.value, [&](uint32_t n) { ++count[n]; });
  for (const auto& [number, entry] : doc.objects.stored())
    entry_references(doc.objects, entry, [&, from = number](uint32_t n) {
      if (n != from) ++count[n];
    });

  // The candidates that only refer to one another (an annotation and its popup, a reply
  // and its parent) go together: take their references to each other out, then put back
  // those of any candidate that must stay, until no more must.
  std::unordered_set<uint32_t> group;
  for (uint32_t n : candidates)
    if (doc.objects.stored().count(n)) group.insert(n);
  auto held_by = [&](uint32_t number, auto&& f) {
    auto it = doc.objects.stored().find(number);
    if (it == doc.objects.stored().end()) return;
    entry_references(doc.objects, it->second, [&](uint32_t n) {
      if (n != number) f(n);
    });
  };
  for (uint32_t n : group)
    held_by(n, [&](uint32_t to) {
      if (group.count(to)) --count[to];
    });
  std::vector<uint32_t> keep;
  for (uint32_t n : group)
    if (count[n] > 0) keep.push_back(n);
  while (!keep.empty()) {
    uint32_t n = keep.back();
    keep.pop_back();
    if (!group.erase(n)) continue;
    held_by(n, [&](uint32_t to) {
      if (group.count(to) && count[to]++ == 0) keep.push_back(to);
    });
  }

  // Delete the group, then whatever only the deleted objects referred to.
  std::vector<uint32_t> doomed(group.begin(), group.end());
  uint64_t deleted = 0;
  while (!doomed.empty()) {
    uint32_t n = doomed.back();
    doomed.pop_back();
    std::vector<uint32_t> released;
    held_by(n, [&](uint32_t to) {
      if (group.count(to)) return;
      auto c = count.find(to);
      if (c != count.end() && c->second > 0 && --c->second == 0) released.push_back(to);
    });
    delete_object(doc, n);
    ++deleted;
    for (uint32_t r : released)
      if (doc.objects.stored().count(r) && group.insert(r).second) doomed.push_back(r);
  }
  return deleted;
}

}  // namespace tarvik
