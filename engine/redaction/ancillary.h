// The ancillary-data removal check, run before a subtree of the document is deleted: what
// the removed values reach (short of the caller's boundary) must not be reachable from
// what stays, or deleting it would leave retained content pointing at discarded data.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"

namespace tarvik::redaction {

inline constexpr const char* kAncillaryHierarchy =
    "This PDF has an ancillary data hierarchy that cannot be removed safely.";

// One value to be dropped: the entry `key` of a dictionary, or item `index` of an array,
// of the container as the document stores it.
struct RemovalEdge {
  const PDFObject* parent = nullptr;
  std::string key;
  size_t index = 0;
  bool is_index = false;
};

// True for a value the mark phase does not enter (the key it was met under, the value as
// stored, and resolved).
using BoundaryTest = std::function<bool(std::string_view key, const PDFObject& stored, const PDFObject& value)>;

// Fails with "This PDF shares discarded ancillary data with retained content ({path}). No
// redacted copy was created." (the path of keys and indexes from the trailer, cut to 120
// characters), or with the hierarchy sentence past the walks' bounds.
CodedStatus check_ancillary_removal(const PDFDocument& doc, const std::vector<RemovalEdge>& removal,
                                    const BoundaryTest& boundary);

}  // namespace tarvik::redaction
