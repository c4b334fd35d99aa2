// One copy of one page inside an open document, inserted into the page order: the copy
// shares the source's content and resources, has its own copies of the annotations (with
// new names), draws the form widgets as flattened appearances, belongs to no structure
// tree or article thread, and the page tree is left one level deep.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

inline constexpr const char* kFlattenAppearanceMessage =
    "A form widget has no appearance that can be flattened safely.";

// The annotation names (NM, or "{number}R") in use; copies add theirs.
using AnnotationNameSet = std::unordered_set<std::string>;

struct DuplicatedPage {
  std::vector<JsonValue> dropped;
  uint64_t annotations_copied = 0;
  uint32_t page_object = 0;
};

// The page order across the copies of one job. After every copy every page is a direct kid
// of one Pages node and carries its inheritable attributes itself. By default the order is
// kept here and only what a copy can change is rewritten (the Kids array once more at the
// end, finish_page_tree); with `every_copy` the whole tree is read and written again after
// each copy. Both give the same document.
struct PageTreeState {
  std::vector<uint32_t> order;  // page object numbers, from page_refs at the start
  bool every_copy = false;
  bool flat = false;       // the tree has been rewritten once
  uint8_t chain_mask = 0;  // the keys the Pages node's own chain supplied at the last full pass
};

// Copies the page at `source_index` and inserts the copy at `insert_index` (the end when
// past it). The document may be partly changed on an error; the caller discards it.
EngineResult<DuplicatedPage> duplicate_pages(PDFDocument& doc, uint64_t source_index, uint64_t insert_index,
                                             AnnotationNameSet& names, WidgetTextContext& context,
                                             bool password_provided, PageTreeState& tree);

// The last write of the page tree's Kids when the order was kept in memory.
void finish_page_tree(PDFDocument& doc, const PageTreeState& tree);

// The first `units` UTF-16 code units of a text; a pair cut in half becomes U+FFFD.
std::string utf16_prefix(std::string_view utf8, size_t units);

}  // namespace tarvik
