/*
 * Copies a value and the objects it references into new objects of the same document, recognises
 * plain resource names, and caches decoded streams with their parsed operations. The copy goes
 * depth first along an explicit path: entering an object reserves a number for its copy, and
 * leaving it fills that number with the content, its references rewritten through the memo. The
 * memo and counters are handed back only on success, so one DeepCopy can serve several calls and
 * its limits add up over them. The cache charges bytes and operations to one shared budget.
 */
#include "redaction/cleanup_tools.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filters/filters.h"

namespace tarvik::redaction {
namespace {

CodedFailure unsupported(const char* message) { return CodedFailure(FailureCode::Unsupported, message); }

// The references of a value's direct structure, and its node count; false past the depth.
bool direct_references(const PDFObject& value, uint32_t depth_left, std::vector<uint32_t>& refs, uint64_t& nodes,
                       bool& unsupported_kind) {
  // Depth counts the nesting inside this one value from 0, and nodes adds to the caller's running
  // total. A reference is one node and is not followed; a number met twice is listed twice and
  // left to the caller's memo.
  std::vector<std::pair<const PDFObject*, uint32_t>> work{{&value, 0}};
  while (!work.empty()) {
    auto [o, depth] = work.back();
    work.pop_back();
    if (depth > depth_left) return false;
    ++nodes;
    switch (o->kind()) {
      case ObjKind::Reference: refs.push_back(o->ref().num); break;
      case ObjKind::Array:
        for (const PDFObject& item : o->array_items()) work.emplace_back(&item, depth + 1);
        break;
      case ObjKind::Dictionary:
      case ObjKind::Stream:
        for (const DictEntry& e : *o->entries()) work.emplace_back(&e.value, depth + 1);
        break;
      case ObjKind::Null:
      case ObjKind::Bool:
      case ObjKind::Integer:
      case ObjKind::Real:
      case ObjKind::Name:
      case ObjKind::String: break;
      // The walk goes on and still returns true, so callers have to test the flag as well as the
      // result.
      default: unsupported_kind = true; break;
    }
  }
  return true;
}

// The value with its references mapped through the memo (all of them are there).
PDFObject remapped(const PDFObject& value, const std::map<uint32_t, uint32_t>& memo) {
  // Only values are replaced and no container is resized, so the pointers into out stay valid. A
  // rewritten reference is not pushed again, which keeps new numbers from being mapped a second
  // time.
  PDFObject out = value;
  std::vector<PDFObject*> work{&out};
  while (!work.empty()) {
    PDFObject* o = work.back();
    work.pop_back();
    if (o->is_ref()) {
      auto it = memo.find(o->ref().num);
      *o = it != memo.end() ? PDFObject::reference(it->second) : PDFObject::null();
    } else if (o->is_array()) {
      for (PDFObject& item : o->array_items()) work.push_back(&item);
    } else if (Dict* d = o->entries()) {
      for (DictEntry& e : *d) work.push_back(&e.value);
    }
  }
  return out;
}

}  // namespace

CodedResult<PDFObject> deep_copy_shared(PDFDocument& doc, const PDFObject& value, DeepCopy& copy,
                                        const std::function<bool(uint32_t)>& forbidden, const DeepCopyLimits& limits) {
  std::vector<uint32_t> made;  // objects this call added, removed again on failure
  // The work uses local copies of the memo and counters. A failure returns before they are written
  // back, so the caller's memo does not name objects that were deleted.
  std::map<uint32_t, uint32_t> memo = copy.memo;
  uint64_t nodes = copy.nodes, bytes = copy.bytes;
  auto failed = [&](const char* message) -> CodedResult<PDFObject> {
    for (uint32_t n : made) delete_object(doc, n);
    return fail(unsupported(message));
  };
  struct Frame {
    uint32_t source;
    std::vector<uint32_t> children;
    size_t next = 0;
  };
  std::vector<Frame> path;
  // Objects entered but not finished. They are in the memo already, so the memo alone cannot tell
  // a finished copy from a cycle.
  std::set<uint32_t> on_path;
  bool odd = false;
  std::vector<uint32_t> roots;
  if (!direct_references(value, limits.depth, roots, nodes, odd)) return failed(kCopyTooLarge);
  if (odd) return failed(kCopyUnsupportedKind);
  if (nodes > limits.nodes) return failed(kCopyTooLarge);
  // Enters a source object: its number reserved, its children listed.
  auto enter = [&](uint32_t source) -> const char* {
    if (forbidden && forbidden(source)) return kCopyForbidden;
    const PDFObject* o = doc.get(source);
    if (path.size() >= limits.depth) return kCopyTooLarge;
    Frame frame{source, {}, 0};
    // A reference to a missing object still gets a new number, which keeps holding null.
    if (o) {
      bool kind = false;
      // Reference chains and nesting share one depth: with a limit of 256 and 10 objects on the
      // path, the next object may nest 246 levels.
      if (!direct_references(*o, limits.depth - uint32_t(path.size()), frame.children, nodes, kind))
        return kCopyTooLarge;
      if (kind) return kCopyUnsupportedKind;
      if (o->is_stream()) {
        bytes += o->stream_value().data.size();
        if (bytes > limits.bytes) return kCopyTooManyBytes;
      }
    }
    if (nodes > limits.nodes) return kCopyTooLarge;
    PDFObject placeholder = add_object(doc, PDFObject::null());
    made.push_back(placeholder.ref().num);
    memo[source] = placeholder.ref().num;
    on_path.insert(source);
    path.push_back(std::move(frame));
    return nullptr;
  };
  for (uint32_t root : roots) {
    if (memo.count(root)) continue;
    if (const char* error = enter(root)) return failed(error);
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.next < top.children.size()) {
        uint32_t c = top.children[top.next++];
        // Tested before the memo: with A to B to A, A is in the memo but unfinished, and the memo
        // test would let the cycle pass.
        if (on_path.count(c)) return failed(kCopyCycle);
        if (memo.count(c)) continue;
        // Entering may grow the path and move its frames, so top is not used after this call; next
        // was already advanced.
        if (const char* error = enter(c)) return failed(error);
        continue;
      }
      const PDFObject* source = doc.get(top.source);
      PDFObject copied = PDFObject::null();
      if (source) {
        copied = remapped(*source, memo);
        if (copied.is_stream()) dict_remove(copied.stream_value().dict, "Length");
      }
      insert_object(doc, memo[top.source], std::move(copied));
      on_path.erase(top.source);
      path.pop_back();
    }
  }
  PDFObject out = remapped(value, memo);
  copy.memo = std::move(memo);
  copy.nodes = nodes;
  copy.bytes = bytes;
  return out;
}

// Stems are tried one by one and a failed one does not end the search, so their order does not
// change the answer. Img7 fails as Im plus g7 but passes as Img plus 7; a bare stem passes;
// Im1234567 fails with seven digits.
bool is_neutral_resource_name(std::string_view name) {
  static constexpr std::string_view kStems[] = {"QuenlowInline",
                                                "MWFOForm",
                                                "XObject",
                                                "Image",
                                                "image",
                                                "Form",
                                                "form",
                                                "XOb",
                                                "Img",
                                                "img",
                                                "Obj",
                                                "REI",
                                                "Im",
                                                "im",
                                                "Fm",
                                                "fm",
                                                "RE",
                                                "Ob",
                                                "X",
                                                "x",
                                                "R",
                                                "r",
                                                "A",
                                                "a",
                                                "F",
                                                "I",
                                                "i"};
  for (std::string_view stem : kStems) {
    if (name.substr(0, stem.size()) != stem) continue;
    std::string_view rest = name.substr(stem.size());
    if (rest.size() > 6) continue;
    bool digits = true;
    for (char c : rest)
      if (c < '0' || c > '9') digits = false;
    if (digits) return true;
  }
  return false;
}

Result<std::shared_ptr<const Bytes>> DecodedStreamCache::bytes(uint32_t number) {
  auto it = bytes_.find(number);
  if (it != bytes_.end()) return it->second;
  const PDFObject* o = doc_.get(number);
  if (!o || !o->is_stream()) return fail(std::string("not a stream"));
  TARVIK_ASSIGN(Bytes decoded, decoded_stream_data(doc_, *o));
  auto held = std::make_shared<const Bytes>(std::move(decoded));
  // Nothing is evicted: a stream that does not fit is returned but decoded again next time.
  if (held_ + held->size() <= kCacheBytes) {
    held_ += held->size();
    bytes_.emplace(number, held);
  }
  return held;
}

Result<std::shared_ptr<const ParsedContent>> DecodedStreamCache::operations(uint32_t number, size_t max_footprint) {
  auto it = operations_.find(number);
  // A cached list over this caller's bound gives null, as a fresh parse would. A null result is
  // not stored, so a later call with a larger bound parses again.
  if (it != operations_.end()) return it->second->footprint <= max_footprint ? it->second : nullptr;
  TARVIK_ASSIGN(std::shared_ptr<const Bytes> data, bytes(number));
  auto parsed = parse_content(ByteView(*data), max_footprint);
  if (!parsed.ok()) return fail(parsed.error());
  std::shared_ptr<const ParsedContent> ops = parsed->parsed;
  if (ops && ops->operations.size() < kMaxCachedOperators && held_ + ops->footprint <= kCacheBytes) {
    held_ += ops->footprint;
    operations_.emplace(number, ops);
  }
  return ops;
}

// Callers holding results keep them alive through their shared pointers; only the cache lets go.
void DecodedStreamCache::drop() {
  bytes_.clear();
  operations_.clear();
  held_ = 0;
}

}  // namespace tarvik::redaction
