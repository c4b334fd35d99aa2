// A document's bookmarks: the skeleton found by following First and Next, the items as
// jobs report them (id, title, parent, page), their JSON form, and the readOutline job.
// The reader never changes the document.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "job/job.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

inline constexpr uint32_t kMaxOutlineItems = 20000;
// Items may sit at depths 0 to 63; an item at depth 64 is refused, children or not.
inline constexpr uint32_t kMaxOutlineDepth = 64;

inline constexpr const char* kBookmarkLimitMessage = "Bookmark limit exceeded.";
inline constexpr const char* kUnsupportedBookmarksMessage = "This PDF has an unsupported bookmark structure.";

struct OutlineNode {
  std::vector<OutlineNode> children;
  uint32_t object_number = 0;
  bool open = true;  // Count, read as a number (0 when it is none), is at least 0
};

struct OutlineTree {
  std::vector<OutlineNode> nodes;  // the top level
  std::set<uint32_t> visited;      // every bookmark met, one per item
  bool outlines_is_reference = false;
  uint32_t outlines_object_number = 0;  // only when outlines_is_reference
};

enum class OutlineWalkFailure : uint8_t { Limit, Unsupported };

struct OutlineItem {
  bool page_known = false;
  int64_t page_number = 0;  // 1-based, when page_known
  std::string id;           // "12R": the object number and R
  std::string title;
  std::vector<OutlineItem> children;
  std::optional<std::string> parent_id;  // absent at the top level
};

// "12R".
std::string outline_id(uint32_t object_number);
// The object number of an id of that form; none for any other text.
std::optional<uint32_t> outline_id_number(std::string_view id);

// The skeleton from the catalog's Outlines First, depth first. Fails past 20,000 items
// (Limit), for an item at depth 64, an entry that is not an indirect reference, an item
// that is not a dictionary or a bookmark met twice (Unsupported). A chain ends quietly at
// an entry that resolves to null.
Result<OutlineTree, OutlineWalkFailure> read_outline_tree(const PDFDocument& document);

// LIMIT_EXCEEDED "Bookmark limit exceeded." or UNSUPPORTED "This PDF has an unsupported
// bookmark structure.", for the job.
EngineError outline_structure_error(std::string_view job, OutlineWalkFailure failure, bool password_provided);

// The items of the skeleton's nodes. A page is known for a Dest (or a GoTo action's D),
// explicit or named (the Names tree's Dests, then the catalog's Dests), whose first
// element is a page of the document or a whole-number index below the page count. The
// page list is walked once, and only when some item has a destination; its failure (a
// damaged page tree) fails the reading.
EngineResult<std::vector<OutlineItem>> build_outline_items(const PDFDocument& document,
                                                           const std::vector<OutlineNode>& nodes, std::string_view job,
                                                           bool password_provided);

// read_outline_tree and build_outline_items; empty without bookmarks.
EngineResult<std::vector<OutlineItem>> read_outline(const PDFDocument& document, std::string_view job,
                                                    bool password_provided);

// The items as the reports' `outline` array: id, title, parentId (null at the top),
// pageNumber (when known), children.
JsonValue outline_json(const std::vector<OutlineItem>& items);

// The items in pre-order: an item, its descendants, then its next sibling.
std::vector<const OutlineItem*> flatten_outline_items(const std::vector<OutlineItem>& items);

// The router's arm of readOutline.
EngineResult<JobOutput> read_outline_arm(JobContext& context);

}  // namespace tarvik
