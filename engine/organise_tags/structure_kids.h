// The kids of structure elements: telling marked-content and object references from
// elements, and the operations with which page organisation rebuilds a structure tree
// after pages were removed or reordered (which elements are still reachable, pruning
// kids that point at objects the output no longer holds, marked-content references as
// plain numbers, kid lists copied into the output). Every walk is iterative and stops
// below kMaxStructureDepth.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "model/document.h"
#include "model/object.h"

namespace tarvik {

inline constexpr uint32_t kMaxStructureDepth = 128;

// A marked-content reference: Type MCR, or no S and an MCID.
bool is_mcr(const ObjectTable& objects, const Dict& entries);
// An object reference: Type OBJR, or no S and an Obj.
bool is_objr(const ObjectTable& objects, const Dict& entries);

// Enters into `reachable` every structure element reached through a reference from the
// kid value (as stored). Callers pass depth 0.
void collect_structure_elements(const PDFDocument& document, const PDFObject& kid, std::set<uint32_t>& reachable,
                                uint32_t depth = 0);

// The kid value rewritten: object references to objects outside `kept` dropped, Ref
// entries limited to reachable elements, and the same below; elements stored as objects
// are rewritten in place (each once, through `visited`). Nothing when the kid itself is
// dropped. Callers pass depth 0.
std::optional<PDFObject> prune_structure_kids(PDFDocument& document, const PDFObject& kid,
                                              const std::set<uint32_t>& reachable, const std::set<uint32_t>& kept,
                                              std::set<uint32_t>& visited, uint32_t depth = 0);

// The kids with each marked-content reference that has an MCID turned into that MCID
// (only when `to_numbers` is set); everything else as it was.
Array flatten_mcr_kids(const Array& kids, bool to_numbers, const PDFDocument& document);

// Each value copied into the output through the graft map, in order.
Array graft_object_list(const Array& values, PDFGraftMap& graft_map, PDFDocument& output, const PDFDocument& source);

}  // namespace tarvik
