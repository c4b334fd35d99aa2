// A job's pages: which pages the caller asked for (the `pages` option, or a range), the
// page dictionaries in page order, and a page's object by its position.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "lib/errors.h"
#include "lib/failure.h"
#include "lib/json.h"
#include "model/document.h"
#include "model/object.h"

namespace tarvik {

// One page dictionary, in document page order.
struct PageEntry {
  Dict entries;
  // The number the page was reached through (a reference in its parent's Kids); 0 for a
  // direct object.
  uint32_t object_number = 0;
};

// The jobs that read pages (extractText, search, the form and image jobs): a non-empty
// `pages` array (caller's order, repeats kept), else the range `startPage`..`endPage`
// (defaults 1 and page_count). A refused element is quoted with json_scalar_text.
EngineResult<std::vector<uint64_t>> select_job_pages(const JsonValue& options, uint64_t page_count,
                                                     std::string_view job);

// The contracted jobs: a non-empty `pages` array as select_job_pages reads it, except
// that a refused element other than a text is quoted as its JSON text; else every page.
EngineResult<std::vector<uint64_t>> read_pages_option(const JsonValue& options, uint64_t page_count,
                                                      std::string_view job);

inline constexpr uint32_t kPageTreeMaxDepth = 256;

// Every page dictionary from the catalog's Pages tree (the page tree walk of the page
// module, 256 levels, a typeless leaf a page when its MediaBox resolves to a value). A
// cycle back to an ancestor is skipped; a page listed twice is listed twice. Fails as a
// damaged page tree past the walk's bounds.
CodedResult<std::vector<PageEntry>> collect_job_pages(const PDFDocument& document);
// Walks the tree below `node`, appending pages to `out`. `path` holds the object numbers
// of the current ancestors; `nodes` counts every node met.
CodedStatus walk_page_tree(const PDFDocument& document, const PDFObject& node, uint32_t depth, std::set<uint32_t>& path,
                           uint64_t& nodes, std::vector<PageEntry>& out);

// The object number of the page at a 0-based position, by the strict page list
// (page_refs); a position past the last page reads as a damaged page tree.
CodedResult<uint32_t> page_object_at(const PDFDocument& document, uint64_t index);

}  // namespace tarvik
