// The primary's structure tree in the output. Only the primary's tree is ever carried:
// as copied (tag mode 1), or with its top-level elements regrouped in plan order from the
// census and, when pages of the primary were removed, pruned to what remains (tag mode 2):
// elements of removed pages leave K, the ID tree and the parent tree, and links lose
// structure destinations into them.
#include <array>

#include "organise/executor_run.h"
#include "organise_tags/structure_kids.h"

namespace tarvik {
namespace {

constexpr std::array<const char*, 8> kElementKeys = {"Type", "S", "NS", "P", "A", "C", "Lang", "T"};

// The output pages' annotations as stored in their Annots, with their page.
struct PlacedAnnotation {
  uint32_t page;
  size_t index;
  const PDFObject* element;
};

std::vector<PlacedAnnotation> output_annotations(const OrganiseRun& run) {
  std::vector<PlacedAnnotation> out;
  for (uint32_t page : run.kids) {
    const PDFObject* p = run.output.get(page);
    if (!p || !p->entries()) continue;
    const PDFObject& annots = dict_get(run.output.objects, *p->entries(), "Annots");
    if (!annots.is_array()) continue;
    for (size_t i = 0; i < annots.array_items().size(); ++i)
      out.push_back(PlacedAnnotation{page, i, &annots.array_items()[i]});
  }
  return out;
}

// The annotation's dictionary to change: its own object, or its place in the page's
// Annots (which the executor always writes as a direct array).
Dict* annotation_mut(PDFDocument& output, const PlacedAnnotation& a) {
  if (a.element->is_ref()) {
    PDFObject* o = get_object_mut(output, a.element->ref().num);
    return o ? o->entries() : nullptr;
  }
  PDFObject* page = get_object_mut(output, a.page);
  PDFObject* annots = page && page->entries() ? dict_lookup_mut(*page->entries(), "Annots") : nullptr;
  if (!annots || !annots->is_array() || a.index >= annots->array_items().size()) return nullptr;
  return annots->array_items()[a.index].entries();
}

// Links whose structure destination names an element no longer reachable lose it. The
// action is the output's own copy, so one stored as an object of its own loses it too.
void remove_dangling_structure_destinations(OrganiseRun& run, const std::set<uint32_t>& reachable) {
  PDFDocument& out = run.output;
  for (const PlacedAnnotation& a : output_annotations(run)) {
    const Dict* annot = out.resolve(*a.element).entries();
    const PDFObject* action = annot ? dict_lookup(*annot, "A") : nullptr;
    const Dict* entries = action ? out.resolve(*action).entries() : nullptr;
    if (!entries) continue;
    const PDFObject& sd = dict_get(out.objects, *entries, "SD");
    if (!sd.is_array() || sd.array_items().empty()) continue;
    const PDFObject& first = sd.array_items()[0];
    if (first.is_ref() && reachable.count(first.ref().num)) continue;
    if (action->is_ref()) {
      remove_object_entry(out, action->ref().num, "SD");
    } else if (Dict* d = annotation_mut(out, a)) {
      if (PDFObject* own = dict_lookup_mut(*d, "A"); own && own->entries()) dict_remove(*own->entries(), "SD");
    }
  }
}

}  // namespace

void carry_structure_tree(OrganiseRun& run) {
  if (run.tag_mode == TagMode::Drop) return;
  OrganiseSource& primary = run.sources.at(kPrimaryKey);
  const PDFDocument& doc = primary.document;
  const Dict* catalog = catalog_dict(doc);
  const PDFObject* root = catalog ? dict_lookup(*catalog, "StructTreeRoot") : nullptr;
  if (!root) return;

  auto copy = [&](const PDFObject& v) { return copy_object_graph(primary.graft_map, run.output, doc, v); };
  Dict carried;
  run.struct_tree_root = copy(*root);
  carried.push_back(DictEntry{"StructTreeRoot", *run.struct_tree_root});
  for (const char* key : {"MarkInfo", "Threads"}) {
    const PDFObject* v = dict_lookup(*catalog, key);
    if (v && !doc.resolve(*v).is_null()) carried.push_back(DictEntry{key, copy(*v)});
  }
  const PDFObject* af = dict_lookup(*catalog, "AF");
  if (af && doc.resolve(*af).is_array()) carried.push_back(DictEntry{"AF", copy(*af)});

  for (DictEntry& e : carried) set_object_entry(run.output, run.catalog, e.key, std::move(e.value));
}

void regroup_structure_tree(OrganiseRun& run) {
  if (run.tag_mode != TagMode::Regroup || !run.census || !run.struct_tree_root || !run.struct_tree_root->is_ref())
    return;
  OrganiseSource& primary = run.sources.at(kPrimaryKey);
  auto container_copy = primary.graft_map.find(run.census->container);
  if (container_copy == primary.graft_map.end()) return;
  uint32_t container = container_copy->second;
  const PDFDocument& doc = primary.document;
  PDFDocument& out = run.output;
  const SourceNavigation& navigation = run.navigation.at(kPrimaryKey);
  auto copy = [&](const PDFObject& v) { return copy_object_graph(primary.graft_map, out, doc, v); };

  // The top-level elements in plan order: each page's census entries, whole elements as
  // they are, shares of split elements with their own kids on this page.
  Array top;
  for (const PlanPage& p : run.plan) {
    if (p.source_key != kPrimaryKey) continue;
    auto placed = navigation.pages.find(p.page_index);
    if (placed == navigation.pages.end()) continue;
    uint32_t page = placed->second;
    auto entries = run.census->by_page.find(p.page_index);
    if (entries == run.census->by_page.end()) continue;
    for (const CensusEntry& entry : entries->second) {
      PDFObject element = copy(entry.element);
      if (!entry.parts) {
        top.push_back(std::move(element));
        continue;
      }
      Array kids =
          graft_object_list(flatten_mcr_kids(*entry.parts, entry.inherits_page, doc), primary.graft_map, out, doc);
      if (!entry.keeps_identity) {
        Dict share;
        if (const Dict* source = doc.resolve(entry.element).entries()) {
          for (const char* key : kElementKeys) {
            const PDFObject* v = dict_lookup(*source, key);
            if (v && !doc.resolve(*v).is_null()) share.push_back(DictEntry{key, copy(*v)});
          }
        }
        if (entry.inherits_page) share.push_back(DictEntry{"Pg", PDFObject::reference(page, 0)});
        share.push_back(DictEntry{"K", PDFObject::array(kids)});
        uint32_t n = add_object(out, PDFObject::dictionary(std::move(share))).ref().num;
        top.push_back(PDFObject::reference(n, 0));
        if (!entry.inherits_page) {
          for (const PDFObject& kid : kids) {
            const PDFObject* k = kid.is_ref() ? out.get(kid.ref().num) : nullptr;
            if (k && k->entries()) set_object_entry(out, kid.ref().num, "P", PDFObject::reference(n, 0));
          }
        }
        continue;
      }
      const PDFObject* copied = element.is_ref() ? out.get(element.ref().num) : nullptr;
      if (copied && copied->entries()) {
        set_object_entry(out, element.ref().num, "K", PDFObject::array(std::move(kids)));
        if (entry.inherits_page) set_object_entry(out, element.ref().num, "Pg", PDFObject::reference(page, 0));
      }
      top.push_back(std::move(element));
    }
  }
  set_object_entry(out, container, "K", PDFObject::array(top));

  if (!run.model || navigation.pages.size() >= primary.page_refs.size()) return;

  // Pruning: what the output's pages still hold.
  std::set<uint32_t> annotations;
  std::set<int64_t> struct_parents;
  for (const PlacedAnnotation& a : output_annotations(run)) {
    if (a.element->is_ref()) annotations.insert(a.element->ref().num);
    const Dict* annot = out.resolve(*a.element).entries();
    if (!annot) continue;
    const PDFObject& key = dict_get(out.objects, *annot, "StructParent");
    if (key.is_integer()) struct_parents.insert(key.int_value());
  }
  PDFObject kids = PDFObject::array(std::move(top));
  std::set<uint32_t> reachable;
  collect_structure_elements(out, kids, reachable);
  std::set<uint32_t> visited;
  if (std::optional<PDFObject> pruned = prune_structure_kids(out, kids, reachable, annotations, visited))
    set_object_entry(out, container, "K", std::move(*pruned));

  remove_dangling_structure_destinations(run, reachable);

  uint32_t root = run.struct_tree_root->ref().num;
  const PDFObject* root_object = out.get(root);
  if (!root_object || !root_object->entries()) return;
  if (const PDFObject* id_tree = dict_lookup(*root_object->entries(), "IDTree")) {
    std::map<std::string, PDFObject> ids;
    if (const Dict* node = out.resolve(*id_tree).entries()) {
      std::set<uint32_t> walked;
      walk_name_tree(out, *node, ids, walked);
    }
    Array pairs;
    for (const auto& [name, value] : ids) {
      if (!value.is_ref() || !reachable.count(value.ref().num)) continue;
      pairs.push_back(PDFObject::string(name));
      pairs.push_back(value);
    }
    if (pairs.empty()) {
      remove_object_entry(out, root, "IDTree");
    } else {
      Dict node;
      node.push_back(DictEntry{"Names", PDFObject::array(std::move(pairs))});
      set_object_entry(out, root, "IDTree", add_object(out, PDFObject::dictionary(std::move(node))));
    }
  }

  root_object = out.get(root);
  if (root_object && root_object->entries() && dict_lookup(*root_object->entries(), "ParentTree")) {
    const StructureModel& model = *run.model;
    std::set<int64_t> keep;
    for (const auto& [index, page] : navigation.pages) {
      auto key = model.page_keys.find(index);
      if (key != model.page_keys.end()) keep.insert(key->second);
    }
    for (int64_t key : struct_parents) {
      if (!model.annot_keys.count(key)) continue;
      auto parent = model.parents.find(key);
      if (parent == model.parents.end() || !parent->second.is_ref()) continue;
      auto element = primary.graft_map.find(parent->second.ref().num);
      if (element != primary.graft_map.end() && reachable.count(element->second)) keep.insert(key);
    }
    Array nums;
    for (const auto& [key, value] : model.parents) {
      if (!keep.count(key)) continue;
      nums.push_back(PDFObject::integer(key));
      nums.push_back(copy(value));
    }
    Dict node;
    node.push_back(DictEntry{"Nums", PDFObject::array(std::move(nums))});
    set_object_entry(out, root, "ParentTree", add_object(out, PDFObject::dictionary(std::move(node))));
  }
}

}  // namespace tarvik
