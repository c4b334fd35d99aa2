/*
 * Checks a planned removal with two depth-first walks over the object graph, each on an explicit
 * stack, and leaves the document untouched. The first walk starts at the removal edges and
 * collects the numbers of the indirect objects they reach; the second starts at the trailer, steps
 * around those same edges, and fails at the first reference to a collected number. Only indirect
 * objects are compared, because a direct value sits in one container and cannot be shared.
 */
#include "redaction/ancillary.h"

#include <set>
#include <unordered_set>

namespace tarvik::redaction {
namespace {

constexpr size_t kMaxMarkVisits = 500000;
constexpr size_t kMaxDepth = 256;
// The keep phase walks the whole document once; its bound only stops a runaway graph.
constexpr size_t kMaxKeepVisits = 20000000;

CodedFailure refusal(std::string message) { return CodedFailure(FailureCode::Unsupported, std::move(message)); }

bool decodable_filter_name(std::string_view n) {
  return n == "FlateDecode" || n == "Fl" || n == "ASCIIHexDecode" || n == "AHx" || n == "ASCII85Decode" || n == "A85" ||
         n == "RunLengthDecode" || n == "RL" || n == "LZWDecode" || n == "LZW";
}

// Accepts one name or an array of at most 8, where a single unlisted name such as DCTDecode
// rejects the whole chain. An empty array passes.
bool decodable_filter(const PDFDocument& doc, const PDFObject& stored) {
  const PDFObject& v = doc.resolve(stored);
  if (v.is_name()) return decodable_filter_name(v.name_bytes());
  if (!v.is_array() || v.array_items().size() > 8) return false;
  for (const PDFObject& item : v.array_items()) {
    const PDFObject& n = doc.resolve(item);
    if (!n.is_name() || !decodable_filter_name(n.name_bytes())) return false;
  }
  return true;
}

// The entries of a container: a dictionary's, a stream's dictionary's, an array's items.
template <class Visit>
void for_each_child(const PDFObject& container, Visit visit) {
  if (container.is_array()) {
    const Array& items = container.array_items();
    for (size_t i = 0; i < items.size(); ++i) visit(std::string_view(), i, true, items[i]);
  } else if (const Dict* d = container.entries()) {
    for (const DictEntry& e : *d) visit(std::string_view(e.key), 0, false, e.value);
  }
}

}  // namespace

CodedStatus check_ancillary_removal(const PDFDocument& doc, const std::vector<RemovalEdge>& removal,
                                    const BoundaryTest& boundary) {
  // Mark phase.
  std::unordered_set<uint32_t> discarded;
  struct Mark {
    const PDFObject* stored;
    std::string key;
    size_t depth;
  };
  std::vector<Mark> stack;
  for (const RemovalEdge& edge : removal) {
    const PDFObject* value = nullptr;
    // edge.parent must not be null. An edge that matches nothing, such as index 3 of a three-item
    // array, yields no value and is ignored.
    if (edge.is_index && edge.parent->is_array() && edge.index < edge.parent->array_items().size()) {
      value = &edge.parent->array_items()[edge.index];
    } else if (!edge.is_index && edge.parent->entries()) {
      value = dict_lookup(*edge.parent->entries(), edge.key);
    }
    if (value) stack.push_back(Mark{value, edge.key, 0});
  }
  size_t visits = 0;
  while (!stack.empty()) {
    Mark m = std::move(stack.back());
    stack.pop_back();
    const PDFObject& stored = *m.stored;
    if (stored.is_null() || stored.is_number() || stored.is_bool() || stored.is_name()) continue;
    const PDFObject& value = doc.resolve(stored);
    // Tested before the number is recorded, so an object behind the boundary stays out of the
    // discarded set and retained content may still refer to it.
    if (boundary && boundary(m.key, stored, value)) continue;
    if (++visits > kMaxMarkVisits || m.depth > kMaxDepth) return fail(refusal(kAncillaryHierarchy));
    if (stored.is_ref()) {
      // A second arrival at the same object stops here, which also ends reference cycles.
      if (!discarded.insert(stored.ref().num).second) continue;
    }
    bool stream = value.is_stream();
    for_each_child(value, [&](std::string_view key, size_t, bool, const PDFObject& child) {
      // Streams may share one indirect Filter object, say a lone FlateDecode name. Marking it
      // would refuse a removal merely because a retained stream uses the same filter.
      if (stream && key == "Filter" && decodable_filter(doc, child)) return;
      stack.push_back(Mark{&child, std::string(key), m.depth + 1});
    });
  }
  if (discarded.empty()) return {};

  // Keep phase: everything reachable from the trailer but through the removed edges.
  std::set<std::pair<const PDFObject*, std::string>> skipped_keys;
  std::set<std::pair<const PDFObject*, size_t>> skipped_items;
  // Edges are matched by container address, so edge.parent must point at the very object that
  // doc.resolve returns; an equal copy would not be skipped.
  for (const RemovalEdge& edge : removal) {
    if (edge.is_index) {
      skipped_items.emplace(edge.parent, edge.index);
    } else {
      skipped_keys.emplace(edge.parent, edge.key);
    }
  }
  struct Keep {
    const PDFObject* stored;
    const PDFObject* parent;
    std::string path;
  };
  std::vector<Keep> keep;
  for (const DictEntry& e : doc.trailer) keep.push_back(Keep{&e.value, nullptr, e.key});
  std::unordered_set<uint32_t> seen;
  size_t kept_visits = 0;
  while (!keep.empty()) {
    Keep k = std::move(keep.back());
    keep.pop_back();
    const PDFObject& stored = *k.stored;
    if (stored.is_ref()) {
      uint32_t n = stored.ref().num;
      if (discarded.count(n)) {
        std::string path = k.path.size() > 120 ? k.path.substr(0, 120) : k.path;
        return fail(refusal("This PDF shares discarded ancillary data with retained content (" + path +
                            "). No redacted copy was created."));
      }
      // Each indirect object is entered once, so a reported path is the first one found, not
      // necessarily the shortest.
      if (!seen.insert(n).second) continue;
    }
    const PDFObject& value = doc.resolve(stored);
    if (!value.is_array() && !value.entries()) continue;
    if (++kept_visits > kMaxKeepVisits) return fail(refusal(kAncillaryHierarchy));
    for_each_child(value, [&](std::string_view key, size_t index, bool is_index, const PDFObject& child) {
      if (is_index ? skipped_items.count({&value, index}) > 0 : skipped_keys.count({&value, std::string(key)}) > 0)
        return;
      if (child.is_null() || child.is_number() || child.is_bool() || child.is_name() || child.is_string()) return;
      std::string path = k.path;
      // Growth stops once the path passes 120 characters: one of exactly 120 still gains "/Kids"
      // and becomes 125, which the message then cuts back.
      if (path.size() <= 120) {
        path += '/';
        if (is_index) {
          path += std::to_string(index);
        } else {
          path += key;
        }
      }
      keep.push_back(Keep{&child, &value, std::move(path)});
    });
  }
  return {};
}

}  // namespace tarvik::redaction
