// The executor's stages after the page tree: document-level navigation, the structure
// tree, the form and the page labels. Document navigation, bookmarks, the form merge, the
// page labels and the regrouping of the structure tree are not built yet: those stages
// leave the output as it is, so it carries none of them.
#include "organise/executor_run.h"

namespace tarvik {

EngineResult<void> carry_document_navigation(OrganiseRun&) { return {}; }

void carry_structure_tree(OrganiseRun& run) {
  if (run.tag_mode == TagMode::Drop) return;
  OrganiseSource& primary = run.sources.at(kPrimaryKey);
  const PDFDocument& doc = primary.document;
  const Dict* catalog = catalog_dict(doc);
  const PDFObject* root = catalog ? dict_lookup(*catalog, "StructTreeRoot") : nullptr;
  if (!root) return;

  auto copy = [&](const PDFObject& v) { return copy_object_graph(primary.graft_map, run.output, doc, v); };
  Dict carried;
  carried.push_back(DictEntry{"StructTreeRoot", copy(*root)});
  for (const char* key : {"MarkInfo", "Threads"}) {
    const PDFObject* v = dict_lookup(*catalog, key);
    if (v && !doc.resolve(*v).is_null()) carried.push_back(DictEntry{key, copy(*v)});
  }
  const PDFObject* af = dict_lookup(*catalog, "AF");
  if (af && doc.resolve(*af).is_array()) carried.push_back(DictEntry{"AF", copy(*af)});

  for (DictEntry& e : carried) set_object_entry(run.output, run.catalog, e.key, std::move(e.value));
}

void regroup_structure_tree(OrganiseRun&) {}

void merge_source_forms(OrganiseRun&) {}

void write_page_labels(OrganiseRun&) {}

}  // namespace tarvik
