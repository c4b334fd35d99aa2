// Bookmarks copied from a source into the output document, one outline level after the
// other, pointing at the output's pages: the import form carries every entry of every
// item (one source), the copy form keeps title, colour, style, destination and action
// (items under a wrapper per source when sources are merged). Items whose targets all lie
// on pages the output does not hold are left out unless they still have children or
// never pointed anywhere.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "lib/errors.h"
#include "model/document.h"
#include "organise_nav/organise_nav.h"

namespace tarvik {

// An outline has at most this many levels; a level below them refuses the copy.
inline constexpr uint32_t kMaxOutlineLevels = 64;
// Items one source outline may hold (the visited set's size).
inline constexpr size_t kMaxOutlineItems = 20000;

inline constexpr const char* kBookmarkStructureMessage = "This PDF has an unsupported bookmark structure.";
inline constexpr const char* kTooManyBookmarksMessage = "This PDF has too many bookmarks to import.";

// The items kept at the level that starts with `first` (as stored), in source order, as
// output object numbers, each with its kept children below it and linked to its siblings
// under `parent`. `visited` starts empty for each source outline. Callers pass depth 0.
EngineResult<std::vector<uint32_t>> import_outline_subtree(NavRemap& nav, PDFDocument& output, const PDFObject& first,
                                                           uint32_t parent, bool strip_structure, bool keep_unplaced,
                                                           std::set<uint32_t>& visited, uint32_t depth = 0);
EngineResult<std::vector<uint32_t>> copy_outline_subtree(NavRemap& nav, PDFDocument& output, const PDFObject& first,
                                                         uint32_t parent, std::set<uint32_t>& visited,
                                                         uint32_t depth = 0);

// The plain form of an outline whose document loses pages together with its structure
// tree: only the outline's own keys, each item with its links, title, colour, style,
// destination or action, and structure element, every destination naming one of its pages.
// Refuses anything else with the bookmark structure or destination sentence. `page_refs`
// are the document's pages in order.
inline constexpr const char* kBookmarkDestinationMessage = "This PDF has an unsupported bookmark destination.";
EngineResult<void> check_plain_outline(const PDFDocument& source, const std::vector<uint32_t>& page_refs);
// The items of that form rebuilt: title, colour and style, the remapped destination, the
// action (a GoTo with its remapped destination and without its structure destination), a
// structure element on a page the output holds, and the kept children; an item whose
// targets all went and which has no child goes too.
EngineResult<std::vector<uint32_t>> rebuild_outline_subtree(NavRemap& nav, PDFDocument& output, const PDFObject& first,
                                                            uint32_t parent, std::set<uint32_t>& visited);

// Parent, Prev and Next of each item (dictionaries only) for its place in the list.
void link_outline_siblings(PDFDocument& output, uint32_t parent, const std::vector<uint32_t>& items);
// First, Last and Count of a node for its children (removed when it has none); Count is
// negative for a closed node.
void set_outline_children(PDFDocument& output, uint32_t node, const std::vector<uint32_t>& children, bool closed);

// The number of items visible under a parent whose children are these items: 1 for each,
// plus its Count when that is positive.
uint64_t outline_visible_count(const PDFDocument& document, const std::vector<uint32_t>& items);

}  // namespace tarvik
