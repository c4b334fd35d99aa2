// The primary's structure tree in the output. Only the primary's tree is ever carried:
// as copied (tag mode 1), or with its top-level elements regrouped in plan order from the
// census and, when pages of the primary were removed, pruned to what remains (tag mode 2):
// elements of removed pages leave K, the ID tree and the parent tree, and links lose
// structure destinations into them.
#include <algorithm>
#include <array>

#include "organise/executor_run.h"
#include "organise_tags/organise_tags.h"
#include "organise_tags/structure_kids.h"

namespace tarvik {
namespace {

// What a new share of a split element takes over from its source. K and Pg are set separately for
// the page in question, and ID is left out, so a share does not repeat the identifier of the
// element it came from.
constexpr std::array<const char*, 8> kElementKeys = {"Type", "S", "NS", "P", "A", "C", "Lang", "T"};

// The output pages' annotations as stored in their Annots, with their page.
struct PlacedAnnotation {
  uint32_t page;
  size_t index;
  // Points into the array stored in the output, not at a copy, so the list must not outlive a
  // change to that array's items. It may be a reference or a direct dictionary.
  const PDFObject* element;
};

std::vector<PlacedAnnotation> output_annotations(const OrganiseRun& run) {
  std::vector<PlacedAnnotation> out;
  // Results follow the output's page order and then the order in Annots. Pages without a
  // dictionary or without an Annots array add nothing.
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
  // An annotation that is its own object is edited under its number. A direct one has to be
  // reached again through its page, because `element` gives read access only; page and index exist
  // for that path.
  if (a.element->is_ref()) {
    PDFObject* o = get_object_mut(output, a.element->ref().num);
    return o ? o->entries() : nullptr;
  }
  PDFObject* page = get_object_mut(output, a.page);
  PDFObject* annots = page && page->entries() ? dict_lookup_mut(*page->entries(), "Annots") : nullptr;
  // A null result means there is nothing to edit, so callers must test it.
  if (!annots || !annots->is_array() || a.index >= annots->array_items().size()) return nullptr;
  return annots->array_items()[a.index].entries();
}

// Links whose structure destination names an element no longer reachable lose it. The
// action is the output's own copy, so one stored as an object of its own loses it too.
void remove_dangling_structure_destinations(OrganiseRun& run, const std::set<uint32_t>& reachable) {
  PDFDocument& out = run.output;
  for (const PlacedAnnotation& a : output_annotations(run)) {
    const Dict* annot = out.resolve(*a.element).entries();
    // dict_lookup gives the entry as stored, so a reference is still visible as one; the removal
    // further down depends on that to choose where to edit.
    const PDFObject* action = annot ? dict_lookup(*annot, "A") : nullptr;
    const Dict* entries = action ? out.resolve(*action).entries() : nullptr;
    if (!entries) continue;
    const PDFObject& sd = dict_get(out.objects, *entries, "SD");
    if (!sd.is_array() || sd.array_items().empty()) continue;
    const PDFObject& first = sd.array_items()[0];
    // With SD [57 0 R /Fit] the entry stays if 57 is in `reachable` and goes if it is not. A first
    // item that is not a reference cannot be matched and is removed too.
    if (first.is_ref() && reachable.count(first.ref().num)) continue;
    if (action->is_ref()) {
      remove_object_entry(out, action->ref().num, "SD");
    } else if (Dict* d = annotation_mut(out, a)) {
      if (PDFObject* own = dict_lookup_mut(*d, "A"); own && own->entries()) dict_remove(*own->entries(), "SD");
    }
  }
}

}  // namespace

// Must run before regroup_structure_tree and merge_structure_trees, which both do nothing until
// struct_tree_root is set. Either a bare new root is made or the primary's whole tree is copied
// along with related catalog entries.
void carry_structure_tree(OrganiseRun& run) {
  if (run.tag_mode == TagMode::Drop) return;
  // The new root starts without K; regroup_structure_tree fills it in. Nothing of the primary's
  // catalog is copied on this path.
  if (run.new_structure_tree) {
    Dict root;
    root.push_back(DictEntry{"Type", PDFObject::name("StructTreeRoot")});
    run.struct_tree_root = add_object(run.output, PDFObject::dictionary(std::move(root)));
    set_object_entry(run.output, run.catalog, "StructTreeRoot", *run.struct_tree_root);
    const Dict* catalog = catalog_dict(run.output);
    // An existing MarkInfo is left as it is; only a missing or null one is replaced by Marked
    // true.
    if (catalog && dict_get(run.output.objects, *catalog, "MarkInfo").is_null()) {
      Dict mark;
      mark.push_back(DictEntry{"Marked", PDFObject::boolean(true)});
      set_object_entry(run.output, run.catalog, "MarkInfo", PDFObject::dictionary(std::move(mark)));
    }
    return;
  }
  OrganiseSource& primary = run.sources.at(kPrimaryKey);
  const PDFDocument& doc = primary.document;
  const Dict* catalog = catalog_dict(doc);
  const PDFObject* root = catalog ? dict_lookup(*catalog, "StructTreeRoot") : nullptr;
  if (!root) return;

  // The graft map links source object numbers to output numbers. Sharing it between copies is what
  // lets later steps find an element's copy, and keeps one source object from ending up in the
  // output twice.
  auto copy = [&](const PDFObject& v) { return copy_object_graph(primary.graft_map, run.output, doc, v); };
  Dict carried;
  run.struct_tree_root = copy(*root);
  carried.push_back(DictEntry{"StructTreeRoot", *run.struct_tree_root});
  for (const char* key : {"MarkInfo", "Threads"}) {
    const PDFObject* v = dict_lookup(*catalog, key);
    // An entry that resolves to null counts as absent and is not carried.
    if (v && !doc.resolve(*v).is_null()) carried.push_back(DictEntry{key, copy(*v)});
  }
  const PDFObject* af = dict_lookup(*catalog, "AF");
  if (af && doc.resolve(*af).is_array()) carried.push_back(DictEntry{"AF", copy(*af)});

  // `catalog` above is the source's dictionary, while run.catalog is the number of the output's,
  // which is the one written here.
  for (DictEntry& e : carried) set_object_entry(run.output, run.catalog, e.key, std::move(e.value));
}

void regroup_structure_tree(OrganiseRun& run) {
  // The root must be a reference because later steps address it by object number. Without a census
  // the only other ground for regrouping is a new, still empty tree.
  if (run.tag_mode != TagMode::Regroup || (!run.census && !run.new_structure_tree) || !run.struct_tree_root ||
      !run.struct_tree_root->is_ref())
    return;
  OrganiseSource& primary = run.sources.at(kPrimaryKey);
  // A new tree holds its elements directly under its root.
  uint32_t container = run.struct_tree_root->ref().num;
  // The census names the container by its number in the source, so it is translated to the copy's
  // number. If it was not copied, there is no place to hang the elements and the tree stays as
  // carried.
  if (run.census) {
    auto container_copy = primary.graft_map.find(run.census->container);
    if (container_copy == primary.graft_map.end()) return;
    container = container_copy->second;
  }
  const PDFDocument& doc = primary.document;
  PDFDocument& out = run.output;
  const SourceNavigation& navigation = run.navigation.at(kPrimaryKey);
  auto copy = [&](const PDFObject& v) { return copy_object_graph(primary.graft_map, out, doc, v); };

  // Whose census places which pages: the primary's, and each merged source's, whose
  // container stands for the output's (so that its elements' P names the output's).
  struct TreeSource {
    OrganiseSource* source;
    const StructureCensus* census;
  };
  // Without a census the primary gets no entry of its own here, and pages of sources that have no
  // entry contribute no elements.
  std::map<std::string, TreeSource> trees;
  if (run.census) trees.emplace(kPrimaryKey, TreeSource{&primary, run.census});
  for (const MergedTree& m : run.merged) {
    OrganiseSource& s = run.sources.at(m.key);
    // This has to be in place before the first element of the source is copied. If its container
    // is 12 and the output's is 90, P 12 0 R becomes P 90 0 R; without the mapping, following P
    // would bring the source's own container into the output.
    s.graft_map[m.census->container] = container;
    trees.emplace(m.key, TreeSource{&s, m.census});
  }

  // The top-level elements in plan order: each page's census entries, whole elements as
  // they are, shares of split elements with their own kids on this page.
  Array top;
  for (const PlanPage& p : run.plan) {
    auto tree = trees.find(p.source_key);
    if (tree == trees.end()) continue;
    OrganiseSource& from = *tree->second.source;
    const PDFDocument& src = from.document;
    const SourceNavigation& nav = run.navigation.at(p.source_key);
    auto placed = nav.pages.find(p.page_index);
    if (placed == nav.pages.end()) continue;
    uint32_t page = placed->second;
    auto entries = tree->second.census->by_page.find(p.page_index);
    if (entries == tree->second.census->by_page.end()) continue;
    // Kept per source as well as in `top`, because merge_structure_trees renames only the elements
    // of merged sources and starts from these lists.
    Array& tops = run.structure_tops[p.source_key];
    auto copy_from = [&](const PDFObject& v) { return copy_object_graph(from.graft_map, out, src, v); };
    for (const CensusEntry& entry : entries->second) {
      PDFObject element = copy_from(entry.element);
      // No parts means that the whole element belongs here, so its copy is used with its kids
      // unchanged.
      if (!entry.parts) {
        tops.push_back(element);
        top.push_back(std::move(element));
        continue;
      }
      // The parts are flattened while they still refer to source objects and only then copied into
      // the output.
      Array kids =
          graft_object_list(flatten_mcr_kids(*entry.parts, entry.inherits_page, src), from.graft_map, out, src);
      // Such a share becomes a new object. If an element is split over two pages and one entry
      // keeps the identity, that entry reuses the element's copy, while this one builds a second
      // dictionary with the same type and attributes but other kids.
      if (!entry.keeps_identity) {
        Dict share;
        if (const Dict* source = src.resolve(entry.element).entries()) {
          for (const char* key : kElementKeys) {
            const PDFObject* v = dict_lookup(*source, key);
            if (v && !src.resolve(*v).is_null()) share.push_back(DictEntry{key, copy_from(*v)});
          }
        }
        // Kids that took their page from the element need a Pg on the share, since a bare
        // marked-content number has no meaning without its page.
        if (entry.inherits_page) share.push_back(DictEntry{"Pg", PDFObject::reference(page, 0)});
        share.push_back(DictEntry{"K", PDFObject::array(kids)});
        uint32_t n = add_object(out, PDFObject::dictionary(std::move(share))).ref().num;
        tops.push_back(PDFObject::reference(n, 0));
        top.push_back(PDFObject::reference(n, 0));
        // The copied kids still name the original element as their parent. Those stored as objects
        // of their own are pointed at the share, so that P and K agree.
        if (!entry.inherits_page) {
          for (const PDFObject& kid : kids) {
            const PDFObject* k = kid.is_ref() ? out.get(kid.ref().num) : nullptr;
            if (k && k->entries()) set_object_entry(out, kid.ref().num, "P", PDFObject::reference(n, 0));
          }
        }
        continue;
      }
      // The copied K still lists the kids of the whole element, including those that went to other
      // shares, so it is replaced by this page's part.
      const PDFObject* copied = element.is_ref() ? out.get(element.ref().num) : nullptr;
      if (copied && copied->entries()) {
        set_object_entry(out, element.ref().num, "K", PDFObject::array(std::move(kids)));
        if (entry.inherits_page) set_object_entry(out, element.ref().num, "Pg", PDFObject::reference(page, 0));
      }
      tops.push_back(element);
      top.push_back(std::move(element));
    }
  }
  // `top` is copied here and not moved, because pruning below starts from the same list.
  set_object_entry(out, container, "K", PDFObject::array(top));

  // Pruning is for a primary that lost pages: with 8 of 10 pages placed it goes on, with all 10
  // placed it stops here. The ID tree and parent tree then stay as carried.
  if (!run.model || navigation.pages.size() >= primary.page_refs.size()) return;

  // Pruning: what the output's pages still hold.
  std::set<uint32_t> annotations;
  std::set<int64_t> struct_parents;
  // This covers the annotations of the output as a whole, so keys set by other sources can be
  // among those collected; the ParentTree step below filters them by the primary's model.
  for (const PlacedAnnotation& a : output_annotations(run)) {
    if (a.element->is_ref()) annotations.insert(a.element->ref().num);
    const Dict* annot = out.resolve(*a.element).entries();
    if (!annot) continue;
    const PDFObject& key = dict_get(out.objects, *annot, "StructParent");
    if (key.is_integer()) struct_parents.insert(key.int_value());
  }
  PDFObject kids = PDFObject::array(std::move(top));
  std::set<uint32_t> reachable;
  // The numbers are gathered from the regrouped list, before pruning, and then decide about kids,
  // link destinations, identifiers and parent keys alike.
  collect_structure_elements(out, kids, reachable);
  std::set<uint32_t> visited;
  if (std::optional<PDFObject> pruned = prune_structure_kids(out, kids, reachable, annotations, visited))
    set_object_entry(out, container, "K", std::move(*pruned));

  remove_dangling_structure_destinations(run, reachable);

  uint32_t root = run.struct_tree_root->ref().num;
  const PDFObject* root_object = out.get(root);
  if (!root_object || !root_object->entries()) return;
  if (const PDFObject* id_tree = dict_lookup(*root_object->entries(), "IDTree")) {
    // The tree is flattened into a map, which also sorts the names; a name tree needs its names in
    // order. It is written back as one node without Kids.
    std::map<std::string, PDFObject> ids;
    if (const Dict* node = out.resolve(*id_tree).entries()) {
      std::set<uint32_t> walked;
      walk_name_tree(out, *node, ids, walked);
    }
    Array pairs;
    for (const auto& [name, value] : ids) {
      // A value that is not a reference cannot be matched to an element and is dropped with those
      // that are out of reach.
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

  // Looked up again, because the steps above added objects and changed the root since the pointer
  // was taken.
  root_object = out.get(root);
  if (root_object && root_object->entries() && dict_lookup(*root_object->entries(), "ParentTree")) {
    const StructureModel& model = *run.model;
    std::set<int64_t> keep;
    // Two kinds of key survive: those of the primary's placed pages, taken here, and those of
    // annotations still in the output, checked next.
    for (const auto& [index, page] : navigation.pages) {
      auto key = model.page_keys.find(index);
      if (key != model.page_keys.end()) keep.insert(key->second);
    }
    for (int64_t key : struct_parents) {
      if (!model.annot_keys.count(key)) continue;
      auto parent = model.parents.find(key);
      if (parent == model.parents.end() || !parent->second.is_ref()) continue;
      // The parent is looked up in the graft map and not copied, since copying would bring a
      // removed element back. If key 7 belongs to source element 30 and 30 became 112, the key is
      // kept only when 112 is reachable.
      auto element = primary.graft_map.find(parent->second.ref().num);
      if (element != primary.graft_map.end() && reachable.count(element->second)) keep.insert(key);
    }
    Array nums;
    // model.parents is walked in ascending key order, which a number tree requires. Unlike the ID
    // tree, an empty result is still written.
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

namespace {

constexpr const char* kDuplicateIdMessage = "This tagged PDF has duplicate structure identifiers.";

// `name`, with "_" put in front while `taken` already holds it.
std::string free_name(std::string name, const Dict& taken) {
  while (dict_lookup(taken, name)) name = "_" + name;
  // Each pass makes the name longer and `taken` is finite, so the loop ends. With "Source2_Note"
  // taken the result is "_Source2_Note".
  return name;
}

}  // namespace

// Needs the root from carry_structure_tree and the element lists from regroup_structure_tree.
// Returns without change when there is nothing to merge. The one error, a duplicate identifier, is
// found after elements and pages have been rewritten but before the root is, so the output is not
// usable after it.
EngineResult<void> merge_structure_trees(OrganiseRun& run) {
  if (run.merged.empty() || !run.struct_tree_root || !run.struct_tree_root->is_ref() ||
      (!run.model && !run.new_structure_tree))
    return {};
  PDFDocument& out = run.output;
  uint32_t root = run.struct_tree_root->ref().num;
  const PDFObject* root_object = out.get(root);
  if (!root_object || !root_object->entries()) return {};
  // A working copy: entries are changed here and written back in a single step at the end. Adding
  // objects in between cannot disturb it, as it could a pointer into the output.
  Dict root_entries = *root_object->entries();
  Dict role_map, class_map;
  if (const Dict* d = out.resolve(dict_get(out.objects, root_entries, "RoleMap")).entries()) role_map = *d;
  if (const Dict* d = out.resolve(dict_get(out.objects, root_entries, "ClassMap")).entries()) class_map = *d;
  Array namespaces;
  if (const PDFObject& ns = dict_get(out.objects, root_entries, "Namespaces"); ns.is_array())
    namespaces = ns.array_items();

  // The ParentTree as it stands (the primary's kept keys), to which the merged pages and
  // annotations add keys of their own.
  std::map<int64_t, PDFObject> parents;
  if (const PDFObject* tree = dict_lookup(root_entries, "ParentTree")) {
    std::set<uint32_t> visited;
    (void)read_number_tree(out, *tree, parents, visited);
  }
  // Starts above the highest key the primary ever had, not just the kept ones. If its keys ran to
  // 41 and pruning kept those up to 30, the first new key is 42, so a leftover key on a page or
  // annotation cannot meet a new one.
  int64_t next = !run.model || run.model->parents.empty() ? 0 : run.model->parents.rbegin()->first + 1;
  if (!parents.empty()) next = std::max(next, parents.rbegin()->first + 1);

  for (const MergedTree& m : run.merged) {
    OrganiseSource& source = run.sources.at(m.key);
    const PDFDocument& src = source.document;
    auto copy = [&](const PDFObject& v) { return copy_object_graph(source.graft_map, out, src, v); };
    const std::string prefix = "Source" + std::to_string(m.number) + "_";
    const Dict* catalog = catalog_dict(src);
    const Dict* src_root = catalog ? src.resolve(dict_get(src.objects, *catalog, "StructTreeRoot")).entries() : nullptr;

    // Roles and classes under prefixed names; a role naming another of its roles follows it.
    std::map<std::string, std::string> roles, classes;
    const Dict* src_roles = src_root ? src.resolve(dict_get(src.objects, *src_root, "RoleMap")).entries() : nullptr;
    const Dict* src_classes = src_root ? src.resolve(dict_get(src.objects, *src_root, "ClassMap")).entries() : nullptr;
    if (src_roles)
      for (const DictEntry& e : *src_roles) roles[e.key] = free_name(prefix + e.key, role_map);
    // A second pass, because a role may point to one listed later. For source number 2, Foo -> Bar
    // and Bar -> P become Source2_Foo -> Source2_Bar and Source2_Bar -> P.
    if (src_roles) {
      for (const DictEntry& e : *src_roles) {
        const PDFObject& v = src.resolve(e.value);
        std::string target = v.is_name() ? v.name_bytes() : std::string();
        auto own = roles.find(target);
        dict_set(role_map, roles[e.key], PDFObject::name(own != roles.end() ? own->second : target));
      }
    }
    if (src_classes) {
      for (const DictEntry& e : *src_classes) {
        classes[e.key] = free_name(prefix + e.key, class_map);
        // The value goes through the source's graft map, so attribute objects it refers to are
        // carried into the output with it.
        dict_set(class_map, classes[e.key], copy(e.value));
      }
    }
    if (src_root)
      if (const PDFObject& ns = dict_get(src.objects, *src_root, "Namespaces"); ns.is_array())
        for (const PDFObject& n : ns.array_items()) namespaces.push_back(copy(n));

    // Its elements: every structure type under a prefixed name (a standard type maps back to
    // itself), classes and identifiers prefixed.
    std::set<uint32_t> elements;
    // Starting from this source's own list keeps the primary's elements out of the renaming. The
    // set holds each number once, which matters because a second pass would add the prefix twice.
    collect_structure_elements(out, PDFObject::array(run.structure_tops[m.key]), elements);
    for (uint32_t n : elements) {
      const PDFObject* o = out.get(n);
      if (!o || !o->entries()) continue;
      Dict e = *o->entries();
      if (auto s = dict_get_name(out.objects, e, "S")) {
        auto role = roles.find(*s);
        // A type not in the source's RoleMap gets a role on first use: P becomes Source2_P, with
        // Source2_P -> P added to the map. Later elements of type P find that entry in `roles`.
        if (role == roles.end()) {
          role = roles.emplace(*s, free_name(prefix + *s, role_map)).first;
          dict_set(role_map, role->second, PDFObject::name(*s));
        }
        dict_set(e, "S", PDFObject::name(role->second));
      }
      const PDFObject& c = out.resolve(dict_get(out.objects, e, "C"));
      auto class_name = [&](const PDFObject& v) {
        // C may hold revision numbers beside the names, so what is not a name passes through; so
        // does a name that the source's ClassMap lacks.
        if (!v.is_name()) return v;
        auto it = classes.find(v.name_bytes());
        return it == classes.end() ? v : PDFObject::name(it->second);
      };
      if (c.is_name()) {
        dict_set(e, "C", class_name(c));
      } else if (c.is_array()) {
        Array names;
        for (const PDFObject& v : c.array_items()) names.push_back(class_name(out.resolve(v)));
        dict_set(e, "C", PDFObject::array(std::move(names)));
      }
      const PDFObject& id = out.resolve(dict_get(out.objects, e, "ID"));
      // "a1" becomes "Source2_a1", so equal identifiers in two sources do not collide. The check
      // further down catches what still does.
      if (id.is_string()) dict_set(e, "ID", PDFObject::string(prefix + id.string_bytes()));
      // Stored under the same number, so references from parents, kids and the parent tree
      // continue to hold.
      insert_object(out, n, PDFObject::dictionary(std::move(e)));
    }

    // Keys of its placed pages and their annotations, with its ParentTree values.
    for (const auto& [index, key] : m.model->page_keys) {
      auto placed = run.kept_pages.find(std::make_pair(m.key, index));
      if (placed == run.kept_pages.end()) continue;
      auto value = m.model->parents.find(key);
      if (value == m.model->parents.end()) continue;
      // The page and the parent tree entry must carry the same number, so `next` is increased only
      // when the entry is stored.
      set_object_entry(out, placed->second, "StructParents", PDFObject::integer(next));
      parents[next++] = copy(value->second);
    }
    for (const auto& [key, where] : m.model->annot_keys) {
      if (!run.kept_pages.count(std::make_pair(m.key, where.page))) continue;
      // The graft map is only consulted here; an annotation that was not copied with its page is
      // skipped and not brought in now.
      auto annot = source.graft_map.find(where.annot_id);
      auto value = m.model->parents.find(key);
      if (annot == source.graft_map.end() || value == m.model->parents.end()) continue;
      const PDFObject* a = out.get(annot->second);
      if (!a || !a->entries()) continue;
      set_object_entry(out, annot->second, "StructParent", PDFObject::integer(next));
      parents[next++] = copy(value->second);
    }
  }

  // One IDTree of every identifier the tree holds now.
  std::set<uint32_t> all;
  if (const PDFObject* k = dict_lookup(root_entries, "K")) collect_structure_elements(out, *k, all);
  std::map<std::string, uint32_t> ids;
  for (uint32_t n : all) {
    const PDFObject* o = out.get(n);
    if (!o || !o->entries()) continue;
    const PDFObject& id = out.resolve(dict_get(out.objects, *o->entries(), "ID"));
    if (id.is_string() && !ids.emplace(id.string_bytes(), n).second)
      return fail(job_error(JobErrorCode::UNSUPPORTED, "organisePages", kDuplicateIdMessage, run.password_provided));
  }
  if (ids.empty()) {
    dict_remove(root_entries, "IDTree");
  } else {
    Array pairs;
    for (const auto& [name, n] : ids) {
      pairs.push_back(PDFObject::string(name));
      pairs.push_back(PDFObject::reference(n, 0));
    }
    Dict node;
    node.push_back(DictEntry{"Names", PDFObject::array(std::move(pairs))});
    dict_set(root_entries, "IDTree", add_object(out, PDFObject::dictionary(std::move(node))));
  }

  Array nums;
  // The map yields ascending keys, as a number tree needs. The values are moved out, so `parents`
  // must not be read after this loop.
  for (auto& [key, value] : parents) {
    nums.push_back(PDFObject::integer(key));
    nums.push_back(std::move(value));
  }
  Dict node;
  node.push_back(DictEntry{"Nums", PDFObject::array(std::move(nums))});
  dict_set(root_entries, "ParentTree", add_object(out, PDFObject::dictionary(std::move(node))));
  // `next` is one above the last key given out, or above the primary's highest key if none was.
  dict_set(root_entries, "ParentTreeNextKey", PDFObject::integer(next));
  // These maps began as copies of the root's own, so an empty one means there was nothing to write
  // and no entry is lost.
  if (!role_map.empty()) dict_set(root_entries, "RoleMap", PDFObject::dictionary(std::move(role_map)));
  if (!class_map.empty()) dict_set(root_entries, "ClassMap", PDFObject::dictionary(std::move(class_map)));
  if (!namespaces.empty()) dict_set(root_entries, "Namespaces", PDFObject::array(std::move(namespaces)));
  // The root keeps its object number, so the catalog's StructTreeRoot and top-level elements whose
  // P names the root stay valid.
  insert_object(out, root, PDFObject::dictionary(std::move(root_entries)));
  return {};
}

}  // namespace tarvik
