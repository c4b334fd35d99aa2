// The state of one run of the organise executor, shared by its stages (pages, annotations,
// document navigation, structure tree, forms, page labels). Lives for one call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors.h"
#include "model/document.h"
#include "organise/executor.h"
#include "organise_nav/organise_nav.h"

namespace tarvik {

// One source as the executor reads it: a private copy whose pages carry their inherited
// attributes, its pages in document order, and the map of what was copied from it.
struct OrganiseSource {
  std::string key;
  std::string fallback_title;  // for a document without an Info Title
  PDFDocument document;
  std::vector<uint32_t> page_refs;
  PDFGraftMap graft_map;
};

struct OrganiseRun {
  OrganiseRun(const std::vector<PlanPage>& plan, TagMode tag_mode, const StructureCensus* census,
              const StructureModel* model, bool password_provided)
      : plan(plan), tag_mode(tag_mode), census(census), model(model), password_provided(password_provided) {}

  const std::vector<PlanPage>& plan;
  TagMode tag_mode;
  const StructureCensus* census;
  const StructureModel* model;
  bool password_provided;
  // Pages removed from a tagged primary (the page manager): its outline takes its plain
  // rebuilt form and its form fields keep their actions as stored, for the proof that
  // nothing still reaches a removed page.
  bool tagged_removal = false;
  // Tagged extra sources merge without a tree of the primary's (tag mode 2 without its
  // census): the output gets a new StructTreeRoot, and the primary's pages no keys.
  bool new_structure_tree = false;

  PDFDocument output;
  uint32_t catalog = 0;        // the output's Root
  uint32_t pages = 0;          // the output's Pages
  std::vector<uint32_t> kids;  // output page objects in plan order

  // By key bytes; the primary is "primary".
  std::map<std::string, OrganiseSource> sources;
  // The extra sources' keys in request order.
  std::vector<std::string> extra_keys;
  // (key, page index) of each first placement to its output page object.
  std::map<std::pair<std::string, uint64_t>, uint32_t> kept_pages;
  std::map<std::string, SourceNavigation> navigation;
  // Extra sources only: annotations listed on kept pages to the output object reserved
  // for each.
  std::map<std::string, std::map<uint32_t, uint32_t>> annot_targets;
  // Reserved annotation objects that received their annotation.
  std::set<uint32_t> filled_annotations;
  // The primary's StructTreeRoot as copied into the output, once the tree is carried.
  std::optional<PDFObject> struct_tree_root;
  // Extra sources whose trees join the primary's, and the output's top-level elements
  // taken from each source (by key), as regrouping placed them.
  std::vector<MergedTree> merged;
  std::map<std::string, Array> structure_tops;

  NavRemap remap(const std::string& key) {
    OrganiseSource& s = sources.at(key);
    return NavRemap{s.document, s.graft_map, navigation[key]};
  }
};

// Where an annotation built for the output points at another reserved annotation (its
// IRT, Popup or Parent): dropped afterwards when the target was left out.
struct ReservedReference {
  uint32_t holder = 0;      // the annotation's own output object, or 0 for one held inline
  uint32_t page = 0;        // for an inline annotation: its output page
  size_t annots_index = 0;  // and its position in that page's Annots
  std::string key;
  uint32_t target = 0;
};

// The new Annots of one output page (empty when the page gets none).
EngineResult<Array> build_page_annotations(OrganiseRun& run, const std::string& key, const Dict* source_page,
                                           uint32_t output_page, bool first_placement, bool strip_tags,
                                           std::vector<ReservedReference>& reserved_refs);

// Stages after the page tree, in the order the executor runs them: the catalog entries
// carried from the primary, document actions, name trees, document information and
// bookmarks; the structure tree (carried, then regrouped and pruned in tag mode 2); the
// merged form; the page labels.
EngineResult<void> carry_document_navigation(OrganiseRun& run);
void carry_structure_tree(OrganiseRun& run);
void regroup_structure_tree(OrganiseRun& run);
// The merged sources' names prefixed, their pages and annotations given keys of the one
// ParentTree, and the IDTree rebuilt from every identifier.
EngineResult<void> merge_structure_trees(OrganiseRun& run);
void merge_source_forms(OrganiseRun& run);
void write_page_labels(OrganiseRun& run);

}  // namespace tarvik
