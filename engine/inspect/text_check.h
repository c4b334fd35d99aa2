// Whether the in-place text editing of the page (capability replaceText) can work on a
// document, judged from its state, its first page and its form. The document is only
// read.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "model/document.h"

namespace tarvik {

// Nothing when text editing is supported, else the one sentence that says why not.
std::optional<std::string> inspect_text_editing(const PDFDocument& document, bool encrypted);

// Whether the field subtree holds a signature field with a value; none when the tree is
// malformed: more than 20,000 nodes across the walks sharing `nodes`, a node that is no
// dictionary or deeper than 64, a field reached twice, an FT that is not a name, Kids
// that are not an array of at most 20,000 entries.
std::optional<bool> find_signed_field_strict(const PDFDocument& document, const PDFObject& field,
                                             std::set<uint32_t>& visited, uint32_t& nodes);

// A StructTreeRoot (resolved) that holds Type, K or ParentTree.
bool struct_tree_root_has_content(const PDFDocument& document, const PDFObject& root);

}  // namespace tarvik
