// What page organisation knows of a tagged document's structure tree: the census (can the
// tree be divided among the pages, and which top-level elements belong to each page) and
// the model (is the whole tree, with everything that points into it, understood and
// consistent). Both only read the document and never fail: a tree they cannot use is
// `analysable` or `consistent` false, and the callers decide what to say.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "model/document.h"
#include "model/object.h"

namespace tarvik {

// One top-level element, or one page's share of an element that spans pages.
struct CensusEntry {
  // Absent for a whole element; for a share, the element's K entries on this page, in K
  // order, each as stored.
  std::optional<Array> parts;
  // The element as stored in the container's K: always an indirect reference.
  PDFObject element;
  // A whole element, or the first share (lowest page) of a split one.
  bool keeps_identity = true;
  // The shares were cut under the element's own Pg.
  bool inherits_page = false;
};

struct StructureCensus {
  // When false no other field carries data.
  bool analysable = false;
  // Page index (0-based, document order) to the entries found on it, in order; pages
  // without entries have no key.
  std::map<uint64_t, std::vector<CensusEntry>> by_page;
  // The element whose K lists the top-level elements: the StructTreeRoot itself or the
  // innermost grouping wrapper.
  uint32_t container = 0;
};

struct AnnotationKey {
  uint64_t page = 0;      // page index
  uint32_t annot_id = 0;  // the annotation's object number
};

struct StructureModel {
  // When false the maps carry no data.
  bool consistent = false;
  // Every ParentTree entry, the value as stored.
  std::map<int64_t, PDFObject> parents;
  // Page index to its StructParents key.
  std::map<uint64_t, int64_t> page_keys;
  // StructParent key of an annotation to where that annotation is.
  std::map<int64_t, AnnotationKey> annot_keys;
};

// The tree analysis is not part of this build: every document answers not analysable,
// so page organisation treats a tagged document's tags as something it cannot regroup.
StructureCensus census_structure_tree(const PDFDocument& document);
// Likewise: never consistent.
StructureModel model_structure_tree(const PDFDocument& document, const StructureCensus& census);

}  // namespace tarvik
