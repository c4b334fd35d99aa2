/*
 * Turns the analysis of a document's structure tree into one JSON object. The stages depend on
 * each other: the census runs only if the catalog has a non-null StructTreeRoot, and the model
 * only if the census is analysable. A skipped stage leaves a default-constructed result, so the
 * same top-level keys are written in every case.
 */
#include "organise_tags/structure_report.h"

#include "organise_tags/organise_tags.h"

namespace tarvik {

JsonValue structure_report_json(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  bool tagged = catalog && !dict_get(doc.objects, *catalog, "StructTreeRoot").is_null();
  StructureCensus census = tagged ? census_structure_tree(doc) : StructureCensus{};
  StructureModel model = census.analysable ? model_structure_tree(doc, census) : StructureModel{};

  JsonValue out = JsonValue::object();
  out.append("tagged", JsonValue(tagged));
  out.append("analysable", JsonValue(census.analysable));
  // A default JsonValue takes the place of the number when there was no usable census, as with
  // `consistent` below.
  out.append("container", census.analysable ? JsonValue(uint64_t{census.container}) : JsonValue());
  JsonValue pages = JsonValue::array();
  for (const auto& [page, entries] : census.by_page) {
    uint64_t shares = 0;
    // Counts the entries whose `parts` is nonzero, not the sum of the parts.
    for (const CensusEntry& e : entries) shares += e.parts ? 1 : 0;
    JsonValue p = JsonValue::object();
    p.append("page", JsonValue(page));
    p.append("entries", JsonValue(uint64_t{entries.size()}));
    p.append("shares", JsonValue(shares));
    pages.push_back(std::move(p));
  }
  out.append("pages", std::move(pages));
  out.append("consistent", census.analysable ? JsonValue(model.consistent) : JsonValue());
  out.append("parentTreeKeys", JsonValue(uint64_t{model.parents.size()}));
  JsonValue page_keys = JsonValue::object();
  // Keyed by page with the key as value; annotKeys below runs the other way, from key to page and
  // annotation. Both numbers become strings because JSON member names must be.
  for (const auto& [page, key] : model.page_keys) page_keys.append(std::to_string(page), JsonValue(key));
  out.append("pageKeys", std::move(page_keys));
  JsonValue annot_keys = JsonValue::object();
  for (const auto& [key, where] : model.annot_keys) {
    JsonValue a = JsonValue::object();
    a.append("page", JsonValue(where.page));
    a.append("annotId", JsonValue(uint64_t{where.annot_id}));
    annot_keys.append(std::to_string(key), std::move(a));
  }
  out.append("annotKeys", std::move(annot_keys));
  return out;
}

}  // namespace tarvik
