// What page organisation knows of a tagged document's structure tree: the census (can the
// tree be divided among the pages, and which top-level elements belong to each page) and
// the model (is the whole tree, with everything that points into it, understood and
// consistent). Both only read the document and never fail: a tree they cannot use is
// `analysable` or `consistent` false, and the callers decide what to say.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

// ---- census ------------------------------------------------------------------------

// Whether the tree can be divided among the pages, and the top-level elements of each.
StructureCensus census_structure_tree(const PDFDocument& document);

// How the census keeps a container kid's walk from leaving a trace when the kid turns out
// to be split: the seen set's insertions rolled back from a log, or (the plain reading,
// which costs a copy of the set per kid; tests hold the two against each other) a copy.
enum class CensusSeen { UndoLog, CopyPerKid };
StructureCensus census_structure_tree(const PDFDocument& document, CensusSeen seen_mode);

// What one census run shares between its walks.
struct CensusContext {
  const PDFDocument& document;
  // Page object number to page index; a page object met twice keeps its later index.
  std::map<uint32_t, uint64_t> page_index_by_object;
  // Page index to the object numbers of the indirect entries of its Annots.
  std::map<uint64_t, std::set<uint32_t>> annotations_by_page;
  bool parent_tree_present = false;
  // Items the walks may still enter: shared kid arrays could otherwise make a walk
  // exponential in its depth.
  uint64_t budget = 0;
};

// The page an enclosing element's Pg gives its subtree.
struct PageContext {
  bool inherited = false;
  uint64_t page = 0;
};

struct PageSet {
  bool ok = false;
  std::set<uint64_t> pages;
};

// Structure elements already met anywhere in the tree. Insertions made while `undo` is
// set are logged there so that a walk that must leave no trace can be rolled back.
struct SeenSet {
  std::set<uint32_t> numbers;
  std::vector<uint32_t>* undo = nullptr;
  bool insert(uint32_t number);
  void roll_back(std::vector<uint32_t>& log);
};

// Walks one K item (as stored). `ancestors` is only read; depth 0 for a container kid,
// 1 for the K entries of a split element.
PageSet walk_census_kid(CensusContext& context, const PDFObject& item, PageContext page,
                        const std::set<uint32_t>& ancestors, SeenSet& seen, uint32_t depth);
// The page of a marked-content or object reference: its own Pg, else the inherited one.
std::optional<uint64_t> kid_page_index(const CensusContext& context, PageContext inherited, const Dict& reference);
// The known page, else the page the element's stored Pg names.
std::optional<uint64_t> element_page_index(bool known, uint64_t page, const Dict& element,
                                           const std::map<uint32_t, uint64_t>& page_index_by_object);
// A deep copy of every element, in order.
std::optional<Array> clone_object_array(const std::optional<Array>& values);

// ---- model -------------------------------------------------------------------------

// Whether the whole tree and everything that points into it is understood. Takes an
// analysable census of the same document.
StructureModel model_structure_tree(const PDFDocument& document, const StructureCensus& census);
// The keys an annotation may hold (a Widget adds its field keys).
std::vector<std::string_view> annotation_key_list();

// ---- ParentTree and examination ----------------------------------------------------

struct NumberTreeRead {
  bool ok = false;
  int64_t smallest = std::numeric_limits<int64_t>::max();
  int64_t largest = std::numeric_limits<int64_t>::min();
};

// Reads a number tree into `out` (key to value as stored), checking its order and shape.
// On failure `out` holds what was read so far; a tree of more than `max_entries` entries
// fails as soon as it is seen to be one.
NumberTreeRead read_number_tree(const PDFDocument& document, const PDFObject& node, std::map<int64_t, PDFObject>& out,
                                std::set<uint32_t>& visited, uint32_t depth = 0,
                                size_t max_entries = std::numeric_limits<size_t>::max());
// Every value is stored as an indirect reference to a dictionary or stream.
bool idtree_values_are_elements(const PDFDocument& document, const std::map<std::string, PDFObject>& values);
// The entries (as stored) of a value that resolves to an array.
std::optional<Array> parent_tree_array(const PDFDocument& document, const PDFObject* value);
// The dictionary a census entry stands for on the page `page_object`.
std::optional<Dict> materialise_census_entry(const PDFDocument& document, const CensusEntry& entry,
                                             uint32_t page_object);

struct ExaminationContext {
  const PDFDocument& document;
  const std::map<int64_t, AnnotationKey>& annot_keys;
  const std::map<int64_t, PDFObject>& parents;
  uint64_t page_index = 0;
  uint32_t page_object = 0;
  std::set<int64_t> visited;
  std::vector<std::pair<int64_t, uint32_t>> mcid_uses;
  bool parent_tree_present = false;
  bool id_tree_present = false;
  uint64_t budget = 0;
};

// The identity of a census entry on its page: the object number, or for a share that does
// not keep it a negative key of its own.
struct ElementKey {
  int64_t key = 0;
  uint32_t object = 0;
};
ElementKey element_key(const CensusEntry& entry, uint32_t object, uint64_t page_index);

bool examine_structure_element(ExaminationContext& context, const Dict& element, bool indirect, uint32_t object,
                               std::optional<ElementKey> key, uint32_t required_parent, uint32_t depth);
bool examine_referenced_element(ExaminationContext& context, const PDFObject& item, uint32_t required_parent,
                                uint32_t depth);
bool examine_structure_kid(ExaminationContext& context, const PDFObject& item, uint32_t owner, uint32_t depth);
bool attribute_object_ok(const PDFDocument& document, const PDFObject& attribute);

}  // namespace tarvik
