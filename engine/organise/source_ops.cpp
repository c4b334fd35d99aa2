#include "organise/source_ops.h"

#include <array>

namespace tarvik {
namespace {

constexpr std::array<const char*, 4> kInheritedKeys = {"MediaBox", "CropBox", "Rotate", "Resources"};

}  // namespace

PDFDocument clone_document(const PDFDocument& document) {
  // Objects copy deeply; stream data that is a span of the file keeps sharing its buffer.
  return document;
}

void flatten_document_pages(PDFDocument& document) {
  auto root = root_object_number(document.trailer);
  if (!root) return;
  const PDFObject* catalog = document.get(*root);
  const Dict* entries = catalog ? catalog->entries() : nullptr;
  if (!entries) return;
  const PDFObject* pages = dict_lookup(*entries, "Pages");
  if (!pages || !pages->is_ref()) return;
  std::set<uint32_t> visited;
  flatten_page_attributes(document, pages->ref().num, InheritedPageAttributes{}, visited);
}

void flatten_page_attributes(PDFDocument& document, uint32_t node, const InheritedPageAttributes& inherited,
                             std::set<uint32_t>& visited) {
  // The values a node set are kept on one stack; a frame records, for each attribute,
  // which entry of it is in force (-1: none), so a frame costs the same whatever the
  // attributes hold and a deep chain of nodes stays cheap.
  std::vector<PDFObject> values;
  struct Frame {
    const Array* kids = nullptr;
    size_t next = 0;
    size_t values_base = 0;
    std::array<int64_t, 4> in_force{-1, -1, -1, -1};
  };
  std::vector<Frame> frames;

  std::array<int64_t, 4> start{-1, -1, -1, -1};
  const std::optional<PDFObject>* given[4] = {&inherited.media_box, &inherited.crop_box, &inherited.rotate,
                                              &inherited.resources};
  for (size_t i = 0; i < 4; ++i) {
    if (*given[i]) {
      start[i] = static_cast<int64_t>(values.size());
      values.push_back(**given[i]);
    }
  }

  // Enters one node with the attributes in force above it; pushes a frame when the node is
  // an intermediate node whose kids are to be walked.
  auto enter = [&](uint32_t number, std::array<int64_t, 4> in_force) {
    if (!visited.insert(number).second) return;
    const PDFObject* stored = document.get(number);
    if (!stored || !stored->entries()) return;
    size_t values_base = values.size();
    const Dict& d = *stored->entries();
    for (size_t i = 0; i < 4; ++i) {
      if (const PDFObject* v = dict_lookup(d, kInheritedKeys[i])) {
        in_force[i] = static_cast<int64_t>(values.size());
        values.push_back(*v);
      }
    }
    bool intermediate;
    auto type = dict_get_name(document.objects, d, "Type");
    if (type && *type == "Page")
      intermediate = false;
    else if (type && *type == "Pages")
      intermediate = true;
    else
      intermediate = dict_lookup(d, "Kids") != nullptr;

    if (intermediate) {
      const PDFObject& kids = dict_get(document.objects, d, "Kids");
      if (!kids.is_array()) {
        values.resize(values_base);
        return;
      }
      Dict& own = *get_object_mut(document, number)->entries();
      for (const char* key : kInheritedKeys) dict_remove(own, key);
      // The Kids array is stable from here on: the walk changes only dictionaries of
      // nodes and pages, never an array object, and this node is not entered again.
      const PDFObject& kept = dict_get(document.objects, own, "Kids");
      frames.push_back(Frame{&kept.array_items(), 0, values_base, in_force});
      return;
    }
    Dict& page = *get_object_mut(document, number)->entries();
    for (size_t i = 0; i < 4; ++i) {
      if (in_force[i] >= 0 && !dict_lookup(page, kInheritedKeys[i]))
        page.push_back(DictEntry{kInheritedKeys[i], values[static_cast<size_t>(in_force[i])]});
    }
    values.resize(values_base);
  };

  enter(node, start);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next >= f.kids->size()) {
      values.resize(f.values_base);
      frames.pop_back();
      continue;
    }
    const PDFObject& kid = (*f.kids)[f.next++];
    if (!kid.is_ref()) continue;
    enter(kid.ref().num, f.in_force);
  }
}

void remove_acroform_xfa(PDFDocument& document) {
  auto root = root_object_number(document.trailer);
  if (!root) return;
  const PDFObject* catalog = document.get(*root);
  const Dict* entries = catalog ? catalog->entries() : nullptr;
  const PDFObject* form = entries ? dict_lookup(*entries, "AcroForm") : nullptr;
  if (!form) return;
  if (form->is_dict()) {
    dict_remove(dict_lookup_mut(*get_object_mut(document, *root)->entries(), "AcroForm")->dict_entries(), "XFA");
  } else if (form->is_ref()) {
    uint32_t n = form->ref().num;
    const PDFObject* target = document.get(n);
    if (target && target->entries()) dict_remove(*get_object_mut(document, n)->entries(), "XFA");
  }
}

int32_t normalise_rotation(int32_t degrees) {
  int64_t r = ((static_cast<int64_t>(degrees) % 360) + 360) % 360;
  if (r % 90 == 0) return static_cast<int32_t>(r);
  return static_cast<int32_t>(((r + 45) / 90 * 90) % 360);
}

}  // namespace tarvik
