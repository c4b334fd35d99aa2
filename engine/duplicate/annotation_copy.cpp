#include "duplicate/annotation_copy.h"

#include <optional>
#include <utility>

namespace tarvik {
namespace {

JsonValue structure_entry_record(uint32_t object, std::string_view key) {
  JsonValue r = JsonValue::object();
  r.append("feature", JsonValue("appearance_structure_entry"));
  r.append("object", JsonValue(object));
  r.append("key", JsonValue(key));
  r.append("reason", JsonValue("copy_is_untagged"));
  return r;
}

// One array, dictionary or stream being copied.
struct Frame {
  const PDFObject* source = nullptr;  // the resolved container, borrowed from the table or its parent
  size_t next = 0;                    // the next element or entry to copy
  uint32_t depth = 0;
  uint32_t object = 0;       // the number the container was reached through (0 when held directly)
  uint32_t placeholder = 0;  // where the copy goes (0: the copy is held directly)
  PDFObject copy;            // Array or Dictionary (a stream's dictionary until it is finished)
  std::string key;           // the entry whose copy is being made below this frame
};

bool shared_type(const PDFDocument& doc, const Dict& entries) {
  std::optional<std::string> type = dict_get_name(doc.objects, entries, "Type");
  return type && (*type == "Pages" || *type == "Page" || *type == "Font");
}

}  // namespace

EngineResult<PDFObject> copy_annotation_tree(PDFDocument& doc, AnnotationCopyContext& context, const PDFObject& value,
                                             uint32_t depth) {
  std::vector<Frame> stack;
  // Either the finished copy of `v`, or a new frame on the stack (nullopt).
  auto begin = [&](const PDFObject& v, uint32_t d) -> EngineResult<std::optional<PDFObject>> {
    if (d > kAnnotationCopyMaxDepth)
      return fail(
          job_error(JobErrorCode::LIMIT_EXCEEDED, context.job, kAnnotationNestingMessage, context.password_provided));
    const PDFObject& resolved = doc.resolve(v);
    if (!resolved.is_array() && !resolved.is_dict_or_stream()) return std::optional<PDFObject>(v);
    if (resolved.is_dict_or_stream() && shared_type(doc, *resolved.entries())) return std::optional<PDFObject>(v);
    Frame f;
    f.source = &resolved;
    f.depth = d;
    if (v.is_ref()) {
      auto it = context.copies.find(v.ref().num);
      if (it != context.copies.end()) return std::optional<PDFObject>(it->second);
      PDFObject placeholder = add_object(doc, PDFObject::null());
      context.copies.emplace(v.ref().num, placeholder);
      f.placeholder = placeholder.ref().num;
      f.object = v.ref().num;
    } else if (resolved.is_stream()) {
      f.placeholder = add_object(doc, PDFObject::null()).ref().num;
    }
    f.copy = resolved.is_array() ? PDFObject::array() : PDFObject::dictionary();
    stack.push_back(std::move(f));
    return std::optional<PDFObject>();
  };
  // The finished copy of the top frame, which is popped.
  auto finish = [&]() -> PDFObject {
    Frame f = std::move(stack.back());
    stack.pop_back();
    PDFObject out = std::move(f.copy);
    if (f.source->is_stream()) {
      const StreamData& data = f.source->stream_value().data;
      Dict entries = std::move(out.dict_entries());
      dict_set(entries, "Length", PDFObject::integer(static_cast<int64_t>(data.size())));
      out = PDFObject::stream(std::move(entries), data);
    }
    if (f.placeholder == 0) return out;
    if (PDFObject* slot = get_object_mut(doc, f.placeholder)) *slot = std::move(out);
    return PDFObject::reference(f.placeholder);
  };

  TARVIK_ASSIGN(std::optional<PDFObject> first, begin(value, depth));
  if (first) return std::move(*first);
  for (;;) {
    Frame& top = stack.back();
    if (top.source->is_array()) {
      const Array& items = top.source->array_items();
      if (top.next < items.size()) {
        const PDFObject& item = items[top.next++];
        TARVIK_ASSIGN(std::optional<PDFObject> child, begin(item, top.depth + 1));
        if (child) stack.back().copy.array_items().push_back(std::move(*child));
        continue;
      }
    } else {
      const Dict& entries = *top.source->entries();
      if (top.next < entries.size()) {
        const DictEntry& e = entries[top.next++];
        if (e.key == "StructParent" || e.key == "StructParents") {
          context.dropped.push_back(structure_entry_record(top.object, e.key));
          continue;
        }
        top.key = e.key;
        TARVIK_ASSIGN(std::optional<PDFObject> child, begin(e.value, top.depth + 1));
        if (child) {
          Frame& parent = stack.back();
          dict_set(parent.copy.dict_entries(), std::move(parent.key), std::move(*child));
        }
        continue;
      }
    }
    PDFObject copy = finish();
    if (stack.empty()) return copy;
    Frame& parent = stack.back();
    if (parent.copy.is_array())
      parent.copy.array_items().push_back(std::move(copy));
    else
      dict_set(parent.copy.dict_entries(), std::move(parent.key), std::move(copy));
  }
}

}  // namespace tarvik
