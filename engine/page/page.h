// Pages of a document: listing and counting them through the page tree, their visible
// box and rotation, inherited resources and joined content. Every walk is bounded:
// damaged and hostile files reach these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/failure.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

struct PageBox {
  Rect box;
  int64_t rotation = 0;  // 0 to 359
};

struct PageGeometry {
  Rect box;
  int64_t rotation = 0;
  uint32_t page = 0;  // the page's object number
};

inline constexpr const char* kDamagedPageTree = "This PDF has a damaged page tree.";
inline constexpr const char* kTooMuchContent = "This page has too much content to process safely.";
inline constexpr const char* kInvalidPageCount = "Invalid number of pages";

// Inheritance through Parent.
const PDFObject& get_inheritable(const ObjectTable& objects, const PDFObject& node, std::string_view key);
PDFObject get_inheritable_owned(const ObjectTable& objects, const Dict& page, std::string_view key);

// Geometry.
PageBox page_geometry(const ObjectTable& objects, const Dict& page);
PageGeometry page_view_box(const ObjectTable& objects, uint32_t page_number);

// Viewers keep an annotation flagged NoRotate (F bit 16) upright on a turned page, turned
// against the page about its Rect's top-left corner. The page-space matrix doing that, to
// follow the one placing its appearance on the Rect: none on an unturned page or without
// the flag.
std::optional<std::array<double, 6>> upright_annotation_matrix(const ObjectTable& objects, const Dict& annotation,
                                                               int64_t rotation);

// Resources and content.
std::optional<Dict> page_resources(const ObjectTable& objects, const Dict& page);
Result<Bytes> page_contents(const PDFDocument& doc, const Dict& page);
Bytes page_contents_of(const PDFDocument& doc, uint32_t page_number);

// ---- page lists, in document order ----------------------------------------------
// Three readings of one walk of the page tree (walk_page_nodes). Which to use:
// - collect_page_refs: whatever can be found, never failing (a walk cut short by its
//   bounds keeps what it met; 1,024 levels): for rewriting and verifying documents.
// - page_refs_checked: the same walk within 256 levels, failing as a damaged page tree
//   when it is cut short or finds fewer pages than a plausible root Count: to tell
//   whether a tree needs rebuilding.
// - page_refs: the strict list (256 levels; a typeless leaf counts as a page only when
//   its MediaBox resolves to a value): the pages a job reads by position.
// count_pages is the page count a job opens with: the root's Count when it is plausible,
// else the length of page_refs. Failures are damaged files.
std::vector<uint32_t> collect_page_refs(const PDFDocument& doc);
CodedResult<std::vector<uint32_t>> page_refs_checked(const PDFDocument& doc);
CodedResult<std::vector<uint32_t>> page_refs(const PDFDocument& doc);
CodedResult<uint64_t> count_pages(const PDFDocument& doc);

// How walk_page_nodes walks a tree.
struct PageTreeWalk {
  uint32_t max_depth = 256;
  // A leaf without a Type counts as a page when it has a MediaBox entry; with this set,
  // only when that entry resolves to a value.
  bool media_box_resolved = true;
  // A node reached as a reference to object 0 is taken as a direct one: it is not kept
  // on the ancestor path (the job frame's reading).
  bool object_zero_as_direct = false;
};

inline constexpr uint64_t kPageTreeMaxNodes = 1000000;

// One page as walk_page_nodes meets it.
struct PageNode {
  const PDFObject* node;  // as its parent lists it: a reference, or a direct dictionary
  const Dict* entries;    // the page dictionary's (or page stream's) entries
};

// The one walk of a page tree: depth first with an explicit stack, from `node` at
// `depth`. A node number is on `path` while its subtree is walked, so a Kids entry back
// to an ancestor is skipped; a node reached through two parents is walked each time;
// every dictionary met counts in `nodes`. Appends the pages to `out` in page order (a
// page listed twice is listed twice). False when the walk stopped at kPageTreeMaxNodes
// or past the depth limit; `out` then holds the pages met before.
bool walk_page_nodes(const ObjectTable& objects, const PDFObject& node, uint32_t depth, const PageTreeWalk& rules,
                     std::set<uint32_t>& path, uint64_t& nodes, std::vector<PageNode>& out);

}  // namespace tarvik
