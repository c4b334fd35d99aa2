// Rewriting what points at a page (destinations, actions, action chains, additional
// actions) while pages are copied from a source document into a new one: the per-source
// view `NavRemap` with its navigation record, and the readers of the source's named
// destinations and number trees. Nothing here fails: a destination or action that cannot
// point into the output gives no result, and the caller leaves out what carried it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/document.h"
#include "model/object.h"

namespace tarvik {

// What the output holds of one source, filled before any remapping starts.
struct SourceNavigation {
  // The source's named destinations (name bytes to the value as stored), built on first use.
  bool dests_built = false;
  std::map<std::string, PDFObject> dests;
  // The text of this source's wrapper bookmark when sources are merged.
  PDFObject title;
  // Source page index to the output page object of its first placement.
  std::map<uint64_t, uint32_t> pages;
  // Source page object number to the same output page object.
  std::map<uint32_t, uint32_t> targets;
  // Actions visited by every remap_action of this source so far (see kRunActionRemapBudget).
  uint64_t action_visits = 0;
};

// A borrowed view of one source for one run: everything copied goes through graft_map,
// so an object reached twice is copied once and a dropped page stays its placeholder.
struct NavRemap {
  const PDFDocument& source;
  PDFGraftMap& graft_map;
  SourceNavigation& navigation;
};

// Actions visited below one top-level remap_action call (all depths) past which the whole
// action gives nothing: chains share their actions, and a crafted file can make the walk
// of a few objects exponential.
inline constexpr uint32_t kActionRemapBudget = 10000;
// Actions visited by all remap_action calls on one source in one run, past which every
// further action of that source gives nothing: each of tens of thousands of bookmarks or
// fields naming a shared chain would otherwise walk its own 10,000 actions. A real
// document's links and bookmarks visit one or a few actions each.
inline constexpr uint64_t kRunActionRemapBudget = 250000;

// copy_object_graph, except that a value holding no reference and no nested container (a
// number, a name, an array of numbers such as a Rect) is copied as it is, without the walk.
// The copies are the same.
PDFObject copy_through(PDFGraftMap& graft_map, PDFDocument& output, const PDFDocument& source, const PDFObject& value);

// An explicit destination in the output ([page-ref, ...]), from a destination as stored:
// a name looked up once, a destination dictionary's D, or an array whose first element is
// a page reference or a page index.
std::optional<PDFObject> remap_destination(NavRemap& nav, PDFDocument& output, const PDFObject& value);
// The destination as stored, with a name looked up and a destination dictionary's D taken:
// what remap_destination remaps (null when a name names nothing).
const PDFObject& explicit_destination(SourceNavigation& navigation, const PDFDocument& source, const PDFObject& value);

// The action rebuilt for the output: a GoTo without a destination in the output gives
// nothing; chained actions that give nothing, or lie 17 or more levels down, are cut out.
// Callers pass depth 0.
std::optional<PDFObject> remap_action(NavRemap& nav, PDFDocument& output, const PDFObject& value, uint32_t depth = 0);

// The surviving actions of an additional-actions dictionary, or nothing when none survive.
std::optional<PDFObject> remap_action_dictionary(NavRemap& nav, PDFDocument& output, const PDFObject& value);

// A named destination's value for the output: the remapped array, or for a destination
// dictionary its other entries followed by the remapped D.
std::optional<PDFObject> remap_destination_value(NavRemap& nav, PDFDocument& output, const PDFObject& value);

// Sets key = value on the output object a reference designates, when that is a dictionary
// or stream; any other target drops the value.
void set_entry_by_reference(PDFDocument& output, const PDFObject& target, std::string_view key, PDFObject value);

// The source's named-destination table (catalog Names -> Dests), built on the first call.
const std::map<std::string, PDFObject>& named_destinations(SourceNavigation& navigation, const PDFDocument& source);

struct NumberTreeEntry {
  int64_t key = 0;  // never negative
  Dict entries;     // a copy of the value's dictionary
};

// Appends the pairs of a number tree whose values are dictionaries, in tree order (a
// node's own pairs before its kids'). Each referenced node is entered once and nodes
// deeper than kNumberTreeMaxDepth are skipped, so loops and deep nesting end quietly.
void walk_number_tree(const PDFDocument& source, const Dict& node, std::vector<NumberTreeEntry>& out);

}  // namespace tarvik
